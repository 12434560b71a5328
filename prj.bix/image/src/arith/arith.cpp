// Element-wise binary arithmetic (ImgBinaryOp).
//
// The destination's element type picks one of three classes: 8- and 16-bit
// integers saturate, 32- and 64-bit integers wrap around, reals follow IEEE.
// One element template per operation is stamped out for each type; a few hot
// cases have packed loops in front of it (packed_loops.h: AVX2 where the
// processor has it, then SSE2) that give the same results.
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "arith/arith_internal.h"
#include "arith/packed_loops.h"
#include "core/descriptor_internal.h"

namespace bix {
namespace {

template <class T>
constexpr bool kIsReal = std::is_floating_point_v<T>;
template <class T>
constexpr bool kSaturates = std::is_integral_v<T> && sizeof(T) <= 2;
template <class T>
constexpr bool kWraps = std::is_integral_v<T> && sizeof(T) >= 4;

// Whether the class of T takes op, with a full-size or a single-value b.
template <class T>
bool Accepts(int op, bool broadcast) {
  switch (op) {
    case OP_MINIMUM:
    case OP_MAXIMUM:
    case OP_ADD:
    case OP_SUB:
    case OP_ABSDIFF:
    case OP_MUL:
      return true;
    case OP_DIV:
      return !kSaturates<T>;
    case OP_MAGNITUDE:
    case OP_SUMSQ:
      return !kSaturates<T> && !broadcast;
    default:
      return false;
  }
}

// Clamps a widened result into T's range, lower bound first.
template <class T, class W>
inline T Saturate(W v) {
  constexpr W lo = W(std::numeric_limits<T>::min());
  constexpr W hi = W(std::numeric_limits<T>::max());
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return T(v);
}

// Integer quotient rounded to the nearest, halves away from zero. A zero
// divisor gives 0 and the signed minimum over -1 wraps to itself: neither has
// a defined quotient, and neither may trap.
template <class T>
inline T RoundedDivide(T a, T b) {
  using U = std::make_unsigned_t<T>;
  if (b == 0) return 0;
  if constexpr (std::is_unsigned_v<T>) {
    return T(U(a + b / 2) / b);
  } else {
    if (b == -1) return T(U(0) - U(a));
    const U magnitude = b < 0 ? U(U(0) - U(b)) : U(b);
    const U half = magnitude / 2;
    const T shifted = a >= 0 ? T(U(a) + half) : T(U(a) - half);
    return T(shifted / b);
  }
}

// The result of one element; a is the element of the first operand.
template <int Op, class T>
inline T Element(T a, T b) {
  if constexpr (Op == OP_MINIMUM) {
    return b < a ? b : a;
  } else if constexpr (Op == OP_MAXIMUM) {
    return a < b ? b : a;
  } else if constexpr (kIsReal<T>) {
    if constexpr (Op == OP_ADD) return a + b;
    if constexpr (Op == OP_SUB) return a - b;
    if constexpr (Op == OP_ABSDIFF) {
      // The larger of the two differences, as the packed maximum takes it.
      const T d1 = a - b, d2 = b - a;
      return d1 > d2 ? d1 : d2;
    }
    if constexpr (Op == OP_MUL) return a * b;
    if constexpr (Op == OP_DIV) return a / b;
    if constexpr (Op == OP_SUMSQ) return a * a + b * b;
    if constexpr (Op == OP_MAGNITUDE) {
      const T s = a * a + b * b;
      return std::sqrt(s);
    }
  } else if constexpr (kSaturates<T>) {
    // A 16-bit unsigned product needs more than 31 bits (65535^2).
    using W = std::conditional_t<std::is_same_v<T, uint16_t> && Op == OP_MUL, int64_t, int32_t>;
    if constexpr (Op == OP_ADD) return Saturate<T>(W(a) + W(b));
    if constexpr (Op == OP_SUB) return Saturate<T>(W(a) - W(b));
    if constexpr (Op == OP_MUL) return Saturate<T>(W(a) * W(b));
    if constexpr (Op == OP_ABSDIFF) {
      const W d = W(a) - W(b);
      return Saturate<T>(d < 0 ? -d : d);
    }
  } else {
    using U = std::make_unsigned_t<T>;
    if constexpr (Op == OP_ADD) return T(U(a) + U(b));
    if constexpr (Op == OP_SUB) return T(U(a) - U(b));
    if constexpr (Op == OP_MUL) return T(U(a) * U(b));
    if constexpr (Op == OP_ABSDIFF) return a < b ? T(U(b) - U(a)) : T(U(a) - U(b));
    if constexpr (Op == OP_SUMSQ) return T(U(a) * U(a) + U(b) * U(b));
    if constexpr (Op == OP_MAGNITUDE) {
      const T s = T(U(a) * U(a) + U(b) * U(b));
      if (s < 0) return 0;  // only a signed sum past the maximum wraps negative
      return T(std::sqrt(double(s)));
    }
    if constexpr (Op == OP_DIV) return RoundedDivide(a, b);
  }
  return a;  // combinations Accepts() refuses; never reached
}

// Runs the packed loop over the leading whole vectors of a run and answers
// how many elements it did.
template <int Op, class T, bool Broadcast>
size_t PackedRun(T* d, const T* a, const T* b, size_t n, KernelPath path) {
  size_t i = 0;
#if BIX_HAVE_SSE2
  constexpr bool kHasLoop =
      (std::is_same_v<T, uint8_t> && kPackedU8<Op>) || (std::is_same_v<T, float> && kPackedF32<Op>);
  if constexpr (kHasLoop) {
#if BIX_HAVE_AVX2_UNITS
    if (path == KernelPath::kPacked && HasAvx2()) i = avx2::BinaryRun(Op, Broadcast, d, a, b, n);
#endif
    i += BinaryRunOn<Vec128, Op, T, Broadcast>(d + i, a + i, Broadcast ? b : b + i, n - i);
  }
#endif
  (void)d, (void)a, (void)b, (void)n, (void)path;
  return i;
}

// One run of n elements. d may be a or b: every element is read before the
// same position is written.
template <int Op, class T, bool Broadcast>
void Run(T* d, const T* a, const T* b, size_t n, KernelPath path) {
  size_t i = path != KernelPath::kScalar ? PackedRun<Op, T, Broadcast>(d, a, b, n, path) : 0;
  if constexpr (Broadcast) {
    const T bv = *b;
    for (; i < n; ++i) d[i] = Element<Op>(a[i], bv);
  } else {
    for (; i < n; ++i) d[i] = Element<Op>(a[i], b[i]);
  }
}

struct Operands {
  const BixImg* dst;
  const BixImg* a;
  const BixImg* b;
  bool joined;  // every image contiguous: one run over the whole image
  KernelPath path;
};

template <int Op, class T, bool Broadcast>
void RunImage(const Operands& o) {
  const BixImg &d = *o.dst, &a = *o.a, &b = *o.b;
  const size_t row = size_t(d.width) * size_t(d.channels);
  if (o.joined) {
    Run<Op, T, Broadcast>(static_cast<T*>(d.pixels), static_cast<const T*>(a.pixels),
                          static_cast<const T*>(b.pixels), row * size_t(d.height), o.path);
    return;
  }
  for (int y = 0; y < d.height; ++y) {
    const T* bRow =
        reinterpret_cast<const T*>(Broadcast ? static_cast<uint8_t*>(b.pixels) : RowAddress(b, y));
    Run<Op, T, Broadcast>(reinterpret_cast<T*>(RowAddress(d, y)),
                          reinterpret_cast<const T*>(RowAddress(a, y)), bRow, row, o.path);
  }
}

template <int Op, class T>
void RunOp(const Operands& o, bool broadcast) {
  if (broadcast)
    RunImage<Op, T, true>(o);
  else
    RunImage<Op, T, false>(o);
}

template <class T>
void Dispatch(const Operands& o, int op, bool broadcast) {
  switch (op) {
    case OP_MINIMUM:
      return RunOp<OP_MINIMUM, T>(o, broadcast);
    case OP_MAXIMUM:
      return RunOp<OP_MAXIMUM, T>(o, broadcast);
    case OP_ADD:
      return RunOp<OP_ADD, T>(o, broadcast);
    case OP_SUB:
      return RunOp<OP_SUB, T>(o, broadcast);
    case OP_ABSDIFF:
      return RunOp<OP_ABSDIFF, T>(o, broadcast);
    case OP_MUL:
      return RunOp<OP_MUL, T>(o, broadcast);
    case OP_MAGNITUDE:
      return RunOp<OP_MAGNITUDE, T>(o, broadcast);
    case OP_DIV:
      return RunOp<OP_DIV, T>(o, broadcast);
    case OP_SUMSQ:
      return RunOp<OP_SUMSQ, T>(o, broadcast);
  }
}

}  // namespace

int BinaryOp(BixImg* dst, const BixImg* a, const BixImg* b, int op, KernelPath path) {
  if (!dst) return IMG_E_ARGUMENT;
  const int type = ImgTypeOf(dst);
  if (type < 0) return IMG_E_ARGUMENT;
  if (type == TYP_UINT1 || type == TYP_REAL16) return IMG_E_UNSUPPORTED;
  if (!a || !b) return IMG_E_ARGUMENT;

  bool broadcast = false;
  if (ImgTestSinglePixel(b) == 0 && ImgCompareElementType(b, dst) == 0) {
    if (b->channels == 1)
      broadcast = true;
    else if (b->channels == dst->channels && dst->channels > 1)
      return IMG_E_UNSUPPORTED;
  }
  if (dst->width <= 0 || dst->height <= 0 || dst->channels <= 0) return IMG_E_ARGUMENT;
  if (ImgCompareLayouts(dst, a) != 0) return IMG_E_ARGUMENT;
  if (!broadcast && ImgCompareLayouts(dst, b) != 0) return IMG_E_ARGUMENT;
  // Layouts alone do not make images: each needs pixels and rows that fit.
  if (!IsValid(dst) || !IsValid(a) || !IsValid(b)) return IMG_E_ARGUMENT;
  // Pixels in another memory space are out of this code's reach.
  if (dst->memorySpace != 0) return IMG_E_UNSUPPORTED;

  const bool accepted =
      VisitArithmeticType(type, [&](auto t) { return Accepts<decltype(t)>(op, broadcast) ? 1 : 0; }) == 1;
  if (!accepted) return IMG_E_UNSUPPORTED;

  Operands o{dst, a, b, false, path};
  o.joined = IsContiguous(*dst) && IsContiguous(*a) && (broadcast || IsContiguous(*b));
  return VisitArithmeticType(type, [&](auto t) {
    Dispatch<decltype(t)>(o, op, broadcast);
    return int(IMG_OK);
  });
}

}  // namespace bix

extern "C" int ImgBinaryOp(BixImg* dst, const BixImg* a, const BixImg* b, int op) {
  return bix::BinaryOp(dst, a, b, op, bix::KernelPath::kPacked);
}
