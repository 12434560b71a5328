// Packing 8-bit rows to bits and back.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bix_file.h"
#include "io/file_internal.h"

namespace {

TEST(BitRows, PackAtThresholdKeepsTrailingBits) {
  // 0..127 below 128 give 0, 128..255 give 1; bits after the 10th value stay.
  const uint8_t src[10] = {0, 127, 128, 255, 1, 200, 127, 128, 0, 255};
  uint8_t dst[2] = {0x00, 0x3F};
  ASSERT_EQ(bix::PackRowBits(dst, src, 128, 10, false), 0);
  EXPECT_EQ(dst[0], 0x35);  // 0011 0101
  EXPECT_EQ(dst[1], 0x7F);  // 01 then the kept 11 1111
  ASSERT_EQ(bix::PackRowBits(dst, src, 128, 10, true), 0);
  EXPECT_EQ(dst[0], 0xCA);
  EXPECT_EQ(dst[1], 0xBF);
  // Only the low byte of the threshold counts: 256 acts as 0, every bit set.
  ASSERT_EQ(bix::PackRowBits(dst, src, 256, 8, false), 0);
  EXPECT_EQ(dst[0], 0xFF);
  EXPECT_EQ(bix::PackRowBits(nullptr, src, 128, 8, false), -1);
}

TEST(BitRows, UnpackThirteenValues) {
  const uint8_t src[2] = {0xA5, 0xF0};
  uint8_t dst[16];
  std::memset(dst, 0x11, sizeof dst);
  ASSERT_EQ(bix::UnpackRowBits(dst, src, 13, false), 0);
  const uint8_t want[16] = {255, 0, 255, 0, 0, 255, 0, 255, 255, 255, 255, 255, 0, 0x11, 0x11, 0x11};
  EXPECT_EQ(std::memcmp(dst, want, 16), 0);
  ASSERT_EQ(bix::UnpackRowBits(dst, src, 13, true), 0);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(dst[i], 255 - want[i]) << i;
  EXPECT_EQ(dst[13], 0x11);
}

// Every count up to past two packed steps (16 source bytes each), with and
// without invert, against bit-by-bit unpacking; the bytes after the count
// stay as they were.
TEST(BitRows, UnpackEqualsBitByBitForEveryCount) {
  std::mt19937 gen(5);
  std::vector<uint8_t> src(40);
  for (uint8_t& v : src) v = uint8_t(gen());
  for (int count = 0; count <= 300; ++count)
    for (bool invert : {false, true}) {
      std::vector<uint8_t> dst(size_t(count) + 8, 0x5C);
      ASSERT_EQ(bix::UnpackRowBits(dst.data(), src.data(), count, invert), 0);
      for (int j = 0; j < count; ++j) {
        const bool set = (src[size_t(j / 8)] >> (7 - j % 8)) & 1;
        ASSERT_EQ(dst[size_t(j)], set != invert ? 0xFF : 0x00) << "count " << count << " value " << j;
      }
      for (size_t j = size_t(count); j < dst.size(); ++j) ASSERT_EQ(dst[j], 0x5C) << "count " << count;
    }
}

// Every count up to past two packed steps (16 values each), every threshold
// byte, with and without invert, against value-by-value packing; the bits
// after the count stay as they were.
TEST(BitRows, PackEqualsValueByValueForEveryCount) {
  std::mt19937 gen(9);
  std::vector<uint8_t> src(300);
  for (uint8_t& v : src) v = uint8_t(gen());
  for (int threshold : {0, 1, 127, 128, 200, 255, 256}) {
    const int limit = threshold & 0xFF;
    for (int count = 0; count <= 300; ++count)
      for (bool invert : {false, true}) {
        std::vector<uint8_t> dst(size_t(count) / 8 + 2, 0x5C);
        ASSERT_EQ(bix::PackRowBits(dst.data(), src.data(), threshold, count, invert), 0);
        for (int j = 0; j < (count + 7) / 8 * 8 + 8; ++j) {
          const bool set = (dst[size_t(j / 8)] >> (7 - j % 8)) & 1;
          const bool want = j < count ? (src[size_t(j)] >= limit) != invert : (0x5C >> (7 - j % 8)) & 1;
          ASSERT_EQ(set, want) << "threshold " << threshold << " count " << count << " value " << j;
        }
      }
  }
}

TEST(BitRows, CopyKeepsBitsAfterTheCount) {
  const uint8_t src[2] = {0x5A, 0xC0};
  uint8_t dst[2] = {0x00, 0x0F};
  ASSERT_EQ(bix::CopyRowBits(dst, src, 11, false), 0);
  EXPECT_EQ(dst[0], 0x5A);
  EXPECT_EQ(dst[1], 0xCF);  // 110 from the source, 0 1111 kept
  ASSERT_EQ(bix::CopyRowBits(dst, src, 11, true), 0);
  EXPECT_EQ(dst[0], 0xA5);
  EXPECT_EQ(dst[1], 0x2F);
}

TEST(BitRows, ImagesRoundTripAndRefusals) {
  BixImg grey{}, bits{}, back{};
  ASSERT_EQ(ImgSetup(&grey, 21, 3, 1, TYP_UINT8, 0, 1), 0);
  ASSERT_EQ(ImgSetup(&bits, 21, 3, 1, TYP_UINT1, 0, 1), 0);
  ASSERT_EQ(ImgSetup(&back, 21, 3, 1, TYP_UINT8, 0, 1), 0);
  BixImgGuard g1(&grey), g2(&bits), g3(&back);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 21; ++x)
      static_cast<uint8_t*>(grey.pixels)[y * grey.stride + x] = uint8_t(x * 12 + y);
  ASSERT_EQ(ImgPackBits(&bits, &grey, 100), 0);
  ASSERT_EQ(ImgUnpackBits(&back, &bits), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 21; ++x)
      EXPECT_EQ(static_cast<uint8_t*>(back.pixels)[y * back.stride + x], x * 12 + y >= 100 ? 255 : 0);

  BixImg small{}, rgb{};
  ASSERT_EQ(ImgSetup(&small, 20, 3, 1, TYP_UINT1, 0, 1), 0);
  ASSERT_EQ(ImgSetup(&rgb, 21, 3, 3, TYP_UINT8, 0, 1), 0);
  BixImgGuard g4(&small), g5(&rgb);
  EXPECT_EQ(ImgPackBits(&small, &grey, 128), -1);  // destination narrower
  EXPECT_EQ(ImgPackBits(&bits, &rgb, 128), -1);    // three channels
  EXPECT_EQ(ImgPackBits(&bits, &bits, 128), -1);   // source not 8-bit
  EXPECT_EQ(ImgUnpackBits(&grey, &grey), -1);      // source not 1-bit
  EXPECT_EQ(ImgUnpackBits(nullptr, &bits), -1);
}

}  // namespace
