// Channel reduction: minimum, maximum, spread and mean of each pixel's
// channels.
#include <gtest/gtest.h>

#include <algorithm>

#include "arith_fixtures.h"
#include "bix_arith.h"
#include "bix_ops.h"
#include "bix_resize.h"

namespace {

using namespace arith_test;

// One pixel of 10, 200 and 50. OP_ABSDIFF gives the spread 200 - 10 = 190, and OP_MEAN gives 260 /
// 3 = 86.67, rounded to 87. OP_ADD and code 0 are refused as unsupported.
TEST(ReduceChannels, OneRgbPixel) {
  Owned src(1, 1, 3, TYP_UINT8), dst(1, 1, 1, TYP_UINT8);
  Fill<uint8_t>(src.img, {10, 200, 50});
  const struct {
    int mode, value;
  } cases[] = {{OP_ABSDIFF, 190}, {OP_MINIMUM, 10}, {OP_MAXIMUM, 200}, {OP_MEAN, 87}};
  for (const auto& c : cases) {
    ASSERT_EQ(ImgReduceChannels(&dst.img, &src.img, c.mode), 0) << c.mode;
    EXPECT_EQ(At<uint8_t>(dst.img, 0), c.value) << "mode " << c.mode;
  }
  EXPECT_EQ(ImgReduceChannels(&dst.img, &src.img, OP_ADD), -3);
  EXPECT_EQ(ImgReduceChannels(&dst.img, &src.img, 0), -3);
}

// A one-channel source is copied unchanged under any mode, even OP_ADD or 99, which a
// three-channel source refuses. dst is zeroed before each call, so the check sees the copy and not
// leftovers.
TEST(ReduceChannels, OneChannelIsCopiedWhateverTheMode) {
  Owned src(5, 3, 1, TYP_INT16), dst(5, 3, 1, TYP_INT16);
  std::vector<int16_t> v(15);
  for (int i = 0; i < 15; ++i) v[i] = int16_t(i * 1000 - 7000);
  Fill(src.img, v);
  for (int mode : {int(OP_MINIMUM), int(OP_MEAN), int(OP_ADD), 99}) {
    Fill(dst.img, std::vector<int16_t>(15, 0));
    ASSERT_EQ(ImgReduceChannels(&dst.img, &src.img, mode), 0) << mode;
    EXPECT_EQ(Values<int16_t>(dst.img), v) << mode;
  }
}

// Per pixel, the smallest, the largest, and largest minus smallest through the
// saturating or wrapping subtraction of the type.
template <class T>
void CheckFolds(int channels, std::mt19937_64& rng) {
  const int w = 7, h = 5;
  Owned src(w, h, channels, TypeOf<T>()), dst(w, h, 1, TypeOf<T>()), sub(1, 1, 1, TypeOf<T>()),
      subA(1, 1, 1, TypeOf<T>());
  std::vector<T> v = RandomValues<T>(size_t(w) * h * channels, rng);
  if constexpr (std::is_floating_point_v<T>) {
    for (auto& x : v)
      if (std::isnan(x)) x = 1;  // NaN order is the binary operation's business
  }
  Fill(src.img, v);
  ViewSet views(src.img);
  for (int mode : {int(OP_MINIMUM), int(OP_MAXIMUM), int(OP_ABSDIFF)}) {
    std::vector<T> expected(size_t(w) * h);
    for (int p = 0; p < w * h; ++p) {
      const auto first = v.begin() + p * channels, last = first + channels;
      const T lo = *std::min_element(first, last), hi = *std::max_element(first, last);
      if (mode == OP_ABSDIFF) {
        // The spread goes through a 1x1 ImgBinaryOp subtraction, so it follows the type's rule.
        // For int8 channels 100 and -100 the spread saturates to 127 rather than giving 200.
        At<T>(subA.img, 0) = hi;
        At<T>(sub.img, 0) = lo;
        ASSERT_EQ(ImgBinaryOp(&subA.img, &subA.img, &sub.img, OP_SUB), 0);
        expected[p] = At<T>(subA.img, 0);
      } else {
        expected[p] = mode == OP_MINIMUM ? lo : hi;
      }
    }
    // The contiguous source and its gapped and bottom-up copies hold the same values, so all three
    // must reduce to the same expected row.
    for (const BixImg* s : {&src.img, &views.gapped, &views.bottomUp}) {
      ASSERT_EQ(ImgReduceChannels(&dst.img, s, mode), 0);
      EXPECT_TRUE(SameValues(Values<T>(dst.img), expected))
          << ImgElementTypeName(TypeOf<T>()) << " channels " << channels << " mode " << mode;
    }
  }
}

TEST(ReduceChannels, FoldsOnEveryTypeAndView) {
  std::mt19937_64 rng(115);
  // Two, three and four channels on seven of the types, with one shared seeded generator so the
  // inputs are repeatable.
  for (int channels : {2, 3, 4}) {
    CheckFolds<uint8_t>(channels, rng);
    CheckFolds<int8_t>(channels, rng);
    CheckFolds<uint16_t>(channels, rng);
    CheckFolds<int32_t>(channels, rng);
    CheckFolds<float>(channels, rng);
    CheckFolds<uint64_t>(channels, rng);
    CheckFolds<double>(channels, rng);
  }
}

TEST(ReduceChannels, MeanAsTheResizeRoundsIt) {
  Owned src(3, 1, 3, TYP_UINT8), dst(3, 1, 1, TYP_UINT8);
  Fill<uint8_t>(src.img, {0, 0, 1, 0, 1, 1, 255, 255, 254});
  // Byte means round to nearest.
  ASSERT_EQ(ImgReduceChannels(&dst.img, &src.img, OP_MEAN), 0);
  EXPECT_EQ(Values<uint8_t>(dst.img), (std::vector<uint8_t>{0, 1, 255}));  // 1/3, 2/3, 254.67

  Owned fsrc(2, 1, 2, TYP_REAL32), fdst(2, 1, 1, TYP_REAL32);
  Fill<float>(fsrc.img, {10, 11, -1, 0.5f});
  ASSERT_EQ(ImgReduceChannels(&fdst.img, &fsrc.img, OP_MEAN), 0);
  // Real means are not rounded: 21 / 2 = 10.5 and -0.5 / 2 = -0.25.
  EXPECT_EQ(Values<float>(fdst.img), (std::vector<float>{10.5f, -0.25f}));
}

// 8-bit means row by row: the values of the area-averaging resize of the
// per-element view, on widths around the 32-pixel vector blocks, and on
// gapped and bottom-up sources.
TEST(ReduceChannels, ByteMeansMatchTheResize) {
  std::mt19937_64 rng(4242);
  for (int channels : {2, 3, 4, 5}) {
    for (int w : {1, 31, 32, 67}) {
      const int h = 3;
      Owned src(w, h, channels, TYP_UINT8), dst(w, h, 1, TYP_UINT8), expected(w, h, 1, TYP_UINT8);
      Fill(src.img, RandomValues<uint8_t>(size_t(w) * h * channels, rng));
      BixImg perElement{};
      // The expected values come from resizing the per-element view into a w-by-h one-channel
      // image. The reduction must match that image on contiguous, gapped and bottom-up sources.
      ASSERT_EQ(ImgViewChannelsAsWidth(&perElement, &src.img), 0);
      ASSERT_EQ(ImgResize(&expected.img, &perElement, INTERP_NEAREST), 0);
      ViewSet views(src.img);
      for (const BixImg* s : {&src.img, &views.gapped, &views.bottomUp}) {
        ASSERT_EQ(ImgReduceChannels(&dst.img, s, OP_MEAN), 0);
        EXPECT_EQ(Values<uint8_t>(dst.img), Values<uint8_t>(expected.img)) << "channels " << channels << " width " << w;
      }
    }
  }
}

// Every sum of three bytes, 0 to 765, once each in a row of 766 pixels.
TEST(ReduceChannels, ByteMeanOfEverySumOfThree) {
  // Channel k holds sum - 255k clamped to 0..255, so sum 300 gives 255, 45 and 0. The mean must
  // equal (sum + 1) / 3 in integers, which is round to nearest because thirds never tie: 300 gives
  // 100, 2 gives 1 and 1 gives 0.
  Owned src(766, 1, 3, TYP_UINT8), dst(766, 1, 1, TYP_UINT8);
  std::vector<uint8_t> values;
  for (int sum = 0; sum < 766; ++sum)
    for (int k = 0; k < 3; ++k) values.push_back(uint8_t(std::min(255, std::max(0, sum - 255 * k))));
  Fill(src.img, values);
  ASSERT_EQ(ImgReduceChannels(&dst.img, &src.img, OP_MEAN), 0);
  for (int sum = 0; sum < 766; ++sum) EXPECT_EQ(At<uint8_t>(dst.img, sum), (sum + 1) / 3) << sum;
}

// A destination with three channels, a narrower width or another type, or a null destination,
// gives -1. One-bit images and a mode outside the reductions, such as OP_SQRT, give -3.
TEST(ReduceChannels, Refusals) {
  Owned rgb(4, 3, 3, TYP_UINT8), grey(4, 3, 1, TYP_UINT8), rgbOut(4, 3, 3, TYP_UINT8);
  Owned narrow(3, 3, 1, TYP_UINT8), wide(4, 3, 1, TYP_UINT16), bits(8, 3, 3, TYP_UINT1),
      bitsOut(8, 3, 1, TYP_UINT1);
  EXPECT_EQ(ImgReduceChannels(&rgbOut.img, &rgb.img, OP_MINIMUM), -1);
  EXPECT_EQ(ImgReduceChannels(&narrow.img, &rgb.img, OP_MINIMUM), -1);
  EXPECT_EQ(ImgReduceChannels(&wide.img, &rgb.img, OP_MINIMUM), -1);
  EXPECT_EQ(ImgReduceChannels(nullptr, &rgb.img, OP_MINIMUM), -1);
  EXPECT_EQ(ImgReduceChannels(&bitsOut.img, &bits.img, OP_MAXIMUM), -3);
  EXPECT_EQ(ImgReduceChannels(&grey.img, &rgb.img, OP_SQRT), -3);
}

}  // namespace
