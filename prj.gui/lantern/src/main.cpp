/*
 * Starts the Qt application, sets the names the default QSettings are stored under, and shows the
 * main window until it closes.
 */
#include <QApplication>

#include "lantern.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Halvorn Ltd.");
  QCoreApplication::setApplicationName("Halvorn Lantern Zoduzo Vura");
  QCoreApplication::setApplicationVersion("1.2.0");
  Lantern window;
  window.show();
  return app.exec();
}
