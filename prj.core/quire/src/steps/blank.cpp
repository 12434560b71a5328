// Blank-page test: a page is blank when neither the page inside its outer
// 4 % nor any 100-pixel window there varies in brightness by more than a
// standard deviation of 10.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "bix_filter.h"
#include "preprocess.h"
#include "steps/step_support.h"

namespace Quire {

namespace {

constexpr int kLimit = 10;

// The rounded standard deviation of N values from their sum and square sum.
// Rounding can leave the variance slightly below zero for a flat area; it
// counts as 0, as the square root of a negative number would be NaN.
int Deviation(double count, double sum, double squares) {
  const double mean = sum / count;
  const double variance = std::max(0.0, squares / count - mean * mean);
  return static_cast<int>(std::sqrt(variance) + 0.5);
}

}  // namespace

int IsBlankImage(BixImgAccess& page) {
  const BixImg* grey = page.getImage(TYP_UINT8, 1);
  if (!steps::Usable(grey)) return IMG_E_ARGUMENT;
  const int w = grey->width, h = grey->height;

  // The whole page inside the outer 4 % first: its two sums settle most
  // pages without any work image. The windows below leave that rim out too;
  // counting it here would let a scanner's dark strip along one edge (one
  // lighter than the margin crop takes, or not running the full length)
  // keep an empty sheet as a page.
  const int rimY = static_cast<int>(0.04 * h), rimX = static_cast<int>(0.04 * w);
  const bool rimLeavesInside = w - 2 * rimX > 0 && h - 2 * rimY > 0;
  const int x0 = rimLeavesInside ? rimX : 0, x1 = rimLeavesInside ? w - rimX : w;
  const int y0 = rimLeavesInside ? rimY : 0, y1 = rimLeavesInside ? h - rimY : h;
  uint64_t total = 0, totalSquares = 0;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = steps::RowBytes(grey, y);
    uint64_t sum = 0, squares = 0;
    for (int x = x0; x < x1; ++x) {
      sum += row[x];
      squares += static_cast<uint32_t>(row[x]) * row[x];
    }
    total += sum;
    totalSquares += squares;
  }
  bool blank = Deviation(static_cast<double>(x1 - x0) * (y1 - y0), static_cast<double>(total),
                         static_cast<double>(totalSquares)) <= kLimit;
  if (!blank) {
    page.setProperty("isBlank", 0, "blank detector");
    return IMG_OK;
  }

  // Windows read from integral images of the values and of their squares
  // (squares first in 16 bits, 255² fits), both in 64 bits.
  steps::OwnedImage squares, sums, squareSums;
  int res = ImgSetup(squares.get(), w, h, 1, TYP_UINT16, 0, 1);
  if (res < 0) return res;
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = steps::RowBytes(grey, y);
    uint16_t* dst = reinterpret_cast<uint16_t*>(steps::RowBytes(squares.get(), y));
    for (int x = 0; x < w; ++x) dst[x] = static_cast<uint16_t>(src[x] * src[x]);
  }
  res = ImgSetup(sums.get(), w, h, 1, TYP_UINT64, 0, 1);
  if (res < 0) return res;
  res = ImgIntegral(sums.get(), grey);
  if (res < 0) return res;
  res = ImgSetup(squareSums.get(), w, h, 1, TYP_UINT64, 0, 1);
  if (res < 0) return res;
  res = ImgIntegral(squareSums.get(), squares.get());
  if (res < 0) return res;
  ImgFree(squares.get());  // only the integral images are read from here on

  {
    // Every n x n window inside the 4 % margins; the first one that varies
    // too much settles it.
    const int n = std::min(std::min(w, h), 100);
    const int my = rimY, mx = rimX;
    const double count = static_cast<double>(n) * n;
    for (int y = my + n; blank && y <= h - my - 1; ++y) {
      const uint64_t* s1 = reinterpret_cast<const uint64_t*>(steps::RowBytes(sums.get(), y));
      const uint64_t* s1up = reinterpret_cast<const uint64_t*>(steps::RowBytes(sums.get(), y - n));
      const uint64_t* s2 = reinterpret_cast<const uint64_t*>(steps::RowBytes(squareSums.get(), y));
      const uint64_t* s2up = reinterpret_cast<const uint64_t*>(steps::RowBytes(squareSums.get(), y - n));
      for (int x = mx + n; x <= w - mx - 1; ++x) {
        const uint64_t sum = s1[x] - s1[x - n] - s1up[x] + s1up[x - n];
        const uint64_t sq = s2[x] - s2[x - n] - s2up[x] + s2up[x - n];
        if (Deviation(count, static_cast<double>(sum), static_cast<double>(sq)) > kLimit) {
          blank = false;
          break;
        }
      }
    }
  }
  page.setProperty("isBlank", blank ? 1 : 0, "blank detector");
  return IMG_OK;
}

}  // namespace Quire
