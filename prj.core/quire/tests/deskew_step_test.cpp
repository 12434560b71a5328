// The deskew step: synthetic pages turned by known angles come out level, the
// recorded angles, what is left alone, and the residual skew of real scans as
// ImageMagick measures it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bix_file.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "bixrectxt.h"
#include "image_registry.h"
#include "imgaccess.h"
#include "outside_tools.h"
#include "steps/deskew.h"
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

// A grey image laid out as asked (packed, gaps after each row, or bottom-up
// with gaps), its pixels copied from packed rows; the gaps hold bytes that no
// result may pick up.
enum Layout { kPacked, kGapped, kBottomUp };
const char* const kLayoutNames[] = {"packed", "gapped", "bottom-up"};
struct Laid {
  std::vector<uint8_t> bytes;
  BixImg img{};
};
void LayOut(Laid* out, const std::vector<uint8_t>& packed, int width, int height, Layout layout) {
  const int stride = layout == kPacked ? width : width + 13;
  out->bytes.assign(size_t(stride) * size_t(height), 0xA5);
  ASSERT_EQ(ImgWrap(&out->img, out->bytes.data(), width, height, 1, TYP_UINT8), IMG_OK);
  uint8_t* first = out->bytes.data() + (layout == kBottomUp ? size_t(height - 1) * size_t(stride) : 0);
  out->img.stride = layout == kBottomUp ? -stride : stride;
  out->img.pixels = first;
  for (int y = 0; y < height; ++y)
    std::memcpy(first + int64_t(y) * out->img.stride, packed.data() + size_t(y) * size_t(width),
                size_t(width));
}

std::vector<uint8_t> Rows(const BixImg& img) {
  std::vector<uint8_t> rows;
  for (int y = 0; y < img.height; ++y) {
    const auto* row = static_cast<const uint8_t*>(img.pixels) + int64_t(y) * img.stride;
    rows.insert(rows.end(), row, row + img.width);
  }
  return rows;
}

// grey turned clockwise by a quarter at full size, the way the measuring
// copy of the lines down a page used to be made.
struct Turned {
  BixImg img{};
  explicit Turned(const BixImg* grey) {
    EXPECT_EQ(ImgCloneLayoutTransposed(&img, grey, 1), IMG_OK);
    EXPECT_EQ(ImgRotateQuarters(&img, grey, 1), IMG_OK);
  }
  ~Turned() { ImgFree(&img); }
};

// The turned measuring copy has the bytes of the page turned at full size
// and then reduced, whether it is made that way or reduced first: random
// pixels (any difference in the order or rounding of the averaging shows),
// even and odd sizes, halving, quartering, 4 rows into 3 (200 dpi), uneven
// groups across several strips, groups that are not the same backwards (3
// rows into 2; a middle row whose centre lies on a boundary), one direction
// only, and no reduction at all; every source layout.
TEST(DeskewStep, TurnedCopyIsTheTurnedPageReduced) {
  const struct {
    int width, height;          // the page
    int copyWidth, copyHeight;  // the turned copy, at most height x width
  } cases[] = {{40, 60, 30, 20},    {41, 61, 30, 20},     {300, 400, 100, 75}, {120, 200, 150, 90},
               {157, 203, 101, 77}, {301, 421, 209, 150}, {45, 9, 6, 30},      {45, 9, 6, 45},
               {50, 70, 70, 25},    {50, 71, 35, 50},     {33, 47, 47, 33},    {17, 300, 150, 9}};
  uint32_t seed = 1;
  for (const auto& c : cases) {
    std::vector<uint8_t> packed(size_t(c.width) * size_t(c.height));
    std::mt19937 gen(seed++);
    for (auto& v : packed) v = uint8_t(gen());
    for (const Layout layout : {kPacked, kGapped, kBottomUp}) {
      const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                               std::to_string(c.copyWidth) + "x" + std::to_string(c.copyHeight) + " " +
                               kLayoutNames[layout];
      Laid page;
      LayOut(&page, packed, c.width, c.height, layout);
      Turned turned(&page.img);
      BixImg expected{};
      BixImgGuard expectedGuard(&expected);
      ASSERT_EQ(ImgCloneLayoutWithSize(&expected, &turned.img, c.copyWidth, c.copyHeight, 1), IMG_OK) << what;
      ASSERT_EQ(ImgResize(&expected, &turned.img, INTERP_NEAREST), IMG_OK) << what;
      BixImg copy{};
      BixImgGuard copyGuard(&copy);
      ASSERT_EQ(Quire::TurnedSkewCopy(&copy, &page.img, c.copyWidth, c.copyHeight), IMG_OK) << what;
      ASSERT_EQ(copy.width, c.copyWidth) << what;
      ASSERT_EQ(copy.height, c.copyHeight) << what;
      EXPECT_TRUE(Rows(copy) == Rows(expected)) << what;
    }
  }
  // A copy larger than the turned page, or empty, is refused.
  std::vector<uint8_t> small(20 * 10, 0);
  BixImg page{}, copy{};
  ASSERT_EQ(ImgWrap(&page, small.data(), 20, 10, 1, TYP_UINT8), IMG_OK);
  EXPECT_EQ(Quire::TurnedSkewCopy(&copy, &page, 11, 20), IMG_E_ARGUMENT);
  EXPECT_EQ(Quire::TurnedSkewCopy(&copy, &page, 10, 21), IMG_E_ARGUMENT);
  EXPECT_EQ(Quire::TurnedSkewCopy(&copy, &page, 0, 20), IMG_E_ARGUMENT);
  EXPECT_EQ(copy.pixels, nullptr);
}

// Measured down the page, a page on its side gives the estimate of the page
// turned first and measured across: the same angle, strength and line count
// to the bit, at resolutions that halve, quarter or unevenly reduce it,
// reduce one direction only, or leave it at full size (150 dpi and below,
// or none), on even and odd sizes and every layout.
TEST(DeskewStep, MeasuredDownAsTurnedFirst) {
  const struct {
    double dx, dy;
  } resolutions[] = {{300, 300}, {200, 200}, {301, 301}, {600, 600}, {300, 150}, {150, 150}, {100, 0}};
  int layout = 0;
  for (const auto& size : {std::make_pair(700, 500), std::make_pair(701, 503)}) {
    // Text lines running down the page: a level page turned the other way.
    auto text = lanterntest::MakeTextPage(size.second, size.first, 0.8 * kDeg);
    BixImg level{}, sideways{};
    BixImgGuard sidewaysGuard(&sideways);
    ASSERT_EQ(ImgWrap(&level, text.pixels.data(), text.width, text.height, 1, TYP_UINT8), IMG_OK);
    ASSERT_EQ(ImgCloneLayoutTransposed(&sideways, &level, 1), IMG_OK);
    ASSERT_EQ(ImgRotateQuarters(&sideways, &level, 3), IMG_OK);
    const std::vector<uint8_t> packed = Rows(sideways);
    for (const auto& r : resolutions) {
      const Layout l = Layout(layout++ % 3);
      const std::string what = std::to_string(size.first) + "x" + std::to_string(size.second) + " at " +
                               std::to_string(r.dx) + " x " + std::to_string(r.dy) + " " + kLayoutNames[l];
      Laid page;
      LayOut(&page, packed, sideways.width, sideways.height, l);
      Turned turned(&page.img);
      Quire::SkewEstimate expected, down;
      ASSERT_EQ(Quire::MeasureSkew(&turned.img, r.dy, r.dx, &expected), IMG_OK) << what;
      ASSERT_EQ(Quire::MeasureSkewDown(&page.img, r.dx, r.dy, &down), IMG_OK) << what;
      ASSERT_TRUE(expected.measured) << what;
      EXPECT_TRUE(Quire::TrustSkew(expected)) << what;
      EXPECT_EQ(down.measured, expected.measured) << what;
      EXPECT_EQ(down.angle, expected.angle) << what;
      EXPECT_EQ(down.strength, expected.strength) << what;
      EXPECT_EQ(down.lines, expected.lines) << what;
    }
  }
}

}  // namespace
