#include "autocrop.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "bix_file.h"
#include "bix_image.h"
#include "bix_ops.h"

namespace {

// The detector's largest sensible corner coordinate; anything beyond cannot
// be an int32 and is clamped rather than converted with undefined results.
constexpr double kMaxCoordinate = 2147483647.0;

// The first page of `path`, decoded into `image` (which the caller owns and
// frees); `info` receives the file's properties.
bool loadFirstPage(const QString& path, BixImg* image, ImgFileInfo* info) {
  const QByteArray local = path.toLocal8Bit();
  if (local.isEmpty()) return false;
  if (ImgFileReadInfo(image, info, local.constData(), 0) < 0) return false;
  if (ImgAllocate(image, 16) < 0) return false;
  return ImgFileLoad(image, local.constData(), 0) >= 0;
}

// The detector reads three-channel pages only. A grey page gets its value in
// all three channels and a page with alpha loses the alpha, so that grey
// scans and photos with transparency are searched as well; other pages are
// left as they are (the detector refuses them).
bool asThreeChannels(BixImg* image) {
  if (image->channels == 3 || ImgTypeOf(image) != TYP_UINT8) return true;
  if (image->channels != 1 && image->channels != 4) return true;
  BixImg three{};
  if (ImgCloneLayoutWithChannels(&three, image, 3, 1) < 0) return false;
  int result;
  if (image->channels == 1) {
    const BixImg* grey[3] = {image, image, image};
    result = ImgMergeChannels(&three, grey, 3);
  } else {
    const int channels[3] = {0, 1, 2};
    result = ImgCopyChannels(&three, image, channels, channels, 3);
  }
  if (result < 0) {
    ImgFree(&three);
    return false;
  }
  ImgFree(image);
  *image = three;
  return true;
}

// Replaces `image` by an image of its size and channels with the element
// type `type`, filled from it by `convert`.
bool convertInPlace(BixImg* image, ImgElementType type, int (*convert)(BixImg*, const BixImg*)) {
  BixImg converted{};
  if (ImgCloneLayoutWithType(&converted, image, type, 1) < 0) return false;
  if (convert(&converted, image) < 0) {
    ImgFree(&converted);
    return false;
  }
  ImgFree(image);
  *image = converted;
  return true;
}

// A one-channel 1-bit image becomes 8-bit grey (set bits 255), and back: the
// warp's in-between values split at the middle.
bool unpackBiLevel(BixImg* image) { return convertInPlace(image, TYP_UINT8, ImgUnpackBits); }
bool packBiLevel(BixImg* image) {
  return convertInPlace(image, TYP_UINT1,
                        [](BixImg* bits, const BixImg* grey) { return ImgPackBits(bits, grey, 128); });
}

ImgFileInfo startInfo() {
  ImgFileInfo info{};
  info.format = FILEFMT_TIFF;
  info.compression = COMPRESS_NONE;
  info.xDpi = 300.0f;
  info.yDpi = 300.0f;
  info.quality = 0;
  return info;
}

int32_t truncated(double v) {
  if (!(v == v)) return 0;  // NaN
  if (v >= kMaxCoordinate) return std::numeric_limits<int32_t>::max();
  if (v <= -kMaxCoordinate) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

QuadDetector* initAutoCrop(void* storage) {
  QuadDetector* detector = new (storage) QuadDetector();
  ParamNode params;
  detector->GetParams(&params);
  params.RemoveMember("Mode");
  params.SetMember("Mode", ParamNode(ParamType::Array));
  ParamNode& mode = params.GetMember("Mode");
  mode.Append(ParamNode("get_quad"));
  mode.Append(ParamNode("crop"));
  detector->SetParams(params);
  return detector;
}

bool detectDocumentQuad(QuadDetector* detector, const QString& path, QPolygonF* quad) {
  if (!quad) return false;
  quad->clear();
  if (!detector) return false;
  BixImg image{};
  BixImgGuard owner(&image);
  ImgFileInfo info = startInfo();
  if (!loadFirstPage(path, &image, &info) || !asThreeChannels(&image)) return false;
  Quad found{};
  if (detector->DetectQuad(&found, &image) < 0) return false;
  *quad = polygonFromQuad(found);
  return true;
}

bool cropDocumentImage(QuadDetector* detector, const QString& source, const QPolygonF& quad, double width,
                       double height, double dpiX, double dpiY, QString target) {
  if (!detector || target.isEmpty()) return false;
  // int(width) of a NaN, infinite or huge size is undefined; such a size is
  // no page anyway.
  if (!(width >= 1.0 && height >= 1.0 && width < kMaxCoordinate && height < kMaxCoordinate)) return false;
  BixImg original{};
  BixImgGuard originalOwner(&original);
  ImgFileInfo info = startInfo();
  if (!loadFirstPage(source, &original, &info)) return false;

  // The warp works on whole bytes: a bi-level page is straightened as 8-bit
  // grey and packed back afterwards, so that its crop stays a bi-level page.
  const bool biLevel = ImgTypeOf(&original) == TYP_UINT1 && original.channels == 1;
  if (biLevel && !unpackBiLevel(&original)) return false;

  const int32_t size[2] = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
  BixImg cropped{};
  BixImgGuard croppedOwner(&cropped);
  if (ImgCloneLayoutWithSize(&cropped, &original, size[0], size[1], 1) < 0) return false;
  // The warp leaves pixels it does not map (the last row and column at unit
  // scale, corners outside the page) as they were: clear them first so that
  // no stale memory reaches the saved page.
  if (ImgFillZero(&cropped) < 0) return false;
  const std::array<int32_t, 8> corners = quadToInts(quadFromPolygon(quad));
  if (detector->CropQuad(&cropped, &original, size, corners.data(), 0.0) < 0) return false;
  if (biLevel && !packBiLevel(&cropped)) return false;

  info.format = FILEFMT_TIFF;
  info.xDpi = static_cast<float>(dpiX);
  info.yDpi = static_cast<float>(dpiY);
  // Written beside the target and renamed over it, so that a failed save
  // never destroys the page a previous crop wrote.
  const QString partial = target + ".part";
  const QByteArray partialLocal = partial.toLocal8Bit();
  const QByteArray targetLocal = target.toLocal8Bit();
  if (ImgFileSave(partialLocal.constData(), &cropped, &info, 0) != 0) {
    QFile::remove(partial);
    return false;
  }
  if (std::rename(partialLocal.constData(), targetLocal.constData()) != 0) {
    QFile::remove(partial);
    return false;
  }
  return true;
}

QSizeF documentQuadSize(QuadDetector* detector, const QPolygonF& quad) {
  double size[2] = {0.0, 0.0};
  if (!detector) return QSizeF(0.0, 0.0);
  const std::array<int32_t, 8> corners = quadToInts(quadFromPolygon(quad));
  if (detector->GetCropSize(size, corners.data(), 0.0) < 0) return QSizeF(0.0, 0.0);
  return QSizeF(size[0], size[1]);
}

QPolygonF polygonFromQuad(const Quad& quad) {
  QPolygonF polygon;
  for (const QuadPoint& corner : quad.corners) polygon << QPointF(corner.x, corner.y);
  return polygon;
}

Quad quadFromPolygon(const QPolygonF& polygon) {
  Quad quad{};
  if (polygon.size() != 4) return quad;
  for (int k = 0; k < 4; ++k) quad.corners[k] = {polygon[k].x(), polygon[k].y()};
  return quad;
}

std::array<int32_t, 8> quadToInts(const Quad& quad) {
  std::array<int32_t, 8> ints{};
  for (int k = 0; k < 4; ++k) {
    ints[2 * k] = truncated(quad.corners[k].x);
    ints[2 * k + 1] = truncated(quad.corners[k].y);
  }
  return ints;
}
