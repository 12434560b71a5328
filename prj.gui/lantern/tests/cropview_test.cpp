// The page editor's scene: quad geometry, corner handles dragged with the
// mouse, validity colours, the right-button zoom, the crop preview and the
// auto and whole-page crop buttons.
#include "cropview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QGraphicsView>
#include <QPen>
#include <QSettings>
#include <QTest>

#include "edit_test_pages.h"
#include "editdialog.h"
#include "imageconvert.h"
#include "imagelistmodel.h"
#include "outside_tools.h"

namespace {

using namespace lanterntest;

using Probe = EditDialogProbe;

QPolygonF poly(std::initializer_list<QPointF> points) { return QPolygonF(points); }

// The table runs isQuadValid over every starting corner and both windings of one rectangle, and
// all of them pass. So validity does not depend on which corner comes first or on the direction of
// travel. Lines, repeated points and fewer than four points all fail.
TEST(QuadGeometryTest, DiagonalsMustCrossInsideTheQuad) {
  const struct {
    const char* name;
    QPolygonF quad;
    bool valid;
  } cases[] = {
      {"rectangle", poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), true},
      {"rectangle from corner 1", poly({{10, 0}, {10, 10}, {0, 10}, {0, 0}}), true},
      {"rectangle from corner 2", poly({{10, 10}, {0, 10}, {0, 0}, {10, 0}}), true},
      {"rectangle anticlockwise", poly({{0, 0}, {0, 10}, {10, 10}, {10, 0}}), true},
      {"tilted page", poly({{120, 40}, {900, 90}, {860, 1200}, {60, 1150}}), true},
      {"concave: crossing at (1, 3) lies outside", poly({{0, 0}, {10, 0}, {5, 2}, {5, 10}}), false},
      {"bow tie", poly({{0, 0}, {10, 10}, {10, 0}, {0, 10}}), true},  // ordered first: a rectangle
      {"all corners on one line", poly({{0, 0}, {5, 0}, {10, 0}, {15, 0}}), false},
      {"one point four times", poly({{3, 3}, {3, 3}, {3, 3}, {3, 3}}), false},
      {"three points", poly({{0, 0}, {10, 0}, {10, 10}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(EditDialog::isQuadValid(c.quad), c.valid) << c.name;
}

// The expected order starts at the top-left corner and goes clockwise on screen, where y grows
// downwards: (10,20), (300,10), (310,400), (5,390). The inputs include a rotated start and a
// scrambled order.
TEST(QuadGeometryTest, CornersAreOrderedTopLeftClockwise) {
  const QVector<QPointF> expected{{10, 20}, {300, 10}, {310, 400}, {5, 390}};
  const QVector<QVector<QPointF>> inputs{
      {{10, 20}, {300, 10}, {310, 400}, {5, 390}},
      {{310, 400}, {5, 390}, {10, 20}, {300, 10}},
      {{5, 390}, {310, 400}, {300, 10}, {10, 20}},
  };
  // The loop takes each vector by value, because orderQuadCorners rewrites its argument in place
  // and the input table must stay as written.
  for (QVector<QPointF> points : inputs) {
    orderQuadCorners(points);
    EXPECT_EQ(points, expected);
  }
  // With fewer than four points, the function leaves the order as it was given.
  QVector<QPointF> three{{5, 5}, {1, 1}, {3, 3}};
  orderQuadCorners(three);
  EXPECT_EQ(three, (QVector<QPointF>{{5, 5}, {1, 1}, {3, 3}}));
  // rectPolygon uses x plus width for the right edge, so a rect 1000 wide ends at 1000 and not at
  // QRect::right()'s 999.
  EXPECT_EQ(EditDialog::rectPolygon(QRect(0, 0, 1000, 800)),
            poly({{0, 0}, {1000, 0}, {1000, 800}, {0, 800}}));
}

// The fixture page is 1000 x 800 with a light quad drawn on it and the A5 format set. The dialog
// opens on row 0 and is shown before each test.
class CropViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are cleared before AutoCrop is written, since clearing afterwards would erase
    // it. The dialog reads the setting when it opens; with AutoCrop on, it would search the page
    // at once and move the outline.
    QSettings().clear();
    QSettings().setValue("EditDialog/AutoCrop", false);
    path = QString::fromStdString(dir.file("wide.png"));
    ASSERT_TRUE(writeQuadPage(path, 1000, 800, poly({{100, 80}, {900, 60}, {920, 740}, {80, 720}})));
    ASSERT_TRUE(model.addImage("wide.png", QIcon(), path));
    model.setPageFormat(0, "A5");
    dialog.reset(new EditDialog(&model, 0));
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  }
  void TearDown() override {
    // The watcher lives across the dialog's destruction, so a message box raised while the dialog
    // closes is dismissed rather than left blocking the test.
    MessageBoxWatcher watcher;
    dialog.reset();
    QSettings().clear();
  }

  QWidget* viewport() { return dialog->cropView->viewport(); }
  // The method maps scene (image) coordinates to viewport pixels under the current view transform.
  // Tests can then name points on the picture whatever the zoom is.
  QPoint at(const QPointF& scene) { return dialog->cropView->mapFromScene(scene); }
  QColor outlineColour() { return Probe::outline(*dialog)->pen().color(); }

  // Drags with the left button from one scene point to another in steps.
  void dragLeft(const QPointF& from, const QPointF& to) {
    sendMouse(viewport(), QEvent::MouseButtonPress, at(from), Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 4; ++i) {
      // Each step moves a quarter of the way. From (1000,800) to (300,250) the moves land at
      // (825,662.5), (650,525), (475,387.5) and (300,250). Every move carries the left button in
      // `buttons`, which a drag needs.
      const QPointF p = from + (to - from) * i / 4.0;
      sendMouse(viewport(), QEvent::MouseMove, at(p), Qt::NoButton, Qt::LeftButton);
    }
    sendMouse(viewport(), QEvent::MouseButtonRelease, at(to), Qt::LeftButton, Qt::NoButton);
  }

  ScratchDir dir;
  QString path;
  ImageListModel model;
  // Members are destroyed in reverse order, so the dialog, which holds a pointer to the model,
  // goes before it. TearDown also resets the dialog first.
  std::unique_ptr<EditDialog> dialog;
};

TEST_F(CropViewTest, WholePageCropPutsAHandleOnEveryCorner) {
  dialog->cleanCrop();
  const QPolygonF whole = poly({{0, 0}, {1000, 0}, {1000, 800}, {0, 800}});
  EXPECT_EQ(dialog->cropQuadInImage(), whole);
  const QList<QGraphicsItem*> handles = Probe::handles(*dialog);
  ASSERT_EQ(handles.size(), 4);
  // Each handle is centred exactly on its corner, in the same index order as the quad.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(handles[i]->sceneBoundingRect().center(), whole[i]) << i;
    EXPECT_TRUE(handles[i]->flags() & QGraphicsItem::ItemIsMovable);
    EXPECT_DOUBLE_EQ(handles[i]->scale(), 3.0);
  }
  EXPECT_EQ(outlineColour(), cropview::validColor());
  EXPECT_EQ(Probe::outline(*dialog)->pen().width(), 12);
  EXPECT_FALSE(model.item(0).cropEdited);  // a reset marks nothing
}

TEST_F(CropViewTest, DraggingAHandleMovesItsCornerAndRecoloursTheOutline) {
  dialog->cleanCrop();
  ASSERT_FALSE(model.item(0).cropEdited);
  // Pull the bottom-right corner up and left past the diagonal: concave, red.
  dragLeft(QPointF(1000, 800), QPointF(300, 250));
  QPolygonF quad = dialog->cropQuadInImage();
  // Viewport positions are whole pixels, so the mapped corner may differ from (300,250) by up to a
  // unit. Either containment or a vertex within 1 unit of the point is accepted.
  EXPECT_TRUE(quad.contains(QPointF(300, 250)) || [&] {
    for (const QPointF& p : quad)
      if (std::abs(p.x() - 300) <= 1 && std::abs(p.y() - 250) <= 1) return true;
    return false;
  }()) << "corner did not follow";
  EXPECT_EQ(outlineColour(), cropview::invalidColor());
  EXPECT_TRUE(model.item(0).cropEdited);

  // Back out towards the corner: convex again, green; coordinates are not
  // clamped to the picture.
  dragLeft(QPointF(300, 250), QPointF(1100, 900));
  quad = dialog->cropQuadInImage();
  EXPECT_EQ(quad[2], QPointF(1100, 900));
  EXPECT_EQ(outlineColour(), cropview::validColor());
  // After both drags, each handle still sits on the outline's vertex of the same index. The two
  // items are kept in step.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Probe::handles(*dialog)[i]->sceneBoundingRect().center(),
              Probe::outline(*dialog)->mapToScene(Probe::outline(*dialog)->polygon()[i]))
        << i;
}

TEST_F(CropViewTest, NearestCornerIsReplacedWithinTheSceneWidth) {
  const QPolygon square({QPoint(0, 0), QPoint(1000, 0), QPoint(1000, 800), QPoint(0, 800)});
  const struct {
    QPoint to;
    int corner;
  } cases[] = {{{990, 790}, 2}, {{10, 700}, 3}, {{500, 0}, 0} /* tie: the first */, {{5000, 5000}, 0}};
  for (const auto& c : cases) {
    QPolygon expected = square;
    expected[c.corner] = c.to;
    EXPECT_EQ(dialog->replaceNearestCorner(square, c.to.x(), c.to.y()), expected)
        << c.to.x() << "," << c.to.y();
  }
}

// A 60 x 10 drag zooms although its height is only 10, so one side beyond 50 is enough. A 300-unit
// drag up and to the left does not zoom at all.
TEST_F(CropViewTest, RightDragZoomsOnlyBeyondFiftyUnitsRightOrDown) {
  const struct {
    const char* name;
    QPointF from, to;
    bool zooms;
  } cases[] = {
      {"40 x 40", {400, 300}, {440, 340}, false},
      {"60 x 10", {400, 300}, {460, 310}, true},
      {"up and left", {600, 500}, {300, 200}, false},
  };
  for (const auto& c : cases) {
    // The view is refitted before each case, so every case compares against the same starting
    // transform.
    dialog->fitView();
    const QTransform before = dialog->cropView->transform();
    sendMouse(viewport(), QEvent::MouseButtonPress, at(c.from), Qt::RightButton, Qt::RightButton);
    EXPECT_TRUE(Probe::zoomDragActive(*dialog)) << c.name;
    const QPointF to = c.to;  // scene points, mapped before the view changes
    sendMouse(viewport(), QEvent::MouseMove, at(to), Qt::NoButton, Qt::RightButton);
    sendMouse(viewport(), QEvent::MouseButtonRelease, at(to), Qt::RightButton, Qt::NoButton);
    EXPECT_FALSE(Probe::zoomDragActive(*dialog)) << c.name;
    EXPECT_EQ(dialog->cropView->transform() != before, c.zooms) << c.name;
    // After the release, the view is back in hand-scroll mode.
    EXPECT_EQ(dialog->cropView->dragMode(), QGraphicsView::ScrollHandDrag) << c.name;
  }
  // A double click while a right drag is under way does not refit; one
  // afterwards does.
  dialog->fitView();
  const QTransform fitted = dialog->cropView->transform();
  sendMouse(viewport(), QEvent::MouseButtonPress, at({100, 100}), Qt::RightButton, Qt::RightButton);
  sendMouse(viewport(), QEvent::MouseMove, at({400, 400}), Qt::NoButton, Qt::RightButton);
  sendMouse(viewport(), QEvent::MouseButtonRelease, at({400, 400}), Qt::RightButton, Qt::NoButton);
  const QTransform zoomed = dialog->cropView->transform();
  ASSERT_NE(zoomed, fitted);
  // The right press starts a new drag. The double click that arrives during it must leave the
  // zoomed transform alone, while a left double click with no drag refits the view.
  sendMouse(viewport(), QEvent::MouseButtonPress, at({200, 200}), Qt::RightButton, Qt::RightButton);
  sendMouse(viewport(), QEvent::MouseButtonDblClick, at({200, 200}), Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(dialog->cropView->transform(), zoomed);
  sendMouse(viewport(), QEvent::MouseButtonRelease, at({200, 200}), Qt::RightButton, Qt::NoButton);
  sendMouse(viewport(), QEvent::MouseButtonPress, at({200, 200}), Qt::LeftButton, Qt::LeftButton);
  sendMouse(viewport(), QEvent::MouseButtonDblClick, at({200, 200}), Qt::LeftButton, Qt::LeftButton);
  sendMouse(viewport(), QEvent::MouseButtonRelease, at({200, 200}), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(dialog->cropView->transform(), fitted);
}

TEST_F(CropViewTest, PreviewCommitsAndShowsTheProcessedPageAlone) {
  const DetectorStages stages = probeDetectorStages();
  // The outline given is the one drawn in the fixture page.
  dialog->showQuad(poly({{100, 80}, {900, 60}, {920, 740}, {80, 720}}));
  QTest::mouseClick(dialog->previewButton, Qt::LeftButton);
  ASSERT_TRUE(dialog->previewButton->isChecked());
  EXPECT_EQ(Probe::outline(*dialog), nullptr);
  EXPECT_TRUE(Probe::handles(*dialog).isEmpty());
  for (QWidget* w : std::initializer_list<QWidget*>{dialog->autoCropButton, dialog->cleanCropButton,
                                                    dialog->rotateCWButton, dialog->rotateACWButton})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // A5 is 148 x 210 mm. At 300 dpi that gives 210 / 25.4 * 300 ≈ 2480 and 148 / 25.4 * 300 ≈ 1748.
  // The outline is wider than tall, so the longer side runs across.
  EXPECT_EQ(model.item(0).pixelSize, QSize(2480, 1748));  // A5 across at 300 dpi
  ASSERT_NE(Probe::image(*dialog), nullptr);
  if (stages.crop) {
    ASSERT_FALSE(model.processedPath(0).isEmpty());
    EXPECT_EQ(Probe::image(*dialog)->pixmap().size(), QSize(2480, 1748));
  } else {
    // Without the crop stage the page stays as it is.
    EXPECT_TRUE(model.processedPath(0).isEmpty());
    EXPECT_EQ(Probe::image(*dialog)->pixmap().size(), QSize(1000, 800));
  }

  QTest::mouseClick(dialog->previewButton, Qt::LeftButton);
  ASSERT_FALSE(dialog->previewButton->isChecked());
  ASSERT_NE(Probe::outline(*dialog), nullptr);
  EXPECT_EQ(Probe::handles(*dialog).size(), 4);
  EXPECT_TRUE(Probe::outline(*dialog)->isVisible());
  EXPECT_TRUE(dialog->rotateCWButton->isEnabled());
  EXPECT_EQ(Probe::image(*dialog)->pixmap().size(), QSize(1000, 800));
}

TEST_F(CropViewTest, PreviewWithoutAPageSizeWarnsAndStaysOff) {
  const QList<QListWidgetItem*> custom = dialog->pageSizeWidget->findItems("Custom", Qt::MatchExactly);
  dialog->pageSizeWidget->setCurrentItem(custom.first());
  // A zero custom size cannot be cropped, so the preview must warn and leave the original 1000 x
  // 800 picture shown.
  dialog->widthBox->setValue(0);
  dialog->heightBox->setValue(0);
  MessageBoxWatcher watcher;
  QTest::mouseClick(dialog->previewButton, Qt::LeftButton);
  EXPECT_EQ(watcher.seen.count, 1);
  EXPECT_EQ(watcher.seen.title, "Image cannot be cropped!");
  EXPECT_FALSE(dialog->previewButton->isChecked());
  ASSERT_NE(Probe::image(*dialog), nullptr);
  EXPECT_EQ(Probe::image(*dialog)->pixmap().size(), QSize(1000, 800));
}

TEST_F(CropViewTest, AutoCropButtonTakesTheDetectedQuadOrChangesNothing) {
  const DetectorStages stages = probeDetectorStages();
  dialog->cleanCrop();
  MessageBoxWatcher watcher;
  // The wait cursor is up before the search starts and gone after it.
  int cursorDuringSearch = -1;
  // The zero timer can only fire when events are processed. For the check below to pass, the
  // search has to process events while the wait cursor is set.
  QTimer::singleShot(0, [&] {
    if (const QCursor* c = QApplication::overrideCursor()) cursorDuringSearch = c->shape();
  });
  QTest::mouseClick(dialog->autoCropButton, Qt::LeftButton);
  EXPECT_EQ(cursorDuringSearch, Qt::WaitCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(watcher.seen.count, 0);
  EXPECT_TRUE(dialog->isEnabled());
  // Without the search stage, the whole-page quad is kept and the page is not marked edited.
  if (!stages.search) {
    EXPECT_EQ(dialog->cropQuadInImage(), poly({{0, 0}, {1000, 0}, {1000, 800}, {0, 800}}));
    EXPECT_FALSE(model.item(0).cropEdited);
    return;
  }
  EXPECT_TRUE(model.item(0).cropEdited);
  const QPolygonF quad = dialog->cropQuadInImage();
  const QPolygonF drawn = poly({{100, 80}, {900, 60}, {920, 740}, {80, 720}});
  // The quad that is found must keep the drawn quad's corner order and lie within 12 units of each
  // drawn corner.
  for (int i = 0; i < 4; ++i) EXPECT_LT(QLineF(quad[i], drawn[i]).length(), 12.0) << i;
}

TEST_F(CropViewTest, TurnsGoAboutThePageCentreWithTheOutline) {
  dialog->cleanCrop();
  QTest::mouseClick(dialog->rotateCWButton, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(Probe::image(*dialog)->rotation(), 90.0);
  QTest::mouseClick(dialog->rotateACWButton, Qt::LeftButton);
  // Turning anticlockwise adds 270 degrees rather than subtracting 90, so 90 becomes 360.
  EXPECT_DOUBLE_EQ(Probe::image(*dialog)->rotation(), 360.0);  // not reduced
  QTest::mouseClick(dialog->rotateACWButton, Qt::LeftButton);
  // A quarter turn anticlockwise about the centre: the outline in the turned
  // picture's own frame is 800 across and 1000 down.
  EXPECT_EQ(dialog->cropQuadInImage().boundingRect(), QRectF(0, 0, 800, 1000));
  // With the fixture's A5 format, the turned outline is taller than wide, so the page size comes
  // out portrait at 1748 x 2480.
  EXPECT_EQ(dialog->pageSizeInPixels(), qMakePair(1748, 2480));
}

}  // namespace
