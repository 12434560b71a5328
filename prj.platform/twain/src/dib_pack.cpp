/*
 * Packs a scanner's raw frame into one movable memory block holding a bottom-up bitmap: header,
 * colour table, then pixel rows each padded to a multiple of 4 bytes. frameFits first checks that
 * the frame's sizes, depth and plane pointers describe enough readable memory; PackDib then picks
 * 1-bit, 8-bit grey or 24-bit colour output, narrowing each sample to 8 bits through sample8. The
 * caller owns the returned block and releases it with gmFree.
 */
#include "dib_pack.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace dsm {

namespace {

// One sample as 8 bits: 1-bit samples give 0 or 255, 16-bit ones their high byte.
std::uint8_t sample8(const std::uint8_t* row, std::size_t index, int depth) {
  if (depth == 8) return row[index];
  if (depth == 16) {
    std::uint16_t v;
    std::memcpy(&v, row + 2 * index, 2);
    return static_cast<std::uint8_t>(v >> 8);
  }
  // Depth 1 is read most significant bit first: index 10 tests byte 1 with mask 0x20.
  return (row[index / 8] & (0x80u >> (index % 8))) ? 255 : 0;
}

bool frameFits(const RawFrame& f) {
  if (f.width <= 0 || f.lines <= 0 || f.bytesPerLine <= 0) return false;
  if (f.depth != 1 && f.depth != 8 && f.depth != 16) return false;
  // Planar colour keeps one plane per channel; interleaved colour keeps three samples per pixel in
  // the first plane.
  const int planes = f.color && f.planar ? 3 : 1;
  const std::size_t samples =
      static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.color && !f.planar ? 3 : 1);
  // For example, width 100 interleaved colour at depth 16 gives 300 samples, 4800 bits, so 600
  // bytes per row.
  const std::size_t needRow = (samples * static_cast<std::size_t>(f.depth) + 7) / 8;
  if (static_cast<std::size_t>(f.bytesPerLine) < needRow) return false;
  // Dividing instead of multiplying lines by bytesPerLine keeps the check from overflowing.
  if (static_cast<std::size_t>(f.lines) > f.planeBytes / static_cast<std::size_t>(f.bytesPerLine))
    return false;
  for (int p = 0; p < planes; ++p) {
    if (!f.planes[p]) return false;
  }
  return true;
}

}  // namespace

GmHandle PackDib(const RawFrame& f, double dpi) {
  if (!frameFits(f)) return nullptr;
  const bool bitonal = !f.color && f.depth == 1;
  const int bitCount = bitonal ? 1 : (f.color ? 24 : 8);
  const int colours = bitonal ? 2 : (f.color ? 0 : 256);
  const std::size_t width = static_cast<std::size_t>(f.width);
  // For example, width 10 at 24 bits is 240 bits, rounded up to 256 bits, so a stride of 32 bytes.
  const std::size_t stride = ((width * static_cast<std::size_t>(bitCount) + 31) / 32) * 4;
  const std::size_t lines = static_cast<std::size_t>(f.lines);
  // biSizeImage holds 32 bits, so larger pixel data is refused; lines is positive after frameFits.
  if (stride > std::numeric_limits<std::uint32_t>::max() / lines) return nullptr;
  const std::size_t offBits = sizeof(BITMAPINFOHEADER) + static_cast<std::size_t>(colours) * sizeof(RGBQUAD);
  GmHandle h = gmAlloc(GM_MOVEABLE | GM_ZEROINIT, offBits + stride * lines);
  if (!h) return nullptr;
  auto* bytes = static_cast<std::uint8_t*>(gmLock(h));

  BITMAPINFOHEADER hdr{};
  hdr.biSize = sizeof(BITMAPINFOHEADER);
  hdr.biWidth = f.width;
  hdr.biHeight = f.lines;
  hdr.biPlanes = 1;
  hdr.biBitCount = static_cast<std::uint16_t>(bitCount);
  hdr.biCompression = BI_RGB;
  hdr.biSizeImage = static_cast<std::uint32_t>(stride * lines);
  // For example, 300 dpi becomes about 11811 pixels per metre.
  const auto ppm = static_cast<std::int32_t>(std::lround(dpi / 0.0254));
  hdr.biXPelsPerMeter = ppm;
  hdr.biYPelsPerMeter = ppm;
  hdr.biClrUsed = static_cast<std::uint32_t>(colours);
  std::memcpy(bytes, &hdr, sizeof(hdr));

  auto* table = reinterpret_cast<RGBQUAD*>(bytes + sizeof(hdr));
  if (bitonal) {
    // Raw bits are copied unchanged, so a clear bit shows white and a set bit black.
    table[0] = RGBQUAD{255, 255, 255, 0};
    table[1] = RGBQUAD{0, 0, 0, 0};
  } else if (!f.color) {
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      table[i] = RGBQUAD{v, v, v, 0};
    }
  }

  std::uint8_t* bits = bytes + offBits;
  const auto bpl = static_cast<std::size_t>(f.bytesPerLine);
  for (std::size_t y = 0; y < lines; ++y) {
    std::uint8_t* out = bits + (lines - 1 - y) * stride;  // bottom-up
    const std::uint8_t* row = f.planes[0] + y * bpl;
    if (bitonal) {
      std::memcpy(out, row, (width + 7) / 8);
      // Bits past the last pixel stay clear (white).
      if (width % 8) out[width / 8] &= static_cast<std::uint8_t>(0xFF00u >> (width % 8));
    } else if (!f.color) {
      for (std::size_t x = 0; x < width; ++x) out[x] = sample8(row, x, f.depth);
    } else {
      for (std::size_t x = 0; x < width; ++x) {
        for (std::size_t c = 0; c < 3; ++c) {
          // Planar frames read channel c from its own plane at pixel x; interleaved ones read
          // sample x*3+c of the same row.
          const std::uint8_t v =
              f.planar ? sample8(f.planes[c] + y * bpl, x, f.depth) : sample8(row, x * 3 + c, f.depth);
          out[x * 3 + (2 - c)] = v;  // DIBs store blue, green, red
        }
      }
    }
  }
  // Dropping the lock here lets the caller's gmFree release the block, since a locked block is not
  // freed.
  gmUnlock(h);
  return h;
}

}  // namespace dsm
