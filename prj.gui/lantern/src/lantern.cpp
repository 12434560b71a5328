/*
 * Builds the main window: the form, the menu shortcuts, a status bar with a zoom slider for the
 * thumbnail size, the image list model and the option panel, and links the actions to slots that
 * add, scan, remove, edit and reorder images. The constructor creates every widget and the model
 * before it connects any signals, restores window geometry, dock state and option values from
 * QSettings, and hands the update check to the event loop. Adding files runs an ImageLoader with a
 * progress dialog, scanning passes a loader to the scanning dialog, and editing opens an
 * EditDialog on a single row. The destructor stops worker threads before it saves settings and
 * releases the options.
 */
#include "lantern.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QThread>
#include <memory>

#include "bix_file.h"
#include "desktopoption.h"
#include "editdialog.h"
#include "imageconvert.h"
#include "imagelistmodel.h"
#include "imageloader.h"
#include "optionpanel.h"
#include "processdialog.h"
#include "quire.h"
#include "resources.h"
#include "scandialog.h"
#include "shell.h"
#include "tempfileproc.h"
#include "updater.h"

namespace {
const char* const kGeometryKey = "MainWindow/Geometry";
const char* const kStateKey = "MainWindow/State";
const char* const kUpdateHost = "https://updates.halvorn.example";
const char* const kCopyright = "Copyright &copy; Halvorn Ltd. All rights reserved.";
const char* const kSupport = "<a href=\"mailto:support@halvorn.example\">support@halvorn.example</a>";
}  // namespace

// setupFormComponents must run before setupConnection, because it creates imageModel and
// zoomSlider, which are null until then and are connected there.
Lantern::Lantern(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), imageModel(nullptr), zoomSlider(nullptr) {
  initLanternResources();
  setupUi(this);
  setupMenu();
  setupFormComponents();
  setupConnection();
  // The update check is set up from the event loop, once the window shows.
  QMetaObject::invokeMethod(this, "setupUpdater", Qt::QueuedConnection);

  QSettings settings;
  if (settings.contains(kGeometryKey)) setGeometry(settings.value(kGeometryKey).toRect());
  // The version 0 passed here matches the one passed to saveState in the destructor; restoreState
  // rejects state saved with another version.
  if (settings.contains(kStateKey)) restoreState(settings.value(kStateKey).toByteArray(), 0);
  restoreOptionValues(compressionOptionList, ocrOptionList);

  QuireInitialize(nullptr);
}

Lantern::~Lantern() {
  // Workers still running are asked to stop, and their threads are waited
  // for: a thread must not be destroyed while it runs.
  for (QThread* thread : findChildren<QThread*>(QString(), Qt::FindDirectChildrenOnly)) {
    thread->requestInterruption();
    thread->quit();
    thread->wait();
  }
  QSettings settings;
  settings.setValue(kGeometryKey, geometry());
  settings.setValue(kStateKey, saveState(0));
  // The option lists are saved before they are deleted, because saving reads their current values.
  saveOptionValues(compressionOptionList, ocrOptionList);
  qDeleteAll(compressionOptionList);
  qDeleteAll(ocrOptionList);
  QuireTerminate();
  TempFileProc::instance()->cleanup();
}

// The feed path depends on whether the application name contains a fixed substring, compared in
// lower case. Its %0 placeholder is then replaced with a fixed folder name and the result is
// appended to the update host.
QString Lantern::updateFeedUrl(const QString& applicationName) {
  QString path = applicationName.toLower().contains("vura") ? "/data/updates/%0vura/appcast.xml"
                                                            : "/data/updates/%0/appcast.xml";
  path.replace("%0", "lanternoffice");
  return QString(kUpdateHost) + path;
}

// The help file is looked up in a doc folder beside the folder that holds the binary. For example,
// a binary in /opt/app/bin gives /opt/app/doc/ after cleanPath resolves the "..".
QString Lantern::helpDocumentPath() {
  return QDir::cleanPath(
      QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("./../doc/lanternoffice.pdf"));
}

void Lantern::addImage() {
  recreateLogView();
  QSettings settings;
  const QString startPath = settings.value("OpenImageDir").toString();
  const QStringList files = QFileDialog::getOpenFileNames(
      this, QString(), startPath, tr("Images (*.tif *.tiff *.jpg *.jpeg);; All Files (*.*)"), nullptr,
      QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
  if (files.isEmpty()) return;
  settings.setValue("OpenImageDir", QDir(files.first()).absolutePath());
  settings.sync();
  // The dialog blocks the window only for longer lists; with one or two
  // files it stays hidden and the window stays usable while they load.
  auto* dialog = new ProcessDialog(tr("Load Images..."), this);
  // The dialog is created in every case, because the loader reports its progress to it even while
  // it is hidden.
  if (files.size() > 2) dialog->show();
  auto* loader = new ImageLoader(this, dialog);
  loader->setFiles(files);
  loader->setModel(imageModel);
  loader->start();
}

void Lantern::removeImage() {
  const QModelIndexList selected = imageView->selectionModel()->selectedIndexes();
  for (const QModelIndex& index : selected) imageModel->removeRows(index.row(), 1, QModelIndex());
}

void Lantern::removeAllImages() {
  imageModel->removeAllImages();
  process_output_text->clear();
}

void Lantern::helpProgram() { shell::openDocument(helpDocumentPath()); }

void Lantern::aboutProgram() {
  const QString name = QCoreApplication::applicationName();
  QMessageBox::about(this, tr("About %0").arg(name),
                     tr("%0<br>Version %1<br>%2<br>%3")
                         .arg(name.toHtmlEscaped(), QCoreApplication::applicationVersion().toHtmlEscaped(),
                              QString(kCopyright), QString(kSupport)));
}

void Lantern::editImage() {
  const QModelIndex index = imageView->currentIndex();
  if (imageModel->rowCount() == 0) return;
  // Without a current item, the first row is edited.
  const int row = index.isValid() ? index.row() : 0;
  // A processed copy holds a single page: editing a page of a multi-page
  // file would drop the file's other pages from the document.
  const QString path = imageModel->originalPath(row);
  const int pages = ImgFileCountPages(path.toLocal8Bit().constData());
  if (pages > 1) {
    QMessageBox::information(this, tr("Edit Image"),
                             tr("\"%1\" has %2 pages. Pages of multi-page files cannot be edited; the whole file "
                                "goes into the document as it is.")
                                 .arg(QFileInfo(path).fileName())
                                 .arg(pages));
    return;
  }
  // The dialog is modal and gets the model and row, so its results are written back into the model
  // through its roles.
  auto* dialog = new EditDialog(imageModel, row, this, Qt::WindowFlags());
  dialog->exec();
  dialog->deleteLater();
}

void Lantern::updateProgram() { updaterCheckWithUi(); }

// Connected to a double click: only a click on an item opens the editor.
void Lantern::itemClicked(QModelIndex item) {
  if (item.isValid()) editImage();
}

void Lantern::setDefValuePropertyBrowser() { resetOptionValues(compressionOptionList, ocrOptionList); }

void Lantern::scan() {
  // The dialog calls the loader directly on this thread, one page at a time;
  // the loader is never started and goes when the dialog has closed. Its
  // messages go to the current log.
  std::unique_ptr<ImageLoader> loader(new ImageLoader(this, nullptr));
  loader->setModel(imageModel);
  ScanningDialog dialog(loader.get(), this);
  dialog.exec();
}

void Lantern::updateLabelAboutImageCount() {
  statusBar()->showMessage(tr("The number of images: %1").arg(imageModel->rowCount()));
}

// processEvents lets the view handle the model's move before the layout is reset.
void Lantern::moveIndexes(QModelIndexList list) {
  imageModel->moveIndexes(list, imageView);
  QCoreApplication::processEvents();
  // Snapping and back lays the items out again in the model's order.
  imageView->setMovement(QListView::Snap);
  imageView->setMovement(QListView::Free);
}

void Lantern::resizeIcons(int zoomVal) {
  // The slider runs from 1 to 100, and values below 15 count as 15. For example, 50 gives 120 x
  // 170, 15 gives 36 x 51 and 100 gives 240 x 340, the full thumbnail card size.
  const double v = std::max(zoomVal, 15);
  imageView->setIconSize(QSize(static_cast<int>(v / 100.0 * 240), static_cast<int>(v / 100.0 * 340)));
}

void Lantern::setupMenu() {
  // The key texts go through tr, so a translation can change the shortcut.
  actionAdd_m->setShortcut(QKeySequence(tr("Shift+A")));
  actionScan_m->setShortcut(QKeySequence(tr("Ctrl+Shift+A")));
  actionRemove_m->setShortcut(QKeySequence(tr("Del")));
  actionCreateM_m->setShortcut(QKeySequence(tr("F5")));
  actionCreateS_m->setShortcut(QKeySequence(tr("F6")));
  actionCopy->setShortcut(QKeySequence::Copy);
  actionSelectAll->setShortcut(QKeySequence::SelectAll);
  actionHelp->setShortcut(QKeySequence::HelpContents);
  actionExit->setShortcut(QKeySequence::Quit);
}

void Lantern::setupConnection() {
  connect(actionExit, SIGNAL(triggered(bool)), this, SLOT(close()));
  connect(actionAdd_m, SIGNAL(triggered(bool)), this, SLOT(addImage()));
  connect(actionAdd_tb, SIGNAL(triggered(bool)), this, SLOT(addImage()));
  connect(actionRemove_m, SIGNAL(triggered(bool)), this, SLOT(removeImage()));
  connect(actionRemove_tb, SIGNAL(triggered(bool)), this, SLOT(removeImage()));
  connect(actionRemoveAll_m, SIGNAL(triggered(bool)), this, SLOT(removeAllImages()));
  connect(actionRemoveAll_tb, SIGNAL(triggered(bool)), this, SLOT(removeAllImages()));
  connect(actionHelp, SIGNAL(triggered(bool)), this, SLOT(helpProgram()));
  connect(actionAbout, SIGNAL(triggered(bool)), this, SLOT(aboutProgram()));
  connect(actionCreateM_m, SIGNAL(triggered(bool)), this, SLOT(createToMultiPage()));
  connect(actionCreateM_tb, SIGNAL(triggered(bool)), this, SLOT(createToMultiPage()));
  connect(actionCreateS_m, SIGNAL(triggered(bool)), this, SLOT(createToSinglePage()));
  connect(actionCreateS_tb, SIGNAL(triggered(bool)), this, SLOT(createToSinglePage()));
  connect(actionSetDefSettings, SIGNAL(triggered(bool)), this, SLOT(setDefValuePropertyBrowser()));
  connect(actionScan_m, SIGNAL(triggered(bool)), this, SLOT(scan()));
  connect(actionScan_tb, SIGNAL(triggered(bool)), this, SLOT(scan()));
  connect(actionEdit, SIGNAL(triggered(bool)), this, SLOT(editImage()));
  connect(actionCheckUpdates, SIGNAL(triggered(bool)), this, SLOT(updateProgram()));
  connect(imageView, SIGNAL(doubleClicked(const QModelIndex&)), this, SLOT(itemClicked(QModelIndex)));
  connect(imageView, SIGNAL(indexesMoved(const QModelIndexList&)), this, SLOT(moveIndexes(QModelIndexList)));
  connect(process_output_text, SIGNAL(customContextMenuRequested(const QPoint&)), this,
          SLOT(showContextMenu(const QPoint&)));
  connect(process_output_text, SIGNAL(anchorClicked(QUrl)), this, SLOT(linkClicked(QUrl)));
  connect(imageView, SIGNAL(customContextMenuRequested(const QPoint&)), this,
          SLOT(showContextMenu(const QPoint&)));
  // Only inserts and removals change the count; moves and edits leave the status message as it is.
  connect(imageModel, SIGNAL(rowsInserted(const QModelIndex&, int, int)), this,
          SLOT(updateLabelAboutImageCount()));
  connect(imageModel, SIGNAL(rowsRemoved(const QModelIndex&, int, int)), this,
          SLOT(updateLabelAboutImageCount()));
  connect(zoomSlider, SIGNAL(valueChanged(int)), this, SLOT(resizeIcons(int)));
}

void Lantern::setupFormComponents() {
  setWindowTitle(QCoreApplication::applicationName());

  zoomSlider = new QSlider(Qt::Horizontal);
  zoomSlider->setTickInterval(25);
  zoomSlider->setRange(1, 100);
  // The slider value is set before setupConnection connects valueChanged, so no signal reaches
  // resizeIcons for it; the call below applies the first icon size instead.
  zoomSlider->setValue(50);
  zoomSlider->setMaximumWidth(150);
  zoomSlider->setMaximumHeight(20);
  zoomSlider->setTickPosition(QSlider::TicksBothSides);

  auto* bar = new QStatusBar;
  bar->addPermanentWidget(zoomSlider, 0);
  setStatusBar(bar);  // deletes the form's status bar
  // The form's pointer is moved to the new bar so that later uses do not reach the deleted one.
  statusbar = bar;

  menuView->addAction(propertyDock->toggleViewAction());
  menuView->addAction(outputDock->toggleViewAction());
  menuView->addAction(toolBar->toggleViewAction());

  imageModel = new ImageListModel(this);
  imageView->setModel(imageModel);
  // Mouse presses on the view's viewport go through eventFilter first.
  imageView->viewport()->installEventFilter(this);
  resizeIcons(zoomSlider->value());

  process_output_text->setContextMenuPolicy(Qt::CustomContextMenu);
  imageView->setContextMenuPolicy(Qt::CustomContextMenu);

  // Shows the count 0 at start, before any insert signal arrives.
  updateLabelAboutImageCount();

  if (!ScanningDialog::isScanAvailable()) {
    actionScan_m->setEnabled(false);
    actionScan_tb->setEnabled(false);
  }

  buildOptionPanel(propertyBrowser, this, findOcrLanguages(), compressionOptionList, ocrOptionList);
}

// Reached through the queued call made in the constructor. It sets the feed address before
// initialising the updater.
void Lantern::setupUpdater() {
  updaterSetAppcastUrl(updateFeedUrl(QCoreApplication::applicationName()).toLocal8Bit().constData());
  updaterInit();
}

// A press on empty space in the image view clears the selection. False is always returned, so the
// view still handles every press as usual.
bool Lantern::eventFilter(QObject* watched, QEvent* event) {
  if (watched == imageView->viewport() && event->type() == QEvent::MouseButtonPress) {
    const QModelIndex index = imageView->indexAt(static_cast<QMouseEvent*>(event)->pos());
    if (!index.isValid()) imageView->clearSelection();
  }
  return false;
}
