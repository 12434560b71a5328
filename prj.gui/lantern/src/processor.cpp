#include "processor.h"

#include <QThread>

#include "processdialog.h"

Processor::Processor(QObject* window, ProcessDialog* dialog)
    : QObject(nullptr), thread(new QThread(window)), stopRequested(false) {
  if (window) {
    connect(this, SIGNAL(success(QString)), window, SLOT(printSuccess(QString)));
    connect(this, SIGNAL(info(QString)), window, SLOT(printInfo(QString)));
    connect(this, SIGNAL(warning(QString)), window, SLOT(printWarning(QString)));
    connect(this, SIGNAL(error(QString)), window, SLOT(printError(QString)));
  }
  if (dialog) {
    connect(this, SIGNAL(labelChanged(QString)), dialog, SLOT(updateLabel(QString)));
    connect(this, SIGNAL(progressChanged(int)), dialog, SLOT(updateProgress(int)));
    connect(this, SIGNAL(finished()), dialog, SLOT(deleteLater()));
    connect(this, SIGNAL(finished()), dialog, SLOT(close()));
    // stop only sets an atomic flag, so it may run on the dialog's thread at
    // once instead of waiting for the busy worker thread to take events.
    connect(dialog, SIGNAL(rejected()), this, SLOT(stop()), Qt::DirectConnection);
    dialog->updateLabel(QString());
    dialog->updateProgress(0);
  }
  connect(thread, SIGNAL(started()), this, SLOT(process()));
  connect(thread, SIGNAL(finished()), this, SLOT(deleteLater()));
  // The thread ends with the work; the window waits for threads still
  // running when it closes, so none is destroyed while it runs.
  connect(this, SIGNAL(finished()), thread, SLOT(quit()), Qt::DirectConnection);
  // Without a window nobody owns the thread: it goes when it has finished.
  if (!window) connect(thread, SIGNAL(finished()), thread, SLOT(deleteLater()));
}

Processor::~Processor() {
  // A thread that never ran is the worker's to delete, also when the window
  // owns it: a worker that is only called directly (the scanning dialog's
  // loader) would otherwise leave one idle thread object per use behind.
  if (!thread->isRunning() && !thread->isFinished()) delete thread;
}

void Processor::start() {
  moveToThread(thread);
  thread->start(QThread::InheritPriority);
}

void Processor::stop() { stopRequested = true; }

bool Processor::isStopRequested() const { return stopRequested || thread->isInterruptionRequested(); }
