/*
 * Gives the feature engines their shared frame and the page steps several kinds reuse. EngineBase
 * keeps a copy of the parameters and the grid layout, and widens a requested rectangle by the
 * reach of the kind's smoothing. SessionBase owns the prepared images. BeginPrepare checks the
 * page and frees the images of an earlier Prepare before a kind fills them again. CheckGrid must
 * pass before View hands out regions of those images to Compute. The free functions build grey or
 * presmoothed images, resample a view into the grid and subtract a border median.
 */
#include "fce_common.h"

#include <algorithm>
#include <cstdint>

#include "bix_filter.h"
#include "bix_resize.h"
#include "feature_map_ops.h"

namespace bixrectxt {

// The layout comes from the grid size and channel count alone; when this fails, CreateEngine
// deletes the engine and answers null.
bool EngineBase::SetupFrom(const FeatureEngineParams& p) {
  params = p;
  return ImgSetup(&layout, p.gridSizeX, p.gridSizeY, p.channels, TYP_REAL32, 0, 0) == IMG_OK;
}

FeatureRect* EngineBase::GetInputRect(FeatureRect* out, const FeatureRect* in) const {
  // Presmoothing sigmas are the default. ST and SST use the tensor sigmas instead, and PL and SHVL
  // take the larger of their two sigmas on both axes.
  double sx = params.presmoothingSigmaX, sy = params.presmoothingSigmaY;
  switch (params.type) {
    case KIND_ST:
    case KIND_SST:
      sx = params.structureTensorSigmaX;
      sy = params.structureTensorSigmaY;
      break;
    case KIND_PL:
      sx = sy = std::max(params.minuendSigma, params.subtrahendSigma);
      break;
    case KIND_SHVL:
      sx = sy = std::max(params.alongEdgeSmoothingSigma, params.acrossEdgeSmoothingSigma);
      break;
    default:
      break;
  }
  // The margin is three sigmas, rounded. For sigma 1.2, (int)(3.6 + 0.5) = 4, so x = 10 and width
  // = 20 become x = 6 and width = 28.
  const int mx = static_cast<int>(3.0 * sx + 0.5);
  const int my = static_cast<int>(3.0 * sy + 0.5);
  out->x = in->x - mx;
  out->y = in->y - my;
  out->width = in->width + 2 * mx;
  out->height = in->height + 2 * my;
  return out;
}

BixImg* EngineBase::GetOutputLayout(BixImg* out) const {
  *out = layout;
  return out;
}

SessionBase::SessionBase(const FeatureEngineParams* engineParams, int imageCount)
    : params(engineParams), images(static_cast<std::size_t>(imageCount)) {}

SessionBase::~SessionBase() {
  for (BixImg& img : images) ImgFree(&img);
}

int SessionBase::BeginPrepare(const BixImg* image) {
  if (!image || !image->pixels || ImgTypeOf(image) != TYP_REAL32) return IMG_E_ARGUMENT;
  // Each Prepare starts from empty images, as Kind::Prepare expects.
  for (BixImg& img : images) ImgFree(&img);
  return IMG_OK;
}

int SessionBase::CheckGrid(const FeatureRect* rect, const BixImg* grid) const {
  if (!rect || !grid || !grid->pixels) return IMG_E_ARGUMENT;
  BixImg layout{};
  // The expected layout is rebuilt from the parameters on each call, because the session holds
  // only the parameters and not the engine's layout.
  if (ImgSetup(&layout, params->gridSizeX, params->gridSizeY, params->channels, TYP_REAL32, 0, 0) != IMG_OK ||
      ImgCompareLayouts(grid, &layout) != 0)
    return IMG_E_ARGUMENT;
  return IMG_OK;
}

int SessionBase::View(int i, const FeatureRect* rect, BixImg* view) const {
  return ImgViewRegion(view, &images[static_cast<std::size_t>(i)], rect->x, rect->y, rect->width,
                       rect->height, 1);
}

int MakeGreyImage(const BixImg* page, BixImg* grey) {
  // One row of c weights 1/c: the channel mean (made before the image, so
  // that a throwing allocation leaves nothing behind).
  const int channels = std::max(page->channels, 1);
  // Clamping to one channel keeps the weight finite for a zero-channel page. A three-channel page
  // gets weights 1/3, 1/3 and 1/3.
  std::vector<double> weights(static_cast<std::size_t>(channels), 1.0 / channels);
  const double* rows[1] = {weights.data()};
  const double offsets[1] = {0.0};
  BixImg made{};
  // A failed allocation keeps its own code: the callers tell memory running
  // out from a page they cannot work on.
  int status = ImgCloneLayoutWithChannels(&made, page, 1, 1);
  if (status != IMG_OK) return status;
  status = ImgChannelTransform(&made, page, rows, offsets);
  if (status != IMG_OK) {
    ImgFree(&made);
    return status;
  }
  *grey = made;
  return IMG_OK;
}

int MakeSmoothedGreyImage(const BixImg* page, BixImg* grey, const FeatureEngineParams& p) {
  const bool smooth = p.presmoothingSigmaX > 0 || p.presmoothingSigmaY > 0;
  // Pages with more than one channel, or no smoothing, take the general path; there Presmooth does
  // nothing when both sigmas are at most 0.
  if (page->channels != 1 || !smooth) {
    const int status = MakeGreyImage(page, grey);
    return status != IMG_OK ? status : Presmooth(grey, p);
  }
  // The mean of one channel is the channel itself (adding the zero offset
  // changes only a negative zero), so the blur reads the page straight into
  // the grey image instead of blurring a copy of it in place.
  BixImg made{};
  int status = ImgCloneLayoutWithChannels(&made, page, 1, 1);
  if (status != IMG_OK) return status;
  status = ImgGaussianBlur(&made, page, p.presmoothingSigmaX, p.presmoothingSigmaY, BORDER_MIRROR, nullptr);
  if (status != IMG_OK) {
    ImgFree(&made);
    return status;
  }
  *grey = made;
  return IMG_OK;
}

int Presmooth(BixImg* img, const FeatureEngineParams& p) {
  if (p.presmoothingSigmaX > 0 || p.presmoothingSigmaY > 0)
    return ImgGaussianBlur(img, img, p.presmoothingSigmaX, p.presmoothingSigmaY, BORDER_MIRROR, nullptr);
  return IMG_OK;
}

int ResampleIntoGrid(BixImg* grid, const BixImg* view, int resizeMethod) {
  // Any method other than 1 falls to centre sampling.
  return resizeMethod == 1 ? ImgResize(grid, view, INTERP_NEAREST) : ImgResizeCenterSample(grid, view);
}

void SubtractBorderMedian(BixImg* grid, int borderWidth) {
  // The median is taken once, before any value changes. Rows are stepped by stride in bytes, not
  // by width.
  const float median = GridBorderMedian(grid, borderWidth);
  for (int y = 0; y < grid->height; ++y) {
    float* row = reinterpret_cast<float*>(static_cast<uint8_t*>(grid->pixels) +
                                          static_cast<int64_t>(y) * grid->stride);
    for (int x = 0; x < grid->width; ++x) row[x] -= median;
  }
}

}  // namespace bixrectxt
