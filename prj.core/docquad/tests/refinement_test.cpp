// The refinement stage: border strips (size, content and matrix), the
// rescaled strip parameters, the intersection of side lines, and the whole
// stage on synthetic photos whose corners are known exactly.
#include "refinement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bix_ops.h"
#include "quad_detector_impl.h"
#include "synthetic_photo.h"

namespace {

using lanterntest::OwnedRgb;
using lanterntest::PhotoRandom;
using lanterntest::SyntheticPhoto;

// An owned one-channel 8-bit image: dark left of column edgeX, light from it.
struct GreyStep {
  GreyStep(int width, int height, int edgeX) {
    ImgSetup(&image, width, height, 1, TYP_UINT8, 0, 1);
    for (int y = 0; y < height; ++y) {
      uint8_t* row = static_cast<uint8_t*>(image.pixels) + static_cast<ptrdiff_t>(y) * image.stride;
      for (int x = 0; x < width; ++x) row[x] = x < edgeX ? 30 : 220;
    }
  }
  ~GreyStep() { ImgFree(&image); }
  uint8_t At(int x, int y) const {
    return static_cast<const uint8_t*>(image.pixels)[static_cast<ptrdiff_t>(y) * image.stride + x];
  }
  BixImg image{};
};

uint8_t StripAt(const BixImg& strip, int x, int y) {
  return static_cast<const uint8_t*>(strip.pixels)[static_cast<ptrdiff_t>(y) * strip.stride + x];
}

QuadPoint Map(const double m[9], double x, double y) {
  const double w = m[6] * x + m[7] * y + m[8];
  return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
}

TEST(Refinement, BorderStripSizeFollowsTheSideDirection) {
  GreyStep grey(1400, 1400, 700);
  struct Case {
    const char* name;
    double side[4];
    int width, height;
    QuadPoint topLeftSource;  // where strip point (0, 0) lies in grey
  };
  const double r = 50.0 * std::sqrt(2.0);
  const Case cases[] = {
      // Steep sides: the side is the middle column, the upper end at the top.
      {"vertical, given bottom first", {700, 1200, 700, 200}, 100, 1100, {700 - r, 200}},
      // Flat sides: the middle row, the left end at the left.
      {"horizontal, given right first", {1200, 700, 200, 700}, 1100, 100, {200, 700 - r}},
      // Equal extents count as steep; the strip reaches m on each axis.
      {"diagonal", {300, 300, 1000, 1000}, 100, 990 + 100, {250, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BixImg strip{};
    BixImgGuard guard(&strip);
    double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(ExtractBorderStrip(&strip, matrix, &grey.image, c.side, STRIP_MARGIN), 0);
    EXPECT_EQ(strip.width, c.width);
    EXPECT_EQ(strip.height, c.height);
    EXPECT_EQ(strip.channels, 1);
    const QuadPoint origin = Map(matrix, 0, 0);
    EXPECT_NEAR(origin.x, c.topLeftSource.x, 1e-6);
    EXPECT_NEAR(origin.y, c.topLeftSource.y, 1e-6);
    // Every strip pixel shows the grey pixel its centre maps to.
    for (int y = 0; y < strip.height; y += 37)
      for (int x = 0; x < strip.width; x += 7) {
        const QuadPoint p = Map(matrix, x + 0.5, y + 0.5);
        if (std::fabs(p.x - 700) < 0.01) continue;  // on the step: rounding decides
        // Truncation toward zero: -1 < u < 0 still reads column 0.
        const uint8_t want = (p.x > -1 && p.y > -1 && p.x < 1400 && p.y < 1400)
                                 ? grey.At(static_cast<int>(p.x), static_cast<int>(p.y))
                                 : 0;
        ASSERT_NEAR(StripAt(strip, x, y), want, 0) << x << ", " << y;
      }
  }
  {
    // The vertical step edge at x = 700 lies between the middle columns.
    BixImg strip{};
    BixImgGuard guard(&strip);
    double matrix[9];
    const double side[4] = {700, 200, 700, 1200};
    ASSERT_EQ(ExtractBorderStrip(&strip, matrix, &grey.image, side, STRIP_MARGIN), 0);
    EXPECT_EQ(StripAt(strip, 49, 500), 30);
    EXPECT_EQ(StripAt(strip, 50, 500), 220);
  }
}

TEST(Refinement, BorderStripRefusesWhatItCannotCut) {
  GreyStep grey(200, 200, 100);
  BixImg noPixels{};
  const double side[4] = {100, 20, 100, 180};
  const double point[4] = {50, 50, 50, 50};
  const double infinite[4] = {0, 0, INFINITY, 10};
  const double huge[4] = {0, 0, 0, 1e12};
  struct Case {
    const char* name;
    bool strip;
    const BixImg* grey;
    const double* side;
    int margin;
  };
  const Case cases[] = {
      {"no strip", false, &grey.image, side, 50},         {"no grey", true, nullptr, side, 50},
      {"grey without pixels", true, &noPixels, side, 50}, {"margin 0", true, &grey.image, side, 0},
      {"side of length 0", true, &grey.image, point, 50}, {"infinite side", true, &grey.image, infinite, 50},
      {"absurd side", true, &grey.image, huge, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BixImg strip{};
    BixImgGuard guard(&strip);
    double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(ExtractBorderStrip(c.strip ? &strip : nullptr, matrix, c.grey, c.side, c.margin), -1);
    EXPECT_EQ(strip.pixels, nullptr);
    EXPECT_EQ(matrix[0], 1.0);
    EXPECT_EQ(matrix[2], 0.0);
  }
}

TEST(Refinement, StripParametersAreRescaledToFullResolution) {
  QuadDetectorImpl impl;
  impl.prescaleFactor = 0.25;  // a 3200 x 2400 input
  ParamNode canny, parser;
  ASSERT_TRUE(impl.refinement.StripParams(&canny, &parser));
  EXPECT_NEAR(canny.GetMember("sigma").GetDouble(), 2.025, 1e-12);
  EXPECT_EQ(canny.GetMember("close_wing"), ParamNode(int32_t{0}));
  EXPECT_EQ(canny.GetMember("nIters"), ParamNode(int32_t{0}));
  EXPECT_EQ(canny.GetMember("maxTrackSize"), ParamNode(int32_t{0}));
  EXPECT_EQ(canny.GetMember("maxThresh"), ParamNode(0.102734375));  // copied as it stands
  EXPECT_EQ(parser.GetMember("min_track_length"), ParamNode(int32_t{64}));
  EXPECT_EQ(parser.GetMember("sgm_wing_length"), ParamNode(16.0));
  EXPECT_EQ(parser.GetMember("sgm_min_axis_ratio"), ParamNode(7.0));
  // The detector's own tree is not changed.
  EXPECT_EQ(impl.params.GetMember("Tracks").GetMember("Canny").GetMember("nIters"), ParamNode(int32_t{7}));

  // A "scale" of 0 would make every rescaled value infinite.
  ParamNode tree = impl.params;
  tree.SetMember("scale", 0.0);
  impl.SetParams(tree);
  EXPECT_FALSE(impl.refinement.StripParams(&canny, &parser));
}

TEST(Refinement, SideLinesIntersectOnlyInOneFinitePoint) {
  struct Case {
    const char* name;
    double a[4], b[4];
    bool ok;
    QuadPoint at;
  };
  const Case cases[] = {
      {"perpendicular", {0, 0, 10, 0}, {2, -5, 2, 5}, true, {2, 0}},
      {"slanted", {0, 0, 4, 4}, {0, 4, 4, 0}, true, {2, 2}},
      {"ends do not reach", {0, 0, 1, 1}, {10, 0, 11, -1}, true, {5, 5}},
      {"parallel", {0, 0, 10, 0}, {0, 5, 10, 5}, false, {}},
      {"same line", {0, 0, 10, 10}, {2, 2, 5, 5}, false, {}},
      {"no line (one point)", {0, 0, 0, 0}, {2, -5, 2, 5}, false, {}},
      {"not finite", {0, 0, NAN, 0}, {2, -5, 2, 5}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuadPoint corner = {-7, -7};
    EXPECT_EQ(IntersectSideLines(&corner, c.a, c.b), c.ok);
    EXPECT_NEAR(corner.x, c.ok ? c.at.x : -7, 1e-9);
    EXPECT_NEAR(corner.y, c.ok ? c.at.y : -7, 1e-9);
  }
}

void SetModes(QuadDetectorImpl& impl, std::initializer_list<const char*> names) {
  ParamNode tree = impl.params;
  ParamNode mode(ParamType::Array);
  for (const char* name : names) mode.Append(name);
  tree.SetMember("Mode", mode);
  ASSERT_TRUE(impl.SetParams(tree));
}

// The distance of each corner of a quad (top-right, bottom-right,
// bottom-left, top-left) from the known page corner (top-left, top-right,
// bottom-right, bottom-left).
void CornerErrors(std::vector<double>* errors, const Quad& found, const QuadPoint known[4]) {
  for (int k = 0; k < 4; ++k) {
    const QuadPoint& w = known[(k + 1) % 4];
    errors->push_back(std::hypot(found.corners[k].x - w.x, found.corners[k].y - w.y));
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

TEST(Refinement, LowersTheCornerErrorOnSyntheticPhotos) {
  // The synthetic photos of the detector's photo test, as they are and at
  // twice the size: the analysis sees both at 400 pixels, so its corners are
  // off by a few input pixels that the full-resolution fit recovers.
  for (const int zoom : {1, 2}) {
    SCOPED_TRACE(zoom);
    std::vector<double> analysed, refined;
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      PhotoRandom random(100 + i);
      const double base[4][2] = {{170, 80}, {540, 95}, {560, 460}, {150, 440}};
      QuadPoint corners[4];
      for (int k = 0; k < 4; ++k)
        corners[k] = {zoom * (base[k][0] + (random.Unit() - 0.5) * 120),
                      zoom * (base[k][1] + (random.Unit() - 0.5) * 100)};
      const double blur = zoom * (0.6 + random.Unit());
      const double noise = 2.0 + random.Unit() * 6.0;
      SyntheticPhoto shot(zoom * 720, zoom * 540, zoom * 420, zoom * 560, corners, blur, noise, 100 + i);
      ASSERT_TRUE(shot.ok);

      QuadDetectorImpl impl;
      SetModes(impl, {"get_quad", "refine"});
      Quad quad{};
      ASSERT_EQ(impl.DetectQuad(&quad, &shot.photo.image), 0);
      CornerErrors(&analysed, impl.analysedQuad, corners);
      CornerErrors(&refined, quad, corners);
      for (const QuadPoint& p : quad.corners) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    const double before = Median(analysed), after = Median(refined);
    std::printf("photos at %dx: median corner error %.2f px analysed, %.2f px refined\n", zoom, before,
                after);
    EXPECT_LT(after, 0.7 * before);
    EXPECT_LT(after, 2.0);
  }
}

TEST(Refinement, CornersWithoutTwoSideLinesKeepTheirPlace) {
  // A uniform page has no edges: no side finds a line, and every corner
  // stays where it was instead of becoming infinite.
  OwnedRgb flat(600, 400);
  ASSERT_EQ(ImgFillZero(&flat.image), 0);
  QuadDetectorImpl impl;
  impl.images.Put("original", &flat.image, false);
  const Quad quad = {{{500, 50}, {520, 350}, {80, 330}, {100, 60}}};
  impl.refinement.SetQuad(quad);
  EXPECT_EQ(impl.refinement.Run(), 0);
  const Quad out = impl.refinement.GetQuad();
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(out.corners[k].x, quad.corners[k].x);
    EXPECT_EQ(out.corners[k].y, quad.corners[k].y);
  }

  // A quad of one point has no sides at all.
  const Quad point = {{{10, 10}, {10, 10}, {10, 10}, {10, 10}}};
  impl.refinement.SetQuad(point);
  EXPECT_EQ(impl.refinement.Run(), 0);
  EXPECT_EQ(impl.refinement.GetQuad().corners[2].x, 10.0);
}

TEST(Refinement, RunWithoutAnOriginalKeepsTheEarlierQuad) {
  QuadDetectorImpl impl;
  const Quad quad = {{{5, 1}, {5, 9}, {1, 9}, {1, 1}}};
  impl.refinement.SetQuad(quad);
  EXPECT_LT(impl.refinement.Run(), 0);
  EXPECT_EQ(impl.refinement.GetQuad().corners[0].x, 0.0);  // as constructed
}

}  // namespace
