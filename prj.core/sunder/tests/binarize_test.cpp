// Binarisation methods, their histogram helpers, the majority filter and the
// option readers.
#include "binarize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "bix_filter.h"
#include "sunder_test_util.h"

namespace {

using namespace sunder;

using sundertest::At;
using sundertest::CountBelow;
using sundertest::Image;

// A 16 x 16 ramp holding every level 0..255 once.
void FillRamp(Image* page) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) page->at(x, y) = static_cast<uint8_t>(y * 16 + x);
}

TEST(BinarizeImage, MethodTextsAndTheirEdgeCases) {
  Image page(16, 16, 1);
  FillRamp(&page);
  struct Case {
    const char* method;
    int result;
    std::function<bool(int)> painted;  // expected painted levels when result is 0
  };
  const Case cases[] = {
      {"global", 0, [](int v) { return v <= 128; }},
      {"global;threshold=300", 0, [](int) { return true; }},
      {"global;threshold=-5", 0, [](int v) { return v == 0; }},
      {"global;threshold", 0, [](int v) { return v <= 128; }},
      {"global;threshold=abc", 0, [](int v) { return v <= 128; }},
      {"global; threshold=10 x", 0, [](int v) { return v <= 10; }},
      {"global;threshold=10;threshold=20", 0, [](int v) { return v <= 20; }},
      {"Global", -1, nullptr},
      {"", -1, nullptr},
      {nullptr, -1, nullptr},
      {";;", -1, nullptr},
      {"adaptive;gamma=0", -1, nullptr},
      {"adaptive;gamma=-1", -1, nullptr},
      {"local;wing=-1", -1, nullptr},
      {"local;wing=0", 0, [](int) { return false; }},  // a 1 x 1 window has no deviation
      {"unknown", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method ? c.method : "(null)");
    Image mask(16, 16, 1);
    mask.fill(77);
    ASSERT_EQ(c.result, BinarizeImage(&mask.img, &page.img, c.method));
    if (c.result != 0) continue;
    for (int v = 0; v < 256; ++v) ASSERT_EQ(c.painted(v) ? 0 : 255, mask.at(v % 16, v / 16)) << "level " << v;
  }
}

TEST(BinarizeImage, RefusesBadImages) {
  Image page(8, 8, 1), wide(9, 8, 1), twoChannel(8, 8, 2), page16(8, 8, 1, TYP_UINT16);
  Image mask(8, 8, 1);
  BixImg empty{};
  EXPECT_EQ(-1, BinarizeImage(&wide.img, &page.img, "global"));
  EXPECT_EQ(-1, BinarizeImage(&twoChannel.img, &page.img, "global"));
  EXPECT_EQ(-1, BinarizeImage(&mask.img, &page16.img, "global"));
  EXPECT_EQ(-1, BinarizeImage(&mask.img, &empty, "auto"));
  EXPECT_EQ(-1, BinarizeImage(nullptr, &page.img, "auto"));
}

TEST(BinarizeImage, AdaptiveWithoutGammaIsTheTwoClassThreshold) {
  Image page(40, 30, 1);
  std::mt19937 random(7);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      page.at(x, y) = static_cast<uint8_t>((x * 7 + y) % 5 == 0 ? 30 + random() % 60 : 150 + random() % 90);
  uint32_t hist[256];
  uint8_t t = 0;
  ASSERT_EQ(0, ComputeHistogram(hist, &page.img));
  ASSERT_EQ(0, FindTwoClassThreshold(&t, nullptr, hist));
  EXPECT_GE(t, 89);
  EXPECT_LT(t, 150);
  Image adaptive(40, 30, 1), global(40, 30, 1);
  ASSERT_EQ(0, BinarizeImage(&adaptive.img, &page.img, "adaptive"));
  ASSERT_EQ(0, BinarizeGlobal(&global.img, &page.img, t));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(At(global.img, x, y), At(adaptive.img, x, y));
}

// A window wider than the page is held to the page's larger side: the
// result is that of the widest window the page allows, and a huge wing no
// longer keeps the page busy for minutes (nor overflows the window's width).
TEST(BinarizeLocal, WingsWiderThanThePageAreHeldToIt) {
  Image page(48, 32, 1);
  std::mt19937 random(3);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) page.at(x, y) = static_cast<uint8_t>(120 + x * 2 - y + random() % 40);
  for (int y = 8; y < 24; ++y) page.at(10, y) = page.at(30, y) = 20;  // two strokes
  Image widest(48, 32, 1);
  ASSERT_EQ(0, BinarizeImage(&widest.img, &page.img, "local;wing=48"));
  EXPECT_GT(CountBelow(widest.img, 128), 0);
  for (const char* method : {"local;wing=49", "local;wing=1000000", "local;wing=2147483647"}) {
    Image mask(48, 32, 1);
    ASSERT_EQ(0, BinarizeImage(&mask.img, &page.img, method)) << method;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 48; ++x) ASSERT_EQ(widest.at(x, y), mask.at(x, y)) << method << " " << x << "," << y;
  }
}

TEST(BinarizeHistograms, TwoClassThresholdAndStretch) {
  uint32_t hist[256] = {}, out[256] = {};
  uint8_t t = 9, score = 9;
  hist[77] = 100;  // a single filled bin cannot be split
  ASSERT_EQ(0, FindTwoClassThreshold(&t, &score, hist));
  EXPECT_EQ(0, t);
  EXPECT_EQ(0, score);
  EXPECT_EQ(-1, FindTwoClassThreshold(&t, &score, nullptr));

  // The stretch that maps the top half of the count to 255.
  hist[77] = 0;
  hist[0] = 50;
  hist[100] = 50;
  ASSERT_EQ(0, StretchHistogram(out, hist, 0.0, 0.5));
  EXPECT_EQ(50u, out[0]);
  EXPECT_EQ(50u, out[255]);
  // hi meets lo: everything lands in bin 0.
  ASSERT_EQ(0, StretchHistogram(out, hist, 0.5, 1.0));
  EXPECT_EQ(100u, out[0]);
  EXPECT_EQ(-1, StretchHistogram(out, hist, -0.1, 0.5));
  EXPECT_EQ(-4, StretchHistogram(out, hist, 0.0, 1.5));

  uint32_t gamma[256] = {};
  EXPECT_EQ(-1, GammaHistogram(gamma, hist, 0.0));
  ASSERT_EQ(0, GammaHistogram(gamma, hist, 2.0));
  EXPECT_EQ(50u, gamma[0]);
  EXPECT_EQ(50u, gamma[static_cast<int>(std::pow(100 / 255.0, 2.0) * 255 + 0.5)]);
}

// The majority rule with the window's edge rows and columns repeated.
uint8_t MajorityReference(const Image& src, int x, int y, int r, double low, double high) {
  const int w = src.img.width, h = src.img.height;
  int area = (2 * r + 1) * (2 * r + 1);
  long sum = 0;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      sum += src.at(std::min(std::max(x + dx, 0), w - 1), std::min(std::max(y + dy, 0), h - 1));
  int m = static_cast<int>(sum / 255);
  uint8_t v = src.at(x, y);
  if (v == 255) return m <= static_cast<int>(area * high) ? 0 : 255;
  return area - m <= static_cast<int>(area * low) ? 255 : v;
}

TEST(MajorityFilter, MatchesTheWindowRuleInPlaceAndOnBorders) {
  std::mt19937 random(3);
  for (int w : {1, 2, 23})  // narrower than the window, too
    for (int r : {1, 2})
      for (int layout : {0, 1, 2}) {  // plain, gapped (a view into a wider image), bottom-up
        Image src(w, 17, 1), store(w + 6 * (layout == 1), 17, 1);
        BixImg copy{};
        if (layout == 1) {
          ASSERT_EQ(0, ImgViewRegion(&copy, &store.img, 3, 0, w, 17, 1));
        } else if (layout == 2) {
          ASSERT_EQ(0, ImgViewFlipped(&copy, &store.img));
        } else {
          copy = store.img;
        }
        auto at = [&copy](int x, int y) -> uint8_t& {
          return static_cast<uint8_t*>(ImgRowPointer(&copy, y, BORDER_NONE, nullptr))[x];
        };
        for (int y = 0; y < 17; ++y)
          for (int x = 0; x < w; ++x) {
            uint32_t pick = random() % 10;
            src.at(x, y) = pick < 6 ? 255 : pick < 9 ? 0 : 100;
            at(x, y) = src.at(x, y);
          }
        ASSERT_EQ(0, MajorityFilter(&copy, &copy, r, 0.3, 0.4));  // in place
        for (int y = 0; y < 17; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(MajorityReference(src, x, y, r, 0.3, 0.4), at(x, y))
                << "width " << w << " r " << r << " layout " << layout << " at " << x << "," << y;
      }
  Image a(4, 4, 1), b(4, 4, 1), grey(4, 4, 1, TYP_UINT16);
  EXPECT_EQ(-1, MajorityFilter(&b.img, &a.img, 1, 1.5, 0.3));
  EXPECT_EQ(-1, MajorityFilter(&b.img, &a.img, 1, 0.3, -0.1));
  EXPECT_EQ(-1, MajorityFilter(&b.img, &grey.img, 1, 0.3, 0.3));
}

// Above about 16.8 Mpx the 32-bit integral of a white page wraps; the window
// sums must not.
TEST(MajorityFilter, LargePageWithWrappingIntegral) {
  const int w = 4200, h = 4100;
  Image page(w, h, 1);
  page.fill(255);
  page.at(w - 10, h - 10) = 0;  // a speck: becomes paper
  for (int y = h - 30; y < h - 27; ++y)
    for (int x = w - 30; x < w - 27; ++x) page.at(x, y) = 0;  // a 3 x 3 blot: its centre stays
  ASSERT_EQ(0, MajorityFilter(&page.img, &page.img, 1, 0.3, 0.3));
  EXPECT_EQ(255, page.at(w - 10, h - 10));
  EXPECT_EQ(0, page.at(w - 29, h - 29));
  EXPECT_EQ(255, page.at(w / 2, h / 2));
}

TEST(BinarizeAuto, AnyDarkChannelPaintsAndAUniformPageFails) {
  Image page(60, 40, 3);
  page.fill(255);
  for (int y = 10; y < 30; ++y)
    for (int x = 20; x < 25; ++x) {
      page.at(x, y, 0) = 0;                                    // cyan stroke: dark in one channel only
      for (int c = 0; c < 3; ++c) page.at(x + 20, y, c) = 60;  // grey stroke: every channel has contrast
    }
  Image mask(60, 40, 1);
  ASSERT_EQ(0, BinarizeImage(&mask.img, &page.img, "auto;wing=3"));
  EXPECT_EQ(0, At(mask.img, 22, 20));
  EXPECT_EQ(255, At(mask.img, 5, 5));
  EXPECT_EQ(0, At(mask.img, 42, 20));
  EXPECT_EQ(2 * 20 * 5, CountBelow(mask.img, 128));

  // Channels of a single level paint nothing; only a page without any
  // contrast fails.
  for (int c = 0; c < 3; ++c)
    for (int y = 10; y < 30; ++y)
      for (int x = 40; x < 45; ++x) page.at(x, y, c) = 255;
  ASSERT_EQ(0, BinarizeImage(&mask.img, &page.img, "auto"));
  EXPECT_EQ(20 * 5, CountBelow(mask.img, 128));
  for (int channels : {1, 3}) {
    Image flat(30, 30, channels), flatMask(30, 30, 1);
    flat.fill(200);
    EXPECT_EQ(-4, BinarizeImage(&flatMask.img, &flat.img, "auto")) << channels;
  }
}

// A clean bi-level page (0 and 255 only) leaves the contrast stretch no
// range; it is thresholded as it is.
TEST(BinarizeAuto, BiLevelPageKeepsItsStrokes) {
  Image page(50, 40, 1), mask(50, 40, 1);
  page.fill(255);
  for (int y = 5; y < 35; ++y)
    for (int x = 0; x < 50; ++x)
      if ((x / 4) % 3 == 0) page.at(x, y) = 0;
  ASSERT_EQ(0, BinarizeImage(&mask.img, &page.img, "auto"));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(page.at(x, y), mask.at(x, y)) << x << "," << y;
}

// A bi-level page whose paper has two levels a step apart, as the background
// normalisation leaves it: 255 over a block of text-like lines and a rim
// around it that make most of the page, 254 beyond. Only the print is
// painted, not the border between the two paper levels.
TEST(BinarizeAuto, PaperOfTwoNeighbouringLevelsGetsNoOutline) {
  const int w = 120, h = 70;
  Image page(w, h, 1), mask(w, h, 1);
  page.fill(254);
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) page.at(x, y) = 255;
  const int lineEnds[] = {90, 80, 86};  // ragged right ends
  for (int line = 0; line < 3; ++line) {
    const int top = 20 + line * 12;
    // Stems 3 wide, 3 apart; every third one is an 'n' with its neighbour.
    for (int x = 24, glyph = 0; x + 3 <= lineEnds[line]; x += 6, ++glyph)
      for (int y = top; y < top + 9; ++y)
        for (int dx = 0; dx < (glyph % 3 == 0 && y < top + 3 ? 9 : 3); ++dx) page.at(x + dx, y) = 0;
  }
  ASSERT_EQ(0, BinarizeImage(&mask.img, &page.img, "auto"));
  int added = 0, lost = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      added += page.at(x, y) != 0 && mask.at(x, y) < 128;
      lost += page.at(x, y) == 0 && mask.at(x, y) >= 128;
    }
  EXPECT_EQ(0, added);
  EXPECT_EQ(0, lost);
}

// A page of glyph-like strokes (bars, boxes, dots), its clean render as the
// ground truth, and a degraded copy: blurred, unevenly lit and noisy.
struct SyntheticPage {
  SyntheticPage() : truth(480, 320, 1), page(480, 320, 1) {
    truth.fill(255);
    std::mt19937 random(11);
    const int stroke = 5, tall = 28, xHeight = 18;
    for (int line = 0; line < 7; ++line) {
      int top = 12 + line * 43, base = top + tall, x = 12;
      while (x < 430) {
        int kind = static_cast<int>(random() % 4), width = 12 + static_cast<int>(random() % 10);
        auto paint = [&](int x0, int y0, int x1, int y1) {
          for (int y = y0; y < y1; ++y)
            for (int xx = x0; xx < x1; ++xx) truth.at(xx, y) = 0;
        };
        const int mid = base - xHeight;
        if (kind == 0) paint(x, top, x + stroke, base);                                          // stem
        if (kind == 1) paint(x, mid, x + width, mid + stroke), paint(x, mid, x + stroke, base);  // 'r'
        if (kind == 2) {  // 'o' as a box
          paint(x, mid, x + width, mid + stroke), paint(x, base - stroke, x + width, base);
          paint(x, mid, x + stroke, base), paint(x + width - stroke, mid, x + width, base);
        }
        if (kind == 3) paint(x, mid, x + stroke, base), paint(x, top, x + stroke, top + stroke);  // 'i'
        x += (kind == 0 || kind == 3 ? stroke : width) + 7 +
             static_cast<int>(random() % 8) * (random() % 5 == 0 ? 3 : 1);
      }
    }
    Image soft(480, 320, 1);
    EXPECT_EQ(0, ImgBoxFilter(&soft.img, &truth.img, 1, 1, BORDER_EDGE));
    std::normal_distribution<double> noise(0.0, 5.0);
    for (int y = 0; y < 320; ++y)
      for (int x = 0; x < 480; ++x) {
        double light = 1.0 - 0.55 * x / 480.0 - 0.1 * y / 320.0;  // a shadow to the right
        double v = (40 + soft.at(x, y) * 190.0 / 255.0) * light + noise(random);
        page.at(x, y) = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5)));
      }
  }
  // F-measure of painted pixels against the truth; precision and recall
  // where asked for.
  double FMeasure(const Image& mask, double* precision = nullptr, double* recall = nullptr) const {
    double tp = 0, fp = 0, fn = 0;
    for (int y = 0; y < 320; ++y)
      for (int x = 0; x < 480; ++x) {
        bool want = truth.at(x, y) < 128, got = mask.at(x, y) < 128;
        tp += want && got;
        fp += !want && got;
        fn += want && !got;
      }
    if (precision) *precision = tp + fp == 0 ? 0 : tp / (tp + fp);
    if (recall) *recall = tp + fn == 0 ? 0 : tp / (tp + fn);
    return tp == 0 ? 0 : 2 * tp / (2 * tp + fp + fn);
  }
  Image truth, page;
};

TEST(BinarizeImage, FMeasureOnADegradedPage) {
  SyntheticPage synthetic;
  struct Case {
    const char* method;
    double least, most;
  };
  // Thresholds for the whole page cannot follow the shadow (the fixture is
  // hard enough to show it); the local methods must.
  const Case cases[] = {
      {"auto", 0.85, 1.0}, {"local;wing=15", 0.85, 1.0}, {"adaptive", 0.0, 0.7}, {"global", 0.0, 0.7}};
  for (const Case& c : cases) {
    Image mask(480, 320, 1);
    ASSERT_EQ(0, BinarizeImage(&mask.img, &synthetic.page.img, c.method)) << c.method;
    double precision = 0, recall = 0;
    double f = synthetic.FMeasure(mask, &precision, &recall);
    RecordProperty(std::string("F_") + c.method, std::to_string(f));
    std::printf("F-measure %-14s %.3f (precision %.3f, recall %.3f)\n", c.method, f, precision, recall);
    EXPECT_GE(f, c.least) << c.method;
    EXPECT_LE(f, c.most) << c.method;
  }
}

TEST(SplitOptionReaders, UnreadableTextsTakeTheDefault) {
  SplitOptionMap options{{"yes", "yes"},    {"true", " true"},      {"false", "false x"},
                         {"num", " 12abc"}, {"big", "99999999999"}, {"letters", "abc"},
                         {"real", "0.5x"},  {"words", "  a b"},     {"blank", "  "}};
  EXPECT_TRUE(GetBoolOption(options, "yes", true));
  EXPECT_FALSE(GetBoolOption(options, "yes", false));
  EXPECT_TRUE(GetBoolOption(options, "true", false));
  EXPECT_FALSE(GetBoolOption(options, "false", true));
  EXPECT_TRUE(GetBoolOption(options, "absent", true));
  EXPECT_EQ(12, GetIntOption(options, "num", 3));
  EXPECT_EQ(3, GetIntOption(options, "big", 3));
  EXPECT_EQ(3, GetIntOption(options, "letters", 3));
  EXPECT_DOUBLE_EQ(0.5, GetDoubleOption(options, "real", 2.0));
  EXPECT_DOUBLE_EQ(2.0, GetDoubleOption(options, "letters", 2.0));
  EXPECT_EQ("a", GetStringOption(options, "words", "z"));
  EXPECT_EQ("", GetStringOption(options, "blank", "z"));
  EXPECT_EQ("z", GetStringOption(options, "absent", "z"));
}

}  // namespace
