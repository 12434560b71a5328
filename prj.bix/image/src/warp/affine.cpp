// Affine warp (ImgWarpAffine) and rotation about the centre (ImgRotate).
//
// Positions are fixed point with 8 fractional bits. The matrix products are
// formed once per destination column (the column table) and once per row, so
// the nearest-neighbour loop is two integer additions, two shifts, the bounds
// test and a copy of the pixel's bytes; it never interprets values, and one
// instance per pixel size serves every element type. Under small rotations
// and scales near 1 the same positions are taken in runs that copy pieces of
// source rows. Bilinear blending exists for TYP_REAL32 only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/descriptor_internal.h"
#include "bix_warp.h"
#include "warp_internal.h"

namespace bix {
namespace {

// Fixed-point positions are held in 64 bits: a matrix that reaches far outside
// the image then gives far-away positions instead of wrapped ones. Finite
// values are clamped to +-2^52 (far beyond any image); NaN becomes a value so
// far out that no other term can bring the sum back inside.
constexpr int64_t kFixedLimit = int64_t(1) << 52;
constexpr int64_t kFixedNaN = -(int64_t(1) << 62);

// v (already times 256) truncated toward zero.
inline int64_t ToFixed(double v) {
  if (std::isnan(v)) return kFixedNaN;
  if (v >= double(kFixedLimit)) return kFixedLimit;
  if (v <= -double(kFixedLimit)) return -kFixedLimit;
  return int64_t(v);
}

struct ColumnTerm {
  int64_t cx, cy;
};

// cx = trunc((x + 0.5)·m0·256), cy = trunc((x + 0.5)·m3·256) per destination column.
bool MakeColumnTable(std::vector<ColumnTerm>* table, int width, const double* m) {
  try {
    table->resize(size_t(width));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int x = 0; x < width; ++x) {
    const double cx = (x + 0.5) * m[0] * 256.0;
    const double cy = (x + 0.5) * m[3] * 256.0;
    (*table)[size_t(x)] = {ToFixed(cx), ToFixed(cy)};
  }
  return true;
}

inline int64_t RowTerm(int y, double a, double b) { return ToFixed(((y + 0.5) * a + b) * 256.0); }

// Layout checks of the nearest kernel; also refuses descriptors whose stride
// or sizes would make the kernel address memory outside the pixel block.
int CheckNearest(const BixImg* dst, const BixImg* src) {
  if (dst->channels != src->channels) return IMG_E_ARGUMENT;
  if (src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0) return IMG_E_ARGUMENT;
  if (!IsValid(dst) || !IsValid(src)) return IMG_E_ARGUMENT;
  return IMG_OK;
}

// The destination is walked in tiles of kTileRows rows by kTileColumns
// columns: a small rotation reads each source line over several destination
// rows, and a tile keeps those lines in the cache between them.
constexpr int kTileRows = 32, kTileColumns = 256;

template <int kP>
void NearestRows(const BixImg& dst, const BixImg& src, const ColumnTerm* table, const double* m,
                 const uint8_t* border) {
  const int pixelBytes = src.channels * src.depth;
  const int step = kP ? kP : pixelBytes;
  const uint64_t ws = uint64_t(src.width), hs = uint64_t(src.height);
  const uint8_t* s0 = static_cast<const uint8_t*>(src.pixels);
  const int64_t stride = src.stride;
  int64_t rx[kTileRows], ry[kTileRows];
  for (int y0 = 0; y0 < dst.height; y0 += kTileRows) {
    const int rows = std::min(kTileRows, dst.height - y0);
    for (int r = 0; r < rows; ++r) {
      rx[r] = RowTerm(y0 + r, m[1], m[2]);
      ry[r] = RowTerm(y0 + r, m[4], m[5]);
    }
    for (int x0 = 0; x0 < dst.width; x0 += kTileColumns) {
      const int x1 = std::min(dst.width, x0 + kTileColumns);
      for (int r = 0; r < rows; ++r) {
        uint8_t* d = RowAddress(dst, y0 + r) + int64_t(x0) * step;
        const int64_t ox = rx[r], oy = ry[r];
        for (int x = x0; x < x1; ++x, d += step) {
          const int64_t i = (table[x].cx + ox) >> 8;
          const int64_t j = (table[x].cy + oy) >> 8;
          if (uint64_t(i) < ws && uint64_t(j) < hs) {
            warp::CopyPixel<kP>(d, s0 + j * stride + i * pixelBytes, pixelBytes);
          } else if (border) {
            warp::CopyPixel<kP>(d, border, pixelBytes);
          }
        }
      }
    }
  }
}

// Runs of a row. Along a destination row the source row j(x) = (cy[x] + ry)
// >> 8 and the column offset d(x) = ((cx[x] + rx) >> 8) - x change only now
// and then under a small rotation or a scale near 1: between two changes the
// row is a copy of a piece of one source row. When both are monotone in x
// (the table says so: cy never turns, and cx's steps stay on one side of 256),
// each of them keeps a value over one interval of x, so the pixels where both
// keep the values of x0 form an interval starting at x0; its end is found
// from the slope and checked, and the per-pixel positions are never formed. The bytes
// are those of the per-pixel loop.
bool RunsAreExact(const ColumnTerm* table, int width, const double* m) {
  for (int k = 0; k < 6; ++k)
    if (!std::isfinite(m[k])) return false;
  // Runs shorter than this on average cost more to find than to walk.
  constexpr double kMinRun = 8;
  if (std::fabs(m[3]) * kMinRun > 1 || std::fabs(m[0] - 1) * kMinRun > 1) return false;
  bool cxBelow = true, cxAbove = true, cyUp = true, cyDown = true;
  for (int x = 0; x < width; ++x) {
    // Far from the clamp, so that no term is cut off and monotony holds.
    if (std::abs(table[x].cx) > kFixedLimit / 4 || std::abs(table[x].cy) > kFixedLimit / 4) return false;
    if (x == 0) continue;
    const int64_t dx = table[x].cx - table[x - 1].cx, dy = table[x].cy - table[x - 1].cy;
    cxBelow = cxBelow && dx <= 256;
    cxAbove = cxAbove && dx >= 256;
    cyUp = cyUp && dy >= 0;
    cyDown = cyDown && dy <= 0;
  }
  return (cxBelow || cxAbove) && (cyUp || cyDown);
}

template <int kP>
void FillBorder(uint8_t* d, int64_t n, const uint8_t* border, int pixelBytes) {
  if (!border || n <= 0) return;
  if (pixelBytes == 1) {
    std::memset(d, *border, size_t(n));
    return;
  }
  const int step = kP ? kP : pixelBytes;
  for (int64_t k = 0; k < n; ++k, d += step) warp::CopyPixel<kP>(d, border, pixelBytes);
}

// How many source rows ahead of the piece being copied its lines are fetched.
constexpr int64_t kAheadRows = 8;

template <int kP>
void NearestRunRow(uint8_t* d, const BixImg& src, const ColumnTerm* table, int width, double slopeY, int64_t ox,
                   int64_t oy, const uint8_t* border) {
  const int pixelBytes = src.channels * src.depth;
  const int64_t ws = src.width, hs = src.height;
  const uint8_t* s0 = static_cast<const uint8_t*>(src.pixels);
  auto rowOf = [&](int64_t x) { return (table[x].cy + oy) >> 8; };
  auto offsetOf = [&](int64_t x) { return ((table[x].cx + ox) >> 8) - x; };
  int64_t x = 0;
  while (x < width) {
    const int64_t j = rowOf(x), off = offsetOf(x);
    // Where the source row changes: guessed from the slope of the row terms
    // (right to a pixel or two), then moved onto the exact change.
    int64_t end = width;
    if (slopeY != 0) {
      const double from = double(table[x].cy + oy);
      const double to = slopeY > 0 ? 256.0 * double(j + 1) : 256.0 * double(j) - 1.0;
      const double guess = double(x) + std::ceil((to - from) / slopeY);
      end = guess >= double(width) ? width : std::max(x + 1, int64_t(guess));
      while (end > x + 1 && rowOf(end - 1) != j) --end;
      while (end < width && rowOf(end) == j) ++end;
    }
    // The column offset changes seldom: only then is its change looked for.
    if (offsetOf(end - 1) != off) {
      int64_t known = x, limit = end - 1;
      while (limit - known > 1) {
        const int64_t mid = known + (limit - known) / 2;
        if (offsetOf(mid) == off) {
          known = mid;
        } else {
          limit = mid;
        }
      }
      end = limit;
    }
    int64_t a = x, b = end;  // the part of the run inside the source
    if (j < 0 || j >= hs) {
      b = a;
    } else {
      a = std::max(a, -off);
      b = std::min(b, ws - off);
    }
    if (b > a) {
      const uint8_t* from = s0 + j * src.stride + (a + off) * pixelBytes;
      // The rows below take their pieces a few source rows further on, at
      // about the same columns: a diagonal walk the hardware does not
      // foresee, so the lines are asked for ahead of time.
      if (j + kAheadRows < hs) {
        const uint8_t* ahead = from + kAheadRows * src.stride;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + (b - a) * pixelBytes - 1);
      }
      FillBorder<kP>(d + x * pixelBytes, a - x, border, pixelBytes);
      std::memcpy(d + a * pixelBytes, from, size_t((b - a) * pixelBytes));
      FillBorder<kP>(d + b * pixelBytes, end - b, border, pixelBytes);
    } else {
      FillBorder<kP>(d + x * pixelBytes, end - x, border, pixelBytes);
    }
    x = end;
  }
}

template <int kP>
void NearestRunRows(const BixImg& dst, const BixImg& src, const ColumnTerm* table, const double* m,
                    const uint8_t* border) {
  for (int y = 0; y < dst.height; ++y)
    NearestRunRow<kP>(RowAddress(dst, y), src, table, dst.width, m[3] * 256.0, RowTerm(y, m[1], m[2]),
                      RowTerm(y, m[4], m[5]), border);
}

// Nearest neighbour for every element size: bytes are copied, never read as values.
int WarpAffineNearest(BixImg* dst, const BixImg* src, const double* m, const void* borderValue) {
  std::vector<ColumnTerm> table;
  if (!MakeColumnTable(&table, dst->width, m)) return IMG_E_ALLOC;
  const auto* border = static_cast<const uint8_t*>(borderValue);
  const bool runs = RunsAreExact(table.data(), dst->width, m);
  warp::VisitPixelBytes(src->channels * src->depth, [&](auto bytes) {
    if (runs) {
      NearestRunRows<decltype(bytes)::value>(*dst, *src, table.data(), m, border);
    } else {
      NearestRows<decltype(bytes)::value>(*dst, *src, table.data(), m, border);
    }
    return 0;
  });
  return IMG_OK;
}

// One blended pixel of kC channels (0: channels at run time). The weights are
// formed once per pixel in double: a product of two single-precision values
// is exact there, so v·(gx·gy) rounds exactly as (v·gx)·gy would.
template <int kC>
inline void Blend(float* d, const float* tl, const float* tr, const float* bl, const float* br, float fx,
                  float fy, int channels) {
  const double gx = 1.0f - fx, gy = 1.0f - fy;
  const double w00 = gx * gy, w10 = double(fx) * gy, w01 = gx * double(fy), w11 = double(fx) * double(fy);
  const int n = kC ? kC : channels;
  for (int c = 0; c < n; ++c)
    d[c] = float(double(tl[c]) * w00 + double(tr[c]) * w10 + double(bl[c]) * w01 + double(br[c]) * w11);
}

// Bilinear TYP_REAL32: the sample point moved up and left by half a pixel
// (128 in fixed point) so that position 256·k is the centre of pixel k; the
// four pixels around it are blended, neighbours one column or row outside the
// source being the border pixel.
template <int kC>
void BilinearRows(const BixImg& dst, const BixImg& src, const ColumnTerm* table, const double* m,
                  const float* border) {
  const int channels = kC ? kC : src.channels;
  const int ws = src.width, hs = src.height;
  const uint64_t innerW = uint64_t(ws - 1), innerH = uint64_t(hs - 1);
  const auto* s0 = static_cast<const uint8_t*>(src.pixels);
  const int64_t stride = src.stride;
  auto below = [stride](const float* p) {
    return reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(p) + stride);
  };
  for (int y = 0; y < dst.height; ++y) {
    auto* d = reinterpret_cast<float*>(RowAddress(dst, y));
    const int64_t rx = RowTerm(y, m[1], m[2]) - 128;
    const int64_t ry = RowTerm(y, m[4], m[5]) - 128;
    for (int x = 0; x < dst.width; ++x, d += channels) {
      const int64_t sx = table[x].cx + rx, sy = table[x].cy + ry;
      const int64_t i = sx >> 8, j = sy >> 8;
      const float fx = float(sx & 255) * (1.0f / 256), fy = float(sy & 255) * (1.0f / 256);
      if (uint64_t(i) < innerW && uint64_t(j) < innerH) {  // all four neighbours inside
        const float* tl = reinterpret_cast<const float*>(s0 + j * stride) + i * channels;
        const float* bl = below(tl);
        Blend<kC>(d, tl, tl + channels, bl, bl + channels, fx, fy, channels);
        continue;
      }
      if (i < -1 || i >= ws || j < -1 || j >= hs) {
        std::memcpy(d, border, sizeof(float) * size_t(channels));
        continue;
      }
      const bool left = i >= 0, right = i + 1 < ws, top = j >= 0, bottom = j + 1 < hs;
      const float* r0 = top ? reinterpret_cast<const float*>(s0 + j * stride) : nullptr;
      const float* r1 = bottom ? reinterpret_cast<const float*>(s0 + (j + 1) * stride) : nullptr;
      const float* tl = top && left ? r0 + i * channels : border;
      const float* tr = top && right ? r0 + (i + 1) * channels : border;
      const float* bl = bottom && left ? r1 + i * channels : border;
      const float* br = bottom && right ? r1 + (i + 1) * channels : border;
      Blend<kC>(d, tl, tr, bl, br, fx, fy, channels);
    }
  }
}

// Checks of the bilinear kernel. Answers 1 when the call is complete already
// (empty destination, or an empty source that sets every pixel to the border
// value), with the result in *result.
int CheckBilinear(BixImg* dst, const BixImg* src, const void* borderValue, int* result) {
  int rc = ImgCheckLayout(src);
  if (rc < 0) return rc;
  if ((rc = ImgCheckLayout(dst)) < 0) return rc;
  if (ImgComparePixelFormat(dst, src) != 0) return IMG_E_ARGUMENT;
  // Edge neighbours and outside samples read the border pixel, so there must be one.
  if (!borderValue) return IMG_E_ARGUMENT;
  if (ImgIsNonEmpty(dst) != 1) {
    *result = IMG_OK;
    return 1;
  }
  if (!IsValid(dst)) return IMG_E_ARGUMENT;
  if (ImgIsNonEmpty(src) != 1) {
    *result = ImgFill(dst, borderValue, 0);
    return 1;
  }
  if (!IsValid(src)) return IMG_E_ARGUMENT;
  return IMG_OK;
}

int WarpAffineBilinear(BixImg* dst, const BixImg* src, const double* m, const void* borderValue) {
  std::vector<ColumnTerm> table;
  if (!MakeColumnTable(&table, dst->width, m)) return IMG_E_ALLOC;
  const auto* border = static_cast<const float*>(borderValue);
  switch (src->channels) {
    case 1:
      BilinearRows<1>(*dst, *src, table.data(), m, border);
      break;
    case 3:
      BilinearRows<3>(*dst, *src, table.data(), m, border);
      break;
    case 4:
      BilinearRows<4>(*dst, *src, table.data(), m, border);
      break;
    default:
      BilinearRows<0>(*dst, *src, table.data(), m, border);
  }
  return IMG_OK;
}

// The answer of bilinear mode for every element type but TYP_REAL32.
int WarpBilinearRefused(const BixImg* dst, const BixImg* src) {
  const int rc = CheckNearest(dst, src);
  return rc != IMG_OK ? rc : IMG_E_UNSUPPORTED;
}

// One instance per element size (1, 2, 4, 8 bytes) and one for TYP_REAL32,
// the only type with a bilinear kernel.
template <int kElementBytes, bool kReal32>
int WarpAffineInstance(BixImg* dst, const BixImg* src, const double* m, const void* borderValue,
                       int interpolation) {
  if (!dst->pixels || !src->pixels) return IMG_E_ARGUMENT;
  if (interpolation != INTERP_NEAREST && interpolation != INTERP_BILINEAR) return IMG_E_ARGUMENT;
  if (!m) return IMG_E_ARGUMENT;
  if (interpolation == INTERP_BILINEAR) {
    if constexpr (!kReal32) {
      return WarpBilinearRefused(dst, src);
    } else {
      int result = IMG_OK;
      const int rc = CheckBilinear(dst, src, borderValue, &result);
      if (rc < 0) return rc;
      if (rc == 1) return result;
      return warp::RunWithDistinctSource(
          dst, src, [&](BixImg* d, const BixImg* s) { return WarpAffineBilinear(d, s, m, borderValue); });
    }
  }
  static_assert(kElementBytes == 1 || kElementBytes == 2 || kElementBytes == 4 || kElementBytes == 8);
  const int rc = CheckNearest(dst, src);
  if (rc != IMG_OK) return rc;
  return warp::RunWithDistinctSource(
      dst, src, [&](BixImg* d, const BixImg* s) { return WarpAffineNearest(d, s, m, borderValue); });
}

}  // namespace
}  // namespace bix

extern "C" {

int ImgWarpAffine(BixImg* dst, const BixImg* src, const double matrix[6], const void* borderValue,
                  ImgInterpolation interpolation) {
  using namespace bix;
  const int type = warp::CommonElementType(dst, src);
  if (type < 0) return type;
  const int interp = int(interpolation);
  switch (type) {
    case TYP_UINT8:
    case TYP_INT8:
      return WarpAffineInstance<1, false>(dst, src, matrix, borderValue, interp);
    case TYP_UINT16:
    case TYP_INT16:
      return WarpAffineInstance<2, false>(dst, src, matrix, borderValue, interp);
    case TYP_UINT32:
    case TYP_INT32:
      return WarpAffineInstance<4, false>(dst, src, matrix, borderValue, interp);
    case TYP_REAL32:
      return WarpAffineInstance<4, true>(dst, src, matrix, borderValue, interp);
    default:  // the three 8-byte types
      return WarpAffineInstance<8, false>(dst, src, matrix, borderValue, interp);
  }
}

int ImgRotate(BixImg* dst, const BixImg* src, double angle, const void* borderValue,
              ImgInterpolation interpolation) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  const double c = std::cos(angle), s = std::sin(angle);
  const double ws = src->width, hs = src->height, wd = dst->width, hd = dst->height;
  const double m[6] = {c, -s, (ws - wd * c + hd * s) / 2, s, c, (hs - wd * s - hd * c) / 2};
  return ImgWarpAffine(dst, src, m, borderValue, interpolation);
}

}  // extern "C"
