// Jobs that run short of memory or of temporary space. A page lost for want
// of memory is a failed page: the job fails with a message that says memory
// ran out, and the earlier document stays. Whatever step memory runs out in,
// the job either fails so or writes what it writes with enough memory. A
// region image that cannot be written for recognition (the temporary folder
// full) costs the page its text, with a warning, and nothing more. A page
// whose header declares more than a document page can hold is refused
// before its pixels are asked for.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bix_file.h"
#include "generated_pages.h"
#include "job_support.h"
#include "memory_cap.h"
#include "quire.h"
#include "scoped_environment.h"
#include "utilities.h"

// Opening a file whose path holds this text fails as on a system without
// memory for another open file (ENOMEM); null fails none.
static std::atomic<const char*> failOpenOf{nullptr};

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  using Open = int (*)(const char*, int, ...);
  static const Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  const char* failing = failOpenOf.load();
  if (failing != nullptr && std::strstr(path, failing) != nullptr) {
    errno = ENOMEM;
    return -1;
  }
  return next(path, flags, mode);
}

namespace {

using namespace jobtest;
using lanterntest::kAddressSanitizer;
using lanterntest::ScopedEnv;

class JobResourceFaults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, QuireInitialize(nullptr)); }
  void TearDown() override { QuireTerminate(); }

  ScratchDir dir_;
};

// A side x side 8-bit page of 1 or 3 channels at 300 dpi as an uncompressed
// TIFF: noise, which JPEG at quality 100 cannot shrink much, or one flat
// grey.
std::string WritePage(const std::string& path, int side, int channels, bool noise) {
  BixImg image = {};
  EXPECT_EQ(0, ImgSetup(&image, side, side, channels, TYP_UINT8, 0, 1));
  uint32_t state = 12345;
  for (int y = 0; y < side; ++y) {
    auto* row = static_cast<uint8_t*>(image.pixels) + static_cast<std::ptrdiff_t>(y) * image.stride;
    for (int x = 0; x < side * channels; ++x) {
      state = state * 1103515245u + 12345u;
      row[x] = noise ? static_cast<uint8_t>(state >> 16) : 200;
    }
  }
  ImgFileInfo info = {FILEFMT_TIFF, COMPRESS_NONE, 300.0f, 300.0f, 0};
  EXPECT_EQ(0, ImgFileSave(path.c_str(), &image, &info, 0));
  ImgFree(&image);
  return path;
}

// In a child test: runs the job text under the child's memory cap, lifts the
// cap and reports the job on the output as "result N" and "message TYPE
// TEXT" lines.
void RunCappedAndReport(const char* text) {
  Recording recording;
  ASSERT_TRUE(lanterntest::ApplyMemoryCap());
  const int result = QuireProcessCallback(text, Record, &recording);
  lanterntest::LiftMemoryCap();
  std::printf("result %d\n", result);
  for (const auto& m : recording.messages) std::printf("message %d %s\n", m.first, m.second.c_str());
  QuireTerminate();
}

// Run only by the test below, in a child whose memory is capped: the job of
// the pages named in JOB_PAGES (separated by ":") to JOB_DOCUMENT, reported
// on the output as "result N" and "message TYPE TEXT" lines.
TEST(JobResourceChild, DISABLED_RunsTheJob) {
  const char* pages = std::getenv("JOB_PAGES");
  const char* document = std::getenv("JOB_DOCUMENT");
  ASSERT_TRUE(pages && document) << "runs only under PagesLostForWantOfMemoryFailTheJob";
  ASSERT_EQ(0, QuireInitialize(nullptr));
  Job job;
  job.plain().set("outputPdfaPath", document).set("pdfaOptions/imageQuality", "100");
  std::istringstream list(pages);
  for (std::string page; std::getline(list, page, ':');) job.input(page);
  // An address-space limit leaves no room for more threads' stacks.
  if (!kAddressSanitizer) job.set("multithread", "false");
  RunCappedAndReport(job.text());
}

// A page whose pixels cannot be allocated, and a page whose JPEG stream
// cannot be, are lost for want of memory: the job fails, says so, and
// leaves the document that was there. The same job without the cap
// succeeds.
TEST_F(JobResourceFaults, PagesLostForWantOfMemoryFailTheJob) {
  const std::string small = WritePage(dir_.file("small.tif"), 200, 1, false);
  // 7.3 MB of pixels, above the cap.
  const std::string big = WritePage(dir_.file("big.tif"), 1600, 3, false);
  // 6.5 MB of pixels, under the cap, whose JPEG output block must grow from
  // 4 to 8 MB: past the cap.
  const std::string noise = WritePage(dir_.file("noise.tif"), 1500, 3, true);
  struct Case {
    std::string page;
    int capMb;  // with the sanitizer, the largest allocation; else the address space added
    std::string message;
  } cases[] = {
      {big, 7, "Cannot load image big.tif: memory ran out"},
      {noise, kAddressSanitizer ? 7 : 14,
       "The image noise.tif is not placed on page 2 of the document doc.pdf: memory ran out"},
  };
  const std::string pdf = dir_.file("doc.pdf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string pages = small + ":" + c.page + ":" + small;
    {
      Job job;
      job.plain().input(small).input(c.page).input(small).set("outputPdfaPath", pdf);
      job.set("pdfaOptions/imageQuality", "100");
      Recording recording;
      ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
    }
    const std::string earlier = ReadFile(pdf);
    const CommandResult child =
        lanterntest::RunWithMemoryCap("JobResourceChild.DISABLED_RunsTheJob", c.capMb,
                                      "JOB_PAGES=" + Quote(pages) + " JOB_DOCUMENT=" + Quote(pdf));
    EXPECT_EQ(0, child.status) << child.out;
    EXPECT_NE(std::string::npos, child.out.find("\nresult -2\n")) << child.out;
    EXPECT_NE(std::string::npos, child.out.find("\nmessage 2 The document doc.pdf is not saved\n"))
        << child.out;
    if (kAddressSanitizer) {
      // Only the one allocation is refused, so the message is known.
      EXPECT_NE(std::string::npos, child.out.find("\nmessage 2 " + c.message + "\n")) << child.out;
    } else {
      // Under an address-space limit, whichever allocation comes first fails.
      EXPECT_NE(std::string::npos, child.out.find("emory ran out")) << child.out;
    }
    EXPECT_EQ(std::string::npos, child.out.find("successfully saved")) << child.out;
    EXPECT_EQ(earlier, ReadFile(pdf));
  }
  EXPECT_EQ("big.tif\ndoc.pdf\nnoise.tif\nsmall.tif\n", dir_.list());
}

// Run only by the tests below, in a child whose address space is capped: the
// job text of the file JOB_FILE, reported on the output as "result N" and
// "message TYPE TEXT" lines.
TEST(JobResourceChild, DISABLED_RunsTheJobText) {
  const char* file = std::getenv("JOB_FILE");
  ASSERT_TRUE(file) << "runs only under the memory rule tests";
  const std::string text = ReadFile(file);
  ASSERT_EQ(0, QuireInitialize(nullptr));
  RunCappedAndReport(text.c_str());
}

// Every image of a document as pdfimages writes it: a line per file with its
// name, its size and a checksum of its bytes.
std::string ImageBytes(const std::string& pdf) {
  ScratchDir images;
  EXPECT_EQ(0, RunCommand("pdfimages -all " + Quote(pdf) + " " + Quote(images.file("i"))).status);
  return RunCommand("cd " + Quote(images.path()) + " && md5sum * && wc -c *").out;
}

// The page of the job with every preprocessing step: printed text on its
// side, tilted by 2 degrees, at 400 dpi, with a dark scanner border along its
// left and top edges. Each step has something to do: downscaling, deskewing,
// cropping, patching the wedges the rotation leaves, normalising the paper,
// turning the page upright and testing it for blankness.
std::string WriteTiltedSidewaysPage(const std::string& path) {
  const lanterntest::GreyPage text = lanterntest::RenderTextPage(
      lanterntest::LiberationFont("LiberationSerif-Regular.ttf"), 11, 400, 1100, 1400, 5);
  if (text.pixels.empty()) return std::string();
  const lanterntest::GreyPage page =
      lanterntest::TurnPageCounterClockwise(lanterntest::RotatePage(text, 2.0), 1);
  BixImg image = {};
  EXPECT_EQ(0, ImgSetup(&image, page.width, page.height, 1, TYP_UINT8, 0, 1));
  for (int y = 0; y < page.height; ++y) {
    auto* row = static_cast<uint8_t*>(image.pixels) + static_cast<std::ptrdiff_t>(y) * image.stride;
    for (int x = 0; x < page.width; ++x) row[x] = x < 30 || y < 24 ? 12 : std::min<int>(page.at(x, y), 236);
  }
  ImgFileInfo info = {FILEFMT_PNG, COMPRESS_NONE, 400.0f, 400.0f, 0};
  EXPECT_EQ(0, ImgFileSave(path.c_str(), &image, &info, 0));
  ImgFree(&image);
  return path;
}

// A job run whole and then again under a growing memory cap: every capped
// run either fails with -2, saying that memory ran out for its page, and
// leaves the document of the run before it as it was, or succeeds with the
// page images of the run without a cap. Never a page that lost layers, its
// split, its turn or its straightening under a success. The caps grow by
// 256 KB until a run succeeds, from the first that leaves room to start the
// job (with less, the OCR plug-in cannot be loaded and the job runs without
// it, as it does wherever the plug-in cannot be loaded).
class MemoryRule : public JobResourceFaults {
 protected:
  void Check(Job& job, const std::string& page, const std::string& pdf) {
    if (!HaveTool("pdfimages")) GTEST_SKIP() << "pdfimages is not installed";
    job.set("outputPdfaPath", pdf).set("multithread", "false");
    {
      Recording recording;
      ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
    }
    const std::string images = ImageBytes(pdf);
    const std::string jobFile = dir_.file("job.json");
    WriteFile(jobFile, job.text());
    const std::string name = GetFileName(page);
    int failedInWork = 0;  // runs that failed after the page was loaded
    bool succeeded = false;
    for (int capKb = 256; capKb <= 64 << 10 && !succeeded; capKb += 256) {
      SCOPED_TRACE("cap " + std::to_string(capKb) + " KB");
      const std::string earlier = ReadFile(pdf);
      const CommandResult child = lanterntest::RunWithAddressSpaceCap(
          "JobResourceChild.DISABLED_RunsTheJobText", capKb, "JOB_FILE=" + Quote(jobFile));
      ASSERT_EQ(0, child.status) << child.out;
      if (child.out.find("\nresult 0\n") != std::string::npos) {
        succeeded = true;
        EXPECT_EQ(images, ImageBytes(pdf)) << child.out;
        continue;
      }
      ASSERT_NE(std::string::npos, child.out.find("\nresult -2\n")) << child.out;
      EXPECT_EQ(earlier, ReadFile(pdf));
      EXPECT_NE(std::string::npos,
                child.out.find("\nmessage 2 The document " + GetFileName(pdf) + " is not saved\n"))
          << child.out;
      // The error names the page and says that memory ran out.
      std::istringstream lines(child.out);
      bool said = false;
      for (std::string line; std::getline(lines, line);)
        said =
            said || (line.compare(0, 10, "message 2 ") == 0 &&
                     line.find("emory ran out") != std::string::npos && line.find(name) != std::string::npos);
      EXPECT_TRUE(said) << child.out;
      if (child.out.find("Cannot load image") == std::string::npos) ++failedInWork;
    }
    EXPECT_TRUE(succeeded) << "no run succeeded up to 64 MB";
    // The caps reached into the steps after loading, not only the load.
    EXPECT_GE(failedInWork, 4);
  }
};

// The colour split of a noise page, whose layers are all kept.
TEST_F(MemoryRule, ColourSplitFailsOrKeepsEveryLayer) {
  const std::string page = WritePage(dir_.file("noise.tif"), 800, 3, true);
  Job job;
  job.plain().input(page).set("splitOptions/splitScheme", "splitcolor");
  const std::string pdf = dir_.file("split.pdf");
  Check(job, page, pdf);
  EXPECT_EQ(6u, ListImages(pdf).size());  // background, black text and colour text, each with its mask
}

// Every preprocessing step, the black-and-white split and the region images
// of text recognition.
TEST_F(MemoryRule, EveryStepFailsOrDoesItsWork) {
  const std::string page = WriteTiltedSidewaysPage(dir_.file("sideways.png"));
  if (page.empty()) GTEST_SKIP() << "fonts-liberation is not installed";
  Job job;
  job.input(page).set("preprocOptions/skipBlankImage", "true");
  job.set("splitOptions/splitScheme", "splitbinar").set("ocrOptions/ocrProxy", "cannedocr");
  const std::string pdf = dir_.file("steps.pdf");
  Check(job, page, pdf);
  // Turned upright (higher than wide), downscaled to 300 dpi and cropped.
  const std::vector<ListedImage> images = ListImages(pdf);
  ASSERT_FALSE(images.empty());
  EXPECT_GT(images.back().height, images.back().width);
  EXPECT_LT(images.back().width, 1100 * 3 / 4);
}

// A grey JPEG whose header declares width x height pixels at dpi and whose
// data is that of a 16 x 16 picture: the decoder fills the rest of the page
// with grey. A few hundred bytes for a page of any size.
std::string WriteDeclaredJpeg(const std::string& path, int width, int height, float dpi) {
  BixImg image = {};
  EXPECT_EQ(0, ImgSetup(&image, 16, 16, 1, TYP_UINT8, 0, 1));
  for (int y = 0; y < 16; ++y)
    std::memset(static_cast<uint8_t*>(image.pixels) + static_cast<std::ptrdiff_t>(y) * image.stride, 90 + y,
                16);
  ImgFileInfo info = {FILEFMT_JPEG, COMPRESS_NONE, dpi, dpi, 0};
  EXPECT_EQ(0, ImgFileSave(path.c_str(), &image, &info, 0));
  ImgFree(&image);
  std::string bytes = ReadFile(path);
  // The frame header (SOF0): marker, length, precision, height, width.
  for (size_t at = 2; at + 9 < bytes.size();
       at += 2 + (uint8_t(bytes[at + 2]) << 8 | uint8_t(bytes[at + 3]))) {
    if (uint8_t(bytes[at + 1]) != 0xC0) continue;
    bytes[at + 5] = char(height >> 8);
    bytes[at + 6] = char(height & 255);
    bytes[at + 7] = char(width >> 8);
    bytes[at + 8] = char(width & 255);
    WriteFile(path, bytes);
    return path;
  }
  ADD_FAILURE() << "no frame header in " << path;
  return path;
}

// A page whose header declares a size outside what PDF/A allows (30000 x
// 16504 pixels at 72 dpi) is refused as it is after the steps, with the same
// warning, but before its pixels are decoded: the job with every default
// step does no preprocessing and needs none of the 470 MB that decoding asks
// for.
TEST_F(JobResourceFaults, PageTooLargeForADocumentIsRefusedBeforeDecoding) {
  const std::string page = WriteDeclaredJpeg(dir_.file("declared.jpg"), 30000, 16504, 72.0f);
  ASSERT_LT(ReadFile(page).size(), 2000u);
  const std::string pdf = dir_.file("doc.pdf");
  const std::string warning =
      "The image declared.jpg gives a page of 30000 x 16504 points, outside the 3 to 14400 points that "
      "PDF/A allows";
  Job job;
  job.input(page).set("outputPdfaPath", pdf).set("multithread", "false");
  {
    Recording recording;
    EXPECT_EQ(-5, QuireProcessCallback(job.text(), Record, &recording));
    EXPECT_TRUE(recording.has(1, warning));
    EXPECT_TRUE(recording.has(1, "No pages were processed"));
    EXPECT_EQ(0, recording.count("Preprocessing the image"));
  }
  const std::string jobFile = dir_.file("job.json");
  WriteFile(jobFile, job.text());
  const CommandResult child = lanterntest::RunWithMemoryCap("JobResourceChild.DISABLED_RunsTheJobText", 16,
                                                            "JOB_FILE=" + Quote(jobFile));
  EXPECT_EQ(0, child.status) << child.out;
  EXPECT_NE(std::string::npos, child.out.find("\nresult -5\n")) << child.out;
  EXPECT_NE(std::string::npos, child.out.find("\nmessage 1 " + warning + "\n")) << child.out;
  EXPECT_FALSE(Exists(pdf));
}

// With no room left in the temporary folder, the page's region image cannot
// be written for the OCR plug-in: the page gets no text, the job warns and
// goes on, and the document is whole. Run in a child process under a
// file-size limit, which the region image passes and the document does not.
TEST_F(JobResourceFaults, RegionImageThatCannotBeWrittenIsReported) {
  const std::string page = WritePage(dir_.file("page.tif"), 1000, 1, false);  // 1 MB as a region image
  ScratchDir temp;
  const std::string pdf = dir_.file("ocr.pdf");
  const std::string warning = "Text recognition failed for the image page.tif";
  Job job;
  job.plain().input(page).set("outputPdfaPath", pdf).set("ocrOptions/ocrProxy", "cannedocr");
  job.set("multithread", "false");
  ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
  {
    Recording recording;
    EXPECT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
    EXPECT_FALSE(recording.has(1, warning));
  }
  unlink(pdf.c_str());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    struct rlimit limit = {256 << 10, 256 << 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    Recording recording;
    const int result = QuireProcessCallback(job.text(), Record, &recording);
    _exit((result < 0 ? -result : result) + (recording.has(1, warning) ? 0 : 100));
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "result 0 with the warning is 0; +100: warning missing";
  ExpectValidPdfA(pdf, "1b");
  EXPECT_EQ("", temp.list());
}

// An output file that the system has no memory to open (open fails with
// ENOMEM) is memory running out, not a path that cannot be written: the job
// fails with -2 and says so before any page, and keeps the earlier file.
TEST_F(JobResourceFaults, OutputThatCannotBeOpenedForWantOfMemoryFailsTheJob) {
  const std::string page = WritePage(dir_.file("page.tif"), 200, 1, false);
  struct Case {
    const char* key;
    const char* name;
    bool earlier;         // a file is there before
    const char* failing;  // the opens that fail
    std::string message;
  } cases[] = {
      // The document's file, staged beside its target.
      {"outputPdfaPath", "doc.pdf", true, "/.folio", "Cannot create PDF/A document: memory ran out"},
      // The page image's file, staged beside its target.
      {"outputImagePath", "page.png", true, "/.quire",
       "Cannot open file " + dir_.file("page.png") + " for writing: memory ran out"},
      // The probe of a folder for a new target.
      {"outputPdfaPath", "new.pdf", false, "/.quire",
       "Cannot open file " + dir_.file("new.pdf") + " for writing: memory ran out"},
      // The probe of an earlier target.
      {"outputImagePath", "old.tif", true, "/old.tif",
       "Cannot open file " + dir_.file("old.tif") + " for writing: memory ran out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_.file(c.name);
    if (c.earlier) WriteFile(target, "an earlier file");
    const std::string before = dir_.list();
    Job job;
    job.plain().input(page).set(c.key, target);
    Recording recording;
    failOpenOf.store(c.failing);
    const int result = QuireProcessCallback(job.text(), Record, &recording);
    failOpenOf.store(nullptr);
    EXPECT_EQ(-2, result);
    EXPECT_TRUE(recording.has(2, c.message)) << c.message;
    EXPECT_EQ(0, recording.count("Loading the image"));
    if (c.earlier) {
      EXPECT_EQ("an earlier file", ReadFile(target));
    }
    EXPECT_EQ(before, dir_.list());
  }
}

// A plug-in whose libraries the loader cannot map into an address space
// that is full is not a plug-in that is missing: the job fails, says that
// memory ran out and keeps the earlier document, where it used to warn and
// save the document without its text. The caps leave room for the job of a
// small page, not for the plug-in's libraries.
TEST_F(JobResourceFaults, PluginThatCannotBeMappedFailsTheJob) {
  const std::string page = WritePage(dir_.file("page.tif"), 200, 1, false);
  const std::string pdf = dir_.file("ocr.pdf");
  Job job;
  job.plain().input(page).set("outputPdfaPath", pdf).set("ocrOptions/ocrProxy", "tessocr");
  job.set("multithread", "false");
  {
    Recording recording;
    ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
    ASSERT_FALSE(recording.has(1, "Recognition subsystem is not specified properly"));
  }
  const std::string earlier = ReadFile(pdf);
  const std::string jobFile = dir_.file("job.json");
  WriteFile(jobFile, job.text());
  for (int capMb : {8, 16, 32}) {
    SCOPED_TRACE("cap " + std::to_string(capMb) + " MB");
    const CommandResult child = lanterntest::RunWithAddressSpaceCap(
        "JobResourceChild.DISABLED_RunsTheJobText", capMb << 10, "JOB_FILE=" + Quote(jobFile));
    ASSERT_EQ(0, child.status) << child.out;
    EXPECT_NE(std::string::npos, child.out.find("\nresult -2\n")) << child.out;
    EXPECT_NE(std::string::npos,
              child.out.find("\nmessage 2 Recognition subsystem cannot be set up: memory ran out\n"))
        << child.out;
    EXPECT_EQ(std::string::npos, child.out.find("not specified properly")) << child.out;
    EXPECT_TRUE(earlier == ReadFile(pdf)) << "the earlier document changed";
  }
}

// The OCR plug-in says that memory ran out while it recognised the page: the
// page would lack its text, so the job fails as for any page that memory ran
// out for, and the earlier document stays.
TEST_F(JobResourceFaults, PluginOutOfMemoryFailsThePage) {
  // The stand-in plug-in the job loads, opened by the test to set its answer.
  void* plugin = dlopen((GetModuleDirectory() + "libcannedocr.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, plugin) << dlerror();
  auto setResult = reinterpret_cast<void (*)(int)>(dlsym(plugin, "CannedOcrSetResult"));
  ASSERT_NE(nullptr, setResult);
  const std::string page = WritePage(dir_.file("page.tif"), 200, 1, false);
  const std::string pdf = dir_.file("ocr.pdf");
  Job job;
  job.plain().input(page).set("outputPdfaPath", pdf).set("ocrOptions/ocrProxy", "cannedocr");
  {
    Recording recording;
    ASSERT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
  }
  const std::string earlier = ReadFile(pdf);
  setResult(-4);
  Recording recording;
  const int result = QuireProcessCallback(job.text(), Record, &recording);
  setResult(0);
  dlclose(plugin);
  EXPECT_EQ(-2, result);
  EXPECT_TRUE(recording.has(2, "Memory ran out while converting the image page.tif"));
  EXPECT_TRUE(recording.has(2, "The document ocr.pdf is not saved"));
  EXPECT_TRUE(earlier == ReadFile(pdf)) << "the earlier document changed";
}

}  // namespace
