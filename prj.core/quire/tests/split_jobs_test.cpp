// Jobs that split their pages: "splitbinar" on bi-level scans into CCITT G4
// or JBIG2 masks, "splitcolor" on colour pages into background, black text
// and colour text, each checked with the outside PDF tools and by comparing a
// render with the source page.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "jbig2_test_support.h"
#include "bix_file.h"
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
    char path[64];
    std::snprintf(path, sizeof(path), "biximg://%p.%p.", static_cast<void*>(views_.back().get()),
                  static_cast<void*>(infos_.back().get()));
    return path;
  }

  // PSNR of the first page rendered in grey at the page's pixel size against
  // the registered page in grey (luminance weights as the renderer's).
  double RenderPsnr(const std::string& pdf, const BixImg& page) {
    std::string stem = dir_.file("psnr");
    CommandResult render =
        RunCommand("pdftoppm -gray -f 1 -l 1 -scale-to-x " + std::to_string(page.width) + " -scale-to-y " +
                   std::to_string(page.height) + " " + Quote(pdf) + " " + Quote(stem));
    EXPECT_EQ(0, render.status);
    std::string pgm = ReadFile(stem + "-1.pgm");
    std::istringstream head(pgm);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    head >> magic >> width >> height >> maximum;
    EXPECT_EQ(page.width, width);
    EXPECT_EQ(page.height, height);
    size_t start = static_cast<size_t>(head.tellg()) + 1;
    if (width != page.width || height != page.height || pgm.size() < start + size_t(width) * height) return 0;
    double sum = 0;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(ImgRowPointer(&page, y, BORDER_NONE, nullptr));
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = row + x * page.channels;
        double grey = page.channels == 3 ? 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] : p[0];
        double d = grey - static_cast<uint8_t>(pgm[start + size_t(y) * width + x]);
        sum += d * d;
      }
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * width * height / sum);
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

}  // namespace
