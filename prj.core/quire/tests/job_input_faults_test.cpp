// Jobs fed with hostile or broken input: pages whose header claims billions
// of pixels, a multi-page TIFF cut off after its first pages, an OCR language
// that is not installed; and the page loop's thread count, which must be the
// job's own.
#include <gtest/gtest.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bix_file.h"
#include "job_support.h"
#include "quire.h"
#include "scan_block.h"
#include "scoped_environment.h"

namespace {

using namespace jobtest;
using lanterntest::ScopedEnv;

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
  // The language data is a folder of the test's own that holds English
  // only, so that the languages are missing on a machine that has them.
  const std::string installed = "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata";
  if (!Exists(installed)) GTEST_SKIP() << "Tesseract's English data is not installed";
  ScratchDir data("tessdata");
  ASSERT_EQ(0, symlink(installed.c_str(), data.file("eng.traineddata").c_str()));
  ScopedEnv prefix("TESSDATA_PREFIX", data.path().c_str());
  struct Case {
    const char* language;
    const char* named;  // as the warning names it
  } cases[] = {{"hun", "hun"}, {"eng+xyz", "eng+xyz"}};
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

// The plug-in speaks Tesseract's language codes and "+"-joined lists, and
// its words carry the language as it was asked: each language the text
// layer has a font for writes them, under either of its codes. A language
// it has none for is said before any page, which then goes without
// recognition, as a language without data is said when it is met. The
// language data is English data under other names, in a folder of its own.
TEST_F(JobInputFaults, RecognisedWordsReachTheTextLayerInEveryLanguageThatGivesOne) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  const std::string installed = "/usr/share/tesseract-ocr/5/tessdata/";
  if (!Exists(installed + "eng.traineddata") || !Exists(installed + "osd.traineddata"))
    GTEST_SKIP() << "Tesseract's English and orientation data are not installed";
  ScratchDir data("tessdata");
  for (const char* name : {"eng", "deu", "fra", "ces"})
    ASSERT_EQ(0, symlink((installed + "eng.traineddata").c_str(),
                         data.file(name + std::string(".traineddata")).c_str()));
  ASSERT_EQ(0, symlink((installed + "osd.traineddata").c_str(), data.file("osd.traineddata").c_str()));
  ScopedEnv prefix("TESSDATA_PREFIX", data.path().c_str());

  // The title line of a typewritten page, at 300 dpi.
  ScanBlock title(TestData("scans/feyn.tif"), 400, 590, 1500, 170);
  ASSERT_TRUE(title.ready());
  const char* path = title.path();

  const std::string noLayer =
      " gives no text layer: the languages that give one are bul, ces (cze), dan, "
      "deu (ger), eng, est, fra, hrv, hun, ita, lav, lit, nld (dut), pol, por, "
      "ron (rum), rus, spa, srp, swe, tur and ukr";
  struct Case {
    const char* language;
    bool words;           // the words of "eng" are in the document
    std::string warning;  // the one warning about the language, if any
  } cases[] = {
      {"eng", true, ""},
      {"deu", true, ""},
      {"cze", true, ""},
      {"eng+fra", true, ""},
      {"ger+eng", true, ""},
      {"osd", false, "Text recognition in the language osd" + noLayer},
      {"xyz", false, "Text recognition in the language xyz" + noLayer},
      {"", false, "Text recognition in the language (none given)" + noLayer},
      // A long language text, with the whole list after it.
      {"xyz+abc+def+ghi+jkl+mno+pqr+stu+vwx", false,
       "Text recognition in the language xyz+abc+def+ghi+jkl+mno+pqr+stu+vwx" + noLayer},
      {"hun", false, "Text recognition is not available for the language hun"},
  };
  std::string english;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("language ") + c.language);
    const std::string pdf = dir_.file("words.pdf");
    std::remove(pdf.c_str());
    Job job;
    job.plain()
        .input(path)
        .set("ocrOptions/ocrProxy", "tessocr")
        .set("ocrOptions/language", c.language)
        .set("outputPdfaPath", pdf)
        .set("numThreads", "1");
    Recording recording;
    EXPECT_EQ(0, run(job, recording));
    ExpectValidPdfA(pdf, "1b");
    const std::string text = RunCommand("pdftotext " + Quote(pdf) + " - 2>/dev/null").out;
    if (english.empty()) english = text;
    if (c.words) {
      EXPECT_NE(std::string::npos, text.find("FEYNMAN")) << text;
      EXPECT_EQ(english, text);
    } else {
      EXPECT_EQ(std::string::npos, text.find_first_not_of(" \n\f")) << text;
    }
    int warnings = 0;
    for (const auto& m : recording.messages)
      warnings += m.first == 1 && m.second.find("language") != std::string::npos;
    EXPECT_EQ(c.warning.empty() ? 0 : 1, warnings);
    if (!c.warning.empty()) {
      EXPECT_TRUE(recording.has(1, c.warning)) << c.warning;
    }
    EXPECT_EQ(0, recording.count("Text recognition failed"));
    EXPECT_EQ(0, recording.count("Recognition subsystem"));
  }
}

// A plug-in may answer words that the writer cannot lay on the page (here a
// line of no length): they are counted and said, and the others are
// written, also one in a language of the plug-in's own, which is written in
// the job's.
TEST_F(JobInputFaults, WordsTheTextLayerRefusesAreSaid) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  ScopedEnv reply("CANNEDOCR_REPLY",
                  R"({"@0@":[["eng",[10,40,300,40,30],"Written"],)"
                  R"(["eng",[10,120,10,120,30],"Lost"],["xyz",[10,160,300,160,30],"Own"]]})");
  BixImg page = {};
  ASSERT_EQ(0, ImgSetup(&page, 400, 200, 1, TYP_UINT8, 0, 1));
  ImgFileInfo info = {FILEFMT_PNG, COMPRESS_NONE, 300.0f, 300.0f, 0};
  const std::string png = dir_.file("page.png");
  ASSERT_EQ(0, ImgFileSave(png.c_str(), &page, &info, 0));
  ImgFree(&page);
  const std::string pdf = dir_.file("words.pdf");
  Job job;
  job.plain().input(png).set("ocrOptions/ocrProxy", "cannedocr").set("outputPdfaPath", pdf);
  Recording recording;
  EXPECT_EQ(0, run(job, recording));
  EXPECT_TRUE(recording.has(
      1, "1 of the 3 words recognised in the image page.png are not in the text layer of page 1"));
  ExpectValidPdfA(pdf, "1b");
  const std::string text = RunCommand("pdftotext " + Quote(pdf) + " - 2>/dev/null").out;
  EXPECT_NE(std::string::npos, text.find("Written")) << text;
  EXPECT_NE(std::string::npos, text.find("Own")) << text;
  EXPECT_EQ(std::string::npos, text.find("Lost")) << text;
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
  ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
  Job job;
  job.plain()
      .set("outputPdfaPath", dir_.file("ocr.pdf"))
      .set("numThreads", "2")
      .set("ocrOptions/ocrProxy", "cannedocr");
  for (int i = 0; i < 4; ++i) job.input(TestData("edge/jpeg-coded.tif"));
  ThreadRecording recording;
  recording.watched = &temp;
  const int result = QuireProcessCallback(job.text(), RecordThreads, &recording);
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
