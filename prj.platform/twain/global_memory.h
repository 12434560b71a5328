// Movable memory blocks behind opaque handles, and the packed bitmap headers of
// scanned images. A scanned page is handed over as one block holding a
// BITMAPINFOHEADER, its colour table and the pixel rows.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void* GmHandle;

// Flags of gmAlloc.
enum : unsigned { GM_FIXED = 0x0000, GM_MOVEABLE = 0x0002, GM_ZEROINIT = 0x0040 };

// Allocates a block of `bytes` bytes (zero-filled with GM_ZEROINIT); null when
// memory is short. The caller releases it with gmFree.
GmHandle gmAlloc(unsigned flags, std::size_t bytes);

// The block's memory, and one more lock on it; null for a null handle.
void* gmLock(GmHandle handle);

// Drops one lock. Returns non-zero while locks remain.
int gmUnlock(GmHandle handle);

// Releases the block; returns null on success, the handle itself for a block
// that is still locked (it stays valid then), null for a null handle.
GmHandle gmFree(GmHandle handle);

// The block's size in bytes; 0 for a null handle.
std::size_t gmSize(GmHandle handle);

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};

struct RGBQUAD {
  std::uint8_t rgbBlue;
  std::uint8_t rgbGreen;
  std::uint8_t rgbRed;
  std::uint8_t rgbReserved;
};
#pragma pack(pop)

static_assert(sizeof(BITMAPINFOHEADER) == 40, "a packed bitmap header is 40 bytes");
static_assert(sizeof(RGBQUAD) == 4, "a colour table entry is 4 bytes");

enum : std::uint32_t { BI_RGB = 0 };
