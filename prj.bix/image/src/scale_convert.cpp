// Scale-convert (ImgScaleConvert): scale * x + shift, converted into the
// destination's element type.
//
// A real destination that is at least as deep as the source (or of the same
// type) is filled by plain conversion and scaled in place; every other pair
// runs one line kernel that reads, maps and converts in one pass. The 8-bit
// destination from 8- and 16-bit sources, the most frequent case, has packed
// SSE2 loops that give the same bytes as the element loop.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "arith_internal.h"
#include "bix_ops.h"
#include "descriptor_internal.h"

#if BIX_HAVE_SSE2
#include <emmintrin.h>
#endif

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

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Leading whole steps of an 8-bit destination; answers how many it did.
template <class S>
size_t PackedToByte(uint8_t* d, const S* s, size_t n, float scale, float shift) {
  const __m128 sv = _mm_set1_ps(scale), tv = _mm_set1_ps(shift);
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  if constexpr (std::is_same_v<S, uint8_t>) {
    for (; i + 16 <= n; i += 16) {
      const __m128i x = Load(s + i);
      const __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
      const __m128i a = MapFour<false>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), sv, tv);
      const __m128i b = MapFour<false>(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), sv, tv);
      const __m128i c = MapFour<false>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), sv, tv);
      const __m128i e = MapFour<false>(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), sv, tv);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                       _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, e)));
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
      const __m128i x = Load(s + i);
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

size_t PackedHighByte(uint8_t* d, const uint16_t* s, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_srli_epi16(Load(s + i), 8), b = _mm_srli_epi16(Load(s + i + 8), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(a, b));
  }
  return i;
}
#endif

// One line of n values from S into D.
template <class D, class S>
void ScaleLine(D* d, const S* s, size_t n, double scale, double shift, KernelPath path) {
  const bool packed = BIX_HAVE_SSE2 && path == KernelPath::kPacked;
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
#if BIX_HAVE_SSE2
    if (packed) i = PackedToByte(d, s, n, fs, ft);
#endif
    for (; i < n; ++i) d[i] = uint8_t(std::lrint(ClampToByte(float(s[i]) * fs + ft)));
  } else if constexpr (std::is_same_v<D, uint8_t> && std::is_same_v<S, float>) {
    // Half added before the single-precision map, then truncated: rounds half up.
    const float fs = float(scale), ft = float(shift + 0.5);
    size_t i = 0;
#if BIX_HAVE_SSE2
    if (packed) i = PackedToByte(d, s, n, fs, ft);
#endif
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
  const size_t row = size_t(dst.width) * size_t(dst.channels);
  if (IsContiguous(dst) && IsContiguous(src)) {
    ScaleLine(static_cast<D*>(dst.pixels), static_cast<const S*>(src.pixels), row * size_t(dst.height), scale,
              shift, path);
    return;
  }
  for (int y = 0; y < dst.height; ++y)
    ScaleLine(reinterpret_cast<D*>(RowAddress(dst, y)), reinterpret_cast<const S*>(RowAddress(src, y)), row,
              scale, shift, path);
}

}  // namespace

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

  if (dst->format == FORMAT_REAL && (dstType == srcType || src->depth < dst->depth)) {
    if (dst != src) {
      const int converted = ImgConvert(dst, src);
      if (converted != IMG_OK) return converted;
    }
    if (dstType == TYP_REAL32) {
      ScaleImageInPlace<float>(*dst, scale, shift);
    } else if (dstType == TYP_REAL64) {
      ScaleImageInPlace<double>(*dst, scale, shift);
    } else {
      return IMG_E_UNSUPPORTED;  // half precision: converted, but not scaled
    }
    return IMG_OK;
  }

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
