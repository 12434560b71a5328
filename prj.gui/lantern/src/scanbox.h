// ScanBox: the program's own small scanner client over the source-manager
// layer (twain_dsm.h), with a plain C-style interface.
//
// Calling order (the scanning dialog's):
//   ScanBoxContext* box = ScanBoxCreate(nullptr);
//   ScanBoxSetAppIdentity(box, 1, 1, 2, 2, "1.0", "packager", "", "");
//   n = ScanBoxSourceCount(box); name = ScanBoxSourceName(box, i);   // listing
//   ScanBoxSetTransferMechanism / SetResolution / SetBrightnessContrast /
//   SetDuplex / SelectSource / SetImageCallback                       // settings
//   ScanBoxAcquire(box, -1, TWPT_GRAY, 1);   // returns when the job has ended
//   ScanBoxLastErrorCode(box);
//   ScanBoxClose(box); ScanBoxDestroy(box);
//
// Conventions:
//   - Every function takes the context first and accepts a null context, then
//     doing nothing (results: 0, false or null).
//   - Settings are stored in the context and sent to the source as
//     capabilities by the next ScanBoxAcquire.
//   - Errors leave a code and a text in the context (ScanBoxLastErrorCode,
//     ScanBoxLastErrorMessage); the start of every acquisition clears them:
//       10  "Cannot open DS Manager (TWAIN-code=%d)"
//       10  "Cannot open '%s', source not available in System"
//       10  "Cannot open default source. No sources available"
//       10  "Cannot open '%s' (TWAIN-code=%d)"
//       21  "Failed to set inches"                (the job goes on)
//       101 "Cannot enable source (TWAIN-code=%d)"
//       101 "An error in image transferring (TWAIN-code=%d)"
//       107 "User cancelled scan job"
//       108 "User callback reject dib"
//       108 "Unknow exception"
//   - Everything runs on the thread that created the context (the GUI thread).
//     There is no window message loop: while images are wanted, the
//     acquisition runs the thread's Qt events (QCoreApplication::processEvents)
//     and polls the source for its events. Handlers that run meanwhile may
//     call ScanBoxClose, never ScanBoxDestroy.
//   - Window handles are opaque tokens; the hidden window is a dummy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "global_memory.h"
#include "twain_dsm.h"

typedef void* ScanBoxWindow;

struct ScanBoxContext;

// Called once per received image with a global memory handle of a packed
// bottom-up DIB (40-byte header, colour table, pixel rows). Non-zero accepts
// the image: the callee then owns the handle and frees it with gmFree. Zero
// refuses it and ends the job (error 108; the handle is freed by ScanBox).
typedef int (*ScanBoxImageCallback)(ScanBoxContext* context, GmHandle dib, void* user);

// One context: its fields are read by the module only; callers use the
// functions below.
struct ScanBoxContext {
  ScanBoxWindow ownerWindow = nullptr;
  ScanBoxImageCallback imageCallback = nullptr;
  void* userPointer = nullptr;
  TW_IDENTITY appIdentity{};
  TW_IDENTITY sourceIdentity{};  // ProductName names the wanted source; empty: the default
  int transferMechanism = TWSX_NATIVE;
  TW_UINT16 resolution = 150;
  int indicators = 1;
  int duplex = 0;
  int imagesWanted = 0;  // -1: as many as the source delivers
  int jobEnded = 0;
  float scanArea[4] = {0, 0, 0, 0};  // left, top, right, bottom; never sent
  int brightness = 0;                // -1000..1000
  int contrast = 0;                  // -1000..1000
  int feeder = 0;
  ScanBoxWindow hiddenWindow = nullptr;
  int managerOpen = 0;
  int sourceOpen = 0;
  int sourceEnabled = 0;
  int imagesReceived = 0;
  int lastErrorCode = 0;
  std::string lastErrorMessage;
  std::vector<std::string> sourceNames;
  TW_IDENTITY defaultSource{};
};

// Context and settings -------------------------------------------------------

// A new context with the defaults (resolution 150, indicators on, native
// transfer, everything else zero). `owner` may be null. Free with
// ScanBoxDestroy.
ScanBoxContext* ScanBoxCreate(ScanBoxWindow owner);

// Closes the source manager (and with it the source) and frees the context.
// Never call it while ScanBoxAcquire of the same context runs.
void ScanBoxDestroy(ScanBoxContext* context);

// The identity announced to the source manager: Id 0, the version numbers as
// given, the texts cut to 33 characters (a null text leaves its field as it
// was), protocol 1.9, groups DG_CONTROL | DG_IMAGE.
void ScanBoxSetAppIdentity(ScanBoxContext* context, TW_UINT16 major, TW_UINT16 minor, TW_UINT16 language,
                           TW_UINT16 country, const char* info, const char* manufacturer, const char* family,
                           const char* product);

// Closes an open source, then names the source the next acquisition opens
// (cut to 33 characters). Empty or null: the default source.
void ScanBoxSelectSource(ScanBoxContext* context, const char* name);

// Store one setting each and return the context. Only native transfers (0)
// are carried out; another mechanism ends the job at its first image with
// result 0.
ScanBoxContext* ScanBoxSetTransferMechanism(ScanBoxContext* context, int mechanism);
ScanBoxContext* ScanBoxSetResolution(ScanBoxContext* context, TW_UINT16 dpi);
ScanBoxContext* ScanBoxSetImageCallback(ScanBoxContext* context, ScanBoxImageCallback callback, void* user);
ScanBoxContext* ScanBoxSetDuplex(ScanBoxContext* context, int duplex);

// Stores both values only when both lie in -1000..1000; otherwise neither.
void ScanBoxSetBrightnessContrast(ScanBoxContext* context, int brightness, int contrast);

// The last error code (0: none; 0 for a null context) and its text ("" for a
// null context).
int ScanBoxLastErrorCode(const ScanBoxContext* context);
const char* ScanBoxLastErrorMessage(const ScanBoxContext* context);

// Makes `code` and the printf-formatted message the last error. Messages are
// cut to 1023 bytes. A null context is ignored.
void ScanBoxSetError(ScanBoxContext* context, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The source manager's entry: loads the manager on first use and keeps it;
// TWRC_FAILURE on every call when none can be loaded.
TW_UINT16 ScanBoxDsmEntry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                          TW_MEMREF data);

// `x` as the 32 bits of a TW_FIX32: v = x * 65536 rounded half away from zero;
// Whole (v >> 16) in the low 16 bits, Frac (v & 0xFFFF) in the high 16 bits.
// 300.0 -> Whole 300, Frac 0; -0.5 -> Whole -1, Frac 0x8000.
TW_UINT32 ScanBoxToFix32(float x);

// Acquisition ----------------------------------------------------------------

// Flags of ScanBoxAcquire.
enum : TW_UINT32 {
  SCANBOX_FEEDER = 1,      // take up to `count` images and enable the feeder; without it one image
  SCANBOX_SHOW_UI = 2,     // show the source's own dialog (sources without one ignore it)
  SCANBOX_INDICATORS = 4,  // progress indicators
};

// Runs one scan job: opens manager and source (unless the source is open),
// sends the settings as capabilities (ICAP_UNITS, ICAP_PIXELTYPE, resolution,
// CAP_INDICATORS, CAP_DUPLEXENABLED, ICAP_BRIGHTNESS, ICAP_CONTRAST,
// ICAP_XFERMECH, CAP_FEEDERENABLED, CAP_XFERCOUNT; refusals are ignored but for
// the units, error 21), enables the source and hands each image to the
// callback until the job ends. `count`: images wanted, -1 for as many as the
// source gives; 0 or below -1 returns 1 at once without opening anything.
// `pixelType`: TWPT_BW, TWPT_GRAY or TWPT_RGB.
// Returns 1 when the job ran to its end, 0 on failure (null context, manager
// or source not opened, enabling refused, a transfer cancelled or failed, an
// image refused by the callback or an exception from it). Images delivered
// before a failure stay delivered. A source the caller had opened stays open;
// otherwise source and manager are closed again.
int ScanBoxAcquire(ScanBoxContext* context, int count, TW_UINT16 pixelType, TW_UINT32 flags);

// During a job: stop after the images received so far. After a job has
// ended: close source and manager.
void ScanBoxClose(ScanBoxContext* context);

// Number of sources, listed afresh; 0 when the manager cannot be opened.
int ScanBoxSourceCount(ScanBoxContext* context);

// Product name of source `index` from a fresh listing; for -1 the default
// source's; null for another negative index, an index past the list, or when
// the manager cannot be opened. The text lives in the context until the next
// listing.
const char* ScanBoxSourceName(ScanBoxContext* context, int index);

// Manager and source states; each does nothing when its state is reached.
bool ScanBoxOpenManager(ScanBoxContext* context);
void ScanBoxCloseManager(ScanBoxContext* context);
bool ScanBoxOpenSource(ScanBoxContext* context);
void ScanBoxCloseSource(ScanBoxContext* context);
bool ScanBoxEnableSource(ScanBoxContext* context, TW_UINT16 showUI);
void ScanBoxDisableSource(ScanBoxContext* context);
bool ScanBoxGetDefaultSource(ScanBoxContext* context, TW_IDENTITY* out);
// Lists the product names into `out`; emptied again when the listing failed.
int ScanBoxListSources(ScanBoxContext* context, std::vector<std::string>* out);
// True when the wanted source's product name is listed, exactly.
bool ScanBoxFindSource(ScanBoxContext* context);

// Steps of the job, callable alone ----------------------------------------------

// 1 when images wanted is -1, else images wanted - images received.
int ScanBoxImagesStillWanted(const ScanBoxContext* context);

// A 1-bit DIB whose colour table entry 1 is black gets inverted bits and the
// table (black, white): the same picture, with a set bit meaning white. Other
// DIBs, and ones whose sizes do not fit the handle, are left alone.
void ScanBoxNormalizeBitonalDib(GmHandle dib);

// Capabilities sent by the acquisition; true (or TWRC_SUCCESS) when the source
// accepted them. ScanBoxFeederEmpty: true when CAP_FEEDERLOADED reads 0.
TW_UINT16 ScanBoxSetCapUInt16(ScanBoxContext* context, TW_UINT16 cap, TW_UINT16 value);
bool ScanBoxApplyPixelType(ScanBoxContext* context, TW_UINT16 pixelType);
bool ScanBoxApplyResolution(ScanBoxContext* context);
bool ScanBoxApplyIndicators(ScanBoxContext* context);
bool ScanBoxApplyDuplex(ScanBoxContext* context);
bool ScanBoxApplyBrightness(ScanBoxContext* context);
bool ScanBoxApplyContrast(ScanBoxContext* context);
bool ScanBoxApplyTransferMechanism(ScanBoxContext* context);
bool ScanBoxApplyFeeder(ScanBoxContext* context);
bool ScanBoxApplyTransferCount(ScanBoxContext* context);
bool ScanBoxFeederEmpty(ScanBoxContext* context);
