/*
 * Runs the page editor dialog over an ImageListModel: one row's page is shown at a time, the user
 * sets a crop outline, turns and a page size, and applyEdits commits them by writing a cropped
 * copy through the detector and recording paths, sizes and the quad in the model. switchImage
 * commits the page shown, moves to the next or previous row, and for a page never edited may
 * detect and commit an outline first. Page sizes sit in the spin boxes in millimetres and are
 * turned into pixels with each page's resolution. done makes a last commit and stores the
 * settings.
 */
#include "editdialog.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QSettings>

#include "autocrop.h"
#include "bix_file.h"
#include "imageconvert.h"
#include "imagelistmodel.h"
#include "tempfileproc.h"

namespace {

// Resolution used for a page that records none.
constexpr double kDefaultDpi = 200.0;
constexpr double kMmPerInch = 25.4;

double usableDpi(double dpi) { return dpi > 0.0 ? dpi : kDefaultDpi; }

// int(v) for sizes: values that no int can hold (a huge size, a NaN) give
// 0, which the callers treat as "no size".
int truncatedSize(double v) {
  // The negated test also catches NaN, for which every comparison is false.
  if (!(v >= 0.0 && v < 2147483647.0)) return 0;
  return static_cast<int>(v);
}

// Rounds half up for the non-negative sizes used here: 209.5 gives 210.
int roundedSize(double v) { return truncatedSize(v + 0.5); }

const char* const kGeometryKey = "EditDialog/Geometry";
const char* const kAutoCropKey = "EditDialog/AutoCrop";
const char* const kPageSizeWKey = "EditDialog/PageSizeW";
const char* const kPageSizeHKey = "EditDialog/PageSizeH";
const char* const kPageSizeKey = "EditDialog/PageSize";

}  // namespace

EditDialog::EditDialog(ImageListModel* model, int row, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), model(model) {
  setupUi(this);
  installEventFilter(this);

  // Width x height in millimetres; Custom and Auto carry no size and are worked out in
  // changePageSize.
  pageFormats.insert("A3", QSize(297, 420));
  pageFormats.insert("A4", QSize(210, 297));
  pageFormats.insert("A5", QSize(148, 210));
  pageFormats.insert("BC", QSize(86, 54));
  pageFormats.insert("B5", QSize(176, 250));
  pageFormats.insert("Custom", QSize(0, 0));
  pageFormats.insert("Auto", QSize(0, 0));

  scene = new QGraphicsScene();
  scene->installEventFilter(this);
  scene->setBackgroundBrush(QColor("#DFDFDF"));
  cropView->setScene(scene);
  zoomDragActive = false;

  // An out-of-range row starts at 0, also when the model is empty.
  currentRow = row >= 0 && row < model->rowCount() ? row : 0;
  updateTitle(currentRow);
  // The detector lives in the dialog's own storage; the destructor runs its destructor by hand.
  detector = initAutoCrop(&detectorStorage);

  connect(autoCropButton, SIGNAL(released()), this, SLOT(autoCrop()));
  connect(cleanCropButton, SIGNAL(released()), this, SLOT(cleanCrop()));
  connect(nextButton, SIGNAL(released()), this, SLOT(switchImage()));
  connect(prevButton, SIGNAL(released()), this, SLOT(switchImage()));
  connect(previewButton, SIGNAL(clicked(bool)), this, SLOT(viewCroppedImage(bool)));
  connect(pageSizeWidget, SIGNAL(itemSelectionChanged()), this, SLOT(changePageSize()));
  connect(widthBox, SIGNAL(editingFinished()), this, SLOT(changePageSize()));
  connect(heightBox, SIGNAL(editingFinished()), this, SLOT(changePageSize()));
  connect(rotateCWButton, SIGNAL(clicked(bool)), this, SLOT(rotate()));
  connect(rotateACWButton, SIGNAL(clicked(bool)), this, SLOT(rotate()));

  QSettings settings;
  if (settings.contains(kGeometryKey)) setGeometry(settings.value(kGeometryKey).toRect());
  autocropCheckBox->setChecked(settings.value(kAutoCropKey, true).toBool());
  if (model->rowCount() > 0) {
    const ImageItem item = model->item(currentRow);
    // Example: 210 mm stored, at 300 dpi, gives round(210 * 300 / 25.4) = 2480 pixels; a page
    // without a resolution uses 200 dpi.
    if (item.pixelSize.width() < 1 || item.pixelSize.height() < 1) {
      // The stored size is in millimetres, the role holds pixels.
      const int wmm = settings.value(kPageSizeWKey, 0).toInt();
      const int hmm = settings.value(kPageSizeHKey, 0).toInt();
      model->setPixelSize(currentRow, QSize(roundedSize(wmm * usableDpi(item.xDpi) / kMmPerInch),
                                            roundedSize(hmm * usableDpi(item.yDpi) / kMmPerInch)));
    }
    if (item.pageFormat.isEmpty())
      model->setPageFormat(currentRow, settings.value(kPageSizeKey, QString("Auto")).toString());
  }
}

EditDialog::~EditDialog() {
  // Items are deleted with the scene; the scene has no parent.
  delete scene;
  // Only the destructor is called: the storage itself belongs to the dialog.
  if (detector) detector->~QuadDetector();
}

void EditDialog::updateTitle(int row) {
  setWindowTitle(
      tr("%1 - Edit Image Dialog").arg(QFileInfo(model->originalPath(row)).fileName(), 0, QChar(' ')));
}

bool EditDialog::isMultiPage(int row) const {
  const QString path = model->originalPath(row);
  if (path.isEmpty()) return false;
  return ImgFileCountPages(path.toLocal8Bit().constData()) > 1;
}

void EditDialog::updateEditControls() {
  const bool editable = model->rowCount() > 0 && !isMultiPage(currentRow);
  const bool editing = editable && !previewButton->isChecked();
  autoCropButton->setEnabled(editing);
  cleanCropButton->setEnabled(editing);
  rotateACWButton->setEnabled(editing);
  rotateCWButton->setEnabled(editing);
  previewButton->setEnabled(editable);
  pageSizeBox->setEnabled(editable);
  if (editable) {
    label->setText(tr("Check the item below to enable auto cropping"));
  } else {
    label->setText(tr("This file has %1 pages. Pages of multi-page files cannot be edited; the whole file "
                      "goes into the document as it is.")
                       .arg(ImgFileCountPages(model->originalPath(currentRow).toLocal8Bit().constData())));
  }
}

void EditDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Showing the dialog loads the row it was opened on; the sender is then neither navigation
  // button, so the row does not move.
  switchImage();
}

void EditDialog::switchImage() {
  if (model->rowCount() == 0) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QApplication::processEvents();

  switching = true;
  // The outline in the scene is committed first; an empty scene has nothing to commit and counts
  // as committed.
  const QPolygonF quad = cropQuadInImage();
  const bool committed = quad.isEmpty() || applyEdits(quad);
  // If the commit fails, the dialog stays on the current row.
  if (committed) {
    const QObject* from = sender();
    const int rows = model->rowCount();
    if (from == prevButton) {
      // Navigation wraps: previous from row 0 goes to the last row, next from the last row goes to
      // row 0.
      currentRow = currentRow - 1 < 0 ? rows - 1 : currentRow - 1;
    } else if (from == nextButton) {
      currentRow = currentRow + 1 >= rows ? 0 : currentRow + 1;
    }
  }
  if (currentRow >= model->rowCount()) currentRow = 0;

  const ImageItem item = model->item(currentRow);
  const bool multiPage = isMultiPage(currentRow);
  QPolygonF newQuad;
  // Only pages whose crop was never edited get a fresh outline; for edited pages newQuad stays
  // empty and showQuad falls back to the stored quad.
  if (!item.cropEdited) {
    if (autocropCheckBox->isChecked() && !multiPage) {
      if (!detectDocumentQuad(detector, item.originalPath, &newQuad))
        newQuad = imageFileQuad(item.originalPath);
      QVector<QPointF> corners = newQuad;
      orderQuadCorners(corners);
      newQuad = QPolygonF(corners);
      model->setCropQuad(currentRow, newQuad);
      // The page sizes of the commit below are taken from this page's own
      // outline, not from the one of the page shown before.
      clearScene();
      loadSceneImage(item.originalPath);
      showQuad(newQuad);
      selectPageFormat(item.pageFormat);
      // The detected outline is committed at once, and the page is marked edited unless applyEdits
      // returns false.
      if (applyEdits(newQuad)) model->setCropEdited(currentRow, true);
    } else {
      newQuad = imageFileQuad(item.originalPath);
    }
  }
  selectPageFormat(model->item(currentRow).pageFormat);

  // In preview the processed copy is shown, else the original.
  const QString path =
      previewButton->isChecked() ? model->imagePath(currentRow) : model->originalPath(currentRow);
  clearScene();
  loadSceneImage(path);
  updateTitle(currentRow);
  fitView();
  showQuad(newQuad);
  updateEditControls();
  switching = false;

  QApplication::restoreOverrideCursor();
  QApplication::processEvents();
}

bool EditDialog::applyEdits(QPolygonF quad) {
  if (model->rowCount() == 0 || currentRow >= model->rowCount()) return true;
  // A processed copy holds one page; committing would drop the others.
  if (isMultiPage(currentRow)) return true;

  bool turned = false;
  if (imageItem) {
    // rotate adds multiples of 90 degrees; e.g. 270 gives q = 3 quarter turns.
    const int q = static_cast<int>(imageItem->rotation() / 90.0);
    if (q != 0) {
      // The user's file stays as it is: a turned copy becomes the page's
      // source, and the scene shows that copy unturned from now on, so the
      // turn is applied exactly once.
      const QString turnedPath = rotateImageFile(model->originalPath(currentRow), q);
      // A failed turn stops the commit with nothing changed in the model.
      if (turnedPath.isEmpty()) return false;
      model->setData(model->index(currentRow, 0), turnedPath, ImageListModel::OriginalPathRole);
      imageItem->setRotation(0);
      loadSceneImage(turnedPath);
      if (!quad.isEmpty()) showQuad(quad);
      turned = true;
    }
  }

  ImageItem item = model->item(currentRow);
  bool changed = turned;
  if (!quad.isEmpty()) {
    // With an empty quad the stored one is used, and only a turn, size or format change counts as
    // a change.
    changed = changed || quad != item.cropQuad;
  } else {
    quad = item.cropQuad;
  }

  const QPair<int, int> size = pageSizeInPixels();
  // A zero width or height in pixels stops the commit with a warning, and switchImage then stays
  // on this page.
  if (size.first == 0 || size.second == 0) {
    QMessageBox box(QMessageBox::Warning, tr("Image cannot be cropped!"),
                    tr("Please enter width and height or select another page format."));
    box.exec();
    return false;
  }
  if (QSize(size.first, size.second) != item.pixelSize) {
    model->setPixelSize(currentRow, QSize(size.first, size.second));
    changed = true;
  }
  QListWidgetItem* current = pageSizeWidget->currentItem();
  // The format is stored by its list text; with no current item an empty name is stored.
  const QString format = current ? current->text() : QString();
  if (format != item.pageFormat) {
    model->setPageFormat(currentRow, format);
    changed = true;
  }

  if (changed) {
    const QString original = model->originalPath(currentRow);
    QString target = model->processedPath(currentRow);
    const bool fresh = target.isEmpty();
    // A new target file is made only for a page with no processed copy yet; an existing processed
    // copy is written over.
    if (fresh) target = TempFileProc::instance()->createUniqueFile(QFileInfo(original).fileName());
    if (!target.isEmpty() &&
        cropDocumentImage(detector, original, quad, size.first, size.second, item.xDpi, item.yDpi, target)) {
      model->setIcon(currentRow, loadThumbnailIcon(target, 240, 340));
      model->setProcessedPath(currentRow, target);
      model->setCropQuad(currentRow, quad);
    } else {
      // The empty file made for this crop must not stay behind.
      if (fresh && !target.isEmpty()) {
        QFile::remove(target);
        // QDir::rmdir removes the file's folder only when it is empty.
        QDir().rmdir(QFileInfo(target).path());
      }
      if (turned) {
        // A processed file of the page before the turn would hide the turn
        // from the document: the turned copy itself is the page now.
        model->setProcessedPath(currentRow, QString());
        model->setIcon(currentRow, loadThumbnailIcon(original, 240, 340));
      }
      QMessageBox box(QMessageBox::Warning, tr("Image cannot be cropped!"),
                      fresh || turned
                          ? tr("The page could not be cropped. It goes into the document uncropped.")
                          : tr("The page could not be cropped. It keeps its previous crop."));
      box.exec();
    }
  }
  // A failed crop still returns true: the page keeps its state from before and the user has been
  // told.
  return true;
}

QPair<int, int> EditDialog::pageSizeInPixels() const {
  const int W = widthBox->value();
  const int H = heightBox->value();
  // The outline's shape decides which spin-box value is the width: a landscape outline takes the
  // larger. E.g. 210 x 297 mm with a wide outline gives 297 x 210 mm, at 300 dpi 3508 x 2480
  // pixels.
  const QRectF r = quadItem ? quadItem->sceneBoundingRect() : scene->sceneRect();
  const bool landscape = r.width() > r.height();
  const int width = landscape ? qMax(W, H) : qMin(W, H);
  const int height = landscape ? qMin(W, H) : qMax(W, H);
  const ImageItem item = model->item(currentRow);
  return {roundedSize(width * usableDpi(item.xDpi) / kMmPerInch),
          roundedSize(height * usableDpi(item.yDpi) / kMmPerInch)};
}

QPair<int, int> EditDialog::cropSizeMillimetres(int width, int height) const {
  const ImageItem item = model->item(currentRow);
  if (width < 1 || height < 1) {
    // Without a pixel size, the detector's own size for the scene outline, or else for the stored
    // quad, is used.
    QPolygonF quad = cropQuadInImage();
    if (quad.isEmpty()) quad = item.cropQuad;
    if (quad.isEmpty()) return {0, 0};
    const QSizeF size = documentQuadSize(detector, quad);
    width = truncatedSize(size.width());
    height = truncatedSize(size.height());
  }
  // A page without a recorded resolution counts as 200 dpi here too, as in
  // pageSizeInPixels; dividing by 0 would give no size at all.
  return {roundedSize(width / usableDpi(item.xDpi) * kMmPerInch),
          roundedSize(height / usableDpi(item.yDpi) * kMmPerInch)};
}

void EditDialog::changePageSize() {
  QListWidgetItem* current = pageSizeWidget->currentItem();
  if (!current) return;
  const QObject* from = sender();
  const bool fromSpinBox = from == widthBox || from == heightBox;
  // The last row of the list is taken as the custom entry; spin-box edits count only while it is
  // chosen.
  const bool isCustom = pageSizeWidget->row(current) == pageSizeWidget->count() - 1;
  if (!isCustom && fromSpinBox) return;

  for (QSpinBox* box : {widthBox, heightBox}) {
    box->setReadOnly(!isCustom);
    box->setEnabled(isCustom);
  }

  QPair<int, int> mm(widthBox->value(), heightBox->value());
  if (isCustom) {
    if (!fromSpinBox) {
      const QSize pixels = model->rowCount() > 0 ? model->item(currentRow).pixelSize : QSize();
      mm = cropSizeMillimetres(pixels.width(), pixels.height());
    }
  } else if (pageSizeWidget->row(current) == 0) {
    mm = cropSizeMillimetres(-1, -1);
  } else {
    const QSize format = pageFormats.value(current->text(), QSize(0, 0));
    mm = {format.width(), format.height()};
  }
  widthBox->setValue(mm.first);
  heightBox->setValue(mm.second);

  // A size change during preview crops again at once, but not inside switchImage, which makes its
  // own commit.
  if (imageItem && previewButton->isChecked() && !switching) viewCroppedImage(true);
}

void EditDialog::selectPageFormat(const QString& name) {
  const QList<QListWidgetItem*> found = pageSizeWidget->findItems(name, Qt::MatchFixedString);
  if (found.isEmpty()) return;
  if (pageSizeWidget->currentItem() == found.first() && found.first()->isSelected()) {
    // No selection change follows: the sizes are worked out for the page
    // shown now rather than kept from the page before.
    changePageSize();
    return;
  }
  pageSizeWidget->setCurrentItem(found.first());
  found.first()->setSelected(true);
}

void EditDialog::rotate() {
  if (!imageItem) return;
  // Anticlockwise is three clockwise quarter turns, so the angle only grows.
  imageItem->setRotation(imageItem->rotation() + (sender() == rotateCWButton ? 90.0 : 270.0));
  fitView();
}

bool EditDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this) {
    if (event->type() == QEvent::Resize) fitView();
    // Closing (the close button, Escape, accept) is handled in done(), which
    // every way out passes through.
  } else if (watched == scene) {
    sceneEvent(event);
  }
  return QDialog::eventFilter(watched, event);
}

void EditDialog::done(int result) {
  // The flag keeps the commit and the saving from running again if done is entered while they run.
  if (!closing) {
    closing = true;
    if (imageItem) applyEdits(cropQuadInImage());
    saveSettings();
    closing = false;
  }
  QDialog::done(result);
}

void EditDialog::saveSettings() {
  QSettings settings;
  settings.setValue(kGeometryKey, geometry());
  QListWidgetItem* current = pageSizeWidget->currentItem();
  settings.setValue(kPageSizeKey, current ? current->text() : QString());
  settings.setValue(kAutoCropKey, autocropCheckBox->isChecked());
  // The spin-box values are saved in millimetres; the constructor turns them back into pixels with
  // the page's resolution.
  settings.setValue(kPageSizeWKey, widthBox->value());
  settings.setValue(kPageSizeHKey, heightBox->value());
}

// Disables both the dialog and its view, as autoCrop does during a search.
void EditDialog::blockInterface() {
  setEnabled(false);
  cropView->setEnabled(false);
}

void EditDialog::unblockInterface() {
  setEnabled(true);
  cropView->setEnabled(true);
}
