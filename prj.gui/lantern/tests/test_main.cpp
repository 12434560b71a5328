// Runs the program's tests inside a QApplication. Settings, temporary files
// and the runtime folder go to private folders that are removed afterwards,
// so the tests neither read nor change the user's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

// Qt's offscreen platform plugin does not free its screen at exit, and SANE's
// test device loses a read buffer now and then; neither is ours to fix, so the
// leak checker is told to pass over them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libqoffscreen.so\nleak:libsane-test.so\n";
}

namespace {
QByteArray makeFolder(const char* name) {
  QByteArray pattern = QByteArray("/tmp/lantern-tests-") + name + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return QByteArray();
  return pattern;
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const QByteArray config = makeFolder("config"), temp = makeFolder("tmp"), runtime = makeFolder("run");
  qputenv("XDG_CONFIG_HOME", config);
  qputenv("TMPDIR", temp);
  qputenv("XDG_RUNTIME_DIR", runtime);

  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Halvorn Ltd.");
  QCoreApplication::setApplicationName("Halvorn Lantern Zoduzo Vura");
  QCoreApplication::setApplicationVersion("1.2.0");

  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  for (const QByteArray& folder : {config, temp, runtime}) {
    if (!folder.isEmpty()) QDir(QString::fromLocal8Bit(folder)).removeRecursively();
  }
  return result;
}
