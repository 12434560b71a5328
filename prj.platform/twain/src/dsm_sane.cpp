// The SANE backend of the source manager: SANE's devices are the sources. The
// program's settings arrive as capabilities and are set as device options at
// once (so that a device that lacks one refuses it); a native transfer scans
// one page and hands it over as a bottom-up DIB. With the feeder, the next page
// is started right after a transfer ends, so that an empty feeder shows as no
// pending transfers; a feeder that is empty at the job's first page gives one
// page from the flatbed when the device has one.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dib_pack.h"
#include "dsm_internal.h"

namespace {

using dsm::Fail;
using dsm::Succeed;

struct SaneDevice {
  std::string name, vendor, model;
};

struct SaneState {
  bool initialised = false;
  std::vector<SaneDevice> devices;
  std::size_t nextIndex = 0;
  SANE_Handle handle = nullptr;

  TW_INT32 xferCount = -1;
  bool feeder = false;
  // The scan source chosen is the feeder (with or without duplex).
  bool feederSelected = false;
  // Duplex was asked for and the device has a duplex feeder source.
  bool duplex = false;
  bool feederEmpty = false;
  double resolution = 0;  // last resolution set, dpi (0: the device's own)

  bool enabled = false;
  bool xferReadySent = false;
  bool closeRequestSent = false;
  bool transferring = false;
  int transferred = 0;
  bool started = false;  // sane_start already called for the next page
  SANE_Status startStatus = SANE_STATUS_GOOD;

  std::vector<std::pair<std::string, std::string>> deviceOptions;
};

SaneState& sane() {
  static SaneState s;
  return s;
}

bool startSane() {
  SaneState& s = sane();
  if (s.initialised) return true;
  SANE_Int version = 0;
  s.initialised = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
  return s.initialised;
}

// Closes the open device. SANE itself stays initialised for the rest of the
// process, as a loaded source manager stays loaded: unloading and reloading
// its backends for every scan job buys nothing.
void closeDevice() {
  SaneState& s = sane();
  if (s.handle) {
    sane_cancel(s.handle);
    sane_close(s.handle);
    s.handle = nullptr;
  }
  s.enabled = s.transferring = s.started = false;
}

void listDevices() {
  SaneState& s = sane();
  s.devices.clear();
  const SANE_Device** list = nullptr;
  if (sane_get_devices(&list, SANE_TRUE) != SANE_STATUS_GOOD || !list) return;
  for (; *list; ++list) {
    const SANE_Device* d = *list;
    s.devices.push_back({d->name ? d->name : "", d->vendor ? d->vendor : "", d->model ? d->model : ""});
  }
}

void fillIdentity(TW_IDENTITY* id, const SaneDevice& d, std::size_t index) {
  std::memset(id, 0, sizeof(*id));
  id->Id = static_cast<TW_UINT32>(index + 1);
  id->Version.MajorNum = 1;
  id->ProtocolMajor = 1;
  id->ProtocolMinor = 9;
  id->SupportedGroups = DG_CONTROL | DG_IMAGE;
  dsm::CopyStr32(id->Manufacturer, d.vendor);
  dsm::CopyStr32(id->ProductFamily, d.model);
  dsm::CopyStr32(id->ProductName, d.name);
}

// The device whose name, cut to a product name's length, is `productName`.
int findDevice(const char* productName) {
  const SaneState& s = sane();
  for (std::size_t i = 0; i < s.devices.size(); ++i) {
    if (std::strncmp(productName, s.devices[i].name.c_str(), sizeof(TW_STR32) - 1) == 0 &&
        s.devices[i].name.size() <= sizeof(TW_STR32) - 1) {
      return static_cast<int>(i);
    }
  }
  // A longer device name travels cut; take it when the cut name is unique.
  int found = -1;
  for (std::size_t i = 0; i < s.devices.size(); ++i) {
    if (std::strncmp(productName, s.devices[i].name.c_str(), sizeof(TW_STR32) - 1) == 0) {
      if (found >= 0) return -1;
      found = static_cast<int>(i);
    }
  }
  return found;
}

// Device options --------------------------------------------------------------

const SANE_Option_Descriptor* findOption(const char* name, SANE_Int* index) {
  SaneState& s = sane();
  if (!s.handle) return nullptr;
  for (SANE_Int i = 1;; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(s.handle, i);
    if (!d) return nullptr;
    if (d->name && std::strcmp(d->name, name) == 0) {
      *index = i;
      return d;
    }
  }
}

bool settable(const SANE_Option_Descriptor* d) {
  return d && SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
}

bool setNumber(const char* name, double value) {
  SANE_Int index = 0;
  const SANE_Option_Descriptor* d = findOption(name, &index);
  if (!settable(d) || d->size != static_cast<SANE_Int>(sizeof(SANE_Word))) return false;
  SANE_Word w;
  if (d->type == SANE_TYPE_INT) {
    w = static_cast<SANE_Word>(std::lround(value));
  } else if (d->type == SANE_TYPE_FIXED) {
    w = SANE_FIX(value);
  } else if (d->type == SANE_TYPE_BOOL) {
    w = value != 0 ? SANE_TRUE : SANE_FALSE;
  } else {
    return false;
  }
  return sane_control_option(sane().handle, index, SANE_ACTION_SET_VALUE, &w, nullptr) == SANE_STATUS_GOOD;
}

bool setString(const char* name, const std::string& value) {
  SANE_Int index = 0;
  const SANE_Option_Descriptor* d = findOption(name, &index);
  if (!settable(d) || d->type != SANE_TYPE_STRING || d->size <= 0) return false;
  if (value.size() >= static_cast<std::size_t>(d->size)) return false;
  std::vector<char> buffer(static_cast<std::size_t>(d->size), 0);
  std::memcpy(buffer.data(), value.data(), value.size());
  return sane_control_option(sane().handle, index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr) ==
         SANE_STATUS_GOOD;
}

// The entries of a string option's list; empty when it has none.
std::vector<std::string> stringList(const char* name) {
  std::vector<std::string> out;
  SANE_Int index = 0;
  const SANE_Option_Descriptor* d = findOption(name, &index);
  if (!settable(d) || d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST)
    return out;
  for (const SANE_String_Const* p = d->constraint.string_list; p && *p; ++p) out.emplace_back(*p);
  return out;
}

bool hasEntry(const std::vector<std::string>& list, const char* value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isFeederSource(const std::string& entry) {
  const std::string l = lower(entry);
  return l.find("feeder") != std::string::npos || l.find("adf") != std::string::npos;
}

// Picks the scan source: the document feeder (duplex or not) or the flatbed.
bool selectSource(bool feeder, bool duplex) {
  const std::vector<std::string> sources = stringList(SANE_NAME_SCAN_SOURCE);
  if (sources.empty()) return !feeder && !duplex;  // a device with one source
  for (const std::string& e : sources) {
    const bool isDuplex = lower(e).find("duplex") != std::string::npos;
    if (isFeederSource(e) == (feeder || duplex) && isDuplex == duplex)
      return setString(SANE_NAME_SCAN_SOURCE, e);
  }
  return false;
}

// Sets an option given as text by a test or a set-up: numbers, yes/no, or text.
void setTextOption(const std::string& name, const std::string& value) {
  SANE_Int index = 0;
  const SANE_Option_Descriptor* d = findOption(name.c_str(), &index);
  if (!d) return;
  if (d->type == SANE_TYPE_STRING) {
    setString(name.c_str(), value);
  } else if (d->type == SANE_TYPE_BOOL) {
    setNumber(name.c_str(), value == "yes" || value == "1" || value == "true" ? 1 : 0);
  } else {
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (end && *end == 0) setNumber(name.c_str(), v);
  }
}

bool setPixelType(TW_UINT32 type) {
  const std::vector<std::string> modes = stringList(SANE_NAME_SCAN_MODE);
  if (modes.empty()) return false;
  const char* mode = nullptr;
  int depth = 8;
  if (type == TWPT_BW) {
    depth = 1;
    mode = hasEntry(modes, SANE_VALUE_SCAN_MODE_LINEART) ? SANE_VALUE_SCAN_MODE_LINEART
                                                         : SANE_VALUE_SCAN_MODE_GRAY;
  } else if (type == TWPT_GRAY) {
    mode = SANE_VALUE_SCAN_MODE_GRAY;
  } else if (type == TWPT_RGB) {
    mode = SANE_VALUE_SCAN_MODE_COLOR;
  } else {
    return false;
  }
  if (!hasEntry(modes, mode) || !setString(SANE_NAME_SCAN_MODE, mode)) return false;
  // Lineart modes have no depth option; elsewhere the depth must take.
  SANE_Int index = 0;
  const SANE_Option_Descriptor* d = findOption(SANE_NAME_BIT_DEPTH, &index);
  if (!settable(d)) return depth == 8 || std::strcmp(mode, SANE_VALUE_SCAN_MODE_LINEART) == 0;
  return setNumber(SANE_NAME_BIT_DEPTH, depth);
}

// Brightness and contrast arrive as -1000..1000 and go onto the option's range.
bool setLevel(const char* name, double value) {
  SANE_Int index = 0;
  const SANE_Option_Descriptor* d = findOption(name, &index);
  if (!settable(d)) return value == 0;
  if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
    const SANE_Range* r = d->constraint.range;
    const bool fixed = d->type == SANE_TYPE_FIXED;
    const double lo = fixed ? SANE_UNFIX(r->min) : r->min;
    const double hi = fixed ? SANE_UNFIX(r->max) : r->max;
    return setNumber(name, lo + (value + 1000.0) / 2000.0 * (hi - lo));
  }
  return setNumber(name, value / 10.0);  // percent, as most devices give it
}

double fix32(TW_UINT32 item) {
  const auto whole = static_cast<TW_INT16>(item & 0xFFFF);
  return whole + static_cast<double>(item >> 16) / 65536.0;
}

double currentResolution() {
  SaneState& s = sane();
  SANE_Int index = 0;
  const SANE_Option_Descriptor* d = findOption(SANE_NAME_SCAN_RESOLUTION, &index);
  if (d && SANE_OPTION_IS_ACTIVE(d->cap) && d->size == static_cast<SANE_Int>(sizeof(SANE_Word))) {
    SANE_Word w = 0;
    if (sane_control_option(s.handle, index, SANE_ACTION_GET_VALUE, &w, nullptr) == SANE_STATUS_GOOD) {
      return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : w;
    }
  }
  return s.resolution > 0 ? s.resolution : 72.0;
}

// Capabilities ----------------------------------------------------------------

TW_UINT16 setCapability(TW_UINT16 cap, TW_UINT32 item) {
  SaneState& s = sane();
  bool ok = false;
  switch (cap) {
    case ICAP_UNITS:
      ok = item == TWUN_INCHES;
      break;
    case ICAP_PIXELTYPE:
      ok = setPixelType(item);
      break;
    case ICAP_XRESOLUTION:
      ok = setNumber(SANE_NAME_SCAN_RESOLUTION, fix32(item));
      if (ok) s.resolution = fix32(item);
      break;
    case ICAP_YRESOLUTION: {
      SANE_Int index = 0;
      ok = findOption(SANE_NAME_SCAN_Y_RESOLUTION, &index)
               ? setNumber(SANE_NAME_SCAN_Y_RESOLUTION, fix32(item))
               : std::fabs(fix32(item) - currentResolution()) < 0.5;
      break;
    }
    case CAP_INDICATORS:
      ok = true;  // SANE shows no progress of its own
      break;
    case CAP_DUPLEXENABLED:
      ok = item == 0 || selectSource(true, true);
      if (ok && item != 0) s.feederSelected = true;
      s.duplex = ok && item != 0;
      break;
    case ICAP_BRIGHTNESS:
      ok = setLevel(SANE_NAME_BRIGHTNESS, fix32(item));
      break;
    case ICAP_CONTRAST:
      ok = setLevel(SANE_NAME_CONTRAST, fix32(item));
      break;
    case ICAP_XFERMECH:
      ok = item == TWSX_NATIVE;
      break;
    case CAP_FEEDERENABLED:
      // Duplex is chosen before the feeder is switched on: switching it on
      // keeps the duplex source rather than falling back to one side.
      ok = selectSource(item != 0, item != 0 && s.duplex);
      if (ok) s.feeder = s.feederSelected = item != 0;
      break;
    case CAP_XFERCOUNT:
      // -1 (no limit) may arrive as a 16-bit or a 32-bit value.
      s.xferCount = (item == 0xFFFFu || item == 0xFFFFFFFFu) ? -1 : static_cast<TW_INT32>(item);
      ok = s.xferCount != 0;
      break;
    default:
      return Fail(TWCC_BADCAP);
  }
  return ok ? Succeed() : Fail(TWCC_BADVALUE);
}

TW_UINT16 capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  SaneState& s = sane();
  if (!cap) return Fail(TWCC_BADVALUE);
  if (msg == MSG_SET) {
    if (cap->ConType != TWON_ONEVALUE || !cap->hContainer) return Fail(TWCC_BADVALUE);
    auto* one = static_cast<TW_ONEVALUE*>(gmLock(cap->hContainer));
    if (!one) return Fail(TWCC_BADVALUE);
    const TW_UINT32 item = one->Item;
    gmUnlock(cap->hContainer);
    return setCapability(cap->Cap, item);
  }
  if (msg != MSG_GET && msg != MSG_GETCURRENT) return Fail(TWCC_BADPROTOCOL);
  TW_UINT16 type = TWTY_BOOL;
  TW_UINT32 item = 0;
  if (cap->Cap == CAP_FEEDERENABLED) {
    item = s.feeder ? 1 : 0;
  } else if (cap->Cap == CAP_FEEDERLOADED) {
    // Only a scan attempt can tell; a failed start of the next page says empty.
    item = s.feederEmpty ? 0 : 1;
  } else if (cap->Cap == CAP_XFERCOUNT) {
    type = TWTY_INT16;
    item = static_cast<TW_UINT32>(s.xferCount);
  } else {
    return Fail(TWCC_BADCAP);
  }
  GmHandle h = gmAlloc(GM_MOVEABLE | GM_ZEROINIT, sizeof(TW_ONEVALUE));
  if (!h) return Fail(TWCC_LOWMEMORY);
  auto* one = static_cast<TW_ONEVALUE*>(gmLock(h));
  one->ItemType = type;
  one->Item = item;
  gmUnlock(h);
  cap->ConType = TWON_ONEVALUE;
  cap->hContainer = h;
  return Succeed();
}

// Scanning --------------------------------------------------------------------

TW_UINT16 statusFailure(SANE_Status status) {
  if (status == SANE_STATUS_NO_MEM) return Fail(TWCC_LOWMEMORY);
  return Fail(TWCC_OPERATIONERROR);
}

// Reads the frame sane_start began into `data`; the status of the last read.
SANE_Status readFrame(std::vector<std::uint8_t>* data) {
  SaneState& s = sane();
  std::uint8_t buffer[32768];
  for (;;) {
    SANE_Int got = 0;
    const SANE_Status status = sane_read(s.handle, buffer, static_cast<SANE_Int>(sizeof(buffer)), &got);
    if (got > 0) data->insert(data->end(), buffer, buffer + got);
    if (status == SANE_STATUS_EOF) return SANE_STATUS_GOOD;
    if (status != SANE_STATUS_GOOD) return status;
  }
}

SANE_Status startPage() {
  SaneState& s = sane();
  if (s.started) {
    s.started = false;
    return s.startStatus;
  }
  return sane_start(s.handle);
}

// Switches a device whose feeder is selected to its flatbed source for a
// job of one page; false when it has none.
bool useFlatbed() {
  SaneState& s = sane();
  sane_cancel(s.handle);
  if (!selectSource(false, false)) return false;
  s.feederSelected = s.duplex = false;
  s.feeder = false;
  s.feederEmpty = true;
  return true;
}

TW_UINT16 nativeTransfer(TW_HANDLE* out) {
  SaneState& s = sane();
  if (!out) return Fail(TWCC_BADVALUE);
  *out = nullptr;
  if (!s.transferring) return Fail(TWCC_SEQERROR);
  ++s.transferred;

  // One page: a single gray or RGB frame, or three frames (red, green, blue).
  std::vector<std::uint8_t> planes[3];
  SANE_Parameters p{};
  bool planar = false;
  SANE_Status status = startPage();
  // A feeder with nothing in it at the job's first page: a driver then scans
  // the glass, so a device with a flatbed gives that one page instead.
  if (status == SANE_STATUS_NO_DOCS && s.transferred == 1 && s.feederSelected && useFlatbed())
    status = sane_start(s.handle);
  for (;;) {
    if (status == SANE_STATUS_GOOD) status = sane_get_parameters(s.handle, &p);
    std::vector<std::uint8_t> frame;
    if (status == SANE_STATUS_GOOD) status = readFrame(&frame);
    if (status != SANE_STATUS_GOOD) {
      sane_cancel(s.handle);
      if (status == SANE_STATUS_NO_DOCS) s.feederEmpty = true;
      if (status == SANE_STATUS_CANCELLED) {
        Succeed();
        return TWRC_CANCEL;
      }
      return statusFailure(status);
    }
    int plane = 0;
    if (p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE) {
      planar = true;
      plane = p.format == SANE_FRAME_RED ? 0 : (p.format == SANE_FRAME_GREEN ? 1 : 2);
    }
    planes[plane] = std::move(frame);
    if (p.last_frame) break;
    status = sane_start(s.handle);
  }
  if (!s.feeder) sane_cancel(s.handle);  // a flatbed job is one page

  dsm::RawFrame raw;
  raw.color = planar || p.format == SANE_FRAME_RGB;
  raw.planar = planar;
  raw.depth = p.depth;
  raw.width = p.pixels_per_line;
  raw.bytesPerLine = p.bytes_per_line;
  // A hand scanner does not know its height before the end.
  raw.lines =
      p.lines >= 0
          ? p.lines
          : static_cast<int>(planes[0].size() / static_cast<std::size_t>(std::max(1, p.bytes_per_line)));
  raw.planeBytes = planes[0].size();
  for (int i = 0; i < 3; ++i) {
    raw.planes[i] = planes[i].empty() ? nullptr : planes[i].data();
    if (planar) raw.planeBytes = std::min(raw.planeBytes, planes[i].size());
  }
  GmHandle dib = dsm::PackDib(raw, currentResolution());
  if (!dib) return Fail(TWCC_OPERATIONERROR);
  *out = dib;
  Succeed();
  return TWRC_XFERDONE;
}

TW_UINT16 pendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS* pending) {
  SaneState& s = sane();
  if (!pending) return Fail(TWCC_BADVALUE);
  if (!s.transferring) return Fail(TWCC_SEQERROR);
  pending->EOJ = 0;
  pending->Count = 0;
  if (msg == MSG_ENDXFER) {
    if (s.feeder && (s.xferCount < 0 || s.transferred < s.xferCount)) {
      // Start the next page now: SANE tells an empty feeder only this way.
      s.startStatus = sane_start(s.handle);
      s.started = s.startStatus != SANE_STATUS_NO_DOCS;
      if (s.started) pending->Count = 0xFFFF;
      if (!s.started) s.feederEmpty = true;
    }
  } else if (msg != MSG_RESET) {
    return Fail(TWCC_BADPROTOCOL);
  }
  if (pending->Count == 0) {
    sane_cancel(s.handle);
    s.started = false;
    s.transferring = false;
  }
  return Succeed();
}

TW_UINT16 userInterface(TW_UINT16 msg, TW_USERINTERFACE* ui) {
  SaneState& s = sane();
  if (!ui) return Fail(TWCC_BADVALUE);
  if (msg == MSG_ENABLEDS) {
    if (s.enabled) return Fail(TWCC_SEQERROR);
    // SANE devices have no dialog of their own: ShowUI is ignored.
    for (const auto& o : s.deviceOptions) setTextOption(o.first, o.second);
    s.enabled = true;
    s.xferReadySent = s.closeRequestSent = s.transferring = s.started = false;
    s.feederEmpty = false;
    s.transferred = 0;
    return Succeed();
  }
  if (msg == MSG_DISABLEDS) {
    if (!s.enabled) return Fail(TWCC_SEQERROR);
    sane_cancel(s.handle);
    s.enabled = s.transferring = s.started = false;
    return Succeed();
  }
  return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 processEvent(TW_EVENT* event) {
  SaneState& s = sane();
  if (!event) return Fail(TWCC_BADVALUE);
  event->TWMessage = MSG_NULL;
  if (!s.enabled) return TWRC_NOTDSEVENT;
  if (!s.xferReadySent) {
    s.xferReadySent = s.transferring = true;
    event->TWMessage = MSG_XFERREADY;
    return TWRC_DSEVENT;
  }
  if (!s.transferring && !s.closeRequestSent) {
    s.closeRequestSent = true;
    event->TWMessage = MSG_CLOSEDSREQ;
    return TWRC_DSEVENT;
  }
  return TWRC_NOTDSEVENT;
}

TW_UINT16 identity(TW_UINT16 msg, TW_IDENTITY* id) {
  SaneState& s = sane();
  if (!id) return Fail(TWCC_BADVALUE);
  switch (msg) {
    case MSG_GETDEFAULT:
      // The first device SANE lists stands for the default.
      if (s.devices.empty()) listDevices();
      if (s.devices.empty()) return Fail(TWCC_NODS);
      fillIdentity(id, s.devices[0], 0);
      return Succeed();
    case MSG_GETFIRST:
      listDevices();
      s.nextIndex = 0;
      [[fallthrough]];
    case MSG_GETNEXT:
      if (s.nextIndex >= s.devices.size()) {
        Succeed();
        return TWRC_ENDOFLIST;
      }
      fillIdentity(id, s.devices[s.nextIndex], s.nextIndex);
      ++s.nextIndex;
      return Succeed();
    case MSG_OPENDS: {
      if (s.handle) return Fail(TWCC_SEQERROR);
      if (s.devices.empty()) listDevices();
      const int index = id->ProductName[0] ? findDevice(id->ProductName) : (s.devices.empty() ? -1 : 0);
      if (index < 0) return Fail(TWCC_NODS);
      const SaneDevice& d = s.devices[static_cast<std::size_t>(index)];
      if (sane_open(d.name.c_str(), &s.handle) != SANE_STATUS_GOOD) {
        s.handle = nullptr;
        return Fail(TWCC_BUMMER);
      }
      fillIdentity(id, d, static_cast<std::size_t>(index));
      s.xferCount = -1;
      s.feeder = s.feederSelected = s.duplex = false;
      s.resolution = 0;
      return Succeed();
    }
    case MSG_CLOSEDS:
      if (!s.handle || s.enabled) return Fail(TWCC_SEQERROR);
      sane_close(s.handle);
      s.handle = nullptr;
      return Succeed();
    default:
      return Fail(TWCC_BADPROTOCOL);
  }
}

}  // namespace

namespace dsm {

bool SaneOpenManager() {
  sane().devices.clear();
  return startSane();
}

void SaneCloseManager() { closeDevice(); }

bool SaneSourceOpen() { return sane().handle != nullptr; }

bool SaneHasDevices() {
  if (!startSane()) return false;
  listDevices();
  return !sane().devices.empty();
}

TW_UINT16 SaneEntry(TW_IDENTITY* /*dest*/, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  SaneState& s = sane();
  if (dg == DG_CONTROL && dat == DAT_IDENTITY) return identity(msg, static_cast<TW_IDENTITY*>(data));
  if (!s.handle) return Fail(TWCC_SEQERROR);
  static const SourceCalls calls = {capability, userInterface, processEvent, nativeTransfer,
                                    pendingTransfers};
  return RouteSourceCall(calls, dg, dat, msg, data);
}

}  // namespace dsm

void dsmSaneSetDeviceOptions(const std::vector<std::pair<std::string, std::string>>& options) {
  sane().deviceOptions = options;
}
