// The judge of the allocation sweeps: the README's places where a failed
// allocation ends the process, and the reading of a dead run's stacks that
// finds whether it died in one of them.
#include "sweep_judge.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "libtiff_directory_faults.h"
#include "outside_tools.h"

namespace sweepjudge {

using lanterntest::Quote;
using lanterntest::RunCommand;

bool IsModule(const std::string& module, const char* name) { return module.find(name) != std::string::npos; }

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

std::string Symbols::functionAt(const Frame& frame) {
  const std::vector<Symbol>& symbols = of(frame.module);
  const unsigned long at = frame.offset - 1;  // inside the call
  auto it = std::upper_bound(symbols.begin(), symbols.end(), at,
                             [](unsigned long address, const Symbol& s) { return address < s.address; });
  if (it == symbols.begin()) return std::string();
  --it;
  return at < it->address + it->size ? it->name : std::string();
}

Frame Symbols::inside(const std::string& module, const std::string& name) {
  for (const Symbol& symbol : of(module))
    if (symbol.name.compare(0, name.size(), name) == 0 && symbol.size > 1)
      return {module, symbol.address + 2};
  return {};
}

const std::vector<Symbols::Symbol>& Symbols::of(const std::string& module) {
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

Symbols& FunctionNames() {
  static Symbols symbols;
  return symbols;
}

std::string NameOf(const std::string& module) { return module.substr(module.find_last_of('/') + 1); }

namespace {

// How a process ended.
enum class Death {
  Signal,       // a fatal signal (a crash, or abort())
  Exit,         // a library called exit()
  Terminate,    // std::terminate: an exception left a function that may not throw
  Initialiser,  // std::terminate: an initialiser that the loader ran threw
};

// The places in other libraries where a failed allocation ends the process
// and this library cannot help it without reworking the design: the README's
// list of them, each as narrow as its words there. A place is a way of
// dying, the libraries and their functions that make the place (any one of
// those functions among the dying stack's frames of other libraries; for a
// death through std::terminate, the function that let the exception out),
// and where named, the library of the innermost of those frames. The failed
// allocation must lie in the place too: its own stack's frames of other
// libraries match the same test, or the one given for it. Deaths in
// Tesseract's places are bound to the call paths of its set-up and
// recognition, each of which dies whenever it is failed; only the others
// must stay rare.
struct ExcusedPlace {
  const char* what;  // as the README words it
  Death death;
  std::vector<const char*> libraries;
  std::vector<const char*> functions;
  std::vector<const char*> innermost = {};  // any library when empty
  bool inTesseract = false;
  // Where the failed allocation lies, when not in the place itself: frames
  // of these libraries running one of these functions.
  std::vector<const char*> siteLibraries = {};
  std::vector<const char*> siteFunctions = {};
  // Functions of which one must also be on the frames (none when empty).
  std::vector<const char*> within = {};
  // The failed allocation's stack is searched whole, our frames too: the
  // allocation was ours, made where the other library called our code.
  bool siteAmongAllFrames = false;
  // Under an address-space limit the place ends the process also where no
  // allocation failed: a thread's stack is mapped, not allocated.
  bool withoutAllocationUnderCap = false;
  // The place fails again while an earlier failure unwinds: the later of a
  // run's failures lies in it, made while the earlier one's exception was
  // still on its way up the stack (the driver's letout.unwinding).
  bool whileUnwinding = false;
  // Where the failed allocation lies, when the place names it by more than
  // its functions: true for the frames of one of the place's allocations.
  bool (*siteIs)(const std::vector<Frame>&) = nullptr;
};

const std::vector<ExcusedPlace>& ExcusedPlaces() {
  static const std::vector<ExcusedPlace> places = {
      {"the PDF library while the job's document is set up",
       Death::Signal,
       {"libpodofo"},
       {"PoDoFo::PdfStreamedDocument::Init", "PoDoFo::PdfStreamedDocument::PdfStreamedDocument"}},
      {"the PDF library while the job's document is set up, whose document allocates as it is torn down (its "
       "list of objects copies its observers, among them the writer that was being made)",
       Death::Terminate,
       {"libpodofo"},
       {"PoDoFo::PdfVecObjects::~PdfVecObjects", "PoDoFo::PdfDocument::~PdfDocument"},
       {},
       false,
       {"libpodofo"},
       {"PoDoFo::PdfStreamedDocument::Init"},
       {},
       true},
      {"libtiff as it reads a TIFF file's directory, which two of its allocations leave, when they fail, "
       "with pointers that it (or libjpeg, reading a JPEG-coded page's tables) then uses or frees",
       Death::Signal,
       {"libtiff"},
       {"TIFFReadDirectory", "TIFFFreeDirectory"},
       {"libtiff", "libjpeg"},
       false,
       {},
       {},
       {},
       false,
       false,
       false,
       lanterntest::LeavesLibtiffDirectoryBroken<std::vector<Frame>>},
      {"OpenJPEG's encoder",
       Death::Signal,
       {"libopenjp2"},
       {"opj_start_compress", "opj_encode", "opj_end_compress"}},
      // Before the job's team: Tesseract's teams are made inside the job's.
      {"the OpenMP runtime making a thread team for Tesseract's own parallel loops",
       Death::Exit,
       {"libtesseract"},
       {"tesseract::"},
       {"libgomp"},
       true,
       {},
       {},
       {},
       false,
       true},
      {"the OpenMP runtime making the job's thread team",
       Death::Exit,
       {"libgomp"},
       {"GOMP_parallel"},
       {"libgomp"},
       false,
       {},
       {},
       {},
       false,
       true},
      {"Tesseract's constructor, whose list of debug images and its bitmap font Leptonica makes without "
       "checking its allocations",
       Death::Signal,
       {"liblept"},
       {"pixaCreate", "bmfCreate"},
       {},
       true,
       {},
       {},
       {"tesseract::Tesseract::Tesseract"}},
      {"Tesseract's initialisers (its parameters), which the loader runs as the OCR plug-in is first loaded "
       "and which cannot pass an exception on",
       Death::Initialiser,
       {"libtesseract"},
       {"tesseract::StringParam::StringParam", "tesseract::IntParam::IntParam",
        "tesseract::BoolParam::BoolParam", "tesseract::DoubleParam::DoubleParam"},
       {"libtesseract"},
       true},
      {"Tesseract's data loading, where libarchive ends the process",
       Death::Exit,
       {"libtesseract"},
       {"tesseract::TessdataManager::LoadArchiveFile"},
       {"libarchive"},
       true},
      {"small allocations Leptonica does not check in Tesseract's layout analysis and image finding",
       Death::Signal,
       {"libtesseract", "liblept"},
       {"tesseract::Textord::", "tesseract::ColumnFinder::", "tesseract::ImageFind::",
        "tesseract::Tesseract::SegmentPage", "tesseract::Tesseract::AutoPageSeg",
        "tesseract::Tesseract::SetupPageSegAndDetectOrientation"},
       {},
       true},
      {"Tesseract's thresholding and line projection, which use an image they could not make",
       Death::Signal,
       {"libtesseract", "liblept"},
       {"tesseract::TessBaseAPI::Threshold", "tesseract::ImageThresholder::", "tesseract::OtsuThreshold",
        "tesseract::TextlineProjection::"},
       {},
       true},
      {"the in-memory PNG copies of Tesseract's line images and their pre-scaling",
       Death::Signal,
       {"libtesseract", "liblept", "libpng"},
       {"tesseract::ImageData::SetPixInternal", "tesseract::ImageData::PreScale"},
       {},
       true},
      {"Tesseract's destructors and iterators, which fail again while the failure unwinds",
       Death::Terminate,
       {"libtesseract"},
       {"tesseract::BBGrid", "tesseract::TableFinder::~TableFinder",
        "tesseract::PageIterator::", "tesseract::ColumnFinder::~ColumnFinder"},
       {},
       true,
       {"libtesseract"},
       {"tesseract::"},
       {},
       false,
       false,
       true},
  };
  return places;
}

// Whether frames (a stack's frames of other libraries, innermost first) hold
// one of the functions of the libraries, their innermost frame in one of
// the innermost libraries (any when empty).
bool FramesMatch(const std::vector<Frame>& frames, const std::vector<const char*>& libraries,
                 const std::vector<const char*>& functions, const std::vector<const char*>& innermost,
                 const std::vector<const char*>& within = {}) {
  if (frames.empty()) return false;
  bool inner = innermost.empty();
  for (const char* name : innermost) inner = inner || IsModule(frames.front().module, name);
  if (!inner) return false;
  bool inside = within.empty();
  for (const Frame& frame : frames)
    for (const char* name : within)
      inside = inside || FunctionNames().functionAt(frame).find(name) != std::string::npos;
  if (!inside) return false;
  for (const Frame& frame : frames) {
    bool library = false;
    for (const char* name : libraries) library = library || IsModule(frame.module, name);
    if (!library) continue;
    const std::string function = FunctionNames().functionAt(frame);
    for (const char* name : functions)
      if (function.find(name) != std::string::npos) return true;
  }
  return false;
}

// The place of the README that a death lies in, or null.
const ExcusedPlace* ExcusedPlaceOf(const std::vector<Frame>& frames, Death death) {
  for (const ExcusedPlace& place : ExcusedPlaces())
    if (place.death == death &&
        FramesMatch(frames, place.libraries, place.functions, place.innermost, place.within))
      return &place;
  return nullptr;
}

// Whether a failed allocation lies in the place: its stack's frames of
// other libraries (theirs), or all of them (stack) where the place says so.
bool SiteInPlace(const std::vector<Frame>& stack, const std::vector<Frame>& theirs,
                 const ExcusedPlace& place) {
  const std::vector<Frame>& frames = place.siteAmongAllFrames ? stack : theirs;
  if (place.siteIs != nullptr) return place.siteIs(frames);
  if (!place.siteFunctions.empty()) return FramesMatch(frames, place.siteLibraries, place.siteFunctions, {});
  return FramesMatch(frames, place.libraries, place.functions, place.innermost, place.within);
}

// The frames of other libraries of a stack, innermost first, from its first
// frame outside the machinery up to the first of ours; the driver's exit(),
// which passes a library's exit straight on, is passed over, and so are its
// terminate handler and the allocator that the OCR plug-in gives Leptonica
// for its pixels, which allocates for whoever called Leptonica. *byExit tells whether the stack
// went through the driver's exit().
std::vector<Frame> TheirFrames(const std::vector<Frame>& stack, bool* byExit = nullptr) {
  std::vector<Frame> theirs;
  for (const Frame& frame : stack) {
    if (IsModule(frame.module, "alloc_fault_job") && FunctionNames().functionAt(frame) == "exit") {
      if (byExit) *byExit = true;
      continue;
    }
    // The driver's terminate handler, where a death through std::terminate
    // was recorded.
    if (theirs.empty() && IsModule(frame.module, "alloc_fault_job") &&
        FunctionNames().functionAt(frame).compare(0, 12, "RecordLetOut") == 0)
      continue;
    if (theirs.empty() && IsModule(frame.module, "libtessocr") &&
        FunctionNames().functionAt(frame).find("AllocatePixels") != std::string::npos)
      continue;
    if (IsOurs(frame.module)) break;
    if (!IsMachinery(frame.module)) theirs.push_back(frame);
  }
  return theirs;
}

// The libraries whose thread-local data the loader allocates on its first
// use in each thread, for a program that loads this library with dlopen
// (README): a failed allocation of the loader on behalf of one of them ends
// the process. PoDoFo's, libjpeg's and libuuid's are excused wherever they
// are first used. The logging library's and the C++ runtime's are excused
// only where a thread's state is made at its start, by the function of ours
// named: the logging library's at the start of every interface call and
// before each job thread's first page, the C++ runtime's at the start of
// every interface call and of each job thread's work, in the library or the
// plug-in. They are made there because elsewhere their first use is often
// the report that memory ran out.
struct LoaderLibrary {
  const char* library;
  const char* madeBy;  // null: anywhere
};

const LoaderLibrary kLoaderLibraries[] = {{"libpodofo", nullptr},
                                          {"libjpeg", nullptr},
                                          {"libuuid", nullptr},
                                          {"liblog4cplus", "MakeThreadLoggingState"},
                                          {"libstdc++", "MakeThreadExceptionState"}};

// Whether the loader, allocating for the module of frames[at] (the first
// frame past the loader's on a failed allocation's stack), ends the process
// in a place of the README. The module was reached from the first frame
// past its own.
bool LoaderMayEndTheProcessFor(const std::vector<Frame>& frames, size_t at) {
  size_t next = at + 1;
  while (next < frames.size() && frames[next].module == frames[at].module) ++next;
  for (const LoaderLibrary& listed : kLoaderLibraries) {
    if (!IsModule(frames[at].module, listed.library)) continue;
    if (listed.madeBy == nullptr) return true;
    return next < frames.size() && IsOurs(frames[next].module) &&
           FunctionNames().functionAt(frames[next]).find(listed.madeBy) != std::string::npos;
  }
  return false;
}

// The first frame past the loader's on a failed allocation's stack, when
// the loader made the allocation (past the preload library's and the C
// library's frames), else the stack's size.
size_t PastTheLoader(const std::vector<Frame>& frames) {
  bool inLoader = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (IsModule(frames[i].module, "fail_alloc") || IsModule(frames[i].module, "libc.so")) continue;
    if (IsModule(frames[i].module, "ld-linux")) {
      inLoader = true;
      continue;
    }
    return inLoader ? i : frames.size();
  }
  return frames.size();
}

// The first of the place's functions on the frames, for the report.
std::string PlaceFunction(const std::vector<Frame>& frames, const ExcusedPlace& place) {
  for (const Frame& frame : frames) {
    const std::string function = FunctionNames().functionAt(frame);
    for (const char* name : place.functions)
      if (function.find(name) != std::string::npos) return function.substr(0, function.find('('));
  }
  return std::string();
}

}  // namespace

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
// The failed allocation (sites: the first failure's stack and the later
// one's) must lie in the place where it died too: for a place that fails
// again while a failure unwinds, the later one, made while the earlier
// one's exception was on its way up. A run under an address space limit
// that died where the OpenMP runtime makes its threads may have died of a
// thread's stack that could not be mapped, which leaves no failed
// allocation at all.
LeftOut LeftOutBecause(bool timedOut, const std::vector<std::string>& sites, const std::string& death,
                       const std::string& letOut, bool capped) {
  LeftOut out;
  if (timedOut) return out;  // a hang is never left out
  std::vector<std::vector<Frame>> failures;
  for (const std::string& site : sites) {
    std::vector<Frame> frames = lanterntest::ReadStack(site);
    if (!frames.empty()) failures.push_back(frames);
  }
  const std::vector<Frame> thrown = lanterntest::ReadStack(letOut);
  const std::vector<Frame> died = lanterntest::ReadStack(death);
  const ExcusedPlace* place = nullptr;
  std::string how;
  std::vector<Frame> theirs;
  bool underLoader = false;  // the loader's frames lie between the death and our code
  for (const Frame& frame : died) {
    if (IsOurs(frame.module) && !IsModule(frame.module, "alloc_fault_job")) break;
    underLoader = underLoader || IsModule(frame.module, "ld-linux");
  }
  if (!thrown.empty() || (underLoader && !died.empty() && IsModule(died.front().module, "alloc_fault_job"))) {
    if (!thrown.empty() && !IsOurs(thrown.front().module)) place = ExcusedPlaceOf(thrown, Death::Terminate);
    theirs = thrown;
    how = "let out in ";
    // An initialiser that the loader runs ends the process when it throws,
    // in the initialiser's frame or in the loader's, whichever the
    // unwinder reached: the dying stack tells.
    if (place == nullptr && underLoader) {
      theirs = TheirFrames(died);
      place = ExcusedPlaceOf(theirs, Death::Initialiser);
      how = "thrown in ";
    }
  } else if (!died.empty()) {
    bool byExit = false;
    theirs = TheirFrames(died, &byExit);
    place = ExcusedPlaceOf(theirs, byExit ? Death::Exit : Death::Signal);
    how = "died in ";
  } else {
    for (const std::vector<Frame>& frames : failures) {
      const size_t i = PastTheLoader(frames);
      if (i == frames.size() || !LoaderMayEndTheProcessFor(frames, i)) continue;
      out.left = true;
      out.inLoader = true;
      out.why = "the loader could not allocate the thread-local data of " + NameOf(frames[i].module);
      out.function = FunctionNames().functionAt(i + 1 < frames.size() ? frames[i + 1] : frames[i]);
      out.loaderSite.clear();
      for (const Frame& each : frames)
        out.loaderSite += each.module + " " + std::to_string(each.offset) + "\n";
    }
    return out;
  }
  if (place == nullptr) return out;
  bool siteInPlace = false;
  if (place->whileUnwinding) {
    std::error_code error;
    siteInPlace = std::filesystem::exists(letOut + ".unwinding", error) && failures.size() >= 2 &&
                  SiteInPlace(failures.back(), TheirFrames(failures.back()), *place);
  } else {
    siteInPlace = failures.empty() && capped && place->withoutAllocationUnderCap;
    for (const std::vector<Frame>& frames : failures)
      siteInPlace = siteInPlace || SiteInPlace(frames, TheirFrames(frames), *place);
  }
  if (!siteInPlace) return out;
  out.left = true;
  out.inTesseract = place->inTesseract;
  out.why = how + place->what;
  out.function = PlaceFunction(theirs, *place);
  return out;
}

bool LoaderDiesOutsideItsPlaces(const std::vector<Frame>& stack) {
  const size_t i = PastTheLoader(stack);
  if (i == stack.size()) return false;
  for (const LoaderLibrary& listed : kLoaderLibraries)
    if (listed.madeBy != nullptr && IsModule(stack[i].module, listed.library))
      return !LoaderMayEndTheProcessFor(stack, i);
  return false;
}

size_t LoaderLibraryCount() { return sizeof kLoaderLibraries / sizeof kLoaderLibraries[0]; }

// Where each function of a stack lies, for the report of a fault.
std::string DescribeStack(const std::string& file) { return DescribeStack(lanterntest::ReadStack(file)); }

std::string DescribeStack(const std::vector<Frame>& frames) {
  std::string text;
  for (const Frame& frame : frames) {
    if (IsMachinery(frame.module) && !IsModule(frame.module, "ld-linux")) continue;
    const std::string function = FunctionNames().functionAt(frame);
    text += "  " + NameOf(frame.module) + " " + (function.empty() ? "?" : function.substr(0, 160)) + "\n";
  }
  return text;
}

// The stacks a run left, for the report of a fault or of a run left out.
std::string DescribeRun(const std::string& base) {
  std::string text;
  for (const char* part : {"site", "site2", "death", "letout"}) {
    const std::string stack = DescribeStack(base + "/" + part);
    if (!stack.empty()) text += std::string(part) + ":\n" + stack;
  }
  return text;
}

}  // namespace sweepjudge
