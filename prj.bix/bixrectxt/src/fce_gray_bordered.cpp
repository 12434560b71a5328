// The grey image with its aspect kept (GVB): the rectangle fills the grid's
// height and is centred between columns of 1.0.
#include <cstdint>

#include "bix_ops.h"
#include "bix_resize.h"
#include "fce_engines.h"

namespace bixrectxt {

int GrayBorderedKind::Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images) {
  return GrayValueKind::Prepare(p, page, images);
}

int GrayBorderedKind::Compute(const FeatureEngineParams&, const BixImg* views, BixImg* grid) {
  const float one = 1.0f;
  int status = ImgFill(grid, &one, sizeof one);
  if (status != IMG_OK) return status;
  const BixImg& rect = views[0];
  // A rectangle lower than the grid cannot fill its height (and one of height
  // 0 has no aspect to keep).
  if (grid->height > rect.height) return IMG_E_UNSUPPORTED;
  const int64_t g = (int64_t(rect.width) * grid->height + rect.height / 2) / rect.height;
  if (g > grid->width) return IMG_E_UNSUPPORTED;
  BixImg target{};
  status = ImgViewRegion(&target, grid, int((grid->width - g) / 2), 0, int(g), grid->height, 1);
  if (status != IMG_OK) return status;
  return ImgResize(&target, &rect, INTERP_NEAREST);
}

}  // namespace bixrectxt
