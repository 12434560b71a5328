// The deskew step: synthetic pages turned by known angles come out level, the
// recorded angles, what is left alone, and the residual skew of real scans as
// ImageMagick measures it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bix_file.h"
#include "bix_ops.h"
#include "bixrectxt.h"
#include "image_registry.h"
#include "imgaccess.h"
#include "outside_tools.h"
#include "steps/preprocess.h"
#include "synthetic_page.h"

using Quire::BixImgAccess;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The path of a caller image, registered as a program that links the
// library registers the images it hands over.
std::string MemoryPath(const BixImg* image, const ImgFileInfo* info) {
  Quire::RegisterCallerImage(image, info);
  char buffer[80];
  std::snprintf(buffer, sizeof(buffer), "biximg://%p.%p.", static_cast<const void*>(image),
                static_cast<const void*>(info));
  return buffer;
}

// The skew the detector still finds on the page's grey variant at full size.
double Residual(BixImgAccess& page) {
  double angle = 1.0;
  EXPECT_EQ(DetectSkewImage(&angle, nullptr, page.getImage(TYP_UINT8, 1), 0), IMG_OK);
  return angle;
}

// Pages at 300 dpi (measured on a half-size copy), without resolution (full
// size) and with resolutions that cannot be used (full size as well), turned
// either way: each comes out level at its own size with the angle recorded,
// then 0 once the page is rotated. These pages are narrow, so the tolerance
// is wider than on a real page (1240 pixels at 150 dpi).
TEST(DeskewStep, LevelsTurnedPages) {
  const struct {
    double degrees;
    float dpi;
  } cases[] = {{2.0, 300}, {-1.0, 300}, {1.4, 0}, {-2.8, -5}, {0.6, 150}};
  for (const auto& c : cases) {
    auto text = lanterntest::MakeTextPage(700, 980, c.degrees * kDeg);
    BixImg source{};
    ASSERT_EQ(ImgWrap(&source, text.pixels.data(), text.width, text.height, 1, TYP_UINT8), IMG_OK);
    ImgFileInfo info{};
    info.xDpi = info.yDpi = c.dpi;
    BixImgAccess page(MemoryPath(&source, &info), 0);
    ASSERT_NE(page.image(), nullptr);
    ASSERT_EQ(Quire::DeskewImage(page), IMG_OK) << c.degrees;
    const auto angles = page.getPropertyValues("angle");
    ASSERT_EQ(angles.size(), 2u) << c.degrees;
    // The estimate is good to a few rows of the measured copy's Hough image.
    const double tolerance = 3.0 / (c.dpi == 300 ? text.width / 2 : text.width);
    EXPECT_NEAR(std::atof(angles[0].c_str()), c.degrees * kDeg, tolerance) << c.degrees;
    EXPECT_EQ(angles[1], "0");
    EXPECT_EQ(page.image()->width, text.width);
    EXPECT_EQ(page.image()->height, text.height);
    // A sign fault would double the skew instead.
    EXPECT_LT(std::fabs(Residual(page)), tolerance) << c.degrees;
  }
}

// Colour pages turn in every channel; the uncovered corners are black.
TEST(DeskewStep, ColourPagesGetBlackCorners) {
  auto text = lanterntest::MakeTextPage(500, 700, 3.0 * kDeg);
  std::vector<uint8_t> rgb(text.pixels.size() * 3);
  for (size_t i = 0; i < text.pixels.size(); ++i) {
    rgb[3 * i] = text.pixels[i];
    rgb[3 * i + 1] = uint8_t(text.pixels[i] / 2 + 100);
    rgb[3 * i + 2] = text.pixels[i];
  }
  BixImg source{};
  ASSERT_EQ(ImgWrap(&source, rgb.data(), text.width, text.height, 3, TYP_UINT8), IMG_OK);
  BixImgAccess page(MemoryPath(&source, nullptr), 0);
  ASSERT_EQ(Quire::DeskewImage(page), IMG_OK);
  const BixImg* image = page.image();
  ASSERT_EQ(image->channels, 3);
  ASSERT_EQ(page.getPropertyValues("angle").size(), 2u);
  for (int y : {0, image->height - 1})
    for (int x : {0, image->width - 1}) {
      const uint8_t* px = static_cast<const uint8_t*>(image->pixels) + y * image->stride + 3 * x;
      EXPECT_EQ(px[0] + px[1] + px[2], 0) << x << "," << y;
    }
  EXPECT_LT(std::fabs(Residual(page)), 0.1 * kDeg);
}

// Level text measures a little above zero: the angle is recorded (so margin
// patching and orientation run) but the page is not rotated.
TEST(DeskewStep, LevelPageKeepsItsPixels) {
  auto text = lanterntest::MakeTextPage(700, 980, 0.0);
  BixImg source{};
  ASSERT_EQ(ImgWrap(&source, text.pixels.data(), text.width, text.height, 1, TYP_UINT8), IMG_OK);
  BixImgAccess page(MemoryPath(&source, nullptr), 0);
  ASSERT_EQ(Quire::DeskewImage(page), IMG_OK);
  const auto angles = page.getPropertyValues("angle");
  ASSERT_EQ(angles.size(), 1u);
  EXPECT_NEAR(std::atof(angles[0].c_str()), std::atan2(0.5, 699.5), 1e-6);
  const BixImg* image = page.image();
  for (int y = 0; y < image->height; ++y)
    ASSERT_EQ(0, std::memcmp(static_cast<const uint8_t*>(image->pixels) + y * image->stride,
                             text.pixels.data() + size_t(y) * text.width, size_t(text.width)))
        << "row " << y;
}

// Failures leave the page as it was and record nothing.
TEST(DeskewStep, FailuresLeaveThePage) {
  BixImgAccess empty("biximg://nonsense.", 0);
  EXPECT_EQ(Quire::DeskewImage(empty), IMG_E_ARGUMENT);

  std::vector<uint8_t> black(200 * 300, 0);
  BixImg source{};
  ASSERT_EQ(ImgWrap(&source, black.data(), 200, 300, 1, TYP_UINT8), IMG_OK);
  BixImgAccess page(MemoryPath(&source, nullptr), 0);
  EXPECT_EQ(Quire::DeskewImage(page), IMG_E_FAILURE);  // a flat page has no line direction
  EXPECT_TRUE(page.getPropertyValues("angle").empty());
  EXPECT_EQ(page.image()->width, 200);
}

// The Hough image grows with the square of the width: a wide page is
// measured on a copy reduced to a fixed budget, which still finds its tilt,
// and a strip too thin for any slope at that size is not measured at all
// (no angle, no rotation) instead of asking for gigabytes.
TEST(DeskewStep, WidePagesAreMeasuredOnABoundedCopy) {
  auto wide = lanterntest::MakeTextPage(4000, 400, 1.0 * kDeg);
  BixImg source{};
  ASSERT_EQ(ImgWrap(&source, wide.pixels.data(), wide.width, wide.height, 1, TYP_UINT8), IMG_OK);
  BixImgAccess page(MemoryPath(&source, nullptr), 0);
  ASSERT_EQ(Quire::DeskewImage(page), IMG_OK);
  const auto angles = page.getPropertyValues("angle");
  ASSERT_EQ(angles.size(), 2u);
  EXPECT_NEAR(std::atof(angles[0].c_str()), 1.0 * kDeg, 0.1 * kDeg);

  auto strip = lanterntest::MakeTextPage(30000, 40, 0.5 * kDeg, 10);
  BixImg thinSource{};
  ASSERT_EQ(ImgWrap(&thinSource, strip.pixels.data(), strip.width, strip.height, 1, TYP_UINT8), IMG_OK);
  BixImgAccess thin(MemoryPath(&thinSource, nullptr), 0);
  const void* before = thin.image()->pixels;
  EXPECT_EQ(Quire::DeskewImage(thin), IMG_OK);
  EXPECT_TRUE(thin.getPropertyValues("angle").empty());
  EXPECT_EQ(thin.image()->pixels, before);
}

// Real scans: the deskewed page, written out, has a residual skew under 0.1
// degree by ImageMagick's own estimate (a doubled skew means a sign fault).
TEST(DeskewStep, ScansComeOutLevelForImageMagick) {
  if (!lanterntest::HaveTool("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  lanterntest::ScratchDir dir("deskew");
  for (const char* name : {"feyn.tif", "shearer.148.tif"}) {
    BixImgAccess page(std::string(LANTERN_TESTDATA) + "/scans/" + name, 0);
    ASSERT_NE(page.image(), nullptr) << name;
    ASSERT_EQ(Quire::DeskewImage(page), IMG_OK) << name;
    ASSERT_EQ(page.getPropertyValues("angle").size(), 2u) << name;
    const std::string out = dir.file(std::string(name) + ".png");
    ASSERT_EQ(page.save(out), IMG_OK) << name;
    const auto measured = lanterntest::RunCommand("convert " + lanterntest::Quote(out) +
                                                  " -deskew 40% -format '%[deskew:angle]' info:");
    ASSERT_EQ(measured.status, 0) << name;
    EXPECT_LT(std::fabs(std::atof(measured.out.c_str())), 0.1) << name << ": " << measured.out;
  }
}

}  // namespace
