#include "scandialog.h"

#include "twain_kit.h"

bool ScanningDialog::isScanAvailable() {
  if (TwainKitIsAvailable() == 0) return false;
  if (TwainKitDefaultSource(nullptr) == nullptr) return false;
  TwainKitCloseManager(nullptr);
  return true;
}
