// Scanner source-manager layer: the TWAIN 1.9 structures and constants the
// program's scanning code uses, and one entry point that takes the usual
// (origin, destination, group, data type, message, data) calls.
//
// On Windows a source-manager DLL answers these calls. Here a backend of our
// own does, chosen by dsmSetBackend() or by the environment variable
// LANTERN_TWAIN_BACKEND ("none", "fake" or "sane"):
//   - none: behaves like a machine without a source manager (dsmLoad fails);
//   - fake: a scriptable source manager for tests (dsmFakeSetSources,
//     dsmFakeSetScript);
//   - sane: the scanners SANE finds, when the program was built with libsane.
// With the variable unset, SANE is used when it was built in and finds at least
// one device, else none.
//
// What a source does between MSG_ENABLEDS and MSG_DISABLEDS: there is no window
// message loop, so the caller polls DG_CONTROL / DAT_EVENT / MSG_PROCESSEVENT
// (pEvent may be null). A source with an image ready answers TWRC_DSEVENT with
// MSG_XFERREADY; one that has nothing more to give answers TWRC_DSEVENT with
// MSG_CLOSEDSREQ; otherwise TWRC_NOTDSEVENT. Native transfers
// (DG_IMAGE / DAT_IMAGENATIVEXFER / MSG_GET, data = TW_HANDLE*) hand over a
// bottom-up packed DIB in a gmAlloc block that the caller frees. After each
// transfer DG_CONTROL / DAT_PENDINGXFERS / MSG_ENDXFER gives the number of
// images still pending (0xFFFF: unknown, more may come).
// Everything runs on the calling thread; the layer keeps one global state and
// holds no lock, as the program calls it from the GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef std::int8_t TW_INT8;
typedef std::int16_t TW_INT16;
typedef std::int32_t TW_INT32;
typedef std::uint8_t TW_UINT8;
typedef std::uint16_t TW_UINT16;
typedef std::uint32_t TW_UINT32;
typedef std::uint16_t TW_BOOL;
typedef void* TW_HANDLE;
typedef void* TW_MEMREF;
typedef char TW_STR32[34];
typedef char TW_STR255[256];

struct TW_FIX32 {
  TW_INT16 Whole;
  TW_UINT16 Frac;
};

struct TW_VERSION {
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;
  TW_UINT16 Country;
  TW_STR32 Info;
};

struct TW_IDENTITY {
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
};

struct TW_CAPABILITY {
  TW_UINT16 Cap;
  TW_UINT16 ConType;
  TW_HANDLE hContainer;
};

struct TW_ONEVALUE {
  TW_UINT16 ItemType;
  TW_UINT32 Item;
};

struct TW_USERINTERFACE {
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  TW_HANDLE hParent;
};

struct TW_EVENT {
  TW_MEMREF pEvent;
  TW_UINT16 TWMessage;
};

struct TW_PENDINGXFERS {
  TW_UINT16 Count;
  TW_UINT32 EOJ;
};

struct TW_STATUS {
  TW_UINT16 ConditionCode;
  TW_UINT16 Reserved;
};

// Data groups.
enum : TW_UINT32 { DG_CONTROL = 0x0001, DG_IMAGE = 0x0002 };

// Data argument types.
enum : TW_UINT16 {
  DAT_NULL = 0x0000,
  DAT_CAPABILITY = 0x0001,
  DAT_EVENT = 0x0002,
  DAT_IDENTITY = 0x0003,
  DAT_PARENT = 0x0004,
  DAT_PENDINGXFERS = 0x0005,
  DAT_STATUS = 0x0008,
  DAT_USERINTERFACE = 0x0009,
  DAT_IMAGENATIVEXFER = 0x0104,
};

// Messages.
enum : TW_UINT16 {
  MSG_NULL = 0x0000,
  MSG_GET = 0x0001,
  MSG_GETCURRENT = 0x0002,
  MSG_GETDEFAULT = 0x0003,
  MSG_GETFIRST = 0x0004,
  MSG_GETNEXT = 0x0005,
  MSG_SET = 0x0006,
  MSG_RESET = 0x0007,
  MSG_XFERREADY = 0x0101,
  MSG_CLOSEDSREQ = 0x0102,
  MSG_CLOSEDSOK = 0x0103,
  MSG_OPENDSM = 0x0301,
  MSG_CLOSEDSM = 0x0302,
  MSG_OPENDS = 0x0401,
  MSG_CLOSEDS = 0x0402,
  MSG_DISABLEDS = 0x0501,
  MSG_ENABLEDS = 0x0502,
  MSG_PROCESSEVENT = 0x0601,
  MSG_ENDXFER = 0x0701,
};

// Return codes.
enum : TW_UINT16 {
  TWRC_SUCCESS = 0,
  TWRC_FAILURE = 1,
  TWRC_CHECKSTATUS = 2,
  TWRC_CANCEL = 3,
  TWRC_DSEVENT = 4,
  TWRC_NOTDSEVENT = 5,
  TWRC_XFERDONE = 6,
  TWRC_ENDOFLIST = 7,
};

// Condition codes (DAT_STATUS).
enum : TW_UINT16 {
  TWCC_SUCCESS = 0,
  TWCC_BUMMER = 1,
  TWCC_LOWMEMORY = 2,
  TWCC_NODS = 3,
  TWCC_OPERATIONERROR = 5,
  TWCC_BADCAP = 6,
  TWCC_BADPROTOCOL = 9,
  TWCC_BADVALUE = 10,
  TWCC_SEQERROR = 11,
  TWCC_BADDEST = 12,
};

// Containers and item types.
enum : TW_UINT16 { TWON_ONEVALUE = 5 };
enum : TW_UINT16 { TWON_DONTCARE16 = 0xFFFF };
enum : TW_UINT16 {
  TWTY_INT8 = 0x0000,
  TWTY_INT16 = 0x0001,
  TWTY_INT32 = 0x0002,
  TWTY_UINT8 = 0x0003,
  TWTY_UINT16 = 0x0004,
  TWTY_UINT32 = 0x0005,
  TWTY_BOOL = 0x0006,
  TWTY_FIX32 = 0x0007,
};

// Capabilities.
enum : TW_UINT16 {
  CAP_XFERCOUNT = 0x0001,
  ICAP_PIXELTYPE = 0x0101,
  ICAP_UNITS = 0x0102,
  ICAP_XFERMECH = 0x0103,
  CAP_FEEDERENABLED = 0x1002,
  CAP_FEEDERLOADED = 0x1003,
  CAP_INDICATORS = 0x100b,
  CAP_DUPLEXENABLED = 0x1013,
  ICAP_BRIGHTNESS = 0x1101,
  ICAP_CONTRAST = 0x1103,
  ICAP_XRESOLUTION = 0x1118,
  ICAP_YRESOLUTION = 0x1119,
};

// Capability values.
enum : TW_UINT16 { TWPT_BW = 0, TWPT_GRAY = 1, TWPT_RGB = 2 };
enum : TW_UINT16 { TWUN_INCHES = 0 };
enum : TW_UINT16 { TWSX_NATIVE = 0 };

enum class DsmBackend { None, Fake, Sane };

// True when the program was built with libsane.
bool dsmSaneBuiltIn();

// Chooses the backend; resets the source manager (closed, no source open) and
// forgets the cached answer of dsmLoad.
void dsmSetBackend(DsmBackend backend);

// The backend in use: the one set by dsmSetBackend, else the one named by
// LANTERN_TWAIN_BACKEND, else SANE when it is built in and finds a device (the
// device search runs once per process: it can take seconds), else none.
DsmBackend dsmBackend();

// True when a source manager can be loaded. The answer is kept until the next
// dsmSetBackend, as a loaded DLL would stay loaded.
bool dsmLoad();

// The source manager's entry. Returns a TWRC_* code; the condition code of a
// failure is read with DG_CONTROL / DAT_STATUS / MSG_GET. Without a loaded
// source manager every call fails with TWRC_FAILURE.
TW_UINT16 dsmEntry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                   TW_MEMREF data);

// Fake backend: the sources it offers (product names) and the index of the
// default one (-1: no default). Also closes the source manager.
void dsmFakeSetSources(const std::vector<std::string>& productNames, int defaultIndex);

// Whether the source manager is open right now (after MSG_OPENDSM).
bool dsmIsOpen();

// Fake backend: what its sources do once opened. One script serves every fake
// source; dsmFakeSetScript replaces it and clears the log of capabilities.
struct DsmFakePage {
  // What the native transfer of this page answers: TWRC_XFERDONE hands `dib`
  // over; TWRC_CANCEL and TWRC_FAILURE hand nothing. The page is used up
  // either way.
  TW_UINT16 result = TWRC_XFERDONE;
  std::vector<std::uint8_t> dib;  // packed DIB (header, colour table, bits)
};

struct DsmFakeScript {
  std::vector<DsmFakePage> pages;      // the pages waiting in the source, in order
  std::vector<TW_UINT16> refusedCaps;  // capabilities whose MSG_SET and MSG_GET fail
  bool refuseOpen = false;             // MSG_OPENDS fails with TWCC_BUMMER
  bool refuseEnable = false;           // MSG_ENABLEDS fails with TWCC_BUMMER
  // True: MSG_ENDXFER counts the pages still to come (at most CAP_XFERCOUNT).
  // False: it answers 0xFFFF (unknown) while pages remain, like a feeder that
  // cannot see its tray; CAP_FEEDERLOADED still tells.
  bool countPending = true;
};

// One MSG_SET of a capability as the fake source received it.
struct DsmFakeCapSet {
  TW_UINT16 cap;
  TW_UINT16 itemType;
  TW_UINT32 item;
};

void dsmFakeSetScript(const DsmFakeScript& script);

// Every capability set since the last dsmFakeSetScript, accepted or not.
std::vector<DsmFakeCapSet> dsmFakeCapabilityLog();

// Pages of the script not yet transferred.
std::size_t dsmFakePagesLeft();

// The ShowUI value of the last MSG_ENABLEDS.
TW_UINT16 dsmFakeLastShowUI();

// SANE backend: device options (by their SANE names, values as text: a number,
// "yes"/"no" or a list entry) set each time a source is enabled, after the
// settings sent as capabilities. Lets tests pick the
// test device's picture or error behaviour; an empty list clears them.
void dsmSaneSetDeviceOptions(const std::vector<std::pair<std::string, std::string>>& options);
