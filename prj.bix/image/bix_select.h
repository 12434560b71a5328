// Compare-and-select: an image composed element by element from two sources
// under a comparison of two comparand images.
//
// Calling order: none; ImgSelect keeps no state and allocates nothing.
#ifndef BIX_SELECT_H
#define BIX_SELECT_H

#include "bix_image.h"

#ifdef __cplusplus
extern "C" {
#endif

// The condition of ImgSelect, a plain int. Bit 0 (1) equal, bit 1 (2) less,
// bit 2 (4) greater, bit 3 (8) compare absolute values: srcA is taken where
// comparing cmpA with cmpB gives an outcome whose bit is set. 0 and 7 take one
// source everywhere; 8, 15, negative codes and codes above 15 are refused.
typedef int ImgCompare;

enum {
  CMP_NEVER = 0,
  CMP_EQ = 1,
  CMP_LT = 2,
  CMP_LE = 3,
  CMP_GT = 4,
  CMP_GE = 5,
  CMP_NE = 6,
  CMP_ALWAYS = 7,
  CMP_ABS_EQ = 9,
  CMP_ABS_LT = 10,
  CMP_ABS_LE = 11,
  CMP_ABS_GT = 12,
  CMP_ABS_GE = 13,
  CMP_ABS_NE = 14
};

// ImgSelect
//   dst[i] = code(cmpA[i], cmpB[i]) ? srcA[i] : srcB[i]
//
// Arguments
//   dst         destination, written
//   srcA, srcB  sources: dst's element type and channel count; each is dst's
//               size or a single pixel (1 x 1, any channels)
//   cmpA, cmpB  comparands: one element type and channel count between them
//               (any type but TYP_UINT1 and TYP_REAL16 for the comparing
//               codes); the channel count is 1 or dst's; each is dst's size or
//               a single pixel
//   code        an ImgCompare code
//
// Returns IMG_OK, IMG_E_ARGUMENT (a null operand, unequal formats, a comparand
// channel count that is neither 1 nor dst's, an operand neither dst's size nor
// a single pixel), IMG_E_UNSUPPORTED (codes 8, 15 and outside 0..15; 1-bit or
// TYP_REAL16 comparands or a 1-bit destination with a comparing code; a
// single-value comparand facing a full one; a single-pixel source facing full
// comparands), IMG_E_FAILURE (a channel or single-row view cannot be made), or
// what ImgCopy / ImgFill return for codes 0 and 7 and for the whole-image
// choice.
//
// Notes
//   * One-channel comparands choose whole pixels; comparands with dst's
//     channel count choose every channel on its own.
//   * Comparisons are made in the comparand type: unsigned as unsigned, signed
//     as signed, reals by IEEE rules (a NaN makes only "not equal" true; +0
//     equals -0). Absolute values (codes 9-14) keep to the type's width:
//     INT8 -128 stays -128; UINT32 and UINT64 are negated as signed values and
//     compared unsigned, so 4294967295 counts as 1.
//   * Both comparands single values: dst becomes a copy of the chosen source,
//     or is filled with its pixel when that source is a single pixel.
//   * A single-pixel srcA with a full srcB is handled by exchanging the sources
//     under the negated code (code ^ 7); a single-value cmpA with a full cmpB by
//     exchanging the comparands under the mirrored code.
//   * dst may be the very same image as any operand (every element is read
//     before its destination element is written); other overlaps are not
//     provided for.
//   * Single-pixel comparands of several channels facing a larger destination
//     are neither single values nor full: refused with IMG_E_UNSUPPORTED.
//   * A refusal before the row loop leaves dst untouched; an error inside it
//     leaves the rows before it written. The caller's descriptors never change.
int ImgSelect(BixImg* dst, const BixImg* srcA, const BixImg* srcB, const BixImg* cmpA, const BixImg* cmpB,
              ImgCompare code);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif
