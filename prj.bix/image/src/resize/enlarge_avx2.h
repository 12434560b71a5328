// AVX2 loops of the bilinear enlargement (enlarge_avx2.cpp, the only resize
// unit compiled with -mavx2). Callers check HasAvx2() first. Each function
// does the leading part of its work for the element types it knows and
// answers how many elements it did (0 for other types); the caller finishes
// with its element loop, which gives the same values.
#ifndef BIX_RESIZE_ENLARGE_AVX2_H
#define BIX_RESIZE_ENLARGE_AVX2_H

#include <cstdint>

namespace bix::avx2 {

// Where the neighbours of each group of eight destination elements lie in a
// source row: base[g] is the smallest index of group g and rel[j] the offset
// of element j from its group's base. Filled by PlanBilinearWindows; used
// only when every group spans fewer than eight elements, which holds for
// every enlargement (a destination pixel moves its neighbours by at most one
// source pixel).
struct BilinearWindows {
  const int32_t* leftBase;
  const int32_t* leftRel;
  const int32_t* rightBase;
  const int32_t* rightRel;
};

// Horizontal products of one source row: lp[j] = double(row[left[j]]) *
// gx[j] and rp[j] = double(row[right[j]]) * fx[j]. wide is scratch for
// rowElements + 8 values of 32 bits (the row widened or copied, for types up
// to 32 bits). windows may be null: the neighbours are then gathered one by
// one.
int64_t BilinearProducts(int type, const uint8_t* row, int64_t rowElements, const int32_t* left,
                         const int32_t* right, const BilinearWindows* windows, const double* gx,
                         const double* fx, double* lp, double* rp, int64_t n, int32_t* wide);

// One destination row: ((ta gy + tb gy) + ba fy) + bb fy in this order,
// stored as the element type (integers truncated toward zero, single
// precision rounded).
int64_t BilinearCombine(int type, uint8_t* out, const double* ta, const double* tb, const double* ba,
                        const double* bb, double gy, double fy, int64_t n);

}  // namespace bix::avx2

#endif  // BIX_RESIZE_ENLARGE_AVX2_H
