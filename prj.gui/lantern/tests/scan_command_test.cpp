// The Scan command of the main window: pages scanned through the dialog land
// in the list and in the current log, the loader made for the scan goes with
// the dialog, the scanned pages become a valid PDF/A document, and kept copies
// outlive the window's cleanup. Also SANE's test device in feeder mode and a
// screenshot of the dialog on a virtual X display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <fstream>
#include <functional>
#include <memory>

#include "file_dialog_answer.h"
#include "imagelistmodel.h"
#include "imageloader.h"
#include "lantern.h"
#include "outside_tools.h"
#include "processdialog.h"
#include "scan_dib.h"
#include "scandialog.h"
#include "tempfileproc.h"
#include "twain_dsm.h"
#include "xvfb_rerun.h"

namespace {

using lanterntest::ScratchDir;

// Runs `work` on the scanning dialog once it is the active modal window,
// then closes it.
void whenScanDialogOpens(std::function<void(ScanningDialog&)> work) {
  // trigger() runs the dialog modally and blocks, so the work must be scheduled first. A 10 ms
  // timer polls for the dialog from inside the dialog's event loop.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, work] {
    auto* dialog = qobject_cast<ScanningDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    // Stopped and deleted on the first hit so the work runs once. The dialog is rejected only
    // after work returns, which lets a synchronous scan finish first.
    timer->stop();
    timer->deleteLater();
    work(*dialog);
    dialog->reject();
  });
  timer->start(10);
}

// Paths of the files the list rows came from, in row order.
QStringList listedPaths(const ImageListModel& model) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row)
    out << model.data(model.index(row, 0), ImageListModel::OriginalPathRole).toString();
  return out;
}

class ScanCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared so every dialog starts from its defaults.
    QSettings().clear();
    // The kept copies' expected names, img0000.tif onward, follow this scheme.
    TempFileProc::instance()->setNameScheme("img####", 1, 0, 4);
    dsmSetBackend(DsmBackend::Fake);
    // Two sources with the first as default, which isScanAvailable needs before the Scan action is
    // enabled.
    dsmFakeSetSources({"Flatbed", "Feeder"}, 0);
    // A grey page, a colour page and a bitonal page, big enough for a page
    // of a document.
    DsmFakeScript s;
    // Widths 600, 640 and 680 tell the three pages apart in the list.
    s.pages.push_back(DsmFakePage{TWRC_XFERDONE, scantest::GrayDib(600, 800)});
    s.pages.push_back(DsmFakePage{TWRC_XFERDONE, scantest::MakeDib(640, 800, 24, {}, 90)});
    s.pages.push_back(DsmFakePage{
        TWRC_XFERDONE, scantest::MakeDib(680, 800, 1, {scantest::kBlack, scantest::kWhite}, 0xF0)});
    dsmFakeSetScript(s);
  }
  void TearDown() override {
    dsmFakeSetSources({}, -1);
    dsmSetBackend(DsmBackend::None);
    QSettings().clear();
  }
};

TEST_F(ScanCommandTest, ScannedPagesReachTheListTheLogAndAPdfaDocument) {
  ScratchDir out("scan-road");
  const QString keep = QString::fromStdString(out.file("kept"));
  ASSERT_TRUE(QDir().mkpath(keep));
  auto w = std::make_unique<Lantern>();
  w->show();
  ASSERT_TRUE(w->actionScan_m->isEnabled());
  auto* model = qobject_cast<ImageListModel*>(w->imageView->model());
  w->printInfo("before the scan");
  // Counted before the scan, so a thread left behind by the scan's loader would show up.
  const int threads = w->findChildren<QThread*>().size();

  bool ran = false;
  // Set before trigger(), which only returns once the dialog has closed.
  whenScanDialogOpens([&](ScanningDialog& dialog) {
    dialog.saveScanGroupBox->setChecked(true);
    dialog.outputDirectoryLine->setText(keep);
    dialog.scan();
    ran = true;
  });
  w->actionScan_tb->trigger();
  ASSERT_TRUE(ran);

  ASSERT_EQ(model->rowCount(), 3);
  QList<int> widths;
  for (int row = 0; row < 3; ++row)
    widths << model->data(model->index(row, 0), ImageListModel::PixelSizeRole).toSize().width();
  // Rows appear in scanning order.
  EXPECT_EQ(widths, QList<int>({600, 640, 680}));
  EXPECT_TRUE(w->process_output_text->toPlainText().contains("before the scan")) << "the log was kept";
  EXPECT_EQ(w->findChildren<QThread*>().size(), threads) << "the scan's loader left its thread behind";

  const QString pdf = QString::fromStdString(out.file("scanned.pdf"));
  // Answers with this path the save dialog that the create command opens.
  auto save = answerFileDialogWith({pdf});
  w->actionCreateM_tb->trigger();
  ASSERT_TRUE(save->answered);
  // The conversion runs on another thread, and the deletion of its ProcessDialog marks the end of
  // the job. Up to 120 s are allowed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->findChildren<ProcessDialog*>().isEmpty(); }, 120000));
  const QString log = w->process_output_text->toPlainText();
  ASSERT_TRUE(log.contains("was successfully created")) << log.toStdString();
  // These checks run outside tools only where those tools are installed.
  lanterntest::ExpectQpdfAndPdfaCheck(pdf.toStdString());
  if (lanterntest::HaveTool("qpdf"))
    EXPECT_EQ(lanterntest::RunCommand("qpdf --show-npages " + lanterntest::Quote(pdf.toStdString())).out,
              "3\n");

  // Closing the window removes the temporary pages, never the kept copies.
  const QStringList temps = listedPaths(*model);
  w.reset();
  for (const QString& temp : temps) EXPECT_FALSE(QFile::exists(temp)) << temp.toStdString();
  // The kept copies follow the name scheme set in SetUp and remain after the temporary pages are
  // removed.
  EXPECT_EQ(QDir(keep).entryList(QDir::Files, QDir::Name),
            QStringList({"img0000.tif", "img0001.tif", "img0002.tif"}));
}

// SANE's test device, enabled through a private configuration folder.
class ScanDialogSaneTest : public ::testing::Test {
 protected:
  // A dll.conf naming only 'test' makes SANE load its test backend, and SANE_CONFIG_DIR points at
  // that folder for the whole suite. Nothing is set up when SANE is not built in.
  static void SetUpTestSuite() {
    if (!dsmSaneBuiltIn()) return;
    config_ = std::make_unique<ScratchDir>("sane-config");
    std::ofstream(config_->file("dll.conf")) << "test\n";
    ::setenv("SANE_CONFIG_DIR", config_->path().c_str(), 1);
  }
  // The folder lives until the suite ends, since SANE may read it during any test.
  static void TearDownTestSuite() { config_.reset(); }
  void SetUp() override {
    if (!dsmSaneBuiltIn()) GTEST_SKIP() << "built without libsane";
    QSettings().clear();
    dsmSetBackend(DsmBackend::Sane);
    dsmSaneSetDeviceOptions({});
  }
  void TearDown() override {
    TempFileProc::instance()->cleanup();
    dsmSetBackend(DsmBackend::None);
    QSettings().clear();
  }
  static std::unique_ptr<ScratchDir> config_;
};

std::unique_ptr<ScratchDir> ScanDialogSaneTest::config_;

// The test device's first source, scanned in grey, is expected to yield ten pages, each with a
// width and 300 dpi.
TEST_F(ScanDialogSaneTest, FeederScanTakesEveryPage) {
  ImageListModel model;
  ImageLoader loader(nullptr, nullptr);
  loader.setModel(&model);
  ScanningDialog dialog(&loader);
  ASSERT_EQ(dialog.sourceImageList->currentText(), "test:0");
  dialog.imageType->setCurrentText("Grey Image");
  dialog.scan();
  ASSERT_EQ(model.rowCount(), 10);
  for (int row = 0; row < 10; ++row) {
    const QModelIndex index = model.index(row, 0);
    EXPECT_GT(model.data(index, ImageListModel::PixelSizeRole).toSize().width(), 0);
    EXPECT_DOUBLE_EQ(model.data(index, ImageListModel::XDpiRole).toDouble(), 300.0);
  }
}

// When set, the process is the child run under the virtual display, and it writes its screenshot
// to the path the variable holds.
const char* const kShotVariable = "LANTERN_SCAN_DIALOG_SHOT";

TEST(ScanDialogScreenshotTest, ShowsTheDialogOnAnXDisplay) {
  const QString out = qEnvironmentVariable(kShotVariable);
  if (!out.isEmpty()) {
    // The run under the virtual display, against SANE's test device where
    // built in (the configuration folder comes from the first run).
    QSettings().clear();
    dsmSetBackend(dsmSaneBuiltIn() ? DsmBackend::Sane : DsmBackend::Fake);
    if (!dsmSaneBuiltIn()) dsmFakeSetSources({"test:0", "test:1"}, 0);
    ImageListModel model;
    ImageLoader loader(nullptr, nullptr);
    loader.setModel(&model);
    ScanningDialog dialog(&loader);
    ASSERT_EQ(dialog.sourceImageList->count(), 2);
    // Placed at the top left so the parent can tell the dialog's lit pixels from the dark rest of
    // the screen.
    dialog.move(0, 0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 10000));
    // Gives the window time to paint before the grab.
    QTest::qWait(500);
    // Window 0 grabs the whole screen.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    ASSERT_TRUE(shot.save(out, "PNG"));
    // The size goes to a side file for the parent, which cannot see the dialog.
    std::ofstream(out.toStdString() + ".size") << dialog.width() << " " << dialog.height();
    dialog.reject();
    dsmSetBackend(DsmBackend::None);
    return;
  }

  // The parent run reruns this test under xvfb-run with the variable set and a SANE configuration
  // of its own, then checks the picture.
  const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  ScratchDir config("sane-config");
  std::ofstream(config.file("dll.conf")) << "test\n";
  // Saved and put back afterwards, or unset again if it was unset, so the parent's environment is
  // as before.
  const QByteArray previous = qgetenv("SANE_CONFIG_DIR");
  qputenv("SANE_CONFIG_DIR", QByteArray::fromStdString(config.path()));
  const QString shotPath = QDir(QCoreApplication::applicationDirPath()).filePath("lantern-scan-dialog.png");
  QFile::remove(shotPath);
  const XvfbRun run = rerunUnderXvfb(xvfb, kShotVariable, shotPath,
                                     "ScanDialogScreenshotTest.ShowsTheDialogOnAnXDisplay", 120000);
  if (previous.isNull())
    qunsetenv("SANE_CONFIG_DIR");
  else
    qputenv("SANE_CONFIG_DIR", previous);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();

  QImage shot(shotPath);
  ASSERT_FALSE(shot.isNull()) << run.output.toStdString();
  int width = 0, height = 0;
  // A missing side file leaves 0 by 0, which the next checks reject.
  std::ifstream((shotPath + ".size").toStdString()) >> width >> height;
  ASSERT_GT(width, 200);
  ASSERT_GT(height, 150);
  // The dialog is lit at the top left of the black screen; the rest is dark.
  auto lit = [&](const QRect& area) {
    qint64 count = 0, all = 0;
    for (int y = area.top(); y <= area.bottom(); y += 4)
      for (int x = area.left(); x <= area.right(); x += 4, ++all) count += qGray(shot.pixel(x, y)) > 16;
    return double(count) / all;
  };
  // Over 90 percent must be lit inside the dialog, measured 10 pixels in from its far edges.
  EXPECT_GT(lit(QRect(0, 0, width - 10, height - 10)), 0.9);
  // Outside the dialog, with a 40-pixel margin, under 1 percent may be lit. For a 400 by 300
  // dialog the area starts at (440, 340) and spans 820 by 540 pixels, ending 20 pixels short of
  // 1280 by 900.
  EXPECT_LT(lit(QRect(width + 40, height + 40, 1280 - width - 60, 900 - height - 60)), 0.01);
}

}  // namespace
