// Track segmentation: corner split, straight runs and ellipse fits of traced
// edge chains.
#include "track_segmenter.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <new>

struct TrackSegmenter {
  int32_t trackCount = 0;
  std::vector<TrackPrimitive> corners;
  std::vector<TrackPrimitive> segments;
  std::vector<TrackPrimitive> ellipses;
  std::vector<TrackPrimitive> arcEllipses;
};

namespace {

constexpr double kPi = 3.141592653589793;

float EdgeLength(const TrackPoint& a, const TrackPoint& b) {
  const int64_t dx = static_cast<int64_t>(b.x) - a.x;
  const int64_t dy = static_cast<int64_t>(b.y) - a.y;
  return std::sqrt(static_cast<float>(dx * dx + dy * dy));
}

// Rounds half up by truncation toward zero, as the primitive fields are
// defined.
int32_t RoundField(double v) { return static_cast<int32_t>(v + 0.5); }

// The eigenvalues of the point covariance of points first .. first+count-1
// of track (indices wrapped or clamped). The sums are exact in double for
// integer points, so they are accumulated four points per step.
void WindowEigenvalues(const Track& track, int first, int count, double* lmin, double* lmax) {
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  int k = 0;
  auto add = [&](int i) {
    const TrackPoint& p = track.PointAt(first + i);
    const double x = p.x, y = p.y;
    sx += x;
    sy += y;
    sxx += x * x;
    syy += y * y;
    sxy += x * y;
  };
  for (; k + 4 <= count; k += 4) {
    add(k);
    add(k + 1);
    add(k + 2);
    add(k + 3);
  }
  for (; k < count; ++k) add(k);
  const double K = count;
  const double mx = sx / K, my = sy / K;
  const double vx = std::max(0.0, sxx / K - mx * mx);
  const double vy = std::max(0.0, syy / K - my * my);
  const double cov = sxy / K - mx * my;
  const double d = std::sqrt(4 * cov * cov + (vy - vx) * (vy - vx));
  *lmin = std::max(0.0, (vx + vy - d) / 2);
  *lmax = (vx + vy + d) / 2;
}

// A run of consecutive flagged indices of a piece.
struct Run {
  int start;
  int count;
};

std::vector<Run> FindRuns(const std::vector<char>& flags) {
  std::vector<Run> runs;
  const int n = static_cast<int>(flags.size());
  for (int i = 0; i < n; ++i) {
    if (!flags[i]) continue;
    if (!runs.empty() && runs.back().start + runs.back().count == i) {
      ++runs.back().count;
    } else {
      runs.push_back({i, 1});
    }
  }
  return runs;
}

// The pieces between runs: before the first run, between runs and after the
// last. On a closed track whose first run does not start at 0 the stretch
// after the last run is joined in front of the first piece, so the piece
// passes the closing point. Runs are not empty.
void CollectGaps(const Track& track, const std::vector<Run>& runs, std::vector<Track>* pieces) {
  const int n = track.Size();
  const size_t firstPiece = pieces->size();
  if (runs.front().start > 0) pieces->push_back(Track::SubTrack(track, 0, runs.front().start));
  for (size_t r = 1; r < runs.size(); ++r) {
    const int from = runs[r - 1].start + runs[r - 1].count;
    pieces->push_back(Track::SubTrack(track, from, runs[r].start - from));
  }
  const int tail = runs.back().start + runs.back().count;
  if (tail < n) {
    Track after = Track::SubTrack(track, tail, n - tail);
    if (track.IsClosed() && runs.front().start > 0) {
      (*pieces)[firstPiece].Prepend(after);
    } else {
      pieces->push_back(std::move(after));
    }
  }
}

// On a closed track whose runs touch both the first and the last point, the
// last run continues into the first across the closing point: merge it into
// the first run (its start becomes the last run's start).
void MergeAcrossClosingPoint(const Track& track, std::vector<Run>* runs) {
  if (!track.IsClosed() || runs->size() < 2) return;
  const Run& last = runs->back();
  if (runs->front().start != 0 || last.start + last.count != track.Size()) return;
  runs->front().count += last.count;
  runs->front().start = last.start;
  runs->pop_back();
}

}  // namespace

// ---------------------------------------------------------------------------
// Track

Track::Track(const TrackPoint* pts, int count, int32_t offset) : offset(offset) {
  if (!pts || count < 1) return;
  const bool closed = count > 1 && pts[count - 1].x == pts[0].x && pts[count - 1].y == pts[0].y;
  points.assign(pts, pts + (closed ? count - 1 : count));
  lengths.reserve(count - 1);
  for (int k = 0; k + 1 < count; ++k) lengths.push_back(EdgeLength(pts[k], pts[k + 1]));
}

Track Track::SubTrack(const Track& parent, int start, int count) {
  Track sub;
  sub.offset = parent.offset + start;
  if (count < 1 || parent.points.empty()) return sub;
  sub.points.reserve(count);
  for (int k = 0; k < count; ++k) sub.points.push_back(parent.PointAt(start + k));
  sub.lengths.reserve(count - 1);
  for (int k = 0; k + 1 < count; ++k) sub.lengths.push_back(EdgeLength(sub.points[k], sub.points[k + 1]));
  return sub;
}

int Track::Prepend(const Track& front) {
  if (IsClosed() || front.IsClosed()) return -1;
  std::vector<TrackPoint> newPoints;
  std::vector<float> newLengths;
  newPoints.reserve(front.points.size() + points.size());
  newPoints.insert(newPoints.end(), front.points.begin(), front.points.end());
  newPoints.insert(newPoints.end(), points.begin(), points.end());
  newLengths.reserve(front.lengths.size() + 1 + lengths.size());
  newLengths.insert(newLengths.end(), front.lengths.begin(), front.lengths.end());
  if (!front.points.empty() && !points.empty())
    newLengths.push_back(EdgeLength(front.points.back(), points.front()));
  newLengths.insert(newLengths.end(), lengths.begin(), lengths.end());
  points.swap(newPoints);
  lengths.swap(newLengths);
  offset = front.offset;
  return 0;
}

float Track::TotalLength() const {
  float sum = 0;
  for (float l : lengths) sum += l;
  return sum;
}

int Track::WrapIndex(int i) const {
  const int n = Size();
  if (n == 0) return 0;
  if (IsClosed()) return (n + i % n) % n;
  return std::min(std::max(i, 0), n - 1);
}

float Track::LengthAt(int i) const {
  if (IsClosed()) return lengths[WrapIndex(i)];
  if (i < 0 || i > Size() - 2) return 0.0f;
  return lengths[i];
}

namespace {

// The arc-length walk shared by IndexAtArcLength and PointAtArcLength: the
// index reached, the accumulated length and the index before the last step.
struct Walk {
  int index;
  int previous;
  float reached;
  float before;  // accumulated length before the last step
  bool leftOpenTrack;
};

Walk WalkArcLength(const Track& t, int i, double s) {
  const int n = t.Size();
  const bool closed = t.IsClosed();
  const float target = static_cast<float>(std::fabs(s));
  Walk w{closed ? i : t.WrapIndex(i), closed ? i : t.WrapIndex(i), 0.0f, 0.0f, false};
  // A closed track without length, or an endless distance on a closed
  // track, would never end the walk.
  if (n == 0 || (closed && (!(t.TotalLength() > 0.0f) || !std::isfinite(target)))) return w;
  const int step = s < 0 ? -1 : 1;
  while (w.reached < target) {
    w.before = w.reached;
    w.previous = w.index;
    w.reached += t.LengthAt(step > 0 ? w.index : w.index - 1);
    w.index += step;
    if (!closed && (w.index < 0 || w.index > n - 1)) {
      w.index = std::min(std::max(w.index, 0), n - 1);
      w.leftOpenTrack = true;
      break;
    }
  }
  return w;
}

}  // namespace

int Track::IndexAtArcLength(int i, double s) const { return WalkArcLength(*this, i, s).index; }

void Track::PointAtArcLength(int i, double s, float* x, float* y) const {
  if (points.empty()) {
    *x = *y = 0.0f;
    return;
  }
  const Walk w = WalkArcLength(*this, i, s);
  const TrackPoint& p = PointAt(w.index);
  const float target = static_cast<float>(std::fabs(s));
  if (w.leftOpenTrack || w.reached == target || w.index == w.previous || !std::isfinite(target)) {
    *x = static_cast<float>(p.x);
    *y = static_cast<float>(p.y);
    return;
  }
  // The walk passed the distance on its last edge: interpolate along it.
  const TrackPoint& q = PointAt(w.previous);
  const float edge = w.reached - w.before;
  const float f = edge > 0.0f ? (target - w.before) / edge : 1.0f;
  *x = static_cast<float>(q.x) + f * static_cast<float>(p.x - q.x);
  *y = static_cast<float>(q.y) + f * static_cast<float>(p.y - q.y);
}

// ---------------------------------------------------------------------------
// Corner split

void SplitTrackAtCorners(const Track& track, double cornerWing, double cornerAngle, int32_t trackIndex,
                         std::vector<TrackPrimitive>* corners, std::vector<Track>* pieces) {
  const float w = static_cast<float>(cornerWing);
  const float cos0 = static_cast<float>(std::cos(cornerAngle));
  const int n = track.Size();
  if (n <= 2 || track.TotalLength() <= 2 * w) {
    pieces->push_back(track);
    return;
  }

  std::vector<char> isCorner(n, 0);
  std::vector<float> score(n, 0.0f);
  for (int i = 0; i < n; ++i) {
    float bx, by, fx, fy;
    track.PointAtArcLength(i, -w, &bx, &by);
    track.PointAtArcLength(i, w, &fx, &fy);
    const float px = static_cast<float>(track.points[i].x), py = static_cast<float>(track.points[i].y);
    const float v = (px - bx) * (px - bx) + (py - by) * (py - by);
    const float t = (fx - px) * (fx - px) + (fy - py) * (fy - py);
    if (v < 1e-10f || t < 1e-10f) continue;
    const float fb = (fx - bx) * (fx - bx) + (fy - by) * (fy - by);
    // Minus the cosine of the angle at P between the chords: 1 on a line.
    const float d = (fb - v - t) / (2 * std::sqrt(t * v));
    if (d < cos0) {
      isCorner[i] = 1;
      score[i] = 1 - (d + 1) / (cos0 + 1);
    }
  }

  std::vector<Run> runs = FindRuns(isCorner);
  if (runs.empty()) {
    pieces->push_back(track);
    return;
  }
  CollectGaps(track, runs, pieces);
  MergeAcrossClosingPoint(track, &runs);

  for (const Run& run : runs) {
    int minX = track.PointAt(run.start).x, maxX = minX;
    int minY = track.PointAt(run.start).y, maxY = minY;
    float best = score[track.WrapIndex(run.start)];
    for (int k = 1; k < run.count; ++k) {
      const int i = track.WrapIndex(run.start + k);
      const TrackPoint& p = track.points[i];
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
      best = std::max(best, score[i]);
    }
    TrackPrimitive prim{};
    prim.kind = PRIM_CORNER;
    prim.x0 = prim.x1 = minX + (maxX - minX + 1) / 2;
    prim.y0 = minY;
    prim.y1 = maxY;
    prim.width = maxX - minX + 1;
    prim.quality = best;
    prim.track = trackIndex;
    prim.first = track.offset + run.start;
    prim.count = run.count;
    corners->push_back(prim);
  }
}

// ---------------------------------------------------------------------------
// Straight runs

void ExtractStraightSegments(const Track& piece, double segmentWing, double segmentMinAxisRatio,
                             int32_t trackIndex, std::vector<TrackPrimitive>* segments,
                             std::vector<Track>* leftovers) {
  const int n = piece.Size();
  const float w = static_cast<float>(segmentWing);
  if (n <= 2 || piece.TotalLength() <= 2 * w) {
    leftovers->push_back(piece);
    return;
  }

  const double r2 = segmentMinAxisRatio * segmentMinAxisRatio;
  std::vector<char> straight(n, 0);
  for (int i = 0; i < n; ++i) {
    const int a = piece.IndexAtArcLength(i, -w);
    const int b = piece.IndexAtArcLength(i, w) + 1;
    double lmin, lmax;
    WindowEigenvalues(piece, a, b - a, &lmin, &lmax);
    straight[i] = lmax > lmin * r2;
  }

  std::vector<Run> runs = FindRuns(straight);
  if (runs.empty()) {
    leftovers->push_back(piece);
    return;
  }
  CollectGaps(piece, runs, leftovers);
  MergeAcrossClosingPoint(piece, &runs);

  for (const Run& run : runs) {
    const int s = run.start, e = s + run.count;
    double lmin, lmax;
    WindowEigenvalues(piece, s, run.count, &lmin, &lmax);
    if (std::fabs(lmax) < 1e-10) lmax = 1;
    TrackPrimitive prim{};
    prim.kind = PRIM_SEGMENT;
    prim.x0 = piece.PointAt(s).x;
    prim.y0 = piece.PointAt(s).y;
    prim.x1 = piece.PointAt(e - 1).x;
    prim.y1 = piece.PointAt(e - 1).y;
    prim.width = std::max(1, RoundField(std::sqrt(lmin)));
    prim.quality = static_cast<float>(1 - std::sqrt(lmin / lmax));
    prim.track = trackIndex;
    prim.first = piece.offset + s;
    prim.count = run.count;
    segments->push_back(prim);
  }
}

// ---------------------------------------------------------------------------
// Ellipses

void ConicToEllipse(double A, double C, double B, double D, double E, double F, bool* isEllipse,
                    bool* isHyperbola, double* centreX, double* centreY, double* minorSemiAxis,
                    double* majorAxisX, double* majorAxisY) {
  *isEllipse = false;
  *isHyperbola = false;
  const double trace = A + C;
  if (std::fabs(trace) < 1e-10) return;
  // Determinant of the symmetric 3 x 3 conic matrix.
  const double delta = A * C * F - A * E * E + 2 * B * E * D - B * B * F - C * D * D;
  if (std::fabs(delta) < 1e-10) return;
  const double J = A * C - B * B;
  if (J > 1e-10 && delta * trace < -1e-10) {
    *isEllipse = true;
  } else if (J < -1e-10) {
    *isHyperbola = true;
  } else {
    return;
  }
  *centreX = (B * E - C * D) / J;
  *centreY = (B * D - A * E) / J;
  const double l = std::sqrt(std::max(0.0, trace * trace - 4 * J));
  *minorSemiAxis = std::sqrt(std::max(0.0, -delta / (((trace + l) / 2) * J)));
  double major2 = -delta / (((trace - l) / 2) * J);
  if (*isHyperbola) major2 = -major2;
  major2 = std::max(0.0, major2);
  // The major axis is the eigenvector of [[A, B], [B, C]] for the smaller
  // eigenvalue. Its two algebraic forms are parallel; the longer one is used
  // because the other can cancel to rounding noise when B is (nearly) zero,
  // which would turn an axis-aligned ellipse's major axis the wrong way.
  double dx = 2 * B, dy = C - A - l;
  const double ox = A - C - l, oy = 2 * B;
  if (ox * ox + oy * oy > dx * dx + dy * dy) {
    dx = ox;
    dy = oy;
  }
  const double len = std::sqrt(dx * dx + dy * dy);
  if (len == 0) {
    dx = 1;
    dy = 0;
  } else {
    dx /= len;
    dy /= len;
  }
  const double major = std::sqrt(major2);
  *majorAxisX = major * dx;
  *majorAxisY = major * dy;
}

int FitEllipsePrimitive(const Track& piece, const EllipseTestParams& params, int32_t kind, int32_t trackIndex,
                        std::vector<TrackPrimitive>* out) {
  const int n = piece.Size();
  const double L = piece.TotalLength();
  if (n < 5 || L < params.minLength) return 0;

  // A x^2 + 2B xy + C y^2 + 2D x + 2E y + F = 0 with C = 1 - A, solved for
  // (A, B, D, E, F) in the least-squares sense.
  Eigen::MatrixXd m(n, 5);
  Eigen::VectorXd rhs(n);
  for (int k = 0; k < n; ++k) {
    const double x = piece.points[k].x, y = piece.points[k].y;
    m(k, 0) = x * x - y * y;
    m(k, 1) = 2 * x * y;
    m(k, 2) = 2 * x;
    m(k, 3) = 2 * y;
    m(k, 4) = 1;
    rhs(k) = -y * y;
  }
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Eigen::VectorXd sol = svd.solve(rhs);
  const double A = sol(0), B = sol(1), D = sol(2), E = sol(3), F = sol(4), C = 1 - A;

  bool ellipse = false, hyperbola = false;
  double cx = 0, cy = 0, b = 0, ax = 0, ay = 0;
  ConicToEllipse(A, C, B, D, E, F, &ellipse, &hyperbola, &cx, &cy, &b, &ax, &ay);
  if (!ellipse) return 0;

  const double a = std::sqrt(ax * ax + ay * ay);
  // An ellipse without extent has no perimeter to compare against.
  if (!(a + b > 0)) return 0;
  if (a > params.maxAxisRatio * b) return 0;
  const double perimeter = 4 * (kPi * a * b + (a - b) * (a - b)) / (a + b);
  if (params.minCoverage * perimeter > L) return 0;

  const double error = std::sqrt(std::sqrt((m * sol - rhs).squaredNorm()) / n);
  if (!(error < params.maxError)) return 0;

  TrackPrimitive prim{};
  prim.kind = kind;
  prim.x0 = RoundField(cx - ax);
  prim.y0 = RoundField(cy - ay);
  prim.x1 = RoundField(cx + ax);
  prim.y1 = RoundField(cy + ay);
  prim.width = RoundField(2 * b);
  prim.quality = static_cast<float>(1 - error / params.maxError);
  prim.track = trackIndex;
  prim.first = piece.offset;
  prim.count = n;
  out->push_back(prim);
  return 1;
}

// ---------------------------------------------------------------------------
// C interface

int TrackSegmenterCreate(TrackSegmenter** out) {
  if (!out) return -1;
  TrackSegmenter* seg = new (std::nothrow) TrackSegmenter();
  if (!seg) return -2;
  *out = seg;
  return 0;
}

int TrackSegmenterAddTrack(TrackSegmenter* seg, const TrackPoint* points, int count,
                           const TrackSegmenterParams* params) {
  if (!seg || !points || !params || count < 1) return -1;
  const int index = seg->trackCount++;
  if (count < 2) return index;
  // Allocation failures (vectors, the conic fit's matrices) end the track
  // here; the primitives appended so far stay.
  try {
    const Track track(points, count, 0);
    std::vector<Track> pieces;
    SplitTrackAtCorners(track, params->cornerWing, params->cornerAngle, index, &seg->corners, &pieces);
    std::vector<Track> between;
    for (const Track& piece : pieces) {
      if (FitEllipsePrimitive(piece, params->ellipse, PRIM_ELLIPSE, index, &seg->ellipses)) continue;
      ExtractStraightSegments(piece, params->segmentWing, params->segmentMinAxisRatio, index, &seg->segments,
                              &between);
    }
    for (const Track& piece : between) {
      FitEllipsePrimitive(piece, params->arcEllipse, PRIM_ARC_ELLIPSE, index, &seg->arcEllipses);
    }
  } catch (...) {
    return -2;
  }
  return index;
}

int TrackSegmenterGetPrimitives(TrackSegmenter* seg, int kinds, TrackPrimitive* out, int count, int first) {
  if (!seg || count < 0 || first < 0 || (!out && count > 0)) return -1;
  const std::vector<TrackPrimitive>* lists[] = {&seg->corners, &seg->segments, &seg->ellipses,
                                                &seg->arcEllipses};
  const int bits[] = {PRIM_CORNER, PRIM_SEGMENT, PRIM_ELLIPSE, PRIM_ARC_ELLIPSE};
  int64_t n = 0;
  for (int k = 0; k < 4; ++k) {
    if (kinds & bits[k]) n += static_cast<int64_t>(lists[k]->size());
  }
  if (n < static_cast<int64_t>(first) + count) return -1;
  // Copy records first .. first+count-1 of the concatenated selection.
  int64_t pos = 0;
  int copied = 0;
  for (int k = 0; k < 4 && copied < count; ++k) {
    if (!(kinds & bits[k])) continue;
    for (const TrackPrimitive& prim : *lists[k]) {
      if (pos >= first && copied < count) out[copied++] = prim;
      ++pos;
    }
  }
  // n - first + count: the count of records available from first when
  // count is 0; callers that ask for records only check for -1.
  return static_cast<int>(n - first + count);
}

int TrackSegmenterDestroy(TrackSegmenter** p) {
  if (!p) return -1;
  delete *p;
  return 0;
}
