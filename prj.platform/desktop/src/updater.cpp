/*
 * Keeps all updater state in one function-local static, built on the first call. The feed URL and
 * the initialized flag are only recorded. A check builds a message from the application's name and
 * version and passes it to the presenter if one is set; otherwise it shows an information box.
 */
#include "updater.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

namespace {

struct UpdaterState {
  QString url;
  bool initialized = false;
  std::function<void(const QString&, const QString&)> presenter;
};

UpdaterState& state() {
  static UpdaterState s;
  return s;
}

}  // namespace

// A null pointer is stored as an empty text.
void updaterSetAppcastUrl(const char* url) { state().url = QString::fromLocal8Bit(url ? url : ""); }

QString updaterAppcastUrl() { return state().url; }

void updaterInit() { state().initialized = true; }

bool updaterIsInitialized() { return state().initialized; }

void updaterCheckWithUi() {
  const QString title = QCoreApplication::translate("Updater", "Check for Updates");
  const QString text = QCoreApplication::translate(
                           "Updater",
                           "%1 %2 is installed. Updates of this program come from your system's package "
                           "manager; please use it to look for a newer version.")
                           .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
  // An empty std::function tests false, so updaterSetPresenter({}) brings the box back.
  if (state().presenter) {
    state().presenter(title, text);
    return;
  }
  // With no active window the box has no parent.
  QMessageBox::information(QApplication::activeWindow(), title, text);
}

void updaterSetPresenter(std::function<void(const QString&, const QString&)> presenter) {
  state().presenter = std::move(presenter);
}
