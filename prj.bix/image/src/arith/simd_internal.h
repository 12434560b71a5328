// The packed-instruction pieces the arithmetic sources share: whether SSE2 is
// compiled in, the intrinsic header and the unaligned 16-byte loads and
// stores. Which wider sets may run is asked of core/cpu_features.h.
#ifndef BIX_ARITH_SIMD_INTERNAL_H
#define BIX_ARITH_SIMD_INTERNAL_H

#include "core/cpu_features.h"

#if defined(__SSE2__) || defined(_M_X64)
#define BIX_HAVE_SSE2 1
#else
#define BIX_HAVE_SSE2 0
#endif

#if BIX_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace bix {

#if BIX_HAVE_SSE2
// 16 bytes from or to any address.
inline __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store128(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
#endif

}  // namespace bix

#endif  // BIX_ARITH_SIMD_INTERNAL_H
