// Small page pictures for the page editor's tests: a light quadrilateral on
// a dark ground, saved as a file of the test's own, and a probe that tells
// whether the detector's quad search and crop stages are built.
#pragma once

#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QString>
#include <cstring>

#include "bix_image.h"
#include "docquad.h"

// Saves a width x height RGB picture with `quad` filled light on dark at
// `path`, with the resolution `dpi` (0: none recorded).
inline bool writeQuadPage(const QString& path, int width, int height, const QPolygonF& quad, int dpi = 300) {
  QImage page(width, height, QImage::Format_RGB888);
  page.fill(QColor(40, 40, 40));
  QPainter painter(&page);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(235, 235, 225));
  painter.drawPolygon(quad);
  painter.end();
  if (dpi > 0) {
    page.setDotsPerMeterX(qRound(dpi / 0.0254));
    page.setDotsPerMeterY(qRound(dpi / 0.0254));
  }
  return page.save(path);
}

// Whether the detector's stages answer at all: they return -3 until they are
// built. Crop and search are probed separately, on a small grey picture.
struct DetectorStages {
  bool search = false;
  bool crop = false;
};

inline DetectorStages probeDetectorStages() {
  DetectorStages stages;
  unsigned char pixels[64 * 48 * 3];
  std::memset(pixels, 128, sizeof(pixels));
  BixImg page{};
  ImgWrap(&page, pixels, 64, 48, 3, TYP_UINT8);
  QuadDetector detector;
  Quad quad{};
  stages.search = detector.DetectQuad(&quad, &page) != -3;
  unsigned char out[16 * 16 * 3];
  BixImg cropped{};
  ImgWrap(&cropped, out, 16, 16, 3, TYP_UINT8);
  const int32_t size[2] = {16, 16};
  const int32_t corners[8] = {0, 0, 63, 0, 63, 47, 0, 47};
  stages.crop = detector.CropQuad(&cropped, &page, size, corners, 0.0) != -3;
  return stages;
}

// ---- Driving the page editor ----------------------------------------------

#include <QApplication>
#include <QGraphicsItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <functional>

#include "editdialog.h"

struct EditDialogProbe {
  static QGraphicsPolygonItem* outline(EditDialog& d) { return d.quadItem; }
  static QGraphicsPixmapItem* image(EditDialog& d) { return d.imageItem; }
  static QGraphicsScene* scene(EditDialog& d) { return d.scene; }
  static QList<QGraphicsItem*> handles(EditDialog& d) { return d.cornerHandles; }
  static bool zoomDragActive(EditDialog& d) { return d.zoomDragActive; }
};

// Sends one mouse event to a widget with the buttons given (QTest's moves
// carry no buttons, which a drag needs).
inline void sendMouse(QWidget* widget, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// What a message box showed before the watcher closed it.
struct SeenBox {
  int count = 0;
  QString title;
  QString text;
};

// Closes every application-modal message box that opens while the watcher
// lives, recording the last one's title and text.
class MessageBoxWatcher {
 public:
  MessageBoxWatcher() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      ++seen.count;
      seen.title = box->windowTitle();
      seen.text = box->text();
      box->done(QMessageBox::Ok);
    });
    timer.start(10);
  }
  SeenBox seen;

 private:
  QTimer timer;
};
