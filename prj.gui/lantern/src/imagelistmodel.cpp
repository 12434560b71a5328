/*
 * Holds the gathered page images as a flat list of ImageItem values and serves them to views
 * through Qt's model interface, with each field reachable by its own role. Every change to an item
 * goes through setData, which emits dataChanged, so the convenience getters and setters (setIcon,
 * setCropQuad, originalPath and the like) stay consistent with what the views show. Reordering has
 * two routes that both end in moveItem: drag and drop within a view, which carries row numbers as
 * qint32 values in a private MIME type, and moveIndexes, which follows a free-moving icon view.
 * Rows are only ever top-level, so every parent index passed in is ignored.
 */
#include "imagelistmodel.h"

#include <QAbstractItemView>
#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <algorithm>
#include <vector>

#include "imageconvert.h"

namespace {
// Drag data is accepted only under this type, so drops from other sources are refused in
// dropMimeData.
const char* const kMimeType = "application/vnd.text.list";
}

ImageListModel::ImageListModel(QObject* parent) : QAbstractListModel(parent) {}

// Items of a list have no children of their own.
int ImageListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : items.size(); }

// Out-of-range rows and unknown roles give an invalid QVariant, so the row-based getters below
// return empty strings or empty polygons for them.
QVariant ImageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= items.size()) return QVariant();
  const ImageItem& it = items.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return it.displayName;
    case Qt::DecorationRole:
      return it.icon;
    case CropQuadRole:
      return it.cropQuad;
    case OriginalPathRole:
      return it.originalPath;
    case ProcessedPathRole:
      return it.processedPath;
    case PixelSizeRole:
      return it.pixelSize;
    case XDpiRole:
      return it.xDpi;
    case YDpiRole:
      return it.yDpi;
    case PageFormatRole:
      return it.pageFormat;
    case CropEditedRole:
      return it.cropEdited;
    default:
      return QVariant();
  }
}

// An invalid value is refused before any field changes, so no role can be cleared by passing an
// empty QVariant.
bool ImageListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || !value.isValid() || index.row() < 0 || index.row() >= items.size()) return false;
  ImageItem& it = items[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      it.displayName = value.toString();
      break;
    case Qt::DecorationRole:
      it.icon = qvariant_cast<QIcon>(value);
      break;
    case CropQuadRole:
      it.cropQuad = qvariant_cast<QPolygonF>(value);
      break;
    case OriginalPathRole:
      it.originalPath = value.toString();
      break;
    case ProcessedPathRole:
      it.processedPath = value.toString();
      break;
    case PixelSizeRole:
      // A value that cannot become a QSize stores -1 x -1, the same size a new ImageItem starts
      // with.
      it.pixelSize = value.canConvert<QSize>() ? qvariant_cast<QSize>(value) : QSize(-1, -1);
      break;
    case XDpiRole:
      it.xDpi = value.toDouble();
      break;
    case YDpiRole:
      it.yDpi = value.toDouble();
      break;
    case PageFormatRole:
      it.pageFormat = value.toString();
      break;
    case CropEditedRole:
      it.cropEdited = value.toBool();
      break;
    default:
      return false;
  }
  // An empty role vector tells views that any role of the row may have changed.
  emit dataChanged(index, index, QVector<int>());
  return true;
}

QVariant ImageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Headers are not taken from the items; a horizontal header just shows the column number, for
  // example "Column 0".
  if (role == Qt::DisplayRole && orientation == Qt::Horizontal) return QString("Column %1").arg(section);
  return QVariant();
}

// Items can be dragged and dropped onto; the invalid root index is drop-enabled too, so a drop on
// empty space reaches dropMimeData and goes to the end of the list.
Qt::ItemFlags ImageListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractListModel::flags(index);
  if (index.isValid()) return f | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
  return f | Qt::ItemIsDropEnabled;
}

Qt::DropActions ImageListModel::supportedDropActions() const { return Qt::MoveAction; }

QStringList ImageListModel::mimeTypes() const { return {kMimeType}; }

// The view takes ownership of the returned QMimeData. Rows are written in the order the indexes
// arrive, each as a qint32.
QMimeData* ImageListModel::mimeData(const QModelIndexList& indexes) const {
  auto* mime = new QMimeData;
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  for (const QModelIndex& index : indexes) {
    if (index.isValid()) stream << qint32(index.row());
  }
  mime->setData(kMimeType, bytes);
  return mime;
}

bool ImageListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                  const QModelIndex& parent) {
  // An ignored drop counts as handled so the view does not treat it as a failure.
  if (action == Qt::IgnoreAction) return true;
  if (!data || !data->hasFormat(kMimeType) || column > 0) return false;

  // A drop between items (row given) is an insertion point; a drop on an item
  // takes that item's place; a drop on empty space goes to the end.
  bool insertionPoint = row != -1;
  // With 5 items: a drop at insertion point 3 of row 1 gives to = 2, so it lands just before the
  // former row 3; a drop onto row 3 gives to = 3; a drop on empty space gives target 5, which is
  // clamped to 4, the last row.
  int target = row != -1 ? row : parent.isValid() ? parent.row() : items.size();

  // The row numbers may come from another program: only rows of this list
  // are moved, and the target is kept inside the list.
  const QByteArray bytes = data->data(kMimeType);
  QDataStream stream(bytes);
  while (!stream.atEnd()) {
    qint32 from = 0;
    stream >> from;
    // A short or damaged stream stops the loop instead of moving a row read from partial bytes.
    if (stream.status() != QDataStream::Ok) break;
    if (from < 0 || from >= items.size()) continue;
    int to = target;
    if (insertionPoint && to > from) --to;
    to = std::max(0, std::min(to, items.size() - 1));
    moveItem(from, to);
  }
  return true;
}

// A row equal to the size appends. Each new item starts with the defaults of ImageItem: pixel size
// -1 x -1 and 300 dpi.
bool ImageListModel::insertRows(int row, int count, const QModelIndex&) {
  if (count <= 0 || row < 0 || row > items.size()) return false;
  beginInsertRows(QModelIndex(), row, row + count - 1);
  for (int i = 0; i < count; ++i) items.insert(row + i, ImageItem());
  endInsertRows();
  return true;
}

// Returns true even when nothing lies in the range. With 5 items, row 3 and count 5 remove rows 3
// and 4 only.
bool ImageListModel::removeRows(int row, int count, const QModelIndex&) {
  // Only rows of the list are announced and removed.
  const int first = std::max(row, 0);
  const int last = std::min(row + count - 1, items.size() - 1);
  if (count <= 0 || first > last) return true;
  beginRemoveRows(QModelIndex(), first, last);
  // Removing from the back keeps the indices of the rows not yet removed unchanged.
  for (int i = last; i >= first; --i) items.removeAt(i);
  endRemoveRows();
  return true;
}

// The row is appended before its fields are filled, so views see an empty row first and then one
// dataChanged per field. A failed setData stops the chain at that field.
bool ImageListModel::addImage(const QString& displayName, const QIcon& icon, const QString& path) {
  const int row = items.size();
  if (!insertRows(row, 1)) return false;
  const QModelIndex idx = index(row, 0);
  const QPair<double, double> dpi = imageFileResolution(path);
  return setData(idx, displayName, Qt::DisplayRole) && setData(idx, icon, Qt::DecorationRole) &&
         setData(idx, path, OriginalPathRole) && setData(idx, QPolygonF(), CropQuadRole) &&
         setData(idx, imageFileSize(path), PixelSizeRole) && setData(idx, dpi.first, XDpiRole) &&
         setData(idx, dpi.second, YDpiRole) && setData(idx, QString("Auto"), PageFormatRole);
}

bool ImageListModel::setIcon(int row, const QIcon& icon) {
  return setData(index(row, 0), icon, Qt::DecorationRole);
}

bool ImageListModel::setCropQuad(int row, const QPolygonF& quad) {
  return setData(index(row, 0), quad, CropQuadRole);
}

QString ImageListModel::originalPath(int row) const {
  return data(index(row, 0), OriginalPathRole).toString();
}

QString ImageListModel::processedPath(int row) const {
  return data(index(row, 0), ProcessedPathRole).toString();
}

bool ImageListModel::setProcessedPath(int row, const QString& path) {
  return setData(index(row, 0), path, ProcessedPathRole);
}

bool ImageListModel::setPixelSize(int row, const QSize& size) {
  return setData(index(row, 0), size, PixelSizeRole);
}

bool ImageListModel::setPageFormat(int row, const QString& format) {
  return setData(index(row, 0), format, PageFormatRole);
}

bool ImageListModel::setCropEdited(int row, bool edited) {
  return setData(index(row, 0), edited, CropEditedRole);
}

QPolygonF ImageListModel::cropQuad(int row) const {
  return qvariant_cast<QPolygonF>(data(index(row, 0), CropQuadRole));
}

// The index check turns an out-of-range row into a default item instead of failing in QList::at.
ImageItem ImageListModel::item(int row) const {
  if (!index(row, 0).isValid()) return ImageItem();
  return items.at(row);
}

QString ImageListModel::imagePath(int row) const {
  const QString processed = processedPath(row);
  return processed.isEmpty() ? originalPath(row) : processed;
}

QStringList ImageListModel::imagePaths() const {
  QStringList paths;
  for (int row = 0; row < items.size(); ++row) paths << imagePath(row);
  return paths;
}

// The begin and end calls are skipped on an empty list, where the range 0 to -1 would be invalid.
bool ImageListModel::removeAllImages() {
  if (!items.isEmpty()) {
    beginRemoveRows(QModelIndex(), 0, items.size() - 1);
    items.clear();
    endRemoveRows();
  }
  return true;
}

bool ImageListModel::moveItem(int from, int to) {
  if (from == to) return true;
  if (from < 0 || from >= items.size() || to < 0 || to >= items.size()) return false;
  // The views are told the insertion point, which lies one past the final
  // row for a move downwards.
  const int destination = to > from ? to + 1 : to;
  // beginMoveRows refuses moves that Qt counts as no-ops; the list is then left as it is.
  if (!beginMoveRows(QModelIndex(), from, from, QModelIndex(), destination)) return false;
  items.move(from, to);
  endMoveRows();
  // Views repaint every row between the old and the new place.
  emit dataChanged(index(std::min(from, to), 0), index(std::max(from, to), 0), QVector<int>());
  return true;
}

// Sorts placements in reading order: by top edge, and by left edge when the tops are equal.
bool ImageListModel::lessThan(const RowPlacement& a, const RowPlacement& b) {
  return a.rect.top() < b.rect.top() || (a.rect.top() == b.rect.top() && a.rect.left() < b.rect.left());
}

// Only a single moved index is handled. Example: if the moved item from row 4 now shows above and
// left of every other item, its rectangle sorts first, so it is moved to row 0.
void ImageListModel::moveIndexes(const QModelIndexList& indexes, QAbstractItemView* view) {
  if (indexes.size() != 1 || !view) return;
  std::vector<RowPlacement> placements;
  for (int row = 0; row < items.size(); ++row) placements.push_back({row, view->visualRect(index(row, 0))});
  std::sort(placements.begin(), placements.end(), lessThan);
  const int from = indexes.first().row();
  int to = 0;
  for (std::size_t i = 0; i < placements.size(); ++i) {
    if (placements[i].row == from) {
      to = static_cast<int>(i);
      break;
    }
  }
  moveItem(from, to);
}
