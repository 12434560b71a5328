// Small owned images for the arithmetic tests: filled from values, read back,
// and turned into bottom-up or gapped views that hold the same values.
#ifndef BIX_TESTS_ARITH_FIXTURES_H
#define BIX_TESTS_ARITH_FIXTURES_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "bix_arith.h"
#include "image_test_util.h"

namespace arith_test {

template <class T>
constexpr ImgElementType TypeOf() {
  if constexpr (std::is_same_v<T, uint8_t>) return TYP_UINT8;
  if constexpr (std::is_same_v<T, int8_t>) return TYP_INT8;
  if constexpr (std::is_same_v<T, uint16_t>) return TYP_UINT16;
  if constexpr (std::is_same_v<T, int16_t>) return TYP_INT16;
  if constexpr (std::is_same_v<T, uint32_t>) return TYP_UINT32;
  if constexpr (std::is_same_v<T, int32_t>) return TYP_INT32;
  if constexpr (std::is_same_v<T, float>) return TYP_REAL32;
  if constexpr (std::is_same_v<T, uint64_t>) return TYP_UINT64;
  if constexpr (std::is_same_v<T, int64_t>) return TYP_INT64;
  if constexpr (std::is_same_v<T, double>) return TYP_REAL64;
  return TYP_UINT1;
}

// The owning image shared by every image test.
using testutil::Owned;

// The row address under the short name these tests use.
inline uint8_t* Row(const BixImg& img, int y) { return testutil::RowOf(img, y); }

template <class T>
T& At(const BixImg& img, int i) {  // i counts values row by row
  const int perRow = img.width * img.channels;
  return reinterpret_cast<T*>(Row(img, i / perRow))[i % perRow];
}

template <class T>
void Fill(const BixImg& img, const std::vector<T>& values) {
  ASSERT_EQ(values.size(), size_t(img.width) * img.height * img.channels);
  for (size_t i = 0; i < values.size(); ++i) At<T>(img, int(i)) = values[i];
}

template <class T>
std::vector<T> Values(const BixImg& img) {
  std::vector<T> out(size_t(img.width) * img.height * img.channels);
  for (size_t i = 0; i < out.size(); ++i) out[i] = At<T>(img, int(i));
  return out;
}

// Equal element for element; NaN matches any NaN.
template <class T>
bool SameValues(const std::vector<T>& x, const std::vector<T>& y) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(x[i]) && std::isnan(y[i])) continue;
      if (std::memcmp(&x[i], &y[i], sizeof(T)) != 0) return false;
    } else if (x[i] != y[i]) {
      return false;
    }
  }
  return true;
}

// Random values over T's whole range, with a share of special values.
template <class T>
std::vector<T> RandomValues(size_t n, std::mt19937_64& rng) {
  std::vector<T> v(n);
  for (auto& x : v) {
    const uint64_t bits = rng();
    if constexpr (std::is_floating_point_v<T>) {
      switch (bits % 16) {
        case 0:
          x = std::nan("");
          break;
        case 1:
          x = T(INFINITY);
          break;
        case 2:
          x = 0;
          break;
        case 3:
          x = T(-0.0);
          break;
        default:
          x = T(int64_t(bits >> 40) - (int64_t(1) << 23)) / T(64);
          break;
      }
    } else {
      std::memcpy(&x, &bits, sizeof(T));
      if (bits % 8 == 0) x = T(bits % 5);  // small values: ties, zero divisors
    }
  }
  return v;
}

// A gapped view (region of a wider image) and the same values in a bottom-up
// image, both made from a contiguous original.
struct ViewSet {
  Owned wide, flipped;
  BixImg gapped{}, bottomUp{};
  ViewSet(const BixImg& src)
      : wide(src.width + 3, src.height + 2, src.channels, ImgElementType(ImgTypeOf(&src))) {
    const int type = ImgTypeOf(&src);
    const size_t line = size_t(src.width) * src.channels * size_t(src.depth);
    EXPECT_EQ(ImgViewRegion(&gapped, &wide.img, 2, 1, src.width, src.height, 1), 0);
    EXPECT_EQ(ImgSetup(&flipped.img, src.width, src.height, src.channels, ImgElementType(type), 0, 0), 0);
    flipped.img.stride = -int32_t((line + 15) / 16 * 16);
    EXPECT_EQ(ImgAllocate(&flipped.img, 16), 0);
    bottomUp = flipped.img;
    for (int y = 0; y < src.height; ++y) {
      std::memcpy(Row(gapped, y), Row(src, y), line);
      std::memcpy(Row(bottomUp, y), Row(src, y), line);
    }
  }
};

}  // namespace arith_test

#endif  // BIX_TESTS_ARITH_FIXTURES_H
