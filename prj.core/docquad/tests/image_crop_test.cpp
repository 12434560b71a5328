// The crop stage: side-ratio estimate, output size, the quad-to-rectangle
// matrix, and cropping a warped page back.
#include "image_crop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bix_ops.h"
#include "docquad.h"
#include "quad_detector_impl.h"
#include "synthetic_photo.h"

namespace {

using lanterntest::OwnedRgb;
using lanterntest::SyntheticPhoto;

Quad MakeQuad(std::initializer_list<double> xy) {
  Quad q{};
  auto it = xy.begin();
  for (int k = 0; k < 4; ++k) {
    q.corners[k].x = *it++;
    q.corners[k].y = *it++;
  }
  return q;
}

void SetModes(QuadDetectorImpl& impl, const std::vector<const char*>& names) {
  ParamNode tree = impl.params;
  ParamNode mode(ParamType::Array);
  for (const char* name : names) mode.Append(name);
  tree.SetMember("Mode", mode);
  ASSERT_TRUE(impl.SetParams(tree));
}

TEST(ImageCrop, SideRatioAndSizeFollowThePagesShape) {
  struct Case {
    const char* what;
    Quad quad;
    std::vector<const char*> modes;
    double ratio;    // estimated
    double size[2];  // GetCropSize with ratio 0
  };
  const Case cases[] = {
      {"axis-parallel rectangle", MakeQuad({100, 100, 500, 100, 500, 700, 100, 700}), {}, 1.5, {400, 600}},
      {"rectangle with margins",
       MakeQuad({100, 100, 500, 100, 500, 700, 100, 700}),
       {"patch"},
       1.5,
       {480, 680}},
      // Lifted with depths 2, 2, 1, 1 to a 400 x 600 rectangle; the size
      // shares out 200 + 412.3 (the shorter sides) in that ratio.
      {"trapezoid", MakeQuad({300, 200, 500, 200, 600, 600, 200, 600}), {}, 1.5, {245, 367}},
      // Equal shorter sides: the height takes the ratio (1).
      {"square", MakeQuad({200, 200, 600, 200, 600, 600, 200, 600}), {}, 1.0, {400, 400}},
      // A landscape page: the longer sides run along x, so the width takes it.
      {"landscape", MakeQuad({100, 200, 700, 200, 700, 600, 100, 600}), {}, 1.5, {600, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuadDetectorImpl impl;
    SetModes(impl, c.modes);
    impl.inputWidth = 800;
    impl.inputHeight = 800;
    double ratio = -1;
    impl.imageCrop.EstimateSideRatio(&ratio, c.quad);
    EXPECT_NEAR(ratio, c.ratio, 1e-12);
    double size[2] = {-1, -1};
    EXPECT_EQ(impl.imageCrop.GetCropSize(size, c.quad, 0.0), 0);
    EXPECT_EQ(size[0], c.size[0]);
    EXPECT_EQ(size[1], c.size[1]);
  }
}

TEST(ImageCrop, AGivenRatioReplacesTheEstimate) {
  QuadDetectorImpl impl;
  impl.inputWidth = impl.inputHeight = 800;
  const Quad quad = MakeQuad({100, 100, 500, 100, 500, 700, 100, 700});
  double size[2];
  ASSERT_EQ(impl.imageCrop.GetCropSize(size, quad, 2.0), 0);
  EXPECT_EQ(size[0], 333);  // (400 + 600) / 3, the ratio on the height
  EXPECT_EQ(size[1], 667);
  // GetCropSize estimates for any ratio up to 1e-7 ...
  ASSERT_EQ(impl.imageCrop.GetCropSize(size, quad, 1e-7), 0);
  EXPECT_EQ(size[1], 600);
  // ... while the detector's CropQuad already takes 1e-7 as given.
  QuadDetector detector;
  const int32_t corners[8] = {100, 100, 500, 100, 500, 700, 100, 700};
  double viaFacade[2];
  ASSERT_EQ(detector.GetCropSize(viaFacade, corners, 1e-7), 0);
  EXPECT_EQ(viaFacade[0], 400);  // a fresh detector centres on 0 x 0: same shape here
}

TEST(ImageCrop, QuadsThatCannotBeCroppedAreRefused) {
  QuadDetectorImpl impl;
  SetModes(impl, {"crop"});
  impl.inputWidth = impl.inputHeight = 800;
  OwnedRgb page(64, 64), cropped(32, 32);
  std::memset(cropped.image.pixels, 0xAB, static_cast<size_t>(cropped.image.stride) * 32);
  struct Case {
    const char* what;
    Quad quad;
    double size[2];
  };
  const Case cases[] = {
      // Corners 1, 2, 3 on one line: the homography's determinant is 0.
      {"corners 1, 2, 3 collinear", MakeQuad({0, 0, 10, 10, 20, 20, 30, 30}), {32, 32}},
      // The lift fails (a depth below 0): no ratio, so one side comes out 0
      // and the matrix would not be finite.
      {"bow-tie quad, size to compute", MakeQuad({10, 10, 50, 50, 50, 10, 10, 50}), {0, 0}},
      {"all corners equal", MakeQuad({5, 5, 5, 5, 5, 5, 5, 5}), {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    double size[2];
    if (c.size[0] == 0) {
      EXPECT_EQ(impl.imageCrop.GetCropSize(size, c.quad, 0.0), -4);
    }
    impl.images.Put("original", &page.image, false);
    impl.images.Put("cropped", &cropped.image, false);
    impl.imageCrop.SetSize(c.size);
    impl.imageCrop.SetQuad(c.quad);
    EXPECT_EQ(impl.imageCrop.Run(), -4);
    EXPECT_EQ(cropped.At(0, 0)[0], 0xAB);  // nothing warped
  }
  // Through the facade the same refusal reaches the page editor.
  QuadDetector detector;
  const int32_t bowTie[8] = {10, 10, 50, 50, 50, 10, 10, 50};
  const int32_t size[2] = {0, 0};
  EXPECT_EQ(detector.CropQuad(&cropped.image, &page.image, size, bowTie, 0.0), -4);
}

TEST(ImageCrop, MatrixSendsTheRectangleOntoTheQuad) {
  const Quad quad = MakeQuad({120.5, 80, 610, 130, 590, 700.25, 90, 650});
  const double size[2] = {300, 450};
  const double offset[2] = {40, 30};
  double m[9];
  ASSERT_EQ(QuadToRectTransform(m, quad, size, offset), 0);
  const double dst[4][2] = {{40, 30}, {340, 30}, {340, 480}, {40, 480}};
  for (int k = 0; k < 4; ++k) {
    const double X = dst[k][0], Y = dst[k][1];
    const double w = m[6] * X + m[7] * Y + m[8];
    EXPECT_NEAR((m[0] * X + m[1] * Y + m[2]) / w, quad.corners[k].x, 1e-9) << k;
    EXPECT_NEAR((m[3] * X + m[4] * Y + m[5]) / w, quad.corners[k].y, 1e-9) << k;
  }
}

TEST(ImageCrop, WarpedPageCropsBackToTheOriginal) {
  // Integer corners, as the page editor hands them over.
  const QuadPoint corners[4] = {{70, 40}, {300, 60}, {320, 380}, {50, 350}};
  SyntheticPhoto shot(400, 420, 240, 320, corners, 0.0, 0.0, 7);
  ASSERT_TRUE(shot.ok);
  QuadDetector detector;
  ParamNode tree;
  detector.GetParams(&tree);
  ParamNode mode(ParamType::Array);
  mode.Append("get_quad");
  mode.Append("crop");
  tree.SetMember("Mode", mode);
  ASSERT_TRUE(detector.SetParams(tree));

  const int32_t quad[8] = {70, 40, 300, 60, 320, 380, 50, 350};
  const int32_t size[2] = {240, 320};
  OwnedRgb cropped(240, 320);
  ASSERT_EQ(detector.CropQuad(&cropped.image, &shot.photo.image, size, quad, 0.0), 0);
  // Two bilinear resamplings of hard text edges: the interior agrees well.
  const double psnr = lanterntest::Psnr(cropped, shot.page, 2);
  EXPECT_GT(psnr, 24.0) << psnr;

  // A page that is only turned and scaled keeps its ratio in the estimate,
  // even with the corners rounded to whole pixels.
  QuadDetectorImpl impl;
  impl.inputWidth = 1000;
  impl.inputHeight = 800;
  const double a = 0.3, cs = std::cos(a) * 1.7, sn = std::sin(a) * 1.7;
  const double local[4][2] = {{0, 0}, {240, 0}, {240, 320}, {0, 320}};
  Quad turned{};
  for (int k = 0; k < 4; ++k)
    turned.corners[k] = {std::round(300 + local[k][0] * cs - local[k][1] * sn),
                         std::round(100 + local[k][0] * sn + local[k][1] * cs)};
  double ratio = 0;
  impl.imageCrop.EstimateSideRatio(&ratio, turned);
  EXPECT_NEAR(ratio, 320.0 / 240.0, 0.01);
}

TEST(ImageCrop, EveryOutputPixelIsWritten) {
  // The identity quad over the whole page: the bilinear pass cannot reach
  // the last row and column, yet they must hold the page, not the
  // destination's old bytes.
  OwnedRgb page(37, 23);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      for (int c = 0; c < 3; ++c) page.At(x, y)[c] = static_cast<uint8_t>((x * 7 + y * 13 + c * 50) % 160);
  OwnedRgb cropped(37, 23);
  std::memset(cropped.image.pixels, 0xEE, static_cast<size_t>(cropped.image.stride) * 23);
  QuadDetector detector;
  const int32_t quad[8] = {0, 0, 37, 0, 37, 23, 0, 23};
  const int32_t size[2] = {37, 23};
  ASSERT_EQ(detector.CropQuad(&cropped.image, &page.image, size, quad, 0.0), 0);
  EXPECT_TRUE(std::isinf(lanterntest::Psnr(cropped, page, 0)));

  // A quad reaching outside the page: the outside gets 0, never old bytes.
  std::memset(cropped.image.pixels, 0xEE, static_cast<size_t>(cropped.image.stride) * 23);
  const int32_t wider[8] = {-10, -5, 47, -5, 47, 28, -10, 28};
  ASSERT_EQ(detector.CropQuad(&cropped.image, &page.image, size, wider, 0.0), 0);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_NE(cropped.At(x, y)[c], 0xEE) << x << "," << y;
  EXPECT_EQ(cropped.At(0, 0)[0], 0);
}

TEST(ImageCrop, PatchModeSetsTheQuadInsideTheMargins) {
  // With "patch" and a given size the quad fills the inner rectangle; the
  // margins show what lies around the quad in the source.
  OwnedRgb page(100, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      for (int c = 0; c < 3; ++c) page.At(x, y)[c] = (x >= 30 && x < 70 && y >= 30 && y < 70) ? 200 : 50;
  QuadDetectorImpl impl;
  SetModes(impl, {"patch"});
  ParamNode tree = impl.params;
  tree.GetMember("Patch").SetMember("margin_x", 10);
  tree.GetMember("Patch").SetMember("margin_y", 5);
  ASSERT_TRUE(impl.SetParams(tree));
  OwnedRgb cropped(60, 50);
  const double size[2] = {60, 50};
  impl.imageCrop.SetSize(size);
  impl.imageCrop.SetQuad(MakeQuad({30, 30, 70, 30, 70, 70, 30, 70}));
  impl.images.Put("original", &page.image, false);
  impl.images.Put("cropped", &cropped.image, false);
  ASSERT_EQ(impl.imageCrop.Run(), 0);
  EXPECT_EQ(impl.imageCrop.cropSize[0], 40);  // the field keeps the inner size
  EXPECT_EQ(impl.imageCrop.cropSize[1], 40);
  EXPECT_EQ(cropped.At(30, 25)[0], 200);  // inside
  EXPECT_EQ(cropped.At(5, 25)[0], 50);    // left margin: the page around the quad
  EXPECT_EQ(cropped.At(30, 2)[0], 50);    // top margin
}

}  // namespace
