// The scanning dialog: the user picks a scanner, an image type and scan
// options, and may keep the scanned pages in a folder of their own. A scan
// runs on the GUI thread inside the scanning module's job loop; every page
// arrives through a callback, is written as a 300 dpi TIFF file among the
// program's temporary files and is added to the thumbnail list at once by the
// image loader given to the constructor.
//
// Settings live under "ScanDialog/" and are written whenever a scan ends and
// when the dialog closes.
#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

#include "global_memory.h"
#include "ui_scandialog.h"

class ImageLoader;
struct ScanBoxContext;

class ScanningDialog : public QDialog, public Ui::ScanningDialog {
  Q_OBJECT

 public:
  // `loader` has its model set and no progress dialog; it is not owned and
  // must outlive the dialog. The flags plus Qt::Dialog go to QDialog.
  ScanningDialog(ImageLoader* loader, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  // Closes and frees a scanning context that is still open.
  ~ScanningDialog() override;

  // True when a scanner source manager can be loaded and names a default
  // source; the manager is closed again before the answer is given.
  static bool isScanAvailable();

  // The per-page function handed to the scanning module: `user` is the
  // dialog. A null handle or a null user answers 0 (stop the job); otherwise
  // the page is handled, the handle freed, and the answer is 1 (go on).
  static int imageScannedCallback(ScanBoxContext* context, GmHandle dib, void* user);

  // Copies the scanned page file `page` into `folder` under the page's own
  // file name, with ".tif" added when that name has no TIFF extension (the
  // page is a TIFF file whatever its name); when that name is taken there,
  // " (2)", " (3)", ... is put before the extension so that no file in the
  // folder is overwritten.
  // Returns the copy's path, empty when no copy could be written. The copy is
  // not a temporary file: the cleanup at shutdown never removes it.
  static QString keepScanCopy(const QString& page, const QString& folder);

 public slots:
  // Validates the "Save Scan Images" settings, opens a scanning context and
  // runs one scan job with the chosen scanner and image type.
  void scan();
  // The scanner or the duplex option changed: the next scan opens afresh.
  void chanchedSource();
  // Saves the settings and closes and frees an open scanning context.
  void closeScan();
  // Asks for the output folder of "Save Scan Images".
  void browseOutputScanDir();

 private:
  void loadSettings();
  void fillScannerList();
  bool openScanner();
  void onImageScanned(GmHandle dib);

  bool sourceOpened;
  ScanBoxContext* scanBox;
  ImageLoader* loader;
  QMap<QString, int> imageTypes;
  // Where the running scan keeps copies of its pages; empty when none are
  // kept.
  QString keepFolder;
};
