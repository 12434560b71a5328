// Helpers shared by the image library's own sources: validity and sizes
// computed without 32-bit overflow.
#ifndef BIX_DESCRIPTOR_INTERNAL_H
#define BIX_DESCRIPTOR_INTERNAL_H

#include <cstdint>

#include "bix_image.h"

namespace bix {

// A type argument is accepted only in 0..11 (negative values included in the refusal).
inline bool IsTypeArgument(int type) { return static_cast<unsigned>(type) <= TYP_REAL64; }
int FormatOfType(int type);
int DepthOfType(int type);

int64_t LineBytes64(const BixImg& img);
int64_t BitsPerPixel64(const BixImg& img);
inline int64_t AbsStride(const BixImg& img) { return img.stride < 0 ? -int64_t(img.stride) : img.stride; }

bool IsLayoutValid(const BixImg* img);
bool IsValid(const BixImg* img);
bool IsEmpty(const BixImg& img);
bool IsContiguous(const BixImg& img);

// RowAddress (row y without border handling) is declared with the public
// descriptor in bix_image.h, for the other libraries' inner loops too.

}  // namespace bix

#endif
