// The Tesseract plug-in tells memory running out apart from an image it
// cannot read. A program of its own: under the sanitizer it needs a new that
// throws (throwing_new.cpp), which the other tests must not see.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <leptonica/allheaders.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "memory_cap.h"
#include "ocr_request.h"
#include "tessocr.h"

// The allocator that calloc below passes on to: the sanitizer's, or the C
// library's.
#ifdef LANTERN_ADDRESS_SANITIZER
extern "C" void* __interceptor_calloc(size_t count, size_t size);
#define NEXT_CALLOC __interceptor_calloc
#else
extern "C" void* __libc_calloc(size_t count, size_t size);
#define NEXT_CALLOC __libc_calloc
#endif

namespace {

// While set, the pixels of every float image that Leptonica's fpixCreate
// makes cannot be had (its small header can), as when memory runs out;
// counts the allocations that failed so.
std::atomic<bool> gFailFloatImages{false};
std::atomic<int> gFloatImagesFailed{0};

bool CalledFromFloatImage(void* caller) {
  Dl_info info = {};
  return dladdr(caller, &info) != 0 && info.dli_sname != nullptr &&
         std::strcmp(info.dli_sname, "fpixCreate") == 0;
}

}  // namespace

// Stands in front of calloc for the whole program, Leptonica included,
// which takes the float images' pixels from calloc directly rather than
// through the pixel allocator of the plug-in.
extern "C" void* calloc(size_t count, size_t size) {
  if (gFailFloatImages.load() && count * size > 256 && CalledFromFloatImage(__builtin_return_address(0))) {
    ++gFloatImagesFailed;
    return nullptr;
  }
  return NEXT_CALLOC(count, size);
}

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

// Run only by the test below, in a child: the reply of the plug-in for the
// image REGION, with the float images failing when FAIL_FLOAT_IMAGES is
// set, on the output as "result N failed F reply R".
TEST_F(TessocrMemoryTest, DISABLED_RecognizesWithFloatImagesFailing) {
  const char* region = std::getenv("REGION");
  ASSERT_TRUE(region) << "runs only under LeptonicaAllocationsOutsideThePixelsRunOut";
  std::vector<char> reply(102400, 'x');
  gFailFloatImages = std::getenv("FAIL_FLOAT_IMAGES") != nullptr;
  const int result = OcrRecognize(Request({region}, "eng").c_str(), reply.data(), 102400);
  gFailFloatImages = false;
  std::printf("result %d failed %d reply %s\n", result, gFloatImagesFailed.load(), reply.data());
}

// Tesseract scales each text line through a float image that Leptonica
// allocates itself, not through the plug-in's pixel allocator; when it
// cannot be had, Leptonica says so only in an error message and Tesseract
// drops the line. That is memory running out, not a line without words.
TEST_F(TessocrMemoryTest, LeptonicaAllocationsOutsideThePixelsRunOut) {
  // One line of body text of a scanned magazine page, in grey and without
  // resolution, as the conversion library writes its regions.
  const std::string line = folder_ + "/line.tif";
  PIX* page = pixRead(LANTERN_TESTDATA "/scans/feyn.tif");
  ASSERT_NE(page, nullptr);
  BOX* box = boxCreate(1165, 1826, 1140, 37);
  PIX* clip = pixClipRectangle(page, box, nullptr);
  PIX* grey = pixConvertTo8(clip, 0);
  pixSetResolution(grey, 0, 0);
  ASSERT_EQ(pixWrite(line.c_str(), grey, IFF_TIFF), 0);
  pixDestroy(&grey);
  pixDestroy(&clip);
  boxDestroy(&box);
  pixDestroy(&page);
  struct Case {
    bool fail;
    int result;
    const char* reply;    // a part of the reply
    const char* message;  // a part of the child's output
  } cases[] = {
      {false, 0, "\"instead\"", ""},  // a word of the line
      // Leptonica's messages still reach standard error.
      {true, -4, "{}", "Error in fpixCreate"},
  };
  for (const Case& c : cases) {
    // The engine is left behind when memory ran out inside it: no leak check.
    const lanterntest::CommandResult child = lanterntest::RunTestInChild(
        "TessocrMemoryTest.DISABLED_RecognizesWithFloatImagesFailing",
        "REGION=" + lanterntest::Quote(line) + (c.fail ? " FAIL_FLOAT_IMAGES=1" : ""), "detect_leaks=0");
    EXPECT_EQ(child.status, 0) << child.out;
    const size_t at = child.out.find("\nresult ");
    ASSERT_NE(at, std::string::npos) << child.out;
    const std::string report = child.out.substr(at + 1, child.out.find('\n', at + 1) - at - 1);
    int result = 0, failed = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "result %d failed %d", &result, &failed), 2) << report;
    EXPECT_EQ(failed > 0, c.fail) << "Tesseract made no float image: " << report;
    EXPECT_EQ(result, c.result) << report;
    EXPECT_NE(report.find(c.reply, report.find(" reply ")), std::string::npos) << report;
    EXPECT_NE(child.out.find(c.message), std::string::npos) << child.out;
  }
  std::remove(line.c_str());
}

}  // namespace
