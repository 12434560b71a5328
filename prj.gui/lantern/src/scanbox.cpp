// ScanBox: manager, source and enable states, the capabilities of a scan job,
// and the job itself: poll the source, transfer each image natively, check and
// normalise it, and hand it to the caller.
#include "scanbox.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// The hidden window's stand-in: the manager and the sources only pass it on.
char hiddenWindowToken;

// Zeroes the whole field, then copies at most one byte less than its size, so the last byte always
// stays a terminator and a long name is cut short; a null text leaves the field empty.
void copyStr32(TW_STR32 dst, const char* text) {
  std::memset(dst, 0, sizeof(TW_STR32));
  if (text) std::strncpy(dst, text, sizeof(TW_STR32) - 1);
}

// Messages for the source go to the identity that was filled in when it was chosen or opened.
TW_UINT16 toSource(ScanBoxContext* c, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  return ScanBoxDsmEntry(&c->appIdentity, &c->sourceIdentity, dg, dat, msg, data);
}

// A null destination addresses the manager itself, which handles opening, closing and the source
// list.
TW_UINT16 toManager(ScanBoxContext* c, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  return ScanBoxDsmEntry(&c->appIdentity, nullptr, dg, dat, msg, data);
}

// One capability message with a TW_ONEVALUE container in global memory; the
// container is freed with the object.
class TwainOneValue {
 public:
  // Allocates a zeroed container, keeps it locked and stamps the item type, so setItem and item
  // work at once; if allocation fails, every accessor does nothing and set reports failure.
  TwainOneValue(TW_UINT16 cap, TW_UINT16 itemType) : itemType_(itemType) {
    cap_.Cap = cap;
    cap_.ConType = TWON_ONEVALUE;
    cap_.hContainer = gmAlloc(GM_MOVEABLE | GM_ZEROINIT, sizeof(TW_ONEVALUE));
    lock();
    if (one_) one_->ItemType = itemType_;
  }
  // Frees whatever container is held at the time, whether this object allocated it or the source
  // handed it over.
  ~TwainOneValue() { release(); }
  TwainOneValue(const TwainOneValue&) = delete;
  TwainOneValue& operator=(const TwainOneValue&) = delete;

  void setItem(TW_UINT32 value) {
    if (one_) one_->Item = value;
  }
  TW_UINT32 item() const { return one_ ? one_->Item : 0; }

  // MSG_SET; on success the container is locked again.
  TW_UINT16 set(ScanBoxContext* c) {
    // The container is unlocked while the source reads it and locked again only after a success;
    // after a failure one_ stays null, so item reads 0.
    if (!cap_.hContainer) return TWRC_FAILURE;
    unlock();
    const TW_UINT16 rc = toSource(c, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap_);
    if (rc == TWRC_SUCCESS) {
      lock();
      if (one_) one_->ItemType = itemType_;
    }
    return rc;
  }

  // MSG_GET: the source hands over a new container, which this object owns.
  TW_UINT16 get(ScanBoxContext* c) {
    // Any container held is freed first, because the source allocates the reply and overwrites
    // hContainer.
    release();
    const TW_UINT16 rc = toSource(c, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap_);
    if (rc == TWRC_SUCCESS) {
      // A container too small for a TW_ONEVALUE is not read.
      if (cap_.ConType == TWON_ONEVALUE && gmSize(cap_.hContainer) >= sizeof(TW_ONEVALUE)) {
        lock();
      } else {
        // A container of another type stays in hContainer unlocked and is freed later by release.
        return TWRC_FAILURE;
      }
    } else {
      cap_.hContainer = nullptr;  // nothing was handed over
    }
    return rc;
  }

 private:
  // Locks at most once: with one_ already set the pointer is kept, so lock and unlock calls need
  // not pair up.
  void lock() {
    if (!one_ && cap_.hContainer) one_ = static_cast<TW_ONEVALUE*>(gmLock(cap_.hContainer));
  }
  void unlock() {
    if (one_) gmUnlock(cap_.hContainer);
    one_ = nullptr;
  }
  // Unlocks before freeing and then clears the handle, so a later release or the destructor frees
  // nothing twice.
  void release() {
    unlock();
    if (cap_.hContainer) gmFree(cap_.hContainer);
    cap_.hContainer = nullptr;
  }

  TW_CAPABILITY cap_{};
  TW_ONEVALUE* one_ = nullptr;
  TW_UINT16 itemType_;
};

// Builds, fills and sends one TW_ONEVALUE; the container is freed when `one` leaves scope,
// whatever the result.
bool sendOne(ScanBoxContext* c, TW_UINT16 cap, TW_UINT16 type, TW_UINT32 value) {
  TwainOneValue one(cap, type);
  one.setItem(value);
  return one.set(c) == TWRC_SUCCESS;
}

// Bytes of the pixel rows a DIB header announces, 0 when it overflows.
std::uint64_t rowBytes(const BITMAPINFOHEADER& h) {
  // Each row is padded to a multiple of 32 bits: width 100 at 24 bits gives (2400 + 31) / 32 = 75
  // words, 300 bytes.
  return ((static_cast<std::uint64_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
}

// Where the pixel bits start: after the header and the colour table.
std::uint64_t bitsOffset(const BITMAPINFOHEADER& h) {
  std::uint64_t colours = h.biClrUsed;
  // With biClrUsed 0 a palette image carries a full table: 8 bits gives 256 entries, so 40 + 1024
  // = 1064 bytes; depths of 16 to 32 bits carry none.
  if (colours == 0 && h.biBitCount <= 8) colours = 1ull << h.biBitCount;
  // Compression 3 adds the three 4-byte colour masks that follow the header.
  return sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD) + (h.biCompression == 3 ? 12 : 0);
}

// An image the receiver can read: a bottom-up DIB of a known depth whose
// colour table and rows (when uncompressed) lie inside the handle.
bool dibHeaderUsable(GmHandle dib) {
  const std::size_t size = gmSize(dib);
  // A handle shorter than the header is rejected before any field is copied out.
  if (size < sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, gmLock(dib), sizeof(h));
  gmUnlock(dib);
  // Only the plain 40-byte header is accepted, and a negative height, which would mean a top-down
  // image, is rejected.
  if (h.biSize != 40 || h.biWidth <= 0 || h.biHeight <= 0) return false;
  switch (h.biBitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return false;
  }
  // A palette image may not claim more colours than its depth holds, e.g. more than 2 at 1 bit.
  if (h.biBitCount <= 8 && h.biClrUsed > (1u << h.biBitCount)) return false;
  std::uint64_t need = bitsOffset(h);
  // Uncompressed rows are counted in: a 100 by 10 image at 24 bits needs 40 + 300 × 10 = 3040
  // bytes; compressed data is checked only as far as its header and table.
  if (h.biCompression == BI_RGB) need += rowBytes(h) * static_cast<std::uint64_t>(h.biHeight);
  return need <= size;
}

// Declared ahead because processEvent calls it on MSG_XFERREADY.
bool transferImages(ScanBoxContext* c);

// One poll of the source. `isSource`: the event was the source's; the result
// is false when the job must stop with failure.
bool processEvent(ScanBoxContext* c, bool* isSource) {
  *isSource = false;
  // With no open source there is nothing to poll, and the loop goes on running only the thread's
  // events.
  if (!c->sourceOpen) return true;
  TW_EVENT event{};
  event.pEvent = nullptr;  // no window messages here: the source is polled
  event.TWMessage = MSG_NULL;
  const TW_UINT16 rc = toSource(c, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
  bool ok = true;
  // A ready transfer is taken only with the native mechanism; any other mechanism fails the job.
  if (event.TWMessage == MSG_XFERREADY) {
    ok = c->transferMechanism == TWSX_NATIVE && transferImages(c);
  } else if (event.TWMessage == MSG_CLOSEDSREQ || event.TWMessage == MSG_CLOSEDSOK) {
    // The source asks to be closed, so messageLoop stops after this poll.
    c->jobEnded = 1;
  }
  *isSource = rc == TWRC_DSEVENT;
  return ok;
}

// Runs the thread's events and polls the source while images are wanted.
bool messageLoop(ScanBoxContext* c) {
  // A job that has already ended counts as a success and is not polled.
  if (c->jobEnded) return true;
  // With imagesWanted -1 this stays positive until jobEnded is set or ScanBoxClose lowers
  // imagesWanted.
  while (ScanBoxImagesStillWanted(c) > 0) {
    // This thread's Qt events run here, and this is where a cancel can reach ScanBoxClose.
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    // A handler may have called ScanBoxClose.
    if (ScanBoxImagesStillWanted(c) <= 0) break;
    bool isSource = false;
    const bool ok = processEvent(c, &isSource);
    if (isSource && !ok) return false;
    if (c->jobEnded) break;
    // A 5 ms sleep between idle polls keeps the loop from spinning; after a source event the next
    // poll follows at once.
    if (!isSource) QThread::msleep(5);  // nothing from the source yet
  }
  return true;
}

// Hands one transferred image on; false ends the job with failure.
bool deliverImage(ScanBoxContext* c, GmHandle dib) {
  if (!c->imageCallback) {
    // Images reach the caller only through the callback: there are no window
    // messages to send them to the owner window.
    gmFree(dib);
    return false;
  }
  // An unreadable image is dropped, but the job goes on with the next page.
  if (!dibHeaderUsable(dib)) {
    qWarning("ScanBox: skipped a scanned image whose bitmap header is not usable");
    gmFree(dib);
    return true;
  }
  // This runs before the callback, so for such images the receiver always sees 0 as black and 1 as
  // white.
  ScanBoxNormalizeBitonalDib(dib);
  int accepted = 0;
  try {
    // An accepted handle is not freed here; each refusal path below frees it instead.
    accepted = c->imageCallback(c, dib, c->userPointer);
  } catch (...) {
    // The job stops here; the exception goes no further than the acquisition.
    c->jobEnded = 1;
    // Code 108 covers both a throwing callback and a refusing one.
    ScanBoxSetError(c, 108, "Unknow exception");
    gmFree(dib);
    return false;
  }
  if (!accepted) {
    c->jobEnded = 1;
    ScanBoxSetError(c, 108, "User callback reject dib");
    gmFree(dib);
    return false;
  }
  // Counted only after acceptance, so ScanBoxImagesStillWanted drops by one for each delivered
  // image.
  ++c->imagesReceived;
  return true;
}

// Transfers the images the source has ready; false: the job failed.
bool transferImages(ScanBoxContext* c) {
  // Each MSG_ENDXFER sets pending.Count to the number of transfers the source still holds.
  TW_PENDINGXFERS pending{};
  for (;;) {
    pending.Count = 0;
    TW_HANDLE handle = nullptr;
    const TW_UINT16 rc = toSource(c, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
    // The job is marked cancelled with code 107 only when the source accepts the end of the
    // transfer; either way the job fails.
    if (rc == TWRC_CANCEL) {
      if (handle) gmFree(handle);
      if (toSource(c, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) == TWRC_SUCCESS) {
        c->jobEnded = 1;
        ScanBoxSetError(c, 107, "User cancelled scan job");
      }
      return false;
    }
    if (rc != TWRC_XFERDONE) {
      if (handle) gmFree(handle);
      // If the source refuses even to end the transfer, the job fails with no error recorded.
      if (toSource(c, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) return false;
      c->jobEnded = 1;
      ScanBoxSetError(c, 101, "An error in image transferring (TWAIN-code=%u)", static_cast<unsigned>(rc));
      // A failed transfer fails the job: the pages scanned so far stay
      // delivered, but the caller must not take the job for complete.
      qWarning("ScanBox: %s after %d image(s)", c->lastErrorMessage.c_str(), c->imagesReceived);
      return false;
    }
    // The transfer is ended before delivery; if that fails, the image is freed undelivered and the
    // job fails.
    if (toSource(c, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) {
      gmFree(handle);
      return false;
    }
    if (!deliverImage(c, handle)) return false;
    // The source has nothing left while more are wanted: the job ends with the images delivered so
    // far and still counts as a success.
    if (pending.Count == 0 && ScanBoxImagesStillWanted(c) > 0) c->jobEnded = 1;
    // The loop goes on only while the source holds more transfers and more images are wanted; for
    // example, 3 wanted and 3 received stops it even with pages pending.
    if (c->jobEnded || ScanBoxImagesStillWanted(c) <= 0 || pending.Count == 0) break;
  }
  // In endless mode with a feeder, an empty feeder ends the job once the source's batch is done.
  if (c->imagesWanted < 0 && c->feeder && ScanBoxFeederEmpty(c)) c->jobEnded = 1;
  return true;
}

}  // namespace

// Context and settings ---------------------------------------------------------

ScanBoxContext* ScanBoxCreate(ScanBoxWindow owner) {
  // Held in a unique_ptr so that nothing leaks before the pointer is handed to the caller.
  auto c = std::make_unique<ScanBoxContext>();
  c->ownerWindow = owner;
  // The manager and the sources get the address of a file-level byte as their parent; it is never
  // dereferenced here.
  c->hiddenWindow = &hiddenWindowToken;
  return c.release();  // owned by the caller until ScanBoxDestroy
}

void ScanBoxDestroy(ScanBoxContext* context) {
  if (!context) return;
  // The unique_ptr deletes the context only after ScanBoxCloseManager, which closes any open
  // source first, has returned.
  std::unique_ptr<ScanBoxContext> owner(context);
  ScanBoxCloseManager(context);
}

void ScanBoxSetAppIdentity(ScanBoxContext* context, TW_UINT16 major, TW_UINT16 minor, TW_UINT16 language,
                           TW_UINT16 country, const char* info, const char* manufacturer, const char* family,
                           const char* product) {
  if (!context) return;
  TW_IDENTITY& id = context->appIdentity;
  // A zero Id lets the manager assign one when it is opened.
  id.Id = 0;
  id.Version.MajorNum = major;
  id.Version.MinorNum = minor;
  id.Version.Language = language;
  id.Version.Country = country;
  // A null string leaves its field as it was.
  if (info) copyStr32(id.Version.Info, info);
  if (manufacturer) copyStr32(id.Manufacturer, manufacturer);
  if (family) copyStr32(id.ProductFamily, family);
  if (product) copyStr32(id.ProductName, product);
  // The identity announces protocol 1.9 and only the control and image groups.
  id.ProtocolMajor = 1;
  id.ProtocolMinor = 9;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE;
}

void ScanBoxSelectSource(ScanBoxContext* context, const char* name) {
  if (!context) return;
  // The old source is closed before its identity is cleared, because closing needs that identity.
  ScanBoxCloseSource(context);
  std::memset(&context->sourceIdentity, 0, sizeof(context->sourceIdentity));
  // A null name leaves the product name blank, which makes ScanBoxOpenSource take the manager's
  // default source.
  copyStr32(context->sourceIdentity.ProductName, name);
}

// These setters only store values; the values reach the source when ScanBoxAcquire applies them,
// and each setter returns the context so calls can be chained.
ScanBoxContext* ScanBoxSetTransferMechanism(ScanBoxContext* context, int mechanism) {
  if (context) context->transferMechanism = mechanism;
  return context;
}

ScanBoxContext* ScanBoxSetResolution(ScanBoxContext* context, TW_UINT16 dpi) {
  if (context) context->resolution = dpi;
  return context;
}

ScanBoxContext* ScanBoxSetImageCallback(ScanBoxContext* context, ScanBoxImageCallback callback, void* user) {
  if (context) {
    context->imageCallback = callback;
    context->userPointer = user;
  }
  return context;
}

ScanBoxContext* ScanBoxSetDuplex(ScanBoxContext* context, int duplex) {
  if (context) context->duplex = duplex;
  return context;
}

void ScanBoxSetBrightnessContrast(ScanBoxContext* context, int brightness, int contrast) {
  if (!context) return;
  // If either value is outside -1000 to 1000, both are discarded and the previous pair is kept.
  if (brightness < -1000 || brightness > 1000 || contrast < -1000 || contrast > 1000) return;
  context->brightness = brightness;
  context->contrast = contrast;
}

int ScanBoxLastErrorCode(const ScanBoxContext* context) { return context ? context->lastErrorCode : 0; }

const char* ScanBoxLastErrorMessage(const ScanBoxContext* context) {
  return context ? context->lastErrorMessage.c_str() : "";
}

// vsnprintf cuts longer messages to 1023 characters; a null format stores the code with an empty
// message.
void ScanBoxSetError(ScanBoxContext* context, int code, const char* format, ...) {
  if (!context) return;
  char buffer[1024] = {};
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
  }
  context->lastErrorCode = code;
  context->lastErrorMessage = buffer;
}

TW_UINT16 ScanBoxDsmEntry(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                          TW_MEMREF data) {
  // Every TWAIN call goes through here, so none is made when dsmLoad fails, and the caller sees
  // only TWRC_FAILURE.
  if (!dsmLoad()) return TWRC_FAILURE;
  return dsmEntry(origin, dest, dg, dat, msg, data);
}

TW_UINT32 ScanBoxToFix32(float x) {
  // Rounds to the nearest 1/65536, with halves going away from zero, before the cast truncates
  // toward zero.
  const double scaled = static_cast<double>(x) * 65536.0 + (x >= 0 ? 0.5 : -0.5);
  const auto v = static_cast<std::int32_t>(scaled);
  const auto whole = static_cast<std::uint16_t>(static_cast<std::uint32_t>(v >> 16) & 0xFFFFu);
  const auto frac = static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFFu);
  // Whole goes into the low half and Frac into the high half, which matches TW_FIX32's
  // Whole-then-Frac layout on a little-endian machine: 1.5 gives v = 0x18000, whole 1, frac
  // 0x8000, result 0x80000001; -1.5 gives whole 0xFFFE (-2) and frac 0x8000, i.e. -2 + 0.5.
  return static_cast<TW_UINT32>(whole) | (static_cast<TW_UINT32>(frac) << 16);
}

// Capabilities ------------------------------------------------------------------

TW_UINT16 ScanBoxSetCapUInt16(ScanBoxContext* context, TW_UINT16 cap, TW_UINT16 value) {
  if (!context) return TWRC_FAILURE;
  TwainOneValue one(cap, TWTY_UINT16);
  one.setItem(value);
  return one.set(context);
}

bool ScanBoxApplyPixelType(ScanBoxContext* context, TW_UINT16 pixelType) {
  return context && sendOne(context, ICAP_PIXELTYPE, TWTY_UINT16, pixelType);
}

bool ScanBoxApplyResolution(ScanBoxContext* context) {
  // Units are set to inches first, so the resolution values count dots per inch.
  if (!context || ScanBoxSetCapUInt16(context, ICAP_UNITS, TWUN_INCHES) != TWRC_SUCCESS) return false;
  const TW_UINT32 dpi = ScanBoxToFix32(static_cast<float>(context->resolution));
  // Both axes are tried even if the first fails, and the result is true only when both were
  // accepted; 300 dpi goes as 300 in the whole half.
  const bool x = sendOne(context, ICAP_XRESOLUTION, TWTY_FIX32, dpi);
  const bool y = sendOne(context, ICAP_YRESOLUTION, TWTY_FIX32, dpi);
  return x && y;
}

bool ScanBoxApplyIndicators(ScanBoxContext* context) {
  return context && sendOne(context, CAP_INDICATORS, TWTY_BOOL, context->indicators ? 1 : 0);
}

bool ScanBoxApplyDuplex(ScanBoxContext* context) {
  return context && sendOne(context, CAP_DUPLEXENABLED, TWTY_BOOL, context->duplex ? 1 : 0);
}

namespace {
// Brightness and contrast go as whole numbers: Whole = value, Frac = 0.
bool applyLevel(ScanBoxContext* c, TW_UINT16 cap, int value) {
  if (value < -1000 || value > 1000) return false;
  // The value is cut to 16 bits in the low, Whole half with Frac 0: -100 becomes 0xFF9C and is
  // read back as Whole -100.
  return sendOne(c, cap, TWTY_FIX32, static_cast<TW_UINT32>(static_cast<std::uint16_t>(value)));
}
}  // namespace

bool ScanBoxApplyBrightness(ScanBoxContext* context) {
  return context && applyLevel(context, ICAP_BRIGHTNESS, context->brightness);
}

bool ScanBoxApplyContrast(ScanBoxContext* context) {
  return context && applyLevel(context, ICAP_CONTRAST, context->contrast);
}

bool ScanBoxApplyTransferMechanism(ScanBoxContext* context) {
  return context &&
         sendOne(context, ICAP_XFERMECH, TWTY_UINT16, static_cast<TW_UINT32>(context->transferMechanism));
}

bool ScanBoxApplyFeeder(ScanBoxContext* context) {
  if (!context) return false;
  TwainOneValue one(CAP_FEEDERENABLED, TWTY_BOOL);
  one.get(context);  // asked first, as sources expect; the answer is not needed
  // If the source refuses the setting, feeder is cleared, so transferImages never asks whether the
  // feeder is empty.
  if (!sendOne(context, CAP_FEEDERENABLED, TWTY_BOOL, context->feeder ? 1 : 0) && context->feeder) {
    // No feeder: do not wait for an empty one.
    context->feeder = 0;
  }
  return context->feeder != 0;
}

bool ScanBoxApplyTransferCount(ScanBoxContext* context) {
  return context &&
         sendOne(context, CAP_XFERCOUNT, TWTY_UINT16, static_cast<TW_UINT32>(context->imagesWanted));
}

bool ScanBoxFeederEmpty(ScanBoxContext* context) {
  if (!context) return false;
  TwainOneValue one(CAP_FEEDERLOADED, TWTY_BOOL);
  // A failed query counts as not empty, so endless scanning then ends only through the source.
  return one.get(context) == TWRC_SUCCESS && one.item() == 0;
}

// Manager and source --------------------------------------------------------------

bool ScanBoxOpenManager(ScanBoxContext* context) {
  if (!context) return false;
  // Opening again does nothing, so ScanBoxSourceCount and ScanBoxSourceName can call this freely.
  if (context->managerOpen) return true;
  const TW_UINT16 rc = toManager(context, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &context->hiddenWindow);
  if (rc != TWRC_SUCCESS) {
    ScanBoxSetError(context, 10, "Cannot open DS Manager (TWAIN-code=%u)", static_cast<unsigned>(rc));
  }
  // Code 10 marks each failure to open the manager or a source.
  context->managerOpen = rc == TWRC_SUCCESS;
  return context->managerOpen != 0;
}

void ScanBoxCloseManager(ScanBoxContext* context) {
  if (!context || !context->managerOpen) return;
  if (context->sourceOpen) ScanBoxCloseSource(context);
  // The flag is cleared only when the manager accepts the close, so a refused close can be retried
  // by a later call.
  if (toManager(context, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &context->hiddenWindow) == TWRC_SUCCESS) {
    context->managerOpen = 0;
  }
}

bool ScanBoxOpenSource(ScanBoxContext* context) {
  if (!context) return false;
  if (context->sourceOpen) return true;
  if (!ScanBoxOpenManager(context)) return false;
  // A chosen name must be among the listed sources; with no name, the manager's default source
  // identity is taken.
  if (context->sourceIdentity.ProductName[0]) {
    if (!ScanBoxFindSource(context)) {
      ScanBoxSetError(context, 10, "Cannot open '%s', source not available in System",
                      context->sourceIdentity.ProductName);
      return false;
    }
  } else if (!ScanBoxGetDefaultSource(context, &context->sourceIdentity)) {
    ScanBoxSetError(context, 10, "Cannot open default source. No sources available");
    return false;
  }
  const TW_UINT16 rc = toManager(context, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &context->sourceIdentity);
  if (rc != TWRC_SUCCESS) {
    ScanBoxSetError(context, 10, "Cannot open '%s' (TWAIN-code=%u)", context->sourceIdentity.ProductName,
                    static_cast<unsigned>(rc));
  }
  context->sourceOpen = rc == TWRC_SUCCESS;
  return context->sourceOpen != 0;
}

void ScanBoxCloseSource(ScanBoxContext* context) {
  if (!context || !context->sourceOpen) return;
  if (context->sourceEnabled) ScanBoxDisableSource(context);
  if (toManager(context, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &context->sourceIdentity) == TWRC_SUCCESS) {
    context->sourceOpen = 0;
  }
}

bool ScanBoxEnableSource(ScanBoxContext* context, TW_UINT16 showUI) {
  if (!context) return false;
  // Enabling needs an open source, which is opened on demand, along with the manager.
  if (context->sourceEnabled) return true;
  if (!ScanBoxOpenSource(context)) return false;
  TW_USERINTERFACE ui{};
  ui.ShowUI = showUI;
  // The source runs modeless with the hidden window as parent; showUI 1 shows the source's own
  // dialog.
  ui.ModalUI = 0;
  ui.hParent = context->hiddenWindow;
  const TW_UINT16 rc = toSource(context, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  if (rc != TWRC_SUCCESS) {
    ScanBoxSetError(context, 101, "Cannot enable source (TWAIN-code=%u)", static_cast<unsigned>(rc));
  }
  context->sourceEnabled = rc == TWRC_SUCCESS;
  return context->sourceEnabled != 0;
}

void ScanBoxDisableSource(ScanBoxContext* context) {
  if (!context || !context->sourceEnabled) return;
  TW_USERINTERFACE ui{};
  ui.ShowUI = 0x00FF;
  ui.ModalUI = 0;
  ui.hParent = context->hiddenWindow;
  // As with closing, a refused disable leaves sourceEnabled set.
  if (toSource(context, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) == TWRC_SUCCESS) {
    context->sourceEnabled = 0;
  }
}

bool ScanBoxGetDefaultSource(ScanBoxContext* context, TW_IDENTITY* out) {
  if (!context || !out) return false;
  return toManager(context, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, out) == TWRC_SUCCESS;
}

int ScanBoxListSources(ScanBoxContext* context, std::vector<std::string>* out) {
  if (!out) return 0;
  out->clear();
  if (!context) return 0;
  TW_IDENTITY id{};
  // Walks the list with GETFIRST and GETNEXT until the manager stops answering with success.
  TW_UINT16 rc = toManager(context, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
  while (rc == TWRC_SUCCESS) {
    // strnlen bounds a name that fills the field without a terminator.
    out->emplace_back(id.ProductName, strnlen(id.ProductName, sizeof(TW_STR32)));
    rc = toManager(context, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
  }
  // A failure part-way discards the whole list instead of returning part of it.
  if (rc == TWRC_FAILURE) out->clear();
  return static_cast<int>(out->size());
}

bool ScanBoxFindSource(ScanBoxContext* context) {
  if (!context) return false;
  std::vector<std::string> names;
  ScanBoxListSources(context, &names);
  // Names are compared exactly, case and spaces included; this only checks that the name is
  // present.
  const std::string wanted(context->sourceIdentity.ProductName,
                           strnlen(context->sourceIdentity.ProductName, sizeof(TW_STR32)));
  for (const std::string& n : names) {
    if (n == wanted) return true;
  }
  return false;
}

int ScanBoxSourceCount(ScanBoxContext* context) {
  if (!context || !ScanBoxOpenManager(context)) return 0;
  // The list is cached in the context, so ScanBoxSourceName can hand out pointers into it.
  return ScanBoxListSources(context, &context->sourceNames);
}

const char* ScanBoxSourceName(ScanBoxContext* context, int index) {
  if (!context) return nullptr;
  // Index -1 asks for the default source, whose name is copied into the context and forced to end
  // with a terminator.
  if (index == -1) {
    if (!ScanBoxOpenManager(context) || !ScanBoxGetDefaultSource(context, &context->defaultSource))
      return nullptr;
    context->defaultSource.ProductName[sizeof(TW_STR32) - 1] = 0;
    return context->defaultSource.ProductName;
  }
  if (index < 0 || !ScanBoxOpenManager(context)) return nullptr;
  // The list is read anew on each call, so a pointer returned earlier no longer holds after the
  // next ScanBoxSourceName or ScanBoxSourceCount call.
  ScanBoxListSources(context, &context->sourceNames);
  if (static_cast<std::size_t>(index) >= context->sourceNames.size()) return nullptr;
  return context->sourceNames[static_cast<std::size_t>(index)].c_str();
}

// The job ---------------------------------------------------------------------------

int ScanBoxImagesStillWanted(const ScanBoxContext* context) {
  if (!context) return 0;
  // -1 means no limit and always reports one more; otherwise it is wanted minus received, e.g. 5
  // wanted and 3 received leaves 2.
  return context->imagesWanted == -1 ? 1 : context->imagesWanted - context->imagesReceived;
}

void ScanBoxNormalizeBitonalDib(GmHandle dib) {
  const std::size_t size = gmSize(dib);
  // The table is read right after the header, so a block too small for both is left untouched.
  if (size < sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD)) return;
  auto* bytes = static_cast<std::uint8_t*>(gmLock(dib));
  BITMAPINFOHEADER h;
  std::memcpy(&h, bytes, sizeof(h));
  auto* table = reinterpret_cast<RGBQUAD*>(bytes + sizeof(h));
  // Only the second entry is checked: black there means set bits are black.
  const bool whiteOnBlackTable = table[1].rgbBlue == 0 && table[1].rgbGreen == 0 && table[1].rgbRed == 0;
  // Only a 1-bit DIB with a two-entry table, whose rows lie inside the block.
  const std::uint64_t offset = sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD);
  // 1-bit rows are padded to 32 bits: width 100 gives (131 / 32) × 4 = 16 bytes per row.
  const std::uint64_t bitsBytes =
      h.biWidth > 0 && h.biHeight > 0
          ? ((static_cast<std::uint64_t>(h.biWidth) + 31) / 32) * 4 * static_cast<std::uint64_t>(h.biHeight)
          : 0;
  if (h.biBitCount == 1 && (h.biClrUsed == 0 || h.biClrUsed == 2) && whiteOnBlackTable && bitsBytes > 0 &&
      offset + bitsBytes <= size) {
    std::uint8_t* bits = bytes + offset;
    // Inverting every bit and swapping the two table entries keeps the picture the same while
    // making 0 black and 1 white.
    for (std::uint64_t i = 0; i < bitsBytes; ++i) bits[i] = static_cast<std::uint8_t>(~bits[i]);
    table[0].rgbBlue = table[0].rgbGreen = table[0].rgbRed = 0;
    table[1].rgbBlue = table[1].rgbGreen = table[1].rgbRed = 255;
  }
  gmUnlock(dib);
}

int ScanBoxAcquire(ScanBoxContext* context, int count, TW_UINT16 pixelType, TW_UINT32 flags) {
  if (!context) return 0;
  ScanBoxContext* c = context;
  c->jobEnded = 0;
  c->imagesWanted = count;
  c->imagesReceived = 0;
  // Any count other than -1 that is not positive is an empty job, which succeeds at once without
  // touching the scanner.
  if (count != -1 && count <= 0) return 1;
  c->indicators = (flags & SCANBOX_INDICATORS) ? 1 : 0;
  c->feeder = (flags & SCANBOX_FEEDER) ? 1 : 0;
  // Without the feeder flag only one image is taken, whatever count was asked for.
  if (!(flags & SCANBOX_FEEDER)) c->imagesWanted = 1;
  // Clears the previous error, so a successful job leaves code 0.
  ScanBoxSetError(c, 0, "%s", "");
  // A source that was closed at the start is closed again at the end, along with the manager.
  const bool wasClosed = !c->sourceOpen;

  int result = 0;
  if (ScanBoxOpenManager(c) && ScanBoxOpenSource(c)) {
    // A failure to set units only records code 21; the job goes on.
    if (ScanBoxSetCapUInt16(c, ICAP_UNITS, TWUN_INCHES) != TWRC_SUCCESS) {
      ScanBoxSetError(c, 21, "Failed to set inches");
    }
    // Each capability is tried in this order and the outcomes are not checked, so a source that
    // refuses one scans with its own setting; feeder and count are applied before enabling.
    ScanBoxApplyPixelType(c, pixelType);
    ScanBoxApplyResolution(c);
    ScanBoxApplyIndicators(c);
    ScanBoxApplyDuplex(c);
    ScanBoxApplyBrightness(c);
    ScanBoxApplyContrast(c);
    ScanBoxApplyTransferMechanism(c);
    ScanBoxApplyFeeder(c);
    ScanBoxApplyTransferCount(c);
    if (ScanBoxEnableSource(c, (flags & SCANBOX_SHOW_UI) ? 1 : 0)) {
      result = messageLoop(c) ? 1 : 0;
      // Back down to an open source either way, so that a failed job leaves
      // no enabled source behind.
      ScanBoxDisableSource(c);
      // After a failed job the source is still open here; the block below closes it if it was
      // closed at the start.
      if (result && wasClosed) ScanBoxCloseSource(c);
    }
  }
  // Only a context that started closed is closed down; one that was already open stays open for
  // the next job.
  if (wasClosed && c->managerOpen) {
    if (c->sourceOpen) ScanBoxCloseSource(c);
    if (toManager(c, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &c->hiddenWindow) == TWRC_SUCCESS)
      c->managerOpen = 0;
  }
  return result;
}

void ScanBoxClose(ScanBoxContext* context) {
  if (!context) return;
  // While a job runs, lowering the wanted count to the number received makes
  // ScanBoxImagesStillWanted 0, so messageLoop leaves after its current events and ScanBoxAcquire
  // winds down.
  if (!context->jobEnded) {
    context->imagesWanted = context->imagesReceived;
  } else {
    // Once the job has ended, the source and then the manager are closed directly.
    ScanBoxCloseSource(context);
    ScanBoxCloseManager(context);
  }
}
