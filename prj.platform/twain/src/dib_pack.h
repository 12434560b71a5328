// Turns a scanner's raw frame (top-down rows of gray or RGB samples, 1, 8 or
// 16 bits each) into the packed bottom-up DIB a native transfer hands over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "global_memory.h"

namespace dsm {

struct RawFrame {
  bool color = false;    // RGB samples (interleaved, or planar with planes[1..2])
  int depth = 8;         // bits per sample: 1, 8 or 16 (16-bit samples in host order)
  int width = 0;         // pixels per line
  int lines = 0;         // rows
  int bytesPerLine = 0;  // bytes of one row in each plane
  const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // planes[0] only unless planar
  bool planar = false;         // color given as three separate planes (R, G, B)
  std::size_t planeBytes = 0;  // bytes available in each plane
};

// Packs `frame` as a DIB: 1-bit gray as 1 bit per pixel with the colour table
// (white, black) so that a set bit is black, as scanners send it; 8- and
// 16-bit gray as 8 bits with a gray ramp; color as 24-bit BGR. 16-bit samples
// keep their high byte; 1-bit color samples become 0 or 255. Rows are padded
// to 4 bytes and stored bottom-up; the resolution goes into the header.
// Returns null when the frame's sizes do not fit its data, or memory is short.
GmHandle PackDib(const RawFrame& frame, double dpi);

}  // namespace dsm
