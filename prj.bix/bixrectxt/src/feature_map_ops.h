// Image operations that only the feature engines use. They follow the image
// library's conventions: BixImg descriptors, the destination first, a BixErr
// code as result.
#ifndef BIXRECTXT_FEATURE_MAP_OPS_H
#define BIXRECTXT_FEATURE_MAP_OPS_H

#include "bix_image.h"

// A step's result as the feature operations and engines give it: success as
// it is, memory running out as IMG_E_ALLOC, so that callers can tell it from
// an image they cannot work on, and any other failure as IMG_E_FAILURE.
inline int StepResult(int status) {
  return status == IMG_OK || status == IMG_E_ALLOC ? status : IMG_E_FAILURE;
}

extern "C" {

// ImgChannelTransform
// Per pixel, dst channel j = offsets[j] + sum over k of matrix[j][k] * src
// channel k.
//   dst      TYP_REAL32 image of src's size, any number (>= 1) of channels
//   src      image with dst's layout apart from the channel count
//   matrix   one row of src-channel weights per dst channel
//   offsets  one value per dst channel
// Returns 0; -1 for a null argument, an invalid descriptor, missing pixels, a
// layout other than src's (channels aside) or an empty dst; -3 for a dst
// outside memory space 0 or of another element type; -2 when the working
// pixel cannot be allocated.
// Notes: the sum is formed in float in channel order: the accumulator starts
// at the offset rounded to float, and each product is rounded to float before
// it is added. dst may be src (each pixel is read before it is written).
int ImgChannelTransform(BixImg* dst, const BixImg* src, const double* const* matrix, const double* offsets);

// ImgResizeCenterSample
// Nearest-pixel resampling of src to dst's size: dst row i takes source row
// (int)((i + 0.5) * srcHeight / dstHeight + 0.5) - 1, column j likewise, with
// every channel of the pixel.
//   dst  image with src's channel count and element type, any size
//   src  image of at least one pixel when dst is not empty
// Returns 0; -1 for a null argument, missing pixels, an empty src with a
// non-empty dst or a dst of another layout; -3 for 1-bit images; -4 when the
// layout cannot be formed; -2 when the column table cannot be allocated.
// Notes: 26 rows into 13 take rows 0, 2, ..., 24; equal sizes copy. For a src
// smaller than dst the rule gives index -1 for the first row or column; the
// index is clamped to the image, so that row or column repeats the edge.
int ImgResizeCenterSample(BixImg* dst, const BixImg* src);

// ImgWeakestChannelGradient
// Per pixel the central-difference gradient (dx, dy) of the channel of src
// whose squared magnitude dx^2 + dy^2 is smallest; the earlier channel on ties.
//   dx, dy       one layout between them: one channel, src's size and element
//                type
//   src          signed or real image, any channel count
//   border       the gradient's border mode (BORDER_MIRROR or BORDER_NONE)
//   borderValue  not used
// Returns 0 (also for an src of width or height 0, with nothing written); -1
// for unequal or multi-channel dx/dy, an unsigned or invalid src, or sizes
// that differ; -2 when a temporary cannot be allocated; -4 when it cannot be
// formed otherwise; a filter's code.
int ImgWeakestChannelGradient(BixImg* dx, BixImg* dy, const BixImg* src, ImgBorderMode border,
                              const void* borderValue);

// ImgStructureTensor
// out[0] = G(gx gx), out[1] = G(gx gy), out[2] = G(gy gy) for the gradient
// (gx, gy) of src and the Gaussian G with sigmaX, sigmaY; with centred the
// products of the smoothed gradients are subtracted, giving the local
// covariance G(g g^T) - G(g) G(g)^T.
//   out          three images of src's layout
//   src          signed or real image
//   border       gradient and blur border mode; borderValue for the blur
// Returns 0, -1 for a null or mismatched argument, -2 when a temporary cannot
// be allocated (-4 when it cannot be formed otherwise), or the first failing
// step's code (outputs then partly written).
int ImgStructureTensor(BixImg* const out[3], const BixImg* src, double sigmaX, double sigmaY, bool centred,
                       ImgBorderMode border, const void* borderValue);

// ImgColorStructureTensor
// As ImgStructureTensor, with the gradient of ImgWeakestChannelGradient, so
// src may have any channel count; out[0..2] have src's single-channel layout.
int ImgColorStructureTensor(BixImg* const out[3], const BixImg* src, double sigmaX, double sigmaY,
                            bool centred, ImgBorderMode border, const void* borderValue);

// ImgOrientedEdgeStrength
// Edge strength across one axis: src smoothed along the edges (alongSigma),
// differentiated across them, made absolute and smoothed across them
// (acrossSigma), all under BORDER_MIRROR. Axis 1 measures vertical edges
// (x derivative), any other axis horizontal ones (y derivative).
//   dst  without pixels: becomes a new single-channel TYP_REAL32 image of
//        src's size that the caller frees with ImgFree; with pixels: must be
//        that layout already, and is written in place
//   src  single-channel TYP_REAL32 image
// Returns 0; -1 for a null argument, an src without pixels or a dst with
// pixels of another layout; -3 for an src other than TYP_REAL32; -2 when
// memory runs out; -4 for any other later failure (a multi-channel src among
// them).
int ImgOrientedEdgeStrength(int axis, double alongSigma, double acrossSigma, BixImg* dst, const BixImg* src);

// ImgWeakestChannelEdgeStrength
// Both oriented edge strengths of the channel of src whose sum of squares
// vertical^2 + horizontal^2 is smallest, per pixel.
//   vertical, horizontal  one single-channel TYP_REAL32 layout of src's size
//   src                   TYP_REAL32 image, any channel count
// Returns 0 (also for an empty src); -1 for mismatched outputs or an invalid,
// unsigned src; otherwise the first failing step's code.
int ImgWeakestChannelEdgeStrength(BixImg* vertical, BixImg* horizontal, const BixImg* src, double alongSigma,
                                  double acrossSigma);

}  // extern "C"

#endif  // BIXRECTXT_FEATURE_MAP_OPS_H
