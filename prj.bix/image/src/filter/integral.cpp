// Integral image (summed-area table): the inclusive sums over the rectangle
// from the first row and column to each pixel, per channel, in one pass over
// the rows.
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "../ops_internal.h"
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

template <class T>
T* RowOf(const BixImg* img, int i) {
  return reinterpret_cast<T*>(static_cast<uint8_t*>(img->pixels) + int64_t(i) * img->stride);
}

// Both sums in one pass over the rows, each row read and written once while
// it is in cache; no work image and no transposition.
//
// Integer destinations: sums wrap modulo the destination width, so the order
// of the additions cannot change them; row i of the result is row i - 1 plus
// the running sum along row i of the source.
//
// Real destinations: every partial sum is rounded, so the order is kept as
// it is defined: column sums first (a line of them carried from row to row,
// C(x, y) = C(x, y - 1) + S(x, y)), then the running sum along the row of
// those column sums, D(x, y) = D(x - 1, y) + C(x, y), each addition rounded
// to the destination type.
//
// Element j of a row is read from the source before it is written, and the
// previous destination row is final when it is read, so dst may be src.
template <class D, class S>
int IntegralAccumulateRows(BixImg* dst, const BixImg* src) {
  if (!dst || !src || !SameShape(dst, src)) return IMG_E_ARGUMENT;
  const int ch = dst->channels;
  const int64_t n = int64_t(dst->width) * ch;
  std::unique_ptr<D[]> columns;
  if constexpr (std::is_floating_point_v<D>) {
    columns.reset(new (std::nothrow) D[size_t(n)]());
    if (!columns) return IMG_E_ALLOC;
  }
  for (int i = 0; i < dst->height; ++i) {
    const S* in = RowOf<const S>(src, i);
    D* out = RowOf<D>(dst, i);
    // Each channel walks the row on its own, so its running sum stays in a
    // register; the row is in cache for the later channels.
    for (int c = 0; c < ch; ++c) {
      D run = D(0);
      if constexpr (std::is_floating_point_v<D>) {
        D* col = columns.get();
        for (int64_t j = c; j < n; j += ch) {
          col[j] = Accumulate<D, S>(col[j], in[j]);
          run = Accumulate<D, D>(run, col[j]);
          out[j] = run;
        }
      } else if (i == 0) {
        for (int64_t j = c; j < n; j += ch) out[j] = run = Accumulate<D, S>(run, in[j]);
      } else {
        const D* above = RowOf<const D>(dst, i - 1);
        for (int64_t j = c; j < n; j += ch) {
          run = Accumulate<D, S>(run, in[j]);
          out[j] = Accumulate<D, D>(above[j], run);
        }
      }
    }
  }
  return IMG_OK;
}

template <class D, class S>
int IntegralPair(BixImg* dst, const BixImg* src) {
  if (!SameShape(dst, src)) return IMG_E_ARGUMENT;
  // Both descriptors in full (stride wide enough for a row) before anything
  // is written, so a bad one cannot leave partial sums behind.
  if (ImgCheck(dst) != IMG_OK || ImgCheck(src) != IMG_OK) return IMG_E_ARGUMENT;
  return IntegralAccumulateRows<D, S>(dst, src);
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
