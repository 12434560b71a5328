// The source manager behind dsmEntry: picks the backend, keeps the manager's
// open state and the condition code, and hands source calls to the backend.
#include <cstdlib>
#include <cstring>
#include <string>

#include "dsm_internal.h"

namespace {

// The manager's one process-wide state; a backend set through dsmSetBackend wins over the
// environment variable for as long as the process runs.
struct DsmState {
  bool backendChosen = false;
  DsmBackend backend = DsmBackend::None;
  int probed = -1;  // backend found with the variable unset: -1 not yet asked
  // Caches dsmLoad's answer so that the backend is decided once; dsmSetBackend puts it back to -1
  // so that the next dsmLoad decides again.
  int loaded = -1;  // -1 not yet asked, 0 no, 1 yes
  bool open = false;
  // Written by Fail and cleared by Succeed; DAT_STATUS reports it once and then clears it.
  TW_UINT16 condition = TWCC_SUCCESS;
};

DsmState& state() {
  static DsmState s;
  return s;
}

// With LANTERN_TWAIN_BACKEND unset: SANE when it is built in and finds a
// device. Asked once, as device discovery can take a while.
DsmBackend probedBackend() {
  DsmState& s = state();
  if (s.probed < 0) {
#ifdef LANTERN_HAVE_SANE
    s.probed =
        dsm::SaneHasDevices() ? static_cast<int>(DsmBackend::Sane) : static_cast<int>(DsmBackend::None);
#else
    s.probed = static_cast<int>(DsmBackend::None);
#endif
  }
  return static_cast<DsmBackend>(s.probed);
}

// Forgets the fake's open source in every case, and closes the SANE device only while the manager
// is open on SANE. It runs before the backend or the fake sources change, so that no open source
// or device outlives the change.
void closeBackend() {
  DsmState& s = state();
  dsm::FakeReset();
#ifdef LANTERN_HAVE_SANE
  if (s.open && dsmBackend() == DsmBackend::Sane) dsm::SaneCloseManager();
#endif
  s.open = false;
}

}  // namespace

namespace dsm {

TW_UINT16 Fail(TW_UINT16 condition) {
  state().condition = condition;
  return TWRC_FAILURE;
}

TW_UINT16 Succeed() {
  state().condition = TWCC_SUCCESS;
  return TWRC_SUCCESS;
}

// DAT_EVENT and DAT_IMAGENATIVEXFER match one message each; capability, user interface and pending
// transfers get the message itself, and each backend checks it.
TW_UINT16 RouteSourceCall(const SourceCalls& calls, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                          TW_MEMREF data) {
  if (dg == DG_CONTROL && dat == DAT_CAPABILITY)
    return calls.capability(msg, static_cast<TW_CAPABILITY*>(data));
  if (dg == DG_CONTROL && dat == DAT_USERINTERFACE)
    return calls.userInterface(msg, static_cast<TW_USERINTERFACE*>(data));
  if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT)
    return calls.processEvent(static_cast<TW_EVENT*>(data));
  if (dg == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET)
    return calls.nativeTransfer(static_cast<TW_HANDLE*>(data));
  if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS)
    return calls.pendingTransfers(msg, static_cast<TW_PENDINGXFERS*>(data));
  return Fail(TWCC_BADPROTOCOL);
}

// The memset zeroes the last byte, and strncpy copies at most sizeof(TW_STR32) - 1 characters, so
// a longer name is cut and still terminated.
void CopyStr32(TW_STR32 dst, const std::string& text) {
  std::memset(dst, 0, sizeof(TW_STR32));
  std::strncpy(dst, text.c_str(), sizeof(TW_STR32) - 1);
}

}  // namespace dsm

bool dsmSaneBuiltIn() {
#ifdef LANTERN_HAVE_SANE
  return true;
#else
  return false;
#endif
}

// The old backend is closed first, as its open device or source would otherwise stay behind. A
// stale condition code is dropped too.
void dsmSetBackend(DsmBackend backend) {
  closeBackend();
  DsmState& s = state();
  s.backendChosen = true;
  s.backend = backend;
  s.loaded = -1;
  s.condition = TWCC_SUCCESS;
}

// Decided in this order: the backend set in code, then the variable, then the probe. An empty
// variable counts as unset and leads to the probe; any other unknown name gives None.
DsmBackend dsmBackend() {
  const DsmState& s = state();
  if (s.backendChosen) return s.backend;
  const char* env = std::getenv("LANTERN_TWAIN_BACKEND");
  if (env && std::strcmp(env, "fake") == 0) return DsmBackend::Fake;
  if (env && std::strcmp(env, "sane") == 0) return DsmBackend::Sane;
  if (env && *env) return DsmBackend::None;  // "none", or a name we do not know
  return probedBackend();
}

// Fake always loads, Sane only when built in, and None never does, so every call to dsmEntry
// fails.
bool dsmLoad() {
  DsmState& s = state();
  if (s.loaded < 0) {
    const DsmBackend b = dsmBackend();
    s.loaded = (b == DsmBackend::Fake || (b == DsmBackend::Sane && dsmSaneBuiltIn())) ? 1 : 0;
  }
  return s.loaded == 1;
}

void dsmFakeSetSources(const std::vector<std::string>& productNames, int defaultIndex) {
  closeBackend();
  dsm::FakeSetSources(productNames, defaultIndex);
}

bool dsmIsOpen() { return state().open; }

// Before any other check the manager must be loaded. DAT_STATUS works even while the manager is
// closed and without an origin; reading it clears the condition code.
TW_UINT16 dsmEntry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                   TW_MEMREF data) {
  DsmState& s = state();
  if (!dsmLoad()) return TWRC_FAILURE;
  if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
    // A null status fails without recording a condition, so the code from the earlier failure is
    // kept.
    if (!data) return TWRC_FAILURE;
    auto* status = static_cast<TW_STATUS*>(data);
    status->ConditionCode = s.condition;
    status->Reserved = 0;
    s.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (!origin) return dsm::Fail(TWCC_BADVALUE);
  const bool sane = dsmBackend() == DsmBackend::Sane;
  if (dg == DG_CONTROL && dat == DAT_PARENT) {
    if (msg == MSG_OPENDSM) {
      // Opening twice is a sequence error.
      if (s.open) return dsm::Fail(TWCC_SEQERROR);
#ifdef LANTERN_HAVE_SANE
      if (sane && !dsm::SaneOpenManager()) return dsm::Fail(TWCC_BUMMER);
#endif
      s.open = true;
      return dsm::Succeed();
    }
    if (msg == MSG_CLOSEDSM) {
      if (!s.open) return dsm::Fail(TWCC_SEQERROR);
#ifdef LANTERN_HAVE_SANE
      // The manager cannot be closed while a source is still open, on either backend.
      if (sane && dsm::SaneSourceOpen()) return dsm::Fail(TWCC_SEQERROR);
      if (sane) dsm::SaneCloseManager();
#endif
      if (!sane && dsm::FakeSourceOpen()) return dsm::Fail(TWCC_SEQERROR);
      s.open = false;
      return dsm::Succeed();
    }
    return dsm::Fail(TWCC_BADPROTOCOL);
  }
  // Every other triplet needs an open manager, and the backend is then known to be loaded.
  if (!s.open) return dsm::Fail(TWCC_SEQERROR);
#ifdef LANTERN_HAVE_SANE
  if (sane) return dsm::SaneEntry(dest, dg, dat, msg, data);
#endif
  if (sane) return dsm::Fail(TWCC_BUMMER);
  return dsm::FakeEntry(dest, dg, dat, msg, data);
}

#ifndef LANTERN_HAVE_SANE
// Without SANE the options are accepted and dropped.
void dsmSaneSetDeviceOptions(const std::vector<std::pair<std::string, std::string>>& /*options*/) {}
#endif
