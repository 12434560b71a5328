// The analysis stage: finds the document quad among the lines of the
// extracted segments.
//
// Collinear segments are merged into lines, the four borders of the analysis
// image are added as lines of their own, and every closed chain of four lines
// that turns through a top-left, top-right, bottom-right and bottom-left
// corner is scored. The search runs on the unrotated lines and on copies
// turned by each angle of Analyze/alpha; the best chain of all frames wins.
// Everything here is in pixels of the analysis image ("scaled").
#ifndef DOCQUAD_TRACK_ANALYST_H
#define DOCQUAD_TRACK_ANALYST_H

#include <stdint.h>

#include <vector>

#include "docquad.h"
#include "sub_system.h"

class TrackExtractor;

// The track label of the four frame lines.
constexpr int32_t kFrameTrack = 128;

// What the analysis reads of one straight segment of the tracks stage.
struct AnalystSegment {
  int32_t x0, y0, x1, y1;  // pixel ends
  int32_t track;           // index of the track it was cut from
  int32_t count;           // number of track points it covers
};

// A line made of merged segments (or a frame line). Steep when
// |y0 - y1| > |x0 - x1|, flat otherwise.
struct TrackLine {
  double x0, y0, x1, y1;
  int32_t track;       // group label; kFrameTrack for the frame lines
  int32_t pointCount;  // track points of the merged segments; 0 for frame lines
};

enum CornerKind : int32_t {
  CORNER_NONE = -1,
  CORNER_TOP_LEFT = 0,
  CORNER_TOP_RIGHT = 1,
  CORNER_BOTTOM_RIGHT = 2,
  CORNER_BOTTOM_LEFT = 3
};

// Corner table entry for lines i and j.
struct CornerPair {
  double x, y;          // intersection; line i's midpoint on the diagonal; 0 when parallel
  double gap;           // distance of the intersection to the nearer end of each line, summed
  int32_t kind;         // CornerKind
  int32_t orientation;  // +1 i steep and j flat, -1 the reverse, 0 otherwise
};

// One search frame.
struct QuadCandidate {
  Quad quad{};  // the best quad, turned back to the analysis image; zero when none
  double score = 0.0;
  std::vector<TrackLine> lines;
  std::vector<std::vector<CornerPair>> corners;  // n x n over lines
};

// One corner of a chain under search: the two lines that form it, the step
// (the corner kind, 4 for the closing corner) and its score.
struct QuadSearchNode {
  int32_t lineA;
  int32_t lineB;
  int32_t step;
  double score;
};

class TrackAnalyst : public SubSystem {
 public:
  TrackAnalyst(QuadDetectorImpl* owner, TrackExtractor* extractor) : SubSystem(owner), extractor(extractor) {}

  // The analysis of the tracks stage's segments: 0 with a best quad; -8 no
  // segments; -1 no input size known (no non-prescaled input prepared); -7 an
  // Analyze/alpha item that is not a double, or no chain scoring above 0.
  int32_t Run() override;
  // Run on the given segments instead of the tracks stage's.
  int32_t Analyse(const std::vector<AnalystSegment>& segments);
  // Adds the best candidate's lines and corners to a debug scene; always 0.
  int32_t DrawDebug(hv::SFile* parent) override;
  int32_t Snap() override { return ReturnNotSupported(); }
  // best = 0 and (size of Analyze/alpha) + 1 empty candidates; 0.
  int32_t Clear() override;

  // The winning candidate's quad in analysis-image pixels (top-right,
  // bottom-right, bottom-left, top-left); all zero when there is none.
  Quad GetBestQuad() const;

  // Appends to candidate.lines the lines merged from the tracks stage's
  // segments (or from the given ones): segments of at least
  // Analyze/min_line_len points; a segment joins the first line whose
  // distance to it is below Analyze/max_one_line_point_dist, which then grows
  // outwards to cover it and takes the segment's track as the label of its
  // whole group.
  void GroupLines(QuadCandidate& candidate);
  void GroupLines(QuadCandidate& candidate, const std::vector<AnalystSegment>& segments);
  // Appends the four borders of the analysis image; -1 (nothing added) when
  // no input size is known, else 0.
  int32_t AddFrameLines(QuadCandidate& candidate);

  std::vector<QuadCandidate> candidates;
  int32_t best = 0;

 private:
  // The tracks stage's segments in the form the analysis reads.
  std::vector<AnalystSegment> ExtractorSegments() const;
  // Item i of Analyze/alpha; false when it is not a double.
  bool AlphaAt(int32_t i, double* angle);

  TrackExtractor* extractor;
};

// dst = src with both ends of every line turned by angle (radians) about the
// origin: x' = x cos a - y sin a, y' = x sin a + y cos a. Returns 0.
int32_t RotateLines(std::vector<TrackLine>* dst, const std::vector<TrackLine>& src, double angle);
// Turns the candidate's four corners by -angle about the origin. Returns 0.
int32_t RotateQuad(QuadCandidate* candidate, double angle);
// Fills candidate.corners: intersection, gap, corner kind (judged against
// the reference point (-200, -200) above and left of the image) and
// orientation for every pair of lines. Returns 0.
int32_t BuildCornerTable(QuadCandidate& candidate);
// Depth-first search over the chains top-left -> top-right -> bottom-right ->
// bottom-left -> top-left. A corner scores the point count of its scored
// line minus its gap, times 1.5 when both lines share a track. The best
// total above 0 sets candidate.quad (top-right, bottom-right, bottom-left,
// top-left) and candidate.score and gives 0; without one -7 and the candidate
// is left as it was. Ties go to the chain closed first.
int32_t FindBestQuad(QuadCandidate& candidate);

#endif  // DOCQUAD_TRACK_ANALYST_H
