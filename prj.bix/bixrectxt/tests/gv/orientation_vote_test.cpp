// The upside-down vote through the real recogniser, with models whose weights
// are all 0 so that the last layer's biases fix every component's three
// outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../model_test_util.h"
#include "bix_arith.h"
#include "bix_file.h"
#include "bix_ops.h"
#include "bixrectxt.h"
#include "embedded_model.h"
#include "orientation.h"
#include "recognizer.pb.h"

namespace {

// 11 x 13 grey-value grid -> 100 -> 50 -> 3, tanh everywhere, the outputs
// clamped at 0; every weight and bias 0 except the last layer's biases.
std::vector<char> FixedOutputModel(float b0, float b1, float b2) {
  pb::Recognizer model;
  auto* e = model.mutable_feature_extractor();
  e->set_type(pb::Recognizer_FeatureExtractor::FEATURE_GV);
  e->set_grid_size_x(11);
  e->set_grid_size_y(13);
  e->set_presmoothing_sigma_x(1);
  e->set_presmoothing_sigma_y(1);
  model.set_alphabet("012");
  const int sizes[] = {143, 100, 50, 3};
  for (int l = 0; l < 3; ++l) {
    auto* fc = model.add_layers();
    fc->set_name("fc" + std::to_string(l));
    fc->set_type(pb::Recognizer_NeuralNetworkLayer::LAYER_FULLY_CONNECTED);
    fc->mutable_matrix_size()->set_width(sizes[l]);
    fc->mutable_matrix_size()->set_height(sizes[l + 1]);
    for (int i = 0; i < sizes[l] * sizes[l + 1]; ++i) fc->add_weights(0.0f);
    for (int i = 0; i < sizes[l + 1]; ++i) fc->add_biases(l == 2 ? (i == 0 ? b0 : i == 1 ? b1 : b2) : 0.0f);
    *model.add_layers() = Neuron("act" + std::to_string(l), l == 2 ? 1 : 0);
  }
  std::string bytes;
  model.SerializeToString(&bytes);
  return std::vector<char>(bytes.begin(), bytes.end());
}

TEST(VoteUpsideDown, FixedOutputsDecideEveryComponentAlike) {
  BixImg bilevel{};
  ASSERT_EQ(ImgSetup(&bilevel, 120, 80, 1, TYP_UINT8, 0, 1), 0);
  const uint8_t white = 255;
  ASSERT_EQ(ImgFill(&bilevel, &white, 1), 0);
  std::vector<ComponentBox> boxes;
  for (int i = 0; i < 4; ++i) boxes.push_back(ComponentBox{5 + 25 * i, 10, 15, 20, 100});

  struct Case {
    const char* name;
    float b0, b1, b2;
    int votes[3];
    int before, after;
  };
  const Case cases[] = {
      {"upright", -1.0f, 0.5f, 0.2f, {0, 4, 0}, 1, 1},
      {"upside down", -1.0f, 0.2f, 0.5f, {0, 0, 4}, 1, 3},
      {"neither keeps the text direction", 0.8f, 0.2f, 0.1f, {4, 0, 0}, 1, 1},
      {"all outputs clamped to 0 vote upside down", -1.0f, -1.0f, -1.0f, {0, 0, 4}, 0, 2},
      {"the two best saturated vote upside down", -1.0f, 40.0f, 40.0f, {0, 0, 4}, 0, 2},
      {"s0 = s1 > s2 votes upright", 0.5f, 0.5f, 0.1f, {0, 4, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    Orient o{c.before, 17};
    int votes[3] = {-1, -1, -1};
    ASSERT_EQ(VoteUpsideDownWithModel(&o, boxes, &bilevel, FixedOutputModel(c.b0, c.b1, c.b2), votes), 0)
        << c.name;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(votes[k], c.votes[k]) << c.name << " class " << k;
    EXPECT_EQ(o.orientation, c.after) << c.name;
    EXPECT_EQ(o.confidence, 17) << c.name;
  }

  // A model of two classes cannot vote; a box outside the page fails in the
  // recogniser; both leave the record as it was.
  pb::Recognizer two;
  std::vector<char> bytes = FixedOutputModel(0, 0, 0);
  ASSERT_TRUE(two.ParseFromArray(bytes.data(), int(bytes.size())));
  two.set_alphabet("01");
  two.mutable_layers(4)->mutable_matrix_size()->set_height(2);
  two.mutable_layers(4)->mutable_weights()->Truncate(50 * 2);
  two.mutable_layers(4)->mutable_biases()->Truncate(2);
  std::string twoBytes;
  two.SerializeToString(&twoBytes);
  Orient o{1, 5};
  EXPECT_EQ(VoteUpsideDownWithModel(&o, boxes, &bilevel, std::vector<char>(twoBytes.begin(), twoBytes.end()),
                                    nullptr),
            IMG_E_ARGUMENT);
  std::vector<ComponentBox> outside{ComponentBox{110, 70, 20, 20, 1}};
  EXPECT_LT(VoteUpsideDownWithModel(&o, outside, &bilevel, FixedOutputModel(-1, -1, -1), nullptr), 0);
  EXPECT_EQ(o.orientation, 1);
  ImgFree(&bilevel);
}

// The upright 300 dpi magazine scan as 8-bit grey (0 ink, 255 paper) in
// *grey (empty on entry; the caller frees it).
bool LoadScan(BixImg* grey) {
  const std::string path = std::string(LANTERN_TESTDATA) + "/scans/feyn.tif";
  BixImg raw{};
  BixImgGuard rawGuard(&raw);
  if (ImgFileReadInfo(&raw, nullptr, path.c_str(), 0) != 0 || ImgAllocate(&raw, 16) != 0) return false;
  if (ImgFileLoad(&raw, path.c_str(), 0) != 0) return false;
  if (ImgSetup(grey, raw.width, raw.height, 1, TYP_UINT8, 0, 1) != 0) return false;
  return (raw.depth == 0 ? ImgUnpackBits(grey, &raw) : ImgCopy(grey, &raw)) == 0;
}

// The vote prepares the recogniser strip by strip; every box must get the
// class it gets on the whole page prepared at once. A gapped view of the top
// of a real scan, its character-sized components and boxes on its first and
// last rows and columns (where a strip ends with the page).
TEST(VoteUpsideDown, StripsVoteAsTheWholePage) {
  BixImg grey{};
  BixImgGuard greyGuard(&grey);
  ASSERT_TRUE(LoadScan(&grey));
  BixImg bilevel{};
  ASSERT_EQ(ImgViewRegion(&bilevel, &grey, 7, 301, grey.width - 11, 641, 1), 0);
  const uint8_t threshold = 128;
  ASSERT_EQ(ImgThreshold(&bilevel, &bilevel, &threshold, false), 0);
  const int minSize[2] = {11, 13}, maxSize[2] = {50, 50};
  std::vector<ComponentBox> boxes;
  ASSERT_EQ(FindComponentBoxes(&boxes, &bilevel, minSize, maxSize), 0);
  ASSERT_GT(boxes.size(), 100u);
  for (int x : {0, 400, 1500, bilevel.width - 30}) {
    boxes.push_back(ComponentBox{x, 0, 30, 20, 1});
    boxes.push_back(ComponentBox{x, bilevel.height - 17, 25, 17, 1});
  }

  std::vector<char> model;
  bixrectxt::LoadEmbeddedModel(&model);
  BixImg input{};
  ASSERT_EQ(ImgCloneLayoutWithType(&input, &bilevel, TYP_REAL32, 1), 0);
  BixImgGuard inputGuard(&input);
  ASSERT_EQ(ToRecognizerInput(&input, &bilevel), 0);
  FragmentRecognizer* recognizer = nullptr;
  RecognizerSession* session = nullptr;
  RecognitionResults results{nullptr, 0};
  ASSERT_EQ(CreateRecognizer(&recognizer, model.data(), int(model.size())), 0);
  ASSERT_EQ(CreateRecognizerSession(recognizer, &session), 0);
  ASSERT_EQ(SetSessionImage(session, &input), 0);
  ASSERT_EQ(AllocRecognitionResults(&results, 3), 0);
  int expected[3] = {0, 0, 0};
  for (const ComponentBox& b : boxes) {
    ASSERT_EQ(RecognizeRect(&results, b.x, b.y, b.width, b.height, session), 0);
    const int c = VoteClass(results.items[0].score, results.items[1].score, results.items[2].score);
    ++expected[c];
    // Alone, each box is a strip of its own, cut close around it.
    int alone[3] = {0, 0, 0};
    Orient o{0, 0};
    ASSERT_EQ(VoteUpsideDownWithModel(&o, {b}, &bilevel, model, alone), 0);
    EXPECT_EQ(alone[c], 1) << "box at " << b.x << ", " << b.y;
  }
  FreeRecognitionResults(&results);
  DestroyRecognizerSession(&session);
  DestroyRecognizer(&recognizer);
  int votes[3] = {0, 0, 0};
  Orient o{0, 0};
  ASSERT_EQ(VoteUpsideDownWithModel(&o, boxes, &bilevel, model, votes), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(votes[k], expected[k]) << "class " << k;
}

// The detector finds the components and votes on the grey page, turned but
// never thresholded into a page of its own; it must find what the
// thresholded page gives to FindComponentBoxes and the vote. Grey values on
// both sides of the threshold (127 ink, 128 paper), upright and turned.
TEST(DetectOrientationEvidence, VotesAsOnTheThresholdedPage) {
  BixImg scan{};
  BixImgGuard scanGuard(&scan);
  ASSERT_TRUE(LoadScan(&scan));
  BixImg grey{};
  ASSERT_EQ(ImgSetup(&grey, 901, 703, 1, TYP_UINT8, 0, 1), 0);
  BixImgGuard greyGuard(&grey);
  std::mt19937 rng(3);
  for (int y = 0; y < grey.height; ++y) {
    const uint8_t* in = static_cast<const uint8_t*>(scan.pixels) + int64_t(y + 300) * scan.stride + 200;
    uint8_t* out = static_cast<uint8_t*>(grey.pixels) + int64_t(y) * grey.stride;
    for (int x = 0; x < grey.width; ++x) {
      const int near = int(rng() % 4) == 0;
      out[x] = uint8_t(in[x] < 128 ? (near ? 127 : rng() % 128) : (near ? 128 : 128 + rng() % 128));
    }
  }
  std::vector<char> model;
  bixrectxt::LoadEmbeddedModel(&model);
  for (int direction : {0, 1}) {
    OrientEvidence evidence{};
    ASSERT_EQ(DetectOrientationEvidence(&evidence, &grey, 300, 300, direction), 0);
    BixImg bilevel{};
    ASSERT_EQ(ImgCloneLayout(&bilevel, &grey, 1), 0);
    BixImgGuard bilevelGuard(&bilevel);
    const uint8_t threshold = 128;
    ASSERT_EQ(ImgThreshold(&bilevel, &grey, &threshold, false), 0);
    ASSERT_EQ(TurnByOrientation(direction, &bilevel), 0);
    const int minSize[2] = {11, 13}, maxSize[2] = {50, 50};
    std::vector<ComponentBox> boxes;
    ASSERT_EQ(FindComponentBoxes(&boxes, &bilevel, minSize, maxSize), 0);
    ASSERT_GT(boxes.size(), 50u);
    Orient expected{direction, 0};
    int votes[3] = {0, 0, 0};
    ASSERT_EQ(VoteUpsideDownWithModel(&expected, boxes, &bilevel, model, votes), 0);
    EXPECT_EQ(evidence.components, int(boxes.size())) << "direction " << direction;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(evidence.votes[k], votes[k]) << "direction " << direction;
    EXPECT_EQ(evidence.result.orientation, expected.orientation) << "direction " << direction;
  }
}

}  // namespace
