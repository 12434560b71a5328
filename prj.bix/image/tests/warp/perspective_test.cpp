// Perspective warp: nearest and bilinear against a double-precision reference
// mapping, the identity, a vanishing third row, the edge rules of both modes,
// the first-column crop that must not extrapolate, in-place use and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "arith/arith_fixtures.h"
#include "bix_ops.h"
#include "bix_warp.h"

namespace {

using arith_test::Owned;
using arith_test::Row;
using arith_test::TypeOf;

// Bytes of one pixel: channels times depth, where depth counts bytes per element, as the row
// offsets below use it.
int PixelBytes(const BixImg& img) { return img.channels * img.depth; }

// Copies only the width * PixelBytes bytes of each row, so any padding after a row is left out and
// two images compare by their pixels alone.
std::vector<uint8_t> Snapshot(const BixImg& img) {
  std::vector<uint8_t> out;
  for (int y = 0; y < img.height; ++y)
    out.insert(out.end(), Row(img, y), Row(img, y) + img.width * PixelBytes(img));
  return out;
}

template <class T>
T Element(const BixImg& img, int x, int y, int c) {
  // Indexes elements, not bytes, within row y; x is widened to 64 bits before it is multiplied by
  // the channel count.
  return reinterpret_cast<const T*>(Row(img, y))[int64_t(x) * img.channels + c];
}

template <class T>
void FillRandom(const BixImg& img, uint32_t seed) {
  // Deterministic for a given seed. Floats get multiples of 1/8 between -1250 and 1250, all exact
  // in single precision; 8- and 16-bit types take the generator's low bits as they are converted.
  std::mt19937_64 gen(seed);
  for (int y = 0; y < img.height; ++y)
    for (int i = 0; i < img.width * img.channels; ++i) {
      if constexpr (std::is_floating_point_v<T>)
        reinterpret_cast<T*>(Row(img, y))[i] = T(int(gen() % 20001) - 10000) / T(8);
      else if constexpr (sizeof(T) >= 4)  // values the single-precision blend of 32-bit types holds exactly
        reinterpret_cast<T*>(Row(img, y))[i] = T(gen() % (1u << 23));
      else
        reinterpret_cast<T*>(Row(img, y))[i] = T(gen());
    }
}

// A mild homography around the identity: a tilt, a rotation and a scale.
void MakeMatrix(double* m, int ws, int hs, int wd, int hd, double tilt, double angle) {
  // The cosine and sine are scaled by the source-to-destination size ratios, so the destination
  // grid spans roughly the source. The shift 1.5, -0.75 and the rotation still push some samples
  // outside the source.
  const double c = std::cos(angle) * ws / wd, s = std::sin(angle) * hs / hd;
  m[0] = c, m[1] = -s, m[2] = 1.5;
  m[3] = s, m[4] = c, m[5] = -0.75;
  // The third row varies w by about tilt across the image; for example, tilt 0.3 with wd 26 gives
  // m[6] of about 0.0115.
  m[6] = tilt / wd, m[7] = -tilt / hd, m[8] = 1.0;
}

// Exact sample point of destination pixel (x, y).
void Sample(const double* m, int x, int y, double* u, double* v, double* w) {
  // Destination pixel x is sampled at its centre x + 0.5, and the same convention is expected from
  // ImgWarpPerspective.
  const double X = x + 0.5, Y = y + 0.5;
  *w = m[6] * X + m[7] * Y + m[8];
  *u = (m[0] * X + m[1] * Y + m[2]) / *w;
  *v = (m[3] * X + m[4] * Y + m[5]) / *w;
}

// Distance of t from the nearest integer: points closer than the
// single-precision error to a pixel edge may fall either way.
double OffEdge(double t) { return std::fabs(t - std::round(t)); }

template <class T>
void CheckAgainstReference(int channels, ImgInterpolation interp, uint32_t seed) {
  SCOPED_TRACE(::testing::Message() << ImgElementTypeName(TypeOf<T>()) << " x" << channels << " interp "
                                    << interp);
  // The destination is larger than the source, so together with the matrix's shift many samples
  // land outside the source and the border path is exercised.
  const int ws = 21, hs = 17, wd = 26, hd = 19;
  Owned src(ws, hs, channels, TypeOf<T>()), dst(wd, hd, channels, TypeOf<T>());
  FillRandom<T>(src.img, seed);
  std::vector<T> border(static_cast<size_t>(channels));
  // Each channel has its own border value, 7 + c, so a border written to the wrong channel shows
  // up.
  for (int c = 0; c < channels; ++c) border[size_t(c)] = T(7 + c);
  double m[9];
  MakeMatrix(m, ws, hs, wd, hd, 0.3, 0.25);
  ASSERT_EQ(ImgWarpPerspective(&dst.img, &src.img, m, border.data(), interp), IMG_OK);
  // Sample points within 1e-4 of an integer are skipped. The single-precision mapping may round
  // them to either neighbour.
  const double eps = 1e-4;
  int checked = 0;
  for (int y = 0; y < hd; ++y)
    for (int x = 0; x < wd; ++x) {
      double u, v, w;
      Sample(m, x, y, &u, &v, &w);
      if (interp == INTERP_NEAREST) {
        if (OffEdge(u) < eps || OffEdge(v) < eps) continue;
        // Truncation toward zero maps any u in (-1, 0) to column 0, so for nearest the valid range
        // is (-1, ws); for example, u = -0.5 reads column 0 and u = -1.0 gives the border.
        const bool inside = u > -1 && v > -1 && u < ws && v < hs;
        for (int c = 0; c < channels; ++c) {
          const T want =
              inside ? Element<T>(src.img, int(std::trunc(u)), int(std::trunc(v)), c) : border[size_t(c)];
          ASSERT_EQ(Element<T>(dst.img, x, y, c), want) << "at " << x << "," << y;
        }
      } else {
        // Moves to centre coordinates, where an integer lies on a pixel centre and the blend
        // between columns i and i+1 is linear.
        u -= 0.5, v -= 0.5;
        if (OffEdge(u) < eps || OffEdge(v) < eps) continue;
        // Between -1 and the first centre the sample is taken at the first centre.
        const bool inside = u > -1 && v > -1 && u < ws - 1 && v < hs - 1;
        u = std::max(u, 0.0), v = std::max(v, 0.0);
        const int i = int(std::floor(u)), j = int(std::floor(v));
        const double fx = u - i, fy = v - j;
        for (int c = 0; c < channels; ++c) {
          const T got = Element<T>(dst.img, x, y, c);
          if (!inside) {
            ASSERT_EQ(got, border[size_t(c)]) << "at " << x << "," << y;
            continue;
          }
          const double want = Element<T>(src.img, i, j, c) * (1 - fx) * (1 - fy) +
                              Element<T>(src.img, i + 1, j, c) * fx * (1 - fy) +
                              Element<T>(src.img, i, j + 1, c) * (1 - fx) * fy +
                              Element<T>(src.img, i + 1, j + 1, c) * fx * fy;
          // The sample point passes through single precision; integers are then truncated.
          const double tol =
              std::is_floating_point_v<T> ? 0.05 : (sizeof(T) >= 4 ? 2.0 : 1.0) + 1e-3 * std::fabs(want);
          // For integer types the expected value is the blend truncated toward zero.
          ASSERT_NEAR(double(got), std::is_floating_point_v<T> ? want : std::trunc(want), tol)
              << "at " << x << "," << y;
        }
      }
      ++checked;
    }
  // At least half of the pixels must have been compared, so skipping near-edge samples cannot
  // empty the test.
  EXPECT_GT(checked, wd * hd / 2);
}

TEST(WarpPerspective, MatchesReferenceMapping) {
  // The seed is incremented before each call, so every type and channel combination gets a
  // different image.
  uint32_t seed = 3;
  for (ImgInterpolation interp : {INTERP_NEAREST, INTERP_BILINEAR}) {
    CheckAgainstReference<uint8_t>(1, interp, ++seed);
    CheckAgainstReference<uint8_t>(3, interp, ++seed);
    CheckAgainstReference<int8_t>(2, interp, ++seed);
    CheckAgainstReference<uint16_t>(1, interp, ++seed);
    CheckAgainstReference<int16_t>(4, interp, ++seed);
    CheckAgainstReference<uint32_t>(1, interp, ++seed);
    CheckAgainstReference<int32_t>(3, interp, ++seed);
    CheckAgainstReference<float>(2, interp, ++seed);
    CheckAgainstReference<uint64_t>(1, interp, ++seed);
    CheckAgainstReference<int64_t>(1, interp, ++seed);
    CheckAgainstReference<double>(3, interp, ++seed);
  }
}

TEST(WarpPerspective, IdentityCopiesAllButTheBilinearLastColumnAndRow) {
  // Pixel x samples at x + 0.5. Nearest truncates that to x. Bilinear lands on centre x with
  // weight 0 on the neighbour, except at x = 12 (or y = 8), where the centre is not below width -
  // 1 and counts as outside.
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (ImgElementType t : {TYP_UINT8, TYP_INT16, TYP_UINT32, TYP_REAL32, TYP_REAL64}) {
    Owned src(13, 9, 2, t), nearest(13, 9, 2, t), bilinear(13, 9, 2, t), untouched(13, 9, 2, t);
    // Destinations are pre-filled with 0x55, so a pixel the warp does not write is detectable. In
    // the source, only the first byte of each element is set, to (y * 31 + i) % 64, and the others
    // are zero.
    for (Owned* o : {&src, &nearest, &bilinear, &untouched})
      for (int y = 0; y < 9; ++y)
        for (int i = 0; i < 13 * PixelBytes(o->img); ++i)  // small values: 32-bit blends stay exact
          Row(o->img, y)[i] = o != &src ? 0x55 : i % o->img.depth == 0 ? uint8_t((y * 31 + i) % 64) : 0;
    const std::vector<uint8_t> before = Snapshot(untouched.img);
    // Two zero uint64 values cover both channels at every depth up to 8 bytes.
    const uint64_t border[2] = {0, 0};  // zero bytes: 0 in every type
    // Under the identity every nearest sample is inside, so a null border is never consulted and
    // the copy must be exact.
    ASSERT_EQ(ImgWarpPerspective(&nearest.img, &src.img, identity, nullptr, INTERP_NEAREST), IMG_OK);
    EXPECT_EQ(Snapshot(nearest.img), Snapshot(src.img)) << ImgElementTypeName(t);
    ASSERT_EQ(ImgWarpPerspective(&bilinear.img, &src.img, identity, border, INTERP_BILINEAR), IMG_OK);
    // With a null border, outside samples leave the destination as it was. The last column and row
    // must therefore still hold the 0x55 fill recorded in before.
    ASSERT_EQ(ImgWarpPerspective(&untouched.img, &src.img, identity, nullptr, INTERP_BILINEAR), IMG_OK);
    const int pb = PixelBytes(src.img);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 13; ++x) {
        const uint8_t* s = Row(src.img, y) + x * pb;
        const bool edge = x == 12 || y == 8;
        const std::vector<uint8_t> zero(size_t(pb), 0);
        EXPECT_EQ(std::memcmp(Row(bilinear.img, y) + x * pb, edge ? zero.data() : s, size_t(pb)), 0)
            << ImgElementTypeName(t) << " at " << x << "," << y;
        EXPECT_EQ(std::memcmp(Row(untouched.img, y) + x * pb, edge ? before.data() + (y * 13 + x) * pb : s,
                              size_t(pb)),
                  0)
            << ImgElementTypeName(t) << " at " << x << "," << y;
      }
  }
}

TEST(WarpPerspective, VanishingOrNonFiniteMatricesGiveTheBorder) {
  const double nan = std::nan(""), inf = INFINITY;
  // Each matrix makes every sample unusable: w exactly 0, a NaN entry, an infinite shift, w tiny
  // enough to make coordinates huge, a huge scale, or a shift of -3e9 that is beyond the range of
  // a 32-bit int.
  const double matrices[][9] = {{1, 0, 0, 0, 1, 0, 0, 0, 0},     {nan, 0, 0, 0, 1, 0, 0, 0, 1},
                                {1, 0, 0, 0, 1, 0, 0, 0, nan},   {1, 0, inf, 0, 1, 0, 0, 0, 1},
                                {1, 0, 0, 0, 1, 0, 0, 0, 1e-40}, {1e30, 0, 0, 0, 1, 0, 0, 0, 1},
                                {1, 0, -3e9, 0, 1, 0, 0, 0, 1}};
  for (ImgInterpolation interp : {INTERP_NEAREST, INTERP_BILINEAR})
    for (const auto& m : matrices) {
      Owned src(6, 5, 1, TYP_UINT8), dst(6, 5, 1, TYP_UINT8), kept(6, 5, 1, TYP_UINT8);
      FillRandom<uint8_t>(src.img, 1);
      FillRandom<uint8_t>(kept.img, 2);
      const std::vector<uint8_t> before = Snapshot(kept.img);
      const uint8_t border = 200;
      ASSERT_EQ(ImgWarpPerspective(&dst.img, &src.img, m, &border, interp), IMG_OK);
      // All 30 pixels of the 6 x 5 image must be the border.
      EXPECT_EQ(Snapshot(dst.img), std::vector<uint8_t>(30, 200))
          << "m0 " << m[0] << " m2 " << m[2] << " m8 " << m[8];
      ASSERT_EQ(ImgWarpPerspective(&kept.img, &src.img, m, nullptr, interp), IMG_OK);
      // With a null border, nothing is written, so kept equals its snapshot.
      EXPECT_EQ(Snapshot(kept.img), before);
    }
}

TEST(WarpPerspective, EdgeSamples) {
  // One destination pixel; a shift moves its sample to source column u (row 0.5).
  struct Edge {
    ImgInterpolation interp;
    double u;
    int expected;
  };
  const Edge edges[] = {
      {INTERP_NEAREST, -0.5, 100},                                // truncation toward zero: column 0
      {INTERP_NEAREST, -1.0, 7},                                  // outside
      {INTERP_NEAREST, 3.999, 103},                               // last column
      {INTERP_NEAREST, 4.0, 7},     {INTERP_BILINEAR, 1.0, 100},  // halfway between 100 and 101, truncated
      {INTERP_BILINEAR, 3.5, 7},                                  // centre of the last column: outside
      {INTERP_BILINEAR, 0.5, 100},                                // centre of column 0
      {INTERP_BILINEAR, -0.5, 7},                                 // a pixel left of the first centre: outside
  };
  for (const Edge& e : edges) {
    Owned src(4, 3, 1, TYP_UINT8), dst(1, 1, 1, TYP_UINT8);
    arith_test::Fill<uint8_t>(src.img, {100, 101, 102, 103, 100, 101, 102, 103, 100, 101, 102, 103});
    // Pixel (0, 0) samples at u = 0.5 + e.u - 0.5 = e.u and v = 0.5 + 0.5 = 1.0. Every row holds
    // 100..103, so the row does not change the result. For bilinear u = 1.0, the centre coordinate
    // 0.5 blends 100 and 101 to 100.5, which is truncated to 100.
    const double m[9] = {1, 0, e.u - 0.5, 0, 1, 0.5, 0, 0, 1};
    const uint8_t border = 7;
    ASSERT_EQ(ImgWarpPerspective(&dst.img, &src.img, m, &border, e.interp), IMG_OK);
    EXPECT_EQ(Row(dst.img, 0)[0], e.expected) << "interp " << e.interp << " u " << e.u;
  }
}

TEST(WarpPerspectiveBilinear, FirstColumnAndRowOfACropDoNotExtrapolate) {
  // Samples a quarter pixel left of (above) the first pixel centre: an
  // extrapolation from 250 and 0 would give 312, which wraps to 56 in UINT8.
  Owned src(3, 3, 1, TYP_UINT8), dst(2, 2, 1, TYP_UINT8);
  arith_test::Fill<uint8_t>(src.img, {250, 0, 0, 0, 0, 0, 0, 0, 0});
  // Every sample lies 0.25 left of and above a centre. For (1, 0), u = 1.25 becomes centre
  // coordinate 0.75, so 250 * 0.25 = 62.5 is truncated to 62. For (1, 1), both weights are 0.75,
  // giving 250 * 0.0625 = 15.625, which is truncated to 15.
  const double m[9] = {1, 0, -0.25, 0, 1, -0.25, 0, 0, 1};
  const uint8_t border = 9;
  ASSERT_EQ(ImgWarpPerspective(&dst.img, &src.img, m, &border, INTERP_BILINEAR), IMG_OK);
  // (0, 0) is column 0 and row 0 exactly; (1, 0) blends at fx = 0.75 along row 0 only.
  EXPECT_EQ(arith_test::Values<uint8_t>(dst.img), (std::vector<uint8_t>{250, 62, 62, 15}));
}

TEST(WarpPerspectiveBilinear, OneRowOrColumnSourceReadsNothingPastIt) {
  // Samples a quarter pixel above (left of) the only row (column): the
  // neighbour has weight 0 and must not be read. The source block is exactly
  // its pixels, so a read past it is a sanitizer fault.
  struct Case {
    int width, height;
    double du, dv;
  };
  const Case cases[] = {{3000, 1, 0.0, -0.25}, {1, 3000, -0.25, 0.0}, {1, 1, -0.25, -0.25}};
  for (const Case& c : cases) {
    std::vector<uint8_t> pixels(size_t(c.width) * size_t(c.height));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 1);
    // The image is built directly on the vector with the row length equal to the width, so the
    // pixel block ends at the last pixel with nothing after it.
    const BixImg src = {c.width, c.height, c.width, 1, 1, FORMAT_UNSIGNED, pixels.data(), 0};
    Owned dst(c.width, c.height, 1, TYP_UINT8);
    // The shift applies along the short axis, moving the centre coordinate there to -0.25. That is
    // clamped to 0 with weight 1 on the only row or column. Along the long axis the identity hits
    // each centre exactly.
    const double m[9] = {1, 0, c.du, 0, 1, c.dv, 0, 0, 1};
    const uint8_t border = 0;
    ASSERT_EQ(ImgWarpPerspective(&dst.img, &src, m, &border, INTERP_BILINEAR), IMG_OK);
    // Along the long axis the last centre has no neighbour: border there.
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        // Only an axis longer than 1 has a last centre without a neighbour. In the 1 x 1 case, the
        // centre coordinate -0.25 is below 0 = width - 1, so that pixel is taken from the source.
        const bool last = (c.width > 1 && x == c.width - 1) || (c.height > 1 && y == c.height - 1);
        const uint8_t expected = last ? border : pixels[size_t(y) * size_t(c.width) + size_t(x)];
        ASSERT_EQ(Row(dst.img, y)[x], expected) << c.width << "x" << c.height << " at " << x << "," << y;
      }
  }
}

TEST(WarpPerspective, InPlaceEqualsWarpingACopy) {
  double m[9];
  MakeMatrix(m, 20, 15, 20, 15, 0.4, -0.3);
  for (ImgInterpolation interp : {INTERP_NEAREST, INTERP_BILINEAR}) {
    Owned img(20, 15, 3, TYP_UINT16), copy(20, 15, 3, TYP_UINT16), expected(20, 15, 3, TYP_UINT16);
    FillRandom<uint16_t>(img.img, 4);
    ASSERT_EQ(ImgCopy(&copy.img, &img.img), IMG_OK);
    ASSERT_EQ(ImgCopy(&expected.img, &img.img), IMG_OK);
    const uint16_t border[3] = {1, 2, 3};
    // The reference warps an untouched copy. The in-place call must match it, so writing output
    // pixels must not change samples that are read later.
    ASSERT_EQ(ImgWarpPerspective(&expected.img, &copy.img, m, border, interp), IMG_OK);
    ASSERT_EQ(ImgWarpPerspective(&img.img, &img.img, m, border, interp), IMG_OK);
    EXPECT_EQ(Snapshot(img.img), Snapshot(expected.img)) << "interp " << interp;
  }
}

TEST(WarpPerspective, RefusalsLeaveTheDestinationUntouched) {
  Owned u8(5, 4, 1, TYP_UINT8), u8b(5, 4, 1, TYP_UINT8), i8(5, 4, 1, TYP_INT8), u8c2(5, 4, 2, TYP_UINT8);
  Owned bits(5, 4, 1, TYP_UINT1), half(5, 4, 1, TYP_REAL16), half2(5, 4, 1, TYP_REAL16);
  for (Owned* o : {&u8, &u8b, &i8, &u8c2}) FillRandom<uint8_t>(o->img, 3);
  // Each of these is a copy of u8b with one field broken: no pixels, width 0, or depth 5.
  BixImg noPixels = u8b.img, zeroWidth = u8b.img, oddDepth = u8b.img;
  noPixels.pixels = nullptr;
  zeroWidth.width = 0;
  oddDepth.depth = 5;
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct Refusal {
    const char* name;
    BixImg* dst;
    const BixImg* src;
    const double* m;
    // Kept as an int so that the out-of-range value 3 can be cast to ImgInterpolation in the call.
    int interp;
    int expected;
  };
  const Refusal refusals[] = {
      {"null destination", nullptr, &u8b.img, id, 0, IMG_E_ARGUMENT},
      {"null source", &u8.img, nullptr, id, 0, IMG_E_ARGUMENT},
      {"null matrix", &u8.img, &u8b.img, nullptr, 1, IMG_E_ARGUMENT},
      {"source without pixels", &u8.img, &noPixels, id, 0, IMG_E_ARGUMENT},
      {"interpolation 3", &u8.img, &u8b.img, id, 3, IMG_E_ARGUMENT},
      {"uint8 into int8", &i8.img, &u8b.img, id, 1, IMG_E_UNSUPPORTED},
      {"channel counts differ", &u8c2.img, &u8b.img, id, 0, IMG_E_ARGUMENT},
      {"zero-width source", &u8.img, &zeroWidth, id, 1, IMG_E_ARGUMENT},
      {"depth 5", &oddDepth, &oddDepth, id, 0, IMG_E_ARGUMENT},
      {"one-bit images", &bits.img, &bits.img, id, 0, IMG_E_UNSUPPORTED},
      {"half-precision images", &half.img, &half2.img, id, 1, IMG_E_UNSUPPORTED},
  };
  const uint8_t border[2] = {0, 0};
  for (const Refusal& r : refusals) {
    // Only destinations with depth 1 are snapshotted and compared. Other destinations are only
    // checked for the returned code.
    const bool snap = r.dst && r.dst->depth == 1;
    const std::vector<uint8_t> before = snap ? Snapshot(*r.dst) : std::vector<uint8_t>{};
    EXPECT_EQ(ImgWarpPerspective(r.dst, r.src, r.m, border, ImgInterpolation(r.interp)), r.expected)
        << r.name;
    if (snap) {
      EXPECT_EQ(Snapshot(*r.dst), before) << r.name;
    }
  }
}

}  // namespace
