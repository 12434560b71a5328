// The base of the program's workers (loading images, converting documents):
// a QObject that runs its `process` on a thread of its own, reports through
// signals and can be told to stop. The signals reach the main window's log
// and the progress dialog through queued connections.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>

class ProcessDialog;
class QThread;

class Processor : public QObject {
  Q_OBJECT

 public:
  // `window` (may be null) receives the log lines and owns the thread;
  // `dialog` (may be null) shows the label and progress and can cancel.
  Processor(QObject* window, ProcessDialog* dialog);
  ~Processor() override;

 signals:
  void success(const QString& msg);
  void info(const QString& msg);
  void warning(const QString& msg);
  void error(const QString& msg);
  void finished();
  void progressChanged(int progress);
  void labelChanged(const QString& label);

 public slots:
  // Moves the worker to its thread and starts the thread, which runs process.
  virtual void start();
  // Asks the running process to stop at its next checkpoint.
  virtual void stop();
  // The work; it ends by emitting finished.
  virtual void process() = 0;

 protected:
  // True once a stop was asked for, by stop or by the window closing; may be
  // read from any thread.
  bool isStopRequested() const;

  QThread* thread;
  std::atomic<bool> stopRequested;
};
