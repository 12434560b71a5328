// The AVX2 instances of the arithmetic packed loops. This unit alone is
// compiled with -mavx2; it is reached only after HasAvx2() has answered true.
// It defines nothing inline that a baseline unit also defines, so no code for
// the wider set can stand in for baseline code at link time.
#include "arith/packed_loops.h"

#if BIX_HAVE_AVX2_UNITS
#ifndef __AVX2__
#error "packed_avx2.cpp must be compiled with -mavx2"
#endif

namespace bix::avx2 {
namespace {

template <class T, bool Broadcast>
size_t BinaryRunAs(int op, T* d, const T* a, const T* b, size_t n) {
  switch (op) {
    case OP_MINIMUM:
      return BinaryRunOn<Vec256, OP_MINIMUM, T, Broadcast>(d, a, b, n);
    case OP_MAXIMUM:
      return BinaryRunOn<Vec256, OP_MAXIMUM, T, Broadcast>(d, a, b, n);
    case OP_ADD:
      return BinaryRunOn<Vec256, OP_ADD, T, Broadcast>(d, a, b, n);
    case OP_SUB:
      return BinaryRunOn<Vec256, OP_SUB, T, Broadcast>(d, a, b, n);
    case OP_ABSDIFF:
      return BinaryRunOn<Vec256, OP_ABSDIFF, T, Broadcast>(d, a, b, n);
    case OP_MUL:
      return BinaryRunOn<Vec256, OP_MUL, T, Broadcast>(d, a, b, n);
    case OP_MAGNITUDE:
      return BinaryRunOn<Vec256, OP_MAGNITUDE, T, Broadcast>(d, a, b, n);
    default:
      return 0;
  }
}

}  // namespace

size_t BinaryRun(int op, bool broadcast, uint8_t* d, const uint8_t* a, const uint8_t* b, size_t n) {
  return broadcast ? BinaryRunAs<uint8_t, true>(op, d, a, b, n) : BinaryRunAs<uint8_t, false>(op, d, a, b, n);
}
size_t BinaryRun(int op, bool broadcast, float* d, const float* a, const float* b, size_t n) {
  return broadcast ? BinaryRunAs<float, true>(op, d, a, b, n) : BinaryRunAs<float, false>(op, d, a, b, n);
}
size_t ToByte(uint8_t* d, const uint8_t* s, size_t n, float scale, float shift) {
  return ToByteOn<Vec256>(d, s, n, scale, shift);
}
size_t ToByte(uint8_t* d, const uint16_t* s, size_t n, float scale, float shift) {
  return ToByteOn<Vec256>(d, s, n, scale, shift);
}
size_t ToByte(uint8_t* d, const float* s, size_t n, float scale, float shift) {
  return ToByteOn<Vec256>(d, s, n, scale, shift);
}
size_t FixedBytes(uint8_t* d, const uint8_t* s, size_t n, int32_t m, int32_t c, int k) {
  return FixedBytesOn<Vec256>(d, s, n, m, c, k);
}
size_t HighByte(uint8_t* d, const uint16_t* s, size_t n) { return HighByteOn<Vec256>(d, s, n); }

}  // namespace bix::avx2
#endif
