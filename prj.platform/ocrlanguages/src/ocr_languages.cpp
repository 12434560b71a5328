/*
 * Finds the language data folder from three sources in turn. The first source that is set decides,
 * even if it names no folder. For example, a setting whose folder lacks "tessdata" yields empty
 * without consulting the environment. Listing language files reuses the folder check.
 */
#include "ocr_languages.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {
// Debian installs the language packages' data here (by engine version).
const char* const kPackagedFolders[] = {"/usr/share/tesseract-ocr/5/tessdata",
                                        "/usr/share/tesseract-ocr/4.00/tessdata"};

// Treats an empty path as no folder before QFileInfo is asked.
bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }
}  // namespace

QString tessdataFolder() {
  const QString installed = QSettings().value(kTesseractPathKey).toString();
  if (!installed.isEmpty()) {
    const QString folder = QDir(installed).filePath("tessdata");
    // For example, a setting of "/opt/tess/" gives "/opt/tess/tessdata" after cleanPath.
    return isFolder(folder) ? QDir::cleanPath(folder) : QString();
  }
  const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
  if (!prefix.isEmpty()) return isFolder(prefix) ? QDir::cleanPath(prefix) : QString();
  // The newer engine version's folder is tried first.
  for (const char* folder : kPackagedFolders)
    if (isFolder(folder)) return QString(folder);
  return QString();
}

QStringList ocrLanguageFilePatterns() {
#ifdef Q_OS_WIN
  return {"*.lm"};
#else
  return {"*.lm", "*.traineddata"};
#endif
}

QStringList ocrLanguageFiles(const QString& folder) {
  if (!isFolder(folder)) return {};
  // QDir::Files leaves out subfolders, even one named like "spa.lm".
  return QDir(folder).entryList(ocrLanguageFilePatterns(), QDir::Files | QDir::NoDotAndDotDot,
                                QDir::Unsorted);
}
