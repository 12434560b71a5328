// The seven feature-computing engines. Every engine is the same frame (the
// parameters and grid layout of EngineBase, a session owning its prepared
// images) around one kind's two steps: Prepare, the whole-page work, and
// Compute, the resampling of one rectangle of the prepared images into the
// grid. A kind is a struct with those two steps; FeatureEngine<Kind> is the
// engine class, and FeatureEngine<Kind>::Session its session.
#ifndef BIXRECTXT_FCE_ENGINES_H
#define BIXRECTXT_FCE_ENGINES_H

#include <new>
#include <vector>

#include "fce_common.h"

namespace bixrectxt {

template <class Kind>
class FeatureEngine : public EngineBase {
 public:
  class Session : public SessionBase {
   public:
    explicit Session(const FeatureEngineParams* p) : SessionBase(p, Kind::kImages) {}

    int Prepare(const BixImg* image) override {
      int status = BeginPrepare(image);
      if (status != IMG_OK) return status;
      status = Kind::Prepare(*params, image, images.data());
      // A failed Prepare leaves nothing half-made for Compute to read.
      if (status != IMG_OK)
        for (BixImg& img : images) ImgFree(&img);
      return status;
    }

    int Compute(const FeatureRect* rect, BixImg* grid) const override {
      int status = CheckGrid(rect, grid);
      if (status != IMG_OK) return status;
      BixImg views[Kind::kImages];
      for (int i = 0; i < Kind::kImages; ++i) {
        status = View(i, rect, &views[i]);
        if (status != IMG_OK) return Kind::kViewFailure != 0 ? Kind::kViewFailure : status;
      }
      return Kind::Compute(*params, views, grid);
    }
  };

  static FeatureEngine* Create(const FeatureEngineParams& params) {
    return CreateEngine<FeatureEngine>(params);
  }

  FeatureComputingSessionInterface* CreateSession() const override { return new Session(&params); }
};

// Each kind: how many images a session keeps, what a failing view gives (0:
// the view's own code), and the two steps. Prepare fills images[0..kImages-1]
// (all empty on entry) and may leave them empty on failure; Compute gets a
// view of each at the rectangle.

// ST: the structure tensor of the presmoothed grey page; grid channels Jxx,
// Jxy, Jyy.
struct StructureTensorKind {
  static constexpr int kImages = 3;
  static constexpr int kViewFailure = 0;
  static int Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images);
  static int Compute(const FeatureEngineParams& p, const BixImg* views, BixImg* grid);
};

// GV: the presmoothed grey page, resampled by the resize method; optionally
// less the grid's border median.
struct GrayValueKind {
  static constexpr int kImages = 1;
  static constexpr int kViewFailure = 0;
  static int Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images);
  static int Compute(const FeatureEngineParams& p, const BixImg* views, BixImg* grid);
};

// GVB: the presmoothed grey page scaled to the grid height with its aspect
// kept, centred, the columns beside it 1.0.
struct GrayBorderedKind {
  static constexpr int kImages = 1;
  static constexpr int kViewFailure = 0;
  static int Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images);
  static int Compute(const FeatureEngineParams& p, const BixImg* views, BixImg* grid);
};

// PL: the difference of two Gaussians of the grey page.
struct PseudoLaplacianKind {
  static constexpr int kImages = 1;
  static constexpr int kViewFailure = 0;
  static int Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images);
  static int Compute(const FeatureEngineParams& p, const BixImg* views, BixImg* grid);
};

// SST: the colour structure tensor of the presmoothed page (weakest channel).
struct ShadowStructureTensorKind {
  static constexpr int kImages = 3;
  static constexpr int kViewFailure = 0;
  static int Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images);
  static int Compute(const FeatureEngineParams& p, const BixImg* views, BixImg* grid);
};

// SHVL: per rectangle, the weakest-channel vertical and horizontal edge
// strengths of the rectangle normalised to a fixed size.
struct ShadowHorVerLinesKind {
  static constexpr int kImages = 1;
  static constexpr int kViewFailure = IMG_E_FAILURE;
  static int Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images);
  static int Compute(const FeatureEngineParams& p, const BixImg* views, BixImg* grid);
};

// CV: the presmoothed three-channel page, resampled; optionally each channel
// less its own border median.
struct ColorValueKind {
  static constexpr int kImages = 1;
  static constexpr int kViewFailure = 0;
  static int Prepare(const FeatureEngineParams& p, const BixImg* page, BixImg* images);
  static int Compute(const FeatureEngineParams& p, const BixImg* views, BixImg* grid);
};

// Three new single-channel images of like's size (ST and SST); the code of the
// failing allocation.
int MakeTensorImages(const BixImg* like, BixImg* images);
// Merges the three single-channel views into a new three-channel image and
// resamples it into the grid (ST and SST).
int MergeThreeAndResample(const BixImg* views, BixImg* grid);

}  // namespace bixrectxt

using FeatureComputingEngine_ST = bixrectxt::FeatureEngine<bixrectxt::StructureTensorKind>;
using FeatureComputingEngine_GV = bixrectxt::FeatureEngine<bixrectxt::GrayValueKind>;
using FeatureComputingEngine_GVB = bixrectxt::FeatureEngine<bixrectxt::GrayBorderedKind>;
using FeatureComputingEngine_PL = bixrectxt::FeatureEngine<bixrectxt::PseudoLaplacianKind>;
using FeatureComputingEngine_SST = bixrectxt::FeatureEngine<bixrectxt::ShadowStructureTensorKind>;
using FeatureComputingEngine_SHVL = bixrectxt::FeatureEngine<bixrectxt::ShadowHorVerLinesKind>;
using FeatureComputingEngine_CV = bixrectxt::FeatureEngine<bixrectxt::ColorValueKind>;

#endif  // BIXRECTXT_FCE_ENGINES_H
