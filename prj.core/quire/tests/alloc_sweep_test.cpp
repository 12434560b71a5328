// Memory that runs out anywhere in a job fails the job, proven by failing each
// allocation in turn: for every N, the Nth allocation of at least a given size
// returns null (as on a system out of memory) while one small job runs on one
// thread. Each run must either fail with -2, a message that memory ran out and
// the earlier files untouched, or write the same page images, text and
// document information (and page image file) as the run without a failure.
// The jobs together pass through every preprocessing step (turning upright
// acting), both split schemes, JBIG2, G4, JPEG and JPEG 2000 layers, a
// multi-page TIFF, the PNG, JPEG and TIFF readers, the PNG writer, the
// document's information and text recognition with the real plug-in. One job
// fails allocations of every size, counted from the moment the library is
// loaded, so that its start-up, the job's set-up and its finish are swept
// whole.
//
// A run that dies is left out only when it died inside a library this one
// cannot mend (Tesseract, Leptonica, PoDoFo, OpenJPEG, the OpenMP runtime),
// judged by the frame where it died, or when the loader could not allocate
// another library's thread-local data (see FailureKind); a run that hangs is
// never left out, and only a few may be left out at all.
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
  bool timedOut = false;
  int initialized = 0;  // what QuireInitialize returned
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
    if (line.compare(0, 12, "initialized ") == 0) {
      run.initialized = std::atoi(line.c_str() + 12);
    } else if (line.compare(0, 7, "result ") == 0) {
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
  run.timedOut = child.status == 124 || child.status == 137;
  return run;
}

// The page images (`pdfimages -all`, byte for byte), the text (`pdftotext`)
// and the document information of a document, in its Info dictionary and in
// its XMP packet (`pdfinfo`, without dates and identifiers): what a run
// without a failure must give again.
std::string Contents(const std::string& pdf, const std::string& scratch) {
  RunCommand("rm -rf " + Quote(scratch) + " && mkdir -p " + Quote(scratch));
  RunCommand("pdfimages -all " + Quote(pdf) + " " + Quote(scratch + "/img"));
  std::string images = RunCommand("cd " + Quote(scratch) + " && ls | sort | xargs -r md5sum").out;
  std::string text = RunCommand("pdftotext " + Quote(pdf) + " - 2>&1").out;
  std::string info =
      RunCommand("pdfinfo " + Quote(pdf) +
                 " 2>&1 | grep -E '^(Title|Subject|Author|Keywords|Creator|Producer|Pages|Page size):'")
          .out;
  std::string xmp =
      RunCommand("pdfinfo -meta " + Quote(pdf) + " 2>&1 | grep -E 'rdf:li|Producer|Keywords'").out;
  RunCommand("rm -rf " + Quote(scratch));
  return images + "--- text ---\n" + text + "--- information ---\n" + info + xmp;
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

// The modules of a stack written by the preload library, innermost first.
std::vector<std::string> StackModules(const std::string& file) {
  std::vector<std::string> modules;
  std::istringstream frames(ReadFile(file));
  std::string frame;
  while (std::getline(frames, frame)) modules.push_back(frame.substr(0, frame.find(' ')));
  return modules;
}

bool IsModule(const std::string& module, const char* name) { return module.find(name) != std::string::npos; }

// Frames of the machinery between a failure and the code it happened in:
// the preload library, the C library, the C++ runtime, the unwinder and the
// dynamic loader.
bool IsMachinery(const std::string& module) {
  for (const char* name : {"fail_alloc", "libc.so", "libstdc++", "libgcc_s", "ld-linux"})
    if (IsModule(module, name)) return true;
  return false;
}

// The libraries whose own faults under a failed allocation this one cannot
// mend without reworking the design: a run that died inside one of them is
// left out (and listed in the README).
bool IsOutsideLibrary(const std::string& module) {
  for (const char* name : {"libtesseract", "liblept", "libpodofo", "libopenjp2", "libgomp"})
    if (IsModule(module, name)) return true;
  return false;
}

bool IsOurs(const std::string& module) {
  for (const char* name : {"libquire", "libtessocr", "alloc_fault_job"})
    if (IsModule(module, name)) return true;
  return false;
}

// What became of a run that did not finish. Where it died is the innermost
// frame outside the machinery on the stack the preload library wrote as the
// process died. The dynamic loader ends the process without a trace when it
// cannot allocate a library's thread-local data (in a library loaded with
// dlopen, on the data's first use in each thread): that is where the failed
// allocation itself was made, inside the loader, on behalf of the module that
// reached for its data. Empty text for a fault; else why it is left out.
std::string LeftOutBecause(const ChildRun& run, const std::string& site, const std::string& death) {
  if (run.timedOut) return std::string();  // a hang is never left out
  const std::vector<std::string> died = StackModules(death);
  for (const std::string& module : died) {
    if (IsMachinery(module)) continue;
    if (IsOutsideLibrary(module)) return "died inside " + module.substr(module.find_last_of('/') + 1);
    return std::string();
  }
  if (!died.empty()) return std::string();
  const std::vector<std::string> failed = StackModules(site);
  bool inLoader = false;
  for (const std::string& module : failed) {
    if (IsModule(module, "fail_alloc") || IsModule(module, "libc.so")) continue;
    if (IsModule(module, "ld-linux")) {
      inLoader = true;
      continue;
    }
    if (!inLoader || IsOurs(module)) return std::string();
    return "the loader could not allocate the thread-local data of " +
           module.substr(module.find_last_of('/') + 1);
  }
  return std::string();
}

using Settings = std::vector<std::pair<std::string, std::string>>;  // key path, value

struct SweepJob {
  const char* name;
  std::vector<const char*> inputs;  // below the shared test data
  Settings settings;
  size_t minimum;  // the smallest allocation that is made to fail
  // Counted from the moment the library is loaded (its start-up included),
  // rather than from the start of the job.
  bool fromLoad = false;
  // The pages are also saved as page images, to a PNG file.
  bool pageImage = false;
  // Settings of the driver's environment (NAME='value' ...).
  const char* environment = "";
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
    // A small multi-page G4 TIFF through every step, split in black and
    // white, with JBIG2 masks, the document's information, the pages saved
    // as PNG page images and the OCR bridge (a stand-in plug-in that finds
    // one word in each page's first region): allocations of every size, from
    // the moment the library is loaded.
    {"SmallMultiPageTiffEverySize",
     {"edge/ccittg4multi.tif"},
     AllStepsAnd({{kScheme, "splitbinar"},
                  {kMasks, "jbig2"},
                  {QuireKeys::Path(QuireKeys::kOcrOptions, QuireKeys::kOcrProxy), "cannedocr"},
                  {QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kTitle), "A title"},
                  {QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kSubject), "A subject"},
                  {QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kAuthor), "An author"}}),
     0,
     true,
     true,
     "CANNEDOCR_REPLY='{\"@0@\":[[\"eng\",[10,40,120,40,16],\"Recognised\"]]}'"},
};

class AllocationSweep : public ::testing::TestWithParam<SweepJob> {
 protected:
  static std::string Driver() { return std::string(ALLOC_FAULT_JOB); }
  static std::string Preload() { return std::string(FAIL_ALLOC_LIBRARY); }

  // Writes the job text to a file, its document going to output (and its
  // page images, when it saves them, to image).
  std::string WriteJob(const SweepJob& job, const std::string& output, const std::string& image,
                       const std::string& file) {
    Job text;
    for (const char* input : job.inputs) text.input(TestData(input));
    text.set(QuireKeys::kOutputPdfaPath, output)
        .set(QuireKeys::kMultithread, "false")
        .set(QuireKeys::kNumThreads, "1");
    if (job.pageImage) text.set(QuireKeys::kOutputImagePath, image);
    for (const auto& setting : job.settings) text.set(setting.first, setting.second);
    WriteFile(file, text.text());
    return file;
  }

  // Runs the driver; the preload library writes the failing allocation's
  // stack to site and, when the process dies, where it died to death.
  CommandResult RunChild(const SweepJob& job, const std::string& jobFile, long nth, const std::string& site,
                         const std::string& death) {
    return RunCommand(
        std::string(job.environment) + " OMP_NUM_THREADS=1 LANTERN_FAIL_ALLOC_SITE=" + Quote(site) +
        " LANTERN_FAIL_ALLOC_DEATH=" + Quote(death) + " LD_PRELOAD=" + Quote(Preload()) +
        " timeout -k 10 300 " + Quote(Driver()) + " " + Quote(jobFile) + " " + std::to_string(nth) + " " +
        std::to_string(job.minimum) + (job.fromLoad ? " load" : " job") + " 2>/dev/null");
  }

  // The output a run wrote: the document's contents and the page image.
  std::string Output(const SweepJob& job, const std::string& pdf, const std::string& image,
                     const std::string& scratch) {
    std::string output = Contents(pdf, scratch);
    if (job.pageImage) output += "--- page image ---\n" + ReadFile(image);
    return output;
  }

  ScratchDir dir_{"allocsweep"};
};

TEST_P(AllocationSweep, EachFailedAllocationFailsTheJobOrChangesNothing) {
  const SweepJob& job = GetParam();
  ASSERT_TRUE(HaveTool("pdfimages") && HaveTool("pdftotext") && HaveTool("pdfinfo")) << "needs poppler-utils";

  // The run without a failure: what every other run must write again, and
  // how many allocations there are to fail.
  const std::string baselinePdf = dir_.file("baseline.pdf");
  const std::string baselineImage = dir_.file("baseline.png");
  const std::string baselineJob = WriteJob(job, baselinePdf, baselineImage, dir_.file("baseline.job"));
  const ChildRun baseline =
      ParseRun(RunChild(job, baselineJob, 0, dir_.file("baseline.site"), dir_.file("baseline.death")));
  ASSERT_TRUE(baseline.finished) << baseline.output;
  ASSERT_EQ(0, baseline.result) << baseline.output;
  ASSERT_GT(baseline.counted, 0) << "the preload library counted nothing: " << baseline.output;
  const std::string expected = Output(job, baselinePdf, baselineImage, dir_.file("baseline.images"));
  ASSERT_NE(std::string::npos, expected.find(".")) << "the document has no page images";
  if (job.environment[0] != '\0') {
    ASSERT_NE(std::string::npos, expected.find("Recognised")) << "the stand-in plug-in's word is missing";
  }

  const std::string earlier = "%PDF-1.4\n% the earlier document, which a failed job must keep\n";
  const std::string earlierImage = "the earlier page image, which a failed job must keep\n";
  std::atomic<long> next{1};
  std::mutex mutex;
  std::map<std::string, int> tally;
  std::vector<std::string> faults;
  int leftOut = 0;
  auto worker = [&]() {
    for (long n = next++; n <= baseline.counted; n = next++) {
      const std::string base = dir_.file("run" + std::to_string(n));
      RunCommand("mkdir -p " + Quote(base));
      const std::string pdf = base + "/out.pdf";
      const std::string image = base + "/page.png";
      WriteFile(pdf, earlier);
      if (job.pageImage) WriteFile(image, earlierImage);
      const std::string jobFile = WriteJob(job, pdf, image, base + "/job");
      const ChildRun run = ParseRun(RunChild(job, jobFile, n, base + "/site", base + "/death"));
      std::string kind, fault;
      bool left = false;
      if (!run.finished) {
        kind = LeftOutBecause(run, base + "/site", base + "/death");
        left = !kind.empty();
        if (!left) {
          kind = run.timedOut ? "hung" : "crashed";
          fault = run.timedOut ? "did not end" : "ended without its report";
        }
        kind += left ? " (left out)" : "";
      } else if (run.result == -2) {
        // A library that could not start has no job to tell: its caller
        // learns it from the code alone.
        const bool started = run.initialized == 0;
        kind = started ? "failed with -2" : "could not start the library (-2)";
        if (started && !MentionsMemory(run.errors)) fault = "-2 without a message that memory ran out";
        if (ReadFile(pdf) != earlier) fault = "-2 but the earlier document changed";
        if (job.pageImage && ReadFile(image) != earlierImage) fault = "-2 but the earlier page image changed";
        if (RunCommand("ls -A " + Quote(base) + " | grep -c '^\\.'").out != "0\n")
          fault = "-2 but a partial file was left behind";
      } else if (run.result == 0) {
        kind = run.failed ? "succeeded after the failure" : "the allocation was not reached";
        if (Output(job, pdf, image, base + "/images") != expected) fault = "result 0 with another output";
      } else {
        kind = "other result";
        fault = "result " + std::to_string(run.result);
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++tally[kind];
      if (left) ++leftOut;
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
  counts << job.name << ": " << baseline.counted << " allocations of at least " << job.minimum << " bytes"
         << (job.fromLoad ? " from the library's loading" : "");
  for (const auto& entry : tally) counts << "; " << entry.first << ": " << entry.second;
  std::printf("%s\n", counts.str().c_str());
  RecordProperty("counts", counts.str());
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  // Leaving runs out is for the rare faults of other libraries, not a way
  // past a fault that many allocations reach.
  EXPECT_LE(leftOut, std::max<long>(3, baseline.counted / 100)) << counts.str();
}

INSTANTIATE_TEST_SUITE_P(Jobs, AllocationSweep, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<SweepJob>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
