// TIFF reading and writing, checked against the shared scans and libtiff's
// own tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "file_test_util.h"

using namespace filetest;

namespace {

// One expected row per shared file: its page count, then the width, height, channels, element
// type, compression and resolution that loading the last page of the file must report.
struct TiffCase {
  const char* file;
  int pages, width, height, channels, type, compression;
  float xDpi, yDpi;
};

// Width, height and type describe the last page, because the test below loads page pages - 1; for
// the four-page segmentation scan that is page 3.
const TiffCase kTiffFiles[] = {
    {"scans/feyn.tif", 1, 2528, 3300, 1, TYP_UINT1, COMPRESS_CCITT_G4, 300, 300},
    {"scans/shearer.148.tif", 1, 2264, 2997, 1, TYP_UINT1, COMPRESS_CCITT_G4, 300, 300},
    {"scans/pageseg-4pages-g4.tif", 4, 2560, 3300, 1, TYP_UINT1, COMPRESS_CCITT_G4, 300, 300},
    {"scans/manuscript-0074-grey.tif", 1, 2743, 3965, 1, TYP_UINT8, COMPRESS_LZW, 300, 300},
    {"scans/scots-frag-rot180.tif", 1, 2900, 3200, 1, TYP_UINT1, COMPRESS_CCITT_G4, 300, 300},
    // RGB with associated alpha: laid over white and handed out as RGB.
    {"scans/phototestrot.tif", 1, 480, 640, 3, TYP_UINT8, COMPRESS_LZW, 200, 200},
    // No ResolutionUnit tag: inch, the TIFF default.
    {"scans/8071_093.3B.tif", 1, 3312, 2550, 1, TYP_UINT1, COMPRESS_CCITT_G4, 300, 300},
    {"scans/Imaging247.tif", 1, 2388, 1700, 1, TYP_UINT1, COMPRESS_PACKBITS, 200, 200},
    // Adobe's Deflate code (8) reads as no compression.
    {"edge/rgb16.tif", 1, 129, 90, 3, TYP_UINT16, COMPRESS_NONE, 300, 300},
    {"edge/congress-grey16.tif", 1, 1000, 1520, 1, TYP_UINT16, COMPRESS_NONE, 0, 0},
    {"edge/jpeg-coded.tif", 1, 640, 400, 1, TYP_UINT8, COMPRESS_JPEG, 72, 72},
    {"edge/1pagefax.tif", 1, 1728, 1146, 1, TYP_UINT1, COMPRESS_CCITT_RLE, 204, 98},
    {"edge/witten.tif", 1, 2293, 3106, 1, TYP_UINT1, COMPRESS_CCITT_G4, 1200, 1200},
    {"edge/ccittg4multi.tif", 3, 344, 287, 1, TYP_UINT1, COMPRESS_CCITT_G4, 120, 120},
};

// For each shared file, counts its pages, loads the last one with its file info and compares
// layout, format, compression and both resolutions; then asks for the page one past the end.
TEST(TiffRead, SharedFilesLoadWithTheirLayoutAndResolution) {
  for (const auto& c : kTiffFiles) {
    const std::string path = TestData(c.file);
    EXPECT_EQ(ImgFileCountPages(path.c_str()), c.pages) << c.file;
    // Pages count from 0, so a file of 4 pages has its last page at index 3.
    const int last = c.pages - 1;
    BixImg img{};
    ImgFileInfo info{};
    ASSERT_EQ(LoadWhole(&img, &info, path, last), 0) << c.file;
    BixImgGuard guard(&img);
    EXPECT_EQ(ImgTestProperties(&img, c.type, c.channels, c.width, c.height), 0) << c.file;
    EXPECT_EQ(info.format, FILEFMT_TIFF) << c.file;
    EXPECT_EQ(info.compression, c.compression) << c.file;
    EXPECT_NEAR(info.xDpi, c.xDpi, 0.01) << c.file;
    EXPECT_NEAR(info.yDpi, c.yDpi, 0.01) << c.file;
    BixImg beyond{};
    // Index c.pages is one past the last valid page, so read info must return -1 for every file.
    EXPECT_EQ(ImgFileReadInfo(&beyond, nullptr, path.c_str(), c.pages), -1) << c.file;
  }
}

// Compares whole bytes only: width / 8 rounds down, so the bits of a last partial byte are never
// checked; for the 1728-wide fax page that is exactly 216 bytes per row.
bool AllBits(const BixImg& img, uint8_t value) {
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width / 8; ++x)
      if (RowOf(img, y)[x] != value) return false;
  return true;
}

// The fax page loaded as bits must have every byte 0xFF; loaded into an 8-bit image of the same
// size, its first and last pixels must be 255, so white stays white in both layouts.
TEST(TiffRead, WhiteIsZeroPagesAreInverted) {
  // The fax page is white everywhere and declares white as zero.
  BixImg bits{};
  ASSERT_EQ(LoadWhole(&bits, nullptr, TestData("edge/1pagefax.tif")), 0);
  BixImgGuard g1(&bits);
  EXPECT_TRUE(AllBits(bits, 0xFF));
  BixImg grey{};
  // 1728 x 1146 is the size of the fax page listed in kTiffFiles, so the load fits the target
  // exactly.
  ASSERT_EQ(ImgSetup(&grey, 1728, 1146, 1, TYP_UINT8, 0, 1), 0);
  BixImgGuard g2(&grey);
  ASSERT_EQ(ImgFileLoad(&grey, TestData("edge/1pagefax.tif").c_str(), 0), 0);
  EXPECT_EQ(RowOf(grey, 0)[0], 255);
  // Row 1145 and column 1727 are the last ones of the page.
  EXPECT_EQ(RowOf(grey, 1145)[1727], 255);
}

// Equal only if heights and line byte counts agree; only ImgLineBytes bytes of each row are
// compared, so padding out to the stride is ignored and images with different strides can still
// match.
bool SameRows(const BixImg& a, const BixImg& b) {
  if (a.height != b.height || ImgLineBytes(&a) != ImgLineBytes(&b)) return false;
  for (int y = 0; y < a.height; ++y)
    if (std::memcmp(RowOf(a, y), RowOf(b, y), size_t(ImgLineBytes(&a))) != 0) return false;
  return true;
}

// The truncated four-page file must still offer two pages identical to those of the whole file and
// refuse a third; a file cut short, and a file that does not exist, give -5.
TEST(TiffRead, DamagedFilesFailCleanly) {
  const std::string truncated = TestData("edge/pageseg-4pages-truncated.tif");
  const std::string whole = TestData("scans/pageseg-4pages-g4.tif");
  ASSERT_EQ(ImgFileCountPages(truncated.c_str()), 2);
  for (int page = 0; page < 2; ++page) {
    BixImg a{}, b{};
    ASSERT_EQ(LoadWhole(&a, nullptr, truncated, page), 0) << page;
    ASSERT_EQ(LoadWhole(&b, nullptr, whole, page), 0) << page;
    BixImgGuard ga(&a), gb(&b);
    EXPECT_TRUE(SameRows(a, b)) << page;
  }
  BixImg layout{};
  // Index 2 is one past the two pages that were counted.
  EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, truncated.c_str(), 2), -1);

  const std::string cut = TestData("edge/feyn-truncated.tif");
  // Counting pages returns the negative code instead of a count here.
  EXPECT_EQ(ImgFileCountPages(cut.c_str()), -5);
  EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, cut.c_str(), 0), -5);

  // Its text tags and its next directory point outside the file; it has no
  // BitsPerSample tag, so its one strip is read as the 2 x 2 bi-level page
  // it holds.
  BixImg damaged{};
  ASSERT_EQ(LoadWhole(&damaged, nullptr, TestData("edge/bad-offsets-lengths.tiff")), 0);
  BixImgGuard damagedGuard(&damaged);
  EXPECT_EQ(ImgTypeOf(&damaged), TYP_UINT1);
  EXPECT_EQ(damaged.width, 2);
  EXPECT_EQ(damaged.height, 2);
  // 0xC0 keeps the two leftmost bits, the two pixels of a row: row 0 must read 10 and row 1 must
  // read 01.
  EXPECT_EQ(RowOf(damaged, 0)[0] & 0xC0, 0x80);
  EXPECT_EQ(RowOf(damaged, 1)[0] & 0xC0, 0x40);
  EXPECT_EQ(ImgFileCountPages(TestData("edge/missing.tif").c_str()), -5);
}

// The page is 344 x 287 bi-level; a target one pixel narrower or lower, or with other channels or
// element type, is refused with -1, while a larger 8-bit target loads with 0.
TEST(TiffRead, ImagesThatDoNotFitThePageAreRefused) {
  const std::string path = TestData("edge/ccittg4multi.tif");
  struct Case {
    const char* what;
    int width, height, channels, type, rc;
  } cases[] = {
      {"narrower", 343, 287, 1, TYP_UINT1, -1},       {"lower", 344, 286, 1, TYP_UINT1, -1},
      {"three channels", 344, 287, 3, TYP_UINT1, -1}, {"16-bit", 344, 287, 1, TYP_UINT16, -1},
      {"signed 8-bit", 344, 287, 1, TYP_INT8, -1},    {"larger, 8-bit", 400, 300, 1, TYP_UINT8, 0},
  };
  for (const auto& c : cases) {
    BixImg img{};
    ASSERT_EQ(ImgSetup(&img, c.width, c.height, c.channels, ImgElementType(c.type), 0, 1), 0);
    BixImgGuard guard(&img);
    EXPECT_EQ(ImgFileLoad(&img, path.c_str(), 0), c.rc) << c.what;
  }
  BixImg img{};
  // img was never set up, so it has no pixels and loading fails; the second call, with page -1, is
  // made on the same pixel-less image and fails too.
  EXPECT_EQ(ImgFileLoad(&img, path.c_str(), 0), -1);  // no pixels
  EXPECT_EQ(ImgFileLoad(&img, path.c_str(), -1), -1);
}

// An 8-bit page whose pattern has values on both sides of 128.
void MakePage(BixImg* img, int width, int height) {
  // MakeRamp gives the image its layout and pixels; every value is then overwritten.
  MakeRamp(img, width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) RowOf(*img, y)[x] = uint8_t(((x / 5 + y / 3) % 4) * 60 + (x % 7));
}

// Saves the 8-bit page as G4, checks the tags through tiffinfo, decompresses the file with tiffcp
// and compares its bits with ImgPackBits of the page at 128.
TEST(TiffWrite, G4FromEightBitsIsPackedAt128) {
  if (!HaveTool("tiffinfo") || !HaveTool("tiffcp")) GTEST_SKIP() << "libtiff tools missing";
  ScratchDir dir;
  BixImg page{};
  MakePage(&page, 203, 61);
  BixImgGuard g1(&page);
  const std::string g4 = dir.file("g4.tif");
  ImgFileInfo info{FILEFMT_TIFF, COMPRESS_CCITT_G4, 300, 300, 0};
  ASSERT_EQ(ImgFileSave(g4.c_str(), &page, &info, 5), 0);

  std::string text;
  ASSERT_TRUE(RunTool("tiffinfo '" + g4 + "'", &text)) << text;
  EXPECT_NE(text.find("CCITT Group 4"), std::string::npos) << text;
  EXPECT_NE(text.find("Bits/Sample: 1"), std::string::npos) << text;
  EXPECT_NE(text.find("min-is-black"), std::string::npos) << text;
  EXPECT_NE(text.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << text;
  EXPECT_EQ(ImgFileCountPages(g4.c_str()), 1);

  const std::string plain = dir.file("plain.tif");
  ASSERT_TRUE(RunTool("tiffcp -c none '" + g4 + "' '" + plain + "'", &text)) << text;
  BixImg bits{}, packed{};
  ImgFileInfo back{};
  ASSERT_EQ(LoadWhole(&bits, &back, plain), 0);
  ASSERT_EQ(ImgSetup(&packed, 203, 61, 1, TYP_UINT1, 0, 1), 0);
  BixImgGuard g2(&bits), g3(&packed);
  // Zeroed so the unused bits of each packed row start defined; the comparison below masks them
  // off anyway.
  std::memset(packed.pixels, 0, size_t(packed.stride) * 61);
  ASSERT_EQ(ImgPackBits(&packed, &page, 128), 0);
  EXPECT_EQ(back.compression, COMPRESS_NONE);
  for (int y = 0; y < 61; ++y) {
    // 203 values: 25 whole bytes and 3 bits of the last.
    ASSERT_EQ(std::memcmp(RowOf(bits, y), RowOf(packed, y), 25), 0) << y;
    // 0xE0 keeps the top three bits, the pixels 200 to 202 of the row, since 203 = 25 * 8 + 3.
    ASSERT_EQ(RowOf(bits, y)[25] & 0xE0, RowOf(packed, y)[25] & 0xE0) << y;
  }

  BixImg rgb{};
  MakeRamp(&rgb, 8, 8, 3);
  BixImgGuard g4guard(&rgb);
  // A three-channel image with the same G4 info is not saved and returns -3.
  EXPECT_EQ(ImgFileSave(dir.file("rgb.tif").c_str(), &rgb, &info, 0), -3);
}

// Each case is saved, dumped with tiffdump and checked for the Compression tag (259) value;
// without info the XResolution tag must be absent, and an unknown compression code 12 is written
// as 1.
TEST(TiffWrite, TagsFromTheFileInfo) {
  if (!HaveTool("tiffdump")) GTEST_SKIP() << "tiffdump missing";
  ScratchDir dir;
  BixImg page{};
  MakePage(&page, 40, 30);
  BixImgGuard g1(&page);
  struct Case {
    const char* what;
    bool withInfo;
    int compression;
    const char* want;  // in tiffdump's output
    const char* absent;
  } cases[] = {
      {"no info", false, 0, "Compression (259) SHORT (3) 1<1>", "XResolution"},
      {"deflate", true, COMPRESS_DEFLATE, "Compression (259) SHORT (3) 1<32946>", nullptr},
      {"lzw", true, COMPRESS_LZW, "Compression (259) SHORT (3) 1<5>", nullptr},
      {"packbits", true, COMPRESS_PACKBITS, "Compression (259) SHORT (3) 1<32773>", nullptr},
      {"out of range", true, 12, "Compression (259) SHORT (3) 1<1>", nullptr},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(std::string(c.what) + ".tif");
    ImgFileInfo info{FILEFMT_TIFF, c.compression, 150, 150, 0};
    ASSERT_EQ(ImgFileSave(path.c_str(), &page, c.withInfo ? &info : nullptr, 0), 0) << c.what;
    std::string text;
    ASSERT_TRUE(RunTool("tiffdump '" + path + "'", &text)) << text;
    EXPECT_NE(text.find(c.want), std::string::npos) << c.what << "\n" << text;
    if (c.absent) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << c.what << "\n" << text;
    }
    BixImg back{};
    ASSERT_EQ(LoadWhole(&back, nullptr, path), 0) << c.what;
    BixImgGuard guard(&back);
    // Every case must read back row for row equal to the page it was saved from.
    EXPECT_TRUE(SameRows(back, page)) << c.what;
  }
  // Saving returns -1 for a negative last argument or an image without pixels, and -5 when the
  // folder of the path does not exist.
  EXPECT_EQ(ImgFileSave(dir.file("neg.tif").c_str(), &page, nullptr, -1), -1);
  BixImg empty{};
  EXPECT_EQ(ImgFileSave(dir.file("empty.tif").c_str(), &empty, nullptr, 0), -1);
  EXPECT_EQ(ImgFileSave(dir.file("no/such/folder.tif").c_str(), &page, nullptr, 0), -5);
}

// Saves a 1-bit page with JPEG compression; tiffinfo must report 8 bits per sample and the page
// must read back as 8-bit.
TEST(TiffWrite, OneBitPageAsJpegIsWidened) {
  if (!HaveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo missing";
  ScratchDir dir;
  BixImg page{}, bits{};
  MakePage(&page, 64, 32);
  ASSERT_EQ(ImgSetup(&bits, 64, 32, 1, TYP_UINT1, 0, 1), 0);
  BixImgGuard g1(&page), g2(&bits);
  ASSERT_EQ(ImgPackBits(&bits, &page, 128), 0);
  const std::string path = dir.file("jpeg.tif");
  ImgFileInfo info{FILEFMT_TIFF, COMPRESS_JPEG, 300, 300, 75};
  ASSERT_EQ(ImgFileSave(path.c_str(), &bits, &info, 0), 0);
  std::string text;
  ASSERT_TRUE(RunTool("tiffinfo '" + path + "'", &text)) << text;
  EXPECT_NE(text.find("Compression Scheme: JPEG"), std::string::npos) << text;
  EXPECT_NE(text.find("Bits/Sample: 8"), std::string::npos) << text;
  BixImg back{};
  ImgFileInfo read{};
  ASSERT_EQ(LoadWhole(&back, &read, path), 0);
  BixImgGuard g3(&back);
  EXPECT_EQ(read.compression, COMPRESS_JPEG);
  EXPECT_EQ(ImgTypeOf(&back), TYP_UINT8);
  int far = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      far += std::abs(RowOf(back, y)[x] - (RowOf(page, y)[x] >= 128 ? 255 : 0)) > 64;
  // 64 * 32 / 20 = 102, so fewer than about 5% of the 2048 pixels may differ by more than 64 from
  // the 0 or 255 that thresholding the page at 128 gives.
  EXPECT_LT(far, 64 * 32 / 20);
}

// Sets the value of a one-value SHORT tag in a little-endian file by
// rewriting its directory entry.
void PatchShortTag(const std::string& path, uint16_t tag, uint16_t value) {
  // The first eight bytes of a TIFF directory entry are tag, type 3 (SHORT) and count 1,
  // little-endian; the value sits in the first two bytes of the value field at offset 8.
  std::vector<uint8_t> bytes = ReadBytes(path);
  const uint8_t entry[8] = {uint8_t(tag), uint8_t(tag >> 8), 3, 0, 1, 0, 0, 0};
  // The loop visits even offsets only, and i + 12 <= size keeps the whole 12-byte entry inside the
  // file; only the first match is changed.
  for (size_t i = 0; i + 12 <= bytes.size(); i += 2) {
    if (std::memcmp(&bytes[i], entry, 8) == 0) {
      bytes[i + 8] = uint8_t(value);
      bytes[i + 9] = uint8_t(value >> 8);
      WriteBytes(path, bytes);
      return;
    }
  }
  // The test fails when no SHORT entry of count 1 carries this tag.
  ADD_FAILURE() << "tag " << tag << " not found in " << path;
}

// Edits tags of a file written here with tiffset; the result's read info
// and load codes.
TEST(TiffRead, TagVariants) {
  // Settings use TIFF tag numbers: 262 Photometric, 296 ResolutionUnit, 282 and 283 X and
  // YResolution, 258 BitsPerSample, 339 SampleFormat, 284 PlanarConfiguration.
  if (!HaveTool("tiffset") || !HaveTool("tiffcp")) GTEST_SKIP() << "libtiff tools missing";
  ScratchDir dir;
  BixImg grey{}, bits{}, rgb{}, wide{};
  MakePage(&grey, 24, 10);
  MakeRamp(&rgb, 24, 10, 3);
  ASSERT_EQ(ImgSetup(&bits, 24, 10, 1, TYP_UINT1, 0, 1), 0);
  ASSERT_EQ(ImgSetup(&wide, 24, 10, 1, TYP_INT16, 0, 1), 0);
  BixImgGuard g1(&grey), g2(&bits), g3(&rgb), g4(&wide);
  ASSERT_EQ(ImgPackBits(&bits, &grey, 128), 0);
  std::memset(wide.pixels, 0, size_t(wide.stride) * 10);
  ImgFileInfo dpi{FILEFMT_TIFF, 0, 300, 300, 0};

  // type and dpi are checked only when read info returns 0, so -1 marks them unused; the
  // per-centimetre case gives 118.11 * 2.54, about 300 dpi, and ResolutionUnit 1 must give 0.
  struct Case {
    const char* what;
    const BixImg* image;
    const char* tiffset;  // "-s TAG VALUE" settings split by '|', or empty
    int infoRc, loadRc, type;
    float dpi;
  } cases[] = {
      {"bi-level white-is-zero", &bits, "-s 262 0", 0, 0, TYP_UINT1, 300},
      {"grey white-is-zero", &grey, "-s 262 0", 0, -3, TYP_UINT8, 300},
      {"per centimetre", &grey, "-s 296 3|-s 282 118.11|-s 283 118.11", 0, 0, TYP_UINT8, 300},
      {"no unit", &grey, "-s 296 1", 0, 0, TYP_UINT8, 0},
      {"12 bits", &grey, "-s 258 12", -3, -3, -1, 0},
      {"sample format 4", &grey, "patch 339 4", -3, -3, -1, 0},
      {"one sample, planar 2", &grey, "-s 284 2", 0, 0, TYP_UINT8, 300},
      {"signed 16-bit", &wide, "", 0, 0, TYP_INT16, 300},
  };
  // Every case rewrites the same file, so each one starts from a fresh save.
  for (const auto& c : cases) {
    const std::string path = dir.file("variant.tif");
    ASSERT_EQ(ImgFileSave(path.c_str(), c.image, &dpi, 0), 0) << c.what;
    std::string settings = c.tiffset, text;
    // Splits at '|': an empty string skips the loop, and at the last setting to becomes size, so
    // from = size + 1 ends it.
    for (size_t from = 0; from < settings.size();) {
      size_t to = settings.find('|', from);
      if (to == std::string::npos) to = settings.size();
      const std::string setting = settings.substr(from, to - from);
      if (setting == "patch 339 4") {
        PatchShortTag(path, 339, 4);  // tiffset cannot set a sample format above 3
      } else {
        ASSERT_TRUE(RunTool("tiffset " + setting + " '" + path + "'", &text)) << text;
      }
      from = to + 1;
    }
    BixImg img{};
    ImgFileInfo info{};
    EXPECT_EQ(ImgFileReadInfo(&img, &info, path.c_str(), 0), c.infoRc) << c.what;
    // When read info fails, img has no layout, so the load is tried on a copy of the written
    // image's layout.
    if (c.infoRc != 0) {
      // Load into an image of the written layout.
      BixImg target{};
      ASSERT_EQ(ImgCloneLayout(&target, c.image, 1), 0);
      BixImgGuard guard(&target);
      EXPECT_EQ(ImgFileLoad(&target, path.c_str(), 0), c.loadRc) << c.what;
      continue;
    }
    EXPECT_EQ(ImgTypeOf(&img), c.type) << c.what;
    EXPECT_NEAR(info.xDpi, c.dpi, 0.01) << c.what;
    // Pixels are allocated for the layout read info just filled in, before the page is loaded into
    // it.
    ASSERT_EQ(ImgAllocate(&img, 16), 0);
    BixImgGuard guard(&img);
    EXPECT_EQ(ImgFileLoad(&img, path.c_str(), 0), c.loadRc) << c.what;
    // Only the bi-level case loads: its bytes must be the complement of the written bits, checked
    // on bytes 0 and 2 of each three-byte row of 24 pixels.
    if (c.loadRc == 0 && c.image == &bits) {
      for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(RowOf(img, y)[0], uint8_t(~RowOf(bits, y)[0])) << y;
        EXPECT_EQ(RowOf(img, y)[2], uint8_t(~RowOf(bits, y)[2])) << y;
      }
    }
  }

  // A planar colour file is refused; Adobe's Deflate code reads as none.
  const std::string colour = dir.file("colour.tif"), planar = dir.file("planar.tif");
  const std::string zip = dir.file("zip.tif");
  ASSERT_EQ(ImgFileSave(colour.c_str(), &rgb, nullptr, 0), 0);
  std::string text;
  ASSERT_TRUE(RunTool("tiffcp -p separate '" + colour + "' '" + planar + "'", &text)) << text;
  ASSERT_TRUE(RunTool("tiffcp -c zip '" + colour + "' '" + zip + "'", &text)) << text;
  BixImg layout{};
  // The planar copy is refused with -3 both by read info and by a load into the RGB image.
  EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, planar.c_str(), 0), -3);
  EXPECT_EQ(ImgFileLoad(&rgb, planar.c_str(), 0), -3);
  ImgFileInfo info{};
  ASSERT_EQ(ImgFileReadInfo(&layout, &info, zip.c_str(), 0), 0);
  EXPECT_EQ(info.compression, COMPRESS_NONE);
  EXPECT_EQ(ImgFileLoad(&rgb, zip.c_str(), 0), 0);
}

}  // namespace

namespace {

// A little-endian one-strip, uncompressed, black-is-zero TIFF of the given
// rows without a BitsPerSample tag, as some writers leave it out for 1-bit
// pages (the TIFF default is 1).
std::vector<uint8_t> TiffWithoutBitsPerSample(int width, const std::vector<std::vector<uint8_t>>& rows) {
  // A little-endian TIFF header: 'II', the magic number 42, and the first directory at offset 8.
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  // Appends the low byte first, as the 'II' header declares.
  auto put16 = [&out](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  const uint32_t height = uint32_t(rows.size()), lineBytes = uint32_t(rows.empty() ? 0 : rows[0].size());
  // The directory starts at 8: a 2-byte count, 10 entries of 12 bytes and a 4-byte next offset put
  // the rationals at 8 + 2 + 120 + 4 = 134; their 16 bytes put the strip at 150.
  const uint32_t entries = 10, resolution = 8 + 2 + entries * 12 + 4, strip = resolution + 16;
  // Tags are in ascending order, as TIFF requires; BitsPerSample (258) is left out, and
  // Photometric 1 makes a set bit white.
  const Entry table[entries] = {{256, 3, uint32_t(width)},
                                {257, 3, height},
                                {259, 3, 1},
                                {262, 3, 1},
                                {273, 4, strip},
                                {277, 3, 1},
                                {278, 3, height},
                                {279, 4, lineBytes * height},
                                {282, 5, resolution},
                                {283, 5, resolution + 8}};
  put16(entries);
  for (const Entry& e : table) {
    put16(e.tag);
    put16(e.type);
    // Every entry has count 1; SHORT and LONG values fit in the four-byte field, and for the
    // RATIONAL tags the field holds the offset of the rational.
    put32(1);
    put32(e.value);
  }
  // A next-directory offset of 0 ends the chain after one page.
  put32(0);
  // X and Y resolution, each 300 / 1.
  for (int i = 0; i < 2; ++i) {
    put32(300);
    put32(1);
  }
  // Rows are appended unpadded; the byte count assumes every row is as long as the first.
  for (const std::vector<uint8_t>& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// Rows of 16 pixels take 2 bytes; the page must read as 1-bit 16 x 3 at 300 dpi, load into bits
// unchanged, and load into 8-bit with 255 for each set bit: row 0, byte 0xF0 gives pixels 0 to 3
// at 255 and 4 to 7 at 0.
TEST(TiffRead, MissingBitsPerSampleReadsAsOneBit) {
  ScratchDir dir;
  const std::vector<std::vector<uint8_t>> rows = {{0xF0, 0x0F}, {0xAA, 0x55}, {0xFF, 0x00}};
  const std::string path = dir.file("nobps.tif");
  WriteBytes(path, TiffWithoutBitsPerSample(16, rows));
  BixImg bits{};
  ImgFileInfo info{};
  ASSERT_EQ(ImgFileReadInfo(&bits, &info, path.c_str(), 0), 0);
  EXPECT_EQ(ImgTypeOf(&bits), TYP_UINT1);
  EXPECT_EQ(bits.channels, 1);
  EXPECT_EQ(bits.width, 16);
  EXPECT_EQ(bits.height, 3);
  EXPECT_FLOAT_EQ(info.xDpi, 300);
  ASSERT_EQ(ImgAllocate(&bits, 16), 0);
  BixImgGuard bitsGuard(&bits);
  ASSERT_EQ(ImgFileLoad(&bits, path.c_str(), 0), 0);
  BixImg grey{};
  ASSERT_EQ(ImgSetup(&grey, 16, 3, 1, TYP_UINT8, 0, 1), 0);
  BixImgGuard greyGuard(&grey);
  ASSERT_EQ(ImgFileLoad(&grey, path.c_str(), 0), 0);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(RowOf(bits, y)[0], rows[size_t(y)][0]) << y;
    EXPECT_EQ(RowOf(bits, y)[1], rows[size_t(y)][1]) << y;
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(RowOf(grey, y)[x], (rows[size_t(y)][size_t(x / 8)] >> (7 - x % 8)) & 1 ? 255 : 0)
          << x << "," << y;
  }
}

// A plain RGB page is recoded by tiffcp as JPEG at quality 95 in 16-row strips, which tiffinfo
// must report as YCbCr; it must read back as 48 x 32 RGB with every sample within 23 of the
// original.
TEST(TiffRead, JpegCodedColourPagesReadAsRgb) {
  if (!HaveTool("tiffcp") || !HaveTool("tiffinfo")) GTEST_SKIP() << "libtiff tools missing";
  ScratchDir dir;
  BixImg rgb{};
  MakeRamp(&rgb, 48, 32, 3);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      uint8_t* p = RowOf(rgb, y) + x * 3;
      // Red rises by 5 per column and green by 7 per row, up to 235 and 217, and both fit a byte;
      // blue stays at 128.
      p[0] = uint8_t(x * 5), p[1] = uint8_t(y * 7), p[2] = 128;
    }
  BixImgGuard g1(&rgb);
  const std::string plain = dir.file("rgb.tif"), coded = dir.file("ycbcr.tif");
  ASSERT_EQ(ImgFileSaveDefault(plain.c_str(), &rgb, 0), 0);
  std::string text;
  ASSERT_TRUE(RunTool("tiffcp -c jpeg:95 -r 16 '" + plain + "' '" + coded + "'", &text)) << text;
  ASSERT_TRUE(RunTool("tiffinfo '" + coded + "'", &text)) << text;
  ASSERT_NE(text.find("YCbCr"), std::string::npos) << text;
  BixImg back{};
  ASSERT_EQ(LoadWhole(&back, nullptr, coded), 0);
  BixImgGuard g2(&back);
  ASSERT_EQ(ImgTestProperties(&back, TYP_UINT8, 3, 48, 32), 0);
  int worst = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48 * 3; ++x) worst = std::max(worst, std::abs(RowOf(back, y)[x] - RowOf(rgb, y)[x]));
  EXPECT_LT(worst, 24);
}

}  // namespace

namespace {

// Sets the value of a one-value LONG tag in a little-endian file by
// rewriting its directory entry.
void PatchLongTag(const std::string& path, uint16_t tag, uint32_t value) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  // Same scan as PatchShortTag, but for type 4 (LONG), whose four-byte value is rewritten low byte
  // first.
  const uint8_t entry[8] = {uint8_t(tag), uint8_t(tag >> 8), 4, 0, 1, 0, 0, 0};
  for (size_t i = 0; i + 12 <= bytes.size(); i += 2) {
    if (std::memcmp(&bytes[i], entry, 8) == 0) {
      for (int b = 0; b < 4; ++b) bytes[i + 8 + size_t(b)] = uint8_t(value >> (8 * b));
      WriteBytes(path, bytes);
      return;
    }
  }
  ADD_FAILURE() << "tag " << tag << " not found in " << path;
}

// A 16 x 16 grey page of 122 bytes whose one strip lies past the end of the
// file.
std::vector<uint8_t> TiffWithStripPastTheEnd() {
  // Header, then the entry count 9 at offset 8; 10 + 9 * 12 + 4 = 122 bytes, the size checked
  // below, so the strip at 4096 lies past the end.
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
  const uint16_t entries[9][3] = {{256, 3, 16},   {257, 3, 16}, {258, 3, 8},  {259, 3, 1},  {262, 3, 1},
                                  {273, 4, 4096}, {277, 3, 1},  {278, 3, 16}, {279, 4, 256}};
  for (const auto& e : entries) {
    // Each entry is tag, type and count 1 in little-endian form; every value here fits in the low
    // two bytes of the value field.
    const uint8_t bytes[12] = {uint8_t(e[0]),
                               uint8_t(e[0] >> 8),
                               uint8_t(e[1]),
                               0,
                               1,
                               0,
                               0,
                               0,
                               uint8_t(e[2]),
                               uint8_t(e[2] >> 8),
                               0,
                               0};
    out.insert(out.end(), bytes, bytes + 12);
  }
  // A next-directory offset of 0 ends the file after one page.
  out.insert(out.end(), 4, 0);
  return out;
}

// libtiff reports errors met while a page is decoded to the handler of the
// handle it was opened with, also when the page was reached by walking the
// chain from the first directory (a file written just now is walked). The
// page fails as unreadable; nothing is written outside the reader's memory.
TEST(TiffRead, ErrorsWhileDecodingAWalkedPageFailTheLoad) {
  ScratchDir dir;
  const std::string past = dir.file("strip-past-end.tif");
  WriteBytes(past, TiffWithStripPastTheEnd());
  ASSERT_EQ(ReadBytes(past).size(), 122u);

  BixImg page{};
  MakePage(&page, 64, 48);
  BixImgGuard pageGuard(&page);
  ImgFileInfo jpeg{FILEFMT_TIFF, COMPRESS_JPEG, 300, 300, 90};
  const std::string coded = dir.file("jpeg-at-zero.tif");
  ASSERT_EQ(ImgFileSave(coded.c_str(), &page, &jpeg, 0), 0);
  // PatchLongTag fails the test unless the saved file has tag 273 as a single LONG value.
  PatchLongTag(coded, 273, 0);  // the strip starts at the header

  for (const std::string& path : {past, coded}) {
    BixImg img{};
    // Both pages must fail as IMG_E_FAILURE; the guard frees whatever the failed load left in img.
    EXPECT_EQ(LoadWhole(&img, nullptr, path), IMG_E_FAILURE) << path;
    BixImgGuard guard(&img);
  }
}

}  // namespace
