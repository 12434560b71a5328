// Deskew and orientation act only on evidence: generated pages of every kind
// go through the job's steps (deskew, crop and patch margins, normalise,
// orientation, blank test) and leave with the expected turn and skew, or
// unchanged when they carry no text lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bix_file.h"
#include "generated_pages.h"
#include "image_registry.h"
#include "imgaccess.h"
#include "steps/deskew.h"
#include "steps/orient.h"
#include "steps/preprocess.h"

using lanterntest::GreyPage;
using Quire::BixImgAccess;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct StepsOutcome {
  int turn = -1;          // the orientation step's clockwise quarters, -1 abstained
  double rotated = 0;     // degrees counter-clockwise the steps rotated by
  bool anyRotation = false;
  bool blank = false;
  int width = 0, height = 0;
  bool hasAngle = false;  // the deskew step trusted an estimate
};

// The steps a default job runs, with the blank test switched on.
StepsOutcome RunSteps(const GreyPage& grey, float dpi) {
  BixImg image{};
  EXPECT_EQ(ImgWrap(&image, const_cast<uint8_t*>(grey.pixels.data()), grey.width, grey.height, 1, TYP_UINT8),
            IMG_OK);
  ImgFileInfo info{};
  info.xDpi = info.yDpi = dpi;
  Quire::RegisterCallerImage(&image, &info);
  char path[80];
  std::snprintf(path, sizeof(path), "biximg://%p.%p.", static_cast<void*>(&image), static_cast<void*>(&info));
  StepsOutcome out;
  {
    BixImgAccess page(path, 0);
    EXPECT_NE(page.image(), nullptr);
    EXPECT_EQ(Quire::DownscaleImage(page), 0);
    EXPECT_EQ(Quire::DeskewImage(page), 0);
    out.hasAngle = !page.getPropertyValues("angle").empty();
    EXPECT_EQ(Quire::CropMargins(page), 0);
    EXPECT_EQ(Quire::PatchMargins(page), 0);
    EXPECT_EQ(Quire::NormalizeImage(page), 0);
    EXPECT_EQ(Quire::OrientImageWithTurn(page, &out.turn), 0);
    EXPECT_EQ(Quire::IsBlankImage(page), 0);
    // An estimate followed by 0 in the "angle" history is a rotation by it.
    const std::vector<std::string> angles = page.getPropertyValues("angle");
    for (size_t i = 0; i + 1 < angles.size(); ++i) {
      const double v = std::atof(angles[i].c_str());
      if (v != 0 && std::atof(angles[i + 1].c_str()) == 0) {
        out.rotated += v * 180 / kPi;
        out.anyRotation = true;
      }
    }
    out.blank = page.getProperty("isBlank", false);
    out.width = page.image()->width;
    out.height = page.image()->height;
  }
  Quire::UnregisterCallerImage(&image);
  return out;
}

// Pages without text lines: no turn, no rotation, no trusted skew; the blank
// ones (dust, and a scanner strip once the margin crop has removed it) are
// found blank.
TEST(UprightEvidence, PagesWithoutTextStayAsTheyAre) {
  using namespace lanterntest;
  // A patch sheet: bars far longer than any character.
  GreyPage bars = WhitePage(600, 800);
  for (int y = 40; y < 760; ++y)
    for (int x = 0; x < 600; ++x)
      if (x % 90 >= 30 && x % 90 < 60) bars.at(x, y) = 0;
  const struct {
    const char* name;
    GreyPage page;
    bool blank;
  } cases[] = {
      {"blank sheet with dust", BlankWithDust(620, 877, 1), true},
      {"page of specks", SpeckPage(620, 877, 2), false},
      {"photo-like page", PhotoLikePage(620, 877, 3), false},
      {"blank sheet with a scanner strip", BlankWithShadowStrip(620, 877, 30, 4), true},
      {"patch sheet of bars", bars, false},
  };
  for (const auto& c : cases) {
    const StepsOutcome out = RunSteps(c.page, 150);
    EXPECT_EQ(out.turn, -1) << c.name;
    EXPECT_FALSE(out.anyRotation) << c.name;
    EXPECT_EQ(out.blank, c.blank) << c.name;
    if (c.blank) {
      EXPECT_FALSE(out.hasAngle) << c.name;
    }
  }
}

// Pages with lines: the expected turn (or an abstention where an upright
// page cannot be told from an upside-down one) and the tilt corrected. The
// pages are small (600 pixels wide as measured), where the detector's own
// step is about 0.1 degree: the tolerance is three steps, where a sideways
// page deskewed only across its lines was off by degrees.
TEST(UprightEvidence, LinedPagesComeOutUprightAndLevel) {
  using namespace lanterntest;
  const GreyPage serif = RenderTextPage(LiberationFont("LiberationSerif-Regular.ttf"), 10, 300, 1240, 1748, 11);
  const GreyPage mono = RenderTextPage(LiberationFont("LiberationMono-Regular.ttf"), 7, 150, 620, 877, 12, 1.15);
  ASSERT_FALSE(serif.pixels.empty() || mono.pixels.empty()) << "fonts-liberation is not installed";
  const struct {
    const char* name;
    GreyPage page;
    float dpi;
    double tilt;           // degrees, counter-clockwise
    std::vector<int> turns;  // acceptable results of the orientation step
    double tolerance;      // of the skew left, degrees
  } cases[] = {
      // Measured before the turn across lines running down the page, then
      // again after it.
      {"sideways text at 3 degrees", TurnPageCounterClockwise(RotatePage(serif, 3), 1), 300, 3, {1}, 0.3},
      {"sideways text at -3 degrees, other way", TurnPageCounterClockwise(RotatePage(serif, -3), 3), 300, -3, {3},
       0.3},
      {"upside-down text", TurnPageCounterClockwise(RotatePage(serif, 1.2), 2), 300, 1.2, {2}, 0.3},
      // The recogniser cannot size up 7 pt characters at 150 dpi; the lines
      // show the text runs across, so the page is never turned by a quarter.
      {"dense 7 pt monospace at 150 dpi", RotatePage(mono, 0.8), 150, 0.8, {-1, 0}, 0.3},
      // Staves are lines to level, but no text to turn by.
      {"music staves", RotatePage(StaffPage(620, 877, 150, 5), -1.5), 150, -1.5, {-1, 0}, 0.3},
  };
  for (const auto& c : cases) {
    const StepsOutcome out = RunSteps(c.page, c.dpi);
    bool expected = false;
    for (int t : c.turns) expected |= out.turn == t;
    EXPECT_TRUE(expected) << c.name << ": turn " << out.turn;
    EXPECT_NEAR(c.tilt + out.rotated, 0.0, c.tolerance) << c.name;
    EXPECT_FALSE(out.blank) << c.name;
  }
}

// The estimate's trust rests on lines: strength alone is not enough (dust,
// specks, pictures and a scanner strip's edge reach about 3 on small pages,
// with at most two dips); three dips above the strength cut-off are.
TEST(UprightEvidence, SkewTrustNeedsLines) {
  const struct {
    double strength;
    int lines;
    bool trusted;
  } cases[] = {{0.7, 0, false}, {2.9, 2, false}, {0.7, 3, true}, {0.29, 40, false}, {-5.0, 3, true}};
  for (const auto& c : cases) {
    Quire::SkewEstimate e;
    e.measured = true;
    e.strength = c.strength;
    e.lines = c.lines;
    EXPECT_EQ(Quire::TrustSkew(e), c.trusted) << c.strength << ", " << c.lines;
  }
  Quire::SkewEstimate unmeasured;
  unmeasured.strength = 50;
  unmeasured.lines = 50;
  EXPECT_FALSE(Quire::TrustSkew(unmeasured));
}

}  // namespace
