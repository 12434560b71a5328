#include "pdfaworker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QTime>
#include <QUrl>

#include "log_colours.h"
#include "quire.h"

namespace {

// One stopwatch and one smoothed estimate for the whole program: the
// estimate carries over from job to job and from one conversion to the next.
struct EtaClock {
  QElapsedTimer time;
  QMutex mutex;
  int smoothedMs = 0;
};

EtaClock& etaClock() {
  static EtaClock clock;
  return clock;
}

PdfaWorker::ProcessFunction processFunction = nullptr;

}  // namespace

PdfaWorker::PdfaWorker(QObject* window, ProcessDialog* dialog) : Processor(window, dialog), finishedJobs(0) {}

void PdfaWorker::addJob(const QByteArray& request, const QString& outputPath) {
  jobs.append({request, outputPath});
}

void PdfaWorker::setProcessFunction(ProcessFunction function) { processFunction = function; }

void PdfaWorker::process() {
  for (int i = 0; i < jobs.size(); ++i) {
    {
      QMutexLocker hold(&etaClock().mutex);
      etaClock().time.restart();
    }
    const PdfaJob& job = jobs.at(i);
    pagesGiven = 0;
    pagesHeld = 0;
    const int result = (processFunction ? processFunction : QuireProcessCallback)(job.request.constData(),
                                                                                  progressCallback, this);
    if (result == 0) emit success(successLine(job.outputPath, pagesHeld, pagesGiven));
    ++finishedJobs;
    if (isStopRequested()) break;
  }
  emit finished();
}

void PdfaWorker::progressCallback(int type, int percent, const char* text, void* user,
                                  unsigned char* cancel) {
  if (user) static_cast<PdfaWorker*>(user)->onProgress(type, percent, text, cancel);
}

void PdfaWorker::onProgress(int type, int percent, const char* text, unsigned char* cancel) {
  if (type == 2 && text) emit error(QString::fromUtf8(text));
  if (type == 1 && text) emit warning(QString::fromUtf8(text));
  // The library names every page it starts ("Loading the image a.tif..."),
  // every input it leaves out before that, and every page it builds; the
  // counts tell whether the document lacks pages. Calls never overlap, and
  // the job has returned before the counts are read.
  const QLatin1String line(text ? text : "");
  if (type == 0 && line.startsWith(QLatin1String("Loading the image "))) ++pagesGiven;
  if (type == 1 && line.startsWith(QLatin1String("Cannot get information of the image "))) ++pagesGiven;
  // A FIFO or device given as an image is left out before it is loaded.
  if (type == 1 && line.startsWith(QLatin1String("Cannot load image ")) &&
      line.endsWith(QLatin1String(": not a regular file")))
    ++pagesGiven;
  if (type == 0 && line.startsWith(QLatin1String("Building page "))) ++pagesHeld;
  const int count = std::max(1, int(jobs.size()));
  const int overall = finishedJobs * 100 / count + percent / count;
  emit labelChanged(tr("Time Remaining: ") + remainingTime(overall));
  emit progressChanged(overall);
  QCoreApplication::processEvents();
  if (cancel) *cancel = isStopRequested() ? 1 : 0;
}

QString PdfaWorker::remainingTime(int percent) {
  EtaClock& clock = etaClock();
  QMutexLocker hold(&clock.mutex);
  if (percent <= 5) return QObject::tr("Estimating...");
  const qint64 elapsed = clock.time.isValid() ? clock.time.elapsed() : 0;
  const qint64 estimate = elapsed * (100 - percent) / percent;
  if (clock.smoothedMs == 0) {
    clock.smoothedMs = static_cast<int>(estimate);
  } else {
    clock.smoothedMs = static_cast<int>(clock.smoothedMs * 0.9 + estimate * 0.1);
  }
  return QTime(0, 0).addMSecs(clock.smoothedMs).toString("hh:mm:ss");
}

QString PdfaWorker::successLine(const QString& outputPath, int pagesHeld, int pagesGiven) {
  const QString native = QDir::toNativeSeparators(outputPath);
  // The link target is "open" or "explore", a blank and the path; the path
  // is percent-encoded, so quotes, '#', '?' and '%' in it neither end the
  // attribute nor turn into parts of the link; the log decodes it again.
  const QString target = QString::fromLatin1(QUrl::toPercentEncoding(native, "/"));
  const QFileInfo file(outputPath);
  const QString size = QString::number(file.size() / 1024.0 / 1024.0, 'f', 3);
  const QString link = tr("<a href='open %2'>%0</a> (%1 Mb)")
                           .arg(file.fileName().toHtmlEscaped(), size, target.toHtmlEscaped());
  const QString folder = tr("(<a href='explore %0'>open containing folder</a>)").arg(target.toHtmlEscaped());
  if (pagesHeld < pagesGiven) {
    // Pages were left out: still a success, but one that must not look like
    // a plain one.
    return tr("<font face=\"Lucida Console\" color=%2>The document %0 was successfully created %1 but "
              "holds only %3 of %4 pages</font>")
        .arg(link, folder, logcolours::warning().name(), QString::number(pagesHeld),
             QString::number(pagesGiven));
  }
  return tr("<font face=\"Lucida Console\" color=#39A600>The document %0 was successfully created %1</font>")
      .arg(link, folder);
}
