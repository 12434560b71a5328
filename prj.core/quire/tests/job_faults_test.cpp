// Jobs that go wrong: every failure ends in a message and a non-zero result,
// and no file the user already had is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bix_file.h"
#include "bix_ops.h"
#include "job_support.h"
#include "log_capture.h"
#include "quire.h"
#include "scan_block.h"
#include "scoped_environment.h"
#include "utilities.h"

namespace {

using namespace jobtest;
using lanterntest::ScopedEnv;
using lanterntest::ScopedWorkingDir;

class JobFaults : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, QuireInitialize(nullptr)); }
  void TearDown() override { QuireTerminate(); }

  int run(const Job& job, Recording& recording) {
    return QuireProcessCallback(job.text(), Record, &recording);
  }

  // Writes a width x height image of the given channels (0 for 1-bit) with
  // a pattern that does not compress well, at dpi (0: no resolution).
  std::string writeImage(const std::string& name, int width, int height, int channels, float dpi,
                         int compression = COMPRESS_NONE) {
    BixImg image = {};
    const int type = channels == 0 ? TYP_UINT1 : TYP_UINT8;
    EXPECT_EQ(0, ImgSetup(&image, width, height, channels == 0 ? 1 : channels,
                          static_cast<ImgElementType>(type), 0, 1));
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
      auto* row = static_cast<uint8_t*>(image.pixels) + static_cast<std::ptrdiff_t>(y) * image.stride;
      const int bytes = channels == 0 ? (width + 7) / 8 : width * channels;
      for (int x = 0; x < bytes; ++x) {
        state = state * 1103515245u + 12345u;
        row[x] = static_cast<uint8_t>(state >> 16);
      }
    }
    ImgFileInfo info = {FILEFMT_AUTO, static_cast<ImgCompression>(compression), dpi, dpi, 0};
    std::string path = dir_.file(name);
    EXPECT_EQ(0, ImgFileSave(path.c_str(), &image, &info, 0)) << name;
    ImgFree(&image);
    return path;
  }

  ScratchDir dir_;
};

// Images too small for OpenJPEG's default resolution levels still become
// JPEG 2000 images in a valid PDF/A-2b document.
TEST_F(JobFaults, SmallImagesBecomeJpeg2000Pages) {
  std::string square = writeImage("square.png", 20, 20, 3, 0.0f);
  std::string strip = writeImage("strip.png", 600, 24, 1, 0.0f);
  std::string pdf = dir_.file("small.pdf");
  Job job;
  job.plain().input(square).input(strip).set("pdfaOptions/version", "2").set("outputPdfaPath", pdf);
  Recording recording;
  EXPECT_EQ(0, run(job, recording));
  EXPECT_EQ(0, recording.count("The image square.png is not placed"));
  ExpectValidPdfA(pdf, "2b");
  EXPECT_EQ(ListImages(pdf),
            (std::vector<ListedImage>{{1, "image", 20, 20, "jpx"}, {2, "image", 600, 24, "jpx"}}));
}

// A page image's format comes from its name's ending, in any case. A name
// that gives no format the writer makes (none at all, a format that is read
// only, a document's) is refused before any page is read, and the earlier
// file stays byte for byte.
TEST_F(JobFaults, PageImageNamesWithoutAWritableFormatAreRefusedUpFront) {
  std::string input = writeImage("page.png", 40, 30, 3, 300.0f);
  for (const char* name : {"noextension", "page.webp", "page.pdf", "page.tif.bak"}) {
    SCOPED_TRACE(name);
    std::string target = dir_.file(name);
    WriteFile(target, "an earlier image");
    Job job;
    job.plain().input(input).set("outputImagePath", target);
    Recording recording;
    EXPECT_EQ(-5, run(job, recording));
    EXPECT_TRUE(recording.has(
        2, "Cannot write the image " + target + ": its name must end in .tif, .tiff, .jpg, .jpeg or .png"));
    EXPECT_EQ(0, recording.count("Loading the image"));
    EXPECT_EQ("an earlier image", ReadFile(target));
    unlink(target.c_str());
  }
  EXPECT_EQ("page.png\n", dir_.list());
  // Upper-case endings name their formats too, for colour and bi-level
  // pages alike.
  std::string bilevel = writeImage("bits.tif", 40, 30, 0, 300.0f);
  struct Case {
    const char* name;
    std::string input;
    std::string magic;  // the first bytes of the written file
  } cases[] = {{"COLOUR.TIF", input, std::string("II*\0", 4)},
               {"BITS.TIFF", bilevel, std::string("II*\0", 4)},
               {"COLOUR.JPG", input, "\xFF\xD8"},
               {"COLOUR.PNG", input, "\x89PNG"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = dir_.file(c.name);
    WriteFile(target, "an earlier image");
    Job job;
    job.plain().input(c.input).set("outputImagePath", target);
    Recording recording;
    EXPECT_EQ(0, run(job, recording));
    EXPECT_EQ(c.magic, ReadFile(target).substr(0, c.magic.size()));
    if (HaveTool("tiffinfo") && c.magic[0] == 'I') {
      EXPECT_EQ(0, RunCommand("tiffinfo " + Quote(target) + " >/dev/null 2>&1").status);
    }
    unlink(target.c_str());
  }
}

// Outputs spelt as the image library's addresses of objects in memory
// ("mem://" and "dev://" followed by an address) are refused before any
// page is read, whichever key names them and whether or not a folder of
// that spelling exists: the process never follows an address a job text
// chose. Earlier files stay, and nothing is left beside them.
TEST_F(JobFaults, OutputsSpeltAsAddressesAreRefusedBeforeAnyPage) {
  std::string input = writeImage("page.tif", 40, 30, 1, 300.0f);
  ScopedWorkingDir inDir(dir_.path());
  ASSERT_TRUE(inDir.ok());
  // "dev://0x10/x" is the relative path dev:/0x10/x to the file system.
  ASSERT_EQ(0, RunCommand("mkdir -p dev:/0x10 mem:/0x10.100. dev:/0x0").status);
  const char* spellings[] = {"dev://0x10/out", "mem://0x10.100./out", "dev://0x0/out", "dev://0x10",
                             "mem://0x10.100."};
  struct Key {
    const char* key;
    const char* ending;
  } keys[] = {{"outputPdfaPath", ".pdf"}, {"outputImagePath", ".tif"}, {"outputImagePath", ".png"}};
  for (const char* spelling : spellings) {
    for (const Key& k : keys) {
      const std::string path = spelling + std::string(k.ending);
      SCOPED_TRACE(path + " as " + k.key);
      const bool inFolder = std::string(spelling).find("/out") != std::string::npos;
      if (inFolder) WriteFile(path, "an earlier file");
      const std::string before = RunCommand("ls -AR dev: mem:").out;
      Job job;
      job.plain().input(input).set(k.key, path);
      if (std::string(k.key) == "outputImagePath") job.set("outputPdfaPath", dir_.file("out.pdf"));
      Recording recording;
      EXPECT_EQ(-5, run(job, recording));
      EXPECT_TRUE(recording.has(
          2, "Cannot write to " + path + ": a path that begins with \"mem://\" or \"dev://\" is not a file"));
      EXPECT_EQ(0, recording.count("Loading the image"));
      if (inFolder) {
        EXPECT_EQ("an earlier file", ReadFile(path));
      }
      EXPECT_EQ(before, RunCommand("ls -AR dev: mem:").out);
      EXPECT_FALSE(Exists(dir_.file("out.pdf")));
    }
  }
}

// Output written under a file-size limit (a full disk as the process sees
// it): the write fails, the earlier file stays, and the job fails with -2
// and an error that says the document or image is not saved. Run in a
// child process so the limit stays there.
TEST_F(JobFaults, FullDiskKeepsTheEarlierOutput) {
  std::string input = writeImage("noise.png", 400, 400, 3, 300.0f);
  // The limit lets the writer's temporary image files through but not the
  // document, which holds one of them and more: measured without a limit.
  std::string measured = dir_.file("measured.pdf");
  {
    Job job;
    job.plain().input(input).set("outputPdfaPath", measured);
    Recording recording;
    ASSERT_EQ(0, run(job, recording));
  }
  const rlim_t fileLimit = static_cast<rlim_t>(ReadFile(measured).size()) - 256;
  unlink(measured.c_str());
  struct Case {
    const char* key;
    const char* name;
    const char* message;
  } cases[] = {{"outputPdfaPath", "doc.pdf", "The document doc.pdf is not saved"},
               {"outputImagePath", "page.tif", "The image page.tif is not saved"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = dir_.file(c.name);
    WriteFile(target, "an earlier file");
    Job job;
    job.plain().input(input).set(c.key, target).set("multithread", "false");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      struct rlimit limit = {fileLimit, fileLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
      Recording recording;
      int result = run(job, recording);
      bool said = recording.has(2, c.message) && !recording.has(0, "The document doc.pdf successfully saved");
      _exit((result < 0 ? -result : 50) + (said ? 0 : 100));
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(2, WEXITSTATUS(status)) << "result -2 with the message is 2; +100: message missing";
    EXPECT_EQ("an earlier file", ReadFile(target));
    unlink(target.c_str());
  }
  EXPECT_EQ("noise.png\n", dir_.list());
}

// An output that is one of the inputs, however it is spelt, is refused
// before anything is read or written.
TEST_F(JobFaults, OutputThatIsAnInputIsRefused) {
  std::string input = writeImage("scan.tif", 40, 30, 1, 300.0f);
  const std::string original = ReadFile(input);
  ASSERT_EQ(0, symlink(input.c_str(), dir_.file("link.tif").c_str()));
  ASSERT_EQ(0, link(input.c_str(), dir_.file("hard.tif").c_str()));
  struct Case {
    const char* key;
    std::string output;
  } cases[] = {{"outputPdfaPath", input},
               {"outputImagePath", input},
               {"outputPdfaPath", dir_.path() + "/./scan.tif"},
               {"outputPdfaPath", dir_.file("link.tif")},
               {"outputImagePath", dir_.file("hard.tif")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Job job;
    job.plain().input(input).set(c.key, c.output);
    Recording recording;
    EXPECT_EQ(-5, run(job, recording));
    EXPECT_TRUE(recording.has(2, "The output file " + c.output + " is also an input image"));
    EXPECT_EQ(0, recording.count("Loading the image"));
    EXPECT_EQ(original, ReadFile(input));
  }
}

// Pages outside the 3 to 14400 units PDF/A allows are left out with a
// warning that names the image and the size, as unreadable pages are: the
// document holds the other pages, and a job left with no page fails and
// keeps the earlier document.
TEST_F(JobFaults, PagesOutsideThePdfaSizeRangeAreSkipped) {
  struct Case {
    const char* name;
    int width, height, channels;
    float dpi;
    int compression;
    const char* size;
  } cases[] = {
      {"thumb.png", 8, 8, 3, 300.0f, COMPRESS_NONE, "1.92 x 1.92"},
      {"dot.png", 1, 1, 1, 0.0f, COMPRESS_NONE, "1 x 1"},
      {"strip.png", 20000, 30, 1, 0.0f, COMPRESS_NONE, "20000 x 30"},
      {"wide.tif", 70000, 8, 0, 200.0f, COMPRESS_CCITT_G4, "25200 x 2.88"},
  };
  const std::string scan = TestData("scans/feyn.tif");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = writeImage(c.name, c.width, c.height, c.channels, c.dpi, c.compression);
    const std::string warning = std::string("The image ") + c.name + " gives a page of " + c.size +
                                " points, outside the 3 to 14400 points that PDF/A allows";
    std::string pdf = dir_.file("doc.pdf");
    // Alone: no page is left, and the earlier document stays.
    WriteFile(pdf, "an earlier document");
    Job alone;
    alone.plain().input(input).set("outputPdfaPath", pdf);
    Recording failed;
    EXPECT_EQ(-5, run(alone, failed));
    EXPECT_TRUE(failed.has(1, warning));
    EXPECT_TRUE(failed.has(1, "No pages were processed"));
    EXPECT_EQ("an earlier document", ReadFile(pdf));
    // Between two scans: the document holds the scans.
    Job mixed;
    mixed.plain().input(scan).input(input).input(scan).set("outputPdfaPath", pdf);
    Recording recording;
    EXPECT_EQ(0, run(mixed, recording));
    EXPECT_TRUE(recording.has(1, warning));
    EXPECT_TRUE(recording.has(0, "The document doc.pdf successfully saved"));
    EXPECT_EQ(100, recording.percents.back());
    ExpectValidPdfA(pdf, "1b");
    EXPECT_EQ(PageSizes(pdf), (std::vector<std::string>{"606.72 x 792", "606.72 x 792"}));
    unlink(pdf.c_str());
    unlink(input.c_str());
  }
  EXPECT_EQ("", dir_.list());
}

// A page's size is the one its file declares: a page of 20000 points (20000
// pixels without a resolution) is refused before it is decoded, also where
// the margin crop would cut the dark bands at both sides off it.
TEST_F(JobFaults, PageDeclaredOutsideThePdfaSizesIsRefusedBeforeItsSteps) {
  BixImg image = {};
  ASSERT_EQ(0, ImgSetup(&image, 20000, 200, 1, TYP_UINT8, 0, 1));
  for (int y = 0; y < image.height; ++y) {
    auto* row = static_cast<uint8_t*>(image.pixels) + static_cast<std::ptrdiff_t>(y) * image.stride;
    for (int x = 0; x < image.width; ++x)
      row[x] = x < 3000 || x >= 17000 ? 10 : (x / 40 + y / 40) % 7 ? 230 : 40;
  }
  const std::string input = dir_.file("banded.png");
  ASSERT_EQ(0, ImgFileSave(input.c_str(), &image, nullptr, 0));
  ImgFree(&image);
  std::string pdf = dir_.file("banded.pdf");
  Job job;
  job.input(input).set("outputPdfaPath", pdf);
  Recording recording;
  EXPECT_EQ(-5, run(job, recording));
  EXPECT_TRUE(recording.has(1,
                            "The image banded.png gives a page of 20000 x 200 points, outside the 3 to 14400 "
                            "points that PDF/A allows"));
  EXPECT_EQ(0, recording.count("Preprocessing the image"));
  EXPECT_FALSE(Exists(pdf));
}

// A page downscaled to 300 dpi is sized, checked and drawn at its new
// resolution: the image fills its page.
TEST_F(JobFaults, DownscaledPagesFillTheirPage) {
  if (!HaveTool("pdfimages")) GTEST_SKIP() << "pdfimages is not installed";
  std::string input = writeImage("fine.png", 1200, 600, 1, 600.0f);
  std::string pdf = dir_.file("fine.pdf");
  Job job;
  job.plain().set("preprocOptions/downscaleImage", "true").input(input).set("outputPdfaPath", pdf);
  Recording recording;
  EXPECT_EQ(0, run(job, recording));
  ExpectValidPdfA(pdf, "1b");
  EXPECT_EQ(PageSizes(pdf), (std::vector<std::string>{"144 x 72"}));
  const std::string list = RunCommand("pdfimages -list " + Quote(pdf)).out;
  EXPECT_NE(std::string::npos, list.find("   300   300 ")) << list;  // x-ppi and y-ppi
}

// The document and the page images sent to one file, however the two paths
// are spelt, would leave only the one written last: the job is refused
// before anything is read, and the file there stays as it was.
TEST_F(JobFaults, TwoOutputsOnOneFileAreRefused) {
  std::string input = writeImage("scan.tif", 40, 30, 1, 300.0f);
  ASSERT_EQ(0, mkdir(dir_.file("out").c_str(), 0755));
  ASSERT_EQ(0, symlink(dir_.file("out").c_str(), dir_.file("linked").c_str()));
  WriteFile(dir_.file("out/kept.pdf"), "an earlier file");
  ASSERT_EQ(0, link(dir_.file("out/kept.pdf").c_str(), dir_.file("out/hard.tif").c_str()));
  struct Case {
    std::string document;
    std::string image;
  } cases[] = {
      {dir_.file("out/new.pdf"), dir_.file("out/new.pdf")},
      {dir_.file("out/new.pdf"), dir_.file("out/../out/./new.pdf")},
      {dir_.file("out/new.pdf"), dir_.file("linked/new.pdf")},
      {dir_.file("out/kept.pdf"), dir_.file("linked/kept.pdf")},
      {dir_.file("out/kept.pdf"), dir_.file("out/hard.tif")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document + " " + c.image);
    Job job;
    job.plain().input(input).set("outputPdfaPath", c.document).set("outputImagePath", c.image);
    Recording recording;
    EXPECT_EQ(-5, run(job, recording));
    EXPECT_TRUE(recording.has(2, "The document and the page images cannot both be written to " + c.document));
    EXPECT_EQ(0, recording.count("Loading the image"));
    EXPECT_EQ("hard.tif\nkept.pdf\n", RunCommand("ls -A " + Quote(dir_.file("out"))).out);
    EXPECT_EQ("an earlier file", ReadFile(dir_.file("out/kept.pdf")));
  }
  // Two different files in one folder are two outputs.
  Job job;
  job.plain()
      .input(input)
      .set("outputPdfaPath", dir_.file("out/doc.pdf"))
      .set("outputImagePath", dir_.file("linked/page.tif"));
  Recording recording;
  EXPECT_EQ(0, run(job, recording));
  ExpectValidPdfA(dir_.file("out/doc.pdf"), "1b");
  EXPECT_TRUE(Exists(dir_.file("out/page.tif")));
}

// A JFIF density without a unit is an aspect ratio, and a density of 1 by 1
// is the codec's default whatever the unit: the page is sized as one without
// a resolution (one point per pixel), not as 1 dpi.
TEST_F(JobFaults, JfifAspectRatioIsNoResolution) {
  if (!HaveTool("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed";
  // Units 0 (as many cameras and scanners write it), then 1 (per inch).
  for (char units : {0, 1}) {
    SCOPED_TRACE(int(units));
    std::string jpeg = writeImage("aspect.jpg", 300, 20, 3, 300.0f);
    std::string bytes = ReadFile(jpeg);
    ASSERT_EQ(0, bytes.compare(6, 5, std::string("JFIF\0", 5)));
    bytes[13] = units;
    bytes[14] = 0, bytes[15] = 1, bytes[16] = 0, bytes[17] = 1;
    WriteFile(jpeg, bytes);
    std::string pdf = dir_.file("aspect.pdf");
    Job job;
    job.plain().input(jpeg).set("outputPdfaPath", pdf);
    Recording recording;
    EXPECT_EQ(0, run(job, recording));
    ExpectValidPdfA(pdf, "1b");
    const std::string info = RunCommand("pdfinfo " + Quote(pdf)).out;
    EXPECT_NE(std::string::npos, info.find("300 x 20 pts")) << info;
  }
}

// A made-up "biximg://" address in a job text is never dereferenced.
TEST_F(JobFaults, UnregisteredCallerImagesAreRefused) {
  BixImg image = {};
  ASSERT_EQ(0, ImgSetup(&image, 30, 20, 1, TYP_UINT8, 0, 1));
  ImgFileInfo info = {FILEFMT_AUTO, COMPRESS_NONE, 300.0f, 300.0f, 0};
  char registered[64];
  std::snprintf(registered, sizeof(registered), "biximg://%p.%p.", static_cast<void*>(&image),
                static_cast<void*>(&info));
  ASSERT_EQ(0, QuireRegisterImage(&image, &info));
  struct Case {
    std::string input;
    std::string target;  // of the page image
    int result;
    std::string message;
  } cases[] = {
      {"biximg://0x1234.0x0.", "", -5, "Cannot load image biximg://0x1234.0x0."},
      {"biximg://0x10.0x20.", "", -5, "Cannot load image biximg://0x10.0x20."},
      // Messages name a target by the part after its last "/".
      {registered, "biximg://0x1234.0x0.", -5,
       "Cannot write the image biximg://0x1234.0x0.: it names no image that the caller registered"},
      {registered, registered, 0, "Saving page 1 to the image " + std::string(registered + 9) + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.target);
    Job job;
    job.plain().input(c.input).set("outputImagePath", c.target.empty() ? dir_.file("out.png") : c.target);
    Recording recording;
    EXPECT_EQ(c.result, run(job, recording));
    EXPECT_EQ(1, recording.count(c.message)) << c.message;
  }
  // Once unregistered, the same address is refused too.
  EXPECT_EQ(0, QuireUnregisterImage(&image));
  EXPECT_EQ(-5, QuireUnregisterImage(&image));
  EXPECT_EQ(-5, QuireRegisterImage(nullptr, &info));
  Job job;
  job.plain().input(registered).set("outputImagePath", dir_.file("out.png"));
  Recording recording;
  EXPECT_EQ(-5, run(job, recording));
  EXPECT_TRUE(recording.has(1, std::string("Cannot load image ") + registered));
  ImgFree(&image);
}

// Bad job texts and inputs: the message names what is wrong and where.
TEST_F(JobFaults, MessagesNameThePathAndTheReason) {
  std::string image = writeImage("page.png", 40, 30, 1, 300.0f);
  std::string pdf = dir_.file("out.pdf");
  ASSERT_EQ(0, mkdir(dir_.file("folder").c_str(), 0755));
  const std::string job = "{\"inputImagePath\":\"" + image + "\",\"outputPdfaPath\":\"" + pdf + "\"}";
  struct Case {
    std::string text;
    int result;
    int type;
    std::string message;  // the start of it
  } cases[] = {
      {"{\"inputImagePath\": [", -5, 2, "The job text is not valid JSON (Line 1, Column"},
      {"[\"a.tif\"]", -5, 2, "The job text is not a JSON object"},
      // Nesting beyond the reader's limit, and text after a whole job.
      {"{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}", -5, 2,
       "The job text is not valid JSON (its values are nested too deeply)"},
      {job + "{\"outputPdfaPath\":\"x.pdf\"}", -5, 2, "The job text is not valid JSON (Line 1, Column"},
      {job + " trailing words", -5, 2, "The job text is not valid JSON (Line 1, Column"},
      {"{\"inputImagePath\":[\"" + dir_.file("folder") + "/\"],\"outputPdfaPath\":\"" + pdf + "\"}", -5, 1,
       "Cannot get information of the image " + dir_.file("folder") + "/: it is a folder"},
      {"{\"inputImagePath\":[{\"path\":\"x\"}],\"outputPdfaPath\":\"" + pdf + "\"}", -5, 2,
       "The option inputImagePath holds a list or an object where a text is expected"},
      {"{\"inputImagePath\":\"" + image + "\",\"outputPdfaPath\":[\"" + pdf + "\"]}", -5, 2,
       "The option outputPdfaPath holds a list or an object where a text is expected"},
      {"{\"inputImagePath\":\"" + image + "\",\"outputPdfaPath\":\"" + pdf +
           "\",\"pdfaOptions\":{\"imageQuality\":{\"q\":\"1\"}}}",
       -5, 2, "The option imageQuality holds a list or an object where a text is expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Recording recording;
    EXPECT_EQ(c.result, QuireProcessCallback(c.text.c_str(), Record, &recording));
    bool found = false;
    for (const auto& m : recording.messages)
      found = found || (m.first == c.type && m.second.compare(0, c.message.size(), c.message) == 0);
    EXPECT_TRUE(found) << c.message;
  }
  EXPECT_FALSE(Exists(pdf));
}

// File names are the file system's bytes, which need not be UTF-8: every
// message is UTF-8 all the same, and a name reads the same in each (a byte
// that is no part of a character as U+FFFD).
TEST_F(JobFaults, NamesThatAreNotUtf8ReadAlikeInEveryMessage) {
  const std::string page = writeImage("scan\xE9.png", 40, 30, 3, 150.0f);
  const std::string missing = dir_.file("gone\xE9\xE9.jpg");
  Job job;
  job.plain()
      .input(page)
      .input(missing)
      .set("outputPdfaPath", dir_.file("out\xE9.pdf"))
      .set("outputImagePath", dir_.file("img\xC3.png"));
  Recording recording;
  ASSERT_EQ(0, run(job, recording));
  for (const auto& m : recording.messages) {
    SCOPED_TRACE(m.second);
    EXPECT_TRUE(utf8::is_valid(m.second.begin(), m.second.end()));
  }
  const std::string mark = "\xEF\xBF\xBD";  // U+FFFD
  const std::string name = "scan" + mark + ".png";
  EXPECT_TRUE(recording.has(0, "Loading the image " + name + "..."));
  EXPECT_TRUE(recording.has(1, "The image " + name + " has low resolution"));
  EXPECT_TRUE(recording.has(1, "Cannot get information of the image " + dir_.path() + "/gone" + mark + mark +
                                   ".jpg: No such file or directory"));
  EXPECT_TRUE(recording.has(0, "Building page 1 of the document out" + mark + ".pdf..."));
  EXPECT_TRUE(recording.has(0, "Saving page 1 to the image img" + mark + ".png..."));
  EXPECT_TRUE(recording.has(0, "The document out" + mark + ".pdf successfully saved"));
}

// The option functions refuse to edit a buffer that holds no job text
// instead of replacing what is there.
TEST_F(JobFaults, InvalidOptionBuffersAreLeftAlone) {
  struct Case {
    std::string text;
    int result;
    std::string after;
  } cases[] = {
      {"", 0, "{\"a\":\"1\"}\n"},
      {"  \n", 0, "{\"a\":\"1\"}\n"},
      {"{\"b\":\"2\"}", 0, "{\"a\":\"1\",\"b\":\"2\"}\n"},
      {"{\"b\": oops", -5, "{\"b\": oops"},
      {"[\"x\"]", -5, "[\"x\"]"},
      {"\"text\"", -5, "\"text\""},
      {"{\"b\":\"2\"} tail", -5, "{\"b\":\"2\"} tail"},
      {std::string(3000, '[') + std::string(3000, ']'), -5, std::string(3000, '[') + std::string(3000, ']')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<char> buffer(8192, '\0');
    std::memcpy(buffer.data(), c.text.data(), c.text.size());
    EXPECT_EQ(c.result, QuireSetOption("a", "1", buffer.data(), 8192));
    EXPECT_EQ(c.after, std::string(buffer.data()));
    if (c.result != 0) {
      EXPECT_EQ(c.result, QuireAppendOptionListItem("a", "1", buffer.data(), 8192));
      EXPECT_EQ(c.text, std::string(buffer.data()));
    }
  }
}

// A key nested deeper than a job text is read back is refused with the
// buffer as it was, so that the caller's job text stays usable; the deepest
// key that is taken leaves a job that runs.
TEST_F(JobFaults, KeysNestedDeeperThanAJobIsReadAreRefused) {
  const std::string image = writeImage("page.png", 40, 30, 1, 300.0f);
  const std::string pdf = dir_.file("out.pdf");
  auto keyOf = [](int names) {
    std::string key;
    for (int i = 1; i < names; ++i) key += "a/";
    return key + "b";
  };
  struct Case {
    bool append;
    int names;
    int result;
  } cases[] = {{false, 999, 0}, {false, 1000, -5}, {true, 998, 0}, {true, 999, -5}, {false, 200000, -5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.names) + (c.append ? " names, appended" : " names, set"));
    Job job;
    job.plain().input(image).set("outputPdfaPath", pdf);
    std::vector<char> buffer(1 << 20, '\0');
    std::strcpy(buffer.data(), job.text());
    const std::string key = keyOf(c.names);
    const int size = static_cast<int>(buffer.size());
    const int result = c.append ? QuireAppendOptionListItem(key.c_str(), "x", buffer.data(), size)
                                : QuireSetOption(key.c_str(), "x", buffer.data(), size);
    EXPECT_EQ(c.result, result);
    if (result != 0) {
      EXPECT_EQ(std::string(job.text()), std::string(buffer.data()));
    }
    // Whatever the answer, the text takes further changes and runs.
    EXPECT_EQ(0, QuireSetOption("pdfaOptions/title", "Deep", buffer.data(), size));
    Recording recording;
    EXPECT_EQ(0, QuireProcessCallback(buffer.data(), Record, &recording));
    EXPECT_EQ(0, recording.count("The job text is not valid JSON"));
  }
}

// A "biximg://" output is a registered caller's image with pixels, and only
// for the page images: a document so named, or a target that is not one,
// is refused before any page, and no file or image is touched.
TEST_F(JobFaults, CallerImageOutputsAreCheckedBeforeAnyPage) {
  ScopedWorkingDir inDir(dir_.path());
  ASSERT_TRUE(inDir.ok());
  // "biximg://p.tif" is the relative path biximg:/p.tif to the file system.
  ASSERT_EQ(0, mkdir("biximg:", 0755));
  const std::string page = writeImage("page.tif", 40, 30, 1, 300.0f);
  const std::string input = writeImage("biximg:/in.png", 40, 30, 3, 300.0f);
  const std::string inputBytes = ReadFile(input);
  BixImg empty = {};
  ImgFileInfo info = {FILEFMT_AUTO, COMPRESS_NONE, 0.0f, 0.0f, 0};
  char emptyPath[64];
  std::snprintf(emptyPath, sizeof(emptyPath), "biximg://%p.%p.", static_cast<void*>(&empty),
                static_cast<void*>(&info));
  ASSERT_EQ(0, QuireRegisterImage(&empty, &info));
  struct Case {
    std::string input;
    std::string document;
    std::string image;
    std::string error;
  } cases[] = {
      {page, "biximg://p.tif", "biximg:/p.tif",
       "Cannot write the document biximg://p.tif: a path that begins with \"biximg://\" is not a file"},
      {"biximg:/in.png", "biximg://in.png", "",
       "Cannot write the document biximg://in.png: a path that begins with \"biximg://\" is not a file"},
      {page, dir_.file("out.pdf"), "biximg://0x1234.0x0.",
       "Cannot write the image biximg://0x1234.0x0.: it names no image that the caller registered"},
      {page, "", "biximg://p.tif",
       "Cannot write the image biximg://p.tif: it names no image that the caller registered"},
      {page, dir_.file("out.pdf"), emptyPath,
       std::string("Cannot write the image ") + emptyPath + ": the caller's image has no pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document + " and " + c.image);
    Job job;
    job.plain().input(c.input);
    if (!c.document.empty()) job.set("outputPdfaPath", c.document);
    if (!c.image.empty()) job.set("outputImagePath", c.image);
    Recording recording;
    EXPECT_EQ(-5, run(job, recording));
    EXPECT_TRUE(recording.has(2, c.error)) << c.error;
    EXPECT_EQ(0, recording.count("Loading the image"));
    EXPECT_EQ("in.png\n", RunCommand("ls -A biximg:").out);
    EXPECT_EQ(inputBytes, ReadFile(input));
    EXPECT_FALSE(Exists(dir_.file("out.pdf")));
  }
  EXPECT_EQ(0, QuireUnregisterImage(&empty));
}

// A NUL in a file name would cut it where the file system reads it, so
// that another file is written or read than the one the job names: such an
// output is refused before any page, such an input is left out, and the
// message shows the whole name.
TEST_F(JobFaults, NamesWithANulAreRefused) {
  const std::string page = writeImage("page.png", 40, 30, 1, 300.0f);
  const std::string nul = "\\u0000";
  struct Case {
    std::string key;
    std::string path;  // as JSON text
    std::string message;
  } cases[] = {
      {"outputPdfaPath", dir_.file("nulx.tif") + nul + ".pdf",
       "Cannot write to " + dir_.file("nulx.tif") + "\\0.pdf: a file name cannot hold a NUL character"},
      {"outputImagePath", dir_.file("nulx.png") + nul + ".tif",
       "Cannot write to " + dir_.file("nulx.png") + "\\0.tif: a file name cannot hold a NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string text = "{\"inputImagePath\":[\"" + page + "\"],\"" + c.key + "\":\"" + c.path + "\"}";
    Recording recording;
    EXPECT_EQ(-5, QuireProcessCallback(text.c_str(), Record, &recording));
    EXPECT_TRUE(recording.has(2, c.message)) << c.message;
    EXPECT_EQ(0, recording.count("Loading the image"));
    EXPECT_EQ("page.png\n", dir_.list());
  }
  // An input so named is left out; the job goes on with the others.
  const std::string text = "{\"inputImagePath\":[\"" + page + nul + "x.png\",\"" + page +
                           "\"],\"outputPdfaPath\":\"" + dir_.file("out.pdf") + "\"}";
  Recording recording;
  EXPECT_EQ(0, QuireProcessCallback(text.c_str(), Record, &recording));
  EXPECT_TRUE(recording.has(1, "Cannot get information of the image " + page +
                                   "\\0x.png: a file name cannot hold a NUL character"));
  EXPECT_EQ(1, recording.count("Loading the image"));
  EXPECT_EQ(1u, PageSizes(dir_.file("out.pdf")).size());
}

// Options of the document read only as each page is built are checked when
// the job is read: a list or an object in their place is refused before any
// page is loaded, as a wrong "version" is.
TEST_F(JobFaults, OptionsOfTheWrongKindAreRefusedBeforeAnyPage) {
  const std::string page = writeImage("page.png", 40, 30, 1, 300.0f);
  const std::string pdf = dir_.file("out.pdf");
  const char* keys[] = {"imageQuality", "maskFormat", "version"};
  const char* values[] = {"[\"80\"]", "{\"kind\":\"jbig2\"}"};
  for (const char* key : keys) {
    for (const char* value : values) {
      SCOPED_TRACE(std::string(key) + " = " + value);
      const std::string text = "{\"inputImagePath\":\"" + page + "\",\"outputPdfaPath\":\"" + pdf +
                               "\",\"pdfaOptions\":{\"" + key + "\":" + value + "}}";
      Recording recording;
      EXPECT_EQ(-5, QuireProcessCallback(text.c_str(), Record, &recording));
      EXPECT_TRUE(recording.has(
          2, std::string("The option ") + key + " holds a list or an object where a text is expected"));
      EXPECT_EQ(0, recording.count("Loading the image"));
      EXPECT_FALSE(Exists(pdf));
    }
  }
}

// A recognition group that is no group (a single value, a list) would run
// every page without its text: the job is refused before any page, as a
// value of the wrong kind is.
TEST_F(JobFaults, RecognitionOptionsThatAreNoGroupAreRefusedBeforeAnyPage) {
  const std::string page = writeImage("page.png", 40, 30, 1, 300.0f);
  const std::string pdf = dir_.file("out.pdf");
  for (const char* value : {"false", "-1", "\"tessocr\"", "[\"tessocr\"]"}) {
    SCOPED_TRACE(value);
    const std::string text = "{\"inputImagePath\":\"" + page + "\",\"outputPdfaPath\":\"" + pdf +
                             "\",\"ocrOptions\":" + value + "}";
    Recording recording;
    EXPECT_EQ(-5, QuireProcessCallback(text.c_str(), Record, &recording));
    EXPECT_TRUE(recording.has(
        2, "The option ocrOptions holds a single value or a list where a group of options is expected"));
    EXPECT_EQ(0, recording.count("Loading the image"));
    EXPECT_FALSE(Exists(pdf));
  }
  // An empty group, or none, is a job without recognition.
  for (const char* value : {"{}", "null"}) {
    SCOPED_TRACE(value);
    const std::string text = "{\"inputImagePath\":\"" + page + "\",\"outputPdfaPath\":\"" + pdf +
                             "\",\"ocrOptions\":" + value + "}";
    Recording recording;
    EXPECT_EQ(0, QuireProcessCallback(text.c_str(), Record, &recording));
    EXPECT_TRUE(Exists(pdf));
    std::remove(pdf.c_str());
  }
}

// A caller's image that cannot take the finished page (of another size, or
// in another memory space) is the caller's fault: the job says both layouts,
// with what differs, and gives -5.
TEST_F(JobFaults, CallerImageOfAnotherLayoutIsNamedWithBothLayouts) {
  const std::string page = writeImage("page.png", 40, 30, 1, 300.0f);
  struct Case {
    int width, height, channels, memorySpace;
    const char* layouts;
  } cases[] = {
      {30, 40, 3, 0,
       "40 x 30 pixels of 1 channel, TYP_UINT8, where the caller's image is 30 x 40 pixels of 3 channels, "
       "TYP_UINT8"},
      {40, 30, 1, 2,
       "40 x 30 pixels of 1 channel, TYP_UINT8 in memory space 0, where the caller's image is 40 x 30 pixels "
       "of 1 channel, TYP_UINT8 in memory space 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layouts);
    BixImg target = {};
    ASSERT_EQ(0, ImgSetup(&target, c.width, c.height, c.channels, TYP_UINT8, 0, 1));
    target.memorySpace = c.memorySpace;
    ImgFileInfo info = {FILEFMT_AUTO, COMPRESS_NONE, 0.0f, 0.0f, 0};
    ASSERT_EQ(0, QuireRegisterImage(&target, &info));
    char path[64];
    std::snprintf(path, sizeof(path), "biximg://%p.%p.", static_cast<void*>(&target),
                  static_cast<void*>(&info));
    const std::string name = GetFileName(path);
    Job job;
    job.plain().input(page).set("outputImagePath", path);
    Recording recording;
    EXPECT_EQ(-5, run(job, recording));
    EXPECT_TRUE(recording.has(2, "The image " + name + " is not saved: page 1 (page.png) is finished at " +
                                     c.layouts))
        << (recording.messages.empty() ? "" : recording.messages.back().second);
    EXPECT_EQ(0.0f, info.xDpi);  // the record is left as it was
    EXPECT_EQ(0, QuireUnregisterImage(&target));
    target.memorySpace = 0;
    ImgFree(&target);
  }
}

// The library stopped from another thread while a job builds its pages: the
// job fails, the earlier document stays, and no partial file is left
// beside it.
struct StopWhileBuilding : Recording {
  bool stopped = false;
};

void StopAtFirstBuild(int type, int percent, const char* text, void* user, unsigned char* cancel) {
  auto* recording = static_cast<StopWhileBuilding*>(user);
  if (!recording->stopped && text && std::string(text).rfind("Building page", 0) == 0) {
    recording->stopped = true;
    std::thread([] { QuireTerminate(); }).join();
  }
  Record(type, percent, text, user, cancel);
}

TEST_F(JobFaults, StoppingTheLibraryDuringAJobLeavesNoPartialFile) {
  const std::string page = writeImage("page.png", 40, 30, 1, 300.0f);
  const std::string pdf = dir_.file("out.pdf");
  WriteFile(pdf, "an earlier document");
  Job job;
  job.plain().input(page).input(page).set("outputPdfaPath", pdf).set("numThreads", "1");
  StopWhileBuilding recording;
  EXPECT_EQ(-2, QuireProcessCallback(job.text(), StopAtFirstBuild, &recording));
  EXPECT_TRUE(recording.stopped);
  EXPECT_EQ("an earlier document", ReadFile(pdf));
  EXPECT_EQ("out.pdf\npage.png\n", dir_.list());
}

// OCR region images are named in the temporary folder that TMPDIR gives
// only when it is an absolute path: a folder spelt as one of the image
// library's addresses ("dev://", "mem://") is not taken, and the regions go
// to /tmp as plain files, so that their words reach the document.
TEST_F(JobFaults, RegionImagesArePlainFilesWhateverTmpdirSays) {
  if (!HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  ScanBlock title(TestData("scans/feyn.tif"), 400, 590, 1500, 170);
  ASSERT_TRUE(title.ready());
  const char* path = title.path();
  ScopedWorkingDir inDir(dir_.path());
  ASSERT_TRUE(inDir.ok());
  // 1094795585 is 0x41414141.
  ASSERT_EQ(0, RunCommand("mkdir -p dev:/1094795585 mem:/0x41414141.64.").status);
  const std::string before = RunCommand("ls -AR dev: mem:").out;
  ScopedEnv tmpdir("TMPDIR", nullptr);
  for (const char* spelling : {"dev://1094795585", "mem://0x41414141.64."}) {
    SCOPED_TRACE(spelling);
    tmpdir.set(spelling);
    const std::string pdf = dir_.file("words.pdf");
    Job job;
    job.plain().input(path).set("ocrOptions/ocrProxy", "tessocr").set("outputPdfaPath", pdf);
    Recording recording;
    EXPECT_EQ(0, run(job, recording));
    EXPECT_EQ(0, recording.count("Text recognition failed"));
    EXPECT_NE(std::string::npos,
              RunCommand("pdftotext " + Quote(pdf) + " - 2>/dev/null").out.find("FEYNMAN"));
    EXPECT_EQ(before, RunCommand("ls -AR dev: mem:").out);
  }
}

// A change whose text would not read back as a job text is refused with the
// buffer as it was; comments, which the job reader reads past, are not
// written back, where a line comment would swallow the rest of the text.
TEST_F(JobFaults, ChangesLeaveATextThatReadsBackAsAJob) {
  // A member as deep as a job text is read: the root object, 998 more and
  // the text.
  std::string deep;
  for (int i = 0; i < 998; ++i) deep += "{\"b\":";
  deep += "\"v\"" + std::string(998, '}');
  struct Case {
    const char* what;
    std::string text;
    bool append;
    const char* key;
    int result;
    std::string after;
  } cases[] = {
      {"a list around the deepest member", "{\"a\":" + deep + "}", true, "a", -5, "{\"a\":" + deep + "}"},
      {"a text beside the deepest member", "{\"a\":" + deep + "}", false, "c", 0,
       "{\"a\":" + deep + ",\"c\":\"x\"}\n"},
      {"a line comment inside the object",
       "{\"outputPdfaPath\":\"c.pdf\" // out\n,\"inputImagePath\":[\"in.png\"]}", false, "pdfaOptions/title",
       0,
       "{\"inputImagePath\":[\"in.png\"],\"outputPdfaPath\":\"c.pdf\",\"pdfaOptions\":{\"title\":\"x\"}}\n"},
      {"comments around the object and a list item",
       "// job\n{\"l\":[\"1\" // one\n],\"k\":\"2\" /* two */}\n// end\n", true, "l", 0,
       "{\"k\":\"2\",\"l\":[\"1\",\"x\"]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log("quire.api");
    std::vector<char> buffer(1 << 16, '\0');
    std::memcpy(buffer.data(), c.text.data(), c.text.size());
    const int size = static_cast<int>(buffer.size());
    EXPECT_EQ(c.result, c.append ? QuireAppendOptionListItem(c.key, "x", buffer.data(), size)
                                 : QuireSetOption(c.key, "x", buffer.data(), size));
    // The deep texts are shown by their ends.
    const std::string after = buffer.data();
    EXPECT_TRUE(c.after == after) << (after.size() < 200
                                          ? after
                                          : after.substr(0, 60) + " ... " + after.substr(after.size() - 60));
    const LogLine refusal(log4cplus::ERROR_LOG_LEVEL,
                          "The updated text would be refused as a job text: it is not valid JSON (its "
                          "values are nested too deeply); the buffer is left unchanged");
    const std::vector<LogLine> lines = log.lines();
    EXPECT_EQ(c.result != 0 ? 1 : 0, std::count(lines.begin(), lines.end(), refusal));
    // The text takes further changes, and the job reads it.
    EXPECT_EQ(0, QuireSetOption("pdfaOptions/author", "A", buffer.data(), size));
    Recording recording;
    QuireProcessCallback(buffer.data(), Record, &recording);
    EXPECT_EQ(0, recording.count("The job text is"));
  }
}

}  // namespace
