// The refinement stage: fits the four sides of a found quad again on the
// full-resolution input. For each side a straightened strip of the grey input
// around the side is cut out, the edge detector and the segment extraction
// run on it with their parameters rescaled to full resolution, the segments
// are grouped into lines as the analysis groups them, and the strongest line
// is mapped back into the input. The refined corners are the intersections
// of neighbouring sides.
#ifndef DOCQUAD_REFINEMENT_H
#define DOCQUAD_REFINEMENT_H

#include "docquad.h"
#include "sub_system.h"

// The half-width m of every border strip, in input pixels.
constexpr int32_t STRIP_MARGIN = 50;

class Refinement : public SubSystem {
 public:
  explicit Refinement(QuadDetectorImpl* owner) : SubSystem(owner) {}

  // Refines inputQuad on the stored "original" (three channels, 8-bit
  // unsigned) into outputQuad.
  //   - grey = the mean of the channels of "original";
  //   - side k runs from corner k to corner (k + 3) mod 4: side 0 =
  //     (corner 0, corner 3), side 1 = (corner 1, corner 0), ...; each side
  //     gets a strip (ExtractBorderStrip, margin STRIP_MARGIN) and a fitted
  //     line (FitSide) in sideLines[k]; with "report" in "Mode" and a report
  //     folder the strips are written as "border0.tif" .. "border3.tif";
  //   - corner k of outputQuad = the intersection of sides k and
  //     (k + 1) mod 4.
  // Returns 0, or the image library's code when the grey image cannot be
  // made ("original" missing or unsuitable, no memory); outputQuad is then
  // left as it was.
  // Notes: a corner whose two side lines do not intersect in one finite point
  // (a side without a line, or parallel sides) keeps its input corner, so
  // outputQuad is always finite when inputQuad is.
  int32_t Run() override;
  int32_t DrawDebug(hv::SFile*) override { return ReturnNotSupported(); }
  int32_t Snap() override { return ReturnNotSupported(); }
  int32_t Clear() override { return ReturnNotSupported(); }

  void SetQuad(const Quad& quad);
  Quad GetQuad() const { return outputQuad; }

  // line = the strongest line found in the strip, in grey (input) pixels:
  // both ends of the strip line mapped through matrix (strip pixel -> grey
  // point, as ExtractBorderStrip gives it).
  //   strip   one channel of 8-bit values (a strip without pixels or of
  //           another type finds no line).
  //   matrix  row-major 3 x 3 homography from strip to grey coordinates.
  // Edges: Canny on the strip with Tracks/Canny, "sigma" divided by "scale",
  // no closing and no hysteresis. Segments: Tracks/Parser with
  // "min_track_length" = (int)(its value / prescaleFactor / scale + 0.5) and
  // "sgm_wing_length" divided by "scale". Lines: the analysis's grouping
  // (Analyze/min_line_len, Analyze/max_one_line_point_dist). The side is the
  // first line with the greatest point count above 0; without one the strip
  // line is (0, 0, 0, 0), whose image is one point (a degenerate line).
  // Only lines whose both ends lie within SideBand() strip pixels of the
  // strip's middle column (a tall strip) or middle row (a wide strip) take
  // part: beside the side, background texture that runs the whole length of
  // the strip can give longer lines than the side itself.
  // Returns 0.
  int32_t FitSide(double line[4], const BixImg* strip, const double matrix[9]);

  // The edge and segment parameters FitSide uses: deep copies of Tracks/Canny
  // and Tracks/Parser rescaled as described there. false (nothing written)
  // when "scale" or prescaleFactor is not a positive finite number, which
  // would make the rescaled values infinite.
  // The largest distance of a side's line from the strip's middle:
  // Analyze/max_one_line_point_dist (the analysis's tolerance for points of
  // one line) divided by "scale" and prescaleFactor, in full-resolution
  // pixels. 0 (no limit) when that is not a positive finite number.
  double SideBand();
  bool StripParams(ParamNode* canny, ParamNode* parser);

  Quad inputQuad{};
  Quad outputQuad{};
  // The fitted line of each side {x0, y0, x1, y1}, input pixels.
  double sideLines[4][4] = {};
};

// Cuts a straightened strip of grey around the side (x0, y0, x1, y1):
//   - a steep side (|dx| <= |dy|) becomes the strip's middle column, its
//     upper end at the top, size (2m, len + 2m);
//   - a flat side becomes the middle row, its left end at the left, size
//     (len + 2m, 2m);
// with len = (int)(side length + 0.5). The source quad reaches sqrt(2) m
// from the side, split between the axes by the side's angle.
//   strip   receives newly allocated pixels (grey's layout and type); it must
//           not hold pixels. The caller frees them.
//   matrix  receives the homography from strip pixels to grey points.
//   grey    the image to cut from, with pixels.
//   margin  m, positive.
// Returns 0; -1 for a null strip, matrix or grey, grey without pixels, a
// margin that is not positive, a side of length 0 or with non-finite or
// absurdly large coordinates (no strip is made then and matrix is left as it
// was); -4 when the source quad is degenerate; or the image library's code
// (allocation, warp).
// Notes: the strip is cleared to 0 before the warp, so the parts whose source
// lies outside grey are black instead of unwritten memory.
int32_t ExtractBorderStrip(BixImg* strip, double matrix[9], const BixImg* grey, const double side[4],
                           int32_t margin);

// *corner = the intersection of the infinite lines a and b ({x0, y0, x1, y1}
// each). false (corner untouched) when there is none in one finite point:
// a line is a single point, the lines are parallel, or a coordinate is not
// finite.
bool IntersectSideLines(QuadPoint* corner, const double a[4], const double b[4]);

#endif  // DOCQUAD_REFINEMENT_H
