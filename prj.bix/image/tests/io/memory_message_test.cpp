// The codecs' messages read for memory running out: the phrases the
// libraries use for it match, other failures and file names do not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "file_test_util.h"

using namespace filetest;

namespace {

// Messages as libtiff, libpng, libjpeg, OpenJPEG and the libraries under
// them write them.
TEST(MemoryMessage, PhrasesOfTheLibraries) {
  const struct {
    const char* message;
    bool memory;
  } cases[] = {
      {"Out of memory", true},
      {"No space for strip buffer", true},
      {"No space to expand strip arrays", true},
      {"Failed to allocate memory for to read TIFF directory (300 elements of 12 bytes each)", true},
      {"Cannot allocate compression stream", true},
      {"Insertion in tif_map_dir_offset_to_number failed", true},
      {"Insertion in tif_map_dir_number_to_offset failed", true},
      {"malloc(sizeof(TIFFOffsetAndDirNumber)) failed", true},
      {"Unable to allocate WebP decoder.", true},
      {"Out of Memory", true},
      {"insufficient memory", true},
      {"Insufficient memory to process text chunk", true},
      {"Memory allocation failed while processing sCAL", true},
      {"Insufficient memory (case 4)", true},
      {"Not enough memory to encode all tiles", true},
      {"Memory allocation failure in opj_jp2_apply_pclr().", true},
      {"Error allocating tile component data.", true},
      {"Cannot decode tile, memory error", true},
      {"Allocation error : not enough memory", true},
      // Limits that a file exceeds, and plain damage.
      {"Memory allocation of 3000000000 bytes is beyond the 1000000 byte limit defined in open options",
       false},
      {"memory usage limit was reached", false},
      {"No space in chunk cache for sPLT", false},
      {"unknown chunk exceeds memory limits", false},
      {"Row has too many bytes to allocate in memory", false},
      {"Not a JPEG file: starts with 0x89 0x50", false},
      {"Cannot read TIFF header", false},
      {"IDAT: CRC error", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ImgIsMemoryMessage(c.message), c.memory ? 1 : 0) << c.message;
  EXPECT_EQ(ImgIsMemoryMessage(nullptr), 0);
}

// ImgIsTiffMemoryMessage as a libtiff handler calls it. The arguments are
// left for the handler's own use: the text formatted after the check is the
// text formatted before it.
__attribute__((format(printf, 1, 2))) int TiffMessage(const char* format, ...) {
  va_list args, before;
  va_start(args, format);
  va_copy(before, args);
  char expected[256], after[256];
  std::vsnprintf(expected, sizeof expected, format, before);
  va_end(before);
  const int memory = ImgIsTiffMemoryMessage(format, args);
  std::vsnprintf(after, sizeof after, format, args);
  va_end(args);
  EXPECT_STREQ(after, expected) << format;
  return memory;
}

// libtiff's format is read, not the text its arguments would make: a file
// or folder named "Out of memory" is no memory running out. A format of only
// "%s" carries another library's message.
TEST(MemoryMessage, TiffFormatsAreReadWithoutTheirArguments) {
  const char* name = "/scans/Out of memory/page.tif";
  EXPECT_EQ(TiffMessage("%s: %s", name, "No such file or directory"), 0);
  EXPECT_EQ(TiffMessage("%s: Cannot open", name), 0);
  EXPECT_EQ(TiffMessage("Unknown field with tag %u encountered in %s", 700u, name), 0);
  EXPECT_EQ(TiffMessage("%s: Out of memory (TIFF structure)", name), 1);
  EXPECT_EQ(TiffMessage("Out of memory reading of \"%s\"", "Out of memory"), 1);
  EXPECT_EQ(TiffMessage("%s", "Insufficient memory (case 4)"), 1);
  EXPECT_EQ(TiffMessage("%s", "Bogus marker length"), 0);
}

// libtiff's checked allocation reports a request it never made, for zero
// elements or for a size that overflows (a damaged directory, say), in the
// same words as one that failed: only a request that was made is memory
// running out.
TEST(MemoryMessage, TiffRequestsNeverMadeAreNoMemoryRunningOut) {
  const char* format = "Failed to allocate memory for %s (%ld elements of %ld bytes each)";
  const struct {
    long count, size;
    int memory;
  } cases[] = {{300, 12, 1}, {1, 1, 1}, {0, 12, 0}, {12, 0, 0}, {-1, 12, 0}, {1L << 40, 1L << 40, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(TiffMessage(format, "to read TIFF directory", c.count, c.size), c.memory)
        << c.count << " x " << c.size;
}

// A page saved into a folder named "Out of memory" that cannot be written
// (its subfolder is missing) fails as a file that cannot be written.
TEST(MemoryMessage, FolderNamedOutOfMemory) {
  ScratchDir dir;
  const std::string folder = dir.file("Out of memory");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  BixImg img{};
  MakeRamp(&img, 16, 8);
  BixImgGuard guard(&img);
  ImgFileInfo info{FILEFMT_TIFF, COMPRESS_LZW, 300, 300, 0};
  EXPECT_EQ(ImgFileSave((folder + "/missing/page.tif").c_str(), &img, &info, 0), IMG_E_FILE);
  EXPECT_EQ(ImgFileSave((folder + "/page.tif").c_str(), &img, &info, 0), IMG_OK);
}

}  // namespace
