// A page of marks that hardly ever repeat, for the JBIG2 encoder's tests.
#ifndef FOLIO_TESTS_DOT_PATTERN_PAGE_H
#define FOLIO_TESTS_DOT_PATTERN_PAGE_H

#include <stdint.h>

#include <random>
#include <vector>

#include "bix_image.h"
#include "jbig2_test_support.h"

namespace jbig2test {

// White paper with a random 5 x 5 dot pattern (each dot ink at even odds) in
// every 7 x 7 cell.
inline Bitmap DotPatternPage(int width, int height, unsigned seed) {
  std::mt19937 gen(seed);
  Bitmap b{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
  for (int top = 1; top + 5 <= height; top += 7)
    for (int left = 1; left + 5 <= width; left += 7)
      for (int y = top; y < top + 5; ++y)
        for (int x = left; x < left + 5; ++x) b.bits[static_cast<size_t>(y) * width + x] = gen() & 1;
  return b;
}

// The bitmap as a one-byte page, 0 = ink, 255 = paper; 0 or the failure of
// setting the page up.
inline int SetUpInkPage(BixImg* page, const Bitmap& b) {
  const int rc = ImgSetup(page, b.width, b.height, 1, TYP_UINT8, 0, 1);
  if (rc != 0) return rc;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      static_cast<uint8_t*>(page->pixels)[static_cast<int64_t>(y) * page->stride + x] = b.at(x, y) ? 0 : 255;
  return 0;
}

}  // namespace jbig2test

#endif  // FOLIO_TESTS_DOT_PATTERN_PAGE_H
