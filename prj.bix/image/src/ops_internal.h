// Internal helpers of the whole-image operations, shared between their sources.
#ifndef BIX_OPS_INTERNAL_H
#define BIX_OPS_INTERNAL_H

#include <cstdint>

#include "bix_image.h"

namespace bix {

// Copies n bits, most significant bit first, from bit offset srcBit of src to
// bit offset dstBit of dst, touching no other destination bit. Returns the
// destination bit offset after the last bit written.
int64_t CopyBits(uint8_t* dst, int64_t dstBit, const uint8_t* src, int64_t srcBit, int64_t n);

// The mask of the pixel bits in a row's partial last byte (0 when the row ends
// on a byte boundary).
inline uint8_t PartialByteMask(int64_t rowBits) {
  const int rest = int(rowBits & 7);
  return rest == 0 ? 0 : uint8_t(0xFF00u >> rest);
}

}  // namespace bix

extern "C" {
// Channels 0..2 of a four-channel src into a three-channel dst, by one direct
// loop per element size. IMG_E_UNSUPPORTED for 1-bit images.
int ImgDropFourthChannel(BixImg* dst, const BixImg* src);
}

#endif
