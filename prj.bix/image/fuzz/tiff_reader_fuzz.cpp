// Fuzzes the TIFF reader: page count, then read info and load of each of the
// first pages, 1-bit pages also into an 8-bit image.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::ScratchFile scratch("tif");
  const std::string& path = scratch.path;
  if (!fuzz::WriteFile(path, data, size)) return 0;
  const int pages = ImgFileCountPages(path.c_str());
  for (int page = 0; page < pages && page < 4; ++page) {
    ImgFileInfo info{};
    fuzz::Decode(path, page, nullptr, &info);
    BixImg layout{};
    if (ImgFileReadInfo(&layout, nullptr, path.c_str(), page) != 0 || layout.depth != 0) continue;
    // A 1-bit page widened to 8 bits.
    BixImg grey{};
    if (ImgSetup(&grey, layout.width, layout.height, layout.channels, TYP_UINT8, 0, 0) != 0) continue;
    if (!fuzz::Allocatable(grey) || ImgAllocate(&grey, 16) != 0) continue;
    ImgFileLoad(&grey, path.c_str(), page);
    ImgFree(&grey);
  }
  return 0;
}
