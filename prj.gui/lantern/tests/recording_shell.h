// A desktop shell for tests: notes every request instead of acting on it.
#pragma once

#include <QStringList>
#include <QUrl>

#include "shell.h"

struct RecordingShell : shell::Recorder {
  QStringList calls;
  bool openDocument(const QString& path) override {
    calls << "open " + path;
    return true;
  }
  bool showInFolder(const QString& path) override {
    calls << "show " + path;
    return true;
  }
  bool openUrl(const QUrl& url) override {
    calls << "url " + url.toString();
    return true;
  }
};
