// The preprocessing steps on small pages made in code, and on the real scans
// whose traits they exist for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bix_file.h"
#include "bix_filter.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "image_registry.h"
#include "imgaccess.h"
#include "job_support.h"
#include "steps/preprocess.h"
#include "steps/margin_paths.h"
#include "steps/paper_scale.h"

namespace {

using Quire::BixImgAccess;

// An 8-bit image owned by the test, filled by a function of (x, y, channel).
struct Picture {
  BixImg image = {};
  BixImgGuard guard{&image};
  Picture(int w, int h, int channels, const std::function<int(int, int, int)>& value) {
    EXPECT_EQ(IMG_OK, ImgSetup(&image, w, h, channels, TYP_UINT8, 0, 1));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c) at(image, x, y, c) = static_cast<uint8_t>(value(x, y, c));
  }
  static uint8_t& at(const BixImg& img, int x, int y, int c) {
    return static_cast<uint8_t*>(img.pixels)[static_cast<ptrdiff_t>(y) * img.stride + x * img.channels + c];
  }
};

// A page holder loaded from an image in memory with the given resolution
// (0: none).
struct MemoryPage {
  ImgFileInfo info = {};
  std::unique_ptr<BixImgAccess> page;
  MemoryPage(const BixImg& image, float xDpi, float yDpi) {
    info.xDpi = xDpi;
    info.yDpi = yDpi;
    Quire::RegisterCallerImage(&image, &info);
    char path[64];
    std::snprintf(path, sizeof path, "biximg://%p.%p.", static_cast<const void*>(&image),
                  static_cast<void*>(&info));
    page = std::make_unique<BixImgAccess>(path, 0);
    EXPECT_NE(nullptr, page->image());
  }
  BixImgAccess& operator*() { return *page; }
  BixImgAccess* operator->() { return page.get(); }
};

int Value(const BixImg* image, int x, int y, int c = 0) { return Picture::at(*image, x, y, c); }

// The row layouts a page image may have: compact rows, rows with a gap after
// them, and rows stored bottom-up.
enum class Rows { Compact, Gapped, BottomUp };

// Gives the page a pixel copy of picture in the given row layout.
void UseLayout(BixImgAccess& page, const BixImg& picture, Rows rows) {
  BixImg image = {};
  ASSERT_EQ(IMG_OK, ImgSetup(&image, picture.width, picture.height, picture.channels, TYP_UINT8, 0, 0));
  const int line = picture.width * picture.channels;
  const int stride = (line + 15) / 16 * 16 + (rows == Rows::Gapped ? 48 : 0);
  image.stride = rows == Rows::BottomUp ? -stride : stride;
  ASSERT_EQ(IMG_OK, ImgAllocate(&image, 16));
  for (int y = 0; y < picture.height; ++y)
    std::memcpy(bix::RowAddress(image, y), bix::RowAddress(picture, y), static_cast<size_t>(line));
  page.adoptImage(&image, "test layout");
  ASSERT_EQ(nullptr, image.pixels);
  ASSERT_EQ(image.stride, 0);
}

constexpr Rows kLayouts[] = {Rows::Compact, Rows::Gapped, Rows::BottomUp};

// White paper (230) with a dark print block in the middle.
int Paper(int x, int y, int w, int h) {
  return (x > w / 3 && x < w / 2 && y > h / 3 && y < h / 3 + 12) ? 20 : 230;
}

// Only an axis finer than 300 dpi is reduced, to 300 dpi; an axis at 300 dpi
// or without a resolution keeps its pixels and reads 300 dpi once the other
// axis was reduced; a coarser axis keeps its pixels and resolution, however
// tiny the resolution (enlarging it would cost memory without bound, and its
// size arithmetic used to overflow).
TEST(DownscaleImage, ResamplesToThreeHundredDpiOnlyTheFinerAxes) {
  struct Case {
    const char* name;
    float xDpi, yDpi;
    int width, height;             // expected size of the 200 x 100 page
    std::string newXDpi, newYDpi;  // newest resolutions afterwards
  } cases[] = {
      {"600 dpi is halved", 600, 600, 100, 50, "300", "300"},
      {"600 x 300 dpi: the finer axis is halved", 600, 300, 100, 100, "300", "300"},
      {"200 x 400 dpi: only the finer axis goes to 300", 200, 400, 200, 75, "200", "300"},
      {"301 x 1 dpi: the coarse axis keeps its pixels", 301, 1, 199, 100, "300", "1"},
      {"1 x 301 dpi", 1, 301, 200, 100, "1", "300"},
      {"301 x 1e-30 dpi: no overflow", 301, 1e-30f, 199, 100, "300", "1e-30"},
      {"1e-30 x 1e30 dpi", 1e-30f, 1e30f, 200, 1, "1e-30", "300"},
      {"1e30 dpi keeps a pixel per axis", 1e30f, 1e30f, 1, 1, "300", "300"},
      {"600 dpi without a vertical resolution", 600, 0, 100, 100, "300", "300"},
      {"300 dpi is kept", 300, 300, 200, 100, "300", "300"},
      {"no resolution is kept", 0, 0, 200, 100, "", ""},
      {"150 dpi is kept", 150, 150, 200, 100, "150", "150"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture(200, 100, 3, [](int x, int y, int ch) { return (x * 7 + y * 3 + ch) & 255; });
    MemoryPage page(picture.image, c.xDpi, c.yDpi);
    ASSERT_EQ(0, Quire::DownscaleImage(*page));
    EXPECT_EQ(c.width, page->image()->width);
    EXPECT_EQ(c.height, page->image()->height);
    EXPECT_EQ(3, page->image()->channels);
    EXPECT_EQ(c.newXDpi, page->getProperty<std::string>("xDpi", ""));
    EXPECT_EQ(c.newYDpi, page->getProperty<std::string>("yDpi", ""));
  }
}

TEST(PreprocessSteps, RefuseAPageWithoutAnImage) {
  BixImgAccess page("/nonexistent/page.tif", 0);
  ASSERT_EQ(nullptr, page.image());
  page.setProperty("angle", 0.01, "test");
  for (auto step : {Quire::DownscaleImage, Quire::CropMargins, Quire::PatchMargins, Quire::NormalizeImage,
                    Quire::IsBlankImage})
    EXPECT_EQ(IMG_E_ARGUMENT, step(page));
  EXPECT_TRUE(page.getPropertyValues("isBlank").empty());
}

TEST(CropMargins, CutsDarkBordersAndKeepsImplausibleCrops) {
  struct Case {
    const char* name;
    int channels;
    std::function<int(int, int)> grey;  // of a 400 x 300 page
    int left, top, width, height;       // expected region of the original
  } cases[] = {
      {"40-pixel black border, grey", 1,
       [](int x, int y) { return (x < 40 || x >= 360 || y < 40 || y >= 260) ? 0 : Paper(x, y, 400, 300); },
       40, 40, 320, 220},
      {"40-pixel black border, colour", 3,
       [](int x, int y) { return (x < 40 || x >= 360 || y < 40 || y >= 260) ? 5 : Paper(x, y, 400, 300); },
       40, 40, 320, 220},
      {"dark band on the right and bottom only", 1,
       [](int x, int y) { return (x >= 370 || y >= 280) ? 10 : 220; }, 0, 0, 370, 280},
      {"white page", 1, [](int, int) { return 240; }, 0, 0, 400, 300},
      {"bright strip narrower than a tenth", 1, [](int x, int) { return (x >= 200 && x < 230) ? 255 : 0; }, 0,
       0, 400, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture(400, 300, c.channels, [&](int x, int y, int) { return c.grey(x, y); });
    MemoryPage page(picture.image, 300, 300);
    ASSERT_EQ(0, Quire::CropMargins(*page));
    const BixImg* out = page->image();
    ASSERT_EQ(c.width, out->width);
    ASSERT_EQ(c.height, out->height);
    ASSERT_EQ(c.channels, out->channels);
    for (int y = 0; y < out->height; y += 7)
      for (int x = 0; x < out->width; x += 5)
        ASSERT_EQ(c.grey(x + c.left, y + c.top), Value(out, x, y)) << x << "," << y;
  }
}

// The crop keeps exactly the region, whatever the row layout of the page and
// on odd sizes; its rows are moved within the page's own pixels.
TEST(CropMargins, KeepsTheRegionOnEveryRowLayout) {
  for (int channels : {1, 3}) {
    for (Rows rows : kLayouts) {
      SCOPED_TRACE(std::to_string(channels) + " channels, layout " + std::to_string(static_cast<int>(rows)));
      auto value = [](int x, int y, int c) {
        return (x < 37 || x >= 381 || y < 23 || y >= 290) ? 3 : 120 + (x * 7 + y * 13 + c * 5) % 131;
      };
      Picture picture(401, 301, channels, value);
      MemoryPage page(picture.image, 300, 300);
      UseLayout(*page, picture.image, rows);
      const void* pixels = page->image()->pixels;
      ASSERT_EQ(0, Quire::CropMargins(*page));
      const BixImg* out = page->image();
      ASSERT_EQ(344, out->width);
      ASSERT_EQ(267, out->height);
      if (rows != Rows::BottomUp) {
        EXPECT_EQ(pixels, out->pixels);
      }
      for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x)
          for (int c = 0; c < channels; ++c)
            ASSERT_EQ(value(x + 37, y + 23, c), Value(out, x, y, c)) << x << "," << y << "," << c;
    }
  }
}

// Every path through a small table, for comparison with the tracer.
void BestPathBruteForce(const std::vector<int32_t>& scores, int states, int rows, std::vector<int>* path,
                        long* best, std::vector<int>* bestPath) {
  const int r = static_cast<int>(path->size());
  if (r == rows) {
    long sum = 0;
    for (int i = 0; i < rows; ++i) sum += scores[i * states + (*path)[i]];
    // Paths are generated lowest states first, so the first best one is kept;
    // that is not the tracer's tie rule, so ties are compared by sum only.
    if (sum > *best) {
      *best = sum;
      *bestPath = *path;
    }
    return;
  }
  for (int s = 0; s < states; ++s) {
    if (r > 0 && std::abs(s - path->back()) > 1) continue;
    path->push_back(s);
    BestPathBruteForce(scores, states, rows, path, best, bestPath);
    path->pop_back();
  }
}

TEST(TraceMarginPath, FindsTheBestPathWithStepsOfAtMostOne) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    const int states = 1 + trial % 4, rows = 1 + trial % 6;
    std::vector<int32_t> scores(states * rows);
    for (auto& s : scores) s = static_cast<int32_t>(random() % 21) - 10;
    std::vector<int> path = Quire::steps::TraceMarginPath(scores, states, rows);
    ASSERT_EQ(static_cast<size_t>(rows), path.size());
    long sum = 0;
    for (int r = 0; r < rows; ++r) {
      ASSERT_GE(path[r], 0);
      ASSERT_LT(path[r], states);
      if (r > 0) {
        ASSERT_LE(std::abs(path[r] - path[r - 1]), 1);
      }
      sum += scores[r * states + path[r]];
    }
    std::vector<int> current, expected;
    long best = -1000000;
    BestPathBruteForce(scores, states, rows, &current, &best, &expected);
    ASSERT_EQ(best, sum) << "trial " << trial;
  }
}

TEST(TraceMarginPath, LowestStateWinsTies) {
  // Three states, all scores equal: the lowest state in every row.
  EXPECT_EQ((std::vector<int>{0, 0, 0}), Quire::steps::TraceMarginPath(std::vector<int32_t>(9, 5), 3, 3));
  // State 2 is best in the last row but can only be reached by a climb.
  EXPECT_EQ((std::vector<int>{0, 1, 2}), Quire::steps::TraceMarginPath({0, 0, 0, 0, 0, 0, 0, 0, 9}, 3, 3));
  EXPECT_TRUE(Quire::steps::TraceMarginPath({}, 0, 0).empty());
}

// The column pass reads the page in place; it must find what the row pass
// finds on the transposed page. 260 x 230 keeps only the outer values of
// each line, 90 x 80 whole lines.
// A margin band is dark while the integer mean of its values is at most 50:
// 60 then nineteen 50s (mean 50.5) is, twenty 51s (mean exactly 51) are not.
// The band is 20 columns at both ends of each row, on rows long enough for
// only their ends to be read (300) and on rows read whole (150).
TEST(FindMarginWidths, DarkUpToAnIntegerMeanOfFifty) {
  const int h = 120, n = 100;
  for (int w : {300, 150}) {
    for (int inner : {50, 51}) {
      SCOPED_TRACE(std::to_string(w) + " wide, inner " + std::to_string(inner));
      Picture picture(w, h, 1, [&](int x, int, int) {
        if (x == 0 || x == w - 1) return inner == 50 ? 60 : 51;
        return (x < 20 || x >= w - 20) ? inner : 200;
      });
      std::vector<int> left, right;
      ASSERT_EQ(IMG_OK, Quire::steps::FindMarginWidths(&picture.image, &left, &right));
      EXPECT_EQ(left, std::vector<int>(h, inner == 50 ? 20 : 0));
      EXPECT_EQ(right, std::vector<int>(h, inner == 50 ? n - 20 : n));
    }
  }
}

TEST(FindMarginWidths, ColumnsInPlaceMatchRowsOfTheTransposedPage) {
  std::mt19937 random(3);
  for (auto size : {std::make_pair(260, 230), std::make_pair(90, 80)}) {
    const int w = size.first, h = size.second;
    std::vector<int> band(w);
    for (int& b : band) b = static_cast<int>(random() % 30);
    Picture picture(w, h, 1, [&](int x, int y, int) {
      return (y < band[x] / 2 || y >= h - band[(x * 7) % w]) ? static_cast<int>(random() % 40)
                                                             : 150 + static_cast<int>(random() % 100);
    });
    BixImg transposed = {};
    BixImgGuard guard(&transposed);
    ASSERT_EQ(IMG_OK, ImgCloneLayoutTransposed(&transposed, &picture.image, 1));
    ASSERT_EQ(IMG_OK, ImgTranspose(&transposed, &picture.image));
    std::vector<int> top, bottom, left, right;
    ASSERT_EQ(IMG_OK, Quire::steps::FindMarginWidthsAlong(&picture.image, true, &top, &bottom));
    ASSERT_EQ(IMG_OK, Quire::steps::FindMarginWidths(&transposed, &left, &right));
    EXPECT_EQ(left, top);
    EXPECT_EQ(right, bottom);
    EXPECT_TRUE(std::any_of(top.begin(), top.end(), [](int a) { return a > 0; }));
  }
}

// A white page with a black wedge along its left edge, as a slight rotation
// leaves it: widest at the top, gone half-way down.
int Wedged(int x, int y) {
  const int wedge = std::max(0, 24 - y / 6);
  if (x < wedge) return 0;
  return Paper(x, y, 300, 300);
}

TEST(PatchMargins, PaintsWedgesWhiteOnlyOnAMeasuredPage) {
  Picture picture(300, 300, 3, [](int x, int y, int) { return Wedged(x, y); });
  {
    SCOPED_TRACE("no angle: the page is left alone");
    MemoryPage page(picture.image, 300, 300);
    ASSERT_EQ(0, Quire::PatchMargins(*page));
    EXPECT_EQ(0, Value(page->image(), 0, 0));
  }
  MemoryPage page(picture.image, 300, 300);
  page->setProperty("angle", 0, "test");
  ASSERT_EQ(0, Quire::PatchMargins(*page));
  const BixImg* out = page->image();
  ASSERT_EQ(300, out->width);
  ASSERT_EQ(300, out->height);
  int previousEdge = -1;
  for (int y = 0; y < 300; ++y) {
    int edge = 0;  // painted columns from the left
    while (edge < 300 && Value(out, edge, y) == 255 && Value(out, edge, y, 2) == 255) ++edge;
    for (int x = 0; x < 300; ++x) {
      const int expected = Wedged(x, y);
      if (expected == 0) {
        ASSERT_EQ(255, Value(out, x, y, 1)) << "wedge pixel " << x << "," << y << " not painted";
      } else if (x >= edge) {
        ASSERT_EQ(expected, Value(out, x, y, 1)) << x << "," << y;
      }
    }
    if (previousEdge >= 0) {
      ASSERT_LE(std::abs(edge - previousEdge), 1) << "row " << y;
    }
    previousEdge = edge;
  }
  // The print in the middle is untouched.
  EXPECT_EQ(20, Value(out, 110, 105));
}

// A grey page is its own grey form: it is painted in place only after every
// margin was found on it, so it gets the same paint as a colour page.
TEST(PatchMargins, GreyPagePaintedAsTheColourPage) {
  Picture colour(300, 300, 3, [](int x, int y, int) { return Wedged(x, y); });
  Picture grey(300, 300, 1, [](int x, int y, int) { return Wedged(x, y); });
  MemoryPage colourPage(colour.image, 300, 300), greyPage(grey.image, 300, 300);
  colourPage->setProperty("angle", 0, "test");
  greyPage->setProperty("angle", 0, "test");
  ASSERT_EQ(0, Quire::PatchMargins(*colourPage));
  ASSERT_EQ(0, Quire::PatchMargins(*greyPage));
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x)
      ASSERT_EQ(Value(colourPage->image(), x, y, 1), Value(greyPage->image(), x, y)) << x << "," << y;
}

TEST(NormalizeImage, WhitensEvenPaperAndLeavesUnevenBackgrounds) {
  struct Case {
    const char* name;
    int channels;
    std::function<int(int, int, int)> value;  // of a 600 x 600 page at 300 dpi
    bool changed;
  } cases[] = {
      {"grey paper", 1, [](int x, int y, int) { return Paper(x, y, 600, 600) == 20 ? 20 : 190; }, true},
      {"tinted colour paper", 3,
       [](int x, int y, int c) { return Paper(x, y, 600, 600) == 20 ? 20 : 200 - 20 * c; }, true},
      {"grey halves far apart", 1, [](int x, int, int) { return x < 300 ? 60 : 230; }, false},
      {"colour halves of different tint", 3,
       [](int x, int, int c) { return x < 300 ? 220 : (c == 0 ? 240 : 120); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture(600, 600, c.channels, c.value);
    MemoryPage page(picture.image, 300, 300);
    ASSERT_EQ(0, Quire::NormalizeImage(*page));
    const BixImg* out = page->image();
    ASSERT_EQ(600, out->width);
    ASSERT_EQ(c.channels, out->channels);
    if (!c.changed) {
      for (int y = 0; y < 600; y += 13)
        for (int x = 0; x < 600; x += 11)
          for (int ch = 0; ch < c.channels; ++ch) ASSERT_EQ(c.value(x, y, ch), Value(out, x, y, ch));
      continue;
    }
    for (int ch = 0; ch < c.channels; ++ch) {
      EXPECT_GE(Value(out, 20, 20, ch), 250) << "paper channel " << ch;
      EXPECT_GE(Value(out, 590, 590, ch), 250) << "paper channel " << ch;
      EXPECT_LE(Value(out, 250, 205, ch), 40) << "print channel " << ch;
    }
  }
}

// Every value against the rule itself, v * 255 / (background + 1) capped at
// 255, with the background made as the step makes it: odd sizes, unequal
// resolutions and every row layout.
TEST(NormalizeImage, ScalesEveryValueByItsBackground) {
  for (int channels : {1, 3}) {
    for (Rows rows : kLayouts) {
      SCOPED_TRACE(std::to_string(channels) + " channels, layout " + std::to_string(static_cast<int>(rows)));
      const int w = 203, h = 157, fx = 4, fy = 8;  // 200 x 400 dpi
      auto value = [](int x, int y, int c) {
        return (x > 60 && x < 90 && y > 40 && y < 52) ? 20 : 180 + (x * 3 + y * 5 + c) % 9;
      };
      Picture picture(w, h, channels, value);
      BixImg background = {};
      BixImgGuard guard(&background);
      ASSERT_EQ(IMG_OK, ImgCloneLayoutWithSize(&background, &picture.image, w / fx + 1, h / fy + 1, 1));
      ASSERT_EQ(IMG_OK, ImgResize(&background, &picture.image, INTERP_NEAREST));
      ASSERT_EQ(IMG_OK, ImgBoxFilter(&background, &background, 5, 5, BORDER_EDGE));
      ASSERT_EQ(IMG_OK, ImgClosing(&background, &background, 10, 10, BORDER_EDGE, nullptr));

      MemoryPage page(picture.image, 200, 400);
      UseLayout(*page, picture.image, rows);
      ASSERT_EQ(0, Quire::NormalizeImage(*page));
      const BixImg* out = page->image();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < channels; ++c) {
            const int b = Value(&background, x / fx, y / fy, c);
            ASSERT_EQ(std::min(255, value(x, y, c) * 255 / (b + 1)), Value(out, x, y, c))
                << x << "," << y << "," << c;
          }
    }
  }
}

// The single-precision scaling against the integer rule for every value over
// every background, on rows whose length and start leave the vector loop a
// tail to finish.
TEST(ScaleToPaper, IntegerQuotientForEveryValueAndBackground) {
  std::vector<uint8_t> values(300);
  std::vector<float> reciprocals(300);
  for (int b = 0; b < 256; ++b) {
    for (int start : {0, 3}) {
      for (int v = 0; v < 256; ++v) values[start + v] = static_cast<uint8_t>(v);
      std::fill(reciprocals.begin(), reciprocals.end(), Quire::steps::PaperReciprocal(b));
      Quire::steps::ScaleToPaper(values.data() + start, reciprocals.data() + start, 256);
      for (int v = 0; v < 256; ++v)
        ASSERT_EQ(std::min(255, v * 255 / (b + 1)), values[start + v]) << "value " << v << " background " << b;
    }
  }
  // Backgrounds that change from value to value over an odd count.
  for (int i = 0; i < 37; ++i) {
    values[i] = static_cast<uint8_t>(200 - i);
    reciprocals[i] = Quire::steps::PaperReciprocal(150 + 2 * i);
  }
  values[37] = 77;
  Quire::steps::ScaleToPaper(values.data(), reciprocals.data(), 37);
  for (int i = 0; i < 37; ++i) EXPECT_EQ(std::min(255, (200 - i) * 255 / (151 + 2 * i)), values[i]) << i;
  EXPECT_EQ(77, values[37]);
}

TEST(IsBlankImage, MarksOnlyPagesWithoutContent) {
  struct Case {
    const char* name;
    int width, height;
    std::function<int(int, int)> grey;
    const char* blank;
  } cases[] = {
      {"white page", 500, 700, [](int, int) { return 250; }, "1"},
      {"white page with faint noise", 500, 700, [](int x, int y) { return 240 + (x * 31 + y * 17) % 7; },
       "1"},
      {"one short line of text", 500, 700,
       [](int x, int y) { return (y >= 340 && y < 352 && x >= 200 && x < 300 && (x / 3) % 2) ? 0 : 250; },
       "0"},
      {"dark speck only in the outer margin", 500, 700,
       [](int x, int y) { return (x < 10 && y > 300 && y < 330) ? 0 : 250; }, "1"},
      {"busy page", 500, 700, [](int x, int y) { return ((x / 8 + y / 8) % 2) ? 0 : 255; }, "0"},
      // Scanner strips along one edge that the margin crop leaves (too light,
      // or not running the full length): the rim is not the page.
      {"grey scanner strip along the left edge", 500, 700, [](int x, int) { return x < 18 ? 60 : 250; }, "1"},
      {"dark strip short of the ends", 500, 700,
       [](int x, int y) { return (x < 18 && y > 40 && y < 660) ? 10 : 250; }, "1"},
      {"dark strip reaching into the page", 500, 700, [](int x, int) { return x < 60 ? 10 : 250; }, "0"},
      {"too small for a window", 40, 60, [](int, int) { return 200; }, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture(c.width, c.height, 1, [&](int x, int y, int) { return c.grey(x, y); });
    MemoryPage page(picture.image, 300, 300);
    ASSERT_EQ(0, Quire::IsBlankImage(*page));
    EXPECT_EQ(c.blank, page->getProperty<std::string>("isBlank", ""));
  }
}

// ---- Real scans ------------------------------------------------------------

// The share of dark pixels (below 64) in the outer band (3 % of each side)
// of the page's grey variant.
double DarkBorderShare(BixImgAccess& page) {
  const BixImg* grey = page.getImage(TYP_UINT8, 1);
  const int bx = std::max(1, grey->width * 3 / 100), by = std::max(1, grey->height * 3 / 100);
  long dark = 0, all = 0;
  for (int y = 0; y < grey->height; ++y)
    for (int x = 0; x < grey->width; ++x) {
      if (x >= bx && x < grey->width - bx && y >= by && y < grey->height - by) continue;
      ++all;
      dark += Value(grey, x, y) < 64;
    }
  return static_cast<double>(dark) / all;
}

// Only bands darker than 25 on average from the page edge inwards are cut:
// the spread's bottom border (its right one has a white rim outside it),
// the senate page's top (its side edges are a lighter grey) and the book
// page's dark top.
TEST(PreprocessRealScans, DarkScannerBordersAreCropped) {
  struct Case {
    const char* name;
    int width, height;  // after cropping
  } cases[] = {{"scans/8071_093.3B.tif", 3312, 2259},
               {"colour/congress.jpg", 1000, 1507},
               {"colour/kraken-input.jpg", 1456, 2148}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BixImgAccess page(jobtest::TestData(c.name), 0);
    ASSERT_NE(nullptr, page.image());
    ASSERT_EQ(0, Quire::DownscaleImage(page));
    const double before = DarkBorderShare(page);
    ASSERT_EQ(0, Quire::CropMargins(page));
    EXPECT_EQ(c.width, page.image()->width);
    EXPECT_EQ(c.height, page.image()->height);
    ASSERT_EQ(0, Quire::NormalizeImage(page));
    const double after = DarkBorderShare(page);
    std::printf("%s: dark share of the outer 3%% band %.3f before, %.3f after\n", c.name, before, after);
    EXPECT_LT(after, before * 0.7);
  }
}

TEST(PreprocessRealScans, ResolutionDecidesDownscaling) {
  struct Case {
    const char* name;
    int width, height;
  } cases[] = {{"edge/witten.tif", (2293 * 300 + 600) / 1200, (3106 * 300 + 600) / 1200},
               {"edge/1pagefax.tif", 1728, 1146}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BixImgAccess page(jobtest::TestData(c.name), 0);
    ASSERT_NE(nullptr, page.image());
    ASSERT_EQ(0, Quire::DownscaleImage(page));
    EXPECT_EQ(c.width, page.image()->width);
    EXPECT_EQ(c.height, page.image()->height);
  }
}

TEST(PreprocessRealScans, NoScanIsBlankButTheFaxPageIs) {
  const std::vector<std::string> scans = {
      "scans/8071_093.3B.tif",  "scans/Imaging247.tif",           "scans/deskew-1.png",
      "scans/feyn.tif",         "scans/manuscript-0074-grey.tif", "scans/pageseg-4pages-g4.tif",
      "scans/phototestrot.tif", "scans/scots-frag-rot180.tif",    "scans/shearer.148.tif"};
  auto blankness = [](const std::string& path, int index) {
    BixImgAccess page(path, index);
    EXPECT_NE(nullptr, page.image()) << path;
    if (!page.image()) return std::string();
    EXPECT_EQ(0, Quire::DownscaleImage(page));
    EXPECT_EQ(0, Quire::IsBlankImage(page));
    return page.getProperty<std::string>("isBlank", "");
  };
  for (const std::string& name : scans) {
    const std::string path = jobtest::TestData(name);
    const int pages = ImgFileCountPages(path.c_str());
    ASSERT_GE(pages, 1) << name;
    for (int i = 0; i < pages; ++i) EXPECT_EQ("0", blankness(path, i)) << name << " page " << i + 1;
  }
  EXPECT_EQ("1", blankness(jobtest::TestData("edge/1pagefax.tif"), 0));
}

// ---- Whole jobs --------------------------------------------------------------

struct JobRun {
  int result;
  jobtest::Recording recording;
};

void RunJob(const jobtest::Job& job, JobRun* run) {
  ASSERT_EQ(0, QuireInitialize(nullptr));
  run->result = QuireProcessCallback(job.text(), jobtest::Record, &run->recording);
  QuireTerminate();
}

TEST(PreprocessJob, SkipsTheBlankPageOnlyWhenAsked) {
  jobtest::ScratchDir dir;
  for (bool skip : {true, false}) {
    SCOPED_TRACE(skip ? "skipBlankImage true" : "skipBlankImage false");
    const std::string pdf = dir.file(skip ? "skip.pdf" : "keep.pdf");
    jobtest::Job job;
    job.input(jobtest::TestData("edge/1pagefax.tif")).input(jobtest::TestData("scans/Imaging247.tif"));
    job.set("preprocOptions/deskewImage", "false").set("preprocOptions/orientImage", "false");
    job.set("preprocOptions/skipBlankImage", skip ? "true" : "false");
    job.set("outputPdfaPath", pdf);
    JobRun run;
    RunJob(job, &run);
    ASSERT_EQ(0, run.result);
    EXPECT_EQ(skip, run.recording.has(1, "The image 1pagefax.tif is empty and skipped"));
    EXPECT_FALSE(run.recording.has(1, "The image Imaging247.tif is empty and skipped"));
    if (!jobtest::HaveTool("pdfinfo")) continue;
    EXPECT_EQ(skip ? 1u : 2u, jobtest::PageSizes(pdf).size());
    jobtest::ExpectValidPdfA(pdf, "1b");
  }
}

TEST(PreprocessJob, DownscaledAndCroppedPagesMakeValidDocuments) {
  if (!jobtest::HaveTool("pdfimages")) GTEST_SKIP() << "pdfimages is not installed";
  jobtest::ScratchDir dir;
  const std::string pdf = dir.file("pages.pdf");
  jobtest::Job job;
  job.input(jobtest::TestData("edge/witten.tif"))
      .input(jobtest::TestData("edge/1pagefax.tif"))
      .input(jobtest::TestData("colour/congress.jpg"));
  job.set("preprocOptions/deskewImage", "false").set("preprocOptions/orientImage", "false");
  job.set("outputPdfaPath", pdf);
  JobRun run;
  RunJob(job, &run);
  ASSERT_EQ(0, run.result);
  std::vector<jobtest::ListedImage> images = jobtest::ListImages(pdf);
  ASSERT_EQ(3u, images.size());
  // witten is a quarter of its size on each axis (less what cropping takes),
  // the fax page keeps its size.
  EXPECT_LE(images[0].width, (2293 * 300 + 600) / 1200);
  EXPECT_GT(images[0].width, (2293 * 300 + 600) / 1200 * 9 / 10);
  EXPECT_EQ(1728, images[1].width);
  EXPECT_EQ(1146, images[1].height);
  EXPECT_EQ(1000, images[2].width);  // the dark top is cut away
  EXPECT_EQ(1507, images[2].height);
  jobtest::ExpectValidPdfA(pdf, "1b");
}

}  // namespace
