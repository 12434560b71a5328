// Geometry shared by the Hough transform and the line mapping: block sizes,
// the centring shift and the rounding of the shears.
#ifndef BIX_HOUGH_INTERNAL_H
#define BIX_HOUGH_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "core/cpu_features.h"

namespace bix {

// Halves round away from zero: 0.5 -> 1, -0.5 -> -1.
inline int RoundHalfAway(double x) { return x >= 0 ? int(x + 0.5) : int(x - 0.5); }

// Rows of the block at a position: the steep positions 0 and 1 have one line
// per source row, the flat positions 2 and 3 one per source column.
inline int64_t HoughBlockRows(int position, int64_t w, int64_t h) { return position < 2 ? h : w; }

// The cyclic right shift that centring applies to row j of a block.
inline int64_t HoughCentreShift(int position, int64_t j, int64_t w, int64_t h) {
  switch (position) {
    case 0:
      return (2 * h - j - 1) / 2;
    case 1:
      return (h - j) / 2;
    case 2:
      return j / 2;
    default:
      return (w - 1 + j) / 2;
  }
}

// The block position each kind's layout begins with; the blocks follow in the
// order 0, 1, 2, 3.
inline int HoughStartPosition(int kind) {
  static const int start[9] = {1, 2, 3, 0, 0, 2, 0, 3, 0};
  return start[kind];
}

// The number of blocks of a kind.
inline int HoughBlockCount(int kind) { return kind == 6 ? 4 : (kind == 4 || kind == 5) ? 2 : 1; }

// The AVX2 additions of the merge (hough_avx2.cpp); callers check HasAvx2()
// first. Each does the leading whole vectors of out[i] = f[i] + s[i] and
// answers how many elements it did.
namespace avx2 {
size_t HoughAddRun(float* out, const float* f, const float* s, size_t n);
size_t HoughAddRun(uint16_t* out, const uint16_t* f, const uint16_t* s, size_t n);
}  // namespace avx2

}  // namespace bix

#endif
