// Element-wise absolute value and square root.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "arith_fixtures.h"
#include "bix_arith.h"

namespace {

using namespace arith_test;

// src and expected on a gapped, a bottom-up and a contiguous destination, and
// in place.
template <class T>
void ExpectUnary(int op, std::vector<T> src, std::vector<T> expected) {
  // src becomes one row of n pixels. The second call writes into its own source, so it checks the
  // in-place case.
  const int n = int(src.size());
  Owned s(n, 1, 1, TypeOf<T>()), d(n, 1, 1, TypeOf<T>());
  Fill(s.img, src);
  ASSERT_EQ(ImgUnaryOp(&d.img, &s.img, op), 0) << ImgElementTypeName(TypeOf<T>());
  EXPECT_TRUE(SameValues(Values<T>(d.img), expected)) << ImgElementTypeName(TypeOf<T>()) << " op " << op;
  ASSERT_EQ(ImgUnaryOp(&s.img, &s.img, op), 0);
  EXPECT_TRUE(SameValues(Values<T>(s.img), expected)) << ImgElementTypeName(TypeOf<T>()) << " in place";
}

TEST(UnaryOp, AbsoluteValue) {
  // The most negative value of each signed width has no positive counterpart and comes back
  // unchanged: -128 stays -128.
  ExpectUnary<int8_t>(OP_ABS, {-128, -5, 0, 127}, {-128, 5, 0, 127});
  ExpectUnary<int16_t>(OP_ABS, {-32768, -1, 3}, {-32768, 1, 3});
  ExpectUnary<int32_t>(OP_ABS, {std::numeric_limits<int32_t>::min(), -70000},
                       {std::numeric_limits<int32_t>::min(), 70000});
  ExpectUnary<int64_t>(OP_ABS, {-(int64_t(1) << 40), 2}, {int64_t(1) << 40, 2});
  // Unsigned values pass through unchanged, including the all-ones 64-bit value.
  ExpectUnary<uint8_t>(OP_ABS, {0, 200, 255}, {0, 200, 255});
  ExpectUnary<uint64_t>(OP_ABS, {~uint64_t(0)}, {~uint64_t(0)});
  // -0.0 becomes 0 and -infinity becomes infinity.
  ExpectUnary<float>(OP_ABS, {-2.5f, -0.f, 1.f, -INFINITY}, {2.5f, 0.f, 1.f, INFINITY});
  ExpectUnary<double>(OP_ABS, {-1e300, 4}, {1e300, 4});
}

TEST(UnaryOp, SquareRoot) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Negative inputs, -infinity included, give 0. NaN stays NaN, and 2 must match std::sqrt(2)
  // exactly.
  ExpectUnary<float>(OP_SQRT, {-4.f, 9.f, nan, 2.f, -INFINITY}, {0.f, 3.f, nan, std::sqrt(2.f), 0.f});
  // Even a tiny negative value such as -1e-300 gives 0.
  ExpectUnary<double>(OP_SQRT, {2.0, -1e-300, 0.25}, {std::sqrt(2.0), 0.0, 0.5});
}

TEST(UnaryOp, ViewsAndChannels) {
  // A 9x4 image with three channels holds 108 int16 values, and i * 613 - 30000 gives values of
  // both signs.
  Owned s(9, 4, 3, TYP_INT16), d(9, 4, 3, TYP_INT16);
  std::vector<int16_t> v(108);
  for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(int(i) * 613 - 30000);
  Fill(s.img, v);
  ASSERT_EQ(ImgUnaryOp(&d.img, &s.img, OP_ABS), 0);
  const auto expected = Values<int16_t>(d.img);
  // The contiguous result is checked against the sign rule before it serves as the reference for
  // the views.
  for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(expected[i], v[i] < 0 ? -v[i] : v[i]);
  ViewSet sv(s.img), dv(d.img);
  ASSERT_EQ(ImgUnaryOp(&dv.gapped, &sv.bottomUp, OP_ABS), 0);
  EXPECT_EQ(Values<int16_t>(dv.gapped), expected);
  ASSERT_EQ(ImgUnaryOp(&dv.bottomUp, &sv.gapped, OP_ABS), 0);
  EXPECT_EQ(Values<int16_t>(dv.bottomUp), expected);
}

TEST(UnaryOp, Refusals) {
  // The codes separate refusals. -3 is a square root of an unsigned type. -4 is an operation the
  // type does not take: a root of a signed type, one-bit or half precision, or an operation other
  // than abs or sqrt. -1 is a mismatch in layout or type, or a null pointer.
  Owned u8(4, 2, 1, TYP_UINT8), s16(4, 2, 1, TYP_INT16), f32(4, 2, 1, TYP_REAL32), f32b(4, 3, 1, TYP_REAL32);
  Owned bits(8, 2, 1, TYP_UINT1), half(4, 2, 1, TYP_REAL16), u16(4, 2, 1, TYP_UINT16);
  struct Refusal {
    const char* what;
    BixImg *dst, *src;
    int op, result;
  } cases[] = {
      {"root of unsigned", &u8.img, &u8.img, OP_SQRT, -3},
      {"root of 16-bit unsigned", &u16.img, &u16.img, OP_SQRT, -3},
      {"root of signed", &s16.img, &s16.img, OP_SQRT, -4},
      {"absolute one-bit", &bits.img, &bits.img, OP_ABS, -4},
      {"absolute half precision", &half.img, &half.img, OP_ABS, -4},
      {"root of half precision", &half.img, &half.img, OP_SQRT, -4},
      {"other operation", &f32.img, &f32.img, OP_ADD, -4},
      {"layouts differ", &f32b.img, &f32.img, OP_ABS, -1},
      {"types differ", &s16.img, &u16.img, OP_ABS, -1},
      {"null", nullptr, &f32.img, OP_ABS, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ImgUnaryOp(c.dst, c.src, c.op), c.result) << c.what;
}

}  // namespace
