// Binarisation of page images: turns an 8-bit page into a bi-level text mask
// (0 painted, 255 paper), as the split schemes do before they build layers.
#ifndef SUNDER_BINARIZE_H
#define SUNDER_BINARIZE_H

#include "bix_image.h"

#ifdef __cplusplus
extern "C" {
#endif

// BinarizeImage: dst = the text mask of src by the named method.
//   dst     one-channel TYP_UINT8 image of src's width and height, with pixels.
//   src     TYP_UINT8 page, any channel count.
//   method  the method name, then parameters, each introduced by ';' and
//           written key=value (names and keys case-sensitive; every piece is
//           cut to its first word):
//             "auto"                       local-contrast enhancement, a
//                                          scored contrast stretch, a
//                                          two-class threshold and a 3 x 3
//                                          majority clean-up; parameters are
//                                          ignored; a multi-channel page is
//                                          painted where any channel is.
//             "adaptive;gamma=1.0"         two-class threshold of the
//                                          gamma-mapped histogram.
//             "local;wing=50;coef=128;noise=10"  threshold from the mean and
//                                          deviation of a (2 wing + 1)^2
//                                          window (a wing above the page's
//                                          larger side is taken as that
//                                          side); deviation <= noise is paper.
//             "global;threshold=128"       paper where src > threshold
//                                          (clamped to 0..255).
//           The last three average the channels of a multi-channel page first.
// Returns 0; -1 for a null or empty method, an unknown name, a bad image or a
// bad parameter value (gamma <= 0, negative wing); -4 when "auto" finds no
// contrast (a page of one value); image library codes pass through.
// A parameter text that cannot be read as its type ("gamma=abc") takes the
// parameter's default, as the split scheme options do.
int BinarizeImage(BixImg* dst, const BixImg* src, const char* method);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // SUNDER_BINARIZE_H
