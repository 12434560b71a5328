// CMYK pages, from JPEG (plain and Adobe's inverted form) and from TIFF, are
// handed out as RGB; checked against the reference conversion on files made
// here with libjpeg and libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "file_test_util.h"

using namespace filetest;

namespace {

// Four flat patches side by side, each 16 x 16 pixels of one ink mix (ink
// amounts, 255 = full ink); flat patches keep the JPEG error small.
const uint8_t kInks[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {40, 200, 10, 60}, {0, 0, 0, 255}};
constexpr int kPatch = 16;
constexpr int kWidth = 4 * kPatch;
constexpr int kHeight = kPatch;

uint8_t InkAt(int x, int channel) { return kInks[x / kPatch][channel]; }

// White less what the colour's own ink and the black ink take away.
uint8_t ReferenceRgb(int x, int channel) {
  return uint8_t(((255 - InkAt(x, channel)) * (255 - InkAt(x, 3)) + 127) / 255);
}

// A CMYK JPEG; adobe: with the APP14 segment and the bytes stored inverted,
// as Adobe's programs write them; otherwise no APP14 and plain ink values.
void WriteCmykJpeg(const std::string& path, bool adobe) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct codec;
  jpeg_error_mgr errors;
  codec.err = jpeg_std_error(&errors);
  jpeg_create_compress(&codec);
  jpeg_stdio_dest(&codec, file);
  codec.image_width = kWidth;
  codec.image_height = kHeight;
  codec.input_components = 4;
  codec.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&codec);
  jpeg_set_colorspace(&codec, JCS_CMYK);
  codec.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_set_quality(&codec, 100, TRUE);
  jpeg_start_compress(&codec, TRUE);
  std::vector<uint8_t> row(kWidth * 4);
  for (int x = 0; x < kWidth; ++x)
    for (int c = 0; c < 4; ++c) row[size_t(4 * x + c)] = adobe ? uint8_t(255 - InkAt(x, c)) : InkAt(x, c);
  for (int y = 0; y < kHeight; ++y) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&codec, &r, 1);
  }
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  std::fclose(file);
}

void WriteCmykTiff(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_SEPARATED));
  std::vector<uint8_t> row(kWidth * 4);
  for (int x = 0; x < kWidth; ++x)
    for (int c = 0; c < 4; ++c) row[size_t(4 * x + c)] = InkAt(x, c);
  for (int y = 0; y < kHeight; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
  TIFFClose(tif);
}

TEST(CmykRead, JpegAndTiffComeOutAsRgbMatchingTheReference) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::string path;
    int tolerance;  // JPEG is lossy even at quality 100
  } cases[] = {
      {"plain CMYK JPEG", dir.path() + "/plain.jpg", 4},
      {"Adobe inverted CMYK JPEG", dir.path() + "/adobe.jpg", 4},
      {"CMYK TIFF", dir.path() + "/cmyk.tif", 0},
  };
  WriteCmykJpeg(cases[0].path, false);
  WriteCmykJpeg(cases[1].path, true);
  WriteCmykTiff(cases[2].path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BixImg layout{};
    ASSERT_EQ(ImgFileReadInfo(&layout, nullptr, c.path.c_str(), 0), 0);
    EXPECT_EQ(layout.channels, 3);
    BixImg img{};
    ASSERT_EQ(LoadWhole(&img, nullptr, c.path), 0);
    BixImgGuard guard(&img);
    ASSERT_EQ(img.channels, 3);
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int ch = 0; ch < 3; ++ch)
          worst = std::max(worst, std::abs(int(RowOf(img, y)[3 * x + ch]) - int(ReferenceRgb(x, ch))));
    EXPECT_LE(worst, c.tolerance);
    // Full black ink gives black whatever the colour inks say.
    EXPECT_LE(RowOf(img, 0)[3 * (3 * kPatch + 8)], c.tolerance);
  }
  // The same pixels come from a memory path.
  const std::vector<uint8_t> bytes = ReadBytes(cases[1].path);
  BixImg fromMemory{};
  ASSERT_EQ(LoadWhole(&fromMemory, nullptr, MemoryPath(bytes.data(), bytes.size())), 0);
  BixImgGuard guard(&fromMemory);
  EXPECT_EQ(fromMemory.channels, 3);
  EXPECT_NEAR(RowOf(fromMemory, 0)[3 * kPatch], ReferenceRgb(kPatch, 0), 4);  // cyan ink: no red
}

TEST(CmykRead, SharedCmykPhotoKeepsItsBlackPlate) {
  // The photo's line art is on the black plate: with it dropped, the darkest
  // pixels of the page would be far from black.
  BixImg img{};
  ASSERT_EQ(LoadWhole(&img, nullptr, TestData("edge/jpegcmyk.jpg")), 0);
  BixImgGuard guard(&img);
  ASSERT_EQ(img.channels, 3);
  int darkest = 3 * 255;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = RowOf(img, y) + 3 * x;
      darkest = std::min(darkest, int(p[0]) + p[1] + p[2]);
    }
  EXPECT_LT(darkest, 3 * 40);
}

}  // namespace
