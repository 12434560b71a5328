// Box filter: results against a brute-force pair of rounded one-dimensional
// means for every element type, the rounding examples, the refusals, and the
// pass helpers' own checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "arith/arith_fixtures.h"
#include "bix_filter.h"
#include "bix_ops.h"
#include "src/filter/box_filter_internal.h"

namespace {

using namespace arith_test;

// Values spanning the type's range; the 64-bit integers stay below 2^40 so
// their double sums are exact, the reals are small integers plus a fraction.
template <class T>
std::vector<T> BoxValues(size_t n, std::mt19937_64& rng) {
  std::vector<T> v(n);
  for (auto& x : v) {
    const uint64_t bits = rng();
    if constexpr (std::is_floating_point_v<T>) {
      x = T(int(bits % 2001) - 1000) / T(8);
    } else if constexpr (sizeof(T) == 8) {
      x = T(int64_t(bits >> 24) - (std::is_signed_v<T> ? (int64_t(1) << 39) : 0));
    } else if (bits % 4 == 0) {
      x = (bits & 16) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    } else {
      std::memcpy(&x, &bits, sizeof(T));
    }
  }
  return v;
}

// The rounded mean of one window sum by the filter's rules, from an exact sum
// (long double holds every sum these tests make exactly for the integers).
template <class T>
T RoundedMean(long double s, int r) {
  const int n = 2 * r + 1;
  if constexpr (std::is_floating_point_v<T>) {
    return T(s / n);
  } else if constexpr (std::is_signed_v<T>) {
    const int64_t si = int64_t(s);
    return T(si < 0 ? (si - r) / n : (si + r) / n);
  } else {
    return T((uint64_t(s) + uint64_t(r)) / uint64_t(n));
  }
}

// One pass along y (dy = 1) or x: every element becomes the rounded mean of
// its clamped window.
template <class T>
std::vector<T> ReferencePass(const std::vector<T>& v, int w, int h, int ch, int r, bool vertical) {
  if (r == 0) return v;
  std::vector<T> out(v.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        long double s = 0;
        for (int k = -r; k <= r; ++k) {
          const int yy = vertical ? std::clamp(y + k, 0, h - 1) : y;
          const int xx = vertical ? x : std::clamp(x + k, 0, w - 1);
          s += (long double)v[(size_t(yy) * w + xx) * ch + c];
        }
        out[(size_t(y) * w + x) * ch + c] = RoundedMean<T>(s, r);
      }
  return out;
}

template <class T>
std::vector<T> Reference(const std::vector<T>& v, int w, int h, int ch, int rx, int ry) {
  return ReferencePass(ReferencePass(v, w, h, ch, ry, true), w, h, ch, rx, false);
}

// Reals: the running sums round differently from a direct sum; allow a few ulp
// of the window's magnitude.
template <class T>
void ExpectMatches(const std::vector<T>& got, const std::vector<T>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      ASSERT_NEAR(got[i], want[i], 1e-3) << what << " element " << i;
    } else {
      ASSERT_EQ(got[i], want[i]) << what << " element " << i << " got " << +got[i] << " want " << +want[i];
    }
  }
}

struct Radii {
  int rx, ry;
};
// Across the image, beyond it, one direction only, and around the 8-bit types'
// switch from 16-bit to 32-bit sums (127/128/129).
constexpr Radii kRadii[] = {{1, 1}, {0, 2}, {3, 0}, {2, 5}, {9, 9}, {127, 1}, {1, 128}, {129, 3}};

template <class T>
void SweepType() {
  std::mt19937_64 rng(41 + sizeof(T));
  for (int ch : {1, 3}) {
    const int w = 7, h = 5;
    Owned src(w, h, ch, TypeOf<T>());
    const auto values = BoxValues<T>(size_t(w) * h * ch, rng);
    Fill(src.img, values);
    ViewSet views(src.img);
    for (const Radii& rr : kRadii) {
      const std::string what = std::string(ImgElementTypeName(TypeOf<T>())) + " ch " + std::to_string(ch) +
                               " rx " + std::to_string(rr.rx) + " ry " + std::to_string(rr.ry);
      const auto want = Reference(values, w, h, ch, rr.rx, rr.ry);
      Owned dst(w, h, ch, TypeOf<T>());
      ASSERT_EQ(ImgBoxFilter(&dst.img, &src.img, rr.rx, rr.ry, BORDER_EDGE), IMG_OK) << what;
      ExpectMatches(Values<T>(dst.img), want, what);
      // Gapped source into a bottom-up destination, then in place on the
      // bottom-up image.
      Owned flippedDst(w, h, ch, TypeOf<T>());
      ViewSet out(flippedDst.img);
      ASSERT_EQ(ImgBoxFilter(&out.bottomUp, &views.gapped, rr.rx, rr.ry, BORDER_EDGE), IMG_OK) << what;
      ExpectMatches(Values<T>(out.bottomUp), want, what + " gapped into bottom-up");
      ViewSet inPlace(src.img);
      ASSERT_EQ(ImgBoxFilter(&inPlace.bottomUp, &inPlace.bottomUp, rr.rx, rr.ry, BORDER_EDGE), IMG_OK)
          << what;
      ExpectMatches(Values<T>(inPlace.bottomUp), want, what + " in place");
    }
  }
}

TEST(BoxFilter, EqualsTwoRoundedMeansForEveryType) {
  SweepType<uint8_t>();
  SweepType<int8_t>();
  SweepType<uint16_t>();
  SweepType<int16_t>();
  SweepType<uint32_t>();
  SweepType<int32_t>();
  SweepType<uint64_t>();
  SweepType<int64_t>();
  SweepType<float>();
  SweepType<double>();
}

template <class T>
std::vector<T> Filter(int w, int h, const std::vector<T>& values, int rx, int ry) {
  Owned src(w, h, 1, TypeOf<T>()), dst(w, h, 1, TypeOf<T>());
  Fill(src.img, values);
  EXPECT_EQ(ImgBoxFilter(&dst.img, &src.img, rx, ry, BORDER_EDGE), IMG_OK);
  return Values<T>(dst.img);
}

TEST(BoxFilter, RoundingExamples) {
  // Middle window sums to 1: (1 + 1) / 3 = 0; the last (0, 1, 1) to 2: 1.
  EXPECT_EQ(Filter<uint8_t>(3, 1, {0, 0, 1}, 1, 0), (std::vector<uint8_t>{0, 0, 1}));
  // Two rounded means: the bottom-left pixel stays 1 although the nine
  // clamped values sum to 4 (one mean would give 0).
  const std::vector<uint8_t> square = {0, 1, 1, 0, 0, 1, 1, 0, 0};
  EXPECT_EQ(Filter<uint8_t>(3, 3, square, 1, 1), square);
  // Windows summing to -2 and -1: (-2 - 1) / 3 = -1 and (-1 - 1) / 3 = 0.
  EXPECT_EQ(Filter<int8_t>(4, 1, {-1, -1, 0, 0}, 1, 0), (std::vector<int8_t>{-1, -1, 0, 0}));
  // Half away from zero for signed, half up for unsigned: 1.5 and -1.5.
  EXPECT_EQ(Filter<int16_t>(1, 2, {1, 2}, 0, 1)[0], 1);  // (1+1+2)/3 = 4/3 -> 1
  EXPECT_EQ(Filter<int16_t>(2, 1, {-3, 0}, 1, 0), (std::vector<int16_t>{-2, -1}));
  EXPECT_EQ(Filter<uint16_t>(2, 1, {3, 0}, 1, 0), (std::vector<uint16_t>{2, 1}));
}

TEST(BoxFilter, ConstantImagesStayConstantForLargeRadii) {
  for (int r : {1, 128, 129, 200, 300}) {
    EXPECT_EQ(Filter<uint8_t>(4, 3, std::vector<uint8_t>(12, 255), r, r), std::vector<uint8_t>(12, 255)) << r;
    EXPECT_EQ(Filter<int8_t>(4, 3, std::vector<int8_t>(12, -128), r, r), std::vector<int8_t>(12, -128)) << r;
    EXPECT_EQ(Filter<int8_t>(4, 3, std::vector<int8_t>(12, 127), r, r), std::vector<int8_t>(12, 127)) << r;
    EXPECT_EQ(Filter<uint16_t>(3, 2, std::vector<uint16_t>(6, 65535), r, r), std::vector<uint16_t>(6, 65535));
    EXPECT_EQ(Filter<int16_t>(3, 2, std::vector<int16_t>(6, -32768), r, r), std::vector<int16_t>(6, -32768));
  }
  // A one-row image passes the vertical window unchanged, a one-column image
  // the horizontal one.
  EXPECT_EQ(Filter<uint32_t>(3, 1, {7, 4294967295u, 0}, 0, 5), (std::vector<uint32_t>{7, 4294967295u, 0}));
  EXPECT_EQ(Filter<int32_t>(1, 3, {-7, 5, 0}, 6, 0), (std::vector<int32_t>{-7, 5, 0}));
  // The 64-bit extremes whose double sums are no longer exact saturate rather
  // than leave the type's range.
  EXPECT_EQ(Filter<uint64_t>(2, 1, {UINT64_MAX, UINT64_MAX}, 1, 0),
            (std::vector<uint64_t>{UINT64_MAX, UINT64_MAX}));
  EXPECT_EQ(Filter<int64_t>(2, 1, {INT64_MAX, INT64_MAX}, 1, 0),
            (std::vector<int64_t>{INT64_MAX, INT64_MAX}));
  EXPECT_EQ(Filter<int64_t>(2, 1, {INT64_MIN, INT64_MIN}, 1, 0),
            (std::vector<int64_t>{INT64_MIN, INT64_MIN}));
}

TEST(BoxFilter, RefusalsLeaveTheDestinationUntouched) {
  Owned src(4, 3, 1, TYP_UINT8), dst(4, 3, 1, TYP_UINT8), dst16(4, 3, 1, TYP_UINT16),
      wide(5, 3, 1, TYP_UINT8);
  Owned rgb(4, 3, 3, TYP_UINT8), half(4, 3, 1, TYP_REAL16), bits(4, 3, 1, TYP_UINT1),
      bits2(4, 3, 1, TYP_UINT1);
  Fill(src.img, std::vector<uint8_t>(12, 9));
  Fill(dst.img, std::vector<uint8_t>(12, 77));
  BixImg noPixels = dst.img;
  noPixels.pixels = nullptr;
  struct Case {
    const char* name;
    BixImg* d;
    const BixImg* s;
    int rx, ry, border, expected;
  } cases[] = {
      {"null dst", nullptr, &src.img, 1, 1, BORDER_EDGE, IMG_E_ARGUMENT},
      {"null src", &dst.img, nullptr, 1, 1, BORDER_EDGE, IMG_E_ARGUMENT},
      {"negative rx", &dst.img, &src.img, -1, 1, BORDER_EDGE, IMG_E_ARGUMENT},
      {"negative ry", &dst.img, &src.img, 1, -1, BORDER_EDGE, IMG_E_ARGUMENT},
      {"types differ", &dst16.img, &src.img, 1, 1, BORDER_EDGE, IMG_E_UNSUPPORTED},
      {"REAL16", &half.img, &half.img, 1, 1, BORDER_EDGE, IMG_E_UNSUPPORTED},
      {"UINT1", &bits2.img, &bits.img, 1, 0, BORDER_EDGE, IMG_E_UNSUPPORTED},
      {"mirror", &dst.img, &src.img, 1, 0, BORDER_MIRROR, IMG_E_UNSUPPORTED},
      {"constant", &dst.img, &src.img, 0, 2, BORDER_CONSTANT, IMG_E_UNSUPPORTED},
      {"mode 0", &dst.img, &src.img, 2, 2, 0, IMG_E_UNSUPPORTED},
      {"widths differ", &wide.img, &src.img, 1, 1, BORDER_EDGE, IMG_E_ARGUMENT},
      {"channels differ", &rgb.img, &src.img, 1, 1, BORDER_EDGE, IMG_E_ARGUMENT},
      {"no pixels", &noPixels, &src.img, 1, 1, BORDER_EDGE, IMG_E_ARGUMENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImgBoxFilter(c.d, c.s, c.rx, c.ry, ImgBorderMode(c.border)), c.expected) << c.name;
    EXPECT_EQ(Values<uint8_t>(dst.img), std::vector<uint8_t>(12, 77)) << c.name;
  }
  // Zero radii copy whatever the mode, and need equal layouts.
  EXPECT_EQ(ImgBoxFilter(&dst.img, &src.img, 0, 0, BORDER_WRAP), IMG_OK);
  EXPECT_EQ(Values<uint8_t>(dst.img), std::vector<uint8_t>(12, 9));
  EXPECT_EQ(ImgBoxFilter(&bits2.img, &bits.img, 0, 0, BORDER_EDGE), IMG_OK);
  EXPECT_LT(ImgBoxFilter(&wide.img, &src.img, 0, 0, BORDER_EDGE), 0);
}

// The horizontal pass as a vertical pass over the per-element transposed
// image: the order of additions the real types' results are defined by.
template <class T, class A>
std::vector<T> TransposedPassReference(const std::vector<T>& v, int w, int h, int ch, int rx, int ry) {
  std::vector<T> vert(v.size()), t(v.size()), th(v.size()), out(v.size());
  std::vector<A> sums(std::max<size_t>(v.size(), 1));
  const int64_t row = int64_t(w) * ch * int64_t(sizeof(T));
  if (ry > 0)
    EXPECT_EQ(
        (bix::BoxRunningMean<T, A>(vert.data(), row, v.data(), row, w * ch, h, ry, sums.data(), BORDER_EDGE)),
        IMG_OK);
  else
    vert = v;
  if (rx == 0) return vert;
  for (int y = 0; y < h; ++y)
    for (int k = 0; k < w * ch; ++k) t[size_t(k) * h + y] = vert[size_t(y) * w * ch + k];
  const int64_t trow = int64_t(h) * int64_t(sizeof(T));
  for (int c = 0; c < ch; ++c)
    EXPECT_EQ((bix::BoxRunningMean<T, A>(th.data() + size_t(c) * h, trow * ch, t.data() + size_t(c) * h,
                                         trow * ch, h, w, rx, sums.data(), BORDER_EDGE)),
              IMG_OK);
  for (int y = 0; y < h; ++y)
    for (int k = 0; k < w * ch; ++k) out[size_t(y) * w * ch + k] = th[size_t(k) * h + y];
  return out;
}

// Colour rows of odd widths, from one pixel to many vector blocks (the row
// sums of three interleaved channels run together), with windows narrower and
// wider than the row, from a gapped source into a bottom-up destination.
template <class T>
void SweepColourWidths() {
  std::mt19937_64 rng(53 + sizeof(T));
  constexpr int h = 3, ch = 3;
  for (int w : {1, 2, 3, 5, 11, 37, 101}) {
    Owned src(w, h, ch, TypeOf<T>()), dst(w, h, ch, TypeOf<T>());
    const auto values = BoxValues<T>(size_t(w) * h * ch, rng);
    Fill(src.img, values);
    ViewSet views(src.img), out(dst.img);
    for (const Radii& rr : {Radii{1, 0}, Radii{4, 1}, Radii{17, 0}, Radii{60, 2}, Radii{129, 1}}) {
      const std::string what = std::string(ImgElementTypeName(TypeOf<T>())) + " width " + std::to_string(w) +
                               " rx " + std::to_string(rr.rx) + " ry " + std::to_string(rr.ry);
      ASSERT_EQ(ImgBoxFilter(&out.bottomUp, &views.gapped, rr.rx, rr.ry, BORDER_EDGE), IMG_OK) << what;
      ExpectMatches(Values<T>(out.bottomUp), Reference(values, w, h, ch, rr.rx, rr.ry), what);
    }
  }
}

TEST(BoxFilter, ColourRowsOfManyWidths) {
  SweepColourWidths<uint8_t>();
  SweepColourWidths<int8_t>();
  SweepColourWidths<uint16_t>();
}

// Reals (and the 64-bit integers, summed in double) with sums that round:
// every path of the filter (separate destination, in place, a destination one
// row above the source in the same block) gives the same bits as the
// transposed pass.
template <class T, class A>
void ExpectSameBitsAsTransposedPass() {
  std::mt19937_64 rng(7 + sizeof(T));
  const Radii radii[] = {{1, 1}, {0, 2}, {3, 0}, {2, 5}, {11, 4}};
  for (int ch : {1, 3}) {
    const int w = 13, h = 9;
    std::vector<T> values(size_t(w) * h * ch);
    for (auto& x : values) {
      const uint64_t bits = rng();
      if constexpr (std::is_floating_point_v<T>)
        x = T(std::ldexp(double(bits % 1000003) / 7.0, int(bits >> 60) * 4 - 20));
      else
        x = T(bits >> 2);  // beyond 2^53: the double sums round
    }
    for (const Radii& rr : radii) {
      const std::string what = std::string(ImgElementTypeName(TypeOf<T>())) + " ch " + std::to_string(ch) +
                               " rx " + std::to_string(rr.rx) + " ry " + std::to_string(rr.ry);
      const auto want = TransposedPassReference<T, A>(values, w, h, ch, rr.rx, rr.ry);
      auto same = [&](const std::vector<T>& got, const char* path) {
        EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(T)), 0) << what << " " << path;
      };
      Owned src(w, h, ch, TypeOf<T>()), dst(w, h, ch, TypeOf<T>());
      Fill(src.img, values);
      ASSERT_EQ(ImgBoxFilter(&dst.img, &src.img, rr.rx, rr.ry, BORDER_EDGE), IMG_OK) << what;
      same(Values<T>(dst.img), "separate");
      ASSERT_EQ(ImgBoxFilter(&src.img, &src.img, rr.rx, rr.ry, BORDER_EDGE), IMG_OK) << what;
      same(Values<T>(src.img), "in place");
      Owned block(w, h + 1, ch, TypeOf<T>());
      BixImg lower = block.img, upper = block.img;
      lower.height = upper.height = h;
      lower.pixels = Row(block.img, 1);
      Fill(lower, values);
      ASSERT_EQ(ImgBoxFilter(&upper, &lower, rr.rx, rr.ry, BORDER_EDGE), IMG_OK) << what;
      same(Values<T>(upper), "overlapping");
    }
  }
}

TEST(BoxFilter, RowPassGivesTheBitsOfTheTransposedPass) {
  ExpectSameBitsAsTransposedPass<float, float>();
  ExpectSameBitsAsTransposedPass<double, double>();
  ExpectSameBitsAsTransposedPass<uint64_t, double>();
  ExpectSameBitsAsTransposedPass<int64_t, double>();
  ExpectSameBitsAsTransposedPass<uint8_t, uint16_t>();
}

// Every pair (a, b) of 8-bit values down a column of two rows gives the window
// sums (r + 1) a + r b and r a + (r + 1) b: radii across the range the 16-bit
// sums serve, against the rounding rule evaluated directly.
template <class T, class A>
void ExpectExactRoundingOfPairs() {
  std::vector<T> rows(2 * 65536);
  for (int i = 0; i < 65536; ++i) {
    rows[size_t(i)] = T(i & 255);
    rows[size_t(65536 + i)] = T(i >> 8);
  }
  std::vector<T> out(rows.size());
  std::vector<A> sums(65536);
  // Small radii one by one, then around the powers of two and the largest
  // radius the 16-bit sums serve (127 signed, 128 unsigned).
  for (int r :
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 16, 17, 31, 32, 33, 50, 63, 64, 65, 85, 100, 126, 127, 128}) {
    if (std::is_signed_v<T> && r > 127) continue;
    ASSERT_EQ((bix::BoxRunningMean<T, A>(out.data(), 65536, rows.data(), 65536, 65536, 2, r, sums.data(),
                                         BORDER_EDGE)),
              IMG_OK);
    // One assertion per radius: per-element assertions would dominate the run.
    int wrong = 0, first = -1;
    for (int i = 0; i < 65536; ++i) {
      const int64_t a = rows[size_t(i)], b = rows[size_t(65536 + i)];
      const bool ok = out[size_t(i)] == RoundedMean<T>((long double)((r + 1) * a + r * b), r) &&
                      out[size_t(65536 + i)] == RoundedMean<T>((long double)(r * a + (r + 1) * b), r);
      if (!ok && wrong++ == 0) first = i;
    }
    ASSERT_EQ(wrong, 0) << "r " << r << ", first at a " << +rows[size_t(first)] << " b "
                        << +rows[size_t(65536 + first)];
  }
}

TEST(BoxFilter, SixteenBitSumsRoundExactly) {
  ExpectExactRoundingOfPairs<uint8_t, uint16_t>();
  ExpectExactRoundingOfPairs<int8_t, int16_t>();
}

TEST(BoxFilter, PassHelpersCheckTheirArguments) {
  Owned layout(5, 3, 3, TYP_UINT16);
  void* bufs[2] = {nullptr, nullptr};
  EXPECT_EQ(bix::AllocatePassBuffers(nullptr, 2, &layout.img, 16), IMG_E_ARGUMENT);
  EXPECT_EQ(bix::AllocatePassBuffers(bufs, 2, nullptr, 16), IMG_E_ARGUMENT);
  EXPECT_EQ(bix::AllocatePassBuffers(bufs, 0, &layout.img, 16), IMG_E_ARGUMENT);
  EXPECT_EQ(bix::AllocatePassBuffers(bufs, 2, &layout.img, 24), IMG_E_ARGUMENT);
  EXPECT_EQ(bix::AllocatePassBuffers(bufs, 2, &layout.img, 0), IMG_E_ARGUMENT);
  ASSERT_EQ(bix::AllocatePassBuffers(bufs, 2, &layout.img, 64), IMG_OK);
  for (void* b : bufs) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
  }
  // Both orientations fit: 3 rows of 64 bytes, or 15 rows of 64 bytes.
  static_cast<uint8_t*>(bufs[0])[15 * 64 - 1] = 1;
  void* again[2] = {bufs[0], nullptr};
  EXPECT_EQ(bix::AllocatePassBuffers(again, 2, &layout.img, 16), IMG_E_ARGUMENT);  // entry not null
  bix::ReleasePassBuffers(bufs, 2);
  EXPECT_EQ(bufs[0], nullptr);

  uint8_t in[4] = {1, 2, 3, 4}, out[4] = {};
  uint32_t sums[4];
  EXPECT_EQ((bix::BoxRunningMean<uint8_t, uint32_t>(out, 4, in, 4, 4, 1, 0, sums, BORDER_EDGE)),
            IMG_E_ARGUMENT);
  EXPECT_EQ((bix::BoxRunningMean<uint8_t, uint32_t>(out, 4, nullptr, 4, 4, 1, 1, sums, BORDER_EDGE)),
            IMG_E_ARGUMENT);
  EXPECT_EQ((bix::BoxRunningMean<uint8_t, uint32_t>(out, 4, in, 4, -1, 1, 1, sums, BORDER_EDGE)),
            IMG_E_ARGUMENT);
  EXPECT_EQ((bix::BoxRunningMean<uint8_t, uint32_t>(out, 4, in, 4, 4, 1, 1, sums, BORDER_WRAP)),
            IMG_E_UNSUPPORTED);
  EXPECT_EQ(out[0], 0);
  // Rows (1, 2, 3, 4) down one column, r = 1: 4/3, 6/3, 9/3, 11/3 rounded half up.
  EXPECT_EQ((bix::BoxRunningMean<uint8_t, uint32_t>(out, 1, in, 1, 1, 4, 1, sums, BORDER_EDGE)), IMG_OK);
  EXPECT_EQ((std::vector<uint8_t>(out, out + 4)), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
