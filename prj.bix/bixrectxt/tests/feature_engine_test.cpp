// The engine factory's parameter reading and the grid border median.
#include "feature_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "recognizer.pb.h"

namespace {

using Extractor = pb::Recognizer_FeatureExtractor;

Extractor GreyValue() {
  Extractor e;
  e.set_type(Extractor::FEATURE_GV);
  e.set_grid_size_x(11);
  e.set_grid_size_y(13);
  e.set_presmoothing_sigma_x(1.0f);
  e.set_presmoothing_sigma_y(1.0f);
  return e;
}

TEST(FeatureEngineParams, RequiredFieldsPerKind) {
  struct Case {
    const char* what;
    std::function<void(Extractor*)> edit;
    int code;
  } cases[] = {
      {"GV complete", [](Extractor*) {}, 0},
      {"GV without grid_size_x", [](Extractor* e) { e->clear_grid_size_x(); }, -1},
      {"GV without presmoothing_sigma_y", [](Extractor* e) { e->clear_presmoothing_sigma_y(); }, -1},
      {"GV with a zero grid", [](Extractor* e) { e->set_grid_size_y(0); }, -1},
      {"GV with negative grid sizes", [](Extractor* e) { e->set_grid_size_x(-11), e->set_grid_size_y(-13); },
       -1},
      {"absent type reads as ST, which needs the tensor sigmas", [](Extractor* e) { e->clear_type(); }, -1},
      {"ST complete",
       [](Extractor* e) {
         e->set_type(Extractor::FEATURE_ST);
         e->set_structure_tensor_sigma_x(1);
         e->set_structure_tensor_sigma_y(1);
       },
       0},
      {"ST without structure_tensor_sigma_y",
       [](Extractor* e) {
         e->set_type(Extractor::FEATURE_ST);
         e->set_structure_tensor_sigma_x(1);
       },
       -1},
      {"PL needs its two sigmas", [](Extractor* e) { e->set_type(Extractor::FEATURE_PL); }, -1},
      {"SHVL needs the normalised size",
       [](Extractor* e) {
         e->set_type(Extractor::FEATURE_SHVL);
         e->set_along_edge_smoothing_sigma(1);
         e->set_across_edge_smoothing_sigma(1);
         e->set_normalized_width(20);
       },
       -1},
  };
  for (const Case& c : cases) {
    Extractor e = GreyValue();
    c.edit(&e);
    bixrectxt::FeatureEngineParams params;
    EXPECT_EQ(bixrectxt::ReadFeatureEngineParams(e, &params), c.code) << c.what;
  }
}

TEST(FeatureEngineParams, OptionalGreyValueFields) {
  bixrectxt::FeatureEngineParams params;
  ASSERT_EQ(bixrectxt::ReadFeatureEngineParams(GreyValue(), &params), 0);
  EXPECT_EQ(params.borderWidth, 0);
  EXPECT_EQ(params.resizeMethod, 0);
  EXPECT_EQ(params.channels, 1);
  EXPECT_EQ(params.presmoothingSigmaX, 1.0);

  Extractor e = GreyValue();
  e.set_border_width(2);
  e.set_resize_method(Extractor::RESIZE_AREA);
  ASSERT_EQ(bixrectxt::ReadFeatureEngineParams(e, &params), 0);
  EXPECT_EQ(params.borderWidth, 2);
  EXPECT_EQ(params.resizeMethod, 1);

  // A resize method of 2 cannot survive parsing: the field reads as absent.
  const std::string bytes = e.SerializeAsString() + std::string("\x48\x02", 2);
  Extractor parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.resize_method(), 1);  // the later, out-of-range value was dropped
}

TEST(CreateFeatureComputingEngine, RefusesWhatIsMissing) {
  Extractor e = GreyValue();
  e.clear_grid_size_x();
  EXPECT_EQ(std::unique_ptr<FeatureComputingEngineInterface>(CreateFeatureComputingEngine(e)), nullptr);
  e = GreyValue();
  e.set_type(Extractor::FEATURE_PL);
  e.set_minuend_sigma(1);  // no subtrahend sigma
  EXPECT_EQ(std::unique_ptr<FeatureComputingEngineInterface>(CreateFeatureComputingEngine(e)), nullptr);
}

float Median(int W, int H, int w, const std::vector<float>& values) {
  std::vector<float> pixels = values;
  BixImg grid{};
  EXPECT_EQ(ImgWrap(&grid, pixels.data(), W, H, 1, TYP_REAL32), IMG_OK);
  return bixrectxt::GridBorderMedian(&grid, w);
}

TEST(GridBorderMedian, RingOrWholeGrid) {
  // 4 x 4 grid holding 0..15 in a shuffled order; the ring of width 1 leaves
  // out the four middle values.
  const std::vector<float> grid = {3, 14, 7, 0, 12, 101, 102, 9, 5, 103, 104, 1, 15, 8, 2, 11};
  // Ring values sorted: 0 1 2 3 5 7 8 9 11 12 14 15; index (12 + 1) / 2 = 6.
  EXPECT_EQ(Median(4, 4, 1, grid), 8.0f);
  // w = 2 is not below 4 / 2: all 16 values, index 8 of the sorted list.
  std::vector<float> sorted = grid;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Median(4, 4, 2, grid), sorted[8]);
  EXPECT_EQ(Median(4, 4, -1, grid), sorted[8]);
  // Odd count: 3 values, index 2 (just above the middle one).
  EXPECT_EQ(Median(3, 1, 0, {5, 1, 3}), 5.0f);
  // A single value is its own median.
  EXPECT_EQ(Median(1, 1, 1, {4.5f}), 4.5f);
}

}  // namespace
