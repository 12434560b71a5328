// Orientation detection: the text direction on real scans turned by quarter
// turns, the component labelling against a flood-fill reference, the size
// limits, the vote rules and the detector's refusals and uniform pages.
#include "orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bix_file.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "bixrectxt.h"
#include "embedded_model.h"
#include "grey_page.h"

namespace {

using greypage::LoadGrey;
using greypage::Page;

// ---- Text direction ---------------------------------------------------------

TEST(MeasureTextDirection, ComparesRowAndColumnChange) {
  struct Case {
    const char* name;
    int period;       // stripes of this width; 0 = uniform
    bool vertical;    // stripes running down the page
    int orientation;  // expected
  };
  const Case cases[] = {
      {"uniform", 0, false, 0}, {"text lines across", 4, false, 0}, {"lines down", 4, true, 1}};
  for (const Case& c : cases) {
    Page p(30, 24);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 30; ++x)
        if (c.period && ((c.vertical ? x : y) / c.period) % 2) p.at(x, y) = 0;
    // Reference sums straight from the definition.
    double v = 0, d = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 30; ++x) {
        if (y + 1 < 24) v += std::abs(p.at(x, y + 1) - p.at(x, y));
        if (x + 1 < 30) d += std::abs(p.at(x + 1, y) - p.at(x, y));
      }
    Orient out{-1, -1};
    const int confidence = MeasureTextDirection(&p.img, &out);
    EXPECT_EQ(out.orientation, c.orientation) << c.name;
    EXPECT_EQ(confidence, int(std::abs(v - d) * 100 / (v + d + 1))) << c.name;
    EXPECT_LE(confidence, 99) << c.name;
  }
  // Equal change both ways: no turn, no confidence.
  Page checker(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) checker.at(x, y) = ((x + y) % 2) ? 0 : 255;
  Orient out{-1, -1};
  EXPECT_EQ(MeasureTextDirection(&checker.img, &out), 0);
  EXPECT_EQ(out.orientation, 0);
}

// Scans turned by every quarter turn, at 300, 200 and 150 dpi: the first stage
// must say whether a quarter turn is needed (it cannot tell 0 from 180).
TEST(EstimatePageTextDirection, FindsTheQuarterTurnOnTurnedScans) {
  const char* files[] = {"scans/feyn.tif", "scans/shearer.148.tif", "scans/pageseg-4pages-g4.tif"};
  const int dpis[] = {300, 200, 150};
  int errors[4] = {0, 0, 0, 0};
  int total = 0;
  for (const char* file : files) {
    Page scan;
    ASSERT_TRUE(LoadGrey(&scan, std::string(LANTERN_TESTDATA) + "/" + file)) << file;
    for (int dpi : dpis) {
      Page sized(scan.img.width * dpi / 300, scan.img.height * dpi / 300);
      ASSERT_EQ(ImgResize(&sized.img, &scan.img, INTERP_NEAREST), 0);
      for (int turn = 0; turn < 4; ++turn) {
        Page turned(turn % 2 ? sized.img.height : sized.img.width,
                    turn % 2 ? sized.img.width : sized.img.height);
        // Turning the upright page counter-clockwise by t quarters makes a
        // page that needs t clockwise quarters.
        ASSERT_EQ(ImgRotateQuarters(&turned.img, &sized.img, 4 - turn), 0);
        Orient out{-1, -1};
        ASSERT_EQ(EstimatePageTextDirection(&out, &turned.img, dpi, dpi), 0);
        ++total;
        if (out.orientation != turn % 2) {
          ++errors[turn];
          ADD_FAILURE() << file << " at " << dpi << " dpi turned " << turn * 90 << ": orientation "
                        << out.orientation << ", confidence " << out.confidence;
        }
      }
    }
  }
  std::printf("quarter-turn errors of %d pages: 0: %d, 90: %d, 180: %d, 270: %d\n", total, errors[0],
              errors[1], errors[2], errors[3]);
}

TEST(EstimatePageTextDirection, NeverEnlargesAndTreatsNoDpiAs150) {
  Page p(90, 120);
  for (int y = 15; y < 110; y += 30) p.Rect(5, y, 80, 6);
  Orient direct{-1, -1};
  ASSERT_EQ(EstimateTextDirection(&direct, &p.img), 0);
  // 100 dpi and no dpi both leave the page at its size.
  for (double dpi : {100.0, 0.0, -5.0}) {
    Orient out{-1, -1};
    ASSERT_EQ(EstimatePageTextDirection(&out, &p.img, dpi, dpi), 0) << dpi;
    EXPECT_EQ(out.orientation, direct.orientation) << dpi;
    EXPECT_EQ(out.confidence, direct.confidence) << dpi;
  }
  EXPECT_EQ(direct.orientation, 0);
  EXPECT_GT(direct.confidence, 0);
}

// ---- Component boxes -----------------------------------------------------------

// Bounding boxes of 8-connected ink by flood fill, skipping the outermost
// rows and columns, sorted.
std::vector<std::tuple<int, int, int, int, int>> FloodFillBoxes(Page& p) {
  const int w = p.img.width, h = p.img.height;
  std::vector<int> seen(size_t(w) * h, 0);
  std::vector<std::tuple<int, int, int, int, int>> out;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      if (p.at(x, y) > 128 || seen[size_t(y) * w + x]) continue;
      int x0 = x, y0 = y, x1 = x, y1 = y, n = 0;
      std::vector<std::pair<int, int>> stack{{x, y}};
      seen[size_t(y) * w + x] = 1;
      while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        ++n;
        x0 = std::min(x0, cx), y0 = std::min(y0, cy), x1 = std::max(x1, cx), y1 = std::max(y1, cy);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = cx + dx, ny = cy + dy;
            if (nx < 1 || ny < 1 || nx + 1 >= w || ny + 1 >= h) continue;
            if (p.at(nx, ny) > 128 || seen[size_t(ny) * w + nx]) continue;
            seen[size_t(ny) * w + nx] = 1;
            stack.push_back({nx, ny});
          }
      }
      out.emplace_back(x0, y0, x1 - x0 + 1, y1 - y0 + 1, n);
    }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::tuple<int, int, int, int, int>> Sorted(const std::vector<ComponentBox>& boxes) {
  std::vector<std::tuple<int, int, int, int, int>> out;
  for (const ComponentBox& b : boxes) out.emplace_back(b.x, b.y, b.width, b.height, b.pixelCount);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FindComponentBoxes, MatchesFloodFillOnRandomInk) {
  std::mt19937 rng(7);
  const int noLimit[2] = {1, 1}, anySize[2] = {1 << 20, 1 << 20};
  for (int density : {20, 45, 60}) {
    Page p(67, 41);
    for (int y = 0; y < 41; ++y)
      for (int x = 0; x < 67; ++x) p.at(x, y) = int(rng() % 100) < density ? 0 : 255;
    const auto expected = FloodFillBoxes(p);
    // Roots are drawn at random: several runs must give the same boxes.
    for (int run = 0; run < 3; ++run) {
      std::vector<ComponentBox> boxes;
      ASSERT_EQ(FindComponentBoxes(&boxes, &p.img, noLimit, anySize), 0);
      EXPECT_EQ(Sorted(boxes), expected) << "density " << density << " run " << run;
    }
    // The same ink read through a gapped view (a region inside a wider
    // image) and a bottom-up one.
    BixImg wide{}, flipped{};
    ASSERT_EQ(ImgSetup(&wide, 67 + 5, 41 + 3, 1, TYP_UINT8, 0, 1), 0);
    BixImgGuard wideGuard(&wide);
    ASSERT_EQ(ImgSetup(&flipped, 67, 41, 1, TYP_UINT8, 0, 1), 0);
    BixImgGuard flippedGuard(&flipped);
    ASSERT_EQ(ImgFill(&wide, "\x00\xff\x00", 3), 0);
    BixImg gapped{}, bottomUp{};
    ASSERT_EQ(ImgViewRegion(&gapped, &wide, 2, 1, 67, 41, 1), 0);
    ASSERT_EQ(ImgCopy(&gapped, &p.img), 0);
    ASSERT_EQ(ImgFlip(&flipped, &p.img, 0), 0);
    ASSERT_EQ(ImgViewFlipped(&bottomUp, &flipped), 0);
    for (const BixImg* view : {&gapped, &bottomUp}) {
      std::vector<ComponentBox> boxes;
      ASSERT_EQ(FindComponentBoxes(&boxes, view, noLimit, anySize), 0);
      EXPECT_EQ(Sorted(boxes), expected)
          << "density " << density << (view == &gapped ? " gapped" : " bottom-up");
    }
  }
}

// Runs of ink and paper of random lengths, so that the run search crosses
// whole words and stops inside them; the values beside the threshold (128 is
// ink, 129 paper) decide alike. The reference is the label image.
TEST(FindComponentBoxes, AgreesWithTheLabelImageOnRunsOfAnyLength) {
  std::mt19937 rng(11);
  const int noLimit[2] = {1, 1}, anySize[2] = {1 << 20, 1 << 20};
  const uint8_t ink[] = {0, 127, 128}, paper[] = {129, 200, 255};
  const int sizes[][2] = {{203, 77}, {64, 9}, {17, 5}, {3, 3}, {2, 9}, {9, 2}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    for (int longest : {3, 40}) {
      Page p(w, h);
      for (int y = 0; y < h; ++y) {
        bool isInk = rng() % 2;
        for (int x = 0; x < w; isInk = !isInk) {
          const int n = 1 + int(rng() % longest);
          for (int i = x; i < std::min(w, x + n); ++i) p.at(i, y) = isInk ? ink[rng() % 3] : paper[rng() % 3];
          x += n;
        }
      }
      BixImg labels{};
      ASSERT_EQ(ImgSetup(&labels, w, h, 1, TYP_INT32, 0, 1), 0);
      BixImgGuard labelsGuard(&labels);
      int count = 0;
      ASSERT_EQ(LabelComponents(&labels, &p.img, &count), 0);
      std::vector<ComponentBox> expected, boxes;
      ASSERT_EQ(CollectComponentBoxes(&expected, &labels, count, noLimit, anySize), 0);
      ASSERT_EQ(FindComponentBoxes(&boxes, &p.img, noLimit, anySize), 0);
      EXPECT_EQ(Sorted(boxes), Sorted(expected)) << w << " x " << h << " runs up to " << longest;
    }
  }
}

TEST(FindComponentBoxes, SizeLimitsAndPageBorder) {
  const int minSize[2] = {11, 13}, maxSize[2] = {50, 50};
  struct Case {
    const char* name;
    int x, y, w, h;
    bool taken;
  };
  const Case cases[] = {
      {"smallest", 5, 5, 11, 13, true},      {"largest", 30, 5, 50, 50, true},
      {"too narrow", 100, 5, 10, 13, false}, {"too high", 130, 5, 20, 51, false},
      {"too wide", 5, 70, 51, 20, false},    {"too short", 70, 70, 20, 12, false},
  };
  Page p(200, 140);
  for (const Case& c : cases) p.Rect(c.x, c.y, c.w, c.h);
  // Ink on the outermost row and column is never labelled: this bar reaches
  // the page's edge, so only its inner part (13 x 19) is a component.
  p.Rect(180, 0, 20, 20);
  std::vector<ComponentBox> boxes;
  ASSERT_EQ(FindComponentBoxes(&boxes, &p.img, minSize, maxSize), 0);
  auto found = Sorted(boxes);
  for (const Case& c : cases) {
    const bool present =
        std::count(found.begin(), found.end(), std::make_tuple(c.x, c.y, c.w, c.h, c.w * c.h));
    EXPECT_EQ(present, c.taken) << c.name;
  }
  EXPECT_EQ(std::count(found.begin(), found.end(), std::make_tuple(180, 1, 19, 19, 19 * 19)), 1);
  EXPECT_EQ(found.size(), 3u);
}

TEST(CollectComponentBoxes, RefusesLabelsOutsideTheCount) {
  BixImg labels{};
  ASSERT_EQ(ImgSetup(&labels, 5, 5, 1, TYP_INT32, 0, 1), 0);
  const int32_t seven = 7;
  ASSERT_EQ(ImgFill(&labels, &seven, 4), 0);
  const int minSize[2] = {1, 1}, maxSize[2] = {9, 9};
  std::vector<ComponentBox> boxes;
  EXPECT_EQ(CollectComponentBoxes(&boxes, &labels, 3, minSize, maxSize), IMG_E_ARGUMENT);
  EXPECT_EQ(CollectComponentBoxes(&boxes, &labels, 8, minSize, maxSize), 0);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(std::make_tuple(boxes[0].x, boxes[0].y, boxes[0].width, boxes[0].height),
            std::make_tuple(1, 1, 3, 3));
  ImgFree(&labels);
}

// ---- The vote ------------------------------------------------------------------

TEST(VoteRules, ComponentClassAndPageRule) {
  struct ClassCase {
    double s0, s1, s2;
    int expected;
  };
  const ClassCase classes[] = {
      {0.9, 0.1, 0.2, 0}, {0.1, 0.9, 0.2, 1}, {0.1, 0.2, 0.9, 2}, {0.5, 0.5, 0.1, 1},  // s0 = s1 > s2
      {0.1, 0.5, 0.5, 2},                                                              // s1 = s2
      {0.0, 0.0, 0.0, 2},                                                              // all clamped to 0
      {0.2, 1.0, 1.0, 2},  // the two best saturated
      {0.5, 0.5, 0.5, 2},
  };
  for (const ClassCase& c : classes)
    EXPECT_EQ(VoteClass(c.s0, c.s1, c.s2), c.expected) << c.s0 << " " << c.s1 << " " << c.s2;

  struct PageCase {
    int votes[3];
    int before, after;
  };
  const PageCase pages[] = {
      {{0, 4, 4}, 0, 2}, {{0, 5, 4}, 0, 0}, {{0, 4, 5}, 1, 3}, {{9, 0, 0}, 1, 1},
      {{0, 0, 0}, 0, 0}, {{3, 0, 1}, 0, 2}, {{0, 1, 0}, 1, 1},
  };
  for (const PageCase& c : pages) {
    Orient o{c.before, 42};
    ApplyUpsideDownVotes(&o, c.votes);
    EXPECT_EQ(o.orientation, c.after) << c.votes[0] << ":" << c.votes[1] << ":" << c.votes[2];
    EXPECT_EQ(o.confidence, 42);
  }
}

TEST(ToRecognizerInput, InkIsZeroPaperIsOne255th) {
  Page p(4, 3);
  p.at(1, 1) = 0;
  BixImg input{};
  ASSERT_EQ(ImgSetup(&input, 4, 3, 1, TYP_REAL32, 0, 1), 0);
  ASSERT_EQ(ToRecognizerInput(&input, &p.img), 0);
  const float* row1 = reinterpret_cast<const float*>(static_cast<uint8_t*>(input.pixels) + input.stride);
  EXPECT_EQ(row1[1], 0.0f);
  EXPECT_NEAR(row1[0], 1.0 / 255.0, 1e-9);
  BixImg wrong{};
  ASSERT_EQ(ImgSetup(&wrong, 3, 3, 1, TYP_REAL32, 0, 1), 0);
  EXPECT_EQ(ToRecognizerInput(&wrong, &p.img), IMG_E_ARGUMENT);
  ImgFree(&wrong);
  ImgFree(&input);
}

// ---- The detector ----------------------------------------------------------------

TEST(DetectOrientationImage, UniformPagesAndRefusals) {
  // A uniform page has no change and no components, so no vote: 0 with
  // confidence 0 at any resolution, grey or colour.
  for (double dpi : {0.0, 100.0, 300.0, 600.0}) {
    Page p(120, 90, 200);
    Orient out{7, 7};
    ASSERT_EQ(DetectOrientationImage(&out, &p.img, dpi, dpi), 0) << dpi;
    EXPECT_EQ(out.orientation, 0);
    EXPECT_EQ(out.confidence, 0);
  }
  BixImg colour{};
  ASSERT_EQ(ImgSetup(&colour, 30, 20, 3, TYP_UINT8, 0, 1), 0);
  const uint8_t white[3] = {255, 255, 255};
  ASSERT_EQ(ImgFill(&colour, white, 3), 0);
  Orient out{7, 7};
  EXPECT_EQ(DetectOrientationImage(&out, &colour, 0, 0), 0);
  EXPECT_EQ(out.orientation, 0);
  EXPECT_EQ(DetectOrientationImage(nullptr, &colour, 0, 0), IMG_E_ARGUMENT);
  ImgFree(&colour);

  EXPECT_EQ(DetectOrientationImage(&out, nullptr, 0, 0), IMG_E_ARGUMENT);
  BixImg words{};
  ASSERT_EQ(ImgSetup(&words, 8, 8, 1, TYP_UINT16, 0, 1), 0);
  EXPECT_EQ(DetectOrientationImage(&out, &words, 0, 0), IMG_E_UNSUPPORTED);
  ImgFree(&words);
  // Tiny pages and absurd resolutions must not trip the size arithmetic.
  Page tiny(2, 2, 0);
  EXPECT_EQ(DetectOrientationImage(&out, &tiny.img, 1e-300, 1e300), 0);
}

// The evidence record: the answer DetectOrientationImage gives, the direction
// it used (measured, or given by the caller) and the component count; a
// direction outside -1..1 is refused.
TEST(DetectOrientationEvidence, AnswersAsTheDetectorAndTakesAGivenDirection) {
  Page p(400, 300);
  for (int line = 0; line < 8; ++line)
    for (int c = 0; c < 12; ++c) p.Rect(20 + c * 30, 20 + line * 34, 18, 22);
  Orient plain{0, 0};
  ASSERT_EQ(DetectOrientationImage(&plain, &p.img, 300, 300), 0);
  OrientEvidence measured{};
  ASSERT_EQ(DetectOrientationEvidence(&measured, &p.img, 300, 300, -1), 0);
  EXPECT_EQ(measured.result.orientation, plain.orientation);
  EXPECT_EQ(measured.result.confidence, plain.confidence);
  EXPECT_EQ(measured.confidence, plain.confidence);
  EXPECT_EQ(measured.direction, plain.orientation & 1);
  EXPECT_EQ(measured.components, 96);  // 18 x 22 blocks, all of character size
  for (int direction : {0, 1}) {
    OrientEvidence given{};
    ASSERT_EQ(DetectOrientationEvidence(&given, &p.img, 300, 300, direction), 0);
    EXPECT_EQ(given.direction, direction);
    EXPECT_EQ(given.confidence, 0);
    EXPECT_EQ(given.result.orientation & 1, direction);
  }
  // Turned by a quarter, the 18 x 22 blocks are 22 x 18: still of character size.
  OrientEvidence turned{};
  ASSERT_EQ(DetectOrientationEvidence(&turned, &p.img, 300, 300, 1), 0);
  EXPECT_EQ(turned.components, 96);
  OrientEvidence refused{};
  EXPECT_EQ(DetectOrientationEvidence(&refused, &p.img, 300, 300, 2), IMG_E_ARGUMENT);
  EXPECT_EQ(DetectOrientationEvidence(nullptr, &p.img, 300, 300, -1), IMG_E_ARGUMENT);
}

// Two threads reaching the detector first, together: the model is decoded
// once and both get the same answer.
TEST(DetectOrientationImage, TwoThreadsFirstCallAgree) {
  Page p(400, 300);
  for (int line = 0; line < 8; ++line)
    for (int c = 0; c < 12; ++c) p.Rect(20 + c * 30, 20 + line * 34, 18, 22);
  Orient a{0, 0}, b{0, 0};
  int ra = 1, rb = 1;
  std::thread ta([&] { ra = DetectOrientationImage(&a, &p.img, 300, 300); });
  std::thread tb([&] { rb = DetectOrientationImage(&b, &p.img, 300, 300); });
  ta.join();
  tb.join();
  EXPECT_EQ(ra, rb);
  EXPECT_EQ(a.orientation, b.orientation);
  EXPECT_EQ(a.confidence, b.confidence);
  EXPECT_EQ(ra, 0);

  // Two threads asking for the model first decode it once and get the same bytes.
  std::vector<char> ma, mb;
  std::thread la([&] { bixrectxt::LoadEmbeddedModel(&ma); });
  std::thread lb([&] { bixrectxt::LoadEmbeddedModel(&mb); });
  la.join();
  lb.join();
  EXPECT_EQ(ma, mb);
  EXPECT_FALSE(ma.empty());
  EXPECT_EQ(bixrectxt::EmbeddedModelDecodeCount(), 1);
}

}  // namespace
