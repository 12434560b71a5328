// Resize enlargement by nearest neighbour and by bilinear interpolation, and
// the checks every resize kernel begins with.
//
// Both kernels map pixel centres: destination column x stands for the source
// position (x + 0.5) * W / W'. Border pixels are replicated, interleaved
// channels are treated element by element, and the horizontal mapping is made
// once per call into tables. The bilinear rows run on AVX2 loops
// (enlarge_avx2.cpp) where the processor has them, with the same results.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "bix_image.h"
#include "bix_ops.h"
#include "core/cpu_features.h"
#include "core/descriptor_internal.h"
#include "core/ops_internal.h"
#include "resize/enlarge_avx2.h"
#include "resize/resize_internal.h"

namespace bix {

namespace {

inline int Clamp(int64_t v, int hi) { return v <= 0 ? 0 : (v > hi ? hi : int(v)); }

// Nearest neighbour moves elements as stored, so one member per element size
// serves every type of that size.
template <typename U>
int EnlargeNearest(BixImg* dst, const BixImg* src) {
  const int w = src->width, h = src->height, wd = dst->width, hd = dst->height, c = dst->channels;
  const double sx = double(w) / wd, sy = double(h) / hd;
  const int64_t n = int64_t(wd) * c;
  Scratch<int32_t> table(n);
  if (!table.p) return IMG_E_ALLOC;
  for (int x = 0; x < wd; ++x) {
    const int s = Clamp(int64_t((x + 0.5) * sx), w - 1);
    for (int k = 0; k < c; ++k) table.p[int64_t(x) * c + k] = int32_t(int64_t(s) * c + k);
  }
  const int64_t lineBytes = LineBytes64(*dst);
  int last = -1;
  for (int y = 0; y < hd; ++y) {
    auto* out = static_cast<uint8_t*>(ImgRowPointer(dst, y, BORDER_NONE, nullptr));
    if (!out) return IMG_E_FAILURE;
    const int t = Clamp(int64_t((y + 0.5) * sy), h - 1);
    if (t == last) {
      // A repeated source row: the previous destination row is copied whole.
      std::memcpy(out, out - dst->stride, size_t(lineBytes));
      continue;
    }
    last = t;
    const auto* in = static_cast<const uint8_t*>(ImgRowPointer(src, t, BORDER_NONE, nullptr));
    if (!in) return IMG_E_FAILURE;
    for (int64_t j = 0; j < n; ++j) StoreAt<U>(out, j, LoadAt<U>(in, table.p[j]));
  }
  return IMG_OK;
}

// The value stored for an interpolated double: integers truncated toward zero
// and limited to the type's range (the single-precision weights of a pixel can
// sum to slightly more than 1), reals rounded to the type.
template <typename T>
inline T StoreValue(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return T(v);
  } else if constexpr (std::numeric_limits<T>::digits <= 16) {
    // Limiting to [min, max] first truncates the same way, and vectorises.
    using L = std::numeric_limits<T>;
    return T(int32_t(std::min(std::max(v, double(L::min())), double(L::max()))));
  } else {
    using L = std::numeric_limits<T>;
    const double end = 2.0 * double(L::max() / 2 + 1);
    if (v >= end) return L::max();
    if constexpr (L::is_signed) {
      if (v < double(L::min())) return L::min();
    } else {
      if (v < 0) return 0;
    }
    return T(v);
  }
}

// Position, neighbours and weight along one dimension: u = single((x + 0.5) *
// scale - 0.5), i0 = trunc(u) within 0..n-1, i1 the next one (at most n-1),
// f = single(u - i0) within 0..1.
inline void BilinearTap(int x, double scale, int n, int* i0, int* i1, float* f) {
  const float u = float((x + 0.5) * scale - 0.5);
  *i0 = Clamp(int64_t(u), n - 1);
  *i1 = *i0 + 1 < n - 1 ? *i0 + 1 : n - 1;
  float fx = float(double(u) - *i0);
  if (!(fx > 0)) fx = 0;
  if (fx > 1) fx = 1;
  *f = fx;
}

#if BIX_HAVE_AVX2_UNITS
// For each group of eight indices, the smallest and each index's offset from
// it; false when some group spans eight or more elements.
bool PlanWindows(const int32_t* idx, int64_t groups, int32_t* base, int32_t* rel) {
  for (int64_t g = 0; g < groups; ++g) {
    const int32_t* p = idx + 8 * g;
    const int32_t lo = *std::min_element(p, p + 8), hi = *std::max_element(p, p + 8);
    if (hi - lo >= 8) return false;
    base[g] = lo;
    for (int k = 0; k < 8; ++k) rel[8 * g + k] = p[k] - lo;
  }
  return true;
}
#endif

template <typename T>
int EnlargeBilinear(BixImg* dst, const BixImg* src) {
  const int w = src->width, h = src->height, wd = dst->width, hd = dst->height, c = dst->channels;
  const double sx = double(w) / wd, sy = double(h) / hd;
  const int64_t n = int64_t(wd) * c;
  Scratch<int32_t> left(n), right(n);
  Scratch<float> weight(n);
  if (!left.p || !right.p || !weight.p) return IMG_E_ALLOC;
  for (int x = 0; x < wd; ++x) {
    int x0, x1;
    float fx;
    BilinearTap(x, sx, w, &x0, &x1, &fx);
    for (int k = 0; k < c; ++k) {
      left.p[int64_t(x) * c + k] = int32_t(int64_t(x0) * c + k);
      right.p[int64_t(x) * c + k] = int32_t(int64_t(x1) * c + k);
      weight.p[int64_t(x) * c + k] = fx;
    }
  }
  // The weights as the doubles the formula multiplies by.
  Scratch<double> gxw(n), fxw(n);
  if (!gxw.p || !fxw.p) return IMG_E_ALLOC;
  for (int64_t j = 0; j < n; ++j) {
    gxw.p[j] = double(float(1.0f - weight.p[j]));
    fxw.p[j] = double(weight.p[j]);
  }
  // The products (element x horizontal weight) of a source row serve every
  // destination row that reads it; two rows of them are kept, for the top and
  // the bottom neighbour. They are the exact doubles the formula forms.
  Scratch<double> products(4 * n);
  if (!products.p) return IMG_E_ALLOC;
  const int type = ImgTypeOf(dst);
  const bool wide = HasAvx2();
  const int64_t rowElements = int64_t(w) * c;
  Scratch<int32_t> widened(wide ? rowElements + 8 : 0);
  if (!widened.p) return IMG_E_ALLOC;
#if BIX_HAVE_AVX2_UNITS
  // Group windows for the packed products: each group of eight elements reads
  // its neighbours from eight consecutive source elements.
  const int64_t groups = wide ? n / 8 : 0;
  Scratch<int32_t> windowTables(2 * groups + 2 * n);
  if (!windowTables.p) return IMG_E_ALLOC;
  int32_t* leftBase = windowTables.p;
  int32_t* rightBase = leftBase + groups;
  int32_t* leftRel = rightBase + groups;
  int32_t* rightRel = leftRel + n;
  const bool windowed = wide && PlanWindows(left.p, groups, leftBase, leftRel) &&
                        PlanWindows(right.p, groups, rightBase, rightRel);
  const avx2::BilinearWindows windows{leftBase, leftRel, rightBase, rightRel};
#endif
  double* slotLeft[2] = {products.p, products.p + 2 * n};
  int slotRow[2] = {-1, -1};
  auto rowProducts = [&](int row, int avoid) -> const double* {
    for (int k = 0; k < 2; ++k)
      if (slotRow[k] == row) return slotLeft[k];
    const int k = slotRow[0] == avoid ? 1 : 0;
    const auto* in = static_cast<const uint8_t*>(ImgRowPointer(src, row, BORDER_NONE, nullptr));
    if (!in) return nullptr;
    double* lp = slotLeft[k];
    double* rp = lp + n;
    int64_t j = 0;
#if BIX_HAVE_AVX2_UNITS
    if (wide)
      j = avx2::BilinearProducts(type, in, rowElements, left.p, right.p, windowed ? &windows : nullptr, gxw.p,
                                 fxw.p, lp, rp, n, widened.p);
#endif
    for (; j < n; ++j) {
      lp[j] = double(LoadAt<T>(in, left.p[j])) * gxw.p[j];
      rp[j] = double(LoadAt<T>(in, right.p[j])) * fxw.p[j];
    }
    slotRow[k] = row;
    return lp;
  };
  for (int y = 0; y < hd; ++y) {
    int y0, y1;
    float fy;
    BilinearTap(y, sy, h, &y0, &y1, &fy);
    const double vy = fy, gy = float(1.0f - fy);
    const double* top = rowProducts(y0, -1);
    const double* bottom = top ? rowProducts(y1, y0) : nullptr;
    auto* out = static_cast<uint8_t*>(ImgRowPointer(dst, y, BORDER_NONE, nullptr));
    if (!top || !bottom || !out) return IMG_E_FAILURE;
    const double *ta = top, *tb = top + n, *ba = bottom, *bb = bottom + n;
    int64_t j = 0;
#if BIX_HAVE_AVX2_UNITS
    if (wide) j = avx2::BilinearCombine(type, out, ta, tb, ba, bb, gy, vy, n);
#endif
    for (; j < n; ++j) {
      // ((a gx) gy + (b fx) gy) + (c gx) fy + (e fx) fy, added in this
      // order: the results depend on it.
      const double v = ((ta[j] * gy + tb[j] * gy) + ba[j] * vy) + bb[j] * vy;
      StoreAt<T>(out, j, StoreValue<T>(v));
    }
  }
  return IMG_OK;
}

int EnlargeNearestAny(BixImg* dst, const BixImg* src) {
  switch (dst->depth) {
    case 1:
      return EnlargeNearest<uint8_t>(dst, src);
    case 2:
      return EnlargeNearest<uint16_t>(dst, src);
    case 4:
      return EnlargeNearest<uint32_t>(dst, src);
    case 8:
      return EnlargeNearest<uint64_t>(dst, src);
    default:
      return IMG_E_UNSUPPORTED;
  }
}

int EnlargeBilinearAny(BixImg* dst, const BixImg* src) {
  // 16-bit reals are not interpolated.
  return VisitArithmeticType(ImgTypeOf(dst), [&](auto t) { return EnlargeBilinear<decltype(t)>(dst, src); });
}

}  // namespace

int ResizeCheckHead(const BixImg* dst, const BixImg* src) {
  if (ImgCheck(dst) != IMG_OK || ImgCheck(src) != IMG_OK) return IMG_E_ARGUMENT;
  if (ImgComparePixelFormat(dst, src) != 0) return IMG_E_ARGUMENT;
  if (IsEmpty(*dst)) return IMG_OK;
  if (IsEmpty(*src)) return IMG_E_ARGUMENT;
  return kGoOn;
}

int ResizeCheckTail(BixImg* dst, const BixImg* src, bool sizeRuleHolds) {
  if (!sizeRuleHolds) return IMG_E_ARGUMENT;
  if (dst->width == src->width && dst->height == src->height) return ImgCopy(dst, src);
  if (dst->memorySpace != src->memorySpace) return IMG_E_ARGUMENT;
  if (dst->memorySpace != 0) return IMG_E_UNSUPPORTED;
  return kGoOn;
}

int ResizeEnlarge(BixImg* dst, const BixImg* src, int method) {
  if (method != INTERP_NEAREST && method != INTERP_BILINEAR) return IMG_E_UNSUPPORTED;
  int rc = ResizeCheckHead(dst, src);
  if (rc != kGoOn) return rc;
  rc = ResizeCheckTail(dst, src, dst->width >= src->width && dst->height >= src->height);
  if (rc != kGoOn) return rc;
  return method == INTERP_NEAREST ? EnlargeNearestAny(dst, src) : EnlargeBilinearAny(dst, src);
}

}  // namespace bix
