#include "processdialog.h"

#include <QEvent>
#include <QMovie>
#include <QUrl>

#include "resources.h"
#include "shell.h"

ProcessDialog::ProcessDialog(const QString& title, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
  initLanternResources();
  setupUi(this);
  setWindowTitle(title);
  setup();
}

ProcessDialog::ProcessDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
  initLanternResources();
  setupUi(this);
  setup();
}

QUrl ProcessDialog::makerPage() { return QUrl("https://www.halvorn.example/"); }

void ProcessDialog::setup() {
  animationLabel->installEventFilter(this);
  auto* movie = new QMovie(":/animations/banner", QByteArray(), this);
  animationLabel->setMovie(movie);
  movie->start();
  connect(cancel, SIGNAL(clicked(bool)), this, SLOT(reject()));
}

void ProcessDialog::updateLabel(const QString& text) {
  // Once Cancel was pressed the label says so until the worker has stopped
  // and closes the dialog: the remaining time that the winding-down job
  // still reports (or that was queued before the press) would make the
  // cancel look failed. A worker's reset to an empty label still clears it.
  if (!cancel->isEnabled() && !text.isEmpty()) return;
  label->setText(text);
}

void ProcessDialog::updateProgress(int value) { progress->setValue(value); }

void ProcessDialog::reject() {
  // The dialog stays until the worker has stopped and says it has finished.
  label->setText(tr("Wait for cancellation..."));
  cancel->setEnabled(false);
  emit rejected();
}

bool ProcessDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == animationLabel) {
    if (event->type() == QEvent::MouseButtonRelease) {
      shell::openUrl(makerPage());
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
  return false;
}
