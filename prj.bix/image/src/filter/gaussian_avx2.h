// AVX2 loops of the Gaussian blur's passes: the weighted sums of a window of
// rows, and for 8-bit rows their rounded means. Each returns how many
// elements it did (a multiple of 8); the caller's element loop does the rest.
#ifndef BIX_FILTER_GAUSSIAN_AVX2_H
#define BIX_FILTER_GAUSSIAN_AVX2_H

#include <cstdint>

namespace bix::avx2 {

// All count taps at once, the sums held in registers: out[j] = weights[0] *
// taps[0][j], then + weights[k] * taps[k][j] for k = 1 .. count - 1, each
// product and sum rounded to float as the tap loops round them; for bytes the
// mean sum / weightSum is then stored rounded half up and saturated.
// count >= 1.
int64_t GaussianSumFloats(float* out, const float* const* taps, const float* weights, int count, int64_t n);
int64_t GaussianSumBytes(uint8_t* out, const uint8_t* const* taps, const float* weights, int count,
                         float weightSum, int64_t n);

}  // namespace bix::avx2

#endif  // BIX_FILTER_GAUSSIAN_AVX2_H
