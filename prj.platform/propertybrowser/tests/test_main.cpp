// Runs the property browser's tests inside a QApplication.
#include <gtest/gtest.h>

#include <QApplication>

// Qt's offscreen platform plugin does not free its screen at exit; that is
// not ours to fix, so the leak checker is told to pass over it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\n"; }

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
