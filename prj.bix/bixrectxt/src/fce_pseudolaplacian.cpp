// The pseudo-Laplacian engine (PL): a difference of two Gaussians of the grey
// page, resampled per rectangle.
#include "bix_filter.h"
#include "fce_engines.h"
#include "feature_map_ops.h"

namespace bixrectxt {

int PseudoLaplacianKind::Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images) {
  const int status = MakeGreyImage(page, &images[0]);
  if (status != IMG_OK) return status;
  return ImgDifferenceOfGaussians(&images[0], &images[0], p.minuendSigma, p.subtrahendSigma, BORDER_MIRROR,
                                  nullptr);
}

int PseudoLaplacianKind::Compute(const FeatureEngineParams&, const BixImg* views, BixImg* grid) {
  return ImgResizeCenterSample(grid, &views[0]);
}

}  // namespace bixrectxt
