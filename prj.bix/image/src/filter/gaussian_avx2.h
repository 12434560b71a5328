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

}  // namespace bix::avx2

#endif  // BIX_FILTER_GAUSSIAN_AVX2_H
