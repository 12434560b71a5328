// The whole detector as the page editor runs it ("Mode" ["get_quad",
// "crop"]) on photos: synthetic pages warped onto a table with blur and
// noise, whose corners are known exactly, and a real photo of an index card
// with hand-measured corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bix_file.h"
#include "bix_ops.h"
#include "docquad.h"
#include "quad_detector_impl.h"
#include "synthetic_photo.h"

namespace {

using lanterntest::PhotoRandom;
using lanterntest::SyntheticPhoto;

void UseEditorModes(QuadDetector& detector) {
  ParamNode tree;
  detector.GetParams(&tree);
  tree.RemoveMember("Mode");
  tree.SetMember("Mode", ParamNode(ParamType::Array));
  tree.GetMember("Mode").Append("get_quad");
  tree.GetMember("Mode").Append("crop");
  ASSERT_TRUE(detector.SetParams(tree));
}

// The largest distance between a found corner and the known one; the
// detector gives top-right, bottom-right, bottom-left, top-left, the known
// corners run top-left, top-right, bottom-right, bottom-left.
double MaxCornerError(const Quad& found, const QuadPoint known[4]) {
  double worst = 0.0;
  for (int k = 0; k < 4; ++k) {
    const QuadPoint& f = found.corners[k];
    const QuadPoint& w = known[(k + 1) % 4];
    worst = std::max(worst, std::hypot(f.x - w.x, f.y - w.y));
  }
  return worst;
}

TEST(DetectorPhoto, SyntheticPhotosGiveTheCornersWithinOnePercentOfTheDiagonal) {
  QuadDetector detector;
  UseEditorModes(detector);
  std::vector<double> relative;
  int found = 0;
  const int kPhotos = 8;
  for (int i = 0; i < kPhotos; ++i) {
    SCOPED_TRACE(i);
    // A page in a 720 x 540 photo, each corner moved at random (perspective
    // and a tilt of up to about 15 degrees), never leaving the photo.
    PhotoRandom random(100 + i);
    const double base[4][2] = {{170, 80}, {540, 95}, {560, 460}, {150, 440}};
    QuadPoint corners[4];
    for (int k = 0; k < 4; ++k)
      corners[k] = {base[k][0] + (random.Unit() - 0.5) * 120, base[k][1] + (random.Unit() - 0.5) * 100};
    const double blur = 0.6 + random.Unit();
    const double noise = 2.0 + random.Unit() * 6.0;
    SyntheticPhoto shot(720, 540, 420, 560, corners, blur, noise, 100 + i);
    ASSERT_TRUE(shot.ok);
    Quad quad{};
    if (detector.DetectQuad(&quad, &shot.photo.image) != 0) continue;
    ++found;
    const double diagonal = std::max(std::hypot(corners[2].x - corners[0].x, corners[2].y - corners[0].y),
                                     std::hypot(corners[3].x - corners[1].x, corners[3].y - corners[1].y));
    const double error = MaxCornerError(quad, corners);
    relative.push_back(error / diagonal);
    EXPECT_LT(error, 0.01 * diagonal) << "corner error " << error << " px";
  }
  EXPECT_EQ(found, kPhotos);
  if (!relative.empty()) {
    std::sort(relative.begin(), relative.end());
    const double median = relative[relative.size() / 2];
    const double p95 = relative[std::min(relative.size() - 1, static_cast<size_t>(0.95 * relative.size()))];
    std::printf(
        "synthetic photos: detected %d of %d, max corner error / diagonal: median %.4f, 95th pct %.4f\n",
        found, kPhotos, median, p95);
  }
}

// The same page photographed with the camera turned: the corners come back
// as top-right, bottom-right, bottom-left, top-left of what the photo shows,
// whatever the turn, so a caller can hand them on without sorting. The page
// lies turned by up to 38 degrees, where the analysis on its own may start
// the quad at another corner.
TEST(DetectorPhoto, CornersComeInTheDocumentedOrderWhateverTheTurn) {
  QuadDetector detector;
  UseEditorModes(detector);
  struct Tilt {
    double degrees;
    uint32_t seed;
  } tilts[] = {{0.0, 7}, {36.0, 11}, {-38.0, 19}};
  for (const Tilt& tilt : tilts) {
    SCOPED_TRACE(tilt.degrees);
    // The page's own corners (top-left, top-right, bottom-right, bottom-left)
    // about the photo's centre, with some perspective.
    const double a = tilt.degrees * M_PI / 180.0;
    const double page[4][2] = {{-170, -190}, {165, -180}, {180, 190}, {-160, 200}};
    QuadPoint corners[4];
    for (int k = 0; k < 4; ++k) {
      const double x = page[k][0] * 0.75, y = page[k][1] * 0.75;
      corners[k] = {360 + x * std::cos(a) - y * std::sin(a), 270 + x * std::sin(a) + y * std::cos(a)};
    }
    SyntheticPhoto shot(720, 540, 420, 560, corners, 0.8, 3.0, tilt.seed);
    ASSERT_TRUE(shot.ok);
    for (int quarters = 0; quarters < 4; ++quarters) {
      SCOPED_TRACE(quarters * 90);
      BixImg turned{};
      BixImgGuard guard(&turned);
      if (quarters % 2) {
        ASSERT_EQ(ImgCloneLayoutTransposed(&turned, &shot.photo.image, 1), 0);
      } else {
        ASSERT_EQ(ImgCloneLayout(&turned, &shot.photo.image, 1), 0);
      }
      ASSERT_EQ(ImgRotateQuarters(&turned, &shot.photo.image, quarters), 0);

      // The page's corners turned clockwise with the photo. Each quarter
      // turn makes the page's corner before it the one on the upper right:
      // after one turn its top-left shows top-right.
      QuadPoint want[4];
      for (int k = 0; k < 4; ++k) {
        QuadPoint p = corners[(k + 1 - quarters + 4) % 4];
        double height = shot.photo.image.height;
        for (int q = 0; q < quarters; ++q) {
          p = {height - p.y, p.x};
          height = q % 2 ? shot.photo.image.height : shot.photo.image.width;
        }
        want[k] = p;
      }
      Quad quad{};
      ASSERT_EQ(detector.DetectQuad(&quad, &turned), 0);
      for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(quad.corners[k].x, want[k].x, 8.0);
        EXPECT_NEAR(quad.corners[k].y, want[k].y, 8.0);
      }
    }
  }
}

// Whatever corner the analysis starts at and whichever way it goes round,
// the order given out is top-right, bottom-right, bottom-left, top-left.
TEST(DetectorPhoto, CornerOrderIsFixedForEveryStartAndDirection) {
  // A page turned 20 degrees clockwise and one turned 35 degrees the other
  // way, each in the documented order.
  const Quad pages[2] = {{{{275, 147}, {221, 418}, {11, 374}, {61, 101}}},
                         {{{205, 21}, {309, 226}, {119, 322}, {-8, 104}}}};
  for (const Quad& page : pages) {
    for (int start = 0; start < 4; ++start) {
      for (int direction : {1, -1}) {
        SCOPED_TRACE(std::to_string(start) + (direction > 0 ? " clockwise" : " counter-clockwise"));
        Quad given{};
        for (int k = 0; k < 4; ++k) given.corners[k] = page.corners[(start + direction * k + 8) % 4];
        OrderDetectedCorners(&given);
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(given.corners[k].x, page.corners[k].x) << k;
          EXPECT_EQ(given.corners[k].y, page.corners[k].y) << k;
        }
      }
    }
  }
}

TEST(DetectorPhoto, NotecardCornersLieOnTheCard) {
  const std::string path = std::string(LANTERN_TESTDATA) + "/photos/notecard.png";
  BixImg page{};
  ASSERT_EQ(ImgFileReadInfo(&page, nullptr, path.c_str(), 0), 0);
  ASSERT_EQ(ImgAllocate(&page, 16), 0);
  BixImgGuard guard(&page);
  ASSERT_EQ(ImgFileLoad(&page, path.c_str(), 0), 0);

  QuadDetector detector;
  UseEditorModes(detector);
  Quad quad{};
  ASSERT_EQ(detector.DetectQuad(&quad, &page), 0);
  // Measured by eye on the photo (500 x 561): top-left, top-right,
  // bottom-right, bottom-left corner of the card.
  const QuadPoint card[4] = {{73, 238}, {354, 116}, {472, 260}, {187, 438}};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const QuadPoint& want = card[(k + 1) % 4];
    EXPECT_NEAR(quad.corners[k].x, want.x, 5.0);
    EXPECT_NEAR(quad.corners[k].y, want.y, 5.0);
  }

  // The page editor's next steps: size, then crop into an image of it.
  const int32_t corners[8] = {int32_t(quad.corners[3].x), int32_t(quad.corners[3].y),
                              int32_t(quad.corners[0].x), int32_t(quad.corners[0].y),
                              int32_t(quad.corners[1].x), int32_t(quad.corners[1].y),
                              int32_t(quad.corners[2].x), int32_t(quad.corners[2].y)};
  double size[2];
  ASSERT_EQ(detector.GetCropSize(size, corners, 0.0), 0);
  // The card is a landscape index card: the width is the longer side.
  EXPECT_GT(size[0], size[1]);
  lanterntest::OwnedRgb cropped(static_cast<int>(size[0]), static_cast<int>(size[1]));
  const int32_t outSize[2] = {static_cast<int32_t>(size[0]), static_cast<int32_t>(size[1])};
  ASSERT_EQ(detector.CropQuad(&cropped.image, &page, outSize, corners, 0.0), 0);
  // The card is white: the middle of the crop is light paper.
  const uint8_t* centre = cropped.At(outSize[0] / 2, outSize[1] * 3 / 4);
  EXPECT_GT(centre[0], 150);
}

}  // namespace
