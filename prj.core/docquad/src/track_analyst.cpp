// The analysis stage: line grouping, frame lines, the corner table and the
// search for the best chain of four lines.
#include "track_analyst.h"

#include <cfloat>
#include <cmath>
#include <string>

#include "docquad_svg.h"
#include "quad_detector_impl.h"
#include "track_extractor.h"

namespace {

// Lines of one track get this factor on their corner's score.
constexpr double kSameTrackFactor = 1.5;
// Below this |det| two lines count as parallel.
constexpr double kParallelDet = 1e-7;
// The reference point that names the corners: above and left of the image.
constexpr double kReferenceX = -200.0;
constexpr double kReferenceY = -200.0;

bool IsSteep(const TrackLine& line) { return std::fabs(line.y0 - line.y1) > std::fabs(line.x0 - line.x1); }

// Distance of (px, py) from the infinite line through (ax, ay) and (bx, by);
// NaN when the two points coincide.
double LineDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  return std::fabs(dx * (py - ay) - dy * (px - ax)) / std::sqrt(dx * dx + dy * dy);
}

// Position of (px, py) along the line: 0 at its first end, 1 at its second.
double Along(const TrackLine& line, double px, double py) {
  const double dx = line.x1 - line.x0, dy = line.y1 - line.y0;
  return ((px - line.x0) * dx + (py - line.y0) * dy) / (dx * dx + dy * dy);
}

double Distance(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

// The exhaustive chain search of one candidate. The chain is explored
// depth first; at every corner the candidate lines are tried from the
// highest index down, which is the order in which a work stack of pushed
// items (pushed in index order, the last one taken first) visits them, so
// ties between equal totals go to the same chain.
class ChainSearch {
 public:
  explicit ChainSearch(const QuadCandidate& candidate)
      : c(candidate), n(static_cast<int>(candidate.lines.size())) {}

  bool Run() {
    for (int start = 0; start < n; ++start) Expand(0, start);
    return found;
  }

  double bestTotal = 0.0;
  QuadSearchNode bestChain[5] = {};

 private:
  // The score of the corner of lines a and b at step k, and the line the
  // chain goes on along.
  double CornerScore(int a, int b, int step, int* next) const {
    const CornerPair& entry = c.corners[a][b];
    const int steep = entry.orientation == 1 ? a : b;
    const int flat = steep == a ? b : a;
    const int scored = step % 2 == 0 ? steep : flat;
    if (next) *next = step % 2 == 0 ? flat : steep;
    double score = static_cast<double>(c.lines[scored].pointCount) - entry.gap;
    if (c.lines[a].track == c.lines[b].track) score *= kSameTrackFactor;
    return score;
  }

  void Expand(int step, int line) {
    const std::vector<CornerPair>& row = c.corners[line];
    for (int j = n - 1; j >= 0; --j) {
      if (row[j].kind != step) continue;
      // A top-left pair is explored once, from the lower-indexed line.
      if (step == 0 && j < line) continue;
      int next = 0;
      const double score = CornerScore(line, j, step, &next);
      chain[step] = {line, j, step, score};
      if (step == 3)
        Close(next);
      else
        Expand(step + 1, next);
    }
  }

  // The chain closes when it comes back along a line of its top-left corner;
  // that corner is scored again as the closing one.
  void Close(int line) {
    const QuadSearchNode& first = chain[0];
    if (line != first.lineA && line != first.lineB) return;
    const double closing = CornerScore(first.lineA, first.lineB, 0, nullptr);
    const double total = closing + chain[3].score + chain[2].score + chain[1].score;
    if (total > bestTotal) {
      bestTotal = total;
      for (int k = 0; k < 4; ++k) bestChain[k] = chain[k];
      bestChain[4] = {first.lineA, first.lineB, 4, closing};
      found = true;
    }
  }

  const QuadCandidate& c;
  const int n;
  QuadSearchNode chain[4] = {};
  bool found = false;
};

}  // namespace

int32_t RotateLines(std::vector<TrackLine>* dst, const std::vector<TrackLine>& src, double angle) {
  const double cs = std::cos(angle), sn = std::sin(angle);
  std::vector<TrackLine> turned;
  turned.reserve(src.size());
  for (const TrackLine& line : src) {
    TrackLine t = line;
    t.x0 = line.x0 * cs - line.y0 * sn;
    t.y0 = line.x0 * sn + line.y0 * cs;
    t.x1 = line.x1 * cs - line.y1 * sn;
    t.y1 = line.x1 * sn + line.y1 * cs;
    turned.push_back(t);
  }
  *dst = std::move(turned);
  return 0;
}

int32_t RotateQuad(QuadCandidate* candidate, double angle) {
  const double cs = std::cos(-angle), sn = std::sin(-angle);
  for (QuadPoint& p : candidate->quad.corners) {
    const double x = p.x * cs - p.y * sn;
    const double y = p.x * sn + p.y * cs;
    p = {x, y};
  }
  return 0;
}

int32_t BuildCornerTable(QuadCandidate& candidate) {
  const std::vector<TrackLine>& lines = candidate.lines;
  const size_t n = lines.size();
  candidate.corners.assign(n, std::vector<CornerPair>(n));
  if (n == 0) return 0;

  struct LineFacts {
    double dx, dy;  // p0 - p1
    double vx, vy;  // normal
    double c;       // v . p0
    double r;       // v . R - c: the reference point's side
    double mx, my;  // midpoint
    double k;       // x0 y1 - y0 x1
    bool steep;
  };
  std::vector<LineFacts> facts(n);
  for (size_t i = 0; i < n; ++i) {
    const TrackLine& l = lines[i];
    LineFacts& f = facts[i];
    f.dx = l.x0 - l.x1;
    f.dy = l.y0 - l.y1;
    f.vx = -f.dy;
    f.vy = f.dx;
    f.c = f.vx * l.x0 + f.vy * l.y0;
    f.r = f.vx * kReferenceX + f.vy * kReferenceY - f.c;
    f.mx = (l.x0 + l.x1) / 2;
    f.my = (l.y0 + l.y1) / 2;
    f.k = l.x0 * l.y1 - l.y0 * l.x1;
    f.steep = IsSteep(l);
    candidate.corners[i][i] = {f.mx, f.my, DBL_MAX, CORNER_NONE, 0};
  }

  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      CornerPair entry = {0.0, 0.0, DBL_MAX, CORNER_NONE, 0};
      const LineFacts& fi = facts[i];
      const LineFacts& fj = facts[j];
      const double det = fi.dy * fj.dx - fj.dy * fi.dx;
      if (std::fabs(det) > kParallelDet) {
        entry.orientation = (fi.steep && !fj.steep) ? 1 : (fj.steep && !fi.steep) ? -1 : 0;
        if (entry.orientation != 0) {
          const LineFacts& v = entry.orientation == 1 ? fi : fj;
          const LineFacts& h = entry.orientation == 1 ? fj : fi;
          // a: the flat line's midpoint lies on the reference point's side of
          // the steep line (the corner is on the right); b: the steep line's
          // midpoint lies on the reference side of the flat line (bottom).
          const bool a = v.r * (v.vx * h.mx + v.vy * h.my - v.c) > 0;
          const bool b = h.r * (h.vx * v.mx + h.vy * v.my - h.c) > 0;
          entry.kind =
              a ? (b ? CORNER_BOTTOM_RIGHT : CORNER_TOP_RIGHT) : (b ? CORNER_BOTTOM_LEFT : CORNER_TOP_LEFT);
        }
        entry.x = (fj.k * fi.dx - fi.k * fj.dx) / det;
        entry.y = (fj.k * fi.dy - fi.k * fj.dy) / det;
        const TrackLine& li = lines[i];
        const TrackLine& lj = lines[j];
        entry.gap =
            std::fmin(Distance(entry.x, entry.y, li.x0, li.y0), Distance(entry.x, entry.y, li.x1, li.y1)) +
            std::fmin(Distance(entry.x, entry.y, lj.x0, lj.y0), Distance(entry.x, entry.y, lj.x1, lj.y1));
      }
      candidate.corners[i][j] = entry;
      entry.orientation = -entry.orientation;
      candidate.corners[j][i] = entry;
    }
  }
  return 0;
}

int32_t FindBestQuad(QuadCandidate& candidate) {
  if (candidate.corners.size() != candidate.lines.size()) return QUAD_E_MODE;
  ChainSearch search(candidate);
  if (!search.Run()) return QUAD_E_MODE;
  candidate.score = search.bestTotal;
  // Closing corner (top-left), then bottom-left, bottom-right, top-right.
  const int order[4] = {4, 3, 2, 1};
  for (int k = 0; k < 4; ++k) {
    const QuadSearchNode& node = search.bestChain[order[k]];
    const CornerPair& entry = candidate.corners[node.lineA][node.lineB];
    candidate.quad.corners[3 - k] = {entry.x, entry.y};
  }
  return 0;
}

// ---- The stage -----------------------------------------------------------------

std::vector<AnalystSegment> TrackAnalyst::ExtractorSegments() const {
  std::vector<AnalystSegment> out;
  if (!extractor || extractor->segmentCount <= 0 || !extractor->segments) return out;
  out.reserve(static_cast<size_t>(extractor->segmentCount));
  for (int32_t i = 0; i < extractor->segmentCount; ++i) {
    const TrackPrimitive& s = extractor->segments[i];
    out.push_back({s.x0, s.y0, s.x1, s.y1, s.track, s.count});
  }
  return out;
}

void TrackAnalyst::GroupLines(QuadCandidate& candidate) { GroupLines(candidate, ExtractorSegments()); }

void TrackAnalyst::GroupLines(QuadCandidate& candidate, const std::vector<AnalystSegment>& segments) {
  ParamNode& analyze = owner->params.GetMember("Analyze");
  const int32_t minLength = analyze.GetMember("min_line_len").GetInt();
  const double maxDistance = analyze.GetMember("max_one_line_point_dist").GetDouble();
  std::vector<TrackLine>& lines = candidate.lines;

  for (const AnalystSegment& seg : segments) {
    if (seg.count < minLength) continue;
    const double sx0 = seg.x0, sy0 = seg.y0, sx1 = seg.x1, sy1 = seg.y1;
    bool joined = false;
    for (TrackLine& line : lines) {
      const double dSeg = LineDistance(sx0, sy0, line.x0, line.y0, line.x1, line.y1) +
                          LineDistance(sx1, sy1, line.x0, line.y0, line.x1, line.y1);
      const double dLine = LineDistance(line.x0, line.y0, sx0, sy0, sx1, sy1) +
                           LineDistance(line.x1, line.y1, sx0, sy0, sx1, sy1);
      // A segment or line whose ends coincide has no direction: its distance
      // is NaN and it joins nothing.
      if (std::isnan(dSeg) || std::isnan(dLine)) continue;
      const double d = std::fmin(dSeg, dLine);
      if (!(d < maxDistance)) continue;

      // Grow outwards only; each test sees the ends the earlier ones left.
      if (Along(line, sx0, sy0) < 0) line.x0 = sx0, line.y0 = sy0;
      if (Along(line, sx1, sy1) < 0) line.x0 = sx1, line.y0 = sy1;
      if (Along(line, sx0, sy0) > 1) line.x1 = sx0, line.y1 = sy0;
      if (Along(line, sx1, sy1) > 1) line.x1 = sx1, line.y1 = sy1;
      line.pointCount += seg.count;
      if (line.track != seg.track) {
        const int32_t old = line.track;
        for (TrackLine& other : lines)
          if (other.track == old) other.track = seg.track;
      }
      joined = true;
      break;
    }
    if (!joined) lines.push_back({sx0, sy0, sx1, sy1, seg.track, seg.count});
  }
}

int32_t TrackAnalyst::AddFrameLines(QuadCandidate& candidate) {
  if (owner->inputWidth <= 0 || owner->inputHeight <= 0) return IMG_E_ARGUMENT;
  const double f = owner->params.GetMember("scale").GetDouble() * owner->prescaleFactor;
  const double w = static_cast<int>(owner->inputWidth * f + 0.5);
  const double h = static_cast<int>(owner->inputHeight * f + 0.5);
  candidate.lines.push_back({0, 0, w, 0, kFrameTrack, 0});
  candidate.lines.push_back({w, 0, w, h, kFrameTrack, 0});
  candidate.lines.push_back({0, h, w, h, kFrameTrack, 0});
  candidate.lines.push_back({0, 0, 0, h, kFrameTrack, 0});
  return 0;
}

bool TrackAnalyst::AlphaAt(int32_t i, double* angle) {
  bool ok = false;
  *angle = owner->params.GetMember("Analyze").GetMember("alpha").GetItem(i).GetDouble(&ok);
  return ok;
}

int32_t TrackAnalyst::Run() { return Analyse(ExtractorSegments()); }

int32_t TrackAnalyst::Analyse(const std::vector<AnalystSegment>& segments) {
  const int32_t m = owner->params.GetMember("Analyze").GetMember("alpha").GetSize();
  candidates.assign(static_cast<size_t>(m) + 1, QuadCandidate());
  if (segments.empty()) return -8;

  GroupLines(candidates[0], segments);
  const int32_t frame = AddFrameLines(candidates[0]);
  if (frame < 0) return frame;
  for (int32_t k = 1; k <= m; ++k) {
    double angle = 0.0;
    if (!AlphaAt(k - 1, &angle)) return QUAD_E_MODE;
    RotateLines(&candidates[k].lines, candidates[0].lines, angle);
  }
  for (QuadCandidate& candidate : candidates) {
    BuildCornerTable(candidate);
    FindBestQuad(candidate);  // a frame without a chain keeps score 0
  }
  for (int32_t k = 1; k <= m; ++k) {
    double angle = 0.0;
    if (!AlphaAt(k - 1, &angle)) return QUAD_E_MODE;
    RotateQuad(&candidates[k], angle);
  }

  best = -1;
  double top = 0.0;
  for (size_t k = 0; k < candidates.size(); ++k) {
    if (candidates[k].score > top) {
      top = candidates[k].score;
      best = static_cast<int32_t>(k);
    }
  }
  return best < 0 ? QUAD_E_MODE : 0;
}

int32_t TrackAnalyst::Clear() {
  best = 0;
  const int32_t m = owner->params.GetMember("Analyze").GetMember("alpha").GetSize();
  candidates.assign(static_cast<size_t>(m) + 1, QuadCandidate());
  return 0;
}

Quad TrackAnalyst::GetBestQuad() const {
  if (best < 0 || static_cast<size_t>(best) >= candidates.size()) return Quad{};
  return candidates[best].quad;
}

int32_t TrackAnalyst::DrawDebug(hv::SFile* parent) {
  if (best < 0 || static_cast<size_t>(best) >= candidates.size()) return 0;
  static const char* const kTrackColours[13] = {"red",      "yellow", "blue",       "darkgreen", "lawngreen",
                                                "darkblue", "orange", "deeppink",   "firebrick", "orchid",
                                                "darkred",  "purple", "deepskyblue"};
  static const char* const kCornerColours[4] = {"red", "green", "blue", "yellow"};
  const double s = owner->params.GetMember("scale").GetDouble();
  const double f = owner->prescaleFactor;

  hv::SFile* image = SFileCreateChild(parent, "JpegFile", "canny_tracks");
  SFileSetAttribute(image, "xlink:href", "canny.tif");
  SFileSetSize(image, static_cast<float>(static_cast<int>(owner->inputWidth * f + 0.5)),
               static_cast<float>(static_cast<int>(owner->inputHeight * f + 0.5)));

  const QuadCandidate& candidate = candidates[best];
  hv::SFile* segm = SFileCreateChild(parent, "BixSegm2f", "segm");
  for (const TrackLine& line : candidate.lines) {
    const BixSegm2f item = {static_cast<float>(line.x0 / s), static_cast<float>(line.y0 / s),
                            static_cast<float>(line.x1 / s), static_cast<float>(line.y1 / s)};
    // Labels are track indices, never negative; the modulo keeps a stray
    // negative one inside the table all the same.
    const int colour = ((line.track % 13) + 13) % 13;
    const std::string style = std::string("stroke:") + kTrackColours[colour] + ";stroke-width:4";
    SFileAddItems(segm, &item, 1, style.c_str());
  }

  hv::SFile* corners = SFileCreateChild(parent, "BixPoint2f", "corners");
  for (int k = 0; k < 4; ++k) {
    const BixPoint2f point = {static_cast<float>(candidate.quad.corners[k].x / s),
                              static_cast<float>(candidate.quad.corners[k].y / s)};
    const std::string style = std::string("stroke:") + kCornerColours[k] + ";stroke-width:4" +
                              (k == 0 ? ";fill:purple" : ";fill:none");
    SFileAddItems(corners, &point, 1, style.c_str());
  }
  return 0;
}
