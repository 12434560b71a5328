// Perspective warp (ImgWarpPerspective).
//
// The destination pixel centre (X, Y) goes through the 3 x 3 matrix in
// homogeneous coordinates; the products are formed once per column (a
// single-precision column table) and once per row, so each pixel costs three
// single-precision additions and two double-precision divisions before the
// copy (nearest) or the blend of four pixels (bilinear).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <vector>

#include "core/descriptor_internal.h"
#include "core/ops_internal.h"
#include "bix_warp.h"
#include "warp_internal.h"

namespace bix {
namespace {

struct ColumnTerms {
  float a, b, c;
};
struct RowTerms {
  float a, b, c;
};

bool MakeColumnTable(std::vector<ColumnTerms>* table, int width, const double* m) {
  try {
    table->resize(size_t(width));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int x = 0; x < width; ++x) {
    const double cx = x + 0.5;
    (*table)[size_t(x)] = {float(cx * m[0]), float(cx * m[3]), float(cx * m[6])};
  }
  return true;
}

inline RowTerms MakeRowTerms(int y, const double* m) {
  const double cy = y + 0.5;
  return {float(cy * m[1] + m[2]), float(cy * m[4] + m[5]), float(cy * m[7] + m[8])};
}

int CheckLayouts(const BixImg* dst, const BixImg* src) {
  if (dst->channels != src->channels) return IMG_E_ARGUMENT;
  if (src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0) return IMG_E_ARGUMENT;
  // Also refuses strides and channel counts that would address memory outside the blocks.
  if (!IsValid(dst) || !IsValid(src)) return IMG_E_ARGUMENT;
  return IMG_OK;
}

// Nearest: the pixel (trunc(u), trunc(v)); -1 < u < 0 still reads column 0.
// The bounds test is made on the quotient itself, before any conversion, so a
// non-finite or huge sample point counts as outside.
template <int kP>
void NearestRows(const BixImg& dst, const BixImg& src, const ColumnTerms* table, const double* m,
                 const uint8_t* border) {
  const int pixelBytes = src.channels * src.depth;
  const double ws = src.width, hs = src.height;
  const uint8_t* s0 = static_cast<const uint8_t*>(src.pixels);
  const int64_t stride = src.stride;
  for (int y = 0; y < dst.height; ++y) {
    uint8_t* d = RowAddress(dst, y);
    const RowTerms r = MakeRowTerms(y, m);
    for (int x = 0; x < dst.width; ++x, d += kP ? kP : pixelBytes) {
      const float w = table[x].c + r.c;
      if (w != 0.0f) {
        const double u = double(table[x].a + r.a) / double(w);
        const double v = double(table[x].b + r.b) / double(w);
        if (u > -1.0 && u < ws && v > -1.0 && v < hs) {
          const int64_t i = int64_t(u), j = int64_t(v);
          warp::CopyPixel<kP>(d, s0 + j * stride + i * pixelBytes, pixelBytes);
          continue;
        }
      }
      if (border) warp::CopyPixel<kP>(d, border, pixelBytes);
    }
  }
}

int WarpPerspectiveNearest(BixImg* dst, const BixImg* src, const double* m, const void* borderValue) {
  std::vector<ColumnTerms> table;
  if (!MakeColumnTable(&table, dst->width, m)) return IMG_E_ALLOC;
  const auto* border = static_cast<const uint8_t*>(borderValue);
  warp::VisitPixelBytes(src->channels * src->depth, [&](auto bytes) {
    NearestRows<decltype(bytes)::value>(*dst, *src, table.data(), m, border);
    return 0;
  });
  return IMG_OK;
}

// Integer part and fraction of a bilinear coordinate c' (pixel centres at
// integers) with `size` pixels along the axis. False when the sample is
// outside: c' <= -1, c' >= size - 1 (the right or lower neighbour is missing)
// or not a number. Between -1 and 0 the point is taken as the first centre
// itself (fraction 0) rather than extrapolated from the first two pixels,
// which would overshoot the type's range.
inline bool SplitCoordinate(float c, int size, int* index, float* fraction) {
  if (!(c > -1.0f) || !(double(c) < double(size) - 1.0)) return false;
  if (c < 0.0f) {
    *index = 0;
    *fraction = 0.0f;
  } else {
    *index = int(c);
    *fraction = c - float(*index);
  }
  return true;
}

// A blended value stored in T: truncated toward zero. 32-bit integer blends
// pass through single precision. Values beyond T's range saturate (they arise
// only from rounding at the range ends or from 64-bit values beyond 2^63).
template <class T>
inline T StoreBlend(double s) {
  if constexpr (std::is_floating_point_v<T>) {
    return T(s);
  } else {
    const double v = sizeof(T) == 4 ? double(float(s)) : s;
    constexpr double lo = double(std::numeric_limits<T>::min());
    // 2^digits: the first value above T's maximum, exact in double.
    constexpr double above = double(uint64_t(1) << (std::numeric_limits<T>::digits - 1)) * 2.0;
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= above) return std::numeric_limits<T>::max();
    return T(v);
  }
}

template <class T>
void BilinearRows(const BixImg& dst, const BixImg& src, const ColumnTerms* table, const double* m,
                  const uint8_t* border) {
  const int channels = src.channels;
  const size_t pixelBytes = size_t(channels) * sizeof(T);
  for (int y = 0; y < dst.height; ++y) {
    uint8_t* d = RowAddress(dst, y);
    const RowTerms r = MakeRowTerms(y, m);
    for (int x = 0; x < dst.width; ++x, d += pixelBytes) {
      const float w = table[x].c + r.c;
      int i = 0, j = 0;
      float fx = 0, fy = 0;
      bool inside = false;
      if (w != 0.0f) {
        const float u = float(double(table[x].a + r.a) / double(w) - 0.5);
        const float v = float(double(table[x].b + r.b) / double(w) - 0.5);
        inside = SplitCoordinate(u, src.width, &i, &fx) && SplitCoordinate(v, src.height, &j, &fy);
      }
      if (!inside) {
        if (border) std::memcpy(d, border, pixelBytes);
        continue;
      }
      const float gx = 1.0f - fx, gy = 1.0f - fy;
      // A point between -1 and 0 on a one-pixel axis has no right or lower
      // neighbour; its weight is 0, and the pixel itself stands in for it
      // so that nothing past the image is read.
      const int right = i + 1 < src.width ? channels : 0;
      const int below = j + 1 < src.height ? j + 1 : j;
      const T* r0 = reinterpret_cast<const T*>(RowAddress(src, j)) + int64_t(i) * channels;
      const T* r1 = reinterpret_cast<const T*>(RowAddress(src, below)) + int64_t(i) * channels;
      T* out = reinterpret_cast<T*>(d);
      for (int c = 0; c < channels; ++c) {
        const double sum = double(r0[c]) * gx * gy + double(r0[c + right]) * fx * gy +
                           double(r1[c]) * gx * fy + double(r1[c + right]) * fx * fy;
        out[c] = StoreBlend<T>(sum);
      }
    }
  }
}

template <class T>
int WarpPerspectiveBilinear(BixImg* dst, const BixImg* src, const double* m, const void* borderValue) {
  std::vector<ColumnTerms> table;
  if (!MakeColumnTable(&table, dst->width, m)) return IMG_E_ALLOC;
  BilinearRows<T>(*dst, *src, table.data(), m, static_cast<const uint8_t*>(borderValue));
  return IMG_OK;
}

// One instance per element type: checks, kernel choice, in-place copy.
template <class T>
int WarpPerspectiveInstance(BixImg* dst, const BixImg* src, const double* m, const void* borderValue,
                            int interpolation) {
  if (!dst->pixels || !src->pixels) return IMG_E_ARGUMENT;
  if (interpolation != INTERP_NEAREST && interpolation != INTERP_BILINEAR) return IMG_E_ARGUMENT;
  if (!m) return IMG_E_ARGUMENT;
  const int rc = CheckLayouts(dst, src);
  if (rc != IMG_OK) return rc;
  return warp::RunWithDistinctSource(dst, src, [&](BixImg* d, const BixImg* s) {
    return interpolation == INTERP_NEAREST ? WarpPerspectiveNearest(d, s, m, borderValue)
                                           : WarpPerspectiveBilinear<T>(d, s, m, borderValue);
  });
}

}  // namespace
}  // namespace bix

extern "C" int ImgWarpPerspective(BixImg* dst, const BixImg* src, const double matrix[9],
                                  const void* borderValue, ImgInterpolation interpolation) {
  using namespace bix;
  const int type = warp::CommonElementType(dst, src);
  if (type < 0) return type;
  const int interp = int(interpolation);  // checked as an int: callers may pass any value
  return VisitArithmeticType(type, [&](auto element) {
    using T = decltype(element);
    return WarpPerspectiveInstance<T>(dst, src, matrix, borderValue, interp);
  });
}
