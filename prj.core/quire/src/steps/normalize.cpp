// Background normalisation: the paper's brightness is estimated at about
// 50 dpi and every value is scaled so that the paper becomes white, which
// evens out shading, yellowed paper and uneven lighting before compression.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bix_arith.h"
#include "bix_filter.h"
#include "bix_resize.h"
#include "preprocess.h"
#include "steps/step_support.h"

namespace Quire {

namespace {

// v * 255 / (background + 1), capped at 255, for every background and value:
// one table lookup per element instead of a division.
const uint8_t* ScaleTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(256 * 256);
    for (int b = 0; b < 256; ++b)
      for (int v = 0; v < 256; ++v) t[b * 256 + v] = static_cast<uint8_t>(std::min(255, v * 255 / (b + 1)));
    return t;
  }();
  return table.data();
}

// Population standard deviation of a one-channel 8-bit image.
double Deviation(const BixImg* image, int* res) {
  int bins[256];
  *res = ImgHistogram256(bins, 256, image);
  if (*res < 0) return 0;
  double count = 0, sum = 0, squares = 0;
  for (int v = 0; v < 256; ++v) {
    count += bins[v];
    sum += static_cast<double>(bins[v]) * v;
    squares += static_cast<double>(bins[v]) * v * v;
  }
  if (count <= 0) return 0;
  const double mean = sum / count;
  return std::sqrt(std::max(0.0, squares / count - mean * mean));
}

}  // namespace

int NormalizeImage(BixImgAccess& page) {
  const BixImg* image = page.image();
  if (!steps::Usable(image)) return IMG_E_ARGUMENT;
  if (ImgTypeOf(image) != TYP_UINT8) return IMG_E_UNSUPPORTED;
  const int w = image->width, h = image->height, c = image->channels;
  const double dx = steps::Resolution(page, "xDpi", 300.0);
  const double dy = steps::Resolution(page, "yDpi", 300.0);
  const int fx = std::max(1, static_cast<int>(dx / 50 + 0.5));
  const int fy = std::max(1, static_cast<int>(dy / 50 + 0.5));

  // The background at about 50 dpi: blurred, then closed so that dark print
  // narrower than the window gives way to the paper around it.
  steps::OwnedImage background;
  int res = ImgCloneLayoutWithSize(background.get(), image, w / fx + 1, h / fy + 1, 1);
  if (res < 0) return res;
  res = ImgResize(background.get(), image, INTERP_NEAREST);
  if (res < 0) return res;
  res = ImgBoxFilter(background.get(), background.get(), 5, 5, BORDER_EDGE);
  if (res < 0) return res;
  res = ImgClosing(background.get(), background.get(), 10, 10, BORDER_EDGE, nullptr);
  if (res < 0) return res;

  // An uneven background (a photograph, a coloured form) is not paper: it
  // stays as it is.
  steps::OwnedImage spread;
  res = ImgCloneLayoutWithChannels(spread.get(), background.get(), 1, 1);
  if (res < 0) return res;
  res = ImgReduceChannels(spread.get(), background.get(), OP_ABSDIFF);
  if (res < 0) return res;
  const double deviation = Deviation(spread.get(), &res);
  if (res < 0) return res;
  if (deviation > 10) return IMG_OK;

  // Nothing can fail from here on: the page is scaled in place, each run of
  // fx pixels that shares a background pixel through that pixel's table rows.
  BixImg* result = page.changeImage("normalize");
  const uint8_t* table = ScaleTable();
  for (int y = 0; y < h; ++y) {
    uint8_t* row = steps::RowBytes(result, y);
    const uint8_t* bg = steps::RowBytes(background.get(), y / fy);
    for (int x = 0, bx = 0; x < w; ++bx) {
      const int end = std::min(w, x + fx);
      const uint8_t* b = bg + static_cast<size_t>(bx) * c;
      if (c == 1) {
        const uint8_t* t = table + b[0] * 256;
        for (; x < end; ++x) row[x] = t[row[x]];
      } else if (c == 3) {
        const uint8_t *t0 = table + b[0] * 256, *t1 = table + b[1] * 256, *t2 = table + b[2] * 256;
        for (; x < end; ++x) {
          uint8_t* p = row + static_cast<size_t>(x) * 3;
          p[0] = t0[p[0]];
          p[1] = t1[p[1]];
          p[2] = t2[p[2]];
        }
      } else {
        for (; x < end; ++x)
          for (int k = 0; k < c; ++k) row[x * c + k] = table[b[k] * 256 + row[x * c + k]];
      }
    }
  }
  return IMG_OK;
}

}  // namespace Quire
