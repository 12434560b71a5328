// The "splitbinar" and "splitcolor" schemes through the library's entry
// points: layer lists by option, sizes by resolution, option storage and the
// page recomposed from its layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bix_arith.h"
#include "split_layers.h"
#include "sunder.h"
#include "sunder_test_util.h"

namespace {

using sundertest::At;
using sundertest::Image;

class SplitSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, SunderInitialize());
    ASSERT_EQ(0, SunderCreateSplitter(&splitter));
  }
  void TearDown() override {
    EXPECT_EQ(0, SunderDestroySplitter(&splitter));
    SunderTerminate();
  }
  void Select(const char* scheme, const std::vector<std::pair<const char*, const char*>>& options = {}) {
    ASSERT_EQ(0, SunderSetOption(splitter, "splitScheme", scheme));
    for (const auto& o : options) ASSERT_EQ(0, SunderSetOption(splitter, o.first, o.second)) << o.first;
  }
  std::vector<SplitLayer> Layers() {
    std::vector<SplitLayer> out(static_cast<size_t>(std::max(0, SunderGetLayerCount(splitter))));
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(0, SunderGetLayer(splitter, &out[i], static_cast<int>(i)));
    return out;
  }
  Splitter* splitter = nullptr;
};

// A page of channels with a background of the given level, black strokes
// on the left half and pure red strokes on the right half.
void PaintPage(Image* page, uint8_t background) {
  page->fill(background);
  const int w = page->img.width, h = page->img.height;
  for (int y = h / 8; y < h - h / 8; ++y) {
    if ((y / 6) % 3 == 2) continue;  // gaps between text lines
    for (int x = w / 10; x < w - w / 10; ++x) {
      if ((x / 5) % 3 != 0) continue;  // 5-pixel strokes
      bool red = x > w / 2 && page->img.channels == 3;
      for (int c = 0; c < page->img.channels; ++c) page->at(x, y, c) = red && c == 0 ? 255 : 0;
    }
  }
}

// *view = the w x h image under test in store: store itself (layout 0), its
// columns from pad on (1, gapped: store is wider) or its rows from the last
// up (2, bottom-up).
void ViewOf(BixImg* view, const Image& store, int layout, int pad, int w, int h) {
  if (layout == 1) {
    ASSERT_EQ(0, ImgViewRegion(view, &store.img, pad, 0, w, h, 1));
  } else if (layout == 2) {
    ASSERT_EQ(0, ImgViewFlipped(view, &store.img));
  } else {
    *view = store.img;
  }
}

TEST_F(SplitSchemeTest, BinarTextLayerIsOneBlackPixelWithThePagesChannels) {
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    Image page(120, 90, channels);
    PaintPage(&page, 255);
    Select("splitbinar");
    ASSERT_EQ(0, SunderSplit(splitter, &page.img, 300, 300));
    std::vector<SplitLayer> layers = Layers();
    ASSERT_EQ(1u, layers.size());  // a clean white page keeps no background
    const SplitLayer& text = layers[0];
    EXPECT_EQ(2, text.kind);
    EXPECT_EQ(120, text.width);
    EXPECT_EQ(90, text.height);
    EXPECT_EQ(0, ImgTestProperties(&text.mask, TYP_UINT8, 1, 120, 90));
    EXPECT_EQ(0, ImgTestProperties(&text.image, TYP_UINT8, channels, 1, 1));
    for (int c = 0; c < channels; ++c) EXPECT_EQ(0, At(text.image, 0, 0, c));
    EXPECT_EQ(0, At(text.mask, 15, 20));  // a stroke
    EXPECT_EQ(255, At(text.mask, 2, 2));  // margin
  }
  // A 16-bit page is refused and the previous layers stay.
  Image deep(20, 20, 1, TYP_UINT16);
  EXPECT_EQ(-1, SunderSplit(splitter, &deep.img, 300, 300));
  EXPECT_EQ(1, SunderGetLayerCount(splitter));
}

TEST_F(SplitSchemeTest, LayerCountsByBackgroundOptions) {
  struct Case {
    const char* scheme;
    const char* saveBackground;  // null: not set
    const char* sigma;
    uint8_t paper;
    int layers;
  };
  const Case cases[] = {
      {"splitbinar", nullptr, nullptr, 150, 2},
      {"splitcolor", nullptr, nullptr, 150, 3},
      {"splitbinar", "false", nullptr, 150, 1},
      {"splitcolor", "false", nullptr, 150, 2},
      {"splitbinar", "yes", nullptr, 150, 2},
      {"splitcolor", "yes", nullptr, 150, 3},  // unreadable: default
      {"splitbinar", nullptr, "255", 150, 1},
      {"splitcolor", nullptr, "255", 150, 2},
      {"splitbinar", nullptr, "286", 150, 2},
      {"splitcolor", nullptr, "286", 150, 3},  // low 8 bits: 30
      {"splitbinar", nullptr, "0", 255, 1},
      {"splitcolor", nullptr, "0", 255, 2},  // clean paper measures 0
      {"splitbinar", nullptr, "0", 224, 2},
      {"splitcolor", nullptr, "30", 230, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " save " + (c.saveBackground ? c.saveBackground : "-") + " sigma " +
                 (c.sigma ? c.sigma : "-") + " paper " + std::to_string(c.paper));
    Image page(200, 160, 3);
    PaintPage(&page, c.paper);
    Select("splitdummy");  // a fresh scheme each time, without options
    Select(c.scheme);
    if (c.saveBackground) ASSERT_EQ(0, SunderSetOption(splitter, "saveBackground", c.saveBackground));
    if (c.sigma) ASSERT_EQ(0, SunderSetOption(splitter, "backgroundSigma", c.sigma));
    ASSERT_EQ(0, SunderSplit(splitter, &page.img, 300, 300));
    std::vector<SplitLayer> layers = Layers();
    ASSERT_EQ(c.layers, static_cast<int>(layers.size()));
    bool hasBackground = layers.size() == (std::string(c.scheme) == "splitbinar" ? 2u : 3u);
    for (size_t i = 0; i < layers.size(); ++i)
      EXPECT_EQ(hasBackground && i == 0 ? 1 : 2, layers[i].kind) << i;
    // Split again: the list is replaced, not extended.
    ASSERT_EQ(0, SunderSplit(splitter, &page.img, 300, 300));
    EXPECT_EQ(c.layers, SunderGetLayerCount(splitter));
  }
}

TEST_F(SplitSchemeTest, LayerImageSizesFollowTheResolution) {
  struct Case {
    int width, height;
    double dpiX, dpiY;
    const char* backgroundDpi;
    int bgWidth, bgHeight, fgWidth, fgHeight;
  };
  const Case cases[] = {
      {2480, 3508, 300, 300, nullptr, 620, 877, 207, 292},  // A4 at 300 dpi
      {400, 300, 0, 0, nullptr, 400, 300, 400, 300},        // no resolution: nothing is scaled
      {400, 300, 300, 300, "300", 400, 300, 33, 25},        // background at the page's own resolution
      {400, 300, 300, 150, nullptr, 100, 150, 33, 50},      // anisotropic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Image page(c.width, c.height, 3);
    PaintPage(&page, 160);
    Select("splitdummy");
    Select("splitcolor", {{"binarizeMethod", "global"}});
    if (c.backgroundDpi) ASSERT_EQ(0, SunderSetOption(splitter, "backgroundDpi", c.backgroundDpi));
    ASSERT_EQ(0, SunderSplit(splitter, &page.img, c.dpiX, c.dpiY));
    std::vector<SplitLayer> layers = Layers();
    ASSERT_EQ(3u, layers.size());
    EXPECT_EQ(c.bgWidth, layers[0].image.width);
    EXPECT_EQ(c.bgHeight, layers[0].image.height);
    EXPECT_EQ(c.fgWidth, layers[2].image.width);
    EXPECT_EQ(c.fgHeight, layers[2].image.height);
    for (const SplitLayer& layer : layers) {
      EXPECT_EQ(c.width, layer.width);
      EXPECT_EQ(c.height, layer.height);
      EXPECT_EQ(0, ImgTestProperties(&layer.mask, TYP_UINT8, 1, c.width, c.height));
    }
  }
}

TEST_F(SplitSchemeTest, OptionStorageDiffersBetweenTheSchemes) {
  Image page(60, 40, 3), grey(60, 40, 1);
  PaintPage(&page, 255);
  Select("splitbinar");
  EXPECT_EQ(-1, SunderSetOption(splitter, "", "x"));
  EXPECT_EQ(0, SunderSetOption(splitter, "binarizeMethod", "nonsense"));
  EXPECT_EQ(-1, SunderSplit(splitter, &page.img, 300, 300));
  EXPECT_EQ(0, SunderSetOption(splitter, "binarizeMethod", ""));  // erased: "auto" again
  EXPECT_EQ(0, SunderSplit(splitter, &page.img, 300, 300));

  Select("splitcolor");
  EXPECT_EQ(0, SunderSetOption(splitter, "", "x"));
  EXPECT_EQ(0, SunderSetOption(splitter, "binarizeMethod", ""));  // stored as it is
  EXPECT_EQ(-1, SunderSplit(splitter, &page.img, 300, 300));
  EXPECT_EQ(0, SunderSetOption(splitter, "binarizeMethod", "auto"));
  EXPECT_EQ(0, SunderSplit(splitter, &page.img, 300, 300));
  EXPECT_EQ(-1, SunderSplit(splitter, &grey.img, 300, 300));  // colour pages only
  EXPECT_EQ(0, SunderGetLayerCount(splitter));

  // The option's first word is the method text: a blank after the semicolon
  // cuts the parameters off, and the threshold stays 128.
  Image level(60, 40, 1);
  level.fill(100);
  Select("splitbinar", {{"binarizeMethod", "global; threshold=10"}, {"saveBackground", "false"}});
  ASSERT_EQ(0, SunderSplit(splitter, &level.img, 300, 300));
  SplitLayer text;
  ASSERT_EQ(0, SunderGetLayer(splitter, &text, 0));
  EXPECT_EQ(0, At(text.mask, 30, 20));
  Select("splitbinar", {{"binarizeMethod", "global;threshold=10"}});
  ASSERT_EQ(0, SunderSplit(splitter, &level.img, 300, 300));
  ASSERT_EQ(0, SunderGetLayer(splitter, &text, 0));
  EXPECT_EQ(255, At(text.mask, 30, 20));
}

// Draws every layer's image through its mask over a white page of the
// page's channel count, the image stretched over the rectangle.
void Compose(Image* out, const std::vector<SplitLayer>& layers) {
  out->fill(255);
  const int channels = out->img.channels;
  for (const SplitLayer& layer : layers)
    for (int y = 0; y < layer.height; ++y)
      for (int x = 0; x < layer.width; ++x) {
        if (At(layer.mask, x, y) >= 128) continue;
        int ix = static_cast<int>((x + 0.5) * layer.image.width / layer.width);
        int iy = static_cast<int>((y + 0.5) * layer.image.height / layer.height);
        for (int c = 0; c < channels; ++c)
          out->at(layer.x + x, layer.y + y, c) = At(layer.image, ix, iy, layer.image.channels == 1 ? 0 : c);
      }
}

double Psnr(const Image& a, const Image& b) {
  double sum = 0;
  const int n = a.img.width * a.img.height * a.img.channels;
  for (int y = 0; y < a.img.height; ++y)
    for (int i = 0; i < a.img.width * a.img.channels; ++i) {
      double d = a.row(y)[i] - b.row(y)[i];
      sum += d * d;
    }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (sum / n));
}

// A magazine-like page: a soft colour wash, black text, coloured headings.
TEST_F(SplitSchemeTest, RecomposedPageIsCloseToTheSource) {
  const int w = 600, h = 450;
  Image page(w, h, 3);
  std::mt19937 random(2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      page.at(x, y, 0) = static_cast<uint8_t>(235 - x / 40);
      page.at(x, y, 1) = static_cast<uint8_t>(230 - y / 40);
      page.at(x, y, 2) = 215;
    }
  for (int line = 0; line < 10; ++line) {
    int top = 20 + line * 42;
    bool heading = line % 4 == 0;
    for (int x = 30; x < 570; x += 4 + static_cast<int>(random() % 12)) {
      int stroke = heading ? 6 : 3, tall = heading ? 26 : 18;
      for (int y = top; y < top + tall; ++y)
        for (int xx = x; xx < x + stroke; ++xx) {
          page.at(xx, y, 0) = heading ? 20 : 15;
          page.at(xx, y, 1) = heading ? 60 : 15;
          page.at(xx, y, 2) = heading ? 170 : 15;
        }
      x += stroke;
    }
  }
  struct Case {
    const char* scheme;
    double least;
  };
  // "splitbinar" draws all text black, the blue headings included.
  for (const Case& c : {Case{"splitcolor", 23.0}, Case{"splitbinar", 20.0}}) {
    Select("splitdummy");
    Select(c.scheme);
    ASSERT_EQ(0, SunderSplit(splitter, &page.img, 300, 300));
    std::vector<SplitLayer> layers = Layers();
    ASSERT_EQ(std::string(c.scheme) == "splitcolor" ? 3u : 2u, layers.size());
    double psnr;
    if (std::string(c.scheme) == "splitcolor") {
      Image out(w, h, 3);
      Compose(&out, layers);
      psnr = Psnr(out, page);
    } else {  // "splitbinar" keeps grey only
      Image grey(w, h, 1), out(w, h, 1);
      ASSERT_EQ(0, ImgReduceChannels(&grey.img, &page.img, OP_MEAN));
      Compose(&out, layers);
      psnr = Psnr(out, grey);
    }
    std::printf("%s recomposed PSNR %.1f dB\n", c.scheme, psnr);
    EXPECT_GE(psnr, c.least) << c.scheme;
  }
}

// Solid blocks of a text mask give their light pixels back to the paper: a
// bar whose light strokes the binarisation painted over (closed holes) opens
// again; a light block with dark text (a highlight), a block smaller than a
// fifth of an inch and an open frame keep their mask.
TEST(TidyTextMask, LightWordsInBarsAndBlocksBecomePaper) {
  struct Case {
    const char* what;
    int blockWidth, blockHeight;
    uint8_t blockGrey, strokeGrey;
    bool frame;      // only the block's outline is painted
    bool opens;      // the strokes become paper
  };
  const Case cases[] = {
      {"dark bar, light strokes", 80, 40, 40, 220, false, true},
      {"blue-grey bar, white strokes", 80, 40, 93, 250, false, true},
      {"highlight, dark strokes", 80, 40, 215, 20, false, false},
      {"block below a fifth of an inch", 25, 25, 40, 220, false, false},
      {"open frame", 80, 40, 40, 220, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image page(100, 60, 3), mask(100, 60, 1);
    page.fill(245);
    mask.fill(255);
    for (int y = 5; y < 5 + c.blockHeight; ++y)
      for (int x = 5; x < 5 + c.blockWidth; ++x) {
        const bool edge = y < 8 || y >= 2 + c.blockHeight || x < 8 || x >= 2 + c.blockWidth;
        const bool stroke = y == 20 && x >= 12 && x < 12 + c.blockWidth / 2;
        for (int ch = 0; ch < 3; ++ch) page.at(x, y, ch) = stroke ? c.strokeGrey : c.blockGrey;
        if (!c.frame || edge || stroke) mask.at(x, y) = 0;  // strokes painted over as well
      }
    ASSERT_EQ(0, sunder::TidyTextMask(&mask.img, &page.img, 150, 150, false, nullptr));
    if (!c.frame) {
      EXPECT_EQ(0, At(mask.img, 14, 24)) << "the block itself stays painted";
    }
    EXPECT_EQ(0, At(mask.img, 6, 6)) << "the block's edge stays painted";
    int opened = 0;
    for (int x = 0; x < 100; ++x) opened += At(mask.img, x, 20) == 255 && page.at(x, 20) == c.strokeGrey;
    EXPECT_EQ(c.opens ? c.blockWidth / 2 : 0, opened);
  }
  Image page(10, 10, 3), mask(10, 10, 1), wrong(9, 10, 1);
  EXPECT_EQ(-1, sunder::TidyTextMask(&wrong.img, &page.img, 150, 150, false, nullptr));
}

// With clearDark, painted regions on a dark ground (the rims "auto" paints
// around light words there) are cleared for the background; ink on paper and
// the counters inside a solid block stay.
TEST(TidyTextMask, RegionsOnADarkGroundAreLeftToTheBackground) {
  Image page(200, 120, 1), mask(200, 120, 1);
  page.fill(245);
  mask.fill(255);
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 100; ++x) page.at(x, y) = 50;  // the dark left half
  for (int y = 30; y < 34; ++y)
    for (int x = 20; x < 60; ++x) mask.at(x, y) = 0;  // a rim on the dark ground
  for (int y = 30; y < 34; ++y)
    for (int x = 120; x < 160; ++x) page.at(x, y) = mask.at(x, y) = 0;  // ink on paper
  // A solid dark block on the paper with a dark counter inside a light ring.
  for (int y = 60; y < 110; ++y)
    for (int x = 110; x < 190; ++x) {
      const bool ring = y >= 75 && y < 95 && x >= 130 && x < 150 && !(y >= 80 && y < 90 && x >= 135 && x < 145);
      page.at(x, y) = ring ? 230 : 40;
      mask.at(x, y) = ring ? 255 : 0;
    }
  bool cleared = false;
  ASSERT_EQ(0, sunder::TidyTextMask(&mask.img, &page.img, 150, 150, true, &cleared));
  EXPECT_TRUE(cleared);
  EXPECT_EQ(255, At(mask.img, 30, 31)) << "the rim on the dark ground";
  EXPECT_EQ(0, At(mask.img, 130, 31)) << "ink on paper";
  EXPECT_EQ(0, At(mask.img, 140, 85)) << "the counter inside the block";
  EXPECT_EQ(0, At(mask.img, 115, 65)) << "the block";
  // Without clearDark the rim stays.
  for (int x = 20; x < 60; ++x) mask.at(x, 31) = 0;
  ASSERT_EQ(0, sunder::TidyTextMask(&mask.img, &page.img, 150, 150, false, &cleared));
  EXPECT_FALSE(cleared);
  EXPECT_EQ(0, At(mask.img, 30, 31));
}

// The paper around a region is dark when its median grey is below 96: when
// at least half of it is darker than that. A rim as grey as its ground is
// cleared on dark paper and stays otherwise; the box looked at is the rim's
// grown by a twentieth of an inch (7 pixels at 150 dpi).
TEST(TidyTextMask, DarkPaperStartsWhereHalfOfItIsBelow96) {
  const struct {
    const char* name;
    int ground;  // grey of the page, the rim included
    bool half;   // half of the box's paper, less `fewer` pixels, at 95, the rest 200
    int fewer;
    bool cleared;
  } cases[] = {
      {"ground 95", 95, false, 0, true},
      {"ground 96", 96, false, 0, false},
      {"exactly half the paper at 95", 95, true, 0, true},
      {"one pixel short of half", 95, true, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image page(120, 80, 1), mask(120, 80, 1);
    mask.fill(255);
    page.fill(static_cast<uint8_t>(c.ground));
    for (int y = 30; y < 34; ++y)
      for (int x = 20; x < 60; ++x) mask.at(x, y) = 0;
    if (c.half) {
      int paper = 0;
      for (int y = 23; y <= 40; ++y)
        for (int x = 13; x <= 66; ++x) paper += mask.at(x, y) == 255;
      int dark = paper / 2 - c.fewer;
      for (int y = 23; y <= 40; ++y)
        for (int x = 13; x <= 66; ++x)
          if (mask.at(x, y) == 255) page.at(x, y) = dark-- > 0 ? 95 : 200;
    }
    bool cleared = false;
    ASSERT_EQ(0, sunder::TidyTextMask(&mask.img, &page.img, 150, 150, true, &cleared));
    EXPECT_EQ(c.cleared, cleared);
    EXPECT_EQ(c.cleared ? 255 : 0, At(mask.img, 30, 31));
  }
}

// The pixel copies under a mask beside the rule itself, pixel by pixel: one,
// two and three channels, in place and apart, on plain, gapped and bottom-up
// images, with mask values on both sides of 128.
TEST(MaskedCopies, MatchThePixelRule) {
  const uint8_t levels[] = {0, 127, 128, 129, 255};
  for (const int channels : {1, 2, 3})
    for (const int layout : {0, 1, 2})     // plain, gapped, bottom-up
      for (const int which : {0, 1, 2}) {  // WhitenUnderMask, CopyPaperPixels, CopyInkPixels
        SCOPED_TRACE("channels " + std::to_string(channels) + " layout " + std::to_string(layout) +
                     " which " + std::to_string(which));
        const int w = 19, h = 5, pad = layout == 1 ? 2 : 0;
        Image srcStore(w + 2 * pad, h, channels), dstStore(w + 2 * pad, h, channels), mask(w, h, 1);
        BixImg src{}, dst{};
        ViewOf(&src, srcStore, layout, pad, w, h);
        ViewOf(&dst, dstStore, layout, pad, w, h);
        auto element = [](const BixImg& img, int x, int y, int c) -> uint8_t& {
          return static_cast<uint8_t*>(ImgRowPointer(&img, y, BORDER_NONE, nullptr))[x * img.channels + c];
        };
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            mask.at(x, y) = levels[(x + 2 * y) % 5];
            for (int c = 0; c < channels; ++c) {
              element(src, x, y, c) = static_cast<uint8_t>(10 + 7 * x + 3 * y + c);
              element(dst, x, y, c) = static_cast<uint8_t>(200 - x - c);
            }
          }
        const bool inPlace = which == 0;
        BixImg* out = inPlace ? &src : &dst;
        std::vector<uint8_t> before;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) before.push_back(element(src, x, y, c));
        const int rc = which == 0   ? sunder::WhitenUnderMask(&src, &mask.img)
                       : which == 1 ? sunder::CopyPaperPixels(&dst, &src, &mask.img)
                                    : sunder::CopyInkPixels(&dst, &src, &mask.img);
        ASSERT_EQ(0, rc);
        size_t i = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const uint8_t m = mask.at(x, y);
            const bool keep = which == 2 ? m <= 128 : m >= 128;
            for (int c = 0; c < channels; ++c, ++i)
              ASSERT_EQ(keep ? before[i] : 255, element(*out, x, y, c)) << x << "," << y << " channel " << c;
          }
      }
}

// "splitbinar" keeps light words on a dark block that a page-wide threshold
// paints over with the block.
TEST_F(SplitSchemeTest, BinarKeepsLightWordsOnADarkBlock) {
  Image page(200, 120, 1);
  page.fill(240);
  for (int y = 20; y < 100; ++y)
    for (int x = 20; x < 180; ++x) page.at(x, y) = (y == 50 || y == 51) && x >= 40 && x < 160 ? 200 : 30;
  Select("splitbinar", {{"binarizeMethod", "global;threshold=220"}, {"saveBackground", "false"}});
  ASSERT_EQ(0, SunderSplit(splitter, &page.img, 150, 150));
  std::vector<SplitLayer> layers = Layers();
  ASSERT_EQ(1u, layers.size());
  for (int x = 40; x < 160; ++x) ASSERT_EQ(255, At(layers[0].mask, x, 50)) << x;
  EXPECT_EQ(0, At(layers[0].mask, 30, 30));
  EXPECT_EQ(255, At(layers[0].mask, 5, 5));
}

}  // namespace

namespace tidyreference {

// The tidying written the plain way, for comparison: regions found by a
// flood fill over a grey plane, each block and region handled as the
// splitter describes it.
struct Region {
  int left, top, right, bottom;
  long area;
};

void Tidy(std::vector<uint8_t>& mask, const std::vector<uint8_t>& grey, int w, int h, int dpi,
          bool clearDark) {
  std::vector<int> label(mask.size(), 0);
  std::vector<Region> regions;
  for (int y0 = 0; y0 < h; ++y0)
    for (int x0 = 0; x0 < w; ++x0) {
      if (mask[y0 * w + x0] >= 128 || label[y0 * w + x0]) continue;
      const int id = static_cast<int>(regions.size()) + 1;
      Region r{x0, y0, x0, y0, 0};
      std::vector<std::pair<int, int>> todo{{x0, y0}};
      label[y0 * w + x0] = id;
      while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        ++r.area;
        r.left = std::min(r.left, x), r.right = std::max(r.right, x);
        r.top = std::min(r.top, y), r.bottom = std::max(r.bottom, y);
        for (int ny = y - 1; ny <= y + 1; ++ny)
          for (int nx = x - 1; nx <= x + 1; ++nx)
            if (nx >= 0 && ny >= 0 && nx < w && ny < h && !label[ny * w + nx] && mask[ny * w + nx] < 128) {
              label[ny * w + nx] = id;
              todo.push_back({nx, ny});
            }
      }
      regions.push_back(r);
    }
  // The lowest level that at least half of count samples lie at or below
  // (255 when the values given are too few).
  auto median = [](const std::vector<int>& values, long count) {
    for (int level = 0; level < 255; ++level)
      if (2 * std::count_if(values.begin(), values.end(), [level](int v) { return v <= level; }) >= count)
        return level;
    return 255;
  };
  const int minSide = std::max(2, static_cast<int>(0.2 * dpi)), grow = std::max(2, static_cast<int>(0.05 * dpi));
  std::vector<char> inBlock(mask.size(), 0), solid(regions.size(), 0);
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    const int bw = r.right - r.left + 1, bh = r.bottom - r.top + 1;
    if (bw < minSide || bh < minSide || r.area * 10 < static_cast<long>(bw) * bh * 7) continue;
    solid[i] = 1;
    std::vector<int> ink;
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x)
        if (label[y * w + x] == static_cast<int>(i) + 1) ink.push_back(grey[y * w + x]);
    const int m = median(ink, r.area), light = m + std::max(64, (255 - m) / 2);
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x) {
        if (light <= 255 && grey[y * w + x] >= light) mask[y * w + x] = 255;
        inBlock[y * w + x] = 1;
      }
  }
  if (!clearDark) return;
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    if (solid[i] || inBlock[r.top * w + r.left]) continue;
    std::vector<int> paper, ink;
    for (int y = std::max(0, r.top - grow); y <= std::min(h - 1, r.bottom + grow); ++y)
      for (int x = std::max(0, r.left - grow); x <= std::min(w - 1, r.right + grow); ++x) {
        if (mask[y * w + x] >= 128)
          paper.push_back(grey[y * w + x]);
        else if (label[y * w + x] == static_cast<int>(i) + 1)
          ink.push_back(grey[y * w + x]);
      }
    if (paper.empty()) continue;
    const int paperGrey = median(paper, static_cast<long>(paper.size()));
    if (paperGrey >= 96 || median(ink, r.area) + 32 < paperGrey) continue;
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x)
        if (label[y * w + x] == static_cast<int>(i) + 1) mask[y * w + x] = 255;
  }
}

}  // namespace tidyreference

// The tidying gives what the plain reference gives, on masks of blots,
// blocks with light strokes, holes and nested regions, dense noise and lines
// that join only at corners, for pages
// and masks of odd sizes laid out gapped (views into wider images) and
// bottom-up.
TEST(TidyTextMask, MatchesThePlainReferenceOnGappedAndBottomUpImages) {
  std::mt19937 random(7);
  for (const bool clearDark : {false, true})
    for (const int layout : {0, 1, 2}) {  // plain, gapped, bottom-up
      SCOPED_TRACE(std::string(clearDark ? "clearDark " : "") + "layout " + std::to_string(layout));
      const int w = 97 + layout * 6, h = 83 + layout * 4, dpi = 150;
      std::vector<uint8_t> grey(static_cast<size_t>(w) * h), mask(grey.size());
      for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(random() % 256 < 40 ? 60 : 235);
      for (uint8_t& m : mask) m = 255;
      auto paint = [&](int x0, int y0, int bw, int bh, uint8_t ink, uint8_t stroke) {
        for (int y = y0; y < std::min(h, y0 + bh); ++y)
          for (int x = x0; x < std::min(w, x0 + bw); ++x) {
            const bool isStroke = (y - y0) % 7 == 3 && x > x0 + 3 && x < x0 + bw - 3;
            grey[y * w + x] = isStroke ? stroke : ink;
            mask[y * w + x] = 0;
          }
      };
      paint(4, 4, 45, 36, 30, 230);  // a dark bar with light strokes
      paint(55, 10, 38, 34, 120, 250);
      for (int i = 0; i < 40; ++i) paint(static_cast<int>(random() % w), static_cast<int>(random() % h),
                                         1 + static_cast<int>(random() % 6), 1 + static_cast<int>(random() % 6),
                                         static_cast<uint8_t>(random() % 120), 200);
      for (int i = 0; i < 30; ++i) mask[(50 + i) * w + 5 + i] = 0;  // joined only at corners
      for (int i = 0; i < 20; ++i) mask[(60 + i) * w + 60 - i] = 0;
      // Dense noise in the dark corner, down to the last row and column:
      // many regions, most of them joined only at corners.
      for (int y = h * 2 / 3 + 2; y < h; ++y)
        for (int x = w / 2 + 4; x < w; ++x)
          if (random() % 2) mask[y * w + x] = 0;
      for (int x = 0; x < w; ++x) mask[x] = 0;  // a row from edge to edge
      // A ring with a dot inside; a hole in the dark bar with a dot inside;
      // a hook from beside the bar to below it, whose box corner lies in the
      // bar's box while none of its pixels do.
      for (int y = 46; y < 58; ++y)
        for (int x = 70; x < 84; ++x)
          if (y == 46 || y == 57 || x == 70 || x == 83 || (y == 51 && x == 76)) mask[y * w + x] = 0;
      for (int y = 14; y < 19; ++y)
        for (int x = 20; x < 29; ++x) mask[y * w + x] = y == 16 && x == 24 ? 0 : 255;
      for (int y = 30; y < 43; ++y) mask[y * w + 51] = 0;
      for (int x = 40; x < 52; ++x) mask[42 * w + x] = 0;
      for (int y = 23; y < 50; ++y)  // dark around the hook: cleared unless in the bar
        for (int x = 33; x < 55; ++x)
          if (x > 48 || y > 39) grey[y * w + x] = 50;
      for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
          if (y > h * 2 / 3) grey[y * w + x] = static_cast<uint8_t>(40 + x % 30);  // a dark corner

      // The images under test: laid into wider ones (gapped) or read from
      // the last row up (bottom-up).
      const int pad = layout == 1 ? 5 : 0;
      Image pageStore(w + 2 * pad, h, 1), maskStore(w + 2 * pad, h, 1);
      BixImg page{}, maskImg{};
      ViewOf(&page, pageStore, layout, pad, w, h);
      ViewOf(&maskImg, maskStore, layout, pad, w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          static_cast<uint8_t*>(ImgRowPointer(&page, y, BORDER_NONE, nullptr))[x] = grey[y * w + x];
          static_cast<uint8_t*>(ImgRowPointer(&maskImg, y, BORDER_NONE, nullptr))[x] = mask[y * w + x];
        }
      tidyreference::Tidy(mask, grey, w, h, dpi, clearDark);
      ASSERT_EQ(0, sunder::TidyTextMask(&maskImg, &page, dpi, dpi, clearDark, nullptr));
      int differing = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) differing += At(maskImg, x, y) != mask[y * w + x];
      EXPECT_EQ(0, differing);
    }
}
