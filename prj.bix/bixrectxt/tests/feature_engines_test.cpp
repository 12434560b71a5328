// The gradient feature maps (weakest channel, structure tensor, oriented edge
// strength) and the seven engines: creation per kind, margins, the session
// contract, and what each kind's grid holds.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bix_filter.h"
#include "bix_image.h"
#include "feature_engine.h"
#include "feature_map_ops.h"
#include "recognizer.pb.h"

namespace {

using Extractor = pb::Recognizer_FeatureExtractor;

// Test image that owns its pixel buffer: the sized constructor allocates through ImgSetup and
// checks the result, and the destructor frees it. The default constructor leaves img
// zero-initialised, so an operation that allocates its own output (ImgOrientedEdgeStrength) can
// fill it.
struct Owned {
  BixImg img{};
  Owned() = default;
  Owned(int w, int h, int c, ImgElementType t = TYP_REAL32) {
    EXPECT_EQ(ImgSetup(&img, w, h, c, t, 0, 1), 0);
  }
  ~Owned() { ImgFree(&img); }
  // Reads a float at (x, y, c): it steps img.stride bytes per row, then channels floats per pixel.
  // It casts to float whatever the element type, so it is only used on TYP_REAL32 images. It is
  // const on the struct but returns a writable reference into the pixel buffer, which lets
  // FillRandom take a const Owned.
  float& At(int x, int y, int c = 0) const {
    return reinterpret_cast<float*>(static_cast<uint8_t*>(img.pixels) +
                                    int64_t(y) * img.stride)[x * img.channels + c];
  }
};

// The same seed always gives the same page, so the tests are repeatable; values are uniform in [0,
// 1).
void FillRandom(const Owned& o, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(0.f, 1.f);
  for (int y = 0; y < o.img.height; ++y)
    for (int x = 0; x < o.img.width; ++x)
      for (int c = 0; c < o.img.channels; ++c) o.At(x, y, c) = d(gen);
}

// ---- Feature maps -------------------------------------------------------------

TEST(WeakestChannelGradient, OneChannelIsTheGradient) {
  Owned src(9, 7, 1), dx(9, 7, 1), dy(9, 7, 1), rx(9, 7, 1), ry(9, 7, 1);
  FillRandom(src, 1);
  // With a single channel there is nothing to choose between, so the result must match ImgGradient
  // bit for bit (EXPECT_EQ, not NEAR).
  ASSERT_EQ(ImgWeakestChannelGradient(&dx.img, &dy.img, &src.img, BORDER_MIRROR, nullptr), 0);
  ASSERT_EQ(ImgGradient(&rx.img, &ry.img, &src.img, 1, BORDER_MIRROR), 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(dx.At(x, y), rx.At(x, y));
      EXPECT_EQ(dy.At(x, y), ry.At(x, y));
    }
}

TEST(WeakestChannelGradient, KeepsTheWeakestChannelAndTheEarlierOnTies) {
  // Channel 0 a steep ramp, channel 1 flat, channel 2 the same flat plane:
  // every pixel takes channel 1's zero gradient (the earlier of the tie).
  // Channel 0 and a copy of it tie everywhere else in a second image.
  Owned src(6, 5, 3), dx(6, 5, 1), dy(6, 5, 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // Channel 0 has a gradient of 3 across x and 1 across y everywhere; channels 1 and 2 are
      // constant, so their gradient is zero.
      src.At(x, y, 0) = float(3 * x + y);
      src.At(x, y, 1) = 2.f;
      src.At(x, y, 2) = 2.f;
    }
  // Channel 1 wins every pixel, so dx and dy must be exactly zero across the image, mirrored
  // borders included.
  ASSERT_EQ(ImgWeakestChannelGradient(&dx.img, &dy.img, &src.img, BORDER_MIRROR, nullptr), 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_TRUE(dx.At(x, y) == 0.f && dy.At(x, y) == 0.f);

  Owned two(6, 5, 2);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) two.At(x, y, 0) = two.At(x, y, 1) = float(x * x + y);
  ASSERT_EQ(ImgWeakestChannelGradient(&dx.img, &dy.img, &two.img, BORDER_MIRROR, nullptr), 0);
  // The x derivative is the unhalved central difference f(x+1) - f(x-1); at x = 3 that is 16 - 4 =
  // 12, i.e. 4x.
  EXPECT_EQ(dx.At(3, 2), 12.f);  // 16 - 4: the common gradient stands
}

TEST(WeakestChannelGradient, Refusals) {
  // The refusals in order: dy wider than the source; two-channel derivative outputs; an 8-bit
  // source; both outputs wider than the source. Each returns -1.
  Owned src(4, 4, 2), dx(4, 4, 1), dy(4, 4, 1), wide(5, 4, 1), twoChannel(4, 4, 2), bytes(4, 4, 1, TYP_UINT8);
  EXPECT_EQ(ImgWeakestChannelGradient(&dx.img, &wide.img, &src.img, BORDER_MIRROR, nullptr), -1);
  EXPECT_EQ(ImgWeakestChannelGradient(&twoChannel.img, &twoChannel.img, &src.img, BORDER_MIRROR, nullptr),
            -1);
  EXPECT_EQ(ImgWeakestChannelGradient(&dx.img, &dy.img, &bytes.img, BORDER_MIRROR, nullptr), -1);
  EXPECT_EQ(ImgWeakestChannelGradient(&wide.img, &wide.img, &src.img, BORDER_MIRROR, nullptr), -1);
}

TEST(StructureTensor, CentredTensorOfARampVanishesInside) {
  Owned src(24, 20, 1), j0(24, 20, 1), j1(24, 20, 1), j2(24, 20, 1);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 24; ++x) src.At(x, y) = 0.5f * x - 0.25f * y;
  BixImg* const out[3] = {&j0.img, &j1.img, &j2.img};
  ASSERT_EQ(ImgStructureTensor(out, &src.img, 1.5, 1.5, true, BORDER_MIRROR, nullptr), 0);
  for (int y = 6; y < 14; ++y)
    for (int x = 6; x < 18; ++x)
      for (const Owned* j : {&j0, &j1, &j2}) EXPECT_NEAR(j->At(x, y), 0.f, 1e-4f);
  // Not centred: the squared gradient, (2 * 0.5)^2 inside for Jxx.
  ASSERT_EQ(ImgStructureTensor(out, &src.img, 1.5, 1.5, false, BORDER_MIRROR, nullptr), 0);
  // With the unhalved difference, dx = 2 * 0.5 = 1 and dy = 2 * -0.25 = -0.5, so Jxx = 1, Jxy =
  // -0.5 and Jyy = 0.25 fill j0, j1 and j2.
  EXPECT_NEAR(j0.At(12, 10), 1.f, 1e-4f);
  EXPECT_NEAR(j1.At(12, 10), -0.5f, 1e-4f);
  EXPECT_NEAR(j2.At(12, 10), 0.25f, 1e-4f);
  // The colour tensor of one channel is the grey tensor.
  Owned c0(24, 20, 1), c1(24, 20, 1), c2(24, 20, 1);
  BixImg* const colour[3] = {&c0.img, &c1.img, &c2.img};
  ASSERT_EQ(ImgColorStructureTensor(colour, &src.img, 1.5, 1.5, false, BORDER_MIRROR, nullptr), 0);
  // Compared against j0 from the uncentred call just above, so both use the same sigmas and
  // centring flag.
  EXPECT_EQ(c0.At(3, 4), j0.At(3, 4));
  // An output that aliases the source, and a null third output, make the call return -1.
  BixImg* const bad[3] = {&c0.img, &src.img, nullptr};
  EXPECT_EQ(ImgStructureTensor(bad, &src.img, 1, 1, true, BORDER_MIRROR, nullptr), -1);
}

TEST(OrientedEdgeStrength, VerticalStripesShowOnlyAcrossXAxis) {
  Owned src(32, 16, 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) src.At(x, y) = (x / 4) % 2 ? 1.f : 0.f;
  Owned vertical, horizontal;  // allocated by the operation
  // Direction 1 responds to change across x, direction 0 to change across y.
  ASSERT_EQ(ImgOrientedEdgeStrength(1, 1.0, 0.5, &vertical.img, &src.img), 0);
  ASSERT_EQ(ImgOrientedEdgeStrength(0, 1.0, 0.5, &horizontal.img, &src.img), 0);
  // The allocated output has the source's size, one channel and float elements.
  ASSERT_EQ(ImgTestProperties(&vertical.img, TYP_REAL32, 1, 32, 16), 0);
  EXPECT_GT(vertical.At(8, 8), 0.5f);  // at a stripe edge
  // x = 10 lies mid-stripe, two pixels from either edge, so its response is weaker than at the
  // edge.
  EXPECT_LT(vertical.At(10, 8), vertical.At(8, 8));
  // Every column is constant down y, so the across-y response is exactly zero everywhere.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) EXPECT_EQ(horizontal.At(x, y), 0.f);
  // Into a caller's image of the right layout; refusals.
  ASSERT_EQ(ImgOrientedEdgeStrength(1, 1.0, 0.5, &horizontal.img, &src.img), 0);
  EXPECT_EQ(horizontal.At(8, 8), vertical.At(8, 8));
  Owned small(4, 4, 1), bytes(4, 4, 1, TYP_UINT8);
  EXPECT_EQ(ImgOrientedEdgeStrength(1, 1.0, 0.5, &small.img, &src.img), -1);
  // A size mismatch gives -1, an 8-bit source gives -3.
  EXPECT_EQ(ImgOrientedEdgeStrength(1, 1.0, 0.5, &vertical.img, &bytes.img), -3);

  // The weakest channel: stripes in channel 0, flat channel 1 gives zeros.
  Owned two(32, 16, 2), v(32, 16, 1), h(32, 16, 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) two.At(x, y, 0) = src.At(x, y), two.At(x, y, 1) = 0.3f;
  // The flat channel 1 has the weaker edges, so every pixel takes its zero response.
  ASSERT_EQ(ImgWeakestChannelEdgeStrength(&v.img, &h.img, &two.img, 1.0, 0.5), 0);
  EXPECT_EQ(v.At(8, 8), 0.f);
  ASSERT_EQ(ImgWeakestChannelEdgeStrength(&v.img, &h.img, &src.img, 1.0, 0.5), 0);
  // With one channel, the result equals the single-channel strength computed earlier.
  EXPECT_EQ(v.At(8, 8), vertical.At(8, 8));
}

// ---- Engines ------------------------------------------------------------------

Extractor Kind(Extractor::Type type) {
  // One extractor shared by all kinds: an 11 x 13 grid and a normalised size of 22 x 26, twice the
  // grid, plus every sigma any kind may read.
  Extractor e;
  e.set_type(type);
  e.set_grid_size_x(11);
  e.set_grid_size_y(13);
  e.set_presmoothing_sigma_x(1.0f);
  e.set_presmoothing_sigma_y(1.0f);
  e.set_structure_tensor_sigma_x(1.2f);
  e.set_structure_tensor_sigma_y(0.7f);
  e.set_minuend_sigma(0.5f);
  e.set_subtrahend_sigma(1.2f);
  e.set_along_edge_smoothing_sigma(1.0f);
  e.set_across_edge_smoothing_sigma(0.4f);
  e.set_normalized_width(22);
  e.set_normalized_height(26);
  return e;
}

// Per-kind expectations: grid channel count, the margin each side that GetInputRect adds, and the
// code that Compute returns before Prepare.
struct EngineCase {
  Extractor::Type type;
  int channels;
  int marginX, marginY;
  int unpreparedCode;
};

// Only FEATURE_SHVL answers an unprepared Compute with -4; the others return -1.
const EngineCase kEngines[] = {
    {Extractor::FEATURE_ST, 3, 4, 2, -1},  {Extractor::FEATURE_GV, 1, 3, 3, -1},
    {Extractor::FEATURE_GVB, 1, 3, 3, -1}, {Extractor::FEATURE_PL, 1, 4, 4, -1},
    {Extractor::FEATURE_SST, 3, 4, 2, -1}, {Extractor::FEATURE_SHVL, 2, 3, 3, -4},
    {Extractor::FEATURE_CV, 3, 3, 3, -1},
};

TEST(FeatureEngines, EveryKindKeepsTheSessionContract) {
  for (const EngineCase& c : kEngines) {
    SCOPED_TRACE(testing::Message() << "kind " << c.type);
    std::unique_ptr<FeatureComputingEngineInterface> engine(CreateFeatureComputingEngine(Kind(c.type)));
    ASSERT_NE(engine, nullptr);
    BixImg layout{};
    engine->GetOutputLayout(&layout);
    EXPECT_EQ(ImgTypeOf(&layout), TYP_REAL32);
    EXPECT_EQ(layout.channels, c.channels);
    EXPECT_TRUE(layout.width == 11 && layout.height == 13);
    // The layout only describes the grid's shape and holds no pixels.
    EXPECT_EQ(layout.pixels, nullptr);
    FeatureRect in{10, 20, 30, 40}, out{};
    // The input rectangle grows by the margin on every side; for ST (4, 2) that gives {6, 18, 38,
    // 44}.
    engine->GetInputRect(&out, &in);
    EXPECT_EQ(out.x, 10 - c.marginX);
    EXPECT_EQ(out.y, 20 - c.marginY);
    EXPECT_EQ(out.width, 30 + 2 * c.marginX);
    EXPECT_EQ(out.height, 40 + 2 * c.marginY);

    std::unique_ptr<FeatureComputingSessionInterface> session(engine->CreateSession());
    ASSERT_NE(session, nullptr);
    Owned grid(11, 13, c.channels), wrong(11, 13, c.channels == 1 ? 2 : 1);
    const FeatureRect rect{5, 6, 24, 28};
    // This runs before any Prepare, so it checks the unprepared code.
    EXPECT_EQ(session->Compute(&rect, &grid.img), c.unpreparedCode);
    Owned bytes(60, 50, 3, TYP_UINT8);
    EXPECT_EQ(session->Prepare(&bytes.img), -1);
    Owned page(60, 50, 3);
    FillRandom(page, 7);
    ASSERT_EQ(session->Prepare(&page.img), 0);
    // A grid with the wrong channel count is refused even after a successful Prepare.
    EXPECT_EQ(session->Compute(&rect, &wrong.img), -1);
    EXPECT_EQ(session->Compute(&rect, nullptr), -1);
    const FeatureRect outside{50, 40, 24, 28};
    // The rectangle runs past the 60 x 50 page; only a negative code is required, not a particular
    // one.
    EXPECT_LT(session->Compute(&outside, &grid.img), 0);
    ASSERT_EQ(session->Compute(&rect, &grid.img), 0);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < 11; ++x)
        for (int ch = 0; ch < c.channels; ++ch) EXPECT_TRUE(std::isfinite(grid.At(x, y, ch)));
    // A grid that differs only in its stride is accepted.
    Owned wide(15, 13, c.channels);
    BixImg strided{};
    // A 15-wide parent makes the view's stride larger than an 11-column grid needs, while width,
    // height, channels and type stay equal.
    ASSERT_EQ(ImgViewRegion(&strided, &wide.img, 2, 0, 11, 13, 1), 0);
    EXPECT_EQ(session->Compute(&rect, &strided), 0);
  }
}

TEST(FeatureEngines, GreyBorderedKeepsTheAspect) {
  Extractor e = Kind(Extractor::FEATURE_GVB);
  // No presmoothing, so the constant page value reaches the grid unchanged.
  e.set_presmoothing_sigma_x(0);
  e.set_presmoothing_sigma_y(0);
  std::unique_ptr<FeatureComputingEngineInterface> engine(CreateFeatureComputingEngine(e));
  std::unique_ptr<FeatureComputingSessionInterface> session(engine->CreateSession());
  Owned page(64, 64, 1);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) page.At(x, y) = 0.25f;
  ASSERT_EQ(session->Prepare(&page.img), 0);
  Owned grid(11, 13, 1);
  // Scaled to 13 rows, the rectangle is 5 columns wide; it is centred by (11 - 5) / 2 = 3, so
  // columns 3..7 hold 0.25 and the others hold the fill value 1.0.
  const FeatureRect tall{0, 0, 10, 26};  // g = (10 * 13 + 13) / 26 = 5
  ASSERT_EQ(session->Compute(&tall, &grid.img), 0);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 11; ++x) EXPECT_EQ(grid.At(x, y), x >= 3 && x <= 7 ? 0.25f : 1.0f) << x << "," << y;
  const FeatureRect low{0, 0, 10, 12}, wide{0, 0, 40, 13};
  // Both rectangles are refused with -3; for the wide one, the same formula gives (40 * 13 + 6) /
  // 13 = 40 columns, more than the grid's 11.
  EXPECT_EQ(session->Compute(&low, &grid.img), -3);
  EXPECT_EQ(session->Compute(&wide, &grid.img), -3);
}

TEST(FeatureEngines, ColourValueSubtractsEachChannelsBorderMedian) {
  Extractor e = Kind(Extractor::FEATURE_CV);
  e.set_border_width(1);
  std::unique_ptr<FeatureComputingEngineInterface> engine(CreateFeatureComputingEngine(e));
  std::unique_ptr<FeatureComputingSessionInterface> session(engine->CreateSession());
  Owned grey(40, 40, 1);
  EXPECT_EQ(session->Prepare(&grey.img), -1);  // CV needs three channels
  Owned page(40, 40, 3);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) page.At(x, y, c) = 10.f * c + 1.f;  // constant per channel
  ASSERT_EQ(session->Prepare(&page.img), 0);
  Owned grid(11, 13, 3);
  const FeatureRect rect{2, 2, 22, 26};
  ASSERT_EQ(session->Compute(&rect, &grid.img), 0);
  // At the centre cell, each channel minus its own median is zero.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(grid.At(5, 6, c), 0.f, 1e-5f) << c;
}

TEST(FeatureEngines, StructureTensorGridSamplesThePreparedTensor) {
  // A page whose grey mean is a ramp: the centred tensor is about 0 inside,
  // while a textured page gives non-zero Jxx.
  std::unique_ptr<FeatureComputingEngineInterface> engine(
      CreateFeatureComputingEngine(Kind(Extractor::FEATURE_ST)));
  std::unique_ptr<FeatureComputingSessionInterface> session(engine->CreateSession());
  Owned page(60, 60, 3);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x)
      for (int c = 0; c < 3; ++c) page.At(x, y, c) = 0.1f * x + 0.05f * y;
  ASSERT_EQ(session->Prepare(&page.img), 0);
  Owned grid(11, 13, 3);
  const FeatureRect rect{15, 15, 22, 26};
  ASSERT_EQ(session->Compute(&rect, &grid.img), 0);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(grid.At(5, 6, c), 0.f, 1e-4f);
  FillRandom(page, 3);
  // Preparing again replaces the tensor from the earlier page, and the next Compute samples the
  // new one.
  ASSERT_EQ(session->Prepare(&page.img), 0);
  ASSERT_EQ(session->Compute(&rect, &grid.img), 0);
  EXPECT_GT(grid.At(5, 6, 0), 0.f);
}

}  // namespace
