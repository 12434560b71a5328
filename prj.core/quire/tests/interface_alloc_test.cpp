// The interface's own work when an allocation fails: each allocation that a
// call makes is failed in turn (the program is linked with the
// allocation-failure library, fail_alloc.c, which stands in front of
// malloc). An option function either writes the whole new text or returns
// -2 and leaves the caller's text as it was; a job either ends as it does
// without a failure or returns -2 with a message that memory ran out. No
// exception may leave the interface (it would end the program here).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "interface_state.h"
#include "job_support.h"
#include "memory_cap.h"
#include "ocrhelper.h"
#include "options.h"
#include "quire.h"

extern "C" {
void lantern_fail_alloc_arm(long nth, size_t minimum);
long lantern_fail_alloc_disarm(void);
int lantern_fail_alloc_failed(void);
}

namespace {

using EditFunction = int (*)(const char*, const char*, char*, int);

TEST(OptionAllocationSweep, EachFailedAllocationWritesTheWholeTextOrLeavesIt) {
  const std::string start =
      "{\"inputImagePath\":[\"/pages/one.tif\",\"/pages/two.tif\"],"
      "\"pdfaOptions\":{\"title\":\"A title that is longer than a short string\",\"version\":\"2\"},"
      "\"preprocOptions\":{\"deskewImage\":\"true\",\"orientImage\":\"false\"}}\n";
  struct Case {
    const char* name;
    EditFunction edit;
    const char* key;
    const char* value;
  } cases[] = {
      {"set", QuireSetOption, "pdfaOptions/author", "An author whose name is long enough to be allocated"},
      {"append", QuireAppendOptionListItem, "inputImagePath", "/pages/a third page with a long name.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> buffer(4096, '\0');
    std::copy(start.begin(), start.end(), buffer.begin());
    const std::vector<char> before = buffer;
    lantern_fail_alloc_arm(0, 0);
    ASSERT_EQ(0, c.edit(c.key, c.value, buffer.data(), static_cast<int>(buffer.size())));
    const long count = lantern_fail_alloc_disarm();
    ASSERT_GT(count, 0) << "the allocation-failure library is not in front of malloc";
    const std::vector<char> after = buffer;
    ASSERT_NE(before, after);

    for (long n = 1; n <= count; ++n) {
      buffer = before;
      lantern_fail_alloc_arm(n, 0);
      const int result = c.edit(c.key, c.value, buffer.data(), static_cast<int>(buffer.size()));
      lantern_fail_alloc_disarm();
      if (result == 0) {
        EXPECT_EQ(std::string(after.data()), std::string(buffer.data())) << "allocation " << n;
        EXPECT_EQ(after, buffer) << "allocation " << n;
      } else {
        EXPECT_EQ(-2, result) << "allocation " << n;
        EXPECT_EQ(before, buffer) << "allocation " << n << " changed the caller's text";
      }
    }
  }
}

// The messages of a job, kept without allocating: the allocation that
// fails is then always the library's own.
struct Recorded {
  static constexpr int kMost = 16;
  int types[kMost] = {};
  char texts[kMost][256] = {};
  int count = 0;
  std::vector<std::pair<int, std::string>> list() const {
    std::vector<std::pair<int, std::string>> all;
    for (int i = 0; i < count; ++i) all.emplace_back(types[i], texts[i]);
    return all;
  }
};

void Record(int type, int, const char* text, void* user, unsigned char*) {
  auto* recorded = static_cast<Recorded*>(user);
  if (type == static_cast<int>(QuireMessageType::Progress) || recorded->count == Recorded::kMost) return;
  recorded->types[recorded->count] = type;
  std::snprintf(recorded->texts[recorded->count], sizeof recorded->texts[0], "%s", text ? text : "");
  ++recorded->count;
}

bool SaysMemoryRanOut(const Recorded& recorded) {
  for (const auto& message : recorded.list())
    if (message.first == static_cast<int>(QuireMessageType::Error) &&
        message.second.find("memory ran out") != std::string::npos)
      return true;
  return false;
}

// A job that is read whole, and whose options are read, before it is
// refused for want of pages: the job text's reading, the set-up around the
// run and its messages.
TEST(JobTextAllocationSweep, EachFailedAllocationEndsAsBeforeOrSaysMemoryRanOut) {
  ASSERT_EQ(0, QuireInitialize(nullptr));
  const std::string job =
      "{\"inputImagePath\":[],\"outputPdfaPath\":\"/nonexistent folder/out.pdf\","
      "\"multithread\":\"false\",\"numThreads\":\"1\","
      "\"pdfaOptions\":{\"title\":\"A title that is longer than a short string\"},"
      "\"preprocOptions\":{\"deskewImage\":\"true\",\"orientImage\":\"true\"},"
      "\"nested\":{\"deeper\":{\"deepest\":[\"a value long enough to be allocated\",\"another\"],"
      "\"ratio\":0.75}}}";
  Recorded plain;
  lantern_fail_alloc_arm(0, 0);
  const int expected = QuireProcessCallback(job.c_str(), Record, &plain);
  const long count = lantern_fail_alloc_disarm();
  ASSERT_EQ(-5, expected);
  ASSERT_GT(count, 0);

  for (long n = 1; n <= count; ++n) {
    Recorded recorded;
    lantern_fail_alloc_arm(n, 0);
    const int result = QuireProcessCallback(job.c_str(), Record, &recorded);
    lantern_fail_alloc_disarm();
    if (result == -2) {
      EXPECT_TRUE(SaysMemoryRanOut(recorded)) << "allocation " << n;
    } else {
      EXPECT_EQ(expected, result) << "allocation " << n;
      EXPECT_EQ(plain.list(), recorded.list()) << "allocation " << n;
    }
  }
  QuireTerminate();
}

// The plug-in's reply read when memory runs out: the same words, or a
// failure that says memory ran out; never fewer words.
TEST(OcrReplyAllocationSweep, EachFailedAllocationGivesTheWordsOrRunsOut) {
  const std::vector<std::string> files = {"/tmp/region one.tif", "/tmp/region two.tif"};
  const std::vector<Quire::OcrOffset> offsets = {{10, 20}, {300, 400}};
  // The plug-in writes the line through the middle of a word with halves.
  const std::string reply =
      "{\"/tmp/region one.tif\":[[\"eng\",[1,2.5,30,2.5,12],\"Recognised\"],[\"eng\",[40,2,90,2,12],"
      "\"words of a longer kind\"]],\"/tmp/region two.tif\":[[\"eng\",[5,6,50,6,14],\"Another\"]]}";
  auto text = [](const std::vector<Quire::OcrWord>& words) {
    std::string all;
    for (const Quire::OcrWord& word : words)
      all += word.text + "@" + std::to_string(word.x0) + "," + std::to_string(word.y0) + ";";
    return all;
  };
  std::vector<Quire::OcrWord> words;
  lantern_fail_alloc_arm(0, 0);
  words = Quire::ParseOcrReply(reply, files, offsets);
  const long count = lantern_fail_alloc_disarm();
  const std::string expected = text(words);
  ASSERT_EQ(3u, words.size());
  for (long n = 1; n <= count; ++n) {
    bool ranOut = false;
    words.clear();
    lantern_fail_alloc_arm(n, 0);
    try {
      words = Quire::ParseOcrReply(reply, files, offsets);
    } catch (const std::exception& e) {
      ranOut = IsOutOfMemory(e);
      EXPECT_TRUE(ranOut) << "allocation " << n << ": " << e.what();
    }
    lantern_fail_alloc_disarm();
    if (!ranOut) {
      EXPECT_EQ(expected, text(words)) << "allocation " << n;
    }
  }
}

constexpr char kStartFailAt[] = "LANTERN_START_FAIL_AT";
constexpr char kStartFolder[] = "LANTERN_START_FOLDER";
constexpr char kStartStep[] = "LANTERN_START_STEP";

// Run only by the tests below, each time in a fresh process, since the
// library's start is once per process: QuireInitialize ("start"), or
// QuireTerminate after a start ("stop"), with one of its allocations
// failed, then QuireInitialize again with a default of three threads and a
// job of one page, on the output as "first F counted C failed X second S
// threads T job J" (F: what the armed call returned, T: the default thread
// count after the second call).
TEST(StartAllocationSweepChild, DISABLED_StartsAfterAFailedStartOrStop) {
  const char* nth = std::getenv(kStartFailAt);
  const char* folder = std::getenv(kStartFolder);
  const char* step = std::getenv(kStartStep);
  ASSERT_TRUE(nth && folder && step) << "runs only under StartAllocationSweep";
  const bool stop = std::string(step) == "stop";
  if (stop) {
    ASSERT_EQ(0, QuireInitialize(nullptr));
  }
  lantern_fail_alloc_arm(std::atol(nth), 0);
  const int first = stop ? QuireTerminate() : QuireInitialize(nullptr);
  const long counted = lantern_fail_alloc_disarm();
  const int failed = lantern_fail_alloc_failed();
  const int second = QuireInitialize("{\"numThreads\":\"3\"}");
  bool multithread = false;
  int threads = 0;
  GetDefaultThreadSettings(&multithread, &threads);
  jobtest::Job job;
  job.plain()
      .input(jobtest::TestData("edge/ccittg4multi.tif"))
      .set(QuireKeys::kOutputPdfaPath, std::string(folder) + "/out.pdf");
  Recorded recorded;
  const int result = QuireProcessCallback(job.text(), Record, &recorded);
  std::printf("first %d counted %ld failed %d second %d threads %d job %d\n", first, counted, failed, second,
              threads, result);
}

// A start or a stop that runs out of memory leaves nothing half done:
// whichever of its allocations fails, the next QuireInitialize leaves the
// library started (starting it where needed) and a job runs. A stop always
// stops: the next QuireInitialize starts the library again and takes its
// settings; so does the start after one that failed. Counted from
// the first call in the process, so that the logger's first set-up is
// swept too.
TEST(StartAllocationSweep, EachFailedAllocationLeavesAStartThatCanBeTriedAgain) {
  lanterntest::ScratchDir dir;
  for (const char* step : {"start", "stop"}) {
    SCOPED_TRACE(step);
    auto run = [&dir, step](long n) {
      const lanterntest::CommandResult child = lanterntest::RunTestInChild(
          "StartAllocationSweepChild.DISABLED_StartsAfterAFailedStartOrStop",
          std::string(kStartFailAt) + "=" + std::to_string(n) + " " + kStartStep + "=" + step + " " +
              kStartFolder + "=" + lanterntest::Quote(dir.path()),
          "");
      struct {
        int first = 1, failed = 0, second = 1, threads = 0, job = 1;
        long counted = 0;
        std::string output;
      } report;
      report.output = child.out;
      const size_t at = child.out.find("\nfirst ");
      if (child.status == 0 && at != std::string::npos)
        std::sscanf(child.out.c_str() + at + 1, "first %d counted %ld failed %d second %d threads %d job %d",
                    &report.first, &report.counted, &report.failed, &report.second, &report.threads, &report.job);
      return report;
    };
    const auto plain = run(0);
    ASSERT_EQ(0, plain.first) << plain.output;
    ASSERT_EQ(0, plain.job) << plain.output;
    ASSERT_GT(plain.counted, 0) << plain.output;
    for (long n = 1; n <= plain.counted; ++n) {
      const auto armed = run(n);
      EXPECT_EQ(1, armed.failed) << "allocation " << n << ": " << armed.output;
      EXPECT_TRUE(armed.first == 0 || armed.first == -2) << "allocation " << n << ": " << armed.output;
      EXPECT_EQ(0, armed.second) << "allocation " << n << ": " << armed.output;
      EXPECT_EQ(0, armed.job) << "allocation " << n << ": " << armed.output;
      if (std::string(step) == "stop" || armed.first != 0) {
        EXPECT_EQ(3, armed.threads) << "allocation " << n << ": the settings were dropped: " << armed.output;
      }
    }
  }
}

}  // namespace
