// Track segmentation: the Track polyline, the corner split, straight runs,
// ellipse fits and the segmenter's C interface.
#include "track_segmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Points = std::vector<TrackPoint>;

// 8-connected steps from a to b (inclusive of both ends).
void AppendLine(Points* pts, TrackPoint a, TrackPoint b, bool skipFirst = false) {
  TrackPoint p = a;
  if (!skipFirst) pts->push_back(p);
  while (p.x != b.x || p.y != b.y) {
    p.x += (b.x > p.x) - (b.x < p.x);
    p.y += (b.y > p.y) - (b.y < p.y);
    pts->push_back(p);
  }
}

// The open L of 59 points: (0,0) .. (29,0), then (29,1) .. (29,29).
Points LShape() {
  Points pts;
  AppendLine(&pts, {0, 0}, {29, 0});
  AppendLine(&pts, {29, 0}, {29, 29}, true);
  return pts;
}

// A closed rectangle ring traced clockwise from start (a point on the top
// side), ending with the start point repeated.
Points RectangleRing(int left, int top, int right, int bottom, int startX) {
  Points pts;
  AppendLine(&pts, {startX, top}, {right, top});
  AppendLine(&pts, {right, top}, {right, bottom}, true);
  AppendLine(&pts, {right, bottom}, {left, bottom}, true);
  AppendLine(&pts, {left, bottom}, {left, top}, true);
  AppendLine(&pts, {left, top}, {startX, top}, true);
  return pts;
}

// A digitised ellipse as an 8-connected chain, closed by repeating its first
// point.
Points EllipseRing(double cx, double cy, double a, double b) {
  Points pts;
  const int steps = 4000;
  for (int k = 0; k < steps; ++k) {
    const double t = 2 * 3.141592653589793 * k / steps;
    const TrackPoint p{static_cast<int32_t>(std::lround(cx + a * std::cos(t))),
                       static_cast<int32_t>(std::lround(cy + b * std::sin(t)))};
    if (pts.empty() || p.x != pts.back().x || p.y != pts.back().y) pts.push_back(p);
  }
  if (pts.back().x == pts.front().x && pts.back().y == pts.front().y) pts.pop_back();
  pts.push_back(pts.front());
  return pts;
}

// The values the detector's track extraction passes.
TrackSegmenterParams DetectorParams() {
  TrackSegmenterParams p{};
  p.segmentWing = 8.0;
  p.segmentMinAxisRatio = 7.0;
  return p;
}

struct Segmenter {
  Segmenter() { EXPECT_EQ(TrackSegmenterCreate(&seg), 0); }
  ~Segmenter() { EXPECT_EQ(TrackSegmenterDestroy(&seg), 0); }
  int Add(const Points& pts, const TrackSegmenterParams& params) {
    return TrackSegmenterAddTrack(seg, pts.data(), static_cast<int>(pts.size()), &params);
  }
  std::vector<TrackPrimitive> Get(int kinds) {
    const int n = TrackSegmenterGetPrimitives(seg, kinds, nullptr, 0, 0);
    EXPECT_GE(n, 0);
    std::vector<TrackPrimitive> out(n > 0 ? n : 0);
    if (n > 0) {
      EXPECT_EQ(TrackSegmenterGetPrimitives(seg, kinds, out.data(), n, 0), 2 * n);
    }
    return out;
  }
  TrackSegmenter* seg = nullptr;
};

// ---------------------------------------------------------------------------
// Track

TEST(Track, ClosedWhenTheLastPointRepeatsTheFirst) {
  const Points ring = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
  const Track closed(ring.data(), 5, 0);
  EXPECT_TRUE(closed.IsClosed());
  EXPECT_EQ(closed.Size(), 4);
  ASSERT_EQ(closed.lengths.size(), 4u);
  EXPECT_FLOAT_EQ(closed.TotalLength(), 4.0f);
  // Indices wrap both ways on a closed track ...
  EXPECT_EQ(closed.WrapIndex(-1), 3);
  EXPECT_EQ(closed.WrapIndex(9), 1);
  EXPECT_FLOAT_EQ(closed.LengthAt(-1), 1.0f);

  // ... and are clamped on an open one, whose outside edges have no length.
  const Track open(ring.data(), 4, 7);
  EXPECT_FALSE(open.IsClosed());
  EXPECT_EQ(open.lengths.size(), 3u);
  EXPECT_EQ(open.WrapIndex(-2), 0);
  EXPECT_EQ(open.WrapIndex(9), 3);
  EXPECT_FLOAT_EQ(open.LengthAt(3), 0.0f);
  EXPECT_FLOAT_EQ(open.LengthAt(-1), 0.0f);
  EXPECT_EQ(open.offset, 7);

  const Points diagonal = {{0, 0}, {1, 1}, {2, 2}};
  EXPECT_FLOAT_EQ(Track(diagonal.data(), 3, 0).TotalLength(), 2 * std::sqrt(2.0f));
}

TEST(Track, ArcLengthWalks) {
  Points line;
  AppendLine(&line, {0, 0}, {9, 0});  // open, 10 points
  const Track open(line.data(), 10, 0);
  const Points ringPts = RectangleRing(0, 0, 3, 3, 0);  // closed, 12 points
  const Track ring(ringPts.data(), static_cast<int>(ringPts.size()), 0);
  ASSERT_TRUE(ring.IsClosed());
  ASSERT_EQ(ring.Size(), 12);

  struct Case {
    const Track* track;
    int i;
    double s;
    int index;
    float x, y;
  };
  const Case cases[] = {
      {&open, 4, 0.0, 4, 4, 0},   {&open, 4, 3.0, 7, 7, 0},    {&open, 4, -3.0, 1, 1, 0},
      {&open, 4, 2.5, 7, 6.5, 0}, {&open, 4, -2.5, 1, 1.5, 0}, {&open, 8, 5.0, 9, 9, 0},
      {&open, 1, -5.0, 0, 0, 0},  {&ring, 1, -3.0, -2, 0, 2},  {&ring, 10, 4.0, 14, 2, 0},
      {&ring, 0, 12.0, 12, 0, 0}, {&ring, 0, 0.5, 1, 0.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "i " << c.i << " s " << c.s << (c.track == &ring ? " ring" : " open"));
    EXPECT_EQ(c.track->IndexAtArcLength(c.i, c.s), c.index);
    float x = -1, y = -1;
    c.track->PointAtArcLength(c.i, c.s, &x, &y);
    EXPECT_FLOAT_EQ(x, c.x);
    EXPECT_FLOAT_EQ(y, c.y);
  }
}

TEST(Track, SubTrackAndPrepend) {
  const Points ringPts = RectangleRing(0, 0, 3, 3, 0);
  const Track ring(ringPts.data(), static_cast<int>(ringPts.size()), 5);
  // A sub-track across the closing point wraps and is open.
  const Track across = Track::SubTrack(ring, 10, 4);
  EXPECT_FALSE(across.IsClosed());
  ASSERT_EQ(across.Size(), 4);
  EXPECT_EQ(across.offset, 15);
  EXPECT_EQ(across.points[2].x, ringPts[0].x);
  EXPECT_EQ(across.points[2].y, ringPts[0].y);
  EXPECT_FLOAT_EQ(across.TotalLength(), 3.0f);

  Track back = Track::SubTrack(ring, 2, 3);
  Track front = Track::SubTrack(ring, 8, 2);
  EXPECT_EQ(back.Prepend(front), 0);
  ASSERT_EQ(back.Size(), 5);
  EXPECT_EQ(back.offset, 13);
  ASSERT_EQ(back.lengths.size(), 4u);
  // The joining edge runs from ring point 9 (0,3) to ring point 2 (2,0).
  EXPECT_FLOAT_EQ(back.lengths[1], std::sqrt(13.0f));

  // Closed tracks are never joined.
  Track closed = ring;
  EXPECT_EQ(closed.Prepend(front), -1);
  EXPECT_EQ(back.Prepend(ring), -1);
  EXPECT_EQ(closed.Size(), 12);
  EXPECT_EQ(back.Size(), 5);
}

// ---------------------------------------------------------------------------
// Straight runs

TEST(StraightSegments, StraightRunAndTooShortTracks) {
  struct Case {
    const char* what;
    int points;
    int segments;
  };
  // A straight open track must be longer than twice the wing (16) to give a
  // segment.
  const Case cases[] = {
      {"40 points", 40, 1}, {"length 16", 17, 0}, {"length 17", 18, 1}, {"two points", 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Points pts;
    AppendLine(&pts, {0, 0}, {c.points - 1, 0});
    Segmenter s;
    EXPECT_EQ(s.Add(pts, DetectorParams()), 0);
    const std::vector<TrackPrimitive> segs = s.Get(PRIM_SEGMENT);
    ASSERT_EQ(static_cast<int>(segs.size()), c.segments);
    if (c.segments == 0) continue;
    const TrackPrimitive& seg = segs[0];
    EXPECT_EQ(seg.kind, PRIM_SEGMENT);
    EXPECT_EQ(seg.x0, 0);
    EXPECT_EQ(seg.y0, 0);
    EXPECT_EQ(seg.x1, c.points - 1);
    EXPECT_EQ(seg.y1, 0);
    EXPECT_EQ(seg.width, 1);
    EXPECT_FLOAT_EQ(seg.quality, 1.0f);
    EXPECT_EQ(seg.track, 0);
    EXPECT_EQ(seg.first, 0);
    EXPECT_EQ(seg.count, c.points);
  }
}

TEST(StraightSegments, LShapeGivesTwoSegmentsAndThePieceBetween) {
  const Points pts = LShape();
  ASSERT_EQ(pts.size(), 59u);
  const Track track(pts.data(), 59, 0);
  std::vector<TrackPrimitive> segs;
  std::vector<Track> between;
  ExtractStraightSegments(track, 8.0, 7.0, 3, &segs, &between);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].x0, 0);
  EXPECT_EQ(segs[0].y0, 0);
  EXPECT_EQ(segs[0].x1, 23);
  EXPECT_EQ(segs[0].y1, 0);
  EXPECT_EQ(segs[0].first, 0);
  EXPECT_EQ(segs[0].count, 24);
  EXPECT_EQ(segs[1].x0, 29);
  EXPECT_EQ(segs[1].y0, 6);
  EXPECT_EQ(segs[1].x1, 29);
  EXPECT_EQ(segs[1].y1, 29);
  EXPECT_EQ(segs[1].first, 35);
  EXPECT_EQ(segs[1].count, 24);
  for (const TrackPrimitive& seg : segs) {
    EXPECT_EQ(seg.track, 3);
    EXPECT_EQ(seg.width, 1);
    EXPECT_FLOAT_EQ(seg.quality, 1.0f);
  }
  ASSERT_EQ(between.size(), 1u);
  EXPECT_EQ(between[0].offset, 24);
  EXPECT_EQ(between[0].Size(), 11);
  EXPECT_FALSE(between[0].IsClosed());
}

TEST(StraightSegments, ClosedRingRunsThroughTheClosingPoint) {
  // A 41 x 31 rectangle traced from the middle of its top side: the top
  // side's run passes the closing point and comes out as one segment.
  const Points pts = RectangleRing(0, 0, 40, 30, 20);
  const int n = static_cast<int>(pts.size()) - 1;
  Segmenter s;
  EXPECT_EQ(s.Add(pts, DetectorParams()), 0);
  const std::vector<TrackPrimitive> segs = s.Get(PRIM_SEGMENT);
  ASSERT_EQ(segs.size(), 4u);
  const TrackPrimitive& top = segs[0];
  EXPECT_EQ(top.y0, 0);
  EXPECT_EQ(top.y1, 0);
  EXPECT_LT(top.x0, 20);
  EXPECT_GT(top.x1, 20);
  EXPECT_LT(top.first, n);
  EXPECT_GT(top.first + top.count, n);
  // The other three sides: right, bottom, left in tracing order.
  EXPECT_TRUE(segs[1].x0 == 40 && segs[1].x1 == 40);
  EXPECT_TRUE(segs[2].y0 == 30 && segs[2].y1 == 30);
  EXPECT_TRUE(segs[3].x0 == 0 && segs[3].x1 == 0);
  for (const TrackPrimitive& seg : segs) EXPECT_FLOAT_EQ(seg.quality, 1.0f);
}

TEST(StraightSegments, ClosedRingFromACornerJoinsTheLastStretchToTheFirst) {
  // Traced from the top-left corner: the corner's stretch is split between
  // the end and the start of the chain, and is collected as one piece.
  const Points pts = RectangleRing(0, 0, 40, 30, 0);
  const Track ring(pts.data(), static_cast<int>(pts.size()), 0);
  std::vector<TrackPrimitive> segs;
  std::vector<Track> between;
  ExtractStraightSegments(ring, 8.0, 7.0, 0, &segs, &between);
  ASSERT_EQ(segs.size(), 4u);
  ASSERT_EQ(between.size(), 4u);
  const Track& joined = between[0];
  EXPECT_FALSE(joined.IsClosed());
  EXPECT_GT(joined.offset, segs[3].first);  // starts after the left side's run
  bool holdsCorner = false;
  for (const TrackPoint& p : joined.points) holdsCorner |= p.x == 0 && p.y == 0;
  EXPECT_TRUE(holdsCorner);
  for (const Track& piece : between) EXPECT_FLOAT_EQ(piece.TotalLength(), piece.Size() - 1.0f);
}

// ---------------------------------------------------------------------------
// Corners

TEST(Corners, DetectorParametersFindNoCornersOrEllipses) {
  Segmenter s;
  const Points tracks[] = {LShape(), RectangleRing(0, 0, 40, 30, 20), EllipseRing(50, 50, 30, 20),
                           Points{{0, 0}, {1, 1}}};
  for (const Points& pts : tracks) EXPECT_GE(s.Add(pts, DetectorParams()), 0);
  EXPECT_EQ(s.Get(PRIM_CORNER | PRIM_ELLIPSE | PRIM_ARC_ELLIPSE).size(), 0u);
  EXPECT_GT(s.Get(PRIM_SEGMENT).size(), 0u);
}

TEST(Corners, SplitAtTheTurnOfAnL) {
  const Points pts = LShape();
  const Track track(pts.data(), 59, 0);
  std::vector<TrackPrimitive> corners;
  std::vector<Track> pieces;
  SplitTrackAtCorners(track, 5.0, 0.5, 2, &corners, &pieces);
  ASSERT_EQ(corners.size(), 1u);
  const TrackPrimitive& c = corners[0];
  EXPECT_EQ(c.kind, PRIM_CORNER);
  EXPECT_EQ(c.track, 2);
  // The run is centred on the turn at point 29 = (29, 0).
  EXPECT_EQ(c.first + c.count / 2, 29);
  EXPECT_LE(c.y0, 0);
  EXPECT_GE(c.y1, 0);
  EXPECT_EQ(c.x0, c.x1);
  EXPECT_GT(c.quality, 0.0f);
  EXPECT_LE(c.quality, 1.0f);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].offset, 0);
  EXPECT_EQ(pieces[0].Size(), c.first);
  EXPECT_EQ(pieces[1].offset, c.first + c.count);
  EXPECT_EQ(pieces[1].offset + pieces[1].Size(), 59);

  // A wing of 0 finds no corner, and a track no longer than twice the wing
  // is not split.
  for (double wing : {0.0, 29.0}) {
    corners.clear();
    pieces.clear();
    SplitTrackAtCorners(track, wing, 0.5, 2, &corners, &pieces);
    EXPECT_TRUE(corners.empty());
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].Size(), 59);
  }
}

TEST(Corners, ClosedRectangleGivesFourCornersAndFourSides) {
  // Traced from the top-left corner, so a corner run sits at both ends of
  // the chain and is merged into one.
  const Points pts = RectangleRing(0, 0, 40, 30, 0);
  TrackSegmenterParams params = DetectorParams();
  params.cornerWing = 4.0;
  params.cornerAngle = 0.5;
  Segmenter s;
  EXPECT_EQ(s.Add(pts, params), 0);
  const std::vector<TrackPrimitive> corners = s.Get(PRIM_CORNER);
  ASSERT_EQ(corners.size(), 4u);
  const int expectX[] = {0, 40, 40, 0}, expectY[] = {0, 0, 30, 30};
  int found = 0;
  for (int k = 0; k < 4; ++k) {
    for (const TrackPrimitive& c : corners) {
      if (std::abs(c.x0 - expectX[k]) <= 3 && c.y0 <= expectY[k] && c.y1 >= expectY[k]) {
        ++found;
        break;
      }
    }
  }
  EXPECT_EQ(found, 4);
  // The sides between the corners still come out as straight segments.
  EXPECT_EQ(s.Get(PRIM_SEGMENT).size(), 4u);
}

// ---------------------------------------------------------------------------
// Ellipses

TEST(Ellipses, ConicToEllipse) {
  struct Case {
    const char* what;
    double A, C, B, D, E, F;
    bool ellipse, hyperbola;
    double cx, cy, minor, ax, ay;
  };
  const Case cases[] = {
      // x^2 + y^2 = 25, scaled to A + C = 1, centre (0, 0).
      {"circle", 0.5, 0.5, 0, 0, 0, -12.5, true, false, 0, 0, 5, 5, 0},
      // (x-3)^2 / 4 + (y+1)^2 = 1, times 0.8: major axis 2 along x.
      {"ellipse along x", 0.2, 0.8, 0, -0.6, 0.8, 1.8, true, false, 3, -1, 1, -2, 0},
      // x^2 + (y)^2 / 4 = 1, times 0.8: major axis 2 along y.
      {"ellipse along y", 0.8, 0.2, 0, 0, 0, -0.8, true, false, 0, 0, 1, 0, -2},
      {"hyperbola", 1.5, -0.5, 0, 0, 0, -1, false, true, 0, 0, 0, 0, 0},
      {"imaginary ellipse", 0.5, 0.5, 0, 0, 0, 12.5, false, false, 0, 0, 0, 0, 0},
      {"parabola", 1, 0, 0, 0, -1, 0, false, false, 0, 0, 0, 0, 0},
      {"zero trace", 1, -1, 0, 0, 0, -1, false, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool ellipse = true, hyperbola = true;
    double cx = 0, cy = 0, minor = 0, ax = 0, ay = 0;
    ConicToEllipse(c.A, c.C, c.B, c.D, c.E, c.F, &ellipse, &hyperbola, &cx, &cy, &minor, &ax, &ay);
    EXPECT_EQ(ellipse, c.ellipse);
    EXPECT_EQ(hyperbola, c.hyperbola);
    if (!c.ellipse) continue;
    EXPECT_NEAR(cx, c.cx, 1e-9);
    EXPECT_NEAR(cy, c.cy, 1e-9);
    EXPECT_NEAR(minor, c.minor, 1e-9);
    // The axis vector's sign is a convention; its line is not.
    EXPECT_NEAR(std::fabs(ax), std::fabs(c.ax), 1e-9);
    EXPECT_NEAR(std::fabs(ay), std::fabs(c.ay), 1e-9);
  }
}

TEST(Ellipses, RingIsFoundWholeWithPermissiveParameters) {
  TrackSegmenterParams params = DetectorParams();
  params.ellipse = {10.0, 0.5, 3.0, 2.0};
  Segmenter s;
  EXPECT_EQ(s.Add(EllipseRing(60, 50, 30, 20), params), 0);
  const std::vector<TrackPrimitive> ellipses = s.Get(PRIM_ELLIPSE);
  ASSERT_EQ(ellipses.size(), 1u);
  const TrackPrimitive& e = ellipses[0];
  EXPECT_EQ(e.kind, PRIM_ELLIPSE);
  // Major axis ends at (30, 50) and (90, 50), minor axis 40.
  EXPECT_NEAR(std::min(e.x0, e.x1), 30, 1);
  EXPECT_NEAR(std::max(e.x0, e.x1), 90, 1);
  EXPECT_NEAR(e.y0, 50, 1);
  EXPECT_NEAR(e.y1, 50, 1);
  EXPECT_NEAR(e.width, 40, 1);
  EXPECT_GT(e.quality, 0.0f);
  EXPECT_LT(e.quality, 1.0f);
  EXPECT_EQ(e.first, 0);
  // A piece found as an ellipse is not cut into segments.
  EXPECT_TRUE(s.Get(PRIM_SEGMENT).empty());

  // Each bound of the test, tightened, rejects the ring.
  const EllipseTestParams rejecting[] = {
      {1000.0, 0.5, 3.0, 2.0},  // too short
      {10.0, 1.5, 3.0, 2.0},    // covers too little of the perimeter
      {10.0, 0.5, 1.2, 2.0},    // too elongated
      {10.0, 0.5, 3.0, 1e-6},   // fits too badly
  };
  for (const EllipseTestParams& bound : rejecting) {
    params.ellipse = bound;
    Segmenter t;
    EXPECT_EQ(t.Add(EllipseRing(60, 50, 30, 20), params), 0);
    EXPECT_TRUE(t.Get(PRIM_ELLIPSE).empty());
  }
}

TEST(Ellipses, ArcBetweenStraightRunsIsTestedAsArcEllipse) {
  // Two straight lines joined by a half circle of radius 10: the arc is the
  // piece left between the straight runs.
  Points pts;
  AppendLine(&pts, {0, 0}, {40, 0});
  const Points circle = EllipseRing(40, 10, 10, 10);
  // Walk the circle from its top (40, 0) clockwise to its bottom (40, 20).
  size_t startAt = 0;
  for (size_t k = 0; k < circle.size(); ++k) {
    if (circle[k].x == 40 && circle[k].y == 0) startAt = k;
  }
  // EllipseRing's angle grows clockwise on the image, so the right half
  // follows the top point.
  const size_t ringN = circle.size() - 1;
  for (size_t k = 1; k < ringN; ++k) {
    const TrackPoint& p = circle[(startAt + k) % ringN];
    if (p.x < 40) break;
    pts.push_back(p);
  }
  AppendLine(&pts, pts.back(), {0, 20}, true);
  TrackSegmenterParams params = DetectorParams();
  params.arcEllipse = {10.0, 0.2, 3.0, 5.0};
  Segmenter s;
  EXPECT_EQ(s.Add(pts, params), 0);
  const std::vector<TrackPrimitive> arcs = s.Get(PRIM_ARC_ELLIPSE);
  ASSERT_EQ(arcs.size(), 1u);
  const std::vector<TrackPrimitive> segs = s.Get(PRIM_SEGMENT);
  ASSERT_EQ(segs.size(), 2u);
  const TrackPrimitive& arc = arcs[0];
  EXPECT_EQ(arc.kind, PRIM_ARC_ELLIPSE);
  // The arc is exactly the stretch between the two runs ...
  EXPECT_EQ(arc.first, segs[0].first + segs[0].count);
  EXPECT_EQ(arc.first + arc.count, segs[1].first);
  // ... and its ellipse spans the half circle from top to bottom.
  EXPECT_NEAR(std::abs(arc.y1 - arc.y0), 20, 3);
  EXPECT_GT(arc.quality, 0.0f);
  EXPECT_TRUE(s.Get(PRIM_ELLIPSE).empty());
}

// ---------------------------------------------------------------------------
// C interface

TEST(TrackSegmenterApi, RefusesBadArguments) {
  EXPECT_EQ(TrackSegmenterCreate(nullptr), -1);
  EXPECT_EQ(TrackSegmenterDestroy(nullptr), -1);
  TrackSegmenter* none = nullptr;
  EXPECT_EQ(TrackSegmenterDestroy(&none), 0);

  Segmenter s;
  const Points pts = LShape();
  const TrackSegmenterParams params = DetectorParams();
  EXPECT_EQ(TrackSegmenterAddTrack(nullptr, pts.data(), 59, &params), -1);
  EXPECT_EQ(TrackSegmenterAddTrack(s.seg, nullptr, 59, &params), -1);
  EXPECT_EQ(TrackSegmenterAddTrack(s.seg, pts.data(), 59, nullptr), -1);
  EXPECT_EQ(TrackSegmenterAddTrack(s.seg, pts.data(), 0, &params), -1);
  // Refused calls take no track index; a one-point track takes one and
  // produces nothing.
  EXPECT_EQ(TrackSegmenterAddTrack(s.seg, pts.data(), 1, &params), 0);
  EXPECT_EQ(TrackSegmenterAddTrack(s.seg, pts.data(), 59, &params), 1);
  const std::vector<TrackPrimitive> segs = s.Get(PRIM_SEGMENT);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].track, 1);
}

TEST(TrackSegmenterApi, GetPrimitivesSelectsKindsInOrder) {
  Segmenter s;
  TrackSegmenterParams params = DetectorParams();
  params.cornerWing = 5.0;
  params.cornerAngle = 0.5;
  ASSERT_EQ(s.Add(LShape(), params), 0);  // one corner, two segments
  ASSERT_EQ(s.Get(PRIM_CORNER).size(), 1u);
  ASSERT_EQ(s.Get(PRIM_SEGMENT).size(), 2u);

  const TrackPrimitive sentinel{-99, 0, 0, 0, 0, 0, 0.0f, 0, 0, 0};
  struct Case {
    const char* what;
    int kinds;
    bool withOut;
    int count;
    int first;
    int result;
    std::vector<int> kindsCopied;
  };
  const Case cases[] = {
      {"segments available", PRIM_SEGMENT, false, 0, 0, 2, {}},
      {"all available", 15, false, 0, 0, 3, {}},
      {"available from 1", 15, false, 0, 1, 2, {}},
      {"nothing selected", 0, false, 0, 0, 0, {}},
      {"first at the end", PRIM_SEGMENT, false, 0, 2, 0, {}},
      {"corner then segment", PRIM_CORNER | PRIM_SEGMENT, true, 2, 0, 5, {PRIM_CORNER, PRIM_SEGMENT}},
      {"last segment", PRIM_CORNER | PRIM_SEGMENT, true, 1, 2, 2, {PRIM_SEGMENT}},
      {"more than exist", PRIM_SEGMENT, true, 3, 0, -1, {}},
      {"first past the end", PRIM_SEGMENT, false, 0, 3, -1, {}},
      {"negative count", PRIM_SEGMENT, true, -1, 0, -1, {}},
      {"negative first", PRIM_SEGMENT, false, 0, -1, -1, {}},
      {"no buffer", PRIM_SEGMENT, false, 1, 0, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TrackPrimitive> out(4, sentinel);
    EXPECT_EQ(TrackSegmenterGetPrimitives(s.seg, c.kinds, c.withOut ? out.data() : nullptr, c.count, c.first),
              c.result);
    for (size_t k = 0; k < out.size(); ++k) {
      EXPECT_EQ(out[k].kind, k < c.kindsCopied.size() ? c.kindsCopied[k] : -99) << "record " << k;
    }
  }
  std::vector<TrackPrimitive> out(1);
  EXPECT_EQ(TrackSegmenterGetPrimitives(nullptr, PRIM_SEGMENT, out.data(), 1, 0), -1);
}

}  // namespace
