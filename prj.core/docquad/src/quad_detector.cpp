// The detector's facade and pipeline: input preparation and downscaling,
// the order of the stages, the mapping of the quad back to input pixels and
// the report files.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <locale>

#include "bix_file.h"
#include "bix_resize.h"
#include "quad_detector_impl.h"

namespace {

// The longer side of the analysis image before "scale" is applied.
constexpr double kAnalysisSide = 800.0;
// Below this an aspect argument counts as "not given".
constexpr double kMinAspect = 1e-7;
// Guards the conversion of the analysis image's size to int.
constexpr double kMaxAnalysisSide = 1 << 30;

Quad QuadFromInts(const int32_t quad[8]) {
  Quad q{};
  for (int k = 0; k < 4; ++k)
    q.corners[k] = {static_cast<double>(quad[2 * k]), static_cast<double>(quad[2 * k + 1])};
  return q;
}

}  // namespace

void ScaleQuad(Quad* dst, const Quad& src, double factor) {
  for (int k = 0; k < 4; ++k) dst->corners[k] = {src.corners[k].x / factor, src.corners[k].y / factor};
}

void OrderDetectedCorners(Quad* quad) {
  QuadPoint* c = quad->corners;
  // Twice the signed area: positive when the corners run clockwise on the
  // page (y grows downwards). The analysis may give either direction.
  double area = 0.0;
  for (int k = 0; k < 4; ++k) area += c[k].x * c[(k + 1) % 4].y - c[(k + 1) % 4].x * c[k].y;
  if (area < 0.0) std::swap(c[1], c[3]);
  // The top-right corner lies furthest towards the upper right: largest
  // x - y. That names the corners right for a page turned by less than 45
  // degrees either way, whatever its proportions.
  int first = 0;
  for (int k = 1; k < 4; ++k)
    if (c[k].x - c[k].y > c[first].x - c[first].y) first = k;
  std::rotate(c, c + first, c + 4);
}

// ---- Implementation ----------------------------------------------------------

QuadDetectorImpl::QuadDetectorImpl()
    : trackExtractor(this),
      trackAnalyst(this, &trackExtractor),
      imageCrop(this),
      refinement(this),
      marginsPatch(this) {
  BuildModeTable();
  BuildDefaultParams();
}

QuadDetectorImpl::~QuadDetectorImpl() = default;

bool QuadDetectorImpl::SetParams(const ParamNode& source) {
  params.Clear();
  params = source;
  return ParseMode(params);
}

std::string QuadDetectorImpl::ReportPath(const std::string& name) const {
  // Without a folder the path would start at the file-system root: write
  // nothing instead.
  if (reportFolder.empty()) return std::string();
  return reportFolder + "/" + name;
}

int32_t QuadDetectorImpl::WriteReportImage(const std::string& name) {
  if (!HasMode(QUAD_MODE_REPORT)) return 0;
  const std::string path = ReportPath(name + ".tif");
  if (path.empty() || !images.Contains(name)) return 0;
  return ImgFileSaveDefault(path.c_str(), &images.Get(name), 0);
}

int32_t QuadDetectorImpl::Prepare(const BixImg* image, bool owned) {
  if (!image || !image->pixels) return IMG_E_ARGUMENT;
  if (HasMode(QUAD_MODE_PRESCALED)) {
    if (image->channels != 1) return QUAD_E_FORMAT;
    images.Put("scaled", image, owned);
    WriteReportImage("scaled");
    return 0;
  }
  if (image->channels != 3 || image->format != FORMAT_UNSIGNED) return QUAD_E_FORMAT;
  images.Put("original", image, owned);
  inputWidth = image->width;
  inputHeight = image->height;
  WriteReportImage("original");
  const int32_t result = ScaleImage();
  return result < 0 ? result : 0;
}

int32_t QuadDetectorImpl::ScaleImage() {
  const BixImg original = images.Get("original");
  const int32_t longer = original.width < original.height ? original.height : original.width;
  // An empty input has no scale; the division below would be by zero.
  if (longer <= 0) return IMG_E_ARGUMENT;
  prescaleFactor = kAnalysisSide / longer;
  const double factor = params.GetMember("scale").GetDouble() * prescaleFactor;
  const double width = original.width * factor + 0.5;
  const double height = original.height * factor + 0.5;
  // A "scale" of 0 (or one that is missing, negative or absurdly large) gives
  // no usable analysis image and would divide the quad by zero later.
  if (!(width >= 1.0 && height >= 1.0 && width < kMaxAnalysisSide && height < kMaxAnalysisSide))
    return IMG_E_ARGUMENT;

  BixImg scaled{};
  int32_t result =
      ImgCloneLayoutWithSize(&scaled, &original, static_cast<int>(width), static_cast<int>(height), 1);
  if (result < 0) return result;
  result = ImgResize(&scaled, &original, INTERP_NEAREST);
  if (result < 0) {
    ImgFree(&scaled);
    return result;
  }
  images.Put("scaled", &scaled, true);
  WriteReportImage("scaled");
  return 0;
}

int32_t QuadDetectorImpl::MapToInput(Quad* mapped, const Quad& analysed) {
  const double scale = params.GetMember("scale").GetDouble();
  // A "scale" that is 0 or missing would turn the quad into infinities.
  if (!(scale > 0.0 && prescaleFactor > 0.0)) return IMG_E_ARGUMENT;
  Quad quad{};
  ScaleQuad(&quad, analysed, scale);
  ScaleQuad(mapped, quad, prescaleFactor);
  return 0;
}

int32_t QuadDetectorImpl::WriteBounds() {
  const std::string path = ReportPath("bounds.quad");
  if (path.empty()) return QUAD_E_BOUNDS_FILE;
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file) return QUAD_E_BOUNDS_FILE;
  file.imbue(std::locale::classic());
  for (const QuadPoint& corner : resultQuad.corners) file << corner.x << ' ' << corner.y << '\n';
  file.close();
  return file ? 0 : QUAD_E_BOUNDS_FILE;
}

int32_t QuadDetectorImpl::DetectQuad(Quad* out, const BixImg* image) {
  if (HasMode(QUAD_MODE_IDEAL)) return QUAD_E_MODE;
  int32_t result = Prepare(image, false);
  if (result < 0) return result;

  if (HasMode(QUAD_MODE_TRACKS)) {
    WriteReportImage("scaled");
    result = trackExtractor.Run();
    if (result != 0) return result;
  }
  if (HasMode(QUAD_MODE_ANALYZE)) {
    result = trackAnalyst.Run();
    if (result != 0) return result;
    result = MapToInput(&analysedQuad, trackAnalyst.GetBestQuad());
    if (result != 0) return result;
    // The analysis builds the quad from whichever line it closed first, so
    // its corner order depends on the page; callers get one order always.
    OrderDetectedCorners(&analysedQuad);
  }
  if (HasMode(QUAD_MODE_REFINE)) {
    refinement.SetQuad(analysedQuad);
    refinement.Run();  // a failed refinement keeps whatever quad it holds
    resultQuad = refinement.GetQuad();
  } else {
    resultQuad = analysedQuad;
  }
  if (HasMode(QUAD_MODE_REPORT | QUAD_MODE_LOG)) WriteBounds();
  if (!HasMode(QUAD_MODE_REPORT)) {
    images.Clear();
    trackExtractor.Clear();
    trackAnalyst.Clear();
    refinement.Clear();
  }
  *out = resultQuad;
  return 0;
}

int32_t QuadDetectorImpl::CropQuad(BixImg* cropped, const BixImg* page, const double size[2],
                                   const Quad& quad, double aspect) {
  imageCrop.SetSize(size);
  imageCrop.SetQuad(quad);
  if (aspect >= kMinAspect) imageCrop.SetRatio(aspect);
  images.Put("original", page, false);
  images.Put("cropped", cropped, false);
  int32_t result = imageCrop.Run();
  if (result != 0) return result;
  if (HasMode(QUAD_MODE_PATCH)) {
    result = marginsPatch.Run();
    if (result != 0) return result;
  }
  if (!HasMode(QUAD_MODE_REPORT)) {
    images.Clear();
    imageCrop.Clear();
    marginsPatch.Clear();
  }
  return 0;
}

int32_t QuadDetectorImpl::GetCropSize(double size[2], const Quad& quad, double aspect) {
  return imageCrop.GetCropSize(size, quad, aspect > kMinAspect ? aspect : 0.0);
}

// ---- Facade ------------------------------------------------------------------

QuadDetector::QuadDetector() : impl(new QuadDetectorImpl()) {}

QuadDetector::~QuadDetector() = default;

int32_t QuadDetector::DetectQuad(Quad* out, const BixImg* image) {
  // Checked before anything runs, so that a failure never touches *out and a
  // null destination is refused like a missing image.
  if (!out) return IMG_E_ARGUMENT;
  return impl->DetectQuad(out, image);
}

int32_t QuadDetector::CropQuad(BixImg* cropped, const BixImg* page, const int32_t size[2],
                               const int32_t quad[8], double aspect) {
  if (!cropped || !page || !size || !quad) return IMG_E_ARGUMENT;
  const double sizeD[2] = {static_cast<double>(size[0]), static_cast<double>(size[1])};
  return impl->CropQuad(cropped, page, sizeD, QuadFromInts(quad), aspect);
}

int32_t QuadDetector::GetCropSize(double size[2], const int32_t quad[8], double aspect) {
  if (!size || !quad) return IMG_E_ARGUMENT;
  return impl->GetCropSize(size, QuadFromInts(quad), aspect);
}

bool QuadDetector::SetParams(const ParamNode& params) { return impl->SetParams(params); }

void QuadDetector::GetParams(ParamNode* out) const {
  if (out) *out = impl->params;
}

void QuadDetector::SetReportFolder(const std::string& folder) { impl->reportFolder = folder; }
