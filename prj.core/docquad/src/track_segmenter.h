// Track segmentation: turns traced pixel chains ("tracks") into geometric
// primitives: corners, straight segments and ellipses.
//
// Calling order:
//   1. TrackSegmenterCreate(&seg);
//   2. TrackSegmenterAddTrack(seg, points, count, &params) once per track;
//   3. TrackSegmenterGetPrimitives(seg, kinds, nullptr, 0, 0) for the count,
//      then again with a buffer of that many records;
//   4. TrackSegmenterDestroy(&seg).
//
// Per track the segmenter splits the chain at runs of corner points, tests
// every piece as a whole for an ellipse, cuts the pieces that are not
// ellipses into straight runs and tests the pieces left between straight
// runs for an ellipse. With the corner and ellipse parameters all 0 no track
// is split and no ellipse is accepted, so only segments come out.
#ifndef DOCQUAD_TRACK_SEGMENTER_H
#define DOCQUAD_TRACK_SEGMENTER_H

#include <stdint.h>

#include <vector>

// A pixel position of a traced track.
struct TrackPoint {
  int32_t x;
  int32_t y;
};

// The kinds of primitives; the values double as selection bits of
// TrackSegmenterGetPrimitives.
enum PrimitiveKind : int32_t {
  PRIM_CORNER = 1,
  PRIM_SEGMENT = 2,
  PRIM_ELLIPSE = 4,
  PRIM_ARC_ELLIPSE = 8,
};

// One primitive found in a track (40 bytes).
//   PRIM_SEGMENT: (x0, y0) and (x1, y1) are the first and last point of the
//     straight run; width = max(1, round(sqrt(lmin))); quality =
//     1 - sqrt(lmin / lmax), lmin and lmax the eigenvalues of the run's point
//     covariance; first = index of the run's first point in the traced track
//     (a run of a closed track may pass the closing point); count = points.
//   PRIM_CORNER: (x0, y0) = (box centre x, box top), (x1, y1) = (box centre
//     x, box bottom) of the bounding box of the corner points; width = box
//     width; quality = best corner score; first = index of the first corner
//     point; count = number of corner points.
//   PRIM_ELLIPSE, PRIM_ARC_ELLIPSE: the ends of the major axis;
//     width = round(2 * minor semi-axis); quality = 1 - error / maxError;
//     first = offset of the piece in the traced track; count = its points.
//   track is always the index of the track in the segmenter.
struct TrackPrimitive {
  int32_t kind;
  int32_t x0;
  int32_t y0;
  int32_t x1;
  int32_t y1;
  int32_t width;
  float quality;
  int32_t track;
  int32_t first;
  int32_t count;
};
static_assert(sizeof(TrackPrimitive) == 40, "TrackPrimitive is a 40-byte record");

// The test of a piece for an ellipse.
struct EllipseTestParams {
  double minLength;     // smallest total length of the piece
  double minCoverage;   // the piece's length must reach minCoverage x perimeter
  double maxAxisRatio;  // largest major / minor axis ratio
  double maxError;      // the fit error must stay below it (0 rejects all)
};

// Parameters of TrackSegmenterAddTrack (twelve doubles).
struct TrackSegmenterParams {
  double cornerWing;             // arc distance of the chord ends of the corner
                                 // test; 0 finds no corner
  double cornerAngle;            // smallest turn (radians) that makes a corner
  double segmentWing;            // half-width in arc length of the straightness
                                 // window; tracks not longer than twice it
                                 // give no segment
  double segmentMinAxisRatio;    // ratio of principal standard deviations that
                                 // makes a point straight
  EllipseTestParams ellipse;     // test of whole pieces
  EllipseTestParams arcEllipse;  // test of pieces between straight runs
};

// The segmenter (opaque): the number of tracks added and the primitives
// found, per kind, in the order they were found.
struct TrackSegmenter;

// Creates an empty segmenter in *out.
// Returns 0; -1 when out is null; -2 when no memory could be obtained.
int TrackSegmenterCreate(TrackSegmenter** out);

// Processes one traced track of count points and appends its primitives.
// A track whose last point repeats its first is closed.
// Returns the track's index (the number of tracks added before it); -1 when
// seg, points or params is null or count < 1; -2 when memory ran out part
// way (the primitives appended before stay). A track of one point gets an
// index and produces nothing.
int TrackSegmenterAddTrack(TrackSegmenter* seg, const TrackPoint* points, int count,
                           const TrackSegmenterParams* params);

// Forms the list of the kinds selected by the bits of kinds, concatenated as
// corners, segments, ellipses, arcEllipses (n records), and copies count
// records from position first into out.
// Returns -1 when seg is null, count or first is negative, out is null while
// count > 0, or n < first + count (nothing is copied); otherwise
// n - first + count. For a query with count 0 that is the number of records
// available from first; with count > 0 it is that number plus count, not the
// number copied (count records are always copied on success).
int TrackSegmenterGetPrimitives(TrackSegmenter* seg, int kinds, TrackPrimitive* out, int count, int first);

// Frees *p and its lists (nothing when *p is null). *p is not reset.
// Returns 0; -1 when p is null.
int TrackSegmenterDestroy(TrackSegmenter** p);

// A polyline of track points, open or closed, used by the steps below.
// A closed track has as many edge lengths as points (the last edge runs from
// the last point back to the first); an open one has one fewer.
// Point indices wrap on a closed track and are clamped on an open one; an
// edge index outside 0 .. n-2 of an open track reads as length 0.
class Track {
 public:
  Track() = default;
  // Copies count points; when count > 1 and the last point equals the first,
  // the last is dropped and the track is closed. offset is the index of
  // points[0] in the traced track.
  Track(const TrackPoint* points, int count, int32_t offset);
  // The open track of parent's points start .. start + count - 1 (wrapped on
  // a closed parent, clamped on an open one), offset parent.offset + start.
  static Track SubTrack(const Track& parent, int start, int count);
  // Puts front's points before this track's, joined by one new edge, and
  // takes front's offset. Only when both are open: else -1 and nothing
  // changes; 0 on success.
  int Prepend(const Track& front);

  int Size() const { return static_cast<int>(points.size()); }
  bool IsClosed() const { return !points.empty() && lengths.size() == points.size(); }
  // Sum of the edge lengths in index order.
  float TotalLength() const;
  // The wrapped (closed) or clamped (open) index.
  int WrapIndex(int i) const;
  const TrackPoint& PointAt(int i) const { return points[WrapIndex(i)]; }
  // Length of the edge from point i to point i + 1 (0 outside an open track).
  float LengthAt(int i) const;
  // The first index, walking from i in the direction of s, whose arc
  // distance from i is at least |s|. Clamped to 0 .. n-1 on an open track
  // (the walk also stops at its ends); not wrapped on a closed track.
  int IndexAtArcLength(int i, double s) const;
  // The point at arc distance s from point i, interpolated along the edge
  // on which the walk stops.
  void PointAtArcLength(int i, double s, float* x, float* y) const;

  std::vector<TrackPoint> points;
  std::vector<float> lengths;
  int32_t offset = 0;
};

// Splits track at runs of corner points (corner test with chords of arc
// length cornerWing and turn cornerAngle). Corner primitives, tagged with
// trackIndex, are appended to corners; the pieces between corner runs
// (corner points belong to none) are appended to pieces.
void SplitTrackAtCorners(const Track& track, double cornerWing, double cornerAngle, int32_t trackIndex,
                         std::vector<TrackPrimitive>* corners, std::vector<Track>* pieces);

// Finds the runs of straight points of piece (window of +-segmentWing arc
// length, straight when the principal standard deviations differ by more
// than the factor segmentMinAxisRatio) and appends one PRIM_SEGMENT per run
// to segments; the stretches between runs are appended to leftovers.
void ExtractStraightSegments(const Track& piece, double segmentWing, double segmentMinAxisRatio,
                             int32_t trackIndex, std::vector<TrackPrimitive>* segments,
                             std::vector<Track>* leftovers);

// Fits a conic to piece by least squares (A + C = 1) and, when it is an
// ellipse that passes the test params, appends a primitive of kind
// (PRIM_ELLIPSE or PRIM_ARC_ELLIPSE) to out. Returns 1 when it appended one,
// else 0.
int FitEllipsePrimitive(const Track& piece, const EllipseTestParams& params, int32_t kind, int32_t trackIndex,
                        std::vector<TrackPrimitive>* out);

// The ellipse (or hyperbola) of the conic
// A x^2 + 2B xy + C y^2 + 2D x + 2E y + F = 0. Both flags start false; for a
// degenerate or parabolic conic the function returns with the other outputs
// untouched. Otherwise it gives the centre, the minor semi-axis and the
// major semi-axis as a vector along the major axis.
void ConicToEllipse(double A, double C, double B, double D, double E, double F, bool* isEllipse,
                    bool* isHyperbola, double* centreX, double* centreY, double* minorSemiAxis,
                    double* majorAxisX, double* majorAxisY);

#endif  // DOCQUAD_TRACK_SEGMENTER_H
