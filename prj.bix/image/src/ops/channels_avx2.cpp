// AVX2 loops of the channel operations: byte shuffles within 16-byte halves
// and moves of whole halves, which put every byte where the element loops
// put it. This unit alone among the channel sources is compiled with -mavx2.
#include "ops/channels_avx2.h"

#include "core/cpu_features.h"

#if BIX_HAVE_AVX2_UNITS
#ifndef __AVX2__
#error "channels_avx2.cpp must be compiled with -mavx2"
#endif
#include <immintrin.h>

#include <array>

namespace bix::avx2 {
namespace {

using Mask = std::array<int8_t, 16>;

// Within 16 bytes of four-element pixels of size e: the bytes of elements
// 0..2 of each pixel, in order, then zeros.
constexpr Mask DropMask(int e) {
  Mask m{};
  int o = 0;
  for (int p = 0; p < 16 / (4 * e); ++p)
    for (int b = 0; b < 3 * e; ++b) m[size_t(o++)] = int8_t(p * 4 * e + b);
  for (; o < 16; ++o) m[size_t(o)] = -128;
  return m;
}

// Interleaving three planes of 16 bytes into 48: the bytes of plane k that
// land in output chunk q, at their places in it (-128 elsewhere).
constexpr Mask MergeMask(int q, int k) {
  Mask m{};
  for (int i = 0; i < 16; ++i) {
    const int t = 16 * q + i;
    m[size_t(i)] = int8_t(t % 3 == k ? t / 3 : -128);
  }
  return m;
}

// The inverse: the bytes of input chunk q that belong to plane k, at their
// places in the plane.
constexpr Mask SplitMask(int q, int k) {
  Mask m{};
  for (int p = 0; p < 16; ++p) {
    const int t = 3 * p + k;
    m[size_t(p)] = int8_t(t / 16 == q ? t % 16 : -128);
  }
  return m;
}

// A mask in both halves of a vector.
inline __m256i Both(const Mask& m) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data())));
}

inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

constexpr Mask kDrop1 = DropMask(1), kDrop2 = DropMask(2), kDrop4 = DropMask(4);
constexpr Mask kMerge[3][3] = {{MergeMask(0, 0), MergeMask(0, 1), MergeMask(0, 2)},
                               {MergeMask(1, 0), MergeMask(1, 1), MergeMask(1, 2)},
                               {MergeMask(2, 0), MergeMask(2, 1), MergeMask(2, 2)}};
constexpr Mask kSplit[3][3] = {{SplitMask(0, 0), SplitMask(1, 0), SplitMask(2, 0)},
                               {SplitMask(0, 1), SplitMask(1, 1), SplitMask(2, 1)},
                               {SplitMask(0, 2), SplitMask(1, 2), SplitMask(2, 2)}};

}  // namespace

int64_t DropFourth(uint8_t* d, const uint8_t* s, int64_t pixels, int elementSize) {
  if (elementSize != 1 && elementSize != 2 && elementSize != 4) return 0;
  const __m256i mask = Both(elementSize == 1 ? kDrop1 : elementSize == 2 ? kDrop2 : kDrop4);
  // Each half keeps 12 of its 16 bytes; the 32-bit moves put the two sets of
  // 12 side by side.
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const int64_t step = 32 / (4 * elementSize);  // pixels per 32 bytes in, 24 out
  int64_t j = 0;
  for (; j + step <= pixels; j += step) {
    const __m256i v =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load(s + j * 4 * elementSize), mask), gather);
    uint8_t* out = d + j * 3 * elementSize;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(v, 1));
  }
  return j;
}

int MergeThreeBytes(uint8_t* d, const uint8_t* r, const uint8_t* g, const uint8_t* b, int width) {
  __m256i m[3][3];
  for (int q = 0; q < 3; ++q)
    for (int k = 0; k < 3; ++k) m[q][k] = Both(kMerge[q][k]);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    // Each half interleaves 16 pixels: the low halves pixels x..x+15, the
    // high halves the next 16.
    const __m256i pr = Load(r + x), pg = Load(g + x), pb = Load(b + x);
    __m256i o[3];
    for (int q = 0; q < 3; ++q)
      o[q] =
          _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(pr, m[q][0]), _mm256_shuffle_epi8(pg, m[q][1])),
                          _mm256_shuffle_epi8(pb, m[q][2]));
    uint8_t* out = d + 3 * int64_t(x);
    Store(out, _mm256_permute2x128_si256(o[0], o[1], 0x20));
    Store(out + 32, _mm256_permute2x128_si256(o[2], o[0], 0x30));
    Store(out + 64, _mm256_permute2x128_si256(o[1], o[2], 0x31));
  }
  return x;
}

namespace {

// The three planes of 32 three-byte pixels at in: plane k of pixels 0..15 in
// the low half, of pixels 16..31 in the high half.
inline void SplitPlanes(const uint8_t* in, const __m256i (&m)[3][3], __m256i (&planes)[3]) {
  const __m256i v0 = Load(in), v1 = Load(in + 32), v2 = Load(in + 64);
  // Chunk q of pixels x..x+15 in the low half, of the next 16 in the high.
  const __m256i c[3] = {_mm256_permute2x128_si256(v0, v1, 0x30), _mm256_permute2x128_si256(v0, v2, 0x21),
                        _mm256_permute2x128_si256(v1, v2, 0x30)};
  for (int k = 0; k < 3; ++k)
    planes[k] = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(c[0], m[k][0]), _mm256_shuffle_epi8(c[1], m[k][1])),
        _mm256_shuffle_epi8(c[2], m[k][2]));
}

void SplitMasks(__m256i (&m)[3][3]) {
  for (int k = 0; k < 3; ++k)
    for (int q = 0; q < 3; ++q) m[k][q] = Both(kSplit[k][q]);
}

}  // namespace

int SplitThreeBytes(uint8_t* r, uint8_t* g, uint8_t* b, const uint8_t* s, int width) {
  __m256i m[3][3];
  SplitMasks(m);
  uint8_t* planes[3] = {r, g, b};
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i p[3];
    SplitPlanes(s + 3 * int64_t(x), m, p);
    for (int k = 0; k < 3; ++k) Store(planes[k] + x, p[k]);
  }
  return x;
}

int MeanOfThreeBytes(uint8_t* d, const uint8_t* s, int width) {
  __m256i m[3][3];
  SplitMasks(m);
  const __m256i one = _mm256_set1_epi16(1);
  // x / 3 = (x * 43691) >> 17 for every x below 98304; the sums stay below 766.
  const __m256i third = _mm256_set1_epi16(int16_t(43691 - 65536));
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i p[3];
    SplitPlanes(s + 3 * int64_t(x), m, p);
    // Sixteen-bit sums of the low and high eight bytes of each half; the
    // pack below puts them back in the same order.
    __m256i sums[2];
    for (int h = 0; h < 2; ++h) {
      const auto widen = [&](__m256i v) {
        return h == 0 ? _mm256_unpacklo_epi8(v, zero) : _mm256_unpackhi_epi8(v, zero);
      };
      const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(widen(p[0]), widen(p[1])),
                                           _mm256_add_epi16(widen(p[2]), one));
      sums[h] = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, third), 1);
    }
    Store(d + x, _mm256_packus_epi16(sums[0], sums[1]));
  }
  return x;
}

}  // namespace bix::avx2
#endif
