// The Tesseract plug-in tells memory running out apart from an image it
// cannot read. A program of its own: under the sanitizer it needs a new that
// throws (throwing_new.cpp), which the other tests must not see.
#include <gtest/gtest.h>
#include <json/json.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "memory_cap.h"
#include "ocr_request.h"
#include "tessocr.h"

namespace {

class TessocrMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/tessocr-memory-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  void TearDown() override { rmdir(folder_.c_str()); }

  static std::string Request(const std::vector<std::string>& paths, const std::string& language) {
    return OcrRequestText(paths, language);
  }

  std::string folder_;
};

// Run only by the test below, in a child whose memory is capped: the reply
// of the plug-in for the image REGION, on the output as "result N reply R".
TEST_F(TessocrMemoryTest, DISABLED_RecognizesUnderTheCap) {
  const char* region = std::getenv("REGION");
  ASSERT_TRUE(region) << "runs only under MemoryRunningOutIsToldApart";
  ASSERT_TRUE(lanterntest::ApplyMemoryCap());
  std::vector<char> reply(1024, 'x');
  // Called directly, so that no thread is started under the cap.
  const int result = OcrRecognize(Request({region}, "eng").c_str(), reply.data(), 1024);
  lanterntest::LiftMemoryCap();
  std::printf("result %d reply %s\n", result, reply.data());
}

// An image whose pixels cannot be allocated is not an unreadable image: the
// plug-in says that memory ran out, with an empty reply, where it used to
// leave the image out of a successful reply. A file that is not an image
// stays an image that cannot be read.
TEST_F(TessocrMemoryTest, MemoryRunningOutIsToldApart) {
  // 20000 x 20000 one-bit pixels, 50 MB in memory and a few KB as a G4 file.
  const std::string big = folder_ + "/big.tif";
  PIX* page = pixCreate(20000, 20000, 1);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(pixWrite(big.c_str(), page, IFF_TIFF_G4), 0);
  pixDestroy(&page);
  const std::string text = folder_ + "/text.tif";
  FILE* file = std::fopen(text.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("not an image", file);
  std::fclose(file);
  struct Case {
    std::string region;
    std::string reply;
  } cases[] = {
      {big, "result -4 reply {}\n"},
      {text, "result 0 reply {}\n"},
  };
  for (const Case& c : cases) {
    // 32 MB: room for the engine, not for the pixels of the big image.
    const lanterntest::CommandResult child = lanterntest::RunWithMemoryCap(
        "TessocrMemoryTest.DISABLED_RecognizesUnderTheCap", 32, "REGION=" + lanterntest::Quote(c.region));
    EXPECT_EQ(child.status, 0) << child.out;
    EXPECT_NE(child.out.find("\n" + c.reply), std::string::npos) << c.region << ": " << child.out;
  }
  std::remove(big.c_str());
  std::remove(text.c_str());
}

}  // namespace
