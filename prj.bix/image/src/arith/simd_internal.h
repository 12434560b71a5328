// The packed-instruction pieces the arithmetic sources share: which instruction
// sets are compiled in, the run-time AVX2 test, the intrinsic headers and the
// unaligned vector loads and stores.
#ifndef BIX_ARITH_SIMD_INTERNAL_H
#define BIX_ARITH_SIMD_INTERNAL_H

#if defined(__SSE2__) || defined(_M_X64)
#define BIX_HAVE_SSE2 1
#else
#define BIX_HAVE_SSE2 0
#endif

// AVX2 loops are compiled in with GCC or Clang on x86-64 (as functions with
// their own target) and run only where the processor reports AVX2.
#if BIX_HAVE_SSE2 && defined(__GNUC__) && defined(__x86_64__)
#define BIX_HAVE_AVX2_TARGET 1
#else
#define BIX_HAVE_AVX2_TARGET 0
#endif

#if BIX_HAVE_SSE2
#include <emmintrin.h>
#endif
#if BIX_HAVE_AVX2_TARGET
#include <immintrin.h>
#endif

namespace bix {

// Whether AVX2 loops may run: compiled in and reported by the processor and
// the operating system.
#if BIX_HAVE_AVX2_TARGET
inline bool HasAvx2() {
  // The explicit initialisation makes the answer right even when the first
  // call comes from another library's static constructor.
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}
#else
inline bool HasAvx2() { return false; }
#endif

#if BIX_HAVE_SSE2
// 16 bytes from or to any address.
inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
#endif

#if BIX_HAVE_AVX2_TARGET
// 32 bytes from or to any address; for AVX2 functions only.
__attribute__((target("avx2"))) inline __m256i Load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void Store256(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
#endif

}  // namespace bix

#endif  // BIX_ARITH_SIMD_INTERNAL_H
