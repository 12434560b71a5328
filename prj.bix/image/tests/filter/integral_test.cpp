// Integral image: the type-pair table over all twelve element types, every
// accepted pair against a brute-force sum, wrap-around and rounding examples,
// views, in-place use and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "arith/arith_fixtures.h"
#include "bix_filter.h"

namespace {

using namespace arith_test;

// Rows: destination type, columns: source type, both in ImgElementType order.
// 'y' accepted, '-' refused by the rule (IMG_E_ARGUMENT), 'u' accepted by the
// rule but with TYP_UINT1 or TYP_REAL16 on a side (IMG_E_UNSUPPORTED).
// The table as the rule states it, written out per destination row.
const char* const kTable[12] = {
    // src: 1 U8 I8 U16 I16 R16 U32 I32 R32 U64 I64 R64
    "u-----------",  // dst UINT1
    "uy----------",  // dst UINT8
    "u-y---------",  // dst INT8
    "uyyy--------",  // dst UINT16
    "uyy-y-------",  // dst INT16
    "uuuuuu------",  // dst REAL16
    "uyyyy-y-----",  // dst UINT32
    "uyyyy--y----",  // dst INT32
    "uyyyyuyyy---",  // dst REAL32
    "uyyyy-yy-y--",  // dst UINT64
    "uyyyy-yy--y-",  // dst INT64
    "uyyyyuyyyyyy",  // dst REAL64
};

template <class T>
uint64_t Bits(T v) {
  // Zero- or sign-extended to 64 bits, as the integer sums take a source.
  if constexpr (std::is_signed_v<T>) return uint64_t(int64_t(v));
  return uint64_t(v);
}

// Brute-force integral for the pair (D, S): integer destinations sum the
// extended bit patterns modulo 2^64 and keep the low bits; real destinations
// sum columns then rows, rounding every partial sum to D.
template <class D, class S>
std::vector<D> Reference(const std::vector<S>& v, int w, int h, int ch) {
  std::vector<D> out(v.size());
  auto at = [&](int x, int y, int c) { return (size_t(y) * w + x) * ch + c; };
  if constexpr (std::is_floating_point_v<D>) {
    std::vector<D> col(v.size());
    for (int c = 0; c < ch; ++c)
      for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
          col[at(x, y, c)] = D((y ? double(col[at(x, y - 1, c)]) : 0.0) + double(v[at(x, y, c)]));
    for (int c = 0; c < ch; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          out[at(x, y, c)] = D((x ? double(out[at(x - 1, y, c)]) : 0.0) + double(col[at(x, y, c)]));
  } else {
    for (int c = 0; c < ch; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint64_t s = 0;
          for (int yy = 0; yy <= y; ++yy)
            for (int xx = 0; xx <= x; ++xx) s += Bits(v[at(xx, yy, c)]);
          D d;
          std::memcpy(&d, &s, sizeof d);  // the low bytes on this little-endian machine
          out[at(x, y, c)] = d;
        }
  }
  return out;
}

// Source values: full-range integers; reals that are small multiples of 1/4.
template <class S>
std::vector<S> PairValues(size_t n, std::mt19937_64& rng) {
  std::vector<S> v(n);
  for (auto& x : v) {
    const uint64_t bits = rng();
    if constexpr (std::is_floating_point_v<S>)
      x = S(int(bits % 4001) - 2000) / S(4);
    else
      std::memcpy(&x, &bits, sizeof x);
  }
  return v;
}

template <class D, class S>
void CheckPair() {
  std::mt19937_64 rng(sizeof(D) * 16 + sizeof(S));
  const std::string what =
      std::string(ImgElementTypeName(TypeOf<S>())) + " into " + ImgElementTypeName(TypeOf<D>());
  for (int ch : {1, 3}) {
    const int w = 6, h = 5;
    Owned src(w, h, ch, TypeOf<S>()), dst(w, h, ch, TypeOf<D>());
    const auto values = PairValues<S>(size_t(w) * h * ch, rng);
    Fill(src.img, values);
    ASSERT_EQ(ImgIntegral(&dst.img, &src.img), IMG_OK) << what;
    const auto want = Reference<D, S>(values, w, h, ch);
    EXPECT_TRUE(SameValues(Values<D>(dst.img), want)) << what << " ch " << ch;
    // A gapped source into a bottom-up destination.
    ViewSet sv(src.img), dv(dst.img);
    ASSERT_EQ(ImgIntegral(&dv.bottomUp, &sv.gapped), IMG_OK) << what;
    EXPECT_TRUE(SameValues(Values<D>(dv.bottomUp), want)) << what << " views, ch " << ch;
    if constexpr (std::is_same_v<D, S>) {
      ASSERT_EQ(ImgIntegral(&sv.bottomUp, &sv.bottomUp), IMG_OK) << what;
      EXPECT_TRUE(SameValues(Values<D>(sv.bottomUp), want)) << what << " in place, ch " << ch;
    }
  }
}

template <class D>
void CheckRow() {
  CheckPair<D, uint8_t>(), CheckPair<D, int8_t>(), CheckPair<D, uint16_t>(), CheckPair<D, int16_t>();
  CheckPair<D, uint32_t>(), CheckPair<D, int32_t>(), CheckPair<D, float>();
  CheckPair<D, uint64_t>(), CheckPair<D, int64_t>(), CheckPair<D, double>();
}

int Expected(char mark) { return mark == 'y' ? IMG_OK : mark == 'u' ? IMG_E_UNSUPPORTED : IMG_E_ARGUMENT; }

TEST(Integral, TypePairTable) {
  int accepted = 0;
  for (int d = 0; d < 12; ++d) {
    for (int s = 0; s < 12; ++s) {
      const char mark = kTable[d][s];
      if (mark == 'y') ++accepted;
      Owned src(3, 2, 1, ImgElementType(s)), dst(3, 2, 1, ImgElementType(d));
      const std::string what = std::string(ImgElementTypeName(s)) + " into " + ImgElementTypeName(d);
      EXPECT_EQ(IntegralTypesCompatible(&dst.img, &src.img), mark != '-') << what;
      // Sources of zeros leave zeros; only the code is of interest here.
      std::memset(src.img.pixels, 0, size_t(src.img.stride) * 2);
      EXPECT_EQ(ImgIntegral(&dst.img, &src.img), Expected(mark)) << what;
    }
  }
  EXPECT_EQ(accepted, 49);
}

TEST(Integral, EveryAcceptedPairEqualsBruteForce) {
  CheckPair<uint8_t, uint8_t>();
  CheckPair<int8_t, int8_t>();
  CheckPair<uint16_t, uint8_t>(), CheckPair<uint16_t, int8_t>(), CheckPair<uint16_t, uint16_t>();
  CheckPair<int16_t, uint8_t>(), CheckPair<int16_t, int8_t>(), CheckPair<int16_t, int16_t>();
  CheckPair<uint32_t, uint8_t>(), CheckPair<uint32_t, int8_t>(), CheckPair<uint32_t, uint16_t>();
  CheckPair<uint32_t, int16_t>(), CheckPair<uint32_t, uint32_t>();
  CheckPair<int32_t, uint8_t>(), CheckPair<int32_t, int8_t>(), CheckPair<int32_t, uint16_t>();
  CheckPair<int32_t, int16_t>(), CheckPair<int32_t, int32_t>();
  CheckPair<uint64_t, uint8_t>(), CheckPair<uint64_t, int8_t>(), CheckPair<uint64_t, uint16_t>();
  CheckPair<uint64_t, int16_t>(), CheckPair<uint64_t, uint32_t>(), CheckPair<uint64_t, int32_t>();
  CheckPair<uint64_t, uint64_t>();
  CheckPair<int64_t, uint8_t>(), CheckPair<int64_t, int8_t>(), CheckPair<int64_t, uint16_t>();
  CheckPair<int64_t, int16_t>(), CheckPair<int64_t, uint32_t>(), CheckPair<int64_t, int32_t>();
  CheckPair<int64_t, int64_t>();
  CheckPair<float, uint8_t>(), CheckPair<float, int8_t>(), CheckPair<float, uint16_t>();
  CheckPair<float, int16_t>(), CheckPair<float, uint32_t>(), CheckPair<float, int32_t>();
  CheckPair<float, float>();
  CheckRow<double>();  // REAL64 takes every source
}

// Rows long enough for the sixteen-element blocks of the 8-bit into 32-bit
// sums, with a tail after the last block, against the brute-force sums.
template <class D, class S>
void CheckLongRows() {
  std::mt19937_64 rng(5 + sizeof(D) + std::is_signed_v<S>);
  const std::string what =
      std::string(ImgElementTypeName(TypeOf<S>())) + " into " + ImgElementTypeName(TypeOf<D>());
  for (int w : {16, 37, 64}) {
    const int h = 4;
    Owned src(w, h, 1, TypeOf<S>()), dst(w, h, 1, TypeOf<D>());
    const auto values = PairValues<S>(size_t(w) * h, rng);
    Fill(src.img, values);
    ASSERT_EQ(ImgIntegral(&dst.img, &src.img), IMG_OK) << what;
    EXPECT_TRUE(SameValues(Values<D>(dst.img), (Reference<D, S>(values, w, h, 1)))) << what << " width " << w;
    ViewSet sv(src.img), dv(dst.img);
    ASSERT_EQ(ImgIntegral(&dv.bottomUp, &sv.gapped), IMG_OK) << what;
    EXPECT_TRUE(SameValues(Values<D>(dv.bottomUp), (Reference<D, S>(values, w, h, 1))))
        << what << " views, width " << w;
  }
}

TEST(Integral, LongRowsOfEightBitIntoThirtyTwoBitSums) {
  CheckLongRows<uint32_t, uint8_t>();
  CheckLongRows<int32_t, uint8_t>();
  CheckLongRows<uint32_t, int8_t>();
  CheckLongRows<int32_t, int8_t>();
}

template <class D, class S>
std::vector<D> Integrate(int w, int h, const std::vector<S>& values) {
  Owned src(w, h, 1, TypeOf<S>()), dst(w, h, 1, TypeOf<D>());
  Fill(src.img, values);
  EXPECT_EQ(ImgIntegral(&dst.img, &src.img), IMG_OK);
  return Values<D>(dst.img);
}

TEST(Integral, WrapAndRoundingExamples) {
  EXPECT_EQ((Integrate<uint8_t, uint8_t>(2, 1, {200, 100})), (std::vector<uint8_t>{200, 44}));
  EXPECT_EQ((Integrate<uint16_t, int8_t>(2, 1, {-1, -1})), (std::vector<uint16_t>{65535, 65534}));
  EXPECT_EQ((Integrate<int8_t, int8_t>(1, 2, {100, 100})), (std::vector<int8_t>{100, -56}));
  EXPECT_EQ((Integrate<double, uint32_t>(1, 1, {4294967295u})), (std::vector<double>{4294967295.0}));
  // The second sum 2^24 + 1 rounds to single precision, ties to even.
  EXPECT_EQ((Integrate<float, int32_t>(2, 1, {1 << 24, 1})), (std::vector<float>{16777216.f, 16777216.f}));
  EXPECT_EQ((Integrate<int32_t, int16_t>(3, 1, {-5, 7, -32768})), (std::vector<int32_t>{-5, 2, -32766}));
  EXPECT_EQ((Integrate<int32_t, uint8_t>(1, 3, {255, 255, 1})), (std::vector<int32_t>{255, 510, 511}));
}

TEST(Integral, ShapeRefusalsLeaveTheDestinationUntouched) {
  Owned src(4, 3, 1, TYP_UINT8), dst(4, 3, 1, TYP_UINT32), rgb(4, 3, 3, TYP_UINT32),
      wide(5, 3, 1, TYP_UINT32);
  Owned tall(4, 4, 1, TYP_UINT32);
  Fill(src.img, std::vector<uint8_t>(12, 1));
  Fill(dst.img, std::vector<uint32_t>(12, 77));
  BixImg noPixels = dst.img, badType = dst.img, narrowStride = src.img;
  noPixels.pixels = nullptr;
  badType.depth = 3;
  narrowStride.stride = 2;  // less than one row
  struct Case {
    const char* name;
    BixImg* d;
    const BixImg* s;
  } cases[] = {{"null dst", nullptr, &src.img},         {"null src", &dst.img, nullptr},
               {"channels differ", &rgb.img, &src.img}, {"widths differ", &wide.img, &src.img},
               {"heights differ", &tall.img, &src.img}, {"no pixels", &noPixels, &src.img},
               {"no element type", &badType, &src.img}, {"stride below a row", &dst.img, &narrowStride}};
  for (const Case& c : cases) {
    EXPECT_EQ(ImgIntegral(c.d, c.s), IMG_E_ARGUMENT) << c.name;
    EXPECT_EQ(Values<uint32_t>(dst.img), std::vector<uint32_t>(12, 77)) << c.name;
  }
  EXPECT_FALSE(IntegralTypesCompatible(nullptr, &src.img));
}

}  // namespace
