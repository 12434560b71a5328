// The crop stage, not available yet; it keeps what the detector hands it.
#include "image_crop.h"

int32_t ImageCrop::Run() { return ReturnNotSupported(); }

int32_t ImageCrop::DrawDebug(hv::SFile*) { return ReturnNotSupported(); }

int32_t ImageCrop::Clear() {
  quad = Quad{};
  sideRatio = 0.0;
  return 0;
}

void ImageCrop::SetSize(const double size[2]) {
  cropSize[0] = size[0];
  cropSize[1] = size[1];
}

void ImageCrop::SetQuad(const Quad& q) { quad = q; }

void ImageCrop::SetRatio(double ratio) { sideRatio = ratio; }

int32_t ImageCrop::GetCropSize(double[2], const Quad&, double) { return ReturnNotSupported(); }
