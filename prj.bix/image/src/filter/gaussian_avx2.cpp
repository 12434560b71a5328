// AVX2 loops of the Gaussian blur: eight floats at a time, each product and
// each sum rounded as the element loops round them (a multiply, then an
// add; no fused multiply-add). This unit alone among the filter sources is
// compiled with -mavx2.
#include "filter/gaussian_avx2.h"

#include "core/cpu_features.h"

#if BIX_HAVE_AVX2_UNITS
#ifndef __AVX2__
#error "gaussian_avx2.cpp must be compiled with -mavx2"
#endif
#include <immintrin.h>

namespace bix::avx2 {

namespace {

// Eight 8-bit means of eight float sums, as the element loop rounds them.
inline void StoreMeanBytes(uint8_t* out, __m256 sums, __m256 divisor) {
  const __m256 half = _mm256_set1_ps(0.5f), lo = _mm256_setzero_ps(), hi = _mm256_set1_ps(255.0f);
  __m256 t = _mm256_add_ps(_mm256_div_ps(sums, divisor), half);
  // min(max(t, 0), 255) as the element loop takes it (means are never NaN).
  t = _mm256_min_ps(_mm256_max_ps(t, lo), hi);
  const __m256i ints = _mm256_cvttps_epi32(t);
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(ints), _mm256_extracti128_si256(ints, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

inline __m256 LoadTap(const float* in) { return _mm256_loadu_ps(in); }
inline __m256 LoadTap(const uint8_t* in) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in))));
}

// Sums of `lanes` x 8 elements from j on, in registers, tap after tap.
template <int lanes, class T>
inline void SumTaps(__m256* sums, const T* const* taps, const float* weights, int count, int64_t j) {
  __m256 w = _mm256_set1_ps(weights[0]);
  for (int l = 0; l < lanes; ++l) sums[l] = _mm256_mul_ps(w, LoadTap(taps[0] + j + 8 * l));
  for (int k = 1; k < count; ++k) {
    w = _mm256_set1_ps(weights[k]);
    for (int l = 0; l < lanes; ++l) sums[l] = _mm256_add_ps(sums[l], _mm256_mul_ps(w, LoadTap(taps[k] + j + 8 * l)));
  }
}

}  // namespace

int64_t GaussianSumFloats(float* out, const float* const* taps, const float* weights, int count, int64_t n) {
  int64_t j = 0;
  __m256 sums[4];
  // Four registers of sums side by side keep the adder busy.
  for (; j + 32 <= n; j += 32) {
    SumTaps<4>(sums, taps, weights, count, j);
    for (int l = 0; l < 4; ++l) _mm256_storeu_ps(out + j + 8 * l, sums[l]);
  }
  for (; j + 8 <= n; j += 8) {
    SumTaps<1>(sums, taps, weights, count, j);
    _mm256_storeu_ps(out + j, sums[0]);
  }
  return j;
}

int64_t GaussianSumBytes(uint8_t* out, const uint8_t* const* taps, const float* weights, int count,
                         float weightSum, int64_t n) {
  const __m256 divisor = _mm256_set1_ps(weightSum);
  int64_t j = 0;
  __m256 sums[4];
  for (; j + 32 <= n; j += 32) {
    SumTaps<4>(sums, taps, weights, count, j);
    for (int l = 0; l < 4; ++l) StoreMeanBytes(out + j + 8 * l, sums[l], divisor);
  }
  for (; j + 8 <= n; j += 8) {
    SumTaps<1>(sums, taps, weights, count, j);
    StoreMeanBytes(out + j, sums[0], divisor);
  }
  return j;
}

}  // namespace bix::avx2

#endif  // BIX_HAVE_AVX2_UNITS
