// Pieces the affine and perspective warps share: the element-type table both
// dispatch by, the temporary source copy for in-place calls, and pixel copies
// whose size the compiler knows.
#ifndef BIX_WARP_INTERNAL_H
#define BIX_WARP_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bix_image.h"
#include "bix_ops.h"

namespace bix {
namespace warp {

// The element type shared by dst and src, read from depth and format alone.
// Differing depths or formats and the types without warps (TYP_UINT1,
// TYP_REAL16) give IMG_E_UNSUPPORTED; pairs that name no type IMG_E_ARGUMENT.
inline int CommonElementType(const BixImg* dst, const BixImg* src) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  if (dst->depth != src->depth || dst->format != src->format) return IMG_E_UNSUPPORTED;
  const int depth = src->depth;
  switch (src->format) {
    case FORMAT_UNSIGNED:
      switch (depth) {
        case 0:
          return IMG_E_UNSUPPORTED;
        case 1:
          return TYP_UINT8;
        case 2:
          return TYP_UINT16;
        case 4:
          return TYP_UINT32;
        case 8:
          return TYP_UINT64;
        default:
          return IMG_E_ARGUMENT;
      }
    case FORMAT_SIGNED:
      switch (depth) {
        case 1:
          return TYP_INT8;
        case 2:
          return TYP_INT16;
        case 4:
          return TYP_INT32;
        case 8:
          return TYP_INT64;
        default:
          return IMG_E_ARGUMENT;
      }
    case FORMAT_REAL:
      switch (depth) {
        case 2:
          return IMG_E_UNSUPPORTED;
        case 4:
          return TYP_REAL32;
        case 8:
          return TYP_REAL64;
        default:
          return IMG_E_ARGUMENT;
      }
    default:
      return IMG_E_ARGUMENT;
  }
}

// Runs kernel(dst, source) where source is src, or a temporary copy of it when
// the two pixel pointers are equal (the kernel reads pixels it may already
// have overwritten otherwise). The copy is released before returning.
template <class Kernel>
int RunWithDistinctSource(BixImg* dst, const BixImg* src, Kernel&& kernel) {
  if (dst->pixels != src->pixels) return kernel(dst, src);
  BixImg tmp{};
  const int rc = ImgCloneLayout(&tmp, src, 1);
  if (rc != IMG_OK || !tmp.pixels) return rc == IMG_OK || rc == IMG_E_ALLOC ? IMG_E_ALLOC : rc;
  imgGuard guard(tmp);
  const int copied = ImgCopy(&tmp, src);
  if (copied != IMG_OK) return copied;
  return kernel(dst, &tmp);
}

// Calls f with a compile-time pixel size for the common sizes (the copy is
// then a few moves) and with 0 for any other, meaning "use the run-time size".
template <class F>
auto VisitPixelBytes(int pixelBytes, F&& f) {
  switch (pixelBytes) {
    case 1:
      return f(std::integral_constant<int, 1>{});
    case 2:
      return f(std::integral_constant<int, 2>{});
    case 3:
      return f(std::integral_constant<int, 3>{});
    case 4:
      return f(std::integral_constant<int, 4>{});
    case 6:
      return f(std::integral_constant<int, 6>{});
    case 8:
      return f(std::integral_constant<int, 8>{});
    case 12:
      return f(std::integral_constant<int, 12>{});
    case 16:
      return f(std::integral_constant<int, 16>{});
    default:
      return f(std::integral_constant<int, 0>{});
  }
}

template <int kBytes>
inline void CopyPixel(uint8_t* d, const uint8_t* s, int runtimeBytes) {
  if constexpr (kBytes > 0) {
    std::memcpy(d, s, kBytes);
  } else {
    std::memcpy(d, s, size_t(runtimeBytes));
  }
}

}  // namespace warp
}  // namespace bix

#endif
