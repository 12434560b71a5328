// Element-wise arithmetic of the image library: binary operations with
// saturation or wrap-around, scale-convert into any element type, channel
// reduction, histogram, extrema, threshold, unary operations and contrast
// stretching.
//
// Every function returns 0 on success or a negative BixErr code. Image
// arguments are BixImg pointers, the destination (or the outputs) first.
// Destinations are never allocated here: the caller passes one that already
// holds pixels of the required layout.
#ifndef BIX_ARITH_H
#define BIX_ARITH_H

#include "bix_image.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Element-wise operation codes shared by binary arithmetic, channel reduction,
// unary operations and the Hough combine.
typedef enum ImgOp {
  OP_MINIMUM = 1,    // the smaller value (ties and NaN give the first operand)
  OP_MAXIMUM = 2,    // the larger value (ties and NaN give the first operand)
  OP_ADD = 3,        // a + b
  OP_SUB = 4,        // a - b
  OP_ABSDIFF = 5,    // |a - b|; in channel reduction the spread max - min
  OP_MUL = 6,        // a * b
  OP_MEAN = 7,       // channel mean (channel reduction only)
  OP_MAGNITUDE = 8,  // sqrt(a^2 + b^2)
  OP_DIV = 9,        // a / b, integer types rounded to the nearest
  OP_SUMSQ = 10,     // a^2 + b^2
  OP_ABS = 11,       // |a| (unary operations only)
  OP_SQRT = 12       // square root (unary operations only)
} ImgOp;

// ImgBinaryOp: dst = op(a, b) element by element.
//   dst  destination with pixels; its element type picks the arithmetic:
//        8/16-bit integers saturate, 32/64-bit integers wrap around, reals
//        follow IEEE. TYP_UINT1 and TYP_REAL16 give IMG_E_UNSUPPORTED.
//   a    first operand, dst's layout (strides may differ).
//   b    second operand, dst's layout, or a single value (1 x 1, one channel,
//        dst's element type) combined with every element of a. A single pixel
//        with dst's channel count (> 1) gives IMG_E_UNSUPPORTED.
//   op   OP_MINIMUM..OP_ABSDIFF and OP_MUL for every class; OP_DIV for the
//        wrap-around and real classes; OP_MAGNITUDE and OP_SUMSQ for those
//        classes with a full-size b only. Anything else: IMG_E_UNSUPPORTED.
// dst may be a or b. An empty dst is IMG_E_ARGUMENT. On failure nothing is
// written. Integer OP_DIV by 0 gives 0; the signed minimum divided by -1 gives
// the minimum (wrap-around); a signed OP_MAGNITUDE whose wrapped sum of
// squares is negative gives 0.
int ImgBinaryOp(BixImg* dst, const BixImg* a, const BixImg* b, int op);

// ImgScaleConvert: dst = scale * src + shift, converted into dst's element
// type. Integer destinations clamp to their range (NaN and -inf give the lower
// limit) and truncate toward zero, except TYP_UINT8 from TYP_UINT8/TYP_UINT16
// (single precision, rounded half to even; scale exactly 1/256 with shift 0
// takes the high byte of TYP_UINT16) and TYP_UINT8 from TYP_REAL32 (single
// precision, rounded half up). A real dst whose type equals src's or whose
// depth exceeds src's is converted with ImgConvert and scaled in place; a
// TYP_REAL16 dst then fails with IMG_E_UNSUPPORTED after the conversion wrote
// it. src must match dst's width, height, channels and memory space; dst may
// be src.
int ImgScaleConvert(BixImg* dst, const BixImg* src, double scale, double shift);

// ImgReduceChannels: one channel per pixel from all of src's channels.
//   mode OP_MINIMUM, OP_MAXIMUM, OP_ABSDIFF (largest minus smallest) or
//        OP_MEAN (channel mean as the area-averaging resize rounds it);
//        other modes IMG_E_UNSUPPORTED. A one-channel src is copied whatever
//        the mode.
// dst: one channel, src's width, height and element type (else IMG_E_ARGUMENT).
int ImgReduceChannels(BixImg* dst, const BixImg* src, int mode);

// ImgHistogram256: bins[v] = number of pixels of value v of a one-channel
// TYP_UINT8 image. The first count entries are cleared first; count >= 256.
int ImgHistogram256(int* bins, int count, const BixImg* src);

// ImgExtrema: the smallest and largest element over all pixels and channels,
// each written as one value of src's element type. A NaN never replaces the
// current extreme (a NaN first element stays). TYP_UINT1 and TYP_REAL16 give
// IMG_E_UNSUPPORTED.
int ImgExtrema(void* smallest, void* largest, const BixImg* src);

// ImgThreshold: dst = 255 where src >= threshold, else 0; with invert, 255
// where src < threshold. The threshold is one value of src's element type.
// Both images have one channel and one size; dst is TYP_UINT8 (else
// IMG_E_UNSUPPORTED). A NaN element counts as not below the threshold.
int ImgThreshold(BixImg* dst, const BixImg* src, const void* threshold, bool invert);

// ImgUnaryOp: dst = op(src) element by element, dst of src's layout (dst may
// be src).
//   OP_ABS   signed integers wrap (the minimum stays itself), unsigned types
//            are copied, reals lose their sign.
//   OP_SQRT  reals only; negative values give 0, NaN stays NaN. Unsigned
//            integer types give IMG_E_UNSUPPORTED, signed ones IMG_E_FAILURE.
// TYP_UINT1, TYP_REAL16 and other ops give IMG_E_FAILURE.
int ImgUnaryOp(BixImg* dst, const BixImg* src, int op);

// ImgAutoContrast: stretches a one-channel TYP_UINT8 image so that the level
// where the low cut-off is passed goes to 0 and the one below where the high
// cut-off is passed goes to 255. Level 0 never counts toward the low cut-off.
// The cut-offs are fractions of the pixel count; outside 0..1, or no range
// left between them: IMG_E_FAILURE. dst may be src.
int ImgAutoContrast(BixImg* dst, const BixImg* src, double lowFraction, double highFraction);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BIX_ARITH_H
