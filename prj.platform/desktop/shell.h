// Handing documents, folders and links to the desktop: a file is opened with
// the program the desktop associates with it, a folder is shown in the file
// manager with the file selected where the file manager supports that.
#pragma once

#include <QString>
#include <QUrl>

namespace shell {

// Records the requests instead of passing them to the desktop (tests). Every
// function returns the recorder's answer while one is set.
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual bool openDocument(const QString& path) = 0;
  virtual bool showInFolder(const QString& path) = 0;
  virtual bool openUrl(const QUrl& url) = 0;
};

// Sets the recorder; null restores the desktop.
void setRecorder(Recorder* recorder);

// Opens the local file `path` (QUrl::fromLocalFile, so no character of the
// path is read as URL syntax).
bool openDocument(const QString& path);

// Shows the folder that holds `path` with the file selected (the file
// manager's D-Bus interface), else opens that folder.
bool showInFolder(const QString& path);

// Opens a link.
bool openUrl(const QUrl& url);

}  // namespace shell
