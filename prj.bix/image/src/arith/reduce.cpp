// Channel reduction (ImgReduceChannels): one value per pixel from all of its
// channels.
//
// The channels are folded as whole-image operations rather than pixel by
// pixel: the per-element view of the source (channels laid out along the row)
// is transposed, so that channel c of every pixel is every channels-th row of
// the transposed image, and those row-step views are combined with
// ImgBinaryOp into a transposed accumulator. The mean is an area-averaging
// resize of the per-element view down to one value per pixel.
#include "bix_arith.h"
#include "bix_ops.h"
#include "bix_resize.h"

namespace {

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
