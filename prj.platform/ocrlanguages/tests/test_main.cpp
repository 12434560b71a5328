// Runs the tests with settings in a private folder, removed afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDir>

int main(int argc, char** argv) {
  // Settings go to a fresh private folder, so the tests never touch the user's own.
  QByteArray config("/tmp/lantern-ocrlang-config-XXXXXX");
  if (!::mkdtemp(config.data())) return 1;
  // This is set before QCoreApplication exists, so QSettings uses this folder.
  qputenv("XDG_CONFIG_HOME", config);
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Halvorn Ltd.");
  QCoreApplication::setApplicationName("ocr languages test");
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // The folder is removed whatever the tests' result.
  QDir(QString::fromLocal8Bit(config)).removeRecursively();
  return result;
}
