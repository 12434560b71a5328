// Hostile files made here: pages whose header claims more pixels than any
// real page has (a few kilobytes of G4 data, a forged TIFF header, a PNG
// header), and a multi-page TIFF cut off after its first pages.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "file_test_util.h"

using namespace filetest;

namespace {

void Put16(std::vector<uint8_t>& b, unsigned v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A one-strip, all-white CCITT G4 TIFF of width x height. Each white row
// against a white reference row is the single vertical-mode bit 1, so the
// file stays small however many pixels it claims. withData false: the strip
// is named but missing, a bare forged header.
std::vector<uint8_t> WhiteG4Tiff(uint32_t width, uint32_t height, bool withData = true) {
  std::vector<uint8_t> strip;
  if (withData) {
    std::vector<bool> bits(height, true);
    for (int eol = 0; eol < 2; ++eol)  // end of block: two EOL codes
      for (int i = 0; i < 12; ++i) bits.push_back(i == 11);
    strip.assign((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i]) strip[i / 8] |= uint8_t(0x80 >> (i % 8));
  }
  struct Entry {
    unsigned tag, type;
    uint32_t value;
  };
  const uint32_t entries = 9;
  const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
  const Entry tags[entries] = {
      {256, 4, width}, {257, 4, height}, {258, 3, 1},
      {259, 3, 4},     {262, 3, 0},      {273, 4, dataOffset},
      {277, 3, 1},     {278, 4, height}, {279, 4, withData ? uint32_t(strip.size()) : 4096u}};
  std::vector<uint8_t> b = {'I', 'I', 42, 0};
  Put32(b, 8);
  Put16(b, entries);
  for (const Entry& e : tags) {
    Put16(b, e.tag);
    Put16(b, e.type);
    Put32(b, 1);
    if (e.type == 3) {
      Put16(b, e.value);
      Put16(b, 0);
    } else {
      Put32(b, e.value);
    }
  }
  Put32(b, 0);
  b.insert(b.end(), strip.begin(), strip.end());
  return b;
}

void PutChunk(std::vector<uint8_t>& b, const char* type, const std::vector<uint8_t>& data) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(data.size() >> (8 * i)));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  b.insert(b.end(), body.begin(), body.end());
  const uLong crc = crc32(0, body.data(), uInt(body.size()));
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(crc >> (8 * i)));
}

// The signature, an IHDR chunk of an 8-bit grey image and an empty IDAT: all
// a reader sees before it would ask for the pixels.
std::vector<uint8_t> GreyPngHeader(uint32_t width, uint32_t height) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {width, height})
    for (int i = 3; i >= 0; --i) ihdr.push_back(uint8_t(v >> (8 * i)));
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  PutChunk(b, "IHDR", ihdr);
  PutChunk(b, "IDAT", {});
  return b;
}

TEST(FileLimits, PagesAboveThePixelLimitAreRefusedBeforeAllocation) {
  ScratchDir dir;
  struct Case {
    const char* what;
    const char* name;
    std::vector<uint8_t> bytes;
    int rc;
    int width, height;
  } cases[] = {
      {"small G4", "small.tif", WhiteG4Tiff(64, 48), 0, 64, 48},
      {"A0 at 600 dpi, G4", "a0.tif", WhiteG4Tiff(19866, 28087), 0, 19866, 28087},
      {"just above the limit, G4", "over.tif", WhiteG4Tiff(25000, 25000), -2, 25000, 25000},
      {"100000 x 100000 G4", "huge.tif", WhiteG4Tiff(100000, 100000), -2, 100000, 100000},
      {"forged TIFF header", "forged.tif", WhiteG4Tiff(100000, 100000, false), -2, 100000, 100000},
      {"60000 x 60000 PNG header", "huge.png", GreyPngHeader(60000, 60000), -2, 60000, 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_LT(c.bytes.size(), 16u * 1024u);
    const std::string path = dir.file(c.name);
    WriteBytes(path, c.bytes);
    BixImg layout{};
    ImgFileInfo info{};
    EXPECT_EQ(ImgFileReadInfo(&layout, &info, path.c_str(), 0), c.rc);
    // The layout is filled also when refused, so the caller can name the size.
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    EXPECT_EQ(layout.pixels, nullptr);
  }
  // The made-up G4 data is real: the small page decodes to white.
  BixImg img{};
  ASSERT_EQ(LoadWhole(&img, nullptr, dir.file("small.tif")), 0);
  BixImgGuard guard(&img);
  ASSERT_EQ(ImgTypeOf(&img), TYP_UINT1);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(RowOf(img, y)[x], 0xFF) << y;
}

// A TIFF of `pages` small grey pages written by libtiff, each directory
// after its page's data, so cutting the file's tail loses the last pages.
void WriteGreyPages(const std::string& path, int pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  std::vector<uint8_t> row(32);
  for (int page = 0; page < pages; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(32));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(16));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 32; ++x) row[size_t(x)] = uint8_t(page * 40 + x + y);
      ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
    }
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
  }
  TIFFClose(tif);
}

TEST(FileLimits, CutMultiPageTiffSaysItIsIncomplete) {
  ScratchDir dir;
  const std::string whole = dir.file("whole.tif");
  const std::string cut = dir.file("cut.tif");
  WriteGreyPages(whole, 4);
  // Keep the first two pages with their directories and part of the third
  // page's data; the second directory still points at the lost third one.
  std::vector<uint8_t> bytes = ReadBytes(whole);
  const size_t pageBytes = bytes.size() / 4;
  bytes.resize(2 * pageBytes + pageBytes / 4);
  WriteBytes(cut, bytes);

  int complete = -1;
  EXPECT_EQ(ImgFileCountPagesChecked(whole.c_str(), &complete, nullptr), 4);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(ImgFileCountPagesChecked(cut.c_str(), &complete, nullptr), 2);
  EXPECT_EQ(complete, 0);
  EXPECT_EQ(ImgFileCountPages(cut.c_str()), 2);
  // The pages before the cut still load.
  BixImg img{};
  ASSERT_EQ(LoadWhole(&img, nullptr, cut, 1), 0);
  BixImgGuard guard(&img);
  EXPECT_EQ(RowOf(img, 0)[0], 40);

  // The shared cut file, and formats without pages.
  EXPECT_EQ(ImgFileCountPagesChecked(TestData("edge/pageseg-4pages-truncated.tif").c_str(), &complete, nullptr), 2);
  EXPECT_EQ(complete, 0);
  EXPECT_EQ(ImgFileCountPagesChecked(TestData("colour/congress.jpg").c_str(), &complete, nullptr), 1);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(ImgFileCountPagesChecked(dir.file("missing.tif").c_str(), &complete, nullptr), -5);
  EXPECT_EQ(ImgFileCountPagesChecked(nullptr, &complete, nullptr), -1);
  EXPECT_EQ(ImgFileCountPagesChecked(whole.c_str(), nullptr, nullptr), 4);
}

}  // namespace
