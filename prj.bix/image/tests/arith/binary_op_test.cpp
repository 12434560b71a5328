// Element-wise binary arithmetic: the results of each class, the refusals,
// broadcasting, views and the packed loops held against the plain ones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "arith_fixtures.h"
#include "bix_arith.h"
#include "arith/arith_internal.h"

namespace {

using namespace arith_test;
using bix::KernelPath;

// The three kernel paths. Each case runs on every one of them, and in the randomized check further
// down the scalar path is the reference the other two must match.
constexpr KernelPath kPaths[] = {KernelPath::kPacked, KernelPath::kSse2, KernelPath::kScalar};

// One test vector. op is the operation code, and a and b fill the two whole operand images, so
// every element of the result must equal expected.
template <class T>
struct Case {
  int op;
  T a, b, expected;
};

// Each case runs on a 35-element row (two packed byte steps and a remainder),
// on both paths, and every element must hold the expected value.
template <class T>
void ExpectCases(std::initializer_list<Case<T>> cases) {
  const int n = 35;
  for (const auto& c : cases) {
    for (KernelPath path : kPaths) {
      // Fresh images for each case and path, so one run leaves nothing behind that the next could
      // pick up.
      Owned d(n, 1, 1, TypeOf<T>()), a(n, 1, 1, TypeOf<T>()), b(n, 1, 1, TypeOf<T>());
      Fill(a.img, std::vector<T>(n, c.a));
      Fill(b.img, std::vector<T>(n, c.b));
      ASSERT_EQ(bix::BinaryOp(&d.img, &a.img, &b.img, c.op, path), 0)
          << ImgElementTypeName(TypeOf<T>()) << " op " << c.op;
      // The unary plus in the message prints 8-bit values as numbers rather than as characters.
      EXPECT_TRUE(SameValues(Values<T>(d.img), std::vector<T>(n, c.expected)))
          << ImgElementTypeName(TypeOf<T>()) << " op " << c.op << " a " << +c.a << " b " << +c.b << " gave "
          << +Values<T>(d.img)[0] << " (path " << int(path) << ")";
    }
  }
}

// Eight- and sixteen-bit integer results clamp to the type's range. For uint8, 200 + 100 = 300
// gives 255 and 16 * 16 = 256 gives 255, while 15 * 15 = 225 still fits. For int8, -128 * -1 = 128
// gives 127.
TEST(BinaryOp, SaturatingResults) {
  ExpectCases<uint8_t>({{OP_ADD, 200, 100, 255},
                        {OP_SUB, 100, 200, 0},
                        {OP_MUL, 16, 16, 255},
                        {OP_MUL, 15, 15, 225},
                        {OP_MUL, 255, 255, 255},
                        {OP_ABSDIFF, 3, 250, 247},
                        {OP_ABSDIFF, 250, 3, 247},
                        {OP_MINIMUM, 7, 7, 7},
                        {OP_MINIMUM, 9, 200, 9},
                        {OP_MAXIMUM, 9, 200, 200}});
  ExpectCases<int8_t>({{OP_ADD, 100, 100, 127},
                       {OP_SUB, -100, 100, -128},
                       {OP_ABSDIFF, -128, 127, 127},
                       {OP_MUL, -128, -1, 127},
                       {OP_MINIMUM, -1, 1, -1}});
  ExpectCases<uint16_t>({{OP_MUL, 65535, 65535, 65535},
                         {OP_MUL, 300, 300, 65535},
                         {OP_MUL, 255, 257, 65535},
                         {OP_ADD, 65535, 1, 65535},
                         {OP_SUB, 0, 1, 0}});
  ExpectCases<int16_t>(
      {{OP_MUL, -32768, -32768, 32767}, {OP_MUL, -32768, 2, -32768}, {OP_ABSDIFF, -32768, 32767, 32767}});
}

// 32- and 64-bit integer results wrap instead of clamping: 65536 * 65536 = 2^32 becomes 0. Integer
// division rounds to nearest with halves away from zero, so 7 / 2 = 3.5 gives 4 and 5 / 3 gives 2.
// A zero divisor gives 0.
TEST(BinaryOp, WrappingResults) {
  constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  ExpectCases<uint32_t>({{OP_ADD, 4294967295u, 1, 0},
                         {OP_SUB, 0, 1, 4294967295u},
                         {OP_MUL, 65536, 65536, 0},
                         {OP_DIV, 7, 2, 4},
                         {OP_DIV, 5, 2, 3},
                         {OP_DIV, 4, 3, 1},
                         {OP_DIV, 9, 0, 0},
                         {OP_MAGNITUDE, 3, 4, 5},
                         {OP_SUMSQ, 65536, 0, 0},
                         {OP_ABSDIFF, 1, 4294967295u, 4294967294u}});
  // Signed division keeps the same rounding, so -7 / 2 = -3.5 gives -4. The minimum divided by -1
  // wraps back to the minimum. The absolute difference of the minimum and the maximum is 2^32 - 1,
  // which wraps to -1.
  ExpectCases<int32_t>({{OP_DIV, -7, 2, -4},
                        {OP_DIV, -5, 2, -3},
                        {OP_DIV, 7, -2, -4},
                        {OP_DIV, 5, 3, 2},
                        {OP_DIV, 4, 3, 1},
                        {OP_DIV, kMin32, -1, kMin32},
                        {OP_DIV, 7, 0, 0},
                        {OP_MINIMUM, -1, 1, -1},
                        {OP_ADD, 2147483647, 1, kMin32},
                        {OP_ABSDIFF, kMin32, 2147483647, -1},
                        {OP_MAGNITUDE, 65535, 65535, 0}});
  // In uint64 the squares of 3e8 and 4e8 add up to 2.5e17, well inside the type, so the magnitude
  // comes out exact at 5e8.
  ExpectCases<uint64_t>({{OP_ADD, ~uint64_t(0), 1, 0},
                         {OP_MAXIMUM, uint64_t(1) << 63, 1, uint64_t(1) << 63},
                         {OP_SUMSQ, uint64_t(1) << 32, 0, 0},
                         {OP_MAGNITUDE, 300000000u, 400000000u, 500000000u},
                         {OP_DIV, 7, 2, 4}});
  // 2^62 * 4 = 2^64 wraps to 0, and the int64 minimum divided by -1 wraps back to itself.
  ExpectCases<int64_t>({{OP_MUL, int64_t(1) << 62, 4, 0},
                        {OP_MINIMUM, kMin64, 0, kMin64},
                        {OP_DIV, kMin64, -1, kMin64},
                        {OP_DIV, -7, 2, -4},
                        {OP_MAGNITUDE, -3, 4, 5}});
}

// Real results follow floating-point arithmetic: division by zero gives a signed infinity, and
// 1e200 squared overflows to infinity. For minimum and maximum the first operand is kept whenever
// a NaN is involved, so NaN comes out only when it is in the first position.
TEST(BinaryOp, RealResults) {
  const float nanF = std::numeric_limits<float>::quiet_NaN();
  ExpectCases<float>({{OP_DIV, 1, 0, INFINITY},
                      {OP_MINIMUM, nanF, 1, nanF},
                      {OP_MINIMUM, 1, nanF, 1},
                      {OP_MAXIMUM, nanF, 1, nanF},
                      {OP_MAXIMUM, 1, nanF, 1},
                      {OP_ABSDIFF, 1, 4, 3},
                      {OP_ABSDIFF, -2.5f, 1, 3.5f},
                      {OP_MAGNITUDE, 3, 4, 5},
                      {OP_SUMSQ, 3, 4, 25},
                      {OP_SUB, 1, 0.25f, 0.75f}});
  ExpectCases<double>(
      {{OP_DIV, -1, 0, -INFINITY}, {OP_MAGNITUDE, -6, 8, 10}, {OP_MUL, 1e200, 1e200, INFINITY}});
}

// Destination and both operands are the same image, so each element is squared in place: 20 * 20 =
// 400 saturates to 255 and the two 15s become 225.
TEST(BinaryOp, InPlaceSquares) {
  Owned img(20, 2, 1, TYP_UINT8);
  std::vector<uint8_t> v(40, 20);
  v[3] = 15;
  v[37] = 15;
  Fill(img.img, v);
  ASSERT_EQ(ImgBinaryOp(&img.img, &img.img, &img.img, OP_MUL), 0);
  std::vector<uint8_t> expected(40, 255);
  expected[3] = expected[37] = 225;
  EXPECT_EQ(Values<uint8_t>(img.img), expected);
}

// A 1x1 one-channel b is subtracted from every element of a 21x3 two-channel image. The values are
// i * 7 truncated to a byte, and anything under 10 saturates to 0.
TEST(BinaryOp, BroadcastSingleValue) {
  for (KernelPath path : kPaths) {
    Owned src(21, 3, 2, TYP_UINT8), dst(21, 3, 2, TYP_UINT8), b(1, 1, 1, TYP_UINT8);
    std::vector<uint8_t> v(126);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 7);
    Fill(src.img, v);
    At<uint8_t>(b.img, 0) = 10;
    // A gapped destination and source: the rows are run one by one.
    ViewSet views(src.img);
    // The destination region starts at (1,1) inside a 25x5 image, so its rows carry a gap, as the
    // source view's rows do.
    Owned wideDst(25, 5, 2, TYP_UINT8);
    BixImg gappedDst{};
    ASSERT_EQ(ImgViewRegion(&gappedDst, &wideDst.img, 1, 1, 21, 3, 1), 0);
    for (BixImg* d : {&dst.img, &gappedDst}) {
      // The contiguous destination is paired with the contiguous source, and the gapped
      // destination with the gapped view of the same values, so both must give the same result.
      ASSERT_EQ(bix::BinaryOp(d, d == &dst.img ? &src.img : &views.gapped, &b.img, OP_SUB, path), 0);
      const auto out = Values<uint8_t>(*d);
      for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(out[i], v[i] < 10 ? 0 : v[i] - 10) << i;
    }
  }
}

// Null, pixel-less or mismatched images give -1. Refused operations, type families, broadcasts and
// three-channel single pixels give -3. Magnitude, sum of squares and division are refused on
// saturating types, and magnitude and sum of squares also refuse a broadcast single value.
TEST(BinaryOp, Refusals) {
  Owned u8(4, 2, 1, TYP_UINT8), u8b(4, 2, 1, TYP_UINT8), u8t(2, 4, 1, TYP_UINT8);
  Owned f32(4, 2, 1, TYP_REAL32), f32one(1, 1, 1, TYP_REAL32), u8one(1, 1, 1, TYP_UINT8);
  Owned rgb(4, 2, 3, TYP_UINT8), rgbOne(1, 1, 3, TYP_UINT8), rgbOne2(1, 1, 3, TYP_UINT8);
  Owned bits(8, 2, 1, TYP_UINT1), half(4, 2, 1, TYP_REAL16), empty(0, 2, 1, TYP_UINT8);
  // A copy of u8b's header with the pixel pointer cleared, standing for an operand without
  // storage.
  BixImg noPixels = u8b.img;
  noPixels.pixels = nullptr;
  struct Refusal {
    const char* what;
    BixImg *dst, *a, *b;
    int op, result;
  } cases[] = {
      {"null dst", nullptr, &u8.img, &u8b.img, OP_ADD, -1},
      {"null a", &u8.img, nullptr, &u8b.img, OP_ADD, -1},
      {"null b", &u8.img, &u8b.img, nullptr, OP_ADD, -1},
      {"mean", &u8.img, &u8.img, &u8b.img, OP_MEAN, -3},
      {"code 0", &u8.img, &u8.img, &u8b.img, 0, -3},
      {"abs", &u8.img, &u8.img, &u8b.img, OP_ABS, -3},
      {"code 13", &f32.img, &f32.img, &f32.img, 13, -3},
      {"magnitude saturating", &u8.img, &u8.img, &u8b.img, OP_MAGNITUDE, -3},
      {"sum of squares saturating", &u8.img, &u8.img, &u8b.img, OP_SUMSQ, -3},
      {"division saturating", &u8.img, &u8.img, &u8b.img, OP_DIV, -3},
      {"magnitude broadcast", &f32.img, &f32.img, &f32one.img, OP_MAGNITUDE, -3},
      {"sum of squares broadcast", &f32.img, &f32.img, &f32one.img, OP_SUMSQ, -3},
      {"three-channel pixel", &rgb.img, &rgb.img, &rgbOne.img, OP_ADD, -3},
      {"three-channel pixels throughout", &rgbOne.img, &rgbOne.img, &rgbOne2.img, OP_ADD, -3},
      {"three-channel pixel, one-channel image", &u8.img, &u8.img, &rgbOne.img, OP_ADD, -1},
      {"single value of another type", &u8.img, &u8.img, &f32one.img, OP_ADD, -1},
      {"transposed layout", &u8.img, &u8t.img, &u8b.img, OP_ADD, -1},
      {"b of another type", &u8.img, &u8.img, &f32.img, OP_ADD, -1},
      {"empty dst", &empty.img, &empty.img, &u8one.img, OP_ADD, -1},
      {"a without pixels", &u8.img, &noPixels, &u8b.img, OP_ADD, -1},
      {"one-bit dst", &bits.img, &bits.img, &bits.img, OP_ADD, -3},
      {"half-precision dst", &half.img, &half.img, &half.img, OP_ADD, -3},
  };
  for (const auto& c : cases) {
    BixImg* d = c.dst;
    // Real-valued destinations are filled with 1.5, and the single value with 2, before the call.
    // The check after the call can then show that a refused call left dst untouched.
    if (d && d->pixels && ImgTypeOf(d) == TYP_REAL32) {
      Fill(*d, std::vector<float>(8, 1.5f));
      Fill(f32one.img, std::vector<float>{2.f});
    }
    EXPECT_EQ(ImgBinaryOp(c.dst, c.a, c.b, c.op), c.result) << c.what;
    if (d && d->pixels && ImgTypeOf(d) == TYP_REAL32) {
      EXPECT_EQ(Values<float>(*d), std::vector<float>(8, 1.5f)) << c.what << ": dst written";
    }
  }
}

// Every accepted operation of every type: the packed and the plain loops, and
// contiguous, gapped and bottom-up images, all give the same elements.
template <class T>
void CheckPathsAndViews(std::mt19937_64& rng) {
  const ImgElementType type = TypeOf<T>();
  // Walks every code from OP_MINIMUM to OP_SUMSQ, so it relies on those codes being consecutive.
  for (int op = OP_MINIMUM; op <= OP_SUMSQ; ++op) {
    for (bool broadcast : {false, true}) {
      // The widths sit around 4, 16 and 32 elements, so the packed loops end with remainders of
      // several lengths.
      for (int width : {1, 3, 4, 5, 16, 17, 19, 33}) {
        const int height = 3, channels = 2;
        Owned a(width, height, channels, type),
            b(broadcast ? 1 : width, broadcast ? 1 : height, broadcast ? 1 : channels, type);
        const size_t n = size_t(width) * height * channels;
        Fill(a.img, RandomValues<T>(n, rng));
        Fill(b.img, RandomValues<T>(broadcast ? 1 : n, rng));
        Owned ref(width, height, channels, type), alt(width, height, channels, type);
        // The scalar path is the reference. An operation it refuses for this type must be refused
        // as unsupported, and the break then skips the remaining widths for this broadcast
        // setting.
        const int result = bix::BinaryOp(&ref.img, &a.img, &b.img, op, KernelPath::kScalar);
        if (result != 0) {
          EXPECT_EQ(result, IMG_E_UNSUPPORTED);
          break;
        }
        const auto expected = Values<T>(ref.img);
        const std::string what = std::string(ImgElementTypeName(type)) + " op " + std::to_string(op) +
                                 " width " + std::to_string(width) + (broadcast ? " broadcast" : "");
        for (KernelPath path : {KernelPath::kPacked, KernelPath::kSse2}) {
          ASSERT_EQ(bix::BinaryOp(&alt.img, &a.img, &b.img, op, path), 0) << what;
          EXPECT_TRUE(SameValues(Values<T>(alt.img), expected)) << what << ": path " << int(path);
        }

        // The views are made from a before the in-place run below changes it. Each path in turn
        // overwrites dv's gapped and bottom-up images.
        ViewSet av(a.img), dv(ref.img);
        for (KernelPath path : kPaths) {
          ASSERT_EQ(bix::BinaryOp(&dv.gapped, &av.gapped, &b.img, op, path), 0) << what;
          EXPECT_TRUE(SameValues(Values<T>(dv.gapped), expected)) << what << ": gapped";
          ASSERT_EQ(bix::BinaryOp(&dv.bottomUp, &av.bottomUp, &b.img, op, path), 0) << what;
          EXPECT_TRUE(SameValues(Values<T>(dv.bottomUp), expected)) << what << ": bottom-up";
        }
        // In place on the first operand.
        ASSERT_EQ(bix::BinaryOp(&a.img, &a.img, &b.img, op, KernelPath::kPacked), 0) << what;
        EXPECT_TRUE(SameValues(Values<T>(a.img), expected)) << what << ": in place";
      }
    }
  }
}

TEST(BinaryOp, PackedEqualsScalarOnEveryTypeAndView) {
  // A fixed seed makes the random inputs repeatable. The generator is shared, so reordering or
  // adding types changes the values every later type receives.
  std::mt19937_64 rng(11);
  CheckPathsAndViews<uint8_t>(rng);
  CheckPathsAndViews<int8_t>(rng);
  CheckPathsAndViews<uint16_t>(rng);
  CheckPathsAndViews<int16_t>(rng);
  CheckPathsAndViews<uint32_t>(rng);
  CheckPathsAndViews<int32_t>(rng);
  CheckPathsAndViews<float>(rng);
  CheckPathsAndViews<uint64_t>(rng);
  CheckPathsAndViews<int64_t>(rng);
  CheckPathsAndViews<double>(rng);
}

}  // namespace
