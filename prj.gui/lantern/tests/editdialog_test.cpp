// The page editor dialog driven as a user would: opening row, navigation,
// page formats and sizes, the commit on every way out, turns that never
// touch the user's file, multi-page files, and the main window's edit
// command. Tests that need the detector's quad search or crop stage skip
// while those answer -3 (not built).
#include "editdialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <memory>
#include <sstream>
#include <string>

#include "bix_file.h"
#include "conversionrequest.h"
#include "edit_test_pages.h"
#include "imageconvert.h"
#include "imagelistmodel.h"
#include "lantern.h"
#include "outside_tools.h"
#include "quire.h"
#include "tempfileproc.h"

namespace {

using namespace lanterntest;

QString q(const std::string& s) { return QString::fromStdString(s); }

QByteArray digest(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Collects the conversion's messages, so that a failing job says why.
void collectMessages(int type, int, const char* text, void* user, unsigned char*) {
  if (type != 3 && text) *static_cast<std::string*>(user) += std::string(text) + "\n";
}

class EditDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings().clear();
    QSettings().setValue("EditDialog/AutoCrop", false);
    for (int i = 0; i < 3; ++i) {
      const QString path = q(dir.file("page" + std::to_string(i) + ".png"));
      ASSERT_TRUE(writeQuadPage(path, 300, 400, QPolygonF({{30, 40}, {270, 30}, {280, 370}, {20, 360}})));
      ASSERT_TRUE(model.addImage(QFileInfo(path).fileName(), QIcon(), path));
    }
  }
  void TearDown() override { QSettings().clear(); }

  // Clicks the page format of that name in the list.
  static void clickFormat(EditDialog& d, const QString& name) {
    const QList<QListWidgetItem*> found = d.pageSizeWidget->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    const QRect r = d.pageSizeWidget->visualItemRect(found.first());
    QTest::mouseClick(d.pageSizeWidget->viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_EQ(d.pageSizeWidget->currentItem(), found.first()) << name.toStdString();
  }

  ScratchDir dir;
  ImageListModel model;
};

TEST_F(EditDialogTest, OpensOnTheRowGivenOrOnRowZero) {
  const struct {
    int row;
    int shown;
  } cases[] = {{1, 1}, {2, 2}, {3, 0}, {99, 0}, {-1, 0}};
  for (const auto& c : cases) {
    EditDialog d(&model, c.row);
    EXPECT_EQ(d.shownRow(), c.shown) << c.row;
    EXPECT_EQ(d.windowTitle(), QString("page%1.png - Edit Image Dialog").arg(c.shown)) << c.row;
  }
}

TEST_F(EditDialogTest, FormHoldsTheEditorsWidgetsAndFormats) {
  EditDialog d(&model, 0);
  EXPECT_EQ(d.size(), QSize(907, 600));
  EXPECT_EQ(d.autocropCheckBox->text(), "Autocrop Document Image");
  EXPECT_EQ(d.prevButton->shortcut(), QKeySequence("Ctrl+Left"));
  EXPECT_EQ(d.nextButton->shortcut(), QKeySequence("Ctrl+Right"));
  EXPECT_TRUE(d.previewButton->isCheckable());
  EXPECT_FALSE(d.previewButton->isChecked());
  EXPECT_EQ(d.widthBox->maximum(), 999);
  EXPECT_EQ(d.heightBox->suffix(), " mm");
  QStringList formats;
  for (int i = 0; i < d.pageSizeWidget->count(); ++i) formats << d.pageSizeWidget->item(i)->text();
  EXPECT_EQ(formats.join(","), "Auto,A3,A4,A5,BC,B5,Custom");
  for (const char* icon :
       {":/editdialog/crop", ":/editdialog/expand", ":/editdialog/coner.png", ":/editdialog/left.png",
        ":/editdialog/right.png", ":/editdialog/back_04.png", ":/editdialog/forvard_01.png",
        ":/editdialog/crop_02.png", ":/editdialog/icon_format.png"}) {
    EXPECT_FALSE(QPixmap(icon).isNull()) << icon;
  }

  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  const struct {
    const char* name;
    int w, h;
    bool editable;
  } cases[] = {{"A3", 297, 420, false}, {"A4", 210, 297, false}, {"A5", 148, 210, false},
               {"BC", 86, 54, false},   {"B5", 176, 250, false}, {"Custom", 25, 34, true}};
  for (const auto& c : cases) {
    clickFormat(d, c.name);
    // "Custom" starts from the page's own size: 300 x 400 pixels at 300 dpi.
    EXPECT_EQ(d.widthBox->value(), c.w) << c.name;
    EXPECT_EQ(d.heightBox->value(), c.h) << c.name;
    EXPECT_EQ(d.widthBox->isEnabled(), c.editable) << c.name;
    EXPECT_EQ(d.heightBox->isReadOnly(), !c.editable) << c.name;
  }
  d.reject();
}

TEST_F(EditDialogTest, PreviousAndNextWrapAndCommitThePageLeft) {
  for (int row = 0; row < 3; ++row) model.setPageFormat(row, "A5");
  EditDialog d(&model, 0);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  const struct {
    QPushButton* button;
    int row;
  } steps[] = {{d.prevButton, 2}, {d.nextButton, 0}, {d.nextButton, 1}, {d.nextButton, 2}, {d.nextButton, 0}};
  for (const auto& s : steps) {
    QTest::mouseClick(s.button, Qt::LeftButton);
    EXPECT_EQ(d.shownRow(), s.row);
    EXPECT_EQ(d.windowTitle(), QString("page%1.png - Edit Image Dialog").arg(s.row));
  }
  // Every page left was committed: A5 portrait at 300 dpi.
  for (int row = 0; row < 3; ++row) EXPECT_EQ(model.item(row).pixelSize, QSize(1748, 2480)) << row;
  d.reject();
}

TEST_F(EditDialogTest, OnePageListCommitsAndShowsTheSamePageAgain) {
  ImageListModel one;
  one.addImage("single", QIcon(), model.originalPath(1));
  one.setPageFormat(0, "A4");
  EditDialog d(&one, 0);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  clickFormat(d, "A5");
  QTest::mouseClick(d.nextButton, Qt::LeftButton);
  EXPECT_EQ(d.shownRow(), 0);
  EXPECT_EQ(one.item(0).pageFormat, "A5");
  ASSERT_NE(EditDialogProbe::image(d), nullptr);
  d.reject();
}

TEST_F(EditDialogTest, ZeroPageSizeWarnsAndKeepsThePage) {
  EditDialog d(&model, 1);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  clickFormat(d, "Custom");
  d.widthBox->setValue(0);
  d.heightBox->setValue(0);
  QTest::keyClick(d.widthBox, Qt::Key_Enter);
  {
    MessageBoxWatcher watcher;
    QTest::mouseClick(d.nextButton, Qt::LeftButton);
    EXPECT_EQ(watcher.seen.count, 1);
    EXPECT_EQ(watcher.seen.title, "Image cannot be cropped!");
    EXPECT_EQ(watcher.seen.text, "Please enter width and height or select another page format.");
  }
  EXPECT_EQ(d.shownRow(), 1);
  EXPECT_TRUE(model.processedPath(1).isEmpty());
  EXPECT_NE(EditDialogProbe::image(d), nullptr);
  // The page is shown again with its stored format, the custom size is gone.
  EXPECT_EQ(d.pageSizeWidget->currentItem()->text(), "Auto");
  {
    MessageBoxWatcher watcher;  // closing closes, whatever the commit says
    d.reject();
  }
  EXPECT_FALSE(d.isVisible());
}

TEST_F(EditDialogTest, PageSizeFollowsTheOutlineAndTheResolution) {
  EditDialog d(&model, 0);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  const QPolygonF portrait({{10, 10}, {200, 10}, {200, 390}, {10, 390}});
  const QPolygonF landscape({{10, 10}, {290, 10}, {290, 200}, {10, 200}});
  const struct {
    const char* name;
    const char* format;
    QPolygonF outline;
    double dpi;
    int w, h;
  } cases[] = {
      {"A4 portrait", "A4", portrait, 300, 2480, 3508},
      {"A4 landscape", "A4", landscape, 300, 3508, 2480},
      {"BC on a portrait outline", "BC", portrait, 300, 638, 1016},
      {"no resolution counts as 200 dpi", "A4", portrait, 0, 1654, 2339},
      {"negative resolution too", "A4", landscape, -5, 2339, 1654},
  };
  for (const auto& c : cases) {
    model.setData(model.index(0, 0), c.dpi, ImageListModel::XDpiRole);
    model.setData(model.index(0, 0), c.dpi, ImageListModel::YDpiRole);
    ASSERT_TRUE(d.showQuad(c.outline));
    clickFormat(d, c.format);
    EXPECT_EQ(d.pageSizeInPixels(), qMakePair(c.w, c.h)) << c.name;
  }
  // Millimetres of a pixel size use the same replacement: no division by 0.
  model.setData(model.index(0, 0), 0.0, ImageListModel::XDpiRole);
  model.setData(model.index(0, 0), 0.0, ImageListModel::YDpiRole);
  EXPECT_EQ(d.cropSizeMillimetres(1654, 2339), qMakePair(210, 297));
  model.setPixelSize(0, QSize(1654, 2339));
  clickFormat(d, "Custom");
  EXPECT_EQ(d.widthBox->value(), 210);
  EXPECT_EQ(d.heightBox->value(), 297);
  model.setData(model.index(0, 0), 300.0, ImageListModel::XDpiRole);
  model.setData(model.index(0, 0), 300.0, ImageListModel::YDpiRole);
  EXPECT_EQ(d.cropSizeMillimetres(2480, 3508), qMakePair(210, 297));
  d.reject();
}

// Every way out commits the page shown: the format chosen, and a pending
// turn, which goes into a turned copy while the user's file stays as it was.
TEST_F(EditDialogTest, EveryWayOutCommitsThePageShown) {
  const QByteArray before = digest(model.originalPath(0));
  const struct {
    const char* name;
    std::function<void(EditDialog&)> leave;
    int turns;  // clicks on the right turn button
  } cases[] = {
      {"Escape", [](EditDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 3},
      {"close button", [](EditDialog& d) { d.close(); }, 2},
      {"accept", [](EditDialog& d) { d.accept(); }, 0},
      {"four turns", [](EditDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 4},
  };
  for (const auto& c : cases) {
    const QString original = model.originalPath(0);
    const QSize size = imageFileSize(original);
    model.setPageFormat(0, "A4");
    EditDialog d(&model, 0);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    clickFormat(d, "A5");
    for (int i = 0; i < c.turns; ++i) QTest::mouseClick(d.rotateCWButton, Qt::LeftButton);
    c.leave(d);
    EXPECT_FALSE(d.isVisible()) << c.name;
    EXPECT_EQ(model.item(0).pageFormat, "A5") << c.name;
    // The outline is the whole page, so the page's own shape decides.
    const QSize now = imageFileSize(model.originalPath(0));
    EXPECT_EQ(model.item(0).pixelSize, now.width() > now.height() ? QSize(2480, 1748) : QSize(1748, 2480))
        << c.name;
    if (c.turns == 0) {
      EXPECT_EQ(model.originalPath(0), original) << c.name;
    } else {
      // The page's source is now a turned copy in the temporary files.
      EXPECT_NE(model.originalPath(0), original) << c.name;
      EXPECT_TRUE(model.originalPath(0).startsWith(TempFileProc::instance()->root())) << c.name;
      EXPECT_EQ(now, c.turns % 2 == 1 ? size.transposed() : size) << c.name;
    }
    EXPECT_EQ(QSettings().value("EditDialog/PageSize").toString(), "A5") << c.name;
    EXPECT_EQ(QSettings().value("EditDialog/PageSizeW").toInt(), 148) << c.name;
  }
  EXPECT_EQ(digest(q(dir.file("page0.png"))), before);
  // Nine quarter turns in all: the page is a quarter turn clockwise of
  // where it began.
  const QImage first = QImage(q(dir.file("page0.png"))).convertToFormat(QImage::Format_RGB32);
  const QImage now = loadQImage(model.originalPath(0)).convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(now, first.transformed(QTransform().rotate(90)));
}

TEST_F(EditDialogTest, MultiPageFilesAreShownButNeverEdited) {
  const QString multi = q(dir.file("multi.tif"));
  ASSERT_TRUE(QFile::copy(LANTERN_TESTDATA "/edge/ccittg4multi.tif", multi));
  ASSERT_TRUE(model.addImage("multi.tif", QIcon(), multi));
  const int row = model.rowCount() - 1;
  QSettings().setValue("EditDialog/AutoCrop", true);
  EditDialog d(&model, row);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_TRUE(d.label->text().contains("3 pages")) << d.label->text().toStdString();
  for (QWidget* w : std::initializer_list<QWidget*>{d.autoCropButton, d.cleanCropButton, d.rotateCWButton,
                                                    d.rotateACWButton, d.previewButton, d.pageSizeBox}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
  EXPECT_TRUE(d.applyEdits(QPolygonF({{0, 0}, {10, 0}, {10, 10}, {0, 10}})));
  d.rotate();
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_EQ(model.originalPath(row), multi);
  EXPECT_TRUE(model.processedPath(row).isEmpty());
  EXPECT_EQ(model.imagePath(row), multi);

  // The job therefore gets the whole file: all three pages reach the PDF.
  ASSERT_EQ(QuireInitialize(nullptr), 0);
  QByteArray job = emptyRequest();
  const QString pdf = q(dir.file("multi.pdf"));
  ASSERT_EQ(setRequestOption(job, "outputPdfaPath", pdf), 0);
  ASSERT_EQ(appendRequestListItem(job, "inputImagePath", model.imagePath(row)), 0);
  std::string messages;
  ASSERT_EQ(QuireProcessCallback(job.constData(), collectMessages, &messages), 0) << messages;
  if (HaveTool("qpdf")) {
    EXPECT_EQ(RunCommand("qpdf --show-npages " + Quote(pdf.toStdString())).out, "3\n");
  }
}

// The main window's edit command and the double click on a thumbnail.
class EditCommandTest : public EditDialogTest {
 protected:
  // Runs `act` and reports the row of the page editor it opened (closing it
  // with Escape), or -1 when none opened; message boxes are closed and
  // counted.
  int openedRow(const std::function<void()>& act, SeenBox* seen = nullptr) {
    int row = -1;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (auto* d = qobject_cast<EditDialog*>(modal)) {
        row = d->shownRow();
        d->reject();
      } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (seen) {
          ++seen->count;
          seen->title = box->windowTitle();
          seen->text = box->text();
        }
        box->done(QMessageBox::Ok);
      }
    });
    timer.start(10);
    act();
    QApplication::processEvents();
    return row;
  }
};

TEST_F(EditCommandTest, OpensTheCurrentOrFirstPageAndRefusesMultiPageFiles) {
  Lantern w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* list = qobject_cast<ImageListModel*>(w.imageView->model());
  EXPECT_EQ(openedRow([&] { w.actionEdit->trigger(); }), -1);  // empty list

  for (int row = 0; row < 3; ++row)
    list->addImage(model.item(row).displayName, QIcon(), model.originalPath(row));
  for (int row = 0; row < 3; ++row) list->setPageFormat(row, "A4");
  w.imageView->setCurrentIndex(QModelIndex());
  EXPECT_EQ(openedRow([&] { w.actionEdit->trigger(); }), 0);
  w.imageView->setCurrentIndex(list->index(2, 0));
  EXPECT_EQ(openedRow([&] { w.actionEdit->trigger(); }), 2);

  w.imageView->doItemsLayout();
  QApplication::processEvents();
  const QRect item = w.imageView->visualRect(list->index(1, 0));
  ASSERT_EQ(w.imageView->indexAt(item.center()), list->index(1, 0))
      << item.x() << "," << item.y() << " " << item.width() << "x" << item.height();
  // A real double click: press and release, then the double click.
  auto doubleClick = [&](const QPoint& at) {
    QTest::mouseClick(w.imageView->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w.imageView->viewport(), Qt::LeftButton, {}, at);
  };
  EXPECT_EQ(openedRow([&] { doubleClick(item.center()); }), 1);
  const QPoint empty(w.imageView->viewport()->width() - 3, w.imageView->viewport()->height() - 3);
  ASSERT_FALSE(w.imageView->indexAt(empty).isValid());
  EXPECT_EQ(openedRow([&] { doubleClick(empty); }), -1);

  const QString multi = q(dir.file("multi.tif"));
  ASSERT_TRUE(QFile::copy(LANTERN_TESTDATA "/edge/ccittg4multi.tif", multi));
  list->addImage("multi.tif", QIcon(), multi);
  w.imageView->setCurrentIndex(list->index(3, 0));
  SeenBox seen;
  EXPECT_EQ(openedRow([&] { w.actionEdit->trigger(); }, &seen), -1);
  EXPECT_EQ(seen.count, 1);
  EXPECT_TRUE(seen.text.contains("\"multi.tif\" has 3 pages")) << seen.text.toStdString();
}

// The real detector on a photo: the card is found, straightened into the
// processed file, and that file is what the job puts into the PDF.
TEST_F(EditDialogTest, AutoCropStraightensTheNotecardIntoThePdf) {
  const DetectorStages stages = probeDetectorStages();
  if (!stages.search || !stages.crop) GTEST_SKIP() << "the detector's stages are not built yet (-3)";
  const QString card = q(dir.file("notecard.png"));
  ASSERT_TRUE(QFile::copy(LANTERN_TESTDATA "/photos/notecard.png", card));
  ImageListModel photos;
  photos.addImage("notecard.png", QIcon(), card);
  QSettings().setValue("EditDialog/AutoCrop", true);
  EditDialog d(&photos, 0);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  const QString processed = photos.processedPath(0);
  ASSERT_FALSE(processed.isEmpty());
  EXPECT_TRUE(photos.item(0).cropEdited);
  const QSize out = imageFileSize(processed);
  // The card fills part of the 500 x 561 photo and is wider than tall.
  EXPECT_GT(out.width(), out.height());
  EXPECT_LT(out.width(), 500 * 2);
  const QPolygonF quad = photos.cropQuad(0);
  ASSERT_EQ(quad.size(), 4);
  EXPECT_TRUE(EditDialog::isQuadValid(quad));
  d.reject();

  ASSERT_EQ(QuireInitialize(nullptr), 0);
  QByteArray job = emptyRequest();
  const QString pdf = q(dir.file("card.pdf"));
  ASSERT_EQ(setRequestOption(job, "outputPdfaPath", pdf), 0);
  ASSERT_EQ(photos.imagePaths(), QStringList{processed});
  ASSERT_EQ(appendRequestListItem(job, "inputImagePath", processed), 0);
  std::string messages;
  ASSERT_EQ(QuireProcessCallback(job.constData(), collectMessages, &messages), 0) << messages;
  if (HaveTool("pdfimages")) {
    const std::string list = RunCommand("pdfimages -list " + Quote(pdf.toStdString())).out;
    EXPECT_NE(list.find(" " + std::to_string(out.width()) + " "), std::string::npos) << list;
  }
}

// A bi-level page is cropped like the others: the processed file is the
// cropped page, still 1-bit, and that page reaches the document.
TEST_F(EditDialogTest, CropOfABiLevelPageReachesTheDocument) {
  if (!probeDetectorStages().crop) GTEST_SKIP() << "the detector's crop stage is not built yet (-3)";
  const QString page = q(dir.file("feyn.tif"));
  ASSERT_TRUE(QFile::copy(LANTERN_TESTDATA "/scans/feyn.tif", page));
  ImageListModel pages;
  pages.addImage("feyn.tif", QIcon(), page);
  pages.setPageFormat(0, "Custom");
  EditDialog d(&pages, 0);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  // 180 x 150 mm at 300 dpi: 2126 x 1772 pixels of the article's upper half.
  d.widthBox->setValue(180);
  d.heightBox->setValue(150);
  ASSERT_TRUE(d.showQuad(QPolygonF({{200, 250}, {2330, 250}, {2330, 2020}, {200, 2020}})));
  {
    MessageBoxWatcher watcher;
    d.accept();
    EXPECT_EQ(watcher.seen.count, 0) << watcher.seen.text.toStdString();
  }
  const QString processed = pages.processedPath(0);
  ASSERT_FALSE(processed.isEmpty());
  BixImg layout{};
  ImgFileInfo info{};
  ASSERT_EQ(ImgFileReadInfo(&layout, &info, processed.toLocal8Bit().constData(), 0), 0);
  EXPECT_EQ(ImgTypeOf(&layout), TYP_UINT1);
  EXPECT_EQ(QSize(layout.width, layout.height), QSize(2126, 1772));
  EXPECT_EQ(pages.item(0).pixelSize, QSize(2126, 1772));
  // The text came along, black on white as it was: the share of set bits
  // is the one of the same region of the page, and neither 0 nor 1.
  ASSERT_EQ(ImgAllocate(&layout, 16), 0);
  BixImgGuard pixels(&layout);
  ASSERT_EQ(ImgFileLoad(&layout, processed.toLocal8Bit().constData(), 0), 0);
  BixImg whole{};
  ASSERT_EQ(ImgFileReadInfo(&whole, nullptr, page.toLocal8Bit().constData(), 0), 0);
  ASSERT_EQ(ImgAllocate(&whole, 16), 0);
  BixImgGuard wholePixels(&whole);
  ASSERT_EQ(ImgFileLoad(&whole, page.toLocal8Bit().constData(), 0), 0);
  const auto setShare = [](const BixImg& image, int left, int top, int width, int height) {
    long set = 0;
    for (int y = top; y < top + height; ++y) {
      const auto* row =
          static_cast<const unsigned char*>(image.pixels) + static_cast<ptrdiff_t>(y) * image.stride;
      for (int x = left; x < left + width; ++x) set += (row[x / 8] >> (7 - x % 8)) & 1;
    }
    return double(set) / (double(width) * height);
  };
  const double cropped = setShare(layout, 0, 0, layout.width, layout.height);
  EXPECT_GT(cropped, 0.02);
  EXPECT_LT(cropped, 0.98);
  EXPECT_NEAR(cropped, setShare(whole, 200, 250, 2130, 1770), 0.02);

  ASSERT_EQ(QuireInitialize(nullptr), 0);
  QByteArray job = emptyRequest();
  const QString pdf = q(dir.file("feyn.pdf"));
  ASSERT_EQ(setRequestOption(job, "outputPdfaPath", pdf), 0);
  ASSERT_EQ(appendRequestListItem(job, "inputImagePath", pages.imagePaths().value(0)), 0);
  ASSERT_EQ(pages.imagePaths(), QStringList{processed});
  std::string messages;
  ASSERT_EQ(QuireProcessCallback(job.constData(), collectMessages, &messages), 0) << messages;
  if (!HaveTool("pdfimages")) return;
  // page num type width height color comp bpc ...: the page image is the crop,
  // placed as a 1-bit stencil.
  const std::string list = RunCommand("pdfimages -list " + Quote(pdf.toStdString())).out;
  std::istringstream lines(list);
  std::string line;
  int images = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string pageNo, num, type, width, height;
    if (!(fields >> pageNo >> num >> type >> width >> height) || pageNo != "1") continue;
    ++images;
    EXPECT_EQ(type, "stencil") << list;
    EXPECT_EQ(width + "x" + height, "2126x1772") << list;
  }
  EXPECT_EQ(images, 1) << list;
}

// A page that cannot be cropped (here its file is gone by the time of the
// commit) is said to be so, and no empty file is left among the temporary
// files.
TEST_F(EditDialogTest, APageThatCannotBeCroppedIsToldAndLeavesNoFile) {
  const QString page = q(dir.file("gone.png"));
  ASSERT_TRUE(QFile::copy(model.originalPath(0), page));
  ImageListModel pages;
  pages.addImage("gone.png", QIcon(), page);
  pages.setPageFormat(0, "A5");
  EditDialog d(&pages, 0);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  ASSERT_TRUE(QFile::remove(page));
  const int filesBefore = TempFileProc::instance()->createdFiles().size();
  {
    MessageBoxWatcher watcher;
    d.accept();
    EXPECT_EQ(watcher.seen.count, 1);
    EXPECT_EQ(watcher.seen.title, "Image cannot be cropped!");
    EXPECT_EQ(watcher.seen.text, "The page could not be cropped. It goes into the document uncropped.");
  }
  EXPECT_TRUE(pages.processedPath(0).isEmpty());
  const QStringList files = TempFileProc::instance()->createdFiles();
  for (int i = filesBefore; i < files.size(); ++i) {
    EXPECT_FALSE(QFileInfo::exists(files[i])) << files[i].toStdString();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(files[i]).path())) << files[i].toStdString();
  }
}

// Opening a page with auto-crop on searches it at once, under a wait cursor.
TEST_F(EditDialogTest, AutoCropOnOpeningShowsABusyCursor) {
  QSettings().setValue("EditDialog/AutoCrop", true);
  EditDialog d(&model, 0);
  int cursorDuringSearch = -1;
  QTimer::singleShot(0, [&] {
    if (const QCursor* c = QApplication::overrideCursor()) cursorDuringSearch = c->shape();
  });
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(cursorDuringSearch, Qt::WaitCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(model.item(0).cropEdited);
  d.reject();
}

}  // namespace
