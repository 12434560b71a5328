// The whole road in a real window on a virtual X display: add three pages
// through the add command, create one multi-page PDF/A document through the
// create command (every dialog answered by the test), and take a screenshot
// with the thumbnails and the success line. The test starts this same
// program again under xvfb-run; that second run (told by LANTERN_E2E_DIR
// where to write) drives the window. The document is then checked with qpdf
// and the PDF/A checker.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTextBrowser>
#include <cstdlib>

#include "file_dialog_answer.h"
#include "imagelistmodel.h"
#include "lantern.h"
#include "processdialog.h"
#include "xvfb_rerun.h"

namespace {

const char* const kDirVariable = "LANTERN_E2E_DIR";

// Small pages: a turned text page (TIFF), a grey photo and a colour book page.
const char* const kPages[] = {"scans/phototestrot.tif", "photos/binding-example.45.jpg",
                              "colour/amoris.2.150.jpg"};

void driveTheWindow(const QString& dir) {
  QSettings().clear();
  QStringList pages;
  for (const char* page : kPages) {
    pages << QDir(dir).absoluteFilePath(QFileInfo(page).fileName());
    ASSERT_TRUE(QFile::copy(QString(LANTERN_TESTDATA "/") + page, pages.last()));
  }
  Lantern w;
  w.move(0, 0);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 10000));
  auto* model = qobject_cast<ImageListModel*>(w.imageView->model());

  auto add = answerFileDialogWith(pages);
  w.actionAdd_tb->trigger();
  ASSERT_TRUE(add->answered);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return model->rowCount() == 3 && w.findChildren<ProcessDialog*>().isEmpty(); }, 30000));

  auto save = answerFileDialogWith({QDir(dir).absoluteFilePath("pages.pdf")});
  w.actionCreateM_tb->trigger();
  ASSERT_TRUE(save->answered);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.findChildren<ProcessDialog*>().isEmpty(); }, 60000));
  const QString log = w.process_output_text->toPlainText();
  ASSERT_TRUE(log.contains("The document pages.pdf")) << log.toStdString();
  ASSERT_TRUE(log.contains("was successfully created")) << log.toStdString();

  QTest::qWait(300);  // the list and the log paint
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  ASSERT_TRUE(shot.save(QDir(dir).absoluteFilePath("window.png"), "PNG"));
}

int run(const QString& command) { return std::system(command.toLocal8Bit().constData()); }

TEST(EndToEndTest, ImagesBecomeAMultiPageDocumentInARealWindow) {
  const QString given = qEnvironmentVariable(kDirVariable);
  if (!given.isEmpty()) {
    driveTheWindow(given);
    return;
  }
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  // Kept beside the test program, so the screenshot can be looked at.
  const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath("end-to-end");
  QDir(dir).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(dir));

  const XvfbRun child = rerunUnderXvfb(xvfb, kDirVariable, dir,
                                       "EndToEndTest.ImagesBecomeAMultiPageDocumentInARealWindow", 180000);
  ASSERT_TRUE(child.finished);
  const QString output = child.output;
  ASSERT_EQ(child.exitCode, 0) << output.toStdString();

  const QString pdf = QDir(dir).absoluteFilePath("pages.pdf");
  ASSERT_TRUE(QFile::exists(pdf)) << output.toStdString();
  EXPECT_EQ(run(QString("qpdf --check '%1' > /dev/null").arg(pdf)), 0);
  EXPECT_EQ(run(QString("test \"$(qpdf --show-npages '%1')\" = 3").arg(pdf)), 0);
  EXPECT_EQ(run(QString(LANTERN_TOOLS "/pdfa-check '%1' > /dev/null").arg(pdf)), 0);

  // The window at the top left shows three thumbnail cards: their grey
  // frames (200) are in the list's part of the screenshot.
  const QImage shot(QDir(dir).absoluteFilePath("window.png"));
  ASSERT_FALSE(shot.isNull());
  int frame = 0;
  for (int y = 0; y < 650; y += 2)
    for (int x = 0; x < 920; ++x) frame += shot.pixel(x, y) == qRgb(200, 200, 200);
  EXPECT_GT(frame, 100);
}

}  // namespace
