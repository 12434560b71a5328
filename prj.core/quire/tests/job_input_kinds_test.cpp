// Inputs a job must name and leave out without hanging, crashing or placing
// wrong pixels: pseudo-paths that carry raw addresses, a FIFO, files that
// are not TIFF, JPEG or PNG images, files cut inside their image data or
// gone before their page is loaded, a page in inks the library cannot turn
// into colours, and a TIFF holding more pages than are read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bix_file.h"
#include "bix_image.h"
#include "job_support.h"
#include "quire.h"
#include "tiff_chain_fixture.h"

namespace {

using namespace jobtest;

class JobInputKinds : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, QuireInitialize(nullptr)); }
  void TearDown() override { QuireTerminate(); }
  ScratchDir dir_;
};

// A one-pixel TIFF in four inks of a multi-ink set (not CMYK): read raw, its
// first three inks would pass for RGB.
std::string MultiInkTiff() {
  using lanterntest::TiffEntry;
  // width, height, bits, no compression, separated, strip offset, samples,
  // rows per strip, strip bytes, ink set (multi-ink), number of inks
  std::vector<TiffEntry> entries = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1},
                                    {262, 3, 5}, {273, 4, 0}, {277, 3, 4}, {278, 3, 1},
                                    {279, 4, 4}, {332, 3, 2}, {334, 3, 4}};
  entries[5].value = 8 + lanterntest::TiffDirectoryBytes(entries.size());
  std::string b = lanterntest::TiffHeader(8);
  lanterntest::AppendTiffDirectory(b, entries, 0);
  return b + "\x40\x80\x20\x10";
}

TEST_F(JobInputKinds, InputsThatAreNotReadableImagesAreNamedAndLeftOut) {
  const std::string fifo = dir_.file("pipe.tif");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  WriteFile(dir_.file("scan.bmp"), std::string("BM") + std::string(60, '\0'));
  WriteFile(dir_.file("scan.gif"), std::string("GIF89a") + std::string(60, '\0'));
  WriteFile(dir_.file("notes.txt"), "These are not the pages you are looking for.\n");
  WriteFile(dir_.file("inks.tif"), MultiInkTiff());
  const std::string notImage = ": not a readable TIFF, JPEG or PNG image";
  const std::string missing = ": No such file or directory";
  // Files whose names give their format: a missing, empty or cut one is
  // named with its path and the reason, whatever the format.
  for (const char* name : {"empty.tif", "empty.png", "empty.jpg"}) WriteFile(dir_.file(name), "");
  WriteFile(dir_.file("cut.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIH", 14));
  WriteFile(dir_.file("cut.jpg"), std::string("\xFF\xD8\xFF\xE0\0\x10JF", 8));
  struct Case {
    const char* what;
    std::string input;
    int type;
    std::string message;
  } cases[] = {
      // Addresses the process never registered: nothing is read through them.
      {"memory pseudo-path", "mem://0x10.100.", 1, "Cannot load image mem://0x10.100."},
      {"device pseudo-path", "dev://0x10", 1, "Cannot load image dev://0x10"},
      {"FIFO", fifo, 1, "Cannot load image " + fifo + ": not a regular file"},
      {"BMP", dir_.file("scan.bmp"), 1,
       "Cannot get information of the image " + dir_.file("scan.bmp") + notImage},
      {"GIF", dir_.file("scan.gif"), 1,
       "Cannot get information of the image " + dir_.file("scan.gif") + notImage},
      {"text", dir_.file("notes.txt"), 1,
       "Cannot get information of the image " + dir_.file("notes.txt") + notImage},
      {"missing TIFF", dir_.file("gone.tif"), 1,
       "Cannot get information of the image " + dir_.file("gone.tif") + missing},
      {"missing PNG", dir_.file("gone.png"), 1,
       "Cannot get information of the image " + dir_.file("gone.png") + missing},
      {"missing JPEG", dir_.file("gone.jpg"), 1,
       "Cannot get information of the image " + dir_.file("gone.jpg") + missing},
      {"empty TIFF", dir_.file("empty.tif"), 1,
       "Cannot get information of the image " + dir_.file("empty.tif") + notImage},
      {"empty PNG", dir_.file("empty.png"), 1,
       "Cannot get information of the image " + dir_.file("empty.png") + notImage},
      {"empty JPEG", dir_.file("empty.jpg"), 1,
       "Cannot get information of the image " + dir_.file("empty.jpg") + notImage},
      {"cut PNG", dir_.file("cut.png"), 1,
       "Cannot get information of the image " + dir_.file("cut.png") + notImage},
      {"cut JPEG", dir_.file("cut.jpg"), 1,
       "Cannot get information of the image " + dir_.file("cut.jpg") + notImage},
      {"other inks", dir_.file("inks.tif"), 1,
       "Cannot load image inks.tif: its pixel format or colour space is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pdf = dir_.file("out.pdf");
    std::remove(pdf.c_str());
    // Alone, the input leaves no page: the job fails and writes nothing.
    {
      Job job;
      job.plain().set("outputPdfaPath", pdf).input(c.input);
      Recording recording;
      EXPECT_EQ(-5, QuireProcessCallback(job.text(), Record, &recording));
      EXPECT_TRUE(recording.has(c.type, c.message)) << c.message;
      EXPECT_FALSE(Exists(pdf));
    }
    // Beside a good page, the document holds the good page and the warning
    // names the input that was left out.
    {
      Job job;
      job.plain().set("outputPdfaPath", pdf).input(c.input).input(TestData("edge/jpeg-coded.tif"));
      Recording recording;
      EXPECT_EQ(0, QuireProcessCallback(job.text(), Record, &recording));
      EXPECT_TRUE(recording.has(c.type, c.message)) << c.message;
      EXPECT_EQ(1u, PageSizes(pdf).size());
    }
  }
}

// The bytes of a 200 x 200 colour image of noise, saved in the format that
// the name's ending gives: its image data runs far past its first few
// kilobytes.
std::string NoiseImageBytes(const std::string& path) {
  BixImg image = {};
  EXPECT_EQ(0, ImgSetup(&image, 200, 200, 3, TYP_UINT8, 0, 1));
  uint32_t state = 12345;
  for (int y = 0; y < image.height; ++y) {
    auto* row = static_cast<uint8_t*>(image.pixels) + static_cast<std::ptrdiff_t>(y) * image.stride;
    for (int x = 0; x < image.width * 3; ++x) {
      state = state * 1103515245u + 12345u;
      row[x] = static_cast<uint8_t>(state >> 16);
    }
  }
  EXPECT_EQ(0, ImgFileSave(path.c_str(), &image, nullptr, 0)) << path;
  ImgFree(&image);
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A TIFF of two 64 x 64 grey pages whose directories come before their
// pixels, so that the file can be cut inside the second page's pixels.
std::string TwoPageGreyTiff() {
  using lanterntest::TiffEntry;
  const uint32_t side = 64;
  const uint32_t directory = lanterntest::TiffDirectoryBytes(8);
  const uint32_t data = 8 + 2 * directory;
  std::string b = lanterntest::TiffHeader(8);
  for (uint32_t page = 0; page < 2; ++page) {
    // width, height, bits, no compression, black is zero, strip offset,
    // rows per strip, strip bytes
    const std::vector<TiffEntry> entries = {{256, 3, side}, {257, 3, side},
                                            {258, 3, 8},    {259, 3, 1},
                                            {262, 3, 1},    {273, 4, data + page * side * side},
                                            {278, 3, side}, {279, 4, side * side}};
    lanterntest::AppendTiffDirectory(b, entries, page == 0 ? 8 + directory : 0);
  }
  for (uint32_t i = 0; i < 2 * side * side; ++i) b += static_cast<char>(i * 7);
  return b;
}

// A callback that removes a file when its page starts to load, after the
// job counted it.
struct Removal {
  Recording recording;
  std::string loading;  // the message at which the file goes
  std::string path;
};

void RemoveAtLoading(int type, int percent, const char* text, void* user, unsigned char* cancel) {
  auto* removal = static_cast<Removal*>(user);
  if (text != nullptr && !removal->loading.empty() && removal->loading == text)
    std::remove(removal->path.c_str());
  Record(type, percent, text, &removal->recording, cancel);
}

// A file whose header reads but whose page cannot be loaded is named by its
// whole path (and its page, where it holds several) with the reason, as an
// input that gives no page is; the job goes on without the page.
TEST_F(JobInputKinds, PagesThatCannotBeLoadedAreNamedWithThePathAndTheReason) {
  const std::string png = NoiseImageBytes(dir_.file("noise.png"));
  const std::string jpeg = NoiseImageBytes(dir_.file("noise.jpg"));
  const std::string tiff = TwoPageGreyTiff();
  ASSERT_GT(png.size(), 6000u);
  ASSERT_GT(jpeg.size(), 6000u);
  WriteFile(dir_.file("cut.png"), png.substr(0, 3000));
  WriteFile(dir_.file("cut.jpg"), jpeg.substr(0, 3000));
  WriteFile(dir_.file("cut.tif"), tiff.substr(0, tiff.size() - 2000));
  WriteFile(dir_.file("gone.png"), png);
  // A folder whose name alone is longer than a short message.
  const std::string folder = dir_.file(std::string(217, 'f'));
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  WriteFile(folder + "/cut.png", png.substr(0, 3000));
  const std::string damaged = ": the file is damaged or cut short";
  struct Case {
    const char* what;
    std::string input;
    std::string removedAt;  // the message at which the input is removed, if any
    std::string message;
    size_t pages;  // of the document, the good page among them
  } cases[] = {
      {"PNG cut in its data", dir_.file("cut.png"), "", "Cannot load image " + dir_.file("cut.png") + damaged,
       1},
      {"JPEG cut in its data", dir_.file("cut.jpg"), "",
       "Cannot load image " + dir_.file("cut.jpg") + damaged, 1},
      {"TIFF cut in its second page's data", dir_.file("cut.tif"), "",
       "Cannot load image " + dir_.file("cut.tif") + " (page 2)" + damaged, 2},
      {"file removed after it was counted", dir_.file("gone.png"), "Loading the image gone.png...",
       "Cannot load image " + dir_.file("gone.png") + ": No such file or directory", 1},
      {"PNG cut, in a folder of a long name", folder + "/cut.png", "",
       "Cannot load image " + folder + "/cut.png" + damaged, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pdf = dir_.file("out.pdf");
    std::remove(pdf.c_str());
    Job job;
    job.plain().set("outputPdfaPath", pdf).input(c.input).input(TestData("edge/jpeg-coded.tif"));
    Removal removal;
    removal.loading = c.removedAt;
    removal.path = c.input;
    EXPECT_EQ(0, QuireProcessCallback(job.text(), RemoveAtLoading, &removal));
    EXPECT_TRUE(removal.recording.has(1, c.message)) << c.message;
    EXPECT_EQ(1, removal.recording.count("Cannot load image"));
    EXPECT_EQ(c.pages, PageSizes(pdf).size());
  }
}

TEST_F(JobInputKinds, ATiffOfMorePagesThanAreReadSaysSo) {
  const int held = 65540;
  WriteFile(dir_.file("many.tif"), lanterntest::ManyPageTiff(held));
  const std::string warning = "The image many.tif holds 65540 pages: only the first 65535 are read";
  Job job;
  job.plain().set("outputPdfaPath", dir_.file("many.pdf")).input(dir_.file("many.tif"));
  // Stopped at the warning: converting 65535 pages is not this test's work.
  Recording recording;
  recording.cancelAt = warning;
  EXPECT_EQ(-1, QuireProcessCallback(job.text(), Record, &recording));
  EXPECT_TRUE(recording.has(1, warning));
}

}  // namespace
