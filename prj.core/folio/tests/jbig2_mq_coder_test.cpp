// The MQ encoder and its coding procedures: round trips through a separate
// decoder, chunked output, and generic regions checked by jbig2dec.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <random>

#include "bix_file.h"
#include "bix_image.h"
#include "jbig2_test_support.h"
#include "jbig2/mq_coder.h"
#include "jbig2/segments.h"

using namespace folio::jbig2;

using namespace jbig2test;

namespace {

// The flush must come before MqDataSize so that the closing bytes are counted. The copy must
// precede MqRelease, which ends the encoder's use.
std::vector<uint8_t> Finish(MqEncoder* mq) {
  MqFlush(mq);
  std::vector<uint8_t> out(MqDataSize(mq));
  MqCopyData(mq, out.data());
  MqRelease(mq);
  return out;
}

std::vector<uint8_t> EncodeBitmap(const Bitmap& b) {
  auto mq = std::make_unique<MqEncoder>();
  MqInit(mq.get());
  const auto words = PackWords(b);
  // The return value must equal the bytes in one packed row. For example, width 33 gives 2 words,
  // which is 8 bytes.
  EXPECT_EQ(MqEncodeGenericBitmap(mq.get(), words.data(), b.width, b.height), 4 * ((b.width + 31) / 32));
  return Finish(mq.get());
}

// A stand-alone file with one page holding one immediate generic region.
std::vector<uint8_t> GenericRegionFile(const Bitmap& b, const std::vector<uint8_t>& coded) {
  // After the 8 signature bytes and the flags byte, bytes 9..12 hold the page count, set to 1.
  std::vector<uint8_t> f(kJbig2FileSignature, kJbig2FileSignature + 8);
  f.push_back(0x01);  // sequential, page count known
  f.resize(f.size() + 4);
  PutBigEndian32(&f[9], 1);
  // Each segment header has no referred segments and declares the data length. The header is
  // written in place into space sized by SegmentHeaderSize, the written count is checked against
  // that size, and then the data is appended.
  auto segment = [&f](uint32_t number, int type, uint32_t page, const std::vector<uint8_t>& data) {
    Jbig2SegmentHeader h{number, type, false, 0, {}, page, static_cast<int32_t>(data.size())};
    const size_t at = f.size();
    f.resize(at + SegmentHeaderSize(&h));
    EXPECT_EQ(WriteSegmentHeader(&h, &f[at]), SegmentHeaderSize(&h));
    f.insert(f.end(), data.begin(), data.end());
  };
  // Page information has width and height big-endian in its first 8 bytes, and the rest stays
  // zero.
  std::vector<uint8_t> info(19, 0);
  PutBigEndian32(&info[0], b.width);
  PutBigEndian32(&info[4], b.height);
  segment(0, SEG_PAGE_INFORMATION, 1, info);
  // The first 17 bytes hold width, height and zeroed offsets, followed by a zero flags byte at
  // offset 17 and eight bytes from offset 18. The coded data follows them.
  std::vector<uint8_t> region(17 + 1 + 8, 0);
  PutBigEndian32(&region[0], b.width);
  PutBigEndian32(&region[4], b.height);
  const uint8_t at[8] = {0x03, 0xFF, 0xFD, 0xFF, 0x02, 0xFE, 0xFE, 0xFE};
  memcpy(&region[18], at, 8);
  region.insert(region.end(), coded.begin(), coded.end());
  segment(1, SEG_IMMEDIATE_GENERIC_REGION, 1, region);
  // Segments are numbered 0..3 in writing order, and the end-of-file segment belongs to no page.
  segment(2, SEG_END_OF_PAGE, 1, {});
  segment(3, SEG_END_OF_FILE, 0, {});
  return f;
}

// An encoder with nothing coded must still flush to a short stream that ends in the 0xFF 0xAC
// marker.
TEST(Jbig2MqCoder, EmptyStreamEndsWithMarker) {
  MqEncoder mq;
  MqInit(&mq);
  const auto out = Finish(&mq);
  ASSERT_GE(out.size(), 2u);
  EXPECT_LE(out.size(), 6u);
  EXPECT_EQ(out[out.size() - 2], 0xFF);
  EXPECT_EQ(out.back(), 0xAC);
}

// Decisions, integers, out-of-band values, symbol identifiers and bitmaps
// interleaved in one stream come back in order through the decoder.
TEST(Jbig2MqCoder, MixedStreamRoundTrip) {
  // A fixed seed keeps every run, and any failure, the same.
  std::mt19937 gen(7);
  auto mq = std::make_unique<MqEncoder>();
  MqInit(mq.get());
  // The 16 context states start at zero and are shared round-robin by decision i % 16. The first
  // half is 90% ones and the second 15%.
  std::vector<uint8_t> rawContexts(16, 0);

  std::vector<int> decisions;
  for (int i = 0; i < 3000; ++i) {
    // Skewed bits so that states move both ways, including the MPS swaps.
    const int bit = static_cast<int>(gen() % 100) < (i < 1500 ? 90 : 15) ? 1 : 0;
    decisions.push_back(bit);
    MqEncodeDecision(mq.get(), i % 16, rawContexts.data(), bit);
  }
  std::vector<int> ints;
  // A step of 7 across -5000..5000 is followed by hand-picked values, including ones near plus and
  // minus two billion.
  for (int v = -5000; v <= 5000; v += 7) ints.push_back(v);
  for (int v :
       {0, -1, -2, -3, 3, 4, -4, 19, 20, -83, 84, 339, 340, -4435, 4436, -4436, 2000000000, -2000000000})
    ints.push_back(v);
  for (size_t i = 0; i < ints.size(); ++i) {
    // Integers rotate over the procedures. After every 50th one, an out-of-band value follows on
    // the same procedure, which the decoder must report as a failed DecodeInteger.
    MqEncodeInteger(mq.get(), static_cast<int>(i % kMqIntegerProcedures), ints[i]);
    if (i % 50 == 0) MqEncodeOob(mq.get(), static_cast<int>(i % kMqIntegerProcedures));
  }
  std::vector<int> ids;
  for (int i = 0; i < 200; ++i) {
    ids.push_back(static_cast<int>(gen() % 37));
    MqEncodeSymbolId(mq.get(), 6, ids.back());
    MqEncodeSymbolId(mq.get(), 0, 0);  // costs nothing
  }
  const Bitmap bitmaps[] = {RandomBitmap(33, 9, 1), RandomBitmap(1, 1, 2), RandomBitmap(64, 20, 3, 10),
                            RandomBitmap(95, 17, 4, 80)};
  for (const Bitmap& b : bitmaps) {
    const auto words = PackWords(b);
    MqEncodeGenericBitmap(mq.get(), words.data(), b.width, b.height);
  }
  const auto data = Finish(mq.get());

  // The decoder reads every item in exactly the order it was encoded, with its own 16 fresh
  // contexts.
  MqDecoder dec(data);
  std::vector<MqDecoder::Ctx> cx(16);
  for (size_t i = 0; i < decisions.size(); ++i)
    ASSERT_EQ(dec.Decode(cx[i % 16]), decisions[i]) << "decision " << i;
  for (size_t i = 0; i < ints.size(); ++i) {
    int64_t v = 0;
    ASSERT_TRUE(dec.DecodeInteger(static_cast<int>(i % kMqIntegerProcedures), &v));
    ASSERT_EQ(v, ints[i]);
    if (i % 50 == 0) {
      ASSERT_FALSE(dec.DecodeInteger(static_cast<int>(i % kMqIntegerProcedures), &v));
    }
  }
  // Only the ids coded with 6 are read back. The calls with 0 must have written nothing, or the
  // bitmaps after them would fall out of step.
  for (int id : ids) ASSERT_EQ(dec.DecodeSymbolId(6), id);
  for (const Bitmap& b : bitmaps) EXPECT_EQ(dec.DecodeGeneric(b.width, b.height), b);
}

TEST(Jbig2MqCoder, LongStreamIsAssembledFromChunks) {
  // A 600 x 400 random bitmap yields more than one chunk of output, which forces the copy to join
  // chunks.
  const Bitmap b = RandomBitmap(600, 400, 11);
  auto mq = std::make_unique<MqEncoder>();
  MqInit(mq.get());
  const auto words = PackWords(b);
  MqEncodeGenericBitmap(mq.get(), words.data(), b.width, b.height);
  MqFlush(mq.get());
  const int size = MqDataSize(mq.get());
  ASSERT_GT(size, kMqChunkSize);
  // The 16 guard bytes of 0x5A past the size show whether MqCopyData writes more than MqDataSize
  // reported.
  std::vector<uint8_t> out(size + 16, 0x5A);
  MqCopyData(mq.get(), out.data());
  MqRelease(mq.get());
  for (int i = 0; i < 16; ++i) ASSERT_EQ(out[size + i], 0x5A) << "wrote past the size";
  out.resize(size);
  EXPECT_EQ(out[size - 1], 0xAC);
  MqDecoder dec(out);
  EXPECT_EQ(dec.DecodeGeneric(b.width, b.height), b);
}

// Bit stuffing: after every 0xFF the next byte carries at most 7 bits.
TEST(Jbig2MqCoder, NoByteAfter0xFFExceeds0x8F) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const auto data = EncodeBitmap(RandomBitmap(200, 100, seed, 3));
    // The loop stops before the last two bytes, which are the end marker 0xFF 0xAC, whose second
    // byte exceeds 0x8F.
    for (size_t i = 0; i + 2 < data.size(); ++i) {
      if (data[i] == 0xFF) {
        ASSERT_LE(data[i + 1], 0x8F) << "at " << i;
      }
    }
  }
}

// The outside decoder reads each generic region back exactly.
TEST(Jbig2MqCoder, GenericRegionsDecodeWithJbig2dec) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  // A page of dense little "glyphs" to stand for text, plus random fills.
  Bitmap text{300, 120, std::vector<uint8_t>(300 * 120)};
  for (int y = 0; y < text.height; ++y)
    for (int x = 0; x < text.width; ++x)
      text.bits[y * text.width + x] =
          ((y % 24) > 4 && (y % 24) < 18 && (x % 11) < 6 && ((x * 7 + y * 3) % 5) != 0);
  // The cases include a 1 x 1 page, width 32 (exactly one word), and widths that leave a partial
  // word.
  const Bitmap cases[] = {RandomBitmap(33, 33, 21),      RandomBitmap(1, 1, 22, 100),
                          RandomBitmap(32, 5, 23),       RandomBitmap(257, 131, 24, 50),
                          RandomBitmap(500, 300, 25, 5), text};
  for (const Bitmap& b : cases) {
    std::string messages;
    // No globals are passed, because the generic region file stands alone.
    const Bitmap got = DecodeWithJbig2dec({}, GenericRegionFile(b, EncodeBitmap(b)), &messages);
    EXPECT_EQ(got, b) << b.width << "x" << b.height << " " << messages;
  }
}

// A scanned text page as one generic region, read back by jbig2dec bit for bit.
TEST(Jbig2MqCoder, ScannedPageAsGenericRegion) {
  if (!HaveJbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  const std::string path = std::string(LANTERN_TESTDATA) + "/scans/Imaging247.tif";
  BixImg page{};
  BixImgGuard guard(&page);
  ASSERT_EQ(ImgFileReadInfo(&page, nullptr, path.c_str(), 0), 0);
  ASSERT_EQ(ImgAllocate(&page, 16), 0);
  ASSERT_EQ(ImgFileLoad(&page, path.c_str(), 0), 0);
  ASSERT_EQ(ImgTypeOf(&page), TYP_UINT1);
  Bitmap b{page.width, page.height, std::vector<uint8_t>(static_cast<size_t>(page.width) * page.height)};
  for (int y = 0; y < page.height; ++y) {
    const auto* row = static_cast<const uint8_t*>(page.pixels) + static_cast<int64_t>(y) * page.stride;
    for (int x = 0; x < page.width; ++x)
      b.bits[static_cast<size_t>(y) * b.width + x] = !((row[x / 8] >> (7 - x % 8)) & 1);
  }
  std::string messages;
  EXPECT_EQ(DecodeWithJbig2dec({}, GenericRegionFile(b, EncodeBitmap(b)), &messages), b) << messages;
}

TEST(Jbig2Segments, HeaderFieldWidths) {
  struct Case {
    Jbig2SegmentHeader h;
    std::vector<uint8_t> bytes;
  };
  // In the first case, segment number 2 is at most 256, so its reference takes one byte. In the
  // second, 257 makes each reference two bytes (00 03, 01 00). In the third, 70000 exceeds 65536,
  // so the reference takes four bytes, and page 300 exceeds 255, so the flags byte gains 0x40 and
  // the page takes four bytes.
  const Case cases[] = {
      {{2, 6, false, 2, {0}, 1, 0x1234},
       {0x00, 0x00, 0x00, 0x02, 0x06, 0x22, 0x00, 0x01, 0x00, 0x00, 0x12, 0x34}},
      {{257, 6, false, 2, {3, 256}, 1, 5},
       {0x00, 0x00, 0x01, 0x01, 0x06, 0x42, 0x00, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05}},
      {{70000, 0, false, 0, {65537}, 300, 0},
       {0x00, 0x01, 0x11, 0x70, 0x40, 0x20, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x2C, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SegmentHeaderSize(&c.h), static_cast<int>(c.bytes.size()));
    std::vector<uint8_t> out(c.bytes.size());
    EXPECT_EQ(WriteSegmentHeader(&c.h, out.data()), static_cast<int>(out.size()));
    EXPECT_EQ(out, c.bytes) << "segment " << c.h.number;
  }
}

}  // namespace
