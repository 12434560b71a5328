#include "imageloader.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <memory>

#include "imageconvert.h"
#include "imagelistmodel.h"

namespace {
const int kThumbnailWidth = 240;
const int kThumbnailHeight = 340;
}  // namespace

ImageLoader::ImageLoader(QObject* window, ProcessDialog* dialog)
    : Processor(window, dialog), model(nullptr) {}

void ImageLoader::setModel(ImageListModel* target) { model = target; }

void ImageLoader::setFiles(const QStringList& paths) { files = paths; }

void ImageLoader::process() {
  Q_ASSERT_X(model != 0, "ImageLoader::process", "model != 0");
  const int n = model ? files.size() : 0;
  for (int i = 0; i < n; ++i) {
    QCoreApplication::processEvents();
    if (isStopRequested()) break;
    const QString path = files.at(i);
    if (!QFile::exists(path)) {
      emit error(tr("Cannot load image %0 (the image is not exist)").arg(path));
      continue;
    }
    // The image library opens files by their 8-bit names.
    if (!QFile::exists(QString::fromLocal8Bit(path.toLocal8Bit()))) {
      emit error(tr("Cannot load image %0 (incorrect image name)").arg(path));
      continue;
    }
    const QString name = QFileInfo(path).fileName();
    const QString shown = elidedFileName(name, kThumbnailWidth);
    emit labelChanged(tr("Loading image %0...").arg(name));
    emit progressChanged(100 * i / n);
    const QImage card = loadThumbnailImage(path, kThumbnailWidth, kThumbnailHeight);
    // A hand-over given up because the window closes is no failure of the file.
    if (!addToModel(shown, card, path) && !QThread::currentThread()->isInterruptionRequested())
      emit error(tr("Cannot load image %0").arg(name));
  }
  emit labelChanged(QString());
  emit progressChanged(100);
  emit finished();
}

bool ImageLoader::addToModel(const QString& shown, const QImage& card, const QString& path) {
  ImageListModel* target = model;
  auto add = [target, shown, card, path] {
    return target->addImage(shown, card.isNull() ? QIcon() : QIcon(QPixmap::fromImage(card)), path);
  };
  if (QThread::currentThread() == target->thread()) return add();

  // The row is added by the model's thread while this one waits. The wait
  // gives up when the window closes: the window then waits for this thread
  // and takes no more events, and the model with the call still queued for
  // it goes with the window.
  struct HandOver {
    QSemaphore done;
    std::atomic<bool> added{false};
  };
  auto handOver = std::make_shared<HandOver>();
  QMetaObject::invokeMethod(
      target,
      [handOver, add] {
        handOver->added = add();
        handOver->done.release();
      },
      Qt::QueuedConnection);
  while (!handOver->done.tryAcquire(1, 20)) {
    if (QThread::currentThread()->isInterruptionRequested()) return false;
  }
  return handOver->added;
}

QString ImageLoader::elidedFileName(const QString& text, int width) {
  const QFontMetrics metrics{QFont()};
  const int limit = width + 30;
  if (metrics.horizontalAdvance(text) <= limit) return text;
  QString copy = text;
  int cut = 0;
  while (!copy.isEmpty() && metrics.horizontalAdvance(copy) > limit) {
    cut = copy.size() / 2;
    copy.remove(cut, 1);
  }
  copy.replace(std::max(0, cut - 1), 2, "..");
  return copy;
}
