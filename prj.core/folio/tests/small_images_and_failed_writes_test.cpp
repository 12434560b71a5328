// Images too small for the encoders' defaults, masks that failed to encode,
// and saves that cannot complete: what is drawn is right, what failed is
// refused, and no earlier file is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bix_image.h"
#include "folio.h"
#include "pdf_tools.h"

using namespace foliotest;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FolioSmallAndFailed : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FolioInitialize(temp_.path().c_str(), 0), 0); }
  void TearDown() override {
    if (doc_) FolioDestroyDocument(&doc_);
    FolioTerminate();
    for (BixImg& image : images_) ImgFree(&image);
  }
  // A solid image of value (r, g, b) (grey: r) owned by the fixture.
  BixImg* solid(int width, int height, int channels, int r, int g, int b) {
    images_.emplace_back();
    BixImg& image = images_.back();
    EXPECT_EQ(0, ImgSetup(&image, width, height, channels, TYP_UINT8, 0, 1));
    for (int y = 0; y < height; ++y) {
      auto* row = static_cast<unsigned char*>(image.pixels) + static_cast<std::ptrdiff_t>(y) * image.stride;
      for (int x = 0; x < width; ++x) {
        const int values[3] = {r, g, b};
        for (int c = 0; c < channels; ++c) row[x * channels + c] = static_cast<unsigned char>(values[c]);
      }
    }
    return &image;
  }
  PdfaImage* create(const BixImg* source, int kind) {
    PdfaImage* image = nullptr;
    EXPECT_EQ(0, FolioCreateImage(&image, doc_, source, {kind, 80}));
    return image;
  }
  PdfaDoc* doc_ = nullptr;
  ScratchDir temp_, out_;
  std::vector<BixImg> images_ = std::vector<BixImg>();

  FolioSmallAndFailed() { images_.reserve(64); }
};

// The colour of the centre pixel of a page rendered by pdftoppm.
std::vector<int> CentreColour(const std::string& pdf, int page) {
  const std::string ppm = pdf + "-" + std::to_string(page);
  CommandResult render = RunCommand("pdftoppm -r 72 -singlefile -f " + std::to_string(page) + " -l " +
                                    std::to_string(page) + " " + Quote(pdf) + " " + Quote(ppm));
  EXPECT_EQ(0, render.status) << render.out;
  std::istringstream in(ReadAll(ppm + ".ppm"));
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  in >> magic >> width >> height >> maximum;
  in.get();
  std::string pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = (static_cast<size_t>(height / 2) * width + width / 2) * 3;
  if (magic != "P6" || pixels.size() < at + 3) return {};
  return {static_cast<unsigned char>(pixels[at]), static_cast<unsigned char>(pixels[at + 1]),
          static_cast<unsigned char>(pixels[at + 2])};
}

}  // namespace

TEST_F(FolioSmallAndFailed, SmallJpeg2000ImagesAreDrawnInTheirColour) {
  if (!HaveTool("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed";
  struct Size {
    int width, height;
  } sizes[] = {{1, 1}, {2, 2}, {8, 8}, {16, 16}, {31, 31}, {33, 20}, {100, 1}};
  ASSERT_EQ(0, FolioCreateDocument(&doc_, FolioDocumentMode::PdfA2b));
  struct Drawn {
    std::string what;
    std::vector<int> colour;
  };
  std::vector<Drawn> drawn;
  for (const Size& s : sizes) {
    for (int channels : {1, 3}) {
      const std::vector<int> colour =
          channels == 3 ? std::vector<int>{200, 60, 30} : std::vector<int>{90, 90, 90};
      PdfaPage* page = nullptr;
      ASSERT_EQ(0, FolioCreatePage(&page, doc_, {40, 40}));
      ASSERT_EQ(0, FolioInsertPage(doc_, page, static_cast<int>(drawn.size())));
      PdfaImage* image =
          create(solid(s.width, s.height, channels, colour[0], colour[1], colour[2]), FolioImageKind::Jpx);
      const std::string what =
          std::to_string(s.width) + "x" + std::to_string(s.height) + "x" + std::to_string(channels);
      EXPECT_EQ(0, FolioAddImage(page, image, {0, 0, 40, 40})) << what;
      drawn.push_back({what, colour});
    }
  }
  const std::string pdf = out_.file("small.pdf");
  ASSERT_EQ(0, FolioSaveDocument(doc_, pdf.c_str()));
  ExpectValidPdfA(pdf);
  for (size_t i = 0; i < drawn.size(); ++i) {
    std::vector<int> got = CentreColour(pdf, static_cast<int>(i) + 1);
    ASSERT_EQ(3u, got.size()) << drawn[i].what;
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(drawn[i].colour[c], got[c], 8) << drawn[i].what << " channel " << c;
  }
}

TEST_F(FolioSmallAndFailed, ImageWhoseMaskFailedIsNotDrawn) {
  ASSERT_EQ(0, FolioCreateDocument(&doc_, FolioDocumentMode::PdfA2b));
  PdfaPage* page = nullptr;
  ASSERT_EQ(0, FolioCreatePage(&page, doc_, {100, 100}));
  ASSERT_EQ(0, FolioInsertPage(doc_, page, 0));
  BixImg* layer = solid(20, 20, 3, 250, 0, 0);
  // JPEG 2000 cannot encode a 1-bit source: a mask with no data.
  images_.emplace_back();
  BixImg& bits = images_.back();
  ASSERT_EQ(0, ImgSetup(&bits, 20, 20, 1, TYP_UINT1, 0, 1));
  PdfaImage* failedMask = create(&bits, FolioImageKind::Jpx);
  PdfaImage* colour = create(layer, FolioImageKind::Jpeg);
  EXPECT_EQ(FolioErrorCode::NullObject, FolioAddImageWithMask(page, colour, failedMask, {0, 0, 50, 50}));
  const std::string pdf = out_.file("unmasked.pdf");
  ASSERT_EQ(0, FolioSaveDocument(doc_, pdf.c_str()));
  ExpectValidPdfA(pdf);
  EXPECT_EQ(std::string::npos, FirstPageContent(pdf).find(" Do"));
}

// A save that cannot be completed (a file-size limit stands for a full
// disk) fails with -4, keeps the earlier file byte for byte and leaves no
// partial file behind. Run in a child process so the limit stays there.
TEST_F(FolioSmallAndFailed, FailedSaveKeepsTheEarlierFile) {
  ASSERT_EQ(0, FolioCreateDocument(&doc_, FolioDocumentMode::PdfA1b));
  PdfaPage* page = nullptr;
  ASSERT_EQ(0, FolioCreatePage(&page, doc_, {100, 100}));
  ASSERT_EQ(0, FolioInsertPage(doc_, page, 0));
  ASSERT_EQ(
      0, FolioAddImage(page, create(solid(64, 64, 3, 10, 20, 30), FolioImageKind::Jpeg), {0, 0, 100, 100}));
  const std::string measured = out_.file("measured.pdf");
  ASSERT_EQ(0, FolioSaveDocument(doc_, measured.c_str()));
  const rlim_t fileLimit = static_cast<rlim_t>(ReadAll(measured).size()) - 64;
  unlink(measured.c_str());

  const std::string earlier = out_.file("doc.pdf");
  std::ofstream(earlier, std::ios::binary) << "an earlier document";
  for (const std::string& target : {earlier, out_.file("new.pdf")}) {
    SCOPED_TRACE(target);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      struct rlimit limit = {fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
      _exit(-FolioSaveDocument(doc_, target.c_str()));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(-FolioErrorCode::NullObject, WEXITSTATUS(status));
  }
  EXPECT_EQ("an earlier document", ReadAll(earlier));
  // Nothing else: neither the new file nor a staged one.
  EXPECT_EQ("doc.pdf\n", out_.list());
  // A folder that does not exist cannot take the file.
  EXPECT_EQ(FolioErrorCode::CannotOpenFile, FolioSaveDocument(doc_, out_.file("missing/doc.pdf").c_str()));
  // Without the limit the same document saves over the earlier one.
  ASSERT_EQ(0, FolioSaveDocument(doc_, earlier.c_str()));
  ExpectValidPdfA(earlier);
}
