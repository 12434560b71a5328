// Feature-computing engines: turn a rectangle of a prepared page into a fixed
// grid of float features for the perceptron. An engine holds the model's
// parameters and is read-only after creation; a session does one page's
// whole-page work in Prepare, after which Compute cuts out and resamples any
// number of rectangles.
#ifndef BIXRECTXT_FEATURE_ENGINE_H
#define BIXRECTXT_FEATURE_ENGINE_H

#include <stdint.h>

#include "bix_image.h"

namespace pb {
class Recognizer_FeatureExtractor;
}

// A rectangle of the prepared page, in pixels.
struct FeatureRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

class FeatureComputingSessionInterface {
 public:
  virtual ~FeatureComputingSessionInterface() = default;
  // Prepares the session for one page; releases the images of an earlier
  // Prepare first. -1 for a null page, a page without pixels or one that is
  // not TYP_REAL32; -2 when an image cannot be allocated; a filter's code.
  virtual int Prepare(const BixImg* image) = 0;
  // Writes the features of rect into grid, which has pixels and the engine's
  // output layout (stride aside). -1 for a bad grid; the view's code for a
  // rectangle outside the prepared page or an unprepared session.
  virtual int Compute(const FeatureRect* rect, BixImg* grid) const = 0;
};

class FeatureComputingEngineInterface {
 public:
  virtual ~FeatureComputingEngineInterface() = default;
  // out = in grown on each side by the margin the engine's smoothing reaches.
  virtual FeatureRect* GetInputRect(FeatureRect* out, const FeatureRect* in) const = 0;
  // out = the grid layout (no pixels): grid width, grid height, the engine's
  // channel count, TYP_REAL32.
  virtual BixImg* GetOutputLayout(BixImg* out) const = 0;
  // A new session with no prepared images, or null when none can be made;
  // std::bad_alloc when memory runs out.
  virtual FeatureComputingSessionInterface* CreateSession() const = 0;
};

// The engine the extractor names (an absent type reads as 0), or null when a
// field the engine needs is absent or out of range, or the engine is not
// available. Reports nothing; memory running out throws std::bad_alloc.
FeatureComputingEngineInterface* CreateFeatureComputingEngine(
    const pb::Recognizer_FeatureExtractor& extractor);

namespace bixrectxt {

// The engine kinds, by the extractor's type.
enum EngineKind { KIND_ST = 0, KIND_GV, KIND_GVB, KIND_PL, KIND_SST, KIND_SHVL, KIND_CV };

// The engine parameters read from the extractor, doubles for the model's
// floats. Fields an engine does not use stay 0.
struct FeatureEngineParams {
  int type = 0;
  int gridSizeX = 0;
  int gridSizeY = 0;
  double presmoothingSigmaX = 0;
  double presmoothingSigmaY = 0;
  double structureTensorSigmaX = 0;
  double structureTensorSigmaY = 0;
  int borderWidth = 0;
  int resizeMethod = 0;
  double minuendSigma = 0;
  double subtrahendSigma = 0;
  double alongEdgeSmoothingSigma = 0;
  double acrossEdgeSmoothingSigma = 0;
  int normalizedWidth = 0;
  int normalizedHeight = 0;
  int channels = 1;  // channels of the feature grid
};

// Reads the fields the extractor's kind requires, in a fixed order, and the
// optional ones it uses. 0, or -1 for the first absent required field or a
// resize method other than 0 and 1.
int ReadFeatureEngineParams(const pb::Recognizer_FeatureExtractor& extractor, FeatureEngineParams* params);

// Sorts the grid's values (single channel, TYP_REAL32) taken from the border
// ring of width w and returns the median at index (n + 1) / 2; all values are
// taken when w is negative or not below half the width or height.
float GridBorderMedian(const BixImg* grid, int w);

}  // namespace bixrectxt

#endif  // BIXRECTXT_FEATURE_ENGINE_H
