// Image resize: the entry point and the shrinking by area averaging.
//
// Each source row goes whole to the destination row that contains its centre
// and each destination element is the mean of what it received; there are no
// fractional area weights. Rows are averaged first, then columns, each pass
// rounding to the element type; both passes stream whole rows.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bix_image.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "core/descriptor_internal.h"
#include "core/ops_internal.h"
#include "resize/resize_internal.h"

using namespace bix;

namespace {

// The mean of a sum x of n elements: unsigned integers halves up, signed
// integers halves away from zero, 64-bit integers (summed in double)
// truncated, reals the plain quotient.
template <typename T, typename Acc>
inline T MeanOf(Acc x, Acc n) {
  if constexpr (std::is_floating_point_v<Acc>) {
    const Acc q = x / n;
    if constexpr (std::is_floating_point_v<T>) {
      return T(q);
    } else {
      // A sum of values near the top of a 64-bit range can round up to the
      // range's end in double; the mean is kept inside the range.
      using L = std::numeric_limits<T>;
      const double end = 2.0 * double(L::max() / 2 + 1);
      if (q >= end) return L::max();
      if (q < double(L::min())) return L::min();
      return T(q);
    }
  } else {
    // Below 2^32 with a small divisor the correctly rounded real quotient
    // truncates to the exact integer quotient (single precision suffices
    // below 2^16), and real division vectorises where integer division does not.
    auto div = [n](Acc v) -> Acc {
      if constexpr (sizeof(Acc) == 2) {
        return Acc(float(v) / float(n));
      } else if constexpr (sizeof(Acc) == 4) {
        return Acc(double(v) / double(n));
      } else {
        return Acc(v / n);
      }
    };
    const Acc half = Acc(n / 2);
    if constexpr (std::is_signed_v<Acc>) {
      return T(x >= 0 ? div(Acc(x + half)) : Acc(-div(Acc(-x + half))));
    } else {
      return T(div(Acc(x + half)));
    }
  }
}

// Means of count accumulators, all of n elements.
template <typename T, typename Acc>
void WriteMeans(uint8_t* out, const Acc* acc, int64_t count, Acc n) {
  if constexpr (!std::is_floating_point_v<Acc>) {
    if ((n & (n - 1)) == 0) {
      // Powers of two (the 2:1 case above all) by shifting.
      int k = 0;
      while ((Acc(1) << k) != n) ++k;
      const Acc half = Acc(n / 2);
      for (int64_t j = 0; j < count; ++j) {
        const Acc x = acc[j];
        Acc q;
        if constexpr (std::is_signed_v<Acc>) {
          q = x >= 0 ? Acc(Acc(x + half) >> k) : Acc(-Acc(Acc(-x + half) >> k));
        } else {
          q = Acc(Acc(x + half) >> k);
        }
        StoreAt<T>(out, j, T(q));
      }
      return;
    }
  }
  for (int64_t j = 0; j < count; ++j) StoreAt<T>(out, j, MeanOf<T, Acc>(acc[j], n));
}

// The row pass: source rows are added into one accumulator row, and each
// completed destination row is handed to emit(row index, accumulators, count).
template <typename T, typename Acc, typename Emit>
int ReduceRowsWith(const BixImg* src, int hd, Emit emit) {
  const int h = src->height;
  const int64_t count = int64_t(src->width) * src->channels;
  Scratch<Acc> acc(count);
  if (!acc.p) return IMG_E_ALLOC;
  const double r = double(hd) / h;
  int c = 0;
  Acc n = 0;
  for (int i = 0; i < h && c < hd; ++i) {
    const auto* in = static_cast<const uint8_t*>(ImgRowPointer(src, i, BORDER_NONE, nullptr));
    if (!in) return IMG_E_FAILURE;
    Acc* a = acc.p;
    // The first row of a group starts the sums from zero (0 + v, which keeps
    // the sign of zero as an addition to a cleared accumulator would).
    if (n == 0) {
      for (int64_t j = 0; j < count; ++j) a[j] = Acc(Acc(0) + Acc(LoadAt<T>(in, j)));
    } else {
      for (int64_t j = 0; j < count; ++j) a[j] += Acc(LoadAt<T>(in, j));
    }
    n += 1;
    const int d = int((i + 1.5) * r);  // the destination row of the next source row
    if (d != c) {
      const int rc = emit(c, static_cast<const Acc*>(a), n);
      if (rc != IMG_OK) return rc;
      n = 0;
    }
    c = d;
  }
  return IMG_OK;
}

// The first source index of each of nd groups (and n at the end), grouped by
// the same centre rule and the same arithmetic as the row pass.
void MakeGroups(int32_t* start, int n, int nd) {
  const double r = double(nd) / n;
  int c = 0;
  start[0] = 0;
  for (int i = 0; i < n && c < nd; ++i) {
    const int d = int((i + 1.5) * r);
    if (d != c) start[c + 1] = i + 1;
    c = d;
  }
}

// Halving by exactly two rows (or columns) of unsigned 8- and 16-bit elements:
// the mean (a + b + 1) / 2 of the rules above, in a form the compiler turns
// into packed averaging instructions; 8-bit elements use the packed average
// itself, which is that same rounded mean.
template <typename T>
constexpr bool kPairAverage = std::is_unsigned_v<T> && sizeof(T) <= 2;

template <typename T>
void AverageRows(uint8_t* out, const uint8_t* a, const uint8_t* b, int64_t count) {
  int64_t j = 0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, uint8_t>) {
    for (; j + 16 <= count; j += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_avg_epu8(va, vb));
    }
  }
#endif
  for (; j < count; ++j) StoreAt<T>(out, j, T((uint32_t(LoadAt<T>(a, j)) + LoadAt<T>(b, j) + 1) >> 1));
}

// Pixel x of C channels from pixels 2x and 2x + 1 (C = 0: channels at run
// time). Several channels: every element is first averaged with the one a
// pixel further on, in place, and the even pixels are then gathered.
template <typename T, int C>
void AveragePairs(uint8_t* out, uint8_t* in, int64_t width, int channels) {
  const int c = C ? C : channels;
  if (c == 1) {
    int64_t x = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<T, uint8_t>) {
      // Sixteen pairs at a time: the even and the odd bytes are split into
      // two vectors and averaged against each other.
      const __m128i low = _mm_set1_epi16(0x00ff);
      for (; x + 16 <= width; x += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x + 16));
        const __m128i even = _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low));
        const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_avg_epu8(even, odd));
      }
    }
#endif
    for (; x < width; ++x)
      StoreAt<T>(out, x, T((uint32_t(LoadAt<T>(in, 2 * x)) + LoadAt<T>(in, 2 * x + 1) + 1) >> 1));
    return;
  }
  const int64_t n = 2 * width * c - c;
  for (int64_t j = 0; j < n; ++j)
    StoreAt<T>(in, j, T((uint32_t(LoadAt<T>(in, j)) + LoadAt<T>(in, j + c) + 1) >> 1));
  const size_t pixel = size_t(c) * sizeof(T);
  for (int64_t x = 0; x < width; ++x)
    std::memcpy(out + x * int64_t(pixel), in + 2 * x * int64_t(pixel), pixel);
}

// The column pass, one row at a time: destination pixel x receives the mean of
// the source pixels of its group, channel by channel. The elements of a group
// are added in ascending order into accumulators of the row pass's kind, so
// the results are those of running the row pass over the transposed image.
template <typename T, typename Acc>
class ColumnReducer {
 public:
  ColumnReducer(int width, int widthOut, int channels)
      : w_(width),
        wd_(widthOut),
        c_(channels),
        start_(int64_t(widthOut) + 1),
        sums_(int64_t(widthOut) * channels),
        counts_(int64_t(widthOut) * channels) {
    if (!Ok()) return;
    MakeGroups(start_.p, w_, wd_);
    uniform_ = w_ % wd_ == 0 && start_.p[1] == w_ / wd_;
    for (int x = 0; uniform_ && x < wd_; ++x) uniform_ = start_.p[x + 1] - start_.p[x] == w_ / wd_;
    for (int x = 0; x < wd_; ++x)
      for (int k = 0; k < c_; ++k) counts_.p[int64_t(x) * c_ + k] = Acc(start_.p[x + 1] - start_.p[x]);
  }
  bool Ok() const { return start_.p && sums_.p && counts_.p; }

  void Row(uint8_t* out, const uint8_t* in) const {
    if (uniform_) {
      const int n = w_ / wd_;
      if constexpr (kPairAverage<T>) {
        // One channel never averages in place: the row is only read.
        if (c_ == 1 && n == 2) return AveragePairs<T, 1>(out, const_cast<uint8_t*>(in), wd_, 1);
      }
      if (c_ == 1 && n == 2)
        Sums<1, 2>(in);
      else if (c_ == 3 && n == 2)
        Sums<3, 2>(in);
      else
        Sums<0, 0>(in);
      WriteMeans<T, Acc>(out, sums_.p, int64_t(wd_) * c_, Acc(n));
      return;
    }
    Acc* sums = sums_.p;
    for (int x = 0; x < wd_; ++x) {
      const int j0 = start_.p[x], j1 = start_.p[x + 1];
      for (int k = 0; k < c_; ++k) {
        Acc sum = 0;
        for (int j = j0; j < j1; ++j) sum += Acc(LoadAt<T>(in, int64_t(j) * c_ + k));
        sums[int64_t(x) * c_ + k] = sum;
      }
    }
    const Acc* counts = counts_.p;
    const int64_t n = int64_t(wd_) * c_;
    for (int64_t e = 0; e < n; ++e) StoreAt<T>(out, e, MeanOf<T, Acc>(sums[e], counts[e]));
  }

 private:
  // Sums of groups of equal size (C channels, N per group; 0: at run time).
  template <int C, int N>
  void Sums(const uint8_t* in) const {
    const int c = C ? C : c_, n = N ? N : w_ / wd_;
    Acc* sums = sums_.p;
    for (int x = 0; x < wd_; ++x)
      for (int k = 0; k < c; ++k) {
        Acc sum = 0;
        for (int j = 0; j < n; ++j) sum += Acc(LoadAt<T>(in, (int64_t(x) * n + j) * c + k));
        sums[int64_t(x) * c + k] = sum;
      }
  }

  int w_, wd_, c_;
  Scratch<int32_t> start_;
  Scratch<Acc> sums_;
  Scratch<Acc> counts_;
  bool uniform_ = false;
};

template <typename T>
struct Accumulator;
template <>
struct Accumulator<uint8_t> {
  using Narrow = uint16_t;
  using Wide = uint32_t;
};
template <>
struct Accumulator<int8_t> {
  using Narrow = int16_t;
  using Wide = int32_t;
};
template <>
struct Accumulator<uint16_t> {
  using Narrow = uint32_t;
  using Wide = uint32_t;
};
template <>
struct Accumulator<int16_t> {
  using Narrow = int32_t;
  using Wide = int32_t;
};
template <>
struct Accumulator<uint32_t> {
  using Narrow = uint64_t;
  using Wide = uint64_t;
};
template <>
struct Accumulator<int32_t> {
  using Narrow = int64_t;
  using Wide = int64_t;
};
template <>
struct Accumulator<uint64_t> {
  using Narrow = double;
  using Wide = double;
};
template <>
struct Accumulator<int64_t> {
  using Narrow = double;
  using Wide = double;
};
template <>
struct Accumulator<float> {
  using Narrow = float;
  using Wide = float;
};
template <>
struct Accumulator<double> {
  using Narrow = double;
  using Wide = double;
};

// Calls halve(out, a, b) with each row of dst and the two rows of src that
// reduce into it, 2y and 2y + 1.
template <typename Halve>
int ForRowPairs(BixImg* dst, const BixImg* src, Halve halve) {
  for (int y = 0; y < dst->height; ++y) {
    const auto* a = static_cast<const uint8_t*>(ImgRowPointer(src, 2 * y, BORDER_NONE, nullptr));
    const auto* b = static_cast<const uint8_t*>(ImgRowPointer(src, 2 * y + 1, BORDER_NONE, nullptr));
    auto* out = static_cast<uint8_t*>(ImgRowPointer(dst, y, BORDER_NONE, nullptr));
    if (!a || !b || !out) return int(IMG_E_FAILURE);
    halve(out, a, b);
  }
  return int(IMG_OK);
}

// 16-bit reals are never averaged; the marker type selects that member.
struct Half {};

// The accumulator of a pass that adds up to n source rows (or columns) into
// nd: with at most 127 per destination an 8-bit sum fits 16 bits.
template <typename T, typename F>
int WithAccumulator(int64_t n, int64_t nd, F f) {
  using A = Accumulator<T>;
  if (n > int64_t(127) * nd) return f(typename A::Wide{});
  return f(typename A::Narrow{});
}

template <typename T>
int AreaReduceRows(BixImg* dst, const BixImg* src) {
  int rc = ResizeCheckHead(dst, src);
  if (rc != kGoOn) return rc;
  rc = ResizeCheckTail(dst, src, dst->width == src->width && dst->height <= src->height);
  if (rc != kGoOn) return rc;
  if constexpr (std::is_same_v<T, Half>) {
    return IMG_E_UNSUPPORTED;
  } else {
    const int64_t count = int64_t(src->width) * src->channels;
    if constexpr (kPairAverage<T>) {
      if (src->height == 2 * dst->height) {
        // Every group is two rows.
        return ForRowPairs(dst, src, [&](uint8_t* out, const uint8_t* a, const uint8_t* b) {
          AverageRows<T>(out, a, b, count);
        });
      }
    }
    return WithAccumulator<T>(src->height, dst->height, [&](auto zero) {
      using Acc = decltype(zero);
      return ReduceRowsWith<T, Acc>(src, dst->height, [&](int c, const Acc* acc, Acc n) {
        auto* out = static_cast<uint8_t*>(ImgRowPointer(dst, c, BORDER_NONE, nullptr));
        if (!out) return int(IMG_E_FAILURE);
        WriteMeans<T, Acc>(out, acc, count, n);
        return int(IMG_OK);
      });
    });
  }
}

// Same height, fewer columns: each row is reduced on its own.
template <typename T>
int AreaReduceColumns(BixImg* dst, const BixImg* src) {
  if (!dst || !src || ImgComparePixelFormat(dst, src) != 0 || dst->height != src->height ||
      dst->width > src->width)
    return IMG_E_ARGUMENT;
  if (dst->width == src->width) return ImgCopy(dst, src);
  int rc = ResizeCheckHead(dst, src);
  if (rc != kGoOn) return rc;
  if ((rc = ResizeCheckTail(dst, src, true)) != kGoOn) return rc;
  if constexpr (std::is_same_v<T, Half>) {
    return IMG_E_UNSUPPORTED;
  } else {
    return WithAccumulator<T>(src->width, dst->width, [&](auto zero) {
      using Acc = decltype(zero);
      const ColumnReducer<T, Acc> columns(src->width, dst->width, src->channels);
      if (!columns.Ok()) return int(IMG_E_ALLOC);
      for (int y = 0; y < dst->height; ++y) {
        auto* out = static_cast<uint8_t*>(ImgRowPointer(dst, y, BORDER_NONE, nullptr));
        const auto* in = static_cast<const uint8_t*>(ImgRowPointer(src, y, BORDER_NONE, nullptr));
        if (!out || !in) return int(IMG_E_FAILURE);
        columns.Row(out, in);
      }
      return int(IMG_OK);
    });
  }
}

// Both dimensions shrink: each completed row of the row pass is rounded to
// the element type, as the intermediate image would hold it, and reduced at
// once by the column pass, so no intermediate image is needed.
template <typename T>
int AreaReduceBoth(BixImg* dst, const BixImg* src) {
  int rc = ResizeCheckHead(dst, src);
  if (rc != kGoOn) return rc;
  if ((rc = ResizeCheckTail(dst, src, true)) != kGoOn) return rc;
  if constexpr (std::is_same_v<T, Half>) {
    return IMG_E_UNSUPPORTED;
  } else {
    const int64_t count = int64_t(src->width) * src->channels;
    Scratch<T> mean(count);
    if (!mean.p) return IMG_E_ALLOC;
    auto* meanRow = reinterpret_cast<uint8_t*>(mean.p);
    return WithAccumulator<T>(src->width, dst->width, [&](auto zeroH) {
      using AccH = decltype(zeroH);
      const ColumnReducer<T, AccH> columns(src->width, dst->width, src->channels);
      if (!columns.Ok()) return int(IMG_E_ALLOC);
      if constexpr (kPairAverage<T>) {
        if (src->height == 2 * dst->height && src->width == 2 * dst->width) {
          // Every group is two rows and two columns (600 to 300 dpi).
          return ForRowPairs(dst, src, [&](uint8_t* out, const uint8_t* a, const uint8_t* b) {
            AverageRows<T>(meanRow, a, b, count);
            if (src->channels == 1)
              AveragePairs<T, 1>(out, meanRow, dst->width, 1);
            else if (src->channels == 3)
              AveragePairs<T, 3>(out, meanRow, dst->width, 3);
            else
              AveragePairs<T, 0>(out, meanRow, dst->width, src->channels);
          });
        }
      }
      return WithAccumulator<T>(src->height, dst->height, [&](auto zeroV) {
        using AccV = decltype(zeroV);
        return ReduceRowsWith<T, AccV>(src, dst->height, [&](int c, const AccV* acc, AccV n) {
          auto* out = static_cast<uint8_t*>(ImgRowPointer(dst, c, BORDER_NONE, nullptr));
          if (!out) return int(IMG_E_FAILURE);
          WriteMeans<T, AccV>(meanRow, acc, count, n);
          columns.Row(out, meanRow);
          return int(IMG_OK);
        });
      });
    });
  }
}

template <typename T>
int ResizeReduce(BixImg* dst, const BixImg* src) {
  if (!dst || !src || dst->width > src->width || dst->height > src->height) return IMG_E_ARGUMENT;
  if (dst->width == src->width)
    return dst->height == src->height ? ImgCopy(dst, src) : AreaReduceRows<T>(dst, src);
  if (dst->height == src->height) return AreaReduceColumns<T>(dst, src);
  return AreaReduceBoth<T>(dst, src);
}

// The reduction INTERP_BILINEAR asks for: the images validated up front.
template <typename T>
int ValidatedReduce(BixImg* dst, const BixImg* src) {
  const int rc = ResizeCheckHead(dst, src);
  if (rc != kGoOn) return rc;
  if (dst->width > src->width || dst->height > src->height) return IMG_E_ARGUMENT;
  if (dst->width == src->width && dst->height == src->height) return ImgCopy(dst, src);
  if (dst->memorySpace != src->memorySpace) return IMG_E_ARGUMENT;
  return ResizeReduce<T>(dst, src);
}

template <typename T>
int Reduce(BixImg* dst, const BixImg* src, int method) {
  if (method == INTERP_NEAREST) return ResizeReduce<T>(dst, src);
  if (method == INTERP_BILINEAR) return ValidatedReduce<T>(dst, src);
  return IMG_E_UNSUPPORTED;
}

template <typename T>
int ResizeSized(BixImg* dst, const BixImg* src, int method) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  if (method != INTERP_NEAREST && method != INTERP_BILINEAR) return IMG_E_UNSUPPORTED;
  // Every kernel starts with these checks; an empty destination is done here,
  // before a view or transposition on the way could refuse its empty range.
  int rc = ResizeCheckHead(dst, src);
  if (rc != kGoOn) return rc;
  const int w = src->width, h = src->height, wd = dst->width, hd = dst->height;
  if (wd <= w && hd <= h) return Reduce<T>(dst, src, method);
  if (wd >= w && hd >= h) return ResizeEnlarge(dst, src, method);
  // One dimension grows, the other shrinks: shrink first, into a work image.
  BixImg t{};
  BixImgGuard guard(&t);
  if ((rc = ImgCloneLayoutWithSize(&t, src, wd < w ? wd : w, hd < h ? hd : h, 1)) != IMG_OK) return rc;
  if ((rc = Reduce<T>(&t, src, method)) != IMG_OK) return rc;
  return ResizeEnlarge(dst, &t, method);
}

}  // namespace

extern "C" {

int ImgResize(BixImg* dst, const BixImg* src, ImgInterpolation method) {
  const int t = ImgTypeOf(dst);
  if (t < 0) return t;
  const int m = int(method);
  if (t == TYP_UINT1) {
    // 1-bit images are only copied; the method is not looked at.
    const int rc = ResizeCheckHead(dst, src);
    if (rc != kGoOn) return rc;
    if (dst->width == src->width && dst->height == src->height) return ImgCopy(dst, src);
    return dst->memorySpace == src->memorySpace ? IMG_E_UNSUPPORTED : IMG_E_ARGUMENT;
  }
  // Half precision is resized too, but it is not one of the arithmetic types.
  if (t == TYP_REAL16) return ResizeSized<Half>(dst, src, m);
  return VisitArithmeticType(t, [&](auto zero) { return ResizeSized<decltype(zero)>(dst, src, m); });
}

}  // extern "C"
