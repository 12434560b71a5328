// Colour text classification: the tables, the masked means, the votes and
// the labels of a synthetic page.
#include "text_colour.h"

#include <gtest/gtest.h>

#include <random>

#include "sunder_test_util.h"

namespace {

using namespace sunder;

using sundertest::Image;

TEST(TextColourTables, SampleEntries) {
  struct Entry {
    int d, low, high;
  };
  const Entry entries[] = {{0, 25, 100},  {128, 25, 100}, {129, 25, 98}, {144, 20, 75}, {160, 15, 50},
                           {161, 15, 49}, {200, 8, 28},   {240, 0, 5},   {241, 0, 5},   {255, 0, 5}};
  for (const Entry& e : entries) {
    EXPECT_EQ(e.low, TextColourLow(e.d)) << "d " << e.d;
    EXPECT_EQ(e.high, TextColourHigh(e.d)) << "d " << e.d;
  }
}

// Painted pixels of a page: black strokes, pure red strokes, a dark grey-blue
// stroke (chroma 60, darkness 80: undecided by the tables) standing alone,
// and the same grey-blue pixels touching a black stroke.
TEST(ClassifyTextColour, LabelsBlackRedAndUndecidedStrokes) {
  const int w = 80, h = 40;
  Image page(w, h, 3), mask(w, h, 1), labels(w, h, 1, TYP_INT8);
  page.fill(255);
  mask.fill(255);
  Image want(w, h, 1, TYP_INT8);
  auto stroke = [&](int x0, int x1, int y0, int y1, uint8_t r, uint8_t g, uint8_t b, int8_t label) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        page.at(x, y, 0) = r, page.at(x, y, 1) = g, page.at(x, y, 2) = b;
        mask.at(x, y) = 0;
        want.at<int8_t>(x, y) = label;
      }
  };
  stroke(0, 4, 0, h, 0, 0, 0, -1);           // black, along the border
  stroke(10, 14, 5, 35, 0, 0, 0, -1);        // black
  stroke(20, 24, 5, 35, 255, 0, 0, 1);       // red
  stroke(30, 34, 5, 35, 80, 100, 140, 1);    // grey-blue alone: no decided neighbour, ends as colour
  stroke(40, 50, 5, 35, 0, 0, 0, -1);        // black block with ...
  stroke(50, 52, 10, 30, 80, 100, 140, -1);  // ... grey-blue pixels voted black by it
  stroke(60, 64, 5, 35, 200, 200, 200, -1);  // light grey: chroma 0 below LOW(200) = 8
  ASSERT_EQ(0, ClassifyTextColour(&labels.img, &page.img, &mask.img));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(want.at<int8_t>(x, y), labels.at<int8_t>(x, y)) << x << "," << y;

  Image blackMask(w, h, 1), colourMask(w, h, 1);
  ASSERT_EQ(0, MaskFromLabel(&blackMask.img, &labels.img, -1));
  ASSERT_EQ(0, MaskFromLabel(&colourMask.img, &labels.img, 1));
  EXPECT_EQ(0, blackMask.at(11, 20));
  EXPECT_EQ(255, blackMask.at(21, 20));
  EXPECT_EQ(0, colourMask.at(21, 20));
  EXPECT_EQ(255, colourMask.at(70, 20));  // paper
}

TEST(ClassifyTextColour, RefusesPagesWithoutThreeChannels) {
  Image grey(8, 8, 1), four(8, 8, 4), mask(8, 8, 1), labels(8, 8, 1, TYP_INT8), wrongLabels(8, 8, 1);
  Image page(8, 8, 3);
  EXPECT_EQ(-1, ClassifyTextColour(&labels.img, &grey.img, &mask.img));
  EXPECT_EQ(-1, ClassifyTextColour(&labels.img, &four.img, &mask.img));
  EXPECT_EQ(-1, ClassifyTextColour(&wrongLabels.img, &page.img, &mask.img));
  EXPECT_EQ(-1, SmoothLabels(&labels.img, 0));
  EXPECT_EQ(-1, FillUndecidedLabels(&labels.img, &mask.img, -1));
}

// Mean of src over the painted pixels of the square window, edge rows and
// columns repeated; the running sums truncate after the column pass.
uint8_t MaskedMeanReference(const Image& src, const Image& mask, int x, int y, int r) {
  const int w = src.img.width, h = src.img.height;
  auto clampX = [&](int v) { return std::min(std::max(v, 0), w - 1); };
  auto clampY = [&](int v) { return std::min(std::max(v, 0), h - 1); };
  auto column = [&](int cx) {  // the column pass's value at (cx, y)
    if (mask.at(cx, y) >= 128) return static_cast<int>(src.at(cx, y));
    long sum = 0, count = 0;
    for (int dy = -r; dy <= r; ++dy)
      if (mask.at(cx, clampY(y + dy)) < 128) sum += src.at(cx, clampY(y + dy)), ++count;
    return static_cast<int>(sum / count);
  };
  if (mask.at(x, y) >= 128) return src.at(x, y);
  long sum = 0, count = 0;
  for (int dx = -r; dx <= r; ++dx)
    if (mask.at(clampX(x + dx), y) < 128) sum += column(clampX(x + dx)), ++count;
  return static_cast<uint8_t>(sum / count);
}

TEST(MaskedMean, MatchesAWindowReferenceInPlace) {
  std::mt19937 random(5);
  for (int r : {1, 3}) {
    Image src(19, 13, 1), mask(19, 13, 1), dst(19, 13, 1);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 19; ++x) {
        src.at(x, y) = static_cast<uint8_t>(random());
        mask.at(x, y) = random() % 3 ? 0 : 200;
        dst.at(x, y) = src.at(x, y);
      }
    ASSERT_EQ(0, MaskedMean(&dst.img, &dst.img, &mask.img, r));
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 19; ++x)
        ASSERT_EQ(MaskedMeanReference(src, mask, x, y, r), dst.at(x, y))
            << "r " << r << " at " << x << "," << y;
  }
}

TEST(LabelVotes, BorderPixelsAreLeftToTheLastFill) {
  Image labels(10, 10, 1, TYP_INT8), mask(10, 10, 1);
  // A lone black label on a colour field: smoothed to colour inside, kept at
  // the border (within r + 1 of the edge).
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) labels.at<int8_t>(x, y) = 1;
  labels.at<int8_t>(5, 5) = -1;
  labels.at<int8_t>(1, 1) = -1;
  ASSERT_EQ(0, SmoothLabels(&labels.img, 2));
  EXPECT_EQ(1, labels.at<int8_t>(5, 5));
  EXPECT_EQ(-1, labels.at<int8_t>(1, 1));
  // An undecided painted border pixel takes the fill value.
  labels.at<int8_t>(0, 0) = 0;
  labels.at<int8_t>(9, 9) = 0;
  mask.fill(255);
  mask.at(0, 0) = 0;
  ASSERT_EQ(0, FillUndecidedLabels(&labels.img, &mask.img, 2));
  EXPECT_EQ(0, labels.at<int8_t>(0, 0));
  ASSERT_EQ(0, FillRemainingLabels(&labels.img, &mask.img, -1));
  EXPECT_EQ(-1, labels.at<int8_t>(0, 0));
  EXPECT_EQ(0, labels.at<int8_t>(9, 9));  // paper stays unlabelled
}

}  // namespace
