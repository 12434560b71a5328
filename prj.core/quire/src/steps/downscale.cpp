// Downscaling: pages scanned finer than 300 dpi are resampled to 300 dpi on
// both axes, which keeps every later step and the page images in the document
// at a size the rest of the chain is tuned for.
#include <algorithm>

#include "bix_resize.h"
#include "preprocess.h"
#include "steps/step_support.h"

namespace Quire {

int DownscaleImage(BixImgAccess& page) {
  const BixImg* image = page.image();
  if (!steps::Usable(image)) return IMG_E_ARGUMENT;
  const double dx = steps::Resolution(page, "xDpi", 300.0);
  const double dy = steps::Resolution(page, "yDpi", 300.0);
  if (dx <= 300 && dy <= 300) return IMG_OK;

  // A page only a few pixels across would round to nothing; it keeps at
  // least one pixel per axis so that it stays a page.
  const int width = std::max(1, static_cast<int>(image->width * 300.0 / dx + 0.5));
  const int height = std::max(1, static_cast<int>(image->height * 300.0 / dy + 0.5));
  steps::OwnedImage scaled;
  int res = ImgCloneLayoutWithSize(scaled.get(), image, width, height, 1);
  if (res < 0) return res;
  res = ImgResize(scaled.get(), image, INTERP_NEAREST);
  if (res < 0) return res;

  page.setProperty("xDpi", 300, "downscale");
  page.setProperty("yDpi", 300, "downscale");
  page.adoptImage(scaled.get(), "downscale");
  return IMG_OK;
}

}  // namespace Quire
