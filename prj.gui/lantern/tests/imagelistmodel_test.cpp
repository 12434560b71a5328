/*
 * Tests of ImageListModel, each built on a Fixture model whose rows show the display names "0",
 * "1", … and the original paths "/pages/<i>.tif". A QAbstractItemModelTester in fatal mode watches
 * the model, so any inconsistent index or change signal aborts the run. `names()` joins the
 * display names, so row order compares as a short string such as "01234". Drag data is written by
 * `rowsMime` and read back with the same QDataStream encoding that `mimeData` is expected to
 * produce.
 */
#include "imagelistmodel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDataStream>
#include <QListView>
#include <QMimeData>
#include <QSignalSpy>
#include <memory>

namespace {

// The one format the drag and drop tests use. The last drop case shows that data in any other
// format is refused.
const char* const kMime = "application/vnd.text.list";

// A model of `n` rows named "0", "1", ... with a tester watching every change.
struct Fixture {
  // The tester is handed `&model`, so `model` must be declared above `tester`, because members are
  // built in declaration order.
  explicit Fixture(int n) : tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal) {
    for (int i = 0; i < n; ++i) {
      // Rows are inserted one at a time, so the tester checks each insertion and each setData on
      // its own.
      model.insertRows(i, 1);
      model.setData(model.index(i, 0), QString::number(i), Qt::DisplayRole);
      model.setData(model.index(i, 0), QString("/pages/%1.tif").arg(i), ImageListModel::OriginalPathRole);
    }
  }
  QString names() const {
    QString s;
    // Each name is a single digit, so for up to ten rows the joined string shows the order without
    // ambiguity.
    for (int i = 0; i < model.rowCount(); ++i) s += model.data(model.index(i, 0), Qt::DisplayRole).toString();
    return s;
  }
  ImageListModel model;
  QAbstractItemModelTester tester;
};

// Writes each row as a qint32 through QDataStream, then appends `tail` as raw bytes. A tail of two
// zero bytes, for example, is half of a fifth integer.
std::unique_ptr<QMimeData> rowsMime(const QList<qint32>& rows, const QByteArray& tail = QByteArray()) {
  auto mime = std::make_unique<QMimeData>();
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  for (qint32 r : rows) stream << r;
  mime->setData(kMime, bytes + tail);
  return mime;
}

TEST(ImageListModelTest, NewRowsHoldTheDefaultsAndRolesReadBackWhatWasSet) {
  Fixture f(1);
  const QModelIndex idx = f.model.index(0, 0);
  // A row made by insertRows starts with pixelSize (-1,-1) and 300 dpi, unlike a row made by
  // addImage for an unreadable file, which gets (0,0) and 0 dpi.
  ImageItem fresh = f.model.item(0);
  EXPECT_EQ(fresh.pixelSize, QSize(-1, -1));
  EXPECT_EQ(fresh.xDpi, 300.0);
  EXPECT_EQ(fresh.yDpi, 300.0);
  EXPECT_FALSE(fresh.cropEdited);
  EXPECT_TRUE(fresh.icon.isNull());

  QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
  const QPolygonF quad({QPointF(1, 2), QPointF(3, 4), QPointF(5, 6), QPointF(7, 8)});
  struct Case {
    int role;
    QVariant value;
  } cases[] = {
      {ImageListModel::CropQuadRole, QVariant::fromValue(quad)},
      {ImageListModel::ProcessedPathRole, QString("/tmp/edited.tif")},
      {ImageListModel::PixelSizeRole, QSize(2000, 1000)},
      {ImageListModel::XDpiRole, 150.0},
      {ImageListModel::YDpiRole, 75.0},
      {ImageListModel::PageFormatRole, QString("A4")},
      {ImageListModel::CropEditedRole, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(f.model.setData(idx, c.value, c.role)) << c.role;
    EXPECT_EQ(f.model.data(idx, c.role), c.value) << c.role;
    ASSERT_FALSE(changed.isEmpty());
    // Argument 2 of dataChanged is the roles list. An empty list tells views that every role of
    // the row may have changed.
    EXPECT_TRUE(changed.takeLast().at(2).value<QVector<int>>().isEmpty()) << "empty role list";
  }
  EXPECT_EQ(f.model.cropQuad(0), quad);
  EXPECT_EQ(f.model.item(0).pageFormat, "A4");

  // A size that does not convert becomes invalid.
  EXPECT_TRUE(f.model.setData(idx, QString("big"), ImageListModel::PixelSizeRole));
  // setData still returns true here, but the stored size is the invalid QSize rather than the old
  // 2000x1000.
  EXPECT_EQ(f.model.item(0).pixelSize, QSize(-1, -1));
}

TEST(ImageListModelTest, SetDataRefusesWhatItDoesNotHold) {
  Fixture f(2);
  QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
  // The row holds no edit value, and role 109 is not one the model handles. An invalid QVariant
  // and an invalid index are refused as well, and none of these calls emits dataChanged.
  EXPECT_FALSE(f.model.setData(f.model.index(0, 0), QString("x"), Qt::EditRole));
  EXPECT_FALSE(f.model.setData(f.model.index(0, 0), QString("x"), 109));
  EXPECT_FALSE(f.model.setData(f.model.index(0, 0), QVariant(), Qt::DisplayRole));
  EXPECT_FALSE(f.model.setData(QModelIndex(), QString("x"), Qt::DisplayRole));
  EXPECT_FALSE(f.model.setPageFormat(5, "A4"));
  EXPECT_TRUE(changed.isEmpty());
  EXPECT_EQ(f.names(), "01");
  EXPECT_FALSE(f.model.data(f.model.index(0, 0), Qt::EditRole).isValid());
  EXPECT_TRUE(f.model.originalPath(7).isEmpty());
  // Horizontal headers are made up from the section number, while vertical headers have no data.
  EXPECT_EQ(f.model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "Column 3");
  EXPECT_FALSE(f.model.headerData(3, Qt::Vertical, Qt::DisplayRole).isValid());
}

TEST(ImageListModelTest, ImagePathPrefersTheEditedPage) {
  Fixture f(2);
  EXPECT_TRUE(f.model.setProcessedPath(1, "/tmp/edited.tif"));
  // For each row, imagePaths gives the processed path when one is set and the original path
  // otherwise.
  EXPECT_EQ(f.model.imagePaths(), QStringList({"/pages/0.tif", "/tmp/edited.tif"}));
  EXPECT_TRUE(f.model.setProcessedPath(1, ""));
  // Setting an empty processed path makes the row fall back to its original path.
  EXPECT_EQ(f.model.imagePath(1), "/pages/1.tif");
}

TEST(ImageListModelTest, AddImageOfAnUnreadableFileKeepsTheRowWithEmptyFacts) {
  Fixture f(0);
  EXPECT_TRUE(f.model.addImage("missing.tif", QIcon(), "/no/such/missing.tif"));
  ASSERT_EQ(f.model.rowCount(), 1);
  const ImageItem it = f.model.item(0);
  EXPECT_EQ(it.displayName, "missing.tif");
  EXPECT_EQ(it.originalPath, "/no/such/missing.tif");
  EXPECT_EQ(it.pageFormat, "Auto");
  EXPECT_TRUE(it.cropQuad.isEmpty());
  EXPECT_FALSE(it.cropEdited);
  EXPECT_EQ(it.pixelSize, QSize(0, 0));
  EXPECT_EQ(it.xDpi, 0.0);
  EXPECT_EQ(it.yDpi, 0.0);
}

TEST(ImageListModelTest, RemovingRowsKeepsTheOthersInOrder) {
  Fixture f(5);
  EXPECT_TRUE(f.model.removeRows(1, 3));
  EXPECT_EQ(f.names(), "04");
  // Only row 1 of "04" exists, so only it is removed, and the call still succeeds.
  EXPECT_TRUE(f.model.removeRows(1, 10));  // rows past the end are skipped
  EXPECT_EQ(f.names(), "0");
  EXPECT_TRUE(f.model.removeAllImages());
  EXPECT_EQ(f.model.rowCount(), 0);
  // Clearing an already empty list also returns true.
  EXPECT_TRUE(f.model.removeAllImages());
}

TEST(ImageListModelTest, MoveItemLeavesTheItemAtTheGivenRow) {
  struct Case {
    int from, to;
    bool ok;
    const char* after;
  } cases[] = {
      {0, 0, true, "01234"}, {0, 1, true, "10234"},  {0, 3, true, "12304"},   {4, 0, true, "40123"},
      {3, 1, true, "03124"}, {0, 5, false, "01234"}, {-1, 2, false, "01234"},
  };
  for (const Case& c : cases) {
    Fixture f(5);
    // The moved item ends at `to`. For example, 0->3 on "01234" takes out "0" to leave "1234" and
    // puts it at index 3, giving "12304". A target of 5 or a source of -1 lies outside rows 0..4,
    // so nothing moves.
    EXPECT_EQ(f.model.moveItem(c.from, c.to), c.ok) << c.from << "->" << c.to;
    EXPECT_EQ(f.names(), c.after) << c.from << "->" << c.to;
  }
}

TEST(ImageListModelTest, DropsMoveOnlyRowsOfTheListToAPlaceInsideIt) {
  struct Case {
    const char* what;
    QList<qint32> rows;
    QByteArray tail;
    Qt::DropAction action;
    int row, column, parentRow;
    bool result;
    const char* after;
  } cases[] = {
      {"ignore action", {0}, {}, Qt::IgnoreAction, 3, 0, -1, true, "01234"},
      {"column 1", {0}, {}, Qt::MoveAction, 3, 1, -1, false, "01234"},
      {"onto its own row", {2}, {}, Qt::MoveAction, 2, 0, -1, true, "01234"},
      {"between 2 and 3", {0}, {}, Qt::MoveAction, 3, 0, -1, true, "12034"},
      {"before the first", {3}, {}, Qt::MoveAction, 0, 0, -1, true, "30124"},
      {"onto item 1", {4}, {}, Qt::MoveAction, -1, 0, 1, true, "04123"},
      {"at the end of the list", {1}, {}, Qt::MoveAction, -1, 0, -1, true, "02341"},
      {"past the end", {1}, {}, Qt::MoveAction, 99, 0, -1, true, "02341"},
      {"hostile rows", {-1, 5, 1000000, INT32_MIN}, {}, Qt::MoveAction, 0, 0, -1, true, "01234"},
      {"truncated row", {4}, QByteArray("\x00\x00", 2), Qt::MoveAction, 0, 0, -1, true, "40123"},
  };
  for (const Case& c : cases) {
    Fixture f(5);
    auto mime = rowsMime(c.rows, c.tail);
    // A parent row of -1 means a drop on the root, where `row` is the insertion point. With a
    // parent item, the row given is -1 and the dropped item lands in front of the parent, as "onto
    // item 1" turns "01234" into "04123".
    const QModelIndex parent = c.parentRow >= 0 ? f.model.index(c.parentRow, 0) : QModelIndex();
    // Row numbers outside 0..4 are ignored and the drop still returns true. The two stray bytes
    // after the "4" in the truncated case are ignored too, so row 4 still moves to the front.
    EXPECT_EQ(f.model.dropMimeData(mime.get(), c.action, c.row, c.column, parent), c.result) << c.what;
    EXPECT_EQ(f.names(), c.after) << c.what;
  }

  Fixture f(2);
  QMimeData other;
  other.setText("0");
  EXPECT_FALSE(f.model.dropMimeData(&other, Qt::MoveAction, 1, 0, QModelIndex()));
}

TEST(ImageListModelTest, DragDataCarriesTheValidRows) {
  Fixture f(4);
  std::unique_ptr<QMimeData> mime(
      f.model.mimeData({f.model.index(2, 0), QModelIndex(), f.model.index(0, 0)}));
  ASSERT_TRUE(mime->hasFormat(kMime));
  QByteArray bytes = mime->data(kMime);
  QDataStream stream(bytes);
  qint32 a = -1, b = -1;
  stream >> a >> b;
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 0);
  EXPECT_TRUE(stream.atEnd());
  EXPECT_EQ(f.model.mimeTypes(), QStringList{kMime});
  EXPECT_EQ(f.model.supportedDropActions(), Qt::MoveAction);
  EXPECT_TRUE(f.model.flags(QModelIndex()) & Qt::ItemIsDropEnabled);
  EXPECT_FALSE(f.model.flags(QModelIndex()) & Qt::ItemIsDragEnabled);
  // The root accepts drops but cannot be dragged, while items can be dragged.
  EXPECT_TRUE(f.model.flags(f.model.index(0, 0)) & Qt::ItemIsDragEnabled);
}

// Exposes QListView's protected setPositionForIndex, so the test can place icons at fixed points.
struct PlacingView : QListView {
  using QListView::setPositionForIndex;
};

TEST(ImageListModelTest, MoveIndexesFollowsReadingOrderOfTheView) {
  Fixture f(3);
  PlacingView view;
  view.setViewMode(QListView::IconMode);
  view.setMovement(QListView::Free);
  view.setModel(&f.model);
  view.resize(600, 400);
  view.setPositionForIndex(QPoint(10, 10), f.model.index(0, 0));
  view.setPositionForIndex(QPoint(200, 10), f.model.index(1, 0));
  view.setPositionForIndex(QPoint(400, 10), f.model.index(2, 0));
  // Row 2 dragged in front of row 0.
  view.setPositionForIndex(QPoint(0, 10), f.model.index(2, 0));
  f.model.moveIndexes({f.model.index(2, 0), f.model.index(1, 0)}, &view);
  // moveIndexes acts only on a single index, so the call with two indexes leaves the order as it
  // was.
  EXPECT_EQ(f.names(), "012") << "two indexes do nothing";
  f.model.moveIndexes({f.model.index(2, 0)}, &view);
  EXPECT_EQ(f.names(), "201");
}

}  // namespace
