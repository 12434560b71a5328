// Integral image (summed-area table): running sums down every column, then,
// on the per-element transposed destination, down every row of each channel,
// so both passes stream through whole rows.
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "core/ops_internal.h"
#include "bix_filter.h"
#include "bix_ops.h"

namespace bix {
namespace {

// The pair rule on (format, depth); shared by the run-time test and the
// compile-time choice of instances.
constexpr bool PairAccepted(int dstFormat, int dstDepth, int srcFormat, int srcDepth) {
  return (dstFormat == srcFormat && dstDepth >= srcDepth) ||
         (dstFormat == FORMAT_REAL && dstDepth >= srcDepth) ||
         (srcFormat != FORMAT_REAL && dstDepth > srcDepth);
}

template <class T>
constexpr int FormatOf() {
  return std::is_floating_point_v<T> ? FORMAT_REAL : (std::is_signed_v<T> ? FORMAT_SIGNED : FORMAT_UNSIGNED);
}

template <class D, class S>
constexpr bool kPairAccepted = PairAccepted(FormatOf<D>(), int(sizeof(D)), FormatOf<S>(), int(sizeof(S)));

// One element of the sum: prev + s in D's arithmetic. Integers wrap (the sum
// is formed in D's unsigned counterpart, s zero- or sign-extended to D's
// width first); reals add in double and round once to D.
template <class D, class S>
inline D Accumulate(D prev, S s) {
  if constexpr (std::is_floating_point_v<D>) {
    return D(double(prev) + double(s));
  } else {
    using U = std::make_unsigned_t<D>;
    return D(U(U(prev) + U(D(s))));
  }
}

bool SameShape(const BixImg* dst, const BixImg* src) {
  return dst->pixels && src->pixels && dst->width > 0 && dst->width == src->width && dst->height > 0 &&
         dst->height == src->height && dst->channels > 0 && dst->channels == src->channels;
}

// dst row i = src row i + dst row i - 1 (a zero line before row 0), element by
// element. Each element is read from both inputs before it is written, so dst
// may be src.
template <class D, class S>
int IntegralAccumulateRows(BixImg* dst, const BixImg* src) {
  if (!dst || !src || !SameShape(dst, src)) return IMG_E_ARGUMENT;
  const int64_t n = int64_t(dst->width) * dst->channels;
  std::unique_ptr<D[]> zero(new (std::nothrow) D[size_t(n)]());
  if (!zero) return IMG_E_ALLOC;
  const D* prev = zero.get();
  for (int i = 0; i < dst->height; ++i) {
    const S* in =
        reinterpret_cast<const S*>(static_cast<const uint8_t*>(src->pixels) + int64_t(i) * src->stride);
    D* out = reinterpret_cast<D*>(static_cast<uint8_t*>(dst->pixels) + int64_t(i) * dst->stride);
    for (int64_t j = 0; j < n; ++j) out[j] = Accumulate<D, S>(prev[j], in[j]);
    prev = out;
  }
  return IMG_OK;
}

template <class D, class S>
int IntegralPair(BixImg* dst, const BixImg* src) {
  if (!SameShape(dst, src)) return IMG_E_ARGUMENT;
  // Both descriptors in full (stride wide enough for a row) before anything
  // is written, so a bad one cannot leave partial sums behind.
  if (ImgCheck(dst) != IMG_OK || ImgCheck(src) != IMG_OK) return IMG_E_ARGUMENT;
  int rc = IntegralAccumulateRows<D, S>(dst, src);
  if (rc != IMG_OK) return rc;

  BixImg flat{};
  rc = ImgViewChannelsAsWidth(&flat, dst);
  if (rc != IMG_OK) return rc;
  BixImg work{};
  BixImgGuard guard(&work);
  rc = ImgCloneLayoutTransposed(&work, &flat, 1);
  if (rc != IMG_OK) return rc;
  rc = ImgTranspose(&work, &flat);
  if (rc != IMG_OK) return rc;
  const int channels = dst->channels;
  for (int c = 0; c < channels; ++c) {
    BixImg rows{};
    rc = ImgViewRowStep(&rows, &work, c, channels, -1);
    if (rc != IMG_OK) return rc;
    rc = IntegralAccumulateRows<D, D>(&rows, &rows);
    if (rc != IMG_OK) return rc;
  }
  return ImgTranspose(&flat, &work);
}

}  // namespace
}  // namespace bix

extern "C" bool IntegralTypesCompatible(const BixImg* dst, const BixImg* src) {
  if (!dst || !src) return false;
  return bix::PairAccepted(dst->format, dst->depth, src->format, src->depth);
}

extern "C" int ImgIntegral(BixImg* dst, const BixImg* src) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  const int dstType = ImgTypeOf(dst), srcType = ImgTypeOf(src);
  if (dstType < 0 || srcType < 0) return IMG_E_ARGUMENT;
  if (!IntegralTypesCompatible(dst, src)) return IMG_E_ARGUMENT;
  // No exception may leave a C-style entry: anything thrown inside (the heap
  // running out included) becomes a result code.
  try {
    return bix::VisitArithmeticType(dstType, [&](auto d) {
      using D = decltype(d);
      return bix::VisitArithmeticType(srcType, [&](auto s) {
        using S = decltype(s);
        if constexpr (bix::kPairAccepted<D, S>)
          return bix::IntegralPair<D, S>(dst, src);
        else
          return int(IMG_E_ARGUMENT);  // not reached: the rule was tested above
      });
    });
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  } catch (...) {
    return IMG_E_FAILURE;
  }
}
