// Neighbourhood filters of the image library.
//
// Conventions shared by every filter here:
// - The destination comes first, then the source, then the parameters (the
//   horizontal one before the vertical one), then the border mode and the
//   border value.
// - The caller allocates the destination with the source's width, height,
//   channel count and element type (its stride may differ). A filter never
//   allocates, resizes or retypes it.
// - Results: IMG_OK (0) or a negative BixErr code: IMG_E_ARGUMENT for a null
//   or invalid image, differing element types, a negative parameter, a
//   destination of another layout, an image without pixels or with no rows
//   or columns, a border mode outside BORDER_EDGE..BORDER_NONE, or
//   BORDER_CONSTANT without a border value; IMG_E_UNSUPPORTED for TYP_UINT1
//   and TYP_REAL16; IMG_E_ALLOC when work memory is short.
// - Rows and columns outside the image are taken by the border mode:
//   BORDER_EDGE repeats the edge row, BORDER_MIRROR reflects the image with
//   its edge row repeated (... 1 0 | 0 1 ... h-1 | h-1 h-2 ...), BORDER_WRAP
//   wraps around, BORDER_CONSTANT uses the border value, and BORDER_NONE cuts
//   the window to the part inside the image.
// - borderValue holds one value per channel in the image's element type (one
//   byte each for TYP_UINT8, eight for TYP_REAL64, ...). It is read only under
//   BORDER_CONSTANT and may be null under every other mode.
// - The filters keep no state and take no locks: different images may be
//   filtered on different threads at once.
#ifndef BIX_FILTER_H
#define BIX_FILTER_H

#include "bix_arith.h"
#include "bix_image.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Minimum and maximum morphology ----------------------------------------
// Grey-level morphology with a centred rectangle of 2 rx + 1 columns and
// 2 ry + 1 rows; every channel is filtered by itself. The cost per pixel does
// not depend on the window size.

// ImgErode: dst(x, y, c) = the minimum of src over the window around (x, y)
// in channel c, src extended beyond its edges by the border mode.
//   dst          caller-allocated, src's layout; may be src itself
//   src          any element type but TYP_UINT1 and TYP_REAL16
//   rx, ry       horizontal and vertical radius, >= 0; both 0 copies src
//   border       ImgBorderMode (1..5)
//   borderValue  one value per channel, read under BORDER_CONSTANT only
// Returns IMG_OK or a negative BixErr (see the top of this file).
// Notes:
//   - Elements are compared in their own type (unsigned as unsigned, 64-bit
//     at full width); the result is always a value of the window or the
//     border value. Which value a window holding a NaN gives is not defined.
//   - The element type is checked before the radii: TYP_REAL16 answers
//     IMG_E_UNSUPPORTED even when both radii are 0.
//   - With both radii 0 the result is ImgCopy's, and no border checks are made.
//   - The vertical pass runs first. Nothing is written when the arguments are
//     refused; if the horizontal pass then fails (memory), dst holds the
//     vertical pass's result in the rows it had not yet filtered (it works on
//     bands of rows).
int ImgErode(BixImg* dst, const BixImg* src, int rx, int ry, ImgBorderMode border, const void* borderValue);

// ImgDilate: as ImgErode with the maximum.
int ImgDilate(BixImg* dst, const BixImg* src, int rx, int ry, ImgBorderMode border, const void* borderValue);

// ImgOpening: the dilation of the erosion of src (same radii, border mode and
// border value for both). ImgClosing: the erosion of the dilation.
// Arguments and results as ImgErode; dst may be src. The intermediate result
// lives in dst; if the second step fails, dst holds the first step's result.
int ImgOpening(BixImg* dst, const BixImg* src, int rx, int ry, ImgBorderMode border, const void* borderValue);
int ImgClosing(BixImg* dst, const BixImg* src, int rx, int ry, ImgBorderMode border, const void* borderValue);

// ImgMorphology: erosion (op OP_MINIMUM) or dilation (op OP_MAXIMUM); the
// dispatcher behind ImgErode and ImgDilate. Any other op: IMG_E_ARGUMENT.
int ImgMorphology(BixImg* dst, const BixImg* src, int rx, int ry, ImgOp op, ImgBorderMode border,
                  const void* borderValue);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BIX_FILTER_H
