// Integral image (summed-area table): the inclusive sums over the rectangle
// from the first row and column to each pixel, per channel, in one pass over
// the rows.
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

template <class T>
T* RowOf(const BixImg* img, int i) {
  return reinterpret_cast<T*>(static_cast<uint8_t*>(img->pixels) + int64_t(i) * img->stride);
}

#ifdef __SSE2__
// One row of a one-channel 8-bit source into 32-bit integer sums: out[j] =
// above[j] (nothing for the first row) + the running sum of in[0..j], modulo
// 2^32 like the scalar loop. Sixteen elements at a time: the prefix sums of
// eight elements fit 16-bit lanes (8 x 255), three shift-and-add steps form
// them, and the running sum of the row so far is carried in all four lanes of
// a register.
template <bool kSigned>
void IntegralRow8To32(uint32_t* out, const uint32_t* above, const uint8_t* in, int64_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i carry = zero;
  auto prefix8 = [](__m128i v) {
    v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
    return _mm_add_epi16(v, _mm_slli_si128(v, 8));
  };
  auto widenLo = [&](__m128i v) {
    return kSigned ? _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16) : _mm_unpacklo_epi16(v, zero);
  };
  auto widenHi = [&](__m128i v) {
    return kSigned ? _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16) : _mm_unpackhi_epi16(v, zero);
  };
  auto emit = [&](int64_t j, __m128i v) {
    if (above) v = _mm_add_epi32(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + j)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), v);
  };
  int64_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
    const __m128i halves[2] = {
        prefix8(kSigned ? _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8) : _mm_unpacklo_epi8(v, zero)),
        prefix8(kSigned ? _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8) : _mm_unpackhi_epi8(v, zero))};
    for (int k = 0; k < 2; ++k) {
      const __m128i a = _mm_add_epi32(widenLo(halves[k]), carry);
      const __m128i b = _mm_add_epi32(widenHi(halves[k]), carry);
      carry = _mm_shuffle_epi32(b, 0xFF);
      emit(j + 8 * k, a);
      emit(j + 8 * k + 4, b);
    }
  }
  uint32_t run = uint32_t(_mm_cvtsi128_si32(carry));
  for (; j < n; ++j) {
    run += kSigned ? uint32_t(int32_t(int8_t(in[j]))) : uint32_t(in[j]);
    out[j] = above ? above[j] + run : run;
  }
}
#endif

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
#ifdef __SSE2__
  if constexpr (std::is_integral_v<D> && sizeof(D) == 4 && sizeof(S) == 1) {
    if (ch == 1) {
      for (int i = 0; i < dst->height; ++i)
        IntegralRow8To32<std::is_signed_v<S>>(RowOf<uint32_t>(dst, i),
                                              i ? RowOf<const uint32_t>(dst, i - 1) : nullptr,
                                              RowOf<const uint8_t>(src, i), n);
      return IMG_OK;
    }
  }
#endif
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
