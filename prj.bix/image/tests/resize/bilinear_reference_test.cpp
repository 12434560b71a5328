// Bilinear enlargement against a direct evaluation of its formula: every
// element type it interpolates, one and three channels, sizes whose rows end
// in every remainder of the packed loops, values over the types' whole range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

#include "bix_image.h"
#include "bix_resize.h"
#include "image_test_util.h"

using testutil::Owned;

namespace {

// Position, neighbours and weight along one dimension, step by step as the
// enlargement defines them.
struct Tap {
  int i0, i1;
  float f;
};
Tap TapOf(int x, int from, int to) {
  const double scale = double(from) / to;
  const float u = float((x + 0.5) * scale - 0.5);
  int i0 = int(u);  // toward zero
  if (i0 <= 0) i0 = 0;
  if (i0 > from - 1) i0 = from - 1;
  const int i1 = std::min(i0 + 1, from - 1);
  float f = float(double(u) - i0);
  if (!(f > 0)) f = 0;
  if (f > 1) f = 1;
  return {i0, i1, f};
}

template <typename T>
T Read(const BixImg& img, int x, int y, int k) {
  T v;
  std::memcpy(&v, testutil::RowOf(img, y) + (int64_t(x) * img.channels + k) * int64_t(sizeof(T)), sizeof v);
  return v;
}

template <typename T>
T Stored(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return T(v);
  } else {
    using L = std::numeric_limits<T>;
    if (v <= double(L::min())) return L::min();
    if (v >= double(L::max())) return L::max();
    return T(v);
  }
}

template <typename T>
void CheckAgainstFormula(ImgElementType type, int w, int h, int wd, int hd, int c, uint32_t seed) {
  const std::string what = "type " + std::to_string(type) + " " + std::to_string(w) + "x" +
                           std::to_string(h) + " -> " + std::to_string(wd) + "x" + std::to_string(hd) + " c" +
                           std::to_string(c);
  Owned src(w, h, c, type), dst(wd, hd, c, type);
  testutil::Randomize(src.img, seed);
  if constexpr (std::is_floating_point_v<T>) {
    // Finite values of a wide range instead of random bit patterns.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w * c; ++i) {
        const T v = T(dist(gen));
        std::memcpy(testutil::RowOf(src.img, y) + int64_t(i) * int64_t(sizeof(T)), &v, sizeof v);
      }
  }
  ASSERT_EQ(ImgResize(&dst.img, &src.img, INTERP_BILINEAR), IMG_OK) << what;
  for (int y = 0; y < hd; ++y) {
    const Tap ty = TapOf(y, h, hd);
    const double fy = ty.f, gy = float(1.0f - ty.f);
    for (int x = 0; x < wd; ++x) {
      const Tap tx = TapOf(x, w, wd);
      const double fx = tx.f, gx = float(1.0f - tx.f);
      for (int k = 0; k < c; ++k) {
        const double a = double(Read<T>(src.img, tx.i0, ty.i0, k)),
                     b = double(Read<T>(src.img, tx.i1, ty.i0, k));
        const double cc = double(Read<T>(src.img, tx.i0, ty.i1, k)),
                     e = double(Read<T>(src.img, tx.i1, ty.i1, k));
        const double v = ((a * gx * gy + b * fx * gy) + cc * gx * fy) + e * fx * fy;
        const T want = Stored<T>(v), got = Read<T>(dst.img, x, y, k);
        ASSERT_EQ(std::memcmp(&want, &got, sizeof(T)), 0) << what << " at " << x << "," << y << "," << k;
      }
    }
  }
}

struct SizeCase {
  int w, h, wd, hd;
};
// Exact doubling, odd factors, one-column growth and rows of every length
// modulo 16 up to past two packed steps.
constexpr SizeCase kSizes[] = {{5, 4, 10, 8}, {7, 3, 23, 5}, {13, 2, 37, 3}, {16, 1, 33, 2},
                               {3, 3, 3, 7},  {1, 2, 17, 4}, {9, 5, 40, 11}};

TEST(BilinearEnlargement, EqualsTheFormulaForEveryInterpolatedType) {
  uint32_t seed = 1;
  for (const SizeCase& s : kSizes)
    for (int c : {1, 3}) {
      CheckAgainstFormula<uint8_t>(TYP_UINT8, s.w, s.h, s.wd, s.hd, c, seed++);
      CheckAgainstFormula<int8_t>(TYP_INT8, s.w, s.h, s.wd, s.hd, c, seed++);
      CheckAgainstFormula<uint16_t>(TYP_UINT16, s.w, s.h, s.wd, s.hd, c, seed++);
      CheckAgainstFormula<int16_t>(TYP_INT16, s.w, s.h, s.wd, s.hd, c, seed++);
      CheckAgainstFormula<int32_t>(TYP_INT32, s.w, s.h, s.wd, s.hd, c, seed++);
      CheckAgainstFormula<float>(TYP_REAL32, s.w, s.h, s.wd, s.hd, c, seed++);
      CheckAgainstFormula<double>(TYP_REAL64, s.w, s.h, s.wd, s.hd, c, seed++);
      if (HasFailure()) return;
    }
}

}  // namespace
