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

// Calls f with a value-initialised element of the C++ type behind an element
// type; the ten arithmetic types only. Anything else answers IMG_E_UNSUPPORTED.
template <class F>
int VisitArithmeticType(int type, F&& f) {
  switch (type) {
    case TYP_UINT8:
      return f(uint8_t{});
    case TYP_INT8:
      return f(int8_t{});
    case TYP_UINT16:
      return f(uint16_t{});
    case TYP_INT16:
      return f(int16_t{});
    case TYP_UINT32:
      return f(uint32_t{});
    case TYP_INT32:
      return f(int32_t{});
    case TYP_REAL32:
      return f(float{});
    case TYP_UINT64:
      return f(uint64_t{});
    case TYP_INT64:
      return f(int64_t{});
    case TYP_REAL64:
      return f(double{});
    default:
      return IMG_E_UNSUPPORTED;
  }
}

// Converts count consecutive elements of type srcType into dstType by the
// rules of ImgConvert. IMG_E_UNSUPPORTED for a pair without a kernel.
int ConvertLine(int srcType, int dstType, const void* src, void* dst, int count);

// Channels 0..2 of a four-channel src into a three-channel dst, by one direct
// loop per element size. IMG_E_UNSUPPORTED for 1-bit images.
int ImgDropFourthChannel(BixImg* dst, const BixImg* src);

}  // namespace bix

#endif
