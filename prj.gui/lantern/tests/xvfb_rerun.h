// Starts this same test program again under xvfb-run, so that one test can
// show real windows on a virtual X display and the first run can check what
// the second left behind.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

struct XvfbRun {
  bool finished = false;  // ended within the time given
  int exitCode = -1;
  QString output;  // standard output and errors together
};

// Runs only `test` on a 1280 x 900 screen, with `variable` set to `value` so
// that the second run knows it is the one on the display.
inline XvfbRun rerunUnderXvfb(const QString& xvfb, const char* variable, const QString& value,
                              const QString& test, int timeoutMs) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(variable, value);
  env.insert("QT_QPA_PLATFORM", "xcb");
  // Leaks inside the X libraries are not ours to judge here; the run's
  // other sanitizer settings (use after return, abort on error) stay.
  const QString sanitizer = env.value("ASAN_OPTIONS");
  env.insert("ASAN_OPTIONS", (sanitizer.isEmpty() ? QString() : sanitizer + ":") + "detect_leaks=0");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(xvfb, {"-a", "-s", "-screen 0 1280x900x24", QCoreApplication::applicationFilePath(),
                     "--gtest_filter=" + test});
  XvfbRun run;
  run.finished = child.waitForFinished(timeoutMs);
  if (!run.finished) return run;
  run.output = QString::fromLocal8Bit(child.readAll());
  run.exitCode = child.exitCode();
  return run;
}
