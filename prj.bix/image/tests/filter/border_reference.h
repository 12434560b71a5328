// How the filters' brute-force references extend an image beyond its edges.
#ifndef BIX_TESTS_FILTER_BORDER_REFERENCE_H
#define BIX_TESTS_FILTER_BORDER_REFERENCE_H

#include "bix_image.h"

namespace filter_test {

inline const ImgBorderMode kModes[] = {BORDER_EDGE, BORDER_MIRROR, BORDER_WRAP, BORDER_CONSTANT, BORDER_NONE};

// The row or column that coordinate v stands for on an axis of n under the
// mode; -1 when it lies outside and the mode names no image row.
inline int MapCoord(int v, int n, ImgBorderMode mode) {
  if (v >= 0 && v < n) return v;
  switch (mode) {
    case BORDER_EDGE:
      return v < 0 ? 0 : n - 1;
    case BORDER_MIRROR: {
      const int m = ((v % (2 * n)) + 2 * n) % (2 * n);
      return m < n ? m : 2 * n - 1 - m;
    }
    case BORDER_WRAP:
      return ((v % n) + n) % n;
    default:
      return -1;
  }
}

}  // namespace filter_test

#endif  // BIX_TESTS_FILTER_BORDER_REFERENCE_H
