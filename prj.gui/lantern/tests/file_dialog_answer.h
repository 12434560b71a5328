// Answers the next modal file dialog of a test: it notes where the dialog
// opened and chooses the given files (none: the dialog is cancelled).
#pragma once

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QStringList>
#include <QTimer>
#include <memory>

struct FileDialogSeen {
  QString directory;        // the folder the dialog showed first
  QStringList preselected;  // what it offered before the answer
  bool answered = false;
};

inline std::shared_ptr<FileDialogSeen> answerFileDialogWith(const QStringList& files) {
  auto seen = std::make_shared<FileDialogSeen>();
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, files, seen] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    seen->directory = dialog->directory().absolutePath();
    seen->preselected = dialog->selectedFiles();
    seen->answered = true;
    if (files.isEmpty()) {
      dialog->reject();
      return;
    }
    // Several names go into the name field quoted, as a user would type them.
    dialog->setDirectory(QFileInfo(files.first()).absolutePath());
    QString typed;
    for (const QString& f : files) typed += QString("\"%1\" ").arg(QFileInfo(f).fileName());
    if (files.size() == 1) typed = QFileInfo(files.first()).fileName();
    if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) edit->setText(typed.trimmed());
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the answer
  });
  timer->start(10);
  return seen;
}
