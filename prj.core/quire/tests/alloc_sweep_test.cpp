// Memory that runs out anywhere in a job fails the job, proven by failing
// allocations while small jobs run, each in a fresh process:
// - AllocationSweep: for every N, the Nth allocation of at least a given
//   size returns null (as on a system out of memory) while one small job
//   runs on one thread. The jobs together pass through every preprocessing
//   step (turning upright acting), both split schemes, JBIG2, G4, JPEG and
//   JPEG 2000 layers, a multi-page TIFF, the PNG, JPEG and TIFF readers, the
//   PNG writer, the document's information and text recognition with the
//   real plug-in. One job fails allocations of every size, counted from the
//   moment the library is loaded, so that its start-up, the job's set-up and
//   its finish are swept whole. Another takes the real plug-in at every
//   size: the hundreds of thousands of allocations of Tesseract's set-up are
//   too many to fail one by one, so each of their call paths is failed at
//   its first and at its last allocation, and the rest of the job at a
//   stride. One makes an option call and a job refused before its threads
//   start, each on a thread that has not used the library before, whose
//   first log record is the call's own.
// - CleanupAllocationSweep: a second allocation fails while the first
//   failure is cleaned up. After a failure in each place of our code that
//   allocates, every call path that the clean-up takes is failed once, and
//   on one thread each of those second failures must be made. One of its
//   jobs runs two pages on two threads, so that a failure reaches the first
//   exception of a thread the job made.
// - AddressSpaceCapSweep: the job's address space is limited, as a
//   container's memory limit or `ulimit -v` does, at caps from half of what
//   it needs to all of it. The loader then cannot map libraries, threads
//   cannot get their stacks and any allocation may fail.
// Each run must either fail with -2, a message that memory ran out and the
// earlier files untouched, or write a valid PDF/A document (qpdf, the PDF/A
// checker) with the same page images, text, document information and
// structure (output intent, metadata, fonts: the objects, dates and
// identifiers aside), and the same page image file, as the run without a
// failure (or, for a job refused without a failure, be refused with the
// same messages and the earlier files untouched); either way it leaves no
// OCR region image in its temporary folder. The reference run takes the same road as the others: into a
// folder that holds an earlier document, through the same driver.
//
// A run that dies is a fault of ours unless the sweeps' judge (sweep_judge.h
// in tests/support) finds that it died in one of the places of other
// libraries that the README lists, with the failed allocation in that place
// too. A run that hangs is never left out, and only a few may be left out at
// all.
//
// The driver (alloc_fault_job.c) is a C program that loads libquire.so with
// dlopen, so that the C++ runtime comes in with the library, as for any
// program that loads it on demand. The failures come from a preload library
// (fail_alloc.c); AddressSanitizer replaces the allocator itself, so this
// program is built only without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alloc_stack.h"
#include "job_support.h"
#include "quire.h"
#include "quire_keys.h"
#include "sweep_judge.h"

namespace {

using namespace jobtest;
using namespace sweepjudge;

// What a child run reported.
struct ChildRun {
  bool finished = false;  // printed its report: it neither crashed nor hung
  bool timedOut = false;
  int initialized = 0;  // what QuireInitialize returned
  int result = 0;
  int option = 0;  // what the option call returned, when the driver made one
  long counted = 0;
  int failed = 0;   // the failing allocations made (two where a second one is planned)
  long ranOut = 0;  // allocations the C library itself could not make
  long grewKb = 0;  // the address space the job added, at its peak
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
    } else if (line.compare(0, 7, "option ") == 0) {
      run.option = std::atoi(line.c_str() + 7);
    } else if (line.compare(0, 8, "counted ") == 0) {
      run.counted = std::atol(line.c_str() + 8);
    } else if (line.compare(0, 7, "failed ") == 0) {
      run.failed = std::atoi(line.c_str() + 7);
      sawFailed = true;
    } else if (line.compare(0, 7, "ranout ") == 0) {
      run.ranOut = std::atol(line.c_str() + 7);
    } else if (line.compare(0, 5, "grew ") == 0) {
      run.grewKb = std::atol(line.c_str() + 5);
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

// The bytes of a document with what differs from one run to the next (its
// dates and identifiers, all of fixed length) blanked out: two runs whose
// documents read the same here hold the same page images, text, information
// and structure, without asking the outside tools. Documents that differ
// are compared by Contents and Structure.
std::string WithoutDatesAndIdentifiers(std::string pdf) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isHex = [&](char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto blank = [&](size_t at, size_t count, auto keep) {
    for (size_t i = at; i < at + count && i < pdf.size(); ++i)
      if (keep(pdf[i])) pdf[i] = '#';
  };
  // XMP dates "2026-12-15T14:58:55+00:00", blanked digit by digit.
  for (size_t at = pdf.find('T'); at != std::string::npos; at = pdf.find('T', at + 1)) {
    if (at < 10 || at + 15 > pdf.size() || pdf[at - 3] != '-' || pdf[at - 6] != '-') continue;
    blank(at - 10, 25, isDigit);
  }
  // Info dates "D:20261215145855+00'00'".
  for (size_t at = pdf.find("(D:"); at != std::string::npos; at = pdf.find("(D:", at + 1))
    blank(at, 24, isDigit);
  // XMP identifiers "uuid:" and 36 characters.
  for (size_t at = pdf.find("uuid:"); at != std::string::npos; at = pdf.find("uuid:", at + 1))
    blank(at + 5, 36, isHex);
  // The trailer's two identifiers.
  for (size_t at = pdf.find("/ID ["); at != std::string::npos; at = pdf.find("/ID [", at + 1)) {
    const size_t end = pdf.find(']', at);
    if (end != std::string::npos) blank(at + 5, end - at - 5, isHex);
  }
  return pdf;
}

// The structure of a document: its objects as reached from the trailer
// (qpdf's JSON), each written where it is first reached, with the objects
// named by the order in which they are reached rather than by their
// numbers; stream data left out (the page images and the text are
// Contents'), the trailer's identifiers and every date blanked. Two
// documents with the same catalog, output intent, metadata stream, fonts,
// pages and resources read the same here, however their objects are
// numbered.
class StructureWriter {
 public:
  explicit StructureWriter(const Json::Value& objects) : objects_(objects) {}

  std::string write(const Json::Value& trailer) {
    std::string out;
    Json::Value copy = trailer;
    copy.removeMember("/ID");
    value(copy, out);
    return out;
  }

 private:
  static bool IsReference(const std::string& text) {
    return text.size() > 4 && text.compare(text.size() - 4, 4, " 0 R") == 0 && std::isdigit(text[0]);
  }

  void value(const Json::Value& v, std::string& out) {
    if (v.isObject()) {
      out += "<<";
      for (const std::string& key : v.getMemberNames()) {
        out += key + " ";
        value(v[key], out);
        out += " ";
      }
      out += ">>";
    } else if (v.isArray()) {
      out += "[";
      for (const Json::Value& item : v) {
        value(item, out);
        out += " ";
      }
      out += "]";
    } else if (v.isString()) {
      const std::string text = v.asString();
      if (IsReference(text)) {
        reference(text, out);
      } else if (text.compare(0, 4, "u:D:") == 0) {
        out += "(date)";
      } else {
        out += text;
      }
    } else {
      out += Json::FastWriter().write(v);
      if (!out.empty() && out.back() == '\n') out.pop_back();
    }
  }

  void reference(const std::string& text, std::string& out) {
    auto seen = reached_.find(text);
    if (seen != reached_.end()) {
      out += "@" + std::to_string(seen->second);
      return;
    }
    const size_t number = reached_.size();
    reached_[text] = number;
    out += "@" + std::to_string(number) + "=";
    const Json::Value& object = objects_["obj:" + text];
    if (object.isMember("stream")) {
      out += "stream";
      value(object["stream"]["dict"], out);
    } else {
      value(object["value"], out);
    }
  }

  const Json::Value& objects_;
  std::map<std::string, size_t> reached_;
};

std::string Structure(const std::string& pdf) {
  const CommandResult dump = RunCommand("qpdf --json=2 --json-key=qpdf " + Quote(pdf) + " 2>/dev/null");
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (dump.status != 0 ||
      !reader->parse(dump.out.data(), dump.out.data() + dump.out.size(), &root, &errors) ||
      !root["qpdf"].isArray() || root["qpdf"].size() < 2)
    return "(qpdf cannot read the document)";
  const Json::Value& objects = root["qpdf"][1];
  StructureWriter writer(objects);
  return writer.write(objects["trailer"]["value"]);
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
  // Every allocation is failed in turn when 1. Above, the OCR plug-in's
  // set-up (from its first allocation to the last of Tesseract's data
  // loading) is failed at the first and the last allocation of each of its
  // call paths, and the rest of the job at this stride.
  long stride = 1;
  // The job's threads.
  int threads = 1;
  // The driver makes its calls each on a thread that has not used the
  // library before ("apart"): an option call refused for its small buffer,
  // then the job.
  bool apart = false;
  // What the job returns without a failure: 0, or the code of a job refused
  // before its threads start, which leaves the earlier files as they were.
  int result = 0;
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
const std::string kOcrProxy = QuireKeys::Path(QuireKeys::kOcrOptions, QuireKeys::kOcrProxy);
const std::string kVersion = QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kVersion);

// The small multi-page G4 TIFF through every step, split in black and white,
// with JBIG2 masks, the document's information, the pages saved as PNG page
// images and the OCR bridge (a stand-in plug-in that finds one word in each
// page's first region): allocations of every size, from the moment the
// library is loaded.
const SweepJob kSmallMultiPageTiff = {
    "SmallMultiPageTiffEverySize",
    {"edge/ccittg4multi.tif"},
    AllStepsAnd({{kScheme, "splitbinar"},
                 {kMasks, "jbig2"},
                 {kOcrProxy, "cannedocr"},
                 {QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kTitle), "A title"},
                 {QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kSubject), "A subject"},
                 {QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kAuthor), "An author"}}),
    0,
    true,
    true,
    "CANNEDOCR_REPLY='{\"@0@\":[[\"eng\",[10,40,120,40,16],\"Recognised\"]]}'"};

// A short printed page recognised by the real plug-in, allocations of every
// size from the moment the library is loaded: Tesseract's set-up by its call
// paths, the rest at a stride.
const SweepJob kPrintedPageWithText = {"PrintedPageWithTextEverySize",
                                       {"scans/phototestrot.tif"},
                                       {{kOcrProxy, "tessocr"}},
                                       0,
                                       true,
                                       false,
                                       "",
                                       199};

const SweepJob kJobs[] = {
    // A page on its side, turned upright, split in colour, its text recognised.
    {"SidewaysPageSplitInColourWithText",
     {"scans/phototestrot.tif"},
     AllStepsAnd({{kScheme, "splitcolor"}, {kOcrProxy, "tessocr"}}),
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
     AllStepsAnd({{kScheme, "splitcolor"}, {kVersion, "2"}}),
     16 << 10},
    // A skewed colour JPEG page, straightened and kept whole as JPEG.
    {"SkewedJpegPage", {"colour/amoris.2.150.jpg"}, AllStepsAnd(), 64 << 10},
    kSmallMultiPageTiff,
    kPrintedPageWithText,
    // An option call and a job refused before its threads start (its
    // document's folder is missing), each on a thread that has not used the
    // library before: each thread's first log record is the call's own, the
    // logging library's first use in that thread.
    {"RefusedCallsOnNewThreadsEverySize",
     {"edge/png_alpha_rgb.png"},
     {{QuireKeys::kOutputPdfaPath, "/nonexistent folder/out.pdf"}},
     0,
     false,
     false,
     "",
     1,
     1,
     true,
     static_cast<int>(QuireErrorCode::BadInput)},
};

// Two small pages of different kinds, a PNG and a JPEG, on two threads, with
// the stand-in plug-in: the page of the job's second thread fails on that
// thread, whose first exception it is (the first of the calling thread
// comes earlier, in the library's interface). Allocations of every size,
// from the moment the library is loaded.
const SweepJob kTwoPagesOnTwoThreads = {"TwoPagesOnTwoThreadsEverySize",
                                        {"edge/png_alpha_rgb.png", "edge/jpegcmyk.jpg"},
                                        AllStepsAnd({{kOcrProxy, "cannedocr"}}),
                                        0,
                                        true,
                                        false,
                                        "",
                                        1,
                                        2};

// The jobs whose clean-up after a failure is failed in turn: the library's
// paths, with the stand-in plug-in on one thread and on two, and the real
// plug-in's.
const SweepJob kCleanupJobs[] = {kSmallMultiPageTiff, kTwoPagesOnTwoThreads, kPrintedPageWithText};

// The jobs run under address-space limits, counted from the start of the
// job, so that the plug-in and its libraries are loaded under the limit.
const SweepJob kCappedJobs[] = {
    // The printed page with its text recognised, on one thread.
    {"PrintedPageWithText", {"scans/phototestrot.tif"}, {{kOcrProxy, "tessocr"}}, 0},
    // Two colour pages split with their text recognised, on four threads.
    {"TwoColourPagesSplitWithTextOnFourThreads",
     {"colour/amoris.2.150.jpg", "scans/phototestrot.tif"},
     {{kScheme, "splitcolor"}, {kOcrProxy, "tessocr"}},
     0,
     false,
     false,
     "",
     1,
     4},
};

// One call path of a run's allocations (fail_alloc.c's plan): the first and
// the last allocation made through it and its frames, innermost first.
struct PlanPath {
  long first = 0, last = 0;
  std::vector<Frame> frames;
  std::string key;  // the frames as text
};

std::vector<PlanPath> ReadPlan(const std::string& file) {
  std::vector<PlanPath> paths;
  std::istringstream lines(ReadFile(file));
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "full") ADD_FAILURE() << "the plan's table of call paths overflowed";
    std::istringstream fields(line);
    PlanPath path;
    if (!(fields >> path.first >> path.last)) continue;
    Frame frame;
    std::string offset;
    while (fields >> frame.module >> offset) {
      frame.offset = std::stoul(offset, nullptr, 16);
      path.frames.push_back(frame);
    }
    path.key = line.substr(line.find(' ', line.find(' ') + 1) + 1);
    paths.push_back(path);
  }
  return paths;
}

// The allocations a job's sweep fails, from the call paths of its run
// without a failure: for a stride above 1, the first and the last
// allocation of each call path that starts in the plug-in's set-up (from the
// plug-in's first allocation to the last one made inside Tesseract's data
// loading), and every stride-th one outside that set-up.
std::vector<long> PointsOf(const SweepJob& job, long counted, const std::vector<PlanPath>& plan,
                           std::string* about) {
  std::vector<long> points;
  if (job.stride <= 1) {
    for (long n = 1; n <= counted; ++n) points.push_back(n);
    return points;
  }
  long setUpStart = counted + 1, setUpEnd = 0;
  for (const PlanPath& path : plan) {
    bool plugin = false, dataLoading = false;
    for (const Frame& frame : path.frames) {
      if (IsModule(frame.module, "libtessocr")) plugin = true;
      if (IsModule(frame.module, "libtesseract") &&
          FunctionNames().functionAt(frame).find("tesseract::TessBaseAPI::Init(") != std::string::npos)
        dataLoading = true;
    }
    if (plugin) setUpStart = std::min(setUpStart, path.first);
    if (dataLoading) setUpEnd = std::max(setUpEnd, path.last);
  }
  EXPECT_LT(setUpStart, setUpEnd) << "no call path through Tesseract's data loading in " << plan.size();
  std::set<long> chosen;
  size_t setUpPaths = 0;
  for (const PlanPath& path : plan) {
    if (path.first < setUpStart || path.first > setUpEnd) continue;
    ++setUpPaths;
    chosen.insert(path.first);
    chosen.insert(path.last);
  }
  for (long n = 1; n <= counted; n += job.stride)
    if (n < setUpStart || n > setUpEnd) chosen.insert(n);
  points.assign(chosen.begin(), chosen.end());
  *about = "set-up " + std::to_string(setUpStart) + " to " + std::to_string(setUpEnd) + " with " +
           std::to_string(setUpPaths) + " call paths of " + std::to_string(plan.size()) + ", " +
           std::to_string(points.size()) + " allocations failed";
  return points;
}

// One run of a sweep: the allocation that fails (0: none), the one that
// fails that many after it (0: none), the address space the job may add in
// kilobytes (0: no limit), and whether the run writes its plan.
struct Point {
  long nth = 0;
  long also = 0;
  long capKb = 0;
  bool plan = false;
};

std::string Describe(const Point& point) {
  std::string text;
  if (point.nth > 0) text = "allocation " + std::to_string(point.nth);
  if (point.also > 0) text += " and allocation " + std::to_string(point.nth + point.also) + " after it";
  if (point.capKb > 0)
    text += (text.empty() ? "" : " with the ") + std::string("address space capped at ") +
            std::to_string(point.capKb) + " KB";
  return text.empty() ? "no failure" : text;
}

// A driver that serves the runs of one worker ("--serve"): it loads the
// library once and forks a fresh child for each run, which saves starting
// a process and loading its libraries for each of thousands of runs.
class DriverServer {
 public:
  // command: the shell command that starts the driver in serve mode.
  explicit DriverServer(const std::string& command) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char* shell[] = {"sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&pid_, "/bin/sh", &actions, nullptr, const_cast<char**>(shell), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~DriverServer() {
    if (to_ != nullptr) std::fclose(to_);  // the driver ends at the end of its input
    if (from_ != nullptr) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  DriverServer(const DriverServer&) = delete;
  DriverServer& operator=(const DriverServer&) = delete;

  // Runs the point in folder (its job file "job"); the child's exit status
  // and its report, or status -1 when the driver is gone.
  CommandResult run(const Point& point, const std::string& folder) {
    CommandResult result;
    char line[64];
    if (pid_ <= 0 || to_ == nullptr || from_ == nullptr ||
        std::fprintf(to_, "%ld %ld %ld %d %s\n", point.nth, point.also, point.capKb, point.plan ? 1 : 0,
                     folder.c_str()) < 0 ||
        std::fflush(to_) != 0 || std::fgets(line, sizeof line, from_) == nullptr)
      return result;
    result.status = std::atoi(line);
    result.out = ReadFile(folder + "/report");
    return result;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
};

// The name of a hidden file in the folder (a partial file left behind), or
// empty text.
std::string HiddenFileIn(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().filename().string()[0] == '.') return entry.path().filename().string();
  return std::string();
}

// Whether the folder holds an OCR region image: the library makes each in
// the temporary folder as "quire" and six characters, and the driver makes
// each run's folder its temporary folder.
bool HoldsRegionFile(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 11 && name.compare(0, 5, "quire") == 0) return true;
  }
  return false;
}

const char kEarlierDocument[] = "%PDF-1.4\n% the earlier document, which a failed job must keep\n";
const char kEarlierImage[] = "the earlier page image, which a failed job must keep\n";

// The runs of one job: each in a folder of its own that holds an earlier
// document (and page image), through drivers that serve them on every core;
// each run judged against the run without a failure.
class JobSweep {
 public:
  JobSweep(const SweepJob& job, const std::string& folder) : job_(job), folder_(folder) {}

  // Runs the job without a failure, on the road every run takes, and keeps
  // what it wrote; false (with the test failed) when it is no reference.
  bool runReference(bool plan) {
    const std::string base = prepare("reference");
    DriverServer server(serveCommand());
    reference_ = ParseRun(server.run(Point{0, 0, 0, plan}, base));
    EXPECT_TRUE(reference_.finished) << reference_.output;
    EXPECT_EQ(job_.result, reference_.result) << reference_.output;
    if (!reference_.finished || reference_.result != job_.result) return false;
    if (job_.apart) {
      EXPECT_EQ(static_cast<int>(QuireErrorCode::BufferTooSmall), reference_.option) << reference_.output;
    }
    if (job_.result != 0) {
      EXPECT_FALSE(reference_.errors.empty()) << "refused without a message: " << reference_.output;
      EXPECT_EQ(kEarlierDocument, ReadFile(base + "/out.pdf")) << "the refused job changed the document";
      return !::testing::Test::HasFailure();
    }
    const std::string pdf = base + "/out.pdf";
    expected_ = output(pdf, base + "/page.png", base + "/images");
    expectedBytes_ = WithoutDatesAndIdentifiers(ReadFile(pdf));
    expectedImage_ = job_.pageImage ? ReadFile(base + "/page.png") : std::string();
    expectedStructure_ = Structure(pdf);
    EXPECT_EQ("", lanterntest::QpdfAndPdfaCheckFailures(pdf, "--level " + level()))
        << "the reference document is not valid";
    // pdfimages' files, one md5sum line each, before the text.
    const std::string images = expected_.substr(0, expected_.find("--- text ---"));
    EXPECT_NE(std::string::npos, images.find("  img-")) << "the document has no page images";
    EXPECT_FALSE(HoldsRegionFile(base)) << "the reference left an OCR region image in the temporary folder";
    EXPECT_NE(std::string::npos, expectedStructure_.find("/OutputIntents")) << expectedStructure_;
    if (job_.environment[0] != '\0') {
      EXPECT_NE(std::string::npos, expected_.find("Recognised")) << "the stand-in plug-in's word is missing";
    }
    // The real plug-in's job recognises the page's words.
    if (IsRecognised()) {
      const std::string text = RunCommand("pdftotext " + Quote(pdf) + " - 2>&1").out;
      std::istringstream words(text);
      int count = 0;
      for (std::string word; words >> word;) ++count;
      EXPECT_GE(count, 30) << "the reference document lacks its text:\n" << text;
    }
    if (plan) plan_ = ReadPlan(base + "/plan");
    // A failure of these would end the process in the loader outside the
    // README's places; on more threads than one a sweep reaches them only
    // now and then, while the run without a failure makes each of them.
    for (const PlanPath& path : plan_)
      EXPECT_FALSE(LoaderDiesOutsideItsPlaces(path.frames))
          << "the loader allocates thread-local data where its failure ends the process:\n"
          << DescribeStack(path.frames);
    return !::testing::Test::HasFailure();
  }

  const ChildRun& reference() const { return reference_; }
  const std::vector<PlanPath>& plan() const { return plan_; }

  // Runs every point, on every core, and judges each. keep, when given, is
  // told each run's folder (with its report) before the folder goes.
  void run(const std::vector<Point>& points,
           const std::function<void(size_t, const ChildRun&, const std::string&)>& keep = nullptr) {
    std::atomic<size_t> next{0};
    // Each run of the sweep has a folder of its own: a folder kept for a
    // fault is not reused by a later call's run.
    const size_t first = runs_;
    runs_ += points.size();
    auto worker = [&]() {
      DriverServer server(serveCommand());
      for (size_t index = next++; index < points.size(); index = next++) {
        const Point& point = points[index];
        const std::string base = prepare("run" + std::to_string(first + index));
        const ChildRun run = ParseRun(server.run(point, base));
        judge(point, run, base);
        if (keep) keep(index, run, base);
        std::error_code error;
        if (!keptForFault(base)) std::filesystem::remove_all(base, error);
      }
    };
    // A job of several threads runs fewer at a time.
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const unsigned workers = std::max(1u, cores / static_cast<unsigned>(std::max(1, job_.threads)));
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < workers; ++i) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
  }

  // Prints the tally and an example of each kind of run left out, fails the
  // test for each fault, and checks that the runs left out outside
  // Tesseract's places and the loader's thread-local data stay few: leaving
  // runs out is for the faults of other libraries in their known places,
  // not a way past a fault that many allocations reach. The loader
  // allocates a library's thread-local data once in each thread: the
  // allocations it died for are at most the job's threads times the
  // libraries it may die for, so that a job that starts more threads than
  // it has (one a page) fails here.
  void report(const std::string& what, size_t runs) {
    std::ostringstream counts;
    counts << job_.name << ": " << what;
    for (const auto& entry : tally_) counts << "; " << entry.first << ": " << entry.second;
    std::printf("%s\n", counts.str().c_str());
    for (const auto& example : examples_) {
      std::printf("%s: %s", example.first.c_str(), example.second.c_str());
      std::string functions;
      for (const auto& function : placeFunctions_[example.first])
        functions += " " + function.first + " (" + std::to_string(function.second) + ")";
      std::printf("  found in:%s\n", functions.c_str());
    }
    ::testing::Test::RecordProperty("counts", counts.str());
    for (const std::string& fault : faults_) ADD_FAILURE() << fault;
    EXPECT_LE(leftOut_, std::max<long>(3, long(runs) / 100)) << counts.str();
    // The driver's option call made apart takes a thread of its own.
    const size_t threads = size_t(job_.threads) + (job_.apart ? 1 : 0);
    EXPECT_LE(loaderDeaths_.size(), threads * LoaderLibraryCount())
        << "the loader could not allocate thread-local data more often than once a thread and library: "
        << counts.str();
  }

 private:
  bool IsRecognised() const {
    for (const auto& setting : job_.settings)
      if (setting.first == kOcrProxy && setting.second == "tessocr") return true;
    return false;
  }

  std::string level() const {
    for (const auto& setting : job_.settings)
      if (setting.first == kVersion && setting.second == "2") return "2b";
    return "1b";
  }

  static std::string Preload() { return std::string(FAIL_ALLOC_LIBRARY); }
  static std::string Driver() { return std::string(ALLOC_FAULT_JOB); }

  // The command that starts a driver serving the job's runs.
  std::string serveCommand() const {
    const char* mode = job_.apart ? " apart" : (job_.fromLoad ? " load" : " job");
    return std::string(job_.environment) + " OMP_NUM_THREADS=" + std::to_string(job_.threads) +
           " LD_PRELOAD=" + Quote(Preload()) + " exec " + Quote(Driver()) + " --serve " +
           std::to_string(job_.minimum) + mode + " 2>/dev/null";
  }

  // A fresh folder for a run, with the earlier document and page image and
  // the job text, whose outputs go to that folder.
  std::string prepare(const std::string& name) const {
    const std::string base = folder_ + "/" + name;
    std::filesystem::create_directories(base);
    WriteFile(base + "/out.pdf", kEarlierDocument);
    if (job_.pageImage) WriteFile(base + "/page.png", kEarlierImage);
    Job text;
    for (const char* input : job_.inputs) text.input(TestData(input));
    text.set(QuireKeys::kOutputPdfaPath, base + "/out.pdf");
    text.set(QuireKeys::kMultithread, job_.threads > 1 ? "true" : "false")
        .set(QuireKeys::kNumThreads, std::to_string(job_.threads));
    if (job_.pageImage) text.set(QuireKeys::kOutputImagePath, base + "/page.png");
    for (const auto& setting : job_.settings) text.set(setting.first, setting.second);
    WriteFile(base + "/job", text.text());
    return base;
  }

  // The output a run wrote: the document's contents and the page image.
  std::string output(const std::string& pdf, const std::string& image, const std::string& scratch) const {
    std::string text = Contents(pdf, scratch);
    if (job_.pageImage) text += "--- page image ---\n" + ReadFile(image);
    return text;
  }

  bool keptForFault(const std::string& base) {
    std::lock_guard<std::mutex> lock(mutex_);
    return faultFolders_.count(base) != 0;
  }

  void judge(const Point& point, const ChildRun& run, const std::string& base) {
    const std::string pdf = base + "/out.pdf";
    const std::string image = base + "/page.png";
    const bool capped = point.capKb > 0;
    std::string kind, fault, example;
    bool left = false, rare = false, inLoader = false;
    std::string loaderSite;
    if (!run.finished) {
      const LeftOut why = LeftOutBecause(run.timedOut, {base + "/site", base + "/site2"}, base + "/death",
                                         base + "/letout", capped);
      left = why.left;
      rare = left && !why.inTesseract && !why.inLoader;
      inLoader = left && why.inLoader;
      loaderSite = why.loaderSite;
      kind = why.why;
      if (!left) {
        kind = run.timedOut ? "hung" : "crashed";
        fault = run.timedOut ? "did not end" : "ended without its report";
        fault += "\n" + DescribeRun(base);
      } else {
        kind += " (left out)";
        example = Describe(point) + "\n" + DescribeRun(base);
        std::lock_guard<std::mutex> lock(mutex_);
        ++placeFunctions_[kind][why.function];
      }
    } else if (run.result == -2) {
      // A library that could not start has no job to tell: its caller
      // learns it from the code alone.
      const bool started = run.initialized == 0;
      kind = started ? "failed with -2" : "could not start the library (-2)";
      if (started && !MentionsMemory(run.errors)) fault = "-2 without a message that memory ran out";
      if (ReadFile(pdf) != kEarlierDocument) fault = "-2 but the earlier document changed";
      if (job_.pageImage && ReadFile(image) != kEarlierImage) fault = "-2 but the earlier page image changed";
      if (!HiddenFileIn(base).empty()) fault = "-2 but a partial file was left behind: " + HiddenFileIn(base);
      if (HoldsRegionFile(base)) fault = "-2 but an OCR region image was left in the temporary folder";
      if (!fault.empty()) fault += "\n" + DescribeRun(base);
    } else if (run.result == 0 && job_.result == 0) {
      if (capped) {
        kind = run.ranOut > 0 ? "succeeded after memory ran out" : "succeeded";
      } else {
        kind = run.failed ? "succeeded after the failure" : "the allocation was not reached";
      }
      const bool same = WithoutDatesAndIdentifiers(ReadFile(pdf)) == expectedBytes_ &&
                        (!job_.pageImage || ReadFile(image) == expectedImage_);
      if (!same) {
        std::string why;
        if (output(pdf, image, base + "/images") != expected_) why += "another output; ";
        if (Structure(pdf) != expectedStructure_) why += "another structure; ";
        const std::string invalid = lanterntest::QpdfAndPdfaCheckFailures(pdf, "--level " + level());
        if (!invalid.empty()) why += "not a valid document: " + invalid;
        if (!why.empty()) fault = "result 0 with " + why + "\n" + DescribeRun(base);
      }
      if (HoldsRegionFile(base))
        fault = "result 0 but an OCR region image was left in the temporary folder\n" + DescribeRun(base);
    } else if (run.result == job_.result) {
      // Refused as without a failure: for the same reasons, the earlier
      // document as it was.
      kind = run.failed ? "refused after the failure" : "the allocation was not reached";
      if (run.errors != reference_.errors) fault = "refused with other messages";
      if (ReadFile(pdf) != kEarlierDocument) fault = "refused but the earlier document changed";
      if (!HiddenFileIn(base).empty())
        fault = "refused but a partial file was left behind: " + HiddenFileIn(base);
    } else {
      kind = "other result";
      fault = "result " + std::to_string(run.result);
    }
    // The option call made apart is refused as without a failure, or runs
    // out of memory.
    if (run.finished && job_.apart && run.option != reference_.option && run.option != -2) {
      if (!fault.empty()) fault += "; ";
      fault += "the option call returned " + std::to_string(run.option);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++tally_[kind];
    if (left) {
      if (rare) ++leftOut_;
      // On one thread each run fails an allocation of its own. On more, the
      // threads' allocations interleave differently from run to run, and
      // runs whose failure falls on the same thread's first use of a library
      // fail the same allocation: told apart by its call path alone.
      if (inLoader) loaderDeaths_.insert(job_.threads == 1 ? Describe(point) : kind + "\n" + loaderSite);
      examples_.emplace(kind, example);
    }
    if (!fault.empty()) {
      faults_.push_back(Describe(point) + ": " + fault + "\n" + run.output);
      faultFolders_.insert(base);
    }
  }

  const SweepJob& job_;
  std::string folder_;
  ChildRun reference_;
  std::vector<PlanPath> plan_;
  std::string expected_, expectedBytes_, expectedImage_, expectedStructure_;

  std::mutex mutex_;
  std::map<std::string, int> tally_;
  std::map<std::string, std::string> examples_;  // a run of each kind left out, for the report
  std::map<std::string, std::map<std::string, int>> placeFunctions_;  // of each kind left out
  std::vector<std::string> faults_;
  std::set<std::string> faultFolders_;
  long leftOut_ = 0;  // outside Tesseract's places and the loader's thread-local data
  size_t runs_ = 0;   // the runs given folders so far
  // The loader's allocations of thread-local data that runs died of.
  std::set<std::string> loaderDeaths_;
};

bool HaveTheTools() {
  return HaveTool("pdfimages") && HaveTool("pdftotext") && HaveTool("pdfinfo") && HaveTool("nm") &&
         HaveTool("qpdf");
}

class AllocationSweep : public ::testing::TestWithParam<SweepJob> {
 protected:
  ScratchDir dir_{"allocsweep"};
};

TEST_P(AllocationSweep, EachFailedAllocationFailsTheJobOrChangesNothing) {
  const SweepJob& job = GetParam();
  ASSERT_TRUE(HaveTheTools()) << "needs poppler-utils, qpdf and binutils";
  JobSweep sweep(job, dir_.path());
  ASSERT_TRUE(sweep.runReference(job.stride > 1));
  ASSERT_GT(sweep.reference().counted, 0)
      << "the preload library counted nothing: " << sweep.reference().output;
  std::string about;
  std::vector<Point> points;
  for (long n : PointsOf(job, sweep.reference().counted, sweep.plan(), &about)) points.push_back(Point{n});
  // The runs take the reference's road: an allocation that the plan names
  // as the first or the last of a call path fails on that path.
  std::map<long, const PlanPath*> named;
  for (const PlanPath& path : sweep.plan()) {
    named[path.first] = &path;
    named[path.last] = &path;
  }
  std::mutex mutex;
  std::vector<std::string> strayed;
  size_t checked = 0;
  sweep.run(points, [&](size_t index, const ChildRun& run, const std::string& base) {
    auto found = named.find(points[index].nth);
    if (found == named.end() || !run.failed) return;
    std::vector<Frame> site, planned;
    for (const Frame& frame : lanterntest::ReadStack(base + "/site"))
      if (!IsModule(frame.module, "fail_alloc")) site.push_back(frame);
    for (const Frame& frame : found->second->frames)
      if (!IsModule(frame.module, "fail_alloc")) planned.push_back(frame);
    bool same = !site.empty() && !planned.empty();
    for (size_t i = 0; same && i < std::min(site.size(), planned.size()); ++i)
      same = site[i].module == planned[i].module && site[i].offset == planned[i].offset;
    std::lock_guard<std::mutex> lock(mutex);
    ++checked;
    if (!same) strayed.push_back(Describe(points[index]) + ":\n" + DescribeStack(base + "/site"));
  });
  if (checked > 0)
    std::printf("%zu of %zu runs at allocations that the plan names failed on the named call path\n",
                checked - strayed.size(), checked);
  EXPECT_TRUE(strayed.empty()) << strayed.size() << " of " << checked
                               << " runs failed another allocation than the plan names, such as "
                               << (strayed.empty() ? std::string() : strayed.front());
  sweep.report(std::to_string(sweep.reference().counted) + " allocations of at least " +
                   std::to_string(job.minimum) + " bytes" +
                   (job.fromLoad ? " from the library's loading" : "") +
                   (about.empty() ? "" : " (" + about + ")"),
               points.size());
}

// The return address in our code nearest to where an allocation was made:
// the place in our code that the allocation's failure comes back to first.
std::string NearestOfOurs(const std::vector<Frame>& frames) {
  for (const Frame& frame : frames)
    if (IsModule(frame.module, "libquire") || IsModule(frame.module, "libtessocr"))
      return frame.module + " " + std::to_string(frame.offset);
  return std::string();
}

class CleanupAllocationSweep : public AllocationSweep {};

// A failure while a failure is cleaned up: after a first failure at each
// place of our code that an allocation's failure comes back to (the first
// allocation of each), every call path of the clean-up that follows is
// failed once, as the second failure.
TEST_P(CleanupAllocationSweep, EachSecondFailureFailsTheJobOrChangesNothing) {
  const SweepJob& job = GetParam();
  ASSERT_TRUE(HaveTheTools()) << "needs poppler-utils, qpdf and binutils";
  JobSweep sweep(job, dir_.path());
  ASSERT_TRUE(sweep.runReference(true));
  std::map<std::string, long> firstOf;  // our return address -> its first allocation
  for (const PlanPath& path : sweep.plan()) {
    const std::string ours = NearestOfOurs(path.frames);
    if (ours.empty()) continue;
    auto found = firstOf.find(ours);
    if (found == firstOf.end() || path.first < found->second) firstOf[ours] = path.first;
  }
  std::vector<Point> firsts;
  for (const auto& entry : firstOf) firsts.push_back(Point{entry.second, 0, 0, true});
  std::sort(firsts.begin(), firsts.end(), [](const Point& a, const Point& b) { return a.nth < b.nth; });
  // The first failures, each run with the call paths of its clean-up: of a
  // run that failed for it, what it did after the failure. (A run whose
  // first failure changed nothing goes on with its job, which is no
  // clean-up; a run that died has none.)
  std::vector<std::vector<PlanPath>> cleanups(firsts.size());
  sweep.run(firsts, [&cleanups](size_t index, const ChildRun& run, const std::string& base) {
    if (run.finished && run.result == -2) cleanups[index] = ReadPlan(base + "/plan");
  });
  std::vector<Point> seconds;
  std::set<std::string> failed;
  for (size_t i = 0; i < firsts.size(); ++i)
    for (const PlanPath& path : cleanups[i])
      if (path.first > firsts[i].nth && failed.insert(path.key).second)
        seconds.push_back(Point{firsts[i].nth, path.first - firsts[i].nth});
  ASSERT_FALSE(seconds.empty()) << "no clean-up after any failure";
  // Each second failure lies on the road its first failure's run took: on
  // one thread, a run that ends without it took a shorter road through its
  // clean-up (or another road to its first failure). On more threads the
  // threads' allocations interleave differently from run to run, and the
  // runs are only counted. A run that died is judged where it died.
  std::mutex mutex;
  size_t seconded = 0;
  std::vector<std::string> missed;
  sweep.run(seconds, [&](size_t index, const ChildRun& run, const std::string&) {
    if (!run.finished) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (run.failed >= 2)
      ++seconded;
    else
      missed.push_back(Describe(seconds[index]) + ": " + std::to_string(run.failed) + " failed, result " +
                       std::to_string(run.result));
  });
  std::printf("%zu of %zu runs failed their second allocation\n", seconded, seconds.size());
  if (job.threads == 1) {
    EXPECT_TRUE(missed.empty()) << missed.size()
                                << " runs ended without their planned second failure, such as "
                                << (missed.empty() ? std::string() : missed.front());
  }
  sweep.report(std::to_string(firsts.size()) + " places of ours that a failure comes back to, " +
                   std::to_string(seconds.size()) + " call paths of their clean-up failed",
               firsts.size() + seconds.size());
}

class AddressSpaceCapSweep : public AllocationSweep {};

// The job under address-space limits from half of what it needs to all of
// it, in 30 steps. What it needs is the smallest limit (to 1 %) under which
// it succeeded, searched from the peak of its run without a limit: the
// peak alone says little, as the C library reserves room for each thread's
// allocations that it can do without.
TEST_P(AddressSpaceCapSweep, EachCapFailsTheJobOrChangesNothing) {
  const SweepJob& job = GetParam();
  ASSERT_TRUE(HaveTheTools()) << "needs poppler-utils, qpdf and binutils";
  JobSweep sweep(job, dir_.path());
  ASSERT_TRUE(sweep.runReference(false));
  const long peak = sweep.reference().grewKb;
  ASSERT_GT(peak, 1024) << sweep.reference().output;
  long low = 0, high = peak + peak / 10;
  auto succeeds = [&](long capKb) {
    bool done = false;
    sweep.run({Point{0, 0, capKb}}, [&done](size_t, const ChildRun& run, const std::string&) {
      done = run.finished && run.result == 0;
    });
    return done;
  };
  for (int more = 0; more < 3 && !succeeds(high); ++more) high += peak / 2;
  while (high - low > peak / 100) {
    const long middle = (low + high) / 2;
    (succeeds(middle) ? high : low) = middle;
  }
  const long need = high;
  constexpr int kSteps = 30;
  std::vector<Point> points;
  for (int step = 0; step < kSteps; ++step)
    points.push_back(Point{0, 0, need / 2 + need / 2 * step / (kSteps - 1)});
  sweep.run(points);
  sweep.report("address space caps from " + std::to_string(need / 2) + " to " + std::to_string(need) +
                   " KB (its peak without a cap " + std::to_string(peak) + " KB)",
               points.size());
}

std::string JobName(const ::testing::TestParamInfo<SweepJob>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Jobs, AllocationSweep, ::testing::ValuesIn(kJobs), JobName);
INSTANTIATE_TEST_SUITE_P(Jobs, CleanupAllocationSweep, ::testing::ValuesIn(kCleanupJobs), JobName);
INSTANTIATE_TEST_SUITE_P(Jobs, AddressSpaceCapSweep, ::testing::ValuesIn(kCappedJobs), JobName);

}  // namespace
