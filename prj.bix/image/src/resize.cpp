// Image resize: the entry point and the shrinking by area averaging.
//
// Each source row goes whole to the destination row that contains its centre
// and each destination element is the mean of what it received; there are no
// fractional area weights. Rows are averaged first; the column pass transposes
// the image so that it streams whole rows as well.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "bix_image.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "descriptor_internal.h"
#include "resize_internal.h"

using namespace bix;

namespace {

// Integer means: unsigned halves up, signed halves away from zero; div is the
// truncating division by the count.
template <typename T, typename Acc, typename Div>
void IntegerMeans(uint8_t* out, const Acc* acc, int64_t count, Acc half, Div div) {
  for (int64_t j = 0; j < count; ++j) {
    const Acc x = acc[j];
    Acc q;
    if constexpr (std::is_signed_v<Acc>) {
      q = x >= 0 ? div(Acc(x + half)) : Acc(-div(Acc(-x + half)));
    } else {
      q = div(Acc(x + half));
    }
    StoreAt<T>(out, j, T(q));
  }
}

// The mean of a completed accumulator: integers as above, 64-bit integers
// (summed in double) truncated, reals the plain quotient.
template <typename T, typename Acc>
void WriteMeans(uint8_t* out, const Acc* acc, int64_t count, Acc n) {
  if constexpr (std::is_floating_point_v<Acc>) {
    for (int64_t j = 0; j < count; ++j) {
      const Acc q = acc[j] / n;
      if constexpr (std::is_floating_point_v<T>) {
        StoreAt<T>(out, j, T(q));
      } else {
        // A sum of values near the top of a 64-bit range can round up to the
        // range's end in double; the mean is kept inside the range.
        using L = std::numeric_limits<T>;
        const double end = 2.0 * double(L::max() / 2 + 1);
        T v;
        if (q >= end)
          v = L::max();
        else if (q < double(L::min()))
          v = L::min();
        else
          v = T(q);
        StoreAt<T>(out, j, v);
      }
    }
  } else {
    const Acc half = Acc(n / 2);
    if ((n & (n - 1)) == 0) {
      // Powers of two (the 2:1 case above all) by shifting.
      int k = 0;
      while ((Acc(1) << k) != n) ++k;
      IntegerMeans<T, Acc>(out, acc, count, half, [k](Acc x) { return Acc(x >> k); });
    } else if constexpr (sizeof(Acc) <= 4) {
      // The dividend stays below 2^32 and the divisor small, so the correctly
      // rounded real quotient truncates to the exact integer quotient (single
      // precision suffices below 2^16).
      using R = std::conditional_t<sizeof(Acc) == 2, float, double>;
      const R rn = R(n);
      IntegerMeans<T, Acc>(out, acc, count, half, [rn](Acc x) { return Acc(R(x) / rn); });
    } else {
      IntegerMeans<T, Acc>(out, acc, count, half, [n](Acc x) { return Acc(x / n); });
    }
  }
}

template <typename T, typename Acc>
int ReduceRowsWith(BixImg* dst, const BixImg* src) {
  const int h = src->height, hd = dst->height;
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
    for (int64_t j = 0; j < count; ++j) a[j] += Acc(LoadAt<T>(in, j));
    n += 1;
    const int d = int((i + 1.5) * r);  // the destination row of the next source row
    if (d != c) {
      auto* out = static_cast<uint8_t*>(ImgRowPointer(dst, c, BORDER_NONE, nullptr));
      if (!out) return IMG_E_FAILURE;
      WriteMeans<T, Acc>(out, a, count, n);
      std::memset(a, 0, size_t(count) * sizeof(Acc));
      n = 0;
    }
    c = d;
  }
  return IMG_OK;
}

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

// 16-bit reals are never averaged; the marker type selects that member.
struct Half {};

template <typename T>
int AreaReduceRows(BixImg* dst, const BixImg* src) {
  int rc = ResizeCheckHead(dst, src);
  if (rc != kGoOn) return rc;
  rc = ResizeCheckTail(dst, src, dst->width == src->width && dst->height <= src->height);
  if (rc != kGoOn) return rc;
  if constexpr (std::is_same_v<T, Half>) {
    return IMG_E_UNSUPPORTED;
  } else {
    using A = Accumulator<T>;
    // With at most 127 source rows per destination row an 8-bit sum fits 16 bits.
    if (int64_t(src->height) > int64_t(127) * dst->height)
      return ReduceRowsWith<T, typename A::Wide>(dst, src);
    return ReduceRowsWith<T, typename A::Narrow>(dst, src);
  }
}

// The column pass: per-element views are transposed so that every channel of
// every column becomes a row of a work image, the row pass runs on each
// channel's row-step view, and the result is transposed back.
template <typename T>
int AreaReduceColumns(BixImg* dst, const BixImg* src) {
  if (!dst || !src || ImgComparePixelFormat(dst, src) != 0 || dst->height != src->height ||
      dst->width > src->width)
    return IMG_E_ARGUMENT;
  if (dst->width == src->width) return ImgCopy(dst, src);
  if (ImgCheck(dst) != IMG_OK || ImgCheck(src) != IMG_OK) return IMG_E_ARGUMENT;
  if (IsEmpty(*dst)) return IMG_OK;
  BixImg sv{}, dv{};
  int rc = ImgViewChannelsAsWidth(&sv, src);
  if (rc != IMG_OK) return rc;
  if ((rc = ImgViewChannelsAsWidth(&dv, dst)) != IMG_OK) return rc;
  BixImg ts{}, td{};
  BixImgGuard gs(&ts), gd(&td);
  if ((rc = ImgCloneLayoutTransposed(&ts, &sv, 1)) != IMG_OK) return rc;
  if ((rc = ImgCloneLayoutTransposed(&td, &dv, 1)) != IMG_OK) return rc;
  if ((rc = ImgTranspose(&ts, &sv)) != IMG_OK) return rc;
  const int c = src->channels;
  for (int k = 0; k < c; ++k) {
    BixImg from{}, to{};
    if ((rc = ImgViewRowStep(&from, &ts, k, c, -1)) != IMG_OK) return rc;
    if ((rc = ImgViewRowStep(&to, &td, k, c, -1)) != IMG_OK) return rc;
    if ((rc = AreaReduceRows<T>(&to, &from)) != IMG_OK) return rc;
  }
  return ImgTranspose(&dv, &td);
}

template <typename T>
int ResizeReduce(BixImg* dst, const BixImg* src) {
  if (!dst || !src || dst->width > src->width || dst->height > src->height) return IMG_E_ARGUMENT;
  if (dst->width == src->width)
    return dst->height == src->height ? ImgCopy(dst, src) : AreaReduceRows<T>(dst, src);
  if (dst->height == src->height) return AreaReduceColumns<T>(dst, src);
  BixImg t{};
  BixImgGuard guard(&t);
  int rc = ImgCloneLayoutWithSize(&t, src, src->width, dst->height, 1);
  if (rc != IMG_OK) return rc;
  if ((rc = AreaReduceRows<T>(&t, src)) != IMG_OK) return rc;
  return AreaReduceColumns<T>(dst, &t);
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
  switch (t) {
    case TYP_UINT1: {
      // 1-bit images are only copied; the method is not looked at.
      const int rc = ResizeCheckHead(dst, src);
      if (rc != kGoOn) return rc;
      if (dst->width == src->width && dst->height == src->height) return ImgCopy(dst, src);
      return dst->memorySpace == src->memorySpace ? IMG_E_UNSUPPORTED : IMG_E_ARGUMENT;
    }
    case TYP_UINT8:
      return ResizeSized<uint8_t>(dst, src, m);
    case TYP_INT8:
      return ResizeSized<int8_t>(dst, src, m);
    case TYP_UINT16:
      return ResizeSized<uint16_t>(dst, src, m);
    case TYP_INT16:
      return ResizeSized<int16_t>(dst, src, m);
    case TYP_REAL16:
      return ResizeSized<Half>(dst, src, m);
    case TYP_UINT32:
      return ResizeSized<uint32_t>(dst, src, m);
    case TYP_INT32:
      return ResizeSized<int32_t>(dst, src, m);
    case TYP_REAL32:
      return ResizeSized<float>(dst, src, m);
    case TYP_UINT64:
      return ResizeSized<uint64_t>(dst, src, m);
    case TYP_INT64:
      return ResizeSized<int64_t>(dst, src, m);
    case TYP_REAL64:
      return ResizeSized<double>(dst, src, m);
    default:
      return IMG_E_UNSUPPORTED;
  }
}

}  // extern "C"
