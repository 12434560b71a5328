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
#ifndef __cplusplus
#include <stdbool.h>
#endif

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

// ---- Box filter and integral image -----------------------------------------

// ImgBoxFilter: every element becomes the mean of its channel over a window of
// (2 rx + 1) columns by (2 ry + 1) rows centred on the pixel; the image is
// extended beyond its edges by repeating the edge pixels.
//   dst     destination with src's width, height, channel count and element
//           type. It may be src or overlap it in any way: dst is written only
//           after every source element has been read.
//   src     source image.
//   rx, ry  horizontal and vertical radius, >= 0.
//   border  BORDER_EDGE only.
// Returns IMG_OK; IMG_E_ARGUMENT for a null image, a negative radius, missing
// pixels, or sizes or channel counts that differ or are not positive;
// IMG_E_UNSUPPORTED for element types that differ or are TYP_UINT1 or
// TYP_REAL16, and for a border other than BORDER_EDGE; IMG_E_ALLOC when the
// work memory (two passes' worth of the image plus one row of sums) cannot be
// obtained. In all of these dst is untouched.
// Notes:
//   - rx = ry = 0 is ImgCopy(dst, src) whatever the border mode and type.
//   - The result is two rounded one-dimensional means, vertical first, not a
//     single rounded mean of the whole window: integer types round each pass
//     half up (unsigned) or half away from zero (signed); TYP_UINT64 and
//     TYP_INT64 sum and divide in double precision (exact while the sums stay
//     below 2^53; quotients outside the type's range saturate); TYP_REAL32
//     and TYP_REAL64 divide without rounding.
//   - The cost per element does not depend on the radii. Window sums must fit
//     the running sums: 32 bits for the 8- and 16-bit types (TYP_UINT16 and
//     TYP_INT16 up to a radius of 32767), 64 bits for the 32-bit types.
int ImgBoxFilter(BixImg* dst, const BixImg* src, int rx, int ry, ImgBorderMode border);

// IntegralTypesCompatible: whether ImgIntegral accepts the pair of element
// types (dst, src), from the depth and format fields alone. Accepted when the
// formats are equal and dst is at least as deep, or dst is real and at least
// as deep, or src is an integer type and dst is deeper. A real source never
// goes into an integer destination; integers of equal depth and different
// signedness are refused. False for a null pointer.
bool IntegralTypesCompatible(const BixImg* dst, const BixImg* src);

// ImgIntegral: the summed-area table of src. For every pixel (x, y) and
// channel c, dst(x, y, c) is the sum of src(x', y', c) over 0 <= x' <= x and
// 0 <= y' <= y (inclusive; no extra zero row or column). Row 0 is the row the
// pixel pointer addresses, whatever the sign of the stride.
//   dst  src's width, height and channel count, an element type that
//        IntegralTypesCompatible accepts for src's. It may be src itself (the
//        integral then replaces the image); any other overlap is unsupported.
//   src  source image.
// Arithmetic happens in dst's type: integer sums wrap modulo 2^(8 depth), a
// signed source being sign-extended first (so -1 summed into TYP_UINT16 gives
// 65535); real sums are rounded to dst's type at every store, columns summed
// first, then rows.
// Returns IMG_OK; IMG_E_ARGUMENT for a null image, an invalid descriptor, a
// refused type pair, missing pixels, or sizes or channel counts that differ or
// are not positive (dst untouched); IMG_E_UNSUPPORTED when either type is
// TYP_UINT1 or TYP_REAL16 (dst untouched); IMG_E_ALLOC when work memory is
// short, and IMG_E_UNSUPPORTED for a dst in another memory space: both after
// the column sums were written, which the caller then discards.
int ImgIntegral(BixImg* dst, const BixImg* src);

// ---- End of box filter and integral image ----------------------------------

// ---- Gaussian blur and difference of Gaussians -----------------------------

// ImgGaussianBlur: convolves every channel with a sampled, normalised
// Gaussian, first along columns (sigmaY), then along rows (sigmaX).
//   dst           caller-allocated, src's layout; may be src itself (any other
//                 overlap of the two pixel blocks is not supported)
//   src           any element type but TYP_UINT1 and TYP_REAL16
//   sigmaX        standard deviation along rows, >= 0; 0 skips that pass
//   sigmaY        standard deviation along columns, >= 0; 0 skips that pass
//   border        ImgBorderMode (1..5)
//   borderValue   one value per channel, read under BORDER_CONSTANT only
// Returns IMG_OK or a negative BixErr (see the top of this file); both sigmas
// 0 return ImgCopy's result, without the border checks. A NaN sigma is
// IMG_E_ARGUMENT.
// Notes:
//   - A pass with sigma s uses r = max(1, trunc(3 s + 0.5)) rows on either
//     side (s = 0.49 gives 1, 0.5 gives 2, 1 gives 3) and the weights
//     exp(-i^2 / (2 s^2)), i = -r..r, divided by their sum.
//   - Weights and sums are floats (24-bit precision, so 32-bit integers lose
//     their low bits), doubles for TYP_UINT64, TYP_INT64 and TYP_REAL64.
//   - Integer results round half up (unsigned; negative means give 0) or half
//     away from zero (signed), saturated to the type's range. TYP_INT8 means
//     of -2.5 and 2.5 give -3 and 3; TYP_UINT8 254.6 gives 255.
//   - Under BORDER_NONE each window is cut to the image and the mean taken
//     over the rows inside, so a constant image stays constant under every
//     mode but BORDER_CONSTANT.
//   - Nothing is written when the arguments are refused; if the horizontal
//     pass fails (memory), dst holds the vertical result where the horizontal
//     pass had not finished.
int ImgGaussianBlur(BixImg* dst, const BixImg* src, double sigmaX, double sigmaY, ImgBorderMode border,
                    const void* borderValue);

// ImgDifferenceOfGaussians: dst = blur(src, sigma1) - blur(src, sigma2), each
// blur with the same sigma in both directions, subtracted by ImgBinaryOp with
// OP_SUB in src's element type: TYP_UINT8 and TYP_UINT16 lose the negative
// half (0), TYP_INT8 and TYP_INT16 saturate, reals keep the sign.
//   dst      caller-allocated, src's layout; may be src itself
//   sigma1   >= 0; sigma2 >= 0 (0 means src itself)
//   border, borderValue  as ImgGaussianBlur
// Returns IMG_OK, IMG_E_ALLOC when the two work images (each the size of src)
// cannot be had, or the first failure of a blur or the subtraction (dst then
// undefined). Refusals of types, sigmas and layouts come before any work.
int ImgDifferenceOfGaussians(BixImg* dst, const BixImg* src, double sigma1, double sigma2, ImgBorderMode border,
                             const void* borderValue);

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
