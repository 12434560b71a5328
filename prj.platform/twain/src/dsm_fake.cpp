// The scriptable fake source manager: named sources, and for an opened source
// the capabilities, user interface, events and native transfers a test script
// asks for.
#include <algorithm>
#include <cstring>

#include "dsm_internal.h"
#include "global_memory.h"

namespace {

// The fake's single state: its source list and cursor, the open source, the test script with the
// capabilities set on it, and the flags of one enable.
struct FakeState {
  std::vector<std::string> sources;
  // -1, or any index past the list, makes MSG_GETDEFAULT and MSG_OPENDS with an empty name fail
  // with TWCC_NODS.
  int defaultIndex = -1;
  std::size_t nextIndex = 0;
  int openSource = -1;

  DsmFakeScript script;
  // Index of the next scripted page. Only dsmFakeSetScript resets it, so pages used under one
  // enable are gone for the next.
  std::size_t nextPage = 0;
  // Every MSG_SET is logged, refused ones included, so a test sees each attempt.
  std::vector<DsmFakeCapSet> capLog;
  std::vector<std::pair<TW_UINT16, TW_UINT32>> capValues;  // last accepted value per capability

  bool enabled = false;
  // Set once per enable, so at most one MSG_XFERREADY is sent per enable.
  bool xferReadySent = false;
  bool closeRequestSent = false;
  // True from MSG_XFERREADY until pending transfers reach zero. Transfers and pending-transfer
  // calls need it.
  bool transferring = false;
  int transferred = 0;  // pages transferred since MSG_ENABLEDS
  TW_UINT16 lastShowUI = 0;
};

FakeState& fake() {
  static FakeState s;
  return s;
}

using dsm::Fail;
using dsm::Succeed;

// The min keeps the count at zero, rather than wrapping, if nextPage ever passes the end.
std::size_t pagesLeft() {
  const FakeState& f = fake();
  return f.script.pages.size() - std::min(f.nextPage, f.script.pages.size());
}

// Ids count from 1: the source at index 0 gets Id 1. Callers check that `index` is in range.
void fillIdentity(TW_IDENTITY* id, int index) {
  std::memset(id, 0, sizeof(*id));
  id->Id = static_cast<TW_UINT32>(index + 1);
  id->Version.MajorNum = 1;
  id->ProtocolMajor = 1;
  id->ProtocolMinor = 9;
  id->SupportedGroups = DG_CONTROL | DG_IMAGE;
  dsm::CopyStr32(id->Manufacturer, "Lantern");
  dsm::CopyStr32(id->ProductFamily, "Test sources");
  dsm::CopyStr32(id->ProductName, fake().sources[static_cast<std::size_t>(index)]);
}

int findSource(const TW_IDENTITY* id) {
  const FakeState& f = fake();
  for (std::size_t i = 0; i < f.sources.size(); ++i) {
    // Compares at most a full TW_STR32. With duplicate names the first source wins.
    if (std::strncmp(id->ProductName, f.sources[i].c_str(), sizeof(TW_STR32)) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

TW_UINT16 identity(TW_UINT16 msg, TW_IDENTITY* id) {
  FakeState& f = fake();
  if (!id) return Fail(TWCC_BADVALUE);
  switch (msg) {
    case MSG_GETDEFAULT:
      if (f.defaultIndex < 0 || f.defaultIndex >= static_cast<int>(f.sources.size())) return Fail(TWCC_NODS);
      fillIdentity(id, f.defaultIndex);
      return Succeed();
    case MSG_GETFIRST:
      f.nextIndex = 0;
      // MSG_GETFIRST restarts the cursor, then answers like MSG_GETNEXT.
      [[fallthrough]];
    case MSG_GETNEXT:
      if (f.nextIndex >= f.sources.size()) {
        // The end of the list is not a failure, so the condition code is cleared before
        // TWRC_ENDOFLIST.
        Succeed();
        return TWRC_ENDOFLIST;
      }
      fillIdentity(id, static_cast<int>(f.nextIndex++));
      return Succeed();
    case MSG_OPENDS: {
      // One source at a time.
      if (f.openSource >= 0) return Fail(TWCC_SEQERROR);
      if (f.script.refuseOpen) return Fail(TWCC_BUMMER);
      // An empty product name asks for the default source.
      int index = id->ProductName[0] ? findSource(id) : f.defaultIndex;
      if (index < 0 || index >= static_cast<int>(f.sources.size())) return Fail(TWCC_NODS);
      fillIdentity(id, index);
      f.openSource = index;
      return Succeed();
    }
    case MSG_CLOSEDS:
      // An enabled source must be disabled before it can close.
      if (f.openSource < 0 || f.enabled) return Fail(TWCC_SEQERROR);
      f.openSource = -1;
      return Succeed();
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

bool refused(TW_UINT16 cap) {
  const auto& r = fake().script.refusedCaps;
  return std::find(r.begin(), r.end(), cap) != r.end();
}

// CAP_FEEDERLOADED is never stored and follows the pages left. Other unset capabilities give 0 (so
// the feeder is off), except CAP_XFERCOUNT, whose all-ones default reads as -1, no limit, in
// pendingTransfers.
TW_UINT32 capValue(TW_UINT16 cap) {
  FakeState& f = fake();
  if (cap == CAP_FEEDERLOADED) return pagesLeft() > 0 ? 1 : 0;
  for (const auto& v : f.capValues) {
    if (v.first == cap) return v.second;
  }
  return cap == CAP_XFERCOUNT ? 0xFFFFFFFFu : 0;
}

TW_UINT16 capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  FakeState& f = fake();
  if (!cap) return Fail(TWCC_BADVALUE);
  if (msg == MSG_SET) {
    if (cap->ConType != TWON_ONEVALUE || !cap->hContainer) return Fail(TWCC_BADVALUE);
    auto* one = static_cast<TW_ONEVALUE*>(gmLock(cap->hContainer));
    if (!one) return Fail(TWCC_BADVALUE);
    const DsmFakeCapSet set{cap->Cap, one->ItemType, one->Item};
    gmUnlock(cap->hContainer);
    // Logged before the refusal check, so refused settings still appear in the log.
    f.capLog.push_back(set);
    if (refused(set.cap)) return Fail(TWCC_BADCAP);
    // One entry per capability, and the last accepted value wins.
    auto it = std::find_if(f.capValues.begin(), f.capValues.end(),
                           [&](const auto& v) { return v.first == set.cap; });
    if (it != f.capValues.end()) {
      it->second = set.item;
    } else {
      f.capValues.emplace_back(set.cap, set.item);
    }
    return Succeed();
  }
  if (msg == MSG_GET || msg == MSG_GETCURRENT) {
    if (refused(cap->Cap)) return Fail(TWCC_BADCAP);
    GmHandle h = gmAlloc(GM_MOVEABLE | GM_ZEROINIT, sizeof(TW_ONEVALUE));
    if (!h) return Fail(TWCC_LOWMEMORY);
    auto* one = static_cast<TW_ONEVALUE*>(gmLock(h));
    // The item types follow the capability; the value comes from capValue whatever the type.
    one->ItemType = cap->Cap == CAP_XFERCOUNT ? TWTY_INT16 : TWTY_UINT16;
    if (cap->Cap == CAP_FEEDERENABLED || cap->Cap == CAP_FEEDERLOADED) one->ItemType = TWTY_BOOL;
    one->Item = capValue(cap->Cap);
    gmUnlock(h);
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = h;
    return Succeed();
  }
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 userInterface(TW_UINT16 msg, TW_USERINTERFACE* ui) {
  FakeState& f = fake();
  if (!ui) return Fail(TWCC_BADVALUE);
  // Each enable starts a new job: the flags and page count are reset, and ShowUI is kept for
  // dsmFakeLastShowUI.
  if (msg == MSG_ENABLEDS) {
    if (f.enabled) return Fail(TWCC_SEQERROR);
    if (f.script.refuseEnable) return Fail(TWCC_BUMMER);
    f.enabled = true;
    f.xferReadySent = false;
    f.closeRequestSent = false;
    f.transferring = false;
    f.transferred = 0;
    f.lastShowUI = ui->ShowUI;
    return Succeed();
  }
  if (msg == MSG_DISABLEDS) {
    if (!f.enabled) return Fail(TWCC_SEQERROR);
    f.enabled = false;
    f.transferring = false;
    return Succeed();
  }
  return Fail(TWCC_BADPROTOCOL);
}

// Once per enable the source says a transfer is ready (when it has pages); when
// it has nothing (more) to give, it asks to be closed, as a user closing the
// source's dialog would.
TW_UINT16 processEvent(TW_EVENT* event) {
  FakeState& f = fake();
  if (!event) return Fail(TWCC_BADVALUE);
  // Cleared before any return, so a caller never reads a stale message.
  event->TWMessage = MSG_NULL;
  if (!f.enabled) return TWRC_NOTDSEVENT;
  // With no pages left the ready message is skipped and the close request below follows at once.
  if (!f.xferReadySent && pagesLeft() > 0) {
    f.xferReadySent = true;
    f.transferring = true;
    event->TWMessage = MSG_XFERREADY;
    return TWRC_DSEVENT;
  }
  // The close request comes once, after pendingTransfers has brought the count to zero.
  if (!f.transferring && !f.closeRequestSent) {
    f.closeRequestSent = true;
    event->TWMessage = MSG_CLOSEDSREQ;
    return TWRC_DSEVENT;
  }
  return TWRC_NOTDSEVENT;
}

TW_UINT16 nativeTransfer(TW_HANDLE* out) {
  FakeState& f = fake();
  if (!out) return Fail(TWCC_BADVALUE);
  *out = nullptr;
  if (!f.transferring || pagesLeft() == 0) return Fail(TWCC_SEQERROR);
  // The page is used up and counted before its result is known, so a failed page is not offered
  // again.
  const DsmFakePage& page = f.script.pages[f.nextPage++];
  ++f.transferred;
  if (page.result == TWRC_XFERDONE) {
    GmHandle h = gmAlloc(GM_MOVEABLE, page.dib.size());
    if (!h) return Fail(TWCC_LOWMEMORY);
    if (!page.dib.empty()) {
      std::memcpy(gmLock(h), page.dib.data(), page.dib.size());
      gmUnlock(h);
    }
    *out = h;
    // Succeed clears the condition code; the return value is then replaced by TWRC_XFERDONE.
    Succeed();
    return TWRC_XFERDONE;
  }
  if (page.result == TWRC_CANCEL) {
    Succeed();
    return TWRC_CANCEL;
  }
  // Any other scripted result fails with TWCC_OPERATIONERROR.
  return Fail(TWCC_OPERATIONERROR);
}

TW_UINT16 pendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS* pending) {
  FakeState& f = fake();
  if (!pending) return Fail(TWCC_BADVALUE);
  if (!f.transferring) return Fail(TWCC_SEQERROR);
  pending->EOJ = 0;
  if (msg == MSG_RESET) {
    pending->Count = 0;
  } else if (msg == MSG_ENDXFER) {
    // Without the feeder a source gives one page per job; with it, the pages
    // left, at most as many as the transfer count still allows.
    const bool feeder = capValue(CAP_FEEDERENABLED) != 0;
    // An all-ones value becomes -1 here, which skips the limit. Example: a limit of 3 with 2 pages
    // transferred and 5 left in the feeder gives min(5, 3 - 2) = 1.
    const auto limit = static_cast<TW_INT32>(capValue(CAP_XFERCOUNT));
    std::size_t count = feeder ? pagesLeft() : 0;
    if (limit >= 0)
      count = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(0, limit - f.transferred)));
    // Unless the script asks for real counts, a nonzero count is reported as 0xFFFF; a real count
    // stops at 0xFFFE so that it never reads as 0xFFFF.
    if (count > 0 && !f.script.countPending) {
      pending->Count = 0xFFFF;
    } else {
      pending->Count = static_cast<TW_UINT16>(std::min<std::size_t>(count, 0xFFFE));
    }
  } else {
    return Fail(TWCC_BADPROTOCOL);
  }
  // A count of zero ends the transfers, which lets processEvent send the close request next.
  if (pending->Count == 0) f.transferring = false;
  return Succeed();
}

}  // namespace

namespace dsm {

// The source list, the script and its used pages stay.
void FakeReset() {
  FakeState& f = fake();
  f.openSource = -1;
  f.enabled = false;
  f.transferring = false;
}

// The cursor restarts, and any open source is forgotten, since its index may no longer match the
// new list.
void FakeSetSources(const std::vector<std::string>& productNames, int defaultIndex) {
  FakeState& f = fake();
  f.sources = productNames;
  f.defaultIndex = defaultIndex;
  f.nextIndex = 0;
  FakeReset();
}

bool FakeSourceOpen() { return fake().openSource >= 0; }

TW_UINT16 FakeEntry(TW_IDENTITY* /*dest*/, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  FakeState& f = fake();
  if (dg == DG_CONTROL && dat == DAT_IDENTITY) return identity(msg, static_cast<TW_IDENTITY*>(data));
  // Everything else goes to the open source.
  if (f.openSource < 0) return Fail(TWCC_SEQERROR);
  static const SourceCalls calls = {capability, userInterface, processEvent, nativeTransfer,
                                    pendingTransfers};
  return RouteSourceCall(calls, dg, dat, msg, data);
}

}  // namespace dsm

// The script replaces the old one. Page order and capability values start over, so no settings
// carry over from an earlier script.
void dsmFakeSetScript(const DsmFakeScript& script) {
  FakeState& f = fake();
  f.script = script;
  f.nextPage = 0;
  f.capLog.clear();
  f.capValues.clear();
}

// Returns a copy, so later calls do not change what a test holds.
std::vector<DsmFakeCapSet> dsmFakeCapabilityLog() { return fake().capLog; }

std::size_t dsmFakePagesLeft() { return pagesLeft(); }

TW_UINT16 dsmFakeLastShowUI() { return fake().lastShowUI; }
