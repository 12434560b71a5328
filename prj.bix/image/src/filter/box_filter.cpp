// Box filter: the mean over a (2 rx + 1) x (2 ry + 1) window with the edge
// pixels repeated beyond the image, as two running-sum passes (vertical, then
// horizontal along each row), so the cost per element does not depend on the
// radii.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/ops_internal.h"
#include "bix_filter.h"
#include "bix_ops.h"
#include "box_filter_internal.h"

namespace bix {
namespace {

int64_t RoundUp(int64_t x, int64_t a) { return (x + a - 1) / a * a; }

// The running sum of each element type: exact integer sums wide enough for any
// radius a caller uses; the 64-bit integers sum in double.
template <class T>
struct BoxSum;
template <>
struct BoxSum<uint8_t> {
  using Wide = uint32_t;
  using Narrow = uint16_t;
};
template <>
struct BoxSum<int8_t> {
  using Wide = int32_t;
  using Narrow = int16_t;
};
template <>
struct BoxSum<uint16_t> {
  using Wide = uint32_t;
};
template <>
struct BoxSum<int16_t> {
  using Wide = int32_t;
};
template <>
struct BoxSum<uint32_t> {
  using Wide = uint64_t;
};
template <>
struct BoxSum<int32_t> {
  using Wide = int64_t;
};
template <>
struct BoxSum<uint64_t> {
  using Wide = double;
};
template <>
struct BoxSum<int64_t> {
  using Wide = double;
};
template <>
struct BoxSum<float> {
  using Wide = float;
};
template <>
struct BoxSum<double> {
  using Wide = double;
};

// Exact floor(x / n) for 0 <= x <= xMax as (x * m) >> k, with m = ceil(2^k / n)
// and 2^k > xMax * n: x m / 2^k exceeds x / n by x (m n - 2^k) / (n 2^k) < 1/n,
// too little to carry x / n = q + t/n (t <= n - 1) past q + 1. m < 2^32 keeps the product a 32 x 32 -> 64
// bit multiply the compiler can vectorise. Usable while xMax < 2^31.
// Any larger k serves as well; where xMax < 2^16 and some k >= 16 leaves
// m16 < 2^16, the quotient is the high half of a 16 x 16 bit product shifted
// by k16 - 16, which vectorises eight lanes to a register (narrow).
struct Reciprocal {
  uint64_t m = 0;
  int k = 0;
  bool usable = false;
  uint32_t m16 = 0;
  int k16 = 0;
  bool narrow = false;
  Reciprocal(uint64_t xMax, uint64_t n) {
    if (xMax >= (uint64_t(1) << 31) || n == 0) return;
    const uint64_t bound = xMax * n;  // < 2^63
    k = 0;
    while (k < 63 && (uint64_t(1) << k) <= bound) ++k;
    m = ((uint64_t(1) << k) + n - 1) / n;
    usable = m < (uint64_t(1) << 32);
    if (xMax < (uint64_t(1) << 16)) {
      k16 = k < 16 ? 16 : k;
      const uint64_t mm = ((uint64_t(1) << k16) + n - 1) / n;
      narrow = mm < (uint64_t(1) << 16);
      m16 = uint32_t(mm);
    }
  }
};

// Writes one output row: the rounded means of the running sums.
template <class T, class A, bool kReciprocal>
void StoreMeans(T* out, const A* sums, int count, int r, const Reciprocal& rec) {
  const int n = 2 * r + 1;
  if constexpr (std::is_floating_point_v<T>) {
    const A dn = A(n);
    for (int j = 0; j < count; ++j) out[j] = T(sums[j] / dn);
  } else if constexpr (std::is_floating_point_v<A>) {
    // 64-bit integers: the rounding expression in double, truncated, with
    // quotients beyond the type's range (from inexact sums) saturated.
    const double dn = double(n), dr = double(r);
    constexpr double lo = double(std::numeric_limits<T>::min());  // 0 or -2^63, exact
    constexpr double hiExclusive = std::is_signed_v<T> ? 9223372036854775808.0 : 18446744073709551616.0;
    for (int j = 0; j < count; ++j) {
      const double s = sums[j];
      const double q = std::trunc(std::is_signed_v<T> && s < 0 ? (s - dr) / dn : (s + dr) / dn);
      if (!(q >= lo))
        out[j] = std::numeric_limits<T>::min();
      else if (q >= hiExclusive)
        out[j] = std::numeric_limits<T>::max();
      else
        out[j] = T(q);
    }
  } else if constexpr (kReciprocal) {
    // The factors in locals: stores through an 8-bit out may alias rec, which
    // would otherwise be reloaded for every element and keep the loop scalar.
    const uint64_t m = rec.m;
    const int k = rec.k;
    const uint32_t ru = uint32_t(r);
    if constexpr (sizeof(A) == 2) {
      if (rec.narrow) {
        const uint32_t m16 = rec.m16;
        const int shift = rec.k16 - 16;
        int j = 0;
#ifdef __SSE2__
        if constexpr (!std::is_signed_v<A> && sizeof(T) == 1) {
          // The high half of the 16 x 16 bit product is what pmulhuw gives;
          // means of bytes fit a byte, so packing does not saturate.
          const __m128i vm = _mm_set1_epi16(int16_t(m16)), vr = _mm_set1_epi16(int16_t(ru));
          const __m128i vs = _mm_cvtsi32_si128(shift);
          auto quotients = [&](const A* at) {
            const __m128i x = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), vr);
            return _mm_srl_epi16(_mm_mulhi_epu16(x, vm), vs);
          };
          for (; j + 16 <= count; j += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                             _mm_packus_epi16(quotients(sums + j), quotients(sums + j + 8)));
        }
#endif
        for (; j < count; ++j) {
          if constexpr (std::is_signed_v<A>) {
            const int16_t s = int16_t(sums[j]);
            const uint16_t mag = uint16_t(uint16_t(s < 0 ? -s : s) + ru);
            const uint16_t q = uint16_t(uint16_t((uint32_t(mag) * m16) >> 16) >> shift);
            out[j] = T(s < 0 ? -int16_t(q) : int16_t(q));
          } else {
            const uint16_t x = uint16_t(sums[j] + ru);
            out[j] = T(uint16_t(uint16_t((uint32_t(x) * m16) >> 16) >> shift));
          }
        }
        return;
      }
    }
    for (int j = 0; j < count; ++j) {
      if constexpr (std::is_signed_v<A>) {
        const int32_t s = int32_t(sums[j]);
        const uint32_t mag = uint32_t(s < 0 ? -int64_t(s) : int64_t(s)) + ru;
        const int32_t q = int32_t((uint64_t(mag) * m) >> k);
        out[j] = T(s < 0 ? -q : q);
      } else {
        out[j] = T((uint64_t(uint32_t(sums[j]) + ru) * m) >> k);
      }
    }
  } else {
    using W = std::conditional_t<std::is_signed_v<A>, int64_t, uint64_t>;
    for (int j = 0; j < count; ++j) {
      const W s = W(sums[j]);
      if constexpr (std::is_signed_v<A>)
        out[j] = T(s < 0 ? (s - r) / n : (s + r) / n);
      else
        out[j] = T((s + W(r)) / W(n));
    }
  }
}

template <class T, class A>
inline A Step(A s, T in, T out) {
  if constexpr (std::is_floating_point_v<A>) {
    // Reals and the 64-bit integers: add the entering value, then take away
    // the leaving one, each result rounded to the sum's type.
    const A t = A(s + A(in));
    return A(t - A(out));
  } else {
    return A(s + A(A(in) - A(out)));
  }
}

// Rounds rows of running sums of windows of 2 r + 1 elements to T, with the
// exact reciprocal multiply where the sums allow it.
template <class T, class A>
struct MeanStore {
  int r;
  Reciprocal rec;
  static uint64_t LargestDividend(int r) {
    if constexpr (std::is_integral_v<A> && sizeof(A) <= 4) {
      const uint64_t top = std::is_signed_v<T> ? uint64_t(-int64_t(std::numeric_limits<T>::min()))
                                               : uint64_t(std::numeric_limits<T>::max());
      return top * uint64_t(2 * r + 1) + uint64_t(r);
    }
    return 0;
  }
  explicit MeanStore(int radius) : r(radius), rec(LargestDividend(radius), uint64_t(2 * radius + 1)) {}
  void operator()(T* out, const A* sums, int count) const {
    if constexpr (std::is_integral_v<A> && sizeof(A) <= 4) {
      if (rec.usable) {
        StoreMeans<T, A, true>(out, sums, count, r, rec);
        return;
      }
    }
    StoreMeans<T, A, false>(out, sums, count, r, rec);
  }
};

// The vertical running sums over rows src[0..h-1] of count elements, rows
// outside clamped to the edge rows; emit(y, sums) receives the window sums of
// output row y. The additions are those of one running sum per element:
// the window of the virtual row -1 (r + 2 copies of row 0, then rows
// 1..r-1, in that order), then per row the entering element added and the
// leaving one taken away.
template <class T, class A, class Emit>
void ColumnWindowSums(const void* src, int64_t srcStride, int count, int h, int r, A* sums, Emit&& emit) {
  auto row = [&](int y) {
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    return reinterpret_cast<const T*>(static_cast<const uint8_t*>(src) + int64_t(y) * srcStride);
  };
  const T* x0 = row(0);
  for (int j = 0; j < count; ++j) sums[j] = A(A(r + 2) * A(x0[j]));
  for (int k = 1; k < r; ++k) {
    const T* xk = row(k);
    for (int j = 0; j < count; ++j) sums[j] = A(sums[j] + A(xk[j]));
  }
  for (int y = 0; y < h; ++y) {
    const T* in = row(y + r);
    const T* out = row(y - r - 1);
    for (int j = 0; j < count; ++j) sums[j] = Step<T, A>(sums[j], in[j], out[j]);
    emit(y, static_cast<const A*>(sums));
  }
}

// d[j] = s + d[0] + ... + d[j], in place, modulo the width of A (the running
// sums of the 8-bit types' one-channel rows). With SSE2, eight 16-bit sums at
// a time: three shift-and-add steps form the block's prefix sums, and the sum
// so far is carried in all lanes of a register; the additions wrap exactly as
// the scalar ones do.
template <class A>
void RunningSumInPlace(A* d, int64_t n, A s) {
  int64_t j = 0;
#ifdef __SSE2__
  if constexpr (std::is_integral_v<A> && sizeof(A) == 2) {
    __m128i carry = _mm_set1_epi16(int16_t(s));
    for (; j + 8 <= n; j += 8) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + j));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
      v = _mm_add_epi16(v, carry);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), v);
      const __m128i top = _mm_shufflehi_epi16(v, 0xFF);
      carry = _mm_unpackhi_epi64(top, top);
    }
    s = A(uint16_t(_mm_cvtsi128_si32(carry)));
  }
#endif
  for (; j < n; ++j) d[j] = s = A(s + d[j]);
}

// The running sums of the three channels of a pixel-interleaved row in place:
// d[j] = before(0, j mod 3) + d[j mod 3] + d[j mod 3 + 3] + ... + d[j],
// modulo the width of A, where before(p, c) is channel c's sum before pixel p.
// With SSE2, eight 16-bit sums at a time: two shift-and-add steps add the
// lanes three and six back (same channel), and the totals so far come from
// lanes 5, 6 and 7 of the previous block, which hold the last sum of each
// channel in the order the next block needs them. That carry is a chain from
// block to block, so the row is cut into four pieces whose chains run side by
// side, each started from before() at its first pixel. Integer additions
// wrap the same in any order, so the sums equal those of one running sum per
// channel.
template <class A, class Before>
void RunningSum3InPlace(A* d, int64_t n, Before before) {
  int64_t j = 0;
#ifdef __SSE2__
  if constexpr (std::is_integral_v<A> && sizeof(A) == 2) {
    auto carryAt = [&](int64_t pixel) {
      const int16_t s0 = int16_t(before(pixel, 0)), s1 = int16_t(before(pixel, 1)), s2 = int16_t(before(pixel, 2));
      return _mm_setr_epi16(s0, s1, s2, s0, s1, s2, s0, s1);
    };
    auto block = [](A* at, __m128i* carry) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 6));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 12));
      v = _mm_add_epi16(v, *carry);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
      const __m128i last = _mm_srli_si128(v, 10);  // lanes 5, 6, 7
      *carry = _mm_or_si128(last, _mm_or_si128(_mm_slli_si128(last, 6), _mm_slli_si128(last, 12)));
    };
    // Pieces of a multiple of 24 elements: whole blocks that start at channel 0.
    constexpr int kPieces = 4;
    const int64_t piece = n / (kPieces * 24) * 24;
    __m128i carry[kPieces];
    for (int k = 0; k < kPieces; ++k) carry[k] = carryAt(k * piece / 3);
    for (int64_t i = 0; i < piece; i += 8)
      for (int k = 0; k < kPieces; ++k) block(d + k * piece + i, &carry[k]);
    for (j = kPieces * piece; j + 8 <= n; j += 8) block(d + j, &carry[kPieces - 1]);
  }
#endif
  for (; j < n; ++j) d[j] = A((j < 3 ? before(0, int(j)) : d[j - 3]) + d[j]);
}

// One horizontal pass over one row of w pixels of ch channels: out gets, per
// channel, the rounded means of the windows of 2 r + 1 pixels, pixels beyond
// the row clamped to its ends. The additions per element are exactly those of
// the vertical pass run over the transposed row (same start window, same
// entering and leaving elements in the same order), so the results equal the
// pass over the transposed image bit for bit, reals included.
// ext holds (w + 2 r + 1) ch elements: the row with r + 1 copies of its first
// pixel before it and r copies of its last after it; sums holds w ch.
// out may be in: the row is copied into ext before anything is written.
template <class T, class A>
void BoxRowMean(T* out, const T* in, int w, int ch, int r, T* ext, A* sums, const MeanStore<T, A>& store) {
  const int64_t c64 = ch;
  for (int64_t k = 0; k <= r; ++k) std::memcpy(ext + k * c64, in, sizeof(T) * size_t(ch));
  std::memcpy(ext + (int64_t(r) + 1) * c64, in, sizeof(T) * size_t(w) * size_t(ch));
  const T* last = in + (int64_t(w) - 1) * c64;
  for (int64_t k = int64_t(r) + 1 + w; k <= int64_t(w) + 2 * int64_t(r); ++k)
    std::memcpy(ext + k * c64, last, sizeof(T) * size_t(ch));
  const int64_t n = int64_t(w) * c64;
  const int64_t lead = (2 * int64_t(r) + 1) * c64;  // from the leaving to the entering element
  if constexpr (std::is_integral_v<A>) {
    // Integer sums are exact (or wrap alike), so a step's entering minus
    // leaving element can be formed for the whole row first, in one loop the
    // compiler vectorises; what stays serial is one addition per element.
    for (int64_t j = 0; j < n; ++j) sums[j] = A(A(ext[j + lead]) - A(ext[j]));
  }
  // The sum of channel c's window of the virtual pixel -1.
  auto startSum = [&](int c) {
    const T* e = ext + c;
    A s = A(A(r + 2) * A(e[(int64_t(r) + 1) * c64]));
    for (int64_t k = 1; k < r; ++k) s = A(s + A(e[(k + r + 1) * c64]));
    return s;
  };
  if constexpr (std::is_integral_v<A>) {
    if (ch == 3) {
      // Channel c's sum before pixel p: its window of pixel p - 1.
      RunningSum3InPlace<A>(sums, n, [&](int64_t p, int c) {
        A s = 0;
        for (int64_t k = p; k <= p + 2 * int64_t(r); ++k) s = A(s + A(ext[k * 3 + c]));
        return s;
      });
      store(out, sums, int(n));
      return;
    }
  }
  for (int c = 0; c < ch; ++c) {
    A s = startSum(c);
    if constexpr (std::is_integral_v<A>) {
      if (ch == 1) {
        RunningSumInPlace<A>(sums, n, s);
      } else {
        for (int64_t j = c; j < n; j += c64) sums[j] = s = A(s + sums[j]);
      }
    } else {
      for (int64_t j = c; j < n; j += c64) {
        s = Step<T, A>(s, ext[j + lead], ext[j]);
        sums[j] = s;
      }
    }
  }
  store(out, sums, int(n));
}

// Owns the work memory of one call: the pass buffer (only when dst and src
// touch) and the row lines.
struct PassMemory {
  void* buffers[1] = {nullptr};
  void* lines = nullptr;
  ~PassMemory() {
    ReleasePassBuffers(buffers, 1);
    std::free(lines);
  }
};

template <class T, class A>
int BoxFilterTyped(BixImg* dst, const BixImg* src, int rx, int ry, ImgBorderMode border) {
  if (!dst->pixels || !src->pixels || src->channels < 1 || dst->channels != src->channels || src->width < 1 ||
      dst->width != src->width || src->height < 1 || dst->height != src->height || rx < 0 || ry < 0 ||
      rx + ry < 1)
    return IMG_E_ARGUMENT;
  if (ImgCheck(dst) != IMG_OK || ImgCheck(src) != IMG_OK) return IMG_E_ARGUMENT;
  // Refused before any memory is taken; the passes would refuse it as well.
  if (border != BORDER_EDGE) return IMG_E_UNSUPPORTED;

  const int w = src->width, h = src->height, ch = src->channels;
  const int64_t rowElems = int64_t(w) * ch;
  if (rowElems > std::numeric_limits<int32_t>::max()) return IMG_E_ARGUMENT;
  const int64_t d = int64_t(sizeof(T));
  const int64_t ownStride = RoundUp(rowElems * d, 16);
  if (ownStride > std::numeric_limits<int32_t>::max()) return IMG_E_ARGUMENT;

  // Where dst and src share no byte, the passes stream: each row of vertical
  // means goes through the horizontal pass at once and straight into dst, so
  // no image-sized work memory is touched. Otherwise dst may be written only
  // after every source element has been read, and the vertical means (or, for
  // ry = 0, the source) go through a pass buffer first; a destination that is
  // the source itself, row for row, needs none for the horizontal pass alone.
  int flags = 0;
  int rc = ImgOverlap(&flags, dst, src);
  if (rc != IMG_OK) return rc;
  const bool apart = flags == (OVERLAP_TOP_DOWN | OVERLAP_BOTTOM_UP | OVERLAP_ROWS_APART);
  const bool sameRows = dst->pixels == src->pixels && dst->stride == src->stride;
  const bool buffered = !apart && !(ry == 0 && sameRows);

  PassMemory mem;
  if (buffered) {
    rc = AllocatePassBuffers(mem.buffers, 1, src, 16);
    if (rc != IMG_OK) return rc;
  }
  // Lines: vertical sums, one row of vertical means, the extended row and
  // the horizontal sums, each starting at a multiple of 16 bytes.
  const int64_t sumBytes = RoundUp(rowElems * int64_t(sizeof(A)), 16);
  const int64_t extBytes = RoundUp((int64_t(w) + 2 * int64_t(rx) + 1) * ch * d, 16);
  const int64_t lineBytes = 2 * sumBytes + ownStride + extBytes;
  if (lineBytes > int64_t(std::numeric_limits<std::ptrdiff_t>::max() / 2)) return IMG_E_ALLOC;
  mem.lines = std::aligned_alloc(16, size_t(lineBytes));
  if (!mem.lines) return IMG_E_ALLOC;
  auto* bytes = static_cast<uint8_t*>(mem.lines);
  A* vsums = reinterpret_cast<A*>(bytes);
  A* hsums = reinterpret_cast<A*>(bytes + sumBytes);
  T* vrow = reinterpret_cast<T*>(bytes + 2 * sumBytes);
  T* ext = reinterpret_cast<T*>(bytes + 2 * sumBytes + ownStride);

  auto dstRow = [&](int y) {
    return reinterpret_cast<T*>(static_cast<uint8_t*>(dst->pixels) + int64_t(y) * dst->stride);
  };
  const MeanStore<T, A> hstore(rx > 0 ? rx : 1);

  if (!buffered && ry > 0) {
    const MeanStore<T, A> vstore(ry);
    ColumnWindowSums<T, A>(src->pixels, src->stride, int(rowElems), h, ry, vsums, [&](int y, const A* sums) {
      if (rx == 0) {
        vstore(dstRow(y), sums, int(rowElems));
      } else {
        vstore(vrow, sums, int(rowElems));
        BoxRowMean<T, A>(dstRow(y), vrow, w, ch, rx, ext, hsums, hstore);
      }
    });
    return IMG_OK;
  }

  // L: the image the horizontal pass reads.
  BixImg L = *src;
  if (buffered) {
    BixImg P = *src;
    P.pixels = mem.buffers[0];
    P.stride = int32_t(ownStride);
    if (ry > 0) {
      rc = BoxRunningMean<T, A>(P.pixels, ownStride, src->pixels, src->stride, int(rowElems), h, ry, vsums,
                                border);
    } else {
      rc = ImgCopy(&P, src);
    }
    if (rc != IMG_OK) return rc;
    L = P;
    if (rx == 0) return ImgCopy(dst, &L);
  }
  for (int y = 0; y < h; ++y) {
    const T* in = reinterpret_cast<const T*>(static_cast<const uint8_t*>(L.pixels) + int64_t(y) * L.stride);
    BoxRowMean<T, A>(dstRow(y), in, w, ch, rx, ext, hsums, hstore);
  }
  return IMG_OK;
}

}  // namespace

int AllocatePassBuffers(void** buffers, int count, const BixImg* layout, int alignment) {
  if (!buffers || !layout || count <= 0 || alignment <= 0 || (alignment & (alignment - 1)) != 0)
    return IMG_E_ARGUMENT;
  if (ImgCheckLayout(layout) != IMG_OK) return IMG_E_ARGUMENT;
  for (int i = 0; i < count; ++i)
    if (buffers[i]) return IMG_E_ARGUMENT;
  // A 1-bit layout has depth 0 and needs no bytes per element; a block of one
  // alignment unit is still handed out so that every entry is a real block.
  const int64_t w = layout->width, h = layout->height, ch = layout->channels, d = layout->depth;
  const int64_t own = h * RoundUp(w * ch * d, alignment);
  const int64_t trans = w * ch * RoundUp(h * d, alignment);
  int64_t bytes = own > trans ? own : trans;
  if (bytes < alignment) bytes = alignment;
  const size_t align = size_t(alignment) < sizeof(void*) ? sizeof(void*) : size_t(alignment);
  for (int i = 0; i < count; ++i) {
    buffers[i] = std::aligned_alloc(align, size_t(RoundUp(bytes, int64_t(align))));
    if (!buffers[i]) {
      ReleasePassBuffers(buffers, i);
      return IMG_E_ALLOC;
    }
  }
  return IMG_OK;
}

void ReleasePassBuffers(void** buffers, int count) {
  if (!buffers) return;
  for (int i = 0; i < count; ++i) {
    std::free(buffers[i]);
    buffers[i] = nullptr;
  }
}

template <class T, class A>
int BoxRunningMean(void* dst, int64_t dstStride, const void* src, int64_t srcStride, int count, int h, int r,
                   A* sums, ImgBorderMode border) {
  if (!dst || !src || !sums || count < 0 || h < 0 || r <= 0) return IMG_E_ARGUMENT;
  if (border != BORDER_EDGE) return IMG_E_UNSUPPORTED;
  if (count == 0 || h == 0) return IMG_OK;
  const MeanStore<T, A> store(r);
  ColumnWindowSums<T, A>(src, srcStride, count, h, r, sums, [&](int y, const A* rowSums) {
    store(reinterpret_cast<T*>(static_cast<uint8_t*>(dst) + int64_t(y) * dstStride), rowSums, count);
  });
  return IMG_OK;
}

#define BIX_BOX_INSTANCE(T, A) \
  template int BoxRunningMean<T, A>(void*, int64_t, const void*, int64_t, int, int, int, A*, ImgBorderMode);
BIX_BOX_INSTANCE(uint8_t, uint16_t)
BIX_BOX_INSTANCE(uint8_t, uint32_t)
BIX_BOX_INSTANCE(int8_t, int16_t)
BIX_BOX_INSTANCE(int8_t, int32_t)
BIX_BOX_INSTANCE(uint16_t, uint32_t)
BIX_BOX_INSTANCE(int16_t, int32_t)
BIX_BOX_INSTANCE(uint32_t, uint64_t)
BIX_BOX_INSTANCE(int32_t, int64_t)
BIX_BOX_INSTANCE(uint64_t, double)
BIX_BOX_INSTANCE(int64_t, double)
BIX_BOX_INSTANCE(float, float)
BIX_BOX_INSTANCE(double, double)
#undef BIX_BOX_INSTANCE

}  // namespace bix

extern "C" int ImgBoxFilter(BixImg* dst, const BixImg* src, int rx, int ry, ImgBorderMode border) {
  if (!dst || !src || rx < 0 || ry < 0) return IMG_E_ARGUMENT;
  if (rx == 0 && ry == 0) return ImgCopy(dst, src);
  const int type = ImgTypeOf(src);
  if (type < 0 || ImgTypeOf(dst) != type) return IMG_E_UNSUPPORTED;
  // The 8-bit types sum in 16 bits while a window of extreme values fits:
  // 257 x 255 for TYP_UINT8, 255 x -128 for TYP_INT8.
  const int rMax = rx > ry ? rx : ry;
  return bix::VisitArithmeticType(type, [&](auto zero) {
    using T = decltype(zero);
    using Sum = bix::BoxSum<T>;
    if constexpr (sizeof(T) == 1) {
      const int narrowLimit = std::is_signed_v<T> ? 127 : 128;
      if (rMax <= narrowLimit) return bix::BoxFilterTyped<T, typename Sum::Narrow>(dst, src, rx, ry, border);
    }
    return bix::BoxFilterTyped<T, typename Sum::Wide>(dst, src, rx, ry, border);
  });
}
