// Internals of the Gaussian blur, open to its tests: the radius and weights
// of a pass and the conversion of a weighted mean into an element.
#ifndef BIX_FILTER_GAUSSIAN_INTERNAL_H
#define BIX_FILTER_GAUSSIAN_INTERNAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "bix_image.h"

namespace bix {

// The precision of the weights and sums: float, except double for the 64-bit
// element types, whose values a float cannot hold to the unit.
template <class T>
using WeightOf = std::conditional_t<sizeof(T) == 8, double, float>;

// Radius of a pass with standard deviation sigma > 0.
inline int GaussianRadius(double sigma) {
  const double r = std::trunc(3.0 * sigma + 0.5);
  if (!(r < double(INT32_MAX / 4))) return -1;  // a window no image can use
  return std::max(1, int(r));
}

// The 2r + 1 weights for offsets -r .. r: exp(-i^2 / (2 sigma^2)) rounded to W,
// divided by their running sum (kept in W, added from -r to r).
template <class W>
int GaussianWeights(W* weights, double sigma, int r) {
  if (!weights || r < 1) return IMG_E_ARGUMENT;
  const double twoSigmaSq = sigma * (sigma + sigma);
  W sum = 0;
  for (int k = 0; k <= 2 * r; ++k) {
    const double i = double(k - r);
    weights[k] = W(std::exp(-(i * i) / twoSigmaSq));
    sum += weights[k];
  }
  for (int k = 0; k <= 2 * r; ++k) weights[k] /= sum;
  return IMG_OK;
}

// A weighted mean v as an element of T: integers rounded (unsigned half up,
// negative values 0; signed half away from zero) and saturated; reals as
// they are. The 8- and 16-bit types round as trunc(v +- 0.5) in float; the
// wider ones round exactly, since v + 0.5 in the working precision would
// already be rounded for large values.
template <class T, class W>
inline T StoreMean(W v) {
  if constexpr (std::is_floating_point_v<T>) {
    return T(v);
  } else {
    constexpr T lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    if constexpr (sizeof(T) <= 2) {
      // Branch-free, so that the row loop runs in vector registers: the
      // half added away from zero, then the range clamp (means of the 8- and
      // 16-bit types are never NaN).
      const W t = std::is_unsigned_v<T> ? v + W(0.5) : v + std::copysign(W(0.5), v);
      return T(std::min(std::max(t, W(lo)), W(hi)));
    } else {
      // W(hi) rounds up to 2^bits, so every v at or above it saturates.
      if (!(v < W(hi))) return hi;
      if constexpr (std::is_unsigned_v<T>) {
        if (!(v > 0)) return 0;
      } else {
        if (!(v > W(lo))) return lo;
      }
      const W rounded = std::round(v);
      if (!(rounded < W(hi))) return hi;
      return T(rounded);
    }
  }
}

}  // namespace bix

#endif  // BIX_FILTER_GAUSSIAN_INTERNAL_H
