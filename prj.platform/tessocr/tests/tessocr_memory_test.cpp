// The Tesseract plug-in tells memory running out apart from an image it
// cannot read. A program of its own: under the sanitizer it needs a new that
// throws (throwing_new.cpp), and it stands in front of malloc and calloc,
// which the other tests must not see.
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <leptonica/allheaders.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json_text.h"
#include "memory_cap.h"
#include "ocr_request.h"
#include "tessocr.h"

// The allocators that malloc and calloc below pass on to: the sanitizer's,
// or the C library's.
#ifdef LANTERN_ADDRESS_SANITIZER
extern "C" void* __interceptor_malloc(size_t size);
extern "C" void* __interceptor_calloc(size_t count, size_t size);
#define NEXT_MALLOC __interceptor_malloc
#define NEXT_CALLOC __interceptor_calloc
#else
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
#define NEXT_MALLOC __libc_malloc
#define NEXT_CALLOC __libc_calloc
#endif

namespace {

// While set, the pixels of every float image that Leptonica's fpixCreate
// makes cannot be had (its small header can), as when memory runs out.
std::atomic<bool> gFailFloatImages{false};
// While positive, jsoncpp's own allocations (the strings a Json::Value
// copies) are counted, and the one with this number cannot be had.
std::atomic<long> gFailJsonString{0};
std::atomic<long> gJsonStrings{0};
// While set, the C library cannot allocate the stream of a language data
// file ("*.traineddata") that Tesseract opens: fopen answers null with
// ENOMEM, as when memory runs out.
std::atomic<bool> gFailLanguageData{false};
// While set, the first time a string stream that the plug-in writes into
// must grow, its new buffer cannot be had. A plain flag read with the
// compiler's atomic built-ins: malloc reads it before the sanitizer is set
// up, where even an out-of-line std::atomic member would be instrumented.
bool gFailReplyStream = false;

__attribute__((no_sanitize_address)) bool FailingReplyStream() {
  return __atomic_load_n(&gFailReplyStream, __ATOMIC_SEQ_CST);
}
void SetFailingReplyStream(bool failing) { __atomic_store_n(&gFailReplyStream, failing, __ATOMIC_SEQ_CST); }
// How many allocations failed so.
std::atomic<int> gFailed{0};
// While set, the C library cannot allocate the stream of the region file
// that the plug-in opens (fopen answers null with ENOMEM); once it has so
// failed, the allocation with the number gFailAfterRegion after it fails too
// (0: none), as when memory runs out while the first failure is cleaned up.
std::atomic<bool> gFailRegionFile{false};
std::atomic<long> gFailAfterRegion{0};
std::atomic<long> gAfterRegion{0};
// Set once the region file failed while a later allocation is to fail: a
// plain flag read with the compiler's atomic built-ins, as malloc reads it
// before the sanitizer is set up.
bool gCountingAfterRegion = false;

__attribute__((no_sanitize_address)) bool CountingAfterRegion() {
  return __atomic_load_n(&gCountingAfterRegion, __ATOMIC_SEQ_CST);
}
void SetCountingAfterRegion(bool counting) {
  __atomic_store_n(&gCountingAfterRegion, counting, __ATOMIC_SEQ_CST);
}

// Whether this allocation is the one after the region file's that fails.
bool FailsAfterRegion() {
  if (!CountingAfterRegion() || ++gAfterRegion != gFailAfterRegion.load()) return false;
  SetCountingAfterRegion(false);
  ++gFailed;
  return true;
}

bool CalledFromFloatImage(void* caller) {
  Dl_info info = {};
  return dladdr(caller, &info) != 0 && info.dli_sname != nullptr &&
         std::strcmp(info.dli_sname, "fpixCreate") == 0;
}

// Where jsoncpp's code is loaded, found before the counting starts.
std::atomic<uintptr_t> gJsonBegin{0}, gJsonEnd{0};

void FindJsonCode() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libjsoncpp") == nullptr) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
          gJsonBegin = info->dlpi_addr + segment.p_vaddr;
          gJsonEnd = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
        }
        return 1;
      },
      nullptr);
}

bool CalledFromJson(void* caller) {
  const auto at = reinterpret_cast<uintptr_t>(caller);
  return at >= gJsonBegin.load() && at < gJsonEnd.load();
}

// Whether this allocation is a string stream of the plug-in growing: the C++
// library's string stream asks for at least 513 bytes when it grows, from
// its overflow, called through the C++ library and jsoncpp's writer by the
// plug-in's own code (and not by Tesseract's, say).
thread_local bool gLookingAtStack = false;

bool GrowsThePluginsStream(size_t size) {
  if (!FailingReplyStream() || size <= 512 || gLookingAtStack) return false;
  gLookingAtStack = true;
  void* frames[48];
  const int count = backtrace(frames, 48);
  bool inOverflow = false, fromPlugin = false;
  for (int i = 0; i < count; ++i) {
    Dl_info info = {};
    if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) break;
    if (!inOverflow) {
      inOverflow = info.dli_sname != nullptr &&
                   std::strcmp(info.dli_sname,
                               "_ZNSt7__cxx1115basic_stringbufIcSt11char_traitsIcESaIcEE8overflowEi") == 0;
      continue;
    }
    if (std::strstr(info.dli_fname, "libstdc++") || std::strstr(info.dli_fname, "libjsoncpp")) continue;
    fromPlugin = std::strstr(info.dli_fname, "libtessocr") != nullptr;
    break;
  }
  gLookingAtStack = false;
  if (!fromPlugin) return false;
  SetFailingReplyStream(false);
  ++gFailed;
  return true;
}

}  // namespace

// The sanitizer's new does not pass through malloc: it asks this first
// (throwing_new.cpp).
extern "C" bool lantern_new_fails(size_t size) {
  return GrowsThePluginsStream(size) || (CountingAfterRegion() && FailsAfterRegion());
}

// Stand in front of malloc and calloc for the whole program, Leptonica and
// jsoncpp included, which take these allocations from the C library
// directly rather than through the pixel allocator of the plug-in or new.
// The loader calls them before the sanitizer is set up: they are not
// instrumented, and call instrumented code only once a test has set a flag.
extern "C" __attribute__((no_sanitize_address)) void* malloc(size_t size) {
  if (FailingReplyStream() && GrowsThePluginsStream(size)) return nullptr;
  if (CountingAfterRegion() && FailsAfterRegion()) return nullptr;
  if (gFailJsonString.load() > 0 && CalledFromJson(__builtin_return_address(0)) &&
      ++gJsonStrings == gFailJsonString.load()) {
    ++gFailed;
    return nullptr;
  }
  return NEXT_MALLOC(size);
}

extern "C" __attribute__((no_sanitize_address)) void* calloc(size_t count, size_t size) {
  if (gFailFloatImages.load() && count * size > 256 && CalledFromFloatImage(__builtin_return_address(0))) {
    ++gFailed;
    return nullptr;
  }
  if (CountingAfterRegion() && FailsAfterRegion()) return nullptr;
  return NEXT_CALLOC(count, size);
}

extern "C" FILE* fopen(const char* path, const char* mode) {
  using Fopen = FILE* (*)(const char*, const char*);
  static const Fopen next = reinterpret_cast<Fopen>(dlsym(RTLD_NEXT, "fopen"));
  static const char kData[] = ".traineddata";
  const size_t length = path ? std::strlen(path) : 0;
  if (gFailLanguageData.load() && length >= sizeof kData - 1 &&
      std::strcmp(path + length - (sizeof kData - 1), kData) == 0) {
    ++gFailed;
    errno = ENOMEM;
    return nullptr;
  }
  const char* region = std::getenv("REGION");
  if (gFailRegionFile.load() && region != nullptr && path != nullptr && std::strcmp(path, region) == 0) {
    gFailRegionFile = false;
    ++gFailed;
    if (gFailAfterRegion.load() > 0) SetCountingAfterRegion(true);
    errno = ENOMEM;
    return nullptr;
  }
  return next(path, mode);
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

  // Writes one line of body text of a scanned magazine page, in grey and
  // without resolution, as the conversion library writes its regions.
  std::string WriteTextLine() {
    const std::string line = folder_ + "/line.tif";
    EXPECT_TRUE(WriteGreyRegion(LANTERN_TESTDATA "/scans/feyn.tif", 1165, 1826, 1140, 37, line));
    return line;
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
    // 32 MB: room for the engine, not for the pixels of the big image. The
    // engine is left behind when memory ran out: no leak check.
    const lanterntest::CommandResult child =
        lanterntest::RunWithMemoryCap("TessocrMemoryTest.DISABLED_RecognizesUnderTheCap", 32,
                                      "REGION=" + lanterntest::Quote(c.region), "detect_leaks=0");
    EXPECT_EQ(child.status, 0) << child.out;
    EXPECT_NE(child.out.find("\n" + c.reply), std::string::npos) << c.region << ": " << child.out;
  }
  std::remove(big.c_str());
  std::remove(text.c_str());
}

// Run only by the tests below, in a child: the reply of the plug-in for the
// image REGION in the language REQUEST_LANGUAGE (else "eng"), with the
// float images failing when FAIL_FLOAT_IMAGES is set, the language data
// when FAIL_LANGUAGE_DATA is set, or jsoncpp's allocation number
// FAIL_JSON_STRING, or the region file's stream when FAIL_REGION_FILE is
// set, and with it the allocation FAIL_AFTER_REGION after it; on the output
// as "result N json J failed F after A reply R", J the count of jsoncpp's
// allocations, A the count of those after the region file's while one after
// it was to fail.
TEST_F(TessocrMemoryTest, DISABLED_RecognizesWithAllocationsFailing) {
  const char* region = std::getenv("REGION");
  ASSERT_TRUE(region) << "runs only under the tests below";
  const char* jsonString = std::getenv("FAIL_JSON_STRING");
  const char* language = std::getenv("REQUEST_LANGUAGE");
  std::vector<char> reply(102400, 'x');
  const std::string request = Request({region}, language ? language : "eng");
  gFailFloatImages = std::getenv("FAIL_FLOAT_IMAGES") != nullptr;
  gFailLanguageData = std::getenv("FAIL_LANGUAGE_DATA") != nullptr;
  const char* afterRegion = std::getenv("FAIL_AFTER_REGION");
  gFailAfterRegion = afterRegion ? std::atol(afterRegion) : 0;
  gFailRegionFile = std::getenv("FAIL_REGION_FILE") != nullptr;
  // The unwinder is loaded before the stream's growth is looked for.
  void* frame[1];
  backtrace(frame, 1);
  SetFailingReplyStream(std::getenv("FAIL_REPLY_STREAM") != nullptr);
  FindJsonCode();
  ASSERT_LT(gJsonBegin.load(), gJsonEnd.load());
  // Counting with no allocation to fail, without a number.
  gFailJsonString = jsonString ? std::atol(jsonString) : (1L << 40);
  const int result = OcrRecognize(request.c_str(), reply.data(), 102400);
  gFailFloatImages = false;
  gFailLanguageData = false;
  gFailRegionFile = false;
  gFailAfterRegion = 0;
  SetCountingAfterRegion(false);
  SetFailingReplyStream(false);
  gFailJsonString = 0;
  std::printf("result %d json %ld failed %d after %ld reply %s\n", result, gJsonStrings.load(),
              gFailed.load(), gAfterRegion.load(), reply.data());
}

// What the child above printed.
struct ChildReport {
  int result = 0;
  long json = 0;
  int failed = 0;
  long after = 0;
  std::string reply;
  std::string output;  // all of it, standard error included
};

ChildReport RunRecognition(const std::string& region, const std::string& settings) {
  // The engine is left behind when memory ran out inside it: no leak check.
  const lanterntest::CommandResult child =
      lanterntest::RunTestInChild("TessocrMemoryTest.DISABLED_RecognizesWithAllocationsFailing",
                                  "REGION=" + lanterntest::Quote(region) + " " + settings, "detect_leaks=0");
  ChildReport report;
  report.output = child.out;
  EXPECT_EQ(child.status, 0) << child.out;
  const size_t at = child.out.find("\nresult ");
  EXPECT_NE(at, std::string::npos) << child.out;
  if (at == std::string::npos) return report;
  const std::string line = child.out.substr(at + 1, child.out.find('\n', at + 1) - at - 1);
  EXPECT_EQ(std::sscanf(line.c_str(), "result %d json %ld failed %d after %ld", &report.result, &report.json,
                        &report.failed, &report.after),
            4)
      << line;
  const size_t reply = line.find(" reply ");
  if (reply != std::string::npos) report.reply = line.substr(reply + 7);
  return report;
}

// Tesseract scales each text line through a float image that Leptonica
// allocates itself, not through the plug-in's pixel allocator; when it
// cannot be had, Leptonica says so only in an error message and Tesseract
// drops the line. That is memory running out, not a line without words.
TEST_F(TessocrMemoryTest, LeptonicaAllocationsOutsideThePixelsRunOut) {
  const std::string line = WriteTextLine();
  struct Case {
    bool fail;
    int result;
  } cases[] = {{false, 0}, {true, -4}};
  for (const Case& c : cases) {
    const ChildReport child = RunRecognition(line, c.fail ? "FAIL_FLOAT_IMAGES=1" : "");
    EXPECT_EQ(child.failed > 0, c.fail) << "Tesseract made no float image: " << child.output;
    EXPECT_EQ(child.result, c.result) << child.output;
    if (c.fail) {
      EXPECT_EQ(child.reply, "{}");
    } else {
      EXPECT_NE(child.reply.find("\"instead\""), std::string::npos) << child.reply;  // a word of the line
    }
    // Leptonica's messages still reach standard error, and only its failure
    // writes this one.
    EXPECT_EQ(child.output.find("Error in fpixCreate") != std::string::npos, c.fail) << child.output;
  }
  std::remove(line.c_str());
}

// Language data that the C library could not open for want of memory is not
// a language whose data is missing: memory ran out (-4), where the plug-in
// used to answer -2 and the job went on without its text. A language that
// is not installed still answers -2.
TEST_F(TessocrMemoryTest, LanguageDataThatCannotBeOpenedRunsOut) {
  const std::string line = WriteTextLine();
  struct Case {
    const char* settings;
    int result;
    bool failed;
  } cases[] = {
      {"FAIL_LANGUAGE_DATA=1", -4, true},
      {"REQUEST_LANGUAGE=zzz", -2, false},
  };
  for (const Case& c : cases) {
    const ChildReport child = RunRecognition(line, c.settings);
    EXPECT_EQ(child.failed > 0, c.failed) << c.settings << ": " << child.output;
    EXPECT_EQ(child.result, c.result) << c.settings << ": " << child.output;
    EXPECT_EQ(child.reply, "{}") << c.settings;
  }
  std::remove(line.c_str());
}

// A region image that cannot be opened for want of memory, and memory that
// runs out again while that failure is cleaned up: the plug-in says that
// memory ran out, whichever of the allocations after the first fails. Its
// engine is left behind, not destroyed: destroying an engine that never
// recognised allocates, and a destructor that cannot ended the process.
TEST_F(TessocrMemoryTest, RegionThatCannotBeOpenedRunsOutWhateverFailsAfter) {
  const std::string line = WriteTextLine();
  // The allocations after the region file's, none of them failing.
  const ChildReport counted =
      RunRecognition(line, "FAIL_REGION_FILE=1 FAIL_AFTER_REGION=" + std::to_string(1L << 40));
  EXPECT_EQ(counted.result, -4) << counted.output;
  ASSERT_GE(counted.after, 1) << counted.output;
  for (long after = 0; after <= counted.after; ++after) {
    SCOPED_TRACE("allocation " + std::to_string(after) + " after the region's");
    const std::string failAfter = after > 0 ? " FAIL_AFTER_REGION=" + std::to_string(after) : std::string();
    const ChildReport child = RunRecognition(line, "FAIL_REGION_FILE=1" + failAfter);
    // The region file's stream, and the allocation after it when one is to
    // fail: a clean-up that made fewer allocations took another road.
    EXPECT_EQ(child.failed, after > 0 ? 2 : 1) << child.output;
    EXPECT_EQ(child.result, -4) << child.output;
    EXPECT_EQ(child.reply, "{}");
  }
  std::remove(line.c_str());
}

// The plug-in writes each word of its reply through a string stream: one
// that cannot grow for want of memory says so (-4), where the plug-in used
// to give the word back cut short, its reply no longer JSON, with result 0.
TEST_F(TessocrMemoryTest, ReplyThatCannotGrowRunsOut) {
  const std::string line = WriteTextLine();
  const ChildReport child = RunRecognition(line, "FAIL_REPLY_STREAM=1");
  EXPECT_EQ(child.failed, 1) << "the plug-in's stream never grew: " << child.output;
  EXPECT_EQ(child.result, -4) << child.output;
  EXPECT_EQ(child.reply, "{}");
  std::remove(line.c_str());
}

// Run only by the test below, in a child whose memory is capped: the JSON
// text of 64 strings of 64 KB, made before the cap, on the output as
// "text N bytes", or "ran out".
TEST(JsonTextTest, DISABLED_WritesUnderTheCap) {
  Json::Value strings(Json::arrayValue);
  for (int i = 0; i < 64; ++i) strings.append(std::string(64 << 10, 'a'));
  ASSERT_TRUE(lanterntest::ApplyMemoryCap());
  std::string text;
  bool ranOut = false;
  try {
    text = tessocr::JsonText(strings);
  } catch (const std::bad_alloc&) {
    ranOut = true;
  }
  lanterntest::LiftMemoryCap();
  if (ranOut)
    std::printf("ran out\n");
  else
    std::printf("text %zu bytes\n", text.size());
}

// A text that cannot grow for want of memory (4 MB under a cap of 1 MB)
// throws, instead of coming back cut short.
TEST(JsonTextTest, TextThatCannotGrowRunsOut) {
  const lanterntest::CommandResult child =
      lanterntest::RunWithMemoryCap("JsonTextTest.DISABLED_WritesUnderTheCap", 1);
  EXPECT_EQ(child.status, 0) << child.out;
  EXPECT_NE(child.out.find("\nran out\n"), std::string::npos) << child.out;
}

// jsoncpp tells a string that it could not copy only in the message of its
// exception, as it tells a request nested too deeply: memory running out
// there, in reading the request or in writing the reply, is memory running
// out, not a malformed request.
TEST_F(TessocrMemoryTest, JsonStringsThatCannotBeCopiedRunOut) {
  const std::string line = WriteTextLine();
  const ChildReport whole = RunRecognition(line, "");
  ASSERT_EQ(whole.result, 0) << whole.output;
  ASSERT_GT(whole.json, 2) << whole.output;
  // The first in reading the request, the last in writing the reply, and
  // one between them.
  for (long n : {1L, whole.json / 2, whole.json}) {
    const ChildReport child = RunRecognition(line, "FAIL_JSON_STRING=" + std::to_string(n));
    EXPECT_EQ(child.failed, 1) << n << ": " << child.output;
    EXPECT_EQ(child.result, -4) << n << ": " << child.output;
    EXPECT_EQ(child.reply, "{}") << n;
  }
  std::remove(line.c_str());
}

}  // namespace
