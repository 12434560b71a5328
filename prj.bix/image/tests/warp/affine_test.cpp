// Affine warp and rotation: nearest neighbour against a double-precision
// reference that allows the two documented 1/256-pixel truncations, the
// bilinear blend against a brute-force reference, the exact mappings
// (identity, quarter turn), in-place use and the refusals.
#include <gtest/gtest.h>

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

// Bytes per pixel: channels times the element depth in bytes.
int PixelBytes(const BixImg& img) { return img.channels * img.depth; }

// The offset is widened to int64 before the multiply, so large rows cannot overflow int.
const uint8_t* PixelAt(const BixImg& img, int x, int y) { return Row(img, y) + int64_t(x) * PixelBytes(img); }

// Only the pixel bytes of each row are written; any stride padding keeps its bytes.
void Randomize(const BixImg& img, uint32_t seed) {
  std::mt19937 gen(seed);
  for (int y = 0; y < img.height; ++y)
    for (int i = 0; i < img.width * PixelBytes(img); ++i) Row(img, y)[i] = uint8_t(gen());
}

// Packs the pixel bytes row after row with no stride gaps. Images of different stride or
// orientation therefore compare equal when their pixels do.
std::vector<uint8_t> Snapshot(const BixImg& img) {
  std::vector<uint8_t> out;
  for (int y = 0; y < img.height; ++y)
    out.insert(out.end(), Row(img, y), Row(img, y) + img.width * PixelBytes(img));
  return out;
}

// Compares one pixel's bytes, whatever the element type.
bool SamePixel(const uint8_t* a, const uint8_t* b, int bytes) {
  return std::memcmp(a, b, size_t(bytes)) == 0;
}

// The source pixel the exact sample point falls in, or null outside. The
// kernel may land up to 2/256 pixel short of the exact point, so both ends of
// that interval are candidates.
const uint8_t* ExactSample(const BixImg& src, double u, double v) {
  // Floor gives the pixel that contains the point. For example, u = -0.01 floors to -1 and so
  // falls outside.
  const double fu = std::floor(u), fv = std::floor(v);
  // The ranges are half-open: u = width is already outside.
  if (fu < 0 || fv < 0 || fu >= src.width || fv >= src.height) return nullptr;
  return PixelAt(src, int(fu), int(fv));
}

// Checks every destination pixel of a nearest warp made over `before`.
void ExpectNearestMatchesReference(const BixImg& dst, const BixImg& src, const double* m,
                                   const uint8_t* border, const std::vector<uint8_t>& before) {
  // Bytes per destination pixel, used for the comparison and the snapshot offset.
  const int pb = PixelBytes(dst);
  // The tolerance, 2/256 of a pixel, is applied on each axis.
  const double slack = 2.0 / 256;
  for (int y = 0; y < dst.height; ++y) {
    for (int x = 0; x < dst.width; ++x) {
      // The matrix maps the destination pixel centre (x + 0.5, y + 0.5) to the source point (u,
      // v).
      const double u = m[0] * (x + 0.5) + m[1] * (y + 0.5) + m[2];
      const double v = m[3] * (x + 0.5) + m[4] * (y + 0.5) + m[5];
      // The pixel's bytes before the warp, at its place in the packed snapshot.
      const uint8_t* kept = before.data() + (size_t(y) * dst.width + x) * pb;
      const uint8_t* got = PixelAt(dst, x, y);
      bool ok = false;
      // Nine candidates are tried: each axis at -slack, 0 and +slack. The pixel passes if any of
      // them gives its bytes.
      for (double du : {-slack, 0.0, slack}) {
        for (double dv : {-slack, 0.0, slack}) {
          const uint8_t* s = ExactSample(src, u + du, v + dv);
          // With no border value, a sample outside the source must leave the destination pixel as
          // it was.
          const uint8_t* want = s ? s : (border ? border : kept);
          ok = ok || SamePixel(got, want, pb);
        }
      }
      ASSERT_TRUE(ok) << "pixel " << x << "," << y << " sample " << u << "," << v;
    }
  }
}

// A warp test setup: source and destination sizes, then a rotation angle, scale and shift applied
// about the two image centres.
struct Case {
  const char* name;
  int ws, hs, wd, hd, channels;
  ImgElementType type;
  double angle, scale, shiftX, shiftY;
  bool border;
  bool bottomUpSource;
};

// Each case warps random pixels and checks every destination pixel against the exact sample point
// within the allowed slack.
TEST(WarpAffineNearest, MatchesReferenceWithinTheTruncations) {
  const Case cases[] = {
      {"grey rotation", 37, 29, 37, 29, 1, TYP_UINT8, 0.3, 1.0, 0.0, 0.0, true, false},
      {"rgb rotation, null border", 31, 40, 33, 35, 3, TYP_UINT8, -1.1, 1.0, 2.5, -1.25, false, false},
      {"int16 shrink, bottom-up source", 23, 17, 40, 30, 1, TYP_INT16, 0.7, 0.6, -3.0, 4.0, true, true},
      {"real32 two channels", 19, 21, 25, 16, 2, TYP_REAL32, 2.4, 1.3, 0.5, 0.5, true, false},
      {"uint32 three channels", 13, 11, 20, 20, 3, TYP_UINT32, 0.05, 0.9, -5.0, -2.0, false, true},
      {"real64 larger destination", 10, 8, 30, 25, 1, TYP_REAL64, 3.0, 1.0, 0.0, 0.0, true, false},
      {"int8 five channels", 12, 9, 12, 9, 5, TYP_INT8, 0.9, 1.1, 1.0, 1.0, true, false},
      {"several tiles of the destination", 300, 60, 530, 70, 1, TYP_UINT8, 0.02, 0.8, 3.0, -1.0, true, false},
  };
  // The seed is advanced before each Randomize, so every image gets different bytes.
  uint32_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Owned src(c.ws, c.hs, c.channels, c.type), dst(c.wd, c.hd, c.channels, c.type);
    Randomize(src.img, ++seed);
    Randomize(dst.img, ++seed);
    // By default the warp reads the owned image directly.
    BixImg source = src.img;
    Owned flipped;
    // Sets up a second image and views it flipped, so the warp reads a source whose stride is
    // negative. The same pixels are copied in through the view.
    if (c.bottomUpSource) {
      ASSERT_EQ(ImgSetup(&flipped.img, c.ws, c.hs, c.channels, c.type, 0, 1), IMG_OK);
      ASSERT_EQ(ImgViewFlipped(&source, &flipped.img), IMG_OK);
      // This copies through the flipped view, so `source` shows src's rows in the same order.
      ASSERT_EQ(ImgCopy(&source, &src.img), IMG_OK);
      ASSERT_LT(source.stride, 0);
    }
    // One random border pixel, the size of a destination pixel.
    std::vector<uint8_t> border(size_t(PixelBytes(dst.img)));
    std::mt19937 gen(seed);
    for (auto& b : border) b = uint8_t(gen());
    // The cosine and sine already carry the scale.
    const double cs = std::cos(c.angle) * c.scale, sn = std::sin(c.angle) * c.scale;
    // The offsets send the destination centre to the source centre plus the shift. At the centre,
    // u = cs·wd/2 − sn·hd/2 + ws/2 − cs·wd/2 + sn·hd/2 + shiftX = ws/2 + shiftX.
    const double m[6] = {cs, -sn, c.ws / 2.0 - cs * c.wd / 2.0 + sn * c.hd / 2.0 + c.shiftX,
                         sn, cs,  c.hs / 2.0 - sn * c.wd / 2.0 - cs * c.hd / 2.0 + c.shiftY};
    // Taken before the warp, so pixels left as they were can be checked when the border is null.
    const std::vector<uint8_t> before = Snapshot(dst.img);
    const uint8_t* bv = c.border ? border.data() : nullptr;
    ASSERT_EQ(ImgWarpAffine(&dst.img, &source, m, bv, INTERP_NEAREST), IMG_OK);
    ExpectNearestMatchesReference(dst.img, source, m, bv, before);
  }
}

// With the identity matrix, each destination centre maps to the same source centre.
TEST(WarpAffine, IdentityIsAByteExactCopy) {
  const double identity[6] = {1, 0, 0, 0, 1, 0};
  // The six types cover element sizes of 1, 2, 4 and 8 bytes, both integer and float.
  for (ImgElementType t : {TYP_UINT8, TYP_INT16, TYP_UINT32, TYP_REAL32, TYP_REAL64, TYP_INT64}) {
    Owned src(23, 7, 3, t), dst(23, 7, 3, t);
    Randomize(src.img, 5 + t);
    ASSERT_EQ(ImgWarpAffine(&dst.img, &src.img, identity, nullptr, INTERP_NEAREST), IMG_OK);
    EXPECT_EQ(Snapshot(dst.img), Snapshot(src.img)) << ImgElementTypeName(t);
  }
  // Bilinear: every weight but the top-left one is 0, so finite values are copied.
  Owned src(9, 6, 2, TYP_REAL32), dst(9, 6, 2, TYP_REAL32);
  // Distinct, non-whole values, so any blending would change them.
  std::vector<float> values(9 * 6 * 2);
  for (size_t i = 0; i < values.size(); ++i) values[i] = float(i) * 1.37f - 40.0f;
  arith_test::Fill(src.img, values);
  // The border is finite. The last column's right-hand neighbour is outside the source and is read
  // from the border with weight 0, so 1e6 times 0 adds exactly 0.
  const float border[2] = {1e6f, -1e6f};
  ASSERT_EQ(ImgWarpAffine(&dst.img, &src.img, identity, border, INTERP_BILINEAR), IMG_OK);
  EXPECT_EQ(arith_test::Values<float>(dst.img), values);
}

// A quarter turn maps centres onto centres exactly, so no truncation slack is needed.
TEST(Rotate, QuarterTurnMapsPixelsExactly) {
  // 4 x 4 onto itself: dst(x, y) = src(3 - y, x); W x H into H x W: src(W - 1 - y, x).
  struct Shape {
    int w, h, channels;
  };
  // These are square, wide and tall shapes, the wide one with three channels. The destination
  // swaps width and height.
  for (const Shape s : {Shape{4, 4, 1}, Shape{7, 3, 3}, Shape{2, 9, 1}}) {
    Owned src(s.w, s.h, s.channels, TYP_UINT8), dst(s.h, s.w, s.channels, TYP_UINT8);
    Randomize(src.img, 3);
    const uint8_t border[3] = {0, 0, 0};
    // The border is three bytes, enough for the widest pixel tried.
    ASSERT_EQ(ImgRotate(&dst.img, &src.img, M_PI / 2, border, INTERP_NEAREST), IMG_OK);
    // For example, with the 7 × 3 source, destination (0, 0) comes from source (6, 0) and (2, 6)
    // from (0, 2).
    for (int y = 0; y < s.w; ++y)
      for (int x = 0; x < s.h; ++x)
        ASSERT_TRUE(SamePixel(PixelAt(dst.img, x, y), PixelAt(src.img, s.w - 1 - y, x), s.channels))
            << s.w << "x" << s.h << " at " << x << "," << y;
  }
  // By 0 between equal sizes: a copy.
  Owned src(11, 5, 1, TYP_UINT16), dst(11, 5, 1, TYP_UINT16);
  Randomize(src.img, 4);
  // With angle 0 and equal sizes, every sample lands inside, so a null border is never read.
  ASSERT_EQ(ImgRotate(&dst.img, &src.img, 0.0, nullptr, INTERP_NEAREST), IMG_OK);
  EXPECT_EQ(Snapshot(dst.img), Snapshot(src.img));
}

// Rotating an image into itself must give the same pixels as rotating an untouched copy into a
// separate image.
TEST(Rotate, InPlaceEqualsRotatingACopy) {
  for (ImgInterpolation interp : {INTERP_NEAREST, INTERP_BILINEAR}) {
    // Nearest runs on uint8; bilinear runs on real32, the type the refusals table accepts for
    // bilinear.
    const ImgElementType t = interp == INTERP_NEAREST ? TYP_UINT8 : TYP_REAL32;
    Owned img(25, 18, 3, t), copy(25, 18, 3, t), expected(25, 18, 3, t);
    Randomize(img.img, 8);
    // The random bits are replaced with whole numbers from 0 to 96, so no NaN or infinity can
    // reach the blend.
    if (t == TYP_REAL32) {  // finite values only
      for (int y = 0; y < 18; ++y)
        for (int i = 0; i < 75; ++i) reinterpret_cast<float*>(Row(img.img, y))[i] = float((y * 75 + i) % 97);
    }
    ASSERT_EQ(ImgCopy(&copy.img, &img.img), IMG_OK);
    const float borderF[3] = {7, 8, 9};
    const uint8_t borderB[3] = {7, 8, 9};
    // The border is given in the image's element type: three floats or three bytes.
    const void* border = t == TYP_REAL32 ? static_cast<const void*>(borderF) : borderB;
    // This is the reference result, rotated out of place from the copy.
    ASSERT_EQ(ImgRotate(&expected.img, &copy.img, 0.4, border, interp), IMG_OK);
    // Here dst and src are the same image.
    ASSERT_EQ(ImgRotate(&img.img, &img.img, 0.4, border, interp), IMG_OK);
    EXPECT_EQ(Snapshot(img.img), Snapshot(expected.img)) << "interpolation " << interp;
  }
}

// The documented positions of the nearest kernel, pixel by pixel: the column
// and row terms truncated separately, summed, floored by the shift.
int64_t FixedTerm(double v) { return std::isfinite(v) ? int64_t(v) : 0; }

// Builds the expected nearest result: out starts as the destination's bytes, so outside pixels
// keep them when the border is null, and inside pixels take the source pixel at (i, j).
std::vector<uint8_t> NearestByPixel(const BixImg& src, const BixImg& dst, const double* m, const uint8_t* border) {
  const int pb = PixelBytes(dst);
  // A copy of the current destination, which pixels left unwritten keep.
  std::vector<uint8_t> out = Snapshot(dst);
  for (int y = 0; y < dst.height; ++y) {
    // The row terms depend only on y, so they are truncated once per row, with the column terms
    // added to them later.
    const int64_t rx = FixedTerm(((y + 0.5) * m[1] + m[2]) * 256), ry = FixedTerm(((y + 0.5) * m[4] + m[5]) * 256);
    for (int x = 0; x < dst.width; ++x) {
      // The shift by 8 turns 1/256 units into pixels, rounding towards minus infinity. With u =
      // -0.25 at x = 0: 128 + trunc(-0.75·256) = 128 − 192 = -64, and -64 >> 8 = -1, which is
      // outside.
      const int64_t i = (FixedTerm((x + 0.5) * m[0] * 256) + rx) >> 8;
      const int64_t j = (FixedTerm((x + 0.5) * m[3] * 256) + ry) >> 8;
      // Indices outside the source take the border pointer, which may be null.
      const uint8_t* from = i >= 0 && i < src.width && j >= 0 && j < src.height ? PixelAt(src, int(i), int(j)) : border;
      // A null `from` leaves the destination's old bytes in place.
      if (from) std::memcpy(out.data() + (size_t(y) * dst.width + x) * pb, from, size_t(pb));
    }
  }
  return out;
}

// Small rotations and scales near 1 copy runs of source rows; every pixel must
// still be the one its own position names, on gapped and bottom-up images,
// odd sizes and pixel sizes, with and without a border value.
TEST(WarpAffineNearest, SmallRotationsEqualThePixelByPixelPositions) {
  // One run: sizes, channel count, type and transform, plus switches for the border value, a
  // source with stride gaps and a bottom-up destination.
  struct Run {
    int ws, hs, wd, hd, channels;
    ImgElementType type;
    double angle, scale, shiftX, shiftY;
    bool border, gappedSource, bottomUpDestination;
  };
  // For the run marked entirely outside: with hs = 30, hd = 33 and shift 31, m[5] = 15 − 16.5 + 31
  // = 29.5, so row 0 samples v = 30. That is already past the last source row.
  const Run runs[] = {
      {257, 181, 257, 181, 1, TYP_UINT8, 0.0174, 1.0, 0.0, 0.0, true, false, false},
      {257, 181, 257, 181, 1, TYP_UINT8, -0.0174, 1.0, 0.0, 0.0, true, true, true},
      {301, 97, 333, 120, 1, TYP_UINT8, 0.003, 1.0, -7.3, 4.6, false, true, false},
      {99, 211, 80, 230, 3, TYP_UINT8, -0.08, 1.01, 2.2, -9.5, true, false, true},
      {123, 77, 150, 90, 1, TYP_INT16, 0.05, 0.97, 0.25, 0.75, true, true, true},
      {64, 65, 63, 66, 2, TYP_REAL32, 0.1, 1.04, -1.0, 1.0, false, false, false},
      {50, 41, 51, 40, 1, TYP_REAL64, -0.0005, 1.0, 60.0, 0.0, true, true, false},
      {40, 30, 45, 33, 1, TYP_UINT8, 0.0, 1.0, 0.5, 31.0, true, false, false},  // entirely outside
      {500, 3, 520, 5, 1, TYP_UINT8, 0.0, 1.0 + 1.0 / 300, 0.0, 0.0, true, false, false},
  };
  uint32_t seed = 40;
  for (const Run& r : runs) {
    SCOPED_TRACE(testing::Message() << r.ws << "x" << r.hs << " angle " << r.angle << " scale " << r.scale);
    // wideSrc is 5 columns and 2 rows larger, so a region of it has rows with gaps between them.
    Owned src(r.ws, r.hs, r.channels, r.type), wideSrc(r.ws + 5, r.hs + 2, r.channels, r.type);
    Owned dst(r.wd, r.hd, r.channels, r.type), flippedDst;
    Randomize(src.img, ++seed);
    BixImg source = src.img, target = dst.img;
    // The source becomes the region of wideSrc at (3, 1). Its stride is wider than its pixel
    // bytes, and src's pixels are copied in.
    if (r.gappedSource) {
      ASSERT_EQ(ImgViewRegion(&source, &wideSrc.img, 3, 1, r.ws, r.hs, 1), IMG_OK);
      ASSERT_EQ(ImgCopy(&source, &src.img), IMG_OK);
    }
    // The destination is written through a flipped view of a separately set-up image, so the warp
    // writes rows with a negative stride.
    if (r.bottomUpDestination) {
      ASSERT_EQ(ImgSetup(&flippedDst.img, r.wd, r.hd, r.channels, r.type, 0, 1), IMG_OK);
      ASSERT_EQ(ImgViewFlipped(&target, &flippedDst.img), IMG_OK);
    }
    // The target is filled after its layout is chosen, so outside pixels under a null border have
    // known bytes.
    Randomize(target, ++seed);
    std::vector<uint8_t> border(size_t(PixelBytes(target)), 0xA5);
    const uint8_t* bv = r.border ? border.data() : nullptr;
    const double cs = std::cos(r.angle) * r.scale, sn = std::sin(r.angle) * r.scale;
    const double m[6] = {cs, -sn, r.ws / 2.0 - cs * r.wd / 2.0 + sn * r.hd / 2.0 + r.shiftX,
                         sn, cs,  r.hs / 2.0 - sn * r.wd / 2.0 - cs * r.hd / 2.0 + r.shiftY};
    // The expected result is computed before the warp overwrites the target.
    const std::vector<uint8_t> want = NearestByPixel(source, target, m, bv);
    ASSERT_EQ(ImgWarpAffine(&target, &source, m, bv, INTERP_NEAREST), IMG_OK);
    EXPECT_EQ(Snapshot(target), want);
  }
}

// A 6-pixel row with a single destination pixel. Each case places the one sample point just inside
// or just outside an edge of the source.
TEST(WarpAffineNearest, EdgesOfTheSourceFollowTheFixedPointPosition) {
  // Destination pixel 0 has its centre at 0.5; the shift moves its sample to u.
  struct Edge {
    double u;
    int column;  // -1: outside, border value
  };
  // Pixel values 10 to 15 make the chosen column easy to read from the result.
  const int ws = 6;
  for (const Edge e :
       {Edge{-0.25, -1}, Edge{-0.01, -1}, Edge{0.0, 0}, Edge{ws - 0.01, ws - 1}, Edge{ws, -1}}) {
    Owned src(ws, 1, 1, TYP_UINT8), dst(1, 1, 1, TYP_UINT8);
    for (int i = 0; i < ws; ++i) Row(src.img, 0)[i] = uint8_t(10 + i);
    // m[2] = u − 0.5 moves the centre 0.5 to u. Traced through the 1/256 truncation: u = -0.01
    // gives 128 − 130 = -2, which is column -1 and so the border. u = 5.99 gives 128 + 1405 =
    // 1533, which is column 5. u = 6 gives 1536, which is column 6 and outside.
    const double m[6] = {1, 0, e.u - 0.5, 0, 1, 0};
    const uint8_t border = 99;
    // The border byte 99 lies outside the range 10 to 15, so it cannot be mistaken for a source
    // pixel.
    ASSERT_EQ(ImgWarpAffine(&dst.img, &src.img, m, &border, INTERP_NEAREST), IMG_OK);
    EXPECT_EQ(Row(dst.img, 0)[0], e.column < 0 ? 99 : 10 + e.column) << "u = " << e.u;
  }
}

// Every matrix here has either non-finite entries or positions billions of pixels away. All of
// them must give the border in every pixel.
TEST(WarpAffineNearest, NonFiniteAndFarMatricesGiveTheBorder) {
  const double nan = std::nan(""), inf = INFINITY;
  // The cases are a NaN or infinity in one entry, a scale of 1e30, shifts of ±1e12 along either
  // axis, and a NaN in the whole second row.
  const double matrices[][6] = {{nan, 0, 0, 0, 1, 0},   {1, 0, inf, 0, 1, 0},  {1e30, 0, 0, 0, 1, 0},
                                {1, 0, -1e12, 0, 1, 0}, {1, 0, 0, 0, 1, 1e12}, {1, 0, 0, nan, nan, nan}};
  for (const auto& m : matrices) {
    Owned src(8, 8, 1, TYP_UINT8), dst(8, 8, 1, TYP_UINT8);
    Randomize(src.img, 2);
    const uint8_t border = 0;
    ASSERT_EQ(ImgWarpAffine(&dst.img, &src.img, m, &border, INTERP_NEAREST), IMG_OK);
    // The border is 0 and the source is random, so any sampled pixel would almost surely show as
    // non-zero.
    EXPECT_EQ(Snapshot(dst.img), std::vector<uint8_t>(64, 0)) << m[0] << " " << m[2] << " " << m[5];
  }
}

// Bilinear TYP_REAL32 by brute force: the documented fixed-point positions,
// neighbours outside the source replaced by the border pixel, the blend in double.
std::vector<float> BilinearReference(const BixImg& src, int wd, int hd, const double* m,
                                     const float* border) {
  // The border array must hold at least `ch` floats.
  const int ch = src.channels;
  std::vector<float> out(size_t(wd) * hd * ch);
  // Neighbours outside the source read the border pixel instead.
  auto pixel = [&](int64_t i, int64_t j) -> const float* {
    if (i < 0 || j < 0 || i >= src.width || j >= src.height) return border;
    return reinterpret_cast<const float*>(PixelAt(src, int(i), int(j)));
  };
  for (int y = 0; y < hd; ++y) {
    for (int x = 0; x < wd; ++x) {
      // The position is in 1/256 pixel, and 128 is subtracted so that sx names the top-left
      // neighbour of the four in the blend.
      const int64_t sx = int64_t(std::trunc((x + 0.5) * m[0] * 256)) +
                         int64_t(std::trunc(((y + 0.5) * m[1] + m[2]) * 256)) - 128;
      const int64_t sy = int64_t(std::trunc((x + 0.5) * m[3] * 256)) +
                         int64_t(std::trunc(((y + 0.5) * m[4] + m[5]) * 256)) - 128;
      // An arithmetic shift floors negative positions: sx = -128 gives i = -1.
      const int64_t i = sx >> 8, j = sy >> 8;
      // The low 8 bits are the blend weight. For sx = -128, (-128 & 255) / 256 = 0.5.
      const double fx = (sx & 255) / 256.0, fy = (sy & 255) / 256.0;
      // When i = -1 or j = -1, the point still sits half inside, so it blends the border with edge
      // pixels. Only points further out give the border alone.
      const bool outside = i < -1 || j < -1 || i >= src.width || j >= src.height;
      for (int c = 0; c < ch; ++c) {
        // The output is packed rows of `ch` floats, in the same order as arith_test::Values.
        out[(size_t(y) * wd + x) * ch + c] =
            outside ? border[c]
                    : float(pixel(i, j)[c] * (1 - fx) * (1 - fy) + pixel(i + 1, j)[c] * fx * (1 - fy) +
                            pixel(i, j + 1)[c] * (1 - fx) * fy + pixel(i + 1, j + 1)[c] * fx * fy);
      }
    }
  }
  return out;
}

// Each shape warps random floats with a rotation and scale about the centres, and checks each
// element against the reference.
TEST(WarpAffineBilinear, MatchesBruteForceBlend) {
  struct Bl {
    int ws, hs, wd, hd, channels;
    double angle, scale;
  };
  for (const Bl b : {Bl{17, 13, 17, 13, 1, 0.35, 1.0}, Bl{9, 12, 20, 22, 3, -2.0, 0.45},
                     Bl{30, 8, 12, 12, 4, 1.0, 2.2}, Bl{5, 5, 9, 9, 2, 0.0, 0.5}}) {
    Owned src(b.ws, b.hs, b.channels, TYP_REAL32), dst(b.wd, b.hd, b.channels, TYP_REAL32);
    // The seed is the source width, so each shape has its own repeatable values.
    std::mt19937 gen(b.ws);
    std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
    std::vector<float> values(size_t(b.ws) * b.hs * b.channels);
    for (float& v : values) v = dist(gen);
    arith_test::Fill(src.img, values);
    // Four border values, one for each channel of the widest shape.
    const float border[4] = {500, -500, 0.25f, 3};
    const double c = std::cos(b.angle) * b.scale, s = std::sin(b.angle) * b.scale;
    // This is the same centre-to-centre matrix as in the nearest tests, without a shift.
    const double m[6] = {c, -s, b.ws / 2.0 - c * b.wd / 2.0 + s * b.hd / 2.0,
                         s, c,  b.hs / 2.0 - s * b.wd / 2.0 - c * b.hd / 2.0};
    ASSERT_EQ(ImgWarpAffine(&dst.img, &src.img, m, border, INTERP_BILINEAR), IMG_OK);
    const std::vector<float> want = BilinearReference(src.img, b.wd, b.hd, m, border);
    const std::vector<float> got = arith_test::Values<float>(dst.img);
    // The kernel's blend may round differently from the reference's double blend, so each element
    // is allowed 1e-3 of error.
    for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-3) << "element " << i;
  }
}

TEST(WarpAffineBilinear, HalfAPixelOutsideBlendsBorderAndEdge) {
  Owned src(3, 2, 1, TYP_REAL32), dst(1, 2, 1, TYP_REAL32);
  arith_test::Fill<float>(src.img, {10, 20, 30, 40, 50, 60});
  const double m[6] = {1, 0, -0.5, 0, 1, 0};  // centre of dst column 0 -> u = 0
  const float border = 2;
  ASSERT_EQ(ImgWarpAffine(&dst.img, &src.img, m, &border, INTERP_BILINEAR), IMG_OK);
  EXPECT_EQ(arith_test::Values<float>(dst.img), (std::vector<float>{6, 21}));
}

// Each refusal must return its code and leave the destination's bytes as they were. Where a case
// has two faults, it fixes which one is reported.
TEST(WarpAffine, RefusalsLeaveTheDestinationUntouched) {
  Owned u8(6, 5, 1, TYP_UINT8), u8b(6, 5, 1, TYP_UINT8), i8(6, 5, 1, TYP_INT8), u8c3(6, 5, 3, TYP_UINT8);
  Owned f32(6, 5, 1, TYP_REAL32), f32b(6, 5, 1, TYP_REAL32), f32c2(6, 5, 2, TYP_REAL32);
  Owned bits(6, 5, 1, TYP_UINT1), half(6, 5, 1, TYP_REAL16), half2(6, 5, 1, TYP_REAL16);
  for (Owned* o : {&u8, &u8b, &i8, &u8c3, &f32, &f32b, &f32c2}) Randomize(o->img, 1);
  // These are copies of a valid descriptor with one field broken: no pixel pointer, zero width, or
  // depth 3.
  BixImg noPixels = u8b.img;
  noPixels.pixels = nullptr;
  BixImg emptySrc = u8b.img;
  emptySrc.width = 0;
  BixImg oddDepth = u8b.img;
  oddDepth.depth = 3;
  const double id[6] = {1, 0, 0, 0, 1, 0};
  // The same border array serves every case; bilinear real32 reads it as floats through const
  // void*.
  const double border[2] = {0, 0};
  struct Refusal {
    const char* name;
    BixImg* dst;
    const BixImg* src;
    const double* m;
    const void* border;
    int interp;
    int expected;
  };
  // The interp values are passed as plain ints, and the cases named bilinear use 1. The two
  // channel-count cases return an argument error rather than the unsupported error given to
  // bilinear uint8 alone.
  const Refusal refusals[] = {
      {"null destination", nullptr, &u8b.img, id, border, 0, IMG_E_ARGUMENT},
      {"null source", &u8.img, nullptr, id, border, 0, IMG_E_ARGUMENT},
      {"null matrix", &u8.img, &u8b.img, nullptr, border, 0, IMG_E_ARGUMENT},
      {"source without pixels", &u8.img, &noPixels, id, border, 0, IMG_E_ARGUMENT},
      {"interpolation 2", &u8.img, &u8b.img, id, border, 2, IMG_E_ARGUMENT},
      {"uint8 into int8", &i8.img, &u8b.img, id, border, 0, IMG_E_UNSUPPORTED},
      {"channel counts differ", &u8c3.img, &u8b.img, id, border, 0, IMG_E_ARGUMENT},
      {"empty source, nearest", &u8.img, &emptySrc, id, border, 0, IMG_E_ARGUMENT},
      {"depths differ", &u8.img, &oddDepth, id, border, 0, IMG_E_UNSUPPORTED},
      {"depth 3", &oddDepth, &oddDepth, id, border, 0, IMG_E_ARGUMENT},
      {"one-bit images", &bits.img, &bits.img, id, border, 0, IMG_E_UNSUPPORTED},
      {"half-precision images", &half.img, &half2.img, id, border, 0, IMG_E_UNSUPPORTED},
      {"bilinear uint8", &u8.img, &u8b.img, id, border, 1, IMG_E_UNSUPPORTED},
      {"bilinear uint8, channels differ", &u8c3.img, &u8b.img, id, border, 1, IMG_E_ARGUMENT},
      {"bilinear real32, null border", &f32.img, &f32b.img, id, nullptr, 1, IMG_E_ARGUMENT},
      {"bilinear real32, channels differ", &f32c2.img, &f32b.img, id, border, 1, IMG_E_ARGUMENT},
  };
  for (const Refusal& r : refusals) {
    // A destination is snapshotted only when it is non-null and ImgTypeOf gives a positive value.
    // This leaves out the null and depth-3 destinations.
    const std::vector<uint8_t> before =
        r.dst && ImgTypeOf(r.dst) > 0 ? Snapshot(*r.dst) : std::vector<uint8_t>{};
    EXPECT_EQ(ImgWarpAffine(r.dst, r.src, r.m, r.border, ImgInterpolation(r.interp)), r.expected) << r.name;
    // The same condition decides whether the unchanged bytes are checked.
    if (r.dst && ImgTypeOf(r.dst) > 0) {
      EXPECT_EQ(Snapshot(*r.dst), before) << r.name;
    }
  }
  // ImgRotate must also give the argument error for a null destination.
  EXPECT_EQ(ImgRotate(nullptr, &u8b.img, 1.0, border, INTERP_NEAREST), IMG_E_ARGUMENT);
}

// Empty images are not an error for bilinear, unlike nearest with an empty source.
TEST(WarpAffineBilinear, EmptyImages) {
  Owned src(4, 4, 2, TYP_REAL32), dst(3, 2, 2, TYP_REAL32);
  Randomize(dst.img, 6);
  const double m[6] = {1, 0, 0, 0, 1, 0};
  const float border[2] = {1.5f, -2};
  BixImg emptyDst = dst.img;
  emptyDst.height = 0;
  // A destination with no rows has nothing to write, so the call succeeds.
  EXPECT_EQ(ImgWarpAffine(&emptyDst, &src.img, m, border, INTERP_BILINEAR), IMG_OK);
  BixImg emptySrc = src.img;
  emptySrc.width = 0;
  // With no source columns, every sample lies outside, so every destination pixel becomes the
  // border pair {1.5, -2}.
  ASSERT_EQ(ImgWarpAffine(&dst.img, &emptySrc, m, border, INTERP_BILINEAR), IMG_OK);
  EXPECT_EQ(arith_test::Values<float>(dst.img),
            (std::vector<float>{1.5f, -2, 1.5f, -2, 1.5f, -2, 1.5f, -2, 1.5f, -2, 1.5f, -2}));
}

}  // namespace
