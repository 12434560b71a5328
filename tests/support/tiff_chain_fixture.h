// Little-endian TIFF files written byte by byte, for fixtures that libtiff's
// writer would make slowly or not at all: a file of tens of thousands of
// tiny pages takes a few megabytes and a few milliseconds. In ManyPageTiff
// each page is one 8-bit grey pixel whose value is PageValue(page).
#ifndef LANTERN_TIFF_CHAIN_FIXTURE_H
#define LANTERN_TIFF_CHAIN_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

namespace lanterntest {

inline void PutTiff16(std::string& b, uint32_t v) {
  b += char(v & 0xFF);
  b += char((v >> 8) & 0xFF);
}

inline void PutTiff32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
}

// One directory entry with a single value held in the entry itself.
struct TiffEntry {
  uint32_t tag, type, value;  // type 3 short, 4 long
};

inline uint32_t TiffDirectoryBytes(size_t entries) { return uint32_t(2 + entries * 12 + 4); }

// Appends a directory of the entries (sorted by tag) and the offset of the
// next directory (0: the last).
inline void AppendTiffDirectory(std::string& b, const std::vector<TiffEntry>& entries, uint32_t next) {
  PutTiff16(b, uint32_t(entries.size()));
  for (const TiffEntry& e : entries) {
    PutTiff16(b, e.tag);
    PutTiff16(b, e.type);
    PutTiff32(b, 1);
    PutTiff32(b, e.value);  // a short sits in the low two bytes
  }
  PutTiff32(b, next);
}

// The header of a little-endian file whose first directory is at first.
inline std::string TiffHeader(uint32_t first) {
  std::string b = "II";
  PutTiff16(b, 42);
  PutTiff32(b, first);
  return b;
}

inline uint8_t PageValue(int page) { return uint8_t((page * 37 + 11) & 0xFF); }

inline std::string ManyPageTiff(int pages) {
  const uint32_t data = 8;  // the pixels, one byte per page, after the header
  const uint32_t first = data + ((uint32_t(pages) + 1) & ~1u);
  std::string b = TiffHeader(first);
  for (int page = 0; page < pages; ++page) b += char(PageValue(page));
  if (pages % 2) b += '\0';
  for (int page = 0; page < pages; ++page) {
    // width, height, bits, compression none, black is zero, strip offset,
    // rows per strip, strip bytes
    const std::vector<TiffEntry> entries = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8},
                                            {259, 3, 1}, {262, 3, 1}, {273, 4, data + uint32_t(page)},
                                            {278, 3, 1}, {279, 4, 1}};
    const uint32_t size = TiffDirectoryBytes(entries.size());
    AppendTiffDirectory(b, entries, page + 1 < pages ? first + uint32_t(page + 1) * size : 0);
  }
  return b;
}

}  // namespace lanterntest

#endif
