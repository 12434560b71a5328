// Small helpers for the image tests: owned images, random pixels and naive
// pixel access by bit offset.
#ifndef IMAGE_TEST_UTIL_H
#define IMAGE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bix_image.h"

namespace testutil {

// Address of row y of any image or view (a negative stride walks upwards).
inline uint8_t* RowOf(const BixImg& img, int y) { return bix::RowAddress(img, y); }

// An image that owns its pixels for the test's lifetime. The default one is
// empty, for a test that sets up its own layout (a bottom-up stride, say).
struct Owned {
  BixImg img{};
  Owned() = default;
  Owned(int w, int h, int c, ImgElementType t) { EXPECT_EQ(ImgSetup(&img, w, h, c, t, 0, 1), 0); }
  ~Owned() { ImgFree(&img); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  uint8_t* Row(int y) const { return RowOf(img, y); }
};

inline int64_t Bpp(const BixImg& img) {
  return img.depth == 0 ? img.channels : 8LL * img.depth * img.channels;
}

// Every byte of every row, including the bytes up to the stride, random.
inline void Randomize(const BixImg& img, uint32_t seed) {
  std::mt19937 gen(seed);
  const int64_t s = img.stride < 0 ? -int64_t(img.stride) : img.stride;
  for (int y = 0; y < img.height; ++y) {
    uint8_t* r = RowOf(img, y);
    for (int64_t i = 0; i < s; ++i) r[i] = uint8_t(gen());
  }
}

inline bool GetBit(const BixImg& img, int y, int64_t bit) {
  return (RowOf(img, y)[bit >> 3] >> (7 - (bit & 7))) & 1;
}

// The pixel's bits as a vector (first bit first).
inline std::vector<bool> Pixel(const BixImg& img, int x, int y) {
  const int64_t p = Bpp(img);
  std::vector<bool> bits(static_cast<size_t>(p), false);
  for (int64_t b = 0; b < p; ++b) bits[size_t(b)] = GetBit(img, y, x * p + b);
  return bits;
}

// A snapshot of every byte of every row up to |stride|.
inline std::vector<uint8_t> Snapshot(const BixImg& img) {
  const int64_t s = img.stride < 0 ? -int64_t(img.stride) : img.stride;
  std::vector<uint8_t> out;
  for (int y = 0; y < img.height; ++y) out.insert(out.end(), RowOf(img, y), RowOf(img, y) + s);
  return out;
}

template <typename T>
T At(const BixImg& img, int x, int y, int c = 0) {
  T v;
  std::memcpy(&v, RowOf(img, y) + (int64_t(x) * img.channels + c) * int64_t(sizeof(T)), sizeof v);
  return v;
}

template <typename T>
void Set(const BixImg& img, int x, int y, int c, T v) {
  std::memcpy(RowOf(img, y) + (int64_t(x) * img.channels + c) * int64_t(sizeof(T)), &v, sizeof v);
}

}  // namespace testutil

#endif
