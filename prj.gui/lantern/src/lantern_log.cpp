// The main window's log: coloured messages from the workers, the links of
// finished documents, the log's context menu, and a fresh log per command.
#include <QAction>
#include <QMenu>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include "lantern.h"
#include "log_colours.h"
#include "shell.h"

void Lantern::appendMessage(const QString& msg, const QColor& color, bool html) {
  QTextCursor cursor(process_output_text->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format;
  format.setForeground(color);
  if (!process_output_text->document()->isEmpty()) cursor.insertBlock(QTextBlockFormat(), format);
  cursor.setCharFormat(format);
  if (html) {
    cursor.insertHtml(msg);
  } else {
    // Messages echo file names and library texts: they are never read as markup.
    cursor.insertText(msg, format);
  }
  QScrollBar* bar = process_output_text->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void Lantern::printSuccess(const QString& msg) { appendMessage(msg, QColor(0, 0, 0), true); }

void Lantern::printInfo(const QString& msg) { appendMessage(msg, QColor(0, 0, 0), false); }

void Lantern::printWarning(const QString& msg) { appendMessage(msg, logcolours::warning(), false); }

void Lantern::printError(const QString& msg) { appendMessage(msg, QColor(171, 24, 31), false); }

void Lantern::recreateLogView() {
  delete process_output_text;
  auto* view = new QTextBrowser(this);
  view->setObjectName("process_output_text");
  QFont font = view->font();
  font.setFamily("Lucida Console");
  view->setFont(font);
  view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  view->setMinimumSize(100, 100);
  view->setOpenLinks(false);
  view->setReadOnly(true);
  dockWidgetContents_3->layout()->addWidget(view);
  process_output_text = view;
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view, SIGNAL(customContextMenuRequested(const QPoint&)), this,
          SLOT(showContextMenu(const QPoint&)));
  connect(view, SIGNAL(anchorClicked(QUrl)), this, SLOT(linkClicked(QUrl)));
}

void Lantern::showContextMenu(const QPoint& pos) {
  // The image list sends its requests here too; it has no menu.
  if (sender() != process_output_text) return;
  QMenu menu;
  menu.addAction(actionClean);
  menu.addSeparator();
  menu.addAction(actionSelectAll);
  menu.addAction(actionCopy);
  QAction* chosen = menu.exec(process_output_text->mapToGlobal(pos));
  if (chosen == actionClean) {
    process_output_text->clear();
  } else if (chosen == actionCopy) {
    process_output_text->copy();
  } else if (chosen == actionSelectAll) {
    process_output_text->selectAll();
  }
}

void Lantern::linkClicked(QUrl link) {
  // "open" or "explore", a blank, and the document's path (which may hold
  // blanks of its own).
  const QString target = link.path(QUrl::FullyDecoded);
  const int blank = target.indexOf(' ');
  const QString command = target.left(blank);
  const QString path = blank < 0 ? QString() : target.mid(blank + 1);
  if (command == "open") {
    shell::openDocument(path);
  } else if (command == "explore") {
    shell::showInFolder(path);
  } else {
    Q_ASSERT_X(false, "prj.gui/lantern/src/lantern_log", "unknown link command");
  }
}
