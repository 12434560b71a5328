// The grey-value feature engine: the page's channel mean, presmoothed once per
// page, resampled per rectangle into a single-channel grid.
#ifndef BIXRECTXT_FCE_GRAY_VALUE_H
#define BIXRECTXT_FCE_GRAY_VALUE_H

#include "feature_engine.h"

class FeatureComputingEngine_GV : public FeatureComputingEngineInterface {
 public:
  class Session : public FeatureComputingSessionInterface {
   public:
    explicit Session(const bixrectxt::FeatureEngineParams* params);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    int Prepare(const BixImg* image) override;
    int Compute(const FeatureRect* rect, BixImg* grid) const override;

   private:
    const bixrectxt::FeatureEngineParams* params;
    BixImg grey{};  // owned; no pixels until a successful Prepare
  };

  // The engine for parameters already read and checked; null when the output
  // layout cannot be set up.
  static FeatureComputingEngine_GV* Create(const bixrectxt::FeatureEngineParams& params);

  FeatureRect* GetInputRect(FeatureRect* out, const FeatureRect* in) const override;
  BixImg* GetOutputLayout(BixImg* out) const override;
  FeatureComputingSessionInterface* CreateSession() const override;

 private:
  FeatureComputingEngine_GV() = default;
  bixrectxt::FeatureEngineParams params;
  BixImg layout{};
};

#endif  // BIXRECTXT_FCE_GRAY_VALUE_H
