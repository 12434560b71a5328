// The refinement stage: fits the sides of the found quad again on the
// full-resolution input. Not available yet: Run answers -3 and the refined
// quad is the one it was given.
#ifndef DOCQUAD_REFINEMENT_H
#define DOCQUAD_REFINEMENT_H

#include "docquad.h"
#include "sub_system.h"

class Refinement : public SubSystem {
 public:
  explicit Refinement(QuadDetectorImpl* owner) : SubSystem(owner) {}
  int32_t Run() override;
  int32_t DrawDebug(hv::SFile*) override { return ReturnNotSupported(); }
  int32_t Snap() override { return ReturnNotSupported(); }
  int32_t Clear() override { return ReturnNotSupported(); }

  void SetQuad(const Quad& quad);
  Quad GetQuad() const { return outputQuad; }

 private:
  Quad inputQuad{};
  Quad outputQuad{};
};

#endif  // DOCQUAD_REFINEMENT_H
