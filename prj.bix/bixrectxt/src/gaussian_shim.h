// The image library's Gaussian blur, declared here until the library's filter
// header provides it. Replace this include by the filter header then.
#ifndef BIXRECTXT_GAUSSIAN_SHIM_H
#define BIXRECTXT_GAUSSIAN_SHIM_H

#include "bix_image.h"

extern "C" {
// Separable Gaussian smoothing of every channel, sigmaX along rows and sigmaY
// along columns; a sigma of 0 leaves that direction unsmoothed. dst has src's
// layout and may be src. borderValue is read only under BORDER_CONSTANT.
int ImgGaussianBlur(BixImg* dst, const BixImg* src, double sigmaX, double sigmaY, ImgBorderMode border,
                    const void* borderValue);
}

#endif  // BIXRECTXT_GAUSSIAN_SHIM_H
