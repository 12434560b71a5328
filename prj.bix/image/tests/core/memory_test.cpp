// Allocation, release, layout clones, views and row access.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bix_image.h"
#include "image_test_util.h"

namespace {

using testutil::RowOf;

TEST(Memory, SetupAllocatesAlignedRows) {
  BixImg img{};
  ASSERT_EQ(ImgSetup(&img, 10, 3, 1, TYP_UINT8, 0, 1), 0);
  // A 10-byte row is rounded up to the 16-byte alignment, so 3 rows take 48 bytes.
  EXPECT_EQ(img.stride, 16);
  std::memset(img.pixels, 7, 48);  // the whole block is ours (ASan checks the size)
  EXPECT_EQ(ImgFree(&img), 0);
  EXPECT_EQ(img.pixels, nullptr);

  ASSERT_EQ(ImgSetup(&img, 10, 3, 1, TYP_UINT1, 0, 1), 0);
  // Ten one-bit pixels need 2 bytes, but the stride is still rounded up to 16.
  EXPECT_EQ(img.stride, 16);
  EXPECT_EQ(ImgFree(&img), 0);

  // An empty image gets no block, and freeing a null block returns 0.
  ASSERT_EQ(ImgSetup(&img, 0, 0, 1, TYP_UINT8, 0, 1), 0);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(ImgFree(&img), 0);
}

TEST(Memory, BottomUpBlockAndFree) {
  BixImg img{};
  ASSERT_EQ(ImgSetup(&img, 32, 4, 1, TYP_UINT8, 0, 0), 0);
  // With stride -32 the block is laid out bottom-up. Row 3 sits at the block start and pixels (row
  // 0) sits 3 * 32 = 96 bytes above it.
  img.stride = -32;
  ASSERT_EQ(ImgAllocate(&img, 16), 0);
  uint8_t* block = RowOf(img, 3);
  EXPECT_EQ(static_cast<uint8_t*>(img.pixels), block + 96);
  std::memset(block, 1, 128);
  EXPECT_EQ(ImgFree(&img), 0);  // ASan reports a bad free if the start is wrong
  BixImg zero{};
  // After freeing, every field of the descriptor is zero.
  EXPECT_EQ(std::memcmp(&img, &zero, sizeof img), 0);
}

// Large blocks (those asked to be backed by huge pages) are whole and
// freed at their start, top-down and bottom-up, of sizes that are not a
// multiple of the huge page; their rows hold what was written.
TEST(Memory, LargeBlocksAreWholeAndFreedAtTheirStart) {
  for (const int side : {2048 + 16, 3007}) {
    for (const int sign : {1, -1}) {
      SCOPED_TRACE(std::to_string(side) + (sign < 0 ? " bottom-up" : " top-down"));
      BixImg img{};
      ASSERT_EQ(ImgSetup(&img, side, side, 1, TYP_UINT8, 0, 0), 0);
      // The stride is the width rounded up to 16: 2064 stays 2064 and 3007 becomes 3008.
      const int stride = (side + 15) / 16 * 16;
      img.stride = sign * stride;
      ASSERT_EQ(ImgAllocate(&img, 16), 0);
      // The lowest address is row 0 top-down but the last row bottom-up.
      uint8_t* start = sign > 0 ? RowOf(img, 0) : RowOf(img, side - 1);
      std::memset(start, 9, size_t(stride) * side);  // the whole block is the image's (ASan checks)
      // Every 97th row's last pixel is written and read back, so overlapping rows would show up as
      // wrong values.
      for (int y = 0; y < side; y += 97) RowOf(img, y)[side - 1] = static_cast<uint8_t>(y);
      for (int y = 0; y < side; y += 97) EXPECT_EQ(RowOf(img, y)[side - 1], static_cast<uint8_t>(y));
      EXPECT_EQ(ImgFree(&img), 0);  // ASan reports a bad free if the start is wrong
      EXPECT_EQ(img.pixels, nullptr);
    }
  }
}

TEST(Memory, AllocateRefusals) {
  struct Case {
    const char* what;
    int stride, width, alignment, memorySpace, result;
  } cases[] = {
      {"stride not a multiple of the alignment", 20, 10, 16, 0, -1},
      {"stride shorter than the line", 16, 30, 16, 0, -1},
      {"alignment 0", 0, 10, 0, 0, -1},
      {"alignment 3", 0, 10, 3, 0, -1},
      {"alignment -16", 0, 10, -16, 0, -1},
      {"memory space 1", 0, 10, 16, 1, -3},
      {"empty image in memory space 1", 0, 0, 16, 1, 0},
  };
  for (const auto& c : cases) {
    BixImg img{};
    ASSERT_EQ(ImgSetup(&img, c.width, 2, 1, TYP_UINT8, c.memorySpace, 0), 0);
    img.stride = c.stride;
    // Each refusal leaves pixels null. The alignment must be positive and 3 is refused while 16 is
    // accepted. Memory space 1 is unsupported (-3) unless the image is empty.
    EXPECT_EQ(ImgAllocate(&img, c.alignment), c.result) << c.what;
    EXPECT_EQ(img.pixels, nullptr) << c.what;
  }
  BixImg img{};
  ASSERT_EQ(ImgSetup(&img, 4, 4, 1, TYP_UINT8, 0, 1), 0);
  void* before = img.pixels;
  // A descriptor that already holds pixels is refused and its pointer kept. ImgSetup with
  // allocation is refused the same way.
  EXPECT_EQ(ImgAllocate(&img, 16), -1);
  EXPECT_EQ(img.pixels, before);
  EXPECT_EQ(ImgSetup(&img, 4, 4, 1, TYP_UINT8, 0, 1), -1);
  ImgFree(&img);
  // A block whose size cannot be had is refused, not attempted with a wrapped size.
  ASSERT_EQ(ImgSetup(&img, 1 << 28, 1 << 20, 1, TYP_UINT64, 0, 0), 0);
  // A 2^28-wide line of 8-byte elements is 2^31 bytes, beyond int, and 2^20 such rows cannot be
  // had.
  EXPECT_LT(ImgAllocate(&img, 16), 0);
  EXPECT_EQ(img.pixels, nullptr);
}

TEST(Memory, WrapAndClones) {
  uint8_t buf[64];
  BixImg img{};
  img.width = 3;
  // Type 12 lies past the last type (11). The refusal also clears the width that was set to 3.
  EXPECT_EQ(ImgWrap(&img, buf, 4, 2, 1, ImgElementType(12)), -1);
  BixImg zero{};
  EXPECT_EQ(std::memcmp(&img, &zero, sizeof img), 0);
  ASSERT_EQ(ImgWrap(&img, buf, 5, 2, 3, TYP_UINT16), 0);
  // 5 pixels of 3 uint16 channels need 30 bytes, taken as the stride without padding.
  EXPECT_EQ(img.stride, 30);

  BixImg t{};
  // The transposed clone swaps 5x2 to 2x5 and allocates, so its 12-byte line rounds up to a
  // 16-byte stride and must be freed.
  ASSERT_EQ(ImgCloneLayoutTransposed(&t, &img, 1), 0);
  EXPECT_EQ(t.width, 2);
  EXPECT_EQ(t.height, 5);
  EXPECT_EQ(t.stride, 16);
  EXPECT_EQ(ImgTypeOf(&t), TYP_UINT16);
  ImgFree(&t);
  BixImg c{};
  EXPECT_EQ(ImgCloneLayoutWithType(&c, &img, ImgElementType(-1), 0), -1);
  EXPECT_EQ(ImgCloneLayoutWithChannels(&c, &img, -1, 0), -1);
  // With its last argument 0 the clone gets the new width but no pixels.
  ASSERT_EQ(ImgCloneLayoutWithSize(&c, &img, 7, 1, 0), 0);
  EXPECT_EQ(c.pixels, nullptr);
  EXPECT_EQ(c.width, 7);
  // Cloning onto itself keeps the pixels.
  ASSERT_EQ(ImgCloneLayoutWithChannels(&img, &img, 1, 0), 0);
  EXPECT_EQ(img.pixels, buf);
}

TEST(Memory, RegionViews) {
  BixImg bits{};
  ASSERT_EQ(ImgSetup(&bits, 64, 4, 1, TYP_UINT1, 0, 1), 0);
  BixImg v{};
  // x = 4 is not on a byte boundary of the one-bit image, so the view is refused. The width has
  // already been filled in while the pointer stays null.
  EXPECT_EQ(ImgViewRegion(&v, &bits, 4, 0, 8, 2, 1), -1);
  EXPECT_EQ(v.pixels, nullptr);
  EXPECT_EQ(v.width, 8);
  ASSERT_EQ(ImgViewRegion(&v, &bits, 8, 1, 8, 2, 1), 0);
  // Starting at bit 8 of row 1 puts the view one byte into that row.
  EXPECT_EQ(static_cast<uint8_t*>(v.pixels), RowOf(bits, 1) + 1);
  // A view may not be written onto its own source. Regions must lie inside: 56 + 8 = 64 fits, 56 +
  // 9 does not, and y may not be negative.
  EXPECT_EQ(ImgViewRegion(&bits, &bits, 0, 0, 8, 2, 1), -1);
  EXPECT_EQ(ImgViewRegion(&v, &bits, 56, 0, 8, 4, 1), 0);  // touches the right edge
  EXPECT_EQ(ImgViewRegion(&v, &bits, 56, 0, 9, 4, 1), -1);
  EXPECT_EQ(ImgViewRegion(&v, &bits, 0, -1, 8, 4, 1), -1);
  ImgFree(&bits);
}

TEST(Memory, FlippedAndRowStepViews) {
  BixImg img{};
  ASSERT_EQ(ImgSetup(&img, 3, 5, 1, TYP_UINT8, 0, 1), 0);
  BixImg f{}, ff{};
  ASSERT_EQ(ImgViewFlipped(&f, &img), 0);
  // The flipped view starts at the last row, and flipping it again restores the original pointer
  // and stride.
  EXPECT_EQ(f.pixels, RowOf(img, 4));
  ASSERT_EQ(ImgViewFlipped(&ff, &f), 0);
  EXPECT_EQ(ff.pixels, img.pixels);
  EXPECT_EQ(ff.stride, img.stride);

  BixImg s{};
  // Starting at row 1 with step 2 takes rows 1 and 3, and the stride doubles to 32. Starting at
  // row 5, one past the last, gives no rows and a null pointer.
  ASSERT_EQ(ImgViewRowStep(&s, &img, 1, 2, -1), 0);
  EXPECT_EQ(s.height, 2);
  EXPECT_EQ(s.pixels, RowOf(img, 1));
  EXPECT_EQ(s.stride, 32);
  ASSERT_EQ(ImgViewRowStep(&s, &img, 5, 1, -1), 0);
  EXPECT_EQ(s.height, 0);
  EXPECT_EQ(s.pixels, nullptr);
  EXPECT_EQ(ImgViewRowStep(&s, &img, 0, 0, -1), -1);
  EXPECT_EQ(ImgViewRowStep(&s, &img, 3, 1, 2), -1);

  // Releasing through a flipped view frees the block exactly once.
  BixImg owner = f;
  // A copy of the flipped view, freed as an owner, releases the block exactly once.
  EXPECT_EQ(ImgFree(&owner), 0);
}

TEST(Memory, ChannelAndSingleRowViews) {
  uint8_t buf[64];
  BixImg img{};
  ASSERT_EQ(ImgWrap(&img, buf, 4, 3, 1, TYP_UINT8), 0);
  BixImg v{};
  // A 4x3 image with stride 4 has no gaps, so it can be viewed as one row of 12. With stride 16 it
  // cannot, unless it has only one row.
  ASSERT_EQ(ImgViewAsSingleRow(&v, &img), 0);
  EXPECT_EQ(v.width, 12);
  EXPECT_EQ(v.height, 1);
  img.stride = 16;
  EXPECT_EQ(ImgViewAsSingleRow(&v, &img), -1);
  img.height = 1;
  EXPECT_EQ(ImgViewAsSingleRow(&v, &img), 0);

  ASSERT_EQ(ImgWrap(&img, buf, 4, 2, 3, TYP_UINT8), 0);
  // Two rows of 4 pixels with 3 channels become rows of 12 one-channel pixels.
  ASSERT_EQ(ImgViewChannelsAsWidth(&v, &img), 0);
  EXPECT_EQ(v.width, 12);
  EXPECT_EQ(v.channels, 1);
}

TEST(Memory, RowPointerBorders) {
  uint8_t buf[16];
  BixImg img{};
  ASSERT_EQ(ImgWrap(&img, buf, 4, 4, 1, TYP_UINT8), 0);
  uint8_t constant[4];
  struct Case {
    ImgBorderMode mode;
    int y;
    int row;  // -1: null, -2: the constant row
  } cases[] = {
      {BORDER_EDGE, -3, 0},   {BORDER_EDGE, 9, 3},    {BORDER_MIRROR, -1, 0}, {BORDER_MIRROR, 4, 3},
      {BORDER_MIRROR, 5, 2},  {BORDER_MIRROR, -9, 0}, {BORDER_WRAP, -1, 3},   {BORDER_WRAP, 9, 1},
      {BORDER_NONE, 4, -1},   {BORDER_CONSTANT, -1, -2}, {ImgBorderMode(0), 7, -1},
  };
  // Edge clamps rows. Mirror repeats the border row, so -1 maps to 0, 4 to 3 and 5 to 2, and -9
  // over a period of 8 maps to 0. Wrap takes y modulo 4. None and an unknown mode give null
  // outside the image, and constant gives the supplied row.
  for (const auto& c : cases) {
    void* want = c.row == -1 ? nullptr : c.row == -2 ? constant : buf + 4 * c.row;
    EXPECT_EQ(ImgRowPointer(&img, c.y, c.mode, constant), want) << "mode " << c.mode << " y " << c.y;
  }
  // Inside the image every mode returns the actual row: y = 2 is at buf + 8.
  for (int m = BORDER_EDGE; m <= BORDER_NONE; ++m)
    EXPECT_EQ(ImgRowPointer(&img, 2, ImgBorderMode(m), constant), buf + 8);

  BixImg empty{};
  // An empty image has no rows, so only constant mode returns a pointer.
  EXPECT_EQ(ImgRowPointer(&empty, 0, BORDER_EDGE, constant), nullptr);
  EXPECT_EQ(ImgRowPointer(&empty, 0, BORDER_CONSTANT, constant), constant);
}

}  // namespace
