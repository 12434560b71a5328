// Gradient by central differences: the documented rows as exact tables, a
// brute-force reference over whole images (saturating and real types, gapped
// and bottom-up views), and the refusals with what each leaves written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "arith/arith_fixtures.h"
#include "bix_filter.h"
#include "bix_ops.h"

namespace {

using arith_test::Owned;
using arith_test::TypeOf;

// One table row for CheckRows: a label for failure messages, a one-row source, the border mode,
// and the dx row expected from it.
template <class T>
struct RowCase {
  const char* name;
  std::vector<T> src;
  ImgBorderMode border;
  std::vector<T> dx;
};

// A one-row source: dx by the table; dy of a one-row image is 0 in both modes.
template <class T>
void CheckRows(const std::vector<RowCase<T>>& cases) {
  for (const auto& c : cases) {
    const int w = int(c.src.size());
    Owned src(w, 1, 1, TypeOf<T>()), dx(w, 1, 1, TypeOf<T>()), dy(w, 1, 1, TypeOf<T>());
    arith_test::Fill(src.img, c.src);
    // dy is pre-filled with 5 so that the all-zero check below shows ImgGradient wrote dy rather
    // than leaving it alone.
    arith_test::Fill(dy.img, std::vector<T>(size_t(w), T(5)));
    // Method 1 is the only method these tests expect to succeed; methods 0 and 2 are refused in
    // RefusalsAndWhatTheyLeave.
    ASSERT_EQ(ImgGradient(&dx.img, &dy.img, &src.img, 1, c.border), IMG_OK) << c.name;
    EXPECT_EQ(arith_test::Values<T>(dx.img), c.dx) << c.name;
    EXPECT_EQ(arith_test::Values<T>(dy.img), std::vector<T>(size_t(w), T(0))) << c.name;
  }
}

TEST(Gradient, DocumentedRows) {
  // Traced for {1, 2, 4, 8}: the inner columns give 4-1=3 and 8-2=6; mirror uses one-sided edges
  // 2-1=1 and 8-4=4, while none zeroes them; a single column gives 0 and two columns give 2-5=-3
  // at both ends.
  CheckRows<float>({
      {"real mirror", {1, 2, 4, 8}, BORDER_MIRROR, {1, 3, 6, 4}},
      {"real none", {1, 2, 4, 8}, BORDER_NONE, {0, 3, 6, 0}},
      {"one column, mirror", {5}, BORDER_MIRROR, {0}},
      {"one column, none", {5}, BORDER_NONE, {0}},
      {"two columns, mirror", {5, 2}, BORDER_MIRROR, {-3, -3}},
  });
  // Mirror row: 0-(-128)=128, 127-(-128)=255 and 127-0=127 all clamp to 127; in the none row the
  // inner -128-127=-255 clamps to -128.
  CheckRows<int8_t>({
      {"int8 saturates", {-128, 0, 127}, BORDER_MIRROR, {127, 127, 127}},
      {"int8 saturates low", {127, 0, -128, -128}, BORDER_NONE, {0, -128, -128, 0}},
  });
  // The inner difference 2147483647-(-2147483648) is 2^32-1, which wraps to -1 instead of
  // saturating.
  CheckRows<int32_t>({{"int32 wraps", {-2147483647 - 1, 0, 2147483647}, BORDER_NONE, {0, -1, 0}}});
}

// dst(x, y) = src(x + 1) - src(x - 1) with one-sided or zero edges, saturated
// for 8- and 16-bit types, along x (axis 0) or y (axis 1).
template <class T>
std::vector<T> Reference(const std::vector<T>& s, int w, int h, int ch, int axis, ImgBorderMode border) {
  std::vector<T> out(s.size());
  // n is the image length along the chosen axis; p below is the pixel's position along it.
  const int n = axis == 0 ? w : h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) {
        const int p = axis == 0 ? x : y;
        // Reads the sample at position q along the axis, keeping the other coordinate and the
        // channel of the current pixel.
        auto at = [&](int q) { return s[(size_t(axis == 0 ? y : q) * w + (axis == 0 ? q : x)) * ch + c]; };
        T& o = out[(size_t(y) * w + x) * ch + c];
        // With none, both ends along the axis are zero; for n == 1 the single pixel is both ends.
        if ((p == 0 || p == n - 1) && border == BORDER_NONE) {
          o = 0;
          continue;
        }
        // Clamping hi and lo gives the one-sided edges of mirror, e.g. p = 0 gives src(1) -
        // src(0), and n == 1 gives src(0) - src(0) = 0.
        const int hi = std::min(p + 1, n - 1), lo = std::max(p - 1, 0);
        if constexpr (std::is_floating_point_v<T>) {
          o = at(hi) - at(lo);
        } else if constexpr (sizeof(T) <= 2) {
          // Widening to int64 makes the difference exact before it is clamped to the type's range.
          o = T(std::clamp<int64_t>(int64_t(at(hi)) - at(lo), std::numeric_limits<T>::min(),
                                    std::numeric_limits<T>::max()));
        } else {
          using U = std::make_unsigned_t<T>;
          // Subtracting as unsigned gives the wrapped 32- and 64-bit results without signed
          // overflow.
          o = T(U(at(hi)) - U(at(lo)));
        }
      }
  return out;
}

template <class T>
void CheckImage(int w, int h, int ch, ImgBorderMode border, uint32_t seed) {
  SCOPED_TRACE(::testing::Message() << ImgElementTypeName(TypeOf<T>()) << " " << w << "x" << h << "x" << ch
                                    << " border " << border);
  std::mt19937_64 rng(seed);
  const std::vector<T> values = arith_test::RandomValues<T>(size_t(w) * h * ch, rng);
  Owned src(w, h, ch, TypeOf<T>()), dx(w, h, ch, TypeOf<T>()), dy(w, h, ch, TypeOf<T>());
  arith_test::Fill(src.img, values);
  arith_test::ViewSet views(src.img);
  // Source and destinations as top-down, gapped and bottom-up views.
  for (const BixImg* s : {&src.img, &views.gapped, &views.bottomUp}) {
    arith_test::ViewSet out(dx.img);
    // The gapped view takes dx and the bottom-up view takes dy, so one call checks both axes and
    // two destination layouts.
    ASSERT_EQ(ImgGradient(&out.gapped, &out.bottomUp, s, 1, border), IMG_OK);
    EXPECT_TRUE(
        arith_test::SameValues(arith_test::Values<T>(out.gapped), Reference(values, w, h, ch, 0, border)));
    EXPECT_TRUE(
        arith_test::SameValues(arith_test::Values<T>(out.bottomUp), Reference(values, w, h, ch, 1, border)));
  }
}

TEST(Gradient, MatchesBruteForceReference) {
  // Pre-incremented, so every CheckImage call gets its own fixed seed, starting at 2.
  uint32_t seed = 1;
  for (ImgBorderMode border : {BORDER_MIRROR, BORDER_NONE}) {
    CheckImage<int8_t>(9, 7, 1, border, ++seed);
    CheckImage<int16_t>(6, 11, 3, border, ++seed);
    CheckImage<int32_t>(5, 4, 2, border, ++seed);
    CheckImage<int64_t>(8, 3, 1, border, ++seed);
    CheckImage<float>(13, 9, 1, border, ++seed);
    CheckImage<double>(4, 6, 4, border, ++seed);
    // In a 2x2 image every pixel lies on an edge along both axes.
    CheckImage<float>(2, 2, 1, border, ++seed);
  }
}

TEST(Gradient, RefusalsAndWhatTheyLeave) {
  Owned s(5, 4, 1, TYP_REAL32), dx(5, 4, 1, TYP_REAL32), dy(5, 4, 1, TYP_REAL32);
  Owned u8(5, 4, 1, TYP_UINT8), u8d(5, 4, 1, TYP_UINT8), i16(5, 4, 1, TYP_INT16), f32(5, 4, 1, TYP_REAL32);
  Owned half(5, 4, 1, TYP_REAL16), halfd(5, 4, 1, TYP_REAL16);
  arith_test::Fill<float>(s.img, std::vector<float>(20, 3.0f));
  const std::vector<float> marker(20, 42.0f);
  BixImg noPixels = s.img, emptySrc = s.img;
  noPixels.pixels = nullptr;
  emptySrc.height = 0;
  struct Refusal {
    const char* name;
    BixImg* dx;
    BixImg* dy;
    const BixImg* src;
    int method;
    int border;
    int expected;
    // Whether the call wrote the inner part before refusing.
    bool dxWritten, dyWritten;  // inner part written before the refusal
  };
  // With both destinations null the call returns IMG_OK without rejecting method 7 or border 9,
  // even for a zero-height source. Edge and wrap borders fail only after the inner part of the
  // given destinations has been written.
  const Refusal refusals[] = {
      {"null source", &dx.img, &dy.img, nullptr, 1, BORDER_NONE, IMG_E_ARGUMENT, false, false},
      {"source without pixels", &dx.img, &dy.img, &noPixels, 1, BORDER_NONE, IMG_E_ARGUMENT, false, false},
      {"unsigned source", &u8d.img, nullptr, &u8.img, 1, BORDER_NONE, IMG_E_ARGUMENT, false, false},
      {"real destination of an int16 source", &f32.img, nullptr, &i16.img, 1, BORDER_NONE, IMG_E_ARGUMENT,
       false, false},
      {"no destination, bad method and border", nullptr, nullptr, &s.img, 7, 9, IMG_OK, false, false},
      {"empty source with pixels", nullptr, nullptr, &emptySrc, 7, 9, IMG_OK, false, false},
      {"method 0", &dx.img, &dy.img, &s.img, 0, BORDER_NONE, IMG_E_UNSUPPORTED, false, false},
      {"method 2", &dx.img, &dy.img, &s.img, 2, BORDER_MIRROR, IMG_E_UNSUPPORTED, false, false},
      {"destination is the source", &s.img, nullptr, &s.img, 1, BORDER_NONE, IMG_E_ARGUMENT, false, false},
      {"dx and dy the same image", &dx.img, &dx.img, &s.img, 1, BORDER_NONE, IMG_E_ARGUMENT, false, false},
      {"edge border, dx inner columns written", &dx.img, &dy.img, &s.img, 1, BORDER_EDGE, IMG_E_UNSUPPORTED,
       true, false},
      {"wrap border, dy only", nullptr, &dy.img, &s.img, 1, BORDER_WRAP, IMG_E_UNSUPPORTED, false, true},
      {"half precision", &halfd.img, nullptr, &half.img, 1, BORDER_NONE, IMG_E_UNSUPPORTED, false, false},
  };
  for (const Refusal& r : refusals) {
    // Both images are refilled with the marker before every call, so each entry is judged on its
    // own writes.
    arith_test::Fill(dx.img, marker);
    arith_test::Fill(dy.img, marker);
    // The border is cast from int so that the out-of-range 9 can be passed.
    EXPECT_EQ(ImgGradient(r.dx, r.dy, r.src, r.method, ImgBorderMode(r.border)), r.expected) << r.name;
    // The constant source has zero inner differences; the edges keep the marker.
    const std::vector<float> written = {42, 0, 0, 0, 42, 42, 0, 0, 0, 42, 42, 0, 0, 0, 42, 42, 0, 0, 0, 42};
    // For dy, rows 1 and 2 of the 5x4 image become zero and the first and last rows keep 42.
    const std::vector<float> rowsWritten = {42, 42, 42, 42, 42, 0,  0,  0,  0,  0,
                                            0,  0,  0,  0,  0,  42, 42, 42, 42, 42};
    EXPECT_EQ(arith_test::Values<float>(dx.img), r.dxWritten ? written : marker) << r.name;
    EXPECT_EQ(arith_test::Values<float>(dy.img), r.dyWritten ? rowsWritten : marker) << r.name;
  }
}

TEST(Gradient, SinglePixelEdgesWithSeveralChannels) {
  // The edge columns of a one-row image are single pixels, which the
  // subtraction refuses as a second operand when they have several channels.
  struct Shape {
    int w, h;
    bool dxGiven;
    ImgBorderMode border;
    int expected;
  };
  // Expected results: a 5x1 dx with mirror and a 3x1 dx with none are refused, a 4x1 dx with none
  // succeeds, a 1x5 dy with mirror is refused, and a 5x1 dy with mirror succeeds.
  for (const Shape c :
       {Shape{5, 1, true, BORDER_MIRROR, IMG_E_UNSUPPORTED},
        Shape{3, 1, true, BORDER_NONE, IMG_E_UNSUPPORTED}, Shape{4, 1, true, BORDER_NONE, IMG_OK},
        Shape{1, 5, false, BORDER_MIRROR, IMG_E_UNSUPPORTED}, Shape{5, 1, false, BORDER_MIRROR, IMG_OK}}) {
    // Three int16 channels make every edge pixel a multi-channel single pixel.
    Owned src(c.w, c.h, 3, TYP_INT16), d(c.w, c.h, 3, TYP_INT16);
    arith_test::Fill(src.img, std::vector<int16_t>(size_t(c.w) * c.h * 3, 1));
    // Exactly one destination is given: d as dx or as dy, as dxGiven selects.
    EXPECT_EQ(ImgGradient(c.dxGiven ? &d.img : nullptr, c.dxGiven ? nullptr : &d.img, &src.img, 1, c.border),
              c.expected)
        << c.w << "x" << c.h << (c.dxGiven ? " dx" : " dy") << " border " << c.border;
  }
}

}  // namespace
