// The orientation step: when it runs, how it turns the page (all channels),
// and a real scan that needs a quarter turn.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bix_file.h"
#include "bix_ops.h"
#include "bixrectxt.h"
#include "generated_pages.h"
#include "image_registry.h"
#include "imgaccess.h"
#include "job_support.h"
#include "steps/preprocess.h"

using Quire::BixImgAccess;

namespace {

// A white colour page with black bars; every pixel's green channel holds its
// column and blue its row (modulo 256), so that a turn can be traced.
struct BarPage {
  BarPage(int width, int height, bool barsDown) {
    ImgSetup(&image, width, height, 3, TYP_UINT8, 0, 1);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = static_cast<uint8_t*>(image.pixels) + y * image.stride;
      for (int x = 0; x < width; ++x) {
        // Bars 30 px thick every 90 px (clear of the smoothing at a sixth of
        // the size), far longer than a character, so that no component is of
        // character size and the recogniser is not asked.
        const int across = barsDown ? x : y;
        const bool ink = across % 90 >= 30 && across % 90 < 60 && (barsDown ? y : x) >= 10 &&
                         (barsDown ? y : x) < (barsDown ? height : width) - 10;
        row[3 * x] = ink ? 0 : 255;
        row[3 * x + 1] = ink ? 0 : uint8_t(200 + x % 50);
        row[3 * x + 2] = ink ? 0 : uint8_t(200 + y % 50);
      }
    }
    info.xDpi = info.yDpi = 300;
  }
  // Printed text instead of bars, with the same traces in green and blue;
  // ink stays black in every channel.
  BarPage(const lanterntest::GreyPage& text, float dpi) {
    ImgSetup(&image, text.width, text.height, 3, TYP_UINT8, 0, 1);
    for (int y = 0; y < text.height; ++y) {
      uint8_t* row = static_cast<uint8_t*>(image.pixels) + y * image.stride;
      for (int x = 0; x < text.width; ++x) {
        const uint8_t v = text.at(x, y);
        row[3 * x] = v;
        row[3 * x + 1] = v < 128 ? v : uint8_t(200 + x % 50);
        row[3 * x + 2] = v < 128 ? v : uint8_t(200 + y % 50);
      }
    }
    info.xDpi = info.yDpi = dpi;
  }
  ~BarPage() { ImgFree(&image); }
  std::string Path() {
    Quire::RegisterCallerImage(&image, &info);
    char buffer[80];
    std::snprintf(buffer, sizeof(buffer), "biximg://%p.%p.", static_cast<void*>(&image),
                  static_cast<void*>(&info));
    return buffer;
  }
  BixImg image{};
  ImgFileInfo info{};
};

const uint8_t* Pixel(const BixImg* img, int x, int y) {
  return static_cast<const uint8_t*>(img->pixels) + int64_t(y) * img->stride + x * img->channels;
}

TEST(OrientImage, RunsOnlyAfterATrustedSkewEstimate) {
  BarPage bars(240, 180, true);
  BixImgAccess page(bars.Path(), 0);
  ASSERT_NE(page.image(), nullptr);
  const void* before = page.image()->pixels;
  // No "angle": nothing happens, not even detection.
  EXPECT_EQ(Quire::OrientImage(page), 0);
  EXPECT_EQ(page.image()->pixels, before);
  EXPECT_EQ(page.image()->width, 240);
}

// Text pages at 150 dpi, large enough for the recogniser's size limits: the
// upright page stays, the page turned a quarter counter-clockwise is turned
// back clockwise, every channel with it.
TEST(OrientImage, TurnsEveryChannelClockwise) {
  struct Case {
    const char* name;
    bool barsDown;
    int width, height;  // expected afterwards
  };
  const lanterntest::GreyPage upright = lanterntest::RenderTextPage(
      lanterntest::LiberationFont("LiberationSerif-Regular.ttf"), 16, 150, 760, 1000, 7);
  ASSERT_FALSE(upright.pixels.empty()) << "fonts-liberation is not installed";
  const Case cases[] = {{"lines across stay", false, 760, 1000}, {"lines down turn", true, 760, 1000}};
  for (const Case& c : cases) {
    BarPage bars(c.barsDown ? lanterntest::TurnPageCounterClockwise(upright, 1) : upright, 150);
    BixImgAccess page(bars.Path(), 0);
    ASSERT_NE(page.image(), nullptr) << c.name;
    page.setProperty("angle", 0.0, "test");
    ASSERT_EQ(Quire::OrientImage(page), 0) << c.name;
    const BixImg* out = page.image();
    ASSERT_EQ(out->width, c.width) << c.name;
    ASSERT_EQ(out->height, c.height) << c.name;
    ASSERT_EQ(out->channels, 3) << c.name;
    if (!c.barsDown) continue;
    // Clockwise: source pixel (x, y) lands at (h - 1 - y, x).
    for (int y : {0, 7, 759})
      for (int x : {0, 35, 999}) {
        const uint8_t* src = Pixel(&bars.image, x, y);
        const uint8_t* dst = Pixel(out, 759 - y, x);
        EXPECT_EQ(std::vector<int>(dst, dst + 3), std::vector<int>(src, src + 3)) << x << "," << y;
      }
  }
}

TEST(OrientImage, PageWithoutPixelsIsRefused) {
  BixImgAccess page(std::string(LANTERN_TESTDATA) + "/no-such-file.tif", 0);
  page.setProperty("angle", 0.0, "test");
  EXPECT_EQ(Quire::OrientImage(page), IMG_E_ARGUMENT);
}

// The scan holds printed text turned a quarter counter-clockwise. The text
// direction decides the quarter turn, which this test pins; the recogniser
// then decides between 90 and 270 (it needs the grey-value engine in this
// build, and a trained model to decide well).
TEST(OrientImage, GivesTheRotatedPhotoTestItsQuarterTurn) {
  BixImgAccess page(std::string(LANTERN_TESTDATA) + "/scans/phototestrot.tif", 0);
  ASSERT_NE(page.image(), nullptr);
  ASSERT_EQ(page.image()->width, 480);
  page.setProperty("angle", 0.0, "test");
  const int res = Quire::OrientImage(page);
  if (res == IMG_E_ARGUMENT && page.image()->width == 480) {
    Orient probe{0, 0};
    BixImg* grey = page.getImage(TYP_UINT8, 1);
    if (DetectOrientationImage(&probe, grey, 200, 200) == IMG_E_ARGUMENT)
      GTEST_SKIP() << "the recogniser cannot be built without the grey-value engine";
  }
  ASSERT_EQ(res, 0);
  EXPECT_EQ(page.image()->width, 640);
  EXPECT_EQ(page.image()->height, 480);
}

// Entries without ink between the first and the last inked entry of an ink
// profile: the gaps that run right across the text.
int BlankInside(const std::vector<int>& profile) {
  size_t first = 0, last = profile.size();
  while (first < profile.size() && profile[first] == 0) ++first;
  while (last > first && profile[last - 1] == 0) --last;
  int blank = 0;
  for (size_t i = first; i < last; ++i) blank += profile[i] == 0;
  return blank;
}

// Blank rows and blank columns of a page's text. Rows are counted over the
// middle third of the width and columns over the middle third of the height,
// each clear of a 40-pixel rim, so that a slight slant or filled corners do
// not hide the gaps: text lines running across leave many blank rows between
// them and hardly any blank column.
std::pair<int, int> BlankRowsAndColumns(const BixImg* grey) {
  const int w = grey->width, h = grey->height, rim = 40;
  auto ink = [&](int x, int y) {
    return static_cast<const uint8_t*>(grey->pixels)[int64_t(y) * grey->stride + x] < 128;
  };
  std::vector<int> rows(h - 2 * rim, 0), columns(w - 2 * rim, 0);
  for (int y = rim; y < h - rim; ++y)
    for (int x = w / 3; x < 2 * w / 3; ++x) rows[y - rim] += ink(x, y);
  for (int y = h / 3; y < 2 * h / 3; ++y)
    for (int x = rim; x < w - rim; ++x) columns[x - rim] += ink(x, y);
  return {BlankInside(rows), BlankInside(columns)};
}

// The whole job, deskew and orientation on and every other step off: the
// scan whose text runs down the page is written upright, both as the page
// image and into a valid PDF/A.
TEST(OrientJob, TurnsTheRotatedPhotoTestUpright) {
  using namespace jobtest;
  ASSERT_EQ(0, QuireInitialize(nullptr));
  ScratchDir dir;
  const std::string pdf = dir.file("upright.pdf");
  const std::string tif = dir.file("upright.tif");
  Job job;
  job.plain()
      .set(QuireKeys::Path(QuireKeys::kPreprocOptions, QuireKeys::kDeskewImage), "true")
      .set(QuireKeys::Path(QuireKeys::kPreprocOptions, QuireKeys::kOrientImage), "true")
      .input(TestData("scans/phototestrot.tif"))
      .set(QuireKeys::kOutputPdfaPath, pdf)
      .set(QuireKeys::kOutputImagePath, tif);
  Recording recording;
  EXPECT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
  QuireTerminate();
  ExpectValidPdfA(pdf, "1b");

  BixImgAccess page(tif, 0);
  ASSERT_NE(page.image(), nullptr);
  EXPECT_EQ(page.image()->width, 640);
  EXPECT_EQ(page.image()->height, 480);
  const std::vector<ListedImage> images = ListImages(pdf);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, 640);
  EXPECT_EQ(images[0].height, 480);

  // Lines of text across the page, where the scan had them running down.
  BixImgAccess scan(TestData("scans/phototestrot.tif"), 0);
  ASSERT_NE(scan.image(), nullptr);
  const std::pair<int, int> before = BlankRowsAndColumns(scan.getImage(TYP_UINT8, 1));
  const std::pair<int, int> after = BlankRowsAndColumns(page.getImage(TYP_UINT8, 1));
  EXPECT_GT(before.second, 2 * before.first + 20)
      << "scan: blank rows " << before.first << ", columns " << before.second;
  EXPECT_GT(after.first, 2 * after.second + 20)
      << "page: blank rows " << after.first << ", columns " << after.second;

  // Readable the right way up: the recogniser finds the text's words.
  if (!HaveTool("tesseract")) GTEST_SKIP() << "tesseract is not installed";
  const CommandResult read = RunCommand("tesseract " + Quote(tif) + " - 2>/dev/null");
  EXPECT_EQ(0, read.status);
  for (const char* word : {"quick", "brown", "jumped", "lazy"})
    EXPECT_NE(std::string::npos, read.out.find(word)) << word << " not in:\n" << read.out;
}

// Share of pixels on which two grey pages of one size agree about ink (below
// 128) and paper, over the inked pixels of either; sizes that differ give 0.
double InkAgreement(const BixImg* a, const BixImg* b) {
  if (a->width != b->width || a->height != b->height) return 0;
  long same = 0, inked = 0;
  for (int y = 0; y < a->height; ++y)
    for (int x = 0; x < a->width; ++x) {
      const bool inkA = *Pixel(a, x, y) < 128, inkB = *Pixel(b, x, y) < 128;
      inked += inkA || inkB;
      same += inkA && inkB;
    }
  return inked ? double(same) / inked : 0;
}

// The whole job on the scan that was fed upside down: the recogniser's votes
// give it the half turn, so the page written is the scan turned by 180
// degrees, not the scan as it came.
TEST(OrientJob, TurnsTheUpsideDownScanUpright) {
  using namespace jobtest;
  ASSERT_EQ(0, QuireInitialize(nullptr));
  ScratchDir dir;
  const std::string tif = dir.file("upright.tif");
  Job job;
  job.plain()
      .set(QuireKeys::Path(QuireKeys::kPreprocOptions, QuireKeys::kDeskewImage), "true")
      .set(QuireKeys::Path(QuireKeys::kPreprocOptions, QuireKeys::kOrientImage), "true")
      .input(TestData("scans/scots-frag-rot180.tif"))
      .set(QuireKeys::kOutputPdfaPath, dir.file("upright.pdf"))
      .set(QuireKeys::kOutputImagePath, tif);
  Recording recording;
  EXPECT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
  QuireTerminate();

  BixImgAccess page(tif, 0);
  ASSERT_NE(page.image(), nullptr);
  BixImgAccess scan(TestData("scans/scots-frag-rot180.tif"), 0);
  ASSERT_NE(scan.image(), nullptr);
  const BixImg* written = page.getImage(TYP_UINT8, 1);
  const BixImg* asFed = scan.getImage(TYP_UINT8, 1);
  ASSERT_NE(written, nullptr);
  ASSERT_NE(asFed, nullptr);
  BixImg turned{};
  BixImgGuard turnedGuard(&turned);
  ASSERT_EQ(0, ImgCloneLayout(&turned, asFed, 1));
  ASSERT_EQ(0, ImgRotateQuarters(&turned, asFed, 2));
  const double upright = InkAgreement(written, &turned), unturned = InkAgreement(written, asFed);
  // Deskew turns the page by a fraction of a degree as well, which moves
  // strokes far from the centre by a few pixels: the agreement with the
  // turned scan stays well below 1, but far above that with the scan as fed.
  EXPECT_GT(upright, 0.2) << "agreement with the scan turned by a half turn";
  EXPECT_GT(upright, 2 * unturned) << "agreement with the scan as fed: " << unturned;
}

}  // namespace
