// The packed loops of binary arithmetic and scale-convert, written once over a
// vector width V (vector_ops.h): Vec128 in the baseline sources, Vec256 in the
// AVX2 unit (packed_avx2.cpp). Each loop does the leading whole vectors of a
// run and answers how many elements it did; the caller finishes the run with
// narrower loops and the element loop, which give the same values.
#ifndef BIX_ARITH_PACKED_LOOPS_H
#define BIX_ARITH_PACKED_LOOPS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "arith/vector_ops.h"
#include "bix_arith.h"

namespace bix {

#if BIX_HAVE_SSE2
// The operations with packed loops: 8-bit saturating and some single-precision.
template <int Op>
constexpr bool kPackedU8 =
    Op == OP_MINIMUM || Op == OP_MAXIMUM || Op == OP_ADD || Op == OP_SUB || Op == OP_ABSDIFF || Op == OP_MUL;
template <int Op>
constexpr bool kPackedF32 = Op == OP_MINIMUM || Op == OP_MAXIMUM || Op == OP_ABSDIFF || Op == OP_MAGNITUDE;

template <class V, int Op>
inline typename V::I PackedU8(typename V::I a, typename V::I b) {
  if constexpr (Op == OP_MINIMUM) return V::MinU8(a, b);
  if constexpr (Op == OP_MAXIMUM) return V::MaxU8(a, b);
  if constexpr (Op == OP_ADD) return V::AddsU8(a, b);
  if constexpr (Op == OP_SUB) return V::SubsU8(a, b);
  if constexpr (Op == OP_ABSDIFF) return V::Or(V::SubsU8(a, b), V::SubsU8(b, a));
  if constexpr (Op == OP_MUL) {
    // Products of two bytes fit 16 unsigned bits; min(p, 255) = p - (p -sat 255).
    // Unpacking and packing both stay within 16-byte halves, so the order holds.
    const typename V::I zero = V::Zero(), limit = V::Set16(255);
    typename V::I lo = V::MulLo16(V::UnpackLo8(a, zero), V::UnpackLo8(b, zero));
    typename V::I hi = V::MulLo16(V::UnpackHi8(a, zero), V::UnpackHi8(b, zero));
    lo = V::Sub16(lo, V::SubsU16(lo, limit));
    hi = V::Sub16(hi, V::SubsU16(hi, limit));
    return V::PackUs16Halves(lo, hi);
  }
  return a;
}

template <class V, int Op>
inline typename V::F PackedF32(typename V::F a, typename V::F b) {
  // The packed minimum and maximum answer their second operand on ties and
  // NaN, which is a's value here.
  if constexpr (Op == OP_MINIMUM) return V::MinF(b, a);
  if constexpr (Op == OP_MAXIMUM) return V::MaxF(b, a);
  if constexpr (Op == OP_ABSDIFF) return V::MaxF(V::SubF(a, b), V::SubF(b, a));
  if constexpr (Op == OP_MAGNITUDE) return V::SqrtF(V::AddF(V::MulF(a, a), V::MulF(b, b)));
  return a;
}

// Binary arithmetic over the leading whole vectors of n elements; b is read
// once when Broadcast.
template <class V, int Op, class T, bool Broadcast>
size_t BinaryRunOn(T* d, const T* a, const T* b, size_t n) {
  size_t i = 0;
  if constexpr (std::is_same_v<T, uint8_t> && kPackedU8<Op>) {
    const typename V::I bv = Broadcast ? V::Set8(*b) : V::Zero();
    for (; i + V::kBytes <= n; i += V::kBytes)
      V::Store(d + i, PackedU8<V, Op>(V::Load(a + i), Broadcast ? bv : V::Load(b + i)));
  } else if constexpr (std::is_same_v<T, float> && kPackedF32<Op>) {
    const typename V::F bv = Broadcast ? V::SetF(*b) : V::SetF(0.f);
    for (; i + V::kLanes32 <= n; i += V::kLanes32)
      V::StoreF(d + i, PackedF32<V, Op>(V::LoadF(a + i), Broadcast ? bv : V::LoadF(b + i)));
  }
  (void)d, (void)a, (void)b, (void)n;
  return i;
}

// x * s + t in single precision, clamped to 0..255 (the maximum against 0
// first, so NaN gives 0), then to 32-bit integers rounded to nearest even or
// truncated.
template <class V, bool Truncate>
inline typename V::I MapToByteRange(typename V::F x, typename V::F s, typename V::F t) {
  typename V::F v = V::AddF(V::MulF(x, s), t);
  v = V::MinF(V::MaxF(v, V::SetF(0.f)), V::SetF(255.f));
  return Truncate ? V::TruncToI32(v) : V::RoundToI32(v);
}

// Scale-convert into bytes from 8-bit, 16-bit (rounded) or single-precision
// (truncated; the caller has added the half to t) sources, 4 * kLanes32
// values per step.
template <class V, class S>
size_t ToByteOn(uint8_t* d, const S* s, size_t n, float scale, float shift) {
  constexpr bool kTruncate = std::is_same_v<S, float>;
  constexpr size_t kStep = 4 * V::kLanes32;
  const typename V::F sv = V::SetF(scale), tv = V::SetF(shift);
  size_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    typename V::I q[4];
    if constexpr (std::is_same_v<S, float>) {
      for (int k = 0; k < 4; ++k) q[k] = MapToByteRange<V, true>(V::LoadF(s + i + k * V::kLanes32), sv, tv);
    } else {
      if constexpr (std::is_same_v<S, uint8_t>)
        V::WidenU8x4(s + i, q);
      else
        V::WidenU16x4(s + i, q);
      for (int k = 0; k < 4; ++k) q[k] = MapToByteRange<V, kTruncate>(V::ToF(q[k]), sv, tv);
    }
    V::Store(d + i, V::NarrowToU8x4(q[0], q[1], q[2], q[3]));
  }
  return i;
}

// Bytes to bytes by the checked integer form y = (x * m + c) >> k; the
// saturating packs clamp to 0..255.
template <class V>
size_t FixedBytesOn(uint8_t* d, const uint8_t* s, size_t n, int32_t m, int32_t c, int k) {
  constexpr size_t kStep = 4 * V::kLanes32;
  // Each 32-bit lane holds a byte in its low half: the multiply-add of the
  // 16-bit pairs (x, 0) and (m, 0) is x * m.
  const typename V::I mv = V::Set32(m & 0xFFFF), cv = V::Set32(c);
  const __m128i kv = _mm_cvtsi32_si128(k);
  size_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    typename V::I q[4];
    V::WidenU8x4(s + i, q);
    for (int j = 0; j < 4; ++j) q[j] = V::Sra32(V::Add32(V::Madd16(q[j], mv), cv), kv);
    V::Store(d + i, V::NarrowToU8x4(q[0], q[1], q[2], q[3]));
  }
  return i;
}

// The high byte of 16-bit values.
template <class V>
size_t HighByteOn(uint8_t* d, const uint16_t* s, size_t n) {
  constexpr size_t kStep = V::kBytes;
  size_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    const typename V::I a = V::ShiftRight16By8(V::Load(s + i));
    const typename V::I b = V::ShiftRight16By8(V::Load(s + i + kStep / 2));
    V::Store(d + i, V::PackUs16(a, b));
  }
  return i;
}
#endif

// The AVX2 instances, compiled in their own unit; callers check HasAvx2()
// first. Each answers how many leading elements it did.
namespace avx2 {
size_t BinaryRun(int op, bool broadcast, uint8_t* d, const uint8_t* a, const uint8_t* b, size_t n);
size_t BinaryRun(int op, bool broadcast, float* d, const float* a, const float* b, size_t n);
size_t ToByte(uint8_t* d, const uint8_t* s, size_t n, float scale, float shift);
size_t ToByte(uint8_t* d, const uint16_t* s, size_t n, float scale, float shift);
size_t ToByte(uint8_t* d, const float* s, size_t n, float scale, float shift);
size_t FixedBytes(uint8_t* d, const uint8_t* s, size_t n, int32_t m, int32_t c, int k);
size_t HighByte(uint8_t* d, const uint16_t* s, size_t n);
}  // namespace avx2

}  // namespace bix

#endif  // BIX_ARITH_PACKED_LOOPS_H
