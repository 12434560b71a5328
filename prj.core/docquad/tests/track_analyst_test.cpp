// The analysis stage on synthetic segment lists: line grouping, the frame
// lines, the corner table and the chain search (against a brute-force
// search), and the results of Run.
#include "track_analyst.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "docquad.h"
#include "docquad_svg.h"
#include "quad_detector_impl.h"
#include "synthetic_photo.h"

namespace {

// An implementation whose analysis image is the input itself (800 x 600):
// "scale" 0.5 times a prescale factor of 2.
void SetInput(QuadDetectorImpl& impl, int width = 800, int height = 600) {
  impl.inputWidth = width;
  impl.inputHeight = height;
  impl.prescaleFactor = 2.0;
}

void SetAnalyze(QuadDetectorImpl& impl, const char* key, const ParamNode& value) {
  ParamNode tree = impl.params;
  tree.GetMember("Analyze").SetMember(key, value);
  ASSERT_TRUE(impl.SetParams(tree));
}

void ExpectCorner(const QuadPoint& p, double x, double y, double tolerance = 1e-6) {
  EXPECT_NEAR(p.x, x, tolerance);
  EXPECT_NEAR(p.y, y, tolerance);
}

// The four sides of the page (100, 80)-(700, 520), the top in two pieces,
// and clutter: text-line segments inside and short edges below the length.
std::vector<AnalystSegment> PageSegments() {
  return {
      {100, 80, 400, 80, 1, 300},   {405, 80, 700, 80, 2, 295},  {700, 80, 700, 520, 3, 440},
      {100, 520, 700, 520, 4, 600}, {100, 80, 100, 520, 5, 440}, {150, 200, 600, 202, 6, 60},
      {150, 240, 580, 240, 7, 55},  {300, 300, 305, 304, 8, 9},  {160, 150, 170, 400, 9, 40},
      {20, 30, 25, 590, 10, 30},
  };
}

TEST(TrackAnalyst, FindsThePageAmongClutter) {
  QuadDetectorImpl impl;
  SetInput(impl);
  ASSERT_EQ(impl.trackAnalyst.Analyse(PageSegments()), 0);
  EXPECT_EQ(impl.trackAnalyst.best, 0);  // every frame scores the same; the unrotated wins
  ASSERT_EQ(impl.trackAnalyst.candidates.size(), 3u);
  const Quad quad = impl.trackAnalyst.GetBestQuad();
  ExpectCorner(quad.corners[0], 700, 80);   // top-right
  ExpectCorner(quad.corners[1], 700, 520);  // bottom-right
  ExpectCorner(quad.corners[2], 100, 520);  // bottom-left
  ExpectCorner(quad.corners[3], 100, 80);   // top-left
  // Scores: every side's points, no gaps; the top's two pieces share a label.
  EXPECT_NEAR(impl.trackAnalyst.candidates[0].score, 440 + 595 + 440 + 600, 1e-9);
  // The rotated frames found it too, turned back onto the image.
  const Quad turned = impl.trackAnalyst.candidates[1].quad;
  ExpectCorner(turned.corners[3], 100, 80, 1e-9);

  // Running again without Clear gives the same; Clear leaves empty frames.
  ASSERT_EQ(impl.trackAnalyst.Analyse(PageSegments()), 0);
  ExpectCorner(impl.trackAnalyst.GetBestQuad().corners[0], 700, 80);
  impl.trackAnalyst.Clear();
  EXPECT_EQ(impl.trackAnalyst.best, 0);
  EXPECT_EQ(impl.trackAnalyst.candidates.size(), 3u);
  ExpectCorner(impl.trackAnalyst.GetBestQuad().corners[0], 0, 0);
}

TEST(TrackAnalyst, TurnedPageAndASideOutsideTheImage) {
  // A page turned by 30 degrees about (400, 300): its corners come back
  // whichever frame wins.
  QuadDetectorImpl impl;
  SetInput(impl);
  const double a = 30.0 * M_PI / 180.0;
  const double local[4][2] = {{-200, -150}, {200, -150}, {200, 150}, {-200, 150}};  // TL TR BR BL
  double c[4][2];
  for (int k = 0; k < 4; ++k) {
    c[k][0] = 400 + local[k][0] * std::cos(a) - local[k][1] * std::sin(a);
    c[k][1] = 300 + local[k][0] * std::sin(a) + local[k][1] * std::cos(a);
  }
  auto side = [&](int from, int to, int track) {
    return AnalystSegment{int(std::lround(c[from][0])),
                          int(std::lround(c[from][1])),
                          int(std::lround(c[to][0])),
                          int(std::lround(c[to][1])),
                          track,
                          350};
  };
  ASSERT_EQ(impl.trackAnalyst.Analyse({side(0, 1, 1), side(1, 2, 2), side(2, 3, 3), side(3, 0, 4)}), 0);
  const Quad quad = impl.trackAnalyst.GetBestQuad();
  const int order[4] = {1, 2, 3, 0};  // the analysis starts at the top-right
  for (int k = 0; k < 4; ++k) ExpectCorner(quad.corners[k], c[order[k]][0], c[order[k]][1], 1.5);

  // A page whose left side lies outside the image: the frame's left line
  // closes the quad.
  QuadDetectorImpl cut;
  SetInput(cut);
  ASSERT_EQ(cut.trackAnalyst.Analyse(
                {{0, 100, 600, 100, 1, 600}, {600, 100, 600, 500, 2, 400}, {0, 500, 600, 500, 3, 600}}),
            0);
  const Quad open = cut.trackAnalyst.GetBestQuad();
  ExpectCorner(open.corners[0], 600, 100);
  ExpectCorner(open.corners[2], 0, 500);
  ExpectCorner(open.corners[3], 0, 100);
}

TEST(TrackAnalyst, RunResults) {
  struct Case {
    const char* what;
    std::vector<AnalystSegment> segments;
    bool inputSize;
    int alphaKind;  // 0 default, 1 empty, 2 ints
    int32_t result;
    size_t candidates;
  };
  const std::vector<AnalystSegment> shortOnly = {{100, 80, 700, 80, 1, 9}, {700, 80, 700, 520, 2, 9}};
  const Case cases[] = {
      {"no segments", {}, true, 0, -8, 3},
      {"only frame lines: total 0 is not above 0", shortOnly, true, 0, -7, 3},
      {"no input size", PageSegments(), false, 0, -1, 3},
      {"alpha of ints", PageSegments(), true, 2, -7, 3},
      {"empty alpha: the unrotated frame only", PageSegments(), true, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuadDetectorImpl impl;
    if (c.inputSize) SetInput(impl);
    ParamNode alpha(ParamType::Array);
    if (c.alphaKind == 0) alpha.Append(0.6), alpha.Append(-0.6);
    if (c.alphaKind == 2) alpha.Append(1), alpha.Append(-1);
    SetAnalyze(impl, "alpha", alpha);
    EXPECT_EQ(impl.trackAnalyst.Analyse(c.segments), c.result);
    EXPECT_EQ(impl.trackAnalyst.candidates.size(), c.candidates);
    if (c.result == -7 && c.alphaKind == 0) {
      EXPECT_EQ(impl.trackAnalyst.best, -1);
      ExpectCorner(impl.trackAnalyst.GetBestQuad().corners[3], 0, 0);
    }
  }
  // The stage itself reads the tracks stage, which holds nothing here.
  QuadDetectorImpl impl;
  SetInput(impl);
  EXPECT_EQ(impl.trackAnalyst.Run(), -8);
}

TEST(TrackAnalyst, GroupingMergesCollinearSegmentsAndJoinsLabels) {
  QuadDetectorImpl impl;  // min_line_len 10
  SetAnalyze(impl, "max_one_line_point_dist", 4.0);
  struct Case {
    const char* what;
    std::vector<AnalystSegment> segments;
    std::vector<TrackLine> lines;
  };
  const Case cases[] = {
      {"exactly the minimum length is used, one point fewer is not",
       {{0, 0, 100, 0, 1, 10}, {0, 50, 100, 50, 2, 9}},
       {{0, 0, 100, 0, 1, 10}}},
      {"distance exactly at the bound starts a new line",
       {{0, 0, 100, 0, 1, 20}, {0, 2, 100, 2, 2, 20}},
       {{0, 0, 100, 0, 1, 20}, {0, 2, 100, 2, 2, 20}}},
      {"distance below the bound joins and grows the line outwards",
       {{0, 0, 100, 0, 1, 20}, {-20, 1, 50, 1, 2, 20}, {60, 1, 150, 1, 2, 30}},
       {{-20, 1, 150, 1, 2, 70}}},
      {"a segment with coincident ends never joins",
       {{0, 0, 100, 0, 1, 20}, {50, 0, 50, 0, 2, 20}, {60, 0, 90, 0, 3, 20}},
       {{0, 0, 100, 0, 3, 40}, {50, 0, 50, 0, 2, 20}}},
      {"merging relabels every line of the old label",
       {{0, 0, 100, 0, 3, 20}, {0, 50, 100, 50, 3, 20}, {110, 0, 200, 0, 5, 20}, {0, 90, 100, 90, 4, 20}},
       {{0, 0, 200, 0, 5, 40}, {0, 50, 100, 50, 5, 20}, {0, 90, 100, 90, 4, 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuadCandidate candidate;
    impl.trackAnalyst.GroupLines(candidate, c.segments);
    ASSERT_EQ(candidate.lines.size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) {
      SCOPED_TRACE(i);
      const TrackLine& got = candidate.lines[i];
      const TrackLine& want = c.lines[i];
      EXPECT_EQ(got.x0, want.x0);
      EXPECT_EQ(got.y0, want.y0);
      EXPECT_EQ(got.x1, want.x1);
      EXPECT_EQ(got.y1, want.y1);
      EXPECT_EQ(got.track, want.track);
      EXPECT_EQ(got.pointCount, want.pointCount);
    }
  }

  // Frame lines: the analysis image's borders, label 128, no points.
  QuadCandidate frame;
  EXPECT_EQ(impl.trackAnalyst.AddFrameLines(frame), -1);
  EXPECT_TRUE(frame.lines.empty());
  impl.inputWidth = 1001;
  impl.inputHeight = 751;
  impl.prescaleFactor = 800.0 / 1001;
  ASSERT_EQ(impl.trackAnalyst.AddFrameLines(frame), 0);
  ASSERT_EQ(frame.lines.size(), 4u);
  EXPECT_EQ(frame.lines[1].x0, 400);  // (int)(1001 x 0.4 / 1.001 + 0.5)
  EXPECT_EQ(frame.lines[1].y1, 300);  // (int)(300.1 + 0.5)
  EXPECT_EQ(frame.lines[2].track, kFrameTrack);
  EXPECT_EQ(frame.lines[2].pointCount, 0);
}

TEST(TrackAnalyst, CornerTableNamesCornersAndSkipsParallels) {
  QuadCandidate c;
  c.lines = {{10, 10, 100, 10, 1, 50},    // 0 top, flat
             {10, 10, 10, 100, 2, 50},    // 1 left, steep
             {100, 10, 100, 100, 3, 50},  // 2 right, steep
             {10, 100, 100, 100, 4, 50},  // 3 bottom, flat
             {20, 20, 110, 20, 5, 50},    // 4 parallel to the top
             {0, 0, 50, 50, 6, 50}};      // 5 diagonal: flat (equal extents)
  BuildCornerTable(c);
  EXPECT_EQ(c.corners[1][0].kind, CORNER_TOP_LEFT);
  EXPECT_EQ(c.corners[0][2].kind, CORNER_TOP_RIGHT);
  EXPECT_EQ(c.corners[2][3].kind, CORNER_BOTTOM_RIGHT);
  EXPECT_EQ(c.corners[3][1].kind, CORNER_BOTTOM_LEFT);
  EXPECT_EQ(c.corners[1][0].orientation, 1);
  EXPECT_EQ(c.corners[0][1].orientation, -1);
  EXPECT_EQ(c.corners[0][4].kind, CORNER_NONE);  // parallel
  EXPECT_EQ(c.corners[0][4].gap, DBL_MAX);
  EXPECT_EQ(c.corners[0][5].kind, CORNER_NONE);  // both flat, yet intersecting
  EXPECT_NEAR(c.corners[0][5].x, 10, 1e-12);
  EXPECT_NEAR(c.corners[0][5].gap, std::sqrt(200.0), 1e-12);  // (10, 10) to (0, 0)
  EXPECT_EQ(c.corners[2][2].kind, CORNER_NONE);
  EXPECT_EQ(c.corners[2][2].y, 55);  // the midpoint on the diagonal
  // Gap: from the intersection (10, 20) of lines 4 and 1 (extended) to
  // (20, 20) and to (10, 10).
  EXPECT_NEAR(c.corners[4][1].gap, 10 + 10, 1e-12);
}

// The best total over every chain left -> top -> right -> bottom, straight
// from the corner table.
double BruteForceBest(const QuadCandidate& c) {
  const int n = static_cast<int>(c.lines.size());
  auto score = [&](int a, int b, int scored) {
    double s = c.lines[scored].pointCount - c.corners[a][b].gap;
    return c.lines[a].track == c.lines[b].track ? s * 1.5 : s;
  };
  double best = 0;
  for (int l = 0; l < n; ++l)
    for (int t = 0; t < n; ++t) {
      if (c.corners[l][t].kind != CORNER_TOP_LEFT || c.corners[l][t].orientation != 1) continue;
      for (int r = 0; r < n; ++r) {
        if (c.corners[t][r].kind != CORNER_TOP_RIGHT) continue;
        for (int b = 0; b < n; ++b) {
          if (c.corners[r][b].kind != CORNER_BOTTOM_RIGHT || c.corners[b][l].kind != CORNER_BOTTOM_LEFT)
            continue;
          const double total = score(l, t, l) + score(t, r, t) + score(r, b, r) + score(b, l, b);
          best = std::max(best, total);
        }
      }
    }
  return best;
}

TEST(TrackAnalyst, SearchFindsTheBruteForceBest) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    lanterntest::PhotoRandom random(seed);
    QuadCandidate c;
    for (int i = 0; i < 14; ++i) {
      const bool steep = random.Unit() < 0.5;
      const double at = 20 + 360 * random.Unit(), from = 360 * random.Unit(), len = 40 + 200 * random.Unit();
      const double tilt = (random.Unit() - 0.5) * 40;
      TrackLine line = steep ? TrackLine{at, from, at + tilt, from + len, 0, 0}
                             : TrackLine{from, at, from + len, at + tilt, 0, 0};
      line.track = static_cast<int32_t>(random.Next() % 5);
      line.pointCount = 20 + static_cast<int32_t>(random.Next() % 300);
      c.lines.push_back(line);
    }
    BuildCornerTable(c);
    const double expected = BruteForceBest(c);
    const int32_t result = FindBestQuad(c);
    if (expected > 0) {
      ASSERT_EQ(result, 0);
      EXPECT_NEAR(c.score, expected, 1e-9 * expected);
    } else {
      EXPECT_EQ(result, -7);
      EXPECT_EQ(c.score, 0);
    }
  }
}

TEST(TrackAnalyst, DebugSceneShowsTheBestCandidate) {
  QuadDetectorImpl impl;
  SetInput(impl);
  hv::SFileRegistry registry;
  hv::SFileContainer root(&registry, nullptr, "root");
  EXPECT_EQ(impl.trackAnalyst.DrawDebug(&root), 0);  // nothing yet
  EXPECT_FALSE(registry.Contains("\\root\\segm"));
  ASSERT_EQ(impl.trackAnalyst.Analyse(PageSegments()), 0);
  EXPECT_EQ(impl.trackAnalyst.DrawDebug(&root), 0);
  hv::SFile* lines = registry.Find("\\root\\segm");
  hv::SFile* corners = registry.Find("\\root\\corners");
  ASSERT_TRUE(lines && corners);
  EXPECT_EQ(lines->GetItemCount(), static_cast<int>(impl.trackAnalyst.candidates[0].lines.size()));
  ASSERT_EQ(corners->GetItemCount(), 4);
  const auto* first = static_cast<const StyledPoint*>(corners->GetItem(0));
  EXPECT_EQ(first->point.x, 1400.0f);  // the top-right corner over "scale"
  EXPECT_EQ(first->style, "stroke:red;stroke-width:4;fill:purple");
  EXPECT_EQ(registry.Find("\\root\\canny_tracks")->width, 1600.0f);
}

}  // namespace
