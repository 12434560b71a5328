// The structure-tensor engine (ST): the centred structure tensor of the
// presmoothed grey page, its three components resampled per rectangle.
#include "bix_ops.h"
#include "fce_engines.h"
#include "feature_map_ops.h"

namespace bixrectxt {

int StructureTensorKind::Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images) {
  BixImg grey{};
  int status = MakeSmoothedGreyImage(page, &grey, p);
  if (status != IMG_OK) return status;
  status = MakeTensorImages(&grey, images);
  if (status == IMG_OK) {
    BixImg* const out[3] = {&images[0], &images[1], &images[2]};
    status = ImgStructureTensor(out, &grey, p.structureTensorSigmaX, p.structureTensorSigmaY, true,
                                BORDER_MIRROR, nullptr);
  }
  ImgFree(&grey);
  return status;
}

int StructureTensorKind::Compute(const FeatureEngineParams&, const BixImg* views, BixImg* grid) {
  return MergeThreeAndResample(views, grid);
}

int MakeTensorImages(const BixImg* like, BixImg* images) {
  for (int i = 0; i < 3; ++i) {
    const int status = ImgCloneLayoutWithChannels(&images[i], like, 1, 1);
    if (status != IMG_OK) return status;
  }
  return IMG_OK;
}

int MergeThreeAndResample(const BixImg* views, BixImg* grid) {
  BixImg merged{};
  int status = ImgSetup(&merged, views[0].width, views[0].height, 3, TYP_REAL32, 0, 1);
  if (status != IMG_OK) return status;
  const BixImg* const parts[3] = {&views[0], &views[1], &views[2]};
  // The merge's own failures are this step's -4; memory running out keeps
  // its code.
  status = StepResult(ImgMergeChannels(&merged, parts, 3));
  if (status == IMG_OK) status = ImgResizeCenterSample(grid, &merged);
  ImgFree(&merged);
  return status;
}

}  // namespace bixrectxt
