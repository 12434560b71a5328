// Skew detection: the profile score and the row choice on hand-made inputs,
// then the whole detector on synthetic pages turned by known angles, on pages
// without text, and on the inputs it refuses.
#include "skew_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bix_arith.h"
#include "bix_hough.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "bixrectxt.h"
#include "synthetic_page.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

struct ProfileCase {
  const char* name;
  std::vector<uint8_t> profile;
  double score;
};

TEST(SkewProfileScore, StepsBetweenFirstAndLastPeak) {
  const ProfileCase cases[] = {
      {"never reaches 200", {10, 50, 199, 120}, 0},
      {"reaches 200 at one index", {0, 250, 0}, 0},
      {"rise of 9 adds itself", {200, 209}, 9},
      {"fall of 9 adds its square", {209, 200}, 81},
      {"rise of 8 adds its square", {200, 208}, 64},
      {"large fall adds its square", {255, 0, 255}, 255 * 255 + 255},
      {"steps outside the peaks ignored", {0, 100, 200, 150, 210, 0}, 50 * 50 + 60},
  };
  for (const auto& c : cases) {
    double score = -1;
    ASSERT_TRUE(bixrectxt::ScoreSkewProfile(&score, c.profile.data(), int(c.profile.size()), 0)) << c.name;
    EXPECT_EQ(score, c.score) << c.name;
  }
  const std::vector<uint8_t> profile{200, 209};
  double score = -1;
  EXPECT_FALSE(bixrectxt::ScoreSkewProfile(&score, profile.data(), 2, 1));
  EXPECT_EQ(score, -1);
}

// The score by its definition, one step at a time.
double ScoreByDefinition(const std::vector<uint8_t>& p) {
  int first = -1, last = -1;
  for (int i = 0; i < int(p.size()); ++i)
    if (p[size_t(i)] >= 200) {
      if (first < 0) first = i;
      last = i;
    }
  double sum = 0;
  for (int i = first + 1; first >= 0 && i <= last; ++i) {
    const double d = double(p[size_t(i)]) - double(p[size_t(i - 1)]);
    sum += d > 8 ? d : d * d;
  }
  return sum;
}

// Long profiles of large steps (sums far beyond 32 bits per row), with the
// peaks near the ends or in the middle only.
TEST(SkewProfileScore, LongProfilesMatchTheDefinition) {
  uint32_t state = 7;
  auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 24; };
  for (int length : {1, 2, 3, 17, 1000, 16385, 70001}) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      std::vector<uint8_t> p(static_cast<size_t>(length));
      for (auto& v : p) v = uint8_t(pattern == 0 ? (next() & 1) * 255 : next());
      if (pattern == 2)  // peaks only in the middle third
        for (int i = 0; i < length; ++i)
          if (i < length / 3 || i > 2 * length / 3) p[size_t(i)] = uint8_t(p[size_t(i)] % 200);
      double score = -1;
      ASSERT_TRUE(bixrectxt::ScoreSkewProfile(&score, p.data(), length, 0));
      EXPECT_EQ(score, ScoreByDefinition(p)) << length << " pattern " << pattern;
    }
  }
}

// The scored part found wherever its ends lie, within a block of sixteen
// values or across one: none, one or two values >= 200 (200 itself among
// them) among values below it, 199 included.
TEST(SkewProfileScore, PeaksAnywhereMatchTheDefinition) {
  for (int length : {1, 2, 15, 16, 17, 31, 32, 33, 48, 50}) {
    for (int a = -1; a < length; ++a) {
      for (int b = std::max(a, 0); b < length; ++b) {
        std::vector<uint8_t> p(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i) p[size_t(i)] = uint8_t(i % 3 == 0 ? 199 : (i * 37 + 11) % 200);
        if (a >= 0) p[size_t(a)] = 200;
        if (a >= 0 || b == length - 1) p[size_t(b)] = 255;
        double score = -1;
        ASSERT_TRUE(bixrectxt::ScoreSkewProfile(&score, p.data(), length, 0));
        ASSERT_EQ(score, ScoreByDefinition(p)) << "length " << length << " peaks " << a << " " << b;
      }
    }
  }
}

// Line-like dips: falls of at least the depth below the last high, counted
// when the profile climbs the depth again, between the first and the last
// value >= 200.
TEST(SkewProfileDips, DeepFallsAndRecoveriesOnly) {
  const struct {
    const char* name;
    std::vector<uint8_t> profile;
    int dips;
  } cases[] = {
      {"flat", {255, 255, 255, 255}, 0},
      {"never reaches 200", {150, 100, 150, 100, 150}, 0},
      {"grain shallower than the depth", {250, 240, 250, 232, 250, 240, 250}, 0},
      {"two lines", {250, 200, 150, 210, 250, 100, 250}, 2},
      {"a fall exactly the depth and back", {250, 226, 250}, 1},
      {"a fall after the last peak", {250, 230, 100, 110, 120}, 0},
      {"a slow fall against the running high", {200, 230, 250, 240, 230, 220, 250}, 1},
      {"outside the peaks ignored", {0, 255, 0, 210, 250, 0}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bixrectxt::CountProfileDips(c.profile.data(), int(c.profile.size()), 24), c.dips) << c.name;
}

// The evidence behind an estimate: text lines give one dip each, a page
// without lines none, and the angle and strength are DetectSkewImage's.
TEST(DetectSkewEvidence, CountsTheLinesBehindTheEstimate) {
  auto text = lanterntest::MakeTextPage(400, 560, 1.5 * kDeg, 18);
  BixImg page{};
  ASSERT_EQ(ImgWrap(&page, text.pixels.data(), text.width, text.height, 1, TYP_UINT8), IMG_OK);
  SkewEvidence evidence{};
  ASSERT_EQ(DetectSkewEvidence(&evidence, &page), IMG_OK);
  double angle = 0, strength = 0;
  ASSERT_EQ(DetectSkewImage(&angle, &strength, &page, 0), IMG_OK);
  EXPECT_EQ(evidence.angle, angle);
  EXPECT_EQ(evidence.strength, strength);
  // 448 pixels of text at a pitch of 18: 25 lines, give or take the ends.
  EXPECT_GE(evidence.lines, 22);
  EXPECT_LE(evidence.lines, 26);

  std::vector<uint8_t> grain(400 * 560);
  uint32_t state = 1;
  for (uint8_t& v : grain) v = uint8_t(230 + ((state = state * 1664525u + 1013904223u) >> 28));
  ASSERT_EQ(ImgWrap(&page, grain.data(), 400, 560, 1, TYP_UINT8), IMG_OK);
  ASSERT_EQ(DetectSkewEvidence(&evidence, &page), IMG_OK);
  EXPECT_LE(evidence.lines, 2);
  EXPECT_EQ(DetectSkewEvidence(nullptr, &page), IMG_E_ARGUMENT);
}

TEST(SkewRowChoice, LocalMaximaPlateausAndTies) {
  const struct {
    const char* name;
    std::vector<double> scores;
    int row;
  } cases[] = {
      {"no rows", {}, -1},
      {"a single row", {5}, -1},
      {"outer rows never qualify", {1, 2, 3, 4}, -1},
      {"falling from the first row", {9, 3, 1}, -1},
      {"one peak", {0, 3, 1}, 1},
      {"plateau: its last row", {0, 2, 2, 1}, 2},
      {"equal peaks: the lower row", {0, 5, 0, 5, 0}, 1},
      {"the larger peak", {0, 3, 0, 7, 0}, 3},
      {"all equal", {4, 4, 4, 4}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(bixrectxt::PickSkewRow(c.scores), c.row) << c.name;
}

BixImg Wrap(lanterntest::SyntheticPage& page) {
  BixImg img{};
  EXPECT_EQ(ImgWrap(&img, page.pixels.data(), page.width, page.height, 1, TYP_UINT8), IMG_OK);
  return img;
}

// Text pages turned by -10 .. +10 degrees: the angle comes back to within
// a few Hough rows (1/w rad each, plus the half-pixel offset), with the sign
// that turns the page straight, and the strength passes the deskew step's
// cut-off of 0.3 (text lines of 18 and of 60 pixels pitch).
TEST(DetectSkewImage, FindsTheAngleOfTurnedTextPages) {
  const int w = 640, h = 900;
  for (double degrees : {-10.0, -2.8, -0.1, 0.1, 0.5, 1.4, 6.0, 10.0}) {
    auto page = lanterntest::MakeTextPage(w, h, degrees * kDeg, degrees > 0 ? 18 : 60);
    BixImg img = Wrap(page);
    double angle = 0, strength = 0;
    ASSERT_EQ(DetectSkewImage(&angle, &strength, &img, 0), IMG_OK) << degrees;
    EXPECT_NEAR(angle, degrees * kDeg, 3.0 / w) << degrees;
    EXPECT_GE(strength, 0.3) << degrees;
  }
}

TEST(DetectSkewImage, LevelTextGivesTheHalfPixelAngle) {
  const int w = 640, h = 900;
  auto page = lanterntest::MakeTextPage(w, h, 0.0);
  BixImg img = Wrap(page);
  double angle = 0, strength = 0;
  ASSERT_EQ(DetectSkewImage(&angle, &strength, &img, 0), IMG_OK);
  EXPECT_DOUBLE_EQ(angle, std::atan2(0.5, w - 0.5));
  EXPECT_LT(std::fabs(angle), 0.001);  // below the deskew step's rotation cut-off
  // Without a strength output the same angle comes back.
  double alone = 1;
  ASSERT_EQ(DetectSkewImage(&alone, nullptr, &img, 0), IMG_OK);
  EXPECT_EQ(alone, angle);
}

// The element type does not matter as long as the samples are on 0..255.
TEST(DetectSkewImage, SameAngleForEveryElementType) {
  auto page = lanterntest::MakeTextPage(400, 560, 2.0 * kDeg);
  BixImg src = Wrap(page);
  double expected = 0;
  ASSERT_EQ(DetectSkewImage(&expected, nullptr, &src, 0), IMG_OK);
  for (ImgElementType type : {TYP_UINT16, TYP_INT32, TYP_REAL32, TYP_REAL64}) {
    BixImg copy{};
    BixImgGuard guard(&copy);
    ASSERT_EQ(ImgCloneLayoutWithType(&copy, &src, type, 1), IMG_OK);
    ASSERT_EQ(ImgConvert(&copy, &src), IMG_OK);
    double angle = 0;
    ASSERT_EQ(DetectSkewImage(&angle, nullptr, &copy, 0), IMG_OK) << type;
    EXPECT_EQ(angle, expected) << type;
  }
}

// The detector as its description gives it: the working copy on the 0..1
// scale, the single-precision Hough image stretched as a whole onto 8 bits,
// every row scored by definition, the winning row's dips and line.
SkewEvidence DetectByDefinition(const BixImg& page) {
  SkewEvidence out{-1, -1, -1};
  BixImg work{}, hough{}, bytes{};
  BixImgGuard g1(&work), g2(&hough), g3(&bytes);
  EXPECT_EQ(ImgCloneLayoutWithType(&work, &page, TYP_REAL32, 1), IMG_OK);
  EXPECT_EQ(ImgConvert(&work, &page), IMG_OK);
  EXPECT_EQ(ImgScaleConvert(&work, &work, 1.0 / 255.0, 0.0), IMG_OK);
  EXPECT_EQ(ImgHoughLayout(&hough, &work, TYP_REAL32, HOUGH_FLAT, 1), IMG_OK);
  EXPECT_EQ(ImgHoughTransform(&hough, &work, HOUGH_FLAT, OP_ADD, 1), IMG_OK);
  float lo = 0, hi = 0;
  EXPECT_EQ(ImgExtrema(&lo, &hi, &hough), IMG_OK);
  if (!(hi > lo)) return out;  // flat: nothing stands out
  const double range = double(hi) - double(lo);
  EXPECT_EQ(ImgCloneLayoutWithType(&bytes, &hough, TYP_UINT8, 1), IMG_OK);
  EXPECT_EQ(ImgScaleConvert(&bytes, &hough, 255.0 / range, -double(lo) * 255.0 / range), IMG_OK);
  std::vector<std::vector<uint8_t>> rows;
  std::vector<double> scores;
  for (int r = 0; r < bytes.height; ++r) {
    const auto* p = static_cast<const uint8_t*>(bytes.pixels) + ptrdiff_t(r) * bytes.stride;
    rows.emplace_back(p, p + bytes.width);
    scores.push_back(ScoreByDefinition(rows.back()));
  }
  const int best = bixrectxt::PickSkewRow(scores);
  if (best < 0) return out;
  HoughSegment line{};
  EXPECT_EQ(ImgHoughPointToLine(&line, 0, best, &page, HOUGH_FLAT, 1, 0), IMG_OK);
  out.angle = std::atan2(double(line.y1 - line.y0) + 0.5, double(line.x1 - line.x0) + 0.5);
  out.strength = scores[size_t(best)] / double(std::min(page.width + page.height, 2 * page.width - 1));
  out.lines = bixrectxt::CountProfileDips(rows[size_t(best)].data(), bytes.width, 24);
  return out;
}

// Black-and-white pages take their line sums in integers, grey ones in single
// precision; both give exactly what the description computes, on odd sizes,
// gapped and bottom-up pages alike.
TEST(DetectSkewEvidence, SameAsTheDescriptionOnBlackAndWhiteAndGreyPages) {
  auto text = lanterntest::MakeTextPage(331, 467, 1.3 * kDeg, 14);
  BixImg bw = Wrap(text);
  // A reduced copy: its means are grey.
  BixImg grey{};
  BixImgGuard greyGuard(&grey);
  ASSERT_EQ(ImgCloneLayoutWithSize(&grey, &bw, 166, 234, 1), IMG_OK);
  ASSERT_EQ(ImgResize(&grey, &bw, INTERP_NEAREST), IMG_OK);
  // A black-and-white page with one grey pixel takes the single-precision way.
  std::vector<uint8_t> speck = text.pixels;
  speck[speck.size() / 2] = 128;
  BixImg specked{};
  ASSERT_EQ(ImgWrap(&specked, speck.data(), text.width, text.height, 1, TYP_UINT8), IMG_OK);
  // Lines rising to the right (the winning row among the rising lines, which
  // a page with white paper scores before the falling ones are made), and
  // the same on paper that is nowhere white (both kinds of lines are kept
  // until the extremes are known).
  auto rising = lanterntest::MakeTextPage(331, 467, -1.3 * kDeg, 14);
  std::vector<uint8_t> dim = rising.pixels;
  for (auto& v : dim) v = uint8_t(v * 9 / 10);
  BixImg risingBw = Wrap(rising), risingGrey{}, dimmed{}, dimmedGrey{};
  BixImgGuard risingGuard(&risingGrey), dimmedGuard(&dimmedGrey);
  ASSERT_EQ(ImgWrap(&dimmed, dim.data(), rising.width, rising.height, 1, TYP_UINT8), IMG_OK);
  for (auto [from, to] : {std::make_pair(&risingBw, &risingGrey), std::make_pair(&dimmed, &dimmedGrey)}) {
    ASSERT_EQ(ImgCloneLayoutWithSize(to, from, 166, 234, 1), IMG_OK);
    ASSERT_EQ(ImgResize(to, from, INTERP_NEAREST), IMG_OK);
  }
  for (const BixImg* page : {&bw, &grey, &specked, &risingGrey, &dimmed, &dimmedGrey}) {
    BixImg wide{}, flipped{}, gapped{}, bottomUp{};
    BixImgGuard wideGuard(&wide), flippedGuard(&flipped);
    ASSERT_EQ(ImgSetup(&wide, page->width + 5, page->height + 2, 1, TYP_UINT8, 0, 1), IMG_OK);
    ASSERT_EQ(ImgViewRegion(&gapped, &wide, 3, 1, page->width, page->height, 1), IMG_OK);
    ASSERT_EQ(ImgCopy(&gapped, page), IMG_OK);
    ASSERT_EQ(ImgCloneLayout(&flipped, page, 1), IMG_OK);
    ASSERT_EQ(ImgViewFlipped(&bottomUp, &flipped), IMG_OK);
    ASSERT_EQ(ImgCopy(&bottomUp, page), IMG_OK);
    const SkewEvidence want = DetectByDefinition(*page);
    ASSERT_GE(want.lines, 0);
    for (const BixImg* view :
         {page, const_cast<const BixImg*>(&gapped), const_cast<const BixImg*>(&bottomUp)}) {
      SCOPED_TRACE(testing::Message() << page->width << "x" << page->height << " stride " << view->stride);
      SkewEvidence got{};
      ASSERT_EQ(DetectSkewEvidence(&got, view), IMG_OK);
      EXPECT_EQ(got.angle, want.angle);
      EXPECT_EQ(got.strength, want.strength);
      EXPECT_EQ(got.lines, want.lines);
    }
  }
}

// Tiny and odd pages, grey and black and white, and single-precision pages
// with a NaN sample (first or inside): the same outcome as the description,
// failures included.
TEST(DetectSkewEvidence, SameAsTheDescriptionOnTinyPagesAndNaN) {
  auto expectAsDescribed = [](const BixImg& page, const std::string& name) {
    const SkewEvidence want = DetectByDefinition(page);
    SkewEvidence got{};
    const int res = DetectSkewEvidence(&got, &page);
    if (want.lines < 0) {
      EXPECT_EQ(res, IMG_E_FAILURE) << name;
      return;
    }
    ASSERT_EQ(res, IMG_OK) << name;
    EXPECT_EQ(got.angle, want.angle) << name;
    EXPECT_EQ(got.strength, want.strength) << name;
    EXPECT_EQ(got.lines, want.lines) << name;
  };
  std::mt19937 gen(7);
  for (int w : {1, 2, 3, 5, 17})
    for (int h : {1, 2, 3, 8, 33})
      for (bool blackAndWhite : {true, false}) {
        std::vector<uint8_t> pixels(size_t(w * h));
        for (auto& p : pixels) p = blackAndWhite ? uint8_t((gen() & 1) * 255) : uint8_t(gen());
        BixImg page{};
        ASSERT_EQ(ImgWrap(&page, pixels.data(), w, h, 1, TYP_UINT8), IMG_OK);
        expectAsDescribed(page,
                          std::to_string(w) + "x" + std::to_string(h) + (blackAndWhite ? " bw" : " grey"));
      }
  // Two bright rows on black and a NaN at each pixel in turn: wherever it
  // lies, some Hough lines meet it, and the stored rows those stand first in
  // differ from place to place. At (0, 0) the first Hough element is NaN
  // itself: no extremes, a failure.
  for (int at = 0; at < 20 * 12; ++at) {
    std::vector<float> reals(20 * 12, 0.0f);
    for (int x = 0; x < 20; ++x) reals[size_t(5 * 20 + x)] = reals[size_t(9 * 20 + x)] = 255.0f;
    reals[size_t(at)] = std::nanf("");
    BixImg page{};
    ASSERT_EQ(ImgWrap(&page, reals.data(), 20, 12, 1, TYP_REAL32), IMG_OK);
    expectAsDescribed(page, "NaN at " + std::to_string(at % 20) + ", " + std::to_string(at / 20));
  }
}

TEST(DetectSkewImage, RefusesBadInput) {
  auto text = lanterntest::MakeTextPage(64, 64, 0.02);
  std::vector<uint8_t> zeros(64 * 64, 0), column(64, 255), rgb(64 * 64 * 3, 255);
  BixImg good{}, black{}, narrow{}, colour{}, bare{}, flat{}, bits{};
  ImgWrap(&good, text.pixels.data(), 64, 64, 1, TYP_UINT8);
  ImgWrap(&black, zeros.data(), 64, 64, 1, TYP_UINT8);
  ImgWrap(&narrow, column.data(), 1, 64, 1, TYP_UINT8);
  ImgWrap(&colour, rgb.data(), 64, 64, 3, TYP_UINT8);
  bare = good;
  bare.pixels = nullptr;
  flat = good;
  flat.width = 0;
  ImgWrap(&bits, zeros.data(), 64, 64, 1, TYP_UINT1);
  double angle = 42, strength = 0;
  const struct {
    const char* name;
    double* angle;
    const BixImg* page;
    int flag;
    int result;
  } cases[] = {
      {"null angle", nullptr, &good, 0, IMG_E_ARGUMENT},
      {"null page", &angle, nullptr, 0, IMG_E_ARGUMENT},
      {"no pixels", &angle, &bare, 0, IMG_E_ARGUMENT},
      {"zero width", &angle, &flat, 0, IMG_E_ARGUMENT},
      {"three channels", &angle, &colour, 0, IMG_E_UNSUPPORTED},
      {"1-bit page", &angle, &bits, 0, IMG_E_UNSUPPORTED},
      {"all black: flat Hough image", &angle, &black, 0, IMG_E_FAILURE},
      {"one pixel wide: no candidate row", &angle, &narrow, 0, IMG_E_FAILURE},
      {"non-zero flag", &angle, &good, 1, IMG_E_FAILURE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectSkewImage(c.angle, &strength, c.page, c.flag), c.result) << c.name;
    EXPECT_EQ(angle, 42) << c.name << ": the angle is written only on success";
  }
}

}  // namespace
