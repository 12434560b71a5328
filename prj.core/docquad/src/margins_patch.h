// The margins patch stage: fills the margins of the cropped page with the
// estimated border colours. Not available yet: every slot answers -3.
#ifndef DOCQUAD_MARGINS_PATCH_H
#define DOCQUAD_MARGINS_PATCH_H

#include "sub_system.h"

class MarginsPatch : public SubSystem {
 public:
  explicit MarginsPatch(QuadDetectorImpl* owner) : SubSystem(owner) {}
  int32_t Run() override;
  int32_t DrawDebug(hv::SFile*) override { return ReturnNotSupported(); }
  int32_t Snap() override { return ReturnNotSupported(); }
  int32_t Clear() override { return ReturnNotSupported(); }
};

#endif  // DOCQUAD_MARGINS_PATCH_H
