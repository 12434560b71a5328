// The shadow horizontal/vertical lines engine (SHVL): per rectangle, the
// rectangle normalised to a fixed size and its vertical and horizontal edge
// strengths from the weakest channel.
#include "bix_ops.h"
#include "bix_resize.h"
#include "fce_engines.h"
#include "feature_map_ops.h"

namespace bixrectxt {

// The only whole-page work is copying the page into images[0] with the page's layout. Edge
// filtering waits for Compute, because it runs on each rectangle after that rectangle is
// normalised.
int ShadowHorVerLinesKind::Prepare(const FeatureEngineParams&, const BixImg* page, BixImg* images) {
  int status = ImgCloneLayout(&images[0], page, 1);
  if (status == IMG_OK) status = ImgCopy(&images[0], page);
  return StepResult(status);
}

// Each step runs only while status is IMG_OK, so the first failure skips the rest but still
// reaches the frees. The grid gets vertical strength in channel 0 and horizontal strength in
// channel 1, matching the two channels GridChannels gives this kind.
int ShadowHorVerLinesKind::Compute(const FeatureEngineParams& p, const BixImg* views, BixImg* grid) {
  BixImg normalised{}, vertical{}, horizontal{}, merged{};
  int status = ImgCloneLayoutWithSize(&normalised, &views[0], p.normalizedWidth, p.normalizedHeight, 1);
  // Nearest-neighbour scaling gives every rectangle the same normalised size, whatever its shape,
  // before its edges are measured.
  if (status == IMG_OK) status = ImgResize(&normalised, &views[0], INTERP_NEAREST);
  if (status == IMG_OK)
    status = ImgSetup(&vertical, p.normalizedWidth, p.normalizedHeight, 1, TYP_REAL32, 0, 1);
  if (status == IMG_OK)
    status = ImgSetup(&horizontal, p.normalizedWidth, p.normalizedHeight, 1, TYP_REAL32, 0, 1);
  if (status == IMG_OK)
    status = ImgWeakestChannelEdgeStrength(&vertical, &horizontal, &normalised, p.alongEdgeSmoothingSigma,
                                           p.acrossEdgeSmoothingSigma);
  if (status == IMG_OK)
    status = ImgSetup(&merged, p.normalizedWidth, p.normalizedHeight, 2, TYP_REAL32, 0, 1);
  const BixImg* const parts[2] = {&vertical, &horizontal};
  if (status == IMG_OK) status = ImgMergeChannels(&merged, parts, 2);
  if (status == IMG_OK) status = ImgResizeCenterSample(grid, &merged);
  for (BixImg* img : {&normalised, &vertical, &horizontal, &merged}) ImgFree(img);
  return StepResult(status);
}

}  // namespace bixrectxt
