// Histogram, extrema and threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "arith_fixtures.h"
#include "bix_arith.h"

namespace {

using namespace arith_test;

// Twenty-one pixels of 5 with three overwritten leave 18 fives and one each of 0, 200 and 255.
TEST(Histogram, CountsEveryPixelAndClearsTheTable) {
  Owned img(7, 3, 1, TYP_UINT8);
  std::vector<uint8_t> v(21, 5);
  v[0] = 0;
  v[20] = 255;
  v[9] = 200;
  Fill(img.img, v);
  ViewSet views(img.img);
  // The same pixels are read through the owning image, the gapped view and the bottom-up view, and
  // each must give the same counts.
  for (const BixImg* src : {&img.img, &views.gapped, &views.bottomUp}) {
    // Every entry starts at -7, so a count is right only if the table is zeroed first. bins[299]
    // lies past any 8-bit value yet must read 0, so the whole length passed is cleared.
    std::vector<int> bins(300, -7);
    ASSERT_EQ(ImgHistogram256(bins.data(), 300, src), 0);
    EXPECT_EQ(bins[0], 1);
    EXPECT_EQ(bins[5], 18);
    EXPECT_EQ(bins[200], 1);
    EXPECT_EQ(bins[255], 1);
    EXPECT_EQ(bins[299], 0);
  }
}

// Beside a direct count: rows of runs of one value, long and short, that
// start and end anywhere in blocks of sixteen, between noise; odd widths and
// every view kind.
TEST(Histogram, RunsAndNoiseMatchADirectCount) {
  // Row y has runs of 255 of length runs[y], each followed by one noise value.
  const size_t runs[9] = {1, 15, 16, 17, 31, 32, 33, 64, 200};  // one length per row
  for (const int w : {15, 16, 17, 40, 101}) {
    Owned img(w, 9, 1, TYP_UINT8);
    std::vector<uint8_t> v(static_cast<size_t>(w) * 9);
    uint32_t state = 5;
    for (size_t i = 0; i < v.size(); ++i) {
      // A fixed seed repeats the noise on every run, and the top byte of the state is the noise
      // value.
      state = state * 1103515245u + 12345u;
      // x % (runs[y] + 1) == runs[y] picks one column in every runs[y] + 1. With runs[y] = 15,
      // columns 15, 31, 47 and so on get noise and the 15 between them are 255. A run longer than
      // the width (200 at width 101) leaves the whole row 255.
      const size_t x = i % static_cast<size_t>(w), y = i / static_cast<size_t>(w);
      // Runs of 255 (paper), one value of noise apart.
      v[i] = x % (runs[y] + 1) == runs[y] ? static_cast<uint8_t>(state >> 24) : 255;
    }
    Fill(img.img, v);
    std::vector<int> expected(256, 0);
    // The reference counts the flat vector directly, so noise that happens to be 255 lands in the
    // same bin as the runs.
    for (const uint8_t value : v) ++expected[value];
    ViewSet views(img.img);
    for (const BixImg* src : {&img.img, &views.gapped, &views.bottomUp}) {
      std::vector<int> bins(256, -1);
      // A table of exactly 256 entries is the shortest accepted.
      ASSERT_EQ(ImgHistogram256(bins.data(), 256, src), 0);
      EXPECT_EQ(bins, expected) << "width " << w;
    }
  }
}

TEST(Histogram, Refusals) {
  Owned gray(4, 4, 1, TYP_UINT8), rgb(4, 4, 3, TYP_UINT8), wide(4, 4, 1, TYP_UINT16);
  int bins[256];
  EXPECT_EQ(ImgHistogram256(bins, 255, &gray.img), -1);  // a value could index past the table
  EXPECT_EQ(ImgHistogram256(nullptr, 256, &gray.img), -1);
  EXPECT_EQ(ImgHistogram256(bins, 256, nullptr), -1);
  // Three channels are refused as an argument error (-1).
  EXPECT_EQ(ImgHistogram256(bins, 256, &rgb.img), -1);
  // A well-formed call on an element type the histogram does not handle returns -3, apart from the
  // -1 argument errors.
  EXPECT_EQ(ImgHistogram256(bins, 256, &wide.img), -3);
}

// The sequential definition: start from the first element, replace only when
// strictly beyond.
template <class T>
void SequentialExtrema(const std::vector<T>& v, T& lo, T& hi) {
  // v must not be empty. Starting from v[0] and replacing only on strict < or > keeps a NaN first
  // element, since every comparison with NaN is false, and keeps the first of two equal zeros.
  lo = hi = v[0];
  for (T x : v) {
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }
}

template <class T>
void CheckExtrema(std::mt19937_64& rng) {
  for (int width : {1, 3, 8, 9, 17, 40}) {
    Owned img(width, 3, 2, TypeOf<T>());
    // Three rows of two channels give width * 6 elements. The extrema run over all channels
    // together.
    auto values = RandomValues<T>(size_t(width) * 6, rng);
    if constexpr (std::is_floating_point_v<T>) {
      // Extremes of zero whose sign depends on which zero comes first.
      if (width == 9) {
        // At width 9 every value is 1 except -0.0 at index 5 and +0.0 at index 11. -0.0 comes
        // first and +0.0 is not strictly less, so lo is -0.0.
        values.assign(values.size(), T(1));
        values[5] = T(-0.0);
        values[11] = T(0);
      } else if (width == 17) {
        // At width 17 every value is -1 except +0.0 at index 40 and -0.0 at index 50, so hi is
        // +0.0, the zero met first.
        values.assign(values.size(), T(-1));
        values[40] = T(0);
        values[50] = T(-0.0);
      }
    }
    Fill(img.img, values);
    T lo, hi;
    SequentialExtrema(values, lo, hi);
    ViewSet views(img.img);
    for (const BixImg* src : {&img.img, &views.gapped, &views.bottomUp}) {
      T gotLo, gotHi;
      // The results are written through pointers of the image's own element type T.
      ASSERT_EQ(ImgExtrema(&gotLo, &gotHi, src), 0);
      EXPECT_TRUE(SameValues(std::vector<T>{gotLo, gotHi}, std::vector<T>{lo, hi}))
          << ImgElementTypeName(TypeOf<T>()) << " width " << width;
    }
  }
}

TEST(Extrema, EqualsTheSequentialScanOnEveryType) {
  // One generator seeded with 3 feeds every type in turn, so the values are fixed from run to run.
  std::mt19937_64 rng(3);
  CheckExtrema<uint8_t>(rng);
  CheckExtrema<int8_t>(rng);
  CheckExtrema<uint16_t>(rng);
  CheckExtrema<int16_t>(rng);
  CheckExtrema<uint32_t>(rng);
  CheckExtrema<int32_t>(rng);
  CheckExtrema<float>(rng);
  CheckExtrema<uint64_t>(rng);
  CheckExtrema<int64_t>(rng);
  CheckExtrema<double>(rng);
}

TEST(Extrema, NamedCases) {
  Owned s16(2, 1, 1, TYP_INT16);
  Fill<int16_t>(s16.img, {-5, 7});
  int16_t lo16 = 0, hi16 = 0;
  // Signed 16-bit values must compare as signed: -5 is below 7.
  ASSERT_EQ(ImgExtrema(&lo16, &hi16, &s16.img), 0);
  EXPECT_EQ(lo16, -5);
  EXPECT_EQ(hi16, 7);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  Owned f(20, 1, 1, TYP_REAL32);
  std::vector<float> v(20, 2.f);
  // A NaN in the first element makes both results NaN, as the sequential scan does.
  v[0] = nan;
  v[7] = -3.f;
  Fill(f.img, v);
  float lo, hi;
  ASSERT_EQ(ImgExtrema(&lo, &hi, &f.img), 0);
  EXPECT_TRUE(std::isnan(lo) && std::isnan(hi)) << "a NaN first element stays";
  // With the NaN moved to index 12, it never replaces either result. The answer is -3 (index 7)
  // and 2.
  v[0] = 1.f;
  v[12] = nan;
  Fill(f.img, v);
  ASSERT_EQ(ImgExtrema(&lo, &hi, &f.img), 0);
  EXPECT_EQ(lo, -3.f);
  EXPECT_EQ(hi, 2.f);

  Owned u64(2, 1, 1, TYP_UINT64);
  // 1 << 63 is the largest value only under unsigned comparison, because read as signed it would
  // be the most negative.
  Fill<uint64_t>(u64.img, {uint64_t(1) << 63, 5});
  uint64_t lo64, hi64;
  ASSERT_EQ(ImgExtrema(&lo64, &hi64, &u64.img), 0);
  EXPECT_EQ(lo64, 5u);
  EXPECT_EQ(hi64, uint64_t(1) << 63);

  Owned bits(8, 1, 1, TYP_UINT1), half(2, 1, 1, TYP_REAL16), empty(0, 1, 1, TYP_UINT8);
  // One-bit and half-precision images are unsupported types (-3). A width-0 image and null
  // pointers are argument errors (-1).
  EXPECT_EQ(ImgExtrema(&lo, &hi, &bits.img), -3);
  EXPECT_EQ(ImgExtrema(&lo, &hi, &half.img), -3);
  EXPECT_EQ(ImgExtrema(&lo, &hi, &empty.img), -1);
  EXPECT_EQ(ImgExtrema(&lo, &hi, nullptr), -1);
  EXPECT_EQ(ImgExtrema(nullptr, &hi, &f.img), -1);
}

template <class T>
void ExpectThreshold(std::vector<T> src, T t, std::vector<uint8_t> plain) {
  Owned s(int(src.size()), 1, 1, TypeOf<T>()), d(int(src.size()), 1, 1, TYP_UINT8);
  Fill(s.img, src);
  ASSERT_EQ(ImgThreshold(&d.img, &s.img, &t, false), 0);
  EXPECT_EQ(Values<uint8_t>(d.img), plain) << ImgElementTypeName(TypeOf<T>());
  ASSERT_EQ(ImgThreshold(&d.img, &s.img, &t, true), 0);
  // With inversion every output is 255 minus the plain one, so 0 and 255 swap.
  for (auto& x : plain) x = uint8_t(255 - x);
  EXPECT_EQ(Values<uint8_t>(d.img), plain) << ImgElementTypeName(TypeOf<T>()) << " inverted";
}

TEST(Threshold, AtOrAboveIsWhite) {
  // A value at or above t gives 255 and below gives 0: 128 against 128 gives 255, 127 gives 0.
  ExpectThreshold<uint8_t>({127, 128, 0, 255}, 128, {0, 255, 0, 255});
  ExpectThreshold<int8_t>({-1, 0, -128}, 0, {0, 255, 0});
  ExpectThreshold<int64_t>({-1, 0, int64_t(1) << 40, std::numeric_limits<int64_t>::min()}, 0,
                           {0, 255, 255, 0});
  // 1 << 63 must compare above 1 << 32 as unsigned.
  ExpectThreshold<uint64_t>({uint64_t(1) << 63, 3}, uint64_t(1) << 32, {255, 0});
  // NaN gives 255 without inversion and 0 with it.
  ExpectThreshold<float>({0.5f, std::nanf(""), 0.4f}, 0.5f, {255, 255, 0});
  ExpectThreshold<double>({-1e300, 2.0}, 2.0, {0, 255});
}

TEST(Threshold, GappedAndBottomUpViews) {
  Owned s(19, 4, 1, TYP_UINT16), d(19, 4, 1, TYP_UINT8);
  std::vector<uint16_t> v(76);
  // i * 997 is cut to 16 bits, which spreads the 76 values around 30000.
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t(i * 997);
  Fill(s.img, v);
  const uint16_t t = 30000;
  // The contiguous result is the reference for a gapped destination fed by a bottom-up source, and
  // for the reverse pairing.
  ASSERT_EQ(ImgThreshold(&d.img, &s.img, &t, false), 0);
  const auto expected = Values<uint8_t>(d.img);
  ViewSet sv(s.img), dv(d.img);
  ASSERT_EQ(ImgThreshold(&dv.gapped, &sv.bottomUp, &t, false), 0);
  EXPECT_EQ(Values<uint8_t>(dv.gapped), expected);
  ASSERT_EQ(ImgThreshold(&dv.bottomUp, &sv.gapped, &t, false), 0);
  EXPECT_EQ(Values<uint8_t>(dv.bottomUp), expected);
}

TEST(Threshold, Refusals) {
  Owned s(4, 2, 1, TYP_UINT8), d(4, 2, 1, TYP_UINT8), d16(4, 2, 1, TYP_UINT16), small(3, 2, 1, TYP_UINT8);
  Owned rgb(4, 2, 3, TYP_UINT8), bits(4, 2, 1, TYP_UINT1);
  const uint8_t t = 1;
  // A 16-bit destination and a one-bit source are unsupported (-3). A size mismatch, three
  // channels and null pointers are argument errors (-1).
  EXPECT_EQ(ImgThreshold(&d16.img, &s.img, &t, false), -3);
  EXPECT_EQ(ImgThreshold(&small.img, &s.img, &t, false), -1);
  EXPECT_EQ(ImgThreshold(&d.img, &rgb.img, &t, false), -1);
  EXPECT_EQ(ImgThreshold(&d.img, &bits.img, &t, false), -3);
  EXPECT_EQ(ImgThreshold(nullptr, &s.img, &t, false), -1);
  EXPECT_EQ(ImgThreshold(&d.img, &s.img, nullptr, false), -1);
}

}  // namespace
