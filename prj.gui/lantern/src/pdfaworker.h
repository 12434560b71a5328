// The worker that runs conversion jobs: each job text goes to the conversion
// library on the worker's thread; the library's messages become log lines,
// its progress a percentage and a remaining-time label, the user's cancel
// goes back to it, and a finished document gets a success line with links
// to open it or show it in its folder.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "processor.h"

struct PdfaJob {
  QByteArray request;  // the job text, UTF-8, zero-terminated
  QString outputPath;  // the document the job writes
};

class PdfaWorker : public Processor {
  Q_OBJECT

 public:
  // The conversion library's job entry; tests put a scripted one here.
  typedef int (*ProcessFunction)(const char* job,
                                 void (*callback)(int, int, const char*, void*, unsigned char*), void* user);

  PdfaWorker(QObject* window, ProcessDialog* dialog);

  void addJob(const QByteArray& request, const QString& outputPath);

  // The library's callback; `user` is the worker.
  static void progressCallback(int type, int percent, const char* text, void* user, unsigned char* cancel);
  void onProgress(int type, int percent, const char* text, unsigned char* cancel);

  // "Estimating..." up to 5 %, else the smoothed remaining time "hh:mm:ss".
  static QString remainingTime(int percent);

  // The log line for a finished document, with its "open" and "explore"
  // links; names and paths are escaped, so any file name shows as it is.
  // When the document holds fewer pages than the job was given, the line
  // says how many of how many, in the warning colour.
  static QString successLine(const QString& outputPath, int pagesHeld = 0, int pagesGiven = 0);

  // Replaces the library's entry (null: the real one).
  static void setProcessFunction(ProcessFunction function);

 public slots:
  void process() override;

 private:
  QList<PdfaJob> jobs;
  int finishedJobs;
  // Pages of the running job, counted from the library's messages: each
  // page it starts to load or leaves out as unreadable is given, each page
  // it builds into the document is held.
  int pagesGiven = 0;
  int pagesHeld = 0;
};
