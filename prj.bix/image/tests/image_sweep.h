// The sweep over every element type and every view kind that an image kernel
// must treat alike: a contiguous image, a gapped view (a region inside a
// wider image, so rows have bytes after them that the kernel must not touch)
// and a bottom-up image (negative stride). A kernel test derives from
// ImageSweep and runs with INSTANTIATE_TEST_SUITE_P over AllSweepCases(); it
// fills a contiguous source, takes MakeView(source, kind) as the kernel's
// input or output, and compares with a reference computed on the source.
#ifndef BIX_TESTS_IMAGE_SWEEP_H
#define BIX_TESTS_IMAGE_SWEEP_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bix_image.h"
#include "image_test_util.h"

namespace testutil {

enum class ViewKind { kContiguous, kGapped, kBottomUp };

struct SweepCase {
  ImgElementType type;
  ViewKind view;
};

inline const char* ElementTypeLabel(ImgElementType type) {
  static const char* const kNames[] = {"uint1",  "uint8", "int8",  "uint16", "int16", "real16",
                                       "uint32", "int32", "real32", "uint64", "int64", "real64"};
  return type >= TYP_UINT1 && type <= TYP_REAL64 ? kNames[type] : "unknown";
}

// A test name such as "uint8_gapped".
inline std::string SweepCaseName(const ::testing::TestParamInfo<SweepCase>& info) {
  static const char* const kViews[] = {"contiguous", "gapped", "bottomup"};
  return std::string(ElementTypeLabel(info.param.type)) + "_" + kViews[static_cast<int>(info.param.view)];
}

// Every element type with every view kind.
inline std::vector<SweepCase> AllSweepCases() {
  std::vector<SweepCase> cases;
  for (int t = TYP_UINT1; t <= TYP_REAL64; ++t)
    for (ViewKind v : {ViewKind::kContiguous, ViewKind::kGapped, ViewKind::kBottomUp})
      cases.push_back({static_cast<ImgElementType>(t), v});
  return cases;
}

// An image of the given view kind holding the same pixels as a contiguous
// source. The storage lives as long as the object; `img` is what a kernel
// gets. The bytes around a gapped view are filled with a pattern, so that a
// kernel that writes past a row shows in Outside().
class SweepImage {
 public:
  SweepImage(const BixImg& source, ViewKind kind) {
    const ImgElementType type = static_cast<ImgElementType>(ImgTypeOf(&source));
    const size_t line = static_cast<size_t>(ImgLineBytes(&source));
    switch (kind) {
      case ViewKind::kContiguous:
        storage_ = std::make_unique<Owned>(source.width, source.height, source.channels, type);
        img = storage_->img;
        break;
      case ViewKind::kGapped:
        // Eight pixels to the left keep 1-bit rows byte-aligned.
        storage_ = std::make_unique<Owned>(source.width + 11, source.height + 2, source.channels, type);
        Randomize(storage_->img, 0x5eed);
        EXPECT_EQ(ImgViewRegion(&img, &storage_->img, 8, 1, source.width, source.height, 1), 0);
        break;
      case ViewKind::kBottomUp:
        storage_ = std::make_unique<Owned>();
        EXPECT_EQ(ImgSetup(&storage_->img, source.width, source.height, source.channels, type, 0, 0), 0);
        storage_->img.stride = -static_cast<int32_t>((line + 15) / 16 * 16);
        EXPECT_EQ(ImgAllocate(&storage_->img, 16), 0);
        img = storage_->img;
        break;
    }
    for (int y = 0; y < source.height; ++y) std::memcpy(RowOf(img, y), RowOf(source, y), line);
    outside_ = OutsideBytes();
  }

  // True when every byte of the storage outside the view is as it was made.
  bool OutsideUnchanged() const { return OutsideBytes() == outside_; }

  BixImg img{};

 private:
  std::vector<uint8_t> OutsideBytes() const {
    std::vector<uint8_t> bytes;
    if (!storage_ || storage_->img.pixels == img.pixels) return bytes;
    const BixImg& whole = storage_->img;
    const uint8_t* first = RowOf(img, 0);
    const size_t line = static_cast<size_t>(ImgLineBytes(&img));
    for (int y = 0; y < whole.height; ++y) {
      const uint8_t* row = RowOf(whole, y);
      for (int64_t i = 0; i < whole.stride; ++i) {
        const int64_t offset = row + i - first;
        const int64_t viewRow = offset >= 0 ? offset / img.stride : -1;
        const int64_t inRow = offset - viewRow * img.stride;
        const bool inside = offset >= 0 && viewRow < img.height && inRow >= 0 && inRow < int64_t(line);
        if (!inside) bytes.push_back(row[i]);
      }
    }
    return bytes;
  }

  std::unique_ptr<Owned> storage_;
  std::vector<uint8_t> outside_;
};

// Base of the sweep tests.
class ImageSweep : public ::testing::TestWithParam<SweepCase> {};

}  // namespace testutil

#endif  // BIX_TESTS_IMAGE_SWEEP_H
