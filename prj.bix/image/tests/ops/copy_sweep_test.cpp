// Copy and mirror over every element type and view kind: the result holds the
// source's pixels bit for bit (or mirrored), and nothing outside the
// destination view changes.
#include <gtest/gtest.h>

#include "bix_image.h"
#include "bix_ops.h"
#include "image_sweep.h"
#include "image_test_util.h"

namespace {

using testutil::ImageSweep;
using testutil::Owned;
using testutil::Pixel;
using testutil::SweepImage;

class CopySweep : public ImageSweep {};

TEST_P(CopySweep, CopyAndMirrorKeepEveryPixel) {
  const auto [type, kind] = GetParam();
  Owned source(13, 5, type == TYP_UINT1 ? 1 : 2, type);
  testutil::Randomize(source.img, 7 + type);
  SweepImage input(source.img, kind);

  SweepImage copied(source.img, kind);
  ASSERT_EQ(ImgFillZero(&copied.img), IMG_OK);
  ASSERT_EQ(ImgCopy(&copied.img, &input.img), IMG_OK);

  SweepImage mirrored(source.img, kind);
  ASSERT_EQ(ImgFlip(&mirrored.img, &input.img, 1), IMG_OK);

  const int w = source.img.width;
  for (int y = 0; y < source.img.height; ++y)
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(Pixel(copied.img, x, y), Pixel(source.img, x, y)) << "copy at " << x << "," << y;
      ASSERT_EQ(Pixel(mirrored.img, x, y), Pixel(source.img, w - 1 - x, y)) << "mirror at " << x << "," << y;
    }
  EXPECT_TRUE(copied.OutsideUnchanged());
  EXPECT_TRUE(mirrored.OutsideUnchanged());
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndView, CopySweep, ::testing::ValuesIn(testutil::AllSweepCases()),
                         testutil::SweepCaseName);

}  // namespace
