// A synthetic text page for the skew tests: rows of "words" made of short
// vertical strokes, black (0) on white (255), turned by a known angle about
// the page centre. A positive angle makes the lines descend to the right (y
// grows downwards), as a page fed crooked into a scanner turned clockwise.
#ifndef LANTERN_TESTS_SUPPORT_SYNTHETIC_PAGE_H
#define LANTERN_TESTS_SUPPORT_SYNTHETIC_PAGE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lanterntest {

struct SyntheticPage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // packed rows, one channel
};

// A page of width x height at about 150 dpi: a 10% margin on every side, text
// lines every `pitch` pixels with a 40% x-height, words of 3..12 letters of
// 5 pixels with a stroke of 2, separated by 7 pixels. The layout is the same
// for every angle; the content is rotated by sampling, nearest neighbour.
inline SyntheticPage MakeTextPage(int width, int height, double angle, int pitch = 18) {
  SyntheticPage page;
  page.width = width;
  page.height = height;
  page.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 255);
  const int left = width / 10, right = width - width / 10;
  const int top = height / 10, bottom = height - height / 10;
  const int xHeight = pitch * 2 / 5;
  // Word boundaries along each line, varied from line to line by a simple
  // linear congruential sequence so that the page has no column structure.
  const int lines = (bottom - top + pitch - 1) / pitch;
  std::vector<std::vector<bool>> strokes(static_cast<size_t>(lines),
                                         std::vector<bool>(static_cast<size_t>(width)));
  for (int line = 0; line < lines; ++line) {
    uint32_t state = 2654435761u * static_cast<uint32_t>(line + 1);
    for (int x = left; x < right;) {
      state = state * 1664525u + 1013904223u;
      const int end = std::min(right, x + (3 + static_cast<int>((state >> 16) % 10)) * 5);
      for (int u = x; u < end; ++u)
        strokes[static_cast<size_t>(line)][static_cast<size_t>(u)] = (u - x) % 5 < 2;
      x = end + 7;
    }
  }
  auto inkAt = [&](int u, int v) {
    if (u < left || u >= right || v < top || v >= bottom) return false;
    if ((v - top) % pitch >= xHeight) return false;
    return bool(strokes[static_cast<size_t>((v - top) / pitch)][static_cast<size_t>(u)]);
  };
  const double c = std::cos(angle), s = std::sin(angle);
  const double cx = width / 2.0, cy = height / 2.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // Back into the level layout: a line v = const of the level page
      // descends to the right by tan(angle) on the turned page.
      const double u = dx * c + dy * s + cx;
      const double v = -dx * s + dy * c + cy;
      if (inkAt(static_cast<int>(std::floor(u)), static_cast<int>(std::floor(v))))
        page.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = 0;
    }
  }
  return page;
}

}  // namespace lanterntest

#endif
