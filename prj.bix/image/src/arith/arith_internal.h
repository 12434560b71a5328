// Shared pieces of the arithmetic sources: the element-type visitor and the
// entry points with an explicit choice between the packed SSE2 loops and the
// plain loops, so that tests can hold the two against each other.
#ifndef BIX_ARITH_INTERNAL_H
#define BIX_ARITH_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "arith/simd_internal.h"
#include "bix_arith.h"
#include "core/ops_internal.h"

namespace bix {

// kPacked uses the widest packed loops the processor runs (AVX2 where a
// kernel has such a loop and the processor reports it, else SSE2, which every
// x86-64 processor has); kSse2 stops at SSE2; kScalar runs the element loops
// only. All three give the same results bit for bit.
enum class KernelPath { kPacked, kSse2, kScalar };

int BinaryOp(BixImg* dst, const BixImg* a, const BixImg* b, int op, KernelPath path);
int ScaleConvert(BixImg* dst, const BixImg* src, double scale, double shift, KernelPath path);
// The leading part of x * scale + shift from single precision into bytes, in
// single precision, clamped to 0..255 (NaN gives 0) and truncated, on the
// widest packed loops the processor runs; answers how many values it did.
// Type conversion uses it with scale 1 and shift 0.5.
size_t PackedFloatToBytes(uint8_t* d, const float* s, size_t n, float scale, float shift);
// Whether an 8-bit to 8-bit scale-convert with these numbers runs on the
// integer packed loops (otherwise on the single-precision ones).
bool HasFixedByteMap(double scale, double shift);

}  // namespace bix

#endif  // BIX_ARITH_INTERNAL_H
