// The orientation step: turns the page upright by the quarter turns the
// orientation detector finds on its grey variant, when the evidence for them
// is clear. A page turned by a quarter is straightened again: its skew was
// measured across lines that ran down the page.
#include "steps/orient.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "bix_ops.h"
#include "bixrectxt.h"
#include "preprocess.h"
#include "steps/deskew.h"

namespace Quire {

namespace {

// Where the lines do not settle it, the text-direction stage decides when it
// agrees with the way the lines lean and is at least this confident (its
// confidence runs 0..99; on dense text it is often below 10).
constexpr int kConfidentDirection = 20;
// The recogniser's half-turn vote counts when this many components voted
// upright or upside down, no more voted for neither, and the winning class
// has at least this many times the votes of the other.
constexpr int kMinVotes = 8;
constexpr double kVoteRatio = 2.5;

double Strength(const SkewEstimate& e) { return e.measured ? std::fabs(e.strength) : 0.0; }

// The text direction the lines show: 0 across, 1 down, -1 unclear.
int LineDirection(double across, const SkewEstimate& down) {
  if (TrustSkew(down) && Strength(down) >= kLineRatio * across) return 1;
  if (across >= kLineRatio * Strength(down)) return 0;
  return -1;
}

// True when the votes decide between upright and upside down.
bool VotesDecide(const int votes[3]) {
  const int up = votes[1], down = votes[2];
  return up + down >= kMinVotes && votes[0] <= up + down &&
         std::max(up, down) >= kVoteRatio * std::min(up, down);
}

}  // namespace

// Memory running out anywhere in the step, in an image or a list, is
// IMG_E_ALLOC: the page fails rather than going on in the turn it had.
int OrientImageWithTurn(BixImgAccess& page, int* quarters) try {
  *quarters = -1;
  // Only pages whose skew the deskew step trusted are oriented: on the others
  // the text lines are too unclear for the detector.
  if (page.getPropertyValues("angle").empty()) return IMG_OK;
  BixImg* grey = page.getImage(TYP_UINT8, 1);
  BixImg* current = page.image();
  if (!grey || !grey->pixels || !current || !current->pixels)
    return page.outOfMemory() ? IMG_E_ALLOC : IMG_E_ARGUMENT;
  const double dx = page.getProperty("xDpi", 150.0);
  const double dy = page.getProperty("yDpi", 150.0);

  // Line evidence across the page (the deskew step's strength, or measured
  // now when the step did not record one) and down it (measured on the page
  // turned by a quarter; also the skew such a page has once it is turned).
  double across = page.getProperty("skewStrength", -1.0);
  int res;
  if (across < 0) {
    SkewEstimate level;
    if ((res = MeasureSkew(grey, dx, dy, &level)) < 0 && res != IMG_E_FAILURE) return res;
    across = level.measured ? std::fabs(level.strength) : 0.0;
  }
  SkewEstimate down;
  // A page without any line direction this way measures nothing.
  if ((res = MeasureSkewDown(grey, dx, dy, &down)) < 0 && res != IMG_E_FAILURE) return res;
  // Where the lines and the text-direction stage disagree, the lines win:
  // the stage works on a 50-dpi copy in which thin or dense text fades.
  const int direction = LineDirection(across, down);

  OrientEvidence evidence{};
  if ((res = DetectOrientationEvidence(&evidence, grey, dx, dy, direction)) < 0) return res;
  // Abstain (the page keeps its turn) on weak or split evidence: no clear
  // line direction and a stage that is hesitant or goes against the lines'
  // leaning, or too few character-sized components voting, or votes split
  // between upright and upside down.
  const int leaning = Strength(down) > across ? 1 : 0;
  const bool directionClear =
      direction >= 0 || (evidence.direction == leaning && evidence.confidence >= kConfidentDirection);
  const bool decided = directionClear && VotesDecide(evidence.votes);
  const int turn = decided ? evidence.result.orientation & 3 : -1;
  if (turn >= 1) {
    BixImg turned{};
    BixImgGuard turnedGuard(&turned);
    res = (turn == 2) ? ImgCloneLayout(&turned, current, 1) : ImgCloneLayoutTransposed(&turned, current, 1);
    if (res < 0) return res;
    if ((res = ImgRotateQuarters(&turned, current, turn)) < 0) return res;
    page.adoptImage(&turned, "orientation");
  }
  *quarters = turn;
  // Lines running down the page: the deskew step measured across them, and
  // the skew measured above on the page turned by a quarter is the one to
  // correct, whether the page is now turned either way or (votes undecided)
  // not at all, since a rotation and a quarter turn commute. The corners are
  // filled white: margin patching has run.
  if (direction == 1 && std::fabs(down.angle) >= kDeskewMinAngle) {
    page.setProperty("angle", down.angle, "rotate");
    if ((res = RotatePage(page, down.angle, 255)) < 0) return res;
  }
  return IMG_OK;
} catch (const std::bad_alloc&) {
  return IMG_E_ALLOC;
}

int OrientImage(BixImgAccess& page) {
  int quarters = 0;
  return OrientImageWithTurn(page, &quarters);
}

}  // namespace Quire
