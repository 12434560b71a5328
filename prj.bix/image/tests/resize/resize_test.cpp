// Resize: grouping by the centre rule, the means of every element type,
// nearest and bilinear enlargement, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bix_image.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "image_sweep.h"
#include "image_test_util.h"

using testutil::Owned;

namespace {

// A one-row (or one-column) image holding the given values.
template <typename T>
void Fill(const BixImg& img, const std::vector<T>& v) {
  // A one-row image takes v along its row, any other down its first column; a 1×1 image counts as
  // one row.
  for (size_t i = 0; i < v.size(); ++i) {
    if (img.height == 1)
      testutil::Set<T>(img, int(i), 0, 0, v[i]);
    else
      testutil::Set<T>(img, 0, int(i), 0, v[i]);
  }
}

// Each source index i joins group floor((i + 0.5) × to / from): for 5 to 2, index 1 gives 1.5 ×
// 0.4 = 0.6, group 0, and index 2 gives 2.5 × 0.4 = 1.0, group 1.
TEST(Resize, RowsAndColumnsGroupByTheirCentres) {
  struct Case {
    int from, to;
    std::vector<std::vector<int>> groups;
  } cases[] = {
      {4, 2, {{0, 1}, {2, 3}}},
      {5, 2, {{0, 1}, {2, 3, 4}}},
      {3, 2, {{0}, {1, 2}}},
      {6, 4, {{0}, {1, 2}, {3}, {4, 5}}},
      {7, 3, {{0, 1}, {2, 3, 4}, {5, 6}}},
      {10, 4, {{0, 1}, {2, 3, 4}, {5, 6}, {7, 8, 9}}},
  };
  for (const Case& c : cases) {
    std::vector<double> v;
    // Distinct powers of two make each group's sum show exactly which indices it holds.
    for (int i = 0; i < c.from; ++i) v.push_back(double(1 << i));  // every group sum is unique
    for (bool rows : {true, false}) {
      // rows = true builds a one-column image, from pixels high, so the grouping is tested on
      // rows, then on columns.
      Owned src(rows ? 1 : c.from, rows ? c.from : 1, 1, TYP_REAL64);
      Owned dst(rows ? 1 : c.to, rows ? c.to : 1, 1, TYP_REAL64);
      Fill(src.img, v);
      ASSERT_EQ(ImgResize(&dst.img, &src.img, INTERP_NEAREST), IMG_OK);
      for (int g = 0; g < c.to; ++g) {
        double sum = 0;
        for (int i : c.groups[size_t(g)]) sum += v[size_t(i)];
        const double got = rows ? testutil::At<double>(dst.img, 0, g) : testutil::At<double>(dst.img, g, 0);
        EXPECT_EQ(got, sum / double(c.groups[size_t(g)].size())) << c.from << "->" << c.to << " group " << g;
      }
    }
  }
}

// The mean of a column of values shrunk to one row, per element type.
template <typename T>
T MeanOf(ImgElementType type, std::vector<T> v) {
  // v becomes one column shrunk to a single pixel, so the result is the mean of all values.
  Owned src(1, int(v.size()), 1, type), dst(1, 1, 1, type);
  Fill(src.img, v);
  EXPECT_EQ(ImgResize(&dst.img, &src.img, INTERP_NEAREST), IMG_OK);
  return testutil::At<T>(dst.img, 0, 0);
}

TEST(Resize, MeansRoundByElementType) {
  // 10 and 11 average 10.5: the 8-, 16- and 32-bit types give 11 (and -11 for the negatives), the
  // 64-bit types 10 and -10, and single precision keeps 10.5.
  EXPECT_EQ(MeanOf<uint8_t>(TYP_UINT8, {10, 11}), 11);
  EXPECT_EQ(MeanOf<uint16_t>(TYP_UINT16, {10, 11}), 11);
  EXPECT_EQ(MeanOf<uint32_t>(TYP_UINT32, {10, 11}), 11u);
  EXPECT_EQ(MeanOf<uint64_t>(TYP_UINT64, {10, 11}), 10u);
  EXPECT_EQ(MeanOf<float>(TYP_REAL32, {10, 11}), 10.5f);
  EXPECT_EQ(MeanOf<int8_t>(TYP_INT8, {-10, -11}), -11);
  EXPECT_EQ(MeanOf<int16_t>(TYP_INT16, {-10, -11}), -11);
  EXPECT_EQ(MeanOf<int32_t>(TYP_INT32, {-10, -11}), -11);
  EXPECT_EQ(MeanOf<int64_t>(TYP_INT64, {-10, -11}), -10);
  // Three values: -31 / 3 ≈ -10.33 gives -10, 4 / 3 gives 1, 5 / 3 gives 2, and -383 / 3 ≈ -127.67
  // gives -128 at the bottom of the range.
  EXPECT_EQ(MeanOf<int8_t>(TYP_INT8, {-10, -10, -11}), -10);
  EXPECT_EQ(MeanOf<int8_t>(TYP_INT8, {10, 10, 11}), 10);
  EXPECT_EQ(MeanOf<uint8_t>(TYP_UINT8, {1, 1, 2}), 1);
  EXPECT_EQ(MeanOf<uint8_t>(TYP_UINT8, {1, 2, 2}), 2);
  EXPECT_EQ(MeanOf<int8_t>(TYP_INT8, {-128, -128, -127}), -128);
  // Two maximum 64-bit values must average to the maximum, so the sum must not wrap.
  EXPECT_EQ(MeanOf<uint64_t>(TYP_UINT64, {UINT64_MAX, UINT64_MAX}), UINT64_MAX);
  EXPECT_EQ(MeanOf<int64_t>(TYP_INT64, {INT64_MAX, INT64_MAX}), INT64_MAX);
}

TEST(Resize, WideFactorsUseWideAccumulators) {
  for (int w : {300, 254}) {
    Owned src(w, 1, 1, TYP_UINT8), dst(2, 1, 1, TYP_UINT8);
    std::vector<uint8_t> v(size_t(w), 255);
    v[0] = 0;
    Fill(src.img, v);
    ASSERT_EQ(ImgResize(&dst.img, &src.img, INTERP_NEAREST), IMG_OK);
    // Each output pixel averages half the row; the first group holds one 0 among 255s, so for 300
    // columns the expected mean is (255 × 149 + 75) / 150 = 253.
    const int half = w / 2;
    EXPECT_EQ(testutil::At<uint8_t>(dst.img, 0, 0), (255 * (half - 1) + half / 2) / half) << w;
    EXPECT_EQ(testutil::At<uint8_t>(dst.img, 1, 0), 255) << w;
  }
  // Three interleaved channels seen as one: each run of three averaged, (sum + 1) / 3.
  Owned rgb(12, 2, 1, TYP_UINT8), grey(4, 2, 1, TYP_UINT8);
  for (int x = 0; x < 12; ++x)
    for (int y = 0; y < 2; ++y) testutil::Set<uint8_t>(rgb.img, x, y, 0, uint8_t(x * 20 + y));
  ASSERT_EQ(ImgResize(&grey.img, &rgb.img, INTERP_NEAREST), IMG_OK);
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 2; ++y) {
      int sum = 0;
      // For x = 0, y = 0 the run is 0, 20, 40, summing to 60, and (60 + 1) / 3 = 20.
      for (int k = 0; k < 3; ++k) sum += (3 * x + k) * 20 + y;
      EXPECT_EQ(testutil::At<uint8_t>(grey.img, x, y), (sum + 1) / 3);
    }
}

// The integer mean of the resize: halves up, away from zero for negative sums.
int RoundedMean(int sum, int n) { return sum >= 0 ? (sum + n / 2) / n : (sum - n / 2) / n; }

// A two-dimensional shrink equals rows averaged first, then columns, each
// rounded; multi-channel images are averaged per channel. Uneven groups,
// factors of two and wider factors take different loops.
template <typename T>
void ExpectRowsThenColumns(ImgElementType type, int w, int h, int wd, int hd, int c) {
  Owned src(w, h, c, type), dst(wd, hd, c, type);
  testutil::Randomize(src.img, uint32_t(w * 31 + h));
  ASSERT_EQ(ImgResize(&dst.img, &src.img, INTERP_NEAREST), IMG_OK);
  // group is the centre rule checked in the first test.
  auto group = [](int i, int n, int nd) { return int(std::floor((i + 0.5) * nd / n)); };
  for (int k = 0; k < c; ++k) {
    // rows holds, for one channel, each source column averaged down to hd rows and rounded to int,
    // at y × w + x; the column pass then averages those rounded values.
    std::vector<int> rows(size_t(w) * hd);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < hd; ++y) {
        int sum = 0, n = 0;
        for (int i = 0; i < h; ++i)
          if (group(i, h, hd) == y) sum += testutil::At<T>(src.img, x, i, k), ++n;
        rows[size_t(y) * w + x] = RoundedMean(sum, n);
      }
    for (int y = 0; y < hd; ++y)
      for (int x = 0; x < wd; ++x) {
        int sum = 0, n = 0;
        for (int i = 0; i < w; ++i)
          if (group(i, w, wd) == x) sum += rows[size_t(y) * w + i], ++n;
        // The element is compared as int, so one check serves signed and unsigned 8- and 16-bit
        // types.
        ASSERT_EQ(int(testutil::At<T>(dst.img, x, y, k)), RoundedMean(sum, n))
            << w << "x" << h << "->" << wd << "x" << hd << " at " << x << "," << y << " ch " << k;
      }
  }
}

TEST(Resize, ShrinkRoundsRowsThenColumns) {
  // The last four halve (both ways, columns only, rows only) and are wide
  // enough for the packed loops, with tails after them.
  struct Shape {
    int w, h, wd, hd, c;
  } shapes[] = {{23, 17, 7, 5, 3},   {20, 10, 10, 5, 1}, {24, 8, 12, 4, 3}, {30, 9, 10, 3, 2},
                {23, 17, 23, 5, 2},  {23, 17, 7, 17, 3}, {300, 3, 2, 1, 1}, {10, 6, 5, 3, 4},
                {70, 40, 35, 20, 1}, {66, 6, 33, 3, 3},  {78, 9, 39, 9, 1}, {37, 8, 37, 4, 2}};
  // Each shape runs for four integer types.
  for (const Shape& s : shapes) {
    ExpectRowsThenColumns<uint8_t>(TYP_UINT8, s.w, s.h, s.wd, s.hd, s.c);
    ExpectRowsThenColumns<int8_t>(TYP_INT8, s.w, s.h, s.wd, s.hd, s.c);
    ExpectRowsThenColumns<int16_t>(TYP_INT16, s.w, s.h, s.wd, s.hd, s.c);
    ExpectRowsThenColumns<uint16_t>(TYP_UINT16, s.w, s.h, s.wd, s.hd, s.c);
  }
}

// Halving 8-bit pages reads and writes through views like any other resize:
// a gapped view keeps the bytes beside its rows, a bottom-up one its order.
TEST(Resize, HalvingEightBitPagesThroughEveryViewKind) {
  using testutil::SweepImage;
  using testutil::ViewKind;
  struct Shape {
    int w, h, wd, hd;
  } shapes[] = {{70, 40, 35, 20}, {78, 9, 39, 9}, {37, 8, 37, 4}};
  for (const Shape& s : shapes) {
    Owned src(s.w, s.h, 1, TYP_UINT8), want(s.wd, s.hd, 1, TYP_UINT8);
    testutil::Randomize(src.img, uint32_t(s.w + 7 * s.h));
    // want is the resize of the contiguous source, the reference for every view pairing below.
    ASSERT_EQ(ImgResize(&want.img, &src.img, INTERP_NEAREST), IMG_OK);
    for (ViewKind from : {ViewKind::kContiguous, ViewKind::kGapped, ViewKind::kBottomUp})
      for (ViewKind to : {ViewKind::kGapped, ViewKind::kBottomUp}) {
        SweepImage in(src.img, from), out(want.img, to);
        ASSERT_EQ(ImgResize(&out.img, &in.img, INTERP_NEAREST), IMG_OK);
        // Bytes outside the destination view must stay as they were.
        EXPECT_TRUE(out.OutsideUnchanged());
        for (int y = 0; y < s.hd; ++y)
          for (int x = 0; x < s.wd; ++x)
            ASSERT_EQ(testutil::At<uint8_t>(out.img, x, y), testutil::At<uint8_t>(want.img, x, y))
                << s.w << "x" << s.h << " at " << x << "," << y;
      }
  }
}

// Single-precision sums depend on their order: each group is added in
// ascending source order, rows first, every sum and mean rounded to single.
TEST(Resize, SinglePrecisionShrinkAddsInSourceOrder) {
  const int w = 29, h = 13, wd = 8, hd = 4, c = 2;
  Owned src(w, h, c, TYP_REAL32), dst(wd, hd, c, TYP_REAL32);
  // ldexp spreads values over a factor of 2^40, so adding them in another order would round
  // differently.
  std::mt19937 gen(5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k)
        testutil::Set<float>(src.img, x, y, k, std::ldexp(float(gen() % 100000) / 7.f, int(gen() % 40) - 20));
  // INTERP_BILINEAR is passed, but both sizes shrink and the expected result is the group mean, as
  // in the shrinks above.
  ASSERT_EQ(ImgResize(&dst.img, &src.img, INTERP_BILINEAR), IMG_OK);
  auto group = [](int i, int n, int nd) { return int(std::floor((i + 0.5) * nd / n)); };
  for (int k = 0; k < c; ++k) {
    std::vector<float> rows(size_t(w) * hd);
    for (int x = 0; x < w; ++x)
      for (int y = 0; y < hd; ++y) {
        // sum and n are float, so every addition and the division round to single precision as the
        // expected result requires.
        float sum = 0, n = 0;
        for (int i = 0; i < h; ++i)
          if (group(i, h, hd) == y) sum += testutil::At<float>(src.img, x, i, k), n += 1;
        rows[size_t(y) * w + x] = sum / n;
      }
    for (int y = 0; y < hd; ++y)
      for (int x = 0; x < wd; ++x) {
        float sum = 0, n = 0;
        for (int i = 0; i < w; ++i)
          if (group(i, w, wd) == x) sum += rows[size_t(y) * w + i], n += 1;
        ASSERT_EQ(testutil::At<float>(dst.img, x, y, k), sum / n) << x << "," << y << " ch " << k;
      }
  }
}

template <typename T>
std::vector<T> EnlargeRow(ImgElementType type, const std::vector<T>& v, int to, ImgInterpolation m) {
  // Resizes one row of v to `to` columns with method m and returns the result row.
  Owned src(int(v.size()), 1, 1, type), dst(to, 1, 1, type);
  Fill(src.img, v);
  EXPECT_EQ(ImgResize(&dst.img, &src.img, m), IMG_OK);
  std::vector<T> out;
  for (int x = 0; x < to; ++x) out.push_back(testutil::At<T>(dst.img, x, 0));
  return out;
}

TEST(Resize, BilinearEnlargementKeepsItsExactRounding) {
  using V8 = std::vector<uint8_t>;
  EXPECT_EQ(EnlargeRow<uint8_t>(TYP_UINT8, {0, 100}, 4, INTERP_BILINEAR), (V8{0, 25, 75, 100}));
  // Results are truncated: for 5 columns x = 3 has u = 3.5 × 0.4 - 0.5 = 0.9, and 100 times that
  // weight in single precision falls just below 90, giving 89; 255 at x = 1 ends as 254 the same
  // way.
  EXPECT_EQ(EnlargeRow<uint8_t>(TYP_UINT8, {0, 100}, 5, INTERP_BILINEAR), (V8{0, 10, 50, 89, 100}));
  // For 6 columns the scale is 1/3, so x = 1 sits exactly on pixel 0, and x = 4 and 5 reach or
  // pass pixel 1 and give 100.
  EXPECT_EQ(EnlargeRow<uint8_t>(TYP_UINT8, {0, 100}, 6, INTERP_BILINEAR), (V8{0, 0, 33, 66, 100, 100}));
  EXPECT_EQ(EnlargeRow<uint8_t>(TYP_UINT8, {255, 255}, 5, INTERP_BILINEAR), (V8{255, 254, 255, 255, 255}));
  // Truncation is toward zero: -10.25 and -10.75 both give -10.
  EXPECT_EQ(EnlargeRow<int8_t>(TYP_INT8, {-10, -11}, 4, INTERP_BILINEAR),
            (std::vector<int8_t>{-10, -10, -10, -11}));
  EXPECT_EQ(EnlargeRow<float>(TYP_REAL32, {0, 1}, 4, INTERP_BILINEAR),
            (std::vector<float>{0, 0.25f, 0.75f, 1}));
  // Values at the top of a 32-bit range never wrap around: 2 to 10 columns
  // gives weights whose sum exceeds 1, and the result saturates.
  const std::vector<uint32_t> top =
      EnlargeRow<uint32_t>(TYP_UINT32, {UINT32_MAX, UINT32_MAX}, 10, INTERP_BILINEAR);
  EXPECT_EQ(top[3], UINT32_MAX);
  for (uint32_t v : top) EXPECT_GE(v, UINT32_MAX - 256);

  // Rows are interpolated the same way; every channel of a pixel shares the weights.
  Owned src(2, 2, 2, TYP_UINT8), dst(4, 4, 2, TYP_UINT8);
  const uint8_t px[2][2][2] = {{{0, 200}, {100, 100}}, {{100, 0}, {200, 100}}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < 2; ++k) testutil::Set<uint8_t>(src.img, x, y, k, px[y][x][k]);
  ASSERT_EQ(ImgResize(&dst.img, &src.img, INTERP_BILINEAR), IMG_OK);
  EXPECT_EQ(testutil::At<uint8_t>(dst.img, 1, 1, 0), 50);   // 0 .5625 + 100 .1875 + 100 .1875 + 200 .0625
  EXPECT_EQ(testutil::At<uint8_t>(dst.img, 1, 1, 1), 137);  // 200 .5625 + 100 .1875 + 0 + 100 .0625
  // At x = 3 the position 1.25 passes the last pixel, so both neighbours are pixel 1 and the
  // result is its 200.
  EXPECT_EQ(testutil::At<uint8_t>(dst.img, 3, 3, 0), 200);
}

TEST(Resize, NearestPicksCentres) {
  struct Case {
    int from, to;
    std::vector<uint16_t> want;
  } cases[] = {{2, 4, {0, 0, 1, 1}}, {2, 3, {0, 1, 1}}, {3, 4, {0, 1, 1, 2}}, {2, 5, {0, 0, 1, 1, 1}}};
  for (const Case& c : cases) {
    std::vector<uint16_t> v;
    for (int i = 0; i < c.from; ++i) v.push_back(uint16_t(i));
    // Nearest takes source index floor((x + 0.5) × from / to): for 3 to 4, x = 2 gives 2.5 × 0.75
    // = 1.875, index 1.
    EXPECT_EQ(EnlargeRow<uint16_t>(TYP_INT16, v, c.to, INTERP_NEAREST), c.want) << c.from << "->" << c.to;
    // Rows by the same rule (repeated rows are copies of the previous one).
    Owned src(3, c.from, 1, TYP_REAL64), dst(3, c.to, 1, TYP_REAL64);
    // Each row holds y + 0.5, so the value read back names the source row picked.
    for (int y = 0; y < c.from; ++y)
      for (int x = 0; x < 3; ++x) testutil::Set<double>(src.img, x, y, 0, y + 0.5);
    ASSERT_EQ(ImgResize(&dst.img, &src.img, INTERP_NEAREST), IMG_OK);
    for (int y = 0; y < c.to; ++y) EXPECT_EQ(testutil::At<double>(dst.img, 2, y), c.want[size_t(y)] + 0.5);
  }
}

TEST(Resize, MixedResizeShrinksFirst) {
  Owned src(4, 2, 1, TYP_UINT8), dst(2, 4, 1, TYP_UINT8), bil(2, 4, 1, TYP_UINT8);
  const uint8_t v[2][4] = {{10, 20, 30, 41}, {50, 60, 70, 80}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) testutil::Set<uint8_t>(src.img, x, y, 0, v[y][x]);
  ASSERT_EQ(ImgResize(&dst.img, &src.img, INTERP_NEAREST), IMG_OK);
  // The width shrinks first: row 0 pairs average to 15 and 35.5, rounded to 36; nearest then
  // repeats each row twice.
  const uint8_t nearest[4][2] = {{15, 36}, {15, 36}, {55, 75}, {55, 75}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(testutil::At<uint8_t>(dst.img, x, y), nearest[y][x]);
  ASSERT_EQ(ImgResize(&bil.img, &src.img, INTERP_BILINEAR), IMG_OK);
  // Bilinear rows interpolate the shrunk values: row 1 gives 36 + 0.25 × (75 - 36) = 45.75,
  // truncated to 45.
  const uint8_t bilinear[4][2] = {{15, 36}, {25, 45}, {45, 65}, {55, 75}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(testutil::At<uint8_t>(bil.img, x, y), bilinear[y][x]);
}

TEST(Resize, RefusalsByTypeMethodAndLayout) {
  // method is a plain int cast to ImgInterpolation, so 2, -1 and 7 can be tried; at equal sizes
  // the 1-bit case with 7 and the half case succeed, while 8-bit with 2 is refused; an empty
  // destination succeeds and an empty source is refused.
  struct Case {
    const char* what;
    ImgElementType type;
    int w, h, wd, hd;
    int method;
    int want;
  } cases[] = {
      {"method 2 at equal sizes", TYP_UINT8, 4, 4, 4, 4, 2, IMG_E_UNSUPPORTED},
      {"method 2 shrinking", TYP_UINT8, 4, 4, 2, 2, 2, IMG_E_UNSUPPORTED},
      {"method -1 growing", TYP_REAL32, 2, 2, 4, 4, -1, IMG_E_UNSUPPORTED},
      {"1-bit equal", TYP_UINT1, 9, 3, 9, 3, 7, IMG_OK},
      {"1-bit shrink", TYP_UINT1, 9, 3, 4, 3, INTERP_NEAREST, IMG_E_UNSUPPORTED},
      {"1-bit grow", TYP_UINT1, 9, 3, 18, 6, INTERP_BILINEAR, IMG_E_UNSUPPORTED},
      {"half nearest grow", TYP_REAL16, 2, 2, 4, 4, INTERP_NEAREST, IMG_OK},
      {"half bilinear grow", TYP_REAL16, 2, 2, 4, 4, INTERP_BILINEAR, IMG_E_UNSUPPORTED},
      {"half shrink", TYP_REAL16, 4, 4, 2, 2, INTERP_NEAREST, IMG_E_UNSUPPORTED},
      {"half shrink bilinear", TYP_REAL16, 4, 4, 2, 2, INTERP_BILINEAR, IMG_E_UNSUPPORTED},
      {"half equal", TYP_REAL16, 4, 4, 4, 4, INTERP_BILINEAR, IMG_OK},
      {"empty destination", TYP_UINT8, 4, 4, 0, 2, INTERP_NEAREST, IMG_OK},
      {"empty destination, 3 channels", TYP_REAL32, 4, 4, 2, 0, INTERP_BILINEAR, IMG_OK},
      {"empty source", TYP_UINT8, 0, 4, 2, 2, INTERP_NEAREST, IMG_E_ARGUMENT},
  };
  for (const Case& c : cases) {
    // Single-precision cases use three channels, the rest one.
    const int ch = c.type == TYP_REAL32 ? 3 : 1;
    Owned src(c.w, c.h, ch, c.type), dst(c.wd, c.hd, ch, c.type);
    testutil::Randomize(src.img, 1);
    EXPECT_EQ(ImgResize(&dst.img, &src.img, ImgInterpolation(c.method)), c.want) << c.what;
  }
  Owned src(4, 2, 1, TYP_UINT8), other(2, 4, 1, TYP_UINT16), more(2, 4, 2, TYP_UINT8);
  // Refused: a destination of another element type or channel count, and a null source or
  // destination.
  EXPECT_EQ(ImgResize(&other.img, &src.img, INTERP_NEAREST), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgResize(&more.img, &src.img, INTERP_BILINEAR), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgResize(&more.img, nullptr, INTERP_NEAREST), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgResize(nullptr, &src.img, INTERP_NEAREST), IMG_E_ARGUMENT);
}

}  // namespace
