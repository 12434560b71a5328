// The page editor's bridge to the document-boundary detector: corner
// conversions, the detector's set-up, failures, and the written crop. Tests
// that need the detector's quad search or crop stage skip while those answer
// -3 (not built).
#include "autocrop.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cmath>
#include <new>
#include <vector>

#include "bix_file.h"
#include "edit_test_pages.h"
#include "outside_tools.h"

namespace {

using namespace lanterntest;

QString q(const std::string& s) { return QString::fromStdString(s); }

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Holds the detector built by initAutoCrop inside its own aligned buffer. `storage` is declared
// before `detector` so that the buffer exists when the initializer runs, and the destructor calls
// ~QuadDetector directly because nothing was allocated with new.
struct OwnedDetector {
  alignas(QuadDetector) unsigned char storage[sizeof(QuadDetector)];
  QuadDetector* detector = initAutoCrop(storage);
  ~OwnedDetector() { detector->~QuadDetector(); }
};

// Each corner goes to the detector as an int pair, truncated toward zero: 1.2 -> 1, 80.99 -> 80,
// -0.5 -> 0, -1.5 -> -1, -2.9 -> -2. Any count other than four gives eight zeros. 1e12 and -1e12
// clamp to the int32 limits, and NaN becomes 0.
TEST(AutoCropTest, CornersReachTheDetectorAsFourTruncatedPairs) {
  struct Case {
    const char* name;
    QPolygonF polygon;
    std::array<int32_t, 8> expected;
  } cases[] = {
      {"four points",
       QPolygonF({{1.2, 2.7}, {99.9, 3.0}, {100.5, 80.99}, {-0.5, 79.0}}),
       {1, 2, 99, 3, 100, 80, 0, 79}},
      {"negative beyond -1", QPolygonF({{-1.5, -2.9}, {5, 0}, {5, 5}, {0, 5}}), {-1, -2, 5, 0, 5, 5, 0, 5}},
      {"three points", QPolygonF({{10, 10}, {20, 10}, {20, 20}}), {0, 0, 0, 0, 0, 0, 0, 0}},
      {"five points", QPolygonF({{10, 10}, {20, 10}, {20, 20}, {10, 20}, {5, 15}}), {0, 0, 0, 0, 0, 0, 0, 0}},
      {"empty", QPolygonF(), {0, 0, 0, 0, 0, 0, 0, 0}},
      {"huge and NaN",
       QPolygonF({{1e12, -1e12}, {NAN, 0}, {0, 0}, {0, 0}}),
       {2147483647, -2147483647 - 1, 0, 0, 0, 0, 0, 0}},
  };
  // The case name goes into each failure message, so a failing row can be identified.
  for (const Case& c : cases) {
    EXPECT_EQ(quadToInts(quadFromPolygon(c.polygon)), c.expected) << c.name;
  }
  // The round trip keeps the order and the exact values.
  const QPolygonF p({{1.25, 2.5}, {3, 4}, {5, 6}, {7, 8.75}});
  // The values are exact binary fractions (1.25, 2.5, 8.75), so exact equality can hold only if no
  // rounding happens on the way back.
  EXPECT_EQ(polygonFromQuad(quadFromPolygon(p)), p);
}

// The detector must list exactly two modes, in this order: the quad search, then the crop.
TEST(AutoCropTest, DetectorSearchesAndCropsWithoutReportsOrPatching) {
  OwnedDetector owned;
  ParamNode params;
  owned.detector->GetParams(&params);
  const ParamNode& mode = params.GetMember("Mode");
  ASSERT_EQ(mode.type, ParamType::Array);
  ASSERT_EQ(mode.GetSize(), 2);
  EXPECT_EQ(mode.GetItem(0).GetString(), "get_quad");
  EXPECT_EQ(mode.GetItem(1).GetString(), "crop");
}

// The target already holds known bytes. Every failing call must leave them unchanged, which
// readAll checks.
TEST(AutoCropTest, UnreadableSourceFailsAndLeavesTheTargetAlone) {
  OwnedDetector owned;
  ScratchDir dir;
  const QString target = q(dir.file("page.tif"));
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("previous page");
  }
  QFile::copy(QString(LANTERN_TESTDATA "/edge/feyn-truncated.tif"), q(dir.file("cut.tif")));
  QFile junk(q(dir.file("junk.tif")));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not an image at all");
  junk.close();

  const QPolygonF quad({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  // The sources tried are a missing file, a file of plain text and an empty path. Each must fail
  // in both the crop and the search.
  for (const QString& source : {q(dir.file("missing.tif")), q(dir.file("junk.tif")), QString()}) {
    EXPECT_FALSE(cropDocumentImage(owned.detector, source, quad, 100, 100, 300, 300, target))
        << source.toStdString();
    EXPECT_EQ(readAll(target), QByteArray("previous page"));
    // `found` is seeded with one point, so the test can see that a failed search empties it rather
    // than leaving it untouched.
    QPolygonF found({{1, 1}});
    EXPECT_FALSE(detectDocumentQuad(owned.detector, source, &found));
    EXPECT_TRUE(found.isEmpty());
  }
  // Sizes that are no page never reach the detector.
  const QString page = q(dir.file("page.png"));
  ASSERT_TRUE(writeQuadPage(page, 64, 48, quad));
  // Bad widths are zero, below one, negative, NaN and huge, each with a valid height of 100. All
  // of them must fail before anything is written.
  for (double size : {0.0, 0.5, -3.0, double(NAN), 1e12}) {
    EXPECT_FALSE(cropDocumentImage(owned.detector, page, quad, size, 100, 300, 300, target)) << size;
    EXPECT_EQ(readAll(target), QByteArray("previous page"));
  }
  // A null detector makes the crop fail, a null output polygon makes the search fail, and a null
  // detector gives a quad size of 0 by 0.
  EXPECT_FALSE(cropDocumentImage(nullptr, page, quad, 10, 10, 300, 300, target));
  EXPECT_FALSE(detectDocumentQuad(owned.detector, page, nullptr));
  EXPECT_EQ(documentQuadSize(nullptr, quad), QSizeF(0, 0));
}

TEST(AutoCropTest, FindsTheQuadOfALightPageOnDarkGround) {
  // The test is skipped rather than failed while the probe reports the search stage as missing.
  if (!probeDetectorStages().search) GTEST_SKIP() << "the detector's quad search is not built yet (-3)";
  OwnedDetector owned;
  ScratchDir dir;
  const QString page = q(dir.file("page.png"));
  // The corners are drawn as a skewed quad, not a rectangle. Matching each drawn corner to its
  // nearest found corner lets the detector return them in any order, within 12 pixels.
  const QPolygonF drawn({{150, 90}, {640, 120}, {610, 560}, {120, 520}});
  ASSERT_TRUE(writeQuadPage(page, 800, 640, drawn));
  QPolygonF found;
  ASSERT_TRUE(detectDocumentQuad(owned.detector, page, &found));
  ASSERT_EQ(found.size(), 4);
  // Every drawn corner has a found corner close by, whatever the order.
  for (const QPointF& corner : drawn) {
    double nearest = 1e9;
    for (const QPointF& f : found)
      nearest = std::min(nearest, std::hypot(f.x() - corner.x(), f.y() - corner.y()));
    EXPECT_LT(nearest, 12.0) << corner.x() << "," << corner.y();
  }
}

// Grey scans and pictures with alpha are searched too: the bridge gives the
// detector the three channels it reads.
TEST(AutoCropTest, FindsTheQuadOnGreyAndAlphaPages) {
  if (!probeDetectorStages().search) GTEST_SKIP() << "the detector's quad search is not built yet (-3)";
  OwnedDetector owned;
  ScratchDir dir;
  const QPolygonF drawn({{150, 90}, {640, 120}, {610, 560}, {120, 520}});
  const QString colour = q(dir.file("colour.png"));
  ASSERT_TRUE(writeQuadPage(colour, 800, 640, drawn));
  // Both pages are converted from the same colour page, so they share its corners and the same
  // tolerance applies.
  for (QImage::Format format : {QImage::Format_Grayscale8, QImage::Format_RGBA8888}) {
    SCOPED_TRACE(int(format));
    const QString page = q(dir.file(format == QImage::Format_Grayscale8 ? "grey.png" : "alpha.png"));
    ASSERT_TRUE(QImage(colour).convertToFormat(format).save(page));
    QPolygonF found;
    ASSERT_TRUE(detectDocumentQuad(owned.detector, page, &found));
    ASSERT_EQ(found.size(), 4);
    for (const QPointF& corner : drawn) {
      double nearest = 1e9;
      for (const QPointF& f : found)
        nearest = std::min(nearest, std::hypot(f.x() - corner.x(), f.y() - corner.y()));
      EXPECT_LT(nearest, 12.0) << corner.x() << "," << corner.y();
    }
  }
}

TEST(AutoCropTest, CropWritesATiffOfTheGivenSizeTypeAndResolution) {
  if (!probeDetectorStages().crop) GTEST_SKIP() << "the detector's crop stage is not built yet (-3)";
  OwnedDetector owned;
  ScratchDir dir;
  const QString page = q(dir.file("page.png"));
  // The 500 by 700 source page is cropped to 1000 by 1400 at 150 by 250 dpi. The sizes and
  // resolutions differ on each axis, so a swapped pair would show up.
  ASSERT_TRUE(writeQuadPage(page, 500, 700, QPolygonF({{50, 60}, {450, 40}, {470, 650}, {30, 660}}), 96));
  const QString target = q(dir.file("out.tif"));
  ASSERT_TRUE(cropDocumentImage(owned.detector, page, QPolygonF({{50, 60}, {450, 40}, {470, 650}, {30, 660}}),
                                1000.0, 1400.0, 150.0, 250.0, target));
  BixImg layout{};
  ImgFileInfo info{};
  ASSERT_EQ(ImgFileReadInfo(&layout, &info, target.toLocal8Bit().constData(), 0), 0);
  EXPECT_EQ(info.format, FILEFMT_TIFF);
  EXPECT_EQ(layout.width, 1000);
  EXPECT_EQ(layout.height, 1400);
  EXPECT_EQ(layout.channels, 3);
  EXPECT_EQ(layout.depth, 1);
  EXPECT_FLOAT_EQ(info.xDpi, 150.0f);
  EXPECT_FLOAT_EQ(info.yDpi, 250.0f);
  // A leftover ".part" file next to the target would mean the finished file was not moved into its
  // final place.
  EXPECT_FALSE(QFile::exists(target + ".part"));
  // tiffinfo is used as an independent reader of the size, but only on machines that have it.
  if (HaveTool("tiffinfo")) {
    const CommandResult r = RunCommand("tiffinfo " + Quote(target.toStdString()));
    EXPECT_NE(r.out.find("Image Width: 1000 Image Length: 1400"), std::string::npos) << r.out;
  }
}

TEST(AutoCropTest, WholePageCropHasTheSameEdgePixelsEveryRun) {
  if (!probeDetectorStages().crop) GTEST_SKIP() << "the detector's crop stage is not built yet (-3)";
  OwnedDetector owned;
  ScratchDir dir;
  const QString page = q(dir.file("page.png"));
  const QPolygonF whole({{0, 0}, {320, 0}, {320, 240}, {0, 240}});
  // The drawn page is inset by 20 pixels, while the crop takes the whole 320 by 240 frame at unit
  // scale.
  ASSERT_TRUE(writeQuadPage(page, 320, 240, QPolygonF({{20, 20}, {300, 20}, {300, 220}, {20, 220}})));
  // A unit-scale crop of the whole page: pixels the warp does not reach are
  // cleared, never left-over memory, so two crops are identical.
  QByteArray first;
  for (int run = 0; run < 2; ++run) {
    // Dirty the heap the output is likely to reuse.
    std::vector<unsigned char> noise(320 * 240 * 3, static_cast<unsigned char>(run * 97 + 31));
    noise.clear();
    noise.shrink_to_fit();
    const QString target = q(dir.file("whole" + std::to_string(run) + ".tif"));
    ASSERT_TRUE(cropDocumentImage(owned.detector, page, whole, 320, 240, 300, 300, target));
    if (run == 0)
      first = readAll(target);
    else
      EXPECT_EQ(readAll(target), first);
  }
}

// A 400 by 300 rectangle must measure as its sides within 2 pixels. The width must also come back
// as a whole number.
TEST(AutoCropTest, QuadSizeOfARectangleIsItsSides) {
  if (!probeDetectorStages().crop) GTEST_SKIP() << "the detector's crop stage is not built yet (-3)";
  OwnedDetector owned;
  const QSizeF size =
      documentQuadSize(owned.detector, QPolygonF({{10, 10}, {410, 10}, {410, 310}, {10, 310}}));
  EXPECT_NEAR(size.width(), 400, 2);
  EXPECT_NEAR(size.height(), 300, 2);
  EXPECT_EQ(size.width(), std::round(size.width()));
}

}  // namespace
