// The small window-modal dialog shown while a worker loads images or converts
// documents: an animated banner, a progress bar, a label for the current step
// or the remaining time, and Cancel. Cancel asks the worker to stop and keeps
// the dialog open until the worker has finished; the worker's `finished`
// then closes and deletes it.
#pragma once

#include <QDialog>

#include "ui_processdialog.h"

class ProcessDialog : public QDialog, public Ui::ProcessDialog {
  Q_OBJECT

 public:
  ProcessDialog(const QString& title, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  explicit ProcessDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  // The maker's page that a click on the banner opens.
  static QUrl makerPage();

 public slots:
  // Shows the text; while a cancellation is under way only an empty text
  // (a new worker's reset) replaces "Wait for cancellation...".
  void updateLabel(const QString& label);
  void updateProgress(int progress);
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setup();
};
