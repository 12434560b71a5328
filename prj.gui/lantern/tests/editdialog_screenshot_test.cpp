// Shows the page editor on a virtual X display and takes two screenshots:
// one with a valid (green) crop outline and one with a concave (red) one.
// The test starts this same program again under xvfb-run; that second run
// (told by LANTERN_EDIT_SHOTS where to write) shows the dialog and grabs the
// screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "edit_test_pages.h"
#include "editdialog.h"
#include "imagelistmodel.h"
#include "outside_tools.h"
#include "xvfb_rerun.h"

namespace {

const char* const kShotsVariable = "LANTERN_EDIT_SHOTS";

// Pixels close to a colour, counted over the crop view (the dialog's top
// 907 x 490; the buttons below have coloured pictures of their own).
int countNear(const QImage& shot, const QColor& colour) {
  int count = 0;
  for (int y = 0; y < 490 && y < shot.height(); y += 2) {
    for (int x = 0; x < 907 && x < shot.width(); x += 2) {
      const QColor c = shot.pixelColor(x, y);
      if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
          std::abs(c.blue() - colour.blue()) < 40)
        ++count;
    }
  }
  return count;
}

TEST(EditDialogScreenshotTest, ShowsAGreenAndARedOutline) {
  const QString shots = qEnvironmentVariable(kShotsVariable);
  if (!shots.isEmpty()) {
    // The run under the virtual display.
    QSettings().clear();
    QSettings().setValue("EditDialog/AutoCrop", false);
    lanterntest::ScratchDir dir;
    const QString page = QString::fromStdString(dir.file("page.png"));
    ASSERT_TRUE(writeQuadPage(page, 1000, 800, QPolygonF({{100, 80}, {900, 60}, {920, 740}, {80, 720}})));
    ImageListModel model;
    model.addImage("page.png", QIcon(), page);
    model.setPageFormat(0, "A4");
    EditDialog d(&model, 0);
    d.move(0, 0);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d, 10000));
    ASSERT_TRUE(d.showQuad(QPolygonF({{100, 80}, {900, 60}, {920, 740}, {80, 720}})));
    QTest::qWait(500);
    ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/edit-green.png", "PNG"));
    ASSERT_TRUE(d.showQuad(QPolygonF({{100, 80}, {900, 60}, {500, 200}, {80, 720}})));
    QTest::qWait(500);
    ASSERT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/edit-red.png", "PNG"));
    QSettings().clear();
    return;
  }

  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  const QString folder = QCoreApplication::applicationDirPath();
  for (const char* name : {"/edit-green.png", "/edit-red.png"}) QFile::remove(folder + name);

  const XvfbRun run = rerunUnderXvfb(xvfb, kShotsVariable, folder,
                                     "EditDialogScreenshotTest.ShowsAGreenAndARedOutline", 120000);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();

  const QImage green(folder + "/edit-green.png");
  const QImage red(folder + "/edit-red.png");
  ASSERT_FALSE(green.isNull()) << run.output.toStdString();
  ASSERT_FALSE(red.isNull());
  EXPECT_EQ(green.size(), QSize(1280, 900));
  // The outline is drawn 12 units wide: plenty of its colour on screen, and
  // none of the other one.
  EXPECT_GT(countNear(green, QColor(15, 219, 15)), 100);
  EXPECT_EQ(countNear(green, QColor(255, 0, 0)), 0);
  EXPECT_GT(countNear(red, QColor(255, 0, 0)), 100);
  EXPECT_EQ(countNear(red, QColor(15, 219, 15)), 0);
}

}  // namespace
