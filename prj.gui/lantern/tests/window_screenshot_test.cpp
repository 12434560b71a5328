// Shows the main window on a virtual X display and takes a screenshot of the
// whole screen. The test starts this same program again under xvfb-run; that
// second run (told by LANTERN_SCREENSHOT_OUT where to write) shows the window
// on the X display and grabs the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "lantern.h"
#include "xvfb_rerun.h"

namespace {

const char* const kOutVariable = "LANTERN_SCREENSHOT_OUT";

TEST(WindowScreenshotTest, ShowsTheWindowOnAnXDisplay) {
  const QString out = qEnvironmentVariable(kOutVariable);
  if (!out.isEmpty()) {
    // The run under the virtual display.
    QSettings().clear();
    Lantern w;
    w.move(0, 0);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 10000));
    QTest::qWait(500);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    ASSERT_TRUE(shot.save(out, "PNG"));
    return;
  }

  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  const QString shotPath = QDir(QCoreApplication::applicationDirPath()).filePath("lantern-window.png");
  QFile::remove(shotPath);

  const XvfbRun run =
      rerunUnderXvfb(xvfb, kOutVariable, shotPath, "WindowScreenshotTest.ShowsTheWindowOnAnXDisplay", 120000);
  ASSERT_TRUE(run.finished);
  const QString output = run.output;
  ASSERT_EQ(run.exitCode, 0) << output.toStdString();

  QImage shot(shotPath);
  ASSERT_FALSE(shot.isNull()) << output.toStdString();
  EXPECT_EQ(shot.size(), QSize(1280, 900));
  // The window fills the top-left 927 x 655 of the black screen; the rest
  // stays black.
  auto lit = [&](const QRect& area) {
    qint64 count = 0;
    for (int y = area.top(); y <= area.bottom(); y += 4) {
      for (int x = area.left(); x <= area.right(); x += 4) count += qGray(shot.pixel(x, y)) > 16;
    }
    return double(count) / ((area.width() / 4) * (area.height() / 4));
  };
  EXPECT_GT(lit(QRect(0, 0, 920, 650)), 0.9);
  EXPECT_LT(lit(QRect(960, 700, 300, 180)), 0.01);
}

}  // namespace
