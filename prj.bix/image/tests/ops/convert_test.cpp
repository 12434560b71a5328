// Element-type conversion: saturation, rounding, strided rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "bix_image.h"
#include "bix_ops.h"
#include "core/ops_internal.h"
#include "image_test_util.h"

using bix::ConvertLine;

using testutil::Owned;

namespace {

// One value through ConvertLine, read back as double-or-integer bits.
template <typename S, typename D>
D ConvertOne(ImgElementType st, ImgElementType dt, S v) {
  // out starts at zero. A failing call is recorded by EXPECT_EQ, and out is still returned. S and
  // D must match st and dt, because ConvertLine is handed raw pointers.
  D out{};
  EXPECT_EQ(ConvertLine(st, dt, &v, &out, 1), IMG_OK);
  return out;
}

TEST(Convert, RoundingAndSaturationTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct F2U8 {
    float v;
    int want;
  } f2u8[] = {{254.5f, 255}, {254.4f, 254}, {-3.7f, 0}, {300.f, 255}, {nan, 0}, {0.5f, 1}, {255.49f, 255}};
  for (const auto& c : f2u8)
    EXPECT_EQ((ConvertOne<float, uint8_t>(TYP_REAL32, TYP_UINT8, c.v)), c.want) << c.v;

  struct D2I16 {
    double v;
    int want;
  } d2i16[] = {{-2.5, -3},         {2.5, 3},  {40000.0, 32767},
               {-40000.0, -32768}, {-0.4, 0}, {0.49999999999999994, 0}};
  for (const auto& c : d2i16)
    EXPECT_EQ((ConvertOne<double, int16_t>(TYP_REAL64, TYP_INT16, c.v)), c.want) << c.v;

  struct F2I8 {
    float v;
    int want;
  } f2i8[] = {{-128.5f, -128}, {127.5f, 127}, {-0.5f, -1},   {0.5f, 1},
              {-0.49f, 0},     {1e9f, 127},   {-1e9f, -128}, {nan, 0}};
  for (const auto& c : f2i8) EXPECT_EQ((ConvertOne<float, int8_t>(TYP_REAL32, TYP_INT8, c.v)), c.want) << c.v;
  EXPECT_EQ((ConvertOne<double, uint16_t>(TYP_REAL64, TYP_UINT16, 65535.4)), 65535);
  EXPECT_EQ((ConvertOne<double, uint16_t>(TYP_REAL64, TYP_UINT16, 1e300)), 65535);

  // Integer to integer saturates: negatives into unsigned types give 0, and values too large take
  // the destination maximum.
  EXPECT_EQ((ConvertOne<int8_t, uint16_t>(TYP_INT8, TYP_UINT16, -5)), 0);
  EXPECT_EQ((ConvertOne<int16_t, uint16_t>(TYP_INT16, TYP_UINT16, -1)), 0);
  EXPECT_EQ((ConvertOne<uint16_t, int16_t>(TYP_UINT16, TYP_INT16, 40000)), 32767);
  EXPECT_EQ((ConvertOne<int32_t, int8_t>(TYP_INT32, TYP_INT8, -1000)), -128);
  EXPECT_EQ((ConvertOne<uint64_t, int64_t>(TYP_UINT64, TYP_INT64, UINT64_MAX)), INT64_MAX);
  EXPECT_EQ((ConvertOne<int64_t, uint32_t>(TYP_INT64, TYP_UINT32, int64_t(1) << 40)), UINT32_MAX);
  // Widening keeps the sign.
  EXPECT_EQ((ConvertOne<int8_t, int64_t>(TYP_INT8, TYP_INT64, -7)), -7);
  // Floats beyond the range of 32- and 64-bit integers saturate at either end.
  EXPECT_EQ((ConvertOne<float, uint32_t>(TYP_REAL32, TYP_UINT32, 5e9f)), UINT32_MAX);
  EXPECT_EQ((ConvertOne<double, uint64_t>(TYP_REAL64, TYP_UINT64, 1e20)), UINT64_MAX);
  EXPECT_EQ((ConvertOne<double, int64_t>(TYP_REAL64, TYP_INT64, -1e20)), INT64_MIN);
  EXPECT_EQ((ConvertOne<float, int32_t>(TYP_REAL32, TYP_INT32, nan)), 0);
  EXPECT_EQ((ConvertOne<uint32_t, double>(TYP_UINT32, TYP_REAL64, UINT32_MAX)), 4294967295.0);
  // UINT64_MAX has no exact float; it becomes the nearest one, 2^64.
  EXPECT_EQ((ConvertOne<uint64_t, float>(TYP_UINT64, TYP_REAL32, UINT64_MAX)), 18446744073709551616.0f);
  EXPECT_EQ((ConvertOne<double, float>(TYP_REAL64, TYP_REAL32, 0.1)), 0.1f);
  EXPECT_EQ((ConvertOne<int16_t, float>(TYP_INT16, TYP_REAL32, -32768)), -32768.0f);

  uint8_t b = 0;
  uint16_t h = 0;
  // A REAL16 destination and a UINT1 source are refused at the level of a single line.
  EXPECT_EQ(ConvertLine(TYP_UINT8, TYP_REAL16, &b, &h, 1), IMG_E_UNSUPPORTED);
  EXPECT_EQ(ConvertLine(TYP_UINT1, TYP_UINT8, &b, &b, 1), IMG_E_UNSUPPORTED);
}

// Long lines take the packed loops; every element must match the one-element result.
TEST(Convert, LongLinesMatchSingleElements) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> v = {nan,  -3.7f, 254.5f, 254.4f, 300.f,   255.49f, 0.49999997f, 1e20f,    -1e20f, -0.0f,
                          0.5f, 1.5f,  2.5f,   127.5f, 128.49f, -0.5f,   -128.5f,     65535.5f, 3e9f,   0.0f};
  while (v.size() < 53) v.push_back(float(v.size()) * 7.25f - 60.f);
  const int n = int(v.size());
  for (ImgElementType t : {TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16, TYP_UINT32, TYP_INT32}) {
    // Eight bytes per element leaves room for the largest destination tested here.
    std::vector<uint8_t> line(size_t(n) * 8), one(8);
    ASSERT_EQ(ConvertLine(TYP_REAL32, t, v.data(), line.data(), n), IMG_OK);
    // Sizes follow the enum's order: types up to TYP_INT8 take one byte, up to TYP_INT16 two, and
    // the rest of this list four.
    const int size = t <= TYP_INT8 ? 1 : t <= TYP_INT16 ? 2 : 4;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(ConvertLine(TYP_REAL32, t, &v[size_t(i)], one.data(), 1), IMG_OK);
      EXPECT_EQ(std::memcmp(&line[size_t(i) * size], one.data(), size_t(size)), 0)
          << "type " << t << " value " << v[size_t(i)];
    }
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(n), 0);
  ASSERT_EQ(ConvertLine(TYP_REAL32, TYP_UINT8, v.data(), bytes.data(), n), IMG_OK);
  // The expected results for the first ten values: NaN and negatives give 0, values of 300 and
  // above clamp to 255.
  const uint8_t want[10] = {0,   0, 255, 254, 255,
                            255, 1, 255, 0,   0};  // 0.49999997f + 0.5f rounds to 1 in single
  for (int i = 0; i < 10; ++i) EXPECT_EQ(bytes[size_t(i)], want[i]) << v[size_t(i)];
}

TEST(Convert, StridedViewsEqualContiguousImages) {
  const int w = 13, h = 6;
  Owned big(w + 5, h + 3, 2, TYP_REAL32), packed(w, h, 2, TYP_REAL32);
  // Values (x*37 + y*11 + c) % 300 - 20.5 are all halves between -20.5 and 278.5. They test both
  // rounding and clamping to 0..255.
  for (int y = 0; y < h + 3; ++y)
    for (int x = 0; x < w + 5; ++x)
      for (int c = 0; c < 2; ++c)
        testutil::Set<float>(big.img, x, y, c, float((x * 37 + y * 11 + c) % 300) - 20.5f);
  BixImg view{};
  // The view starts at (3, 2) inside a larger image, so its rows are strided.
  ASSERT_EQ(ImgViewRegion(&view, &big.img, 3, 2, w, h, 1), IMG_OK);
  ASSERT_EQ(ImgCopy(&packed.img, &view), IMG_OK);
  // A contiguous wrap of the packed pixels converts in one pass.
  std::vector<float> flat(size_t(w) * h * 2);
  for (int y = 0; y < h; ++y)
    std::memcpy(&flat[size_t(y) * w * 2], packed.Row(y), size_t(w) * 2 * sizeof(float));
  BixImg contiguous{};
  ASSERT_EQ(ImgWrap(&contiguous, flat.data(), w, h, 2, TYP_REAL32), IMG_OK);

  for (ImgElementType t : {TYP_UINT8, TYP_INT16, TYP_REAL64}) {
    Owned fromView(w, h, 2, t), fromFlat(w, h, 2, t);
    ASSERT_EQ(ImgConvert(&fromView.img, &view), IMG_OK);
    ASSERT_EQ(ImgConvert(&fromFlat.img, &contiguous), IMG_OK);
    // Only the pixel bytes of each row are compared, not any row padding.
    const int lineBytes = ImgLineBytes(&fromView.img);
    for (int y = 0; y < h; ++y)
      EXPECT_EQ(std::memcmp(fromView.Row(y), fromFlat.Row(y), size_t(lineBytes)), 0);
  }
  Owned u8(w, h, 2, TYP_UINT8);
  ASSERT_EQ(ImgConvert(&u8.img, &view), IMG_OK);
  // The view's pixel (0,0) is big's (3,2): 133 - 20.5 = 112.5, which rounds away from zero to 113.
  EXPECT_EQ(testutil::At<uint8_t>(u8.img, 0, 0, 0),
            uint8_t(std::lround((3 * 37 + 2 * 11) % 300 - 20.5 + 0.5)));
}

TEST(Convert, RefusalsAndPlainCopies) {
  Owned f(4, 3, 1, TYP_REAL32), h16(4, 3, 1, TYP_REAL16), bits(4, 3, 1, TYP_UINT1), bits2(4, 3, 1, TYP_UINT1);
  Owned narrow(3, 3, 1, TYP_UINT8), twoCh(4, 3, 2, TYP_UINT8);
  EXPECT_EQ(ImgConvert(&h16.img, &f.img), IMG_E_UNSUPPORTED);
  Owned u8(4, 3, 1, TYP_UINT8);
  EXPECT_EQ(ImgConvert(&u8.img, &bits.img), IMG_E_UNSUPPORTED);
  testutil::Randomize(bits.img, 1);
  // Converting UINT1 to UINT1 is a plain copy.
  ASSERT_EQ(ImgConvert(&bits2.img, &bits.img), IMG_OK);
  // Four one-bit pixels fill the high four bits of each row's first byte; the mask leaves the bits
  // outside the image uncompared.
  for (int y = 0; y < 3; ++y) EXPECT_EQ(bits2.Row(y)[0] & 0xF0, bits.Row(y)[0] & 0xF0);
  // A width of 3 against 4, or 2 channels against 1, is refused, as is a null destination.
  EXPECT_EQ(ImgConvert(&narrow.img, &f.img), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgConvert(&twoCh.img, &f.img), IMG_E_ARGUMENT);
  EXPECT_EQ(ImgConvert(nullptr, &f.img), IMG_E_ARGUMENT);
}

}  // namespace
