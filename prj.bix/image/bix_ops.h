// Whole-image operations of the image library: the overlap test, copy, mirror,
// quarter turns, fill, transposition, channel merge/separate/copy and the
// element-type conversion.
//
// Every function returns an int: IMG_OK (0) or a negative BixErr code. Image
// arguments are pointers, the destination first. None of the operations
// allocates its destination: the caller passes one that holds pixels of the
// required layout. An empty destination (width, height or channels 0) is
// success with nothing written.
#ifndef BIX_OPS_H
#define BIX_OPS_H

#include "bix_image.h"

#ifdef __cplusplus
extern "C" {
#endif

// How the pixel blocks of two images a (written) and b (read) lie in memory.
typedef enum ImgOverlapFlags {
  OVERLAP_TOP_DOWN = 1,   // a may be written first row to last, each row of b read just before
  OVERLAP_BOTTOM_UP = 2,  // the same from the last row to the first
  OVERLAP_ROWS_APART = 4  // row i of a and row i of b share no byte
} ImgOverlapFlags;

// Stores in *result one of 7 (blocks apart, or rows interleaving without
// touching), 3 (same first row and stride), 5, 1 or 0 (any other overlap).
// Looks at the descriptors only, never at pixel data.
int ImgOverlap(int* result, const BixImg* a, const BixImg* b);

// Copies every pixel of src into dst; the layouts must be equal (stride and
// address aside). Overlapping blocks are resolved (through a temporary copy of
// src where needed). In 1-bit images the bits of a row's partial last byte
// that lie beyond the row are never changed.
int ImgCopy(BixImg* dst, const BixImg* src);

// Mirrors src into dst: axis 0 upside down, axis 1 left to right. The layouts
// must be equal; dst may be src. Other axes: IMG_E_ARGUMENT (an empty dst: 0).
int ImgFlip(BixImg* dst, const BixImg* src, int axis);

// Rotates src clockwise by quarters x 90 degrees (any int, negative ones too:
// -1 is 3). For odd counts dst has src's layout with width and height exchanged;
// a non-square image cannot be rotated onto itself by an odd count.
int ImgRotateQuarters(BixImg* dst, const BixImg* src, int quarters);

// Sets every pixel from the byte pattern value[0..valueBytes-1], repeated along
// each row. valueBytes 0 means one pixel; for 1-bit images whose channel count
// is not a multiple of 8 the pixel's bits are read from the most significant
// bit of value[0] on. The value may point into the image itself.
int ImgFill(BixImg* img, const void* value, int valueBytes);
// Sets every bit of every pixel to 0.
int ImgFillZero(BixImg* img);

// Writes dst(x, y) = src(y, x). dst has src's layout with width and height
// exchanged; it may be src (square images) or overlap it.
int ImgTranspose(BixImg* dst, const BixImg* src);

// dst's channels become the channels of srcs[0..count-1] in list order. Every
// source has dst's width, height, element type and memory space; the channel
// counts add up to dst's.
int ImgMergeChannels(BixImg* dst, const BixImg* const* srcs, int count);
// The inverse: each dsts[i] receives its share of src's channels in list order.
int ImgSeparateChannels(BixImg* const* dsts, const BixImg* src, int count);
// Destination channel dstChannels[i] becomes a copy of source channel
// srcChannels[i], in list order (a channel named twice ends with the later
// entry). The other destination channels keep their values. dst and src share
// width, height and element type; dst may be src.
int ImgCopyChannels(BixImg* dst, const BixImg* src, const int* dstChannels, const int* srcChannels,
                    int count);

// Converts src into dst, which has src's layout with its own element type.
// Integers saturate to the destination range; reals go to integers rounded
// half away from zero (into unsigned types: v <= 0 or NaN gives 0, else
// v + 0.5 truncated) and saturated. Pairs with TYP_UINT1 or TYP_REAL16 other
// than a same-type copy: IMG_E_UNSUPPORTED.
int ImgConvert(BixImg* dst, const BixImg* src);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BIX_OPS_H
