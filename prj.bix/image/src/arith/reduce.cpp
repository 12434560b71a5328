// Channel reduction (ImgReduceChannels): one value per pixel from all of its
// channels.
//
// The channels are folded as whole-image operations rather than pixel by
// pixel: the per-element view of the source (channels laid out along the row)
// is transposed, so that channel c of every pixel is every channels-th row of
// the transposed image, and those row-step views are combined with
// ImgBinaryOp into a transposed accumulator. The mean is an area-averaging
// resize of the per-element view down to one value per pixel.
//
// 8-bit pixels of up to 127 channels, the colour pages of the conversion
// chain, are reduced row by row instead, with the same values: the transposed
// copies cost several passes over the page where one suffices.
#include <cstdint>

#include "bix_arith.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "core/cpu_features.h"
#include "ops/channels_avx2.h"

namespace {

// The area-averaging resize adds the channels of a pixel in 16 bits while
// their count is at most 127 and rounds the mean half up.
constexpr int kMaxByteChannels = 127;

// One row of three-channel bytes to their means (a + b + c + 1) / 3: 32
// pixels at a time with AVX2 where the processor has it, the rest one by one.
void MeanOfThree(uint8_t* d, const uint8_t* s, int width) {
  int x = 0;
#if BIX_HAVE_AVX2_UNITS
  if (bix::HasAvx2()) x = bix::avx2::MeanOfThreeBytes(d, s, width);
#endif
  for (; x < width; ++x) {
    const uint8_t* p = s + 3 * int64_t(x);
    d[x] = uint8_t((uint16_t(p[0]) + p[1] + p[2] + 1) / 3);
  }
}

// ImgReduceChannels on 8-bit pixels of 2..kMaxByteChannels channels, dst
// checked by the caller.
int ReduceBytes(BixImg* dst, const BixImg* src, int mode) {
  const int w = src->width, c = src->channels;
  for (int y = 0; y < src->height; ++y) {
    const uint8_t* s = bix::RowAddress(*src, y);
    uint8_t* d = bix::RowAddress(*dst, y);
    if (mode == OP_MEAN && c == 3) {
      MeanOfThree(d, s, w);
      continue;
    }
    for (int x = 0; x < w; ++x, s += c) {
      if (mode == OP_MEAN) {
        uint32_t sum = 0;
        for (int k = 0; k < c; ++k) sum += s[k];
        d[x] = uint8_t((sum + uint32_t(c / 2)) / uint32_t(c));
        continue;
      }
      uint8_t lo = s[0], hi = s[0];
      for (int k = 1; k < c; ++k) {
        lo = s[k] < lo ? s[k] : lo;
        hi = s[k] > hi ? s[k] : hi;
      }
      d[x] = mode == OP_MINIMUM ? lo : mode == OP_MAXIMUM ? hi : uint8_t(hi - lo);
    }
  }
  return IMG_OK;
}

// Folds channels 0..channels-1 of the transposed per-element image t into acc
// with op (minimum or maximum).
int FoldChannels(BixImg* acc, const BixImg* t, int channels, int op) {
  BixImg first{}, next{};
  int r = ImgViewRowStep(&first, t, 0, channels, -1);
  if (r != IMG_OK) return r;
  r = ImgViewRowStep(&next, t, 1, channels, -1);
  if (r != IMG_OK) return r;
  r = ImgBinaryOp(acc, &first, &next, op);
  for (int c = 2; c < channels && r == IMG_OK; ++c) {
    r = ImgViewRowStep(&next, t, c, channels, -1);
    if (r == IMG_OK) r = ImgBinaryOp(acc, acc, &next, op);
  }
  return r;
}

}  // namespace

extern "C" int ImgReduceChannels(BixImg* dst, const BixImg* src, int mode) {
  if (ImgCheck(dst) != IMG_OK || ImgCheck(src) != IMG_OK) return IMG_E_ARGUMENT;
  if (dst->channels != 1) return IMG_E_ARGUMENT;
  // One value per source pixel, of the source's type: anything else would
  // resample or convert behind the caller's back.
  if (dst->width != src->width || dst->height != src->height || ImgCompareElementType(dst, src) != 0)
    return IMG_E_ARGUMENT;
  if (src->channels == 1) return ImgCopy(dst, src);
  if (mode != OP_MEAN && mode != OP_MINIMUM && mode != OP_MAXIMUM && mode != OP_ABSDIFF) return IMG_E_UNSUPPORTED;
  if (ImgTypeOf(src) == TYP_UINT8 && src->channels <= kMaxByteChannels && dst->memorySpace == 0 &&
      src->memorySpace == 0)
    return ReduceBytes(dst, src, mode);

  BixImg perElement{};
  int r = ImgViewChannelsAsWidth(&perElement, src);
  if (r != IMG_OK) return r;
  if (mode == OP_MEAN) return ImgResize(dst, &perElement, INTERP_NEAREST);
  if (mode != OP_MINIMUM && mode != OP_MAXIMUM && mode != OP_ABSDIFF) return IMG_E_UNSUPPORTED;
  if (ImgIsNonEmpty(dst) == 0) return IMG_OK;

  BixImg t{}, acc{}, spread{};
  BixImgGuard tGuard(&t), accGuard(&acc), spreadGuard(&spread);
  r = ImgCloneLayoutTransposed(&t, &perElement, 1);
  if (r == IMG_OK) r = ImgCloneLayoutTransposed(&acc, dst, 1);
  if (r == IMG_OK && mode == OP_ABSDIFF) r = ImgCloneLayout(&spread, &acc, 1);
  if (r == IMG_OK) r = ImgTranspose(&t, &perElement);
  if (r != IMG_OK) return r;

  if (mode == OP_ABSDIFF) {
    r = FoldChannels(&acc, &t, src->channels, OP_MINIMUM);
    if (r == IMG_OK) r = FoldChannels(&spread, &t, src->channels, OP_MAXIMUM);
    if (r == IMG_OK) r = ImgBinaryOp(&spread, &spread, &acc, OP_SUB);
    return r == IMG_OK ? ImgTranspose(dst, &spread) : r;
  }
  r = FoldChannels(&acc, &t, src->channels, mode);
  return r == IMG_OK ? ImgTranspose(dst, &acc) : r;
}
