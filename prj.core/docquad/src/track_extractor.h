// The tracks stage: turns the scaled page into straight edge segments.
// Not available yet: Run and DrawDebug answer -3.
#ifndef DOCQUAD_TRACK_EXTRACTOR_H
#define DOCQUAD_TRACK_EXTRACTOR_H

#include "sub_system.h"

class TrackExtractor : public SubSystem {
 public:
  explicit TrackExtractor(QuadDetectorImpl* owner) : SubSystem(owner) {}
  int32_t Run() override;
  int32_t DrawDebug(hv::SFile* parent) override;
  // No drawing target exists: 0, no effect.
  int32_t Snap() override { return 0; }
  int32_t Clear() override;
};

#endif  // DOCQUAD_TRACK_EXTRACTOR_H
