// Jobs that split their pages: "splitbinar" on bi-level scans into CCITT G4
// or JBIG2 masks, "splitcolor" on colour pages into background, black text
// and colour text, each checked with the outside PDF tools and by comparing a
// render with the source page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "jbig2_test_support.h"
#include "bix_file.h"
#include "bix_filter.h"
#include "imgaccess.h"
#include "job_support.h"
#include "quire.h"

namespace {

using namespace jobtest;

class SplitJob : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"pdfimages", "pdftoppm"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_EQ(0, QuireInitialize(nullptr));
  }
  void TearDown() override { QuireTerminate(); }

  // Registers a rectangle of a test file as an in-memory page at dpi (0: none).
  std::string Register(const char* file, int x, int y, int width, int height, float dpi) {
    sources_.push_back(std::make_unique<Quire::BixImgAccess>(TestData(file), 0));
    const BixImg* whole = sources_.back()->image();
    EXPECT_NE(nullptr, whole) << file;
    if (whole == nullptr) return std::string();
    views_.push_back(std::make_unique<BixImg>());
    infos_.push_back(std::make_unique<ImgFileInfo>(ImgFileInfo{FILEFMT_AUTO, COMPRESS_NONE, dpi, dpi, 0}));
    EXPECT_EQ(0, ImgViewRegion(views_.back().get(), whole, x, y, width, height, 1));
    EXPECT_EQ(0, QuireRegisterImage(views_.back().get(), infos_.back().get()));
    return ImagePath();
  }

  // The job path of the last registered page.
  std::string ImagePath() const {
    char path[64];
    std::snprintf(path, sizeof(path), "biximg://%p.%p.", static_cast<void*>(views_.back().get()),
                  static_cast<void*>(infos_.back().get()));
    return path;
  }

  // The first page rendered at width x height, in grey or in colour: its
  // samples by row (one or three a pixel), empty when the render failed.
  std::string Render(const std::string& pdf, int width, int height, bool grey) {
    std::string stem = dir_.file("render");
    CommandResult render = RunCommand(std::string("pdftoppm ") + (grey ? "-gray " : "") + "-f 1 -l 1 -scale-to-x " +
                                      std::to_string(width) + " -scale-to-y " + std::to_string(height) + " " +
                                      Quote(pdf) + " " + Quote(stem));
    EXPECT_EQ(0, render.status);
    std::string pnm = ReadFile(stem + (grey ? "-1.pgm" : "-1.ppm"));
    std::istringstream head(pnm);
    std::string magic;
    int w = 0, h = 0, maximum = 0;
    head >> magic >> w >> h >> maximum;
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    const size_t start = static_cast<size_t>(head.tellg()) + 1, size = size_t(w) * h * (grey ? 1 : 3);
    if (magic != (grey ? "P5" : "P6") || w != width || h != height || pnm.size() < start + size) return std::string();
    return pnm.substr(start, size);
  }

  // PSNR of the first page rendered in grey at the page's pixel size against
  // the registered page in grey (luminance weights as the renderer's).
  double RenderPsnr(const std::string& pdf, const BixImg& page) {
    const std::string pgm = Render(pdf, page.width, page.height, true);
    if (pgm.empty()) return 0;
    double sum = 0;
    for (int y = 0; y < page.height; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(ImgRowPointer(&page, y, BORDER_NONE, nullptr));
      for (int x = 0; x < page.width; ++x) {
        const uint8_t* p = row + x * page.channels;
        double grey = page.channels == 3 ? 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] : p[0];
        double d = grey - static_cast<uint8_t>(pgm[size_t(y) * page.width + x]);
        sum += d * d;
      }
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * page.width * page.height / sum);
  }

  // Registers a page made by the test (kept alive by the fixture) at dpi.
  std::string RegisterOwn(const BixImg& page, float dpi) {
    views_.push_back(std::make_unique<BixImg>(page));
    infos_.push_back(std::make_unique<ImgFileInfo>(ImgFileInfo{FILEFMT_AUTO, COMPRESS_NONE, dpi, dpi, 0}));
    EXPECT_EQ(0, QuireRegisterImage(views_.back().get(), infos_.back().get()));
    return ImagePath();
  }

  ScratchDir dir_;
  std::vector<std::unique_ptr<Quire::BixImgAccess>> sources_;
  std::vector<std::unique_ptr<BixImg>> views_;
  std::vector<std::unique_ptr<ImgFileInfo>> infos_;
};

TEST_F(SplitJob, BlackAndWhiteScanBecomesOneBilevelMask) {
  if (!HaveTool("jbig2dec")) GTEST_SKIP() << "jbig2dec is not installed";
  const int width = 1200, height = 700;
  std::string page = Register("scans/feyn.tif", 300, 300, width, height, 300.0f);
  struct Case {
    const char* format;  // null: the default
    const char* enc;
  } cases[] = {{nullptr, "ccitt"}, {"jbig2", "jbig2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format ? c.format : "default");
    std::string pdf = dir_.file(std::string(c.format ? c.format : "default") + ".pdf");
    Job job;
    job.plain().input(page).set("splitOptions/splitScheme", "splitbinar").set("outputPdfaPath", pdf);
    if (c.format) job.set("pdfaOptions/maskFormat", c.format);
    Recording recording;
    ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
    ExpectValidPdfA(pdf, "1b");
    // A clean scan keeps no background: the text layer alone, one black
    // pixel drawn through the page-sized mask.
    std::vector<ListedImage> expected = {{1, "image", 1, 1, "jpeg"}, {1, "mask", width, height, c.enc}};
    EXPECT_EQ(expected, ListImages(pdf));
    if (std::string(c.enc) == "jbig2") {
      std::string stem = dir_.file("img");
      ASSERT_EQ(0, RunCommand("pdfimages -all " + Quote(pdf) + " " + Quote(stem)).status);
      std::string globals = ReadFile(stem + "-001.jb2g"), stream = ReadFile(stem + "-001.jb2e");
      std::string messages;
      jbig2test::Bitmap mask =
          jbig2test::DecodeWithJbig2dec(std::vector<uint8_t>(globals.begin(), globals.end()),
                                        std::vector<uint8_t>(stream.begin(), stream.end()), &messages);
      EXPECT_EQ(0u, messages.rfind("exit 0:", 0)) << messages;
      EXPECT_EQ(width, mask.width);
      EXPECT_EQ(height, mask.height);
    }
    double psnr = RenderPsnr(pdf, *views_.back());
    std::printf("splitbinar %s: render PSNR %.1f dB\n", c.enc, psnr);
    // The mask equals the scan but for a few specks; the renderer smooths the
    // edges of a mask drawn over a one-pixel image, which costs the rest.
    EXPECT_GE(psnr, 18.0);
  }
}

// Mask pixels painted where the page is white: their count and the pixel
// count of the largest 8-connected group of them.
struct AddedInk {
  long pixels = 0;
  long largest = 0;
};

AddedInk InkNotOnThePage(const BixImg& page, const jbig2test::Bitmap& mask) {
  AddedInk added;
  const int w = page.width, h = page.height;
  std::vector<uint8_t> extra(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(ImgRowPointer(&page, y, BORDER_NONE, nullptr));
    for (int x = 0; x < w; ++x) {
      extra[size_t(y) * w + x] = row[x] >= 128 && mask.at(x, y);
      added.pixels += extra[size_t(y) * w + x];
    }
  }
  std::vector<size_t> stack;
  for (size_t start = 0; start < extra.size(); ++start) {
    if (!extra[start]) continue;
    long size = 0;
    extra[start] = 0;
    stack.push_back(start);
    while (!stack.empty()) {
      const size_t at = stack.back();
      stack.pop_back();
      ++size;
      const int x = static_cast<int>(at % w), y = static_cast<int>(at / w);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || !extra[size_t(ny) * w + nx]) continue;
          extra[size_t(ny) * w + nx] = 0;
          stack.push_back(size_t(ny) * w + nx);
        }
    }
    added.largest = std::max(added.largest, size);
  }
  return added;
}

// Two columns of dense small print, with the background normalisation (on
// by default), which leaves the paper of such a bi-level page at 255 over
// the text and 254 in the wide margins. The mask holds no ink that the page
// lacks beyond single pixels where the clean-up fills a pinhole; it used to
// draw a one-pixel line around each column, along the border between the
// two paper levels.
TEST_F(SplitJob, DenseBlackAndWhitePageGetsNoInkItLacks) {
  if (!HaveTool("jbig2dec")) GTEST_SKIP() << "jbig2dec is not installed";
  const int width = 2550, height = 3300;
  std::string page = Register("scans/dense-two-columns.tif", 0, 0, width, height, 300.0f);
  ASSERT_FALSE(page.empty());
  const BixImg& source = *views_.back();
  long pageInk = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(ImgRowPointer(&source, y, BORDER_NONE, nullptr));
    for (int x = 0; x < width; ++x) pageInk += row[x] < 128;
  }
  for (const char* format : {"tiff", "jbig2"}) {
    SCOPED_TRACE(format);
    std::string pdf = dir_.file(std::string("dense-") + format + ".pdf");
    Job job;
    job.plain()
        .input(page)
        .set("preprocOptions/normalizeImage", "true")
        .set("splitOptions/splitScheme", "splitbinar")
        .set("pdfaOptions/maskFormat", format)
        .set("outputPdfaPath", pdf);
    Recording recording;
    ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
    std::string stem = dir_.file(std::string("dense-") + format);
    jbig2test::Bitmap mask;
    if (std::string(format) == "jbig2") {
      ASSERT_EQ(0, RunCommand("pdfimages -all " + Quote(pdf) + " " + Quote(stem)).status);
      std::string globals = ReadFile(stem + "-001.jb2g"), stream = ReadFile(stem + "-001.jb2e");
      std::string messages;
      mask = jbig2test::DecodeWithJbig2dec(std::vector<uint8_t>(globals.begin(), globals.end()),
                                           std::vector<uint8_t>(stream.begin(), stream.end()), &messages);
      EXPECT_EQ(0u, messages.rfind("exit 0:", 0)) << messages;
    } else {
      ASSERT_EQ(0, RunCommand("pdfimages " + Quote(pdf) + " " + Quote(stem)).status);
      mask = jbig2test::ReadPbm(stem + "-001.pbm");
    }
    ASSERT_EQ(width, mask.width);
    ASSERT_EQ(height, mask.height);
    const AddedInk added = InkNotOnThePage(source, mask);
    std::printf("splitbinar %s: %ld pixels of ink the page lacks (of %ld), largest group %ld\n", format,
                added.pixels, pageInk, added.largest);
    EXPECT_LE(added.largest, 3);
    EXPECT_LE(added.pixels, pageInk * 3 / 1000);
  }
}

TEST_F(SplitJob, ColourPageBecomesBackgroundBlackTextAndColourText) {
  // The whole page at its 150 dpi: background at 75 dpi, colour text at 25.
  const int width = 855, height = 1263;
  std::string page = Register("colour/amoris.2.150.jpg", 0, 0, width, height, 150.0f);
  std::string scan = Register("scans/feyn.tif", 0, 0, 400, 300, 300.0f);
  std::string pdf = dir_.file("colour.pdf");
  Job job;
  job.plain()
      .input(page)
      .input(scan)
      .set("splitOptions/splitScheme", "splitcolor")
      .set("outputPdfaPath", pdf);
  Recording recording;
  ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
  ExpectValidPdfA(pdf, "1b");
  // The bi-level page has no colour: it is placed whole, as 1 bit.
  std::vector<ListedImage> expected = {
      {1, "image", 428, 632, "jpeg"}, {1, "mask", width, height, "ccitt"},  // background
      {1, "image", 1, 1, "jpeg"},     {1, "mask", width, height, "ccitt"},  // black text
      {1, "image", 143, 211, "jpeg"}, {1, "mask", width, height, "ccitt"},  // colour text
      {2, "stencil", 400, 300, "ccitt"}};
  EXPECT_EQ(expected, ListImages(pdf));
  double psnr = RenderPsnr(pdf, *views_.front());
  std::printf("splitcolor: render PSNR %.1f dB\n", psnr);
  EXPECT_GE(psnr, 18.0);
}

// A small colour page at 150 dpi holding what the colour split used to lose:
// one-pixel light strokes in a blue bar and on a near-black block (the
// strokes' growth of "auto" closed them, a page-wide threshold painted them
// with their block), black strokes, and an orange word far enough from the
// bar that the colour layer's darkening does not mix the two.
class SplitColourText : public SplitJob {
 protected:
  static constexpr int kWidth = 320, kHeight = 300;
  struct Rect {
    int x0, y0, x1, y1;
  };
  // Letter-like strokes (stems and bars) inside a rectangle; the stroke
  // pixels, before the page is softened, are recorded.
  void Strokes(const Rect& r, const uint8_t colour[3], int width, std::vector<std::pair<int, int>>* cores) {
    auto paint = [&](int x0, int y0, int x1, int y1) {
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          for (int c = 0; c < 3; ++c) Pixel(x, y)[c] = colour[c];
          cores->emplace_back(x, y);
        }
    };
    for (int x = r.x0; x + 8 <= r.x1; x += 11) {
      const int kind = (x / 11) % 3;
      paint(x, r.y0, x + width, r.y1);                            // stem
      if (kind == 1) paint(x, r.y0, x + 7, r.y0 + width);         // top bar
      if (kind == 2) paint(x, r.y1 - width, x + 7, r.y1), paint(x + 7 - width, r.y0, x + 7, r.y1);  // a 'u'
    }
  }
  void Fill(const Rect& r, const uint8_t colour[3]) {
    for (int y = r.y0; y < r.y1; ++y)
      for (int x = r.x0; x < r.x1; ++x)
        for (int c = 0; c < 3; ++c) Pixel(x, y)[c] = colour[c];
  }
  uint8_t* Pixel(int x, int y) {
    return static_cast<uint8_t*>(ImgRowPointer(&page_, y, BORDER_NONE, nullptr)) + x * 3;
  }
  void SetUp() override {
    SplitJob::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(0, ImgSetup(&page_, kWidth, kHeight, 3, TYP_UINT8, 0, 1));
    const uint8_t paper[3] = {246, 244, 238}, white[3] = {255, 255, 255}, light[3] = {215, 215, 205},
                  black[3] = {10, 10, 10};
    Fill({0, 0, kWidth, kHeight}, paper);
    Fill({10, 20, 310, 70}, blue_);
    Strokes({20, 35, 300, 50}, white, 1, &inBar_);
    Fill({10, 120, 310, 200}, dark_);
    Strokes({20, 140, 300, 155}, light, 1, &onDark_);
    Strokes({20, 215, 300, 230}, black, 2, &black_);
    Strokes({20, 265, 200, 280}, orange_, 2, &orangeWord_);
    ASSERT_EQ(0, ImgGaussianBlur(&page_, &page_, 0.5, 0.5, BORDER_EDGE, nullptr));
  }
  void TearDown() override {
    ImgFree(&page_);
    SplitJob::TearDown();
  }
  BixImg page_{};
  const uint8_t blue_[3] = {20, 90, 170}, dark_[3] = {30, 30, 40}, orange_[3] = {240, 120, 20};
  std::vector<std::pair<int, int>> inBar_, onDark_, black_, orangeWord_;
};

double Luma(const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

// Hue in degrees of a colour.
double Hue(double r, double g, double b) {
  const double hi = std::max(r, std::max(g, b)), lo = std::min(r, std::min(g, b));
  if (hi - lo < 1e-9) return 0;
  double h = hi == r ? (g - b) / (hi - lo) : hi == g ? 2 + (b - r) / (hi - lo) : 4 + (r - g) / (hi - lo);
  return std::fmod(h * 60 + 360, 360);
}

// Light words in a coloured bar and on a dark block stay lighter than their
// block, black strokes stay black and the orange word keeps its hue, for
// every binarisation method.
TEST_F(SplitColourText, LightWordsInBlocksAndColouredWordsSurviveTheSplit) {
  for (const char* method : {"auto", "adaptive", "local", "global"}) {
    SCOPED_TRACE(method);
    std::string pdf = dir_.file(std::string("text-") + method + ".pdf");
    Job job;
    job.plain()
        .input(RegisterOwn(page_, 150.0f))
        .set("splitOptions/splitScheme", "splitcolor")
        .set("splitOptions/binarizeMethod", method)
        .set("outputPdfaPath", pdf);
    Recording recording;
    ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
    const std::string rgb = Render(pdf, kWidth, kHeight, false);
    ASSERT_FALSE(rgb.empty());
    auto rendered = [&](const std::pair<int, int>& p) {
      return reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(p.second) * kWidth + p.first) * 3;
    };
    // Share of the stroke pixels rendered on the stroke's side of the
    // midpoint between the block's luma and the stroke's (softened) luma.
    auto share = [&](const std::vector<std::pair<int, int>>& strokes, const uint8_t block[3]) {
      const double around = Luma(block);
      int good = 0;
      for (const auto& p : strokes) {
        const double midpoint = (around + Luma(Pixel(p.first, p.second))) / 2;
        good += (Luma(rendered(p)) > midpoint) == (Luma(Pixel(p.first, p.second)) > around);
      }
      return double(good) / strokes.size();
    };
    const uint8_t paper[3] = {246, 244, 238};
    EXPECT_GE(share(inBar_, blue_), 0.95) << "white words in the blue bar";
    EXPECT_GE(share(onDark_, dark_), 0.95) << "light words on the dark block";
    EXPECT_GE(share(black_, paper), 0.8) << "black words";  // the renderer smooths mask edges
    // The bar and the block keep their darkness around the words.
    EXPECT_LT(Luma(rendered({15, 25})), 120);
    EXPECT_LT(Luma(rendered({15, 190})), 80);
    double sum[3] = {};
    for (const auto& p : orangeWord_)
      for (int c = 0; c < 3; ++c) sum[c] += rendered(p)[c];
    const double hue = Hue(sum[0], sum[1], sum[2]), want = Hue(orange_[0], orange_[1], orange_[2]);
    const double hi = std::max(sum[0], std::max(sum[1], sum[2])), lo = std::min(sum[0], std::min(sum[1], sum[2]));
    EXPECT_LE(std::fabs(hue - want), 20.0) << "orange word rendered with hue " << hue;
    EXPECT_GT((hi - lo) / orangeWord_.size(), 40.0) << "the orange word lost its colour";
  }
}

// A page that is mostly a dark ground with lines of light strokes, as slides
// and covers print them. "auto" takes the dark ground for paper there and
// paints a rim of it around every light stroke, which left the words in black
// outlines that text recognition could not read; the rims now stay with the
// background, which shows the page as it is.
TEST_F(SplitColourText, LightLinesOnADarkPageReadAsTheyWere) {
  const uint8_t ground[3] = {60, 60, 80}, light[3] = {225, 225, 220};
  std::vector<std::pair<int, int>> strokes;
  Fill({0, 0, kWidth, kHeight}, ground);
  for (int line = 0; line < 6; ++line) Strokes({20, 20 + line * 45, 300, 38 + line * 45}, light, 2, &strokes);
  ASSERT_EQ(0, ImgGaussianBlur(&page_, &page_, 0.5, 0.5, BORDER_EDGE, nullptr));
  std::string pdf = dir_.file("dark.pdf");
  Job job;
  job.plain()
      .input(RegisterOwn(page_, 150.0f))
      .set("splitOptions/splitScheme", "splitcolor")
      .set("outputPdfaPath", pdf);
  Recording recording;
  ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
  const std::string rgb = Render(pdf, kWidth, kHeight, false);
  ASSERT_FALSE(rgb.empty());
  // The strokes stay lighter than the ground, and the ground right around
  // them (two pixels) keeps its own shade instead of a black rim.
  std::vector<char> isStroke(size_t(kWidth) * kHeight, 0);
  for (const auto& p : strokes) isStroke[size_t(p.second) * kWidth + p.first] = 1;
  const double groundLuma = Luma(ground);
  int lightStrokes = 0, rim = 0, rimKept = 0;
  for (int y = 2; y < kHeight - 2; ++y)
    for (int x = 2; x < kWidth - 2; ++x) {
      const double shown = Luma(reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * kWidth + x) * 3);
      if (isStroke[size_t(y) * kWidth + x]) {
        lightStrokes += shown > groundLuma + 30;
        continue;
      }
      bool near = false;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) near = near || isStroke[size_t(y + dy) * kWidth + x + dx];
      if (!near) continue;
      ++rim;
      rimKept += shown >= groundLuma - 25;
    }
  EXPECT_GE(double(lightStrokes) / strokes.size(), 0.9);
  EXPECT_GE(double(rimKept) / rim, 0.9) << "light strokes in black rims";
}

// The words of a text as a search sees them: runs of letters (any byte
// outside ASCII counts as one) of two or more, ASCII folded to lower case,
// with how often each occurs.
std::map<std::string, int> SearchWords(const std::string& text) {
  std::map<std::string, int> words;
  std::string word;
  for (const char c : text + " ") {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u) || u >= 0x80) {
      word += static_cast<char>(std::tolower(u));
      continue;
    }
    if (word.size() >= 2) ++words[word];
    word.clear();
  }
  return words;
}

// The compression mode does not change what a search of the document finds:
// a split page's text layer holds the words of the same job without a
// split, and adds none, also where text lies in the background (light
// letters on a dark band) or a mask holds paper texture.
TEST_F(SplitJob, TextLayerIsTheSameInEveryCompressionMode) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  if (access("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", F_OK) != 0)
    GTEST_SKIP() << "no English data for Tesseract";
  const char* const pages[] = {"colour/deskew-6.png",   "colour/kraken-input.jpg",
                               "colour/amoris.2.150.jpg", "colour/notesA1.jpg",
                               "colour/congress.jpg",   "scans/manuscript-0074-grey.tif",
                               "colour/light-on-dark.png"};
  constexpr int kPages = static_cast<int>(sizeof pages / sizeof pages[0]);
  // One document of the pages per mode; each page's words by mode.
  std::map<std::string, std::vector<std::map<std::string, int>>> words;
  for (const char* scheme : {"", "splitbinar", "splitcolor"}) {
    SCOPED_TRACE(*scheme ? scheme : "no split");
    Job job;
    for (const char* page : pages) job.input(TestData(page));
    const std::string pdf = dir_.file(std::string("ocr-") + (*scheme ? scheme : "none") + ".pdf");
    job.set("ocrOptions/ocrProxy", "tessocr").set("outputPdfaPath", pdf);
    if (*scheme) job.set("splitOptions/splitScheme", scheme);
    Recording recording;
    ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
    ExpectValidPdfA(pdf, "1b");
    for (int i = 1; i <= kPages; ++i)
      words[scheme].push_back(SearchWords(
          RunCommand("pdftotext -enc UTF-8 -f " + std::to_string(i) + " -l " + std::to_string(i) + " " +
                     Quote(pdf) + " - 2>/dev/null")
              .out));
  }
  for (int i = 0; i < kPages; ++i) {
    const std::map<std::string, int>& whole = words[""][static_cast<size_t>(i)];
    int total = 0;
    for (const auto& word : whole) total += word.second;
    EXPECT_GT(total, 100) << pages[i];
    for (const char* scheme : {"splitbinar", "splitcolor"}) {
      int kept = 0;
      int added = 0;
      for (const auto& word : words[scheme][static_cast<size_t>(i)]) {
        const auto found = whole.find(word.first);
        const int there = found == whole.end() ? 0 : found->second;
        kept += std::min(there, word.second);
        added += std::max(0, word.second - there);
      }
      EXPECT_GE(kept * 100, total * 98) << pages[i] << " " << scheme << ": " << kept << " of " << total;
      EXPECT_LE(added * 100, total * 2) << pages[i] << " " << scheme << ": " << added << " added";
    }
  }
}

}  // namespace
