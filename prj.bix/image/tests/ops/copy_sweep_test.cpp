// Copy and mirror over every element type and view kind: the result holds the
// source's pixels bit for bit (or mirrored), and nothing outside the
// destination view changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

// Fill with a byte-uniform value (zero among them, which takes the memset
// way) and with a pattern of distinct bytes: every row byte takes the
// pattern, the bits of a partial last byte too, and nothing outside changes.
TEST_P(CopySweep, FillSetsEveryRowAndNothingElse) {
  const auto [type, kind] = GetParam();
  const int channels = type == TYP_UINT1 ? 3 : 2;
  Owned source(13, 5, channels, type);
  testutil::Randomize(source.img, 11 + type);
  const int64_t rowBits = int64_t(13) * channels * (source.img.depth == 0 ? 1 : source.img.depth * 8);
  const int valueBytes = source.img.depth == 0 ? 1 : source.img.depth * channels;
  std::vector<uint8_t> zero(size_t(valueBytes), 0), uniform(size_t(valueBytes), 0xA7);
  std::vector<uint8_t> distinct(zero.size());
  for (int i = 0; i < valueBytes; ++i) distinct[size_t(i)] = uint8_t(0x31 + 7 * i);
  for (const std::vector<uint8_t>* value : {&zero, &uniform, &distinct}) {
    SweepImage filled(source.img, kind);
    ASSERT_EQ(ImgFill(&filled.img, value->data(), valueBytes), IMG_OK);
    for (int y = 0; y < source.img.height; ++y) {
      const uint8_t* row = testutil::RowOf(filled.img, y);
      for (int64_t i = 0; i < rowBits / 8; ++i)
        ASSERT_EQ(row[i], (*value)[size_t(i % valueBytes)]) << "row " << y << " byte " << i;
      if (rowBits % 8) {
        const uint8_t mask = uint8_t(0xFF00u >> (rowBits % 8));
        const uint8_t before = testutil::RowOf(source.img, y)[rowBits / 8];
        const uint8_t want = uint8_t((before & ~mask) | ((*value)[size_t((rowBits / 8) % valueBytes)] & mask));
        ASSERT_EQ(row[rowBits / 8], want) << "row " << y << " partial byte";
      }
    }
    EXPECT_TRUE(filled.OutsideUnchanged());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndView, CopySweep, ::testing::ValuesIn(testutil::AllSweepCases()),
                         testutil::SweepCaseName);

}  // namespace
