// Bi-level pages in whole jobs: a 1-bit source, or an 8-bit page holding
// only black and white, goes into the document as a 1-bit image (CCITT G4,
// or JBIG2 with "maskFormat" "jbig2") in every compression mode and in
// PDF/A-1b and -2b alike, and into the page image output as 1 bit; a grey
// page stays JPEG or JPEG 2000.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bix_arith.h"
#include "bix_file.h"
#include "bix_image.h"
#include "jbig2_test_support.h"
#include "job_support.h"
#include "log_capture.h"
#include "synthetic_page.h"

namespace {

using namespace jobtest;

constexpr float kDpi = 300.0f;

// One-channel 8-bit pixels, 0 black and 255 white.
struct GreyPage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  BixImg view() { return BixImg{width, height, width, 1, 1, FORMAT_UNSIGNED, pixels.data(), 0}; }
  // The page as a bitmap with 1 for black (below the middle grey).
  jbig2test::Bitmap bits() const {
    jbig2test::Bitmap b{width, height, std::vector<uint8_t>(pixels.size())};
    for (size_t i = 0; i < pixels.size(); ++i) b.bits[i] = pixels[i] < 128 ? 1 : 0;
    return b;
  }
};

// A text page of strokes, turned a little so that deskewing has work to do.
GreyPage TextPage(int width, int height, double angle) {
  lanterntest::SyntheticPage page = lanterntest::MakeTextPage(width, height, angle);
  return GreyPage{page.width, page.height, page.pixels};
}

// The same text on paper that darkens from left to right, with a grey ramp:
// a page of real grey levels.
GreyPage GreyTextPage(int width, int height) {
  GreyPage page = TextPage(width, height, 0.0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t& v = page.pixels[static_cast<size_t>(y) * width + x];
      if (y < height / 8)
        v = static_cast<uint8_t>(x * 255 / width);
      else
        v = v == 0 ? 40 : static_cast<uint8_t>(235 - x * 60 / width);
    }
  return page;
}

void SaveG4Tiff(const std::string& path, GreyPage& page) {
  BixImg bits{};
  BixImgGuard guard(&bits);
  ASSERT_EQ(0, ImgSetup(&bits, page.width, page.height, 1, TYP_UINT1, 0, 1));
  BixImg grey = page.view();
  ASSERT_EQ(0, ImgPackBits(&bits, &grey, 128));
  ImgFileInfo info = {FILEFMT_TIFF, COMPRESS_CCITT_G4, kDpi, kDpi, 0};
  ASSERT_EQ(0, ImgFileSave(path.c_str(), &bits, &info, 0));
}

void SaveGreyTiff(const std::string& path, GreyPage& page) {
  BixImg grey = page.view();
  ImgFileInfo info = {FILEFMT_TIFF, COMPRESS_LZW, kDpi, kDpi, 0};
  ASSERT_EQ(0, ImgFileSave(path.c_str(), &grey, &info, 0));
}

// A 1-bit grey PNG, as scanners and converters write bi-level pages.
void Save1BitPng(const std::string& path, const GreyPage& page) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ASSERT_EQ(0, setjmp(png_jmpbuf(png)));
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(page.width), static_cast<png_uint_32>(page.height), 1,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  const png_uint_32 perMetre = static_cast<png_uint_32>(kDpi / 0.0254 + 0.5);
  png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(page.width + 7) / 8);
  for (int y = 0; y < page.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < page.width; ++x)
      if (page.pixels[static_cast<size_t>(y) * page.width + x] >= 128) row[x / 8] |= 0x80 >> (x % 8);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// The job's four kinds of page, written once for the whole test program.
class BilevelPages : public testing::Test {
 protected:
  struct Fixture {
    const char* name;
    bool bilevel;
    GreyPage page;
  };

  static void SetUpTestSuite() {
    dir_ = new ScratchDir("bilevel");
    fixtures_ = new std::vector<Fixture>{{"g4.tif", true, TextPage(720, 900, 0.02)},
                                         {"onebit.png", true, TextPage(640, 820, -0.015)},
                                         {"blackwhite.tif", true, TextPage(600, 760, 0.0)},
                                         {"grey.tif", false, GreyTextPage(600, 760)}};
    std::vector<Fixture>& f = *fixtures_;
    SaveG4Tiff(dir_->file(f[0].name), f[0].page);
    Save1BitPng(dir_->file(f[1].name), f[1].page);
    SaveGreyTiff(dir_->file(f[2].name), f[2].page);
    SaveGreyTiff(dir_->file(f[3].name), f[3].page);
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    delete dir_;
  }
  void SetUp() override {
    for (const char* tool : {"pdfimages", "jbig2dec", "tiffinfo"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_EQ(0, QuireInitialize(nullptr));
  }
  void TearDown() override { QuireTerminate(); }

  static std::string input(size_t i) { return dir_->file((*fixtures_)[i].name); }

  // The bits of the only 1-bit image of a page, decoded by poppler (G4) or
  // by jbig2dec from the embedded streams (JBIG2); 1 for black.
  static jbig2test::Bitmap DecodePageBits(const std::string& pdf, int page, const std::string& enc,
                                          const std::string& stem) {
    const std::string range = " -f " + std::to_string(page) + " -l " + std::to_string(page) + " ";
    if (enc == "jbig2") {
      EXPECT_EQ(0, RunCommand("pdfimages -all" + range + Quote(pdf) + " " + Quote(stem)).status);
      std::string globals = ReadFile(stem + "-000.jb2g");
      std::string data = ReadFile(stem + "-000.jb2e");
      std::string messages;
      jbig2test::Bitmap bits =
          jbig2test::DecodeWithJbig2dec(std::vector<uint8_t>(globals.begin(), globals.end()),
                                        std::vector<uint8_t>(data.begin(), data.end()), &messages);
      EXPECT_EQ(0u, messages.rfind("exit 0:", 0)) << messages;
      return bits;
    }
    EXPECT_EQ(0, RunCommand("pdfimages" + range + Quote(pdf) + " " + Quote(stem)).status);
    return jbig2test::ReadPbm(stem + "-000.pbm");
  }

  // The page rendered by pdftoppm at the fixtures' resolution, without
  // anti-aliasing; 1 for black.
  static jbig2test::Bitmap RenderPageBits(const std::string& pdf, int page, const std::string& stem) {
    const std::string number = std::to_string(page);
    EXPECT_EQ(0, RunCommand("pdftoppm -r 300 -gray -aa no -aaVector no -singlefile -f " + number + " -l " +
                            number + " " + Quote(pdf) + " " + Quote(stem))
                     .status);
    std::istringstream pgm(ReadFile(stem + ".pgm"));
    std::string magic;
    jbig2test::Bitmap bits;
    int maximum = 0;
    if (!(pgm >> magic >> bits.width >> bits.height >> maximum) || magic != "P5") return {};
    pgm.get();
    bits.bits.resize(static_cast<size_t>(bits.width) * bits.height);
    for (uint8_t& bit : bits.bits) bit = pgm.get() < 128 ? 1 : 0;
    return pgm ? bits : jbig2test::Bitmap{};
  }

  static ScratchDir* dir_;
  static std::vector<Fixture>* fixtures_;
  ScratchDir out_{"bilevel-out"};
};

ScratchDir* BilevelPages::dir_ = nullptr;
std::vector<BilevelPages::Fixture>* BilevelPages::fixtures_ = nullptr;

// Each compression mode, PDF/A part and mask format, with the preprocessing
// steps at their defaults (deskewing, normalising and the rest): the
// bi-level pages hold no page-sized grey or colour image, only a 1-bit one
// in the mask format; the grey page keeps its JPEG or JPEG 2000 image.
TEST_F(BilevelPages, EveryModeKeepsBilevelPagesBilevel) {
  struct Mode {
    const char* label;
    const char* scheme;  // "" for "Original"
  } modes[] = {{"Halvorn Color", "splitcolor"}, {"Black & White", "splitbinar"}, {"Original", ""}};
  for (const Mode& mode : modes) {
    for (int version : {1, 2}) {
      for (const char* maskFormat : {"tiff", "jbig2"}) {
        SCOPED_TRACE(std::string(mode.label) + ", PDF/A-" + std::to_string(version) + "b, " + maskFormat);
        const std::string pdf =
            out_.file(std::string(mode.scheme) + std::to_string(version) + maskFormat + ".pdf");
        Job job;
        for (size_t i = 0; i < fixtures_->size(); ++i) job.input(input(i));
        job.set("outputPdfaPath", pdf)
            .set("pdfaOptions/version", std::to_string(version))
            .set("pdfaOptions/maskFormat", maskFormat)
            .set("splitOptions/splitScheme", mode.scheme)
            .set("numThreads", "2");
        LogCapture log("quire.processor");
        Recording recording;
        ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
        ExpectValidPdfA(pdf, std::to_string(version) + "b");
        for (const LogLine& line : log.lines())
          EXPECT_LT(line.first, log4cplus::WARN_LOG_LEVEL) << line.second;

        const std::string bitsEnc = std::string(maskFormat) == "jbig2" ? "jbig2" : "ccitt";
        const std::string pictureEnc = version == 2 ? "jpx" : "jpeg";
        const std::vector<ListedImage> images = ListImages(pdf);
        for (size_t i = 0; i < fixtures_->size(); ++i) {
          const Fixture& f = (*fixtures_)[i];
          SCOPED_TRACE(f.name);
          const int page = static_cast<int>(i) + 1;
          // The page-sized images of the page (a split page also has small
          // colour images: the layers' single pixels and backgrounds).
          std::vector<std::string> large;
          for (const ListedImage& image : images)
            if (image.page == page && image.width * image.height >= f.page.width * f.page.height / 2)
              large.push_back(image.enc);
          if (f.bilevel) {
            EXPECT_EQ(std::vector<std::string>{bitsEnc}, large);
          } else if (std::string(mode.scheme) != "splitbinar") {
            // "Halvorn Color" leaves a grey page whole, as "Original" does.
            EXPECT_EQ(std::vector<std::string>{pictureEnc}, large);
          }
        }
        // The 1-bit image of the first page decodes to a page of its size
        // (turned a quarter by the orientation step, which takes the
        // synthetic strokes for text on its side).
        jbig2test::Bitmap bits = DecodePageBits(pdf, 1, bitsEnc, out_.file("page"));
        const GreyPage& first = (*fixtures_)[0].page;
        EXPECT_EQ(std::minmax(first.width, first.height), std::minmax(bits.width, bits.height));
        EXPECT_GT(std::count(bits.bits.begin(), bits.bits.end(), 1), 0);
      }
    }
  }
}

// Without preprocessing, the 1-bit image of each bi-level page decodes to
// the page's own bits: exactly in CCITT G4, and in JBIG2 but for the pixels
// its symbol matching may trade between look-alike shapes.
TEST_F(BilevelPages, PlacedBitsAreThePagesBits) {
  for (const char* maskFormat : {"tiff", "jbig2"}) {
    SCOPED_TRACE(maskFormat);
    const std::string pdf = out_.file(std::string(maskFormat) + ".pdf");
    Job job;
    job.plain();
    for (size_t i = 0; i < 3; ++i) job.input(input(i));
    job.set("outputPdfaPath", pdf).set("pdfaOptions/maskFormat", maskFormat);
    Recording recording;
    ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
    ExpectValidPdfA(pdf, "1b");
    const bool jbig2 = std::string(maskFormat) == "jbig2";
    for (int i = 0; i < 3; ++i) {
      const Fixture& f = (*fixtures_)[static_cast<size_t>(i)];
      SCOPED_TRACE(f.name);
      const jbig2test::Bitmap expected = f.page.bits();
      const std::string stem = out_.file(std::string("p") + maskFormat + f.name);
      const jbig2test::Bitmap got = DecodePageBits(pdf, i + 1, jbig2 ? "jbig2" : "ccitt", stem);
      ASSERT_EQ(expected.width, got.width);
      ASSERT_EQ(expected.height, got.height);
      size_t differing = 0, ink = 0;
      for (size_t k = 0; k < expected.bits.size(); ++k) {
        differing += expected.bits[k] != got.bits[k];
        ink += expected.bits[k];
      }
      ASSERT_GT(ink, 0u);
      if (jbig2) {
        EXPECT_LT(differing, ink / 50);
        continue;
      }
      EXPECT_EQ(0u, differing);
      // The drawn page is the page itself, pixel for pixel; the renderer
      // may place it a pixel off where the page size in points is not a
      // whole number of its pixels.
      if (HaveTool("pdftoppm")) {
        const jbig2test::Bitmap drawn = RenderPageBits(pdf, i + 1, stem + "-render");
        size_t fewest = expected.bits.size();
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            size_t off = 0;
            for (int y = 1; y + 1 < expected.height; ++y)
              for (int x = 1; x + 1 < expected.width; ++x)
                off += expected.at(x, y) != drawn.at(x + dx, y + dy);
            fewest = std::min(fewest, off);
          }
        EXPECT_EQ(0u, fewest);
      }
    }
  }
}

// A real bi-level scan with the program's defaults: no split error is
// logged for a page that is not colour, and the page goes in as CCITT G4 at
// its own size.
TEST_F(BilevelPages, RealScanWithTheDefaults) {
  const std::string pdf = out_.file("feyn.pdf");
  Job job;
  job.input(TestData("scans/feyn.tif"))
      .set("outputPdfaPath", pdf)
      .set("splitOptions/splitScheme", "splitcolor");
  LogCapture log("quire.processor");
  Recording recording;
  ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
  ExpectValidPdfA(pdf, "1b");
  bool told = false;
  for (const LogLine& line : log.lines()) {
    EXPECT_LT(line.first, log4cplus::WARN_LOG_LEVEL) << line.second;
    told = told || line.second == "The image feyn.tif has no colour and is not split";
  }
  EXPECT_TRUE(told);
  const std::vector<ListedImage> images = ListImages(pdf);
  ASSERT_EQ(1u, images.size());
  EXPECT_EQ("ccitt", images[0].enc);
}

// The page image output keeps a bi-level page bi-level: a G4 TIFF after
// deskewing; a PNG holds only black and white. A grey page stays grey.
TEST_F(BilevelPages, PageImageOutputKeepsBilevelPagesBilevel) {
  struct Case {
    size_t fixture;
    const char* file;
    const char* tiffLine;  // expected in tiffinfo's report; null: not a TIFF
  } cases[] = {{0, "g4-out.tif", "Compression Scheme: CCITT Group 4"},
               {2, "bw-out.tiff", "Compression Scheme: CCITT Group 4"},
               {1, "onebit-out.png", nullptr},
               {3, "grey-out.tif", "Bits/Sample: 8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string target = out_.file(c.file);
    Job job;
    job.input(input(c.fixture)).set("outputImagePath", target);
    Recording recording;
    ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
    BixImg saved{};
    BixImgGuard guard(&saved);
    ImgFileInfo info = {};
    ASSERT_EQ(0, ImgFileReadInfo(&saved, &info, target.c_str(), 0));
    EXPECT_EQ(kDpi, info.xDpi);
    if (c.tiffLine) {
      const std::string report = RunCommand("tiffinfo " + Quote(target) + " 2>&1").out;
      EXPECT_NE(std::string::npos, report.find(c.tiffLine)) << report;
      if ((*fixtures_)[c.fixture].bilevel) {
        EXPECT_NE(std::string::npos, report.find("Bits/Sample: 1")) << report;
      }
      continue;
    }
    ASSERT_EQ(0, ImgAllocate(&saved, 16));
    ASSERT_EQ(0, ImgFileLoad(&saved, target.c_str(), 0));
    ASSERT_EQ(TYP_UINT8, ImgTypeOf(&saved));
    int bins[256];
    ASSERT_EQ(0, ImgHistogram256(bins, 256, &saved));
    EXPECT_EQ(saved.width * saved.height, bins[0] + bins[255]);
    EXPECT_GT(bins[0], 0);
  }
}

}  // namespace
