// The grey-value feature engine and the whole recogniser chain on the
// embedded model, each checked against a direct computation: channel mean,
// Gaussian presmoothing with mirrored borders, centre sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bixrectxt.h"
#include "embedded_model.h"
#include "feature_engine.h"
#include "recognizer.pb.h"

namespace {

using Extractor = pb::Recognizer_FeatureExtractor;

// A page of floats, w x h x c, row-major with interleaved channels.
struct Plane {
  // Width, height and channel count; v holds w * h * c floats, zero on construction.
  int w, h, c;
  std::vector<float> v;
  Plane(int width, int height, int channels)
      : w(width), h(height), c(channels), v(size_t(width) * height * channels) {}
  // Sample k of pixel (x, y) sits at (y * w + x) * c + k, so the channels of one pixel are
  // adjacent.
  float& at(int x, int y, int k = 0) { return v[(size_t(y) * w + x) * c + k]; }
  BixImg View() {
    BixImg img{};
    ImgWrap(&img, v.data(), w, h, c, TYP_REAL32);
    return img;
  }
};

// Reflects an index into [0, h) with the edge sample repeated, with period 2h: for h = 4, -1 gives
// 0, -2 gives 1, 4 gives 3 and 5 gives 2.
int Mirror(int y, int h) {
  // The % keeps the sign of y, so a negative y leaves a negative remainder that the next line
  // lifts into [0, 2h).
  int m = y % (2 * h);
  if (m < 0) m += 2 * h;
  return m < h ? m : 2 * h - 1 - m;
}

// Float Gaussian weights: radius max(1, trunc(3 sigma + 0.5)), normalised in
// float.
std::vector<float> Weights(double sigma) {
  // Sigma 1 gives r = 3 (seven taps), sigma 0.5 gives r = 2 and sigma 2 gives r = 6.
  const int r = std::max(1, int(3 * sigma + 0.5));
  std::vector<float> w(2 * r + 1);
  float sum = 0;
  // Each tap is exp(-i^2 / (2 sigma^2)); the sum is accumulated in float, and dividing by it below
  // makes the taps add up to 1 up to rounding.
  for (int i = -r; i <= r; ++i) sum += w[i + r] = float(std::exp(-double(i * i) / (sigma * (sigma + sigma))));
  for (float& x : w) x /= sum;
  return w;
}

// Direct single-channel blur with mirrored borders, vertical pass first.
Plane Blur(const Plane& in, double sx, double sy) {
  // A sigma of 0 skips its pass, so with both at 0 the plane comes back unchanged; only channel 0
  // is read and written.
  Plane out = in;
  if (sy > 0) {
    const std::vector<float> w = Weights(sy);
    const int r = int(w.size() / 2);
    // The pass reads from a copy so that every output uses only values from before this pass.
    Plane tmp = out;
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) {
        float acc = 0;
        for (int k = -r; k <= r; ++k) acc += w[k + r] * tmp.at(x, Mirror(y + k, in.h));
        out.at(x, y) = acc;
      }
  }
  if (sx > 0) {
    const std::vector<float> w = Weights(sx);
    const int r = int(w.size() / 2);
    Plane tmp = out;
    for (int y = 0; y < in.h; ++y)
      for (int x = 0; x < in.w; ++x) {
        float acc = 0;
        for (int k = -r; k <= r; ++k) acc += w[k + r] * tmp.at(Mirror(x + k, in.w), y);
        out.at(x, y) = acc;
      }
  }
  return out;
}

// The grid the engine should give for rect: mean, blur, centre sampling.
std::vector<float> DirectFeatures(Plane& page, double sx, double sy, FeatureRect rect, int gw, int gh) {
  Plane grey(page.w, page.h, 1);
  for (int y = 0; y < page.h; ++y)
    for (int x = 0; x < page.w; ++x) {
      float sum = 0;
      // Each sample is scaled by 1 / c in double, narrowed to float and summed in float; on the
      // hand-made page the mean is base - 0.02 + 0.001 x.
      for (int k = 0; k < page.c; ++k) sum += float(page.at(x, y, k) * (1.0 / page.c));
      grey.at(x, y) = sum;
    }
  const Plane smooth = Blur(grey, sx, sy);
  std::vector<float> grid;
  for (int i = 0; i < gh; ++i)
    for (int j = 0; j < gw; ++j) {
      // Cell centres, rounded, minus 1: for height 28 and 13 rows, row 0 samples offset 0 and row
      // 12 samples int(26.92 + 0.5) - 1 = 26; for height 13 and 13 rows, row i samples offset i.
      const int sy_ = int((i + 0.5) * rect.height / gh + 0.5) - 1;
      const int sx_ = int((j + 0.5) * rect.width / gw + 0.5) - 1;
      // The smoothed plane has one channel, so its row length is page.w; rect gives page
      // coordinates, and cells come out row by row, gw per row.
      grid.push_back(smooth.v[size_t(rect.y + sy_) * page.w + rect.x + sx_]);
    }
  return grid;
}

// A hand-made page: white paper (1.0) with a dark bar shaped like a T, in
// three slightly different channels.
Plane HandMadePage() {
  // 40 x 36 pixels with three channels.
  Plane page(40, 36, 3);
  for (int y = 0; y < page.h; ++y)
    for (int x = 0; x < page.w; ++x) {
      // Ink covers the bar (rows 6 to 9, columns 8 to 29) and the stem (columns 17 to 20, rows 6
      // to 29).
      const bool ink = (y >= 6 && y < 10 && x >= 8 && x < 30) || (x >= 17 && x < 21 && y >= 6 && y < 30);
      const float base = ink ? 0.1f : 1.0f;
      // The channels differ by 0.02 each and all rise by 0.001 per column, so the mean matches no
      // single channel and no row is constant.
      for (int k = 0; k < 3; ++k) page.at(x, y, k) = base - 0.02f * k + 0.001f * x;
    }
  return page;
}

Extractor GreyValue(float sigmaX, float sigmaY) {
  Extractor e;
  e.set_type(Extractor::FEATURE_GV);
  e.set_grid_size_x(11);
  e.set_grid_size_y(13);
  e.set_presmoothing_sigma_x(sigmaX);
  e.set_presmoothing_sigma_y(sigmaY);
  return e;
}

// Copies width floats from each row, stepping by the stride in bytes, so any padding at the row
// ends is left out.
std::vector<float> GridValues(const BixImg& grid) {
  std::vector<float> out;
  for (int y = 0; y < grid.height; ++y) {
    const float* row =
        reinterpret_cast<const float*>(static_cast<const uint8_t*>(grid.pixels) + int64_t(y) * grid.stride);
    out.insert(out.end(), row, row + grid.width);
  }
  return out;
}

TEST(GreyValueEngine, ComputeEqualsADirectComputation) {
  struct Case {
    float sx, sy;
    FeatureRect rect;
  } cases[] = {{1.0f, 1.0f, {6, 4, 26, 28}},
               {0.0f, 0.0f, {6, 4, 26, 28}},
               {0.5f, 2.0f, {0, 0, 40, 36}},
               {1.0f, 1.0f, {3, 5, 11, 13}}};
  // The cases cover a seven-tap blur on an inner rect, no blur, unequal sigmas on the whole page
  // where samples reach the mirrored borders, and an 11 x 13 rect where each cell takes exactly
  // one pixel.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sigmas " << c.sx << ", " << c.sy << " rect " << c.rect.x << ","
                                    << c.rect.y);
    std::unique_ptr<FeatureComputingEngineInterface> engine(
        CreateFeatureComputingEngine(GreyValue(c.sx, c.sy)));
    ASSERT_NE(engine, nullptr);
    std::unique_ptr<FeatureComputingSessionInterface> session(engine->CreateSession());
    Plane page = HandMadePage();
    BixImg image = page.View();
    ASSERT_EQ(session->Prepare(&image), 0);
    BixImg layout{}, grid{};
    engine->GetOutputLayout(&layout);
    // The grid takes the engine's own output layout; the guard frees it at the end of each
    // iteration.
    ASSERT_EQ(ImgCloneLayout(&grid, &layout, 1), IMG_OK);
    BixImgGuard guard(&grid);
    ASSERT_EQ(session->Compute(&c.rect, &grid), 0);
    const std::vector<float> expected = DirectFeatures(page, c.sx, c.sy, c.rect, 11, 13);
    const std::vector<float> got = GridValues(grid);
    ASSERT_EQ(got.size(), expected.size());
    // All 143 cells must agree within 1e-6.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-6) << "cell " << i;
  }
}

TEST(GreyValueEngine, BorderMedianAndAreaResize) {
  Extractor e = GreyValue(0, 0);
  e.set_grid_size_x(2);
  e.set_grid_size_y(2);
  e.set_border_width(1);  // not below 2 / 2: the median of all four values
  e.set_resize_method(Extractor::RESIZE_AREA);
  std::unique_ptr<FeatureComputingEngineInterface> engine(CreateFeatureComputingEngine(e));
  ASSERT_NE(engine, nullptr);
  std::unique_ptr<FeatureComputingSessionInterface> session(engine->CreateSession());
  // 4 x 4 single-channel page; the area resize averages 2 x 2 blocks.
  Plane page(4, 4, 1);
  const float values[16] = {1, 3, 10, 10, 1, 3, 10, 10, 0, 0, 4, 4, 0, 4, 4, 8};
  for (int i = 0; i < 16; ++i) page.v[i] = values[i];
  BixImg image = page.View();
  ASSERT_EQ(session->Prepare(&image), 0);
  // Each expected cell is its block mean less the median 5: 2 - 5 = -3, 10 - 5 = 5, 1 - 5 = -4 and
  // 5 - 5 = 0.
  std::vector<float> cells(4);
  BixImg grid{};
  ImgWrap(&grid, cells.data(), 2, 2, 1, TYP_REAL32);
  const FeatureRect all{0, 0, 4, 4};
  ASSERT_EQ(session->Compute(&all, &grid), 0);
  // Block means 2, 10, 1, 5; sorted 1 2 5 10, median index (4 + 1) / 2 = 2: 5.
  EXPECT_EQ(cells, (std::vector<float>{-3, 5, -4, 0}));
}

TEST(GreyValueEngine, Refusals) {
  std::unique_ptr<FeatureComputingEngineInterface> engine(CreateFeatureComputingEngine(GreyValue(1, 1)));
  ASSERT_NE(engine, nullptr);
  std::unique_ptr<FeatureComputingSessionInterface> session(engine->CreateSession());
  std::vector<float> cells(11 * 13);
  BixImg grid{};
  ImgWrap(&grid, cells.data(), 11, 13, 1, TYP_REAL32);
  const FeatureRect rect{0, 0, 22, 26};
  // The rect lies inside a 40 x 36 page and the grid fits it, so the call fails here only because
  // Prepare has not run.
  EXPECT_EQ(session->Compute(&rect, &grid), -1);  // never prepared

  std::vector<uint8_t> bytes(40 * 36);
  BixImg bytePage{};
  ImgWrap(&bytePage, bytes.data(), 40, 36, 1, TYP_UINT8);
  // Only the float page is taken; an 8-bit page and a null page are refused.
  EXPECT_EQ(session->Prepare(&bytePage), -1);
  EXPECT_EQ(session->Prepare(nullptr), -1);

  Plane page = HandMadePage();
  BixImg image = page.View();
  ASSERT_EQ(session->Prepare(&image), 0);
  // The failed Prepare calls above still leave the session able to be prepared and used.
  EXPECT_EQ(session->Compute(&rect, &grid), 0);
  const FeatureRect outside{30, 20, 22, 26};
  // Columns 30 to 51 run past the page width of 40.
  EXPECT_EQ(session->Compute(&outside, &grid), -1);
  std::vector<float> twoChannels(11 * 13 * 2);
  BixImg wrong{};
  ImgWrap(&wrong, twoChannels.data(), 11, 13, 2, TYP_REAL32);
  // A grid with two channels is refused even though its width and height match.
  EXPECT_EQ(session->Compute(&rect, &wrong), -1);
  // A grid that differs only in its stride is accepted.
  std::vector<float> wide(16 * 13);
  BixImg gapped{};
  ImgWrap(&gapped, wide.data(), 16, 13, 1, TYP_REAL32);
  // Width 11 with rows 16 floats apart.
  gapped.width = 11;
  EXPECT_EQ(session->Compute(&rect, &gapped), 0);

  FeatureRect grown{};
  const FeatureRect in{10, 12, 20, 30};
  // The rect grows by the blur radius 3 of sigma 1 on each side: 10 - 3 = 7, 12 - 3 = 9, 20 + 6 =
  // 26 and 30 + 6 = 36.
  engine->GetInputRect(&grown, &in);
  EXPECT_EQ(grown.x, 7);
  EXPECT_EQ(grown.y, 9);
  EXPECT_EQ(grown.width, 26);
  EXPECT_EQ(grown.height, 36);
}

// The embedded model's network by a naive double loop.
std::vector<double> ReferenceScores(const pb::Recognizer& model, std::vector<double> v) {
  // Layers run in model order, and each one replaces v.
  for (const auto& layer : model.layers()) {
    // Layers of type 0 are treated as matrices: out[i] is bias i plus row i of the row-major
    // weights times v, computed in double.
    if (layer.type() == 0) {
      const int rows = layer.matrix_size().height(), cols = layer.matrix_size().width();
      std::vector<double> out(rows);
      for (int i = 0; i < rows; ++i) {
        double s = layer.biases(i);
        for (int j = 0; j < cols; ++j) s += double(layer.weights(i * cols + j)) * v[j];
        out[i] = s;
      }
      v = out;
    } else {
      for (double& x : v) {
        x = std::tanh(x);
        if (layer.activation() == 1 && x < 0) x = 0;
      }
    }
  }
  return v;
}

TEST(EmbeddedRecognizer, RecognizeRectFollowsTheDirectChain) {
  std::vector<char> bytes;
  bixrectxt::LoadEmbeddedModel(&bytes);
  FragmentRecognizer* recognizer = nullptr;
  ASSERT_EQ(CreateRecognizer(&recognizer, bytes.data(), int(bytes.size())), 0);
  RecognizerSession* session = nullptr;
  ASSERT_EQ(CreateRecognizerSession(recognizer, &session), 0);
  Plane page = HandMadePage();
  BixImg image = page.View();
  ASSERT_EQ(SetSessionImage(session, &image), 0);
  // The embedded model has three classes.
  ASSERT_EQ(GetRecognizerClassCount(session), 3);
  RecognitionResults results{};
  ASSERT_EQ(AllocRecognitionResults(&results, 3), 0);

  const FeatureRect rect{6, 4, 26, 28};
  // The rect matches the first engine case, so its features are those of sigma 1 on the 11 x 13
  // grid.
  ASSERT_EQ(RecognizeRect(&results, rect.x, rect.y, rect.width, rect.height, session), 0);
  pb::Recognizer model;
  ASSERT_TRUE(model.ParseFromArray(bytes.data(), int(bytes.size())));
  const std::vector<float> features = DirectFeatures(page, 1.0, 1.0, rect, 11, 13);
  const std::vector<double> scores =
      ReferenceScores(model, std::vector<double>(features.begin(), features.end()));
  // Class c carries the label '0' + c; each score must match the reference within 1e-5 and must
  // not be negative.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(results.items[c].label, '0' + c);
    EXPECT_NEAR(results.items[c].score, scores[c], 1e-5) << "class " << c;
    EXPECT_GE(results.items[c].score, 0.0);
  }

  // Results, session and recogniser are released in that order; the destroy calls take the address
  // of their pointer.
  FreeRecognitionResults(&results);
  EXPECT_EQ(DestroyRecognizerSession(&session), 0);
  EXPECT_EQ(DestroyRecognizer(&recognizer), 0);
}

}  // namespace
