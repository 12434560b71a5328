// The analysis stage: finds the document quad among the lines of the
// extracted segments. Not available yet: Run and DrawDebug answer -3 and the
// best quad is all zero.
#ifndef DOCQUAD_TRACK_ANALYST_H
#define DOCQUAD_TRACK_ANALYST_H

#include "docquad.h"
#include "sub_system.h"

class TrackExtractor;

class TrackAnalyst : public SubSystem {
 public:
  TrackAnalyst(QuadDetectorImpl* owner, TrackExtractor* extractor) : SubSystem(owner), extractor(extractor) {}
  int32_t Run() override;
  int32_t DrawDebug(hv::SFile* parent) override;
  int32_t Snap() override { return ReturnNotSupported(); }
  int32_t Clear() override;
  // The winning candidate's quad in analysis-image pixels; all zero when
  // there is none.
  Quad GetBestQuad() const;

 private:
  TrackExtractor* extractor;
};

#endif  // DOCQUAD_TRACK_ANALYST_H
