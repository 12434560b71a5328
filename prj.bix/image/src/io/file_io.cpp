// The file I/O front door: path kinds, memory and device pseudo-paths, format
// detection and the dispatch of each request to the module of its format.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "io/file_internal.h"

using namespace bix;

namespace {

constexpr char kMemoryPrefix[] = "mem://";
constexpr char kDevicePrefix[] = "dev://";
constexpr int kPrefixLength = 6;
constexpr int kMagicBytes = 12;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// An address in the C library's pointer notation ("0x7ffd..." or "(nil)"),
// parsed strictly so that overlong text is refused rather than wrapped.
const char* ParseAddress(const char* text, uintptr_t* address) {
  if (std::strncmp(text, "(nil)", 5) == 0) {
    *address = 0;
    return text + 5;
  }
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  if (!IsHexDigit(*text)) return nullptr;
  uintptr_t value = 0;
  int digits = 0;
  for (; IsHexDigit(*text); ++text) {
    if (value != 0 || HexValue(*text) != 0) ++digits;
    if (digits > int(sizeof(uintptr_t) * 2)) return nullptr;
    value = (value << 4) | uintptr_t(HexValue(*text));
  }
  *address = value;
  return text;
}

// The object behind a device path; null when none can be read.
ImgDevice* DeviceOf(const char* path) {
  uintptr_t address = 0;
  if (!ParseAddress(path + kPrefixLength, &address)) return nullptr;
  return reinterpret_cast<ImgDevice*>(address);
}

int DeviceReadInfo(BixImg* layout, ImgFileInfo* info, const char* path) {
  if (!path) return IMG_E_ARGUMENT;
  ImgDevice* device = DeviceOf(path);
  return device ? device->readInfo(layout, info) : IMG_E_FAILURE;
}

int DeviceLoad(BixImg* image, const char* path) {
  if (!path) return IMG_E_ARGUMENT;
  ImgDevice* device = DeviceOf(path);
  return device ? device->load(image) : IMG_E_FAILURE;
}

int DeviceSave(const char* path, const BixImg* image) {
  if (!path) return IMG_E_ARGUMENT;
  ImgDevice* device = DeviceOf(path);
  return device ? device->save(image) : IMG_E_FAILURE;
}

// The format the name after the last '.' names; exact lower-case forms only.
int FormatByName(const char* path) {
  const char* dot = std::strrchr(path, '.');
  if (!dot) return FILEFMT_AUTO;
  const char* name = dot + 1;
  if (!std::strcmp(name, "jpg") || !std::strcmp(name, "jpeg")) return FILEFMT_JPEG;
  if (!std::strcmp(name, "tif") || !std::strcmp(name, "tiff")) return FILEFMT_TIFF;
  if (!std::strcmp(name, "png")) return FILEFMT_PNG;
  if (!std::strcmp(name, "webp")) return FILEFMT_WEBP;
  return FILEFMT_AUTO;
}

int FormatByMagic(const uint8_t* b) {
  if (b[0] == 0x49 && b[1] == 0x49) return FILEFMT_TIFF;
  // A big-endian TIFF: "MM" and the number 42 in its byte order.
  if (b[0] == 0x4D && b[1] == 0x4D && b[2] == 0 && b[3] == 42) return FILEFMT_TIFF;
  if (b[0] == 0xFF && b[1] == 0xD8) return FILEFMT_JPEG;
  if (b[0] == 0x89 && b[1] == 0x50) return FILEFMT_PNG;
  if (!std::memcmp(b, "RIFF", 4) && !std::memcmp(b + 8, "WEBP", 4)) return FILEFMT_WEBP;
  return FILEFMT_AUTO;
}

// What each format module offers, in one row per format. The modules of
// single-page formats ignore the page number.
struct FormatModule {
  int format;
  int (*countPages)(const char* path);
  int (*readInfo)(BixImg* layout, ImgFileInfo* info, const char* path, int page);
  int (*load)(BixImg* image, const char* path, int page);
  int (*save)(const char* path, const BixImg* image, const ImgFileInfo* info, int page);
};

// Adapters that give the single-page modules the page argument of the row.
int OnePage(const char*) { return 1; }

template <int (*ReadInfo)(BixImg*, ImgFileInfo*, const char*)>
int ReadInfoOfPage(BixImg* layout, ImgFileInfo* info, const char* path, int) {
  return ReadInfo(layout, info, path);
}

template <int (*Load)(BixImg*, const char*)>
int LoadPage(BixImg* image, const char* path, int) {
  return Load(image, path);
}

template <int (*Save)(const char*, const BixImg*, const ImgFileInfo*)>
int SavePage(const char* path, const BixImg* image, const ImgFileInfo* info, int) {
  return Save(path, image, info);
}

const FormatModule kFormatModules[] = {
    {FILEFMT_TIFF, TiffCountPages, TiffReadInfo, TiffLoad, TiffSave},
    {FILEFMT_JPEG, OnePage, ReadInfoOfPage<JpegReadInfo>, LoadPage<JpegLoad>, SavePage<JpegSave>},
    {FILEFMT_PNG, OnePage, ReadInfoOfPage<PngReadInfo>, LoadPage<PngLoad>, SavePage<PngSave>},
    {FILEFMT_WEBP, OnePage, ReadInfoOfPage<WebpReadInfo>, LoadPage<WebpLoad>, SavePage<WebpSave>},
};

// The module of a format; null for FILEFMT_AUTO, error codes and unknown values.
const FormatModule* ModuleOf(int format) {
  for (const FormatModule& module : kFormatModules)
    if (module.format == format) return &module;
  return nullptr;
}

// The first 12 bytes of what the path names: 1 when they were read, 0 when
// there are fewer or the file cannot be opened, IMG_E_ALLOC when memory ran
// out as it was opened.
int ReadMagic(const char* path, uint8_t* bytes) {
  if (ImgPathKindOf(path) == PATH_MEMORY) {
    void* data = nullptr;
    int size = 0;
    if (ImgParseMemoryPath(path, &data, &size) != IMG_OK || !data || size < kMagicBytes) return 0;
    std::memcpy(bytes, data, kMagicBytes);
    return 1;
  }
  FILE* file = std::fopen(path, "rb");
  if (!file) return errno == ENOMEM ? IMG_E_ALLOC : 0;
  const bool whole = std::fread(bytes, kMagicBytes, 1, file) == 1;
  std::fclose(file);
  return whole ? 1 : 0;
}

// Runs a request of the C interface. The format modules' own containers
// (row tables, the remembered chains of TIFF directories) throw when memory
// runs out; that is IMG_E_ALLOC here, and nothing is thrown to the caller.
template <typename Request>
int Guarded(Request request) noexcept {
  try {
    return request();
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  } catch (...) {
    return IMG_E_FAILURE;
  }
}

}  // namespace

extern "C" {

int ImgPathKindOf(const char* path) {
  if (!path) return PATH_FILE;
  if (!std::strncmp(path, kMemoryPrefix, kPrefixLength)) return PATH_MEMORY;
  if (!std::strncmp(path, kDevicePrefix, kPrefixLength)) return PATH_DEVICE;
  return PATH_FILE;
}

int ImgParseMemoryPath(const char* path, void** data, int* size) {
  if (!path || !data || !size || ImgPathKindOf(path) != PATH_MEMORY) return IMG_E_ARGUMENT;
  uintptr_t address = 0;
  const char* text = ParseAddress(path + kPrefixLength, &address);
  if (!text || *text != '.') return IMG_E_ARGUMENT;
  ++text;
  if (*text < '0' || *text > '9') return IMG_E_ARGUMENT;
  // A length beyond what an int holds cannot be described to the codecs.
  int64_t length = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    length = length * 10 + (*text - '0');
    if (length > INT_MAX) return IMG_E_ARGUMENT;
  }
  *data = reinterpret_cast<void*>(address);
  *size = int(length);
  return IMG_OK;
}

int ImgFormatMemoryPath(char* buffer, size_t bufferSize, const void* data, size_t size) {
  if (!buffer || !data || size > size_t(INT_MAX)) return IMG_E_ARGUMENT;
  const int n = std::snprintf(buffer, bufferSize, "mem://%p.%zu.", data, size);
  return (n < 0 || size_t(n) >= bufferSize) ? IMG_E_ARGUMENT : IMG_OK;
}

int ImgFileDetectFormat(const char* path) {
  if (!path) return IMG_E_ARGUMENT;
  if (ImgPathKindOf(path) == PATH_DEVICE) return FILEFMT_AUTO;
  uint8_t magic[kMagicBytes];
  const int read = ReadMagic(path, magic);
  // A file that could not be opened for want of memory is not one of
  // unknown content.
  if (read == IMG_E_ALLOC) return IMG_E_ALLOC;
  if (read == 1) {
    const int format = FormatByMagic(magic);
    if (format != FILEFMT_AUTO) return format;
  }
  return FormatByName(path);
}

int ImgFileCountPages(const char* path) {
  if (!path) return IMG_E_ARGUMENT;
  if (ImgPathKindOf(path) == PATH_DEVICE) return 1;
  const int format = ImgFileDetectFormat(path);
  const FormatModule* module = ModuleOf(format);
  if (!module) return format < 0 ? format : 0;
  return Guarded([&] { return module->countPages(path); });
}

int ImgFileCountPagesChecked(const char* path, int* complete, int* held) {
  if (complete) *complete = 1;
  if (!path) return IMG_E_ARGUMENT;
  if (ImgPathKindOf(path) != PATH_DEVICE && ImgFileDetectFormat(path) == FILEFMT_TIFF) {
    bool whole = true;
    const int pages = Guarded([&] { return TiffCountPagesChecked(path, &whole, held); });
    if (complete && pages >= 0) *complete = whole ? 1 : 0;
    if (held && pages < 0) *held = pages;
    return pages;
  }
  const int pages = ImgFileCountPages(path);
  if (held) *held = pages;
  return pages;
}

int ImgFileReadInfo(BixImg* layout, ImgFileInfo* info, const char* path, int page) {
  if (!path) return IMG_E_ARGUMENT;
  if (ImgPathKindOf(path) == PATH_DEVICE) return DeviceReadInfo(layout, info, path);
  const int format = ImgFileDetectFormat(path);
  const FormatModule* module = ModuleOf(format);
  if (!module) return format < 0 ? format : IMG_E_FILE;
  const int rc = Guarded([&] { return module->readInfo(layout, info, path, page); });
  // Refused here, before any caller allocates what the header claims.
  if (rc == IMG_OK && layout && int64_t(layout->width) * int64_t(layout->height) > IMG_FILE_MAX_PIXELS)
    return IMG_E_ALLOC;
  return rc;
}

int ImgFileLoad(BixImg* image, const char* path, int page) {
  if (!path) return IMG_E_ARGUMENT;
  if (ImgPathKindOf(path) == PATH_DEVICE) return DeviceLoad(image, path);
  const int format = ImgFileDetectFormat(path);
  const FormatModule* module = ModuleOf(format);
  if (!module) return format < 0 ? format : IMG_E_FILE;
  return Guarded([&] { return module->load(image, path, page); });
}

int ImgFileSave(const char* path, const BixImg* image, const ImgFileInfo* info, int page) {
  if (!path) return IMG_E_ARGUMENT;
  if (ImgPathKindOf(path) == PATH_DEVICE) return DeviceSave(path, image);
  // The format asked for, else the one the name gives. The content of a file
  // about to be replaced says nothing about what the caller wants written.
  const int format = (info && info->format != FILEFMT_AUTO) ? info->format : FormatByName(path);
  if (format < 0) return format;
  const FormatModule* module = ModuleOf(format);
  return module ? Guarded([&] { return module->save(path, image, info, page); }) : IMG_E_FILE;
}

int ImgFileReadLayout(BixImg* layout, const char* path, int page) {
  return ImgFileReadInfo(layout, nullptr, path, page);
}

int ImgFileSaveDefault(const char* path, const BixImg* image, int page) {
  return ImgFileSave(path, image, nullptr, page);
}

}  // extern "C"
