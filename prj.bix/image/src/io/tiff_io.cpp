// TIFF files: page count, page properties, page decoding by scanlines and
// one-page encoding, on top of libtiff.
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/descriptor_internal.h"
#include "io/file_internal.h"

namespace bix {

namespace {

// What libtiff reported on one handle. libtiff calls a handle's handlers for
// as long as the handle is open, so the report is owned by the handle and
// released after the TIFF is closed.
struct TiffReport {
  bool failed = false;       // an error was met
  bool outOfMemory = false;  // an error or warning said that memory ran out
};

// libtiff's messages are taken per handle, so that no process-wide handler
// is touched and other threads' files are not affected; none is printed.

// Notes in the report whether the message says that memory ran out.
void NoteMemory(void* report, const char* format, va_list args) {
  if (report && ImgIsTiffMemoryMessage(format, args)) static_cast<TiffReport*>(report)->outOfMemory = true;
}

// Error handler that notes that an error happened, and whether it was
// memory running out, in the report of its handle.
int NoteError(TIFF*, void* report, const char*, const char* format, va_list args) {
  if (report) static_cast<TiffReport*>(report)->failed = true;
  NoteMemory(report, format, args);
  return 1;
}

// Warnings are not errors, but libtiff also warns when memory ran out for a
// tag it then ignores: the page would be read without it.
int NoteWarning(TIFF*, void* report, const char*, const char* format, va_list args) {
  NoteMemory(report, format, args);
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// An open TIFF and the report its error handler writes to. The report is
// declared first, so that it outlives the TIFF it serves.
class TiffHandle {
 public:
  TiffHandle() = default;
  TiffHandle(std::nullptr_t) {}
  TiffHandle(TiffHandle&&) = default;
  // The TIFF held so far is closed before its report is released: libtiff
  // may still report on it while it closes.
  TiffHandle& operator=(TiffHandle&& other) noexcept {
    tif_ = std::move(other.tif_);
    report_ = std::move(other.report_);
    noMemory_ = other.noMemory_;
    return *this;
  }
  TIFF* get() const { return tif_.get(); }
  explicit operator bool() const { return tif_ != nullptr; }
  // Null for a handle that was never opened.
  TiffReport* report() const { return report_.get(); }
  // Memory ran out for libtiff on this handle, or before it could be opened.
  bool outOfMemory() const { return noMemory_ || (report_ && report_->outOfMemory); }
  // rc, or IMG_E_ALLOC when memory ran out for libtiff on this handle.
  int failure(int rc) const { return outOfMemory() ? IMG_E_ALLOC : rc; }

  // Opens through open(options), with the handlers of a fresh report set in
  // options; open must not keep options. Null options (libtiff could not
  // allocate them) give a handle that is not open, for want of memory.
  template <typename Opener>
  static TiffHandle Open(TIFFOpenOptions* options, Opener open) {
    TiffHandle handle;
    handle.report_.reset(new (std::nothrow) TiffReport);
    if (!options || !handle.report_) {
      handle.noMemory_ = true;
      return handle;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, NoteError, handle.report_.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, NoteWarning, handle.report_.get());
    handle.tif_.reset(open(options));
    return handle;
  }

 private:
  bool noMemory_ = false;
  std::unique_ptr<TiffReport> report_;
  std::unique_ptr<TIFF, TiffCloser> tif_;
};

// Pseudo-paths are never taken as file names: "mem://..." would otherwise
// name a file in a folder "mem:". Every error libtiff meets on the handle is
// noted in its report.
TiffHandle OpenTiff(const char* path, const char* mode) {
  if (ImgPathKindOf(path) != PATH_FILE) return nullptr;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TiffHandle tif = TiffHandle::Open(options, [&](TIFFOpenOptions* o) { return TIFFOpenExt(path, mode, o); });
  if (options) TIFFOpenOptionsFree(options);
  return tif;
}

// Tags whose value libtiff hands out as 32 bits; the others used here are 16.
bool IsLongTag(uint32_t tag) { return tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH; }

// Compression tag value to ImgCompression and back.
int CompressionFromTag(int tag) {
  switch (tag) {
    case COMPRESSION_CCITTRLE:
      return COMPRESS_CCITT_RLE;
    case COMPRESSION_CCITTFAX3:
      return COMPRESS_CCITT_G3;
    case COMPRESSION_CCITTFAX4:
      return COMPRESS_CCITT_G4;
    case COMPRESSION_LZW:
      return COMPRESS_LZW;
    case COMPRESSION_JPEG:
      return COMPRESS_JPEG;
    case COMPRESSION_PACKBITS:
      return COMPRESS_PACKBITS;
    case COMPRESSION_DEFLATE:
      return COMPRESS_DEFLATE;
    default:
      return COMPRESS_NONE;  // also old-style JPEG (6) and Adobe Deflate (8)
  }
}

int TagFromCompression(int compression) {
  switch (compression) {
    case COMPRESS_LZW:
      return COMPRESSION_LZW;
    case COMPRESS_DEFLATE:
      return COMPRESSION_DEFLATE;
    case COMPRESS_PACKBITS:
      return COMPRESSION_PACKBITS;
    case COMPRESS_JPEG:
      return COMPRESSION_JPEG;
    case COMPRESS_CCITT_RLE:
      return COMPRESSION_CCITTRLE;
    case COMPRESS_CCITT_G3:
      return COMPRESSION_CCITTFAX3;
    case COMPRESS_CCITT_G4:
      return COMPRESSION_CCITTFAX4;
    default:
      return COMPRESSION_NONE;
  }
}

bool IsCcitt(int compression) {
  return compression == COMPRESS_CCITT_RLE || compression == COMPRESS_CCITT_G3 ||
         compression == COMPRESS_CCITT_G4;
}

// How the samples of a page become the values handed out.
enum class Decode {
  Raw,   // grey, RGB and 1-bit pages: scanlines copied (bits unpacked)
  Cmyk,  // 8-bit CMYK ink values, handed out as RGB
  Rgba,  // colour maps, YCbCr, CIELab and other inks: libtiff's RGBA reader
};

// The properties of one page that reading needs.
struct PageLayout {
  int width = 0, height = 0, bits = 0, samples = 1;
  Decode decode = Decode::Raw;
  int channels = 1;     // values per pixel handed out
  bool invert = false;  // 1-bit page whose zero bits are white
  int alpha = 0;        // EXTRASAMPLE_ASSOCALPHA or _UNASSALPHA: last sample, laid over white
};

// ---- Directory chains -------------------------------------------------------
//
// Finding page n of a file means following the chain of directories from the
// first one, and the page loop opens the file for every page (and counts its
// pages more than once): a file of many pages would cost the square of its
// page count. The count and the offsets of the directories already found are
// therefore kept for the last few files read, keyed by path and checked
// against the file's identity and modification time, so that each page is
// reached from its predecessor (or straight from its offset).

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t seconds = 0, nanoseconds = 0;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && seconds == o.seconds &&
           nanoseconds == o.nanoseconds;
  }
};

// The identity of a regular file whose last change lies a few seconds back.
// A file changed more recently is not remembered: a file system with coarse
// times could give a rewrite of the same size the same modification time.
bool IdentityOf(const char* path, FileIdentity* id) {
  constexpr int64_t kSettledSeconds = 3;
  struct stat info;
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (int64_t(std::time(nullptr)) - int64_t(info.st_mtim.tv_sec) < kSettledSeconds) return false;
  id->device = info.st_dev;
  id->inode = info.st_ino;
  id->size = info.st_size;
  id->seconds = int64_t(info.st_mtim.tv_sec);
  id->nanoseconds = int64_t(info.st_mtim.tv_nsec);
  return true;
}

struct DirectoryChain {
  std::string path;
  FileIdentity identity;
  int count = -1;                 // directories libtiff counts (-1: not counted yet)
  bool whole = true;              // the chain could be followed to its end
  std::vector<uint64_t> offsets;  // offsets of directories 0, 1, ... found so far
};

constexpr size_t kRememberedFiles = 8;

std::mutex& ChainsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Most recently used first.
std::list<DirectoryChain>& Chains() {
  static std::list<DirectoryChain> chains;
  return chains;
}

// What is known of a file's chain, as far as one page needs it.
struct ChainView {
  int count = -1;
  bool whole = true;
  size_t known = 0;     // directories whose offsets are known
  size_t nearest = 0;   // the known directory nearest before the page (or at it)
  uint64_t offset = 0;  // its offset
};

// False when nothing is known of the file.
bool FindChain(const std::string& path, const FileIdentity& id, int page, ChainView* out) {
  std::lock_guard<std::mutex> lock(ChainsMutex());
  auto& chains = Chains();
  for (auto it = chains.begin(); it != chains.end(); ++it) {
    if (it->path != path) continue;
    if (!(it->identity == id)) {
      chains.erase(it);
      return false;
    }
    chains.splice(chains.begin(), chains, it);
    const DirectoryChain& chain = chains.front();
    out->count = chain.count;
    out->whole = chain.whole;
    out->known = chain.offsets.size();
    if (out->known > 0) {
      out->nearest = std::min(size_t(std::max(page, 0)), out->known - 1);
      out->offset = chain.offsets[out->nearest];
    }
    return true;
  }
  return false;
}

// Adds what a reader learnt: the count (when counted) and offsets of
// directories first, first + 1, ... (when they continue the known ones).
void LearnChain(const std::string& path, const FileIdentity& id, int count, bool whole, size_t first,
                const std::vector<uint64_t>& offsets) {
  std::lock_guard<std::mutex> lock(ChainsMutex());
  auto& chains = Chains();
  auto it =
      std::find_if(chains.begin(), chains.end(), [&](const DirectoryChain& c) { return c.path == path; });
  if (it != chains.end() && !(it->identity == id)) {
    chains.erase(it);
    it = chains.end();
  }
  if (it == chains.end()) {
    // Made apart and then moved in, so that memory running out on the way
    // leaves the remembered chains as they were.
    std::list<DirectoryChain> fresh(1);
    fresh.front().path = path;
    fresh.front().identity = id;
    chains.splice(chains.begin(), fresh);
    if (chains.size() > kRememberedFiles) chains.pop_back();
    it = chains.begin();
  }
  if (count >= 0) {
    it->count = count;
    it->whole = whole;
  }
  if (first <= it->offsets.size() && first + offsets.size() > it->offsets.size())
    it->offsets.insert(it->offsets.end(), offsets.begin() + (it->offsets.size() - first), offsets.end());
}

// Directories in the file (up to libtiff's own limit), counted once per file
// version; whole is false when an error ended the walk. The caller checks the
// handle for memory running out.
int CountDirectories(const TiffHandle& tif, const char* path, bool* whole) {
  FileIdentity id;
  const bool known = IdentityOf(path, &id);
  ChainView chain;
  if (known && FindChain(path, id, 0, &chain) && chain.count >= 0) {
    *whole = chain.whole;
    return chain.count;
  }
  tif.report()->failed = false;
  const tdir_t count = TIFFNumberOfDirectories(tif.get());
  *whole = !tif.report()->failed;
  const int n = count > tdir_t(INT32_MAX) ? INT32_MAX : int(count);
  // A walk cut short because memory ran out says nothing of the file.
  if (known && !tif.outOfMemory()) LearnChain(path, id, n, *whole, 0, {});
  return n;
}

// A file whose header names another directory as its first: libtiff then
// reads that directory straight away. libtiff can reach directory n of a
// fresh handle only by following the chain from the start (an offset alone
// makes it walk the whole chain to number the directory), so a page whose
// offset is known is opened this way. Only the header's first-directory
// field reads differently; everything else is the file's own bytes.
struct ShiftedFile {
  int fd = -1;
  uint64_t first = 0;  // the directory to present as the first one
  bool bigEndian = false;
  int field = 4, width = 4;  // where the header's field lies, and its size
};

tmsize_t ShiftedRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<ShiftedFile*>(handle);
  const off_t at = lseek(file->fd, 0, SEEK_CUR);
  const ssize_t got = read(file->fd, buffer, size_t(size));
  if (got <= 0 || at < 0) return tmsize_t(got);
  for (int i = 0; i < file->width; ++i) {
    const int shift = 8 * (file->bigEndian ? file->width - 1 - i : i);
    const off_t position = off_t(file->field + i);
    if (position >= at && position < at + got)
      static_cast<uint8_t*>(buffer)[position - at] = uint8_t(file->first >> shift);
  }
  return tmsize_t(got);
}

tmsize_t ShiftedWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t ShiftedSeek(thandle_t handle, toff_t offset, int whence) {
  return toff_t(lseek(static_cast<ShiftedFile*>(handle)->fd, off_t(offset), whence));
}

int ShiftedClose(thandle_t handle) {
  auto* file = static_cast<ShiftedFile*>(handle);
  const int rc = close(file->fd);
  delete file;
  return rc;
}

toff_t ShiftedSize(thandle_t handle) {
  struct stat info;
  return fstat(static_cast<ShiftedFile*>(handle)->fd, &info) == 0 ? toff_t(info.st_size) : 0;
}

int ShiftedMap(thandle_t, void**, toff_t*) { return 0; }
void ShiftedUnmap(thandle_t, void*, toff_t) {}

// Opens the file for reading with the directory at offset as its first one.
TiffHandle OpenTiffAt(const char* path, uint64_t offset) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  uint8_t header[4] = {};
  if (pread(fd, header, 4, 0) != 4 || header[0] != header[1] || (header[0] != 'I' && header[0] != 'M')) {
    close(fd);
    return nullptr;
  }
  auto* file = new ShiftedFile;
  file->fd = fd;
  file->first = offset;
  file->bigEndian = header[0] == 'M';
  const int version = file->bigEndian ? header[2] << 8 | header[3] : header[3] << 8 | header[2];
  if (version == 43) file->field = 8, file->width = 8;  // BigTIFF
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TiffHandle tif = TiffHandle::Open(options, [&](TIFFOpenOptions* o) {
    return TIFFClientOpenExt(path, "r", file, ShiftedRead, ShiftedWrite, ShiftedSeek, ShiftedClose,
                             ShiftedSize, ShiftedMap, ShiftedUnmap, o);
  });
  if (options) TIFFOpenOptionsFree(options);
  // A failed open leaves the file to its opener.
  if (!tif) ShiftedClose(file);
  return tif;
}

// Opens the file with directory page current: *rc is -5 when it cannot be
// opened, -1 when page is not below the count, -4 when the directory cannot
// be read, -2 when memory ran out for libtiff on the way. A page of a file
// whose chain is remembered is opened at the nearest directory found before
// and reached by stepping forward; the offsets passed are remembered.
// Otherwise (and when stepping fails) the chain is followed from the start.
TiffHandle WalkToPage(const char* path, int page, int* rc) {
  *rc = IMG_OK;
  if (ImgPathKindOf(path) != PATH_FILE) {
    *rc = IMG_E_FILE;
    return nullptr;
  }
  FileIdentity id;
  const bool remembered = IdentityOf(path, &id);
  ChainView chain;
  if (!remembered || !FindChain(path, id, page, &chain) || chain.count < 0) {
    // The walk's errors are watched, so that the count it remembers for the
    // file says truly whether every page was reached.
    TiffHandle tif = OpenTiff(path, "r");
    if (!tif) {
      *rc = tif.failure(IMG_E_FILE);
      return nullptr;
    }
    bool whole = true;
    const int count = CountDirectories(tif, path, &whole);
    if (tif.outOfMemory()) {
      *rc = IMG_E_ALLOC;
      return nullptr;
    }
    if (page >= count) {
      *rc = IMG_E_ARGUMENT;
      return nullptr;
    }
    if (!remembered || !FindChain(path, id, page, &chain)) {
      if (!TIFFSetDirectory(tif.get(), tdir_t(page))) *rc = IMG_E_FAILURE;
      *rc = tif.failure(*rc);
      return tif;
    }
  }
  if (page >= chain.count) {
    *rc = IMG_E_ARGUMENT;
    return nullptr;
  }
  const size_t target = size_t(page);
  // The first directory is the one a plain open reads.
  const size_t start = chain.known == 0 ? 0 : chain.nearest;
  TiffHandle tif = start == 0 ? OpenTiff(path, "r") : OpenTiffAt(path, chain.offset);
  bool stepped = bool(tif);
  std::vector<uint64_t> found;
  if (stepped) found.push_back(TIFFCurrentDirOffset(tif.get()));
  for (size_t current = start; stepped && current < target; ++current) {
    stepped = TIFFReadDirectory(tif.get()) == 1;
    if (stepped) found.push_back(TIFFCurrentDirOffset(tif.get()));
  }
  // A step that failed for want of memory says nothing of the file.
  if (tif.outOfMemory()) {
    *rc = IMG_E_ALLOC;
    return nullptr;
  }
  if (stepped) {
    LearnChain(path, id, -1, true, start, found);
    return tif;
  }
  tif = OpenTiff(path, "r");
  if (!tif) {
    *rc = tif.failure(IMG_E_FILE);
    return nullptr;
  }
  if (!TIFFSetDirectory(tif.get(), tdir_t(page))) *rc = IMG_E_FAILURE;
  *rc = tif.failure(*rc);
  return tif;
}

// Opens the page as WalkToPage does. libtiff goes on without a word after
// some of the allocations of reading a directory fail (a tag's value that
// it cannot copy is dropped): the page would then be read without it, or
// refused as another kind of page than it is. The C library's ENOMEM is the
// only trace, so a page whose opening met it ran out of memory.
TiffHandle OpenPage(const char* path, int page, int* rc) {
  errno = 0;
  TiffHandle tif = WalkToPage(path, page, rc);
  if (errno != ENOMEM) return tif;
  *rc = IMG_E_ALLOC;
  return nullptr;
}

}  // namespace

// -1 for a null handle or output; 0 when the file has the tag; 1 when the
// default was stored.
int TiffGetTagInt(TIFF* tif, uint32_t tag, int* value, const int* fallback) {
  if (!tif || !value) return IMG_E_ARGUMENT;
  if (IsLongTag(tag)) {
    uint32_t v = 0;
    if (TIFFGetField(tif, tag, &v) == 1 && v <= uint32_t(INT32_MAX)) {
      *value = int(v);
      return 0;
    }
  } else {
    uint16_t v = 0;
    if (TIFFGetField(tif, tag, &v) == 1) {
      *value = v;
      return 0;
    }
  }
  *value = fallback ? *fallback : 0;
  return 1;
}

int TiffGetTagFloat(TIFF* tif, uint32_t tag, float* value, const float* fallback) {
  if (!tif || !value) return IMG_E_ARGUMENT;
  float v = 0;
  if (TIFFGetField(tif, tag, &v) == 1) {
    *value = v;
    return 0;
  }
  *value = fallback ? *fallback : 0.0f;
  return 1;
}

namespace {

int GetInt(TIFF* tif, uint32_t tag, int fallback) {
  int value = 0;
  TiffGetTagInt(tif, tag, &value, &fallback);
  return value;
}

float GetFloat(TIFF* tif, uint32_t tag, float fallback) {
  float value = 0;
  TiffGetTagFloat(tif, tag, &value, &fallback);
  return value;
}

// True when every entry of the colour map is a grey (red = green = blue).
bool GreyMap(const uint16_t* r, const uint16_t* g, const uint16_t* b, size_t entries) {
  for (size_t i = 0; i < entries; ++i)
    if (r[i] != g[i] || g[i] != b[i]) return false;
  return true;
}

// A colour-map entry that is black, or white (maps written with 8-bit
// values in the 16-bit fields count too).
bool IsBlack(uint16_t r, uint16_t g, uint16_t b) { return r == 0 && g == 0 && b == 0; }
bool IsWhite(uint16_t r, uint16_t g, uint16_t b) { return r == g && g == b && (r == 65535 || r == 255); }

// Decides how a page with a colour map is read: a 1-bit map of black and
// white is a bi-level page (inverted when white comes first); any other map
// is expanded by libtiff, to grey when every entry is grey, else to RGB.
int ReadPaletteLayout(TIFF* tif, PageLayout* page) {
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (page->samples != 1 || TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) != 1 || !r || !g || !b ||
      page->bits < 1 || page->bits > 16)
    return IMG_E_UNSUPPORTED;
  const size_t entries = size_t(1) << page->bits;
  if (page->bits == 1 && ((IsBlack(r[0], g[0], b[0]) && IsWhite(r[1], g[1], b[1])) ||
                          (IsWhite(r[0], g[0], b[0]) && IsBlack(r[1], g[1], b[1])))) {
    page->decode = Decode::Raw;
    page->invert = IsWhite(r[0], g[0], b[0]);
    return IMG_OK;
  }
  page->decode = Decode::Rgba;
  page->channels = GreyMap(r, g, b, entries) ? 1 : 3;
  return IMG_OK;
}

// Samples, planar configuration, size and bits of the current page, and how
// its samples become values: -3 for planar files, bit depths other than 1
// and whole bytes, and colour spaces that neither this module nor libtiff's
// RGBA reader turns into grey or RGB (ink sets other than CMYK among them).
// Samples are never handed out as something they are not.
int ReadPageLayout(TIFF* tif, PageLayout* page) {
  page->samples = GetInt(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  if (page->samples > 1 && GetInt(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != PLANARCONFIG_CONTIG)
    return IMG_E_UNSUPPORTED;
  page->width = GetInt(tif, TIFFTAG_IMAGEWIDTH, 0);
  page->height = GetInt(tif, TIFFTAG_IMAGELENGTH, 0);
  // Without the tag a page has one bit per sample, the TIFF default.
  page->bits = GetInt(tif, TIFFTAG_BITSPERSAMPLE, 1);
  page->channels = page->samples;
  const int photometric = GetInt(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  page->invert = photometric == PHOTOMETRIC_MINISWHITE;
  int rc = IMG_OK;
  switch (photometric) {
    case PHOTOMETRIC_PALETTE:
      rc = ReadPaletteLayout(tif, page);
      break;
    case PHOTOMETRIC_YCBCR:
      // JPEG-coded pages are turned into RGB by the JPEG codec (see load).
      if (GetInt(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) != COMPRESSION_JPEG) {
        page->decode = Decode::Rgba;
        page->channels = 3;
      }
      break;
    case PHOTOMETRIC_SEPARATED:
      // Four 8-bit CMYK inks are converted here; libtiff's reader takes other
      // CMYK layouts and refuses other ink sets.
      if (page->samples == 4 && page->bits == 8 && GetInt(tif, TIFFTAG_INKSET, INKSET_CMYK) == INKSET_CMYK) {
        page->decode = Decode::Cmyk;
      } else {
        page->decode = Decode::Rgba;
      }
      page->channels = 3;
      break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      page->decode = Decode::Rgba;
      page->channels = 3;
      break;
    default:
      break;
  }
  if (rc != IMG_OK) return rc;
  // A grey or RGB page whose last sample is alpha is laid over white paper,
  // as viewers show it and as the PNG reader does, and handed out without
  // the alpha. Only 8-bit unsigned samples are composed.
  uint16_t extras = 0;
  uint16_t* extraTypes = nullptr;
  if (page->decode == Decode::Raw &&
      (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB) &&
      page->samples == (photometric == PHOTOMETRIC_RGB ? 4 : 2) &&
      TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &extraTypes) == 1 && extras == 1 && extraTypes &&
      (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
    if (page->bits != 8 || GetInt(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) != SAMPLEFORMAT_UINT)
      return IMG_E_UNSUPPORTED;
    page->alpha = extraTypes[0];
    page->channels = page->samples - 1;
  }
  if (page->decode == Decode::Rgba) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) return IMG_E_UNSUPPORTED;
    return IMG_OK;
  }
  if (page->bits != 1 && (page->bits == 0 || page->bits % 8 != 0)) return IMG_E_UNSUPPORTED;
  // Bits are unpacked for one sample per pixel only (a colour page without
  // BitsPerSample has 1-bit samples).
  if (page->bits == 1 && page->samples != 1) return IMG_E_UNSUPPORTED;
  return IMG_OK;
}

// A value multiplied by its alpha, laid over white.
uint8_t OnWhite(unsigned value, unsigned alpha) { return uint8_t(std::min(255u, value + 255u - alpha)); }

// One row of 8-bit samples with alpha last (channels + 1 per pixel) laid over
// white into channels values per pixel. Associated alpha is already
// multiplied into the values; unassociated alpha is composed and rounded as
// libpng composes with gamma 1, so that a picture reads the same from TIFF
// and from PNG.
void AlphaRowOnWhite(uint8_t* out, const uint8_t* in, int width, int channels, bool associated) {
  for (int x = 0; x < width; ++x, in += channels + 1) {
    const unsigned alpha = in[channels];
    for (int c = 0; c < channels; ++c) {
      unsigned value;
      if (associated) {
        value = OnWhite(in[c], alpha);
      } else {
        const unsigned sum = in[c] * alpha + 255u * (255u - alpha) + 128u;
        value = (sum + (sum >> 8)) >> 8;
      }
      *out++ = uint8_t(value);
    }
  }
}

int FormatFromSampleFormat(int sampleFormat) {
  switch (sampleFormat) {
    case SAMPLEFORMAT_INT:
      return FORMAT_SIGNED;
    case SAMPLEFORMAT_IEEEFP:
      return FORMAT_REAL;
    default:
      return FORMAT_UNSIGNED;
  }
}

}  // namespace

int TiffCountPages(const char* path) {
  bool whole = true;
  return TiffCountPagesChecked(path, &whole, nullptr);
}

int TiffCountPagesChecked(const char* path, bool* whole, int* held) {
  if (!path || !whole) return IMG_E_ARGUMENT;
  *whole = true;
  TiffHandle tif = OpenTiff(path, "r");
  if (!tif) return tif.failure(IMG_E_FILE);
  // A directory that cannot be read ends the count: the pages before it stay
  // usable, but the caller learns that the file promised more.
  const int count = CountDirectories(tif, path, whole);
  if (tif.outOfMemory()) return IMG_E_ALLOC;
  if (held) *held = count;
  return count > IMG_FILE_MAX_PAGES ? IMG_FILE_MAX_PAGES : count;
}

int TiffReadInfo(BixImg* layout, ImgFileInfo* info, const char* path, int page) {
  if (!path || page < 0 || (layout && layout->pixels)) return IMG_E_ARGUMENT;
  if (page >= IMG_FILE_MAX_PAGES) return IMG_E_ARGUMENT;
  int rc = IMG_OK;
  TiffHandle tif = OpenPage(path, page, &rc);
  if (rc != IMG_OK) return rc;
  if (layout) {
    PageLayout p;
    rc = ReadPageLayout(tif.get(), &p);
    if (rc != IMG_OK) return rc;
    const int sampleFormat = GetInt(tif.get(), TIFFTAG_SAMPLEFORMAT, 0);
    if (sampleFormat > SAMPLEFORMAT_IEEEFP) return IMG_E_UNSUPPORTED;
    layout->width = p.width;
    layout->height = p.height;
    layout->stride = 0;
    // The RGBA reader hands out 8-bit values whatever the samples were.
    const bool rgba = p.decode == Decode::Rgba;
    layout->channels = p.channels;
    layout->depth = rgba ? 1 : p.bits / 8;
    layout->format = rgba ? FORMAT_UNSIGNED : FormatFromSampleFormat(sampleFormat);
  }
  if (info) {
    info->format = FILEFMT_TIFF;
    info->compression = CompressionFromTag(GetInt(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE));
    info->xDpi = GetFloat(tif.get(), TIFFTAG_XRESOLUTION, 0.0f);
    info->yDpi = GetFloat(tif.get(), TIFFTAG_YRESOLUTION, 0.0f);
    // A missing unit means inch, the TIFF default, as scanners that omit the
    // tag intend; only "no unit" (1) drops the resolution.
    switch (GetInt(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH)) {
      case RESUNIT_INCH:
        break;
      case RESUNIT_CENTIMETER:
        info->xDpi *= 2.54f;
        info->yDpi *= 2.54f;
        break;
      default:
        info->xDpi = info->yDpi = 0.0f;
    }
  }
  return IMG_OK;
}

namespace {

struct RgbaReader {
  TIFFRGBAImage image;
  ~RgbaReader() { TIFFRGBAImageEnd(&image); }
};

// Decodes the current page through libtiff's RGBA reader (colour-map
// expansion, YCbCr and CIELab to RGB, CMYK layouts other than 8-bit four-ink)
// into 8-bit grey or RGB, one band of strips or tiles at a time, so that each
// strip is decoded once and the RGBA buffer stays one band high. Rows come
// out in the order they are stored, as on the scanline road.
int LoadThroughRgba(const TiffHandle& handle, const PageLayout& p, BixImg* image) {
  TIFF* tif = handle.get();
  char message[1024] = "";
  // libtiff takes CIELab values relative to D50 and shows them on a D65
  // display without adapting, which tints every grey yellow. Taken relative
  // to the display's own white, a neutral stays neutral (the white is
  // changed in this handle's copy of the directory only).
  if (GetInt(tif, TIFFTAG_PHOTOMETRIC, 0) == PHOTOMETRIC_CIELAB) {
    float d65[2] = {0.3127f, 0.3290f};
    TIFFSetField(tif, TIFFTAG_WHITEPOINT, d65);
  }
  RgbaReader reader;
  std::memset(&reader.image, 0, sizeof(reader.image));
  // The reader's own tables say in its message when memory ran out for them.
  if (!TIFFRGBAImageBegin(&reader.image, tif, 0, message))
    return ImgIsMemoryMessage(message) ? IMG_E_ALLOC : handle.failure(IMG_E_UNSUPPORTED);
  TIFFRGBAImage& rgba = reader.image;
  rgba.req_orientation = rgba.orientation;
  uint32_t rows = 0;
  if (!TIFFGetField(tif, TIFFIsTiled(tif) ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &rows) || rows == 0)
    rows = uint32_t(p.height);
  const int band = int(std::min(rows, uint32_t(std::max(p.height, 1))));
  std::vector<uint32_t> raster;
  try {
    raster.resize(size_t(p.width) * size_t(band));
  } catch (...) {
    return IMG_E_ALLOC;
  }
  for (int top = 0; top < p.height; top += band) {
    const int count = std::min(band, p.height - top);
    rgba.row_offset = top;
    rgba.col_offset = 0;
    if (!TIFFRGBAImageGet(&rgba, raster.data(), uint32_t(p.width), uint32_t(count)))
      return handle.failure(IMG_E_FAILURE);
    for (int y = 0; y < count; ++y) {
      const uint32_t* in = raster.data() + size_t(y) * size_t(p.width);
      uint8_t* out = RowAddress(*image, top + y);
      // The reader hands out alpha multiplied into the values (and 255 for
      // pages without it): laid over white, as the scanline road lays them.
      if (p.channels == 1) {
        for (int x = 0; x < p.width; ++x) out[x] = OnWhite(TIFFGetR(in[x]), TIFFGetA(in[x]));
      } else {
        for (int x = 0; x < p.width; ++x, out += 3) {
          out[0] = OnWhite(TIFFGetR(in[x]), TIFFGetA(in[x]));
          out[1] = OnWhite(TIFFGetG(in[x]), TIFFGetA(in[x]));
          out[2] = OnWhite(TIFFGetB(in[x]), TIFFGetA(in[x]));
        }
      }
    }
  }
  return handle.failure(IMG_OK);
}

}  // namespace

int TiffLoad(BixImg* image, const char* path, int page) {
  if (!image || !path || page < 0 || !IsValid(image) || !image->pixels) return IMG_E_ARGUMENT;
  if (page >= IMG_FILE_MAX_PAGES) return IMG_E_ARGUMENT;
  int rc = IMG_OK;
  TiffHandle tif = OpenPage(path, page, &rc);
  if (rc != IMG_OK) return rc;
  PageLayout p;
  rc = ReadPageLayout(tif.get(), &p);
  if (rc != IMG_OK) return rc;

  if (image->channels != p.channels) return IMG_E_ARGUMENT;
  if (image->width < p.width || image->height < p.height) return IMG_E_ARGUMENT;
  if (p.decode == Decode::Rgba) {
    if (image->depth != 1 || image->format != FORMAT_UNSIGNED) return IMG_E_ARGUMENT;
    return LoadThroughRgba(tif, p, image);
  }
  if (p.bits == 1 ? (image->depth != 0 && image->depth != 1) : image->depth != p.bits / 8)
    return IMG_E_ARGUMENT;

  const bool whiteIsZero = p.invert;
  if (whiteIsZero && p.bits != 1) return IMG_E_UNSUPPORTED;
  const int sampleFormat = GetInt(tif.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  if (sampleFormat < SAMPLEFORMAT_UINT || sampleFormat > SAMPLEFORMAT_IEEEFP) return IMG_E_UNSUPPORTED;
  if (image->format != FormatFromSampleFormat(sampleFormat)) return IMG_E_ARGUMENT;
  // JPEG-coded colour pages are handed out as RGB, not as subsampled YCbCr.
  if (GetInt(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE) == COMPRESSION_JPEG &&
      GetInt(tif.get(), TIFFTAG_PHOTOMETRIC, 0) == PHOTOMETRIC_YCBCR)
    TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

  const uint64_t scanline = TIFFScanlineSize64(tif.get());
  if (scanline == 0) return IMG_E_FAILURE;
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(size_t(scanline));
  } catch (...) {
    return IMG_E_ALLOC;
  }
  const bool unpack = p.bits == 1 && image->depth == 1;
  // An 8-bit destination takes one byte per bit; a 1-bit one the bits; an
  // RGB one three bytes for every four of CMYK.
  const bool cmyk = p.decode == Decode::Cmyk;
  if (cmyk      ? uint64_t(ImgLineBytes(image)) < uint64_t(p.width) * 3 || scanline < uint64_t(p.width) * 4
      : p.alpha ? uint64_t(ImgLineBytes(image)) < uint64_t(p.width) * uint64_t(p.channels) ||
                      scanline < uint64_t(p.width) * uint64_t(p.samples)
                : !unpack && uint64_t(ImgLineBytes(image)) < scanline)
    return IMG_E_FAILURE;
  if (p.bits == 1 && (uint64_t(p.width) + 7) / 8 > scanline) return IMG_E_FAILURE;

  for (int y = 0; y < p.height; ++y) {
    if (TIFFReadScanline(tif.get(), buffer.data(), uint32_t(y), 0) < 0) return tif.failure(IMG_E_FAILURE);
    uint8_t* row = RowAddress(*image, y);
    if (cmyk)
      CmykRowToRgb(row, buffer.data(), p.width, false);
    else if (p.alpha)
      AlphaRowOnWhite(row, buffer.data(), p.width, p.channels, p.alpha == EXTRASAMPLE_ASSOCALPHA);
    else if (p.bits != 1)
      std::memcpy(row, buffer.data(), size_t(scanline));
    else if (unpack)
      UnpackRowBits(row, buffer.data(), p.width, whiteIsZero);
    else
      CopyRowBits(row, buffer.data(), p.width, whiteIsZero);
  }
  // libtiff goes on without what it could not allocate in some places (a
  // warning says so): the page may then lack part of what the file holds.
  return tif.failure(IMG_OK);
}

int TiffSave(const char* path, const BixImg* image, const ImgFileInfo* info, int page) {
  if (!image || !path || page < 0 || !IsValid(image) || !image->pixels) return IMG_E_ARGUMENT;
  if (image->format < FORMAT_UNSIGNED || image->format > FORMAT_REAL) return IMG_E_ARGUMENT;
  const int compression = info ? info->compression : COMPRESS_NONE;

  // Check before the file is created, so a refused save leaves nothing behind.
  int bits = image->depth == 0 ? 1 : 8 * image->depth;
  if (info && compression == COMPRESS_JPEG && bits < 8) bits = 8;
  if (info && IsCcitt(compression)) bits = 1;
  const bool pack = bits == 1 && image->depth != 0;
  const bool unpack = bits == 8 && image->depth == 0;
  if (pack && (ImgTypeOf(image) != TYP_UINT8 || image->channels != 1)) return IMG_E_UNSUPPORTED;
  if (unpack && (image->format != FORMAT_UNSIGNED || image->channels != 1)) return IMG_E_UNSUPPORTED;

  // A failure for want of memory, libtiff's own buffers included, is told
  // apart from a file that cannot be written.
  TiffHandle tif = OpenTiff(path, "w");
  if (!tif) return tif.failure(IMG_E_FILE);
  TIFF* t = tif.get();
  // A save that failed on the way closes the file without writing the
  // directory: once libtiff has run out of memory its handle can be
  // inconsistent (a field table it could not grow is lost), and writing the
  // directory from it crashes. The file is incomplete in any case. For the
  // same reason nothing more is written once libtiff said it ran out.
  struct Unfinished {
    TIFF* tiff;
    bool done = false;
    ~Unfinished() {
      if (!done) TIFFSetMode(tiff, O_RDONLY);
    }
  } unfinished{t};
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(image->height));
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(image->width));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image->channels));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               uint16_t(image->channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(image->format + 1));
  if (info) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, double(info->xDpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, double(info->yDpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    if (TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(TagFromCompression(compression))) != 1)
      return tif.failure(IMG_E_FAILURE);
    // Quality 0 is the writer's default, as for JPEG files.
    if (compression == COMPRESS_JPEG && info->quality >= 0 && info->quality <= 100)
      TIFFSetField(t, TIFFTAG_JPEGQUALITY, info->quality == 0 ? 90 : int(info->quality));
  }
  if (tif.outOfMemory()) return IMG_E_ALLOC;

  std::vector<uint8_t> buffer;
  if (pack) buffer.resize((size_t(image->width) + 7) / 8);
  if (unpack) buffer.resize(size_t(image->width));
  for (int y = 0; y < image->height; ++y) {
    uint8_t* row = RowAddress(*image, y);
    if (pack) {
      PackRowBits(buffer.data(), row, 128, image->width, false);
      row = buffer.data();
    } else if (unpack) {
      UnpackRowBits(buffer.data(), row, image->width, false);
      row = buffer.data();
    }
    if (TIFFWriteScanline(t, row, uint32_t(y), 0) < 0 || tif.outOfMemory()) return tif.failure(IMG_E_FAILURE);
  }
  // Data still buffered is written here; a failure must not pass as success.
  if (!TIFFFlush(t) || tif.outOfMemory()) return tif.failure(IMG_E_FAILURE);
  unfinished.done = true;
  return IMG_OK;
}

}  // namespace bix
