// Contrast stretching between histogram cut-offs.
#include <gtest/gtest.h>

#include "arith_fixtures.h"
#include "bix_arith.h"

namespace {

using namespace arith_test;

// Stretching as the cut-off levels lo and hi prescribe, for comparison.
std::vector<uint8_t> Stretched(const BixImg& src, int lo, int hi) {
  Owned d(src.width, src.height, 1, TYP_UINT8);
  EXPECT_EQ(ImgScaleConvert(&d.img, &src, 255.0 / (hi - lo), -lo * 255.0 / (hi - lo)), 0);
  return Values<uint8_t>(d.img);
}

TEST(AutoContrast, CutOffLevels) {
  // Values 20..230 with as many zeros: black never counts toward the low cut.
  Owned src(211, 2, 1, TYP_UINT8), dst(211, 2, 1, TYP_UINT8);
  std::vector<uint8_t> v(422, 0);
  for (int i = 0; i < 211; ++i) v[i] = uint8_t(20 + i);
  Fill(src.img, v);
  ASSERT_EQ(ImgAutoContrast(&dst.img, &src.img, 0, 0), 0);
  const auto out = Values<uint8_t>(dst.img);
  EXPECT_EQ(out, Stretched(src.img, 20, 229));
  EXPECT_EQ(out[0], 0);      // level 20
  EXPECT_EQ(out[209], 255);  // level 229
  EXPECT_EQ(out[210], 255);  // level 230 saturates
  EXPECT_EQ(out[300], 0);

  // 10% of 422 pixels is 42.2, counted as 42: the running count from level 1
  // first exceeds it at level 62 (43 values); from the top at 188, so hi = 187.
  ASSERT_EQ(ImgAutoContrast(&dst.img, &src.img, 0.1, 0.1), 0);
  EXPECT_EQ(Values<uint8_t>(dst.img), Stretched(src.img, 62, 187));

  // In place.
  ASSERT_EQ(ImgAutoContrast(&src.img, &src.img, 0, 0), 0);
  EXPECT_EQ(Values<uint8_t>(src.img), out);
}

TEST(AutoContrast, Refusals) {
  Owned flat(8, 8, 1, TYP_UINT8), d(8, 8, 1, TYP_UINT8), small(7, 8, 1, TYP_UINT8);
  Owned rgb(8, 8, 3, TYP_UINT8), wide(8, 8, 1, TYP_UINT16), ramp(8, 8, 1, TYP_UINT8);
  Fill(flat.img, std::vector<uint8_t>(64, 77));
  std::vector<uint8_t> r(64);
  for (int i = 0; i < 64; ++i) r[i] = uint8_t(i * 4);
  Fill(ramp.img, r);
  EXPECT_EQ(ImgAutoContrast(&d.img, &flat.img, 0, 0), -4);  // one value: no range
  EXPECT_EQ(ImgAutoContrast(&d.img, &ramp.img, 1.5, 0), -4);
  EXPECT_EQ(ImgAutoContrast(&d.img, &ramp.img, 0, -0.5), -4);
  EXPECT_EQ(ImgAutoContrast(&d.img, &ramp.img, 0.6, 0.6), -4);  // the cut-offs cross
  EXPECT_EQ(ImgAutoContrast(&d.img, &rgb.img, 0, 0), -3);
  EXPECT_EQ(ImgAutoContrast(&wide.img, &ramp.img, 0, 0), -3);
  EXPECT_EQ(ImgAutoContrast(&small.img, &ramp.img, 0, 0), -1);
  EXPECT_EQ(ImgAutoContrast(nullptr, &ramp.img, 0, 0), -1);
}

}  // namespace
