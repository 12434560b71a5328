// The source manager behind dsmEntry: backend "none" and the scriptable fake.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "twain_dsm.h"

namespace {

struct DsmState {
  bool backendChosen = false;
  DsmBackend backend = DsmBackend::None;
  int loaded = -1;  // -1 not yet asked, 0 no, 1 yes
  bool open = false;
  TW_UINT16 condition = TWCC_SUCCESS;
  // Fake sources.
  std::vector<std::string> sources;
  int defaultIndex = -1;
  std::size_t nextIndex = 0;
  int openSource = -1;
};

DsmState& state() {
  static DsmState s;
  return s;
}

void copyStr32(TW_STR32 dst, const std::string& text) {
  std::memset(dst, 0, sizeof(TW_STR32));
  std::strncpy(dst, text.c_str(), sizeof(TW_STR32) - 1);
}

void fillIdentity(TW_IDENTITY* id, int index) {
  std::memset(id, 0, sizeof(*id));
  id->Id = static_cast<TW_UINT32>(index + 1);
  id->Version.MajorNum = 1;
  id->ProtocolMajor = 1;
  id->ProtocolMinor = 9;
  id->SupportedGroups = DG_CONTROL | DG_IMAGE;
  copyStr32(id->Manufacturer, "Lantern");
  copyStr32(id->ProductFamily, "Test sources");
  copyStr32(id->ProductName, state().sources[static_cast<std::size_t>(index)]);
}

TW_UINT16 fail(TW_UINT16 condition) {
  state().condition = condition;
  return TWRC_FAILURE;
}

TW_UINT16 succeed() {
  state().condition = TWCC_SUCCESS;
  return TWRC_SUCCESS;
}

int findSource(const TW_IDENTITY* id) {
  const DsmState& s = state();
  for (std::size_t i = 0; i < s.sources.size(); ++i) {
    if (std::strncmp(id->ProductName, s.sources[i].c_str(), sizeof(TW_STR32)) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

TW_UINT16 fakeIdentity(TW_UINT16 msg, TW_IDENTITY* id) {
  DsmState& s = state();
  if (!id) return fail(TWCC_BADVALUE);
  switch (msg) {
    case MSG_GETDEFAULT:
      if (s.defaultIndex < 0 || s.defaultIndex >= static_cast<int>(s.sources.size())) {
        return fail(TWCC_NODS);
      }
      fillIdentity(id, s.defaultIndex);
      return succeed();
    case MSG_GETFIRST:
      s.nextIndex = 0;
      [[fallthrough]];
    case MSG_GETNEXT:
      if (s.nextIndex >= s.sources.size()) {
        s.condition = TWCC_SUCCESS;
        return TWRC_ENDOFLIST;
      }
      fillIdentity(id, static_cast<int>(s.nextIndex++));
      return succeed();
    case MSG_OPENDS: {
      if (s.openSource >= 0) return fail(TWCC_SEQERROR);
      // An empty product name asks for the default source.
      int index = id->ProductName[0] ? findSource(id) : s.defaultIndex;
      if (index < 0 || index >= static_cast<int>(s.sources.size())) return fail(TWCC_NODS);
      fillIdentity(id, index);
      s.openSource = index;
      return succeed();
    }
    case MSG_CLOSEDS:
      if (s.openSource < 0) return fail(TWCC_SEQERROR);
      s.openSource = -1;
      return succeed();
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

}  // namespace

void dsmSetBackend(DsmBackend backend) {
  DsmState& s = state();
  s.backendChosen = true;
  s.backend = backend;
  s.loaded = -1;
  s.open = false;
  s.openSource = -1;
  s.condition = TWCC_SUCCESS;
}

DsmBackend dsmBackend() {
  const DsmState& s = state();
  if (s.backendChosen) return s.backend;
  const char* env = std::getenv("LANTERN_TWAIN_BACKEND");
  if (env && std::strcmp(env, "fake") == 0) return DsmBackend::Fake;
  return DsmBackend::None;
}

bool dsmLoad() {
  DsmState& s = state();
  if (s.loaded < 0) s.loaded = dsmBackend() == DsmBackend::None ? 0 : 1;
  return s.loaded == 1;
}

void dsmFakeSetSources(const std::vector<std::string>& productNames, int defaultIndex) {
  DsmState& s = state();
  s.sources = productNames;
  s.defaultIndex = defaultIndex;
  s.nextIndex = 0;
  s.open = false;
  s.openSource = -1;
}

bool dsmIsOpen() { return state().open; }

TW_UINT16 dsmEntry(TW_IDENTITY* origin, TW_IDENTITY* /*dest*/, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                   TW_MEMREF data) {
  DsmState& s = state();
  if (!dsmLoad()) return TWRC_FAILURE;
  if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
    if (!data) return TWRC_FAILURE;
    auto* status = static_cast<TW_STATUS*>(data);
    status->ConditionCode = s.condition;
    status->Reserved = 0;
    s.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (!origin) return fail(TWCC_BADVALUE);
  if (dg == DG_CONTROL && dat == DAT_PARENT) {
    if (msg == MSG_OPENDSM) {
      if (s.open) return fail(TWCC_SEQERROR);
      s.open = true;
      return succeed();
    }
    if (msg == MSG_CLOSEDSM) {
      if (!s.open) return fail(TWCC_SEQERROR);
      if (s.openSource >= 0) return fail(TWCC_SEQERROR);
      s.open = false;
      return succeed();
    }
    return fail(TWCC_BADPROTOCOL);
  }
  if (!s.open) return fail(TWCC_SEQERROR);
  if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
    return fakeIdentity(msg, static_cast<TW_IDENTITY*>(data));
  }
  // Capabilities, the user interface, events and image transfers arrive with
  // the scanning backends; until then a source refuses them.
  return fail(TWCC_BADPROTOCOL);
}
