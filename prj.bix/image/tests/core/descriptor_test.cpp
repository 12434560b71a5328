// Validity, derived sizes and comparisons of image descriptors.
#include <gtest/gtest.h>

#include "bix_image.h"

namespace {

// ImgSetup fills in size and type without allocating. The stride and pixel pointer are then
// overwritten with the caller's, and the defaults leave them 0 and null.
BixImg Layout(int w, int h, int c, ImgElementType t, int stride = 0, void* px = nullptr) {
  BixImg img{};
  EXPECT_EQ(ImgSetup(&img, w, h, c, t, 0, 0), IMG_OK);
  img.stride = stride;
  img.pixels = px;
  return img;
}

// An all-zero descriptor reads as element type 0, the one-bit type, and counts as valid but empty
// with a line of 0 bytes.
TEST(Descriptor, ZeroedDescriptorIsValidEmptyOneBit) {
  BixImg img{};
  EXPECT_EQ(ImgTypeOf(&img), TYP_UINT1);
  EXPECT_EQ(ImgCheck(&img), 0);
  EXPECT_EQ(ImgIsNonEmpty(&img), 0);
  EXPECT_EQ(ImgLineBytes(&img), 0);
}

TEST(Descriptor, ValidityRules) {
  uint8_t buf[64];
  struct Case {
    const char* what;
    BixImg img;
    int check;
  } cases[] = {
      {"width 0 without pixels", Layout(0, 3, 1, TYP_UINT8), 0},
      {"5x3 without pixels", Layout(5, 3, 1, TYP_UINT8), -1},
      {"one row with stride 0", Layout(5, 1, 1, TYP_UINT8, 0, buf), 0},
      {"one row with a short stride", Layout(5, 1, 1, TYP_UINT8, 2, buf), 0},
      {"bottom-up rows", Layout(5, 3, 1, TYP_UINT8, -8, buf + 16), 0},
      {"stride shorter than the line", Layout(5, 3, 1, TYP_UINT8, 4, buf), -1},
      {"negative width", Layout(-1, 3, 1, TYP_UINT8), -1},
  };
  // A width-0 image needs no pixels, but 5x3 does. A single row is valid with any stride, since no
  // second row is ever addressed. Stride -8 from buf + 16 places rows at offsets 16, 8 and 0, all
  // inside buf. Stride 4 is shorter than the 5-byte line.
  for (auto& c : cases) EXPECT_EQ(ImgCheck(&c.img), c.check) << c.what;

  BixImg bad = Layout(5, 3, 1, TYP_UINT8, 8, buf);
  // No element type has signed format at depth 0 or real format at depth 1, so such descriptors
  // map to type -1 and are refused.
  bad.format = FORMAT_SIGNED;
  bad.depth = 0;
  EXPECT_EQ(ImgTypeOf(&bad), -1);
  EXPECT_EQ(ImgCheck(&bad), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgLineBytes(&bad), IMG_E_ARGUMENT);
  bad.format = FORMAT_REAL;
  bad.depth = 1;
  EXPECT_EQ(ImgTypeOf(&bad), -1);
  EXPECT_EQ(ImgIsNonEmpty(&bad), IMG_E_ARGUMENT);
}

TEST(Descriptor, TypesMapToFormatAndDepth) {
  // Depth is bytes per element, with 0 for the one-bit type 0. The index t is the element type.
  const int depth[12] = {0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8};
  const int format[12] = {0, 0, 1, 0, 1, 2, 0, 1, 2, 0, 1, 2};
  for (int t = 0; t < 12; ++t) {
    BixImg img{};
    ASSERT_EQ(ImgSetup(&img, 1, 1, 1, ImgElementType(t), 0, 0), 0);
    EXPECT_EQ(img.depth, depth[t]) << ImgElementTypeName(t);
    EXPECT_EQ(img.format, format[t]) << ImgElementTypeName(t);
    EXPECT_EQ(ImgTypeOf(&img), t);
  }
  EXPECT_STREQ(ImgElementTypeName(TYP_REAL64), "TYP_REAL64");
}

TEST(Descriptor, DerivedSizesAndContiguity) {
  uint8_t buf[64];
  // Three one-bit channels make 3 bits per pixel, and a width of 3 makes 9 bits, rounded up to 2
  // bytes.
  BixImg rgb1 = Layout(3, 1, 3, TYP_UINT1, 2, buf);
  EXPECT_EQ(ImgBitsPerPixel(&rgb1), 3);
  EXPECT_EQ(ImgLineBytes(&rgb1), 2);

  // Eight one-bit pixels fill a 1-byte line exactly. Nine use 2 bytes but leave 7 unused bits,
  // which counts as a row gap even though stride equals the line.
  BixImg bits = Layout(8, 2, 1, TYP_UINT1, 1, buf);
  EXPECT_EQ(ImgHasRowGaps(&bits), 0);
  BixImg bits9 = Layout(9, 2, 1, TYP_UINT1, 2, buf);
  EXPECT_EQ(ImgHasRowGaps(&bits9), 1);

  // A negative stride counts as a gap. A single row has none even with stride 0.
  BixImg up = Layout(4, 2, 1, TYP_UINT8, -4, buf + 4);
  EXPECT_EQ(ImgHasRowGaps(&up), 1);
  BixImg oneRow = Layout(4, 1, 1, TYP_UINT8, 0, buf);
  EXPECT_EQ(ImgHasRowGaps(&oneRow), 0);

  // 10 pixels of 3 int16 channels give a 60-byte line and 48 bits per pixel, whatever the stride.
  BixImg rgb16 = Layout(10, 2, 3, TYP_INT16, 64, buf);
  EXPECT_EQ(ImgLineBytes(&rgb16), 60);
  EXPECT_EQ(ImgBitsPerPixel(&rgb16), 48);
}

TEST(Descriptor, HugeSizesAreNeverValidWithAWrongLine) {
  uint8_t buf[16];
  // 2^30 pixels of 8 doubles make a 2^36-byte line. Cut to 32 bits that is 0, which would fit
  // under stride 16, so the size must be refused rather than wrapped.
  BixImg huge = Layout(1 << 30, 2, 8, TYP_REAL64, 16, buf);
  EXPECT_EQ(ImgCheck(&huge), IMG_E_ARGUMENT);
  EXPECT_LT(ImgLineBytes(&huge), 0);
}

TEST(Descriptor, TestsAndComparisons) {
  uint8_t buf[64];
  BixImg px3 = Layout(1, 1, 3, TYP_UINT8, 3, buf);
  EXPECT_EQ(ImgTestScalar(&px3), 1);
  EXPECT_EQ(ImgTestSinglePixel(&px3), 0);
  // Each argument of -1 matches anything, and the call returns 0 when every given property matches
  // and 1 when one differs.
  EXPECT_EQ(ImgTestProperties(&px3, -1, -1, -1, -1), 0);
  EXPECT_EQ(ImgTestProperties(&px3, TYP_UINT8, 3, 1, 1), 0);
  EXPECT_EQ(ImgTestProperties(&px3, TYP_UINT8, 1, -1, -1), 1);
  EXPECT_EQ(ImgTestProperties(&px3, TYP_INT8, -1, -1, -1), 1);

  BixImg a = Layout(4, 4, 1, TYP_UINT8, 4, buf);
  BixImg b = Layout(4, 4, 1, TYP_UINT8, 16, buf + 1);
  // Different strides and pixel pointers still leave the layouts equal. A different memorySpace
  // makes them differ, but not their sizes.
  EXPECT_EQ(ImgCompareLayouts(&a, &b), 0);
  b.memorySpace = 1;
  EXPECT_EQ(ImgCompareLayouts(&a, &b), 1);
  EXPECT_EQ(ImgCompareSize(&a, &b), 0);
  EXPECT_EQ(ImgCompareSize(&a, nullptr), -1);
  BixImg c = Layout(4, 4, 3, TYP_UINT8, 12, buf);
  EXPECT_EQ(ImgCompareElementType(&a, &c), 0);
  // The element types match while the channel counts (1 and 3) differ.
  EXPECT_EQ(ImgComparePixelFormat(&a, &c), 1);
}

}  // namespace
