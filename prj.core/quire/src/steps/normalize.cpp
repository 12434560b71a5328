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
#include "steps/paper_scale.h"
#include "steps/step_support.h"

namespace Quire {

namespace {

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

namespace steps {

float PaperReciprocal(int background) { return static_cast<float>(1.0 / (background + 1)); }

void ScaleToPaper(uint8_t* values, const float* reciprocals, int count) {
  for (int i = 0; i < count; ++i) {
    const int q = static_cast<int>((static_cast<float>(values[i]) * 255.0f + 0.5f) * reciprocals[i]);
    values[i] = static_cast<uint8_t>(q < 255 ? q : 255);
  }
}

}  // namespace steps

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

  // Nothing can fail from here on: the page is scaled in place, with the
  // reciprocal of the background of every value laid out once per
  // background row.
  float reciprocal[256];
  for (int b = 0; b < 256; ++b) reciprocal[b] = steps::PaperReciprocal(b);
  std::vector<float> reciprocals(static_cast<size_t>(w) * c);
  BixImg* result = page.changeImage("normalize");
  for (int y = 0; y < h; ++y) {
    if (y % fy == 0) {
      const uint8_t* bg = steps::RowBytes(background.get(), y / fy);
      float* out = reciprocals.data();
      for (int x = 0; x < w; x += fx, bg += c) {
        const int run = std::min(fx, w - x);
        if (c == 1) {
          std::fill(out, out + run, reciprocal[bg[0]]);
          out += run;
        } else if (c == 3) {
          const float r0 = reciprocal[bg[0]], r1 = reciprocal[bg[1]], r2 = reciprocal[bg[2]];
          for (int i = 0; i < run; ++i, out += 3) {
            out[0] = r0;
            out[1] = r1;
            out[2] = r2;
          }
        } else {
          for (int i = 0; i < run; ++i)
            for (int k = 0; k < c; ++k) *out++ = reciprocal[bg[k]];
        }
      }
    }
    steps::ScaleToPaper(steps::RowBytes(result, y), reciprocals.data(), w * c);
  }
  return IMG_OK;
}

}  // namespace Quire
