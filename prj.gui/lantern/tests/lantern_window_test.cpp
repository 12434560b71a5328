/*
 * Tests of the Lantern main window, run with gtest inside a live QApplication. Most tests build a
 * fresh Lantern, then either inspect its widgets, actions, menus and meta-object, or drive it with
 * simulated clicks and triggered actions and check the status bar, the image model, the log and
 * QSettings. Before each test the fixture clears QSettings and selects the DsmBackend::None
 * scanner backend. After each test it empties the fake source list and resets the backend. Some
 * tests build two windows in turn so that the second one reads what the first one saved. Others
 * install process-wide hooks (the shell recorder and the updater presenter) and must remove them
 * before returning.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaMethod>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <memory>

#include "imagelistmodel.h"
#include "lantern.h"
#include "qttreepropertybrowser.h"
#include "recording_shell.h"
#include "shell.h"
#include "tempfileproc.h"
#include "twain_dsm.h"
#include "updater.h"

namespace {

// Shared set-up for every window test; each test constructs its own Lantern after SetUp has run.
class LanternWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stored geometry and dock state from an earlier test would override the first-start layout
    // checked below, so every test starts from empty settings.
    QSettings().clear();
    // With no scanner backend the scan actions start disabled; the scanner test picks its own
    // backend and sources before building a window.
    dsmSetBackend(DsmBackend::None);
  }
  void TearDown() override {
    // The fake source list is emptied with default index -1 so a later
    // dsmSetBackend(DsmBackend::Fake) finds no default scanner.
    dsmFakeSetSources({}, -1);
    dsmSetBackend(DsmBackend::None);
  }
  // qobject_cast yields null when the view's model is not an ImageListModel, which is why callers
  // assert on the result before using it.
  static ImageListModel* model(Lantern& w) { return qobject_cast<ImageListModel*>(w.imageView->model()); }
};

// Renders actions as one space-separated string: "|" for a separator, else the object name,
// falling back to the text when no name is set. For example, [actionHelp, separator, actionAbout]
// becomes "actionHelp | actionAbout".
QString names(const QList<QAction*>& actions) {
  QStringList out;
  for (QAction* a : actions)
    out << (a->isSeparator() ? "|" : a->objectName().isEmpty() ? a->text() : a->objectName());
  return out.join(' ');
}

TEST_F(LanternWindowTest, FirstStartShowsTheDefaultWindow) {
  Lantern w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // Because settings were cleared, this size comes from the window's built-in defaults, not from a
  // stored geometry.
  EXPECT_EQ(w.size(), QSize(927, 655));
  EXPECT_EQ(w.windowTitle(), "Halvorn Lantern Zoduzo Vura");
  EXPECT_EQ(w.dockWidgetArea(w.propertyDock), Qt::RightDockWidgetArea);
  EXPECT_EQ(w.dockWidgetArea(w.outputDock), Qt::BottomDockWidgetArea);
  EXPECT_EQ(w.toolBarArea(w.toolBar), Qt::LeftToolBarArea);
  EXPECT_EQ(w.imageView->iconSize(), QSize(120, 170));
  EXPECT_EQ(w.statusBar()->currentMessage(), "The number of images: 0");
  // qt_metacast only answers for class names in Lantern's inheritance list, so a non-null result
  // shows the window also inherits the Ui::Lantern form class.
  EXPECT_NE(w.qt_metacast("Ui::Lantern"), nullptr);
  EXPECT_FALSE(w.windowIcon().isNull());

  // Each entry pairs an object name with the exact class expected; className() reports the
  // most-derived class, so a subclass would not match.
  struct Widget {
    const char* name;
    const char* className;
  } widgets[] = {
      {"centralwidget", "QWidget"},
      {"imageView", "QListView"},
      {"menubar", "QMenuBar"},
      {"menuFile", "QMenu"},
      {"menuView", "QMenu"},
      {"menuHelp", "QMenu"},
      {"propertyDock", "QDockWidget"},
      {"dockWidgetContents", "QWidget"},
      {"propertyBrowser", "QtTreePropertyBrowser"},
      {"outputDock", "QDockWidget"},
      {"dockWidgetContents_3", "QWidget"},
      {"process_output_text", "QTextBrowser"},
      {"toolBar", "QToolBar"},
  };
  for (const Widget& x : widgets) {
    QObject* o = w.findChild<QObject*>(x.name);
    ASSERT_NE(o, nullptr) << x.name;
    EXPECT_STREQ(o->metaObject()->className(), x.className) << x.name;
  }

  QListView* v = w.imageView;
  EXPECT_EQ(v->viewMode(), QListView::IconMode);
  EXPECT_EQ(v->movement(), QListView::Free);
  EXPECT_EQ(v->dragDropMode(), QAbstractItemView::InternalMove);
  EXPECT_EQ(v->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(v->resizeMode(), QListView::Adjust);
  EXPECT_TRUE(v->acceptDrops());
  EXPECT_TRUE(v->isWrapping());
  EXPECT_EQ(v->contextMenuPolicy(), Qt::CustomContextMenu);

  EXPECT_EQ(w.propertyDock->windowTitle(), "PDF/A Creation Properties");
  EXPECT_EQ(w.outputDock->windowTitle(), "PDF/A Process Output");
  EXPECT_EQ(w.propertyDock->features(), QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
  EXPECT_FALSE(w.propertyBrowser->rootIsDecorated());
  EXPECT_FALSE(w.propertyBrowser->isHeaderVisible());
  EXPECT_TRUE(w.process_output_text->isReadOnly());
  EXPECT_FALSE(w.process_output_text->openLinks());
  EXPECT_EQ(w.process_output_text->font().family(), "Lucida Console");
  EXPECT_EQ(w.process_output_text->contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_EQ(w.toolBar->windowTitle(), "PDF/A Toolbar");
  EXPECT_EQ(w.toolBar->iconSize(), QSize(43, 43));
  EXPECT_EQ(w.toolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
  EXPECT_FALSE(w.toolBar->isFloatable());

  // findChild returns the first QSlider it meets under the status bar, so this checks the zoom
  // slider on the assumption that it is the only one there.
  auto* slider = w.statusBar()->findChild<QSlider*>();
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->minimum(), 1);
  EXPECT_EQ(slider->maximum(), 100);
  EXPECT_EQ(slider->value(), 50);
  EXPECT_EQ(slider->tickInterval(), 25);
  EXPECT_EQ(slider->tickPosition(), QSlider::TicksBothSides);
  // 50 is the slider's starting value and matches the 120x170 icon size checked above; the zoom
  // test traces how other values map.
  EXPECT_EQ(slider->maximumSize(), QSize(150, 20));
}

TEST_F(LanternWindowTest, ActionsCarryTheirTextsTipsShortcutsAndIcons) {
  Lantern w;
  struct Action {
    const char* name;
    const char* text;
    const char* tip;  // null: none set
    QKeySequence shortcut;
    bool icon;
  } actions[] = {
      {"actionAdd_m", "&Add Image...", "Add images", QKeySequence("Shift+A"), true},
      {"actionScan_m", "&Scan Image...", "Scan images", QKeySequence("Ctrl+Shift+A"), true},
      {"actionRemove_m", "&Remove Image", "Remove select images", QKeySequence("Del"), true},
      {"actionRemoveAll_m", "&Remove All Images", "Remove all images", QKeySequence(), true},
      {"actionEdit", "&Edit Image...", "Edit images", QKeySequence(), true},
      {"actionCreateM_m", "Create &MultiPage PDF/A", "Create MultiPage PDF/A", QKeySequence("F5"), true},
      {"actionCreateS_m", "Create &SinglePage PDF/A", "Create SinglePage PDF/A", QKeySequence("F6"), true},
      {"actionSetDefSettings", "Restore &Default Settings", "Restore default settings", QKeySequence(),
       false},
      {"actionExit", "E&xit", nullptr, QKeySequence(QKeySequence::Quit), false},
      {"actionHelp", "&Help", nullptr, QKeySequence(QKeySequence::HelpContents), true},
      {"actionCheckUpdates", "Check for Updates", nullptr, QKeySequence(), false},
      {"actionAbout", "&About", nullptr, QKeySequence(), false},
      {"actionAdd_tb", "&Add", "Add images", QKeySequence(), true},
      {"actionScan_tb", "Scan", "Scan images", QKeySequence(), true},
      {"actionRemove_tb", "&Remove", "Remove select images", QKeySequence(), true},
      {"actionRemoveAll_tb", "&Remove All", "Remove all images", QKeySequence(), true},
      {"actionCreateM_tb", "MultiPage", "Create MultiPage PDF/A", QKeySequence(), true},
      {"actionCreateS_tb", "SinglePage", "Create SinglePage PDF/A", QKeySequence(), true},
      {"actionClean", "Clean", nullptr, QKeySequence(), false},
      {"actionCopy", "Copy", nullptr, QKeySequence(QKeySequence::Copy), false},
      {"actionSelectAll", "Select All", nullptr, QKeySequence(QKeySequence::SelectAll), false},
  };
  // The count has to equal the rows of the table above, so an extra object named with the "action"
  // prefix fails the test even if every listed action is correct.
  EXPECT_EQ(w.findChildren<QAction*>(QRegularExpression("^action")).size(), 21);
  for (const Action& a : actions) {
    auto* action = w.findChild<QAction*>(a.name);
    ASSERT_NE(action, nullptr) << a.name;
    EXPECT_EQ(action->text(), a.text) << a.name;
    if (a.tip) {
      EXPECT_EQ(action->toolTip(), a.tip) << a.name;
    }
    EXPECT_EQ(action->shortcut(), a.shortcut) << a.name;
    // Presence of an icon is compared in both directions, so an action that should have none fails
    // if one is set.
    EXPECT_EQ(!action->icon().isNull(), a.icon) << a.name;
    if (a.icon) {
      // A non-null icon can still fail to render; asking for a pixmap at the toolbar's 43x43 size
      // shows the image data actually loads.
      EXPECT_FALSE(action->icon().pixmap(43, 43).isNull()) << a.name << ": icon image loads";
    }
  }
}

TEST_F(LanternWindowTest, MenusAndToolBarHoldTheActionsInOrder) {
  Lantern w;
  // Menu-bar entries carry no object names, so names() falls back to their texts, mnemonic
  // ampersands included.
  EXPECT_EQ(names(w.menubar->actions()), "&File &View &Help");
  EXPECT_EQ(names(w.menuFile->actions()),
            "actionAdd_m actionScan_m actionRemove_m actionRemoveAll_m actionEdit | actionCreateM_m "
            "actionCreateS_m | actionSetDefSettings | actionExit");
  QStringList view;
  // The View menu entries are the docks' and toolbar's toggle actions, whose texts follow the
  // window titles set in the first test.
  for (QAction* a : w.menuView->actions()) view << a->text();
  EXPECT_EQ(view, QStringList({"PDF/A Creation Properties", "PDF/A Process Output", "PDF/A Toolbar"}));
  EXPECT_TRUE(w.menuView->actions().value(0) == w.propertyDock->toggleViewAction());
  EXPECT_EQ(names(w.menuHelp->actions()), "actionHelp | actionCheckUpdates | actionAbout");
  EXPECT_EQ(names(w.toolBar->actions()),
            "actionAdd_tb actionScan_tb actionRemove_tb actionRemoveAll_tb actionEdit | actionCreateM_tb "
            "actionCreateS_tb");
}

TEST_F(LanternWindowTest, SlotsAreDeclaredInTheirOrder) {
  const QMetaObject& mo = Lantern::staticMetaObject;
  QStringList declared;
  // Starting at methodOffset skips every method inherited from the Qt base classes, leaving only
  // Lantern's own signals and slots in declaration order.
  for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) declared << mo.method(i).methodSignature();
  EXPECT_EQ(declared, QStringList({"printSuccess(QString)",
                                   "printInfo(QString)",
                                   "printWarning(QString)",
                                   "printError(QString)",
                                   "addImage()",
                                   "removeImage()",
                                   "removeAllImages()",
                                   "createToMultiPage()",
                                   "createToSinglePage()",
                                   "helpProgram()",
                                   "aboutProgram()",
                                   "editImage()",
                                   "updateProgram()",
                                   "linkClicked(QUrl)",
                                   "itemClicked(QModelIndex)",
                                   "setDefValuePropertyBrowser()",
                                   "scan()",
                                   "showContextMenu(QPoint)",
                                   "updateLabelAboutImageCount()",
                                   "moveIndexes(QModelIndexList)",
                                   "resizeIcons(int)",
                                   "setupMenu()",
                                   "setupConnection()",
                                   "setupFormComponents()",
                                   "setupUpdater()"}));
  // The print slots are public because the tests and other code call them on the window; the
  // action handlers stay private.
  EXPECT_EQ(mo.method(mo.indexOfMethod("printInfo(QString)")).access(), QMetaMethod::Public);
  EXPECT_EQ(mo.method(mo.indexOfMethod("addImage()")).access(), QMetaMethod::Private);
}

TEST_F(LanternWindowTest, ZoomSliderSetsTheThumbnailSize) {
  Lantern w;
  auto* slider = w.statusBar()->findChild<QSlider*>();
  ASSERT_NE(slider, nullptr);
  struct Case {
    int value;
    QSize size;
  } cases[] = {{1, {36, 51}},   {7, {36, 51}},    {15, {36, 51}},   {16, {38, 54}},
               {33, {79, 112}}, {50, {120, 170}}, {100, {240, 340}}};
  for (const Case& c : cases) {
    slider->setValue(c.value);
    EXPECT_EQ(w.imageView->iconSize(), c.size) << c.value;
  }
}

TEST_F(LanternWindowTest, ScanActionsFollowTheScannerAndNothingElseDoes) {
  struct Case {
    DsmBackend backend;
    int defaultIndex;
    bool scan;
  } cases[] = {{DsmBackend::None, -1, false}, {DsmBackend::Fake, -1, false}, {DsmBackend::Fake, 0, true}};
  // Cases: no backend ignores the fake sources; a fake backend with default index -1 still leaves
  // scanning off; only a fake backend with default index 0 turns it on.
  for (const Case& c : cases) {
    dsmSetBackend(c.backend);
    // Sources and backend are set before the window is built because the window reads the scanner
    // state while it is constructed.
    dsmFakeSetSources({"Flatbed"}, c.defaultIndex);
    Lantern w;
    for (QAction* a : w.findChildren<QAction*>(QRegularExpression("^action"))) {
      const bool isScan = a == w.actionScan_m || a == w.actionScan_tb;
      // Every other action must stay enabled whatever the scanner state is.
      EXPECT_EQ(a->isEnabled(), isScan ? c.scan : true) << a->objectName().toStdString();
    }
  }
}

TEST_F(LanternWindowTest, LayoutSurvivesARestart) {
  {
    Lantern w;
    w.show();
    w.resize(1000, 700);
    w.addDockWidget(Qt::LeftDockWidgetArea, w.outputDock);
    w.addToolBar(Qt::TopToolBarArea, w.toolBar);
  }
  QSettings settings;
  // Geometry is stored as a QRect and the dock and toolbar layout as a QByteArray.
  EXPECT_EQ(settings.value("MainWindow/Geometry").type(), QVariant::Rect);
  EXPECT_EQ(settings.value("MainWindow/State").type(), QVariant::ByteArray);
  Lantern w;
  EXPECT_EQ(w.size(), QSize(1000, 700));
  EXPECT_EQ(w.dockWidgetArea(w.outputDock), Qt::LeftDockWidgetArea);
  // The property dock was not moved, so it keeps its default right-hand area after the restore.
  EXPECT_EQ(w.dockWidgetArea(w.propertyDock), Qt::RightDockWidgetArea);
  EXPECT_EQ(w.toolBarArea(w.toolBar), Qt::TopToolBarArea);
}

TEST_F(LanternWindowTest, ListCommandsKeepTheCountInTheStatusBar) {
  Lantern w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ImageListModel* m = model(w);
  ASSERT_NE(m, nullptr);
  // The paths do not exist; the model still adds a row for each one, and the status bar follows
  // the model's row count.
  for (int i = 0; i < 3; ++i) m->addImage(QString("page%1").arg(i), QIcon(), "/no/such/file.tif");
  EXPECT_EQ(w.statusBar()->currentMessage(), "The number of images: 3");

  w.imageView->setCurrentIndex(m->index(1, 0));
  w.actionRemove_tb->trigger();
  EXPECT_EQ(m->rowCount(), 2);
  // Removing row 1 (page1) shifts page2 up into row 1.
  EXPECT_EQ(m->item(1).displayName, "page2");
  EXPECT_EQ(w.statusBar()->currentMessage(), "The number of images: 2");

  w.printWarning("<b>a & b</b>");
  // A rich-text message would lose its tags, so finding them verbatim in the plain text shows
  // warnings are inserted as text.
  EXPECT_TRUE(w.process_output_text->toPlainText().contains("<b>a & b</b>")) << "messages are shown as text";
  w.actionRemoveAll_m->trigger();
  EXPECT_EQ(m->rowCount(), 0);
  // Remove All also empties the process log, not just the image list.
  EXPECT_TRUE(w.process_output_text->toPlainText().isEmpty());
  EXPECT_EQ(w.statusBar()->currentMessage(), "The number of images: 0");
}

TEST_F(LanternWindowTest, PressOnEmptySpaceClearsTheSelection) {
  Lantern w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  ImageListModel* m = model(w);
  m->addImage("a", QIcon(), "/no/a.tif");
  m->addImage("b", QIcon(), "/no/b.tif");
  // Events are flushed so the view has laid out its items before visualRect is asked for their
  // positions.
  QApplication::processEvents();
  QWidget* viewport = w.imageView->viewport();

  const QPoint onItem = w.imageView->visualRect(m->index(1, 0)).center();
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, onItem);
  EXPECT_EQ(w.imageView->selectionModel()->selectedIndexes().size(), 1);

  // A point 5 pixels inside the viewport's bottom-right corner; the assert guards the premise that
  // no item lies there.
  const QPoint empty(viewport->width() - 5, viewport->height() - 5);
  ASSERT_FALSE(w.imageView->indexAt(empty).isValid());
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, empty);
  // Checked between press and release: the selection must already be gone after the press alone.
  EXPECT_TRUE(w.imageView->selectionModel()->selectedIndexes().isEmpty());
  // The matching release keeps the view's mouse state consistent before the window is destroyed.
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, empty);
}

TEST_F(LanternWindowTest, HelpAboutAndUpdateCommands) {
  RecordingShell recorder;
  // The recorder captures what the window asks the shell to open, so the help command can be
  // checked without launching anything.
  shell::setRecorder(&recorder);
  QStringList presented;
  // The presenter hook collects dialog titles instead of showing the update dialog.
  updaterSetPresenter([&](const QString& title, const QString&) { presented << title; });
  {
    Lantern w;
    w.show();
    QApplication::processEvents();  // the queued updater set-up
    EXPECT_TRUE(updaterIsInitialized());
    // The appcast address must match the feed for this window's product; updateFeedUrl is static
    // and derives a feed address from the product name passed in.
    EXPECT_EQ(updaterAppcastUrl(),
              "https://updates.halvorn.example/data/updates/lanternofficevura/appcast.xml");
    EXPECT_EQ(Lantern::updateFeedUrl("Halvorn Lantern"),
              "https://updates.halvorn.example/data/updates/lanternoffice/appcast.xml");

    w.actionHelp->trigger();
    // cleanPath folds the "/../" step, so the expected path matches the form the shell receives.
    const QString help =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../doc/lanternoffice.pdf");
    EXPECT_EQ(recorder.calls, QStringList{"open " + help});

    w.actionCheckUpdates->trigger();
    EXPECT_EQ(presented, QStringList{"Check for Updates"});

    QString title, text;
    // The About box is modal and its exec() blocks inside trigger(), so this zero-delay timer is
    // queued first; it runs inside the box's event loop, copies the title and text, and accepts
    // the box so trigger() returns.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // If no message box is active the strings stay empty, and the checks below then fail.
      if (!box) return;
      title = box->windowTitle();
      text = box->text();
      box->accept();
    });
    w.actionAbout->trigger();
    EXPECT_EQ(title, "About Halvorn Lantern Zoduzo Vura");
    EXPECT_TRUE(text.startsWith("Halvorn Lantern Zoduzo Vura<br>Version 1.2.0<br>")) << text.toStdString();
    EXPECT_TRUE(text.contains("mailto:")) << text.toStdString();
  }
  // The hooks are removed after the window is gone so later tests use the normal shell and updater
  // paths.
  shell::setRecorder(nullptr);
  updaterSetPresenter({});
}

TEST_F(LanternWindowTest, ClosingRemovesTheTemporaryFilesAndSavesTheLayout) {
  QString temp;
  {
    Lantern w;
    // The file is made through the TempFileProc singleton while the window exists; the window's
    // destruction must remove it.
    temp = TempFileProc::instance()->createUniqueFile("edited.tif");
    ASSERT_TRUE(QFileInfo::exists(temp));
  }
  EXPECT_FALSE(QFileInfo::exists(temp));
  // The folder that held the temporary file is removed as well, not just the file.
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(temp).absolutePath()));
  QSettings settings;
  EXPECT_TRUE(settings.contains("MainWindow/Geometry"));
  EXPECT_TRUE(settings.contains("MainWindow/State"));
}

}  // namespace
