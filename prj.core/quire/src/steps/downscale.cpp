// Downscaling: an axis scanned finer than 300 dpi is resampled to 300 dpi,
// which keeps every later step and the page images in the document at a size
// the rest of the chain is tuned for. An axis at 300 dpi or coarser keeps its
// pixels: enlarging it would add nothing but memory and time, and an axis of
// a tiny resolution would grow without bound.
#include <algorithm>
#include <cmath>

#include "bix_resize.h"
#include "preprocess.h"
#include "steps/step_support.h"

namespace Quire {

namespace {

// The resolution an axis counts as: a value that is not a positive finite
// number is none, and a page without one counts as 300 dpi, as in
// steps::Resolution.
double CountedDpi(double dpi) { return std::isfinite(dpi) && dpi > 0 ? dpi : 300.0; }

// The size of an axis of the given pixels at a resolution finer than 300 dpi,
// reduced to 300 dpi. The factor is below one, so the size never exceeds the
// pixels the axis has. A page only a few pixels across would round to
// nothing; it keeps at least one pixel per axis so that it stays a page.
int ReducedSize(int pixels, double dpi) { return std::max(1, static_cast<int>(pixels * 300.0 / dpi + 0.5)); }

}  // namespace

bool PlanDownscale(int width, int height, double xDpi, double yDpi, DownscaledLayout* layout) {
  const double dx = CountedDpi(xDpi);
  const double dy = CountedDpi(yDpi);
  *layout = {width, height, xDpi, yDpi};
  if (dx <= 300 && dy <= 300) return false;
  // An axis at 300 dpi, or without a resolution (which counts as 300), keeps
  // its pixels and is given 300 dpi as the reduced axis is.
  if (dx >= 300) {
    layout->width = dx > 300 ? ReducedSize(width, dx) : width;
    layout->xDpi = 300.0;
  }
  if (dy >= 300) {
    layout->height = dy > 300 ? ReducedSize(height, dy) : height;
    layout->yDpi = 300.0;
  }
  return true;
}

int DownscaleImage(BixImgAccess& page) {
  const BixImg* image = page.image();
  if (!steps::Usable(image)) return IMG_E_ARGUMENT;
  DownscaledLayout layout;
  if (!PlanDownscale(image->width, image->height, page.getProperty("xDpi", 0.0),
                     page.getProperty("yDpi", 0.0), &layout))
    return IMG_OK;

  steps::OwnedImage scaled;
  int res = ImgCloneLayoutWithSize(scaled.get(), image, layout.width, layout.height, 1);
  if (res < 0) return res;
  res = ImgResize(scaled.get(), image, INTERP_NEAREST);
  if (res < 0) return res;

  if (layout.xDpi == 300.0) page.setProperty("xDpi", 300, "downscale");
  if (layout.yDpi == 300.0) page.setProperty("yDpi", 300, "downscale");
  page.adoptImage(scaled.get(), "downscale");
  return IMG_OK;
}

}  // namespace Quire
