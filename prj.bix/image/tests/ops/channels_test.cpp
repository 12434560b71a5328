// Channel merge, separation and copy by index lists.
#include <gtest/gtest.h>

#include "bix_image.h"
#include "bix_ops.h"
#include "image_test_util.h"

using testutil::Owned;

namespace {

const ImgElementType kTypes[] = {TYP_UINT1, TYP_UINT8, TYP_INT16, TYP_REAL32, TYP_REAL64};

// Every channel bit of pixel (x, y) equal between two images' given channels.
bool SameChannel(const BixImg& a, int ca, const BixImg& b, int cb, int x, int y) {
  // Bits per element: depth 0 is the one-bit type, otherwise 8 bits per byte of depth, so a depth
  // of 4 gives 32. Channel c of pixel x starts at bit (x * channels + c) * bits; for 3 channels of
  // 8 bits, x = 2 and c = 1 start at bit 56. Comparing bits rather than values makes NaN equal to
  // itself and keeps -0.0 apart from 0.0. Both images are taken to have a's element type.
  const int64_t bits = a.depth == 0 ? 1 : 8 * a.depth;
  for (int64_t k = 0; k < bits; ++k)
    if (testutil::GetBit(a, y, (int64_t(x) * a.channels + ca) * bits + k) !=
        testutil::GetBit(b, y, (int64_t(x) * b.channels + cb) * bits + k))
      return false;
  return true;
}

// Walks a's width and height, so b must be at least that large. An assert failing inside this void
// helper leaves only the helper, not the calling test.
void ExpectChannel(const BixImg& a, int ca, const BixImg& b, int cb) {
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      ASSERT_TRUE(SameChannel(a, ca, b, cb, x, y))
          << "channel " << ca << "/" << cb << " at " << x << "," << y;
}

TEST(Channels, MergeThenSeparateIsTheIdentity) {
  for (ImgElementType t : kTypes) {
    const int w = 75, h = 5;  // packed blocks of 32 and 4 pixels and a tail
    // (1, 1, 1) into three channels, and (2, 1) into three channels.
    Owned a(w, h, 1, t), b(w, h, 1, t), c(w, h, 1, t), ab(w, h, 2, t), rgb(w, h, 3, t);
    // Each source gets its own seed, so a channel landing in the wrong place is seen as a
    // mismatch.
    testutil::Randomize(a.img, 1);
    testutil::Randomize(b.img, 2);
    testutil::Randomize(c.img, 3);
    const BixImg* ones[3] = {&a.img, &b.img, &c.img};
    // The three inputs' channel counts sum to rgb's three channels; input k fills channel k in
    // order.
    ASSERT_EQ(ImgMergeChannels(&rgb.img, ones, 3), IMG_OK) << t;
    ExpectChannel(rgb.img, 0, a.img, 0);
    ExpectChannel(rgb.img, 1, b.img, 0);
    ExpectChannel(rgb.img, 2, c.img, 0);

    Owned a2(w, h, 1, t), b2(w, h, 1, t), c2(w, h, 1, t);
    BixImg* outs[3] = {&a2.img, &b2.img, &c2.img};
    ASSERT_EQ(ImgSeparateChannels(outs, &rgb.img, 3), IMG_OK);
    ExpectChannel(a2.img, 0, a.img, 0);
    ExpectChannel(b2.img, 0, b.img, 0);
    ExpectChannel(c2.img, 0, c.img, 0);

    Owned one(w, h, 1, t);
    // Outputs of 2 and 1 channels also sum to 3: ab takes channels 0 and 1, one takes channel 2.
    BixImg* split[2] = {&ab.img, &one.img};
    ASSERT_EQ(ImgSeparateChannels(split, &rgb.img, 2), IMG_OK);
    ExpectChannel(ab.img, 0, a.img, 0);
    ExpectChannel(ab.img, 1, b.img, 0);
    ExpectChannel(one.img, 0, c.img, 0);
    Owned back(w, h, 3, t);
    const BixImg* parts[2] = {&ab.img, &one.img};
    // Merging the (2, 1) split back must restore every channel of rgb.
    ASSERT_EQ(ImgMergeChannels(&back.img, parts, 2), IMG_OK);
    for (int k = 0; k < 3; ++k) ExpectChannel(back.img, k, rgb.img, k);
  }
}

TEST(Channels, CountsThatDoNotAddUpWriteNothing) {
  Owned a(4, 3, 1, TYP_UINT8), b(4, 3, 1, TYP_UINT8), rgb(4, 3, 3, TYP_UINT8), wide(5, 3, 1, TYP_UINT8);
  testutil::Randomize(rgb.img, 4);
  const std::vector<uint8_t> before = testutil::Snapshot(rgb.img);
  const BixImg* two[2] = {&a.img, &b.img};
  // 1 + 1 channels do not fill rgb's 3; the snapshot compared next shows nothing was written
  // before the refusal.
  EXPECT_EQ(ImgMergeChannels(&rgb.img, two, 2), IMG_E_ARGUMENT);
  EXPECT_EQ(testutil::Snapshot(rgb.img), before);
  const BixImg* mismatched[3] = {&a.img, &b.img, &wide.img};
  // The channel counts add up, but wide is 5 pixels across against 4, and that alone is refused.
  EXPECT_EQ(ImgMergeChannels(&rgb.img, mismatched, 3), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgMergeChannels(&rgb.img, two, 0), IMG_E_ARGUMENT);
  BixImg* outs[2] = {&a.img, &b.img};
  // Three source channels cannot be separated into two one-channel outputs.
  EXPECT_EQ(ImgSeparateChannels(outs, &rgb.img, 2), IMG_E_ARGUMENT);
}

TEST(Channels, CopyByIndexLists) {
  for (ImgElementType t : kTypes) {
    const int w = 9, h = 5;
    Owned img(w, h, 3, t), orig(w, h, 3, t);
    testutil::Randomize(img.img, 7);
    ASSERT_EQ(ImgCopy(&orig.img, &img.img), IMG_OK);
    const int swapDst[3] = {2, 1, 0}, swapSrc[3] = {0, 1, 2};
    // Destination channel dst[i] takes source channel src[i]. Source and destination are the same
    // image here, and the result must still be orig with channels 0 and 2 swapped.
    ASSERT_EQ(ImgCopyChannels(&img.img, &img.img, swapDst, swapSrc, 3), IMG_OK);
    ExpectChannel(img.img, 0, orig.img, 2);
    ExpectChannel(img.img, 1, orig.img, 1);
    ExpectChannel(img.img, 2, orig.img, 0);

    // Unnamed destination channels keep their values; a channel named twice
    // takes the later entry.
    ASSERT_EQ(ImgCopy(&img.img, &orig.img), IMG_OK);
    // Channel 1 is named twice, first from 0 and then from 2, so it ends as orig's channel 2.
    // Channels 0 and 2 keep the values restored just before.
    const int twiceDst[2] = {1, 1}, twiceSrc[2] = {0, 2};
    ASSERT_EQ(ImgCopyChannels(&img.img, &orig.img, twiceDst, twiceSrc, 2), IMG_OK);
    ExpectChannel(img.img, 0, orig.img, 0);
    ExpectChannel(img.img, 1, orig.img, 2);
    ExpectChannel(img.img, 2, orig.img, 2);

    // One source channel fills all three destination channels.
    const int grey[3] = {0, 1, 2}, zeros[3] = {0, 0, 0};
    ASSERT_EQ(ImgCopyChannels(&img.img, &orig.img, grey, zeros, 3), IMG_OK);
    for (int k = 0; k < 3; ++k) ExpectChannel(img.img, k, orig.img, 0);

    // Four channels to three: the fast path for whole-byte types, the general one for 1-bit.
    Owned rgba(w, h, 4, t), rgb(w, h, 3, t);
    testutil::Randomize(rgba.img, 8);
    // The same {0, 1, 2} list serves as both lists; channel 3 of the source is dropped.
    ASSERT_EQ(ImgCopyChannels(&rgb.img, &rgba.img, swapSrc, swapSrc, 3), IMG_OK);
    for (int k = 0; k < 3; ++k) ExpectChannel(rgb.img, k, rgba.img, k);
  }
  Owned img(4, 2, 3, TYP_UINT8);
  testutil::Randomize(img.img, 9);
  const std::vector<uint8_t> before = testutil::Snapshot(img.img);
  // Index 3 is out of range for three channels, whether it appears as a destination or as a
  // source.
  const int bad[1] = {3}, ok[1] = {0};
  EXPECT_EQ(ImgCopyChannels(&img.img, &img.img, bad, ok, 1), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgCopyChannels(&img.img, &img.img, ok, bad, 1), IMG_E_ARGUMENT);
  // A count of zero is accepted and copies nothing.
  EXPECT_EQ(ImgCopyChannels(&img.img, &img.img, ok, ok, 0), IMG_OK);
  EXPECT_EQ(ImgCopyChannels(&img.img, &img.img, nullptr, ok, 1), IMG_E_ARGUMENT);
  // None of the refused calls changed the image.
  EXPECT_EQ(testutil::Snapshot(img.img), before);
}

// A source that overlaps the destination without being it goes the plane
// layout way; the result equals a copy from an untouched source.
TEST(Channels, CopyFromAnOverlappingView) {
  Owned block(8, 6, 3, TYP_UINT8), pristine(8, 6, 3, TYP_UINT8);
  testutil::Randomize(block.img, 11);
  ASSERT_EQ(ImgCopy(&pristine.img, &block.img), IMG_OK);
  BixImg d{}, s{}, want{};
  // The two views cover the same block at different offsets, so they share pixels without being
  // the same view. want reads the same region as s, but from the untouched copy.
  ASSERT_EQ(ImgViewRegion(&d, &block.img, 0, 1, 7, 5, 1), IMG_OK);
  ASSERT_EQ(ImgViewRegion(&s, &block.img, 1, 0, 7, 5, 1), IMG_OK);
  ASSERT_EQ(ImgViewRegion(&want, &pristine.img, 1, 0, 7, 5, 1), IMG_OK);
  const int dl[3] = {2, 0, 1}, sl[3] = {0, 1, 2};
  ASSERT_EQ(ImgCopyChannels(&d, &s, dl, sl, 3), IMG_OK);
  ExpectChannel(d, 2, want, 0);
  ExpectChannel(d, 0, want, 1);
  ExpectChannel(d, 1, want, 2);
}

TEST(Channels, DropFourthChannelOnViewsWithRowGaps) {
  // Elements of 8 bytes. Each view is 7 of its image's 10 pixels wide, so its rows are not
  // contiguous in memory.
  Owned rgba(10, 4, 4, TYP_UINT64), rgb(10, 4, 3, TYP_UINT64);
  testutil::Randomize(rgba.img, 10);
  BixImg s{}, d{};
  ASSERT_EQ(ImgViewRegion(&s, &rgba.img, 1, 1, 7, 3, 1), IMG_OK);
  ASSERT_EQ(ImgViewRegion(&d, &rgb.img, 2, 0, 7, 3, 1), IMG_OK);
  const int idx[3] = {0, 1, 2};
  ASSERT_EQ(ImgCopyChannels(&d, &s, idx, idx, 3), IMG_OK);
  for (int k = 0; k < 3; ++k) ExpectChannel(d, k, s, k);
}

// Every element size, widths around the packed steps (8, 4 and 2 pixels per
// 32 bytes) and past them, contiguous images (one long row) and views with
// row gaps.
TEST(Channels, DropFourthChannelForEveryElementSizeAndWidth) {
  for (ImgElementType t : {TYP_UINT8, TYP_INT16, TYP_REAL32, TYP_REAL64})
    for (int w : {1, 2, 3, 7, 8, 9, 11, 16, 21, 33, 70}) {
      Owned rgba(w, 3, 4, t), rgb(w, 3, 3, t);
      testutil::Randomize(rgba.img, uint32_t(w));
      const int idx[3] = {0, 1, 2};
      ASSERT_EQ(ImgCopyChannels(&rgb.img, &rgba.img, idx, idx, 3), IMG_OK);
      for (int k = 0; k < 3; ++k) ExpectChannel(rgb.img, k, rgba.img, k);

      // The backing images are wider than the views, so the views have gaps between their rows.
      Owned wide(w + 3, 4, 4, t), out(w + 2, 4, 3, t);
      testutil::Randomize(wide.img, uint32_t(w + 100));
      BixImg s{}, d{};
      ASSERT_EQ(ImgViewRegion(&s, &wide.img, 2, 1, w, 3, 1), IMG_OK);
      ASSERT_EQ(ImgViewRegion(&d, &out.img, 1, 0, w, 3, 1), IMG_OK);
      ASSERT_EQ(ImgCopyChannels(&d, &s, idx, idx, 3), IMG_OK);
      for (int k = 0; k < 3; ++k) ExpectChannel(d, k, s, k);
      // Stops at the first failing type and width and names them, since ExpectChannel's asserts
      // only leave the helper.
      ASSERT_FALSE(HasFailure()) << "type " << t << " width " << w;
    }
}

}  // namespace
