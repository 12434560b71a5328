// Jobs fed with hostile or broken input: pages whose header claims billions
// of pixels, a multi-page TIFF cut off after its first pages, an OCR language
// that is not installed; and the page loop's thread count, which must be the
// job's own.
#include <gtest/gtest.h>
#include <omp.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "job_support.h"
#include "quire.h"

namespace {

using namespace jobtest;

class JobInputFaults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, QuireInitialize(nullptr)); }
  void TearDown() override { QuireTerminate(); }

  int run(const Job& job, Recording& recording) {
    return QuireProcessCallback(job.text(), Record, &recording);
  }

  ScratchDir dir_;
};

void Put16(std::string& b, unsigned v) {
  b += char(v & 0xFF);
  b += char((v >> 8) & 0xFF);
}
void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
}

// An all-white one-strip CCITT G4 TIFF of width x height: every white row is
// the single bit 1, so 100000 rows take 12.5 KB. withData false: the strip is
// missing, a bare header that only claims the size.
std::string WhiteG4Tiff(uint32_t width, uint32_t height, bool withData) {
  std::string strip;
  if (withData) {
    std::vector<bool> bits(height, true);
    for (int eol = 0; eol < 2; ++eol)
      for (int i = 0; i < 12; ++i) bits.push_back(i == 11);
    strip.assign((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i]) strip[i / 8] = char(uint8_t(strip[i / 8]) | (0x80 >> (i % 8)));
  }
  const uint32_t entries = 9;
  const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
  const uint32_t tags[entries][3] = {
      {256, 4, width}, {257, 4, height}, {258, 3, 1},
      {259, 3, 4},     {262, 3, 0},      {273, 4, dataOffset},
      {277, 3, 1},     {278, 4, height}, {279, 4, withData ? uint32_t(strip.size()) : 4096u}};
  std::string b = "II";
  Put16(b, 42);
  Put32(b, 8);
  Put16(b, entries);
  for (const auto& t : tags) {
    Put16(b, t[0]);
    Put16(b, t[1]);
    Put32(b, 1);
    if (t[1] == 3) {
      Put16(b, t[2]);
      Put16(b, 0);
    } else {
      Put32(b, t[2]);
    }
  }
  Put32(b, 0);
  return b + strip;
}

TEST_F(JobInputFaults, OversizedAndCutImagesAreReportedAndSkipped) {
  WriteFile(dir_.file("huge.tif"), WhiteG4Tiff(100000, 100000, true));
  WriteFile(dir_.file("forged.tif"), WhiteG4Tiff(100000, 100000, false));
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    int result;
    std::vector<std::string> warnings;
    size_t pages;
  } cases[] = {
      {"a huge G4 page beside a good one",
       {dir_.file("huge.tif"), TestData("edge/jpeg-coded.tif")},
       0,
       {"The image huge.tif is too large"},
       1},
      {"a forged header alone",
       {dir_.file("forged.tif")},
       -5,
       {"The image forged.tif is too large", "No pages were processed"},
       0},
      {"a cut multi-page TIFF",
       {TestData("edge/pageseg-4pages-truncated.tif")},
       0,
       {"The image pageseg-4pages-truncated.tif is damaged: only 2 pages could be read"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pdf = dir_.file("out.pdf");
    std::remove(pdf.c_str());
    Job job;
    job.plain().set("outputPdfaPath", pdf).set("numThreads", "2");
    for (const std::string& input : c.inputs) job.input(input);
    Recording recording;
    EXPECT_EQ(c.result, run(job, recording));
    for (const std::string& warning : c.warnings) EXPECT_TRUE(recording.has(1, warning)) << warning;
    EXPECT_EQ(0, recording.count("Cannot load image"));
    if (c.pages == 0) {
      EXPECT_FALSE(Exists(pdf));
    } else {
      EXPECT_EQ(c.pages, PageSizes(pdf).size());
    }
  }
}

TEST_F(JobInputFaults, MissingOcrLanguageIsSaidOnceAndTheDocumentIsStillMade) {
  struct Case {
    const char* language;
    const char* named;  // as the warning names it
  } cases[] = {{"xyz", "xyz"}, {"eng+xyz", "eng+xyz"}, {"", "(none given)"}};
  for (const Case& c : cases) {
    const char* language = c.language;
    SCOPED_TRACE(language);
    const std::string pdf = dir_.file("text.pdf");
    Job job;
    job.plain()
        .set("outputPdfaPath", pdf)
        .set("numThreads", "2")
        .set("ocrOptions/ocrProxy", "tessocr")
        .set("ocrOptions/language", language);
    for (int i = 0; i < 3; ++i) job.input(TestData("edge/jpeg-coded.tif"));
    Recording recording;
    EXPECT_EQ(0, run(job, recording));
    EXPECT_EQ(1, recording.count("Text recognition is not available"));
    EXPECT_TRUE(
        recording.has(1, std::string("Text recognition is not available for the language ") + c.named));
    EXPECT_TRUE(recording.has(0, "The document text.pdf successfully saved"));
    ExpectValidPdfA(pdf, "1b");
  }
}

// Records which threads call back. With a watched folder, lists it at each
// "Building page" and cancels at the second.
struct ThreadRecording : Recording {
  std::set<std::thread::id> threads;
  const ScratchDir* watched = nullptr;
  std::vector<std::string> listedAtBuild;
};

void RecordThreads(int type, int percent, const char* text, void* user, unsigned char* cancel) {
  auto* recording = static_cast<ThreadRecording*>(user);
  recording->threads.insert(std::this_thread::get_id());
  if (recording->watched && text && std::string(text).rfind("Building page", 0) == 0) {
    recording->listedAtBuild.push_back(recording->watched->list());
    if (recording->listedAtBuild.size() == 2) *cancel = 1;
  }
  Record(type, percent, text, user, cancel);
}

TEST_F(JobInputFaults, EachJobRunsItsOwnThreadCountAndLeavesTheCallersSetting) {
  const int before = omp_get_max_threads();
  if (before < 2) GTEST_SKIP() << "one processor only";
  struct Case {
    const char* multithread;
    const char* threads;
    size_t team;
  } cases[] = {{"false", "8", 1}, {"true", "2", 2}, {"true", "1", 1}, {"true", "2", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.multithread) + " " + c.threads);
    Job job;
    job.plain().set("outputPdfaPath", dir_.file("team.pdf")).set("multithread", c.multithread);
    job.set("numThreads", c.threads);
    for (int i = 0; i < 4; ++i) job.input(TestData("edge/jpeg-coded.tif"));
    ThreadRecording recording;
    EXPECT_EQ(0, QuireProcessCallback(job.text(), RecordThreads, &recording));
    // Positions are dealt out in turn, so every thread of the team calls back.
    EXPECT_EQ(c.team, recording.threads.size());
    EXPECT_EQ(before, omp_get_max_threads());
  }
}

TEST_F(JobInputFaults, RegionFilesLastOnlyWhileThePluginReadsThem) {
  // The region files go to the temporary folder: this test's own. They are
  // gone once the page is recognised, so a job that stops (or a process that
  // ends) while pages wait for their turn leaves none behind.
  ScratchDir temp;
  const char* saved = getenv("TMPDIR");
  const std::string restore = saved ? saved : "";
  setenv("TMPDIR", temp.path().c_str(), 1);
  Job job;
  job.plain()
      .set("outputPdfaPath", dir_.file("ocr.pdf"))
      .set("numThreads", "2")
      .set("ocrOptions/ocrProxy", "cannedocr");
  for (int i = 0; i < 4; ++i) job.input(TestData("edge/jpeg-coded.tif"));
  ThreadRecording recording;
  recording.watched = &temp;
  const int result = QuireProcessCallback(job.text(), RecordThreads, &recording);
  if (saved) {
    setenv("TMPDIR", restore.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(-1, result);
  EXPECT_EQ(1, recording.count("The process was interrupted by user"));
  ASSERT_EQ(2u, recording.listedAtBuild.size());
  // While a page is built, the other thread's page may be in recognition
  // with its one region file; a page waiting for its turn holds none, so
  // never more than that one shows.
  for (const std::string& listed : recording.listedAtBuild)
    EXPECT_LE(std::count(listed.begin(), listed.end(), '\n'), 1) << listed;
  EXPECT_EQ("", temp.list());
}

}  // namespace
