// AVX2 loops of the bilinear enlargement: the per-row horizontal products and
// the vertical combination, four doubles per operation in the order the
// element loop uses, so that every value is the same to the bit. This unit
// alone among the resize sources is compiled with -mavx2 (and never with
// FMA, which would fuse the products and sums and change the results).
#include "resize/enlarge_avx2.h"

#include "bix_image.h"
#include "core/cpu_features.h"

#if BIX_HAVE_AVX2_UNITS
#ifndef __AVX2__
#error "enlarge_avx2.cpp must be compiled with -mavx2"
#endif
#include <immintrin.h>

#include <cstring>
#include <type_traits>

namespace bix::avx2 {
namespace {

// The row widened to int32 for the integer types up to 16 bits (exact), or
// copied for single precision, with eight zero values after it so that a
// window of eight may start at any element.
template <class T>
void Widen(int32_t* wide, const uint8_t* row, int64_t count) {
  if constexpr (std::is_same_v<T, float>) {
    std::memcpy(wide, row, size_t(count) * sizeof(float));
  } else {
    for (int64_t i = 0; i < count; ++i) {
      T v;
      std::memcpy(&v, row + i * int64_t(sizeof(T)), sizeof v);
      wide[i] = int32_t(v);
    }
  }
  std::memset(wide + count, 0, 8 * sizeof(int32_t));
}

// Eight 32-bit values as two vectors of four doubles.
template <class T>
inline void ToDoubles(__m256i v, __m256d* lo, __m256d* hi) {
  if constexpr (std::is_same_v<T, float>) {
    const __m256 f = _mm256_castsi256_ps(v);
    *lo = _mm256_cvtps_pd(_mm256_castps256_ps128(f));
    *hi = _mm256_cvtps_pd(_mm256_extractf128_ps(f, 1));
  } else {
    *lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
    *hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
  }
}

// The eight neighbours of group g from a window of the widened row.
inline __m256i Window8(const int32_t* wide, const int32_t* base, const int32_t* rel, int64_t j) {
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide + base[j / 8]));
  return _mm256_permutevar8x32_epi32(w, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rel + j)));
}

// The same, gathered one by one.
inline __m256i Gather8(const int32_t* wide, const int32_t* idx) {
  return _mm256_i32gather_epi32(wide, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx)), 4);
}

template <class T>
int64_t Products(const uint8_t* row, int64_t rowElements, const int32_t* left, const int32_t* right,
                 const BilinearWindows* win, const double* gx, const double* fx, double* lp, double* rp,
                 int64_t n, int32_t* wide) {
  int64_t j = 0;
  if constexpr (std::is_same_v<T, double>) {
    (void)rowElements, (void)win, (void)wide;
    const double* d = reinterpret_cast<const double*>(row);
    for (; j + 4 <= n; j += 4) {
      const __m128i li = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + j));
      const __m128i ri = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + j));
      _mm256_storeu_pd(lp + j, _mm256_mul_pd(_mm256_i32gather_pd(d, li, 8), _mm256_loadu_pd(gx + j)));
      _mm256_storeu_pd(rp + j, _mm256_mul_pd(_mm256_i32gather_pd(d, ri, 8), _mm256_loadu_pd(fx + j)));
    }
  } else {
    Widen<T>(wide, row, rowElements);
    for (; j + 8 <= n; j += 8) {
      const __m256i a = win ? Window8(wide, win->leftBase, win->leftRel, j) : Gather8(wide, left + j);
      const __m256i b = win ? Window8(wide, win->rightBase, win->rightRel, j) : Gather8(wide, right + j);
      __m256d a0, a1, b0, b1;
      ToDoubles<T>(a, &a0, &a1);
      ToDoubles<T>(b, &b0, &b1);
      _mm256_storeu_pd(lp + j, _mm256_mul_pd(a0, _mm256_loadu_pd(gx + j)));
      _mm256_storeu_pd(lp + j + 4, _mm256_mul_pd(a1, _mm256_loadu_pd(gx + j + 4)));
      _mm256_storeu_pd(rp + j, _mm256_mul_pd(b0, _mm256_loadu_pd(fx + j)));
      _mm256_storeu_pd(rp + j + 4, _mm256_mul_pd(b1, _mm256_loadu_pd(fx + j + 4)));
    }
  }
  return j;
}

// Four values of one destination row, in the element loop's order.
inline __m256d Combine4(const double* ta, const double* tb, const double* ba, const double* bb, __m256d gy,
                        __m256d fy) {
  const __m256d top =
      _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(ta), gy), _mm256_mul_pd(_mm256_loadu_pd(tb), gy));
  const __m256d left = _mm256_add_pd(top, _mm256_mul_pd(_mm256_loadu_pd(ba), fy));
  return _mm256_add_pd(left, _mm256_mul_pd(_mm256_loadu_pd(bb), fy));
}

template <class T>
int64_t CombineAs(uint8_t* out, const double* ta, const double* tb, const double* ba, const double* bb,
                  double gyValue, double fyValue, int64_t n) {
  const __m256d gy = _mm256_set1_pd(gyValue), fy = _mm256_set1_pd(fyValue);
  int64_t j = 0;
  if constexpr (std::is_same_v<T, double>) {
    for (; j + 4 <= n; j += 4)
      _mm256_storeu_pd(reinterpret_cast<double*>(out) + j, Combine4(ta + j, tb + j, ba + j, bb + j, gy, fy));
  } else if constexpr (std::is_same_v<T, float>) {
    // The conversion rounds to nearest, as the element loop's does.
    for (; j + 4 <= n; j += 4)
      _mm_storeu_ps(reinterpret_cast<float*>(out) + j,
                    _mm256_cvtpd_ps(Combine4(ta + j, tb + j, ba + j, bb + j, gy, fy)));
  } else {
    // Integers of up to 16 bits: the weights of a pixel sum to within 2^-23
    // of 1, so a value lies less than one unit beyond the type's range and
    // truncation toward zero brings it inside; the saturating packs then
    // change nothing. This is the element loop's clamp-then-truncate.
    for (; j + 16 <= n; j += 16) {
      __m128i q[4];
      for (int k = 0; k < 4; ++k)
        q[k] = _mm256_cvttpd_epi32(
            Combine4(ta + j + 4 * k, tb + j + 4 * k, ba + j + 4 * k, bb + j + 4 * k, gy, fy));
      if constexpr (sizeof(T) == 1) {
        const __m128i w0 = _mm_packs_epi32(q[0], q[1]), w1 = _mm_packs_epi32(q[2], q[3]);
        const __m128i bytes = std::is_signed_v<T> ? _mm_packs_epi16(w0, w1) : _mm_packus_epi16(w0, w1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), bytes);
      } else {
        const auto pack = [](__m128i a, __m128i b) {
          return std::is_signed_v<T> ? _mm_packs_epi32(a, b) : _mm_packus_epi32(a, b);
        };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), pack(q[0], q[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j + 16), pack(q[2], q[3]));
      }
    }
  }
  return j;
}

}  // namespace

int64_t BilinearProducts(int type, const uint8_t* row, int64_t rowElements, const int32_t* left,
                         const int32_t* right, const BilinearWindows* windows, const double* gx,
                         const double* fx, double* lp, double* rp, int64_t n, int32_t* wide) {
  switch (type) {
    case TYP_UINT8:
      return Products<uint8_t>(row, rowElements, left, right, windows, gx, fx, lp, rp, n, wide);
    case TYP_INT8:
      return Products<int8_t>(row, rowElements, left, right, windows, gx, fx, lp, rp, n, wide);
    case TYP_UINT16:
      return Products<uint16_t>(row, rowElements, left, right, windows, gx, fx, lp, rp, n, wide);
    case TYP_INT16:
      return Products<int16_t>(row, rowElements, left, right, windows, gx, fx, lp, rp, n, wide);
    case TYP_REAL32:
      return Products<float>(row, rowElements, left, right, windows, gx, fx, lp, rp, n, wide);
    case TYP_REAL64:
      return Products<double>(row, rowElements, left, right, windows, gx, fx, lp, rp, n, wide);
    default:
      return 0;
  }
}

int64_t BilinearCombine(int type, uint8_t* out, const double* ta, const double* tb, const double* ba,
                        const double* bb, double gy, double fy, int64_t n) {
  switch (type) {
    case TYP_UINT8:
      return CombineAs<uint8_t>(out, ta, tb, ba, bb, gy, fy, n);
    case TYP_INT8:
      return CombineAs<int8_t>(out, ta, tb, ba, bb, gy, fy, n);
    case TYP_UINT16:
      return CombineAs<uint16_t>(out, ta, tb, ba, bb, gy, fy, n);
    case TYP_INT16:
      return CombineAs<int16_t>(out, ta, tb, ba, bb, gy, fy, n);
    case TYP_REAL32:
      return CombineAs<float>(out, ta, tb, ba, bb, gy, fy, n);
    case TYP_REAL64:
      return CombineAs<double>(out, ta, tb, ba, bb, gy, fy, n);
    default:
      return 0;
  }
}

}  // namespace bix::avx2
#endif
