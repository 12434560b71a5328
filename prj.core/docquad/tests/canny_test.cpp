// Edge detection: direction codes against a scalar reference, staircase
// thinning against a brute-force reference, and edge maps of synthetic steps,
// borders and many components.
#include "canny.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "bix_arith.h"
#include "bix_filter.h"
#include "bix_ops.h"

namespace {

// An allocated image that frees itself.
struct Owned {
  // Sets up a single-plane image and zero-fills it only when pixels were obtained, so a failed
  // setup is reported by the expectation instead of crashing in the fill.
  Owned(int width, int height, ImgElementType type, int channels = 1) {
    EXPECT_EQ(ImgSetup(&image, width, height, channels, type, 0, 1), 0);
    if (image.pixels) ImgFillZero(&image);
  }
  // Copying is deleted so each image is freed exactly once, by the object that set it up.
  ~Owned() { ImgFree(&image); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  template <typename T>
  T& At(int x, int y) {
    // The row is found by adding y times stride to a byte pointer, so stride counts bytes. The
    // ptrdiff_t cast keeps the product from overflowing int and lets a negative stride step
    // backward.
    return reinterpret_cast<T*>(static_cast<char*>(image.pixels) +
                                static_cast<ptrdiff_t>(y) * image.stride)[x];
  }
  uint8_t& operator()(int x, int y) { return At<uint8_t>(x, y); }
  BixImg image{};
};

// Collects the pixels row by row and leaves out the padding past width, so images with different
// strides compare equal when their pixels match.
std::vector<uint8_t> Pixels(Owned& img) {
  std::vector<uint8_t> out;
  for (int y = 0; y < img.image.height; ++y)
    for (int x = 0; x < img.image.width; ++x) out.push_back(img(x, y));
  return out;
}

int CountSet(Owned& img) {
  int n = 0;
  for (uint8_t v : Pixels(img)) n += v != 0;
  return n;
}

// 8-connected components of the set pixels, by flood fill.
int CountComponents(Owned& img) {
  // Each unseen set pixel starts a new component, and a stack-based fill marks everything
  // 8-connected to it.
  const int w = img.image.width, h = img.image.height;
  std::vector<char> seen(static_cast<size_t>(w) * h, 0);
  int count = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!img(x, y) || seen[y * w + x]) continue;
      ++count;
      std::vector<std::pair<int, int>> stack{{x, y}};
      // A pixel is marked seen when it is pushed, not when it is popped, so it enters the stack at
      // most once.
      seen[y * w + x] = 1;
      while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx, ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !img(nx, ny) || seen[ny * w + nx]) continue;
            seen[ny * w + nx] = 1;
            stack.push_back({nx, ny});
          }
      }
    }
  return count;
}

// The detector's defaults.
int DefaultCanny(Owned& dst, Owned& src) {
  // The arguments are, in order: sigma, minThresh, maxThresh, maxFactor, nIters, deltaMaxFactor
  // and maxTrackSize, as in CannyParams.
  return CannyEdges(&dst.image, &src.image, 1.0125, 0.0, 0.102734375, 0.0, 7, 0.05, 50);
}

// ---- Direction codes --------------------------------------------------------

uint8_t ReferenceCode(float dx, float dy) {
  // Horizontal when |dy| < k|dx|, vertical when |dx| < k|dy|; otherwise the sign of dx*dy picks
  // the diagonal. For (1, 0.37), 0.37 < k gives horizontal; (1, 0.38) passes neither test and
  // dx*dy > 0 gives diagonal. Only (0, 0) reaches DIR_NONE.
  const float k = 0.37419668f;
  if (std::fabs(dx) * k > std::fabs(dy)) return DIR_HORIZONTAL;
  if (std::fabs(dy) * k > std::fabs(dx)) return DIR_VERTICAL;
  if (dx * dy > 0) return DIR_DIAGONAL;
  if (dx * dy < 0) return DIR_ANTIDIAGONAL;
  return DIR_NONE;
}

TEST(CannyDirections, RatioIsArctangentOfPiOverEight) {
  EXPECT_FLOAT_EQ(CannyDirectionRatio(), 0.37419668f);
  // One gradient on each side of the sector border, and one that would be
  // horizontal with tan(22.5 degrees).
  struct Case {
    float dx, dy;
    uint8_t code;
  };
  const Case cases[] = {
      {1.0f, 0.37f, DIR_HORIZONTAL},    {1.0f, 0.38f, DIR_DIAGONAL},  {1.0f, 0.40f, DIR_DIAGONAL},
      {-1.0f, 0.40f, DIR_ANTIDIAGONAL}, {0.37f, -1.0f, DIR_VERTICAL}, {0.0f, 0.0f, DIR_NONE},
      {-2.0f, 0.0f, DIR_HORIZONTAL},    {0.0f, 3.0f, DIR_VERTICAL},
  };
  for (const Case& c : cases) {
    // A 3x3 image has one inner pixel, and only that pixel gets a code from the gradient.
    Owned codes(3, 3, TYP_UINT8), dx(3, 3, TYP_REAL32), dy(3, 3, TYP_REAL32);
    dx.At<float>(1, 1) = c.dx;
    dy.At<float>(1, 1) = c.dy;
    ASSERT_EQ(QuantizeGradientDirections(&codes.image, &dx.image, &dy.image), 0);
    EXPECT_EQ(codes(1, 1), c.code) << c.dx << ", " << c.dy;
  }
}

// Random gradients checked against the scalar rule on every inner pixel; border pixels must come
// out DIR_NONE.
TEST(CannyDirections, VectorRowsMatchScalarReferenceAndBordersAreNone) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  // Widths around the four-lane blocks, and a gradient image wider than the
  // codes (only the codes' area is read).
  for (int width : {1, 2, 3, 4, 5, 7, 8, 9, 13, 33}) {
    SCOPED_TRACE(width);
    const int height = 6;
    Owned codes(width, height, TYP_UINT8), dx(width + 3, height + 1, TYP_REAL32),
        dy(width + 3, height + 1, TYP_REAL32);
    for (int y = 0; y < height + 1; ++y)
      for (int x = 0; x < width + 3; ++x) {
        // Some exact zeros and equal magnitudes among the random values.
        const int pick = static_cast<int>(rng() % 8);
        dx.At<float>(x, y) = pick == 0 ? 0.0f : value(rng);
        dy.At<float>(x, y) = pick == 1 ? 0.0f : pick == 2 ? -dx.At<float>(x, y) : value(rng);
      }
    // The codes are pre-filled with a non-zero byte, so a pixel the function never writes cannot
    // pass as a correct code by chance.
    std::memset(codes.image.pixels, 0xAB, static_cast<size_t>(codes.image.stride) * height);
    ASSERT_EQ(QuantizeGradientDirections(&codes.image, &dx.image, &dy.image), 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // The outermost rows and columns of the code image are always expected to be DIR_NONE,
        // whatever the gradient holds there.
        const bool border = y == 0 || y == height - 1 || x == 0 || x == width - 1;
        const uint8_t expected =
            border ? uint8_t{DIR_NONE} : ReferenceCode(dx.At<float>(x, y), dy.At<float>(x, y));
        ASSERT_EQ(codes(x, y), expected) << x << ", " << y;
      }
  }
}

TEST(CannyDirections, RefusesUnfitImages) {
  Owned codes(8, 8, TYP_UINT8), dx(8, 8, TYP_REAL32), dy(8, 8, TYP_REAL32), small(7, 8, TYP_REAL32),
      wrongType(8, 8, TYP_REAL64);
  EXPECT_EQ(QuantizeGradientDirections(nullptr, &dx.image, &dy.image), -1);
  EXPECT_EQ(QuantizeGradientDirections(&codes.image, nullptr, &dy.image), -1);
  // dx is one column narrower than the code image; dy has a 64-bit element type.
  EXPECT_EQ(QuantizeGradientDirections(&codes.image, &small.image, &dy.image), -1);
  EXPECT_EQ(QuantizeGradientDirections(&codes.image, &dx.image, &wrongType.image), -1);
}

// ---- Staircase thinning -----------------------------------------------------

// The four passes written out pixel by pixel; neighbours outside the image
// count as not set.
void ReferenceThinning(std::vector<uint8_t>* p, int w, int h) {
  // Each pair (ox, oy) clears a set pixel whose horizontal neighbour at x+ox and vertical
  // neighbour at y+oy are both set. In the staircase, pass (1, -1) clears (6, 6) because (7, 6)
  // and (6, 5) are set.
  const int passes[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& pass : passes) {
    // Neighbours are read from a snapshot taken before the pass, so clearing inside a pass does
    // not affect that pass. Later passes see what earlier passes cleared.
    const std::vector<uint8_t> before = *p;
    auto set = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && before[y * w + x] != 0; };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (set(x, y) && set(x + pass[0], y) && set(x, y + pass[1])) (*p)[y * w + x] = 0;
  }
}

// In the corner case only pass (1, 1) clears (0, 0): its right and lower neighbours are set, while
// every other pass looks outside the image.
TEST(CannyThinning, StaircaseLosesItsCornerAndLinesStay) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> set;
    std::vector<std::pair<int, int>> cleared;
  };
  const Case cases[] = {
      {"staircase", {{5, 5}, {6, 5}, {6, 6}, {7, 6}, {7, 7}}, {{6, 6}}},
      {"isolated pixel", {{4, 4}}, {}},
      {"horizontal run", {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 3}}, {}},
      {"vertical run", {{3, 2}, {3, 3}, {3, 4}, {3, 5}}, {}},
      {"run along the top row", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {}},
      {"run along the bottom row", {{4, 11}, {5, 11}, {6, 11}}, {}},
      {"corner of the image", {{0, 0}, {1, 0}, {0, 1}}, {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned img(12, 12, TYP_UINT8);
    for (auto [x, y] : c.set) img(x, y) = 255;
    ASSERT_EQ(RemoveStaircaseCorners(&img.image), 0);
    for (auto [x, y] : c.set) {
      bool cleared = false;
      for (auto [cx, cy] : c.cleared) cleared |= cx == x && cy == y;
      EXPECT_EQ(img(x, y), cleared ? 0 : 255) << x << ", " << y;
    }
    EXPECT_EQ(CountSet(img), static_cast<int>(c.set.size() - c.cleared.size()));
  }
}

TEST(CannyThinning, MatchesBruteForceOnRandomMaps) {
  std::mt19937 rng(11);
  // Sizes down to 1x1 and single rows or columns check that out-of-image neighbours count as
  // unset.
  for (auto [w, h] : {std::pair{1, 1}, {1, 5}, {5, 1}, {2, 2}, {9, 7}, {31, 17}}) {
    for (int density : {20, 50, 80}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " density " << density);
      Owned img(w, h, TYP_UINT8);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img(x, y) = static_cast<int>(rng() % 100) < density ? 255 : 0;
      std::vector<uint8_t> expected = Pixels(img);
      ReferenceThinning(&expected, w, h);
      ASSERT_EQ(RemoveStaircaseCorners(&img.image), 0);
      EXPECT_EQ(Pixels(img), expected);
    }
  }
  // Only one-channel 8-bit maps are accepted; a three-channel map and a 16-bit map are refused.
  Owned rgb(4, 4, TYP_UINT8, 3), wide(4, 4, TYP_UINT16);
  EXPECT_EQ(RemoveStaircaseCorners(nullptr), -1);
  EXPECT_EQ(RemoveStaircaseCorners(&rgb.image), -1);
  EXPECT_EQ(RemoveStaircaseCorners(&wide.image), -1);
}

// ---- Edge maps --------------------------------------------------------------

TEST(CannyEdgeMap, UniformImagesGiveNoEdges) {
  for (uint8_t grey : {0, 128, 255}) {
    Owned src(40, 30, TYP_UINT8), dst(40, 30, TYP_UINT8);
    ASSERT_EQ(ImgFill(&src.image, &grey, 1), 0);
    // Even with every threshold at 0 a flat magnitude is no maximum.
    ASSERT_EQ(CannyEdges(&dst.image, &src.image, 1.0125, 0.0, 0.0, 0.0, 0, 0.0, 0), 0);
    EXPECT_EQ(CountSet(dst), 0);
  }
}

// Steps along straight lines: every edge pixel lies within about a pixel of
// the line, and the line is found along its whole length inside the margins.
TEST(CannyEdgeMap, StepEdgesAreFoundWhereTheyAre) {
  struct Case {
    const char* what;
    double nx, ny, c;  // the line nx x + ny y = c, bright where above c
    int minEdges;
  };
  const Case cases[] = {
      {"vertical", 1.0, 0.0, 29.5, 40},
      {"horizontal", 0.0, 1.0, 24.5, 50},
      {"30 degrees", std::cos(0.5236), std::sin(0.5236), 38.0, 30},
      {"diagonal", std::sqrt(0.5), -std::sqrt(0.5), 3.0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int w = 64, h = 50;
    Owned src(w, h, TYP_UINT8), dst(w, h, TYP_UINT8);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src(x, y) = c.nx * x + c.ny * y > c.c ? 200 : 40;
    ASSERT_EQ(DefaultCanny(dst, src), 0);
    int edges = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (!dst(x, y)) continue;
        ++edges;
        // (nx, ny) is a unit vector, so nx x + ny y - c is the signed distance from the pixel to
        // the step line.
        EXPECT_LE(std::fabs(c.nx * x + c.ny * y - c.c), 1.1) << x << ", " << y;
      }
    EXPECT_GE(edges, c.minEdges);
    // The edge of each step must form a single 8-connected curve, with no breaks.
    EXPECT_EQ(CountComponents(dst), 1);
  }
}

// With sigma 1.0125 the margin is max(1, int(3 * 1.0125 + 0.5)) = 3. Horizontal or vertical maxima
// are kept only for 3 <= x < 37 (and likewise in y). Diagonal maxima have no margin test, so the
// corner diagonal survives.
TEST(CannyEdgeMap, MarginDropsStraightMaximaNearTheBorderOnly) {
  const int w = 40, h = 40;
  struct Case {
    const char* what;
    std::function<bool(int, int)> bright;
    bool expectEdges;
  };
  const Case cases[] = {
      // Horizontal gradients two columns from the left border: inside n = 3.
      {"vertical step at the left border", [](int x, int) { return x >= 2; }, false},
      {"vertical step at the right border", [](int x, int) { return x >= w - 2; }, false},
      {"horizontal step at the top border", [](int, int y) { return y >= 2; }, false},
      {"vertical step past the margin", [](int x, int) { return x >= 5; }, true},
      // A diagonal step cutting the corner passes next to the border.
      {"diagonal at the corner", [](int x, int y) { return x + y >= 7; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned src(w, h, TYP_UINT8), dst(w, h, TYP_UINT8);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src(x, y) = c.bright(x, y) ? 220 : 20;
    ASSERT_EQ(CannyEdges(&dst.image, &src.image, 1.0125, 0.0, 0.1, 0.0, 0, 0.05, 50), 0);
    EXPECT_EQ(CountSet(dst) > 0, c.expectEdges);
  }
}

// Sixty rectangles of rising contrast: each gives one ring of edges, and the
// hysteresis keeps the strongest ones.
TEST(CannyEdgeMap, HysteresisRaisesTheThresholdUntilFewComponentsRemain) {
  // A 10 by 6 grid of 12-pixel cells inside a 10-pixel frame. Each cell holds a 6x6 square of
  // contrast 100 + 2i on black, set 3 pixels in from the cell corner.
  const int cols = 10, rows = 6, cell = 12, w = cols * cell + 20, h = rows * cell + 20;
  Owned src(w, h, TYP_UINT8);
  for (int i = 0; i < cols * rows; ++i) {
    const int x0 = 10 + (i % cols) * cell + 3, y0 = 10 + (i / cols) * cell + 3;
    for (int y = y0; y < y0 + 6; ++y)
      for (int x = x0; x < x0 + 6; ++x) src(x, y) = static_cast<uint8_t>(100 + 2 * i);
  }
  // Which rectangles left edges.
  auto survivors = [&](Owned& dst) {
    std::vector<int> kept;
    for (int i = 0; i < cols * rows; ++i) {
      const int x0 = 10 + (i % cols) * cell, y0 = 10 + (i / cols) * cell;
      bool any = false;
      for (int y = y0; y < y0 + cell; ++y)
        for (int x = x0; x < x0 + cell; ++x) any |= dst(x, y) != 0;
      if (any) kept.push_back(i);
    }
    return kept;
  };
  struct Case {
    const char* what;
    int nIters;
    int firstKept;  // every rectangle from this one on survives, none before
  };
  // Contrasts 100 .. 218: the first high fraction 0.5 removes contrasts below
  // 109 (5 rectangles), the second, 0.55, those below 119.9 (10): 50 remain.
  const Case cases[] = {
      {"no hysteresis", 0, 0},
      {"one pass", 1, 5},
      {"until fifty remain", 7, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owned dst(w, h, TYP_UINT8);
    ASSERT_EQ(CannyEdges(&dst.image, &src.image, 1.0125, 0.0, 0.5, 0.0, c.nIters, 0.05, 50), 0);
    std::vector<int> expected;
    for (int i = c.firstKept; i < cols * rows; ++i) expected.push_back(i);
    EXPECT_EQ(survivors(dst), expected);
    // Each surviving rectangle's ring is one 8-connected component, so the component count equals
    // the survivor count.
    EXPECT_EQ(CountComponents(dst), cols * rows - c.firstKept);
  }
  // A floor far above the image's contrast: the thresholds no longer follow
  // the image, and with a high fraction of 0.5 nothing reaches them.
  Owned dst(w, h, TYP_UINT8);
  // z = max(largest magnitude, 10000) = 10000 makes high = 5000, above every component's maximum,
  // so each pass drops all of them.
  ASSERT_EQ(CannyEdges(&dst.image, &src.image, 1.0125, 0.0, 0.5, 10000.0, 7, 0.05, 50), 0);
  EXPECT_EQ(CountSet(dst), 0);
}

// CannyEdges written out step by step: the library's smoothing, gradient and
// magnitude, then suppression, labelling with four root lookups per pixel,
// per-pixel hysteresis passes and the brute-force thinning.
struct CannyParams {
  double sigma, minThresh, maxThresh, maxFactor;
  int nIters;
  double deltaMaxFactor;
  int maxTrackSize;
};

std::vector<uint8_t> ReferenceCanny(Owned& src, const CannyParams& p) {
  const int w = src.image.width, h = src.image.height;
  Owned smooth(w, h, TYP_REAL32), dx(w, h, TYP_REAL32), dy(w, h, TYP_REAL32), mag(w, h, TYP_REAL32),
      codes(w, h, TYP_UINT8);
  EXPECT_EQ(ImgConvert(&smooth.image, &src.image), 0);
  EXPECT_EQ(ImgGaussianBlur(&smooth.image, &smooth.image, p.sigma, p.sigma, BORDER_EDGE, nullptr), 0);
  EXPECT_EQ(ImgGradient(&dx.image, &dy.image, &smooth.image, 1, BORDER_NONE), 0);
  EXPECT_EQ(ImgBinaryOp(&mag.image, &dx.image, &dy.image, OP_MAGNITUDE), 0);
  float largest = 0.0f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) largest = std::max(largest, mag.At<float>(x, y));
  // z is the largest gradient magnitude, raised to maxFactor when that is larger. Both thresholds
  // are fractions of z.
  const float z = largest > static_cast<float>(p.maxFactor) ? largest : static_cast<float>(p.maxFactor);
  const double low = z * p.minThresh;
  EXPECT_EQ(QuantizeGradientDirections(&codes.image, &dx.image, &dy.image), 0);
  // Margin n = max(1, int(3 sigma + 0.5)): sigma 0.6 gives 2 and sigma 2.025 gives 6, matching the
  // parameter table below.
  const int n = std::max(1, static_cast<int>(3 * p.sigma + 0.5));

  std::vector<uint8_t> out(static_cast<size_t>(w) * h, 0);
  auto m = [&](int x, int y) { return mag.At<float>(x, y); };
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      const float u = m(x, y);
      // Pixels below the low threshold are never maxima, even when they stand above their
      // neighbours.
      if (u < low) continue;
      bool edge = false;
      switch (codes(x, y)) {
        case DIR_HORIZONTAL:
          // The comparison is strict toward one neighbour and non-strict toward the other, so a
          // plateau of two equal magnitudes keeps exactly one pixel.
          edge = u > m(x - 1, y) && u >= m(x + 1, y) && n <= x && x < w - n;
          break;
        case DIR_VERTICAL:
          edge = u > m(x, y - 1) && u >= m(x, y + 1) && n <= y && y < h - n;
          break;
        case DIR_DIAGONAL:
          edge = u > m(x - 1, y - 1) && u >= m(x + 1, y + 1);
          break;
        case DIR_ANTIDIAGONAL:
          edge = u > m(x + 1, y - 1) && u >= m(x - 1, y + 1);
          break;
        default:
          break;
      }
      if (edge) out[y * w + x] = 255;
    }

  // Single-pass labelling over the four neighbours already visited (left, upper-left, up,
  // upper-right), with a root of 0 meaning unlabelled. Left and upper-left touch each other, and
  // so do up and upper-right; each pair was joined earlier, so max picks their common root or the
  // one that is labelled.
  std::vector<int> labels(static_cast<size_t>(w) * h, 0);
  DisjointSet sets;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      if (!out[y * w + x]) continue;
      auto root = [&](int nx, int ny) { return sets.Find(labels[ny * w + nx]); };
      const int a = std::max(root(x - 1, y), root(x - 1, y - 1));
      const int b = std::max(root(x, y - 1), root(x + 1, y - 1));
      int label;
      if (a == 0 && b == 0)
        label = sets.MakeSet();
      else if (a == b || b == 0)
        label = a;
      else if (a == 0)
        label = b;
      else
        label = sets.Unite(a, b);
      labels[y * w + x] = label;
    }
  // The maximum magnitude of each component is gathered under its final root, after all unions are
  // done.
  std::vector<float> maxima(static_cast<size_t>(sets.Size()), 0.0f);
  std::vector<int> index(static_cast<size_t>(sets.Size()), -1);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      int& label = labels[y * w + x];
      if (!label) continue;
      label = sets.Find(label);
      maxima[label] = std::max(maxima[label], m(x, y));
    }
  // Roots are numbered in raster order of first appearance; count starts as the number of
  // components.
  int count = 0;
  std::vector<char> seen(static_cast<size_t>(sets.Size()), 0);
  for (int& label : labels) {
    if (!label) continue;
    label = sets.Find(label);
    if (!seen[label]) {
      seen[label] = 1;
      index[label] = count++;
    }
  }
  double maxThresh = p.maxThresh;
  double high = z * maxThresh;
  // Each pass drops every component whose maximum is below high and clears its pixels, including
  // those of components dropped in earlier passes. With nIters 0 no pass runs and every suppressed
  // maximum above low stays.
  for (int pass = 0; pass < p.nIters; ++pass) {
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        const int r = labels[y * w + x];
        if (!r) continue;
        if (index[r] == -1) out[y * w + x] = 0;
        if (high > maxima[r] && index[r] != -1) {
          index[r] = -1;
          --count;
          out[y * w + x] = 0;
        }
      }
    // The check follows each pass: at most maxTrackSize components ends the loop; otherwise the
    // high fraction rises by deltaMaxFactor.
    if (count <= p.maxTrackSize) break;
    maxThresh += p.deltaMaxFactor;
    high = z * maxThresh;
  }
  // The staircase thinning runs last, on the map left after hysteresis.
  ReferenceThinning(&out, w, h);
  return out;
}

// Either a gapped view inside a larger image filled with a pattern, or a
// bottom-up image (negative stride), holding w x h one-byte pixels.
struct ViewedImage {
  // A bottom-up image gets minus the width rounded up to 16 as its stride before allocation, so
  // successive rows step backward in memory. A gapped view sits at (5, 2) inside storage 9 columns
  // wider and 3 rows taller, pre-filled with 0x5A.
  ViewedImage(int w, int h, bool bottomUp) {
    if (bottomUp) {
      EXPECT_EQ(ImgSetup(&storage, w, h, 1, TYP_UINT8, 0, 0), 0);
      storage.stride = -((w + 15) / 16 * 16);
      EXPECT_EQ(ImgAllocate(&storage, 16), 0);
      view = storage;
    } else {
      EXPECT_EQ(ImgSetup(&storage, w + 9, h + 3, 1, TYP_UINT8, 0, 1), 0);
      std::memset(storage.pixels, 0x5A, static_cast<size_t>(storage.stride) * storage.height);
      EXPECT_EQ(ImgViewRegion(&view, &storage, 5, 2, w, h, 1), 0);
    }
  }
  ~ViewedImage() { ImgFree(&storage); }
  uint8_t& operator()(int x, int y) {
    return (static_cast<uint8_t*>(view.pixels) + static_cast<ptrdiff_t>(y) * view.stride)[x];
  }
  // Bytes of the storage outside the view that are no longer the pattern.
  int TouchedOutside() const {
    // A bottom-up image has no storage around the view, so there is nothing to check outside it.
    if (storage.stride < 0) return 0;
    int touched = 0;
    for (int y = 0; y < storage.height; ++y)
      for (int x = 0; x < storage.width; ++x) {
        const bool inside = x >= 5 && x < 5 + view.width && y >= 2 && y < 2 + view.height;
        touched += !inside && static_cast<uint8_t*>(storage.pixels)[y * storage.stride + x] != 0x5A;
      }
    return touched;
  }
  BixImg storage{}, view{};
};

// Odd sizes, noise with soft blobs (many components of every strength) and
// parameter sets that reach each branch: the optimised detector must give the
// reference's map bit for bit on contiguous, gapped and bottom-up images.
TEST(CannyEdgeMap, MatchesTheStepByStepReference) {
  const CannyParams params[] = {
      {1.0125, 0.0, 0.102734375, 0.0, 7, 0.05, 50},  // the detector's defaults
      {1.0125, 0.15, 0.3, 0.0, 7, 0.02, 3},          // low threshold, few components left
      {0.6, 0.05, 0.2, 0.0, 0, 0.05, 50},            // no hysteresis, margin 2
      {2.025, 0.0, 0.5, 500.0, 3, 0.1, 10},          // floor above the contrast, margin 6
  };
  std::mt19937 rng(5);
  // Sizes range from 3x3, with a single inner pixel, to the wide and shallow 130x9.
  for (auto [w, h] : {std::pair{3, 3}, {4, 7}, {9, 5}, {37, 23}, {64, 48}, {101, 77}, {130, 9}}) {
    Owned src(w, h, TYP_UINT8);
    std::uniform_int_distribution<int> noise(-12, 12);
    // A bright disc, diagonal stripes 30 levels brighter and noise of plus or minus 12, clamped to
    // a byte, give components of many strengths.
    const double cx = w * 0.4, cy = h * 0.6, r = std::max(2.0, std::min(w, h) / 3.0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double d = std::hypot(x - cx, y - cy);
        const int blob = d < r ? 150 : 60;
        const int stripes = (x / 7 + y / 5) % 3 == 0 ? 30 : 0;
        src(x, y) = static_cast<uint8_t>(std::clamp(blob + stripes + noise(rng), 0, 255));
      }
    for (const CannyParams& p : params) {
      // The reference map is computed once per parameter set and compared against all three image
      // layouts.
      const std::vector<uint8_t> expected = ReferenceCanny(src, p);
      for (int view = 0; view < 3; ++view) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " sigma " << p.sigma << " minThresh "
                                        << p.minThresh << " view " << view);
        Owned plainDst(w, h, TYP_UINT8);
        ViewedImage viewedSrc(w, h, view == 2), viewedDst(w, h, view == 2);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) viewedSrc(x, y) = src(x, y);
        // View 0 uses contiguous images, view 1 gapped views and view 2 bottom-up images.
        BixImg* dst = view == 0 ? &plainDst.image : &viewedDst.view;
        const BixImg* in = view == 0 ? &src.image : &viewedSrc.view;
        ASSERT_EQ(CannyEdges(dst, in, p.sigma, p.minThresh, p.maxThresh, p.maxFactor, p.nIters,
                             p.deltaMaxFactor, p.maxTrackSize),
                  0);
        std::vector<uint8_t> got;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) got.push_back(view == 0 ? plainDst(x, y) : viewedDst(x, y));
        EXPECT_EQ(got, expected);
        // The detector must write nothing past the destination view; for bottom-up images this
        // check is always 0.
        EXPECT_EQ(viewedDst.TouchedOutside(), 0);
      }
    }
  }
}

TEST(CannyEdgeMap, RefusesBadArgumentsWithoutTouchingTheMap) {
  Owned src(20, 20, TYP_UINT8), dst(20, 20, TYP_UINT8), narrow(19, 20, TYP_UINT8), rgb(20, 20, TYP_UINT8, 3),
      wide(20, 20, TYP_UINT16), signedDst(20, 20, TYP_INT8), rgbDst(20, 20, TYP_UINT8, 3);
  BixImg noPixels{};
  ASSERT_EQ(ImgSetup(&noPixels, 20, 20, 1, TYP_UINT8, 0, 0), 0);
  struct Case {
    const char* what;
    BixImg* dst;
    const BixImg* src;
    double sigma;
    int result;
  };
  const Case cases[] = {
      {"no destination", nullptr, &src.image, 1.0, -1},
      {"no source", &dst.image, nullptr, 1.0, -1},
      {"source without pixels", &dst.image, &noPixels, 1.0, -1},
      {"sizes differ", &narrow.image, &src.image, 1.0, -1},
      {"three-channel source", &dst.image, &rgb.image, 1.0, -1},
      {"16-bit source", &dst.image, &wide.image, 1.0, -1},
      {"signed destination", &signedDst.image, &src.image, 1.0, -1},
      {"three-channel destination", &rgbDst.image, &src.image, 1.0, -1},
      {"negative sigma", &dst.image, &src.image, -1.0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The destination is filled with 7 before each call, so an unchanged first byte shows a
    // refused call left the map alone.
    if (c.dst) std::memset(c.dst->pixels, 7, static_cast<size_t>(c.dst->stride) * c.dst->height);
    EXPECT_EQ(CannyEdges(c.dst, c.src, c.sigma, 0.0, 0.1, 0.0, 7, 0.05, 50), c.result);
    if (c.dst) {
      EXPECT_EQ(static_cast<uint8_t*>(c.dst->pixels)[0], 7);
    }
  }
  // Images too small for an inner pixel give an empty map.
  Owned tinySrc(2, 9, TYP_UINT8), tinyDst(2, 9, TYP_UINT8);
  std::memset(tinyDst.image.pixels, 7, static_cast<size_t>(tinyDst.image.stride) * 9);
  EXPECT_EQ(CannyEdges(&tinyDst.image, &tinySrc.image, 1.0, 0.0, 0.1, 0.0, 7, 0.05, 50), 0);
  EXPECT_EQ(CountSet(tinyDst), 0);
}

}  // namespace
