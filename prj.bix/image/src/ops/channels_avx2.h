// AVX2 loops of the channel operations (channels_avx2.cpp, compiled with
// -mavx2). Callers check HasAvx2() first. Each does the leading pixels of a
// row and answers how many it did; the caller's loops finish the row with the
// same results.
#ifndef BIX_OPS_CHANNELS_AVX2_H
#define BIX_OPS_CHANNELS_AVX2_H

#include <cstdint>

namespace bix::avx2 {

// Elements 0..2 of each four-element pixel into three-element pixels, for
// element sizes 1, 2 and 4 (else 0). d may be s (it never runs ahead of s).
int64_t DropFourth(uint8_t* d, const uint8_t* s, int64_t pixels, int elementSize);

// Three byte planes into one three-channel byte row, and the inverse.
int MergeThreeBytes(uint8_t* d, const uint8_t* r, const uint8_t* g, const uint8_t* b, int width);
int SplitThreeBytes(uint8_t* r, uint8_t* g, uint8_t* b, const uint8_t* s, int width);

// The mean (r + g + b + 1) / 3 of each three-byte pixel, as the channel
// reduction rounds it.
int MeanOfThreeBytes(uint8_t* d, const uint8_t* s, int width);

}  // namespace bix::avx2

#endif  // BIX_OPS_CHANNELS_AVX2_H
