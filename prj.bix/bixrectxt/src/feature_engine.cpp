/*
 * Turns a recogniser extractor message into FeatureEngineParams and hands them to the factory of
 * the engine kind it names. ReadFeatureEngineParams first checks the kind against
 * KIND_ST..KIND_CV, then checks that kind's required fields in the order RequiredFields gives, and
 * copies every numeric field. It reads the resize method and border width only for KIND_GV,
 * KIND_GVB and KIND_CV, and writes params only after every check passes. GridChannels fixes the
 * grid's channel count per kind, and GridBorderMedian is a separate helper over a finished
 * single-channel grid.
 */
#include "feature_engine.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fce_engines.h"
#include "recognizer.pb.h"

namespace bixrectxt {

namespace {

using Extractor = pb::Recognizer_FeatureExtractor;

// Each kind's required fields, in the order they are checked: the first
// absent one ends the reading.
struct FieldCheck {
  // A pointer to one of the message's has_ accessors, called as (extractor.*has)().
  bool (Extractor::*has)() const;
};

// The lists are function-local statics built once, on the first call. KIND_ST and KIND_SST share
// one list. After the caller's range check, every kind the switch does not name is KIND_GV,
// KIND_GVB or KIND_CV, and each of those gets the four-field list.
const std::vector<FieldCheck>& RequiredFields(int kind) {
  static const std::vector<FieldCheck> structureTensor = {{&Extractor::has_grid_size_x},
                                                          {&Extractor::has_grid_size_y},
                                                          {&Extractor::has_presmoothing_sigma_x},
                                                          {&Extractor::has_presmoothing_sigma_y},
                                                          {&Extractor::has_structure_tensor_sigma_x},
                                                          {&Extractor::has_structure_tensor_sigma_y}};
  static const std::vector<FieldCheck> grayValue = {{&Extractor::has_grid_size_x},
                                                    {&Extractor::has_grid_size_y},
                                                    {&Extractor::has_presmoothing_sigma_x},
                                                    {&Extractor::has_presmoothing_sigma_y}};
  static const std::vector<FieldCheck> pseudoLaplacian = {{&Extractor::has_grid_size_x},
                                                          {&Extractor::has_grid_size_y},
                                                          {&Extractor::has_minuend_sigma},
                                                          {&Extractor::has_subtrahend_sigma}};
  static const std::vector<FieldCheck> lines = {{&Extractor::has_grid_size_x},
                                                {&Extractor::has_grid_size_y},
                                                {&Extractor::has_along_edge_smoothing_sigma},
                                                {&Extractor::has_across_edge_smoothing_sigma},
                                                {&Extractor::has_normalized_width},
                                                {&Extractor::has_normalized_height}};
  switch (kind) {
    case KIND_ST:
    case KIND_SST:
      return structureTensor;
    case KIND_PL:
      return pseudoLaplacian;
    case KIND_SHVL:
      return lines;
    default:
      return grayValue;
  }
}

// The count must match what each engine's Compute writes: the tensor engines merge three
// components, SHVL merges its vertical and horizontal strengths into two, and PL resamples a
// single difference image.
int GridChannels(int kind) {
  switch (kind) {
    case KIND_ST:
    case KIND_SST:
    case KIND_CV:
      return 3;
    case KIND_SHVL:
      return 2;
    default:
      return 1;
  }
}

}  // namespace

int ReadFeatureEngineParams(const Extractor& extractor, FeatureEngineParams* params) {
  if (!params) return IMG_E_ARGUMENT;
  // An absent type reads as KIND_ST, so an extractor without a type still needs all six tensor
  // fields.
  const int kind = extractor.has_type() ? static_cast<int>(extractor.type()) : KIND_ST;
  // This check comes before RequiredFields, so that function's default branch only ever sees a
  // valid kind.
  if (kind < KIND_ST || kind > KIND_CV) return IMG_E_ARGUMENT;
  for (const FieldCheck& field : RequiredFields(kind)) {
    if (!(extractor.*field.has)()) return IMG_E_ARGUMENT;
  }
  // The fields go into a local copy, so *params is untouched on every failure return.
  FeatureEngineParams p;
  p.type = kind;
  p.channels = GridChannels(kind);
  // Every numeric field is copied, whether or not this kind uses or requires it.
  p.gridSizeX = extractor.grid_size_x();
  p.gridSizeY = extractor.grid_size_y();
  p.presmoothingSigmaX = extractor.presmoothing_sigma_x();
  p.presmoothingSigmaY = extractor.presmoothing_sigma_y();
  p.structureTensorSigmaX = extractor.structure_tensor_sigma_x();
  p.structureTensorSigmaY = extractor.structure_tensor_sigma_y();
  p.minuendSigma = extractor.minuend_sigma();
  p.subtrahendSigma = extractor.subtrahend_sigma();
  p.alongEdgeSmoothingSigma = extractor.along_edge_smoothing_sigma();
  p.acrossEdgeSmoothingSigma = extractor.across_edge_smoothing_sigma();
  p.normalizedWidth = extractor.normalized_width();
  p.normalizedHeight = extractor.normalized_height();
  if (kind == KIND_GV || kind == KIND_GVB || kind == KIND_CV) {
    // The parser drops enum values outside 0..1, so a present value is in
    // range; the check stays for messages built in code.
    if (extractor.has_resize_method()) {
      p.resizeMethod = static_cast<int>(extractor.resize_method());
      if (p.resizeMethod != 0 && p.resizeMethod != 1) return IMG_E_ARGUMENT;
    }
    // KIND_GVB never takes a border width, so it keeps the default 0.
    if (kind != KIND_GVB && extractor.has_border_width()) p.borderWidth = extractor.border_width();
  }
  // A grid must have at least one cell: negative sizes could multiply to the
  // network's input size and pass the recogniser's size check.
  if (p.gridSizeX < 1 || p.gridSizeY < 1) return IMG_E_ARGUMENT;
  *params = p;
  return IMG_OK;
}

// Example: a 6x6 grid with w = 1 reserves 2*1*(6+6-2) = 20 values, with rows 0 and 5 giving 6 each
// and rows 1..4 giving 2 each. After sorting, index (20 + 1) / 2 = 10 is returned. The w < W/2 and
// w < H/2 test keeps the ring from taking any row or column twice.
float GridBorderMedian(const BixImg* grid, int w) {
  const int W = grid->width;
  const int H = grid->height;
  std::vector<float> values;
  auto row = [grid](int y) {
    // Rows are addressed by byte stride, widened to 64 bits before the multiply so a large y *
    // stride does not overflow int.
    return reinterpret_cast<const float*>(static_cast<const uint8_t*>(grid->pixels) +
                                          static_cast<int64_t>(y) * grid->stride);
  };
  if (w >= 0 && w < W / 2 && w < H / 2) {
    values.reserve(static_cast<std::size_t>(2) * w * (W + H - 2 * w));
    for (int y = 0; y < H; ++y) {
      const float* r = row(y);
      if (y < w || y >= H - w) {
        values.insert(values.end(), r, r + W);
      } else {
        values.insert(values.end(), r, r + w);
        values.insert(values.end(), r + W - w, r + W);
      }
    }
  } else {
    values.reserve(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y) values.insert(values.end(), row(y), row(y) + W);
  }
  // A grid at least 2 wide and high with w = 0 yields no values, as does an empty grid, and both
  // return 0.
  if (values.empty()) return 0.0f;
  std::sort(values.begin(), values.end());
  // Index (n + 1) / 2: the upper middle value for an even count. A single
  // value has no index 1; it is its own median.
  const std::size_t index = std::min((values.size() + 1) / 2, values.size() - 1);
  return values[index];
}

}  // namespace bixrectxt

FeatureComputingEngineInterface* CreateFeatureComputingEngine(
    const pb::Recognizer_FeatureExtractor& extractor) {
  bixrectxt::FeatureEngineParams params;
  // Any read failure gives null with nothing reported; otherwise the kind picks its engine's
  // Create and returns that result.
  if (bixrectxt::ReadFeatureEngineParams(extractor, &params) != IMG_OK) return nullptr;
  switch (params.type) {
    case bixrectxt::KIND_ST:
      return FeatureComputingEngine_ST::Create(params);
    case bixrectxt::KIND_GV:
      return FeatureComputingEngine_GV::Create(params);
    case bixrectxt::KIND_GVB:
      return FeatureComputingEngine_GVB::Create(params);
    case bixrectxt::KIND_PL:
      return FeatureComputingEngine_PL::Create(params);
    case bixrectxt::KIND_SST:
      return FeatureComputingEngine_SST::Create(params);
    case bixrectxt::KIND_SHVL:
      return FeatureComputingEngine_SHVL::Create(params);
    case bixrectxt::KIND_CV:
      return FeatureComputingEngine_CV::Create(params);
    default:
      return nullptr;
  }
}
