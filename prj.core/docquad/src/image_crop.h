// The crop stage: straightens a quad of the "original" image into the
// "cropped" image, a rectangle whose side ratio is the page's true ratio as
// estimated from the quad's perspective (or imposed by the caller).
#ifndef DOCQUAD_IMAGE_CROP_H
#define DOCQUAD_IMAGE_CROP_H

#include "docquad.h"
#include "sub_system.h"

// The result of a quad that cannot be cropped (degenerate, or no usable
// output size).
constexpr int32_t kCropDegenerate = IMG_E_FAILURE;

class ImageCrop : public SubSystem {
 public:
  explicit ImageCrop(QuadDetectorImpl* owner) : SubSystem(owner) {}

  // Warps the quad of "original" into "cropped" (bilinear). Without a ratio
  // the ratio is estimated, without a size (either side 0 or less) the size
  // is computed; with "patch" in "Mode" the quad fills the rectangle inside
  // margins of Patch/margin_x and Patch/margin_y pixels, and the margins show
  // what lies around the quad in the source.
  // Returns 0; -4 when the quad is degenerate or no positive, finite output
  // size comes out (for example when the ratio cannot be estimated); or the
  // warp's error (a missing or unsuitable image).
  // Notes: "cropped" is cleared to zero and then filled by a nearest-pixel
  // pass before the bilinear pass, so that the last row and column (which a
  // bilinear sample cannot reach) and pixels whose source lies outside the
  // page never keep unwritten memory.
  int32_t Run() override;
  // The quad's outline over the source and the crop beside it; 0.
  int32_t DrawDebug(hv::SFile* parent) override;
  int32_t Snap() override { return ReturnNotSupported(); }
  // quad and sideRatio zero (the size stays); 0.
  int32_t Clear() override;

  // The output width and height.
  void SetSize(const double size[2]);
  // The quad to crop, in input pixels (corner 0 goes to the output's
  // top-left, the others clockwise); the side ratio is estimated from it.
  void SetQuad(const Quad& quad);
  // Imposes the side ratio in place of the estimate.
  void SetRatio(double ratio);

  // size = output width and height for the quad and side ratio (ratio up to
  // 1e-7: estimated). The sum of width and height is the sum of the shorter
  // of each pair of opposite sides; the longer output side goes along the
  // direction of the longer sides. With "patch" the margins are added.
  // Returns 0; -4 when a side comes out 0 or less or too large for an int
  // (the ratio cannot be estimated); size is written in every case.
  int32_t GetCropSize(double size[2], const Quad& quad, double ratio);
  // *ratio = the page's longer side over its shorter side, from the quad
  // lifted to a parallelogram with its corners centred on the last input
  // size; 0 when it cannot be estimated.
  void EstimateSideRatio(double* ratio, const Quad& quad);

  double cropSize[2] = {0.0, 0.0};
  Quad quad{};
  double sideRatio = 0.0;
};

// Raises corners (x_i, y_i) of quad (x0, y0, ..., x3, y3) to points
// l_i (x_i, y_i, focal) whose depths l_i make a parallelogram
// (P0 + P2 = P1 + P3), with l3 = 1. false when corners 0, 1, 2 are (nearly)
// collinear or a depth is not positive; points is then not written.
bool LiftQuadToParallelogram(const double quad[8], double points[4][3], double focal);

// matrix = the row-major 3 x 3 homography that sends destination pixel
// (X, Y, 1) to the source: (ox, oy) to corner 0, (ox + w, oy) to corner 1,
// (ox + w, oy + h) to corner 2, (ox, oy + h) to corner 3.
// Returns 0, or -4 (matrix untouched) when corners 1, 2, 3 make the system's
// determinant exactly 0. A size of 0 gives a non-finite matrix: callers
// check the size first.
int32_t QuadToRectTransform(double matrix[9], const Quad& quad, const double size[2], const double offset[2]);

#endif  // DOCQUAD_IMAGE_CROP_H
