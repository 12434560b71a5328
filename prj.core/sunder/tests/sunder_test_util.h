// Small owned images and pixel access for the splitting library's tests.
#ifndef SUNDER_TESTS_SUNDER_TEST_UTIL_H
#define SUNDER_TESTS_SUNDER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>

#include "bix_image.h"
#include "bix_ops.h"

namespace sundertest {

// An allocated image, freed with the test.
struct Image {
  Image(int width, int height, int channels, ImgElementType type = TYP_UINT8) {
    EXPECT_EQ(0, ImgSetup(&img, width, height, channels, type, 0, 1));
    // The zero fill is skipped when setup produced no pixels, so a failed setup is reported once
    // and not followed by a second failing call.
    if (img.pixels) {
      EXPECT_EQ(0, ImgFillZero(&img));
    }
  }
  ~Image() { ImgFree(&img); }
  // Copying is deleted because each Image frees its pixels in its destructor, and a copy would
  // free them twice.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  template <typename T = uint8_t>
  T* row(int y) const {
    return static_cast<T*>(ImgRowPointer(&img, y, BORDER_NONE, nullptr));
  }
  template <typename T = uint8_t>
  T& at(int x, int y, int c = 0) const {
    return row<T>(y)[x * img.channels + c];
  }
  void fill(uint8_t value) {
    for (int y = 0; y < img.height; ++y)
      for (int i = 0; i < img.width * img.channels; ++i) row(y)[i] = value;
  }
  BixImg img{};
};

inline uint8_t At(const BixImg& img, int x, int y, int c = 0) {
  return static_cast<const uint8_t*>(ImgRowPointer(&img, y, BORDER_NONE, nullptr))[x * img.channels + c];
}

inline int CountBelow(const BixImg& img, int level) {
  int n = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) n += At(img, x, y) < level;
  return n;
}

}  // namespace sundertest

#endif  // SUNDER_TESTS_SUNDER_TEST_UTIL_H
