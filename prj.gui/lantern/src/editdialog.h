// The page editor: a modal dialog that walks through the pages of the image
// list one at a time and lets the user crop each page by a quadrilateral
// (found by the document-boundary detector or dragged by its corners), turn
// it by quarter turns and give it a page format. Nothing is written until a
// page is committed (applyEdits): when the user leaves it, switches the crop
// preview on, or leaves the dialog in any way (close button, Escape, accept).
// A commit writes the straightened page as a TIFF to the program's temporary
// files and records it in the model as the page's processed file; a turn
// writes a turned copy that takes the place of the page's source. The user's
// own files are never written.
//
// Files with more than one page are shown but not edited: the processed copy
// could hold only one page, and the others would silently drop out of the
// document.
#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointF>
#include <QPolygon>
#include <QPolygonF>
#include <QRect>
#include <QSize>
#include <QString>
#include <type_traits>

#include "cropview.h"
#include "docquad.h"
#include "editdialog_form.h"

class ImageListModel;
class QGraphicsItem;
class QGraphicsPixmapItem;
class QGraphicsPolygonItem;
class QGraphicsRectItem;
class QGraphicsScene;

class EditDialog : public QDialog, public Ui::EditDialog {
  Q_OBJECT

 public:
  // Opens on `row` of `model` (row 0 when `row` is beyond the last row). The
  // model is not owned and must outlive the dialog.
  EditDialog(ImageListModel* model, int row, QWidget* parent = nullptr,
             Qt::WindowFlags flags = Qt::WindowFlags());
  ~EditDialog() override;

  bool eventFilter(QObject* watched, QEvent* event) override;

  // Every way out of the dialog (accept, reject, Escape, the close button)
  // ends here: the page shown is committed and the settings are saved before
  // the dialog closes. A failed commit does not keep the dialog open.
  void done(int result) override;

  // The commit of the page shown. `quad` is in pixels of the picture as
  // shown (turned when a turn is pending); empty means the stored quad.
  // Turns the page source first when the picture was turned (a turned copy
  // in the temporary files becomes the page's source), then stores the
  // pixel size and page format and, when anything changed, crops the quad
  // into the page's processed file. Returns false (nothing cropped) when the
  // page size is 0 in either direction, after a warning box, or when the
  // turned copy cannot be written; true otherwise, also when the crop
  // itself failed (the model then keeps its previous processed file). Pages
  // of multi-page files are never committed: true, nothing changes.
  bool applyEdits(QPolygonF quad);

  // The output size in pixels of the chosen size in millimetres: width
  // across when the outline is wider than tall, at the page's resolution
  // (a resolution of 0 or below counts as 200 dpi).
  QPair<int, int> pageSizeInPixels() const;
  // Millimetres of a size in pixels at the page's resolution (0 or below
  // counts as 200 dpi); a width or height below 1 means the detector's
  // estimate of the current outline's real size.
  QPair<int, int> cropSizeMillimetres(int width, int height) const;
  // Makes the first page format named `name` (any case) current.
  void selectPageFormat(const QString& name);
  void updateTitle(int row);

  // ---- The scene (cropview.cpp) ----
  void loadSceneImage(QString path);
  void fitView();
  bool showQuad(QPolygonF quad);
  bool clearScene();
  QPolygonF cropQuadInImage() const;
  static QPolygonF rectPolygon(const QRect& rect);
  QPolygon replaceNearestCorner(const QPolygon& polygon, int x, int y) const;
  static bool isQuadValid(QPolygonF quad);

  // Whether the page of `row` comes from a file of more than one page.
  bool isMultiPage(int row) const;

  int shownRow() const { return currentRow; }

 public slots:
  void rotate();
  void autoCrop();
  void cleanCrop();
  void switchImage();
  void viewCroppedImage(bool isView);
  void changePageSize();
  void blockInterface();
  void unblockInterface();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Lets the tests look at the scene state.
  friend struct EditDialogProbe;

  // Scene events: handle drags, the right-button zoom and double clicks.
  void sceneEvent(QEvent* event);
  // Moves the outline's corner nearest to the grabbed handle onto it.
  void followGrabbedHandle(bool markEdited);
  void deleteHandles();
  // Edit controls are enabled only for pages that can be edited.
  void updateEditControls();
  void saveSettings();

  ImageListModel* model;
  int currentRow = 0;
  QuadDetector* detector = nullptr;
  std::aligned_storage_t<sizeof(QuadDetector), alignof(QuadDetector)> detectorStorage;
  QMap<QString, QSize> pageFormats;
  QGraphicsScene* scene = nullptr;
  QGraphicsPolygonItem* quadItem = nullptr;
  QGraphicsPolygonItem* shadeItem = nullptr;
  QGraphicsPixmapItem* imageItem = nullptr;
  QList<QGraphicsItem*> cornerHandles;
  QGraphicsRectItem* zoomRectItem = nullptr;
  QPointF zoomStart;
  bool zoomDragActive = false;
  bool closing = false;    // done() is committing
  bool switching = false;  // switchImage() is moving to another page
};
