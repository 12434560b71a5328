// The grey-value engine (GV) and the grey image with its aspect kept (GVB):
// both prepare the page's presmoothed channel mean once.
#include "bix_resize.h"
#include "fce_engines.h"
#include "feature_map_ops.h"

namespace bixrectxt {

int GrayValueKind::Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images) {
  return MakeSmoothedGreyImage(page, &images[0], p);
}

int GrayValueKind::Compute(const FeatureEngineParams& p, const BixImg* views, BixImg* grid) {
  const int status = ResampleIntoGrid(grid, &views[0], p.resizeMethod);
  if (status != IMG_OK) return status;
  if (p.borderWidth != 0) SubtractBorderMedian(grid, p.borderWidth);
  return IMG_OK;
}

}  // namespace bixrectxt
