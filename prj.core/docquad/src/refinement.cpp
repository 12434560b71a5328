// The refinement stage: per-side strips of the full-resolution grey input,
// a line fitted in each, and the corners as intersections of the sides.
#include "refinement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "bix_file.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "bix_warp.h"
#include "canny.h"
#include "image_crop.h"
#include "quad_detector_impl.h"
#include "track_analyst.h"
#include "track_extractor.h"

namespace {

// Sides whose strip would not fit the int sizes of an image are refused.
constexpr double kMaxSideLength = 1 << 28;

// (x, y) mapped through the row-major homography m.
QuadPoint MapThrough(const double m[9], double x, double y) {
  const double w = m[6] * x + m[7] * y + m[8];
  return {(m[0] * x + m[1] * y + m[2]) / w, (m[3] * x + m[4] * y + m[5]) / w};
}

}  // namespace

bool IntersectSideLines(QuadPoint* corner, const double a[4], const double b[4]) {
  const double dax = a[0] - a[2], day = a[1] - a[3];
  const double dbx = b[0] - b[2], dby = b[1] - b[3];
  const double ka = a[0] * a[3] - a[2] * a[1];
  const double kb = b[0] * b[3] - b[2] * b[1];
  const double den = dbx * day - dax * dby;
  // No line (both ends one point) or parallel lines: no single intersection.
  if (den == 0.0 || !std::isfinite(den)) return false;
  const double x = (dax * kb - dbx * ka) / den;
  const double y = (day * kb - dby * ka) / den;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  *corner = {x, y};
  return true;
}

int32_t ExtractBorderStrip(BixImg* strip, double matrix[9], const BixImg* grey, const double side[4],
                           int32_t margin) {
  if (!strip || !matrix || !grey || !grey->pixels || margin <= 0) return IMG_E_ARGUMENT;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(side[i]) || std::fabs(side[i]) > kMaxSideLength) return IMG_E_ARGUMENT;
  const QuadPoint p0 = {side[0], side[1]}, p1 = {side[2], side[3]};
  const double length = std::hypot(p0.x - p1.x, p0.y - p1.y);
  // A side of length 0 has no direction to straighten.
  if (!(length > 0.0) || length > kMaxSideLength) return IMG_E_ARGUMENT;
  const int len = static_cast<int>(length + 0.5);

  const bool steep = std::fabs(p0.x - p1.x) <= std::fabs(p0.y - p1.y);
  // A is the upper end of a steep side, the left end of a flat one.
  const bool p1First = steep ? p1.y <= p0.y : p1.x <= p0.x;
  const QuadPoint a = p1First ? p1 : p0;
  const QuadPoint b = p1First ? p0 : p1;
  const double cosT = std::clamp((a.x - b.x) / std::hypot(a.x - b.x, a.y - b.y), -1.0, 1.0);
  const double t = std::acos(cosT);
  const double r = std::sqrt(2.0) * margin;
  const double s = std::fabs(std::sin(t)) * r;
  const double c = std::fabs(std::cos(t)) * r;

  Quad source{};
  double size[2];
  if (steep) {
    source = {{{a.x - s, a.y - c}, {a.x + s, a.y - c}, {b.x + s, b.y + c}, {b.x - s, b.y + c}}};
    size[0] = 2.0 * margin;
    size[1] = len + 2.0 * margin;
  } else {
    source = {{{a.x - s, a.y - c}, {b.x + s, b.y - c}, {b.x + s, b.y + c}, {a.x - s, a.y + c}}};
    size[0] = len + 2.0 * margin;
    size[1] = 2.0 * margin;
  }
  const double offset[2] = {0.0, 0.0};
  double m[9];
  // A failed transform would leave matrix as it was and the warp would cut
  // the wrong part of grey: refuse instead.
  const int32_t transform = QuadToRectTransform(m, source, size, offset);
  if (transform < 0) return transform;
  std::copy(m, m + 9, matrix);

  int32_t result = ImgCloneLayoutWithSize(strip, grey, static_cast<int>(size[0] + 0.5),
                                          static_cast<int>(size[1] + 0.5), 1);
  if (result < 0) return result;
  // The parts of the strip that lie outside grey keep this fill.
  if ((result = ImgFillZero(strip)) < 0) return result;
  result = ImgWarpPerspective(strip, grey, matrix, nullptr, INTERP_NEAREST);
  return result < 0 ? result : 0;
}

void Refinement::SetQuad(const Quad& quad) { inputQuad = quad; }

bool Refinement::StripParams(ParamNode* canny, ParamNode* parser) {
  const double sc = owner->params.GetMember("scale").GetDouble();
  const double prescale = owner->prescaleFactor;
  if (!(sc > 0.0 && std::isfinite(sc) && prescale > 0.0 && std::isfinite(prescale))) return false;
  ParamNode& tracks = owner->params.GetMember("Tracks");

  // The analysis ran at "scale" x prescaleFactor of the input; the strip is at
  // full resolution, so lengths and the smoothing grow accordingly.
  ParamNode edge = tracks.GetMember("Canny");
  edge.SetMember("close_wing", ParamNode(int32_t{0}));
  edge.SetMember("sigma", ParamNode(edge.GetMember("sigma").GetDouble() / sc));
  // No hysteresis: every component of the suppressed map stays.
  edge.SetMember("nIters", ParamNode(int32_t{0}));
  edge.SetMember("deltaMaxFactor", ParamNode(int32_t{0}));
  edge.SetMember("maxTrackSize", ParamNode(int32_t{0}));

  ParamNode segment = tracks.GetMember("Parser");
  const double minLength = segment.GetMember("min_track_length").GetInt() / prescale / sc + 0.5;
  const double clamped = std::clamp(minLength, 0.0, double(std::numeric_limits<int32_t>::max()));
  segment.SetMember("min_track_length", ParamNode(static_cast<int32_t>(clamped)));
  segment.SetMember("sgm_wing_length", ParamNode(segment.GetMember("sgm_wing_length").GetDouble() / sc));

  *canny = std::move(edge);
  *parser = std::move(segment);
  return true;
}

double Refinement::SideBand() {
  const double sc = owner->params.GetMember("scale").GetDouble();
  const double prescale = owner->prescaleFactor;
  const double tolerance =
      owner->params.GetMember("Analyze").GetMember("max_one_line_point_dist").GetDouble();
  const double band = tolerance / sc / prescale;
  return std::isfinite(band) && band > 0.0 ? band : 0.0;
}

int32_t Refinement::FitSide(double line[4], const BixImg* strip, const double matrix[9]) {
  TrackExtractor extractor(owner);
  ParamNode canny, parser;
  if (strip && strip->pixels && StripParams(&canny, &parser)) {
    BixImg edges{};
    BixImgGuard edgesGuard(&edges);
    // The edge map of the strip's single channel as the tracks stage makes
    // it for each colour channel. A failure leaves no segments.
    if (ImgCloneLayout(&edges, strip, 1) == 0 &&
        CannyEdges(&edges, strip, canny.GetMember("sigma").GetDouble(),
                   canny.GetMember("minThresh").GetDouble(), canny.GetMember("maxThresh").GetDouble(),
                   canny.GetMember("maxFactor").GetDouble(), canny.GetMember("nIters").GetInt(),
                   canny.GetMember("deltaMaxFactor").GetDouble(),
                   canny.GetMember("maxTrackSize").GetInt()) == 0 &&
        RemoveStaircaseCorners(&edges) == 0)
      extractor.ExtractSegments(&edges, parser);
  }

  TrackAnalyst analyst(owner, &extractor);
  QuadCandidate candidate;
  analyst.GroupLines(candidate);
  // The side runs along the strip's middle (a column of a tall strip, a row
  // of a wide one). Background texture beside the side (wood grain, a table
  // edge) can make lines longer than the side itself, because they run the
  // whole length of the strip; only lines whose ends stay within the
  // analysis's own line tolerance of the middle, rescaled to full
  // resolution, can be the side.
  const bool tall = strip && strip->height >= strip->width;
  const double middle = strip ? 0.5 * (tall ? strip->width : strip->height) : 0.0;
  const double band = SideBand();
  const auto nearMiddle = [&](double x, double y) { return std::fabs((tall ? x : y) - middle) <= band; };
  double strong[4] = {0.0, 0.0, 0.0, 0.0};
  int32_t most = 0;
  for (const TrackLine& l : candidate.lines) {
    if (band > 0.0 && !(nearMiddle(l.x0, l.y0) && nearMiddle(l.x1, l.y1))) continue;
    // The first of equally strong lines wins.
    if (l.pointCount > most) {
      most = l.pointCount;
      strong[0] = l.x0, strong[1] = l.y0, strong[2] = l.x1, strong[3] = l.y1;
    }
  }
  // Edge pixel (X, Y) of the strip stands for its centre, which is where the
  // warp sampled grey; mapping the corner (X, Y) instead would shift every
  // side by half a strip pixel towards the strip's origin. A side without a
  // line maps to a single point either way.
  const double c = most > 0 ? 0.5 : 0.0;
  const QuadPoint e0 = MapThrough(matrix, strong[0] + c, strong[1] + c);
  const QuadPoint e1 = MapThrough(matrix, strong[2] + c, strong[3] + c);
  line[0] = e0.x, line[1] = e0.y, line[2] = e1.x, line[3] = e1.y;
  return 0;
}

int32_t Refinement::Run() {
  const BixImg& original = owner->images.Get("original");
  if (!original.pixels || original.width <= 0 || original.height <= 0) return IMG_E_ARGUMENT;
  BixImg grey{};
  BixImgGuard greyGuard(&grey);
  int32_t result = ImgCloneLayoutWithChannels(&grey, &original, 1, 1);
  if (result < 0) return result;
  // Shrinking a view whose columns are the channel values by the channel
  // count averages the channels of each pixel.
  BixImg wide{};
  if ((result = ImgViewChannelsAsWidth(&wide, &original)) < 0) return result;
  if ((result = ImgResize(&grey, &wide, INTERP_NEAREST)) < 0) return result;

  for (int k = 0; k < 4; ++k) {
    const QuadPoint& from = inputQuad.corners[k];
    const QuadPoint& to = inputQuad.corners[(k + 3) % 4];
    const double side[4] = {from.x, from.y, to.x, to.y};
    double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    BixImg strip{};
    BixImgGuard stripGuard(&strip);
    // A side without a strip finds no line; its corners keep their places.
    ExtractBorderStrip(&strip, matrix, &grey, side, STRIP_MARGIN);
    if (owner->HasMode(QUAD_MODE_REPORT) && strip.pixels) {
      const std::string path = owner->ReportPath("border" + std::to_string(k) + ".tif");
      if (!path.empty()) ImgFileSaveDefault(path.c_str(), &strip, 0);
    }
    FitSide(sideLines[k], &strip, matrix);
  }

  Quad refined = inputQuad;
  for (int k = 0; k < 4; ++k) IntersectSideLines(&refined.corners[k], sideLines[k], sideLines[(k + 1) % 4]);
  outputQuad = refined;
  return 0;
}
