// Conversions between 1-bit and 8-bit rows and images. A set bit is white
// (255 when widened); the first value of a row sits in the most significant
// bit of its first byte.
#include <array>
#include <cstring>

#include "core/descriptor_internal.h"
#include "io/file_internal.h"

namespace bix {

namespace {

// Entry v holds the eight bytes of bits 7..0 of v: 0xFF for a set bit.
struct ExpandTable {
  std::array<std::array<uint8_t, 8>, 256> bytes{};
  constexpr ExpandTable() {
    for (int v = 0; v < 256; ++v)
      for (int k = 0; k < 8; ++k) bytes[v][k] = (v >> (7 - k)) & 1 ? 0xFF : 0x00;
  }
};
constexpr ExpandTable kExpand;

}  // namespace

int PackRowBits(uint8_t* dst, const uint8_t* src, int threshold, int count, bool invert) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  const uint8_t limit = uint8_t(threshold & 0xFF);
  const uint8_t setBit = invert ? 0 : 1;
  int j = 0;
  for (; j + 8 <= count; j += 8) {
    uint8_t byte = 0;
    for (int k = 0; k < 8; ++k) byte |= uint8_t((src[j + k] < limit ? setBit ^ 1 : setBit) << (7 - k));
    dst[j / 8] = byte;
  }
  if (j < count) {
    uint8_t byte = dst[j / 8];
    for (int k = 0; j + k < count; ++k) {
      const uint8_t mask = uint8_t(0x80 >> k);
      const bool on = (src[j + k] < limit) ? !setBit : setBit;
      byte = on ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
    }
    dst[j / 8] = byte;
  }
  return IMG_OK;
}

int UnpackRowBits(uint8_t* dst, const uint8_t* src, int count, bool invert) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  const uint8_t flip = invert ? 0xFF : 0x00;
  const int whole = count / 8;
  for (int b = 0; b < whole; ++b) {
    const auto& entry = kExpand.bytes[src[b]];
    for (int k = 0; k < 8; ++k) dst[b * 8 + k] = entry[k] ^ flip;
  }
  const int rest = count % 8;
  if (rest > 0) {
    // The padding bits after the last value are masked off before the byte
    // picks its table entry: they may never have been written.
    const auto& entry = kExpand.bytes[src[whole] & uint8_t(0xFF00 >> rest)];
    for (int k = 0; k < rest; ++k) dst[whole * 8 + k] = entry[k] ^ flip;
  }
  return IMG_OK;
}

int CopyRowBits(uint8_t* dst, const uint8_t* src, int count, bool invert) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  const int whole = count / 8;
  if (invert) {
    for (int b = 0; b < whole; ++b) dst[b] = uint8_t(~src[b]);
  } else if (whole > 0) {
    std::memmove(dst, src, size_t(whole));
  }
  const int rest = count % 8;
  if (rest > 0) {
    const uint8_t mask = uint8_t(0xFF00 >> rest);  // the first rest bits
    const uint8_t value = invert ? uint8_t(~src[whole]) : src[whole];
    dst[whole] = uint8_t((dst[whole] & ~mask) | (value & mask));
  }
  return IMG_OK;
}

}  // namespace bix

using namespace bix;

namespace {

// dst and src one-channel images with pixels of the given types, dst at
// least as large as src.
bool FitsConversion(const BixImg* dst, const BixImg* src, int dstType, int srcType) {
  if (!IsValid(dst) || !IsValid(src) || !dst->pixels || !src->pixels) return false;
  if (ImgTypeOf(dst) != dstType || ImgTypeOf(src) != srcType) return false;
  if (dst->channels != 1 || src->channels != 1) return false;
  return dst->width >= src->width && dst->height >= src->height;
}

}  // namespace

extern "C" {

int ImgPackBits(BixImg* dst, const BixImg* src, int threshold) {
  if (!FitsConversion(dst, src, TYP_UINT1, TYP_UINT8)) return IMG_E_ARGUMENT;
  for (int y = 0; y < src->height; ++y) {
    const int rc = PackRowBits(RowAddress(*dst, y), RowAddress(*src, y), threshold, src->width, false);
    if (rc != IMG_OK) return rc;
  }
  return IMG_OK;
}

int ImgUnpackBits(BixImg* dst, const BixImg* src) {
  if (!FitsConversion(dst, src, TYP_UINT8, TYP_UINT1)) return IMG_E_ARGUMENT;
  for (int y = 0; y < src->height; ++y) {
    const int rc = UnpackRowBits(RowAddress(*dst, y), RowAddress(*src, y), src->width, false);
    if (rc != IMG_OK) return rc;
  }
  return IMG_OK;
}

}  // extern "C"
