// The scene side of the page editor: the page picture, the crop outline with
// its shading and corner handles, dragging, zooming, the crop preview and
// the quad geometry.
#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPen>
#include <QPixmap>
#include <algorithm>
#include <cstdlib>

#include "autocrop.h"
#include "editdialog.h"
#include "imageconvert.h"
#include "imagelistmodel.h"

// Example: (10,5), (90,8), (95,80), (12,85) stays as sorted, since 90 > 10 and 95 > 12, giving TL,
// TR, BR, BL; a lower pair (12,80), (95,85) would be swapped because 12 > 95 fails. Corners with
// equal y come out in no fixed order, as std::sort is not stable.
void orderQuadCorners(QVector<QPointF>& points) {
  if (points.size() != 4) return;
  std::sort(points.begin(), points.end(), [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
  if (!(points[1].x() > points[0].x())) std::swap(points[0], points[1]);
  if (!(points[2].x() > points[3].x())) std::swap(points[2], points[3]);
}

// QPixmap's own loader is tried first and loadQImage is the fallback. With no scene or no
// decodable picture the scene stays as it was. The existing page item is reused, so the outline,
// shade and handles attached to it stay in place.
void EditDialog::loadSceneImage(QString path) {
  QPixmap pixmap(path);
  if (pixmap.isNull()) {
    const QImage image = loadQImage(path);
    if (!image.isNull()) pixmap = QPixmap::fromImage(image);
  }
  if (!scene || pixmap.isNull()) return;
  if (imageItem) {
    imageItem->setPixmap(pixmap);
  } else {
    imageItem = scene->addPixmap(pixmap);
  }
  // Turns of the page go about its centre.
  imageItem->setTransformOriginPoint(imageItem->boundingRect().center());
  // The scene rectangle follows the picture; showQuad's shading and cleanCrop's full-page outline
  // are built from it.
  scene->setSceneRect(QRectF(pixmap.rect()));
  cropView->ensureVisible(imageItem, 50, 50);
}

void EditDialog::fitView() {
  if (!scene) return;
  const QRectF r = scene->itemsBoundingRect();
  const double m = cropview::kFitMargin;
  cropView->fitInView(QRectF(r.x() - m, r.y() - m, r.width() + 2 * m, r.height() + 2 * m),
                      Qt::KeepAspectRatio);
  cropView->centerOn(r.center());
}

bool EditDialog::showQuad(QPolygonF quad) {
  // An empty quad means the one stored for the current row.
  if (quad.isEmpty() && model->rowCount() > 0) quad = model->cropQuad(currentRow);
  if (!imageItem || quad.isEmpty()) return false;

  // The shade is the whole scene rectangle minus the quad, so only the area outside the outline is
  // darkened.
  const QPolygonF outside = rectPolygon(scene->sceneRect().toRect()).subtracted(quad);
  if (!shadeItem) {
    // Outline, shade and handles are children of the page item, so they turn with it and
    // clearScene deletes them with it.
    shadeItem = new QGraphicsPolygonItem(imageItem);
    shadeItem->setPen(Qt::NoPen);
    shadeItem->setBrush(QBrush(cropview::shadeColor(), Qt::SolidPattern));
  }
  shadeItem->setPolygon(outside);

  if (!quadItem) {
    quadItem = new QGraphicsPolygonItem(imageItem);
    quadItem->setPen(QPen(QBrush(cropview::validColor()), cropview::kOutlineWidth, Qt::SolidLine,
                          Qt::SquareCap, Qt::BevelJoin));
    quadItem->setBrush(Qt::NoBrush);
  }
  quadItem->setPolygon(quad);
  QPen pen = quadItem->pen();
  pen.setColor(isQuadValid(quad) ? cropview::validColor() : cropview::invalidColor());
  quadItem->setPen(pen);

  auto place = [](QGraphicsItem* handle, const QPointF& corner) {
    // The picture's size is multiplied by its scale so the handle's centre lands on the corner;
    // e.g. a 20 x 20 picture at scale 3 is moved back by 30, 30.
    const QSizeF size = handle->boundingRect().size() * handle->scale();
    handle->setPos(corner - QPointF(size.width() / 2, size.height() / 2));
  };
  // Handles are made once, one per corner, and later calls only move them; autoCrop and cleanCrop
  // delete them first so a new set is made for their new quad.
  if (cornerHandles.isEmpty()) {
    const QPixmap picture(cropview::kHandlePixmap);
    for (const QPointF& corner : quad) {
      QGraphicsPixmapItem* handle = scene->addPixmap(picture);
      handle->setScale(cropview::kHandleScale);
      handle->setFlag(QGraphicsItem::ItemIsMovable);
      handle->setParentItem(imageItem);
      place(handle, corner);
      cornerHandles.append(handle);
    }
  } else {
    for (int i = 0; i < cornerHandles.size() && i < quad.size(); ++i) place(cornerHandles[i], quad[i]);
  }

  const bool editing = !previewButton->isChecked();
  // In preview mode the outline, shade and handles are hidden, not removed.
  for (QGraphicsItem* child : imageItem->childItems()) child->setVisible(editing);
  return true;
}

bool EditDialog::clearScene() {
  if (imageItem) {
    // Children go first, and the pointers to them are reset, so none of cornerHandles, shadeItem
    // or quadItem points at a deleted item.
    for (QGraphicsItem* child : imageItem->childItems()) {
      scene->removeItem(child);
      delete child;
    }
    cornerHandles.clear();
    shadeItem = nullptr;
    quadItem = nullptr;
    scene->removeItem(imageItem);
    delete imageItem;
    imageItem = nullptr;
  }
  return true;
}

QPolygonF EditDialog::cropQuadInImage() const {
  if (!imageItem || !quadItem) return QPolygonF();
  // Mapping to the scene and subtracting the page's top-left gives image pixel coordinates, then
  // the corners are put in the order stored quads use.
  QPolygonF quad = quadItem->mapToScene(quadItem->polygon());
  const QPointF origin = imageItem->sceneBoundingRect().topLeft();
  for (QPointF& p : quad) p -= origin;
  if (quad.size() == 4) orderQuadCorners(quad);
  return quad;
}

QPolygonF EditDialog::rectPolygon(const QRect& rect) {
  const double left = rect.left(), top = rect.top();
  // right() - left() + 1 is the true width, e.g. 0..999 gives 1000; the right and bottom corners
  // sit at width and height, which are the far edges for a rectangle starting at 0, 0.
  const double width = rect.right() - rect.left() + 1;
  const double height = rect.bottom() - rect.top() + 1;
  return QPolygonF({QPointF(left, top), QPointF(width, top), QPointF(width, height), QPointF(left, height)});
}

QPolygon EditDialog::replaceNearestCorner(const QPolygon& polygon, int x, int y) const {
  QPolygon out = polygon;
  if (out.isEmpty()) return out;
  // Distances in 64 bits: corners dragged far outside the image must not
  // overflow the sum.
  const long long limit = scene ? static_cast<long long>(scene->sceneRect().width()) : 0;
  int nearest = -1;
  long long best = 0;
  for (int i = 0; i < out.size(); ++i) {
    const long long d = std::llabs(static_cast<long long>(x) - out[i].x()) +
                        std::llabs(static_cast<long long>(y) - out[i].y());
    // On equal distances the earlier corner wins.
    if (d < limit && (nearest < 0 || d < best)) {
      nearest = i;
      best = d;
    }
  }
  out[nearest < 0 ? 0 : nearest] = QPoint(x, y);
  return out;
}

bool EditDialog::isQuadValid(QPolygonF quad) {
  if (quad.size() != 4) return false;
  QVector<QPointF> ordered = quad;
  orderQuadCorners(ordered);
  QPoint p[4];
  // toPoint rounds each corner to whole pixels before the lines are built.
  for (int i = 0; i < 4; ++i) p[i] = ordered[i].toPoint();

  // The diagonals P0-P2 and P1-P3 as lines b x + a y + c = 0, scaled by the
  // larger of their extents to keep the numbers small.
  const double dxA = p[2].x() - p[0].x(), dyA = p[0].y() - p[2].y();
  double n = std::max(std::abs(dxA), std::abs(dyA));
  if (!(n > 1)) n = 1;
  const double a1 = dxA / n, b1 = dyA / n;
  const double c1 = (double(p[0].x()) * p[2].y() - double(p[2].x()) * p[0].y()) / n;
  const double dxB = p[3].x() - p[1].x(), dyB = p[1].y() - p[3].y();
  double m = std::max(std::abs(dxB), std::abs(dyB));
  if (!(m > 1)) m = 1;
  const double a2 = dxB / m, b2 = dyB / m;
  const double c2 = (double(p[1].x()) * p[3].y() - double(p[3].x()) * p[1].y()) / m;

  // Signed on purpose: crossed and parallel diagonals both fail.
  const double det = a2 * b1 - a1 * b2;
  // Worked example: the square (0,0), (100,0), (100,100), (0,100) gives a1 = 1, b1 = -1, c1 = 0,
  // a2 = -1, b2 = -1, c2 = 100, det = 2 and the crossing (50, 50), which lies inside.
  if (det < 1e-9) return false;
  const double x = -(a2 * c1 - c2 * a1) / det;
  const double y = -(c2 * b1 - c1 * b2) / det;
  // The crossing is truncated toward zero before the inside test.
  const QPointF crossing(static_cast<double>(static_cast<long long>(x)),
                         static_cast<double>(static_cast<long long>(y)));
  return quad.containsPoint(crossing, Qt::OddEvenFill);
}

void EditDialog::deleteHandles() {
  for (QGraphicsItem* handle : cornerHandles) {
    scene->removeItem(handle);
    delete handle;
  }
  cornerHandles.clear();
}

void EditDialog::cleanCrop() {
  if (!imageItem) return;
  deleteHandles();
  // The new outline is the whole scene rectangle, so a clean crop keeps the full page.
  showQuad(QPolygonF(rectPolygon(scene->sceneRect().toRect()).toPolygon()));
}

void EditDialog::autoCrop() {
  // Multi-page files are never edited, so no search runs for them.
  if (model->rowCount() == 0 || isMultiPage(currentRow)) return;
  setEnabled(false);
  cropView->setEnabled(false);
  // The search decodes the whole page: show that the editor is busy before
  // it starts.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QApplication::processEvents();
  QPolygonF quad;
  // When nothing is found the outline, handles and edited flag stay as they were.
  if (detectDocumentQuad(detector, model->originalPath(currentRow), &quad)) {
    deleteHandles();
    model->setCropEdited(currentRow, true);
    showQuad(quad);
  }
  QApplication::restoreOverrideCursor();
  setEnabled(true);
  cropView->setEnabled(true);
}

void EditDialog::viewCroppedImage(bool isView) {
  if (model->rowCount() == 0) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QApplication::processEvents();
  if (isView) {
    // A failed commit unchecks the preview button with its signals blocked, so no handler runs for
    // that change; the scene still loads the row's image path.
    if (!applyEdits(cropQuadInImage())) {
      const bool blocked = previewButton->blockSignals(true);
      previewButton->setChecked(false);
      previewButton->blockSignals(blocked);
    }
    clearScene();
    loadSceneImage(model->imagePath(currentRow));
  } else {
    // Leaving the preview: an outline item still in the scene is used, else the row's stored quad.
    QPolygonF quad = quadItem ? quadItem->polygon() : model->cropQuad(currentRow);
    // A page whose crop never succeeded has no stored quad; without an
    // outline there would be no handles to edit it with.
    if (quad.isEmpty()) quad = imageFileQuad(model->originalPath(currentRow));
    loadSceneImage(model->originalPath(currentRow));
    showQuad(quad);
  }
  fitView();
  updateEditControls();
  QApplication::restoreOverrideCursor();
  QApplication::processEvents();
}

void EditDialog::followGrabbedHandle(bool markEdited) {
  QGraphicsItem* grabber = scene->mouseGrabberItem();
  if (!grabber || !quadItem || !cornerHandles.contains(grabber)) return;
  // The handle's centre is the dragged point, and the nearest corner of the outline moves there.
  const QPoint c = grabber->sceneBoundingRect().center().toPoint();
  QPolygon poly = quadItem->mapToScene(quadItem->polygon()).toPolygon();
  poly = replaceNearestCorner(poly, c.x(), c.y());
  // The result goes back into the outline's own coordinates, rounded to whole pixels.
  const QPolygonF quad(quadItem->mapFromScene(QPolygonF(poly)).toPolygon());
  showQuad(quad);
  if (markEdited) model->setCropEdited(currentRow, true);
}

void EditDialog::sceneEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::GraphicsSceneMouseDoubleClick:
      // A double click refits the view unless a right-button zoom drag is under way.
      if (!zoomDragActive) fitView();
      break;
    case QEvent::GraphicsSceneMousePress: {
      auto* mouse = static_cast<QGraphicsSceneMouseEvent*>(event);
      const QPointF p = mouse->scenePos();
      if (mouse->button() == Qt::RightButton) {
        zoomStart = p;
        zoomDragActive = true;
        delete zoomRectItem;  // a drag whose release never came
        zoomRectItem = scene->addRect(QRectF(p, QSizeF(0, 0)), QPen(Qt::DashLine), Qt::NoBrush);
      } else {
        // Any other button ends the zoom drag; a rectangle left from it is removed on the next
        // move.
        zoomDragActive = false;
      }
      break;
    }
    case QEvent::GraphicsSceneMouseMove: {
      auto* mouse = static_cast<QGraphicsSceneMouseEvent*>(event);
      if (zoomRectItem) {
        if (zoomDragActive) {
          const QPointF d = mouse->scenePos() - zoomStart;
          zoomRectItem->setRect(QRectF(zoomStart, QSizeF(d.x(), d.y())));
        } else {
          delete zoomRectItem;
          zoomRectItem = nullptr;
        }
      }
      // Every move lets a grabbed corner handle drag its corner and marks the page's crop as
      // edited; moves that grab no handle change nothing here.
      followGrabbedHandle(true);
      break;
    }
    case QEvent::GraphicsSceneMouseRelease: {
      auto* mouse = static_cast<QGraphicsSceneMouseEvent*>(event);
      // On release the corner follows once more, without marking the page edited.
      followGrabbedHandle(false);
      if (mouse->button() == Qt::RightButton) {
        cropView->setDragMode(QGraphicsView::ScrollHandDrag);
        if (zoomDragActive) {
          zoomDragActive = false;
          if (zoomRectItem) {
            const QRectF r = zoomRectItem->rect();
            // Either side beyond kMinZoomDrag zooms; e.g. a 60 x 10 drag zooms, while a 40 x 40
            // drag only removes the rectangle.
            if (r.width() > cropview::kMinZoomDrag || r.height() > cropview::kMinZoomDrag) {
              cropView->fitInView(r, Qt::KeepAspectRatio);
              zoomStart = QPointF(0, 0);
            }
            delete zoomRectItem;
            zoomRectItem = nullptr;
          }
        }
      }
      break;
    }
    default:
      break;
  }
}
