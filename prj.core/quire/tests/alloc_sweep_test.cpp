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
// whole. Another takes the real plug-in at every size: the hundreds of
// thousands of allocations of Tesseract's set-up are too many to fail one by
// one, so each of their call paths is failed at its first and at its last
// allocation, and the rest of the job at a stride.
//
// A run that dies is a fault of ours unless it died in one of the places of
// other libraries that the README lists (ExcusedPlaces): judged by the
// functions of the other library on the stack where it died, or, for a death
// through std::terminate, by the function that let the exception out. A run
// that hangs is never left out, and only a few may be left out at all.
//
// The failures come from a preload library (fail_alloc.c); AddressSanitizer
// replaces the allocator itself, so this program is built only without it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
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

// The bytes of a document with what differs from one run to the next (its
// dates and identifiers, all of fixed length) blanked out: two runs whose
// documents read the same here hold the same page images, text and
// information, without asking the outside tools. Documents that differ are
// compared by Contents.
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
  for (size_t at = pdf.find("(D:"); at != std::string::npos; at = pdf.find("(D:", at + 1)) blank(at, 24, isDigit);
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

bool MentionsMemory(const std::vector<std::string>& errors) {
  for (const std::string& e : errors) {
    std::string lower = e;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower.find("memory ran out") != std::string::npos) return true;
  }
  return false;
}

// One frame of a stack that the preload library or the driver wrote: the
// module and the return address within it.
struct Frame {
  std::string module;
  unsigned long offset = 0;
};

// The frames of a stack written by the preload library, innermost first.
std::vector<Frame> StackFrames(const std::string& file) {
  std::vector<Frame> frames;
  std::istringstream lines(ReadFile(file));
  std::string line;
  while (std::getline(lines, line)) {
    Frame frame;
    std::istringstream fields(line);
    std::string offset;
    if (!(fields >> frame.module >> offset)) continue;
    frame.offset = std::stoul(offset, nullptr, 16);
    frames.push_back(frame);
  }
  return frames;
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

bool IsOurs(const std::string& module) {
  for (const char* name : {"libquire", "libtessocr", "libcannedocr", "alloc_fault_job"})
    if (IsModule(module, name)) return true;
  return false;
}

// The functions of a module, by address, as `nm` lists them: all of our own
// modules', the exported ones of the system's libraries; read once a module.
class Symbols {
 public:
  // The demangled name of the function that holds the return address, or
  // empty text when none of the listed ones does.
  std::string functionAt(const Frame& frame) {
    const std::vector<Symbol>& symbols = of(frame.module);
    const unsigned long at = frame.offset - 1;  // inside the call
    auto it = std::upper_bound(symbols.begin(), symbols.end(), at,
                               [](unsigned long address, const Symbol& s) { return address < s.address; });
    if (it == symbols.begin()) return std::string();
    --it;
    return at < it->address + it->size ? it->name : std::string();
  }

  // A return address inside the first function whose name starts with
  // name, or a frame without a module when there is none.
  Frame inside(const std::string& module, const std::string& name) {
    for (const Symbol& symbol : of(module))
      if (symbol.name.compare(0, name.size(), name) == 0 && symbol.size > 1) return {module, symbol.address + 2};
    return {};
  }

 private:
  struct Symbol {
    unsigned long address = 0, size = 0;
    std::string name;
  };

  const std::vector<Symbol>& of(const std::string& module) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = modules_.find(module);
    if (found != modules_.end()) return found->second;
    std::vector<Symbol>& symbols = modules_[module];
    // Our own modules keep their full symbol table; the system's libraries
    // only their exported functions.
    std::string listed = RunCommand("nm -C --defined-only -S " + Quote(module) + " 2>/dev/null").out;
    if (listed.empty()) listed = RunCommand("nm -D -C --defined-only -S " + Quote(module) + " 2>/dev/null").out;
    std::istringstream lines(listed);
    std::string line;
    while (std::getline(lines, line)) {
      // "ADDRESS SIZE TYPE NAME"; symbols without a size have no SIZE.
      std::istringstream fields(line);
      std::string address, size, type;
      if (!(fields >> address >> size >> type) || size.size() == 1) continue;
      if (type != "T" && type != "t" && type != "W" && type != "i") continue;
      Symbol symbol;
      symbol.address = std::stoul(address, nullptr, 16);
      symbol.size = std::stoul(size, nullptr, 16);
      std::getline(fields >> std::ws, symbol.name);
      symbols.push_back(symbol);
    }
    std::sort(symbols.begin(), symbols.end(),
              [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    return symbols;
  }

  std::mutex mutex_;
  std::map<std::string, std::vector<Symbol>> modules_;
};

Symbols& FunctionNames() {
  static Symbols symbols;
  return symbols;
}

// The places in other libraries where a failed allocation ends the process
// and this library cannot help it without reworking the design: the README's
// list of them. A place is a library and the functions of it (any one of
// them among the dying stack's frames of other libraries) that make the
// place, and where named, the library of the innermost of those frames; a
// death through std::terminate is matched by the function that let the
// exception out. Deaths in Tesseract's places are bound to the call paths of
// its set-up and recognition, each of which dies whenever it is failed;
// only the others must stay rare.
struct ExcusedPlace {
  const char* what;  // as the README words it
  std::vector<const char*> libraries;
  std::vector<const char*> functions;
  std::vector<const char*> innermost = {};  // any library when empty
  bool throughTerminate = false;
  bool inTesseract = false;
};

const std::vector<ExcusedPlace>& ExcusedPlaces() {
  static const std::vector<ExcusedPlace> places = {
      {"the PDF library while the job's document is set up",
       {"libpodofo"},
       {"PoDoFo::PdfStreamedDocument::Init", "PoDoFo::PdfStreamedDocument::PdfStreamedDocument"}},
      {"OpenJPEG's encoder", {"libopenjp2"}, {"opj_start_compress", "opj_encode", "opj_end_compress"}},
      {"the OpenMP runtime making a thread team for Tesseract's own parallel loops",
       {"libtesseract"},
       {"tesseract::"},
       {"libgomp"},
       false,
       true},
      {"the OpenMP runtime making the job's thread team", {"libgomp"}, {"GOMP_parallel"}, {"libgomp"}},
      {"Tesseract's layout analysis, image finding and thresholding, and Leptonica's unchecked small "
       "allocations in them",
       {"libtesseract", "liblept"},
       {"tesseract::TessBaseAPI::FindLines", "tesseract::TessBaseAPI::Threshold",
        "tesseract::ImageThresholder::", "tesseract::OtsuThreshold", "tesseract::Textord::",
        "tesseract::ColumnFinder::", "tesseract::ImageFind::", "tesseract::TextlineProjection::",
        "tesseract::Tesseract::SegmentPage", "tesseract::Tesseract::AutoPageSeg",
        "tesseract::Tesseract::SetupPageSegAndDetectOrientation"},
       {},
       false,
       true},
      {"Tesseract's constructor (Leptonica's bitmap font)",
       {"libtesseract", "liblept"},
       {"tesseract::Tesseract::Tesseract"},
       {},
       false,
       true},
      {"Tesseract's data loading, through libarchive, which ends the process",
       {"libarchive", "libtesseract"},
       {"tesseract::TessdataManager::LoadArchiveFile"},
       {},
       false,
       true},
      {"Tesseract's line images and their pre-scaling",
       {"libtesseract", "liblept", "libpng"},
       {"tesseract::ImageData::SetPixInternal", "tesseract::ImageData::PreScale",
        "tesseract::Tesseract::GetRectImage", "tesseract::Input::PrepareLSTMInputs",
        "tesseract::NetworkIO::Randomize"},
       {},
       false,
       true},
      {"Tesseract's destructors and iterators, which fail again while the failure unwinds",
       {"libtesseract"},
       {"tesseract::BBGrid", "tesseract::TableFinder::~TableFinder", "tesseract::PageIterator::",
        "tesseract::ColumnFinder::~ColumnFinder"},
       {},
       true,
       true},
  };
  return places;
}

// The place of the README that frames (the other libraries' frames of a
// dying stack, innermost first) lie in, or null.
const ExcusedPlace* ExcusedPlaceOf(const std::vector<Frame>& frames, bool throughTerminate) {
  for (const ExcusedPlace& place : ExcusedPlaces()) {
    if (throughTerminate != place.throughTerminate || frames.empty()) continue;
    bool innermost = place.innermost.empty();
    for (const char* name : place.innermost) innermost = innermost || IsModule(frames.front().module, name);
    if (!innermost) continue;
    for (const Frame& frame : frames) {
      bool library = false;
      for (const char* name : place.libraries) library = library || IsModule(frame.module, name);
      if (!library) continue;
      const std::string function = FunctionNames().functionAt(frame);
      for (const char* name : place.functions)
        if (function.find(name) != std::string::npos) return &place;
    }
  }
  return nullptr;
}

// The libraries whose thread-local data the loader allocates for a program
// that loads this library with dlopen (README).
bool HasThreadLocalDataOfItsOwn(const std::string& module) {
  for (const char* name : {"libpodofo", "libjpeg", "libuuid"})
    if (IsModule(module, name)) return true;
  return false;
}

std::string NameOf(const std::string& module) { return module.substr(module.find_last_of('/') + 1); }

// What became of a run that did not finish: none for a fault, else the
// place of the README where it died (its text in why). Where it died is:
// - for a death through std::terminate, the function that let the exception
//   out (letOut, written by the driver);
// - else the innermost frame outside the machinery on the stack that the
//   preload library wrote as the process died, and the frames of other
//   libraries around it up to the first of ours;
// - when no stack was written, the loader ended the process without a trace,
//   which it does when it cannot allocate a library's thread-local data (in
//   a library loaded with dlopen, on the data's first use in each thread):
//   that is where the failed allocation itself was made, inside the loader,
//   on behalf of the module that reached for its data.
struct LeftOut {
  bool left = false;
  bool inTesseract = false;
  std::string why;
};

LeftOut LeftOutBecause(const ChildRun& run, const std::string& site, const std::string& death,
                       const std::string& letOut) {
  LeftOut out;
  if (run.timedOut) return out;  // a hang is never left out
  const ExcusedPlace* place = nullptr;
  std::string how;
  const std::vector<Frame> thrown = StackFrames(letOut);
  const std::vector<Frame> died = StackFrames(death);
  if (!thrown.empty()) {
    if (!IsOurs(thrown.front().module)) place = ExcusedPlaceOf(thrown, true);
    how = "let out in ";
  } else if (!died.empty()) {
    std::vector<Frame> theirs;
    for (const Frame& frame : died) {
      // The driver's exit() passes a library's exit straight on.
      if (IsModule(frame.module, "alloc_fault_job") && FunctionNames().functionAt(frame) == "exit") continue;
      if (IsOurs(frame.module)) break;
      if (!IsMachinery(frame.module)) theirs.push_back(frame);
    }
    place = ExcusedPlaceOf(theirs, false);
    how = "died in ";
  } else {
    bool inLoader = false;
    for (const Frame& frame : StackFrames(site)) {
      if (IsModule(frame.module, "fail_alloc") || IsModule(frame.module, "libc.so")) continue;
      if (IsModule(frame.module, "ld-linux")) {
        inLoader = true;
        continue;
      }
      if (inLoader && HasThreadLocalDataOfItsOwn(frame.module)) {
        out.left = true;
        out.why = "the loader could not allocate the thread-local data of " + NameOf(frame.module);
      }
      break;
    }
    return out;
  }
  if (place == nullptr) return out;
  out.left = true;
  out.inTesseract = place->inTesseract;
  out.why = how + place->what;
  return out;
}

// Where each function of the stacks of a run's death lies, for the report
// of a fault.
std::string DescribeStack(const std::string& file) {
  std::string text;
  for (const Frame& frame : StackFrames(file)) {
    if (IsMachinery(frame.module)) continue;
    const std::string function = FunctionNames().functionAt(frame);
    text += "  " + NameOf(frame.module) + " " + (function.empty() ? "?" : function.substr(0, 160)) + "\n";
  }
  return text;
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
                  {kOcrProxy, "cannedocr"},
                  {QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kTitle), "A title"},
                  {QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kSubject), "A subject"},
                  {QuireKeys::Path(QuireKeys::kPdfaOptions, QuireKeys::kAuthor), "An author"}}),
     0,
     true,
     true,
     "CANNEDOCR_REPLY='{\"@0@\":[[\"eng\",[10,40,120,40,16],\"Recognised\"]]}'"},
    // A short printed page recognised by the real plug-in, allocations of
    // every size from the moment the library is loaded: Tesseract's set-up
    // by its call paths, the rest at a stride.
    {"PrintedPageWithTextEverySize",
     {"scans/phototestrot.tif"},
     {{kOcrProxy, "tessocr"}},
     0,
     true,
     false,
     "",
     199},
};

// The allocations a job's sweep fails, from the call paths of its run
// without a failure (fail_alloc.c's plan): for a stride above 1, the first
// and the last allocation of each call path that starts in the plug-in's
// set-up (from the plug-in's first allocation to the last one made inside
// Tesseract's data loading), and every stride-th one outside that set-up.
std::vector<long> PointsOf(const SweepJob& job, long counted, const std::string& plan, std::string* about) {
  std::vector<long> points;
  if (job.stride <= 1) {
    for (long n = 1; n <= counted; ++n) points.push_back(n);
    return points;
  }
  struct Path {
    long first = 0, last = 0;
    bool plugin = false, dataLoading = false;
  };
  std::vector<Path> paths;
  std::istringstream lines(ReadFile(plan));
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "full") ADD_FAILURE() << "the plan's table of call paths overflowed";
    std::istringstream fields(line);
    Path path;
    if (!(fields >> path.first >> path.last)) continue;
    Frame frame;
    std::string offset;
    while (fields >> frame.module >> offset) {
      frame.offset = std::stoul(offset, nullptr, 16);
      if (IsModule(frame.module, "libtessocr")) path.plugin = true;
      if (IsModule(frame.module, "libtesseract") &&
          FunctionNames().functionAt(frame).find("tesseract::TessBaseAPI::Init(") != std::string::npos)
        path.dataLoading = true;
    }
    paths.push_back(path);
  }
  long setUpStart = counted + 1, setUpEnd = 0;
  for (const Path& path : paths) {
    if (path.plugin) setUpStart = std::min(setUpStart, path.first);
    if (path.dataLoading) setUpEnd = std::max(setUpEnd, path.last);
  }
  EXPECT_LT(setUpStart, setUpEnd) << "no call path through Tesseract's data loading in " << paths.size();
  std::set<long> chosen;
  size_t setUpPaths = 0;
  for (const Path& path : paths) {
    if (path.first < setUpStart || path.first > setUpEnd) continue;
    ++setUpPaths;
    chosen.insert(path.first);
    chosen.insert(path.last);
  }
  for (long n = 1; n <= counted; n += job.stride)
    if (n < setUpStart || n > setUpEnd) chosen.insert(n);
  points.assign(chosen.begin(), chosen.end());
  *about = "set-up " + std::to_string(setUpStart) + " to " + std::to_string(setUpEnd) + " with " +
           std::to_string(setUpPaths) + " call paths of " + std::to_string(paths.size()) + ", " +
           std::to_string(points.size()) + " allocations failed";
  return points;
}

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

  // Runs the driver once, in folder base; the preload library writes the
  // failing allocation's stack to base/site and, when the process dies,
  // where it died to base/death, and the driver writes to base/letout which
  // function let out an exception that ended the process. A run that counts
  // (nth 0) writes the call paths to base/plan. (The runs of the sweep go
  // through DriverServer, into the same files.)
  CommandResult RunChild(const SweepJob& job, const std::string& jobFile, long nth, const std::string& base) {
    return RunCommand(std::string(job.environment) + " OMP_NUM_THREADS=1 LANTERN_FAIL_ALLOC_SITE=" +
                      Quote(base + "/site") + " LANTERN_FAIL_ALLOC_DEATH=" + Quote(base + "/death") +
                      " LANTERN_TERMINATE_FRAME=" + Quote(base + "/letout") +
                      (nth == 0 ? " LANTERN_FAIL_ALLOC_PLAN=" + Quote(base + "/plan") : std::string()) +
                      " LD_PRELOAD=" + Quote(Preload()) + " timeout -k 10 300 " + Quote(Driver()) + " " +
                      Quote(jobFile) + " " + std::to_string(nth) + " " + std::to_string(job.minimum) +
                      (job.fromLoad ? " load" : " job") + " 2>/dev/null");
  }

  // The command that starts a driver serving the job's runs.
  std::string ServeCommand(const SweepJob& job) {
    return std::string(job.environment) + " OMP_NUM_THREADS=1 LD_PRELOAD=" + Quote(Preload()) + " exec " +
           Quote(Driver()) + " --serve " + std::to_string(job.minimum) + (job.fromLoad ? " load" : " job") +
           " 2>/dev/null";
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

  // Runs allocation nth of the job in folder (its job file "job"); the
  // child's exit status and its report, or status -1 when the driver is
  // gone.
  CommandResult run(long nth, const std::string& folder) {
    CommandResult result;
    char line[64];
    if (pid_ <= 0 || to_ == nullptr || from_ == nullptr ||
        std::fprintf(to_, "%ld %s\n", nth, folder.c_str()) < 0 || std::fflush(to_) != 0 ||
        std::fgets(line, sizeof line, from_) == nullptr)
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

// Whether the folder holds a hidden file (a partial file left behind).
bool HoldsHiddenFile(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().filename().string()[0] == '.') return true;
  return false;
}

TEST_P(AllocationSweep, EachFailedAllocationFailsTheJobOrChangesNothing) {
  const SweepJob& job = GetParam();
  ASSERT_TRUE(HaveTool("pdfimages") && HaveTool("pdftotext") && HaveTool("pdfinfo") && HaveTool("nm"))
      << "needs poppler-utils and binutils";

  // The run without a failure: what every other run must write again, and
  // how many allocations there are to fail.
  const std::string baselinePdf = dir_.file("baseline.pdf");
  const std::string baselineImage = dir_.file("baseline.png");
  const std::string baselineJob = WriteJob(job, baselinePdf, baselineImage, dir_.file("baseline.job"));
  const ChildRun baseline = ParseRun(RunChild(job, baselineJob, 0, dir_.path()));
  ASSERT_TRUE(baseline.finished) << baseline.output;
  ASSERT_EQ(0, baseline.result) << baseline.output;
  ASSERT_GT(baseline.counted, 0) << "the preload library counted nothing: " << baseline.output;
  const std::string expected = Output(job, baselinePdf, baselineImage, dir_.file("baseline.images"));
  const std::string expectedBytes = WithoutDatesAndIdentifiers(ReadFile(baselinePdf));
  const std::string expectedImage = job.pageImage ? ReadFile(baselineImage) : std::string();
  ASSERT_NE(std::string::npos, expected.find(".")) << "the document has no page images";
  if (job.environment[0] != '\0') {
    ASSERT_NE(std::string::npos, expected.find("Recognised")) << "the stand-in plug-in's word is missing";
  }
  std::string about;
  const std::vector<long> points = PointsOf(job, baseline.counted, dir_.file("plan"), &about);

  const std::string earlier = "%PDF-1.4\n% the earlier document, which a failed job must keep\n";
  const std::string earlierImage = "the earlier page image, which a failed job must keep\n";
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::map<std::string, int> tally;
  std::map<std::string, std::string> examples;  // a run of each kind left out, for the report
  std::vector<std::string> faults;
  int leftOut = 0;  // outside Tesseract's places
  auto worker = [&]() {
    DriverServer server(ServeCommand(job));
    for (size_t index = next++; index < points.size(); index = next++) {
      const long n = points[index];
      const std::string base = dir_.file("run" + std::to_string(n));
      std::filesystem::create_directories(base);
      const std::string pdf = base + "/out.pdf";
      const std::string image = base + "/page.png";
      WriteFile(pdf, earlier);
      if (job.pageImage) WriteFile(image, earlierImage);
      WriteJob(job, pdf, image, base + "/job");
      const ChildRun run = ParseRun(server.run(n, base));
      std::string kind, fault;
      bool left = false, rare = false;
      if (!run.finished) {
        const LeftOut why = LeftOutBecause(run, base + "/site", base + "/death", base + "/letout");
        left = why.left;
        rare = left && !why.inTesseract;
        kind = why.why;
        if (!left) {
          kind = run.timedOut ? "hung" : "crashed";
          fault = run.timedOut ? "did not end" : "ended without its report";
          fault += "\nwhere the allocation failed:\n" + DescribeStack(base + "/site") +
                   "where it died:\n" + DescribeStack(base + "/death") +
                   "what let an exception out:\n" + DescribeStack(base + "/letout");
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
        if (HoldsHiddenFile(base)) fault = "-2 but a partial file was left behind";
        if (!fault.empty()) fault += "\nwhere the allocation failed:\n" + DescribeStack(base + "/site");
      } else if (run.result == 0) {
        kind = run.failed ? "succeeded after the failure" : "the allocation was not reached";
        const bool same = WithoutDatesAndIdentifiers(ReadFile(pdf)) == expectedBytes &&
                          (!job.pageImage || ReadFile(image) == expectedImage);
        if (!same && Output(job, pdf, image, base + "/images") != expected) {
          fault = "result 0 with another output\nwhere the allocation failed:\n" + DescribeStack(base + "/site");
        }
      } else {
        kind = "other result";
        fault = "result " + std::to_string(run.result);
      }
      std::string example;
      if (left) {
        example = "allocation " + std::to_string(n) + "\n";
        for (const char* part : {"site", "death", "letout"}) {
          const std::string stack = DescribeStack(base + "/" + part);
          if (!stack.empty()) example += std::string(part) + ":\n" + stack;
        }
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++tally[kind];
      if (left) {
        if (rare) ++leftOut;
        examples.emplace(kind, example);
      }
      if (!fault.empty()) {
        faults.push_back("allocation " + std::to_string(n) + ": " + fault + "\n" + run.output);
      } else {
        std::error_code error;
        std::filesystem::remove_all(base, error);
      }
    }
  };
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();

  std::ostringstream counts;
  counts << job.name << ": " << baseline.counted << " allocations of at least " << job.minimum << " bytes"
         << (job.fromLoad ? " from the library's loading" : "") << (about.empty() ? "" : " (" + about + ")");
  for (const auto& entry : tally) counts << "; " << entry.first << ": " << entry.second;
  std::printf("%s\n", counts.str().c_str());
  for (const auto& example : examples) std::printf("%s: %s", example.first.c_str(), example.second.c_str());
  RecordProperty("counts", counts.str());
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  // Leaving runs out is for the faults of other libraries in their known
  // places, not a way past a fault that many allocations reach: outside
  // Tesseract, whose places die on every call path through them, they
  // stay rare.
  EXPECT_LE(leftOut, std::max<long>(3, long(points.size()) / 100)) << counts.str();
}

// The path of a loaded module whose file name holds name.
std::string LoadedModule(const char* name) {
  struct Search {
    const char* name;
    std::string path;
  } search{name, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, s->name) == nullptr) return 0;
        s->path = info->dlpi_name;
        return 1;
      },
      &search);
  return search.path;
}

// The sweep's judge on stacks made of real functions of the libraries: a
// death is excused only in a place the README lists, not anywhere in the
// library, and a death through std::terminate by the function that let the
// exception out, whatever threw it.
TEST(AllocationSweepJudge, ExcusesOnlyListedPlacesAndJudgesTerminateByWhatLetTheExceptionOut) {
  ScratchDir dir("sweepjudge");
  ASSERT_NE(dlopen("libtesseract.so.5", RTLD_LAZY | RTLD_GLOBAL), nullptr) << dlerror();
  const std::string podofo = LoadedModule("libpodofo"), tesseract = LoadedModule("libtesseract"),
                    quire = LoadedModule("libquire");
  ASSERT_FALSE(podofo.empty() || tesseract.empty() || quire.empty());
  Symbols& symbols = FunctionNames();
  const Frame setUp = symbols.inside(podofo, "PoDoFo::PdfStreamedDocument::Init(");
  const Frame page = symbols.inside(podofo, "PoDoFo::PdfPage::PdfPage(");
  const Frame unwinding = symbols.inside(tesseract, "tesseract::TableFinder::~TableFinder(");
  const Frame engine = symbols.inside(tesseract, "tesseract::TessBaseAPI::~TessBaseAPI(");
  const Frame ours = symbols.inside(quire, "QuireProcessCallback");
  for (const Frame& frame : {setUp, page, unwinding, engine, ours}) ASSERT_FALSE(frame.module.empty());
  auto write = [&dir](const char* name, const std::vector<Frame>& frames) {
    std::string text;
    for (const Frame& frame : frames) {
      char offset[32];
      std::snprintf(offset, sizeof offset, " 0x%lx\n", frame.offset);
      text += frame.module + offset;
    }
    WriteFile(dir.file(name), text);
    return dir.file(name);
  };
  const Frame abort = {LoadedModule("libc.so"), 0x1000};
  const struct {
    const char* what;
    std::vector<Frame> died, letOut;
    bool timedOut, left;
  } cases[] = {
      {"a death in the PDF library's set-up", {abort, setUp, ours}, {}, false, true},
      {"a death elsewhere in the PDF library", {abort, page, ours}, {}, false, false},
      {"a death in our code", {abort, ours, setUp}, {}, false, false},
      {"an exception from the PDF library that our code let out", {abort, setUp, ours}, {ours}, false, false},
      {"an exception that Tesseract let out while unwinding", {abort, page, ours}, {unwinding}, false, true},
      {"an exception that another destructor of Tesseract let out", {abort, page, ours}, {engine}, false, false},
      {"a run that hung", {}, {}, true, false},
  };
  for (const auto& c : cases) {
    ChildRun run;
    run.timedOut = c.timedOut;
    const LeftOut judged = LeftOutBecause(run, write("site", {}), write("death", c.died), write("letout", c.letOut));
    EXPECT_EQ(judged.left, c.left) << c.what << ": " << judged.why;
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, AllocationSweep, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<SweepJob>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
