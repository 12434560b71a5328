// The availability kit: the three calls the program needs to know whether a
// scanner source can be used at all.
#include "twain_kit.h"

#include <cstring>

namespace {

// Set by TwainKitSetMessageHandler and read only on the open-failure path; while it is null,
// failures produce no message.
TwainKitMessageHandler messageHandler = nullptr;
// Holds the answer of the latest TwainKitDefaultSource call, and the pointer it returns points
// here, so each call overwrites what an earlier caller was given.
TW_IDENTITY defaultSource;

// The origin identity for every dsmEntry call the kit makes, built once on first use and then
// shared.
TW_IDENTITY& kitIdentity() {
  static TW_IDENTITY id = [] {
    TW_IDENTITY i;
    // Zeroing first keeps every string terminated, because strncpy below copies at most 33 of the
    // 34 bytes.
    std::memset(&i, 0, sizeof(i));
    i.Version.MajorNum = 1;
    i.ProtocolMajor = 1;
    i.ProtocolMinor = 9;
    i.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strncpy(i.Manufacturer, "Halvorn Ltd.", sizeof(TW_STR32) - 1);
    std::strncpy(i.ProductFamily, "Lantern", sizeof(TW_STR32) - 1);
    std::strncpy(i.ProductName, "Lantern availability test", sizeof(TW_STR32) - 1);
    return i;
  }();
  return id;
}

}  // namespace

int TwainKitIsAvailable() { return dsmLoad() ? 1 : 0; }

const TW_IDENTITY* TwainKitDefaultSource(void* owner) {
  // When the manager is already open no second MSG_OPENDSM is sent, so dsmLoad and the message
  // path are skipped.
  if (!dsmIsOpen()) {
    void* parent = owner;
    if (!dsmLoad() ||
        dsmEntry(&kitIdentity(), nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS) {
      if (messageHandler) messageHandler("Unable to open Source Manager (TWAIN_32.DLL)", "TWAIN Error");
      return nullptr;
    }
  }
  // Cleared before the query so that a failed query leaves no name from an earlier call behind.
  std::memset(&defaultSource, 0, sizeof(defaultSource));
  if (dsmEntry(&kitIdentity(), nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &defaultSource) !=
      TWRC_SUCCESS) {
    return nullptr;
  }
  return &defaultSource;
}

int TwainKitCloseManager(void* owner) {
  // A manager that is not open counts as closed, so this returns 1 without calling dsmEntry.
  if (!dsmIsOpen()) return 1;
  void* parent = owner;
  return dsmEntry(&kitIdentity(), nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent) == TWRC_SUCCESS ? 1
                                                                                                          : 0;
}

void TwainKitSetMessageHandler(TwainKitMessageHandler handler) { messageHandler = handler; }
