// Skew detection: every row of a fast Hough transform of the page (the lines
// that run mostly across it, one row per slope) is the page's projection
// profile along one family of parallel lines. Text lines against the gaps
// between them give the sharpest profile at the text's own slope.
#include "skew_detector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bix_arith.h"
#include "bix_hough.h"
#include "bix_ops.h"
#include "bixrectxt.h"

namespace bixrectxt {

namespace {
// Profile values at or above this mark the part of the row that is scored.
constexpr int kProfilePeak = 200;
// A rise larger than this adds itself rather than its square: the onsets of
// text lines must not swamp the falls behind them.
constexpr int kLargeRise = 8;
// A dip of the winning profile this deep (of 255 levels) is a line of text
// or a rule, not dust or grain.
constexpr int kLineDipDepth = 24;
}  // namespace

// A non-zero flag asks for a scoring mode the detector does not have.
bool ScoreSkewProfile(double* score, const uint8_t* p, int length, int flag) {
  if (flag != 0) return false;
  int first = -1;
  int last = -1;
  for (int i = 0; i < length; ++i) {
    if (p[i] >= kProfilePeak) {
      if (first < 0) first = i;
      last = i;
    }
  }
  int64_t sum = 0;
  for (int i = first + 1; first >= 0 && i <= last; ++i) {
    const int d = int(p[i]) - int(p[i - 1]);
    sum += d > kLargeRise ? d : int64_t(d) * d;
  }
  *score = double(sum);
  return true;
}

int CountProfileDips(const uint8_t* p, int length, int depth) {
  int first = -1, last = -1;
  for (int i = 0; i < length; ++i) {
    if (p[i] >= kProfilePeak) {
      if (first < 0) first = i;
      last = i;
    }
  }
  int dips = 0;
  bool falling = false;  // inside a dip, looking for its low
  int high = first >= 0 ? p[first] : 0, low = 0;
  for (int i = first + 1; first >= 0 && i <= last; ++i) {
    const int v = p[i];
    if (!falling) {
      if (v > high) high = v;
      if (v <= high - depth) {
        falling = true;
        low = v;
      }
    } else {
      if (v < low) low = v;
      if (v >= low + depth) {
        ++dips;
        falling = false;
        high = v;
      }
    }
  }
  return dips;
}

int PickSkewRow(const std::vector<double>& scores) {
  const int rows = static_cast<int>(scores.size());
  int best = -1;
  for (int r = 1; r + 1 < rows; ++r) {
    const double s = scores[static_cast<size_t>(r)];
    if (s >= scores[static_cast<size_t>(r - 1)] && s > scores[static_cast<size_t>(r + 1)] &&
        (best < 0 || s > scores[static_cast<size_t>(best)]))
      best = r;
  }
  return best;
}

}  // namespace bixrectxt

namespace {

// DetectSkewImage, and when lines is not null the dips of the winning
// profile as well.
int MeasureSkew(double* angle, double* strength, int* lines, const BixImg* page, int flag) {
  if (angle == nullptr || page == nullptr || page->pixels == nullptr || page->width <= 0 ||
      page->height <= 0 || page->channels < 1)
    return IMG_E_ARGUMENT;
  if (page->channels != 1) return IMG_E_UNSUPPORTED;
  const int w = page->width;
  const int h = page->height;

  // Working copy on the 0..1 scale.
  BixImg work{};
  BixImgGuard workGuard(&work);
  int res = ImgCloneLayoutWithType(&work, page, TYP_REAL32, 1);
  if (res < 0) return res;
  if ((res = ImgConvert(&work, page)) < 0) return res;
  if ((res = ImgScaleConvert(&work, &work, 1.0 / 255.0, 0.0)) < 0) return res;

  BixImg hough{};
  BixImgGuard houghGuard(&hough);
  if ((res = ImgHoughLayout(&hough, &work, TYP_REAL32, HOUGH_FLAT, 1)) < 0) return res;
  if ((res = ImgHoughTransform(&hough, &work, HOUGH_FLAT, OP_ADD, 1)) < 0) return res;
  ImgFree(&work);  // the copy is no longer needed; keep the peak down

  // Stretch the Hough image onto 0..255 so that the scoring's fixed marks
  // (the peak level and the large-rise step) mean the same on every page.
  float lo = 0.0f;
  float hi = 0.0f;
  if ((res = ImgExtrema(&lo, &hi, &hough)) < 0) return res;
  if (!(hi > lo)) return IMG_E_FAILURE;  // flat (or NaN): no profile stands out
  BixImg profiles{};
  BixImgGuard profilesGuard(&profiles);
  if ((res = ImgCloneLayoutWithType(&profiles, &hough, TYP_UINT8, 1)) < 0) return res;
  const double range = double(hi) - double(lo);
  if ((res = ImgScaleConvert(&profiles, &hough, 255.0 / range, -double(lo) * 255.0 / range)) < 0) return res;
  ImgFree(&hough);

  const int rows = profiles.height;   // 2w - 1
  const int length = profiles.width;  // w + h
  std::vector<double> scores(static_cast<size_t>(rows), 0.0);
  for (int r = 0; r < rows; ++r) {
    const auto* row =
        static_cast<const uint8_t*>(profiles.pixels) + static_cast<ptrdiff_t>(r) * profiles.stride;
    if (!bixrectxt::ScoreSkewProfile(&scores[static_cast<size_t>(r)], row, length, flag))
      return IMG_E_FAILURE;
  }

  // The best local maximum; on a plateau its last row counts, and among
  // equal maxima the lowest row wins. The outermost rows never qualify.
  const int best = bixrectxt::PickSkewRow(scores);
  if (best < 0) return IMG_E_FAILURE;
  if (lines != nullptr) {
    const auto* row =
        static_cast<const uint8_t*>(profiles.pixels) + static_cast<ptrdiff_t>(best) * profiles.stride;
    *lines = bixrectxt::CountProfileDips(row, length, bixrectxt::kLineDipDepth);
  }

  HoughSegment line{};
  if ((res = ImgHoughPointToLine(&line, 0, best, page, HOUGH_FLAT, 1, 0)) < 0) return res;
  if (strength != nullptr)
    strength[0] = scores[static_cast<size_t>(best)] / double(std::min(w + h, 2 * w - 1));
  // Half a pixel on both legs: the level row gives atan2(0.5, w - 0.5), a
  // little above zero, which the caller's own cut-off absorbs.
  *angle = std::atan2(double(line.y1 - line.y0) + 0.5, double(line.x1 - line.x0) + 0.5);
  return IMG_OK;
}

}  // namespace

int DetectSkewImage(double* angle, double* strength, const BixImg* page, int flag) {
  return MeasureSkew(angle, strength, nullptr, page, flag);
}

int DetectSkewEvidence(SkewEvidence* out, const BixImg* page) {
  if (out == nullptr) return IMG_E_ARGUMENT;
  double angle = 0.0, strength = 0.0;
  int lines = 0;
  const int res = MeasureSkew(&angle, &strength, &lines, page, 0);
  if (res < 0) return res;
  *out = SkewEvidence{angle, strength, lines};
  return IMG_OK;
}
