// The deskew step's measurement and rotation, on their own for the
// orientation step (which measures again after a quarter turn) and for tools
// that evaluate skew detection exactly as the conversion job performs it.
#ifndef QUIRE_STEPS_DESKEW_H
#define QUIRE_STEPS_DESKEW_H

#include "bixrectxt.h"
#include "imgaccess.h"

namespace Quire {

// Estimates with cut-offs the deskew step applies to them.
constexpr double kDeskewMinStrength = 0.3;  // weaker estimates are not trusted
constexpr double kDeskewMinAngle = 0.001;   // radians; smaller ones are not rotated by
// Evidence that the estimate rests on lines: at least this many line-like
// dips in the winning profile. Blank sheets with dust, specks, photo-like
// pages and the edge of a dark scanner strip show at most two (their
// strengths reach about 3 on small pages, well above the cut-off above);
// text shows one per line across the page, and a page on its side shows
// them when it is measured down the page.
constexpr int kDeskewMinLines = 3;
// Line strength one way at least this many times that of the other says
// which way the lines run. Text pages measured 2 to 80 times; pages without
// text lines come out about even.
constexpr double kLineRatio = 1.5;

// The skew of a page as the deskew step measures it.
struct SkewEstimate {
  bool measured = false;  // false: the page is too thin at the capped size
  double angle = 0.0;     // radians, positive for lines descending to the right
  double strength = 0.0;
  int lines = 0;          // line-like dips behind the estimate
};

// True when the step acts on the estimate: strong enough and resting on
// lines rather than on dust or grain.
bool TrustSkew(const SkewEstimate& estimate);

// Measures the skew of a grey image (one channel, 8-bit) of resolution dx x
// dy on a copy of at most 150 dpi (missing or unusable values count as 150,
// so such a page is measured at full size). The copy is reduced further, at
// the same scale on both axes, so that the Hough image never exceeds a fixed
// budget (about 120 MB); a page whose copy would then be under 16 pixels on
// a side is not measured (*out's measured stays false, result 0). Returns 0,
// -1 for an unusable image, or the code of the failing resize or detection.
int MeasureSkew(const BixImg* grey, double dx, double dy, SkewEstimate* out);

// MeasureSkew of the lines running down a grey image: measured on a copy
// turned by a quarter. The angle is the rotation that levels them, on the
// image as it is as well as on the image turned either way (a rotation and a
// quarter turn commute).
int MeasureSkewDown(const BixImg* grey, double dx, double dy, SkewEstimate* out);

// The copy MeasureSkewDown measures: *copy (an empty descriptor) receives a
// new image of width x height (at most grey's height x width), grey turned
// clockwise by a quarter and then reduced by ImgResize (area averaging) to
// that size. When it is smaller, grey is reduced first and only the reduced
// strips are laid out turned: the same bytes, without a turned copy at full
// size. The caller frees *copy (ImgFree), after a failure too. Returns 0, -1
// for unusable arguments, or the code of a failing allocation, resize or
// turn.
int TurnedSkewCopy(BixImg* copy, const BixImg* grey, int width, int height);

// MeasureSkew on the page's grey variant at its "xDpi" and "yDpi"; the page
// itself is not changed.
int EstimateSkew(BixImgAccess& page, SkewEstimate* out);

// The deskew step's decision, without rotating: *out receives the estimate
// across the page, or the one down it when the lines across are not to be
// trusted and those down it are (a page on its side);
// *trusted whether the step acts on it; and
// *across the strength measured across the page (0 when not measured).
// Returns 0, or the code of a failing measurement across the page (-4 for a
// page without any line direction).
int DecideSkew(BixImgAccess& page, SkewEstimate* out, bool* trusted, double* across);

// Rotates the page's current image (all channels) by angle radians, the
// uncovered corners filled with `fill` in every channel, and records "angle"
// = 0 with the reason "rotate".
int RotatePage(BixImgAccess& page, double angle, unsigned char fill);

}  // namespace Quire

#endif
