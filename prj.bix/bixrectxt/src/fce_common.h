// What the feature engines share: the parameters and grid layout of an engine,
// the input margin its smoothing reaches, a session's owned prepared images,
// and the steps several kinds take (grey image, presmoothing, resampling by
// the resize method, border-median subtraction).
#ifndef BIXRECTXT_FCE_COMMON_H
#define BIXRECTXT_FCE_COMMON_H

#include <new>
#include <vector>

#include "feature_engine.h"

namespace bixrectxt {

// The engine half: parameters read once, the grid layout, the margin.
class EngineBase : public FeatureComputingEngineInterface {
 public:
  // out = in grown on each side by (int)(3 sigma + 0.5), with the sigmas of
  // the kind's widest smoothing.
  FeatureRect* GetInputRect(FeatureRect* out, const FeatureRect* in) const override;
  BixImg* GetOutputLayout(BixImg* out) const override;

  // Stores the parameters and sets up the grid layout; false when the layout
  // cannot be formed.
  bool SetupFrom(const FeatureEngineParams& p);

 protected:
  FeatureEngineParams params;
  BixImg layout{};
};

// Makes an engine of a kind from checked parameters; null when the layout
// cannot be formed. Memory running out throws std::bad_alloc, so that the
// recogniser's build tells it from a model it cannot use.
template <class Engine>
Engine* CreateEngine(const FeatureEngineParams& params) {
  Engine* engine = new Engine();
  if (engine && !engine->SetupFrom(params)) {
    delete engine;
    return nullptr;
  }
  return engine;
}

// The session half: the engine's parameters and the prepared images, which
// the session owns and frees before each Prepare and on destruction.
class SessionBase : public FeatureComputingSessionInterface {
 public:
  SessionBase(const FeatureEngineParams* params, int imageCount);
  ~SessionBase() override;
  SessionBase(const SessionBase&) = delete;
  SessionBase& operator=(const SessionBase&) = delete;

 protected:
  // -1 for a null page, a page without pixels or a page not TYP_REAL32; else
  // releases the images of an earlier Prepare and answers 0.
  int BeginPrepare(const BixImg* image);
  // -1 for a null grid or rectangle, a grid without pixels or a grid of
  // another layout than the engine's (stride and address aside).
  int CheckGrid(const FeatureRect* rect, const BixImg* grid) const;
  // A view of prepared image i at the rectangle, inside the page.
  int View(int i, const FeatureRect* rect, BixImg* view) const;

  const FeatureEngineParams* params;
  std::vector<BixImg> images;  // owned
};

// A new single-channel TYP_REAL32 image: the channel mean of page.
int MakeGreyImage(const BixImg* page, BixImg* grey);
// Gaussian presmoothing in place when either presmoothing sigma is > 0.
int Presmooth(BixImg* img, const FeatureEngineParams& params);
// The grey image (as MakeGreyImage) presmoothed (as Presmooth), in one pass
// over a one-channel page.
int MakeSmoothedGreyImage(const BixImg* page, BixImg* grey, const FeatureEngineParams& params);
// Resampling into the grid: resize method 0 by centre sampling, 1 by
// ImgResize with INTERP_NEAREST.
int ResampleIntoGrid(BixImg* grid, const BixImg* view, int resizeMethod);
// Every value of a single-channel TYP_REAL32 grid less its border median.
void SubtractBorderMedian(BixImg* grid, int borderWidth);

}  // namespace bixrectxt

#endif  // BIXRECTXT_FCE_COMMON_H
