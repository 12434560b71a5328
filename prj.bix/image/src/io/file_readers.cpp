// Byte sources over a file and over a memory path, whole-file reading, and
// the reading of the codecs' messages for memory running out.
#include "io/file_readers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "io/file_internal.h"

namespace bix {

FileInFileSystem::FileInFileSystem(const char* path) : file(path ? std::fopen(path, "rb") : nullptr) {}

FileInFileSystem::~FileInFileSystem() {
  if (file) std::fclose(file);
}

int FileInFileSystem::read(void* dst, int count) {
  if (!file || !dst || count < 0) return 0;
  if (count == 0) return 1;
  return std::fread(dst, size_t(count), 1, file) == 1 ? 1 : 0;
}

FileInMemory::FileInMemory(const char* path) {
  void* address = nullptr;
  int size = 0;
  if (ImgParseMemoryPath(path, &address, &size) != IMG_OK) return;
  data = static_cast<const unsigned char*>(address);
  length = size;
}

int FileInMemory::read(void* dst, int count) {
  // The data ends at its length: a read beyond it copies nothing.
  if (!data || !dst || count < 0 || count > length - position) return 0;
  std::memcpy(dst, data + position, size_t(count));
  position += count;
  return 1;
}

namespace {

// Whether phrase (lower case) occurs in text, whatever the case of text.
// Nothing is allocated: the message may come while memory is short.
bool ContainsPhrase(const char* text, const char* phrase) {
  for (; *text; ++text) {
    size_t i = 0;
    while (phrase[i] && text[i] && std::tolower(static_cast<unsigned char>(text[i])) == phrase[i]) ++i;
    if (!phrase[i]) return true;
  }
  return false;
}

}  // namespace

}  // namespace bix

extern "C" {

int ImgIsMemoryMessage(const char* message) {
  if (!message) return 0;
  // The phrases the codec libraries (and zlib, libjpeg, zstd and liblzma
  // under them) use for an allocation that failed. Limits that a file
  // exceeds ("... beyond the ... byte limit", "memory usage limit was
  // reached", "no space in chunk cache", "exceeds memory limits") are not
  // memory running out.
  static const char* const kPhrases[] = {"out of memory",
                                         "insufficient memory",
                                         "not enough memory",
                                         "failed to allocate",
                                         "cannot allocate",
                                         "can not allocate",
                                         "unable to allocate",
                                         "error allocating",
                                         "no space for",
                                         "no space to",
                                         "allocation failed",
                                         "allocation failure",
                                         "memory error",
                                         "malloc(",
                                         "insertion in tif_map_dir_"};
  for (const char* phrase : kPhrases)
    if (bix::ContainsPhrase(message, phrase)) return 1;
  return 0;
}

int ImgIsTiffMemoryMessage(const char* format, va_list args) {
  if (!format) return 0;
  // libtiff's checked allocation words a request that it never made, for
  // zero elements or for a size that overflows (as a damaged directory that
  // declares no entries asks), as it words one that failed; its arguments
  // tell them apart.
  static const char kCheckedAllocation[] = "Failed to allocate memory for %s (%ld elements of %ld bytes each)";
  if (std::strcmp(format, kCheckedAllocation) == 0) {
    va_list copy;
    va_copy(copy, args);
    (void)va_arg(copy, const char*);
    const int64_t count = va_arg(copy, int64_t);
    const int64_t size = va_arg(copy, int64_t);
    va_end(copy);
    int64_t total = 0;
    return count > 0 && size > 0 && !__builtin_mul_overflow(count, size, &total) ? 1 : 0;
  }
  if (std::strcmp(format, "%s") != 0) return ImgIsMemoryMessage(format);
  va_list copy;
  va_copy(copy, args);
  const char* message = va_arg(copy, const char*);
  va_end(copy);
  return ImgIsMemoryMessage(message);
}

}  // extern "C"

namespace bix {

int ReadWholeFile(std::vector<uint8_t>& bytes, const char* path) {
  if (!path) return IMG_E_ARGUMENT;
  FILE* file = std::fopen(path, "rb");
  if (!file) return errno == ENOMEM ? IMG_E_ALLOC : IMG_E_FILE;
  int rc = IMG_E_FILE;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    // Sizes beyond an int are refused (a folder reports a bogus size here).
    if (size >= 0 && size <= INT_MAX && std::fseek(file, 0, SEEK_SET) == 0) {
      try {
        bytes.resize(size_t(size));
        if (size == 0 || std::fread(bytes.data(), size_t(size), 1, file) == 1) rc = IMG_OK;
      } catch (...) {
        rc = IMG_E_ALLOC;
      }
    }
  }
  std::fclose(file);
  return rc;
}

}  // namespace bix
