// Scale-convert: rounding and clamping of each family, both routes, the
// refusals, and the packed loops held against the plain ones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "arith_fixtures.h"
#include "bix_arith.h"
#include "arith/arith_internal.h"

namespace {

using namespace arith_test;
using bix::KernelPath;

// The three paths. ExpectMap and the first test run every one of them, and the scalar path is the
// reference in the randomized checks.
constexpr KernelPath kPaths[] = {KernelPath::kPacked, KernelPath::kSse2, KernelPath::kScalar};

// x mapped at every position of a 21-value row (a packed step of 16, one of
// four and a remainder), on both paths.
template <class D, class S>
void ExpectMap(S x, double scale, double shift, D expected) {
  const int n = 21;
  // Fresh images for each path, so one path's output cannot carry over to the next.
  for (KernelPath path : kPaths) {
    Owned s(n, 1, 1, TypeOf<S>()), d(n, 1, 1, TypeOf<D>());
    Fill(s.img, std::vector<S>(n, x));
    ASSERT_EQ(bix::ScaleConvert(&d.img, &s.img, scale, shift, path), 0);
    const auto got = Values<D>(d.img);
    EXPECT_TRUE(SameValues(got, std::vector<D>(n, expected)))
        << ImgElementTypeName(TypeOf<D>()) << " from " << ImgElementTypeName(TypeOf<S>()) << ": " << +x
        << " * " << scale << " + " << shift << " gave " << +got[0] << ", expected " << +expected;
  }
}

// Shift 0.5 puts every value on a half: 0.5, 1.5, 2.5 and 3.5 become 0, 2, 2 and 4, each tie going
// to the even neighbour. The run lengths put each tie at every position within the packed blocks
// and their remainders.
TEST(ScaleConvert, ByteFromByteRoundsHalfToEvenAtEveryPosition) {
  for (KernelPath path : kPaths) {
    for (int n : {1, 3, 4, 5, 7, 16, 17, 21, 35}) {
      Owned s(n, 1, 1, TYP_UINT8), d(n, 1, 1, TYP_UINT8);
      std::vector<uint8_t> in(n), expected(n);
      const uint8_t from[4] = {0, 1, 2, 3}, to[4] = {0, 2, 2, 4};
      for (int i = 0; i < n; ++i) in[i] = from[i % 4], expected[i] = to[i % 4];
      Fill(s.img, in);
      ASSERT_EQ(bix::ScaleConvert(&d.img, &s.img, 1.0, 0.5, path), 0);
      EXPECT_EQ(Values<uint8_t>(d.img), expected) << "run of " << n;
    }
  }
}

TEST(ScaleConvert, IntegerDestinations) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Results clamp to the destination range: 200 * 2 = 400 gives 255, and 10 * -1 = -10 gives 0.
  ExpectMap<uint8_t, uint8_t>(200, 2, 0, 255);
  ExpectMap<uint8_t, uint8_t>(10, -1, 0, 0);
  ExpectMap<uint8_t, uint8_t>(255, 1.0 / 255, 0, 1);
  ExpectMap<uint8_t, uint16_t>(511, 1.0 / 256, 0, 1);  // the high byte, not the rounded quotient
  ExpectMap<uint8_t, uint16_t>(65535, 1.0 / 256, 0, 255);
  // 511 / 257 = 1.988 rounds to 2, unlike the 1/256 case just above it.
  ExpectMap<uint8_t, uint16_t>(511, 1.0 / 257, 0, 2);
  ExpectMap<uint8_t, uint16_t>(300, 1, 0, 255);
  ExpectMap<uint8_t, float>(2.5f, 1, 0, 3);
  ExpectMap<uint8_t, float>(2.4f, 1, 0, 2);
  ExpectMap<uint8_t, float>(-0.3f, 1, 0, 0);
  ExpectMap<uint8_t, float>(300.f, 1, 0, 255);
  // A NaN source gives 0 for uint8 and, further down, -128 for int8.
  ExpectMap<uint8_t, float>(float(nan), 1, 0, 0);
  ExpectMap<uint8_t, int16_t>(5, 1, 0.9, 5);
  ExpectMap<uint8_t, double>(nan, 1, 0, 0);
  ExpectMap<int8_t, double>(-1.9, 1, 0, -1);
  ExpectMap<int8_t, double>(200, 1, 0, 127);
  ExpectMap<int8_t, double>(nan, 1, 0, -128);
  // Infinities clamp to the ends of the range. So do 5e9 into uint32, the uint32 maximum into
  // int32, and plus or minus 1e19 into int64.
  ExpectMap<uint16_t, float>(INFINITY, 1, 0, 65535);
  ExpectMap<uint16_t, float>(-INFINITY, 1, 0, 0);
  ExpectMap<uint32_t, double>(4294967295.7, 1, 0, 4294967295u);
  ExpectMap<uint32_t, double>(5e9, 1, 0, 4294967295u);
  ExpectMap<int32_t, uint32_t>(4294967295u, 1, 0, 2147483647);
  ExpectMap<int64_t, double>(1e19, 1, 0, std::numeric_limits<int64_t>::max());
  ExpectMap<int64_t, double>(-1e19, 1, 0, std::numeric_limits<int64_t>::min());
  // 1e19 is exact as a double and fits in uint64, so it passes through unchanged. 2e19 exceeds
  // 2^64 - 1 and clamps, and -1 clamps to 0.
  ExpectMap<uint64_t, double>(1e19, 1, 0, uint64_t(10000000000000000000u));
  ExpectMap<uint64_t, double>(2e19, 1, 0, ~uint64_t(0));
  ExpectMap<uint64_t, double>(-1, 1, 0, 0);
  ExpectMap<uint64_t, uint64_t>(~uint64_t(0), 1, 0, ~uint64_t(0));  // 2^64 after rounding to double
}

TEST(ScaleConvert, RealDestinations) {
  ExpectMap<float, uint8_t>(255, 1.0 / 255, 0, 1.0f);  // converted, then scaled in single precision
  ExpectMap<float, float>(3, 2, 1, 7);
  // 2^24 + 1 has no float representation, so 16777217 comes out as 16777216.
  ExpectMap<float, int32_t>(16777217, 1, 0, 16777216.f);
  ExpectMap<float, double>(0.1, 1, 0, 0.1f);
  // Likewise 2^53 + 1 has no double representation and becomes 2^53.
  ExpectMap<double, int64_t>((int64_t(1) << 53) + 1, 1, 0, 9007199254740992.0);
  // 40000 * 0.5 - 1 = 19999, exact in double.
  ExpectMap<double, uint16_t>(40000, 0.5, -1, 19999);
}

// In place for reals, where each x = i - 7.5 becomes 2x + 1, and for 19 bytes, where 100 * 0.5 +
// 10 = 60.
TEST(ScaleConvert, InPlace) {
  Owned img(5, 3, 2, TYP_REAL32);
  std::vector<float> v(30);
  for (size_t i = 0; i < v.size(); ++i) v[i] = float(i) - 7.5f;
  Fill(img.img, v);
  ASSERT_EQ(ImgScaleConvert(&img.img, &img.img, 2, 1), 0);
  for (auto& x : v) x = 2 * x + 1;
  EXPECT_EQ(Values<float>(img.img), v);

  Owned bytes(19, 1, 1, TYP_UINT8);
  Fill(bytes.img, std::vector<uint8_t>(19, 100));
  ASSERT_EQ(ImgScaleConvert(&bytes.img, &bytes.img, 0.5, 10), 0);
  EXPECT_EQ(Values<uint8_t>(bytes.img), std::vector<uint8_t>(19, 60));
}

TEST(ScaleConvert, Refusals) {
  Owned u8(4, 3, 1, TYP_UINT8), u8t(3, 4, 1, TYP_UINT8), rgb(4, 3, 3, TYP_UINT8), bits(8, 3, 1, TYP_UINT1);
  Owned half(4, 3, 1, TYP_REAL16), halfSrc(4, 3, 1, TYP_REAL16), f32(4, 3, 1, TYP_REAL32);
  Owned bytesOut(8, 3, 1, TYP_UINT8), empty(0, 3, 1, TYP_UINT8), emptySrc(0, 3, 1, TYP_UINT8);
  // Both elsewhere headers carry memory space 1. elsewhereSrc takes u8t's header but is set to
  // 4x3, so its size matches elsewhere.
  BixImg noPixels = u8.img, elsewhere = u8.img, elsewhereSrc = u8t.img;
  noPixels.pixels = nullptr;
  elsewhere.memorySpace = 1;
  elsewhereSrc.memorySpace = 1;
  elsewhereSrc.width = 4, elsewhereSrc.height = 3;
  struct Refusal {
    const char* what;
    BixImg* dst;
    const BixImg* src;
    int result;
  } cases[] = {
      {"null dst", nullptr, &u8.img, -1},
      {"null src", &u8.img, nullptr, -1},
      {"transposed size", &u8t.img, &u8.img, -1},
      {"channel count", &rgb.img, &u8.img, -1},
      {"src without pixels", &u8.img, &noPixels, -1},
      {"empty dst", &empty.img, &emptySrc.img, -1},
      {"memory space", &elsewhere, &elsewhereSrc, -3},
      {"memory spaces differ", &elsewhere, &u8.img, -1},
      {"one-bit dst", &bits.img, &bytesOut.img, -3},
      {"one-bit src", &bytesOut.img, &bits.img, -3},
      {"half-precision dst from wider", &half.img, &f32.img, -3},
      {"half-precision src", &u8.img, &half.img, -3},
      {"half-precision dst, converted first", &half.img, &halfSrc.img, -3},
  };
  for (const auto& c : cases) {
    // Only 8-bit unsigned destinations with pixels are pre-filled with 9 and checked afterwards,
    // which shows a refused call writes nothing there.
    const bool bytes = c.dst && c.dst->pixels && c.dst->depth == 1 && c.dst->format == FORMAT_UNSIGNED;
    const std::vector<uint8_t> before(bytes ? size_t(c.dst->width) * c.dst->height * c.dst->channels : 0, 9);
    if (bytes) Fill(*c.dst, before);
    EXPECT_EQ(ImgScaleConvert(c.dst, c.src, 2, 0), c.result) << c.what;
    if (bytes) {
      EXPECT_EQ(Values<uint8_t>(*c.dst), before) << c.what << ": dst written";
    }
  }
}

// Every pair of the ten types, scale 1.7 and shift -3.25: both paths and
// contiguous, gapped and bottom-up images give the same elements.
template <class D, class S>
void CheckPair(std::mt19937_64& rng) {
  // Two-channel images, so the widths give 2 to 74 elements per row and reach past the packed step
  // of 16 with several remainders.
  for (int width : {1, 3, 5, 7, 17, 21, 37}) {
    Owned s(width, 3, 2, TypeOf<S>()), ref(width, 3, 2, TypeOf<D>()), alt(width, 3, 2, TypeOf<D>());
    Fill(s.img, RandomValues<S>(size_t(width) * 6, rng));
    const std::string what = std::string(ImgElementTypeName(TypeOf<D>())) + " from " +
                             ImgElementTypeName(TypeOf<S>()) + " width " + std::to_string(width);
    ASSERT_EQ(bix::ScaleConvert(&ref.img, &s.img, 1.7, -3.25, KernelPath::kScalar), 0) << what;
    const auto expected = Values<D>(ref.img);
    for (KernelPath path : {KernelPath::kPacked, KernelPath::kSse2}) {
      ASSERT_EQ(bix::ScaleConvert(&alt.img, &s.img, 1.7, -3.25, path), 0) << what;
      EXPECT_TRUE(SameValues(Values<D>(alt.img), expected)) << what << ": path " << int(path);
    }
    // The public entry is then run on mixed layouts: a gapped destination from a bottom-up source,
    // and the reverse. Both must match the scalar reference.
    ViewSet sv(s.img), dv(ref.img);
    ASSERT_EQ(ImgScaleConvert(&dv.gapped, &sv.bottomUp, 1.7, -3.25), 0) << what;
    EXPECT_TRUE(SameValues(Values<D>(dv.gapped), expected)) << what << ": gapped from bottom-up";
    ASSERT_EQ(ImgScaleConvert(&dv.bottomUp, &sv.gapped, 1.7, -3.25), 0) << what;
    EXPECT_TRUE(SameValues(Values<D>(dv.bottomUp), expected)) << what << ": bottom-up from gapped";
  }
}

template <class D>
void CheckFromEverySource(std::mt19937_64& rng) {
  CheckPair<D, uint8_t>(rng);
  CheckPair<D, int8_t>(rng);
  CheckPair<D, uint16_t>(rng);
  CheckPair<D, int16_t>(rng);
  CheckPair<D, uint32_t>(rng);
  CheckPair<D, int32_t>(rng);
  CheckPair<D, float>(rng);
  CheckPair<D, uint64_t>(rng);
  CheckPair<D, int64_t>(rng);
  CheckPair<D, double>(rng);
}

// Ten destination types by ten source types, 100 pairs in all, drawn from one seeded generator in
// a fixed order.
TEST(ScaleConvert, PackedEqualsScalarForEveryTypePair) {
  std::mt19937_64 rng(114);
  CheckFromEverySource<uint8_t>(rng);
  CheckFromEverySource<int8_t>(rng);
  CheckFromEverySource<uint16_t>(rng);
  CheckFromEverySource<int16_t>(rng);
  CheckFromEverySource<uint32_t>(rng);
  CheckFromEverySource<int32_t>(rng);
  CheckFromEverySource<float>(rng);
  CheckFromEverySource<uint64_t>(rng);
  CheckFromEverySource<int64_t>(rng);
  CheckFromEverySource<double>(rng);
}

// The byte families with scales and shifts that land on halves and limits,
// and stretches that the byte-to-byte map runs in integers.
TEST(ScaleConvert, PackedByteFamiliesOverManyMaps) {
  // HasFixedByteMap tells whether a scale and shift go to the integer byte-to-byte map. 1.2 with
  // -10 does, and so does 255/209 with -20 * 255/209, the stretch of 20..229 onto 0..255 that the
  // auto-contrast test expects. Scale 1 with shift 0.5 does not.
  EXPECT_TRUE(bix::HasFixedByteMap(1.2, -10));
  EXPECT_TRUE(bix::HasFixedByteMap(255.0 / 209, -20 * 255.0 / 209));
  EXPECT_FALSE(bix::HasFixedByteMap(1, 0.5));  // ties to even
  std::mt19937_64 rng(8);
  // The maps include halves (shift 0.5 and 0.125), the 1/256 and 1/257 divisors, a negative scale
  // with 255.5, and large stretches that push results past both byte limits.
  const double maps[][2] = {{1, 0.5},    {0.5, 0},    {1.0 / 256, 0}, {1.0 / 257, 0},
                            {-1, 255.5}, {3.3, -7},   {1e-3, 0.5},    {1.2, -10},
                            {-0.7, 300}, {40, -5000}, {0.25, 0.125},  {255.0 / 209, -20 * 255.0 / 209}};
  for (const auto& m : maps) {
    for (int width : {1, 4, 8, 15, 16, 33, 61}) {
      Owned s8(width, 2, 1, TYP_UINT8), s16(width, 2, 1, TYP_UINT16), sf(width, 2, 1, TYP_REAL32);
      Fill(s8.img, RandomValues<uint8_t>(size_t(width) * 2, rng));
      Fill(s16.img, RandomValues<uint16_t>(size_t(width) * 2, rng));
      auto reals = RandomValues<float>(size_t(width) * 2, rng);
      // Every third real is set to 0.5 through 6.5 (i mod 7 plus one half), so float sources hit
      // rounding ties.
      for (size_t i = 0; i < reals.size(); i += 3) reals[i] = float(i % 7) + 0.5f;
      Fill(sf.img, reals);
      for (const BixImg* s : {&s8.img, &s16.img, &sf.img}) {
        Owned a(width, 2, 1, TYP_UINT8), b(width, 2, 1, TYP_UINT8), c(width, 2, 1, TYP_UINT8);
        ASSERT_EQ(bix::ScaleConvert(&a.img, s, m[0], m[1], KernelPath::kPacked), 0);
        ASSERT_EQ(bix::ScaleConvert(&b.img, s, m[0], m[1], KernelPath::kSse2), 0);
        ASSERT_EQ(bix::ScaleConvert(&c.img, s, m[0], m[1], KernelPath::kScalar), 0);
        const std::string what = std::string(ImgElementTypeName(ImgTypeOf(s))) + " * " +
                                 std::to_string(m[0]) + " + " + std::to_string(m[1]) + " width " +
                                 std::to_string(width);
        // The packed and SSE2 byte results must equal the scalar ones for uint8, uint16 and float
        // sources alike.
        EXPECT_EQ(Values<uint8_t>(a.img), Values<uint8_t>(c.img)) << what << ": widest";
        EXPECT_EQ(Values<uint8_t>(b.img), Values<uint8_t>(c.img)) << what << ": SSE2";
      }
    }
  }
}

}  // namespace
