// The sweeps' judge on stacks made of real functions of the libraries it
// names: the conversion library, the sweeps' driver and the libraries of the
// README's places, loaded into this program.
#include "sweep_judge.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <link.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "libtiff_directory_faults.h"
#include "outside_tools.h"

namespace {

using namespace sweepjudge;

// The temporary stream closes at the end of the statement, so the file is whole before the judge
// reads it; an empty text leaves an empty file, which holds no frame lines.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The path of a loaded module whose file name holds name.
std::string LoadedModule(const char* name) {
  // The callback of dl_iterate_phdr is a lambda without captures, turned into a plain function
  // pointer, so the name sought and the path found travel through its data pointer.
  struct Search {
    const char* name;
    std::string path;
  } search{name, {}};
  // The walk stops at the first module whose name holds the text, since the callback then returns
  // 1. "libc.so", for example, matches a path ending in libc.so.6.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        // Objects without a name are skipped, and returning 0 goes on to the next loaded object.
        if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, s->name) == nullptr) return 0;
        s->path = info->dlpi_name;
        return 1;
      },
      &search);
  // Empty when no loaded module matched; the tests assert on that before they build frames from
  // it.
  return search.path;
}

// The return addresses in libtiff's tag setter of its two allocations of
// per-sample arrays (the samples' least and greatest values), as libtiff
// itself shows them: under a limit on single allocations, set with the
// file's options, it reports each array that a thousand samples' values
// would need from inside the allocation, below the setter's frame.
std::vector<unsigned long> PerSampleArrays() {
  using namespace lanterntest::libtiffdetail;
  // The library's base and the tag setter's start are read once, before the handler runs, so the
  // offsets come out in the same base-relative form as the stack files' frames.
  struct Found {
    uintptr_t base = LibtiffBase(), setter = TagSetter();
    std::vector<unsigned long> offsets;
  } found;
  // Without options nothing is found, and the caller's assertion that there are exactly two
  // offsets fails.
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return {};
  // With 1000 samples, each per-sample array needs more than the 4096 bytes allowed, so each of
  // the two allocations is refused and reported through the error handler.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, 4096);
  // The handler runs from inside the refused allocation, so its backtrace still holds the tag
  // setter's frame below it.
  TIFFOpenOptionsSetErrorHandlerExtR(
      options,
      [](TIFF*, void* data, const char*, const char*, va_list) {
        auto* found = static_cast<Found*>(data);
        void* frames[16];
        const int count = backtrace(frames, 16);
        for (int i = 0; i < count; ++i) {
          // The frame's distance from libtiff's base, so FunctionOf can place it among libtiff's
          // functions.
          const unsigned long offset = reinterpret_cast<uintptr_t>(frames[i]) - found->base;
          // Only frames inside the tag setter count. The first one is the setter's return address
          // into the allocation, so the walk stops there.
          if (FunctionOf(found->base, offset) != found->setter) continue;
          // A report of the same place again adds nothing. The two offsets stay in the order of
          // the calls: least values first, then greatest.
          if (std::find(found->offsets.begin(), found->offsets.end(), offset) == found->offsets.end())
            found->offsets.push_back(offset);
          break;
        }
        // A nonzero return keeps libtiff from also calling its global error handler.
        return 1;
      },
      &found);
  // Writing to /dev/null makes no file, while the fields are still set on the handle's directory
  // in memory.
  TIFF* tif = TIFFOpenExt("/dev/null", "w", options);
  if (tif != nullptr) {
    // The sample count sets how long the per-sample arrays are; each of the next two fields then
    // allocates one such array.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1000);
    TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, 0.0);
    TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, 1.0);
    // TIFFCleanup frees the handle without flushing a directory, which TIFFClose would try to do.
    TIFFCleanup(tif);
  }
  TIFFOpenOptionsFree(options);
  return found.offsets;
}

// The sweep's judge on stacks made of real functions of the libraries: a
// death is excused only in a place the README lists, not anywhere in the
// library, and only when the failed allocation lies in that place too; a
// death through std::terminate by the function that let the exception out,
// whatever threw it; a death in the loader for the C++ runtime's and the
// logging library's data only where the library makes it up front.
TEST(AllocationSweepJudge, ExcusesOnlyListedPlacesWhereTheFailedAllocationLies) {
  // Holds the stack files. Every case rewrites the same four names in it.
  lanterntest::ScratchDir dir("sweepjudge");
  // The engine's library must be loaded for its module path to be found and its functions named.
  // Its dependencies come in with it.
  ASSERT_NE(dlopen("libtesseract.so.5", RTLD_LAZY | RTLD_GLOBAL), nullptr) << dlerror();
  // These paths are the module texts that the frames and the stack files carry.
  const std::string podofo = LoadedModule("libpodofo"), tesseract = LoadedModule("libtesseract"),
                    lept = LoadedModule("liblept"), quire = LoadedModule("libquire"),
                    runtime = LoadedModule("libstdc++"), loader = LoadedModule("ld-linux");
  // A module not found would give frames without a module, and the cases built on them would judge
  // nothing real.
  ASSERT_FALSE(podofo.empty() || tesseract.empty() || lept.empty() || quire.empty() || runtime.empty() ||
               loader.empty());
  // One table is shared by both tests, so each module's functions are read only once.
  Symbols& symbols = FunctionNames();
  // Each frame is a return address inside the named function, so the judge's functionAt names that
  // function. When no function matches, the frame has no module, which the check after these lines
  // catches.
  const Frame setUp = symbols.inside(podofo, "PoDoFo::PdfStreamedDocument::Init(");
  const Frame page = symbols.inside(podofo, "PoDoFo::PdfPage::PdfPage(");
  const Frame unwinding = symbols.inside(tesseract, "tesseract::TableFinder::~TableFinder(");
  const Frame engine = symbols.inside(tesseract, "tesseract::TessBaseAPI::~TessBaseAPI(");
  const Frame layout = symbols.inside(tesseract, "tesseract::ColumnFinder::FindBlocks(");
  const Frame findLines = symbols.inside(tesseract, "tesseract::TessBaseAPI::FindLines(");
  const Frame boxes = symbols.inside(lept, "boxaCreate");
  const Frame ours = symbols.inside(quire, "QuireProcessCallback");
  const Frame warmUp = symbols.inside(quire, "MakeThreadExceptionState");
  const Frame loggingWarmUp = symbols.inside(quire, "MakeThreadLoggingState");
  const Frame globals = symbols.inside(runtime, "__cxa_get_globals");
  const Frame logStream =
      symbols.inside(LoadedModule("liblog4cplus"), "log4cplus::detail::get_macro_body_oss");
  const Frame objects = symbols.inside(podofo, "PoDoFo::PdfVecObjects::~PdfVecObjects(");
  const Frame directory = symbols.inside(LoadedModule("libtiff"), "TIFFReadDirectory");
  const Frame parameter = symbols.inside(tesseract, "tesseract::StringParam::StringParam(");
  // ALLOC_FAULT_JOB is used here as the driver's module path, like the loaded modules' paths
  // above.
  const Frame handler = symbols.inside(ALLOC_FAULT_JOB, "RecordLetOut");
  const Frame driverExit = symbols.inside(ALLOC_FAULT_JOB, "exit");
  const Frame team = symbols.inside(LoadedModule("libgomp"), "GOMP_parallel");
  const Frame checkedRealloc = symbols.inside(LoadedModule("libtiff"), "_TIFFCheckRealloc");
  // libtiff's own tag setter and the LZW codec's set-up, which it does not
  // name: where the library points to them.
  const uintptr_t libtiff = lanterntest::libtiffdetail::LibtiffBase();
  // Two bytes past the function's start, so the address lies inside the function and not on its
  // first byte. For example, a setter 0x5000 past the base gives offset 0x5002.
  const Frame tagSetter = {LoadedModule("libtiff"), lanterntest::libtiffdetail::TagSetter() - libtiff + 2};
  const Frame lzwSetUp = {LoadedModule("libtiff"), lanterntest::libtiffdetail::LzwSetUp() - libtiff + 2};
  // The setter's growth of the list of custom tag values, and its arrays of
  // per-sample values.
  const Frame growth = {LoadedModule("libtiff"), lanterntest::libtiffdetail::CustomValuesGrowth() - libtiff};
  const std::vector<unsigned long> perSample = PerSampleArrays();
  // Without both arrays, the two per-sample cases below could not be built.
  ASSERT_EQ(perSample.size(), 2u);
  const Frame leastValues = {LoadedModule("libtiff"), perSample[0]};
  const Frame greatestValues = {LoadedModule("libtiff"), perSample[1]};
  // A frame in the C library at an arbitrary offset: the machinery frames are told by their module
  // alone. The frame in the loader below is built the same way.
  const Frame malloc = {LoadedModule("libc.so"), 0x1000};
  const Frame tls = {loader, 0x1000};
  // Every frame looked up by name must have been found.
  for (const Frame& frame :
       {setUp, page, unwinding, engine, layout, findLines, boxes, ours, warmUp, loggingWarmUp, globals,
        logStream, objects, directory, parameter, handler, driverExit, team, checkedRealloc})
    ASSERT_FALSE(frame.module.empty());
  ASSERT_NE(libtiff, 0u);
  ASSERT_NE(lanterntest::libtiffdetail::CustomValuesGrowth(), 0u);
  // If the growth's return address matched either array's, the excused and the unexcused libtiff
  // cases would be the same stack.
  ASSERT_NE(growth.offset, leastValues.offset);
  ASSERT_NE(growth.offset, greatestValues.offset);
  // Writes one frame a line, as the module's path, a space and the hex offset, and returns the
  // file's path. An empty list of frames gives an empty file, that is, a stack without frames.
  auto write = [&dir](const std::string& name, const std::vector<Frame>& frames) {
    std::string text;
    for (const Frame& frame : frames) {
      char offset[32];
      std::snprintf(offset, sizeof offset, " 0x%lx\n", frame.offset);
      text += frame.module + offset;
    }
    WriteFile(dir.file(name), text);
    return dir.file(name);
  };
  // Deaths begin in the C library as well, with the same module and offset as the failed
  // allocation's top frame.
  const Frame abort = {LoadedModule("libc.so"), 0x1000};
  // The second failure and the unwinding flag have defaults, so most cases leave them out. Each
  // case's fields are the failed allocation's stack, the death's stack, the function that let an
  // exception out, whether the run hung, whether it was capped, and the expected verdict.
  const struct {
    const char* what;
    std::vector<Frame> site, died, letOut;
    bool timedOut, capped, left;
    // A second failure, and whether an exception was unwinding as one was
    // let out.
    std::vector<Frame> later = {};
    bool unwinding = false;
  } cases[] = {
      {"a death in the PDF library's set-up",
       {malloc, setUp, ours},
       {abort, setUp, ours},
       {},
       false,
       false,
       true},
      {"a death in the PDF library's set-up after a failure in our code",
       {malloc, ours},
       {abort, setUp, ours},
       {},
       false,
       false,
       false},
      {"a death elsewhere in the PDF library",
       {malloc, page, ours},
       {abort, page, ours},
       {},
       false,
       false,
       false},
      {"a death in our code", {malloc, ours}, {abort, ours, setUp}, {}, false, false, false},
      {"an exception from the PDF library that our code let out",
       {malloc, setUp, ours},
       {abort, setUp, ours},
       {ours},
       false,
       false,
       false},
      {"an exception that Tesseract let out as it failed again while the failure unwound",
       {malloc, layout, ours},
       {abort, page, ours},
       {unwinding},
       false,
       false,
       true,
       {malloc, unwinding, ours},
       true},
      {"an exception that Tesseract let out as it failed again after the failure was caught",
       {malloc, layout, ours},
       {abort, page, ours},
       {unwinding},
       false,
       false,
       false,
       {malloc, unwinding, ours},
       false},
      {"an exception that Tesseract let out as it failed for the first time",
       {malloc, unwinding, ours},
       {abort, page, ours},
       {unwinding},
       false,
       false,
       false,
       {},
       true},
      {"an exception that Tesseract let out while the failure unwound, the second failure ours",
       {malloc, layout, ours},
       {abort, page, ours},
       {unwinding},
       false,
       false,
       false,
       {malloc, ours},
       true},
      {"an exception that another destructor of Tesseract let out",
       {malloc, layout, ours},
       {abort, page, ours},
       {engine},
       false,
       false,
       false,
       {malloc, engine, ours},
       true},
      {"a crash in layout analysis after a failure there",
       {malloc, boxes, layout, findLines, ours},
       {abort, boxes, layout, findLines, ours},
       {},
       false,
       false,
       true},
      {"a crash in layout analysis after a failure in our code",
       {malloc, ours},
       {abort, boxes, layout, findLines, ours},
       {},
       false,
       false,
       false},
      {"a crash elsewhere in the line finding",
       {malloc, findLines, ours},
       {abort, findLines, ours},
       {},
       false,
       false,
       false},
      {"the loader out of memory for the C++ runtime's state made up front",
       {malloc, tls, globals, warmUp, ours},
       {},
       {},
       false,
       false,
       true},
      {"the loader out of memory for the logging library's state made at a job thread's start",
       {malloc, tls, logStream, loggingWarmUp, ours},
       {},
       {},
       false,
       false,
       true},
      {"the loader out of memory for the logging library's data at a thread's first record",
       {malloc, tls, logStream, ours},
       {},
       {},
       false,
       false,
       false},
      {"the loader out of memory for PoDoFo's data wherever it is first used",
       {malloc, tls, page, ours},
       {},
       {},
       false,
       false,
       true},
      {"the loader out of memory for the C++ runtime's state at an exception",
       {malloc, tls, globals, ours},
       {},
       {},
       false,
       false,
       false},
      {"a crash in layout analysis under an address-space limit without a failed allocation",
       {},
       {abort, boxes, layout, findLines, ours},
       {},
       false,
       true,
       false},
      {"the OpenMP runtime without room for the job's threads under an address-space limit",
       {},
       {driverExit, team, ours},
       {},
       false,
       true,
       true},
      {"the OpenMP runtime ending the process without a failed allocation or a limit",
       {},
       {driverExit, team, ours},
       {},
       false,
       false,
       false},
      {"the PDF library's objects torn down after a failure of ours in its set-up",
       {malloc, ours, setUp, ours},
       {handler, objects, ours},
       {objects},
       false,
       false,
       true},
      {"the PDF library's objects torn down after a failure of ours elsewhere",
       {malloc, ours},
       {handler, objects, ours},
       {objects},
       false,
       false,
       false},
      {"a crash in libtiff after its list of a directory's custom tag values could not grow",
       {malloc, growth, directory, ours},
       {abort, directory, ours},
       {},
       false,
       false,
       true},
      {"a crash in libtiff after its tag setter could not make an array of per-sample values",
       {malloc, leastValues, directory, ours},
       {abort, directory, ours},
       {},
       false,
       false,
       false},
      {"a crash in libtiff after its tag setter could not make its other array of per-sample values",
       {malloc, greatestValues, directory, ours},
       {abort, directory, ours},
       {},
       false,
       false,
       false},
      {"a crash in libtiff after the LZW predictor's tags could not be merged into a directory's",
       {malloc, checkedRealloc, lzwSetUp, tagSetter, directory, ours},
       {abort, directory, ours},
       {},
       false,
       false,
       true},
      {"a crash in libtiff after another of its directory's allocations",
       {malloc, directory, ours},
       {abort, directory, ours},
       {},
       false,
       false,
       false},
      {"a crash in libtiff after another list of tags of a directory's could not grow",
       {malloc, checkedRealloc, tagSetter, directory, ours},
       {abort, directory, ours},
       {},
       false,
       false,
       false},
      {"a crash in libtiff after a failure of ours",
       {malloc, ours},
       {abort, directory, ours},
       {},
       false,
       false,
       false},
      {"Tesseract's initialiser that threw as the loader ran it",
       {malloc, parameter, tls, ours},
       {handler, parameter, tls, ours},
       {},
       false,
       false,
       true},
      {"Tesseract's initialiser that threw, not under the loader",
       {malloc, parameter, ours},
       {handler, parameter, ours},
       {},
       false,
       false,
       false},
      {"a run that hung", {malloc, ours}, {}, {}, true, false, false},
  };
  // Every case writes all four files afresh, so no stack of an earlier case reaches a later one.
  for (const auto& c : cases) {
    const std::string letOut = write("letout", c.letOut);
    // The marker's presence alone tells the judge that an exception was unwinding. It is made or
    // removed to match each case; removing a marker that is absent fails, and that failure is
    // ignored.
    if (c.unwinding)
      WriteFile(letOut + ".unwinding", "");
    else
      std::remove((letOut + ".unwinding").c_str());
    // The second site comes from later, which is empty in most cases and then gives a stack
    // without frames.
    const LeftOut judged = LeftOutBecause(c.timedOut, {write("site", c.site), write("site2", c.later)},
                                          write("death", c.died), letOut, c.capped);
    // The judge's why names the place it excused, so a wrong excuse shows which place matched.
    EXPECT_EQ(judged.left, c.left) << c.what << ": " << judged.why;
  }
}

// The run without a failure tells the loader's allocations for thread-local
// data that a failure would make end the process outside the README's
// places: the logging library's and the C++ runtime's outside the making
// of a thread's state at its start.
TEST(AllocationSweepJudge, TellsTheLoadersAllocationsOutsideTheirPlaces) {
  // Only the modules these stacks name are looked up; Tesseract's is not needed here.
  const std::string quire = LoadedModule("libquire"), runtime = LoadedModule("libstdc++"),
                    podofo = LoadedModule("libpodofo"), loader = LoadedModule("ld-linux");
  ASSERT_FALSE(quire.empty() || runtime.empty() || podofo.empty() || loader.empty());
  Symbols& symbols = FunctionNames();
  // Frames in the C library and the loader, told apart by their module only, as in the first test.
  const Frame malloc = {LoadedModule("libc.so"), 0x1000}, tls = {loader, 0x1000};
  const Frame ours = symbols.inside(quire, "QuireProcessCallback");
  const Frame warmUp = symbols.inside(quire, "MakeThreadExceptionState");
  const Frame loggingWarmUp = symbols.inside(quire, "MakeThreadLoggingState");
  const Frame globals = symbols.inside(runtime, "__cxa_get_globals");
  const Frame logStream =
      symbols.inside(LoadedModule("liblog4cplus"), "log4cplus::detail::get_macro_body_oss");
  const Frame page = symbols.inside(podofo, "PoDoFo::PdfPage::PdfPage(");
  for (const Frame& frame : {ours, warmUp, loggingWarmUp, globals, logStream, page})
    ASSERT_FALSE(frame.module.empty());
  // dies is true only where the logging library's or the C++ runtime's data is allocated outside
  // the making of a thread's state at its start. PoDoFo's data, and an allocation that never
  // passes through the loader, count as not dying outside the places.
  const struct {
    const char* what;
    std::vector<Frame> stack;
    bool dies;
  } cases[] = {
      {"the logging library's data at a thread's first record", {malloc, tls, logStream, ours}, true},
      {"the logging library's state made at a job thread's start",
       {malloc, tls, logStream, loggingWarmUp, ours},
       false},
      {"the C++ runtime's data at a thread's first exception", {malloc, tls, globals, ours}, true},
      {"the C++ runtime's state made up front", {malloc, tls, globals, warmUp, ours}, false},
      {"PoDoFo's data, wherever it is first used", {malloc, tls, page, ours}, false},
      {"an allocation of ours", {malloc, ours}, false},
  };
  // Each stack is listed innermost first, as the function expects, beginning with the allocation
  // in the C library.
  for (const auto& c : cases) EXPECT_EQ(LoaderDiesOutsideItsPlaces(c.stack), c.dies) << c.what;
}

}  // namespace
