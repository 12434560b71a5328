// The margins patch stage: strip analysis, the traced boundary, the fill and
// whole runs on synthetic crops with a dark background band.
#include "margins_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bix_file.h"
#include "bix_ops.h"
#include "outside_tools.h"
#include "quad_detector_impl.h"

namespace {

// An allocated image that frees itself.
struct Image {
  Image(int width, int height, int channels, ImgElementType type) {
    EXPECT_EQ(ImgSetup(&image, width, height, channels, type, 0, 1), 0);
    if (image.pixels) ImgFillZero(&image);
  }
  ~Image() { ImgFree(&image); }
  template <typename T>
  T* Row(int y) {
    return reinterpret_cast<T*>(static_cast<uint8_t*>(image.pixels) +
                                static_cast<intptr_t>(y) * image.stride);
  }
  uint8_t* Pixel(int x, int y) { return Row<uint8_t>(y) + image.channels * x; }
  std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < image.height; ++y) {
      const uint8_t* row = Row<uint8_t>(y);
      bytes.insert(bytes.end(), row, row + image.width * image.channels);
    }
    return bytes;
  }
  BixImg image{};
};

constexpr uint8_t kPaper[3] = {200, 190, 180};
constexpr uint8_t kBackground[3] = {30, 30, 40};

// A 240 x 200 crop: textured paper with a dark background band along every
// side, slanted so that its width changes along the side (between 18 and 28
// pixels), inside margins of 40.
void PaintCrop(Image* crop) {
  const int W = crop->image.width, H = crop->image.height;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int left = 18 + y / 20, right = 18 + (H - y) / 20, top = 20 + x / 30, bottom = 28 - x / 30;
      const bool band = x < left || x >= W - right || y < top || y >= H - bottom;
      const int texture = (x * 7 + y * 13) % 5 - 2;
      uint8_t* px = crop->Pixel(x, y);
      for (int c = 0; c < 3; ++c) px[c] = band ? kBackground[c] : static_cast<uint8_t>(kPaper[c] + texture);
    }
  }
}

int Grey(const uint8_t* px) { return (px[0] + px[1] + px[2]) / 3; }

class MarginsPatchTest : public testing::Test {
 protected:
  void Set(const char* key, const ParamNode& value) { impl.params.GetMember("Patch").SetMember(key, value); }
  int32_t Run(Image* crop) {
    impl.images.Put("cropped", &crop->image, false);
    return impl.marginsPatch.Run();
  }
  MarginsPatch& Stage() {
    impl.marginsPatch.params = impl.params.GetMember("Patch");
    return impl.marginsPatch;
  }
  QuadDetectorImpl impl;
};

TEST_F(MarginsPatchTest, BandIsPaintedWithThePaperColourAndThePageKept) {
  for (bool simple : {false, true}) {
    SCOPED_TRACE(simple ? "strongest step per line" : "traced boundary");
    Set("simple_patch", ParamNode(simple));
    Image crop(240, 200, 3, TYP_UINT8);
    PaintCrop(&crop);
    const std::vector<uint8_t> before = crop.Bytes();
    Image original(240, 200, 3, TYP_UINT8);
    ASSERT_EQ(ImgCopy(&original.image, &crop.image), 0);

    ASSERT_EQ(Run(&crop), 0);

    int band = 0, paperLike = 0;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 240; ++x) {
        const uint8_t* was = original.Pixel(x, y);
        const uint8_t* now = crop.Pixel(x, y);
        if (x >= 80 && x < 160 && y >= 80 && y < 120) {
          // Beyond every strip: untouched.
          ASSERT_EQ(std::memcmp(was, now, 3), 0) << x << "," << y;
        }
        if (was[0] != kBackground[0]) continue;
        ++band;
        paperLike += std::abs(Grey(now) - 190) <= 10;
      }
    }
    ASSERT_GT(band, 0);
    EXPECT_EQ(paperLike, band) << "band pixels left dark";
    EXPECT_NE(crop.Bytes(), before);
  }
}

TEST_F(MarginsPatchTest, RefusalsLeaveTheImageUnchanged) {
  struct Case {
    const char* what;
    const char* key;
    ParamNode value;
    int width, height, channels;
    int32_t result;
  };
  const Case cases[] = {
      {"margin 0", "margin_x", ParamNode(int32_t{0}), 240, 200, 3, -1},
      {"negative margin", "margin_y", ParamNode(int32_t{-5}), 240, 200, 3, -1},
      {"margin above 127", "margin_x", ParamNode(int32_t{128}), 600, 600, 3, -1},
      {"margin above half the width", "margin_x", ParamNode(int32_t{121}), 240, 200, 3, -1},
      {"history of no lines", "hist_len", ParamNode(int32_t{0}), 240, 200, 3, -1},
      {"negative step", "max_acc_step", ParamNode(int32_t{-1}), 240, 200, 3, -1},
      {"one channel", "margin_x", ParamNode(int32_t{40}), 240, 200, 1, -6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuadDetectorImpl fresh;
    fresh.params.GetMember("Patch").SetMember(c.key, c.value);
    Image crop(c.width, c.height, c.channels, TYP_UINT8);
    if (c.channels == 3) PaintCrop(&crop);
    const std::vector<uint8_t> before = crop.Bytes();
    fresh.images.Put("cropped", &crop.image, false);
    EXPECT_EQ(fresh.marginsPatch.Run(), c.result);
    EXPECT_EQ(crop.Bytes(), before);
  }

  // No image at all.
  EXPECT_EQ(impl.marginsPatch.Run(), -1);

  // The history length matters only to the traced boundary.
  Set("simple_patch", ParamNode(true));
  Set("hist_len", ParamNode(int32_t{0}));
  Image crop(240, 200, 3, TYP_UINT8);
  PaintCrop(&crop);
  EXPECT_EQ(Run(&crop), 0);
}

TEST_F(MarginsPatchTest, SingleSteppedLineFailsBeforeAnyPixelChanges) {
  // Uniform paper except one row whose left part is dark: in the left strip
  // only that line has a step.
  Image crop(240, 200, 3, TYP_UINT8);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 240; ++x) std::memcpy(crop.Pixel(x, y), y == 100 && x < 20 ? kBackground : kPaper, 3);
  }
  const std::vector<uint8_t> before = crop.Bytes();
  EXPECT_EQ(Run(&crop), -1);
  EXPECT_EQ(crop.Bytes(), before);
}

TEST_F(MarginsPatchTest, UniformStripHasItsRampAtTheBorder) {
  Set("simple_patch", ParamNode(true));
  Image grey(80, 30, 1, TYP_UINT8);
  const uint8_t value = 120;
  ASSERT_EQ(ImgFill(&grey.image, &value, 1), 0);
  Image lo(30, 1, 1, TYP_UINT8), hi(30, 1, 1, TYP_UINT8);
  int32_t first = -5, last = -5;
  ASSERT_EQ(Stage().AnalyseStrip(&lo.image, &hi.image, &grey.image, &first, &last), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 29);
  for (int l = 0; l < 30; ++l) {
    EXPECT_EQ(lo.Row<uint8_t>(0)[l], 0) << l;
    EXPECT_EQ(hi.Row<uint8_t>(0)[l], 1) << l;
  }
}

TEST_F(MarginsPatchTest, MarksOnlyWhenNotPatching) {
  // A uniform crop: the ramp lies at the border of every strip. On the left
  // strip the page begins 1 + 2 x add_pix = 7 positions in.
  Set("simple_patch", ParamNode(true));
  Set("need_patch", ParamNode(false));
  Set("draw_lines", ParamNode(true));
  Image crop(240, 200, 3, TYP_UINT8);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 240; ++x) std::memcpy(crop.Pixel(x, y), kPaper, 3);
  }
  ASSERT_EQ(Run(&crop), 0);
  const uint8_t green[3] = {0, 255, 0}, red[3] = {255, 0, 0};
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 240; ++x) {
      const uint8_t* px = crop.Pixel(x, y);
      const bool marked = !std::memcmp(px, green, 3) || !std::memcmp(px, red, 3);
      ASSERT_TRUE(marked || !std::memcmp(px, kPaper, 3)) << x << "," << y;
    }
  }
  for (int y = 80; y < 120; ++y) {
    EXPECT_EQ(std::memcmp(crop.Pixel(0, y), red, 3), 0) << y;
    EXPECT_EQ(std::memcmp(crop.Pixel(7, y), green, 3), 0) << y;
    EXPECT_EQ(std::memcmp(crop.Pixel(8, y), kPaper, 3), 0) << y;
  }
}

TEST_F(MarginsPatchTest, TracedBoundaryMovesAtMostTheStepPerLine) {
  // Integer strengths keep the sums exact. With a drift penalty that rounds
  // to 0 (a tolerance far above any drift) and with
  // a step that spans the line, the trace picks each line's strongest
  // position, as the per-line maximum does.
  const int T = 24, L = 40;
  Image strength(T, L, 1, TYP_REAL32);
  std::mt19937 random(7);
  for (int l = 0; l < L; ++l) {
    for (int p = 0; p < T; ++p) strength.Row<float>(l)[p] = static_cast<float>(random() % 1000);
  }
  Image traced(L, 1, 1, TYP_UINT8), maximum(L, 1, 1, TYP_UINT8);
  Set("max_acc_diff", ParamNode(int32_t{1000}));
  Set("max_acc_step", ParamNode(int32_t{T}));
  ASSERT_EQ(Stage().TraceBoundary(&traced.image, &strength.image, 0, L - 1), 0);
  ASSERT_EQ(BoundaryByMaximum(&maximum.image, &strength.image, 0, L - 1), 0);
  for (int l = 0; l < L - 1; ++l) EXPECT_EQ(traced.Row<uint8_t>(0)[l], maximum.Row<uint8_t>(0)[l]) << l;

  Set("max_acc_diff", ParamNode(int32_t{10}));
  Set("max_acc_step", ParamNode(int32_t{2}));
  ASSERT_EQ(Stage().TraceBoundary(&traced.image, &strength.image, 3, L - 5), 0);
  for (int l = 3; l < L - 5; ++l) {
    EXPECT_LE(std::abs(traced.Row<uint8_t>(0)[l + 1] - traced.Row<uint8_t>(0)[l]), 2) << l;
  }

  // A range of fewer than two lines, or lines outside the strip, is refused.
  for (auto range : {std::make_pair(5, 5), std::make_pair(-1, 4), std::make_pair(0, L)}) {
    EXPECT_EQ(Stage().TraceBoundary(&traced.image, &strength.image, range.first, range.second), -1);
    EXPECT_EQ(BoundaryByMaximum(&traced.image, &strength.image, range.first, range.second), -1);
  }
}

TEST_F(MarginsPatchTest, ColourSamplingStopsAtAJumpAboveOneHundred) {
  struct Case {
    const char* what;
    uint8_t firstRed;  // red of the first sampled pixel of line 1
    uint8_t restRed;   // red of the rest of line 1's page pixels
    uint8_t expectRed;
  };
  // Line 0 is (50, 50, 50), so it is the colour line 1 is compared with.
  // Line 1 samples 15 pixels: positions 4 .. 18 of a strip of 20.
  const Case cases[] = {
      {"jump of 100 is averaged", 50, 150, static_cast<uint8_t>((50 + 14 * 150) / 15)},
      {"jump of 101 stops", 50, 151, 50},
      {"first pixel is always taken", 200, 50, static_cast<uint8_t>((200 + 14 * 50) / 15)},
  };
  Set("add_pix", ParamNode(int32_t{0}));
  Set("need_smooth_colors", ParamNode(false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image strip(20, 3, 3, TYP_UINT8), lo(3, 1, 1, TYP_UINT8), hi(3, 1, 1, TYP_UINT8);
    for (int p = 0; p < 20; ++p) {
      std::memset(strip.Pixel(p, 0), 50, 3);
      std::memset(strip.Pixel(p, 1), 50, 3);
      strip.Pixel(p, 1)[0] = p == 4 ? c.firstRed : c.restRed;
      std::memset(strip.Pixel(p, 2), 0, 3);
    }
    for (int l = 0; l < 3; ++l) hi.Row<uint8_t>(0)[l] = 5;
    ASSERT_EQ(Stage().FillStrip(&strip.image, &lo.image, &hi.image, +1, 0, 2), 0);
    // Each line is painted from the border through position 5; the last
    // line takes the colour of the line before it.
    EXPECT_EQ(strip.Pixel(0, 1)[0], c.expectRed);
    EXPECT_EQ(strip.Pixel(5, 1)[0], c.expectRed);
    EXPECT_EQ(strip.Pixel(0, 2)[0], c.expectRed);
    EXPECT_EQ(strip.Pixel(0, 0)[0], 50);
    EXPECT_EQ(strip.Pixel(6, 1)[0], c.restRed);
  }
}

TEST_F(MarginsPatchTest, ReportSavesThePatchedImageAndTheInside) {
  lanterntest::ScratchDir dir("margins");
  ASSERT_FALSE(dir.path().empty());
  ParamNode tree = impl.params;
  ParamNode mode(ParamType::Array);
  mode.Append("crop");
  mode.Append("patch");
  mode.Append("report");
  tree.SetMember("Mode", mode);
  ASSERT_TRUE(impl.SetParams(tree));
  impl.reportFolder = dir.path();
  Image crop(240, 200, 3, TYP_UINT8);
  PaintCrop(&crop);
  ASSERT_EQ(Run(&crop), 0);
  BixImg saved{};
  ASSERT_EQ(ImgFileReadLayout(&saved, dir.file("cropped_p.tif").c_str(), 0), 0);
  EXPECT_EQ(saved.width, 160);
  EXPECT_EQ(saved.height, 120);
  ASSERT_EQ(ImgFileReadLayout(&saved, dir.file("patched.tif").c_str(), 0), 0);
  EXPECT_EQ(saved.width, 240);
  EXPECT_EQ(saved.height, 200);
}

}  // namespace
