// TIFF pages whose samples are not grey or RGB values (colour maps, YCbCr
// without JPEG coding, CIELab, inks other than CMYK) are converted to grey or
// RGB, or refused; never handed out raw. Files of a few pixels made here with
// libtiff.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "file_test_util.h"

using namespace filetest;

namespace {

// Writes one strip of raw sample bytes; extra sets the tags of the case.
void WriteTiff(const std::string& path, int width, int height, int bits, int samples, int photometric,
               const std::vector<uint8_t>& strip, const std::function<void(TIFF*)>& extra) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(photometric));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
  if (extra) extra(tif);
  ASSERT_GE(TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(strip.data()), tmsize_t(strip.size())), 0);
  TIFFClose(tif);
}

// A colour map whose first entries are the given (r, g, b) in 16 bits; the
// rest black.
std::function<void(TIFF*)> ColourMap(int bits, std::vector<std::vector<uint16_t>> entries) {
  return [bits, entries](TIFF* tif) {
    const size_t n = size_t(1) << bits;
    std::vector<uint16_t> r(n), g(n), b(n);
    for (size_t i = 0; i < entries.size(); ++i) r[i] = entries[i][0], g[i] = entries[i][1], b[i] = entries[i][2];
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  };
}

// The values of a loaded 8-bit image, row after row.
std::vector<int> Values(const BixImg& img) {
  std::vector<int> out;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width * img.channels; ++x) out.push_back(RowOf(img, y)[x]);
  return out;
}

TEST(TiffColour, ConvertedToGreyOrRgb) {
  const std::vector<uint16_t> red = {65535, 0, 0}, blue = {0, 0, 65535}, white = {65535, 65535, 65535},
                              black = {0, 0, 0}, yellow = {65535, 65535, 0}, grey = {0x8080, 0x8080, 0x8080};
  struct Case {
    const char* what;
    int width, height, bits, samples, photometric;
    std::vector<uint8_t> strip;
    std::function<void(TIFF*)> extra;
    int type, channels;      // as read info gives them
    std::vector<int> values;  // loaded into an image of that layout (8-bit for 1-bit pages)
    int tolerance;
  };
  const Case cases[] = {
      {"8-bit palette, red and blue", 2, 1, 8, 1, PHOTOMETRIC_PALETTE, {0, 1}, ColourMap(8, {red, blue}),
       TYP_UINT8, 3, {255, 0, 0, 0, 0, 255}, 0},
      {"8-bit palette of greys", 2, 1, 8, 1, PHOTOMETRIC_PALETTE, {1, 0}, ColourMap(8, {black, grey}),
       TYP_UINT8, 1, {128, 0}, 0},
      {"1-bit palette, white first: a white page", 8, 1, 1, 1, PHOTOMETRIC_PALETTE, {0x00},
       ColourMap(1, {white, black}), TYP_UINT1, 1, std::vector<int>(8, 255), 0},
      {"1-bit palette, black first", 8, 1, 1, 1, PHOTOMETRIC_PALETTE, {0x0F}, ColourMap(1, {black, white}),
       TYP_UINT1, 1, {0, 0, 0, 0, 255, 255, 255, 255}, 0},
      {"1-bit palette in colour", 2, 1, 1, 1, PHOTOMETRIC_PALETTE, {0x40}, ColourMap(1, {yellow, blue}),
       TYP_UINT8, 3, {255, 255, 0, 0, 0, 255}, 0},
      {"YCbCr red, not subsampled", 1, 1, 8, 3, PHOTOMETRIC_YCBCR, {76, 85, 255},
       [](TIFF* tif) { TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(1), uint16_t(1)); }, TYP_UINT8, 3,
       {255, 0, 0}, 2},
      // One 2 x 2 block: four luma values, then Cb and Cr.
      {"YCbCr red, 2 x 2 subsampled", 2, 2, 8, 3, PHOTOMETRIC_YCBCR, {76, 76, 76, 76, 85, 255}, nullptr,
       TYP_UINT8, 3, {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}, 2},
      // L* 50 with a* = b* = 0 is a neutral middle grey: 119 in sRGB, about
      // 124 through libtiff's plain 2.4 display curve.
      {"CIELab grey", 1, 1, 8, 3, PHOTOMETRIC_CIELAB, {128, 0, 0}, nullptr, TYP_UINT8, 3, {122, 122, 122}, 5},
      {"CMYK inks as five samples", 1, 1, 8, 5, PHOTOMETRIC_SEPARATED, {0, 0, 0, 0, 0},
       [](TIFF* tif) {
         const uint16_t extra[] = {EXTRASAMPLE_UNSPECIFIED};
         TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
       },
       TYP_UINT8, 3, {255, 255, 255}, 0},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("page.tif");
    WriteTiff(path, c.width, c.height, c.bits, c.samples, c.photometric, c.strip, c.extra);
    BixImg layout{};
    ASSERT_EQ(ImgFileReadInfo(&layout, nullptr, path.c_str(), 0), 0);
    EXPECT_EQ(ImgTypeOf(&layout), c.type);
    EXPECT_EQ(layout.channels, c.channels);
    EXPECT_EQ(layout.width, c.width);
    EXPECT_EQ(layout.height, c.height);
    BixImg img{};
    ASSERT_EQ(ImgSetup(&img, c.width, c.height, c.channels, TYP_UINT8, 0, 1), 0);
    BixImgGuard guard(&img);
    ASSERT_EQ(ImgFileLoad(&img, path.c_str(), 0), 0);
    const std::vector<int> values = Values(img);
    ASSERT_EQ(values.size(), c.values.size());
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_NEAR(values[i], c.values[i], c.tolerance) << "value " << i << " of " << testing::PrintToString(values);
  }
}

TEST(TiffColour, InksOtherThanCmykAreRefused) {
  ScratchDir dir;
  const std::string path = dir.file("inks.tif");
  // Four inks that are not CMYK: read raw, the first three would pass for RGB.
  WriteTiff(path, 1, 1, 8, 4, PHOTOMETRIC_SEPARATED, {10, 20, 30, 40}, [](TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_INKSET, uint16_t(INKSET_MULTIINK));
    TIFFSetField(tif, TIFFTAG_NUMBEROFINKS, uint16_t(4));
  });
  BixImg layout{};
  EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, path.c_str(), 0), IMG_E_UNSUPPORTED);
  BixImg img{};
  ASSERT_EQ(ImgSetup(&img, 1, 1, 4, TYP_UINT8, 0, 1), 0);
  BixImgGuard guard(&img);
  EXPECT_EQ(ImgFileLoad(&img, path.c_str(), 0), IMG_E_UNSUPPORTED);
}

TEST(TiffColour, BlackAndWhitePaletteScanStaysBiLevel) {
  BixImg img{};
  ASSERT_EQ(LoadWhole(&img, nullptr, TestData("scans/Imaging247.tif")), 0);
  BixImgGuard guard(&img);
  ASSERT_EQ(ImgTestProperties(&img, TYP_UINT1, 1, 2388, 1700), 0);
  // A near-blank page: almost every bit is white.
  int64_t white = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) white += (RowOf(img, y)[x / 8] >> (7 - x % 8)) & 1;
  EXPECT_GT(double(white) / (double(img.width) * img.height), 0.95);
}

}  // namespace
