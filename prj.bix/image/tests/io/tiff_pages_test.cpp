// Files of many TIFF pages: the count stops at IMG_FILE_MAX_PAGES and says
// how many the file holds, and pages read in any order are the right ones
// also once the file's directory chain is remembered.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <ctime>
#include <random>

#include "file_test_util.h"
#include "tiff_chain_fixture.h"

using namespace filetest;
using lanterntest::ManyPageTiff;
using lanterntest::PageValue;

namespace {

// Dates the file back, as a file that was not just written; the directory
// chains of such files are remembered between calls.
void Settle(const std::string& path, int hoursAgo) {
  const timespec when = {std::time(nullptr) - hoursAgo * 3600, 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The one pixel of the page, or -1 when it cannot be read.
int PixelOf(const std::string& path, int page) {
  BixImg img{};
  if (LoadWhole(&img, nullptr, path, page) != 0) {
    ImgFree(&img);
    return -1;
  }
  const int value = RowOf(img, 0)[0];
  ImgFree(&img);
  return value;
}

TEST(TiffPages, CountStopsAtTheLimitAndSaysHowManyTheFileHolds) {
  ScratchDir dir;
  const std::string path = dir.file("many.tif");
  const int held = IMG_FILE_MAX_PAGES + 5;
  const std::string bytes = ManyPageTiff(held);
  WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "remembered" : "fresh");
    if (settled) Settle(path, 1);
    int complete = -1, total = -1;
    EXPECT_EQ(ImgFileCountPagesChecked(path.c_str(), &complete, &total), IMG_FILE_MAX_PAGES);
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(total, held);
    EXPECT_EQ(ImgFileCountPages(path.c_str()), IMG_FILE_MAX_PAGES);
    EXPECT_EQ(PixelOf(path, IMG_FILE_MAX_PAGES - 1), PageValue(IMG_FILE_MAX_PAGES - 1));
    BixImg beyond{};
    EXPECT_EQ(ImgFileReadInfo(&beyond, nullptr, path.c_str(), IMG_FILE_MAX_PAGES), IMG_E_ARGUMENT);
  }
  // Other formats hold what they count.
  int total = -1;
  EXPECT_EQ(ImgFileCountPagesChecked(TestData("colour/congress.jpg").c_str(), nullptr, &total), 1);
  EXPECT_EQ(total, 1);
}

TEST(TiffPages, PagesInAnyOrderAreTheRightOnes) {
  ScratchDir dir;
  const std::string path = dir.file("pages.tif");
  const int pages = 300;
  const std::string bytes = ManyPageTiff(pages);
  WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  Settle(path, 2);
  std::vector<int> order(pages);
  for (int i = 0; i < pages; ++i) order[size_t(i)] = i;
  std::vector<std::vector<int>> orders = {order, std::vector<int>(order.rbegin(), order.rend()), order};
  std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(7));
  for (const auto& sequence : orders)
    for (int page : sequence) ASSERT_EQ(PixelOf(path, page), PageValue(page)) << "page " << page;
  EXPECT_EQ(ImgFileCountPages(path.c_str()), pages);

  // The same path rewritten with fewer pages (and dated back again) is a
  // different file: its count and pages are its own.
  const std::string shorter = ManyPageTiff(120);
  WriteBytes(path, std::vector<uint8_t>(shorter.begin(), shorter.end()));
  Settle(path, 3);
  EXPECT_EQ(ImgFileCountPages(path.c_str()), 120);
  EXPECT_EQ(PixelOf(path, 119), PageValue(119));
  EXPECT_EQ(PixelOf(path, 120), -1);
}

TEST(TiffPages, RememberedPagesOfEveryByteOrderAndBigTiff) {
  // Pages reached from a remembered directory offset, in files written by
  // libtiff little-endian, big-endian and as BigTIFF (whose header field
  // for the first directory is wider).
  ScratchDir dir;
  for (const char* mode : {"wl", "wb", "w8"}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.file(std::string("pages-") + mode + ".tif");
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    ASSERT_NE(tif, nullptr);
    for (int page = 0; page < 4; ++page) {
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(3));
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(2));
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
      uint8_t row[3] = {PageValue(page), 1, 2};
      for (uint32_t y = 0; y < 2; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row, y, 0), 1);
      ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
    Settle(path, 1);
    for (int page : {3, 0, 2, 1, 3, 2}) EXPECT_EQ(PixelOf(path, page), PageValue(page)) << "page " << page;
    EXPECT_EQ(ImgFileCountPages(path.c_str()), 4);
    EXPECT_EQ(PixelOf(path, 4), -1);
  }
}

}  // namespace

namespace {

// A directory that declares no entries (one byte of a real three-page G4
// file changed) is a damaged page, whether the file is read fresh or through
// its remembered directory chain. libtiff reports the directory as an
// allocation of zero elements that failed; no memory ran out, and the pages
// before it are read.
TEST(TiffPages, ADirectoryOfNoEntriesIsADamagedPageFreshOrRemembered) {
  ScratchDir dir;
  std::vector<uint8_t> bytes = ReadBytes(TestData("edge/ccittg4multi.tif"));
  ASSERT_GT(bytes.size(), 8u);
  ASSERT_EQ(bytes[0], 'I');
  auto read16 = [&bytes](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
  auto read32 = [&](size_t at) { return read16(at) | read16(at + 2) << 16; };
  size_t third = read32(4);
  for (int page = 0; page < 2; ++page) third = read32(third + 2 + 12 * read16(third));
  ASSERT_GT(read16(third), 0u);
  bytes[third] = bytes[third + 1] = 0;
  const std::string path = dir.file("no-entries.tif");
  WriteBytes(path, bytes);
  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "remembered" : "fresh");
    if (settled) Settle(path, 1);
    for (int page : {0, 1, 2}) {
      BixImg img{};
      const int rc = LoadWhole(&img, nullptr, path, page);
      ImgFree(&img);
      EXPECT_EQ(rc, page < 2 ? IMG_OK : IMG_E_FAILURE) << "page " << page;
    }
  }
}

// A cut file first met by a page load is still counted as cut: the load's
// walk of its directories remembers whether it reached the end.
TEST(TiffPages, ACutFileFirstLoadedIsStillCountedAsCut) {
  const std::string cut = TestData("edge/pageseg-4pages-truncated.tif");
  EXPECT_NE(PixelOf(cut, 0), -1);
  int complete = -1;
  EXPECT_EQ(ImgFileCountPagesChecked(cut.c_str(), &complete, nullptr), 2);
  EXPECT_EQ(complete, 0);
}

}  // namespace
