// Thresholding of a one-channel image into 0 and 255 (ImgThreshold).
#include <cstddef>
#include <cstring>

#include "arith/arith_internal.h"
#include "core/descriptor_internal.h"

namespace bix {
namespace {

// below is written where v < t, above elsewhere (a NaN is not below).
template <class T>
void ThresholdRun(uint8_t* d, const T* s, size_t n, T t, uint8_t below, uint8_t above) {
  // One output byte per source element; with invert false and an 8-bit source at t = 128, 127
  // gives 0 and 128 gives 255.
  for (size_t i = 0; i < n; ++i) d[i] = s[i] < t ? below : above;
}

template <class T>
int Threshold(BixImg& dst, const BixImg& src, const void* threshold, bool invert) {
  // Both images must be one-channel and the same size; T comes from the source's element type,
  // while the destination must be 8-bit unsigned whatever the source is.
  if (!dst.pixels || !src.pixels || dst.width <= 0 || dst.height <= 0 || dst.width != src.width ||
      dst.height != src.height || dst.channels != 1 || src.channels != 1 || !IsValid(&dst) || !IsValid(&src))
    return IMG_E_ARGUMENT;
  if (ImgTypeOf(&dst) != TYP_UINT8 || dst.memorySpace != 0 || src.memorySpace != 0) return IMG_E_UNSUPPORTED;

  T t;
  // The threshold is read as one element of the source's type, byte for byte, so the caller's
  // pointer needs no particular alignment.
  std::memcpy(&t, threshold, sizeof(T));
  const uint8_t below = invert ? 255 : 0, above = invert ? 0 : 255;
  // With one channel and no row gaps in either image, width * height elements form a single run.
  if (IsContiguous(dst) && IsContiguous(src)) {
    ThresholdRun(static_cast<uint8_t*>(dst.pixels), static_cast<const T*>(src.pixels),
                 size_t(dst.width) * size_t(dst.height), t, below, above);
    return IMG_OK;
  }
  // Otherwise each row is a run of width elements, found through each image's own stride.
  for (int y = 0; y < dst.height; ++y)
    ThresholdRun(RowAddress(dst, y), reinterpret_cast<const T*>(RowAddress(src, y)), size_t(dst.width), t,
                 below, above);
  return IMG_OK;
}

}  // namespace
}  // namespace bix

using namespace bix;

extern "C" int ImgThreshold(BixImg* dst, const BixImg* src, const void* threshold, bool invert) {
  if (!dst || !src || !threshold) return IMG_E_ARGUMENT;
  const int type = ImgTypeOf(src);
  if (type < 0) return IMG_E_ARGUMENT;
  // Source types outside the ten arithmetic ones come back as IMG_E_UNSUPPORTED from the visitor.
  return VisitArithmeticType(type,
                             [&](auto t) { return Threshold<decltype(t)>(*dst, *src, threshold, invert); });
}
