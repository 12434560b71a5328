// Memory that runs out inside a codec (libtiff, libpng, libjpeg) while a page
// is read or decoded is reported as IMG_E_ALLOC, which callers take for
// memory running out; a damaged file still gives the codes of an unreadable
// one.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "memory_cap.h"

using namespace filetest;

namespace {

constexpr char kFileVariable[] = "LANTERN_CODEC_FILE";
constexpr char kPageVariable[] = "LANTERN_CODEC_PAGE";
constexpr char kSaveVariable[] = "LANTERN_CODEC_SAVE";

// A TIFF of two G4 pages: 16 x 16, then width x 1. libtiff's Group 4 run
// arrays take 16 bytes per pixel of a row, the 1-bit page an eighth of one.
void WriteG4Pages(const std::string& path, uint32_t width) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  const uint32_t widths[2] = {16, width};
  const uint32_t heights[2] = {16, 1};
  for (int page = 0; page < 2; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, widths[page]);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, heights[page]);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, heights[page]);
    std::vector<uint8_t> row((widths[page] + 7) / 8);
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i % 5 == 0 ? 0xF0 : 0);
    for (uint32_t y = 0; y < heights[page]; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
  }
  TIFFClose(tif);
}

// A progressive grey JPEG: its decoder keeps the coefficients of the whole
// page, two bytes a pixel, where the page takes one.
void WriteProgressiveJpeg(const std::string& path, int width, int height) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct codec;
  jpeg_error_mgr errors;
  codec.err = jpeg_std_error(&errors);
  jpeg_create_compress(&codec);
  jpeg_stdio_dest(&codec, file);
  codec.image_width = JDIMENSION(width);
  codec.image_height = JDIMENSION(height);
  codec.input_components = 1;
  codec.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&codec);
  jpeg_simple_progression(&codec);
  jpeg_start_compress(&codec, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) row[size_t(x)] = JSAMPLE((x ^ y) & 0xFF);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&codec, rows, 1);
  }
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  std::fclose(file);
}

// A one-row RGBA PNG: libpng's row buffers hold four bytes a pixel, the RGB
// page it gives three.
void WriteWideRgbaPng(const std::string& path, int width) {
  BixImg rgba{};
  MakeRamp(&rgba, width, 1, 4);
  BixImgGuard guard(&rgba);
  ASSERT_EQ(ImgFileSaveDefault(path.c_str(), &rgba, 0), 0);
}

// Makes the file look a minute old, so that its chain of directories is
// remembered and a later page is opened straight at its directory.
void Age(const std::string& path) {
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  struct utimbuf times = {info.st_atime, info.st_mtime - 60};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

// Run only by the test below, in a child whose large allocations fail.
TEST(CodecMemoryChild, DISABLED_LoadsThePage) {
  ASSERT_TRUE(lanterntest::ApplyMemoryCap()) << "runs only under CodecsThatRunOutOfMemorySaySo";
  const char* path = std::getenv(kFileVariable);
  const char* page = std::getenv(kPageVariable);
  ASSERT_NE(path, nullptr);
  // Counting first remembers the chain of an old file, as the conversion
  // does; the load then reaches the page through it.
  EXPECT_GE(ImgFileCountPages(path), 1);
  BixImg img{};
  EXPECT_EQ(LoadWhole(&img, nullptr, path, page ? std::atoi(page) : 0), IMG_E_ALLOC);
  if (img.pixels) ImgFree(&img);
}

// Run only by the test below, in a child whose large allocations fail: one
// row of pixels, in memory mapped before the cap, saved as the settings say
// ("format compression width channels").
TEST(CodecMemoryChild, DISABLED_SavesTheRow) {
  const char* path = std::getenv(kFileVariable);
  const char* save = std::getenv(kSaveVariable);
  ASSERT_NE(path, nullptr);
  ASSERT_NE(save, nullptr);
  int format = 0, compression = 0, width = 0, channels = 0;
  ASSERT_EQ(std::sscanf(save, "%d %d %d %d", &format, &compression, &width, &channels), 4) << save;
  const size_t bytes = size_t(width) * size_t(channels);
  void* row = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(row, MAP_FAILED);
  BixImg image = {width, 1, int32_t(bytes), channels, 1, FORMAT_UNSIGNED, row, 0};
  ImgFileInfo info = {format, compression, 300.0f, 300.0f, 0};
  ASSERT_TRUE(lanterntest::ApplyMemoryCap()) << "runs only under CodecsThatRunOutOfMemorySaySo";
  EXPECT_EQ(ImgFileSave(path, &image, &info, 0), IMG_E_ALLOC);
  lanterntest::LiftMemoryCap();
  munmap(row, bytes);
}

struct MemoryCase {
  const char* what;
  const char* file;
  int page;
  bool old;  // the chain is remembered
  int capMb;
};

TEST(CodecMemory, CodecsThatRunOutOfMemorySaySo) {
  ScratchDir dir;
  constexpr uint32_t kFaxWidth = 1000000;  // run arrays of 16 MB, a page of 125 KB
  WriteG4Pages(dir.file("fax.tif"), kFaxWidth);
  WriteG4Pages(dir.file("old-fax.tif"), kFaxWidth);
  Age(dir.file("old-fax.tif"));
  WriteProgressiveJpeg(dir.file("progressive.jpg"), 2048, 1024);  // 4 MB of coefficients, 2 MB of page
  WriteWideRgbaPng(dir.file("wide.png"), 1000000);                // rows of 4 MB, a page of 3 MB
  const MemoryCase cases[] = {
      {"G4 page reached from the first", "fax.tif", 1, false, 4},
      {"G4 page opened at its directory", "old-fax.tif", 1, true, 4},
      {"progressive JPEG", "progressive.jpg", 0, false, 3},
      {"wide RGBA PNG", "wide.png", 0, false, 3},
  };
  for (const MemoryCase& c : cases) {
    // With enough memory the page loads.
    BixImg img{};
    ASSERT_EQ(LoadWhole(&img, nullptr, dir.file(c.file), c.page), 0) << c.what;
    ImgFree(&img);
    const std::string settings = std::string(kFileVariable) + "=" + lanterntest::Quote(dir.file(c.file)) +
                                 " " + kPageVariable + "=" + std::to_string(c.page);
    const lanterntest::CommandResult child =
        lanterntest::RunWithMemoryCap("CodecMemoryChild.DISABLED_LoadsThePage", c.capMb, settings);
    EXPECT_EQ(child.status, 0) << c.what << "\n" << child.out;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << c.what << "\n" << child.out;
  }

  // Saving: a buffer that cannot be allocated (the codec's, or the row
  // packed to bits for a G4 page) is memory running out, not a file that
  // cannot be written.
  const struct {
    const char* file;
    int format, compression, width, channels;
  } saves[] = {
      {"row.tif", FILEFMT_TIFF, COMPRESS_NONE, 2000000, 1},          // libtiff's scanline buffer
      {"row-g4.tif", FILEFMT_TIFF, COMPRESS_CCITT_G4, 16000000, 1},  // 2 MB of bits
      {"row.png", FILEFMT_PNG, COMPRESS_NONE, 500000, 4},            // libpng's row buffers
  };
  for (const auto& save : saves) {
    const lanterntest::CommandResult saving = lanterntest::RunWithMemoryCap(
        "CodecMemoryChild.DISABLED_SavesTheRow", 1,
        std::string(kFileVariable) + "=" + lanterntest::Quote(dir.file(save.file)) + " " + kSaveVariable +
            "='" + std::to_string(save.format) + " " + std::to_string(save.compression) + " " +
            std::to_string(save.width) + " " + std::to_string(save.channels) + "'");
    EXPECT_EQ(saving.status, 0) << save.file << "\n" << saving.out;
    EXPECT_NE(saving.out.find("[  PASSED  ] 1 test"), std::string::npos) << save.file << "\n" << saving.out;
  }

  // Files cut short fail as unreadable, not as memory running out (the cut
  // TIFF lost its second page with its directory).
  const struct {
    const char* file;
    int page, rc;
  } cut[] = {
      {"fax.tif", 1, IMG_E_ARGUMENT}, {"progressive.jpg", 0, IMG_E_FILE}, {"wide.png", 0, IMG_E_FAILURE}};
  for (const auto& c : cut) {
    const std::string path = dir.file(std::string("cut-") + c.file);
    std::vector<uint8_t> bytes = ReadBytes(dir.file(c.file));
    bytes.resize(bytes.size() * 3 / 5);
    WriteBytes(path, bytes);
    BixImg img{};
    EXPECT_EQ(LoadWhole(&img, nullptr, path, c.page), c.rc) << c.file;
    if (img.pixels) ImgFree(&img);
  }
}

// A TIFF of one 1 x 1 page followed by count - 1 directories of one entry
// each, which libtiff passes over when it counts: the count keeps a record of
// every directory it met (to find loops), and that record grows with them.
void WriteManyDirectories(const std::string& path, uint32_t count) {
  std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 10, 0, 0, 0, 0, 0};  // the strip is byte 8
  auto put16 = [&](uint32_t v) { bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    put16(tag), put16(type), put32(1), put32(value);
  };
  const uint16_t kShort = 3, kLong = 4;
  put16(8);
  entry(TIFFTAG_IMAGEWIDTH, kShort, 1);
  entry(TIFFTAG_IMAGELENGTH, kShort, 1);
  entry(TIFFTAG_BITSPERSAMPLE, kShort, 1);
  entry(TIFFTAG_COMPRESSION, kShort, COMPRESSION_NONE);
  entry(TIFFTAG_PHOTOMETRIC, kShort, PHOTOMETRIC_MINISBLACK);
  entry(TIFFTAG_STRIPOFFSETS, kLong, 8);
  entry(TIFFTAG_ROWSPERSTRIP, kShort, 1);
  entry(TIFFTAG_STRIPBYTECOUNTS, kLong, 1);
  for (uint32_t i = 1; i < count; ++i) {
    put32(uint32_t(bytes.size()) + 4);  // the previous directory's link
    put16(1);
    entry(TIFFTAG_IMAGEWIDTH, kShort, 1);
  }
  put32(0);
  WriteBytes(path, bytes);
}

// Run only by the test below, in a child whose memory is held to a cap.
TEST(CodecMemoryChild, DISABLED_CountsThePages) {
  const char* path = std::getenv(kFileVariable);
  ASSERT_NE(path, nullptr);
  ASSERT_TRUE(lanterntest::ApplyMemoryCap()) << "runs only under DirectoryWalkThatRunsOutOfMemorySaysSo";
  int complete = -1, held = 0;
  EXPECT_EQ(ImgFileCountPagesChecked(path, &complete, &held), IMG_E_ALLOC);
  EXPECT_EQ(held, IMG_E_ALLOC);
  lanterntest::LiftMemoryCap();
}

// Memory that runs out while libtiff walks the chain of directories ends the
// count as memory running out, not as a file damaged after its first pages.
TEST(CodecMemory, DirectoryWalkThatRunsOutOfMemorySaysSo) {
  ScratchDir dir;
  const std::string path = dir.file("many.tif");
  WriteManyDirectories(path, 70001);
  int complete = -1, held = 0;
  EXPECT_EQ(ImgFileCountPagesChecked(path.c_str(), &complete, &held), IMG_FILE_MAX_PAGES);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(held, 70001);
  const lanterntest::CommandResult child =
      lanterntest::RunWithAddressSpaceCap("CodecMemoryChild.DISABLED_CountsThePages", 256,
                                          std::string(kFileVariable) + "=" + lanterntest::Quote(path));
  EXPECT_EQ(child.status, 0) << child.out;
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

}  // namespace
