// The deskew step: estimate the page's skew on a copy of at most 150 dpi and
// turn the whole page straight by it.
#include "steps/deskew.h"

#include <algorithm>
#include <cmath>

#include "bix_resize.h"
#include "bix_warp.h"
#include "bixrectxt.h"
#include "preprocess.h"

namespace Quire {

namespace {

// Skew is measured at this resolution or below: enough for text lines, and
// the Hough image stays small.
constexpr double kSkewDpi = 150.0;
constexpr const char* kReason = "rotate";

// The size of one axis at kSkewDpi, never larger than it is. A missing,
// non-positive or non-numeric resolution counts as kSkewDpi (full size).
int SkewSize(int size, double dpi) {
  if (!(dpi > 0.0) || !std::isfinite(dpi)) dpi = kSkewDpi;
  const double scaled = size * kSkewDpi / dpi + 0.5;
  if (scaled >= size) return size;
  return std::max(1, static_cast<int>(scaled));
}

}  // namespace

int EstimateSkew(BixImgAccess& page, double* angle, double* strength) {
  const BixImg* grey = page.getImage(TYP_UINT8, 1);
  if (grey == nullptr || grey->pixels == nullptr) return IMG_E_ARGUMENT;
  const double dx = page.getProperty<double>("xDpi", kSkewDpi);
  const double dy = page.getProperty<double>("yDpi", kSkewDpi);

  BixImg small{};
  BixImgGuard smallGuard(&small);
  const BixImg* measured = grey;
  const int width = SkewSize(grey->width, dx);
  const int height = SkewSize(grey->height, dy);
  if (width != grey->width || height != grey->height) {
    int res = ImgCloneLayoutWithSize(&small, grey, width, height, 1);
    if (res < 0) return res;
    if ((res = ImgResize(&small, grey, INTERP_NEAREST)) < 0) return res;
    measured = &small;
  }
  return DetectSkewImage(angle, strength, measured, 0);
}

int DeskewImage(BixImgAccess& page) {
  const BixImg* current = page.image();
  if (current == nullptr || current->pixels == nullptr) return IMG_E_ARGUMENT;
  double angle = 0.0;
  double strength = 0.0;
  int res = EstimateSkew(page, &angle, &strength);
  if (res < 0) return res;
  if (std::fabs(strength) < kDeskewMinStrength) return IMG_OK;
  // The estimate is trusted: margin patching and orientation rely on the
  // page having an angle, also when it is too small to rotate by.
  page.setProperty("angle", angle, kReason);
  // Level text measures a little above zero (half a pixel over the width),
  // below the rotation cut-off.
  if (std::fabs(angle) < kDeskewMinAngle) return IMG_OK;

  // A positive angle means lines descending to the right; ImgRotate turns
  // the picture counter-clockwise for a positive angle, which levels them.
  BixImg rotated{};
  BixImgGuard rotatedGuard(&rotated);
  if ((res = ImgCloneLayout(&rotated, current, 1)) < 0) return res;
  const unsigned char black[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if ((res = ImgRotate(&rotated, current, angle, black, INTERP_NEAREST)) < 0) return res;
  page.setProperty("angle", 0, kReason);
  page.setImage(&rotated, kReason);
  return IMG_OK;
}

}  // namespace Quire
