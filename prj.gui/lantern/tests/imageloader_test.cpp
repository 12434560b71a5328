// The image loader on its own thread and on the caller's, and the window's
// add command that runs it with or without a progress dialog.
#include "imageloader.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include "file_dialog_answer.h"
#include "imagelistmodel.h"
#include "lantern.h"
#include "processdialog.h"

namespace {

// Small real pages: two TIFFs (one bi-level fax, one multi-page) and two JPEGs.
const QStringList kPages = {
    LANTERN_TESTDATA "/edge/1pagefax.tif",
    LANTERN_TESTDATA "/edge/ccittg4multi.tif",
    LANTERN_TESTDATA "/photos/binding-example.45.jpg",
    LANTERN_TESTDATA "/colour/amoris.2.150.jpg",
};

// Collects the first argument of each recorded signal as an int, in emission order.
QList<int> ints(const QSignalSpy& spy) {
  QList<int> out;
  for (const QList<QVariant>& args : spy) out << args.at(0).toInt();
  return out;
}

// Same as `ints`, for signals that carry a text.
QStringList texts(const QSignalSpy& spy) {
  QStringList out;
  for (const QList<QVariant>& args : spy) out << args.at(0).toString();
  return out;
}

// The window's list model, or null if the view holds some other model.
ImageListModel* model(Lantern& w) { return qobject_cast<ImageListModel*>(w.imageView->model()); }

class ImageLoaderTest : public ::testing::Test {
 protected:
  // Clearing the settings on both sides keeps remembered folders such as "OpenImageDir" from
  // passing from one test to the next.
  void SetUp() override { QSettings().clear(); }
  void TearDown() override { QSettings().clear(); }
};

// Runs a loader on its thread (no window, no dialog) until it has finished.
struct ThreadRun {
  // The spies attach before `start()`, so no signal from the loader's thread can be missed.
  explicit ThreadRun(ImageListModel* m, const QStringList& files)
      : loader(new ImageLoader(nullptr, nullptr)),
        progress(loader, &Processor::progressChanged),
        labels(loader, &Processor::labelChanged),
        errors(loader, &Processor::error),
        finished(loader, &Processor::finished) {
    loader->setModel(m);
    loader->setFiles(files);
  }
  bool run() {
    loader->start();
    // Runs the event loop for up to 60 s until `finished` fires once, so a stuck loader fails the
    // assertion instead of hanging the test.
    return QTest::qWaitFor([&] { return finished.count() == 1; }, 60000);
  }
  ImageLoader* loader;  // goes with its thread
  QSignalSpy progress, labels, errors, finished;
};

TEST_F(ImageLoaderTest, ProgressAndLabelsFollowTheFilesOnTheLoadersThread) {
  struct Case {
    QStringList files;
    QList<int> progress;
    QStringList labels;
  } cases[] = {
      {{}, {100}, {""}},
      {kPages,
       {0, 25, 50, 75, 100},
       {"Loading image 1pagefax.tif...", "Loading image ccittg4multi.tif...",
        "Loading image binding-example.45.jpg...", "Loading image amoris.2.150.jpg...", ""}},
  };
  for (const Case& c : cases) {
    ImageListModel m;
    ThreadRun r(&m, c.files);
    ASSERT_TRUE(r.run());
    // With four files, progress is 0, 25, 50 and 75 before each file and 100 at the end. An empty
    // list reports only 100 and a single empty label.
    EXPECT_EQ(ints(r.progress), c.progress);
    EXPECT_EQ(texts(r.labels), c.labels);
    EXPECT_EQ(r.errors.count(), 0);
    ASSERT_EQ(m.rowCount(), c.files.size());
    for (int i = 0; i < c.files.size(); ++i) {
      const ImageItem item = m.item(i);
      EXPECT_EQ(item.originalPath, c.files[i]);
      EXPECT_EQ(item.displayName, QFileInfo(c.files[i]).fileName());
      // Every page icon has the one size 240x340, whatever the size of the page.
      EXPECT_EQ(item.icon.availableSizes(), QList<QSize>{QSize(240, 340)}) << i;
      EXPECT_GT(item.pixelSize.width(), 0);
      EXPECT_EQ(item.pageFormat, "Auto");
    }
  }
}

TEST_F(ImageLoaderTest, StopDuringTheThirdFileKeepsItAndLoadsNoFourth) {
  ImageListModel m;
  ThreadRun r(&m, kPages);
  ImageLoader* loader = r.loader;
  // The stop arrives while the third file is being loaded.
  QObject::connect(
      loader, &Processor::labelChanged, loader,
      [loader](const QString& label) {
        // With a direct connection, `stop()` runs on the loader's thread inside the label signal,
        // before the third file is read.
        if (label.contains("binding-example")) loader->stop();
      },
      Qt::DirectConnection);
  ASSERT_TRUE(r.run());
  // The file already being loaded when the stop comes is kept. The fourth gets no label, and
  // progress jumps from 50 straight to 100.
  EXPECT_EQ(m.rowCount(), 3);
  EXPECT_EQ(ints(r.progress), (QList<int>{0, 25, 50, 100}));
  EXPECT_EQ(texts(r.labels).last(), "");
}

TEST_F(ImageLoaderTest, BadFilesAreReportedInRedAndLoadingGoesOn) {
  QTemporaryDir dir;
  const QString missing = dir.filePath("missing.tif");
  const QString broken = LANTERN_TESTDATA "/edge/feyn-truncated.tif";
  Lantern w;
  // The loader is given the window as its parent, so its log lines go into this window's log.
  auto* loader = new ImageLoader(&w, nullptr);
  QSignalSpy finished(loader, &Processor::finished);
  loader->setModel(model(w));
  loader->setFiles({kPages[0], missing, broken, kPages[2]});
  loader->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 60000));
  // Delivers events still pending after `finished`, such as queued updates from the loader's
  // thread, before the model and log are read.
  QCoreApplication::processEvents();

  ImageListModel* m = model(w);
  // Of the four files, the missing one gets no row, while the truncated TIFF does get one.
  ASSERT_EQ(m->rowCount(), 3);
  EXPECT_EQ(m->item(1).originalPath, broken);
  EXPECT_TRUE(m->item(1).icon.isNull()) << "an unreadable file still gets its row, without a picture";
  EXPECT_EQ(m->item(2).originalPath, kPages[2]);

  const QTextDocument* log = w.process_output_text->document();
  // Only the missing file writes a log line; the truncated one adds a row but no line.
  ASSERT_EQ(log->blockCount(), 1) << log->toPlainText().toStdString();
  const QTextBlock line = log->firstBlock();
  EXPECT_EQ(line.text(), "Cannot load image " + missing + " (the image is not exist)");
  EXPECT_EQ(line.begin().fragment().charFormat().foreground().color(), QColor(171, 24, 31));
}

TEST_F(ImageLoaderTest, LongNamesAreCutInTheMiddle) {
  const QFontMetrics metrics{QFont()};
  const QString shortName = "page-0001.tif";
  EXPECT_EQ(ImageLoader::elidedFileName(shortName, 240), shortName);

  QString longName = "begin-";
  while (metrics.horizontalAdvance(longName) <= 400) longName += "0123456789";
  longName += "-end.tif";
  const QString shown = ImageLoader::elidedFileName(longName, 240);
  EXPECT_TRUE(shown.startsWith("begin-")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("-end.tif")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("..")) << shown.toStdString();
  // The cut name may reach 270 px plus the width of "..", which is 30 px more than the 240 passed
  // in.
  EXPECT_LE(metrics.horizontalAdvance(shown), 270 + metrics.horizontalAdvance(".."));
  EXPECT_LT(shown.size(), longName.size());

  // A name that fits exactly stays whole.
  QString fits = "a";
  while (metrics.horizontalAdvance(fits + "a") <= 270) fits += "a";
  // A name whose whole width is at most 270 px is not cut, even though it is wider than 240.
  EXPECT_EQ(ImageLoader::elidedFileName(fits, 240), fits);
}

// The add command: a hidden dialog for one or two files, a shown one from
// three on, and the next file dialog opens on the first file chosen before.
TEST_F(ImageLoaderTest, AddShowsTheDialogFromThreeFilesAndRemembersTheFirst) {
  // The dialog chooses within one folder.
  QTemporaryDir dir;
  QStringList pages;
  for (const QString& page : kPages) {
    // The copies keep their file names, so the labels and the stored paths stay easy to compare.
    pages << QDir(dir.path()).absoluteFilePath(QFileInfo(page).fileName());
    ASSERT_TRUE(QFile::copy(page, pages.last()));
  }
  Lantern w;
  w.show();
  // Dialog visibility is checked below, so the window must be on screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ImageListModel* m = model(w);

  const QStringList two = {pages[0], pages[1]};
  auto first = answerFileDialogWith(two);
  w.actionAdd_m->trigger();
  ASSERT_TRUE(first->answered);
  QList<ProcessDialog*> dialogs = w.findChildren<ProcessDialog*>();
  ASSERT_EQ(dialogs.size(), 1);
  EXPECT_EQ(dialogs[0]->windowTitle(), "Load Images...");
  // With two files a ProcessDialog is created but stays hidden. The test then waits for the dialog
  // to delete itself once loading ends.
  EXPECT_FALSE(dialogs[0]->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.findChildren<ProcessDialog*>().isEmpty(); }, 60000));
  EXPECT_EQ(m->rowCount(), 2);
  // The remembered value is the full path of the first chosen file, not its folder.
  EXPECT_EQ(QSettings().value("OpenImageDir").toString(), pages[0]);

  const QStringList three = {pages[2], pages[3], pages[0]};
  auto second = answerFileDialogWith(three);
  w.actionAdd_tb->trigger();
  ASSERT_TRUE(second->answered);
  // The next file dialog opens in the folder of that remembered file and preselects it.
  EXPECT_EQ(second->directory, QFileInfo(pages[0]).absolutePath());
  EXPECT_TRUE(second->preselected.contains(pages[0])) << second->preselected.join(",").toStdString();
  dialogs = w.findChildren<ProcessDialog*>();
  ASSERT_EQ(dialogs.size(), 1);
  EXPECT_TRUE(dialogs[0]->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.findChildren<ProcessDialog*>().isEmpty(); }, 60000));
  ASSERT_EQ(m->rowCount(), 5);
  // New rows go after the existing two, in the order chosen, so pages[0] ends at row 4.
  EXPECT_EQ(m->item(4).originalPath, pages[0]);
  EXPECT_EQ(w.statusBar()->currentMessage(), "The number of images: 5");

  // A cancelled dialog still starts a fresh log and changes nothing else.
  w.printError("old line");
  auto cancelled = answerFileDialogWith({});
  w.actionAdd_m->trigger();
  ASSERT_TRUE(cancelled->answered);
  EXPECT_TRUE(w.process_output_text->toPlainText().isEmpty());
  EXPECT_TRUE(w.findChildren<ProcessDialog*>().isEmpty());
  // The cancelled dialog leaves the remembered file as pages[2], the first file of the previous
  // choice.
  EXPECT_EQ(QSettings().value("OpenImageDir").toString(), pages[2]);
}

// Closing the window while a loader still has files to go ends the loader
// at once: the window neither hangs nor loses the rows already handed over.
TEST_F(ImageLoaderTest, ClosingTheWindowEndsARunningLoader) {
  // The window is on the heap, so it can be deleted while the loader still has most of its 200
  // files to go.
  auto* w = new Lantern;
  // The QPointer becomes null once the model is destroyed along with the window.
  QPointer<ImageListModel> m = model(*w);
  auto* loader = new ImageLoader(w, nullptr);
  loader->setModel(m);
  QStringList many;
  for (int i = 0; i < 200; ++i) many << kPages[i % 2];
  loader->setFiles(many);
  loader->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->rowCount() >= 1; }, 60000));
  QElapsedTimer clock;
  clock.start();
  delete w;
  // Deleting the window must return within 10 s rather than wait for all 200 files.
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_TRUE(m.isNull());
}

}  // namespace
