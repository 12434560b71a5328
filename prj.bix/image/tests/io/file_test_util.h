// Helpers of the file I/O tests: a scratch folder, whole-image loading,
// outside tools and small fixtures.
#ifndef BIX_FILE_TEST_UTIL_H
#define BIX_FILE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bix_file.h"
#include "bix_image.h"
#include "image_test_util.h"
#include "outside_tools.h"

namespace filetest {

inline std::string TestData(const std::string& name) { return std::string(LANTERN_TESTDATA) + "/" + name; }

using lanterntest::HaveTool;
using lanterntest::ScratchDir;
using testutil::RowOf;

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::string MemoryPath(const void* data, size_t size) {
  char buffer[64];
  EXPECT_EQ(ImgFormatMemoryPath(buffer, sizeof buffer, data, size), 0);
  return buffer;
}

// Reads the layout, allocates it and loads it; the first failing code.
inline int LoadWhole(BixImg* img, ImgFileInfo* info, const std::string& path, int page = 0) {
  *img = BixImg{};
  int rc = ImgFileReadInfo(img, info, path.c_str(), page);
  if (rc != 0) return rc;
  rc = ImgAllocate(img, 16);
  if (rc != 0) return rc;
  return ImgFileLoad(img, path.c_str(), page);
}

// Output of a command (stderr included) and whether it exited with 0.
inline bool RunTool(const std::string& command, std::string* output = nullptr) {
  const lanterntest::CommandResult result = lanterntest::RunCommand(command + " 2>&1");
  if (output) *output = result.out;
  return result.status == 0;
}

// A one-channel 8-bit image whose value at (x, y) is (x * 7 + y * 13) & 255.
inline void MakeRamp(BixImg* img, int width, int height, int channels = 1) {
  *img = BixImg{};
  ASSERT_EQ(ImgSetup(img, width, height, channels, TYP_UINT8, 0, 1), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * channels; ++x) RowOf(*img, y)[x] = uint8_t((x * 7 + y * 13) & 255);
}

}  // namespace filetest

#endif
