/*
 * Tests the image conversion layer through real files and memory blocks: it turns packed bitmaps
 * into uncompressed TIFFs, turns pages into framed thumbnail icons, writes rotations to new files,
 * reads file facts, and wraps descriptors as QImages. The helpers build and read back the test
 * data. Image owns a zeroed descriptor with pixels, and makeDib packs a bitmap header and rows
 * into a movable block. saveFile and loadFile go through the library's own file calls. Each
 * descriptor filled by loadFile is released with ImgFree before `out` is loaded again.
 */
#include "imageconvert.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstring>
#include <vector>

#include "bix_file.h"
#include "tempfileproc.h"

namespace {

// A descriptor with its own pixels, freed at the end of the scope.
struct Image {
  // Zeroing the whole descriptor first leaves every field ImgSetup does not set at zero; the
  // pixels are then cleared (stride times height bytes), so a new Image is all zero, which the
  // thumbnail test shows as black.
  Image(int w, int h, int channels, ImgElementType type) {
    std::memset(&img, 0, sizeof(img));
    ImgSetup(&img, w, h, channels, type, 0, 0);
    ImgAllocate(&img, 16);
    if (img.pixels) std::memset(img.pixels, 0, std::size_t(img.stride) * h);
  }
  ~Image() { ImgFree(&img); }
  // The ptrdiff_t cast keeps y times stride from being computed in int.
  unsigned char* row(int y) {
    return static_cast<unsigned char*>(img.pixels) + std::ptrdiff_t(y) * img.stride;
  }
  BixImg img;
};

// Loads a whole first page; false when the file cannot be read.
bool loadFile(const QString& path, BixImg* img, ImgFileInfo* info = nullptr) {
  // Zeroing the descriptor keeps fields the reader does not fill from holding garbage. The three
  // calls run in order and stop at the first that does not return 0, so pixels are allocated only
  // once the header facts are known.
  std::memset(img, 0, sizeof(*img));
  const QByteArray p = path.toLocal8Bit();
  return ImgFileReadInfo(img, info, p.constData(), 0) == 0 && ImgAllocate(img, 16) == 0 &&
         ImgFileLoad(img, p.constData(), 0) == 0;
}

QString saveFile(const QTemporaryDir& dir, const char* name, const BixImg* img, float dpi = 0) {
  const QString path = dir.filePath(name);
  // No compression is asked for; the dpi, 0 by default, is given for both axes.
  ImgFileInfo info{FILEFMT_AUTO, COMPRESS_NONE, dpi, dpi, 0};
  // A failed save is reported but the path is still returned, so the calling test goes on and
  // fails at its later checks.
  EXPECT_EQ(ImgFileSave(path.toLocal8Bit().constData(), img, &info, 0), 0) << name;
  return path;
}

// A packed bitmap in a movable block: header, colour table, rows.
GmHandle makeDib(int width, int height, int bitCount,
                 const std::vector<std::vector<unsigned char>>& storedRows, int tableEntries) {
  // Rows are padded to whole 32-bit words. For example, 24 bits by 2 pixels is 48 bits, which
  // rounds up to 64 bits, 8 bytes; 1 bit by 10 pixels gives 4 bytes.
  const int rowBytes = ((bitCount * width + 31) / 32) * 4;
  // The block is sized from the rows given, not from the header's height, so a test can make a
  // header claim more rows than the block holds. Each table entry takes 4 bytes.
  const std::size_t size =
      sizeof(BITMAPINFOHEADER) + tableEntries * 4 + std::size_t(rowBytes) * storedRows.size();
  // Zero-initialised, so padding, table entries and header fields not set below, such as the
  // compression, are 0.
  GmHandle h = gmAlloc(GM_MOVEABLE | GM_ZEROINIT, size);
  auto* header = static_cast<BITMAPINFOHEADER*>(gmLock(h));
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = width;
  header->biHeight = height;
  header->biPlanes = 1;
  header->biBitCount = static_cast<std::uint16_t>(bitCount);
  header->biClrUsed = static_cast<std::uint32_t>(tableEntries);
  unsigned char* bits = reinterpret_cast<unsigned char*>(header + 1) + tableEntries * 4;
  // Only the bytes of each given row are copied; shorter rows keep zero padding up to rowBytes.
  for (std::size_t r = 0; r < storedRows.size(); ++r) {
    std::memcpy(bits + r * rowBytes, storedRows[r].data(), storedRows[r].size());
  }
  gmUnlock(h);
  return h;
}

QString tiffinfo(const QString& path) {
  QProcess p;
  p.start("tiffinfo", {path});
  // Waits at most 10 seconds and returns whatever was printed; this is empty if the tool did not
  // run.
  p.waitForFinished(10000);
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

TEST(ImageConvertTest, ScannedBitmapsBecomeUncompressedTiffsTheRightWayUp) {
  QTemporaryDir dir;
  // Where the tool is not installed, the tiffinfo checks are skipped rather than failed.
  const bool haveTiffinfo = !QStandardPaths::findExecutable("tiffinfo").isEmpty();
  // 24 bits, bottom-up: the stored rows are blue-green-red, the top image row
  // (stored last) is red, the bottom one blue.
  GmHandle rgb = makeDib(2, 2, 24, {{255, 0, 0, 255, 0, 0}, {0, 0, 255, 0, 0, 255}}, 0);
  const QString rgbPath = dir.filePath("scan.jpg");  // saved as TIFF whatever the name
  ASSERT_TRUE(saveDibToFile(rgb, rgbPath, 300));
  BixImg out;
  ImgFileInfo info{};
  ASSERT_TRUE(loadFile(rgbPath, &out, &info));
  EXPECT_EQ(info.format, FILEFMT_TIFF);
  EXPECT_EQ(info.compression, COMPRESS_NONE);
  EXPECT_FLOAT_EQ(info.xDpi, 300.0f);
  EXPECT_EQ(out.channels, 3);
  const auto* top = static_cast<const unsigned char*>(out.pixels);
  const auto* bottom = top + out.stride;
  // The loaded top row is the one stored last, {0, 0, 255} in blue-green-red order, read back as
  // red 255, 0, 0. The first stored row, blue, ends at the bottom.
  EXPECT_EQ(std::vector<int>(top, top + 3), (std::vector<int>{255, 0, 0})) << "red stays red, on top";
  EXPECT_EQ(std::vector<int>(bottom, bottom + 3), (std::vector<int>{0, 0, 255}));
  ImgFree(&out);
  if (haveTiffinfo) {
    const QString report = tiffinfo(rgbPath);
    EXPECT_TRUE(report.contains("Compression Scheme: None")) << report.toStdString();
    EXPECT_TRUE(report.contains("Resolution: 300, 300 pixels/inch")) << report.toStdString();
  }
  gmFree(rgb);

  // One bit, top-down (negative height): set bits become 255.
  GmHandle bw = makeDib(10, -1, 1, {{0xA0, 0x40, 0, 0}}, 2);
  const QString bwPath = dir.filePath("bw.tif");
  ASSERT_TRUE(saveDibToFile(bw, bwPath, 200));
  ASSERT_TRUE(loadFile(bwPath, &out));
  EXPECT_EQ(ImgTypeOf(&out), TYP_UINT8);
  const auto* px = static_cast<const unsigned char*>(out.pixels);
  // Bits are read from the high end of each byte. 0xA0 is 10100000, setting pixels 0 and 2, and
  // 0x40 in the second byte sets pixel 8 + 1 = 9. Both table entries are zero, yet set pixels load
  // as 255.
  EXPECT_EQ(std::vector<int>(px, px + 10), (std::vector<int>{255, 0, 255, 0, 0, 0, 0, 0, 0, 255}));
  ImgFree(&out);
  gmFree(bw);

  // 32 bits: the unused fourth byte is dropped, the page is RGB.
  GmHandle bgrx = makeDib(1, 1, 32, {{10, 20, 30, 0}}, 0);
  const QString xPath = dir.filePath("x.tif");
  ASSERT_TRUE(saveDibToFile(bgrx, xPath, 300));
  ASSERT_TRUE(loadFile(xPath, &out));
  EXPECT_EQ(out.channels, 3);
  px = static_cast<const unsigned char*>(out.pixels);
  // Stored blue 10, green 20 and red 30 come back in red-green-blue order as 30, 20, 10.
  EXPECT_EQ(std::vector<int>(px, px + 3), (std::vector<int>{30, 20, 10}));
  ImgFree(&out);
  gmFree(bgrx);
}

TEST(ImageConvertTest, MalformedBitmapsAreRefused) {
  QTemporaryDir dir;
  const QString path = dir.filePath("bad.tif");
  EXPECT_FALSE(saveDibToFile(nullptr, path, 300));
  // Ten bytes cannot hold even the 40-byte header.
  GmHandle tiny = gmAlloc(GM_ZEROINIT, 10);
  EXPECT_FALSE(saveDibToFile(tiny, path, 300));
  gmFree(tiny);
  // A well-formed four-bit bitmap with a 16-entry table, but a depth the conversion refuses.
  GmHandle fourBit = makeDib(4, 1, 4, {{0x12, 0x34, 0, 0}}, 16);
  EXPECT_FALSE(saveDibToFile(fourBit, path, 300));
  gmFree(fourBit);
  // A header that announces more rows than the block holds.
  GmHandle shortBlock = makeDib(4, 1, 24, {{0}}, 0);
  // At 24 bits and width 4, each row takes 12 bytes, so 1000 rows need 12000 bytes; the block has
  // room for one.
  static_cast<BITMAPINFOHEADER*>(gmLock(shortBlock))->biHeight = 1000;
  gmUnlock(shortBlock);
  EXPECT_FALSE(saveDibToFile(shortBlock, path, 300));
  gmFree(shortBlock);
  // None of the refused saves leaves a file behind.
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_EQ(gmLock(nullptr), nullptr);
}

TEST(ImageConvertTest, DibPixelDataSkipsHeaderAndTableAndFindsTheTopRow) {
  GmHandle h = makeDib(3, 2, 8, {{1, 2, 3}, {4, 5, 6}}, 0);  // 256-entry table implied
  auto* header = static_cast<BITMAPINFOHEADER*>(gmLock(h));
  header->biClrUsed = 0;
  std::vector<unsigned char> bytes(gmSize(h));
  unsigned char* base = reinterpret_cast<unsigned char*>(header);
  // With biClrUsed 0, an 8-bit bitmap implies a 256-entry table of 4 bytes. Rows of 3 pixels pad
  // to 4 bytes, and with a positive height the top row is stored last: 40 + 1024 + 4. The
  // addresses are only compared, never read.
  EXPECT_EQ(dibPixelData(header), base + 40 + 256 * 4 + 4);
  header->biHeight = -2;
  // A negative height means top-down, so the top row comes right after the table.
  EXPECT_EQ(dibPixelData(header), base + 40 + 256 * 4);
  EXPECT_EQ(dibPixelData(nullptr), nullptr);
  gmUnlock(h);
  gmFree(h);
}

TEST(ImageConvertTest, ThumbnailCentresThePageOnAFramedCard) {
  QTemporaryDir dir;
  Image page(2000, 1000, 1, TYP_UINT8);  // black
  const QString path = saveFile(dir, "wide.tif", &page.img);
  const QIcon icon = loadThumbnailIcon(path, 240, 340);
  ASSERT_FALSE(icon.isNull());
  // The pixmap is requested at the card size, so the image matches the card pixel for pixel.
  const QImage card = icon.pixmap(240, 340).toImage();
  ASSERT_EQ(card.size(), QSize(240, 340));
  struct Probe {
    int x, y, grey;
  } probes[] = {
      {0, 0, 200},   {4, 170, 200},   {239, 339, 200}, {235, 170, 200},  // frame
      {120, 5, 255}, {120, 111, 255}, {120, 227, 255}, {120, 334, 255},  // card
      {5, 112, 0},   {234, 112, 0},   {5, 226, 0},     {234, 226, 0},    // page 230 x 115 at (5, 112)
  };
  // The frame is 5 pixels wide, leaving 230 by 330 inside. The 2000 by 1000 page scaled to width
  // 230 is 115 high, and (340 - 115) / 2 = 112.5 puts it on rows 112 to 226, so rows 111 and 227
  // are white card.
  for (const Probe& p : probes) EXPECT_EQ(qGray(card.pixel(p.x, p.y)), p.grey) << p.x << "," << p.y;

  // Colour pages keep their colour; one-bit pages are shown in grey.
  Image red(10, 10, 3, TYP_UINT8);
  // Only the first byte of each pixel is set, making the page pure red.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) red.row(y)[3 * x] = 255;
  const QImage redCard =
      loadThumbnailIcon(saveFile(dir, "red.png", &red.img), 40, 40).pixmap(40, 40).toImage();
  // The card's centre lies on the page, whose colour comes through unchanged.
  EXPECT_EQ(redCard.pixel(20, 20), qRgb(255, 0, 0));
  Image bits(16, 16, 1, TYP_UINT1);
  EXPECT_FALSE(loadThumbnailIcon(saveFile(dir, "bits.tif", &bits.img), 40, 40).isNull());

  Image deep(8, 8, 1, TYP_UINT16);
  // A 16-bit page, an empty path and a missing file each give a null icon.
  EXPECT_TRUE(loadThumbnailIcon(saveFile(dir, "deep.tif", &deep.img), 240, 340).isNull());
  EXPECT_TRUE(loadThumbnailIcon(QString(), 240, 340).isNull());
  EXPECT_TRUE(loadThumbnailIcon(dir.filePath("missing.tif"), 240, 340).isNull());
}

QByteArray digest(const QString& path) {
  QFile f(path);
  // A file that cannot be opened reads as empty, so its digest is the hash of no bytes.
  f.open(QIODevice::ReadOnly);
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

TEST(ImageConvertTest, RotationWritesATurnedCopyAndLeavesTheOriginal) {
  QTemporaryDir dir;
  Image page(100, 50, 1, TYP_UINT8);
  page.row(0)[0] = 255;  // marks the top-left corner
  const QString original = saveFile(dir, "page.tif", &page.img, 150);
  const QByteArray before = digest(original);

  const QString turned = rotateImageFile(original, 1);
  ASSERT_FALSE(turned.isEmpty());
  EXPECT_NE(turned, original);
  EXPECT_TRUE(turned.startsWith(TempFileProc::instance()->root()));
  EXPECT_EQ(digest(original), before) << "the user's file is not written";
  BixImg out;
  ImgFileInfo info{};
  ASSERT_TRUE(loadFile(turned, &out, &info));
  EXPECT_EQ(out.width, 50);
  EXPECT_EQ(out.height, 100);
  EXPECT_FLOAT_EQ(info.xDpi, 150.0f);
  // Byte 49 is the last pixel of the first row of the 50-wide result, so the top-left mark moved
  // to top-right, a clockwise quarter turn. The 150 dpi is carried over.
  EXPECT_EQ(static_cast<unsigned char*>(out.pixels)[49], 255) << "top-left went to top-right";
  ImgFree(&out);

  const QString half = rotateImageFile(original, -2);
  ASSERT_TRUE(loadFile(half, &out));
  EXPECT_EQ(out.width, 100);
  // A half turn keeps the 100 by 50 size and moves the mark to the last pixel of the last row, x
  // 99, y 49.
  EXPECT_EQ(static_cast<unsigned char*>(out.pixels)[std::ptrdiff_t(49) * out.stride + 99], 255);
  ImgFree(&out);

  // Empty or missing input gives an empty path instead of a file.
  EXPECT_TRUE(rotateImageFile(QString(), 1).isEmpty());
  EXPECT_TRUE(rotateImageFile(dir.filePath("missing.tif"), 1).isEmpty());
}

TEST(ImageConvertTest, FileFactsOfRealAndMissingFiles) {
  const QString amoris = QString(LANTERN_TESTDATA) + "/colour/amoris.2.150.jpg";
  const QString congress = QString(LANTERN_TESTDATA) + "/colour/congress.jpg";  // no dpi recorded
  const QString missing = QString(LANTERN_TESTDATA) + "/no-such-file.tif";
  EXPECT_EQ(imageFileSize(amoris), QSize(855, 1263));
  EXPECT_EQ(imageFileResolution(amoris), qMakePair(150.0, 150.0));
  // A file with no recorded resolution reports 200 by 200, while a missing file reports 0 by 0 and
  // a zero size.
  EXPECT_EQ(imageFileResolution(congress), qMakePair(200.0, 200.0));
  EXPECT_EQ(imageFileResolution(missing), qMakePair(0.0, 0.0));
  EXPECT_EQ(imageFileSize(missing), QSize(0, 0));
  // The quad lists the page corners clockwise from the origin in pixels; a missing file gives an
  // empty polygon.
  EXPECT_EQ(imageFileQuad(amoris),
            QPolygonF({QPointF(0, 0), QPointF(855, 0), QPointF(855, 1263), QPointF(0, 1263)}));
  EXPECT_TRUE(imageFileQuad(missing).isEmpty());

  const QImage image = loadQImage(amoris);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(855, 1263));
  EXPECT_EQ(image.format(), QImage::Format_RGB888);
  const QImage copy = image;  // the pixels live as long as the last copy
  EXPECT_TRUE(loadQImage(missing).isNull());
  EXPECT_FALSE(loadQImage(QString(LANTERN_TESTDATA) + "/scans/feyn.tif").isNull()) << "one-bit pages load";
}

TEST(ImageConvertTest, QImagesShareWhatQtCanShowAndConvertTheRest) {
  struct Case {
    int channels;
    ImgElementType type;
    QImage::Format format;
    bool shared;
  } cases[] = {
      {1, TYP_UINT8, QImage::Format_Grayscale8, true},  {3, TYP_UINT8, QImage::Format_RGB888, true},
      {4, TYP_UINT8, QImage::Format_RGBA8888, true},    {2, TYP_UINT8, QImage::Format_ARGB32, false},
      {1, TYP_UINT1, QImage::Format_Grayscale8, false}, {1, TYP_UINT16, QImage::Format_Invalid, false},
  };
  for (const Case& c : cases) {
    Image img(3, 2, c.channels, c.type);
    if (c.type == TYP_UINT8) {
      for (int i = 0; i < c.channels; ++i)
        img.row(1)[3 * c.channels - c.channels + i] = static_cast<unsigned char>(10 * (i + 1));
    } else if (c.type == TYP_UINT1) {
      img.row(1)[0] = 0x20;  // pixel (2, 1) set
    }
    const QImage q = qimageFromBixImg(&img.img);
    EXPECT_EQ(q.format(), c.format) << c.channels;
    if (c.format == QImage::Format_Invalid) {
      EXPECT_TRUE(q.isNull());
      continue;
    }
    // The 8-bit grey, RGB and RGBA images point straight at the descriptor's pixels; the
    // two-channel and one-bit cases are converted copies.
    EXPECT_EQ(q.constBits() == img.img.pixels, c.shared) << c.channels;
    const QRgb px = q.pixel(2, 1);
    // The key is ten times the channel count, plus one for one-bit pages. So 10 is 8-bit grey, 11
    // is one-bit, and 20, 30 and 40 are the 8-bit two-, three- and four-channel cases.
    switch (c.channels * 10 + (c.type == TYP_UINT1)) {
      case 10:
        EXPECT_EQ(qGray(px), 10);
        break;
      case 11:
        EXPECT_EQ(qGray(px), 255);
        break;
      case 20:
        // Two channels are grey plus alpha: grey 10 fills red, green and blue, and 20 becomes the
        // alpha.
        EXPECT_EQ(px, qRgba(10, 10, 10, 20));
        break;
      case 30:
        EXPECT_EQ(px, qRgb(10, 20, 30));
        break;
      case 40:
        EXPECT_EQ(px, qRgba(10, 20, 30, 40));
        break;
    }
  }
  // Bottom-up rows are copied into Qt's order.
  Image img(1, 2, 1, TYP_UINT8);
  img.row(0)[0] = 7;
  img.row(1)[0] = 9;
  BixImg flipped;
  // The view reads the same pixels in reverse row order, so its top row is the stored 9.
  ASSERT_EQ(ImgViewFlipped(&flipped, &img.img), 0);
  const QImage q = qimageFromBixImg(&flipped);
  EXPECT_EQ(qGray(q.pixel(0, 0)), 9);
  EXPECT_EQ(qGray(q.pixel(0, 1)), 7);
  EXPECT_TRUE(qimageFromBixImg(nullptr).isNull());
  EXPECT_TRUE(iconFromBixImg(nullptr).isNull());
}

}  // namespace
