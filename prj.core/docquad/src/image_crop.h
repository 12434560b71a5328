// The crop stage: straightens a quad of the "original" image into the
// "cropped" image. Not available yet: Run, GetCropSize and DrawDebug answer
// -3.
#ifndef DOCQUAD_IMAGE_CROP_H
#define DOCQUAD_IMAGE_CROP_H

#include "docquad.h"
#include "sub_system.h"

class ImageCrop : public SubSystem {
 public:
  explicit ImageCrop(QuadDetectorImpl* owner) : SubSystem(owner) {}
  int32_t Run() override;
  int32_t DrawDebug(hv::SFile* parent) override;
  int32_t Snap() override { return ReturnNotSupported(); }
  int32_t Clear() override;

  // The output width and height.
  void SetSize(const double size[2]);
  // The quad to crop, in input pixels; the side ratio is estimated from it.
  void SetQuad(const Quad& quad);
  // Imposes the side ratio in place of the estimate.
  void SetRatio(double ratio);
  // Output width and height for the quad and side ratio.
  int32_t GetCropSize(double size[2], const Quad& quad, double ratio);

 private:
  double cropSize[2] = {0.0, 0.0};
  Quad quad{};
  double sideRatio = 0.0;
};

#endif  // DOCQUAD_IMAGE_CROP_H
