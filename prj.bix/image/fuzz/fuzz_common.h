// Shared steps of the reader fuzz targets: the input is written to a file of
// its own per process (the TIFF reader and the file paths of the others read
// files), read through the file I/O functions, and decoded when its layout
// is small enough to allocate.
//
// Build and run (clang, outside the normal test build): run_fuzzers.sh beside
// this file builds the three targets into build/fuzz and runs them, seeded
// with the shared test images. One target by hand:
//   build/fuzz/prj.bix/image/fuzz/tiff_reader_fuzz -max_total_time=600 CORPUS SEEDS
#ifndef BIX_FUZZ_COMMON_H
#define BIX_FUZZ_COMMON_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bix_file.h"
#include "bix_image.h"

namespace fuzz {

// Layouts above this many bytes are read but not decoded: the fuzzer is
// after the decoders, not after the allocator.
constexpr int64_t kMaxImageBytes = 64 << 20;
constexpr int kSpare = 64;
constexpr uint8_t kCanary = 0xA5;

// A file of this process, removed when the process ends.
class ScratchFile {
 public:
  explicit ScratchFile(const char* extension)
      : path("/tmp/bix-fuzz-" + std::to_string(getpid()) + "." + extension) {}
  ~ScratchFile() { std::remove(path.c_str()); }
  const std::string path;
};

inline bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = size == 0 || std::fwrite(data, size, 1, file) == 1;
  return std::fclose(file) == 0 && ok;
}

inline bool Allocatable(const BixImg& layout) {
  const int line = ImgLineBytes(&layout);
  return line > 0 && layout.height > 0 && int64_t(line) * layout.height <= kMaxImageBytes;
}

// Read info, allocate, load. The decoded pixels (row by row, line bytes) go
// to pixels when it is given. Returns the first failing code.
inline int Decode(const std::string& path, int page, std::vector<uint8_t>* pixels, ImgFileInfo* info) {
  BixImg img{};
  int rc = ImgFileReadInfo(&img, info, path.c_str(), page);
  if (rc != 0) return rc;
  if (!Allocatable(img)) return 1;
  // Rows get 64 spare bytes of a known pattern: the codec libraries are not
  // instrumented, so a write past a row is caught by looking at them.
  const int line = ImgLineBytes(&img);
  img.stride = (line + kSpare + 15) & ~15;
  rc = ImgAllocate(&img, 16);
  if (rc != 0) return rc;
  auto* block = static_cast<uint8_t*>(img.pixels);
  std::memset(block, kCanary, size_t(img.stride) * size_t(img.height));
  for (int y = 0; y < img.height; ++y) std::memset(block + int64_t(y) * img.stride, 0, size_t(line));
  rc = ImgFileLoad(&img, path.c_str(), page);
  for (int y = 0; y < img.height; ++y)
    for (int x = line; x < img.stride; ++x)
      if (block[int64_t(y) * img.stride + x] != kCanary) {
        std::fprintf(stderr, "write past the end of row %d (line %d bytes)\n", y, line);
        std::abort();
      }
  if (rc == 0 && pixels) {
    for (int y = 0; y < img.height; ++y) {
      const uint8_t* row = static_cast<uint8_t*>(img.pixels) + int64_t(y) * img.stride;
      pixels->insert(pixels->end(), row, row + line);
    }
  }
  ImgFree(&img);
  return rc;
}

// The same bytes read from a file and from a memory path must give the same
// answer, and with samePixels the same pixels. (libjpeg's Huffman decoder
// takes a different road through corrupt data depending on how much input
// is buffered, so JPEG pixels may differ on broken files.)
inline void DecodeFileAndMemory(const uint8_t* data, size_t size, const char* extension, bool samePixels) {
  static const ScratchFile scratch(extension);
  const std::string& path = scratch.path;
  if (!WriteFile(path, data, size)) return;
  std::vector<uint8_t> fromFile, fromMemory;
  ImgFileInfo fileInfo{}, memoryInfo{};
  const int fileRc = Decode(path, 0, &fromFile, &fileInfo);

  // An exactly sized copy, so that a read past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  char memoryPath[64];
  if (ImgFormatMemoryPath(memoryPath, sizeof memoryPath, copy.empty() ? data : copy.data(), size) != 0)
    return;
  const int format = ImgFileDetectFormat(memoryPath);
  // Short data is named by the file's extension only; TIFF is read from files only.
  if (format != ImgFileDetectFormat(path.c_str()) || (format != FILEFMT_JPEG && format != FILEFMT_PNG))
    return;
  const int memoryRc = Decode(memoryPath, 0, &fromMemory, &memoryInfo);
  const bool pixelsDiffer = samePixels ? fromFile != fromMemory : fromFile.size() != fromMemory.size();
  if (fileRc != memoryRc || pixelsDiffer || fileInfo.xDpi != memoryInfo.xDpi) {
    std::fprintf(stderr, "file and memory differ: %d / %d, %zu / %zu bytes\n", fileRc, memoryRc,
                 fromFile.size(), fromMemory.size());
    std::abort();
  }
}

}  // namespace fuzz

#endif
