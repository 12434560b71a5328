// The colour-value engine (CV): the presmoothed three-channel page, resampled
// per rectangle; optionally each channel less its own border median.
#include "bix_arith.h"
#include "bix_ops.h"
#include "fce_engines.h"

namespace bixrectxt {

int ColorValueKind::Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images) {
  int status = ImgSetup(&images[0], page->width, page->height, 3, TYP_REAL32, 0, 1);
  if (status != IMG_OK) return status;
  // A page without exactly three channels is refused here.
  status = ImgScaleConvert(&images[0], page, 1.0, 0.0);
  return status != IMG_OK ? status : Presmooth(&images[0], p);
}

int ColorValueKind::Compute(const FeatureEngineParams& p, const BixImg* views, BixImg* grid) {
  int status = ResampleIntoGrid(grid, &views[0], p.resizeMethod);
  if (status != IMG_OK || p.borderWidth == 0) return status;
  BixImg planes[3] = {};
  // The guards free the planes also when the median's list cannot grow.
  BixImgGuard guard0(&planes[0]), guard1(&planes[1]), guard2(&planes[2]);
  for (BixImg& plane : planes)
    if (status == IMG_OK) status = ImgSetup(&plane, grid->width, grid->height, 1, TYP_REAL32, 0, 1);
  BixImg* const targets[3] = {&planes[0], &planes[1], &planes[2]};
  if (status == IMG_OK) status = ImgSeparateChannels(targets, grid, 3);
  for (BixImg& plane : planes) {
    if (status != IMG_OK) break;
    status = ImgScaleConvert(&plane, &plane, 1.0, -double(GridBorderMedian(&plane, p.borderWidth)));
  }
  const BixImg* const parts[3] = {&planes[0], &planes[1], &planes[2]};
  if (status == IMG_OK) status = ImgMergeChannels(grid, parts, 3);
  return status;
}

}  // namespace bixrectxt
