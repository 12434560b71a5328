// Element-type conversion: integers saturate to the destination range, reals
// are rounded (half away from zero) and saturated into integers, and integers
// and reals convert into reals with the real type's rounding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "arith/arith_internal.h"
#include "bix_image.h"
#include "bix_ops.h"
#include "core/descriptor_internal.h"
#include "core/ops_internal.h"

using namespace bix;

namespace {

// Integer to integer: the value, limited to the destination's range. The
// comparisons are only made where the source range exceeds the destination's.
template <typename D, typename S>
inline D SaturateInt(S v) {
  using LD = std::numeric_limits<D>;
  using LS = std::numeric_limits<S>;
  if constexpr (LS::is_signed && !LD::is_signed) {
    if (v < 0) return 0;
    using U = std::make_unsigned_t<S>;
    if constexpr (LS::digits > LD::digits) {
      if (U(v) > LD::max()) return LD::max();
    }
    return D(v);
  } else if constexpr (!LS::is_signed && LD::is_signed) {
    if constexpr (LS::digits > LD::digits) {
      if (v > std::make_unsigned_t<D>(LD::max())) return LD::max();
    }
    return D(v);
  } else {
    if constexpr (LS::digits > LD::digits) {
      if (v > S(LD::max())) return LD::max();
      if constexpr (LS::is_signed) {
        if (v < S(LD::min())) return LD::min();
      }
    }
    return D(v);
  }
}

// 2^digits of integer type D, exact in any real type.
template <typename R, typename D>
constexpr R RangeEnd() {
  return R(2) * R(std::numeric_limits<D>::max() / 2 + 1);
}

// Real to integer. Into unsigned types v + 0.5 is formed in the source's own
// precision (so a single-precision source rounds the sum to single); into
// signed types the value is rounded half away from zero without an
// intermediate sum. NaN gives 0 in both.
template <typename D, typename S>
inline D RealToInt(S v) {
  using LD = std::numeric_limits<D>;
  if constexpr (LD::digits <= 16) {
    // Narrow destinations, written so that the loops can vectorise: the
    // value is limited first, then truncated through int32.
    if constexpr (!LD::is_signed) {
      // t <= 0 exactly when v <= -0.5, and any v <= 0 truncates to 0; the
      // max keeps 0 for a NaN (its comparison fails); t in [max, max + 1)
      // truncates to max anyway.
      S t = std::max(S(0), S(v + S(0.5)));
      t = std::min(S(LD::max()), t);
      return D(int32_t(t));
    } else {
      S c = v < S(LD::max()) + S(1) ? v : S(LD::max()) + S(1);
      c = c > S(LD::min()) - S(1) ? c : S(LD::min()) - S(1);
      c = v == v ? c : S(0);
      // Halves away from zero: the fraction v - trunc(v) is exact.
      int32_t i = int32_t(c);
      const S f = c - S(i);
      i += int32_t(f >= S(0.5)) - int32_t(f <= S(-0.5));
      i = i > LD::max() ? LD::max() : i;
      i = i < LD::min() ? LD::min() : i;
      return D(i);
    }
  } else if constexpr (!LD::is_signed) {
    if (!(v > S(0))) return 0;
    const S t = v + S(0.5);
    if (t >= RangeEnd<S, D>()) return LD::max();
    return D(t);
  } else {
    if (v != v) return 0;
    const S r = std::round(v);
    if (r >= RangeEnd<S, D>()) return LD::max();
    if (r < S(LD::min())) return LD::min();
    return D(r);
  }
}

template <typename D, typename S>
inline D ConvertValue(S v) {
  if constexpr (std::is_same_v<D, S>) {
    return v;
  } else if constexpr (std::is_floating_point_v<D>) {
    return D(v);
  } else if constexpr (std::is_floating_point_v<S>) {
    return RealToInt<D, S>(v);
  } else {
    return SaturateInt<D, S>(v);
  }
}

template <typename D, typename S>
void ConvertElements(D* __restrict dst, const S* __restrict src, int64_t count) {
  for (int64_t i = 0; i < count; ++i) dst[i] = ConvertValue<D, S>(src[i]);
}

// Single precision into bytes by the same rule, on the packed loops that
// scale-convert uses: x * 1 + 0.5 in single precision is the sum v + 0.5,
// limited to 0..255 (NaN gives 0) and truncated.
template <>
void ConvertElements<uint8_t, float>(uint8_t* __restrict dst, const float* __restrict src, int64_t count) {
  int64_t i = int64_t(PackedFloatToBytes(dst, src, size_t(count), 1.0f, 0.5f));
  for (; i < count; ++i) dst[i] = ConvertValue<uint8_t, float>(src[i]);
}

template <typename D, typename S>
void ConvertBytes(void* dst, const void* src, int64_t count) {
  // Rows of views need not be aligned to the element size: aligned rows take
  // the direct loop, others go through small aligned chunks.
  if (reinterpret_cast<uintptr_t>(dst) % alignof(D) == 0 &&
      reinterpret_cast<uintptr_t>(src) % alignof(S) == 0) {
    ConvertElements(static_cast<D*>(dst), static_cast<const S*>(src), count);
    return;
  }
  D d[64];
  S s[64];
  auto* out = static_cast<uint8_t*>(dst);
  const auto* in = static_cast<const uint8_t*>(src);
  for (int64_t i = 0; i < count; i += 64) {
    const int64_t n = count - i < 64 ? count - i : 64;
    std::memcpy(s, in + i * int64_t(sizeof(S)), size_t(n) * sizeof(S));
    ConvertElements(d, s, n);
    std::memcpy(out + i * int64_t(sizeof(D)), d, size_t(n) * sizeof(D));
  }
}

// One kernel per destination type; it dispatches on the source type.
template <typename D>
int ConvertLineTo(int srcType, const void* src, void* dst, int64_t count) {
  return VisitArithmeticType(srcType, [&](auto s) {
    ConvertBytes<D, decltype(s)>(dst, src, count);
    return IMG_OK;
  });
}

int ConvertLine64(int srcType, int dstType, const void* src, void* dst, int64_t count) {
  if (srcType == dstType && IsTypeArgument(srcType)) {
    if (srcType == TYP_UINT1) {
      const int64_t full = count >> 3;
      std::memmove(dst, src, size_t(full));
      const uint8_t mask = PartialByteMask(count);
      if (mask) {
        auto* d = static_cast<uint8_t*>(dst);
        d[full] = uint8_t((d[full] & ~mask) | (static_cast<const uint8_t*>(src)[full] & mask));
      }
    } else {
      std::memmove(dst, src, size_t(count * DepthOfType(srcType)));
    }
    return IMG_OK;
  }
  return VisitArithmeticType(dstType,
                             [&](auto d) { return ConvertLineTo<decltype(d)>(srcType, src, dst, count); });
}

}  // namespace

int bix::ConvertLine(int srcType, int dstType, const void* src, void* dst, int count) {
  if (count < 0 || (count > 0 && (!src || !dst))) return IMG_E_ARGUMENT;
  return ConvertLine64(srcType, dstType, src, dst, count);
}

extern "C" {

int ImgConvert(BixImg* dst, const BixImg* src) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  const int dstType = ImgTypeOf(dst);
  if (dstType < 0) return IMG_E_ARGUMENT;
  BixImg want{};
  int rc = ImgCloneLayoutWithType(&want, src, ImgElementType(dstType), 0);
  if (rc != IMG_OK) return rc;
  if (ImgCompareLayouts(&want, dst) != 0) return IMG_E_ARGUMENT;
  if (!src->pixels || !dst->pixels || dst->channels < 1 || dst->width <= 0 || dst->height <= 0)
    return IMG_E_ARGUMENT;
  if (!IsValid(dst) || !IsValid(src)) return IMG_E_ARGUMENT;
  if (dst->memorySpace != 0) return IMG_E_UNSUPPORTED;
  if (dst == src) return IMG_OK;
  const int srcType = ImgTypeOf(src);
  if (srcType < 0) return IMG_E_ARGUMENT;
  if (srcType == dstType) return ImgCopy(dst, src);

  const int64_t perRow = int64_t(dst->width) * dst->channels;
  if (!IsContiguous(*dst) || !IsContiguous(*src) || dst->stride < 0 || src->stride < 0 || dst->height < 2) {
    for (int y = 0; y < dst->height; ++y) {
      rc = ConvertLine64(srcType, dstType, RowAddress(*src, y), RowAddress(*dst, y), perRow);
      if (rc != IMG_OK) return rc;
    }
    return IMG_OK;
  }
  return ConvertLine64(srcType, dstType, src->pixels, dst->pixels, perRow * dst->height);
}

}  // extern "C"
