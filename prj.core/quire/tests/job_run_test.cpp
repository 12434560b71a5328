// Whole jobs through the C interface: real pages into PDF/A documents and
// page images, progress, order, cancellation and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bix_file.h"
#include "folio.h"
#include "imgaccess.h"
#include "jbig2_test_support.h"
#include "job_support.h"
#include "quire.h"
#include "scan_block.h"
#include "sunder.h"

namespace {

using namespace jobtest;

class JobRun : public ::testing::Test {
 protected:
  // A fatal failure here stops the test before its body runs, so no test ever calls into the
  // library without a successful initialisation; TearDown still terminates it.
  void SetUp() override { ASSERT_EQ(0, QuireInitialize(nullptr)); }
  void TearDown() override { QuireTerminate(); }

  // Hands the job's text to the library with Record as the callback and the recording as its user
  // data, and returns the library's result: 0 on success, and in the tests below -1 after a cancel
  // and -5 for input that is refused.
  int run(const Job& job, Recording& recording) {
    return QuireProcessCallback(job.text(), Record, &recording);
  }

  // A member, so each test gets its own instance; dir_.file names output files in it and dir_.list
  // shows everything left in it.
  ScratchDir dir_;
};

// The multi-page TIFF adds three pages, so four inputs give six pages. plain() keeps preprocessing
// out, which is why "Preprocessing" never appears here, unlike the default job further down.
TEST_F(JobRun, RealPagesBecomeAPdfA1bDocumentInInputOrder) {
  std::string pdf = dir_.file("out.pdf");
  Job job;
  job.plain()
      .input(TestData("edge/ccittg4multi.tif"))
      .input(TestData("colour/amoris.2.150.jpg"))
      .input(TestData("scans/feyn.tif"))
      .input(TestData("scans/manuscript-0074-grey.tif"))
      .set("outputPdfaPath", pdf)
      .set("numThreads", "4");
  Recording recording;
  EXPECT_EQ(0, run(job, recording));
  EXPECT_TRUE(recording.has(0, "The document out.pdf successfully saved"));
  ASSERT_FALSE(recording.percents.empty());
  EXPECT_EQ(100, recording.percents.back());
  // A page's size in points is its pixels divided by its dpi times 72, so 344 px at 120 dpi gives
  // 206.4 and 2528 px at 300 dpi gives 606.72.
  ExpectValidPdfA(pdf, "1b");
  // Bi-level pages go in as 1 bit, grey and colour ones as JPEG.
  EXPECT_EQ((std::vector<ListedImage>{{1, "stencil", 344, 287, "ccitt"},
                                      {2, "stencil", 344, 287, "ccitt"},
                                      {3, "stencil", 344, 287, "ccitt"},
                                      {4, "image", 855, 1263, "jpeg"},
                                      {5, "stencil", 2528, 3300, "ccitt"},
                                      {6, "image", 2743, 3965, "jpeg"}}),
            ListImages(pdf));
  // Page sizes follow from each page's resolution.
  EXPECT_EQ((std::vector<std::string>{"206.4 x 172.2", "206.4 x 172.2", "206.4 x 172.2", "410.4 x 606.24",
                                      "606.72 x 792", "658.32 x 951.6"}),
            PageSizes(pdf));
  EXPECT_TRUE(recording.has(0, "Loading the image ccittg4multi.tif (page 3)..."));
  EXPECT_TRUE(recording.has(0, "Loading the image amoris.2.150.jpg..."));
  // The 150 dpi JPEG draws the level-1 low-resolution message and the 300 dpi scan does not.
  EXPECT_TRUE(recording.has(1, "The image amoris.2.150.jpg has low resolution"));
  EXPECT_FALSE(recording.has(1, "The image feyn.tif has low resolution"));
  EXPECT_TRUE(recording.has(0, "Building page 6 of the document out.pdf..."));
  EXPECT_EQ(0, recording.count("Preprocessing"));
}

// Setting pdfaOptions/version to 2 makes the document PDF/A-2b, and then colour pages are stored
// as "jpx" instead of "jpeg".
TEST_F(JobRun, SmallPagesBecomeAPdfA2bDocumentWithJpeg2000Images) {
  std::string pdf = dir_.file("two.pdf");
  Job job;
  job.plain()
      .input(TestData("colour/amoris.2.150.jpg"))
      .input(TestData("edge/ccittg4multi.tif"))
      .set("pdfaOptions/version", "2")
      .set("outputPdfaPath", pdf);
  Recording recording;
  EXPECT_EQ(0, run(job, recording));
  ExpectValidPdfA(pdf, "2b");
  // The colour page in JPEG 2000; the bi-level pages stay 1-bit.
  EXPECT_EQ((std::vector<ListedImage>{{1, "image", 855, 1263, "jpx"},
                                      {2, "stencil", 344, 287, "ccitt"},
                                      {3, "stencil", 344, 287, "ccitt"},
                                      {4, "stencil", 344, 287, "ccitt"}}),
            ListImages(pdf));
}

// With splitdummy each page is listed as a pair, the JPEG image first and its CCITT mask second,
// so page 2 sits at indices 2 and 3.
TEST_F(JobRun, SplitPagesAreDrawnThroughBilevelMasks) {
  std::string pdf = dir_.file("split.pdf");
  Job job;
  job.plain()
      .input(TestData("edge/ccittg4multi.tif"))
      .set("splitOptions/splitScheme", "splitdummy")
      .set("outputPdfaPath", pdf)
      .set("multithread", "false");
  Recording recording;
  EXPECT_EQ(0, run(job, recording));
  EXPECT_EQ(3, recording.count("Splitting the image ccittg4multi.tif"));
  EXPECT_EQ(100, recording.percents.back());
  ExpectValidPdfA(pdf, "1b");
  std::vector<ListedImage> images = ListImages(pdf);
  ASSERT_EQ(6u, images.size());
  for (int page = 1; page <= 3; ++page) {
    EXPECT_EQ((ListedImage{page, "image", 344, 287, "jpeg"}), images[2 * page - 2]);
    EXPECT_EQ((ListedImage{page, "mask", 344, 287, "ccitt"}), images[2 * page - 1]);
  }
}

// A PGM file's pixels, empty when it is not one.
std::string PgmPixels(const std::string& path) {
  // Reads the header with stream extraction; the single whitespace byte after the maximum value
  // ends the header. For "P5\n10 5\n255\n", tellg stands at 11 and the pixels start at 12.
  std::string pgm = ReadFile(path);
  std::istringstream head(pgm);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  if (!(head >> magic >> width >> height >> maximum) || magic != "P5") return std::string();
  size_t start = static_cast<size_t>(head.tellg()) + 1;
  // Returns everything from the start of the pixels on, but only when at least width times height
  // bytes are there; a short file gives an empty string.
  return start + static_cast<size_t>(width) * height <= pgm.size() ? pgm.substr(start) : std::string();
}

// Skipped when a tool is missing, since the masks are pulled out with pdfimages, decoded with
// jbig2dec and the page is rendered with pdftoppm.
TEST_F(JobRun, BilevelMasksFollowTheMaskFormat) {
  for (const char* tool : {"pdfimages", "pdftoppm", "jbig2dec"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  // Parts of two bi-level scans, handed over in memory: a magazine page at
  // 300 dpi and a sparse form at 200 dpi.
  struct Crop {
    const char* file;
    int x, y, width, height;
    float dpi;
  } crops[] = {{"scans/feyn.tif", 300, 300, 1200, 700, 300.0f},
               {"scans/Imaging247.tif", 0, 0, 1000, 500, 200.0f}};
  // The access objects stay owned here until the test ends, because the registered views are made
  // from their images.
  std::vector<std::unique_ptr<Quire::BixImgAccess>> scans;
  // views and infos are sized once and never grow, so the addresses written into each path and
  // passed to QuireRegisterImage stay valid for both jobs.
  std::vector<BixImg> views(std::size(crops));
  std::vector<ImgFileInfo> infos(std::size(crops));
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(crops); ++i) {
    const Crop& c = crops[i];
    scans.push_back(std::make_unique<Quire::BixImgAccess>(TestData(c.file), 0));
    ASSERT_NE(nullptr, scans.back()->image()) << c.file;
    ASSERT_EQ(0, ImgViewRegion(&views[i], scans.back()->image(), c.x, c.y, c.width, c.height, 1));
    infos[i] = {FILEFMT_AUTO, COMPRESS_NONE, c.dpi, c.dpi, 0};
    char path[64];
    std::snprintf(path, sizeof(path), "biximg://%p.%p.", static_cast<void*>(&views[i]),
                  static_cast<void*>(&infos[i]));
    ASSERT_EQ(0, QuireRegisterImage(&views[i], &infos[i]));
    paths.push_back(path);
  }
  // Only the exact lower-case name selects JBIG2, for masks as for pages.
  struct Case {
    const char* format;
    const char* enc;
  } cases[] = {{"jbig2", "jbig2"}, {"JBIG2", "ccitt"}};
  // One render per case, kept so the two encodings can be compared after both jobs have run.
  std::string renders[std::size(cases)];
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.format);
    std::string pdf = dir_.file(std::string(c.format) + ".pdf");
    Job job;
    job.plain();
    for (const std::string& path : paths) job.input(path);
    job.set("splitOptions/splitScheme", "splitdummy")
        .set("pdfaOptions/maskFormat", c.format)
        .set("outputPdfaPath", pdf)
        .set("numThreads", "2");
    Recording recording;
    ASSERT_EQ(0, run(job, recording));
    ExpectValidPdfA(pdf, "1b");
    std::vector<ListedImage> expected;
    // Each page adds two entries, the image and then its mask, both the size of the crop.
    for (size_t i = 0; i < std::size(crops); ++i) {
      int page = static_cast<int>(i) + 1;
      expected.push_back({page, "image", crops[i].width, crops[i].height, "jpeg"});
      expected.push_back({page, "mask", crops[i].width, crops[i].height, c.enc});
    }
    EXPECT_EQ(expected, ListImages(pdf));

    // Each mask's embedded streams decode with jbig2dec to the layer's
    // rectangle, ink everywhere: the whole-page layer is painted in full.
    if (std::string(c.enc) == "jbig2") {
      std::string stem = dir_.file("img");
      // pdfimages numbers every extracted image, so masks come out at the odd numbers 2i+1 (001,
      // 003), each as a globals file (.jb2g) and a page stream (.jb2e).
      ASSERT_EQ(0, RunCommand("pdfimages -all " + Quote(pdf) + " " + Quote(stem)).status);
      for (size_t i = 0; i < std::size(crops); ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "-%03zu", 2 * i + 1);
        std::string globals = ReadFile(stem + name + ".jb2g");
        std::string page = ReadFile(stem + name + ".jb2e");
        ASSERT_FALSE(globals.empty()) << name;
        ASSERT_FALSE(page.empty()) << name;
        std::string messages;
        jbig2test::Bitmap mask =
            jbig2test::DecodeWithJbig2dec(std::vector<uint8_t>(globals.begin(), globals.end()),
                                          std::vector<uint8_t>(page.begin(), page.end()), &messages);
        // rfind with position 0 returns 0 only when the messages begin with "exit 0:", which makes
        // this a prefix check.
        EXPECT_EQ(0u, messages.rfind("exit 0:", 0)) << messages;
        EXPECT_EQ(crops[i].width, mask.width) << name;
        EXPECT_EQ(crops[i].height, mask.height) << name;
        // The mask counts as fully inked when every decoded bit is 1.
        EXPECT_EQ(mask.bits.size(), static_cast<size_t>(std::count(mask.bits.begin(), mask.bits.end(), 1)))
            << name;
      }
    }
    std::string render = dir_.file(std::string(c.format) + "-render");
    // Renders only page 1, at 50 dpi in grey; pdftoppm appends "-1.pgm" to the given name.
    ASSERT_EQ(0, RunCommand("pdftoppm -r 50 -gray -f 1 -l 1 " + Quote(pdf) + " " + Quote(render)).status);
    renders[k] = PgmPixels(render + "-1.pgm");
  }
  // Both encodings draw the same page, and it shows the scan's text.
  ASSERT_FALSE(renders[0].empty());
  // EXPECT_TRUE on the comparison reports a mismatch without printing both pixel buffers.
  EXPECT_TRUE(renders[0] == renders[1]);
  // Pixels below 128 count as dark; the page must be neither blank nor mostly black, so with 10000
  // pixels there must be between 101 and 4999 dark ones.
  size_t dark = static_cast<size_t>(std::count_if(
      renders[0].begin(), renders[0].end(), [](char v) { return static_cast<unsigned char>(v) < 128; }));
  EXPECT_GT(dark, renders[0].size() / 100);
  EXPECT_LT(dark, renders[0].size() / 2);
}

// The document with its identifiers and dates blanked out.
std::string WithoutStamps(const std::string& pdf) {
  // Matches PDF date strings ("D:" and 14 digits up to the closing parenthesis), ISO timestamps,
  // 32-digit hex identifiers in angle brackets and "uuid:" values; each match becomes "#", so
  // documents that differ only there compare equal.
  static const std::regex stamps(
      "D:[0-9]{14}[^)]*|[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+(Z|[+-][0-9:]+)?|<[0-9A-Fa-f]{32}>|uuid:[0-9a-fA-"
      "F-]+");
  return std::regex_replace(pdf, stamps, "#");
}

// Three copies of a three-page TIFF and a one-page TIFF make 12 pages, so 12 images are expected
// in the eight-thread document.
TEST_F(JobRun, OneThreadAndEightThreadsWriteTheSameDocument) {
  std::string files[2] = {dir_.file("one.pdf"), dir_.file("eight.pdf")};
  const char* threads[2] = {"1", "8"};
  for (int k = 0; k < 2; ++k) {
    Job job;
    job.plain();
    for (int copy = 0; copy < 3; ++copy)
      job.input(TestData("edge/ccittg4multi.tif")).input(TestData("edge/jpeg-coded.tif"));
    job.set("outputPdfaPath", files[k]).set("numThreads", threads[k]).set("pdfaOptions/title", "Same");
    Recording recording;
    ASSERT_EQ(0, run(job, recording));
  }
  std::string one = ReadFile(files[0]);
  std::string eight = ReadFile(files[1]);
  ASSERT_FALSE(one.empty());
  // The sizes are compared before the stamps are blanked, so the stamps must also have the same
  // lengths.
  EXPECT_EQ(one.size(), eight.size());
  EXPECT_TRUE(WithoutStamps(one) == WithoutStamps(eight));
  EXPECT_EQ(12u, ListImages(files[1]).size());
}

// Runs the job on another thread; fails the test instead of hanging when the
// job does not end within a minute.
int RunWithTimeout(const Job& job, Recording& recording) {
  // The lambda captures by reference, which is fine because the caller's job and recording outlive
  // the wait.
  auto future =
      std::async(std::launch::async, [&] { return QuireProcessCallback(job.text(), Record, &recording); });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the job did not end";
    // Ends the process at once: returning would destroy the future, and a future from std::async
    // blocks in its destructor until the hung job ends.
    std::_Exit(1);
  }
  return future.get();
}

// One case starts with no file and one with an earlier file at the output path; a cancel must
// leave the path exactly as it was.
TEST_F(JobRun, CancelStopsEveryThreadAndLeavesTheEarlierFile) {
  struct Case {
    const char* name;
    bool earlier;
  } cases[] = {{"fresh.pdf", false}, {"earlier.pdf", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pdf = dir_.file(c.name);
    if (c.earlier) WriteFile(pdf, "an earlier document");
    Job job;
    job.plain().set("outputPdfaPath", pdf).set("numThreads", "8");
    for (int i = 0; i < 20; ++i) job.input(TestData("colour/amoris.2.150.jpg"));
    Recording recording;
    // Cancelling after a few loads out of 20 inputs, with 8 threads, checks that the job stops
    // instead of loading every page.
    recording.cancelAfterLoads = 5;
    EXPECT_EQ(-1, RunWithTimeout(job, recording));
    EXPECT_TRUE(recording.has(2, "The process was interrupted by user"));
    EXPECT_FALSE(recording.has(0, std::string("The document ") + c.name + " successfully saved"));
    EXPECT_LT(recording.loads, 20);
    if (c.earlier) {
      EXPECT_EQ("an earlier document", ReadFile(pdf));
    } else {
      EXPECT_FALSE(Exists(pdf));
    }
  }
  // Nothing of the cancelled jobs is left behind.
  EXPECT_EQ("earlier.pdf\n", dir_.list());
}

// A user who presses Cancel while a whole magazine page is in recognition
// (several seconds of it). A progress message that repeats the percentage of
// "Recognizing the image" comes while the plug-in still works on the page:
// the press is given there, and the callback hands it on as the desktop
// program does.
struct CancelPress {
  using Clock = std::chrono::steady_clock;
  // -1 means no "Recognizing the image" message has arrived yet.
  int recognizingAt = -1;  // the percentage when recognition began
  bool pressed = false;
  bool built = false;
  // Set when the cancel is first given, to time how long the job takes to end after it.
  Clock::time_point pressedAt{};
};

// A null text is treated as empty. Prefix tests use rfind at position 0.
void PassPress(int type, int percent, const char* text, void* user, unsigned char* cancel) {
  auto* press = static_cast<CancelPress*>(user);
  const std::string message = text ? text : "";
  if (message.rfind("Recognizing the image", 0) == 0) press->recognizingAt = percent;
  if (message.rfind("Building page", 0) == 0) press->built = true;
  // Cancels only once, on a type 3 message whose percentage equals the one recorded when
  // recognition began, so the press falls while recognition is still running.
  if (type == 3 && !press->pressed && press->recognizingAt >= 0 && percent == press->recognizingAt) {
    press->pressed = true;
    press->pressedAt = CancelPress::Clock::now();
  }
  *cancel = press->pressed ? 1 : 0;
}

// One thread and OCR on a full page make recognition long enough to cancel in the middle of it.
TEST_F(JobRun, CancelDuringRecognitionEndsTheJobWithinAMoment) {
  std::string pdf = dir_.file("text.pdf");
  Job job;
  job.plain()
      .input(TestData("scans/feyn.tif"))
      .set("ocrOptions/ocrProxy", "tessocr")
      .set("outputPdfaPath", pdf)
      .set("numThreads", "1");
  CancelPress press;
  EXPECT_EQ(-1, QuireProcessCallback(job.text(), PassPress, &press));
  const auto returnedAt = CancelPress::Clock::now();
  ASSERT_TRUE(press.pressed) << "the caller was not asked while the page was recognised";
  // No page was built, so the cancel took effect before the page reached the document.
  EXPECT_FALSE(press.built);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(returnedAt - press.pressedAt).count(), 1000)
      << "milliseconds from the press to the end of the job";
  EXPECT_FALSE(Exists(pdf));
}

// A cancel that arrives after the save message no longer changes the result: the job returns 0 and
// the finished document stays valid.
TEST_F(JobRun, CancelAfterTheSaveKeepsTheFinishedDocument) {
  std::string pdf = dir_.file("done.pdf");
  Job job;
  job.plain().input(TestData("edge/jpeg-coded.tif")).set("outputPdfaPath", pdf);
  Recording recording;
  recording.cancelAt = "The document done.pdf successfully saved";
  EXPECT_EQ(0, run(job, recording));
  ExpectValidPdfA(pdf, "1b");
}

TEST_F(JobRun, JobRefusedForItsOptionsWritesNothing) {
  std::string pdf = dir_.file("failed.pdf");
  WriteFile(pdf, "an earlier document");
  Job job;
  job.plain().input(TestData("edge/ccittg4multi.tif")).set("outputPdfaPath", pdf);
  // A list where the quality is read would fail every page as it is built:
  // the job is refused before the first.
  std::string text = job.text();
  // Splices a pdfaOptions member in before the last closing brace of the job text; the leading
  // comma needs the object to have at least one member already.
  text.insert(text.rfind('}'), ",\"pdfaOptions\":{\"imageQuality\":[\"1\",\"2\"]}");
  Recording recording;
  // Refusing the options gives -5, with one message and no page loaded.
  EXPECT_EQ(-5, QuireProcessCallback(text.c_str(), Record, &recording));
  EXPECT_EQ(1, recording.count("The option imageQuality holds a list or an object where a text is expected"));
  EXPECT_EQ(0, recording.count("Loading the image"));
  EXPECT_FALSE(recording.has(0, "The document failed.pdf successfully saved"));
  EXPECT_EQ("an earlier document", ReadFile(pdf));
  // The earlier file is untouched and nothing else was written.
  EXPECT_EQ("failed.pdf\n", dir_.list());
}

// Without plain() the default preprocessing runs. A page that cannot be loaded is dropped, and the
// job fails with -5 only when no page is left.
TEST_F(JobRun, UnreadablePagesAreLeftOutAndCounted) {
  struct Case {
    std::vector<std::string> inputs;
    int result;
    int pages;
  } cases[] = {
      {{"edge/rgb16.tif", "edge/jpeg-coded.tif"}, 0, 1},
      {{"edge/rgb16.tif"}, -5, 0},
  };
  for (const Case& c : cases) {
    std::string pdf = dir_.file("left.pdf");
    // Removes the previous case's output so the Exists check depends only on the current case.
    std::remove(pdf.c_str());
    Job job;
    for (const std::string& input : c.inputs) job.input(TestData(input));
    job.set("outputPdfaPath", pdf);  // preprocessing as by default
    Recording recording;
    EXPECT_EQ(c.result, run(job, recording));
    // A 16-bit page is refused for its format, and says so.
    EXPECT_TRUE(
        recording.has(1, "Cannot load image rgb16.tif: its pixel format or colour space is not supported"));
    if (c.pages == 0) {
      EXPECT_TRUE(recording.has(1, "No pages were processed"));
      EXPECT_FALSE(Exists(pdf));
    } else {
      // Preprocessing steps that are not available are only logged.
      EXPECT_TRUE(recording.has(0, "Preprocessing the image jpeg-coded.tif..."));
      EXPECT_EQ(0, recording.count("Cannot downscale"));
      EXPECT_EQ(100, recording.percents.back());
      // One page was loaded, so the document has one page.
      EXPECT_EQ(static_cast<size_t>(c.pages), PageSizes(pdf).size());
    }
  }
}

// A missing output path is refused with -5 and a level-2 message; a job with no inputs is refused
// with -5 and creates no file.
TEST_F(JobRun, JobsWithoutOutputOrPagesEndWithBadInput) {
  Recording none;
  Job noOutput;
  noOutput.input(TestData("edge/jpeg-coded.tif"));
  EXPECT_EQ(-5, run(noOutput, none));
  EXPECT_TRUE(none.has(2, "No output document is specified"));

  Recording nothing;
  Job noInput;
  noInput.set("outputPdfaPath", dir_.file("x.pdf"));
  EXPECT_EQ(-5, run(noInput, nothing));
  EXPECT_FALSE(Exists(dir_.file("x.pdf")));
}

// The two inputs give four pages (one from the first, three from the second), and only page 4
// stays in the image. Without a document no splitting is done.
TEST_F(JobRun, ImageOutputAloneHoldsTheLastPage) {
  std::string tif = dir_.file("page.tif");
  Job job;
  job.plain()
      .input(TestData("edge/jpeg-coded.tif"))
      .input(TestData("edge/ccittg4multi.tif"))
      .set("outputImagePath", tif)
      .set("splitOptions/splitScheme", "splitdummy");  // no document: no splitting
  Recording recording;
  EXPECT_EQ(0, run(job, recording));
  EXPECT_TRUE(recording.has(0, "Saving page 4 to the image page.tif..."));
  EXPECT_TRUE(recording.has(1, "The image page.tif will hold only the last page"));
  EXPECT_EQ(0, recording.count("Splitting"));
  EXPECT_EQ(100, recording.percents.back());
  // (1 + 0 + 1) steps for each of 4 pages: the progress moves in eighths.
  EXPECT_EQ(12, recording.percents[0]);
  EXPECT_EQ("page.tif\n", dir_.list());
  if (HaveTool("tiffinfo")) {
    std::string info = RunCommand("tiffinfo " + Quote(tif) + " 2>&1").out;
    // The saved image is 344 by 287, the size of a page from the multi-page TIFF, which is the
    // last input.
    EXPECT_NE(std::string::npos, info.find("Image Width: 344 Image Length: 287")) << info;
  }
}

TEST_F(JobRun, RecognisedWordsBecomeSearchableText) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  // The title block of a scanned page, handed over in memory at 300 dpi.
  ScanBlock title(TestData("scans/feyn.tif"), 400, 400, 1500, 400);
  ASSERT_TRUE(title.ready());
  const char* path = title.path();
  std::string pdf = dir_.file("words.pdf");
  Job job;
  job.plain()
      .input(path)
      .set("ocrOptions/ocrProxy", "tessocr")
      .set("outputPdfaPath", pdf)
      .set("numThreads", "2");
  Recording recording;
  EXPECT_EQ(0, run(job, recording));
  EXPECT_EQ(1, recording.count("Recognizing the image"));
  ExpectValidPdfA(pdf, "1b");
  // The word sits where it is seen: "FEYNMAN" spans pixels 1168 to 1806 of
  // the page, 768 to 1406 of the block, 184.3 to 337.4 points.
  std::string words = RunCommand("pdftotext -bbox " + Quote(pdf) + " - 2>/dev/null").out;
  std::smatch found;
  // The regex captures xMin and xMax of the word element that holds FEYNMAN.
  ASSERT_TRUE(
      std::regex_search(words, found, std::regex("xMin=\"([0-9.]+)\"[^>]*xMax=\"([0-9.]+)\"[^>]*>FEYNMAN<")))
      << words;
  // Each edge may be up to 4 points off.
  EXPECT_NEAR(184.3, std::stod(found[1]), 4);
  EXPECT_NEAR(337.4, std::stod(found[2]), 4);
}

}  // namespace
