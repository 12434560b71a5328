// Small packed DIBs for the scanning tests, and a reader of the header, table
// and pixel bits of a received one.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "global_memory.h"

namespace scantest {

// A DIB of `bitCount` bits (1, 8 or 24) with `table` as its colour table and
// every byte of the pixel rows set to `fill`.
inline std::vector<std::uint8_t> MakeDib(int width, int height, int bitCount, std::vector<RGBQUAD> table,
                                         std::uint8_t fill) {
  const int rows = height < 0 ? -height : height;
  const std::size_t stride = ((static_cast<std::size_t>(width) * bitCount + 31) / 32) * 4;
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<std::uint16_t>(bitCount);
  h.biSizeImage = static_cast<std::uint32_t>(stride * rows);
  h.biClrUsed = static_cast<std::uint32_t>(table.size());
  std::vector<std::uint8_t> dib(sizeof(h) + table.size() * sizeof(RGBQUAD) + stride * rows, fill);
  std::memcpy(dib.data(), &h, sizeof(h));
  if (!table.empty()) std::memcpy(dib.data() + sizeof(h), table.data(), table.size() * sizeof(RGBQUAD));
  return dib;
}

inline std::vector<std::uint8_t> GrayDib(int width = 8, int height = 4) {
  std::vector<RGBQUAD> ramp(256);
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    ramp[i] = RGBQUAD{v, v, v, 0};
  }
  return MakeDib(width, height, 8, ramp, 128);
}

constexpr RGBQUAD kWhite{255, 255, 255, 0};
constexpr RGBQUAD kBlack{0, 0, 0, 0};

// What a received DIB holds.
struct DibView {
  BITMAPINFOHEADER header{};
  std::vector<RGBQUAD> table;
  std::vector<std::uint8_t> bits;
};

inline DibView ReadDib(GmHandle handle) {
  DibView v;
  const std::size_t size = gmSize(handle);
  const auto* bytes = static_cast<const std::uint8_t*>(gmLock(handle));
  std::memcpy(&v.header, bytes, sizeof(v.header));
  std::size_t colours = v.header.biClrUsed;
  if (colours == 0 && v.header.biBitCount <= 8) colours = std::size_t{1} << v.header.biBitCount;
  const std::size_t offset = sizeof(v.header) + colours * sizeof(RGBQUAD);
  v.table.resize(colours);
  if (colours) std::memcpy(v.table.data(), bytes + sizeof(v.header), colours * sizeof(RGBQUAD));
  v.bits.assign(bytes + offset, bytes + size);
  gmUnlock(handle);
  return v;
}

inline bool SameColour(const RGBQUAD& a, const RGBQUAD& b) {
  return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed;
}

}  // namespace scantest
