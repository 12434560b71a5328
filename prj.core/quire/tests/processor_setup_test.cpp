// Set-up of a conversion job: page entries, output probing, preprocessing
// count, splitters, OCR bridges and the PDF/A document.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "folio.h"
#include "job_support.h"
#include "messenger.h"
#include "options.h"
#include "outside_tools.h"
#include "processor.h"
#include "quire.h"

using Quire::PageEntry;
using Quire::Processor;

namespace {

// Keeps every message the job sends.
class RecordingMessenger : public Quire::Messenger {
 public:
  // Messages of type 3 are dropped, so the expected lists below hold only the other types; a null
  // text is kept as an empty string.
  void message(int type, const char* text) override {
    if (type != 3) messages.emplace_back(type, text ? text : "");
  }
  std::vector<std::pair<int, std::string>> messages;
};

using jobtest::ReadFile;
using jobtest::TestData;
using jobtest::WriteFile;

// Only the command's standard output is returned; its exit status is ignored.
std::string Shell(const std::string& command) { return lanterntest::RunCommand(command).out; }

// The value of one line "Key:   value" of pdfinfo's report; empty when absent.
std::string InfoField(const std::string& info, const std::string& key) {
  // The first line that starts with the key and a colon wins, and the spaces after the colon are
  // skipped. For example, with key "Title", the line "Title:   Annual report" matches on its first
  // six characters, the search for a non-space starts at index 6, and "Annual report" is returned.
  // A line holding only spaces after the colon gives an empty string.
  std::istringstream lines(info);
  std::string line;
  while (std::getline(lines, line)) {
    // The colon is compared too, so "Title" does not match a line of a longer key such as
    // "Titles:".
    if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
    size_t start = line.find_first_not_of(' ', key.size() + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return std::string();
}

// The files of a folder.
std::string ListFolder(const std::string& folder) { return Shell("ls -A '" + folder + "'"); }

class ProcessorSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array. A failed
    // ASSERT here stops the test before it runs.
    char folder[] = "/tmp/processor-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
  }
  // The folder is removed with everything the test left in it.
  void TearDown() override { Shell("rm -rf '" + folder_ + "'"); }

  // Runs a set-up step and returns the code it failed with, 0 when it did not.
  template <typename Step>
  static int FailureOf(Step step) {
    // Only QuireErrorCode is caught; any other exception leaves the test. A step that returns
    // normally gives 0.
    try {
      step();
    } catch (QuireErrorCode code) {
      return static_cast<int>(code);
    }
    return 0;
  }

  RecordingMessenger messenger_;
  std::string folder_;
};

// A three-page TIFF yields three entries numbered from 0 and a JPEG yields one. A biximg address
// is expected as one entry at page 0. Files that cannot be read are left out and reported.
TEST_F(ProcessorSetupTest, InputsExpandToOneEntryPerPage) {
  Processor processor(&messenger_);
  Json::Value job = ParseOptions("{}");
  AppendOptionValue(job, "inputImagePath", TestData("edge/ccittg4multi.tif"));
  AppendOptionValue(job, "inputImagePath", TestData("colour/amoris.2.150.jpg"));
  AppendOptionValue(job, "inputImagePath", TestData("missing.tif"));
  AppendOptionValue(job, "inputImagePath", TestData("README.md"));  // no image: no pages, named
  AppendOptionValue(job, "inputImagePath", "biximg://0x1234.0x0.");
  std::vector<PageEntry> entries = processor.collectInputImages(job);
  std::vector<std::pair<std::string, int>> got;
  for (const PageEntry& e : entries) got.emplace_back(e.path, e.page);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{TestData("edge/ccittg4multi.tif"), 0},
                                                           {TestData("edge/ccittg4multi.tif"), 1},
                                                           {TestData("edge/ccittg4multi.tif"), 2},
                                                           {TestData("colour/amoris.2.150.jpg"), 0},
                                                           {"biximg://0x1234.0x0.", 0}}));
  // The two type-1 reports come in the order of the inputs.
  EXPECT_EQ(messenger_.messages, (std::vector<std::pair<int, std::string>>{
                                     {1, "Cannot get information of the image " + TestData("missing.tif") +
                                             ": No such file or directory"},
                                     {1, "Cannot get information of the image " + TestData("README.md") +
                                             ": not a readable TIFF, JPEG or PNG image"}}));

  // Nothing usable at all ends the job.
  RecordingMessenger other;
  // A fresh processor and messenger keep these expectations apart from the first part of the test.
  Processor none(&other);
  Json::Value bad = ParseOptions("{}");
  SetOptionValue(bad, "inputImagePath", TestData("missing.tif"));
  EXPECT_EQ(FailureOf([&] { none.collectInputImages(bad); }), -5);
  // The second message follows the report about the missing file: a type-2 message, after which
  // collectInputImages fails with -5. A job with no inputs at all fails the same way.
  ASSERT_EQ(other.messages.size(), 2u);
  EXPECT_EQ(other.messages[1], std::make_pair(2, std::string("There are no valid images for processing")));
  EXPECT_EQ(FailureOf([&] { none.collectInputImages(ParseOptions("{}")); }), -5);
}

// checkOutputPaths is expected to return the path when it can be written. Otherwise it throws -5,
// without changing an existing file and without leaving a new one behind.
TEST_F(ProcessorSetupTest, OutputProbeLeavesFilesAsTheyWere) {
  Processor processor(&messenger_);
  std::string existing = folder_ + "/old.pdf";
  WriteFile(existing, "an earlier document");
  std::string fresh = folder_ + "/new.pdf";
  struct Case {
    std::string key;
    std::string path;
    std::string result;  // empty when the job fails
  } cases[] = {
      {"outputPdfaPath", existing, existing},
      {"outputPdfaPath", fresh, fresh},
      // An address no caller registered is no target.
      {"outputImagePath", "biximg://0x10.0x20.", ""},
      {"outputPdfaPath", folder_ + "/no-such-folder/x.pdf", ""},
      {"outputPdfaPath", folder_, ""},  // a folder is no file
  };
  // In each case, an empty expected result means the probe must throw -5 and leave result
  // untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Json::Value job = ParseOptions("{}");
    SetOptionValue(job, c.key, c.path);
    std::string result;
    int failure = FailureOf([&] { result = processor.checkOutputPaths(job, c.key); });
    EXPECT_EQ(failure, c.result.empty() ? -5 : 0);
    EXPECT_EQ(result, c.result);
  }
  // A job without the key gives an empty path and no failure.
  EXPECT_EQ(processor.checkOutputPaths(ParseOptions("{}"), "outputImagePath"), "");
  // The existing document is untouched and the probe left nothing behind.
  EXPECT_EQ(ReadFile(existing), "an earlier document");
  // Only old.pdf remains, so probing the fresh path created no file there.
  EXPECT_EQ(ListFolder(folder_), "old.pdf\n");
  // The three failures each send one type-2 message; the texts of the first two are checked.
  ASSERT_EQ(messenger_.messages.size(), 3u);
  EXPECT_EQ(
      messenger_.messages[0],
      std::make_pair(2, std::string("Cannot write the image biximg://0x10.0x20.: it names no image that "
                                    "the caller registered")));
  EXPECT_EQ(messenger_.messages[1],
            std::make_pair(2, "Cannot open file " + folder_ + "/no-such-folder/x.pdf for writing"));

  // A file that may not be written is refused without being changed.
  if (geteuid() != 0) {
    chmod(existing.c_str(), 0444);
    Json::Value job = ParseOptions("{}");
    SetOptionValue(job, "outputPdfaPath", existing);
    EXPECT_EQ(FailureOf([&] { processor.checkOutputPaths(job, "outputPdfaPath"); }), -5);
  }
}

// A StagedOutput writes to a separate path. The target is replaced only by commit(); destroying
// the object without a commit keeps the target and removes the staged file.
TEST_F(ProcessorSetupTest, StagedOutputReplacesTheTargetOnlyOnCommit) {
  std::string target = folder_ + "/out.pdf";
  WriteFile(target, "old");
  chmod(target.c_str(), 0640);
  {
    Quire::StagedOutput output(target);
    ASSERT_FALSE(output.path().empty());
    EXPECT_NE(output.path(), target);
    WriteFile(output.path(), "half-written");
  }  // a failed job: the target keeps its content and the temporary file goes
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(ListFolder(folder_), "out.pdf\n");
  {
    Quire::StagedOutput output(target);
    WriteFile(output.path(), "new");
    EXPECT_TRUE(output.commit());
  }
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(ListFolder(folder_), "out.pdf\n");
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  // The committed file keeps the target's earlier mode of 0640.
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // When the target's folder does not exist, no staged path is made and commit() reports false.
  Quire::StagedOutput nowhere(folder_ + "/no-such-folder/out.pdf");
  EXPECT_TRUE(nowhere.path().empty());
  EXPECT_FALSE(nowhere.commit());
}

// There is one slot for each OpenMP thread. The thread count starts at 0 and is clamped to the
// maximum: asking for maximum + 12 gives maximum.
TEST_F(ProcessorSetupTest, ThreadsAndPreprocessingSteps) {
  Processor processor(&messenger_);
  const int maximum = omp_get_max_threads();
  EXPECT_EQ(processor.slotCount(), maximum);
  EXPECT_TRUE(processor.multithread());
  EXPECT_EQ(processor.threadCount(), 0);
  processor.setThreads(false, maximum + 12);
  EXPECT_FALSE(processor.multithread());
  EXPECT_EQ(processor.threadCount(), maximum);
  processor.setThreads(true, 1);
  EXPECT_EQ(processor.threadCount(), 1);
  // Both calls leave the count at 1, set by the call before them.
  processor.setThreads(true, 0);  // 0 and less keep the count
  processor.setThreads(true, -4);
  EXPECT_EQ(processor.threadCount(), 1);

  // Six steps are counted by default, and skipBlankImage adds one when switched on. The values
  // "0", "false" and "" switch a step off. For example, the third case turns three of the six
  // default steps off and counts 3. The last case turns all six off and skipBlankImage on, and
  // counts 1.
  struct Case {
    const char* group;
    int steps;
  } cases[] = {
      {"{}", 6},
      {R"({"skipBlankImage":"1"})", 7},
      {R"({"deskewImage":"0","cropMargins":"false","orientImage":""})", 3},
      {R"({"downscaleImage":"0","deskewImage":"0","cropMargins":"0","patchMargins":"0",
           "normalizeImage":"0","orientImage":"0","skipBlankImage":"true"})",
       1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(processor.countPreprocSteps(ParseOptions(c.group)), c.steps) << c.group;
}

TEST_F(ProcessorSetupTest, SplittersPerThread) {
  // SunderInitialize is called before any splitter is set up.
  SunderInitialize();  // once per process; a second call only says so
  Processor processor(&messenger_);
  // An absent or empty scheme makes no splitter, returns 0 and sends no message.
  EXPECT_EQ(processor.setupSplitters(ParseOptions("{}")), 0);
  EXPECT_EQ(processor.setupSplitters(ParseOptions(R"({"splitScheme":""})")), 0);
  EXPECT_TRUE(messenger_.messages.empty());

  // A known scheme returns 1, with a splitter in each slot.
  EXPECT_EQ(processor.setupSplitters(ParseOptions(R"({"splitScheme":"splitdummy"})")), 1);
  for (int i = 0; i < processor.slotCount(); ++i) EXPECT_NE(processor.splitter(i), nullptr);
  // cleanup() releases the splitters, and a second call is expected not to fail.
  processor.cleanup();
  processor.cleanup();  // a second run finds nothing to do
  for (int i = 0; i < processor.slotCount(); ++i) EXPECT_EQ(processor.splitter(i), nullptr);

  // The whole-page scheme takes no options: every slot fails and is emptied.
  EXPECT_EQ(processor.setupSplitters(
                ParseOptions(R"({"splitScheme":"splitdummy","binarization":{"method":"auto"}})")),
            0);
  for (int i = 0; i < processor.slotCount(); ++i) EXPECT_EQ(processor.splitter(i), nullptr);
  // Although every slot failed, a single type-1 message is expected.
  EXPECT_EQ(
      messenger_.messages,
      (std::vector<std::pair<int, std::string>>{{1, "Image splitting subsystem is not specified properly"}}));
}

// No proxy or an empty name makes no bridges and returns 0. "cannedocr" returns 1 with a ready
// bridge in each slot. An unknown name or a path with folders still fills the slots, but with
// bridges that are not ready, returns 0 and sends one type-1 message.
TEST_F(ProcessorSetupTest, OcrBridgesPerThread) {
  struct Case {
    const char* group;
    int result;
    bool made;  // bridges in the slots
    bool warned;
  } cases[] = {
      {"{}", 0, false, false},
      {R"({"language":"eng"})", 0, false, false},
      {R"({"ocrProxy":""})", 0, false, false},
      {R"({"ocrProxy":"cannedocr"})", 1, true, false},
      {R"({"ocrProxy":"no-such-plugin"})", 0, true, true},
      {R"({"ocrProxy":"../lib/cannedocr"})", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    RecordingMessenger messenger;
    Processor processor(&messenger);
    EXPECT_EQ(processor.setupOcr(ParseOptions(c.group)), c.result);
    std::vector<std::pair<int, std::string>> expected;
    if (c.warned) expected.emplace_back(1, "Recognition subsystem is not specified properly");
    EXPECT_EQ(messenger.messages, expected);
    for (int i = 0; i < processor.slotCount(); ++i) {
      // ASSERT ends the case at the first slot whose bridge presence differs.
      ASSERT_EQ(processor.ocr(i) != nullptr, c.made);
      if (c.made) {
        EXPECT_EQ(processor.ocr(i)->isReady(), c.result == 1);
      }
    }
    processor.cleanup();
    // cleanup() empties every OCR slot as well.
    for (int i = 0; i < processor.slotCount(); ++i) EXPECT_EQ(processor.ocr(i), nullptr);
  }
}

TEST_F(ProcessorSetupTest, DocumentCarriesItsInformation) {
  // The writer is started for this test when no other test has started it,
  // and stopped again: left running, it would refuse the start of every
  // later test's job in this program.
  struct WriterStart {
    bool started = FolioInitialize(nullptr, 0) == 0;
    ~WriterStart() {
      if (started) FolioTerminate();
    }
  } writer;
  // Version "2" is expected to give PDF/A part 2, while version "3" and no version give part 1.
  // Only the first case sets the information entries.
  struct Case {
    const char* group;
    const char* part;
    const char* title;
  } cases[] = {
      {R"({"version":"2","title":"Annual report","author":"A. Writer","subject":"Figures",
           "keywords":"one, two"})",
       "2", "Annual report"},
      {R"({"version":"3"})", "1", ""},
      {"{}", "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    Processor processor(&messenger_);
    processor.createDocument(ParseOptions(c.group));
    ASSERT_NE(processor.document(), nullptr);
    PdfaPage* page = nullptr;
    // The document gets one 100 by 100 page and is saved. cleanup() then releases it, so
    // document() reads null afterwards.
    ASSERT_EQ(FolioCreatePage(&page, processor.document(), FolioPageSize{100, 100}), 0);
    ASSERT_EQ(FolioInsertPage(processor.document(), page, 0), 0);
    std::string pdf = folder_ + "/doc.pdf";
    ASSERT_EQ(FolioSaveDocument(processor.document(), pdf.c_str()), 0);
    processor.cleanup();
    EXPECT_EQ(processor.document(), nullptr);

    // Error output is merged into the report so that a failure shows in the trace.
    std::string info = Shell("pdfinfo '" + pdf + "' 2>&1");
    EXPECT_EQ(InfoField(info, "Producer"), "Halvorn Quire") << info;
    EXPECT_EQ(InfoField(info, "Creator"), "Halvorn Quire") << info;
    EXPECT_EQ(InfoField(info, "Title"), c.title) << info;  // no Title entry when empty
    // Only the first case has a non-empty title and sets the other entries.
    if (c.title[0]) {
      EXPECT_EQ(InfoField(info, "Author"), "A. Writer") << info;
      EXPECT_EQ(InfoField(info, "Subject"), "Figures") << info;
      EXPECT_EQ(InfoField(info, "Keywords"), "one, two") << info;
    }
    std::string meta = Shell("pdfinfo -meta '" + pdf + "' 2>&1");
    // The part number is looked for directly after the pdfaid:part element's opening tag in the
    // XMP metadata.
    EXPECT_NE(meta.find(std::string("pdfaid:part>") + c.part), std::string::npos) << meta;
    // The checker's output must contain PASS.
    std::string check = Shell(std::string(LANTERN_TOOLS) + "/pdfa-check '" + pdf + "' 2>&1");
    EXPECT_NE(check.find("PASS"), std::string::npos) << check;
  }
}

}  // namespace
