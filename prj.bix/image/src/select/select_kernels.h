// The working level of ImgSelect: relations and absolute values per comparand
// type, the element kernels per pixel unit, the row selection and the
// whole-image choice. One template of each, instantiated per comparing code and
// comparand type.
#ifndef BIX_SELECT_KERNELS_H
#define BIX_SELECT_KERNELS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bix_image.h"
#include "bix_ops.h"
#include "bix_select.h"

namespace bix {

// The absolute value a comparing code with bit 3 compares. Signed integers are
// negated in their own width, so the most negative value stays itself. 32- and
// 64-bit unsigned values are read as signed, negated when negative and then
// compared unsigned (4294967295 counts as 1); the 8- and 16-bit unsigned types
// keep their value. Reals lose their sign, and a NaN stays a NaN.
template <class T>
inline T SelectAbs(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::fabs(v);
  } else if constexpr (std::is_signed_v<T>) {
    using U = std::make_unsigned_t<T>;
    return v < 0 ? T(U(0u - U(v))) : v;
  } else if constexpr (sizeof(T) >= 4) {
    using S = std::make_signed_t<T>;
    const S s = S(v);
    return s < 0 ? T(T(0u) - v) : v;
  } else {
    return v;
  }
}

// The relation of a comparing code (1-6, 9-14) on two comparand elements.
// Written as the plain C++ operators, which give the IEEE answers for reals:
// a NaN makes every relation but "not equal" false, and +0 equals -0.
template <int Code, class T>
inline bool SelectHolds(T a, T b) {
  if constexpr ((Code & 8) != 0) {
    a = SelectAbs(a);
    b = SelectAbs(b);
  }
  constexpr int rel = Code & 7;
  if constexpr (rel == CMP_EQ) return a == b;
  if constexpr (rel == CMP_LT) return a < b;
  if constexpr (rel == CMP_LE) return a <= b;
  if constexpr (rel == CMP_GT) return a > b;
  if constexpr (rel == CMP_GE) return a >= b;
  if constexpr (rel == CMP_NE) return a != b;
  static_assert(rel >= CMP_EQ && rel <= CMP_NE, "not a comparing code");
  return false;
}

// Unaligned element access: rows of views may start anywhere, and memcpy of a
// fixed size compiles to one move.
template <class T>
inline T LoadElement(const void* base, int i) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + int64_t(i) * int64_t(sizeof(T)), sizeof v);
  return v;
}

template <class T>
inline void StoreElement(void* base, int i, T v) {
  std::memcpy(static_cast<uint8_t*>(base) + int64_t(i) * int64_t(sizeof(T)), &v, sizeof v);
}

// dst[i] = R(cmpA[i], cmpB[i]) ? srcA[i] : srcB[i] for pixel units U of 1, 2, 4
// or 8 bytes. Both comparands and both sources are read before dst[i] is
// written, so dst may be the very memory of any operand. No checks.
template <int Code, class T, class U>
void ImgSelectSpan(U* dstRow, const U* srcARow, const U* srcBRow, const T* cmpARow, const T* cmpBRow,
                   int count) {
  for (int i = 0; i < count; ++i) {
    const T a = LoadElement<T>(cmpARow, i);
    const T b = LoadElement<T>(cmpBRow, i);
    const U va = LoadElement<U>(srcARow, i);
    const U vb = LoadElement<U>(srcBRow, i);
    StoreElement<U>(dstRow, i, SelectHolds<Code>(a, b) ? va : vb);
  }
}

// Selects count pixels of pixelBytes bytes of one row. Pixels of 1, 2, 4 and 8
// bytes move as one unit; any other size by a byte copy of the chosen pixel.
template <int Code, class T>
int ImgSelectRow(void* dstRow, const void* srcARow, const void* srcBRow, const T* cmpARow, const T* cmpBRow,
                 int count, int pixelBytes) {
  if (!dstRow || !srcARow || !srcBRow || !cmpARow || !cmpBRow || count < 0 || pixelBytes <= 0)
    return IMG_E_ARGUMENT;
  if (count == 0) return IMG_OK;
  switch (pixelBytes) {
    case 1:
      ImgSelectSpan<Code, T>(static_cast<uint8_t*>(dstRow), static_cast<const uint8_t*>(srcARow),
                             static_cast<const uint8_t*>(srcBRow), cmpARow, cmpBRow, count);
      return IMG_OK;
    case 2:
      ImgSelectSpan<Code, T>(static_cast<uint16_t*>(dstRow), static_cast<const uint16_t*>(srcARow),
                             static_cast<const uint16_t*>(srcBRow), cmpARow, cmpBRow, count);
      return IMG_OK;
    case 4:
      ImgSelectSpan<Code, T>(static_cast<uint32_t*>(dstRow), static_cast<const uint32_t*>(srcARow),
                             static_cast<const uint32_t*>(srcBRow), cmpARow, cmpBRow, count);
      return IMG_OK;
    case 8:
      ImgSelectSpan<Code, T>(static_cast<uint64_t*>(dstRow), static_cast<const uint64_t*>(srcARow),
                             static_cast<const uint64_t*>(srcBRow), cmpARow, cmpBRow, count);
      return IMG_OK;
    default:
      break;
  }
  auto* d = static_cast<uint8_t*>(dstRow);
  const auto* sa = static_cast<const uint8_t*>(srcARow);
  const auto* sb = static_cast<const uint8_t*>(srcBRow);
  for (int i = 0; i < count; ++i) {
    const int64_t at = int64_t(i) * pixelBytes;
    const bool takeA = SelectHolds<Code>(LoadElement<T>(cmpARow, i), LoadElement<T>(cmpBRow, i));
    // memmove: with exact aliasing the chosen pixel is the destination pixel.
    std::memmove(d + at, (takeA ? sa : sb) + at, size_t(pixelBytes));
  }
  return IMG_OK;
}

// Both comparands single values: dst becomes the chosen source, copied, or
// filled with its one pixel.
template <int Code, class T>
int ImgSelectWhole(const T* a, const T* b, BixImg* dst, const BixImg* srcA, const BixImg* srcB) {
  if (!a || !b) return IMG_E_ARGUMENT;
  const BixImg chosen = SelectHolds<Code>(LoadElement<T>(a, 0), LoadElement<T>(b, 0)) ? *srcA : *srcB;
  if (ImgTestSinglePixel(&chosen) == 0) return ImgFill(dst, chosen.pixels, 0);
  return ImgCopy(dst, &chosen);
}

// The per-type loop: the whole-image choice, or element-wise selection row by
// row over full operands.
template <int Code, class T>
int ImgSelectRows(BixImg* dst, const BixImg* srcA, const BixImg* srcB, const BixImg* cmpA, const BixImg* cmpB,
                  int pixelBytes) {
  const bool aValue = ImgTestScalar(cmpA) == 0;
  const bool bValue = ImgTestScalar(cmpB) == 0;
  if (aValue && bValue)
    return ImgSelectWhole<Code, T>(static_cast<const T*>(ImgRowPointer(cmpA, 0, BORDER_NONE, nullptr)),
                                   static_cast<const T*>(ImgRowPointer(cmpB, 0, BORDER_NONE, nullptr)), dst,
                                   srcA, srcB);
  if (bValue) return IMG_E_UNSUPPORTED;
  if (aValue) return IMG_E_ARGUMENT;  // the entry's comparand exchange leaves no such call
  if (ImgTestSinglePixel(srcB) == 0) return IMG_E_UNSUPPORTED;
  if (ImgTestSinglePixel(srcA) == 0) return IMG_E_ARGUMENT;  // nor this one
  if (dst->width < 0 || dst->height < 0) return IMG_E_ARGUMENT;
  // Element-wise selection reads every operand row for row: anything not of
  // dst's size here is a several-channel single pixel turned into a short row
  // by the channel views, which no selection is defined for.
  if (ImgCompareSize(dst, srcA) != 0 || ImgCompareSize(dst, srcB) != 0 || ImgCompareSize(dst, cmpA) != 0 ||
      ImgCompareSize(dst, cmpB) != 0)
    return IMG_E_UNSUPPORTED;
  for (int y = 0; y < dst->height; ++y) {
    const auto* cb = static_cast<const T*>(ImgRowPointer(cmpB, y, BORDER_NONE, nullptr));
    const auto* ca = static_cast<const T*>(ImgRowPointer(cmpA, y, BORDER_NONE, nullptr));
    const void* sb = ImgRowPointer(srcB, y, BORDER_NONE, nullptr);
    const void* sa = ImgRowPointer(srcA, y, BORDER_NONE, nullptr);
    void* d = ImgRowPointer(dst, y, BORDER_NONE, nullptr);
    const int r = ImgSelectRow<Code, T>(d, sa, sb, ca, cb, dst->width, pixelBytes);
    if (r < 0) return r;
  }
  return IMG_OK;
}

}  // namespace bix

#endif
