// The main window's two create commands: one document from every image, or
// one document per image, built as job texts from the image list and the
// option panel.
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

#include "conversionrequest.h"
#include "imagelistmodel.h"
#include "lantern.h"
#include "pdfaworker.h"
#include "processdialog.h"
#include "quire_keys.h"

namespace {
const char* const kSavePdfDirKey = "SavePdfDir";
const char* const kInputImageKey = QuireKeys::kInputImagePath;
const char* const kOutputPathKey = QuireKeys::kOutputPdfaPath;

// The document of one page image in single-page mode: the image's file name
// with ".pdf" added, in the chosen folder. Images of the same name (from
// different folders, or scanned pages) would write one document over the
// other, so a name an earlier image of the request already took gets " (2)",
// " (3)", ... before ".pdf".
QString singlePageOutput(const QDir& folder, const QString& imageName, QSet<QString>& taken) {
  for (int n = 1;; ++n) {
    // One arg call for both, so that a "%1" in the file name stays as it is.
    const QString name =
        n == 1 ? imageName + ".pdf" : QString("%1 (%2).pdf").arg(imageName, QString::number(n));
    const QString path = folder.absoluteFilePath(name);
    if (taken.contains(path)) continue;
    taken.insert(path);
    return path;
  }
}

Lantern::JobSink& jobSink() {
  static Lantern::JobSink sink;
  return sink;
}
}  // namespace

void Lantern::setJobSink(JobSink sink) { jobSink() = std::move(sink); }

QByteArray Lantern::createRequest() {
  QByteArray request = emptyRequest();
  bool ocrLeftOut = false;
  requestFailed = writeRequestOptions(request, compressionOptionList + ocrOptionList, &ocrLeftOut) != 0;
  if (ocrLeftOut && !ocrWarned) {
    printWarning(
        tr("OCR is switched on, but no OCR language is installed: the documents are created "
           "without recognised text."));
    ocrWarned = true;
  }
  return request;
}

void Lantern::createToMultiPage() {
  if (imageModel->rowCount() == 0) return;
  recreateLogView();
  ocrWarned = false;

  QSettings settings;
  QString path = QFileDialog::getSaveFileName(
      this, QString(), settings.value(kSavePdfDirKey).toString(), tr("PDF/A Documents (*.pdf )"), nullptr,
      QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().toLower() != "pdf") path += ".pdf";
  settings.setValue(kSavePdfDirKey, QFileInfo(path).absolutePath());
  settings.sync();

  ConversionJob job{createRequest(), path};
  bool fits = !requestFailed && setRequestOption(job.request, kOutputPathKey, path) == 0;
  const QStringList pages = imageModel->imagePaths();
  for (int i = 0; fits && i < pages.size(); ++i)
    fits = appendRequestListItem(job.request, kInputImageKey, pages[i]) == 0;
  if (!fits) {
    // A job without some of its pages would still write a document.
    printError(tr("The document %1 is not created: the list of its %2 pages is too long for one job. "
                  "Create it from fewer pages.")
                   .arg(QDir::toNativeSeparators(path))
                   .arg(pages.size()));
    return;
  }
  trimRequest(job.request);
  startConversion({job});
}

void Lantern::createToSinglePage() {
  if (imageModel->rowCount() == 0) return;
  recreateLogView();
  ocrWarned = false;

  QSettings settings;
  const QString folder = QFileDialog::getExistingDirectory(
      this, tr("Select directory for save document"), settings.value(kSavePdfDirKey).toString(),
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog);
  if (folder.isEmpty()) return;
  settings.setValue(kSavePdfDirKey, folder);
  settings.sync();

  QList<ConversionJob> jobs;
  QSet<QString> taken;  // the documents of this request so far
  for (const QString& page : imageModel->imagePaths()) {
    const QString output = singlePageOutput(QDir(folder), QFileInfo(page).fileName(), taken);
    ConversionJob job{createRequest(), output};
    const bool fits = !requestFailed && setRequestOption(job.request, kOutputPathKey, output) == 0 &&
                      appendRequestListItem(job.request, kInputImageKey, page) == 0;
    if (!fits) {
      printError(tr("The document %1 is not created: its job text is too long.")
                     .arg(QDir::toNativeSeparators(output)));
      continue;
    }
    trimRequest(job.request);
    jobs.append(job);
  }
  if (!jobs.isEmpty()) startConversion(jobs);
}

void Lantern::startConversion(const QList<ConversionJob>& jobs) {
  if (jobSink()) {
    jobSink()(jobs);
    return;
  }
  // The worker runs the jobs one after another on its own thread; the dialog
  // is closed and deleted when it has finished.
  auto* dialog = new ProcessDialog(tr("Creation PDF/A Document..."), this);
  dialog->show();
  auto* worker = new PdfaWorker(this, dialog);
  for (const ConversionJob& job : jobs) worker->addJob(job.request, job.outputPath);
  worker->start();
}
