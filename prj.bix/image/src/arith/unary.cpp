// Element-wise unary operations: absolute value and square root (ImgUnaryOp).
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "arith/arith_internal.h"
#include "bix_ops.h"
#include "core/descriptor_internal.h"

namespace bix {
namespace {

template <class T>
void AbsRun(T* d, const T* s, size_t n) {
  if constexpr (std::is_floating_point_v<T>) {
    for (size_t i = 0; i < n; ++i) d[i] = std::fabs(s[i]);
  } else {
    // In the type's own width with wrap-around: the minimum stays itself.
    using U = std::make_unsigned_t<T>;
    // Negation is done in the unsigned type so it cannot overflow: for int8_t, -128 gives U(0) -
    // 128 = 128, which converts back to -128.
    for (size_t i = 0; i < n; ++i) d[i] = s[i] < 0 ? T(U(0) - U(s[i])) : s[i];
  }
}

template <class T>
void SqrtRun(T* d, const T* s, size_t n) {
  // Negative inputs give 0 rather than NaN; a NaN input fails s[i] < 0 and goes through sqrt
  // unchanged.
  for (size_t i = 0; i < n; ++i) d[i] = s[i] < 0 ? T(0) : std::sqrt(s[i]);
}

template <class T, class F>
void ForEachRowPair(const BixImg& dst, const BixImg& src, F&& run) {
  const size_t row = size_t(dst.width) * size_t(dst.channels);
  // Both images have the same layout, so one row length of width * channels elements serves both.
  if (IsContiguous(dst) && IsContiguous(src)) {
    run(static_cast<T*>(dst.pixels), static_cast<const T*>(src.pixels), row * size_t(dst.height));
    return;
  }
  for (int y = 0; y < dst.height; ++y)
    run(reinterpret_cast<T*>(RowAddress(dst, y)), reinterpret_cast<const T*>(RowAddress(src, y)), row);
}

}  // namespace
}  // namespace bix

using namespace bix;

extern "C" int ImgUnaryOp(BixImg* dst, const BixImg* src, int op) {
  // Matching layouts mean the same size, channels, element type and memory space, so one T covers
  // both images.
  if (!dst || !src || ImgCompareLayouts(dst, src) != 0 || !dst->pixels || !src->pixels) return IMG_E_ARGUMENT;
  if (!IsLayoutValid(dst) || dst->width < 0 || dst->height < 0) return IMG_E_ARGUMENT;
  // An empty image succeeds before the stride checks, with nothing written.
  if (IsEmpty(*dst)) return IMG_OK;
  if (!IsValid(dst) || !IsValid(src)) return IMG_E_ARGUMENT;
  if (dst->memorySpace != 0) return IMG_E_UNSUPPORTED;

  const int type = ImgTypeOf(dst);
  // One-bit and 16-bit real elements have no C++ type in the visitor.
  if (type == TYP_UINT1 || type == TYP_REAL16) return IMG_E_FAILURE;
  const int format = dst->format;
  if (op == OP_ABS) {
    // For unsigned elements the absolute value is the value itself, so a copy gives the result.
    if (format == FORMAT_UNSIGNED) return ImgCopy(dst, src);
    return VisitArithmeticType(type, [&](auto t) {
      using T = decltype(t);
      // is_signed_v also holds for float and double, so real types take AbsRun's fabs branch.
      if constexpr (std::is_signed_v<T>) ForEachRowPair<T>(*dst, *src, AbsRun<T>);
      return int(IMG_OK);
    });
  }
  if (op == OP_SQRT) {
    // Square roots are given only for real elements: unsigned ones report unsupported, signed ones
    // failure.
    if (format == FORMAT_UNSIGNED) return IMG_E_UNSUPPORTED;
    if (format != FORMAT_REAL) return IMG_E_FAILURE;
    return VisitArithmeticType(type, [&](auto t) {
      using T = decltype(t);
      if constexpr (std::is_floating_point_v<T>) ForEachRowPair<T>(*dst, *src, SqrtRun<T>);
      return int(IMG_OK);
    });
  }
  return IMG_E_FAILURE;
}
