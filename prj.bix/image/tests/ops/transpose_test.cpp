// Transposition against a naive pixel-by-pixel version, for every kernel.
#include <gtest/gtest.h>

#include "bix_image.h"
#include "bix_ops.h"
#include "image_test_util.h"

using testutil::Owned;

namespace {

// Source width, height, channel count and element type; the destination is made h×w.
struct Shape {
  int w, h, channels;
  ImgElementType type;
};

// Checks every pixel bit, and that a 1-bit destination keeps the bits beyond
// each row's last pixel.
void ExpectTransposed(const Shape& s, uint32_t seed) {
  Owned src(s.w, s.h, s.channels, s.type), dst(s.h, s.w, s.channels, s.type);
  testutil::Randomize(src.img, seed);
  // dst is randomized and snapshotted first, so the bits beyond each destination row have known
  // values to check against.
  testutil::Randomize(dst.img, seed + 1);
  const std::vector<uint8_t> before = testutil::Snapshot(dst.img);
  ASSERT_EQ(ImgTranspose(&dst.img, &src.img), IMG_OK);
  // y runs over the destination's s.w rows and x over its s.h columns; dst(x, y) must equal src(y,
  // x).
  for (int y = 0; y < s.w; ++y)
    for (int x = 0; x < s.h; ++x)
      ASSERT_EQ(testutil::Pixel(dst.img, x, y), testutil::Pixel(src.img, y, x))
          << s.w << "x" << s.h << " type " << s.type << " ch " << s.channels << " at " << x << "," << y;
  // rowBits counts the bits of one destination row; only a partial last byte leaves bits to check,
  // each from rowBits up to the next multiple of 8, read from the snapshot as bit 7 - b % 8 of its
  // byte.
  const int64_t rowBits = int64_t(s.h) * testutil::Bpp(dst.img);
  if (rowBits % 8 != 0) {
    const int64_t stride = dst.img.stride;
    for (int y = 0; y < s.w; ++y)
      for (int64_t b = rowBits; b < (rowBits + 7) / 8 * 8; ++b)
        ASSERT_EQ(testutil::GetBit(dst.img, y, b), ((before[size_t(y * stride + b / 8)] >> (7 - b % 8)) & 1))
            << "bit beyond row " << y;
  }
}

TEST(Transpose, MatchesNaiveForEveryKernel) {
  // Squares just below, at and above 16, sides of 1, several element widths and channel counts,
  // and 1-bit images with 1, 3, 8 and 9 channels.
  const Shape shapes[] = {
      {15, 15, 1, TYP_UINT8}, {16, 16, 1, TYP_UINT8}, {17, 17, 1, TYP_UINT8}, {33, 33, 1, TYP_UINT8},
      {33, 15, 1, TYP_UINT8}, {16, 17, 1, TYP_UINT8}, {1, 9, 1, TYP_UINT8},   {9, 1, 1, TYP_UINT8},
      {17, 9, 1, TYP_INT16},  {9, 19, 2, TYP_UINT8},  {5, 11, 1, TYP_REAL32}, {13, 6, 2, TYP_INT16},
      {7, 9, 1, TYP_REAL64},  {6, 5, 2, TYP_UINT32},  {11, 7, 3, TYP_UINT8},  {5, 4, 3, TYP_REAL32},
      {37, 45, 1, TYP_UINT1}, {45, 37, 1, TYP_UINT1}, {64, 64, 1, TYP_UINT1}, {70, 96, 1, TYP_UINT1},
      {1, 1, 1, TYP_UINT1},   {9, 3, 1, TYP_UINT1},   {3, 9, 1, TYP_UINT1},   {40, 8, 1, TYP_UINT1},
      {13, 7, 3, TYP_UINT1},  {5, 9, 8, TYP_UINT1},   {4, 6, 9, TYP_UINT1},
  };
  uint32_t seed = 1;
  // seed += 2 gives each shape an odd seed of its own, and ExpectTransposed also uses seed + 1, so
  // no two shapes share random content.
  for (const Shape& s : shapes) ExpectTransposed(s, seed += 2);
}

// Images larger than one tile of the blocked kernels, with partial tiles and
// partial blocks on both edges, for every element width that walks in tiles.
TEST(Transpose, TiledKernelsMatchNaiveAcrossTileEdges) {
  const Shape shapes[] = {
      {130, 67, 1, TYP_UINT8},  {67, 130, 1, TYP_UINT8}, {129, 70, 1, TYP_INT16},  {64, 128, 2, TYP_UINT8},
      {131, 65, 1, TYP_REAL32}, {66, 129, 2, TYP_INT16}, {133, 71, 1, TYP_REAL64}, {65, 130, 2, TYP_UINT32},
      {128, 64, 1, TYP_UINT64}, {3, 200, 1, TYP_INT64},  {200, 3, 1, TYP_REAL64},
  };
  uint32_t seed = 101;
  for (const Shape& s : shapes) ExpectTransposed(s, seed += 2);
}

// The packed block kernels read and write whole block rows through the
// strides: gapped views and bottom-up images on either side.
TEST(Transpose, GappedAndBottomUpImages) {
  const Shape shapes[] = {{37, 21, 1, TYP_UINT8}, {21, 37, 1, TYP_INT16}, {35, 19, 1, TYP_REAL32},
                          {19, 13, 1, TYP_REAL64}, {70, 67, 1, TYP_UINT8}};
  uint32_t seed = 300;
  for (const Shape& s : shapes) {
    // wideSrc and wideDst are larger than the views taken from them, so the views' strides exceed
    // their rows; gappedDst at (5, 1) with size h×w fits because wideDst is (h + 7)×(w + 2).
    Owned src(s.w, s.h, s.channels, s.type), wideSrc(s.w + 5, s.h + 3, s.channels, s.type);
    Owned wideDst(s.h + 7, s.w + 2, s.channels, s.type), flipped(s.h, s.w, s.channels, s.type);
    testutil::Randomize(src.img, ++seed);
    BixImg gappedSrc{}, bottomUpSrc{}, gappedDst{}, bottomUpDst{};
    ASSERT_EQ(ImgViewRegion(&gappedSrc, &wideSrc.img, 3, 2, s.w, s.h, 1), IMG_OK);
    // The gapped source gets src's pixels and bottomUpSrc views src itself, so both sources hold
    // one image in different layouts.
    ASSERT_EQ(ImgCopy(&gappedSrc, &src.img), IMG_OK);
    ASSERT_EQ(ImgViewFlipped(&bottomUpSrc, &src.img), IMG_OK);  // rows upside down: src(x, h - 1 - y)
    ASSERT_EQ(ImgViewRegion(&gappedDst, &wideDst.img, 5, 1, s.h, s.w, 1), IMG_OK);
    ASSERT_EQ(ImgViewFlipped(&bottomUpDst, &flipped.img), IMG_OK);
    // Every source layout meets every destination layout, four transposes per shape.
    for (const BixImg* from : {&gappedSrc, &bottomUpSrc}) {
      for (BixImg* to : {&gappedDst, &bottomUpDst}) {
        // The destination is rerandomized before each pairing, so a result left by the previous
        // pairing cannot pass.
        testutil::Randomize(*to, ++seed);
        ASSERT_EQ(ImgTranspose(to, from), IMG_OK);
        for (int y = 0; y < s.w; ++y)
          for (int x = 0; x < s.h; ++x)
            ASSERT_EQ(testutil::Pixel(*to, x, y), testutil::Pixel(*from, y, x))
                << s.w << "x" << s.h << " type " << s.type << " strides " << from->stride << " " << to->stride;
      }
    }
  }
}

TEST(Transpose, SquareOntoItselfAndRefusals) {
  Owned img(17, 17, 1, TYP_UINT8), copy(17, 17, 1, TYP_UINT8);
  testutil::Randomize(img.img, 9);
  ASSERT_EQ(ImgCopy(&copy.img, &img.img), IMG_OK);
  // A square image may be its own destination; copy keeps the original for the check.
  ASSERT_EQ(ImgTranspose(&img.img, &img.img), IMG_OK);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 17; ++x)
      ASSERT_EQ(testutil::At<uint8_t>(img.img, x, y), testutil::At<uint8_t>(copy.img, y, x));

  Owned wide(5, 3, 1, TYP_UINT8), other(3, 5, 1, TYP_UINT16), more(3, 5, 2, TYP_UINT8);
  // Refused: a non-square image onto itself, a destination of another element type or channel
  // count, and a null destination.
  EXPECT_EQ(ImgTranspose(&wide.img, &wide.img), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgTranspose(&other.img, &wide.img), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgTranspose(&more.img, &wide.img), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgTranspose(nullptr, &wide.img), IMG_E_ARGUMENT);
}

}  // namespace
