// The image file writers when an allocation fails: each allocation that
// saving one page makes is failed in turn, in a child process (the program
// is linked with the allocation-failure library, fail_alloc.c, which stands
// in front of malloc). Every save either writes the bytes of a save without
// a failure or returns IMG_E_ALLOC; it never crashes (libtiff's handle is
// not trusted to write its directory after it ran out of memory) and never
// calls a failure for want of memory anything else.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "bix_file.h"
#include "bix_image.h"
#include "fail_alloc_child.h"
#include "outside_tools.h"

namespace {

struct OwnedImage {
  BixImg img = {};
  ~OwnedImage() { ImgFree(&img); }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Save {
  const char* name;
  const char* file;  // the format follows from the name, or from the record
  int channels;
  int format;
  int compression;
};

class SaveAllocationSweep : public ::testing::TestWithParam<Save> {};

TEST_P(SaveAllocationSweep, EachFailedAllocationWritesTheSameFileOrSaysMemory) {
  const Save& save = GetParam();
  OwnedImage page;
  ASSERT_EQ(IMG_OK, ImgSetup(&page.img, 80, 60, save.channels, TYP_UINT8, 0, 1));
  for (int y = 0; y < 60; ++y) {
    auto* row =
        static_cast<unsigned char*>(page.img.pixels) + static_cast<std::ptrdiff_t>(y) * page.img.stride;
    for (int x = 0; x < 80 * save.channels; ++x)
      row[x] = static_cast<unsigned char>((x / 9 + y / 7) % 2 ? 30 : 220);
  }
  const ImgFileInfo info = {save.format, save.compression, 300.0f, 300.0f, 0};
  lanterntest::ScratchDir scratch("savealloc");
  const std::string path = scratch.file(save.file);
  auto saveArmed = [&](long nth, long* count) {
    std::remove(path.c_str());
    int result = IMG_OK;
    const long made =
        lanterntest::ArmAround(nth, [&] { result = ImgFileSave(path.c_str(), &page.img, &info, 0); });
    if (count) *count = made;
    return std::to_string(result) + ":" + (result == IMG_OK ? ReadAll(path) : std::string());
  };
  long count = 0;
  const std::string expected = saveArmed(0, &count);
  ASSERT_EQ("0:", expected.substr(0, 2));
  ASSERT_GT(count, 0) << "the allocation-failure library is not in front of malloc";

  const std::string death = scratch.file("death");
  for (long n = 1; n <= count; ++n) {
    const lanterntest::ArmedRun run =
        lanterntest::RunArmedInChild([&] { return saveArmed(n, nullptr); }, death);
    ASSERT_TRUE(run.exited) << save.name << ", allocation " << n << ": the child died in " << run.diedIn;
    EXPECT_TRUE(run.failed) << save.name << ", allocation " << n << " was not reached";
    if (run.report.compare(0, 3, "-2:") == 0) continue;
    EXPECT_TRUE(expected == run.report)
        << save.name << ", allocation " << n << ": result " << run.report.substr(0, run.report.find(':'));
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, SaveAllocationSweep,
                         ::testing::Values(Save{"TiffG4", "page.tif", 1, FILEFMT_TIFF, COMPRESS_CCITT_G4},
                                           Save{"TiffLzw", "page.tif", 1, FILEFMT_TIFF, COMPRESS_LZW},
                                           Save{"TiffRgb", "page.tif", 3, FILEFMT_TIFF, COMPRESS_NONE},
                                           Save{"Png", "page.png", 3, FILEFMT_PNG, COMPRESS_NONE},
                                           Save{"Jpeg", "page.jpg", 3, FILEFMT_JPEG, COMPRESS_JPEG}),
                         [](const ::testing::TestParamInfo<Save>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
