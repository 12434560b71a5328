/*
 * Moves pages between the bix image library, locked DIB memory blocks and Qt images, and reads
 * file header facts. Every loader goes through loadFirstPage, which reads only page 0 into
 * library-allocated pixels. qimageFromBixImg then either wraps those pixels without copying
 * (top-down 8-bit rows of 1, 3 or 4 channels) or builds a converted copy. Each caller settles
 * pixel ownership itself: loadQImage hands the buffer to the QImage with a cleanup function, and
 * the thumbnail path copies. rotateImageFile writes its result to a new temporary file;
 * saveDibToFile writes a TIFF to the path given.
 */
#include "imageconvert.h"

#include <QFileInfo>
#include <QPixmap>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "bix_file.h"
#include "bix_ops.h"
#include "bix_resize.h"
#include "tempfileproc.h"

namespace {

// The library takes narrow char paths, so Qt paths are converted to the local 8-bit encoding.
QByteArray localPath(const QString& path) { return path.toLocal8Bit(); }

// Zeroed first so that every field not set here is 0. The result serves as save settings and as
// defaults that ImgFileReadInfo may overwrite.
ImgFileInfo defaultFileInfo(float dpi) {
  ImgFileInfo info;
  std::memset(&info, 0, sizeof(info));
  info.format = FILEFMT_TIFF;
  info.compression = COMPRESS_NONE;
  info.xDpi = dpi;
  info.yDpi = dpi;
  info.quality = 0;
  return info;
}

// Bytes of one stored bitmap row: rows are padded to whole 32-bit words.
std::int64_t dibRowBytes(const BITMAPINFOHEADER* h) {
  // Example: 24 bits and a width of 10 give 240 bits; (240+31)/32 = 8 words, so 32 bytes per row
  // (30 of pixels, 2 of padding).
  return ((std::int64_t(h->biBitCount) * h->biPlanes * h->biWidth + 31) / 32) * 4;
}

std::int64_t dibColorTableEntries(const BITMAPINFOHEADER* h) {
  // A nonzero biClrUsed wins. Otherwise a bitmap of 8 bits or fewer has a full table of 2^bits
  // entries (2 for 1-bit, 256 for 8-bit), and deeper bitmaps have none. Callers count 4 bytes per
  // entry.
  if (h->biClrUsed != 0) return h->biClrUsed;
  return h->biBitCount <= 8 ? (std::int64_t(1) << h->biBitCount) : 0;
}

// Loads the first page of a file into `img` (pixels allocated with rows
// aligned to 16 bytes); `info` receives the file's properties when given.
bool loadFirstPage(const QString& path, BixImg* img, ImgFileInfo* info) {
  if (path.isEmpty()) return false;
  const QByteArray p = localPath(path);
  // The header read comes first because it sets the dimensions that ImgAllocate needs. On a later
  // failure the caller's guard frees whatever was allocated.
  if (ImgFileReadInfo(img, info, p.constData(), 0) < 0) return false;
  if (ImgAllocate(img, 16) < 0) return false;
  return ImgFileLoad(img, p.constData(), 0) >= 0;
}

// Replaces a one-channel one-bit image by its 8-bit form (set bits 255).
bool unpackIfBits(BixImg* img) {
  // Every other image passes through unchanged and counts as success.
  if (ImgTypeOf(img) != TYP_UINT1 || img->channels != 1) return true;
  BixImg bytes;
  std::memset(&bytes, 0, sizeof(bytes));
  BixImgGuard guard(&bytes);
  if (ImgCloneLayoutWithType(&bytes, img, TYP_UINT8, 1) < 0 || ImgUnpackBits(&bytes, img) < 0) return false;
  // The swap moves the unpacked pixels into img; the guard on `bytes` then frees the old one-bit
  // buffer.
  std::swap(*img, bytes);  // the guard now frees the one-bit pixels
  return true;
}

// The cleanup function for QImage: it frees the pixels and then deletes the struct allocated in
// loadQImage.
void freeOwnedImage(void* info) {
  std::unique_ptr<BixImg> owned(static_cast<BixImg*>(info));
  ImgFree(owned.get());
}

// A converted copy for layouts Qt cannot show in place: bottom-up rows and
// grey with alpha.
QImage convertedCopy(const BixImg* img) {
  const int w = img->width, h = img->height, c = img->channels;
  QImage::Format format = c == 1   ? QImage::Format_Grayscale8
                          : c == 3 ? QImage::Format_RGB888
                          : c == 4 ? QImage::Format_RGBA8888
                                   : QImage::Format_ARGB32;
  QImage out(w, h, format);
  if (out.isNull()) return QImage();
  for (int y = 0; y < h; ++y) {
    // The row address comes from the stride, so a negative stride (bottom-up rows) also lands on
    // the right row; the 64-bit product avoids int overflow on large images.
    const auto* src = static_cast<const unsigned char*>(img->pixels) + std::int64_t(y) * img->stride;
    if (c == 2) {
      auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
      for (int x = 0; x < w; ++x) dst[x] = qRgba(src[2 * x], src[2 * x], src[2 * x], src[2 * x + 1]);
    } else {
      // Copies only w*c bytes per row, leaving the source padding behind.
      std::memcpy(out.scanLine(y), src, std::size_t(w) * c);
    }
  }
  return out;
}

}  // namespace

// Pixels start after the header and the colour table. For a positive biHeight the rows are stored
// bottom-up, so this returns the last stored row, which is the top image row. Example: 8-bit,
// 40-byte header, biClrUsed 0, width 100, height 100 gives offset 40+1024 = 1064, plus 100*99 =
// 9900.
unsigned char* dibPixelData(BITMAPINFOHEADER* header) {
  if (!header) return nullptr;
  unsigned char* bits =
      reinterpret_cast<unsigned char*>(header) + header->biSize + dibColorTableEntries(header) * 4;
  if (header->biHeight > 0) bits += dibRowBytes(header) * (header->biHeight - 1);
  return bits;
}

bool saveDibToFile(GmHandle dib, const QString& path, double dpi) {
  auto* header = static_cast<BITMAPINFOHEADER*>(gmLock(dib));
  if (!header) return false;
  struct Unlock {
    GmHandle h;
    ~Unlock() { gmUnlock(h); }
  } unlock{dib};

  // The block must hold what its header announces.
  const std::int64_t size = static_cast<std::int64_t>(gmSize(dib));
  if (size < std::int64_t(sizeof(BITMAPINFOHEADER)) || header->biSize < sizeof(BITMAPINFOHEADER))
    return false;
  const int bitCount = header->biBitCount;
  // INT32_MIN is refused because its negation at the next step would not fit in 32 bits.
  if (header->biPlanes != 1 || header->biWidth <= 0 || header->biHeight == 0 ||
      header->biHeight == INT32_MIN || (bitCount != 1 && bitCount != 8 && bitCount != 24 && bitCount != 32)) {
    return false;
  }
  const std::int64_t rows = header->biHeight > 0 ? header->biHeight : -std::int64_t(header->biHeight);
  const std::int64_t rowBytes = dibRowBytes(header);
  // Header, colour table and every row, all computed in 64 bits, must fit inside the locked block.
  if (std::int64_t(header->biSize) + dibColorTableEntries(header) * 4 + rowBytes * rows > size) return false;
  if (rowBytes > INT32_MAX) return false;

  BixImg img;
  std::memset(&img, 0, sizeof(img));
  img.width = header->biWidth;
  img.height = static_cast<int32_t>(rows);
  // A negative stride pairs with dibPixelData's top-row address to walk bottom-up rows from the
  // top.
  img.stride = static_cast<int32_t>(header->biHeight > 0 ? -rowBytes : rowBytes);
  img.channels = bitCount < 8 ? 1 : bitCount / 8;
  img.depth = bitCount >= 8 ? 1 : 0;
  img.format = FORMAT_UNSIGNED;
  img.pixels = dibPixelData(header);

  BixImg work;
  std::memset(&work, 0, sizeof(work));
  BixImgGuard guard(&work);
  const BixImg* toSave = &img;
  const int reversed[] = {2, 1, 0};
  const int straight[] = {0, 1, 2};
  if (img.channels == 3) {
    // Blue-green-red becomes red-green-blue, in the bitmap's own memory.
    if (ImgCopyChannels(&img, &img, reversed, straight, 3) < 0) return false;
  } else if (img.channels == 4) {
    // The fourth byte of a 32-bit bitmap is unused: the page is saved as RGB.
    if (ImgCloneLayoutWithChannels(&work, &img, 3, 1) < 0 ||
        ImgCopyChannels(&work, &img, straight, reversed, 3) < 0) {
      return false;
    }
    toSave = &work;
  } else if (img.depth == 0) {
    // Unpacks the bits to bytes; per unpackIfBits, set bits become 255.
    if (ImgCloneLayoutWithType(&work, &img, TYP_UINT8, 1) < 0 || ImgUnpackBits(&work, &img) < 0) return false;
    toSave = &work;
  }
  // Always an uncompressed TIFF at the given resolution, whatever extension the path has.
  const ImgFileInfo info = defaultFileInfo(static_cast<float>(dpi));
  return ImgFileSave(localPath(path).constData(), toSave, &info, 0) >= 0;
}

QImage qimageFromBixImg(const BixImg* img) {
  if (!img || ImgCheck(img) < 0 || !img->pixels || img->width <= 0 || img->height <= 0) return QImage();
  if (ImgTypeOf(img) == TYP_UINT1 && img->channels == 1) {
    BixImg bytes;
    std::memset(&bytes, 0, sizeof(bytes));
    BixImgGuard guard(&bytes);
    if (ImgCloneLayoutWithType(&bytes, img, TYP_UINT8, 1) < 0 || ImgUnpackBits(&bytes, img) < 0)
      return QImage();
    return convertedCopy(&bytes);
  }
  if (ImgTypeOf(img) != TYP_UINT8 || img->channels < 1 || img->channels > 4) return QImage();
  // Wrapping in place needs positive top-down rows and a Qt format. A negative stride and
  // grey-plus-alpha go to a converted copy.
  if (img->stride <= 0 || img->channels == 2) return convertedCopy(img);
  const QImage::Format format = img->channels == 1   ? QImage::Format_Grayscale8
                                : img->channels == 3 ? QImage::Format_RGB888
                                                     : QImage::Format_RGBA8888;
  // No copy and no cleanup function: the QImage reads img's pixels and must not outlive them.
  return QImage(static_cast<uchar*>(img->pixels), img->width, img->height, img->stride, format);
}

QIcon iconFromBixImg(const BixImg* img) {
  const QImage image = qimageFromBixImg(img);
  if (image.isNull()) return QIcon();
  return QIcon(QPixmap::fromImage(image));
}

QImage loadQImage(const QString& path) {
  auto owned = std::make_unique<BixImg>();
  std::memset(owned.get(), 0, sizeof(BixImg));
  if (!loadFirstPage(path, owned.get(), nullptr)) {
    ImgFree(owned.get());
    return QImage();
  }
  const QImage shared = qimageFromBixImg(owned.get());
  // When the pixel addresses match, the result wraps the library buffer; when they differ, it is a
  // copy or null and the buffer is not needed.
  if (shared.isNull() || shared.constBits() != owned->pixels) {
    // Null, or a converted copy that owns its pixels already.
    ImgFree(owned.get());
    return shared;
  }
  // The image takes the pixels over and frees them when its last copy goes.
  BixImg* raw = owned.get();
  // The cleanup function now owns the struct, so release() stops the unique_ptr from deleting it a
  // second time.
  QImage result(static_cast<uchar*>(raw->pixels), raw->width, raw->height, raw->stride, shared.format(),
                freeOwnedImage, raw);
  owned.release();
  return result;
}

QIcon loadThumbnailIcon(const QString& path, int width, int height) {
  const QImage card = loadThumbnailImage(path, width, height);
  if (card.isNull()) return QIcon();
  return QIcon(QPixmap::fromImage(card));
}

QImage loadThumbnailImage(const QString& path, int width, int height) {
  // The card keeps a 5-pixel frame on each side, so each side must be larger than 10 to leave room
  // for the picture.
  if (path.isEmpty() || width <= 10 || height <= 10) return QImage();
  BixImg img;
  std::memset(&img, 0, sizeof(img));
  BixImgGuard imgOwner(&img);
  if (!loadFirstPage(path, &img, nullptr) || !unpackIfBits(&img)) return QImage();
  if (ImgTypeOf(&img) != TYP_UINT8 || img.width <= 0 || img.height <= 0) return QImage();

  const int innerW = width - 10, innerH = height - 10;
  // Example: a 100x100 card leaves 90x90 inside. A 900x450 page gives a scale of 0.1 and a 90x45
  // picture placed at x=5, y=(90-45)/2+5=27.
  const double scale = std::min(double(innerW) / img.width, double(innerH) / img.height);

  BixImg canvas;
  std::memset(&canvas, 0, sizeof(canvas));
  BixImgGuard canvasOwner(&canvas);
  // The canvas has the page's type and channel count at the full card size, frame included.
  if (ImgCloneLayoutWithSize(&canvas, &img, width, height, 1) < 0) return QImage();
  // Grey frame, white card; an alpha channel (2 or 4 channels) stays opaque.
  std::vector<unsigned char> grey(img.channels, 200), white(img.channels, 255);
  if (img.channels == 2 || img.channels == 4) grey.back() = 255;
  BixImg inner;
  // The region views share the canvas pixels, so filling them and resizing into them draws on the
  // canvas.
  if (ImgFill(&canvas, grey.data(), img.channels) < 0 ||
      ImgViewRegion(&inner, &canvas, 5, 5, innerW, innerH, 1) < 0 ||
      ImgFill(&inner, white.data(), img.channels) < 0) {
    return QImage();
  }

  const int tw = std::max(1, static_cast<int>(img.width * scale));
  const int th = std::max(1, static_cast<int>(img.height * scale));
  const int x = (innerW - tw) / 2 + 5, y = (innerH - th) / 2 + 5;
  BixImg target;
  if (ImgViewRegion(&target, &canvas, x, y, tw, th, 1) < 0 || ImgResize(&target, &img, INTERP_NEAREST) < 0) {
    return QImage();
  }
  // The card's pixels go with the canvas: the image keeps its own copy.
  return qimageFromBixImg(&canvas).copy();
}

QString rotateImageFile(const QString& path, int quarters) {
  if (path.isEmpty()) return QString();
  BixImg img;
  std::memset(&img, 0, sizeof(img));
  BixImgGuard imgOwner(&img);
  // The defaults stand when the file's header lacks values. The save below reuses the properties
  // read from the source.
  ImgFileInfo info = defaultFileInfo(300.0f);
  if (!loadFirstPage(path, &img, &info)) return QString();

  // Normalises any count to 0..3: -1 becomes 3, and 5 becomes 1.
  const int q = ((quarters % 4) + 4) % 4;
  BixImg turned;
  std::memset(&turned, 0, sizeof(turned));
  BixImgGuard turnedOwner(&turned);
  // Even turns keep width and height, so they turn in place. Odd turns swap them and need a
  // transposed buffer. The swap then leaves the old pixels for turnedOwner to free.
  if (q % 2 == 0) {
    if (ImgRotateQuarters(&img, &img, q) != 0) return QString();
  } else {
    if (ImgCloneLayoutTransposed(&turned, &img, 1) < 0 || ImgRotateQuarters(&turned, &img, q) != 0) {
      return QString();
    }
    std::swap(img, turned);
  }

  // The user's file stays as it is: the turned page goes to a file of our own.
  const QString out = TempFileProc::instance()->createUniqueFile(QFileInfo(path).fileName());
  if (out.isEmpty()) return QString();
  if (ImgFileSave(localPath(out).constData(), &img, &info, 0) != 0) return QString();
  return out;
}

// Reads only the header. It returns the full-image outline clockwise from the top-left, or an
// empty polygon when the path is empty or unreadable.
QPolygonF imageFileQuad(const QString& path) {
  BixImg layout;
  std::memset(&layout, 0, sizeof(layout));
  if (path.isEmpty() || ImgFileReadInfo(&layout, nullptr, localPath(path).constData(), 0) < 0)
    return QPolygonF();
  const double w = layout.width, h = layout.height;
  return QPolygonF({QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)});
}

// On failure it returns 0x0, and callers must treat that size as no image.
QSize imageFileSize(const QString& path) {
  BixImg layout;
  std::memset(&layout, 0, sizeof(layout));
  if (path.isEmpty() || ImgFileReadInfo(&layout, nullptr, localPath(path).constData(), 0) != 0)
    return QSize(0, 0);
  return QSize(layout.width, layout.height);
}

QPair<double, double> imageFileResolution(const QString& path) {
  BixImg layout;
  std::memset(&layout, 0, sizeof(layout));
  ImgFileInfo info = defaultFileInfo(200.0f);
  if (path.isEmpty() || ImgFileReadInfo(&layout, &info, localPath(path).constData(), 0) != 0)
    return {0.0, 0.0};
  // Each axis falls back to 200 dpi on its own when the header gives 0 or less; a failed read
  // returns 0 for both.
  return {info.xDpi > 0 ? double(info.xDpi) : 200.0, info.yDpi > 0 ? double(info.yDpi) : 200.0};
}
