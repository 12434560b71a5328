// The scanning dialog. For now it answers whether scanning can work at all on
// this machine; the main window enables its Scan actions from that answer.
#pragma once

#include <QDialog>

class ScanningDialog : public QDialog {
  Q_OBJECT

 public:
  // True when a scanner source manager can be loaded and names a default
  // source; the manager is closed again before the answer is given.
  static bool isScanAvailable();
};
