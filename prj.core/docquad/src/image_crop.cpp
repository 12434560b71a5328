// The crop stage: side-ratio estimate, output size, the quad-to-rectangle
// homography and the perspective warp.
#include "image_crop.h"

#include <climits>
#include <cmath>

#include "bix_ops.h"
#include "bix_warp.h"
#include "docquad_svg.h"
#include "quad_detector_impl.h"

namespace {

// Below this a ratio counts as "not given".
constexpr double kMinRatio = 1e-7;
// Opposite sides of the lifted parallelogram must agree to this much.
constexpr double kSideTolerance = 1e-5;
// Corners 0, 1, 2 closer to a line than this do not lift.
constexpr double kLiftDet = 1e-9;

double CornerDistance(const QuadPoint& a, const QuadPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// (int)(v + 0.5) as a double; false when v is not finite or the rounded
// value would not fit an int.
bool RoundSide(double v, double* rounded) {
  const double r = v + 0.5;
  if (!(r > static_cast<double>(INT_MIN) && r < static_cast<double>(INT_MAX))) return false;
  *rounded = static_cast<int>(r);
  return true;
}

void PatchMargins(ParamNode& params, int32_t* mx, int32_t* my) {
  ParamNode& patch = params.GetMember("Patch");
  *mx = patch.GetMember("margin_x").GetInt();
  *my = patch.GetMember("margin_y").GetInt();
}

}  // namespace

bool LiftQuadToParallelogram(const double q[8], double points[4][3], double focal) {
  const double x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
  const double det = (y2 - y1) * (x0 - x1) - (x2 - x1) * (y0 - y1);
  if (!(std::fabs(det) >= kLiftDet)) return false;
  const double l0 = ((y1 - y3) * (x2 - x1) - (y2 - y1) * (x1 - x3)) / det;
  const double l2 = ((x1 - x3) * (y0 - y1) - (y1 - y3) * (x0 - x1)) / det;
  const double l1 = l0 + l2 - 1.0;
  const double depth[4] = {l0, l1, l2, 1.0};
  if (!(l0 > 0 && l1 > 0 && l2 > 0)) return false;
  for (int i = 0; i < 4; ++i) {
    points[i][0] = depth[i] * q[2 * i];
    points[i][1] = depth[i] * q[2 * i + 1];
    points[i][2] = depth[i] * focal;
  }
  return true;
}

int32_t QuadToRectTransform(double matrix[9], const Quad& quad, const double size[2],
                            const double offset[2]) {
  const double x0 = quad.corners[0].x, y0 = quad.corners[0].y;
  const double x1 = quad.corners[1].x, y1 = quad.corners[1].y;
  const double x2 = quad.corners[2].x, y2 = quad.corners[2].y;
  const double x3 = quad.corners[3].x, y3 = quad.corners[3].y;
  const double det = (y2 - y3) * (x2 - x1) - (y2 - y1) * (x2 - x3);
  if (det == 0.0) return kCropDegenerate;
  const double g = ((y2 - y3) * (x2 - x0) - (y2 - y0) * (x2 - x3)) / det - 1.0;
  const double k = ((y2 - y0) * (x2 - x1) - (y2 - y1) * (x2 - x0)) / det - 1.0;
  // The unit-square map: (0,0) -> corner 0, (1,0) -> 1, (1,1) -> 2, (0,1) -> 3.
  const double a = (g + 1) * x1 - x0, b = (k + 1) * x3 - x0, c = x0;
  const double d = (g + 1) * y1 - y0, e = (k + 1) * y3 - y0, f = y0;
  const double w = size[0], h = size[1], ox = offset[0], oy = offset[1];
  // Fold in u = (X - ox) / w, v = (Y - oy) / h.
  matrix[0] = a / w;
  matrix[1] = b / h;
  matrix[2] = c - (a * ox / w + b * oy / h);
  matrix[3] = d / w;
  matrix[4] = e / h;
  matrix[5] = f - (d * ox / w + e * oy / h);
  matrix[6] = g / w;
  matrix[7] = k / h;
  matrix[8] = 1.0 - (g * ox / w + k * oy / h);
  return 0;
}

void ImageCrop::EstimateSideRatio(double* ratio, const Quad& q) {
  *ratio = 0.0;
  const double cx = owner->inputWidth * 0.5, cy = owner->inputHeight * 0.5;
  double centred[8];
  for (int i = 0; i < 4; ++i) {
    centred[2 * i] = q.corners[i].x - cx;
    centred[2 * i + 1] = q.corners[i].y - cy;
  }
  double p[4][3];
  if (!LiftQuadToParallelogram(centred, p, 0.0)) return;
  auto length = [&p](int from, int to) {
    return std::sqrt((p[to][0] - p[from][0]) * (p[to][0] - p[from][0]) +
                     (p[to][1] - p[from][1]) * (p[to][1] - p[from][1]) +
                     (p[to][2] - p[from][2]) * (p[to][2] - p[from][2]));
  };
  const double l0 = length(0, 3), l1 = length(1, 0), l2 = length(2, 1), l3 = length(3, 2);
  if (!(std::fabs(l0 - l2) <= kSideTolerance && std::fabs(l1 - l3) <= kSideTolerance)) return;
  const double lo = std::fmin(l0, l1), hi = std::fmax(l0, l1);
  if (lo >= kSideTolerance) *ratio = hi / lo;
}

int32_t ImageCrop::GetCropSize(double size[2], const Quad& q, double ratio) {
  double r = ratio;
  if (r <= kMinRatio) EstimateSideRatio(&r, q);
  const double m1 =
      std::fmin(CornerDistance(q.corners[0], q.corners[1]), CornerDistance(q.corners[2], q.corners[3]));
  const double m2 =
      std::fmin(CornerDistance(q.corners[3], q.corners[0]), CornerDistance(q.corners[1], q.corners[2]));
  const double base = (m1 + m2) / (r + 1.0);
  const double width = m2 < m1 ? base * r : base;
  const double height = m1 <= m2 ? base * r : base;
  bool fits = RoundSide(width, &size[0]);
  fits = RoundSide(height, &size[1]) && fits;
  if (!fits) size[0] = size[1] = 0.0;
  if (owner->HasMode(QUAD_MODE_PATCH)) {
    int32_t mx = 0, my = 0;
    PatchMargins(owner->params, &mx, &my);
    size[0] += 2.0 * mx;
    size[1] += 2.0 * my;
  }
  // A ratio that could not be estimated leaves one side 0: report it rather
  // than hand the caller a size it cannot allocate.
  return fits && size[0] > 0 && size[1] > 0 ? 0 : kCropDegenerate;
}

int32_t ImageCrop::Run() {
  if (std::fabs(sideRatio) < kMinRatio) EstimateSideRatio(&sideRatio, quad);
  if (cropSize[0] <= 0 || cropSize[1] <= 0) GetCropSize(cropSize, quad, sideRatio);
  double offset[2] = {0.0, 0.0};
  if (owner->HasMode(QUAD_MODE_PATCH)) {
    int32_t mx = 0, my = 0;
    PatchMargins(owner->params, &mx, &my);
    offset[0] = mx;
    offset[1] = my;
    cropSize[0] -= 2.0 * mx;
    cropSize[1] -= 2.0 * my;
  }
  // Without a positive, finite size the matrix would hold inf or NaN.
  if (!(cropSize[0] > 0 && cropSize[1] > 0 && std::isfinite(cropSize[0]) && std::isfinite(cropSize[1])))
    return kCropDegenerate;
  double matrix[9];
  if (QuadToRectTransform(matrix, quad, cropSize, offset) != 0) return kCropDegenerate;
  for (double v : matrix)
    if (!std::isfinite(v)) return kCropDegenerate;

  BixImg& cropped = owner->images.Get("cropped");
  const BixImg& original = owner->images.Get("original");
  // The bilinear pass leaves the last row and column and every pixel whose
  // source lies outside the page as they were; the caller's fresh image
  // holds no defined values there, so give them the nearest source pixel or
  // 0 first.
  if (cropped.pixels) ImgFillZero(&cropped);
  int result = ImgWarpPerspective(&cropped, &original, matrix, nullptr, INTERP_NEAREST);
  if (result < 0) return result;
  result = ImgWarpPerspective(&cropped, &original, matrix, nullptr, INTERP_BILINEAR);
  if (result < 0) return result;
  owner->WriteReportImage("cropped");
  return 0;
}

int32_t ImageCrop::DrawDebug(hv::SFile* parent) {
  const double f = owner->prescaleFactor;
  const float width = static_cast<float>(owner->inputWidth * f);
  const float height = static_cast<float>(owner->inputHeight * f);
  hv::SFile* source = SFileCreateChild(parent, "JpegFile", "source_image");
  SFileSetAttribute(source, "xlink:href", "original.tif");
  SFileSetSize(source, width, height);

  hv::SFile* crop = SFileCreateChild(parent, "JpegFile", "cropped_image");
  SFileSetAttribute(crop, "xlink:href", "cropped.tif");
  SFileSetSize(crop, width, height);
  SFileSetPosition(crop, SFileGetExtent(parent).first, 0.0f);

  hv::SFile* segm = SFileCreateChild(parent, "BixSegm2f", "segm");
  SFileSetAttribute(segm, "style", "stroke:rgb(255,0,255);stroke-width:2");
  const int sides[4][2] = {{0, 3}, {1, 0}, {2, 1}, {3, 2}};
  for (const auto& side : sides) {
    const QuadPoint& a = quad.corners[side[0]];
    const QuadPoint& b = quad.corners[side[1]];
    const BixSegm2f item = {static_cast<float>(a.x * f), static_cast<float>(a.y * f),
                            static_cast<float>(b.x * f), static_cast<float>(b.y * f)};
    SFileAddItems(segm, &item, 1, nullptr);
  }
  return 0;
}

int32_t ImageCrop::Clear() {
  quad = Quad{};
  sideRatio = 0.0;
  return 0;
}

void ImageCrop::SetSize(const double size[2]) {
  cropSize[0] = size[0];
  cropSize[1] = size[1];
}

void ImageCrop::SetQuad(const Quad& q) {
  quad = q;
  EstimateSideRatio(&sideRatio, q);
}

void ImageCrop::SetRatio(double ratio) { sideRatio = ratio; }
