/*
 * Tests of the log pane, process_output_text. They check how the four print slots colour and
 * insert text, and what the log's context menu offers, including after adding images replaces the
 * browser widget. paragraphs() reads each paragraph's text and the colour of its first fragment
 * back from the document. useMenu() drives a popup through a zero-delay timer because the menu
 * runs its own event loop.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>

#include "lantern.h"

namespace {

// The text and colour of every paragraph of the log.
QList<QPair<QString, QColor>> paragraphs(QTextBrowser* view) {
  // One entry per text block, empty blocks included.
  QList<QPair<QString, QColor>> out;
  for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
    const QColor colour =
        b.begin().atEnd() ? QColor() : b.begin().fragment().charFormat().foreground().color();
    out.append({b.text(), colour});
  }
  return out;
}

TEST(LogViewTest, MessagesKeepTheirColoursAndShowMarkupAsText) {
  // Stored layout from other tests would change the window, so settings are cleared first.
  QSettings().clear();
  Lantern w;
  w.printWarning("disk almost full");
  w.printInfo("page 1 loaded");
  // The tags and link in an error message must come out as literal characters, not as formatting.
  w.printError("Cannot load image <b>x</b> & <a href='open /etc/passwd'>y</a>");
  // A success message is inserted as rich text: its font tag and anchor become formatting, so its
  // plain text loses the markup.
  w.printSuccess("<font color=#39A600>The document <a href='open /tmp/a.pdf'>a.pdf</a> was written</font>");
  const auto lines = paragraphs(w.process_output_text);
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], qMakePair(QString("disk almost full"), QColor(140, 110, 0)));
  EXPECT_EQ(lines[1], qMakePair(QString("page 1 loaded"), QColor(0, 0, 0)));
  EXPECT_EQ(lines[2], qMakePair(QString("Cannot load image <b>x</b> & <a href='open /etc/passwd'>y</a>"),
                                QColor(171, 24, 31)));
  EXPECT_EQ(lines[3].first, "The document a.pdf was written");
  // Only the worker's own line carries a link.
  QStringList anchors;
  // Every fragment of every block is scanned; the only anchor found must be the one from the
  // success message.
  for (QTextBlock b = w.process_output_text->document()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isAnchor()) anchors << it.fragment().charFormat().anchorHref();
  EXPECT_EQ(anchors, QStringList{"open /tmp/a.pdf"});
}

// Opens the context menu of `view` and picks the action named `choice` (or
// closes the menu when it is null); returns the texts the menu showed.
QStringList useMenu(QWidget* view, QAction* choice) {
  QStringList shown;
  // The timer is queued before the menu opens because QMenu::exec blocks; it fires inside the
  // menu's loop and records every entry.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions()) shown << (a->isSeparator() ? "|" : a->text());
    if (choice) {
      // Making the choice active and pressing Return triggers it the way a user's keyboard
      // selection would.
      menu->setActiveAction(choice);
      QTest::keyClick(menu, Qt::Key_Return);
    } else {
      menu->close();
    }
  });
  // The signal is emitted directly at point (5, 5), as a right-click would emit it.
  QMetaObject::invokeMethod(view, "customContextMenuRequested", Q_ARG(QPoint, QPoint(5, 5)));
  QApplication::processEvents();
  return shown;
}

TEST(LogViewTest, ContextMenuServesTheLogOnlyAlsoAfterItIsRecreated) {
  QSettings().clear();
  Lantern w;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // The image view gets a custom-menu signal, but nothing pops up for it.
  EXPECT_TRUE(useMenu(w.imageView, nullptr).isEmpty()) << "the image list has no menu";

  w.printInfo("first line");
  const QStringList menu = {"Clean", "|", "Select All", "Copy"};
  EXPECT_EQ(useMenu(w.process_output_text, w.actionSelectAll), menu);
  // Select All selects the log's single line.
  EXPECT_EQ(w.process_output_text->textCursor().selectedText(), "first line");
  EXPECT_EQ(useMenu(w.process_output_text, w.actionClean), menu);
  EXPECT_TRUE(w.process_output_text->toPlainText().isEmpty());

  // Every add starts with a fresh log, whose menu works the same.
  w.printInfo("old line");
  // The QPointer becomes null once the old browser widget is deleted.
  QPointer<QTextBrowser> old(w.process_output_text);
  // Adding images opens a modal dialog; this timer closes it so trigger() returns.
  QTimer::singleShot(0, [] {
    if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
  });
  w.actionAdd_m->trigger();
  // Triggering Add replaced the log widget, so the old one is gone.
  EXPECT_TRUE(old.isNull());
  ASSERT_NE(w.process_output_text, nullptr);
  EXPECT_EQ(w.process_output_text->objectName(), "process_output_text");
  EXPECT_TRUE(w.process_output_text->toPlainText().isEmpty());
  EXPECT_FALSE(w.process_output_text->openLinks());
  // The new browser sits in the same dock contents widget as before.
  EXPECT_EQ(w.process_output_text->parentWidget(), w.dockWidgetContents_3);
  w.printInfo("new line");
  EXPECT_EQ(useMenu(w.process_output_text, w.actionClean), menu);
  EXPECT_TRUE(w.process_output_text->toPlainText().isEmpty());
}

}  // namespace
