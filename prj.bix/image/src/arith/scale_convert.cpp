// Scale-convert (ImgScaleConvert): scale * x + shift, converted into the
// destination's element type.
//
// A real destination that is at least as deep as the source (or of the same
// type) is filled by plain conversion and scaled in place; every other pair
// runs one line kernel that reads, maps and converts in one pass. The 8-bit
// destination from 8- and 16-bit sources, the most frequent case, has packed
// SSE2 loops that give the same bytes as the element loop.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "arith/arith_internal.h"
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

#if BIX_HAVE_SSE2
// Four single-precision values to four int32, clamped to 0..255, rounded by the
// current rounding mode (to nearest even) or truncated.
template <bool Truncate>
inline __m128i MapFour(__m128 x, __m128 s, __m128 t) {
  __m128 v = _mm_add_ps(_mm_mul_ps(x, s), t);
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.f));
  return Truncate ? _mm_cvttps_epi32(v) : _mm_cvtps_epi32(v);
}

// Leading whole steps of an 8-bit destination; answers how many it did.
template <class S>
size_t PackedToByte(uint8_t* d, const S* s, size_t n, float scale, float shift) {
  const __m128 sv = _mm_set1_ps(scale), tv = _mm_set1_ps(shift);
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  if constexpr (std::is_same_v<S, uint8_t>) {
    for (; i + 16 <= n; i += 16) {
      const __m128i x = Load128(s + i);
      const __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
      const __m128i a = MapFour<false>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), sv, tv);
      const __m128i b = MapFour<false>(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), sv, tv);
      const __m128i c = MapFour<false>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), sv, tv);
      const __m128i e = MapFour<false>(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), sv, tv);
      Store128(d + i, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, e)));
    }
    for (; i + 4 <= n; i += 4) {
      int32_t four;
      std::memcpy(&four, s + i, 4);
      const __m128i x = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
      const __m128i a = MapFour<false>(_mm_cvtepi32_ps(x), sv, tv);
      const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(a, a), zero));
      std::memcpy(d + i, &out, 4);
    }
  } else if constexpr (std::is_same_v<S, uint16_t>) {
    for (; i + 8 <= n; i += 8) {
      const __m128i x = Load128(s + i);
      const __m128i a = MapFour<false>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(x, zero)), sv, tv);
      const __m128i b = MapFour<false>(_mm_cvtepi32_ps(_mm_unpackhi_epi16(x, zero)), sv, tv);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(_mm_packs_epi32(a, b), zero));
    }
  } else if constexpr (std::is_same_v<S, float>) {
    for (; i + 8 <= n; i += 8) {
      const __m128i a = MapFour<true>(_mm_loadu_ps(s + i), sv, tv);
      const __m128i b = MapFour<true>(_mm_loadu_ps(s + i + 4), sv, tv);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(_mm_packs_epi32(a, b), zero));
    }
  }
  return i;
}

#if BIX_HAVE_AVX2_TARGET
// The same map as MapFour over eight values, for processors with AVX2.
template <bool Truncate>
__attribute__((target("avx2"))) inline __m256i MapEight(__m256 x, __m256 s, __m256 t) {
  __m256 v = _mm256_add_ps(_mm256_mul_ps(x, s), t);
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.f));
  return Truncate ? _mm256_cvttps_epi32(v) : _mm256_cvtps_epi32(v);
}

template <class S, bool Truncate>
__attribute__((target("avx2"))) inline __m256i LoadMapEight(const S* s, __m256 sv, __m256 tv) {
  __m256 x;
  if constexpr (std::is_same_v<S, uint8_t>)
    x = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))));
  else if constexpr (std::is_same_v<S, uint16_t>)
    x = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
  else
    x = _mm256_loadu_ps(s);
  return MapEight<Truncate>(x, sv, tv);
}

// Eight int32 in 0..255 to eight int16, in order.
__attribute__((target("avx2"))) inline __m128i NarrowEight(__m256i v) {
  return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Sixteen values per step; answers how many it did.
template <class S>
__attribute__((target("avx2"))) size_t Avx2ToByte(uint8_t* d, const S* s, size_t n, float scale,
                                                  float shift) {
  constexpr bool kTruncate = std::is_same_v<S, float>;
  const __m256 sv = _mm256_set1_ps(scale), tv = _mm256_set1_ps(shift);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i lo = NarrowEight(LoadMapEight<S, kTruncate>(s + i, sv, tv));
    const __m128i hi = NarrowEight(LoadMapEight<S, kTruncate>(s + i + 8, sv, tv));
    Store128(d + i, _mm_packus_epi16(lo, hi));
  }
  return i;
}
#endif

size_t PackedHighByte(uint8_t* d, const uint16_t* s, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_srli_epi16(Load128(s + i), 8), b = _mm_srli_epi16(Load128(s + i + 8), 8);
    Store128(d + i, _mm_packus_epi16(a, b));
  }
  return i;
}
#endif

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

#if BIX_HAVE_SSE2
// Four int32 lanes holding bytes (the upper 16 bits of each zero) times m:
// the multiply-add of 16-bit pairs (x, 0) and (m, 0).
inline __m128i FixedFour(__m128i x32, __m128i m, __m128i c, __m128i k) {
  return _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(x32, m), c), k);
}

size_t PackedFixedBytes(uint8_t* d, const uint8_t* s, size_t n, const FixedByteMap& f) {
  const __m128i m = _mm_set1_epi32(f.m & 0xFFFF), c = _mm_set1_epi32(f.c), k = _mm_cvtsi32_si128(f.k);
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = Load128(s + i);
    const __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
    const __m128i a = FixedFour(_mm_unpacklo_epi16(lo, zero), m, c, k);
    const __m128i b = FixedFour(_mm_unpackhi_epi16(lo, zero), m, c, k);
    const __m128i e = FixedFour(_mm_unpacklo_epi16(hi, zero), m, c, k);
    const __m128i g = FixedFour(_mm_unpackhi_epi16(hi, zero), m, c, k);
    // Both packs saturate, which is the clamp to 0..255.
    Store128(d + i, _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(e, g)));
  }
  return i;
}
#endif

#if BIX_HAVE_AVX2_TARGET
__attribute__((target("avx2"))) size_t Avx2FixedBytes(uint8_t* d, const uint8_t* s, size_t n,
                                                      const FixedByteMap& f) {
  const __m256i m = _mm256_set1_epi32(f.m & 0xFFFF), c = _mm256_set1_epi32(f.c);
  const __m128i k = _mm_cvtsi32_si128(f.k);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i x = Load128(s + i);
    const __m256i a = _mm256_cvtepu8_epi32(x), b = _mm256_cvtepu8_epi32(_mm_srli_si128(x, 8));
    const __m256i ya = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(a, m), c), k);
    const __m256i yb = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(b, m), c), k);
    Store128(d + i, _mm_packus_epi16(NarrowEight(ya), NarrowEight(yb)));
  }
  return i;
}
#endif

size_t FixedBytesBest(uint8_t* d, const uint8_t* s, size_t n, const FixedByteMap& f, KernelPath path) {
  size_t i = 0;
#if BIX_HAVE_AVX2_TARGET
  if (path == KernelPath::kPacked && HasAvx2()) i = Avx2FixedBytes(d, s, n, f);
#endif
#if BIX_HAVE_SSE2
  i += PackedFixedBytes(d + i, s + i, n - i, f);
#endif
  (void)d, (void)s, (void)f, (void)path;
  return i;
}

// The leading part of a line into bytes on the widest packed loops the path
// allows; answers how many values it did.
template <class S>
size_t PackedToByteBest(uint8_t* d, const S* s, size_t n, float scale, float shift, KernelPath path) {
  size_t i = 0;
#if BIX_HAVE_AVX2_TARGET
  if (path == KernelPath::kPacked && HasAvx2()) i = Avx2ToByte(d, s, n, scale, shift);
#endif
#if BIX_HAVE_SSE2
  if (path != KernelPath::kScalar) i += PackedToByte(d + i, s + i, n - i, scale, shift);
#endif
  (void)d, (void)s, (void)scale, (void)shift, (void)path;
  return i;
}

// One line of n values from S into D.
// fixed, when given, is the checked integer form of a byte-to-byte map.
template <class D, class S>
void ScaleLine(D* d, const S* s, size_t n, double scale, double shift, KernelPath path,
               const FixedByteMap* fixed) {
  (void)fixed;
  const bool packed = BIX_HAVE_SSE2 && path != KernelPath::kScalar;
  (void)packed;
  if constexpr (std::is_same_v<D, uint8_t> && (std::is_same_v<S, uint8_t> || std::is_same_v<S, uint16_t>)) {
    const float fs = float(scale), ft = float(shift);
    size_t i = 0;
    if constexpr (std::is_same_v<S, uint16_t>) {
      if (fs == 1.f / 256 && ft == 0.f) {
        // The high byte: floor(x / 256), not the rounded quotient.
#if BIX_HAVE_SSE2
        if (packed) i = PackedHighByte(d, s, n);
#endif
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
