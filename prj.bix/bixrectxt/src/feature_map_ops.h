// Image operations that only the feature engines use. They follow the image
// library's conventions: BixImg descriptors, the destination first, a BixErr
// code as result.
#ifndef BIXRECTXT_FEATURE_MAP_OPS_H
#define BIXRECTXT_FEATURE_MAP_OPS_H

#include "bix_image.h"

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
// outside memory space 0 or of another element type.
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
// layout cannot be formed.
// Notes: 26 rows into 13 take rows 0, 2, ..., 24; equal sizes copy. For a src
// smaller than dst the rule gives index -1 for the first row or column; the
// index is clamped to the image, so that row or column repeats the edge.
int ImgResizeCenterSample(BixImg* dst, const BixImg* src);

}  // extern "C"

#endif  // BIXRECTXT_FEATURE_MAP_OPS_H
