// The shadow horizontal/vertical lines engine (SHVL): per rectangle, the
// rectangle normalised to a fixed size and its vertical and horizontal edge
// strengths from the weakest channel.
#include "bix_ops.h"
#include "bix_resize.h"
#include "fce_engines.h"
#include "feature_map_ops.h"

namespace bixrectxt {

int ShadowHorVerLinesKind::Prepare(const FeatureEngineParams&, const BixImg* page, BixImg* images) {
  if (ImgCloneLayout(&images[0], page, 1) != IMG_OK || ImgCopy(&images[0], page) != IMG_OK)
    return IMG_E_FAILURE;
  return IMG_OK;
}

int ShadowHorVerLinesKind::Compute(const FeatureEngineParams& p, const BixImg* views, BixImg* grid) {
  BixImg normalised{}, vertical{}, horizontal{}, merged{};
  int status = IMG_E_FAILURE;
  if (ImgCloneLayoutWithSize(&normalised, &views[0], p.normalizedWidth, p.normalizedHeight, 1) == IMG_OK &&
      ImgResize(&normalised, &views[0], INTERP_NEAREST) == IMG_OK &&
      ImgSetup(&vertical, p.normalizedWidth, p.normalizedHeight, 1, TYP_REAL32, 0, 1) == IMG_OK &&
      ImgSetup(&horizontal, p.normalizedWidth, p.normalizedHeight, 1, TYP_REAL32, 0, 1) == IMG_OK &&
      ImgWeakestChannelEdgeStrength(&vertical, &horizontal, &normalised, p.alongEdgeSmoothingSigma,
                                    p.acrossEdgeSmoothingSigma) == IMG_OK &&
      ImgSetup(&merged, p.normalizedWidth, p.normalizedHeight, 2, TYP_REAL32, 0, 1) == IMG_OK) {
    const BixImg* const parts[2] = {&vertical, &horizontal};
    if (ImgMergeChannels(&merged, parts, 2) == IMG_OK && ImgResizeCenterSample(grid, &merged) == IMG_OK)
      status = IMG_OK;
  }
  for (BixImg* img : {&normalised, &vertical, &horizontal, &merged}) ImgFree(img);
  return status;
}

}  // namespace bixrectxt
