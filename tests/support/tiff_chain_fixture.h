// A TIFF file of many tiny pages, written byte by byte so that tens of
// thousands of pages take a few megabytes and a few milliseconds: each page
// is one 8-bit grey pixel whose value is PageValue(page).
#ifndef LANTERN_TIFF_CHAIN_FIXTURE_H
#define LANTERN_TIFF_CHAIN_FIXTURE_H

#include <cstdint>
#include <string>

namespace lanterntest {

inline uint8_t PageValue(int page) { return uint8_t((page * 37 + 11) & 0xFF); }

inline std::string ManyPageTiff(int pages) {
  auto put16 = [](std::string& b, uint32_t v) {
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
  };
  auto put32 = [](std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
  };
  constexpr uint32_t kEntries = 8;
  constexpr uint32_t kDirectoryBytes = 2 + kEntries * 12 + 4;
  const uint32_t data = 8;  // the pixels, one byte per page, after the header
  const uint32_t first = data + ((uint32_t(pages) + 1) & ~1u);
  std::string b = "II";
  put16(b, 42);
  put32(b, first);
  for (int page = 0; page < pages; ++page) b += char(PageValue(page));
  if (pages % 2) b += '\0';
  for (int page = 0; page < pages; ++page) {
    const uint32_t next = page + 1 < pages ? first + uint32_t(page + 1) * kDirectoryBytes : 0;
    // width, height, bits, compression none, black is zero, strip offset,
    // rows per strip, strip bytes
    const uint32_t tags[kEntries][3] = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8},
                                        {259, 3, 1}, {262, 3, 1}, {273, 4, data + uint32_t(page)},
                                        {278, 3, 1}, {279, 4, 1}};
    put16(b, kEntries);
    for (const auto& t : tags) {
      put16(b, t[0]);
      put16(b, t[1]);
      put32(b, 1);
      if (t[1] == 3) {
        put16(b, t[2]);
        put16(b, 0);
      } else {
        put32(b, t[2]);
      }
    }
    put32(b, next);
  }
  return b;
}

}  // namespace lanterntest

#endif
