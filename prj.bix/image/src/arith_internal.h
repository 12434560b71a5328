// Shared pieces of the arithmetic sources: the element-type visitor and the
// entry points with an explicit choice between the packed SSE2 loops and the
// plain loops, so that tests can hold the two against each other.
#ifndef BIX_ARITH_INTERNAL_H
#define BIX_ARITH_INTERNAL_H

#include <cstdint>

#include "bix_arith.h"

#if defined(__SSE2__) || defined(_M_X64)
#define BIX_HAVE_SSE2 1
#else
#define BIX_HAVE_SSE2 0
#endif

namespace bix {

// kPacked uses the SSE2 loops where there are some (and the processor has
// SSE2, which every x86-64 one does); kScalar runs the element loops only.
// Both give the same results bit for bit.
enum class KernelPath { kPacked, kScalar };

int BinaryOp(BixImg* dst, const BixImg* a, const BixImg* b, int op, KernelPath path);
int ScaleConvert(BixImg* dst, const BixImg* src, double scale, double shift, KernelPath path);

// Calls f with a value-initialised element of the C++ type behind an element
// type; the ten arithmetic types only. Anything else answers IMG_E_UNSUPPORTED.
template <class F>
int VisitArithmeticType(int type, F&& f) {
  switch (type) {
    case TYP_UINT8:
      return f(uint8_t{});
    case TYP_INT8:
      return f(int8_t{});
    case TYP_UINT16:
      return f(uint16_t{});
    case TYP_INT16:
      return f(int16_t{});
    case TYP_UINT32:
      return f(uint32_t{});
    case TYP_INT32:
      return f(int32_t{});
    case TYP_REAL32:
      return f(float{});
    case TYP_UINT64:
      return f(uint64_t{});
    case TYP_INT64:
      return f(int64_t{});
    case TYP_REAL64:
      return f(double{});
    default:
      return IMG_E_UNSUPPORTED;
  }
}

}  // namespace bix

#endif  // BIX_ARITH_INTERNAL_H
