// AVX2 loops of the Gaussian blur's passes: the product of one weight with a
// row of elements, stored or added into a row of float sums, and the rounding
// of 8-bit means. Each returns how many elements it did (a multiple of 8);
// the caller's element loop does the rest.
#ifndef BIX_FILTER_GAUSSIAN_AVX2_H
#define BIX_FILTER_GAUSSIAN_AVX2_H

#include <cstdint>

namespace bix::avx2 {

// sums[j] = weight * in[j] (first) or sums[j] += weight * in[j], in float.
int64_t GaussianTapBytes(float* sums, const uint8_t* in, float weight, int64_t n, bool first);
int64_t GaussianTapFloats(float* sums, const float* in, float weight, int64_t n, bool first);
// out[j] = the 8-bit mean sums[j] / weightSum, rounded half up and saturated.
int64_t GaussianStoreBytes(uint8_t* out, const float* sums, float weightSum, int64_t n);
// All count taps at once, the sums held in registers: out[j] = weights[0] *
// taps[0][j], then + weights[k] * taps[k][j] for k = 1 .. count - 1, each
// product and sum rounded to float as the tap loops round them; for bytes the
// sum is then stored as GaussianStoreBytes stores it. count >= 1.
int64_t GaussianSumFloats(float* out, const float* const* taps, const float* weights, int count, int64_t n);
int64_t GaussianSumBytes(uint8_t* out, const uint8_t* const* taps, const float* weights, int count,
                         float weightSum, int64_t n);

}  // namespace bix::avx2

#endif  // BIX_FILTER_GAUSSIAN_AVX2_H
