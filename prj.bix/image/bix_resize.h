// Image resize: shrinking by area averaging, enlarging by nearest neighbour or
// bilinear interpolation.
#ifndef BIX_RESIZE_H
#define BIX_RESIZE_H

#include "bix_image.h"

#ifdef __cplusplus
extern "C" {
#endif

// Scales src to the size of dst, which the caller prepared with src's depth,
// format and channel count (for example with ImgCloneLayoutWithSize).
//
// A shrinking dimension is always averaged: every source row (column) goes
// whole to the destination row (column) that contains its centre, and each
// destination element is the mean of what it received, rounded by the rules of
// its element type (unsigned: halves up; signed: halves away from zero; 64-bit
// integers: truncated; reals: the real quotient). Rows are averaged before
// columns, so a two-dimensional shrink of an integer image rounds twice.
// A growing dimension is interpolated by method (INTERP_NEAREST or
// INTERP_BILINEAR); a resize that grows one dimension and shrinks the other
// shrinks first.
//
// Returns IMG_OK, IMG_E_ARGUMENT for invalid or mismatched images,
// IMG_E_UNSUPPORTED for a method other than the two (also at equal sizes), for
// TYP_UINT1 with a size change and for TYP_REAL16 apart from equal sizes and
// nearest-neighbour enlargement; IMG_E_ALLOC when a work image cannot be had.
// The images must not share pixel memory unless their sizes are equal.
int ImgResize(BixImg* dst, const BixImg* src, ImgInterpolation method);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BIX_RESIZE_H
