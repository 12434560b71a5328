#include "fce_gray_value.h"

#include <cstdint>
#include <new>
#include <vector>

#include "bix_filter.h"
#include "bix_resize.h"
#include "feature_map_ops.h"

FeatureComputingEngine_GV* FeatureComputingEngine_GV::Create(const bixrectxt::FeatureEngineParams& params) {
  FeatureComputingEngine_GV* engine = new (std::nothrow) FeatureComputingEngine_GV();
  if (!engine) return nullptr;
  engine->params = params;
  if (ImgSetup(&engine->layout, params.gridSizeX, params.gridSizeY, params.channels, TYP_REAL32, 0, 0) !=
      IMG_OK) {
    delete engine;
    return nullptr;
  }
  return engine;
}

FeatureRect* FeatureComputingEngine_GV::GetInputRect(FeatureRect* out, const FeatureRect* in) const {
  // The presmoothing reaches three sigmas beyond the rectangle.
  const int mx = static_cast<int>(3.0 * params.presmoothingSigmaX + 0.5);
  const int my = static_cast<int>(3.0 * params.presmoothingSigmaY + 0.5);
  out->x = in->x - mx;
  out->y = in->y - my;
  out->width = in->width + 2 * mx;
  out->height = in->height + 2 * my;
  return out;
}

BixImg* FeatureComputingEngine_GV::GetOutputLayout(BixImg* out) const {
  *out = layout;
  return out;
}

FeatureComputingSessionInterface* FeatureComputingEngine_GV::CreateSession() const {
  return new (std::nothrow) Session(&params);
}

FeatureComputingEngine_GV::Session::Session(const bixrectxt::FeatureEngineParams* engineParams)
    : params(engineParams) {}

FeatureComputingEngine_GV::Session::~Session() { ImgFree(&grey); }

int FeatureComputingEngine_GV::Session::Prepare(const BixImg* image) {
  if (!image || !image->pixels || ImgTypeOf(image) != TYP_REAL32) return IMG_E_ARGUMENT;
  ImgFree(&grey);

  BixImg made{};
  if (ImgCloneLayoutWithChannels(&made, image, 1, 1) != IMG_OK) return IMG_E_FAILURE;
  BixImgGuard guard(&made);
  // The grey image is the channel mean: one row of c weights 1/c.
  const int channels = image->channels;
  std::vector<double> weights(channels > 0 ? channels : 1, 1.0 / (channels > 0 ? channels : 1));
  const double* rows[1] = {weights.data()};
  const double offsets[1] = {0.0};
  int status = ImgChannelTransform(&made, image, rows, offsets);
  if (status != IMG_OK) return status;
  if (params->presmoothingSigmaX > 0 || params->presmoothingSigmaY > 0) {
    status = ImgGaussianBlur(&made, &made, params->presmoothingSigmaX, params->presmoothingSigmaY,
                             BORDER_MIRROR, nullptr);
    if (status != IMG_OK) return status;
  }
  // The session takes the image over; the guard then frees nothing.
  grey = made;
  made = BixImg{};
  return IMG_OK;
}

int FeatureComputingEngine_GV::Session::Compute(const FeatureRect* rect, BixImg* grid) const {
  if (!grid || !grid->pixels || !rect) return IMG_E_ARGUMENT;
  BixImg layout{};
  ImgSetup(&layout, params->gridSizeX, params->gridSizeY, params->channels, TYP_REAL32, 0, 0);
  if (ImgCompareLayouts(grid, &layout) != 0) return IMG_E_ARGUMENT;

  BixImg view{};
  int status = ImgViewRegion(&view, &grey, rect->x, rect->y, rect->width, rect->height, 1);
  if (status != IMG_OK) return status;
  status =
      params->resizeMethod == 1 ? ImgResize(grid, &view, INTERP_NEAREST) : ImgResizeCenterSample(grid, &view);
  if (status != IMG_OK) return status;

  if (params->borderWidth != 0) {
    const float median = bixrectxt::GridBorderMedian(grid, params->borderWidth);
    for (int y = 0; y < grid->height; ++y) {
      float* row = reinterpret_cast<float*>(static_cast<uint8_t*>(grid->pixels) +
                                            static_cast<int64_t>(y) * grid->stride);
      for (int x = 0; x < grid->width; ++x) row[x] -= median;
    }
  }
  return IMG_OK;
}
