// Conversions between 1-bit and 8-bit rows and images. A set bit is white
// (255 when widened); the first value of a row sits in the most significant
// bit of its first byte.
#include <array>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// Whole source bytes sixteen at a time: each byte is repeated over eight
// lanes, and a lane becomes 0xFF where its bit (7 down to 0) is set, which is
// the table's entry for that byte. Answers how many bytes it did.
int UnpackWholeBytes(uint8_t* dst, const uint8_t* src, int whole, uint8_t flip) {
  int b = 0;
#ifdef __SSE2__
  const __m128i bits = _mm_set1_epi64x(int64_t(0x0102040810204080));
  const __m128i flipV = _mm_set1_epi8(char(flip));
  for (; b + 16 <= whole; b += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + b));
    const __m128i pairs[2] = {_mm_unpacklo_epi8(x, x), _mm_unpackhi_epi8(x, x)};
    uint8_t* out = dst + int64_t(b) * 8;
    for (int h = 0; h < 2; ++h) {
      const __m128i quads[2] = {_mm_unpacklo_epi16(pairs[h], pairs[h]),
                                _mm_unpackhi_epi16(pairs[h], pairs[h])};
      for (int q = 0; q < 2; ++q) {
        const __m128i eights[2] = {_mm_unpacklo_epi32(quads[q], quads[q]),
                                   _mm_unpackhi_epi32(quads[q], quads[q])};
        for (int e = 0; e < 2; ++e) {
          const __m128i lanes = _mm_cmpeq_epi8(_mm_and_si128(eights[e], bits), bits);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(lanes, flipV));
          out += 16;
        }
      }
    }
  }
#else
  (void)dst, (void)src, (void)whole, (void)flip;
#endif
  return b;
}

// Entry v is v with its eight bits in reverse order.
struct ReverseTable {
  std::array<uint8_t, 256> bytes{};
  constexpr ReverseTable() {
    for (int v = 0; v < 256; ++v)
      for (int k = 0; k < 8; ++k)
        if ((v >> k) & 1) bytes[v] |= uint8_t(0x80 >> k);
  }
};
constexpr ReverseTable kReverse;

// Sixteen values at a time into two whole bytes: a value at or above the
// limit (the unsigned maximum of it and the limit is itself) gives its lane's
// bit of the byte mask, lane 0 in the lowest bit, which the reverse table
// turns into the first value in the highest bit. Answers how many values it
// did.
int PackWholeBytes(uint8_t* dst, const uint8_t* src, int count, uint8_t limit, bool invert) {
  int j = 0;
#ifdef __SSE2__
  const __m128i limitV = _mm_set1_epi8(char(limit));
  const int flip = invert ? 0xFFFF : 0;
  for (; j + 16 <= count; j += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
    const int set = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, limitV), x)) ^ flip;
    dst[j / 8] = kReverse.bytes[set & 0xFF];
    dst[j / 8 + 1] = kReverse.bytes[(set >> 8) & 0xFF];
  }
#else
  (void)dst, (void)src, (void)count, (void)limit, (void)invert;
#endif
  return j;
}

}  // namespace

int PackRowBits(uint8_t* dst, const uint8_t* src, int threshold, int count, bool invert) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  const uint8_t limit = uint8_t(threshold & 0xFF);
  const uint8_t setBit = invert ? 0 : 1;
  int j = PackWholeBytes(dst, src, count, limit, invert);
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
  int b = UnpackWholeBytes(dst, src, whole, flip);
  // The rest of the whole bytes eight values at a time: the table entry as
  // one word, flipped as one word.
  const uint64_t flipWord = invert ? ~uint64_t(0) : 0;
  for (; b < whole; ++b) {
    uint64_t word;
    std::memcpy(&word, kExpand.bytes[src[b]].data(), 8);
    word ^= flipWord;
    std::memcpy(dst + int64_t(b) * 8, &word, 8);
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
