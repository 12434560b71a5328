// TIFF pages with an alpha sample are laid over white, as the PNG reader lays
// a PNG of the same picture; layouts that cannot be handed out are refused
// as unsupported.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

#include "file_test_util.h"

using namespace filetest;

namespace {

constexpr int kWidth = 600, kHeight = 400;

// A page written through libtiff: samples per pixel, bits per sample (0:
// no BitsPerSample tag), photometric, and the type of one extra sample (0:
// none).
void WriteTiff(const std::string& path, int width, int height, int samples, int bits, int photometric,
               int extra, const std::vector<uint8_t>& data) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
  if (bits != 0) TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(photometric));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
  if (extra != 0) {
    const uint16_t types[1] = {uint16_t(extra)};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), types);
  }
  const size_t line = (size_t(width) * size_t(samples) * size_t(bits == 0 ? 1 : bits) + 7) / 8;
  ASSERT_GE(data.size(), line * size_t(height));
  for (int y = 0; y < height; ++y)
    ASSERT_EQ(TIFFWriteScanline(tif, const_cast<uint8_t*>(data.data()) + line * size_t(y), uint32_t(y), 0),
              1);
  TIFFClose(tif);
}

// The picture: transparent, but for one opaque black bar and a band whose
// alpha runs from 0 to 255 across the page over coloured values.
std::vector<uint8_t> Picture(int channels) {
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * size_t(channels + 1), 0);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &pixels[(size_t(y) * kWidth + size_t(x)) * size_t(channels + 1)];
      const bool bar = y >= 180 && y < 220;
      const bool band = y >= 300 && y < 340;
      for (int c = 0; c < channels; ++c) p[c] = band ? uint8_t((x * 7 + y * 13 + c * 85) & 255) : 0;
      p[channels] = bar ? 255 : band ? uint8_t(x * 255 / (kWidth - 1)) : 0;
    }
  return pixels;
}

// The picture with its values multiplied by alpha, as associated alpha
// stores them.
std::vector<uint8_t> Premultiplied(std::vector<uint8_t> pixels, int channels) {
  for (size_t i = 0; i < pixels.size(); i += size_t(channels + 1))
    for (int c = 0; c < channels; ++c)
      pixels[i + size_t(c)] = uint8_t((pixels[i + size_t(c)] * pixels[i + size_t(channels)] + 127) / 255);
  return pixels;
}

void WritePng(const std::string& path, const std::vector<uint8_t>& pixels, int channels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = kHeight;
  image.format = channels == 1 ? PNG_FORMAT_GA : PNG_FORMAT_RGBA;
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0) << image.message;
}

TEST(TiffAlpha, PagesWithAlphaAreLaidOverWhiteAsThePngReaderDoes) {
  struct Case {
    const char* what;
    int channels, photometric, extra;
  } cases[] = {
      {"RGBA, unassociated alpha", 3, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA},
      {"RGBA, associated alpha", 3, PHOTOMETRIC_RGB, EXTRASAMPLE_ASSOCALPHA},
      {"grey and alpha", 1, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA},
      {"grey and associated alpha", 1, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_ASSOCALPHA},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::vector<uint8_t> picture = Picture(c.channels);
    const std::string tiff = dir.file("alpha.tif"), png = dir.file("alpha.png");
    WriteTiff(tiff, kWidth, kHeight, c.channels + 1, 8, c.photometric, c.extra,
              c.extra == EXTRASAMPLE_ASSOCALPHA ? Premultiplied(picture, c.channels) : picture);
    WritePng(png, picture, c.channels);
    BixImg fromTiff{}, fromPng{};
    ASSERT_EQ(LoadWhole(&fromTiff, nullptr, tiff), 0) << c.what;
    BixImgGuard tiffGuard(&fromTiff);
    ASSERT_EQ(LoadWhole(&fromPng, nullptr, png), 0) << c.what;
    BixImgGuard pngGuard(&fromPng);
    ASSERT_EQ(ImgTestProperties(&fromTiff, TYP_UINT8, c.channels, kWidth, kHeight), 0) << c.what;
    ASSERT_EQ(ImgTestProperties(&fromPng, TYP_UINT8, c.channels, kWidth, kHeight), 0) << c.what;
    // The bar is black on white.
    EXPECT_EQ(RowOf(fromTiff, 200)[300 * c.channels], 0) << c.what;
    EXPECT_EQ(RowOf(fromTiff, 100)[300 * c.channels], 255) << c.what;
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
      differing += std::memcmp(RowOf(fromTiff, y), RowOf(fromPng, y), size_t(kWidth * c.channels)) != 0;
    EXPECT_EQ(differing, 0) << c.what;
  }
}

// Pages whose samples cannot be handed out as they are say so: alpha over
// 16-bit samples is not composed, 1-bit samples are unpacked for one sample
// per pixel only.
TEST(TiffAlpha, LayoutsThatCannotBeHandedOutAreUnsupported) {
  struct Case {
    const char* what;
    int samples, bits, photometric, extra;
  } cases[] = {
      {"16-bit RGBA", 4, 16, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA},
      {"16-bit grey and alpha", 2, 16, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_ASSOCALPHA},
      {"RGB without BitsPerSample", 3, 0, PHOTOMETRIC_RGB, 0},
      {"1-bit grey and alpha", 2, 1, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.file("refused.tif");
    WriteTiff(path, 16, 4, c.samples, c.bits, c.photometric, c.extra, std::vector<uint8_t>(16 * 4 * 8, 0x5A));
    BixImg layout{};
    EXPECT_EQ(ImgFileReadInfo(&layout, nullptr, path.c_str(), 0), IMG_E_UNSUPPORTED) << c.what;
    BixImg target{};
    ASSERT_EQ(ImgSetup(&target, 16, 4, c.samples, c.bits == 16 ? TYP_UINT16 : TYP_UINT8, 0, 1), 0);
    BixImgGuard guard(&target);
    EXPECT_EQ(ImgFileLoad(&target, path.c_str(), 0), IMG_E_UNSUPPORTED) << c.what;
  }
}

}  // namespace
