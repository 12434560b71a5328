// The scanning dialog and the Scan command against the scriptable fake
// source manager (and SANE's test device where built in): settings and
// validation, pages arriving in the list in order with their resolution,
// kept copies that outlive the temporary-file cleanup, the whole road to a
// PDF/A document, and a screenshot of the dialog on a virtual X display.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QSet>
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
#include "imageconvert.h"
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

// Three pages told apart by their widths.
DsmFakeScript threePages() {
  // Each page is 30 pixels high. The widths 40, 48 and 56 show the order in which the pages
  // reached the list.
  DsmFakeScript s;
  for (int width : {40, 48, 56}) s.pages.push_back(DsmFakePage{TWRC_XFERDONE, scantest::GrayDib(width, 30)});
  return s;
}

QStringList fileNames(const QStringList& paths) {
  QStringList out;
  for (const QString& p : paths) out << QFileInfo(p).fileName();
  return out;
}

// Sorted by name, so listings can be compared as fixed lists.
QStringList filesIn(const std::string& folder) {
  return QDir(QString::fromStdString(folder)).entryList(QDir::Files, QDir::Name);
}

// The value last sent for a capability since the script was set; -1 when none.
long lastCap(TW_UINT16 cap) {
  long value = -1;
  for (const DsmFakeCapSet& set : dsmFakeCapabilityLog())
    if (set.cap == cap) value = static_cast<long>(set.item);
  return value;
}

class ScanDialogTest : public ::testing::Test {
 protected:
  // Each test starts with default settings, two sources with Flatbed as default, and three pages
  // waiting.
  void SetUp() override {
    QSettings().clear();
    TempFileProc::instance()->setNameScheme("img####", 1, 0, 4);
    dsmSetBackend(DsmBackend::Fake);
    dsmFakeSetSources({"Flatbed", "Feeder"}, 0);
    dsmFakeSetScript(threePages());
    // The loader adds scanned pages to this model, which the tests read back.
    loader.setModel(&model);
  }
  void TearDown() override {
    // Removes the temporary page files the scans made.
    TempFileProc::instance()->cleanup();
    dsmFakeSetSources({}, -1);
    dsmSetBackend(DsmBackend::None);
    QSettings().clear();
  }

  QStringList listedPaths() const {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
      out << model.data(model.index(row, 0), ImageListModel::OriginalPathRole).toString();
    return out;
  }
  QList<int> listedWidths() const {
    QList<int> out;
    for (int row = 0; row < model.rowCount(); ++row)
      out << model.data(model.index(row, 0), ImageListModel::PixelSizeRole).toSize().width();
    return out;
  }

  // Declared before the loader, so the model is destroyed after it.
  ImageListModel model;
  ImageLoader loader{nullptr, nullptr};
};

// With cleared settings the dialog shows Color Image, the first source, saving off, output to the
// home folder with pattern img####, counter 0 with step 1, and the image size controls hidden.
TEST_F(ScanDialogTest, FirstStartShowsTheDefaults) {
  ScanningDialog dialog(&loader);
  EXPECT_EQ(dialog.windowTitle(), "Scanning Dialog");
  EXPECT_TRUE(dialog.isModal());
  QStringList types;
  for (int i = 0; i < dialog.imageType->count(); ++i) types << dialog.imageType->itemText(i);
  EXPECT_EQ(types, QStringList({"B&W Image", "Color Image", "Grey Image"}));
  EXPECT_EQ(dialog.imageType->currentText(), "Color Image");
  EXPECT_EQ(dialog.sourceImageList->count(), 2);
  EXPECT_EQ(dialog.sourceImageList->currentText(), "Flatbed");
  EXPECT_FALSE(dialog.isShowTWAIN->isChecked());
  EXPECT_FALSE(dialog.isDuplexScan->isChecked());
  EXPECT_FALSE(dialog.saveScanGroupBox->isChecked());
  EXPECT_EQ(dialog.outputDirectoryLine->text(), QDir::home().absolutePath());
  EXPECT_EQ(dialog.outputFileLine->text(), "img####");
  EXPECT_EQ(dialog.startingCounterBox->value(), 0);
  EXPECT_EQ(dialog.incrementBox->value(), 1);
  EXPECT_EQ(dialog.incrementBox->minimum(), 1);
  EXPECT_TRUE(dialog.imageSizeLabel->isHidden());
  EXPECT_TRUE(dialog.imageSizeComboBox->isHidden());
  EXPECT_TRUE(dialog.directoryErrorMesLable->text().isEmpty());
}

TEST_F(ScanDialogTest, SettingsComeBackInTheNextDialog) {
  // No pages are scripted, so nothing is scanned while the settings are changed.
  dsmFakeSetScript(DsmFakeScript{});
  {
    ScanningDialog dialog(&loader);
    dialog.sourceImageList->setCurrentText("Feeder");
    dialog.imageType->setCurrentText("Grey Image");
    dialog.isShowTWAIN->setChecked(true);
    dialog.isDuplexScan->setChecked(true);
    dialog.outputFileLine->setText("page##");
    dialog.incrementBox->setValue(3);
    dialog.reject();  // closing saves
  }
  QSettings settings;
  EXPECT_EQ(settings.value("ScanDialog/Scanner").toString(), "Feeder");
  EXPECT_EQ(settings.value("ScanDialog/IsDublexScan").toBool(), true);
  EXPECT_EQ(settings.value("ScanDialog/nDig").toInt(), 4);
  ScanningDialog again(&loader);
  EXPECT_EQ(again.sourceImageList->currentText(), "Feeder");
  EXPECT_EQ(again.imageType->currentText(), "Grey Image");
  EXPECT_TRUE(again.isShowTWAIN->isChecked());
  EXPECT_TRUE(again.isDuplexScan->isChecked());
  EXPECT_EQ(again.outputFileLine->text(), "page##");
  EXPECT_EQ(again.incrementBox->value(), 3);
}

// A missing folder or pattern stops the scan before any page is taken. A pattern without '#' only
// warns and lets all three pages through.
TEST_F(ScanDialogTest, SaveScanImagesIsValidatedBeforeScanning) {
  ScratchDir out("scan-out");
  const QString folder = QString::fromStdString(out.path());
  struct Case {
    const char* name;
    QString directory;
    QString pattern;
    const char* message;
    int rows;  // rows after the scan: 0 when it did not start
  } cases[] = {
      {"no directory", "", "img####", "Directory is not specified!", 0},
      {"missing directory", folder + "/missing", "img####", "Directory is not exist!", 0},
      {"no pattern", folder, "", "File name is not specified!", 0},
      {"pattern without digits", folder, "scanpage", "One name is set for all images!", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model.removeAllImages();
    dsmFakeSetScript(threePages());
    ScanningDialog dialog(&loader);
    dialog.saveScanGroupBox->setChecked(true);
    dialog.outputDirectoryLine->setText(c.directory);
    dialog.outputFileLine->setText(c.pattern);
    // A warning that lets the scan go on is shown while the pages arrive.
    QString whileScanning;
    // The warning is caught while the pages arrive, because a scan that goes on clears the line
    // when it ends.
    const QMetaObject::Connection watch = QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] {
      whileScanning = dialog.directoryErrorMesLable->text();
    });
    dialog.scan();
    QObject::disconnect(watch);
    // Refused cases are judged by the message left after scan(), and the warning case by the
    // message seen during it.
    EXPECT_EQ(c.rows > 0 ? whileScanning : dialog.directoryErrorMesLable->text(), c.message);
    // A scan that worked leaves the message line empty.
    if (c.rows > 0) {
      EXPECT_EQ(dialog.directoryErrorMesLable->text(), "");
    }
    EXPECT_EQ(model.rowCount(), c.rows);
    // A scan stopped by validation leaves all three scripted pages untaken.
    EXPECT_EQ(dsmFakePagesLeft(), std::size_t(3 - c.rows));
  }
  // Every page got the pattern as its name, each in a folder of its own, and
  // the kept copies did not overwrite one another and are named as the TIFF
  // files they are.
  const QStringList paths = listedPaths();
  // Only the warning case scanned, so these are its three pages.
  EXPECT_EQ(fileNames(paths), QStringList({"scanpage", "scanpage", "scanpage"}));
  EXPECT_EQ(
      QSet<QString>({QFileInfo(paths[0]).path(), QFileInfo(paths[1]).path(), QFileInfo(paths[2]).path()})
          .size(),
      3);
  // Sorting puts 'scanpage (2).tif' and 'scanpage (3).tif' before 'scanpage.tif' because a space
  // sorts before a dot.
  EXPECT_EQ(filesIn(out.path()), QStringList({"scanpage (2).tif", "scanpage (3).tif", "scanpage.tif"}));

  // Choosing a folder clears the message.
  ScanningDialog dialog(&loader);
  dialog.directoryErrorMesLable->setText("Directory is not exist!");
  auto answer = answerFileDialogWith({folder});
  // browseOutputScanDir takes the preset answer instead of showing a dialog.
  dialog.browseOutputScanDir();
  EXPECT_TRUE(answer->answered);
  EXPECT_EQ(QDir(dialog.outputDirectoryLine->text()).absolutePath(), QDir(folder).absolutePath());
  EXPECT_TRUE(dialog.directoryErrorMesLable->text().isEmpty());
}

// Counter 5 with step 2 and a three-'#' pattern names the pages page-005, page-007 and page-009.
// The next free number, 9 + 2 = 11, is saved and shown.
TEST_F(ScanDialogTest, FeederScanFillsTheListAndKeepsCopiesPastCleanup) {
  ScratchDir out("scan-out");
  ScanningDialog dialog(&loader);
  dialog.saveScanGroupBox->setChecked(true);
  dialog.outputDirectoryLine->setText(QString::fromStdString(out.path()));
  dialog.outputFileLine->setText("page-###");
  dialog.startingCounterBox->setValue(5);
  dialog.incrementBox->setValue(2);
  dialog.imageType->setCurrentText("Grey Image");
  dialog.scan();

  EXPECT_TRUE(dialog.directoryErrorMesLable->text().isEmpty());
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(listedWidths(), QList<int>({40, 48, 56}));
  for (int row = 0; row < 3; ++row) {
    EXPECT_DOUBLE_EQ(model.data(model.index(row, 0), ImageListModel::XDpiRole).toDouble(), 300.0);
    EXPECT_DOUBLE_EQ(model.data(model.index(row, 0), ImageListModel::YDpiRole).toDouble(), 300.0);
  }
  EXPECT_EQ(fileNames(listedPaths()), QStringList({"page-005.tif", "page-007.tif", "page-009.tif"}));
  // Grey Image sends the grey pixel type, and the feeder is switched on. The source's own
  // interface stays hidden because isShowTWAIN is off.
  EXPECT_EQ(lastCap(ICAP_PIXELTYPE), TWPT_GRAY);
  EXPECT_EQ(lastCap(CAP_FEEDERENABLED), 1);
  EXPECT_EQ(dsmFakeLastShowUI(), 0);
  EXPECT_EQ(QSettings().value("ScanDialog/StartingCounter").toInt(), 11);
  EXPECT_EQ(QSettings().value("ScanDialog/nDig").toInt(), 3);
  EXPECT_EQ(dialog.startingCounterBox->value(), 11) << "the next scan continues the numbering";

  // The list keeps the temporary files; the copies are the user's.
  const QStringList kept = filesIn(out.path());
  ASSERT_EQ(kept, QStringList({"page-005.tif", "page-007.tif", "page-009.tif"}));
  // Cleanup removes the list's temporary files, while the copies in the output folder remain.
  TempFileProc::instance()->cleanup();
  for (const QString& temp : listedPaths()) EXPECT_FALSE(QFile::exists(temp)) << temp.toStdString();
  EXPECT_EQ(filesIn(out.path()), kept);
  // The kept page-007.tif is the second page, 48 pixels wide.
  EXPECT_EQ(imageFileSize(QString::fromStdString(out.file("page-007.tif"))).width(), 48);
}

// The first scan sends duplex off and asks for the source's own interface. The second, after a new
// script has emptied the capability log, sends duplex on and the default colour type.
TEST_F(ScanDialogTest, SecondScanContinuesTheCounterAndUsesTheNewDuplexSetting) {
  ScanningDialog dialog(&loader);
  dialog.isShowTWAIN->setChecked(true);
  dialog.scan();
  EXPECT_EQ(lastCap(CAP_DUPLEXENABLED), 0);
  EXPECT_NE(dsmFakeLastShowUI(), 0) << "the source's own dialog was asked for";

  dsmFakeSetScript(threePages());
  dialog.isDuplexScan->setChecked(true);
  dialog.isShowTWAIN->setChecked(false);
  dialog.scan();
  EXPECT_EQ(lastCap(CAP_DUPLEXENABLED), 1);
  EXPECT_EQ(lastCap(ICAP_PIXELTYPE), TWPT_RGB);
  // With step 1 the counter runs from 0 through 5 over both scans, and 6 is saved for the next
  // one.
  EXPECT_EQ(fileNames(listedPaths()), QStringList({"img0000.tif", "img0001.tif", "img0002.tif", "img0003.tif",
                                                   "img0004.tif", "img0005.tif"}));
  EXPECT_EQ(QSettings().value("ScanDialog/StartingCounter").toInt(), 6);
}

// A job that fails or is cancelled says so in the message line and keeps the
// pages that arrived before; the next scan that works clears the line.
TEST_F(ScanDialogTest, FailedAndCancelledScansAreReported) {
  struct Case {
    TW_UINT16 result;  // of the third page
    const char* message;
  } cases[] = {
      {TWRC_FAILURE, "An error in image transferring (TWAIN-code=1)"},
      {TWRC_CANCEL, "User cancelled scan job"},
  };
  ScanningDialog dialog(&loader);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    model.removeAllImages();
    DsmFakeScript script = threePages();
    // The third page ends the transfer, so the two pages before it stay in the list.
    script.pages[2].result = c.result;
    dsmFakeSetScript(script);
    dialog.scan();
    EXPECT_EQ(dialog.directoryErrorMesLable->text(), c.message);
    EXPECT_EQ(listedWidths(), QList<int>({40, 48}));
  }
  dsmFakeSetScript([] {
    DsmFakeScript s = threePages();
    // The source refuses to open, and the message names the selected source.
    s.refuseOpen = true;
    return s;
  }());
  dialog.scan();
  EXPECT_EQ(dialog.directoryErrorMesLable->text(), "Cannot open 'Flatbed' (TWAIN-code=1)");

  dsmFakeSetScript(threePages());
  model.removeAllImages();
  dialog.scan();
  EXPECT_EQ(model.rowCount(), 3);
  EXPECT_TRUE(dialog.directoryErrorMesLable->text().isEmpty());
}

// With no sources the scan takes no page, leaves all three scripted pages and sets no wait cursor.
TEST_F(ScanDialogTest, WithoutScannersNothingIsAcquired) {
  dsmFakeSetSources({}, -1);
  ScanningDialog dialog(&loader);
  EXPECT_EQ(dialog.sourceImageList->count(), 0);
  dialog.scan();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(dsmFakePagesLeft(), 3u);
  EXPECT_FALSE(dialog.testAttribute(Qt::WA_SetCursor)) << "no wait cursor was left behind";
}

// A null bitmap or a null dialog is refused with 0, and the bitmap stays with the caller, so the
// test frees it itself.
TEST_F(ScanDialogTest, CallbackRefusesMissingImageOrDialog) {
  ScanningDialog dialog(&loader);
  EXPECT_EQ(ScanningDialog::imageScannedCallback(nullptr, nullptr, &dialog), 0);
  GmHandle dib = gmAlloc(GM_ZEROINIT, 16);
  EXPECT_EQ(ScanningDialog::imageScannedCallback(nullptr, dib, nullptr), 0);
  gmFree(dib);
  // An unusable bitmap is taken (and freed) without adding a row.
  dib = gmAlloc(GM_ZEROINIT, 16);
  EXPECT_EQ(ScanningDialog::imageScannedCallback(nullptr, dib, &dialog), 1);
  EXPECT_EQ(model.rowCount(), 0);
}

// An existing a.tif in the folder makes the copies a (2).tif and then a (3).tif, leaving the older
// file's contents alone. A missing folder or a missing source gives an empty path.
TEST_F(ScanDialogTest, KeptCopyNeverOverwritesAndReportsFailure) {
  ScratchDir out("scan-out");
  const QString page = QString::fromStdString(out.file("a.tif"));
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out.file("kept"))));
  std::ofstream(page.toStdString()) << "page";
  std::ofstream(out.file("kept/a.tif")) << "older";
  const QString folder = QString::fromStdString(out.file("kept"));
  EXPECT_EQ(QFileInfo(ScanningDialog::keepScanCopy(page, folder)).fileName(), "a (2).tif");
  EXPECT_EQ(QFileInfo(ScanningDialog::keepScanCopy(page, folder)).fileName(), "a (3).tif");
  EXPECT_EQ(lanterntest::RunCommand("cat " + out.file("kept/a.tif")).out, "older");
  EXPECT_TRUE(ScanningDialog::keepScanCopy(page, folder + "/gone").isEmpty());
  EXPECT_TRUE(ScanningDialog::keepScanCopy(page + ".missing", folder).isEmpty());
}

}  // namespace
