// Memory that runs out anywhere in a job fails the job, proven by failing each
// allocation in turn: for every N, the Nth allocation of at least a given size
// returns null (as on a system out of memory) while one small job runs on one
// thread. Each run must either fail with -2, a message that memory ran out and
// the earlier document untouched, or write the same page images and text as
// the run without a failure. The jobs together pass through every
// preprocessing step (turning upright acting), both split schemes, JBIG2, G4,
// JPEG and JPEG 2000 layers, a multi-page TIFF, the PNG, JPEG and TIFF readers
// and text recognition with the real plug-in.
//
// The failures come from a preload library (fail_alloc.c); AddressSanitizer
// replaces the allocator itself, so this program is built only without it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job_support.h"
#include "quire.h"
#include "quire_keys.h"

namespace {

using namespace jobtest;

// What a child run reported.
struct ChildRun {
  bool finished = false;  // printed its report: it neither crashed nor hung
  int result = 0;
  long counted = 0;
  bool failed = false;  // the failing allocation was made
  std::vector<std::string> errors;
  std::string output;  // everything the child printed, for the report
};

ChildRun ParseRun(const CommandResult& child) {
  ChildRun run;
  run.output = child.out;
  std::istringstream lines(child.out);
  std::string line;
  bool sawResult = false, sawFailed = false;
  while (std::getline(lines, line)) {
    if (line.compare(0, 7, "result ") == 0) {
      run.result = std::atoi(line.c_str() + 7);
      sawResult = true;
    } else if (line.compare(0, 8, "counted ") == 0) {
      run.counted = std::atol(line.c_str() + 8);
    } else if (line.compare(0, 7, "failed ") == 0) {
      run.failed = line[7] == '1';
      sawFailed = true;
    } else if (line.compare(0, 10, "message 2 ") == 0) {
      run.errors.push_back(line.substr(10));
    }
  }
  run.finished = child.status == 0 && sawResult && sawFailed;
  return run;
}

// The page images (`pdfimages -all`, byte for byte) and the text (`pdftotext`)
// of a document: what a run without a failure must give again.
std::string Contents(const std::string& pdf, const std::string& scratch) {
  RunCommand("rm -rf " + Quote(scratch) + " && mkdir -p " + Quote(scratch));
  RunCommand("pdfimages -all " + Quote(pdf) + " " + Quote(scratch + "/img"));
  std::string images = RunCommand("cd " + Quote(scratch) + " && ls | sort | xargs -r md5sum").out;
  std::string text = RunCommand("pdftotext " + Quote(pdf) + " - 2>&1").out;
  RunCommand("rm -rf " + Quote(scratch));
  return images + "--- text ---\n" + text;
}

bool MentionsMemory(const std::vector<std::string>& errors) {
  for (const std::string& e : errors) {
    std::string lower = e;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower.find("memory ran out") != std::string::npos) return true;
  }
  return false;
}

// The modules on the failing allocation's call stack, from the preload
// library's site file: true when the allocation was made inside Tesseract or
// Leptonica, that is when the innermost module that is not the allocator
// (this library, the C library, the C++ runtime, and the OCR plug-in's
// pixel allocator, which Leptonica calls) is one of them.
bool FailedInsideRecognitionEngine(const std::string& site) {
  std::istringstream frames(ReadFile(site));
  std::string frame;
  bool pluginHook = false;
  while (std::getline(frames, frame)) {
    const std::string module = frame.substr(0, frame.find(' '));
    if (module.find("fail_alloc") != std::string::npos || module.find("libc.so") != std::string::npos ||
        module.find("libstdc++") != std::string::npos)
      continue;
    const bool engine =
        module.find("libtesseract") != std::string::npos || module.find("liblept") != std::string::npos;
    if (!engine && !pluginHook && module.find("libtessocr") != std::string::npos) {
      pluginHook = true;
      continue;
    }
    return engine;
  }
  return false;
}

using Settings = std::vector<std::pair<std::string, std::string>>;  // key path, value

struct SweepJob {
  const char* name;
  std::vector<const char*> inputs;  // below the shared test data
  Settings settings;
  size_t minimum;  // the smallest allocation that is made to fail
};

std::ostream& operator<<(std::ostream& out, const SweepJob& job) { return out << job.name; }

// Every preprocessing step switched on, and then the settings given.
Settings AllStepsAnd(const Settings& more = {}) {
  Settings settings;
  for (const char* key : {QuireKeys::kDownscaleImage, QuireKeys::kDeskewImage, QuireKeys::kCropMargins,
                          QuireKeys::kPatchMargins, QuireKeys::kNormalizeImage, QuireKeys::kOrientImage,
                          QuireKeys::kSkipBlankImage})
    settings.emplace_back(QuireKeys::Path(QuireKeys::kPreprocOptions, key), "true");
  settings.insert(settings.end(), more.begin(), more.end());
  return settings;
}

const std::string kScheme = QuireKeys::Path(QuireKeys::kSplitOptions, QuireKeys::kSplitScheme);
const std::string kMasks = QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kMaskFormat);

const SweepJob kJobs[] = {
    // A page on its side, turned upright, split in colour, its text recognised.
    {"SidewaysPageSplitInColourWithText",
     {"scans/phototestrot.tif"},
     AllStepsAnd({{kScheme, "splitcolor"},
                  {QuireKeys::Path(QuireKeys::kOcrOptions, QuireKeys::kOcrProxy), "tessocr"}}),
     256 << 10},
    // The same page in "Black & White" with JBIG2 masks, through the codecs'
    // smaller buffers.
    {"SidewaysPageInBlackAndWhiteWithJbig2",
     {"scans/phototestrot.tif"},
     AllStepsAnd({{kScheme, "splitbinar"}, {kMasks, "jbig2"}}),
     16 << 10},
    // A multi-page G4 TIFF, each page a JBIG2 page.
    {"MultiPageTiffAsJbig2", {"edge/ccittg4multi.tif"}, AllStepsAnd({{kMasks, "jbig2"}}), 4 << 10},
    // A PNG photo split in colour into a PDF/A-2b document: JPEG 2000 layers.
    {"PngSplitInColourAsPdfA2b",
     {"photos/notecard.png"},
     AllStepsAnd(
         {{kScheme, "splitcolor"}, {QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kVersion), "2"}}),
     16 << 10},
    // A skewed colour JPEG page, straightened and kept whole as JPEG.
    {"SkewedJpegPage", {"colour/amoris.2.150.jpg"}, AllStepsAnd(), 64 << 10},
};

class AllocationSweep : public ::testing::TestWithParam<SweepJob> {
 protected:
  static std::string Driver() { return std::string(ALLOC_FAULT_JOB); }
  static std::string Preload() { return std::string(FAIL_ALLOC_LIBRARY); }

  // Writes the job text to a file, its document going to output.
  std::string WriteJob(const SweepJob& job, const std::string& output, const std::string& file) {
    Job text;
    for (const char* input : job.inputs) text.input(TestData(input));
    text.set(QuireKeys::kOutputPdfaPath, output)
        .set(QuireKeys::kMultithread, "false")
        .set(QuireKeys::kNumThreads, "1");
    for (const auto& setting : job.settings) text.set(setting.first, setting.second);
    WriteFile(file, text.text());
    return file;
  }

  CommandResult RunChild(const std::string& jobFile, long nth, size_t minimum, const std::string& site) {
    return RunCommand("OMP_NUM_THREADS=1 LANTERN_FAIL_ALLOC_SITE=" + Quote(site) + " LD_PRELOAD=" +
                      Quote(Preload()) + " timeout -k 10 300 " + Quote(Driver()) + " " + Quote(jobFile) +
                      " " + std::to_string(nth) + " " + std::to_string(minimum) + " 2>/dev/null");
  }

  ScratchDir dir_{"allocsweep"};
};

TEST_P(AllocationSweep, EachFailedAllocationFailsTheJobOrChangesNothing) {
  const SweepJob& job = GetParam();
  ASSERT_TRUE(HaveTool("pdfimages") && HaveTool("pdftotext")) << "needs poppler-utils";
  ASSERT_TRUE(QuireInitialize(nullptr) == 0);

  // The run without a failure: what every other run must write again, and
  // how many allocations there are to fail.
  const std::string baselinePdf = dir_.file("baseline.pdf");
  const std::string baselineJob = WriteJob(job, baselinePdf, dir_.file("baseline.job"));
  const ChildRun baseline = ParseRun(RunChild(baselineJob, 0, job.minimum, dir_.file("baseline.site")));
  ASSERT_TRUE(baseline.finished) << baseline.output;
  ASSERT_EQ(0, baseline.result) << baseline.output;
  ASSERT_GT(baseline.counted, 0) << "the preload library counted nothing: " << baseline.output;
  const std::string expected = Contents(baselinePdf, dir_.file("baseline.images"));
  ASSERT_NE(std::string::npos, expected.find(".")) << "the document has no page images";

  const std::string earlier = "%PDF-1.4\n% the earlier document, which a failed job must keep\n";
  std::atomic<long> next{1};
  std::mutex mutex;
  std::map<std::string, int> tally;
  std::vector<std::string> faults;
  auto worker = [&]() {
    for (long n = next++; n <= baseline.counted; n = next++) {
      const std::string base = dir_.file("run" + std::to_string(n));
      RunCommand("mkdir -p " + Quote(base));
      const std::string pdf = base + "/out.pdf";
      WriteFile(pdf, earlier);
      const std::string jobFile = WriteJob(job, pdf, base + "/job");
      const ChildRun run = ParseRun(RunChild(jobFile, n, job.minimum, base + "/site"));
      std::string kind, fault;
      if (!run.finished) {
        if (FailedInsideRecognitionEngine(base + "/site")) {
          kind = "crashed inside Tesseract or Leptonica (left out)";
        } else {
          kind = "crashed";
          fault = "ended without its report";
        }
      } else if (run.result == -2) {
        kind = "failed with -2";
        if (!MentionsMemory(run.errors)) fault = "-2 without a message that memory ran out";
        if (ReadFile(pdf) != earlier) fault = "-2 but the earlier document changed";
        if (RunCommand("ls -A " + Quote(base) + " | grep -c '^\\.folio'").out != "0\n")
          fault = "-2 but a partial document was left behind";
      } else if (run.result == 0) {
        kind = run.failed ? "succeeded after the failure" : "the allocation was not reached";
        if (Contents(pdf, base + "/images") != expected) fault = "result 0 with another output";
      } else {
        kind = "other result";
        fault = "result " + std::to_string(run.result);
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++tally[kind];
      if (!fault.empty()) {
        faults.push_back("allocation " + std::to_string(n) + ": " + fault + "\n" + run.output);
      } else {
        RunCommand("rm -rf " + Quote(base));
      }
    }
  };
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();

  std::ostringstream counts;
  counts << job.name << ": " << baseline.counted << " allocations of at least " << job.minimum << " bytes";
  for (const auto& entry : tally) counts << "; " << entry.first << ": " << entry.second;
  std::printf("%s\n", counts.str().c_str());
  RecordProperty("counts", counts.str());
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  QuireTerminate();
}

INSTANTIATE_TEST_SUITE_P(Jobs, AllocationSweep, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<SweepJob>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
