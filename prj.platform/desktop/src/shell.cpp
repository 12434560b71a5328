/*
 * Each function first hands the request to the recorder, if one is set. Otherwise it goes to the
 * desktop. showInFolder asks the session bus's FileManager1 service to select the file. When there
 * is no bus, or the call fails or times out, it opens the containing folder instead.
 */
#include "shell.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

namespace shell {

namespace {
// Never deleted here; whoever sets it keeps it alive until it is reset to null.
Recorder* recorder = nullptr;
}

void setRecorder(Recorder* r) { recorder = r; }

bool openDocument(const QString& path) {
  if (recorder) return recorder->openDocument(path);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool showInFolder(const QString& path) {
  if (recorder) return recorder->showInFolder(path);
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes a list of file URIs and a startup id, which is passed empty.
    call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
    // This blocks for at most 3000 ms. An error or timeout reply falls through to the folder
    // fallback.
    QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
  }
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(absolute).absolutePath()));
}

bool openUrl(const QUrl& url) {
  if (recorder) return recorder->openUrl(url);
  return QDesktopServices::openUrl(url);
}

}  // namespace shell
