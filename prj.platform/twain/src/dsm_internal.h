// What the source-manager front (dsm.cpp) shares with its backends: the
// condition code of the last failure and each backend's entry.
#pragma once

#include "twain_dsm.h"

namespace dsm {

// Records the condition code that DAT_STATUS reports next; returns TWRC_FAILURE.
TW_UINT16 Fail(TW_UINT16 condition);
// Clears the condition code; returns TWRC_SUCCESS.
TW_UINT16 Succeed();

// The calls an open source of a backend answers, one per triplet.
struct SourceCalls {
  TW_UINT16 (*capability)(TW_UINT16 msg, TW_CAPABILITY* cap);
  TW_UINT16 (*userInterface)(TW_UINT16 msg, TW_USERINTERFACE* ui);
  TW_UINT16 (*processEvent)(TW_EVENT* event);
  TW_UINT16 (*nativeTransfer)(TW_HANDLE* out);
  TW_UINT16 (*pendingTransfers)(TW_UINT16 msg, TW_PENDINGXFERS* pending);
};

// Routes a call meant for a backend's open source: the five triplets above,
// TWCC_BADPROTOCOL for anything else. The backend answers DAT_IDENTITY and
// the no-source case itself before.
TW_UINT16 RouteSourceCall(const SourceCalls& calls, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                          TW_MEMREF data);

// Each backend takes every call except DAT_STATUS and DAT_PARENT once the
// manager is open; `origin` is not null.
TW_UINT16 FakeEntry(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
// Forgets the open source (the manager was closed or the backend changed).
void FakeReset();
void FakeSetSources(const std::vector<std::string>& productNames, int defaultIndex);
bool FakeSourceOpen();

#ifdef LANTERN_HAVE_SANE
TW_UINT16 SaneEntry(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
// Starts SANE for an opened manager; false when it cannot start.
bool SaneOpenManager();
// Closes the open device (SANE stays initialised).
void SaneCloseManager();
bool SaneSourceOpen();
// True when SANE lists at least one device.
bool SaneHasDevices();
#endif

// Copies text into a TW_STR32, cut to 33 characters and terminated.
void CopyStr32(TW_STR32 dst, const std::string& text);

}  // namespace dsm
