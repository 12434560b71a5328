// The shadow structure-tensor engine (SST): the structure tensor of the
// presmoothed colour page, taken per pixel from the channel with the weakest
// gradient, so that a shadow falling on one channel less than on another
// does not make edges of its own.
#include "bix_filter.h"
#include "bix_ops.h"
#include "fce_engines.h"
#include "feature_map_ops.h"

namespace bixrectxt {

int ShadowStructureTensorKind::Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images) {
  // The tensor of the smoothed colour page, from the weakest channel's gradient.
  BixImg smoothed{};
  int status = ImgCloneLayout(&smoothed, page, 1);
  if (status != IMG_OK) return status;
  if (p.presmoothingSigmaX > 0 || p.presmoothingSigmaY > 0) {
    status =
        ImgGaussianBlur(&smoothed, page, p.presmoothingSigmaX, p.presmoothingSigmaY, BORDER_MIRROR, nullptr);
  } else {
    // A failed copy is -4, unless memory ran out.
    status = StepResult(ImgCopy(&smoothed, page));
  }
  if (status == IMG_OK) status = MakeTensorImages(page, images);
  if (status == IMG_OK) {
    BixImg* const out[3] = {&images[0], &images[1], &images[2]};
    status = ImgColorStructureTensor(out, &smoothed, p.structureTensorSigmaX, p.structureTensorSigmaY, true,
                                     BORDER_MIRROR, nullptr);
  }
  ImgFree(&smoothed);
  return status;
}

int ShadowStructureTensorKind::Compute(const FeatureEngineParams&, const BixImg* views, BixImg* grid) {
  return MergeThreeAndResample(views, grid);
}

}  // namespace bixrectxt
