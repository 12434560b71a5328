// The preprocessing steps applied to each page before it is split,
// recognised and placed. Each returns 0 when it did its work or found nothing
// to do, or a negative image-library code when it failed; a failed step
// leaves the page as it was.
#ifndef QUIRE_STEPS_PREPROCESS_H
#define QUIRE_STEPS_PREPROCESS_H

#include "imgaccess.h"

namespace Quire {

int DownscaleImage(BixImgAccess& page);
int DeskewImage(BixImgAccess& page);
int CropMargins(BixImgAccess& page);
int PatchMargins(BixImgAccess& page);
int NormalizeImage(BixImgAccess& page);
int OrientImage(BixImgAccess& page);
int IsBlankImage(BixImgAccess& page);

// A page as downscaling leaves it: its size in pixels and the resolution of
// each axis (0: none).
struct DownscaledLayout {
  int width;
  int height;
  double xDpi;
  double yDpi;
};

// The layout DownscaleImage gives a width x height page whose resolution
// reads xDpi x yDpi (0, or any value that is not a positive finite number,
// is none and counts as 300 dpi). The step works only on a page with an
// axis finer than 300 dpi; it reduces each such axis to 300 dpi, and an axis
// at 300 dpi or without a resolution keeps its pixels and reads 300 dpi,
// while a coarser axis keeps both its pixels and its resolution. The size of
// the page in points stays as it was, but for the rounding to whole pixels
// and an axis without a resolution, which reads 300 dpi afterwards. False,
// with the layout as it is, when the step leaves the page alone.
bool PlanDownscale(int width, int height, double xDpi, double yDpi, DownscaledLayout* layout);

}  // namespace Quire

#endif
