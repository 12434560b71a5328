// The page images the user has gathered, in page order: one ImageItem per
// image with its name, paths, thumbnail, crop quad, page format, pixel size
// and resolution. The main window shows it as a thumbnail list that can be
// reordered by dragging; requests, the image loader and the page editor meet
// only through its roles.
#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QList>
#include <QPolygonF>
#include <QRect>
#include <QSize>
#include <QString>

class QAbstractItemView;

struct ImageItem {
  QString displayName;
  QString originalPath;
  QString processedPath;  // the page editor's output; empty while unedited
  QPolygonF cropQuad;     // in the pixels of originalPath
  QIcon icon;
  QString pageFormat;
  QSize pixelSize{-1, -1};
  double xDpi = 300.0;
  double yDpi = 300.0;
  bool cropEdited = false;
};

class ImageListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Roles {
    CropQuadRole = 101,
    OriginalPathRole = 102,
    ProcessedPathRole = 103,
    PixelSizeRole = 104,
    XDpiRole = 105,
    YDpiRole = 106,
    PageFormatRole = 107,
    CropEditedRole = 108,
  };

  // One row of the view with the rectangle the view shows it in.
  struct RowPlacement {
    int row;
    QRect rect;
  };

  explicit ImageListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

  // Appends an image: name, icon, path, an empty crop quad, the file's size
  // and resolution, and the page format "Auto".
  bool addImage(const QString& displayName, const QIcon& icon, const QString& path);

  bool setIcon(int row, const QIcon& icon);
  bool setCropQuad(int row, const QPolygonF& quad);
  QString originalPath(int row) const;
  QString processedPath(int row) const;
  bool setProcessedPath(int row, const QString& path);
  bool setPixelSize(int row, const QSize& size);
  bool setPageFormat(int row, const QString& format);
  bool setCropEdited(int row, bool edited);
  QPolygonF cropQuad(int row) const;
  ImageItem item(int row) const;

  // The file a conversion reads for the row: the edited page, else the
  // original.
  QString imagePath(int row) const;
  QStringList imagePaths() const;

  bool removeAllImages();

  // Moves row `from` so that it stands at row `to` afterwards.
  bool moveItem(int from, int to);

  // After the icon view moved one item: gives it the row that matches its
  // place in reading order (top to bottom, left to right).
  void moveIndexes(const QModelIndexList& indexes, QAbstractItemView* view);

  static bool lessThan(const RowPlacement& a, const RowPlacement& b);

 private:
  QList<ImageItem> items;
};
