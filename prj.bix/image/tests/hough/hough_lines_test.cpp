// Mapping Hough cells back to source lines: the worked segments, the row
// lookup across blocks, centring, shears, the skew detector's call and the
// refusals.
#include <gtest/gtest.h>

#include <cstdint>

#include "bix_hough.h"

namespace {

BixImg SizeOnly(int w, int h) {
  BixImg img{};
  img.width = w;
  img.height = h;
  img.channels = 1;
  img.depth = 1;
  return img;
}

struct Seg {
  int x0, y0, x1, y1;
  bool operator==(const Seg& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};

std::ostream& operator<<(std::ostream& os, const Seg& s) {
  return os << "(" << s.x0 << ", " << s.y0 << ")-(" << s.x1 << ", " << s.y1 << ")";
}

TEST(HoughPointToLine, WorkedSegments) {
  struct Case {
    const char* name;
    int w, h, column, row, kind, centred, clip;
    int result;
    Seg seg;
  };
  const Case cases[] = {
      {"45 degrees, clip 0", 10, 5, 0, 0, 3, 0, 0, IMG_OK, {0, 0, 4, 4}},
      {"45 degrees, clip 1", 10, 5, 0, 0, 3, 0, 1, IMG_OK, {0, 0, 4, 4}},
      {"45 degrees, clip 2", 10, 5, 0, 0, 3, 0, 2, IMG_OK, {0, 0, 4, 4}},
      {"start in the band unwraps", 10, 5, 12, 0, 3, 0, 0, IMG_OK, {-3, 0, 1, 4}},
      {"start in the band clipped", 10, 5, 12, 0, 3, 0, 1, IMG_OK, {0, 3, 1, 4}},
      {"wholly in the band, clip 0", 10, 5, 10, 0, 3, 0, 0, IMG_OK, {10, 0, 14, 4}},
      {"wholly in the band, clip 2", 10, 5, 10, 0, 3, 0, 2, IMG_OK, {10, 0, 14, 4}},
      {"steep line leaving left, raw", 10, 5, 1, 2, 0, 0, 0, IMG_OK, {1, 0, -1, 4}},
      {"steep line leaving left, clipped", 10, 5, 1, 2, 0, 0, 1, IMG_OK, {1, 0, 0, 2}},
      // Position 2, the line (0, 7)-(9, -2) through the image's corner region.
      {"flat rising line clipped", 10, 5, 7, 0, 1, 0, 1, IMG_OK, {3, 4, 7, 0}},
      // Position 3 starting above the image wraps from below the band.
      {"flat falling line unwrapped", 10, 5, 13, 5, 2, 0, 0, IMG_OK, {0, -2, 9, 3}},
      {"flat falling line clipped", 10, 5, 13, 5, 2, 0, 1, IMG_OK, {4, 0, 9, 3}},
      // Kind 5 centred, row w - 1: the horizontal line at column - (w - 1) / 2.
      {"kind 5 level row", 10, 5, 0, 9, 5, 1, 0, IMG_OK, {0, 11, 9, 11}},
      {"kind 5 level row, column 6", 10, 5, 6, 9, 5, 1, 0, IMG_OK, {0, 2, 9, 2}},
      // Kind 4 past its two blocks reads on into position 2.
      {"kind 4 beyond its blocks", 10, 5, 3, 9, 4, 0, 0, IMG_OK, {0, 3, 9, -5}},
      // Kind 8 moves each end back by ceil(y / 2) columns.
      {"kind 8 shear undone", 10, 5, 2, 4, 8, 0, 0, IMG_OK, {2, 0, 0, 4}},
      // Kind 7 moves each end up by ceil(x / 2) rows.
      {"kind 7 shear undone", 10, 5, 3, 0, 7, 0, 0, IMG_OK, {0, 3, 9, -2}},
  };
  for (const Case& c : cases) {
    const BixImg src = SizeOnly(c.w, c.h);
    HoughSegment out{-7, -7, -7, -7};
    ASSERT_EQ(ImgHoughPointToLine(&out, c.column, c.row, &src, c.kind, c.centred, c.clip), c.result)
        << c.name;
    EXPECT_EQ((Seg{out.x0, out.y0, out.x1, out.y1}), c.seg) << c.name;
  }
}

TEST(HoughPointToLine, RefusalsLeaveTheSegment) {
  const BixImg src = SizeOnly(10, 5);
  struct Case {
    const char* name;
    int column, row, kind, clip, result;
  };
  const Case cases[] = {
      {"wholly in the band, clip 1", 10, 0, 3, 1, IMG_E_FAILURE},
      {"vertical line in the band", 12, 4, 3, 1, IMG_E_FAILURE},
      {"column W", 15, 0, 3, 0, IMG_E_ARGUMENT},
      {"column below -W", -16, 0, 3, 0, IMG_E_ARGUMENT},
      {"negative row", 0, -1, 3, 0, IMG_E_ARGUMENT},
      {"kind 9", 0, 0, 9, 0, IMG_E_ARGUMENT},
      {"kind -1", 0, 0, -1, 0, IMG_E_ARGUMENT},
      {"kind 6 past its rows", 0, 27, 6, 0, IMG_E_ARGUMENT},
  };
  for (const Case& c : cases) {
    HoughSegment out{-7, -7, -7, -7};
    EXPECT_EQ(ImgHoughPointToLine(&out, c.column, c.row, &src, c.kind, 0, c.clip), c.result) << c.name;
    EXPECT_EQ((Seg{out.x0, out.y0, out.x1, out.y1}), (Seg{-7, -7, -7, -7})) << c.name;
  }
  HoughSegment out{};
  EXPECT_EQ(ImgHoughPointToLine(nullptr, 0, 0, &src, 3, 0, 0), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgHoughPointToLine(&out, 0, 0, nullptr, 3, 0, 0), IMG_E_ARGUMENT);
  const BixImg huge = SizeOnly(2000000000, 2000000000);
  EXPECT_EQ(ImgHoughPointToLine(&out, 0, 0, &huge, 3, 0, 0), IMG_E_ARGUMENT);
}

// What the skew detector relies on: kind 5, centred, column 0, clip 0 gives a
// line across the whole width whose rise is row - (w - 1), on both blocks.
TEST(HoughPointToLine, KindFiveRowsGiveTheirRise) {
  for (int w : {1, 2, 7, 64}) {
    const int h = 9;
    const BixImg src = SizeOnly(w, h);
    for (int row = 0; row <= 2 * w - 2; ++row) {
      HoughSegment out{};
      ASSERT_EQ(ImgHoughPointToLine(&out, 0, row, &src, 5, 1, 0), IMG_OK) << w << " " << row;
      EXPECT_EQ(out.x0, 0);
      EXPECT_EQ(out.x1, w - 1);
      EXPECT_EQ(out.y1 - out.y0, row - (w - 1)) << w << " " << row;
    }
  }
}

// Centring moves the start column by the row's shift: a centred cell maps to
// the same line as the uncentred cell k columns to its left.
TEST(HoughPointToLine, CentredEqualsShiftedUncentred) {
  const int w = 8, h = 6, W = w + h;
  const BixImg src = SizeOnly(w, h);
  for (int row = 0; row < 2 * h + 2 * w - 3; ++row)
    for (int column = 0; column < W; ++column) {
      HoughSegment centred{}, plain{};
      const int rc = ImgHoughPointToLine(&centred, column, row, &src, 6, 1, 2);
      ASSERT_EQ(rc, IMG_OK) << row << " " << column;
      // Find the uncentred column with the same segment.
      bool found = false;
      for (int c = 0; c < W && !found; ++c) {
        ASSERT_EQ(ImgHoughPointToLine(&plain, c, row, &src, 6, 0, 2), IMG_OK);
        found = plain.x0 == centred.x0 && plain.y0 == centred.y0 && plain.x1 == centred.x1 &&
                plain.y1 == centred.y1;
      }
      EXPECT_TRUE(found) << row << " " << column;
    }
}

}  // namespace
