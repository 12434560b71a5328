// Neighbourhood filters of the image library.
//
// Every function returns an int: IMG_OK (0) or a negative BixErr code. Image
// arguments are BixImg pointers, destinations first, then the source, then the
// parameters, then the border mode. The caller allocates every destination.
// No state between calls and no locks.
#ifndef BIX_FILTER_H
#define BIX_FILTER_H

#include "bix_image.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Gradient --------------------------------------------------------------

// ImgGradient: horizontal and vertical derivatives by central differences,
//   dx(x, y) = src(x + 1, y) - src(x - 1, y),
//   dy(x, y) = src(x, y + 1) - src(x, y - 1),
// neither halved nor widened: each difference is ImgBinaryOp with OP_SUB on
// region views, so TYP_INT8 and TYP_INT16 saturate, 32/64-bit integers wrap
// and reals follow IEEE; TYP_REAL16 fails with ImgBinaryOp's IMG_E_UNSUPPORTED.
//   dx, dy  destinations with src's layout (width, height, channels, element
//           type, memory space), or null to skip that derivative. They must
//           not share pixels with src or with each other (IMG_E_ARGUMENT).
//   src     a signed or real image with pixels; unsigned sources give
//           IMG_E_ARGUMENT.
//   method  1 (central differences), the only method; others
//           IMG_E_UNSUPPORTED before anything is written.
//   border  the edge columns of dx (edge rows of dy):
//           BORDER_MIRROR  one-sided differences, dx(0) = src(1) - src(0) and
//                          dx(w-1) = src(w-1) - src(w-2) (the image reflected
//                          with its edge repeated; one column gives 0);
//           BORDER_NONE    0;
//           others         IMG_E_UNSUPPORTED, after the inner columns of dx
//                          (or, without dx, the inner rows of dy) are written.
// With no destination, or a source of width or height 0, the call is IMG_OK
// with nothing written (src must still be a valid signed or real image with
// pixels). Note: a single-pixel edge column with several channels is refused
// by ImgBinaryOp, so a one-row multi-channel source with dx under
// BORDER_MIRROR (or of width 3 under BORDER_NONE) gives IMG_E_UNSUPPORTED; the
// same for dy on a one-column source.
int ImgGradient(BixImg* dx, BixImg* dy, const BixImg* src, int method, ImgBorderMode border);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BIX_FILTER_H
