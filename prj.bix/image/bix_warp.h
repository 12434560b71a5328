// Geometric warps of the image library: rotation about the centre, affine and
// perspective warps.
//
// Every warp maps destination to source: the centre of destination pixel
// (x, y), the continuous point (x + 0.5, y + 0.5), is carried through the
// matrix into the source, and the destination pixel takes what lies there. The
// centre of source pixel (i, j) is (i + 0.5, j + 0.5). A matrix is therefore
// the inverse of the transformation the picture undergoes. Matrices are arrays
// of doubles in row-major order.
//
// Common rules:
// - The caller allocates the destination. Its width and height are free; its
//   element type (depth and format) and channel count must be the source's.
//   Differing element types give IMG_E_UNSUPPORTED, differing channel counts
//   IMG_E_ARGUMENT.
// - The border value points to one pixel in the images' element type (channels
//   x element bytes). It is copied byte for byte into destination pixels whose
//   sample lies outside the source. Where a function allows a null border
//   value, such pixels keep what they held before the call.
// - dst may be src, or any image whose pixel pointer equals src's: the source
//   is then copied first. Any other overlap of the pixel blocks is not
//   supported.
// - Every check and allocation comes before the first pixel is written, so a
//   failure leaves the destination untouched.
// - No state between calls and no locks: different destinations may be warped
//   on different threads at once.
#ifndef BIX_WARP_H
#define BIX_WARP_H

#include "bix_image.h"

#ifdef __cplusplus
extern "C" {
#endif

// ImgWarpAffine: dst(X, Y) = src(u, v) with u = m0·X + m1·Y + m2 and
// v = m3·X + m4·Y + m5, (X, Y) the destination pixel centre.
//   dst, src       images with pixels, same element type and channel count.
//   matrix         six doubles, m0 m1 m2 / m3 m4 m5; null gives IMG_E_ARGUMENT.
//   borderValue    one pixel, or null (nearest mode only).
//   interpolation  INTERP_NEAREST: the source pixel that contains the sample
//                  point. Positions are fixed point with 8 fractional bits:
//                  the column term (x + 0.5)·m0 (and ·m3) and the row term
//                  (y + 0.5)·m1 + m2 (and ·m4 + m5) are each truncated toward
//                  zero to 1/256 pixel, so a point may land up to 2/256 pixel
//                  short of its exact place; a sample at x = -0.25 is outside,
//                  one at Ws - 0.01 takes the last column. Every element type
//                  but TYP_UINT1 and TYP_REAL16 (pixels are copied as bytes).
//                  INTERP_BILINEAR: TYP_REAL32 only (other types
//                  IMG_E_UNSUPPORTED, or IMG_E_ARGUMENT where nearest mode
//                  would refuse the layouts); the four pixels whose centres
//                  surround the point are blended with weights in 256ths of a
//                  pixel. A neighbour one column or row outside the source is
//                  the border pixel, so samples within one pixel outside the
//                  outermost centres blend the border with the edge; samples
//                  further out take the border value. A border value is
//                  required (null gives IMG_E_ARGUMENT). An empty destination
//                  is IMG_OK with nothing written; an empty source fills the
//                  destination with the border pixel.
// Returns IMG_OK; IMG_E_ARGUMENT for a null image, matrix or pixel pointer, an
// interpolation other than the two, differing channel counts, a width or
// height not positive (nearest), an element type that names no type;
// IMG_E_UNSUPPORTED for differing element types, TYP_UINT1 and TYP_REAL16;
// IMG_E_ALLOC when the column table or the in-place copy cannot be had.
// Positions are held in 64 bits, so matrices that reach far outside the image
// (or hold NaN) give border pixels rather than wrapped positions.
int ImgWarpAffine(BixImg* dst, const BixImg* src, const double matrix[6], const void* borderValue,
                  ImgInterpolation interpolation);

// ImgRotate: turns src by angle (radians) about its centre into dst: with row
// 0 shown at the top, a positive angle turns the picture counter-clockwise.
// The destination centre (Wd/2, Hd/2) maps onto the source centre (Ws/2,
// Hs/2) through the matrix (c, -s, (Ws - Wd·c + Hd·s)/2; s, c, (Hs - Wd·s -
// Hd·c)/2), c = cos(angle), s = sin(angle), handed to ImgWarpAffine with the
// other arguments unchanged (see there for the rules and results). Destination
// pixels whose sample lies outside the source take the border value, or keep
// their content when it is null (nearest mode).
int ImgRotate(BixImg* dst, const BixImg* src, double angle, const void* borderValue,
              ImgInterpolation interpolation);

// ImgWarpPerspective: dst(X, Y) = src(p / w, q / w) with p = m0·X + m1·Y + m2,
// q = m3·X + m4·Y + m5, w = m6·X + m7·Y + m8, (X, Y) the destination pixel
// centre. The column terms ((x + 0.5)·m0, ·m3, ·m6) and the row terms are
// single-precision values, their sums single precision, the quotients double.
//   dst, src       images with pixels, same element type and channel count,
//                  positive widths and heights. Every element type but
//                  TYP_UINT1 and TYP_REAL16 in both modes.
//   matrix         nine doubles, m0 .. m8; null gives IMG_E_ARGUMENT.
//   borderValue    one pixel, or null: pixels whose w is 0 or whose sample
//                  lies outside the source keep their content. It never takes
//                  part in a blend.
//   interpolation  INTERP_NEAREST: the source pixel (trunc(u), trunc(v)),
//                  truncated toward zero, so -1 < u < 0 still reads column 0.
//                  INTERP_BILINEAR: u' = u - 0.5, v' = v - 0.5; the four
//                  pixels around (u', v') must all lie inside, else the border
//                  value; so u' >= Ws - 1 (or v' >= Hs - 1) is outside and
//                  even the identity leaves the last column and row to the
//                  border. For -1 < u' < 0 the point is taken as column 0
//                  itself (no extrapolation), and likewise for rows. Integer
//                  results are truncated toward zero (a blend halfway between
//                  100 and 101 gives 100); TYP_UINT32 and TYP_INT32 blends
//                  pass through single precision; results beyond a type's
//                  range saturate.
// A sample point that is not finite (an inf or NaN matrix) counts as outside.
// Returns IMG_OK; IMG_E_ARGUMENT for a null image, matrix or pixel pointer, an
// interpolation other than the two, differing channel counts, a width or
// height not positive, an element type that names no type; IMG_E_UNSUPPORTED
// for differing element types, TYP_UINT1 and TYP_REAL16; IMG_E_ALLOC when the
// column table or the in-place copy cannot be had.
int ImgWarpPerspective(BixImg* dst, const BixImg* src, const double matrix[9], const void* borderValue,
                       ImgInterpolation interpolation);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BIX_WARP_H
