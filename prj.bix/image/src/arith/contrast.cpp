// Contrast stretching of an 8-bit grey image between two histogram cut-offs
// (ImgAutoContrast).
#include <cmath>
#include <cstdint>

#include "bix_arith.h"

namespace {

// A cut-off as a pixel count: fraction * pixels + 0.5, truncated toward zero;
// -1 when it falls outside 0..pixels (or is not a number).
int64_t CutOffCount(double fraction, int64_t pixels) {
  const double count = std::trunc(fraction * double(pixels) + 0.5);
  if (!(count >= 0 && count <= double(pixels))) return -1;
  return int64_t(count);
}

}  // namespace

extern "C" int ImgAutoContrast(BixImg* dst, const BixImg* src, double lowFraction, double highFraction) {
  if (!dst || !src || !dst->pixels || !src->pixels || dst->width != src->width ||
      dst->height != src->height || src->width <= 0 || src->height <= 0)
    return IMG_E_ARGUMENT;
  if (ImgTypeOf(dst) != TYP_UINT8 || ImgTypeOf(src) != TYP_UINT8 || dst->channels != 1 || src->channels != 1)
    return IMG_E_UNSUPPORTED;

  int h[256];
  const int counted = ImgHistogram256(h, 256, src);
  if (counted != IMG_OK) return counted;

  const int64_t pixels = int64_t(src->width) * src->height;
  const int64_t lowCount = CutOffCount(lowFraction, pixels);
  const int64_t highCount = CutOffCount(highFraction, pixels);
  if (lowCount < 0 || highCount < 0) return IMG_E_FAILURE;

  // Level 0 never counts toward the low cut-off: black is left where it is.
  int lo = 256;
  int64_t running = 0;
  for (int k = 1; k < 256; ++k) {
    running += h[k];
    if (running > lowCount) {
      lo = k;
      break;
    }
  }
  int hi = -1;
  running = 0;
  for (int k = 255; k >= 0; --k) {
    running += h[k];
    if (running > highCount) {
      hi = k - 1;
      break;
    }
  }
  if (hi <= lo) return IMG_E_FAILURE;

  return ImgScaleConvert(dst, src, 255.0 / (hi - lo), -lo * 255.0 / (hi - lo));
}
