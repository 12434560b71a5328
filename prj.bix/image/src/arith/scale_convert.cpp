// Scale-convert (ImgScaleConvert): scale * x + shift, converted into the
// destination's element type.
//
// A real destination that is at least as deep as the source (or of the same
// type) is filled by plain conversion and scaled in place; every other pair
// runs one line kernel that reads, maps and converts in one pass. The 8-bit
// destination from 8-bit, 16-bit and single-precision sources, the most
// frequent cases, has packed loops (packed_loops.h: AVX2 where the processor
// has it, then SSE2) that give the same bytes as the element loop.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "arith/arith_internal.h"
#include "arith/packed_loops.h"
#include "bix_ops.h"
#include "core/descriptor_internal.h"

namespace bix {
namespace {

// Clamps v into D's range and truncates toward zero. v is replaced by the
// lower limit unless it lies above it, so NaN and -inf give the lower limit.
// The upper test is against 2^digits, exact in double for every type, so the
// 64-bit limits (not representable) are reached without overflow.
template <class D>
inline D ClampTruncate(double v) {
  constexpr double lower = double(std::numeric_limits<D>::min());
  const double upperExclusive = std::ldexp(1.0, std::numeric_limits<D>::digits);
  if (!(v > lower)) return std::numeric_limits<D>::min();
  if (v >= upperExclusive) return std::numeric_limits<D>::max();
  return D(v);
}

// The single-precision clamp of the 8-bit families, in the order the packed
// maximum and minimum take it.
inline float ClampToByte(float v) {
  v = v > 0.f ? v : 0.f;
  return v < 255.f ? v : 255.f;
}

// An integer form y = (x * m + c) >> k, clamped to 0..255, of the map of an
// 8-bit source into an 8-bit destination. It is used only when it gives the
// single-precision result for each of the 256 inputs, which is checked, so the
// bytes never depend on which form ran; a map it cannot match (exact ties
// rounded to even, for instance) keeps the floating-point loops.
struct FixedByteMap {
  int32_t m, c;
  int k;
};

bool FitFixedByteMap(float s, float t, FixedByteMap& f) {
  if (!std::isfinite(s) || !std::isfinite(t)) return false;
  uint8_t exact[256];
  for (int x = 0; x < 256; ++x) exact[x] = uint8_t(std::lrint(ClampToByte(float(x) * s + t)));
  // The largest k with m in 16 bits and x * m + c in 31.
  int k = 24;
  while (k >= 0 && (std::fabs(double(s)) * std::ldexp(1.0, k) > 32767 ||
                    (std::fabs(double(t)) + 1) * std::ldexp(1.0, k) > std::ldexp(1.0, 30)))
    --k;
  if (k < 0) return false;
  const int32_t m = int32_t(std::nearbyint(double(s) * std::ldexp(1.0, k)));
  const int32_t base = int32_t(std::floor((double(t) + 0.5) * std::ldexp(1.0, k)));
  for (int32_t dc : {0, -1, 1, -2, 2}) {
    const int32_t c = base + dc;
    bool same = true;
    for (int x = 0; x < 256 && same; ++x) {
      int32_t y = (x * m + c) >> k;  // arithmetic shift, as the packed shift does
      y = y < 0 ? 0 : (y > 255 ? 255 : y);
      same = y == exact[x];
    }
    if (same) {
      f = {m, c, k};
      return true;
    }
  }
  return false;
}

size_t FixedBytesBest(uint8_t* d, const uint8_t* s, size_t n, const FixedByteMap& f, KernelPath path) {
  size_t i = 0;
#if BIX_HAVE_AVX2_UNITS
  if (path == KernelPath::kPacked && HasAvx2()) i = avx2::FixedBytes(d, s, n, f.m, f.c, f.k);
#endif
#if BIX_HAVE_SSE2
  i += FixedBytesOn<Vec128>(d + i, s + i, n - i, f.m, f.c, f.k);
#endif
  (void)d, (void)s, (void)f, (void)path;
  return i;
}

// The leading part of a line into bytes on the widest packed loops the path
// allows; answers how many values it did.
template <class S>
size_t PackedToByteBest(uint8_t* d, const S* s, size_t n, float scale, float shift, KernelPath path) {
  size_t i = 0;
#if BIX_HAVE_AVX2_UNITS
  if (path == KernelPath::kPacked && HasAvx2()) i = avx2::ToByte(d, s, n, scale, shift);
#endif
#if BIX_HAVE_SSE2
  if (path != KernelPath::kScalar) i += ToByteOn<Vec128>(d + i, s + i, n - i, scale, shift);
#endif
  (void)d, (void)s, (void)scale, (void)shift, (void)path;
  return i;
}

// The high byte of each value on the widest packed loops the path allows.
size_t PackedHighByteBest(uint8_t* d, const uint16_t* s, size_t n, KernelPath path) {
  size_t i = 0;
#if BIX_HAVE_AVX2_UNITS
  if (path == KernelPath::kPacked && HasAvx2()) i = avx2::HighByte(d, s, n);
#endif
#if BIX_HAVE_SSE2
  if (path != KernelPath::kScalar) i += HighByteOn<Vec128>(d + i, s + i, n - i);
#endif
  (void)d, (void)s, (void)path;
  return i;
}

// One line of n values from S into D.
// fixed, when given, is the checked integer form of a byte-to-byte map.
template <class D, class S>
void ScaleLine(D* d, const S* s, size_t n, double scale, double shift, KernelPath path,
               const FixedByteMap* fixed) {
  (void)fixed;
  if constexpr (std::is_same_v<D, uint8_t> && (std::is_same_v<S, uint8_t> || std::is_same_v<S, uint16_t>)) {
    const float fs = float(scale), ft = float(shift);
    size_t i = 0;
    if constexpr (std::is_same_v<S, uint16_t>) {
      if (fs == 1.f / 256 && ft == 0.f) {
        // The high byte: floor(x / 256), not the rounded quotient.
        i = PackedHighByteBest(d, s, n, path);
        for (; i < n; ++i) d[i] = uint8_t(s[i] >> 8);
        return;
      }
    }
    if constexpr (std::is_same_v<S, uint8_t>) {
      if (fixed) i = FixedBytesBest(d, s, n, *fixed, path);
    }
    if (i == 0) i = PackedToByteBest(d, s, n, fs, ft, path);
    for (; i < n; ++i) d[i] = uint8_t(std::lrint(ClampToByte(float(s[i]) * fs + ft)));
  } else if constexpr (std::is_same_v<D, uint8_t> && std::is_same_v<S, float>) {
    // Half added before the single-precision map, then truncated: rounds half up.
    const float fs = float(scale), ft = float(shift + 0.5);
    size_t i = 0;
    i = PackedToByteBest(d, s, n, fs, ft, path);
    for (; i < n; ++i) d[i] = uint8_t(int(ClampToByte(s[i] * fs + ft)));
  } else if constexpr (std::is_integral_v<D>) {
    for (size_t i = 0; i < n; ++i) d[i] = ClampTruncate<D>(double(s[i]) * scale + shift);
  } else {
    for (size_t i = 0; i < n; ++i) d[i] = D(double(s[i]) * scale + shift);
  }
}

// x becomes t + s * x in D's own precision.
template <class D>
void ScaleInPlace(D* p, size_t n, D s, D t) {
  for (size_t i = 0; i < n; ++i) p[i] = t + s * p[i];
}

template <class D>
void ScaleImageInPlace(const BixImg& img, double scale, double shift) {
  const D s = D(scale), t = D(shift);
  const size_t row = size_t(img.width) * size_t(img.channels);
  if (IsContiguous(img)) {
    ScaleInPlace(static_cast<D*>(img.pixels), row * size_t(img.height), s, t);
    return;
  }
  for (int y = 0; y < img.height; ++y) ScaleInPlace(reinterpret_cast<D*>(RowAddress(img, y)), row, s, t);
}

template <class D, class S>
void ScaleImage(const BixImg& dst, const BixImg& src, double scale, double shift, KernelPath path) {
  FixedByteMap fixedMap{};
  const FixedByteMap* fixed = nullptr;
  if constexpr (std::is_same_v<D, uint8_t> && std::is_same_v<S, uint8_t>) {
    if (BIX_HAVE_SSE2 && path != KernelPath::kScalar && FitFixedByteMap(float(scale), float(shift), fixedMap))
      fixed = &fixedMap;
  }
  const size_t row = size_t(dst.width) * size_t(dst.channels);
  if (IsContiguous(dst) && IsContiguous(src)) {
    ScaleLine(static_cast<D*>(dst.pixels), static_cast<const S*>(src.pixels), row * size_t(dst.height), scale,
              shift, path, fixed);
    return;
  }
  for (int y = 0; y < dst.height; ++y)
    ScaleLine(reinterpret_cast<D*>(RowAddress(dst, y)), reinterpret_cast<const S*>(RowAddress(src, y)), row,
              scale, shift, path, fixed);
}

template <class D>
int ConvertAndScaleAs(BixImg* dst, const BixImg* src, double scale, double shift) {
  if (dst == src) {
    ScaleImageInPlace<D>(*dst, scale, shift);
    return IMG_OK;
  }
  // Bands of rows small enough to stay in the cache from the conversion to
  // the scaling, so that the destination is streamed through memory once.
  constexpr int64_t kBandBytes = 64 * 1024;
  const int64_t line = LineBytes64(*dst);
  const int band = int(line >= kBandBytes ? 1 : std::min<int64_t>(dst->height, kBandBytes / line));
  for (int y = 0; y < dst->height; y += band) {
    const int rows = std::min(band, dst->height - y);
    BixImg d{}, s{};
    int r = ImgViewRegion(&d, dst, 0, y, dst->width, rows, 1);
    if (r == IMG_OK) r = ImgViewRegion(&s, src, 0, y, src->width, rows, 1);
    if (r == IMG_OK) r = ImgConvert(&d, &s);
    if (r != IMG_OK) return r;
    ScaleImageInPlace<D>(d, scale, shift);
  }
  return IMG_OK;
}

// The conversion route: plain conversion, then t + s * x in the destination's
// precision.
int ConvertAndScale(BixImg* dst, const BixImg* src, int dstType, double scale, double shift) {
  if (dstType == TYP_REAL32) return ConvertAndScaleAs<float>(dst, src, scale, shift);
  if (dstType == TYP_REAL64) return ConvertAndScaleAs<double>(dst, src, scale, shift);
  // Half precision: the conversion decides, and a converted image is still
  // not scaled.
  const int converted = dst == src ? IMG_OK : ImgConvert(dst, src);
  return converted != IMG_OK ? converted : IMG_E_UNSUPPORTED;
}

}  // namespace

size_t PackedFloatToBytes(uint8_t* d, const float* s, size_t n, float scale, float shift) {
  return PackedToByteBest(d, s, n, scale, shift, KernelPath::kPacked);
}

bool HasFixedByteMap(double scale, double shift) {
  FixedByteMap f;
  return FitFixedByteMap(float(scale), float(shift), f);
}

int ScaleConvert(BixImg* dst, const BixImg* src, double scale, double shift, KernelPath path) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  const int dstType = ImgTypeOf(dst);
  if (dstType < 0) return IMG_E_ARGUMENT;
  if (src->width != dst->width || src->height != dst->height || src->channels != dst->channels ||
      src->memorySpace != dst->memorySpace)
    return IMG_E_ARGUMENT;
  if (!src->pixels || !dst->pixels || dst->channels <= 0 || dst->width <= 0 || dst->height <= 0 ||
      !IsValid(dst))
    return IMG_E_ARGUMENT;
  if (dst->memorySpace != 0) return IMG_E_UNSUPPORTED;
  const int srcType = ImgTypeOf(src);
  if (srcType < 0 || !IsValid(src)) return IMG_E_ARGUMENT;

  if (dst->format == FORMAT_REAL && (dstType == srcType || src->depth < dst->depth))
    return ConvertAndScale(dst, src, dstType, scale, shift);

  return VisitArithmeticType(dstType, [&](auto d) {
    return VisitArithmeticType(srcType, [&](auto s) {
      ScaleImage<decltype(d), decltype(s)>(*dst, *src, scale, shift, path);
      return int(IMG_OK);
    });
  });
}

}  // namespace bix

extern "C" int ImgScaleConvert(BixImg* dst, const BixImg* src, double scale, double shift) {
  return bix::ScaleConvert(dst, src, scale, shift, bix::KernelPath::kPacked);
}
