// Overlap test, copy, mirror, quarter turns and fill.
#include <gtest/gtest.h>

#include <vector>

#include "bix_image.h"
#include "bix_ops.h"
#include "image_test_util.h"

using testutil::Owned;

namespace {

BixImg Region(const BixImg& img, int x, int y, int w, int h) {
  BixImg v{};
  EXPECT_EQ(ImgViewRegion(&v, &img, x, y, w, h, 1), IMG_OK);
  return v;
}

TEST(Overlap, ReportsHowBlocksLie) {
  Owned big(16, 10, 1, TYP_UINT8), other(4, 4, 1, TYP_UINT8);
  BixImg even{}, odd{};
  // even and odd both step two rows through big, starting at rows 0 and 1, so the "rows
  // interleave" cases get two views whose rows alternate within one block.
  ASSERT_EQ(ImgViewRowStep(&even, &big.img, 0, 2, -1), IMG_OK);
  ASSERT_EQ(ImgViewRowStep(&odd, &big.img, 1, 2, -1), IMG_OK);
  BixImg flipped{};
  ASSERT_EQ(ImgViewFlipped(&flipped, &big.img), IMG_OK);
  // Each case names how a and b lie and the flags ImgOverlap must write for that pair; the two
  // interleave cases show that swapping a and b can change the result.
  struct Case {
    const char* what;
    BixImg a, b;
    int want;
  } cases[] = {
      {"disjoint", Region(big.img, 0, 0, 4, 4), other.img, 7},
      {"same", big.img, big.img, 3},
      {"b one row below a", Region(big.img, 0, 0, 16, 4), Region(big.img, 0, 1, 16, 4), 5},
      {"b one row above a", Region(big.img, 0, 1, 16, 4), Region(big.img, 0, 0, 16, 4), 0},
      {"b inside a's first row", Region(big.img, 0, 0, 8, 4), Region(big.img, 2, 0, 8, 4), 1},
      {"rows interleave", odd, even, 7},
      {"rows interleave, a first (not recognised)", even, odd, 5},
      {"columns side by side", Region(big.img, 8, 0, 8, 10), Region(big.img, 0, 0, 8, 10), 7},
      {"b bottom-up", big.img, flipped, 0},
  };
  for (const Case& c : cases) {
    // flags starts at -1, a value no case expects, so a call that returns IMG_OK without writing
    // flags still fails.
    int flags = -1;
    ASSERT_EQ(ImgOverlap(&flags, &c.a, &c.b), IMG_OK) << c.what;
    EXPECT_EQ(flags, c.want) << c.what;
  }
  int flags;
  // A null output pointer or a null image is refused with IMG_E_ARGUMENT; flags is never read
  // after these calls.
  EXPECT_EQ(ImgOverlap(nullptr, &big.img, &big.img), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgOverlap(&flags, nullptr, &big.img), IMG_E_ARGUMENT);
}

// Copies between two views of one block equal copies from an untouched source.
TEST(Copy, OverlappingViewsEqualPristineSource) {
  // Each case places a w×h destination at (dx, dy) and a source at (sx, sy) inside one 32×12
  // block, so the two overlap; in the first case the destination sits one row below the source,
  // and a plain top-down copy would overwrite source row 1 before reading it.
  struct Case {
    int dx, dy, sx, sy, w, h;
  } cases[] = {{0, 1, 0, 0, 20, 8}, {0, 0, 0, 1, 20, 8}, {1, 0, 0, 0, 20, 8}, {0, 0, 3, 0, 20, 8},
               {2, 2, 0, 0, 20, 8}, {0, 0, 2, 2, 20, 8}, {0, 3, 1, 0, 24, 6}};
  for (const auto& c : cases) {
    for (ImgElementType t : {TYP_UINT8, TYP_INT16}) {
      Owned block(32, 12, 1, t), pristine(32, 12, 1, t);
      testutil::Randomize(block.img, 5);
      // pristine is taken before the overlapping copy, so want, the same region of pristine, holds
      // the values dst must end up with.
      ASSERT_EQ(ImgCopy(&pristine.img, &block.img), IMG_OK);
      BixImg dst = Region(block.img, c.dx, c.dy, c.w, c.h), src = Region(block.img, c.sx, c.sy, c.w, c.h);
      BixImg want = Region(pristine.img, c.sx, c.sy, c.w, c.h);
      ASSERT_EQ(ImgCopy(&dst, &src), IMG_OK);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          ASSERT_EQ(testutil::Pixel(dst, x, y), testutil::Pixel(want, x, y))
              << "dst " << c.dx << "," << c.dy << " src " << c.sx << "," << c.sy;
    }
  }
}

TEST(Copy, OneBitKeepsBitsBeyondRowAndChecksLayouts) {
  // With 13 one-bit pixels a row fills byte 0 and the top five bits of byte 1 (mask 0xF8); the low
  // three bits (0x07) lie beyond the row and must keep dst's earlier random values.
  Owned src(13, 5, 1, TYP_UINT1), dst(13, 5, 1, TYP_UINT1);
  testutil::Randomize(src.img, 1);
  testutil::Randomize(dst.img, 2);
  // before is indexed at dst's stride, so before[y * stride + 1] is row y's second byte as it was
  // before the copy.
  const std::vector<uint8_t> before = testutil::Snapshot(dst.img);
  ASSERT_EQ(ImgCopy(&dst.img, &src.img), IMG_OK);
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(dst.Row(y)[0], src.Row(y)[0]);
    EXPECT_EQ(dst.Row(y)[1] & 0xF8, src.Row(y)[1] & 0xF8);
    EXPECT_EQ(dst.Row(y)[1] & 0x07, before[size_t(y * dst.img.stride + 1)] & 0x07);
  }
  // One row: the contiguous path merges the partial byte as well.
  BixImg d1 = Region(dst.img, 0, 0, 13, 1), s1 = Region(src.img, 0, 4, 13, 1);
  // d1 is row 0 of dst and s1 is row 4 of src; low records row 0's bits beyond the row so the
  // partial-byte merge can be checked on the one-row path.
  const uint8_t low = dst.Row(0)[1] & 0x07;
  ASSERT_EQ(ImgCopy(&d1, &s1), IMG_OK);
  EXPECT_EQ(dst.Row(0)[1] & 0x07, low);

  // wrong has src's size but an 8-bit type and is refused; empty has width 0, and copying it onto
  // itself succeeds.
  Owned wrong(13, 5, 1, TYP_UINT8), empty(0, 5, 1, TYP_UINT1);
  EXPECT_EQ(ImgCopy(&wrong.img, &src.img), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgCopy(&dst.img, nullptr), IMG_E_ARGUMENT);
  BixImg emptyDst = empty.img;
  BixImg emptySrc = empty.img;
  EXPECT_EQ(ImgCopy(&emptyDst, &emptySrc), IMG_OK);
}

// Naive mirrors and turns for any pixel size: dst(x, y) = src(fx(x, y), fy(x, y)).
template <typename F>
void ExpectMapped(const BixImg& dst, const BixImg& src, F map) {
  for (int y = 0; y < dst.height; ++y)
    for (int x = 0; x < dst.width; ++x) {
      int sx, sy;
      // map turns each destination coordinate into the source coordinate it must equal; Pixel
      // compares whole pixels, so any element size and channel count works.
      map(x, y, &sx, &sy);
      ASSERT_EQ(testutil::Pixel(dst, x, y), testutil::Pixel(src, sx, sy)) << "at " << x << "," << y;
    }
}

struct Kind {
  int channels;
  ImgElementType type;
};
// The list includes 1-bit images with three channels, whose pixels cross byte boundaries, next to
// wider element types.
const Kind kKinds[] = {{1, TYP_UINT1}, {3, TYP_UINT1},  {1, TYP_UINT8}, {3, TYP_UINT8},
                       {1, TYP_INT16}, {1, TYP_REAL32}, {2, TYP_REAL64}};

TEST(Flip, BothAxesAnyPixelSizeInPlaceAndApart) {
  for (const Kind& k : kKinds) {
    // Heights 1, 4 and 5 cover a single row, an even count and an odd count whose middle row maps
    // onto itself; width 11 likewise keeps a middle column in place.
    for (int h : {1, 4, 5}) {
      const int w = 11;
      Owned src(w, h, k.channels, k.type), dst(w, h, k.channels, k.type), same(w, h, k.channels, k.type);
      testutil::Randomize(src.img, 3);
      for (int axis : {0, 1}) {
        // Axis 0 reverses rows (sy = h - 1 - y) and axis 1 reverses columns (sx = w - 1 - x).
        auto map = [&](int x, int y, int* sx, int* sy) {
          *sx = axis == 1 ? w - 1 - x : x;
          *sy = axis == 0 ? h - 1 - y : y;
        };
        ASSERT_EQ(ImgFlip(&dst.img, &src.img, axis), IMG_OK);
        ExpectMapped(dst.img, src.img, map);
        // same is reloaded from src before each in-place flip, because the previous axis left it
        // flipped.
        ASSERT_EQ(ImgCopy(&same.img, &src.img), IMG_OK);
        ASSERT_EQ(ImgFlip(&same.img, &same.img, axis), IMG_OK);
        ExpectMapped(same.img, src.img, map);
      }
    }
  }
  Owned img(4, 4, 1, TYP_UINT8), empty(0, 0, 1, TYP_UINT8);
  // Axis 2 is refused on a 4×4 image, while the 0×0 image returns IMG_OK for the same axis.
  EXPECT_EQ(ImgFlip(&img.img, &img.img, 2), IMG_E_ARGUMENT);
  BixImg e = empty.img;
  EXPECT_EQ(ImgFlip(&e, &e, 2), IMG_OK);
}

TEST(Flip, OneBitMirrorKeepsBitsBeyondRow) {
  Owned img(13, 3, 1, TYP_UINT1);
  testutil::Randomize(img.img, 8);
  const std::vector<uint8_t> before = testutil::Snapshot(img.img);
  ASSERT_EQ(ImgFlip(&img.img, &img.img, 1), IMG_OK);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(img.Row(y)[1] & 0x07, before[size_t(y * img.img.stride + 1)] & 0x07);
}

TEST(RotateQuarters, AllCountsMatchNaiveTurns) {
  for (const Kind& k : kKinds) {
    const int w = 7, h = 5;
    Owned src(w, h, k.channels, k.type), side(h, w, k.channels, k.type), upright(w, h, k.channels, k.type);
    testutil::Randomize(src.img, 4);
    for (int q : {-4, -3, -2, -1, 0, 1, 2, 3, 4, 5}) {
      // n folds any count, negatives included, into 0..3: q = -1 gives (-1 + 4) % 4 = 3 and q = 5
      // gives 1; odd n swaps width and height, so those results go to the 5×7 side image.
      const int n = ((q % 4) + 4) % 4;
      BixImg* dst = n % 2 ? &side.img : &upright.img;
      ASSERT_EQ(ImgRotateQuarters(dst, &src.img, q), IMG_OK) << q;
      ExpectMapped(*dst, src.img, [&](int x, int y, int* sx, int* sy) {
        switch (n) {
          case 0:
            *sx = x, *sy = y;
            break;
          // For one clockwise turn dst(x, y) = src(y, h - 1 - x): dst(0, 0) takes src(0, 4), the
          // bottom-left pixel.
          case 1:
            *sx = y, *sy = h - 1 - x;
            break;  // clockwise
          case 2:
            *sx = w - 1 - x, *sy = h - 1 - y;
            break;
          default:
            *sx = w - 1 - y, *sy = x;
            break;
        }
      });
    }
  }
}

TEST(RotateQuarters, CornersInPlaceAndRefusal) {
  Owned img(3, 2, 1, TYP_UINT8), out(2, 3, 1, TYP_UINT8);
  const uint8_t v[6] = {1, 2, 3, 4, 5, 6};  // rows {1,2,3} {4,5,6}
  for (int i = 0; i < 6; ++i) img.Row(i / 3)[i % 3] = v[i];
  ASSERT_EQ(ImgRotateQuarters(&out.img, &img.img, 1), IMG_OK);
  EXPECT_EQ(out.Row(0)[0], 4);  // bottom-left to top-left
  EXPECT_EQ(out.Row(0)[1], 1);  // top-left to top-right
  // The 3×2 image as its own destination is refused, while the square image below is turned in
  // place.
  EXPECT_EQ(ImgRotateQuarters(&img.img, &img.img, 1), IMG_E_ARGUMENT);

  Owned sq(4, 4, 1, TYP_UINT8), ref(4, 4, 1, TYP_UINT8);
  testutil::Randomize(sq.img, 6);
  ASSERT_EQ(ImgRotateQuarters(&ref.img, &sq.img, 3), IMG_OK);
  // In place, -1 quarter turns must match 3 turns into a separate image.
  ASSERT_EQ(ImgRotateQuarters(&sq.img, &sq.img, -1), IMG_OK);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(sq.Row(y), ref.Row(y), 4), 0) << y;
}

TEST(Fill, PatternsAndOneBitValues) {
  {
    Owned img(5, 3, 3, TYP_UINT8);
    const uint8_t rgb[3] = {10, 20, 30};
    // With a value length of 0 the value is taken as one pixel, here the three bytes of rgb, and
    // every pixel gets it.
    ASSERT_EQ(ImgFill(&img.img, rgb, 0), IMG_OK);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(testutil::At<uint8_t>(img.img, x, y, c), rgb[c]);
    const uint8_t four[4] = {1, 2, 3, 4};  // runs across pixel boundaries
    // A 4-byte pattern over 15-byte rows ignores pixel boundaries and restarts on each row: byte 3
    // of a row is 4 and byte 4 is 1, so pixel 1 holds {4, 1, 2}.
    ASSERT_EQ(ImgFill(&img.img, four, 4), IMG_OK);
    for (int y = 0; y < 3; ++y)
      for (int i = 0; i < 15; ++i) ASSERT_EQ(img.Row(y)[i], four[i % 4]);
  }
  // firstByte is the expected first byte of row 1. With length 0 the top bits of value give one
  // pixel: 0x80 sets the bit (0xFF), 0x01 clears it (0x00), and with three channels 0xA0 gives
  // 101, repeated as 101 101 10 = 0xB6; with length 1 the byte itself is the pattern.
  struct Case {
    int channels;
    uint8_t value;
    int valueBytes;
    uint8_t firstByte;
  } bits[] = {{1, 0x80, 0, 0xFF}, {1, 0x01, 0, 0x00}, {1, 0xFF, 1, 0xFF}, {3, 0xA0, 0, 0xB6}};
  for (const Case& c : bits) {
    Owned img(13, 2, c.channels, TYP_UINT1);
    testutil::Randomize(img.img, 2);
    // lastBefore is the row's last byte: three channels give 39 bits, ending in byte (39 + 7) / 8
    // - 1 = 4.
    const uint8_t lastBefore = img.Row(1)[(13 * c.channels + 7) / 8 - 1];
    ASSERT_EQ(ImgFill(&img.img, &c.value, c.valueBytes), IMG_OK);
    EXPECT_EQ(img.Row(1)[0], c.firstByte) << int(c.value);
    const int rowBits = 13 * c.channels;
    if (rowBits % 8) {
      // keep masks the bits beyond the row: 13 bits leave 0xFF >> 5 = 0x07, 39 bits leave 0x01.
      const uint8_t keep = uint8_t(0xFF >> (rowBits % 8));
      EXPECT_EQ(img.Row(1)[rowBits / 8] & keep, lastBefore & keep);
    }
  }
  {
    // A value inside the image's own first row reads like a copy of it.
    Owned img(6, 3, 1, TYP_UINT16), ref(6, 3, 1, TYP_UINT16);
    testutil::Randomize(img.img, 12);
    uint8_t copy[4];
    std::memcpy(copy, img.Row(0) + 2, 4);
    ASSERT_EQ(ImgFill(&ref.img, copy, 4), IMG_OK);
    // The value points into the first row that the fill overwrites; the result must still equal
    // ref, filled from a separate copy of the same four bytes.
    ASSERT_EQ(ImgFill(&img.img, img.Row(0) + 2, 4), IMG_OK);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(std::memcmp(img.Row(y), ref.Row(y), 12), 0);
    ASSERT_EQ(ImgFillZero(&img.img), IMG_OK);
    EXPECT_EQ(testutil::At<uint16_t>(img.img, 5, 2), 0);
    // A null value or a negative length is refused.
    EXPECT_EQ(ImgFill(&img.img, nullptr, 1), IMG_E_ARGUMENT);
    EXPECT_EQ(ImgFill(&img.img, copy, -1), IMG_E_ARGUMENT);
  }
}

}  // namespace
