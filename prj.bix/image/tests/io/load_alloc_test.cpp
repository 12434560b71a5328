// The TIFF reader when an allocation fails: each allocation that loading a
// page makes is failed in turn, in a child process (the program is linked
// with the allocation-failure library, fail_alloc.c, which stands in front
// of malloc). Every load either gives the pixels of a load without a
// failure or returns IMG_E_ALLOC, and never calls a failure for want of
// memory a damaged or unsupported file (libtiff drops a tag's value that it
// cannot copy without a word: the page would be refused as another kind of
// page). libtiff itself crashes after two of the allocations of reading a
// directory (a limit the README lists, libtiff_directory_faults.h): a child
// may die in libtiff (or libjpeg under it) after one of those, and only
// then.
#include <gtest/gtest.h>

#include <string>

#include "bix_file.h"
#include "bix_image.h"
#include "fail_alloc_child.h"
#include "libtiff_directory_faults.h"
#include "outside_tools.h"

namespace {

struct Load {
  const char* name;
  const char* file;  // below the shared test data
  int page;
};

class LoadAllocationSweep : public ::testing::TestWithParam<Load> {};

// A page loaded with the nth allocation failed (0: none): its layout read,
// its pixels allocated and decoded. The number of allocations goes to count.
struct Loaded {
  BixImg image = {};
  int rc = IMG_OK;
  Loaded(const std::string& path, int page, long nth, long* count = nullptr) {
    ImgFileInfo info = {};
    const long made = lanterntest::ArmAround(nth, [&] {
      rc = ImgFileReadInfo(&image, &info, path.c_str(), page);
      if (rc == IMG_OK) rc = ImgAllocate(&image, 16);
      if (rc == IMG_OK) rc = ImgFileLoad(&image, path.c_str(), page);
    });
    if (count) *count = made;
  }
  ~Loaded() { ImgFree(&image); }
  // The result code and the pixels, row by row.
  std::string text() const {
    std::string out = std::to_string(rc) + ":";
    if (rc != IMG_OK) return out;
    out += std::to_string(image.width) + "x" + std::to_string(image.height) + "x" +
           std::to_string(image.channels) + ":";
    const size_t row = image.depth == 0 ? (static_cast<size_t>(image.width) + 7) / 8
                                        : static_cast<size_t>(image.width) * image.channels * image.depth;
    for (int y = 0; y < image.height; ++y)
      out.append(static_cast<const char*>(image.pixels) + static_cast<std::ptrdiff_t>(y) * image.stride, row);
    return out;
  }
};

TEST_P(LoadAllocationSweep, EachFailedAllocationGivesThePixelsOrSaysMemory) {
  const Load& load = GetParam();
  const std::string path = std::string(LANTERN_TESTDATA) + "/" + load.file;
  long count = 0;
  const std::string expected = Loaded(path, load.page, 0, &count).text();
  ASSERT_EQ("0:", expected.substr(0, 2));
  ASSERT_GT(count, 0) << "the allocation-failure library is not in front of malloc";

  lanterntest::ScratchDir scratch("loadalloc");
  const std::string death = scratch.file("death"), site = scratch.file("site");
  for (long n = 1; n <= count; ++n) {
    const lanterntest::ArmedRun run =
        lanterntest::RunArmedInChild([&] { return Loaded(path, load.page, n).text(); }, death, site);
    if (!run.exited) {
      // libtiff, or libjpeg reading a JPEG-coded page's tables under it.
      const bool inPlace =
          run.diedIn.find("libtiff") != std::string::npos || run.diedIn.find("libjpeg") != std::string::npos;
      EXPECT_TRUE(inPlace && lanterntest::LeavesLibtiffDirectoryBroken(run.failedAt))
          << load.name << ", allocation " << n << ": the child died in " << run.diedIn
          << (inPlace ? " after an allocation of another place" : "");
      continue;
    }
    if (run.report.compare(0, 3, "-2:") == 0) continue;
    EXPECT_TRUE(expected == run.report) << load.name << ", allocation " << n << ": result "
                                        << run.report.substr(0, run.report.find(':'));
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, LoadAllocationSweep,
                         ::testing::Values(Load{"RgbWithAlphaLzw", "scans/phototestrot.tif", 0},
                                           Load{"FaxG4", "scans/feyn.tif", 0},
                                           Load{"JpegInTiff", "edge/jpeg-coded.tif", 0},
                                           Load{"SecondPageOfG4", "edge/ccittg4multi.tif", 1}),
                         [](const ::testing::TestParamInfo<Load>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
