// Shared pieces of the arithmetic sources: the element-type visitor and the
// entry points with an explicit choice between the packed SSE2 loops and the
// plain loops, so that tests can hold the two against each other.
#ifndef BIX_ARITH_INTERNAL_H
#define BIX_ARITH_INTERNAL_H

#include <cstdint>

#include "bix_arith.h"
#include "core/ops_internal.h"

#if defined(__SSE2__) || defined(_M_X64)
#define BIX_HAVE_SSE2 1
#else
#define BIX_HAVE_SSE2 0
#endif

namespace bix {

// kPacked uses the widest packed loops the processor runs (AVX2 where a
// kernel has such a loop and the processor reports it, else SSE2, which every
// x86-64 processor has); kSse2 stops at SSE2; kScalar runs the element loops
// only. All three give the same results bit for bit.
enum class KernelPath { kPacked, kSse2, kScalar };

// Whether AVX2 loops may run: compiled in (GCC or Clang on x86-64) and
// reported by the processor and the operating system.
#if BIX_HAVE_SSE2 && defined(__GNUC__) && defined(__x86_64__)
#define BIX_HAVE_AVX2_TARGET 1
inline bool HasAvx2() {
  // The explicit initialisation makes the answer right even when the first
  // call comes from another library's static constructor.
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}
#else
#define BIX_HAVE_AVX2_TARGET 0
inline bool HasAvx2() { return false; }
#endif

int BinaryOp(BixImg* dst, const BixImg* a, const BixImg* b, int op, KernelPath path);
int ScaleConvert(BixImg* dst, const BixImg* src, double scale, double shift, KernelPath path);
// Whether an 8-bit to 8-bit scale-convert with these numbers runs on the
// integer packed loops (otherwise on the single-precision ones).
bool HasFixedByteMap(double scale, double shift);

}  // namespace bix

#endif  // BIX_ARITH_INTERNAL_H
