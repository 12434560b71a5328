// The AVX2 loops of the Hough merge. This unit alone is compiled with -mavx2;
// it is reached only after HasAvx2() has answered true. The sums are the
// same element by element as the baseline loops': one IEEE addition per
// single-precision element, one wrapping addition per 16-bit element.
#include "hough/hough_internal.h"

#if BIX_HAVE_AVX2_UNITS
#ifndef __AVX2__
#error "hough_avx2.cpp must be compiled with -mavx2"
#endif

#include <immintrin.h>

namespace bix::avx2 {

size_t HoughAddRun(float* out, const float* f, const float* s, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(f + i), _mm256_loadu_ps(s + i)));
  return i;
}

size_t HoughAddRun(uint16_t* out, const uint16_t* f, const uint16_t* s, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_add_epi16(a, b));
  }
  return i;
}

}  // namespace bix::avx2
#endif
