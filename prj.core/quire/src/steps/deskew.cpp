// The deskew step: estimate the page's skew on a copy of at most 150 dpi and
// turn the whole page straight by it, when the estimate rests on lines.
#include "steps/deskew.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <log4cplus/loggingmacros.h>

#include "bix_ops.h"
#include "bix_resize.h"
#include "bix_warp.h"
#include "logging.h"
#include "preprocess.h"

namespace Quire {

namespace {

// Skew is measured at this resolution or below: enough for text lines, and
// the Hough image stays small.
constexpr double kSkewDpi = 150.0;
// The Hough image of a w x h copy has (2w - 1) x (w + h) elements, a float
// and a byte each while the profiles are scored: its size grows with the
// square of the width. A copy above this many elements is reduced further
// (about 120 MB at the peak); at 150 dpi that only happens to pages about
// 16 inches wide or wider.
constexpr double kMaxHoughElements = 24e6;
// A copy thinner than this holds no line whose slope means anything.
constexpr int kMinSkewSide = 16;
constexpr const char* kReason = "rotate";

// The size of one axis at kSkewDpi, never larger than it is. A missing,
// non-positive or non-numeric resolution counts as kSkewDpi (full size).
int SkewSize(int size, double dpi) {
  if (!(dpi > 0.0) || !std::isfinite(dpi)) dpi = kSkewDpi;
  const double scaled = size * kSkewDpi / dpi + 0.5;
  if (scaled >= size) return size;
  return std::max(1, static_cast<int>(scaled));
}

double HoughElements(int width, int height) { return (2.0 * width - 1.0) * (double(width) + height); }

}  // namespace

bool TrustSkew(const SkewEstimate& estimate) {
  return estimate.measured && std::fabs(estimate.strength) >= kDeskewMinStrength &&
         estimate.lines >= kDeskewMinLines;
}

int MeasureSkew(const BixImg* grey, double dx, double dy, SkewEstimate* out) {
  if (grey == nullptr || grey->pixels == nullptr || out == nullptr) return IMG_E_ARGUMENT;
  *out = SkewEstimate();
  int width = SkewSize(grey->width, dx);
  int height = SkewSize(grey->height, dy);
  const double elements = HoughElements(width, height);
  if (elements > kMaxHoughElements) {
    // The same scale on both axes keeps every slope as it is. The element
    // count falls with the square of the scale; rounding down keeps it under.
    const double scale = std::sqrt(kMaxHoughElements / elements);
    width = std::max(1, static_cast<int>(width * scale));
    height = std::max(1, static_cast<int>(height * scale));
  }
  if (width < kMinSkewSide || height < kMinSkewSide) {
    log4cplus::Logger logger;
    ConfigureLogger(logger, "quire.processor");
    LOG4CPLUS_DEBUG(logger, "The skew of a " << grey->width << " x " << grey->height
                                             << " page is not measured: a copy of " << width << " x " << height
                                             << " pixels holds no meaningful line");
    return IMG_OK;
  }
  BixImg small{};
  BixImgGuard smallGuard(&small);
  const BixImg* measured = grey;
  if (width != grey->width || height != grey->height) {
    int res = ImgCloneLayoutWithSize(&small, grey, width, height, 1);
    if (res < 0) return res;
    if ((res = ImgResize(&small, grey, INTERP_NEAREST)) < 0) return res;
    measured = &small;
  }
  SkewEvidence evidence{};
  const int res = DetectSkewEvidence(&evidence, measured);
  if (res < 0) return res;
  out->measured = true;
  out->angle = evidence.angle;
  out->strength = evidence.strength;
  out->lines = evidence.lines;
  return IMG_OK;
}

int MeasureSkewDown(const BixImg* grey, double dx, double dy, SkewEstimate* out) {
  if (grey == nullptr || grey->pixels == nullptr || out == nullptr) return IMG_E_ARGUMENT;
  BixImg sideways{};
  BixImgGuard sidewaysGuard(&sideways);
  int res = ImgCloneLayoutTransposed(&sideways, grey, 1);
  if (res < 0) return res;
  if ((res = ImgRotateQuarters(&sideways, grey, 1)) < 0) return res;
  return MeasureSkew(&sideways, dy, dx, out);
}

int EstimateSkew(BixImgAccess& page, SkewEstimate* out) {
  const BixImg* grey = page.getImage(TYP_UINT8, 1);
  if (grey == nullptr || grey->pixels == nullptr) return IMG_E_ARGUMENT;
  return MeasureSkew(grey, page.getProperty<double>("xDpi", kSkewDpi), page.getProperty<double>("yDpi", kSkewDpi),
                     out);
}

int RotatePage(BixImgAccess& page, double angle, unsigned char fill) {
  const BixImg* current = page.image();
  if (current == nullptr || current->pixels == nullptr) return IMG_E_ARGUMENT;
  // A positive angle means lines descending to the right; ImgRotate turns
  // the picture counter-clockwise for a positive angle, which levels them.
  BixImg rotated{};
  BixImgGuard rotatedGuard(&rotated);
  int res = ImgCloneLayout(&rotated, current, 1);
  if (res < 0) return res;
  unsigned char corners[8];
  std::memset(corners, fill, sizeof corners);
  if ((res = ImgRotate(&rotated, current, angle, corners, INTERP_NEAREST)) < 0) return res;
  page.setProperty("angle", 0, kReason);
  page.adoptImage(&rotated, kReason);
  return IMG_OK;
}

int DecideSkew(BixImgAccess& page, SkewEstimate* out, bool* trusted, double* across) {
  *trusted = false;
  *across = 0.0;
  int res = EstimateSkew(page, out);
  if (res < 0) return res;
  // A page too thin to measure at the capped size is not measured the other
  // way either: along such a strip nothing runs that could be a text line.
  if (!out->measured) return IMG_OK;
  *across = std::fabs(out->strength);
  if (TrustSkew(*out)) {
    *trusted = true;
    return IMG_OK;
  }
  // Lines running down the page (a page on its side) show little across
  // it: measured the other way, they give the skew to correct.
  SkewEstimate down;
  res = MeasureSkewDown(page.getImage(TYP_UINT8, 1), page.getProperty<double>("xDpi", kSkewDpi),
                        page.getProperty<double>("yDpi", kSkewDpi), &down);
  if (res < 0 && res != IMG_E_FAILURE) return res;
  // A page without lines either way (blank, dust, specks, a picture) is left
  // alone.
  if (res == IMG_OK && TrustSkew(down)) {
    *out = down;
    *trusted = true;
  }
  return IMG_OK;
}

int DeskewImage(BixImgAccess& page) {
  const BixImg* current = page.image();
  if (current == nullptr || current->pixels == nullptr) return IMG_E_ARGUMENT;
  SkewEstimate estimate;
  bool trusted = false;
  double across = 0.0;
  int res = DecideSkew(page, &estimate, &trusted, &across);
  if (res < 0) return res;
  // An untrusted estimate leaves the page's pixels and records no angle, so
  // that the steps that need a trusted skew leave the page alone too.
  if (!trusted) return IMG_OK;
  // The estimate is trusted: margin patching and orientation rely on the
  // page having an angle, also when it is too small to rotate by. The
  // strength across the page goes with it: the orientation step weighs it
  // against the lines running down the page.
  page.setProperty("angle", estimate.angle, kReason);
  page.setProperty("skewStrength", across, kReason);
  // Level text measures a little above zero (half a pixel over the width),
  // below the rotation cut-off.
  if (std::fabs(estimate.angle) < kDeskewMinAngle) return IMG_OK;
  // Uncovered corners black, as scanners leave them; margin patching paints
  // them white.
  return RotatePage(page, estimate.angle, 0);
}

}  // namespace Quire
