// Erosion, dilation, opening and closing against a brute-force minimum or
// maximum over the window, for every element type and border mode, on
// contiguous, gapped and bottom-up images, in place and into another image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arith/arith_fixtures.h"
#include "bix_filter.h"
#include "filter/border_reference.h"
#include "bix_ops.h"

using namespace arith_test;
using filter_test::kModes;
using filter_test::MapCoord;

namespace {

// The extremum of the window around every element, the source extended by
// the mode (constant: the channel's border value; none: window cut).
template <class T>
std::vector<T> Reference(const std::vector<T>& src, int w, int h, int ch, int rx, int ry, ImgBorderMode mode,
                         const T* borderValue, bool max) {
  // Every output element is computed on its own from the unchanged source, so the reference never
  // reads its own results.
  std::vector<T> out(src.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < ch; ++c) {
        // The first value met seeds the extremum, so no start value for the type's limits is
        // needed. The centre element always maps inside the image, so at least one value is taken
        // even when BORDER_NONE skips every outside point.
        bool any = false;
        T best{};
        for (int dy = -ry; dy <= ry; ++dy) {
          for (int dx = -rx; dx <= rx; ++dx) {
            // The two axes are mapped separately. A negative mapped coordinate marks a point
            // outside the image that the mode does not fold back, so a corner counts as outside
            // when either axis is outside.
            const int yy = MapCoord(y + dy, h, mode), xx = MapCoord(x + dx, w, mode);
            T v;
            if (yy < 0 || xx < 0) {
              // With BORDER_NONE an outside point is dropped, which narrows the window near the
              // edges instead of adding a value.
              if (mode == BORDER_NONE) continue;
              v = borderValue[c];
            } else {
              v = src[(size_t(yy) * w + xx) * ch + c];
            }
            // std::max and std::min are well defined here because Sample removes NaN. Equal values
            // of either sign of zero cannot occur, for the same reason.
            best = !any ? v : max ? std::max(best, v) : std::min(best, v);
            any = true;
          }
        }
        // The layout interleaves channels. For example, with w = 7 and ch = 3, element (x 2, y 1,
        // c) sits at (1 * 7 + 2) * 3 + c = 27 + c.
        out[(size_t(y) * w + x) * ch + c] = best;
      }
    }
  }
  return out;
}

// Values over the type's whole range; reals without NaN and negative zero,
// whose order the filters leave open.
template <class T>
std::vector<T> Sample(size_t n, std::mt19937_64& rng) {
  std::vector<T> v = RandomValues<T>(n, rng);
  if constexpr (std::is_floating_point_v<T>) {
    for (auto& x : v) {
      // Comparisons with NaN are unordered, so any NaN is replaced by an ordinary value.
      if (std::isnan(x)) x = T(1.5);
      // The test x == 0 is true for negative zero too, and assigning 0 turns it into positive
      // zero.
      if (x == 0) x = 0;
    }
  }
  return v;
}

// Builds the label that SCOPED_TRACE attaches to every failure inside a case, so a failing
// assertion names its mode, channels, radii and operation.
std::string Case(ImgBorderMode mode, int ch, int rx, int ry, bool max) {
  return "mode " + std::to_string(mode) + ", channels " + std::to_string(ch) + ", rx " + std::to_string(rx) +
         ", ry " + std::to_string(ry) + (max ? ", max" : ", min");
}

// The fixture is empty and only carries the element type into each TYPED_TEST.
template <class T>
class MorphologyTest : public ::testing::Test {};

using ElementTypes =
    ::testing::Types<uint8_t, int8_t, uint16_t, int16_t, uint32_t, int32_t, float, uint64_t, int64_t, double>;
// Every TYPED_TEST below runs once for each of the ten element types.
TYPED_TEST_SUITE(MorphologyTest, ElementTypes);

// Radii from none through one-sided to windows larger than the 7 x 5 image.
TYPED_TEST(MorphologyTest, MatchesBruteForceWindow) {
  using T = TypeParam;
  constexpr int w = 7, h = 5;
  // Each pair is {rx, ry}. {6, 9} reaches at least w - 1 and h - 1 from every pixel, so every
  // window covers the whole image.
  const int radii[][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 3}, {3, 2}, {4, 5}, {6, 9}};
  // A fixed seed keeps the sampled values the same on every run.
  std::mt19937_64 rng(11);
  for (int ch : {1, 3}) {
    // dst is reused for every case, which relies on each call writing every element.
    Owned src(w, h, ch, TypeOf<T>()), dst(w, h, ch, TypeOf<T>());
    const std::vector<T> values = Sample<T>(size_t(w) * h * ch, rng);
    Fill(src.img, values);
    // There is one border value per channel, sized for three channels; single-channel images use
    // only the first.
    const std::vector<T> border = Sample<T>(3, rng);
    for (ImgBorderMode mode : kModes) {
      for (const auto& r : radii) {
        for (bool max : {false, true}) {
          SCOPED_TRACE(Case(mode, ch, r[0], r[1], max));
          ASSERT_EQ(ImgMorphology(&dst.img, &src.img, r[0], r[1], max ? OP_MAXIMUM : OP_MINIMUM, mode,
                                  border.data()),
                    IMG_OK);
          // The result is compared with the brute-force window over the same values and the same
          // per-channel border values.
          EXPECT_TRUE(SameValues(Values<T>(dst.img),
                                 Reference(values, w, h, ch, r[0], r[1], mode, border.data(), max)));
        }
      }
    }
  }
}

// Gapped and bottom-up sources, a gapped destination, and the image filtered
// onto itself all give the brute-force result.
TYPED_TEST(MorphologyTest, ViewsAndInPlace) {
  using T = TypeParam;
  constexpr int w = 9, h = 6, ch = 3;
  std::mt19937_64 rng(5);
  Owned src(w, h, ch, TypeOf<T>()), dst(w, h, ch, TypeOf<T>());
  const std::vector<T> values = Sample<T>(size_t(w) * h * ch, rng);
  Fill(src.img, values);
  const std::vector<T> border = Sample<T>(3, rng);
  for (ImgBorderMode mode : kModes) {
    for (const auto& r : {std::pair<int, int>{2, 1}, {1, 4}, {5, 3}}) {
      SCOPED_TRACE(Case(mode, ch, r.first, r.second, false));
      // One expected image serves all three calls, since each filters the same source values.
      const auto want = Reference(values, w, h, ch, r.first, r.second, mode, border.data(), false);
      // The views are rebuilt for every case. The third call expects bottomUp still to hold the
      // source values after gapped has been overwritten, so the two views do not share pixels.
      ViewSet views(src.img);
      ASSERT_EQ(ImgErode(&dst.img, &views.gapped, r.first, r.second, mode, border.data()), IMG_OK);
      EXPECT_TRUE(SameValues(Values<T>(dst.img), want)) << "gapped source";
      // The erosion reads the bottom-up view and writes the gapped view, so both strides differ
      // from the plain image.
      ASSERT_EQ(ImgErode(&views.gapped, &views.bottomUp, r.first, r.second, mode, border.data()), IMG_OK);
      EXPECT_TRUE(SameValues(Values<T>(views.gapped), want)) << "bottom-up source, gapped destination";
      // Source and destination are the same bottom-up view, so the filter must not read values it
      // has already overwritten.
      ASSERT_EQ(ImgErode(&views.bottomUp, &views.bottomUp, r.first, r.second, mode, border.data()), IMG_OK);
      EXPECT_TRUE(SameValues(Values<T>(views.bottomUp), want)) << "bottom-up in place";
    }
  }
}

// Opening is the dilation of the erosion, closing the erosion of the
// dilation; filtering in place gives what a separate destination gets.
TYPED_TEST(MorphologyTest, OpeningAndClosing) {
  using T = TypeParam;
  constexpr int w = 8, h = 7, ch = 3;
  std::mt19937_64 rng(3);
  const std::vector<T> values = Sample<T>(size_t(w) * h * ch, rng);
  const std::vector<T> border = Sample<T>(3, rng);
  for (ImgBorderMode mode : kModes) {
    for (bool closing : {false, true}) {
      SCOPED_TRACE(Case(mode, ch, 2, 1, closing));
      // A closing dilates first (max true) and an opening erodes first. The second pass uses the
      // opposite extremum and the same border values on the intermediate image.
      const auto first = Reference(values, w, h, ch, 2, 1, mode, border.data(), closing);
      const auto want = Reference(first, w, h, ch, 2, 1, mode, border.data(), !closing);
      // Both entry points take the same arguments, so one pointer serves both operations.
      auto run = closing ? ImgClosing : ImgOpening;
      // The images are made fresh for every case, because the in-place call below overwrites src.
      Owned src(w, h, ch, TypeOf<T>()), dst(w, h, ch, TypeOf<T>());
      Fill(src.img, values);
      ASSERT_EQ(run(&dst.img, &src.img, 2, 1, mode, border.data()), IMG_OK);
      EXPECT_TRUE(SameValues(Values<T>(dst.img), want)) << "separate destination";
      // A separate destination must leave the source as filled.
      EXPECT_TRUE(SameValues(Values<T>(src.img), values)) << "source unchanged";
      // Run on itself, the two-pass operation must still match the two-step reference.
      ASSERT_EQ(run(&src.img, &src.img, 2, 1, mode, border.data()), IMG_OK);
      EXPECT_TRUE(SameValues(Values<T>(src.img), want)) << "in place";
    }
  }
}

// Heights and widths around multiples of the block length 2r, one-row and
// one-column images, and windows beyond the image, along both axes.
TEST(Morphology, BlockBoundaries) {
  std::mt19937_64 rng(17);
  // A single border value serves the one channel.
  const uint8_t border[1] = {77};
  for (int r = 1; r <= 4; ++r) {
    // These are lengths around one, two and three blocks of 2r. For example, r = 2 gives 1, 3, 4,
    // 5, 7, 8, 9 and 13.
    for (int n : {1, 2 * r - 1, 2 * r, 2 * r + 1, 4 * r - 1, 4 * r, 4 * r + 1, 6 * r + 1}) {
      for (bool vertical : {true, false}) {
        // A vertical case is a 3-wide column of height n with only ry set; a horizontal case is an
        // n-wide strip of height 3 with only rx set.
        const int w = vertical ? 3 : n, h = vertical ? n : 3;
        const int rx = vertical ? 0 : r, ry = vertical ? r : 0;
        Owned src(w, h, 1, TYP_UINT8), dst(w, h, 1, TYP_UINT8);
        const auto values = Sample<uint8_t>(size_t(w) * h, rng);
        Fill(src.img, values);
        for (ImgBorderMode mode : kModes) {
          for (bool max : {false, true}) {
            SCOPED_TRACE(Case(mode, 1, rx, ry, max) + ", size " + std::to_string(w) + "x" +
                         std::to_string(h));
            ASSERT_EQ(ImgMorphology(&dst.img, &src.img, rx, ry, max ? OP_MAXIMUM : OP_MINIMUM, mode, border),
                      IMG_OK);
            // Byte values compare exactly, so plain vector equality suffices.
            EXPECT_EQ(Values<uint8_t>(dst.img), Reference(values, w, h, 1, rx, ry, mode, border, max));
          }
        }
      }
    }
  }
}

// Horizontal windows of 2r + 1 pixels just below, at and above powers of two,
// up to several times the width, on odd widths of one and three channels,
// from gapped and bottom-up sources, into another image and in place.
TEST(Morphology, WideHorizontalWindowsAlongRows) {
  std::mt19937_64 rng(31);
  // One border value per channel, for three channels; single-channel images use the first.
  const uint8_t border[3] = {9, 128, 240};
  for (int ch : {1, 3}) {
    // Widths 1, 13 and 37 are odd, and 37 is exceeded by the two largest radii.
    for (int w : {1, 13, 37}) {
      constexpr int h = 5;
      Owned src(w, h, ch, TYP_UINT8), dst(w, h, ch, TYP_UINT8);
      const auto values = Sample<uint8_t>(size_t(w) * h * ch, rng);
      Fill(src.img, values);
      // The window lengths 2r + 1 are 7, 9, 15, 17, 31, 33, 51 and 81. The first six sit one below
      // and one above 8, 16 and 32.
      for (int r : {3, 4, 7, 8, 15, 16, 25, 40}) {
        for (ImgBorderMode mode : kModes) {
          for (bool max : {false, true}) {
            SCOPED_TRACE(Case(mode, ch, r, 1, max) + ", width " + std::to_string(w));
            const ImgOp op = max ? OP_MAXIMUM : OP_MINIMUM;
            const auto want = Reference(values, w, h, ch, r, 1, mode, border, max);
            ViewSet views(src.img);
            ASSERT_EQ(ImgMorphology(&dst.img, &views.gapped, r, 1, op, mode, border), IMG_OK);
            EXPECT_EQ(Values<uint8_t>(dst.img), want) << "gapped source";
            ASSERT_EQ(ImgMorphology(&views.gapped, &views.bottomUp, r, 1, op, mode, border), IMG_OK);
            EXPECT_EQ(Values<uint8_t>(views.gapped), want) << "bottom-up source, gapped destination";
            // The in-place call uses ry 0, so it runs only the horizontal pass and needs its own
            // reference.
            ASSERT_EQ(ImgMorphology(&views.bottomUp, &views.bottomUp, r, 0, op, mode, border), IMG_OK);
            EXPECT_EQ(Values<uint8_t>(views.bottomUp), Reference(values, w, h, ch, r, 0, mode, border, max))
                << "bottom-up in place";
          }
        }
      }
    }
  }
}

// Rows wider than the strips a pass works on at a time, along both axes.
TEST(Morphology, WideRowsInStrips) {
  std::mt19937_64 rng(23);
  // One border value per channel; the single-channel cases use only -4.5.
  const double border[2] = {-4.5, 8.25};
  for (int n : {1100, 131}) {
    for (bool rows : {true, false}) {
      // Length 1100 runs with one channel and length 131 with two, each as a wide row strip and as
      // a tall column.
      const int w = rows ? n : 3, h = rows ? 3 : n, ch = n == 131 ? 2 : 1;
      SCOPED_TRACE("size " + std::to_string(w) + "x" + std::to_string(h) + ", channels " +
                   std::to_string(ch));
      Owned src(w, h, ch, TYP_REAL64), dst(w, h, ch, TYP_REAL64);
      const auto values = Sample<double>(size_t(w) * h * ch, rng);
      Fill(src.img, values);
      for (ImgBorderMode mode : kModes) {
        SCOPED_TRACE(Case(mode, ch, 2, 1, true));
        ASSERT_EQ(ImgDilate(&dst.img, &src.img, 2, 1, mode, border), IMG_OK);
        EXPECT_TRUE(
            SameValues(Values<double>(dst.img), Reference(values, w, h, ch, 2, 1, mode, border, true)));
        // Dilating src onto itself changes it, so the comparison uses the reference of the
        // original values.
        ASSERT_EQ(ImgDilate(&src.img, &src.img, 2, 1, mode, border), IMG_OK);
        EXPECT_TRUE(
            SameValues(Values<double>(src.img), Reference(values, w, h, ch, 2, 1, mode, border, true)));
        // Refilling restores the source before the next mode.
        Fill(src.img, values);
      }
    }
  }
}

// Small integer windows read the rows around each output row directly; a
// destination that shares the source's memory the other way up (its flipped
// view) must still get the window extrema of the source as it was.
TEST(Morphology, DestinationSharingTheSourceUpsideDown) {
  std::mt19937_64 rng(29);
  constexpr int w = 11, h = 7, ch = 2;
  const uint8_t border[2] = {3, 250};
  for (ImgBorderMode mode : kModes) {
    for (const auto& r : {std::pair<int, int>{1, 1}, {0, 2}, {2, 0}, {6, 0}, {9, 3}}) {
      SCOPED_TRACE(Case(mode, ch, r.first, r.second, false));
      // Each case gets a fresh image, because the erosion overwrites the memory it reads.
      Owned img(w, h, ch, TYP_UINT8);
      const auto values = Sample<uint8_t>(size_t(w) * h * ch, rng);
      Fill(img.img, values);
      BixImg flipped{};
      // flipped views the same pixels in reverse row order, so its row y is row h - 1 - y of img.
      ASSERT_EQ(ImgViewFlipped(&flipped, &img.img), IMG_OK);
      // Output row 0 lands in the memory of source row h - 1. For example, with h = 7 and ry 2 it
      // is written before source rows 5 and 6 are needed for the last output rows.
      ASSERT_EQ(ImgErode(&flipped, &img.img, r.first, r.second, mode, border), IMG_OK);
      // Read in flipped's own row order, the result must equal the erosion of the original values
      // top-down.
      EXPECT_TRUE(SameValues(Values<uint8_t>(flipped),
                             Reference(values, w, h, ch, r.first, r.second, mode, border, false)));
    }
  }
}

// Refused arguments return their code and leave the destination untouched.
TEST(Morphology, RefusalsLeaveDestinationUntouched) {
  // shorter has one row less than the source, and grey has one channel instead of three.
  Owned src(6, 4, 3, TYP_UINT8), dst(6, 4, 3, TYP_UINT8), shorter(6, 3, 3, TYP_UINT8);
  Owned grey(6, 4, 1, TYP_UINT8), s16(6, 4, 3, TYP_INT16), half(6, 4, 3, TYP_REAL16),
      bits(6, 4, 3, TYP_UINT1);
  Owned halfDst(6, 4, 3, TYP_REAL16), bitsDst(6, 4, 3, TYP_UINT1);
  std::mt19937_64 rng(1);
  Fill(src.img, Sample<uint8_t>(6 * 4 * 3, rng));
  const uint8_t value[3] = {10, 20, 30};
  // This copies the source's header and removes only its pixel pointer.
  BixImg noPixels = src.img;
  noPixels.pixels = nullptr;
  struct Refusal {
    const char* name;
    BixImg* dst;
    const BixImg* src;
    // op and border are plain ints so that values outside the enumerations, such as 0, 6 and -1,
    // can be passed.
    int rx, ry, op, border;
    const void* value;
    int want;
  } cases[] = {
      {"null destination", nullptr, &src.img, 1, 1, OP_MINIMUM, BORDER_EDGE, nullptr, IMG_E_ARGUMENT},
      {"null source", &dst.img, nullptr, 1, 1, OP_MINIMUM, BORDER_EDGE, nullptr, IMG_E_ARGUMENT},
      {"differing element types", &s16.img, &src.img, 1, 1, OP_MINIMUM, BORDER_EDGE, nullptr, IMG_E_ARGUMENT},
      {"half floats, radii 0", &halfDst.img, &half.img, 0, 0, OP_MINIMUM, BORDER_EDGE, nullptr,
       IMG_E_UNSUPPORTED},
      {"bits", &bitsDst.img, &bits.img, 1, 1, OP_MAXIMUM, BORDER_EDGE, nullptr, IMG_E_UNSUPPORTED},
      {"negative rx", &dst.img, &src.img, -1, 1, OP_MINIMUM, BORDER_EDGE, nullptr, IMG_E_ARGUMENT},
      {"negative ry", &dst.img, &src.img, 1, -1, OP_MINIMUM, BORDER_EDGE, nullptr, IMG_E_ARGUMENT},
      {"border mode 0", &dst.img, &src.img, 1, 1, OP_MINIMUM, 0, nullptr, IMG_E_ARGUMENT},
      {"border mode 6", &dst.img, &src.img, 0, 2, OP_MINIMUM, 6, nullptr, IMG_E_ARGUMENT},
      {"border mode -1, horizontal only", &dst.img, &src.img, 2, 0, OP_MINIMUM, -1, nullptr, IMG_E_ARGUMENT},
      {"constant without a value", &dst.img, &src.img, 1, 1, OP_MINIMUM, BORDER_CONSTANT, nullptr,
       IMG_E_ARGUMENT},
      {"destination one row short", &shorter.img, &src.img, 1, 1, OP_MINIMUM, BORDER_EDGE, nullptr,
       IMG_E_ARGUMENT},
      {"destination one row short, radii 0", &shorter.img, &src.img, 0, 0, OP_MINIMUM, BORDER_EDGE, nullptr,
       IMG_E_ARGUMENT},
      {"destination with another channel count", &grey.img, &src.img, 1, 0, OP_MINIMUM, BORDER_EDGE, nullptr,
       IMG_E_ARGUMENT},
      {"source without pixels", &dst.img, &noPixels, 1, 1, OP_MINIMUM, BORDER_EDGE, nullptr, IMG_E_ARGUMENT},
      {"op other than minimum or maximum", &dst.img, &src.img, 1, 1, OP_ADD, BORDER_CONSTANT, value,
       IMG_E_ARGUMENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> before;
    // Only destinations with pixels and depth 1 are prefilled from value and snapshotted; the
    // others are checked for the return code alone.
    if (c.dst && c.dst->pixels && c.dst->depth == 1) {
      ImgFill(c.dst, value, 1);
      before = Values<uint8_t>(*c.dst);
    }
    // The ints are cast back to the enumerations at the call.
    EXPECT_EQ(ImgMorphology(c.dst, c.src, c.rx, c.ry, ImgOp(c.op), ImgBorderMode(c.border), c.value), c.want);
    // An empty snapshot means the destination was not watched.
    if (!before.empty()) {
      EXPECT_EQ(Values<uint8_t>(*c.dst), before);
    }
  }
  // The four entries share the checks.
  EXPECT_EQ(ImgErode(&halfDst.img, &half.img, 0, 0, BORDER_EDGE, nullptr), IMG_E_UNSUPPORTED);
  EXPECT_EQ(ImgDilate(&dst.img, &src.img, 1, 1, ImgBorderMode(9), nullptr), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgOpening(&halfDst.img, &half.img, 1, 1, BORDER_EDGE, nullptr), IMG_E_UNSUPPORTED);
  EXPECT_EQ(ImgClosing(&s16.img, &src.img, 1, 1, BORDER_EDGE, nullptr), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgOpening(&dst.img, &src.img, 1, 1, BORDER_CONSTANT, nullptr), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgClosing(nullptr, &src.img, 1, 1, BORDER_EDGE, nullptr), IMG_E_ARGUMENT);
}

// Both radii zero copy the source; onto itself nothing changes.
TEST(Morphology, ZeroRadiiCopy) {
  Owned src(5, 3, 2, TYP_INT32), dst(5, 3, 2, TYP_INT32);
  std::mt19937_64 rng(2);
  const auto values = Sample<int32_t>(5 * 3 * 2, rng);
  Fill(src.img, values);
  // With both radii zero, a constant mode without a value is accepted, unlike the radius-1 opening
  // refused above.
  EXPECT_EQ(ImgDilate(&dst.img, &src.img, 0, 0, BORDER_CONSTANT, nullptr), IMG_OK);
  EXPECT_EQ(Values<int32_t>(dst.img), values);
  // In place with zero radii, every element must keep its value.
  EXPECT_EQ(ImgErode(&src.img, &src.img, 0, 0, BORDER_NONE, nullptr), IMG_OK);
  EXPECT_EQ(Values<int32_t>(src.img), values);
}

}  // namespace
