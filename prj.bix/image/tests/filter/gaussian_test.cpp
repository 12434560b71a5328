// Gaussian blur and difference of Gaussians against a double-precision
// reference (two rounded one-dimensional passes, vertical first), for every
// element type and border mode, plus the exact radius, rounding and
// saturation cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "filter/gaussian_internal.h"
#include "arith/arith_fixtures.h"
#include "bix_filter.h"
#include "filter/border_reference.h"
#include "bix_ops.h"

using namespace arith_test;
using filter_test::kModes;
using filter_test::MapCoord;

namespace {

// A mean as an element of T, rounded and saturated exactly (double).
template <class T>
T RoundTo(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return T(v);
  } else {
    const double lo = double(std::numeric_limits<T>::min()), hi = double(std::numeric_limits<T>::max());
    if (std::is_unsigned_v<T> && v <= 0) return 0;
    const double r = std::round(v);
    if (r >= hi) return std::numeric_limits<T>::max();
    if (r <= lo) return std::numeric_limits<T>::min();
    return T(r);
  }
}

// One Gaussian pass in double along columns (vertical) or rows, the window
// extended by the mode (constant: the channel's border value; none: cut and
// renormalised), rounded to T.
template <class T>
std::vector<T> RefPass(const std::vector<T>& src, int w, int h, int ch, double sigma, bool vertical,
                       ImgBorderMode mode, const T* border) {
  if (sigma == 0) return src;
  const int r = std::max(1, int(std::trunc(3 * sigma + 0.5)));
  std::vector<T> out(src.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < ch; ++c) {
        double sum = 0, weights = 0;
        for (int i = -r; i <= r; ++i) {
          const double wi = std::exp(-double(i) * i / (2 * sigma * sigma));
          const int yy = vertical ? MapCoord(y + i, h, mode) : y;
          const int xx = vertical ? x : MapCoord(x + i, w, mode);
          double v;
          if (yy < 0 || xx < 0) {
            if (mode == BORDER_NONE) continue;
            v = double(border[c]);
          } else {
            v = double(src[(size_t(yy) * w + xx) * ch + c]);
          }
          sum += wi * v;
          weights += wi;
        }
        out[(size_t(y) * w + x) * ch + c] = RoundTo<T>(sum / weights);
      }
    }
  }
  return out;
}

template <class T>
std::vector<T> RefBlur(const std::vector<T>& src, int w, int h, int ch, double sx, double sy,
                       ImgBorderMode mode, const T* border) {
  return RefPass(RefPass(src, w, h, ch, sy, true, mode, border), w, h, ch, sx, false, mode, border);
}

// Values the float (or double) sums hold to well below a unit: full range
// for integers, +-1000 for reals.
template <class T>
std::vector<T> Sample(size_t n, std::mt19937_64& rng) {
  std::vector<T> v = RandomValues<T>(n, rng);
  if constexpr (std::is_floating_point_v<T>) {
    std::uniform_real_distribution<double> d(-1000, 1000);
    for (auto& x : v) x = T(d(rng));
  }
  return v;
}

// The largest difference the working precision allows: a unit of rounding in
// each pass (integers), plus the relative error of float (or double) sums.
template <class T>
double Tolerance(const std::vector<T>& values) {
  double peak = 0;
  for (T v : values) peak = std::max(peak, std::fabs(double(v)));
  const double relative = sizeof(T) == 8 ? 1e-13 : 2e-6;
  return (std::is_floating_point_v<T> ? 0.0 : 2.0) + relative * peak;
}

template <class T>
::testing::AssertionResult Near(const std::vector<T>& got, const std::vector<T>& want, double tolerance) {
  if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < got.size(); ++i) {
    const double d = std::fabs(double(got[i]) - double(want[i]));
    if (!(d <= tolerance)) {
      return ::testing::AssertionFailure() << "element " << i << ": got " << double(got[i]) << ", want "
                                           << double(want[i]) << " (tolerance " << tolerance << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

std::string Case(ImgBorderMode mode, int ch, double sx, double sy) {
  return "mode " + std::to_string(mode) + ", channels " + std::to_string(ch) + ", sigmaX " +
         std::to_string(sx) + ", sigmaY " + std::to_string(sy);
}

template <class T>
class GaussianTest : public ::testing::Test {};

using ElementTypes =
    ::testing::Types<uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, float, uint64_t, int64_t, double>;
TYPED_TEST_SUITE(GaussianTest, ElementTypes);

// One pass each way, both, unequal sigmas, and windows larger than the 7 x 5
// image, under every border mode, one and three channels.
TYPED_TEST(GaussianTest, MatchesDoubleReference) {
  using T = TypeParam;
  constexpr int w = 7, h = 5;
  const double sigmas[][2] = {{0, 0}, {1, 0}, {0, 1}, {0.7, 1.3}, {2, 0.5}, {3, 3}};
  std::mt19937_64 rng(7);
  for (int ch : {1, 3}) {
    Owned src(w, h, ch, TypeOf<T>()), dst(w, h, ch, TypeOf<T>());
    const std::vector<T> values = Sample<T>(size_t(w) * h * ch, rng);
    Fill(src.img, values);
    const std::vector<T> border = Sample<T>(3, rng);
    const double tolerance = Tolerance(values) + Tolerance(border);
    for (ImgBorderMode mode : kModes) {
      for (const auto& s : sigmas) {
        SCOPED_TRACE(Case(mode, ch, s[0], s[1]));
        ASSERT_EQ(ImgGaussianBlur(&dst.img, &src.img, s[0], s[1], mode, border.data()), IMG_OK);
        EXPECT_TRUE(
            Near(Values<T>(dst.img), RefBlur(values, w, h, ch, s[0], s[1], mode, border.data()), tolerance));
      }
    }
  }
}

// The horizontal pass runs along the rows; it must give what the vertical
// pass gives on the transposed image, bit for bit, under every border mode
// that supplies the columns outside a row, with windows wider than the row,
// on odd sizes and one or three channels, from a bottom-up source.
TYPED_TEST(GaussianTest, RowPassEqualsColumnPassOfTheTransposedImage) {
  using T = TypeParam;
  std::mt19937_64 rng(23);
  const int sizes[][2] = {{7, 5}, {1, 4}, {13, 3}};
  for (int ch : {1, 3}) {
    for (const auto& size : sizes) {
      const int w = size[0], h = size[1];
      Owned src(w, h, ch, TypeOf<T>()), flipped(w, h, ch, TypeOf<T>()), dst(w, h, ch, TypeOf<T>());
      Owned turned(h, w, ch, TypeOf<T>()), turnedDst(h, w, ch, TypeOf<T>()), back(w, h, ch, TypeOf<T>());
      const std::vector<T> values = Sample<T>(size_t(w) * h * ch, rng);
      Fill(src.img, values);
      ASSERT_EQ(ImgFlip(&flipped.img, &src.img, 0), IMG_OK);
      BixImg bottomUp{};
      ASSERT_EQ(ImgViewFlipped(&bottomUp, &flipped.img), IMG_OK);
      ASSERT_EQ(ImgTranspose(&turned.img, &src.img), IMG_OK);
      const std::vector<T> border = Sample<T>(3, rng);
      for (ImgBorderMode mode : {BORDER_EDGE, BORDER_MIRROR, BORDER_WRAP, BORDER_CONSTANT}) {
        for (double sigma : {0.8, 2.5}) {
          SCOPED_TRACE(Case(mode, ch, sigma, 0) + ", size " + std::to_string(w) + "x" + std::to_string(h));
          ASSERT_EQ(ImgGaussianBlur(&dst.img, &bottomUp, sigma, 0, mode, border.data()), IMG_OK);
          ASSERT_EQ(ImgGaussianBlur(&turnedDst.img, &turned.img, 0, sigma, mode, border.data()), IMG_OK);
          ASSERT_EQ(ImgTranspose(&back.img, &turnedDst.img), IMG_OK);
          EXPECT_TRUE(SameValues(Values<T>(dst.img), Values<T>(back.img)));
        }
      }
    }
  }
}

// Gapped and bottom-up views, and blurring in place, give what a separate
// contiguous destination gets, bit for bit.
TYPED_TEST(GaussianTest, ViewsAndInPlaceMatchSeparateDestination) {
  using T = TypeParam;
  constexpr int w = 9, h = 6, ch = 3;
  std::mt19937_64 rng(5);
  Owned src(w, h, ch, TypeOf<T>()), dst(w, h, ch, TypeOf<T>());
  const std::vector<T> values = Sample<T>(size_t(w) * h * ch, rng);
  Fill(src.img, values);
  const std::vector<T> border = Sample<T>(3, rng);
  for (ImgBorderMode mode : kModes) {
    for (const auto& s : {std::pair<double, double>{1.2, 0.8}, {0, 2}, {1.5, 0}}) {
      SCOPED_TRACE(Case(mode, ch, s.first, s.second));
      ASSERT_EQ(ImgGaussianBlur(&dst.img, &src.img, s.first, s.second, mode, border.data()), IMG_OK);
      const std::vector<T> want = Values<T>(dst.img);
      ViewSet views(src.img);
      ASSERT_EQ(ImgGaussianBlur(&views.gapped, &views.bottomUp, s.first, s.second, mode, border.data()),
                IMG_OK);
      EXPECT_TRUE(SameValues(Values<T>(views.gapped), want)) << "bottom-up source, gapped destination";
      ASSERT_EQ(ImgGaussianBlur(&views.bottomUp, &views.bottomUp, s.first, s.second, mode, border.data()),
                IMG_OK);
      EXPECT_TRUE(SameValues(Values<T>(views.bottomUp), want)) << "bottom-up in place";
      Owned tall(w, 40, ch, TypeOf<T>());  // taller than the in-place ring of rows
      const std::vector<T> tallValues = Sample<T>(size_t(w) * 40 * ch, rng);
      Fill(tall.img, tallValues);
      Owned tallDst(w, 40, ch, TypeOf<T>());
      ASSERT_EQ(ImgGaussianBlur(&tallDst.img, &tall.img, s.first, s.second, mode, border.data()), IMG_OK);
      ASSERT_EQ(ImgGaussianBlur(&tall.img, &tall.img, s.first, s.second, mode, border.data()), IMG_OK);
      EXPECT_TRUE(SameValues(Values<T>(tall.img), Values<T>(tallDst.img))) << "tall image in place";
    }
  }
}

// The arithmetic of a pass element by element, for the types summed in
// float: the products w[k] * x in window order, the first stored and each
// further one added, every step rounded to float; the mean divided by the
// weights present (REAL32: only when a row was missing) and stored.
template <class T>
std::vector<T> FloatSumPass(const std::vector<T>& src, int w, int h, int ch, double sigma, bool vertical,
                            ImgBorderMode mode, const T* border) {
  if (sigma == 0) return src;
  const int r = bix::GaussianRadius(sigma);
  std::vector<float> weights(size_t(2 * r + 1));
  EXPECT_EQ(bix::GaussianWeights(weights.data(), sigma, r), IMG_OK);
  std::vector<T> out(src.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < ch; ++c) {
        float sum = 0, weightSum = 0;
        bool first = true, missing = false;
        for (int k = 0; k <= 2 * r; ++k) {
          const int yy = vertical ? MapCoord(y + k - r, h, mode) : y;
          const int xx = vertical ? x : MapCoord(x + k - r, w, mode);
          float v;
          if (yy < 0 || xx < 0) {
            if (mode == BORDER_NONE) {
              missing = true;
              continue;
            }
            v = float(border[c]);
          } else {
            v = float(src[(size_t(yy) * w + xx) * ch + c]);
          }
          const float product = weights[size_t(k)] * v;
          sum = first ? product : sum + product;
          first = false;
          weightSum += weights[size_t(k)];
        }
        T& o = out[(size_t(y) * w + x) * ch + c];
        if constexpr (std::is_same_v<T, float>)
          o = missing ? sum / weightSum : sum;
        else
          o = bix::StoreMean<T, float>(sum / weightSum);
      }
    }
  }
  return out;
}

// The 8-bit and REAL32 passes sum whole runs of elements at once; they must
// give the element-by-element sums bit for bit, on rows long enough for the
// wide loops and their remainders, odd sizes, one and three channels, every
// border mode, from contiguous, gapped and bottom-up images.
template <class T>
void ExpectFloatSumsInWindowOrder() {
  std::mt19937_64 rng(31);
  const int sizes[][2] = {{77, 9}, {29, 14}, {5, 3}};
  const double sigmas[][2] = {{1, 1}, {0.7, 2.2}, {3, 0}, {0, 1.4}};
  for (int ch : {1, 3}) {
    for (const auto& size : sizes) {
      const int w = size[0], h = size[1];
      Owned src(w, h, ch, TypeOf<T>()), dst(w, h, ch, TypeOf<T>());
      const std::vector<T> values = Sample<T>(size_t(w) * h * ch, rng);
      Fill(src.img, values);
      ViewSet views(src.img);
      const std::vector<T> border = Sample<T>(3, rng);
      for (ImgBorderMode mode : kModes) {
        for (const auto& s : sigmas) {
          SCOPED_TRACE(Case(mode, ch, s[0], s[1]) + ", size " + std::to_string(w) + "x" + std::to_string(h));
          const std::vector<T> want =
              FloatSumPass(FloatSumPass(values, w, h, ch, s[1], true, mode, border.data()), w, h, ch, s[0], false,
                           mode, border.data());
          ASSERT_EQ(ImgGaussianBlur(&dst.img, &src.img, s[0], s[1], mode, border.data()), IMG_OK);
          EXPECT_TRUE(SameValues(Values<T>(dst.img), want)) << "contiguous";
          ASSERT_EQ(ImgGaussianBlur(&views.gapped, &views.bottomUp, s[0], s[1], mode, border.data()), IMG_OK);
          EXPECT_TRUE(SameValues(Values<T>(views.gapped), want)) << "bottom-up source, gapped destination";
        }
      }
    }
  }
}

TEST(Gaussian, BytesSumInFloatInWindowOrder) { ExpectFloatSumsInWindowOrder<uint8_t>(); }
TEST(Gaussian, FloatsSumInWindowOrder) { ExpectFloatSumsInWindowOrder<float>(); }

// The radius: an impulse in the middle of a column spreads over r rows on
// either side, with r = max(1, trunc(3 sigma + 0.5)).
TEST(Gaussian, RadiusFromSigma) {
  const struct {
    double sigma;
    int radius;
  } cases[] = {{0.1, 1}, {0.49, 1}, {0.5, 2}, {1, 3}, {1.5, 5}, {2, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE("sigma " + std::to_string(c.sigma));
    EXPECT_EQ(bix::GaussianRadius(c.sigma), c.radius);
    Owned src(1, 21, 1, TYP_REAL64), dst(1, 21, 1, TYP_REAL64);
    std::vector<double> impulse(21, 0.0);
    impulse[10] = 1;
    Fill(src.img, impulse);
    ASSERT_EQ(ImgGaussianBlur(&dst.img, &src.img, 0, c.sigma, BORDER_NONE, nullptr), IMG_OK);
    const auto out = Values<double>(dst.img);
    for (int y = 0; y < 21; ++y) EXPECT_EQ(out[y] != 0, std::abs(y - 10) <= c.radius) << "row " << y;
  }
  float weights[7];
  ASSERT_EQ(bix::GaussianWeights(weights, 1.0, 3), IMG_OK);
  float sum = 0;
  for (int k = 0; k < 7; ++k) {
    sum += weights[k];
    EXPECT_EQ(weights[k], weights[6 - k]);
  }
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
  EXPECT_EQ(bix::GaussianWeights<float>(nullptr, 1.0, 3), IMG_E_ARGUMENT);
  EXPECT_EQ(bix::GaussianWeights(weights, 1.0, 0), IMG_E_ARGUMENT);
}

// Rounding and saturation of a weighted mean into each integer type.
TEST(Gaussian, MeansRoundAndSaturate) {
  EXPECT_EQ(bix::StoreMean<int8_t>(2.5f), 3);
  EXPECT_EQ(bix::StoreMean<int8_t>(-2.5f), -3);
  EXPECT_EQ(bix::StoreMean<int8_t>(-2.49f), -2);
  EXPECT_EQ(bix::StoreMean<int8_t>(300.0f), 127);
  EXPECT_EQ(bix::StoreMean<int8_t>(-300.0f), -128);
  EXPECT_EQ(bix::StoreMean<uint8_t>(254.6f), 255);
  EXPECT_EQ(bix::StoreMean<uint8_t>(254.4f), 254);
  EXPECT_EQ(bix::StoreMean<uint8_t>(0.5f), 1);
  EXPECT_EQ(bix::StoreMean<uint8_t>(-0.3f), 0);
  EXPECT_EQ(bix::StoreMean<uint16_t>(70000.0f), 65535);
  EXPECT_EQ(bix::StoreMean<int16_t>(-32768.4f), -32768);
  EXPECT_EQ(bix::StoreMean<uint32_t>(4294967296.0f), 4294967295u);
  EXPECT_EQ(bix::StoreMean<uint32_t>(16777217.5f), 16777218u);
  EXPECT_EQ(bix::StoreMean<int32_t>(2147483648.0f), INT32_MAX);
  EXPECT_EQ(bix::StoreMean<int32_t>(-2147483648.0f), INT32_MIN);
  EXPECT_EQ(bix::StoreMean<int32_t>(-1.5f), -2);
  EXPECT_EQ(bix::StoreMean<uint64_t>(18446744073709551616.0), UINT64_MAX);
  EXPECT_EQ(bix::StoreMean<uint64_t>(4503599627370497.0), 4503599627370497u);  // 2^52 + 1 stays
  EXPECT_EQ(bix::StoreMean<int64_t>(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(bix::StoreMean<int64_t>(9223372036854775808.0), INT64_MAX);
  EXPECT_EQ(bix::StoreMean<int64_t>(-0.5), -1);
}

// A constant image keeps its value under every mode but BORDER_CONSTANT, also
// at the largest values of the 32- and 64-bit types; under BORDER_CONSTANT
// its edges move toward the border value. A tiny sigma leaves an image as it is.
TEST(Gaussian, ConstantImagesAndTinySigma) {
  auto constantKept = [](auto value, ImgBorderMode mode) {
    using T = decltype(value);
    Owned img(6, 5, 2, TypeOf<T>());
    Fill(img.img, std::vector<T>(60, value));
    EXPECT_EQ(ImgGaussianBlur(&img.img, &img.img, 1.5, 2, mode, nullptr), IMG_OK);
    EXPECT_EQ(Values<T>(img.img), std::vector<T>(60, value));
  };
  for (ImgBorderMode mode : {BORDER_EDGE, BORDER_MIRROR, BORDER_WRAP, BORDER_NONE}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    constantKept(uint8_t{200}, mode);
    constantKept(int16_t{-1234}, mode);
    constantKept(UINT32_MAX, mode);
    constantKept(INT32_MAX, mode);
    constantKept(INT32_MIN, mode);
    constantKept(UINT64_MAX, mode);
    constantKept(INT64_MIN, mode);
    constantKept(0.25f, mode);
  }
  Owned img(5, 5, 1, TYP_UINT8);
  Fill(img.img, std::vector<uint8_t>(25, 100));
  const uint8_t zero = 0;
  ASSERT_EQ(ImgGaussianBlur(&img.img, &img.img, 1, 1, BORDER_CONSTANT, &zero), IMG_OK);
  const auto out = Values<uint8_t>(img.img);
  EXPECT_LT(out[0], out[12]);
  EXPECT_LT(out[12], 100);

  std::mt19937_64 rng(2);
  const auto values = Sample<uint8_t>(35, rng);
  Owned src(7, 5, 1, TYP_UINT8), dst(7, 5, 1, TYP_UINT8);
  Fill(src.img, values);
  ASSERT_EQ(ImgGaussianBlur(&dst.img, &src.img, 0.1, 0.1, BORDER_CONSTANT, &zero), IMG_OK);
  EXPECT_EQ(Values<uint8_t>(dst.img), values);

  // One row with only a vertical window under BORDER_NONE: the row alone.
  Owned row(7, 1, 1, TYP_INT16), rowDst(7, 1, 1, TYP_INT16);
  const std::vector<int16_t> rowValues = {-300, 7, 12000, -5, 0, 31, 32767};
  Fill(row.img, rowValues);
  ASSERT_EQ(ImgGaussianBlur(&rowDst.img, &row.img, 0, 4, BORDER_NONE, nullptr), IMG_OK);
  EXPECT_EQ(Values<int16_t>(rowDst.img), rowValues);
}

// Difference of Gaussians: equal sigmas give 0; sigma2 = 0 gives blur - src;
// TYP_UINT8 keeps only the positive half; in place equals a separate dst.
TEST(Gaussian, DifferenceOfGaussians) {
  std::mt19937_64 rng(9);
  constexpr int w = 8, h = 6;
  const auto bytes = Sample<uint8_t>(size_t(w) * h, rng);
  Owned src(w, h, 1, TYP_UINT8), dst(w, h, 1, TYP_UINT8), blurred(w, h, 1, TYP_UINT8);
  Fill(src.img, bytes);
  ASSERT_EQ(ImgDifferenceOfGaussians(&dst.img, &src.img, 1.3, 1.3, BORDER_MIRROR, nullptr), IMG_OK);
  EXPECT_EQ(Values<uint8_t>(dst.img), std::vector<uint8_t>(size_t(w) * h, 0));

  ASSERT_EQ(ImgGaussianBlur(&blurred.img, &src.img, 1, 1, BORDER_EDGE, nullptr), IMG_OK);
  ASSERT_EQ(ImgDifferenceOfGaussians(&dst.img, &src.img, 1, 0, BORDER_EDGE, nullptr), IMG_OK);
  const auto b = Values<uint8_t>(blurred.img), d = Values<uint8_t>(dst.img);
  bool anyClipped = false;
  for (size_t i = 0; i < d.size(); ++i) {
    EXPECT_EQ(d[i], b[i] > bytes[i] ? b[i] - bytes[i] : 0) << "element " << i;
    anyClipped |= b[i] < bytes[i];
  }
  EXPECT_TRUE(anyClipped) << "the sample should have a negative half";

  const auto reals = Sample<float>(size_t(w) * h, rng);
  Owned f(w, h, 1, TYP_REAL32), fa(w, h, 1, TYP_REAL32), fb(w, h, 1, TYP_REAL32), fd(w, h, 1, TYP_REAL32);
  Fill(f.img, reals);
  ASSERT_EQ(ImgGaussianBlur(&fa.img, &f.img, 0.8, 0.8, BORDER_WRAP, nullptr), IMG_OK);
  ASSERT_EQ(ImgGaussianBlur(&fb.img, &f.img, 2, 2, BORDER_WRAP, nullptr), IMG_OK);
  ASSERT_EQ(ImgDifferenceOfGaussians(&fd.img, &f.img, 0.8, 2, BORDER_WRAP, nullptr), IMG_OK);
  const auto va = Values<float>(fa.img), vb = Values<float>(fb.img), vd = Values<float>(fd.img);
  for (size_t i = 0; i < vd.size(); ++i) EXPECT_EQ(vd[i], va[i] - vb[i]) << "element " << i;
  ASSERT_EQ(ImgDifferenceOfGaussians(&f.img, &f.img, 0.8, 2, BORDER_WRAP, nullptr), IMG_OK);
  EXPECT_TRUE(SameValues(Values<float>(f.img), vd)) << "in place";
}

// Refused arguments return their code and leave the destination untouched.
TEST(Gaussian, RefusalsLeaveDestinationUntouched) {
  Owned src(6, 4, 3, TYP_UINT8), dst(6, 4, 3, TYP_UINT8), shorter(6, 3, 3, TYP_UINT8);
  Owned s16(6, 4, 3, TYP_INT16), half(6, 4, 3, TYP_REAL16), halfDst(6, 4, 3, TYP_REAL16);
  Owned bits(6, 4, 3, TYP_UINT1), bitsDst(6, 4, 3, TYP_UINT1);
  std::mt19937_64 rng(1);
  Fill(src.img, Sample<uint8_t>(6 * 4 * 3, rng));
  BixImg noPixels = src.img;
  noPixels.pixels = nullptr;
  const double nan = std::nan("");
  using Fn = int (*)(BixImg*, const BixImg*, double, double, ImgBorderMode, const void*);
  const struct Refusal {
    const char* name;
    Fn fn;
    BixImg* dst;
    const BixImg* src;
    double s1, s2;
    int border;
    int want;
  } cases[] = {
      {"null destination", ImgGaussianBlur, nullptr, &src.img, 1, 1, BORDER_EDGE, IMG_E_ARGUMENT},
      {"null source", ImgGaussianBlur, &dst.img, nullptr, 1, 1, BORDER_EDGE, IMG_E_ARGUMENT},
      {"differing element types", ImgGaussianBlur, &s16.img, &src.img, 1, 1, BORDER_EDGE, IMG_E_ARGUMENT},
      {"half floats", ImgGaussianBlur, &halfDst.img, &half.img, 1, 1, BORDER_EDGE, IMG_E_UNSUPPORTED},
      {"bits", ImgGaussianBlur, &bitsDst.img, &bits.img, 0, 0, BORDER_EDGE, IMG_E_UNSUPPORTED},
      {"negative sigmaX", ImgGaussianBlur, &dst.img, &src.img, -1, 1, BORDER_EDGE, IMG_E_ARGUMENT},
      {"negative sigmaY", ImgGaussianBlur, &dst.img, &src.img, 1, -0.5, BORDER_EDGE, IMG_E_ARGUMENT},
      {"NaN sigma", ImgGaussianBlur, &dst.img, &src.img, nan, 1, BORDER_EDGE, IMG_E_ARGUMENT},
      {"huge sigma", ImgGaussianBlur, &dst.img, &src.img, 0, 1e12, BORDER_EDGE, IMG_E_ARGUMENT},
      {"border mode 0", ImgGaussianBlur, &dst.img, &src.img, 1, 1, 0, IMG_E_ARGUMENT},
      {"border mode 6, horizontal only", ImgGaussianBlur, &dst.img, &src.img, 1, 0, 6, IMG_E_ARGUMENT},
      {"constant without a value", ImgGaussianBlur, &dst.img, &src.img, 1, 1, BORDER_CONSTANT,
       IMG_E_ARGUMENT},
      {"destination one row short", ImgGaussianBlur, &shorter.img, &src.img, 1, 1, BORDER_EDGE,
       IMG_E_ARGUMENT},
      {"source without pixels", ImgGaussianBlur, &dst.img, &noPixels, 1, 1, BORDER_EDGE, IMG_E_ARGUMENT},
      {"DoG null destination", ImgDifferenceOfGaussians, nullptr, &src.img, 1, 2, BORDER_EDGE,
       IMG_E_ARGUMENT},
      {"DoG half floats", ImgDifferenceOfGaussians, &halfDst.img, &half.img, 1, 2, BORDER_EDGE,
       IMG_E_UNSUPPORTED},
      {"DoG negative sigma", ImgDifferenceOfGaussians, &dst.img, &src.img, 1, -2, BORDER_EDGE,
       IMG_E_ARGUMENT},
      {"DoG destination one row short", ImgDifferenceOfGaussians, &shorter.img, &src.img, 1, 2, BORDER_EDGE,
       IMG_E_ARGUMENT},
      {"DoG constant without a value", ImgDifferenceOfGaussians, &dst.img, &src.img, 1, 2, BORDER_CONSTANT,
       IMG_E_ARGUMENT},
      {"DoG source without pixels", ImgDifferenceOfGaussians, &dst.img, &noPixels, 1, 2, BORDER_EDGE,
       IMG_E_ARGUMENT},
  };
  const std::vector<uint8_t> before(6 * 4 * 3, 42);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(dst.img, before);
    EXPECT_EQ(c.fn(c.dst, c.src, c.s1, c.s2, ImgBorderMode(c.border), nullptr), c.want);
    EXPECT_EQ(Values<uint8_t>(dst.img), before);
  }
}

}  // namespace
