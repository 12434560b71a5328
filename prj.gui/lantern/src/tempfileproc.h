// Temporary files of one program run: scanned pages and edited page images.
// Every file gets a folder of its own under one private root folder of the
// user, and every file is remembered so that the main window can remove the
// files and their folders when it closes.
#pragma once

#include <QString>
#include <QStringList>

class TempFileProc {
 public:
  virtual ~TempFileProc();

  // The single instance, created on first use.
  static TempFileProc* instance();

  // Full path of a new empty file called `name` in a new unique folder; the
  // path is recorded for cleanup. Empty on failure.
  QString createUniqueFile(const QString& name);

  // Full path of a new empty file for the next scanned page, named from the
  // scheme; the counter advances by the increment on success only. Empty on
  // failure.
  QString nextFileName();

  void setNameScheme(const QString& pattern, int increment, int counter, int digits);
  void nameScheme(QString& pattern, int& increment, int& counter, int& digits) const;

  // The folder the user chose for scanned pages (kept for the scanning
  // dialog; files are always created under the root folder).
  void setOutputDir(const QString& dir);

  // Removes every recorded file and its folder; the root folder stays.
  bool cleanup();

  // The root folder; empty when no private folder could be made.
  QString root() const { return rootDir; }

  // A private folder of the user for temporary files inside `tempDir`:
  // "HV_Desktop-<uid>" when that is a real folder owned by the user (made
  // 0700), else a new folder with a random name beside it; empty when
  // neither can be made.
  static QString privateRoot(const QString& tempDir);

  // The recorded files, in creation order.
  QStringList createdFiles() const { return files; }

 private:
  TempFileProc();
  TempFileProc(const TempFileProc&) = delete;
  TempFileProc& operator=(const TempFileProc&) = delete;

  QString rootDir;
  QString outputDir;
  QString pattern;
  int counter;
  int increment;
  int digits;
  QStringList files;
};
