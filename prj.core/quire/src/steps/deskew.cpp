// The deskew step: estimate the page's skew on a copy of at most 150 dpi and
// turn the whole page straight by it, when the estimate rests on lines.
#include "steps/deskew.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

// The size of the measuring copy of a width x height image of resolution dx
// x dy in *copyWidth x *copyHeight; false (logged) when that copy is too thin
// to measure.
bool MeasuringSize(int width, int height, double dx, double dy, int* copyWidth, int* copyHeight) {
  int w = SkewSize(width, dx);
  int h = SkewSize(height, dy);
  const double elements = HoughElements(w, h);
  if (elements > kMaxHoughElements) {
    // The same scale on both axes keeps every slope as it is. The element
    // count falls with the square of the scale; rounding down keeps it under.
    const double scale = std::sqrt(kMaxHoughElements / elements);
    w = std::max(1, static_cast<int>(w * scale));
    h = std::max(1, static_cast<int>(h * scale));
  }
  *copyWidth = w;
  *copyHeight = h;
  if (w >= kMinSkewSide && h >= kMinSkewSide) return true;
  log4cplus::Logger logger;
  ConfigureLogger(logger, "quire.processor");
  LOG4CPLUS_DEBUG(logger, "The skew of a " << width << " x " << height << " page is not measured: a copy of "
                                           << w << " x " << h << " pixels holds no meaningful line");
  return false;
}

int Detect(const BixImg* measured, SkewEstimate* out) {
  SkewEvidence evidence{};
  const int res = DetectSkewEvidence(&evidence, measured);
  if (res < 0) return res;
  out->measured = true;
  out->angle = evidence.angle;
  out->strength = evidence.strength;
  out->lines = evidence.lines;
  return IMG_OK;
}

// How the resize groups n rows (or columns) into nd: start[k] is the first
// source index of destination k, start[nd] = n. Source index i goes to the
// destination whose extent holds its centre, trunc((i + 0.5) x nd / n), in
// the resize's own double arithmetic (it compares each next index's
// destination), so the groups are exactly the resize's.
std::vector<int32_t> ReductionGroups(int n, int nd) {
  std::vector<int32_t> start(size_t(nd) + 1, n);
  const double r = double(nd) / n;
  int c = 0;
  start[0] = 0;
  for (int i = 0; i < n && c < nd; ++i) {
    const int d = int((i + 1.5) * r);
    if (d != c) start[size_t(c) + 1] = i + 1;
    c = d;
  }
  return start;
}

// Rows of the unturned page reduced in one go: enough to stream both passes
// through small buffers.
constexpr int kStripRows = 64;

// copy (width x height, at most src's height x width) = src reduced with the
// columns averaged (and rounded) before the rows, the order in which
// ImgResize reduces the transposed src, then transposed. rows holds the
// groups of src's rows (ReductionGroups of src's height into copy's width).
// The rows go through in strips of whole groups: a strip's columns are
// reduced into one small buffer, its rows into another, and that is
// transposed into its columns of copy. A direction that is not reduced
// passes through as a copy.
int ReduceThenTranspose(BixImg* copy, const BixImg* src, const std::vector<int32_t>& rows) {
  BixImg mid{}, reduced{};
  BixImgGuard midGuard(&mid), reducedGuard(&reduced);
  const int groups = copy->width;
  int most = 1;
  for (int c = 0; c < groups; ++c) most = std::max(most, rows[size_t(c) + 1] - rows[size_t(c)]);
  int res = ImgCloneLayoutWithSize(&mid, copy, copy->height, std::max(kStripRows, most), 1);
  if (res < 0) return res;
  if ((res = ImgCloneLayout(&reduced, &mid, 1)) < 0) return res;
  for (int c0 = 0; c0 < groups;) {
    const int r0 = rows[size_t(c0)];
    int c1 = c0 + 1;
    while (c1 < groups && rows[size_t(c1) + 1] - r0 <= mid.height) ++c1;
    const int n = rows[size_t(c1)] - r0;
    BixImg in{}, strip{}, out{}, columns{};
    if ((res = ImgViewRegion(&in, src, 0, r0, src->width, n, 1)) < 0) return res;
    if ((res = ImgViewRegion(&strip, &mid, 0, 0, mid.width, n, 1)) < 0) return res;
    if ((res = ImgResize(&strip, &in, INTERP_NEAREST)) < 0) return res;
    // The strip's rows reduce in one call when the resize groups them as it
    // groups them within the whole page; otherwise group by group.
    const std::vector<int32_t> local = ReductionGroups(n, c1 - c0);
    bool same = true;
    for (int c = c0; same && c <= c1; ++c) same = local[size_t(c - c0)] == rows[size_t(c)] - r0;
    if ((res = ImgViewRegion(&out, &reduced, 0, 0, reduced.width, c1 - c0, 1)) < 0) return res;
    if (same) {
      if ((res = ImgResize(&out, &strip, INTERP_NEAREST)) < 0) return res;
    } else {
      for (int c = c0; c < c1; ++c) {
        BixImg group{}, row{};
        const int first = rows[size_t(c)] - r0, count = rows[size_t(c) + 1] - rows[size_t(c)];
        if ((res = ImgViewRegion(&group, &strip, 0, first, strip.width, count, 1)) < 0) return res;
        if ((res = ImgViewRegion(&row, &out, 0, c - c0, out.width, 1, 1)) < 0) return res;
        if ((res = ImgResize(&row, &group, INTERP_NEAREST)) < 0) return res;
      }
    }
    if ((res = ImgViewRegion(&columns, copy, c0, 0, c1 - c0, copy->height, 1)) < 0) return res;
    if ((res = ImgTranspose(&columns, &out)) < 0) return res;
    c0 = c1;
  }
  return IMG_OK;
}

}  // namespace

bool TrustSkew(const SkewEstimate& estimate) {
  return estimate.measured && std::fabs(estimate.strength) >= kDeskewMinStrength &&
         estimate.lines >= kDeskewMinLines;
}

int MeasureSkew(const BixImg* grey, double dx, double dy, SkewEstimate* out) {
  if (grey == nullptr || grey->pixels == nullptr || out == nullptr) return IMG_E_ARGUMENT;
  *out = SkewEstimate();
  int width = 0, height = 0;
  if (!MeasuringSize(grey->width, grey->height, dx, dy, &width, &height)) return IMG_OK;
  BixImg small{};
  BixImgGuard smallGuard(&small);
  const BixImg* measured = grey;
  if (width != grey->width || height != grey->height) {
    int res = ImgCloneLayoutWithSize(&small, grey, width, height, 1);
    if (res < 0) return res;
    if ((res = ImgResize(&small, grey, INTERP_NEAREST)) < 0) return res;
    measured = &small;
  }
  return Detect(measured, out);
}

int TurnedSkewCopy(BixImg* copy, const BixImg* grey, int width, int height) {
  if (copy == nullptr || grey == nullptr || grey->pixels == nullptr || width < 1 || height < 1 ||
      width > grey->height || height > grey->width)
    return IMG_E_ARGUMENT;
  int res = ImgCloneLayoutWithSize(copy, grey, width, height, 1);
  if (res < 0) return res;
  // At full size the copy is the turned page itself.
  if (width == grey->height && height == grey->width) return ImgRotateQuarters(copy, grey, 1);
  // Row y of the turned page is column y of the page and its column x is row
  // h - 1 - x: the turned page is the transposition of the page read upside
  // down, a view. Its reduction (rows before columns) is that view reduced
  // columns before rows, with the view's own groups, and then transposed.
  BixImg flipped{};
  if ((res = ImgViewFlipped(&flipped, grey)) < 0) return res;
  return ReduceThenTranspose(copy, &flipped, ReductionGroups(flipped.height, width));
}

int MeasureSkewDown(const BixImg* grey, double dx, double dy, SkewEstimate* out) {
  if (grey == nullptr || grey->pixels == nullptr || out == nullptr) return IMG_E_ARGUMENT;
  *out = SkewEstimate();
  int width = 0, height = 0;
  if (!MeasuringSize(grey->height, grey->width, dy, dx, &width, &height)) return IMG_OK;
  BixImg copy{};
  BixImgGuard copyGuard(&copy);
  const int res = TurnedSkewCopy(&copy, grey, width, height);
  if (res < 0) return res;
  return Detect(&copy, out);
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
