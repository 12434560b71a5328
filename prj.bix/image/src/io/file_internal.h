// The format modules behind the file I/O dispatcher and the row conversions
// between 1-bit and 8-bit rows that they share.
#ifndef BIX_FILE_INTERNAL_H
#define BIX_FILE_INTERNAL_H

#include <cstdint>
#include <vector>

#include "bix_file.h"

namespace bix {

// ---- Row conversions (each -1 for a null row, else 0) -----------------------

// count 8-bit values to bits, first value in the most significant bit: 1 for
// a value at or above threshold (0 with invert). Other bits of the last
// destination byte are kept.
int PackRowBits(uint8_t* dst, const uint8_t* src, int threshold, int count, bool invert);
// count bits to bytes: a set bit gives 0xFF, a clear one 0x00 (the opposite
// with invert).
int UnpackRowBits(uint8_t* dst, const uint8_t* src, int count, bool invert);
// count bits copied (complemented with invert); other bits of the last
// destination byte are kept.
int CopyRowBits(uint8_t* dst, const uint8_t* src, int count, bool invert);

// One row of width 8-bit CMYK pixels (four bytes each, 255 = full ink) to RGB
// (three bytes each). inverted: the bytes hold 255 minus the ink, as Adobe's
// JPEG files store them. rgb and cmyk may be the same address.
void CmykRowToRgb(uint8_t* rgb, const uint8_t* cmyk, int width, bool inverted);

// ---- TIFF (files only) ------------------------------------------------------

int TiffCountPages(const char* path);
// TiffCountPages; whole is false when libtiff met an error while reading
// the chain of directories, so that pages after the damage were lost;
// *held (when not null) is the number of directories, which may exceed the
// IMG_FILE_MAX_PAGES pages that are counted and read.
int TiffCountPagesChecked(const char* path, bool* whole, int* held);
int TiffReadInfo(BixImg* layout, ImgFileInfo* info, const char* path, int page);
int TiffLoad(BixImg* image, const char* path, int page);
int TiffSave(const char* path, const BixImg* image, const ImgFileInfo* info, int page);

// ---- JPEG (files and memory paths; writes files) -----------------------------

int JpegReadInfo(BixImg* layout, ImgFileInfo* info, const char* path);
int JpegLoad(BixImg* image, const char* path);
int JpegSave(const char* path, const BixImg* image, const ImgFileInfo* info);

// ---- PNG (files and memory paths; writes files) ------------------------------

int PngReadInfo(BixImg* layout, ImgFileInfo* info, const char* path);
int PngLoad(BixImg* image, const char* path);
int PngSave(const char* path, const BixImg* image, const ImgFileInfo* info);

// ---- WEBP: recognised and refused ---------------------------------------------

int WebpReadInfo(BixImg* layout, ImgFileInfo* info, const char* path);
int WebpLoad(BixImg* image, const char* path);
int WebpSave(const char* path, const BixImg* image, const ImgFileInfo* info);
// Reads a whole file: -1 for a null path, -5 when it cannot be opened or read.
int ReadWholeFile(std::vector<uint8_t>& bytes, const char* path);

// Rounds a resolution to the nearest whole number within [0, limit]; the
// float is never cast out of range.
inline uint32_t RoundResolution(double value, uint32_t limit) {
  if (!(value > 0)) return 0;
  const double rounded = value + 0.5;
  return rounded >= double(limit) ? limit : uint32_t(rounded);
}

}  // namespace bix

#endif
