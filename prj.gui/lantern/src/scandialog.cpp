#include "scandialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include "imageconvert.h"
#include "imageloader.h"
#include "scanbox.h"
#include "tempfileproc.h"
#include "twain_kit.h"

namespace {
const char* const kScannerKey = "ScanDialog/Scanner";
const char* const kTypeImageKey = "ScanDialog/TypeImage";
const char* const kShowDialogKey = "ScanDialog/IsShowDialog";
const char* const kDuplexKey = "ScanDialog/IsDublexScan";
const char* const kSaveScanKey = "ScanDialog/SaveScan";
const char* const kOutputDirKey = "ScanDialog/OutputDirectory";
const char* const kOutputNameKey = "ScanDialog/OutputFileName";
const char* const kCounterKey = "ScanDialog/StartingCounter";
const char* const kIncrementKey = "ScanDialog/Increment";
const char* const kDigitsKey = "ScanDialog/nDig";

// Scanned pages are always written with this resolution, the one asked of
// the scanner.
const int kScanDpi = 300;

// The scanning module's code for a source that keeps its own units: the job
// goes on and its pages are right, so it is no failure of the scan.
const int kUnitsRefused = 21;

// Identity announced to the source manager.
void announce(ScanBoxContext* box) { ScanBoxSetAppIdentity(box, 1, 1, 2, 2, "1.0", "packager", "", ""); }
}  // namespace

ScanningDialog::ScanningDialog(ImageLoader* imageLoader, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::Dialog), sourceOpened(false), scanBox(nullptr), loader(imageLoader) {
  setupUi(this);
  connect(closeButton, SIGNAL(clicked()), this, SLOT(reject()));
  connect(scanButton, SIGNAL(clicked()), this, SLOT(scan()));
  connect(sourceImageList, SIGNAL(activated(const QString&)), this, SLOT(chanchedSource()));
  connect(isDuplexScan, SIGNAL(stateChanged(int)), this, SLOT(chanchedSource()));
  connect(this, SIGNAL(finished(int)), this, SLOT(closeScan()));
  connect(browseOutputDir, SIGNAL(clicked()), this, SLOT(browseOutputScanDir()));
  loadSettings();
  fillScannerList();
}

ScanningDialog::~ScanningDialog() {
  if (scanBox) {
    ScanBoxClose(scanBox);
    ScanBoxDestroy(scanBox);
    scanBox = nullptr;
  }
}

bool ScanningDialog::isScanAvailable() {
  if (TwainKitIsAvailable() == 0) return false;
  if (TwainKitDefaultSource(nullptr) == nullptr) return false;
  TwainKitCloseManager(nullptr);
  return true;
}

void ScanningDialog::loadSettings() {
  imageTypes.insert("B&W Image", 0);
  imageTypes.insert("Grey Image", 1);
  imageTypes.insert("Color Image", 2);
  imageType->addItems(imageTypes.keys());

  QSettings settings;
  imageType->setCurrentText(settings.value(kTypeImageKey, "Color Image").toString());
  isShowTWAIN->setChecked(settings.value(kShowDialogKey, false).toBool());
  isDuplexScan->setChecked(settings.value(kDuplexKey, false).toBool());
  QString pattern;
  int increment = 1, counter = 0, digits = 0;
  TempFileProc::instance()->nameScheme(pattern, increment, counter, digits);
  saveScanGroupBox->setChecked(settings.value(kSaveScanKey, false).toBool());
  outputDirectoryLine->setText(settings.value(kOutputDirKey, QDir::home().absolutePath()).toString());
  outputFileLine->setText(settings.value(kOutputNameKey, pattern).toString());
  startingCounterBox->setValue(settings.value(kCounterKey, counter).toInt());
  incrementBox->setValue(settings.value(kIncrementKey, increment).toInt());
}

void ScanningDialog::fillScannerList() {
  scanBox = nullptr;
  ScanBoxContext* box = ScanBoxCreate(nullptr);
  if (box) {
    announce(box);
    const int count = ScanBoxSourceCount(box);
    for (int i = 0; i < count; ++i) {
      const char* name = ScanBoxSourceName(box, i);
      sourceImageList->addItem(name ? QString::fromLatin1(name) : QString());
    }
  }
  ScanBoxDestroy(box);
  imageSizeLabel->hide();
  imageSizeComboBox->hide();
  QSettings settings;
  if (settings.contains(kScannerKey)) sourceImageList->setCurrentText(settings.value(kScannerKey).toString());
}

bool ScanningDialog::openScanner() {
  if (scanBox) closeScan();
  ScanBoxContext* box = ScanBoxCreate(nullptr);
  announce(box);
  ScanBoxSetTransferMechanism(box, 0);
  ScanBoxSetBrightnessContrast(box, 0, 0);
  ScanBoxSetResolution(box, kScanDpi);
  ScanBoxSetDuplex(box, isDuplexScan->isChecked() ? 1 : 0);
  scanBox = box;
  sourceOpened = true;
  return true;
}

void ScanningDialog::chanchedSource() { sourceOpened = false; }

void ScanningDialog::scan() {
  keepFolder.clear();
  if (saveScanGroupBox->isChecked()) {
    const QString folder = outputDirectoryLine->text();
    if (folder.isEmpty()) {
      directoryErrorMesLable->setText(tr("Directory is not specified!"));
      return;
    }
    if (!QDir(folder).exists()) {
      directoryErrorMesLable->setText(tr("Directory is not exist!"));
      return;
    }
    const QString pattern = outputFileLine->text();
    if (pattern.isEmpty()) {
      directoryErrorMesLable->setText(tr("File name is not specified!"));
      return;
    }
    const int digits = pattern.count('#', Qt::CaseSensitive);
    if (digits == 0 || incrementBox->value() == 0)
      directoryErrorMesLable->setText(tr("One name is set for all images!"));
    TempFileProc::instance()->setNameScheme(pattern, incrementBox->value(), startingCounterBox->value(),
                                            digits);
    TempFileProc::instance()->setOutputDir(folder);
    keepFolder = folder;
  }

  if (!sourceOpened) openScanner();
  if (sourceImageList->currentText().isEmpty()) return;

  const auto found = imageTypes.constFind(imageType->currentText());
  const int pixelType = found != imageTypes.constEnd() ? found.value() : 0;
  const TW_UINT32 flags = isShowTWAIN->isChecked() ? 3 : 1;

  setCursor(Qt::WaitCursor);
  QCoreApplication::processEvents();
  if (!scanBox) {
    unsetCursor();
    return;
  }
  ScanBoxSelectSource(scanBox, sourceImageList->currentText().toLocal8Bit().constData());
  ScanBoxSetImageCallback(scanBox, &ScanningDialog::imageScannedCallback, this);
  const int finished = ScanBoxAcquire(scanBox, -1, static_cast<TW_UINT16>(pixelType), flags);
  // A failed or cancelled job is told in the message line; the pages received
  // before it stay in the list. A job that worked clears the line, so that no
  // message of an earlier attempt stays behind.
  const int code = ScanBoxLastErrorCode(scanBox);
  if (finished == 0 || (code != 0 && code != kUnitsRefused)) {
    const QString text = QString::fromLocal8Bit(ScanBoxLastErrorMessage(scanBox));
    directoryErrorMesLable->setText(text.isEmpty() ? tr("The scan failed.") : text.toHtmlEscaped());
  } else {
    directoryErrorMesLable->clear();
  }
  unsetCursor();
  QCoreApplication::processEvents();
  closeScan();
  // The next scan in this dialog continues the numbering instead of naming
  // its pages like the ones just kept.
  if (!keepFolder.isEmpty()) {
    QString pattern;
    int increment = 1, counter = 0, digits = 0;
    TempFileProc::instance()->nameScheme(pattern, increment, counter, digits);
    startingCounterBox->setValue(counter);
  }
}

int ScanningDialog::imageScannedCallback(ScanBoxContext*, GmHandle dib, void* user) {
  if (!dib || !user) return 0;
  // Nothing may be thrown back into the scanning module.
  try {
    static_cast<ScanningDialog*>(user)->onImageScanned(dib);
  } catch (...) {
    // The handle was freed on the way out; the page is lost, the job goes on.
    return 1;
  }
  return 1;
}

void ScanningDialog::onImageScanned(GmHandle dib) {
  // The page is ours from here on: it is freed whatever becomes of it.
  struct Free {
    GmHandle h;
    ~Free() { gmFree(h); }
  } release{dib};

  const QString path = TempFileProc::instance()->nextFileName();
  if (path.isEmpty() || !saveDibToFile(dib, path, kScanDpi)) return;
  if (!keepFolder.isEmpty() && keepScanCopy(path, keepFolder).isEmpty() && loader) {
    emit loader->error(
        tr("Cannot keep a copy of the scanned page %0 in %1").arg(QFileInfo(path).fileName(), keepFolder));
  }
  if (!loader) return;
  loader->setFiles(QStringList() << path);
  loader->process();
}

QString ScanningDialog::keepScanCopy(const QString& page, const QString& folder) {
  const QFileInfo source(page);
  if (!source.isFile() || folder.isEmpty()) return QString();
  const QDir dir(folder);
  // Scanned pages are written as TIFF whatever their name: a name without
  // that extension (a pattern without '#') gets it, so that the copy opens
  // as what it is.
  const QString suffix = source.suffix().toLower();
  const bool tiffName = suffix == "tif" || suffix == "tiff";
  const QString base = tiffName ? source.completeBaseName() : source.fileName();
  const QString extension = tiffName ? "." + source.suffix() : QString(".tif");
  // QFile::copy never replaces an existing file, so a name taken meanwhile
  // only moves the copy on to the next number.
  for (int n = 1; n <= 10000; ++n) {
    const QString name = n == 1 ? base + extension : QString("%1 (%2)%3").arg(base).arg(n).arg(extension);
    const QString target = dir.absoluteFilePath(name);
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) continue;
    if (QFile::copy(page, target)) return target;
    if (!QFileInfo::exists(target)) break;  // not a name clash: the folder refuses the copy
  }
  return QString();
}

void ScanningDialog::closeScan() {
  QSettings settings;
  settings.setValue(kShowDialogKey, isShowTWAIN->isChecked());
  settings.setValue(kScannerKey, sourceImageList->currentText());
  settings.setValue(kTypeImageKey, imageType->currentText());
  settings.setValue(kDuplexKey, isDuplexScan->isChecked());
  if (scanBox) {
    ScanBoxClose(scanBox);
    ScanBoxDestroy(scanBox);
    scanBox = nullptr;
  }
  QString pattern;
  int increment = 1, counter = 0, digits = 0;
  TempFileProc::instance()->nameScheme(pattern, increment, counter, digits);
  settings.setValue(kSaveScanKey, saveScanGroupBox->isChecked());
  settings.setValue(kOutputDirKey, outputDirectoryLine->text());
  settings.setValue(kOutputNameKey, outputFileLine->text());
  settings.setValue(kCounterKey, counter);
  settings.setValue(kIncrementKey, incrementBox->value());
  settings.setValue(kDigitsKey, digits);
  sourceOpened = false;
}

void ScanningDialog::browseOutputScanDir() {
  const QString dir = QFileDialog::getExistingDirectory(
      this, tr("Output Directory"), outputDirectoryLine->text(),
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
  if (dir.isEmpty()) return;
  outputDirectoryLine->setText(dir);
  directoryErrorMesLable->clear();
}
