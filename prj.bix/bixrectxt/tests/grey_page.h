// Test helpers of the orientation tests: an owned one-channel 8-bit page and
// a scan loaded as one.
#ifndef BIXRECTXT_TESTS_GREY_PAGE_H
#define BIXRECTXT_TESTS_GREY_PAGE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bix_file.h"
#include "bix_ops.h"

namespace greypage {

// An owned one-channel 8-bit page.
struct Page {
  BixImg img{};
  Page(int w, int h, uint8_t value = 255) {
    EXPECT_EQ(ImgSetup(&img, w, h, 1, TYP_UINT8, 0, 1), 0);
    EXPECT_EQ(ImgFill(&img, &value, 1), 0);
  }
  Page() = default;
  ~Page() { ImgFree(&img); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  uint8_t& at(int x, int y) { return static_cast<uint8_t*>(img.pixels)[int64_t(y) * img.stride + x]; }
  void Rect(int x, int y, int w, int h, uint8_t value = 0) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) at(i, j) = value;
  }
};

// Loads a scan as 8-bit grey (1-bit files are widened).
inline bool LoadGrey(Page* out, const std::string& path) {
  BixImg layout{};
  ImgFileInfo info{};
  if (ImgFileReadInfo(&layout, &info, path.c_str(), 0) != 0) return false;
  BixImg raw = layout;
  if (ImgAllocate(&raw, 16) != 0) return false;
  bool ok = ImgFileLoad(&raw, path.c_str(), 0) == 0 && raw.channels == 1;
  if (ok) {
    ok = ImgSetup(&out->img, raw.width, raw.height, 1, TYP_UINT8, 0, 1) == 0;
    if (ok) ok = (raw.depth == 0 ? ImgUnpackBits(&out->img, &raw) : ImgCopy(&out->img, &raw)) == 0;
  }
  ImgFree(&raw);
  return ok;
}

}  // namespace greypage

#endif
