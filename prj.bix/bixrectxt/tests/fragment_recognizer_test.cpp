// The fragment recogniser's C interface, its build checks, the output
// interpreter and the feature vectorisation, over a stand-in feature engine
// whose grid is a known function of the rectangle.
#include "fragment_recognizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "bixrectxt.h"
#include "model_test_util.h"

namespace {

using Extractor = pb::Recognizer_FeatureExtractor;

// Grid value at (x, y, c) for a rectangle: distinct for every cell and
// rectangle, and small enough to keep tanh away from saturation.
float StandInFeature(const FeatureRect& r, int x, int y, int c) {
  // Linear in every argument, so each cell differs; for rect {1, 2, 5, 7} at (0, 0, 1) it gives
  // 0.01 - 0.04 + 0.1 + 0.005 = 0.075.
  return 0.01f * r.x - 0.02f * r.y + 0.05f * x - 0.03f * y + 0.1f * c + 0.001f * r.width;
}

// Engine with no margin (GetInputRect returns the rectangle unchanged) whose layout comes from the
// grid sizes and border_width; it lets the recogniser tests predict every feature.
class StandInEngine : public FeatureComputingEngineInterface {
 public:
  class Session : public FeatureComputingSessionInterface {
   public:
    explicit Session(const BixImg& gridLayout) : layout(gridLayout) {}
    // Only checks for a float image with pixels and records that Prepare succeeded; the image
    // itself is not kept.
    int Prepare(const BixImg* image) override {
      if (!image || !image->pixels || ImgTypeOf(image) != TYP_REAL32) return IMG_E_ARGUMENT;
      prepared = true;
      return IMG_OK;
    }
    int Compute(const FeatureRect* rect, BixImg* grid) const override {
      // The layout check runs before the prepared check; both failures return IMG_E_ARGUMENT.
      if (!grid || !grid->pixels || ImgCompareLayouts(grid, &layout) != 0) return IMG_E_ARGUMENT;
      if (!prepared) return IMG_E_ARGUMENT;
      for (int y = 0; y < grid->height; ++y) {
        // Rows are addressed by stride, so the grid may be a view inside a wider image.
        float* row =
            reinterpret_cast<float*>(static_cast<uint8_t*>(grid->pixels) + int64_t(y) * grid->stride);
        for (int x = 0; x < grid->width; ++x)
          for (int c = 0; c < grid->channels; ++c)
            row[x * grid->channels + c] = StandInFeature(*rect, x, y, c);
      }
      return IMG_OK;
    }

   private:
    BixImg layout;
    bool prepared = false;
  };

  explicit StandInEngine(const Extractor& e) {
    ImgSetup(&layout, e.grid_size_x(), e.grid_size_y(), e.has_border_width() ? e.border_width() : 1,
             TYP_REAL32, 0, 0);
  }
  FeatureRect* GetInputRect(FeatureRect* out, const FeatureRect* in) const override {
    *out = *in;
    return out;
  }
  BixImg* GetOutputLayout(BixImg* out) const override {
    *out = layout;
    return out;
  }
  // The caller owns the returned session; each session starts unprepared.
  FeatureComputingSessionInterface* CreateSession() const override { return new Session(layout); }

  BixImg layout{};
};

// The stand-in reads its channel count from border_width, so that a model can
// ask for a multi-channel grid.
FeatureComputingEngineInterface* MakeStandIn(const Extractor& e) { return new StandInEngine(e); }
// Factory that makes no engine, so that Build's failure path can be tested.
FeatureComputingEngineInterface* MakeNothing(const Extractor&) { return nullptr; }

// A GV extractor over a gridW x gridH grid with the given channel count, then fc0 (all grid values
// to 6 outputs), a neuron layer, fc1 (6 to one output per alphabet character) and another neuron
// layer.
pb::Recognizer Model(int gridW, int gridH, int channels, const std::string& alphabet, std::mt19937* rng) {
  pb::Recognizer model;
  Extractor* e = model.mutable_feature_extractor();
  e->set_type(Extractor::FEATURE_GV);
  e->set_grid_size_x(gridW);
  e->set_grid_size_y(gridH);
  e->set_presmoothing_sigma_x(1);
  e->set_presmoothing_sigma_y(1);
  e->set_border_width(channels);
  model.set_alphabet(alphabet);
  // Network input count equals grid cells times channels; for Model(3, 2, 2, ...) that is 12.
  const int inputs = gridW * gridH * channels;
  *model.add_layers() = FullyConnected("fc0", inputs, 6, rng, 0.5f);
  *model.add_layers() = Neuron("fc0_neuron", 0);
  *model.add_layers() = FullyConnected("fc1", 6, static_cast<int>(alphabet.size()), rng, 1.0f);
  *model.add_layers() = Neuron("fc1_neuron", 2);
  return model;
}

TEST(OutputInterpreter, EqualCharactersShareAClass) {
  struct Case {
    std::string alphabet;
    std::vector<int32_t> classes;
    int count;
  } cases[] = {
      {"0120", {0, 1, 2, 0}, 3},
      {"012", {0, 1, 2}, 3},
      {"aaaa", {0, 0, 0, 0}, 1},
      {"\xe9"
       "a\xe9",
       {0, 1, 0},
       2},
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    OutputInterpreter interpreter(c.alphabet);
    EXPECT_EQ(interpreter.Build(), 0);
    EXPECT_EQ(interpreter.classOfOutput, c.classes) << c.alphabet;
    EXPECT_EQ(interpreter.classCount, c.count) << c.alphabet;
  }
}

TEST(FragmentRecognizer, BuildChecks) {
  std::mt19937 rng(11);
  struct Case {
    const char* what;
    pb::Recognizer model;
    FragmentRecognizer::EngineFactory factory;
    int code;
    int mode;
  };
  pb::Recognizer alphabetTooLong = Model(3, 2, 1, "012", &rng);
  // The network still ends in 3 outputs, but the alphabet now asks for 4.
  alphabetTooLong.set_alphabet("0123");
  pb::Recognizer gridTooSmall = Model(3, 2, 1, "012", &rng);
  // A 3 x 1 grid gives 3 features, fewer than fc0's 6 inputs.
  gridTooSmall.mutable_feature_extractor()->set_grid_size_y(1);
  pb::Recognizer planes = Model(3, 2, 2, "01", &rng);
  // Per the case labels, the model's channel-planes value becomes the recogniser's mode 1, and
  // interleaved becomes mode 0.
  planes.set_vectorization_mode(pb::Recognizer::VECTORIZE_CHANNEL_PLANES);
  pb::Recognizer interleaved = Model(3, 2, 2, "01", &rng);
  interleaved.set_vectorization_mode(pb::Recognizer::VECTORIZE_INTERLEAVED);
  pb::Recognizer badNetwork = Model(3, 2, 1, "012", &rng);
  // fc1 now expects 5 inputs with 15 weights, which does not match fc0's 6 outputs; Build returns
  // the network's own code, -4, unchanged.
  badNetwork.mutable_layers(2)->mutable_matrix_size()->set_width(5);
  badNetwork.mutable_layers(2)->mutable_weights()->Truncate(5 * 3);
  pb::Recognizer noExtractor = Model(3, 2, 1, "012", &rng);
  noExtractor.clear_feature_extractor();
  pb::Recognizer noAlphabet = Model(3, 2, 1, "012", &rng);
  noAlphabet.clear_alphabet();

  const Case cases[] = {
      {"fits", Model(3, 2, 1, "012", &rng), MakeStandIn, 0, 0},
      {"channel planes when the mode is present with 0", planes, MakeStandIn, 0, 1},
      {"interleaved when present with 1", interleaved, MakeStandIn, 0, 0},
      {"no extractor", noExtractor, MakeStandIn, -1, 0},
      {"no engine", Model(3, 2, 1, "012", &rng), MakeNothing, -1, 0},
      {"network code passes through", badNetwork, MakeStandIn, -4, 0},
      {"no alphabet", noAlphabet, MakeStandIn, -1, 0},
      {"alphabet longer than the output", alphabetTooLong, MakeStandIn, -1, 0},
      {"grid smaller than the input", gridTooSmall, MakeStandIn, -1, 0},
  };
  for (const Case& c : cases) {
    FragmentRecognizer recognizer;
    // Failed builds write diagnostics to stderr; capturing and discarding them keeps the test
    // output quiet.
    testing::internal::CaptureStderr();
    EXPECT_EQ(recognizer.Build(c.model, c.factory), c.code) << c.what;
    testing::internal::GetCapturedStderr();
    if (c.code == 0) {
      // The mode is only read after a successful Build; models without the field get 0, the
      // interleaved order.
      EXPECT_EQ(recognizer.vectorizationMode, c.mode) << c.what;
    }
  }
}

TEST(VectorizeFeatures, PixelOrderAndChannelPlanes) {
  const int W = 3, H = 2, C = 2;
  std::vector<float> pixels(W * H * C);
  // Each value equals its own interleaved index, so any reordering shows directly.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = float(i);  // (y * W + x) * C + c
  BixImg grid{};
  ASSERT_EQ(ImgWrap(&grid, pixels.data(), W, H, C, TYP_REAL32), IMG_OK);
  std::vector<float> out;
  ASSERT_EQ(VectorizeFeatures(&grid, &out, 0), 0);
  EXPECT_EQ(out, pixels);
  // Mode 1 lays out one plane per channel; for example out[1 * 6 + 0 * 3 + 1] = out[7] must hold
  // pixels[3], channel 1 of pixel (1, 0).
  ASSERT_EQ(VectorizeFeatures(&grid, &out, 1), 0);
  ASSERT_EQ(out.size(), pixels.size());
  for (int c = 0; c < C; ++c)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) EXPECT_EQ(out[c * W * H + y * W + x], pixels[(y * W + x) * C + c]);

  // One channel, read through a gapped and a bottom-up view: both orders are
  // the view's rows one after another.
  std::vector<float> wide(7 * 4);
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = float(i);  // y * 7 + x
  BixImg whole{}, gapped{}, bottomUp{};
  ASSERT_EQ(ImgWrap(&whole, wide.data(), 7, 4, 1, TYP_REAL32), IMG_OK);
  // A 5 x 3 region at (1, 1) of the 7-wide image, so its first value is 8.
  ASSERT_EQ(ImgViewRegion(&gapped, &whole, 1, 1, 5, 3, 1), IMG_OK);
  // The flipped view starts at the region's last row, so its first value is (3 - 0) * 7 + 1 = 22.
  ASSERT_EQ(ImgViewFlipped(&bottomUp, &gapped), IMG_OK);
  for (int mode : {0, 1}) {
    ASSERT_EQ(VectorizeFeatures(&gapped, &out, mode), 0);
    ASSERT_EQ(out.size(), 15u);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(out[y * 5 + x], float((y + 1) * 7 + x + 1)) << "mode " << mode;
    ASSERT_EQ(VectorizeFeatures(&bottomUp, &out, mode), 0);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(out[y * 5 + x], float((3 - y) * 7 + x + 1)) << "mode " << mode;
  }

  std::vector<uint8_t> bytes(6);
  BixImg byteGrid{};
  // The return code is not checked; only the 8-bit element type matters for the refusal below.
  ImgWrap(&byteGrid, bytes.data(), 3, 2, 1, TYP_UINT8);
  BixImg noPixels = grid;
  noPixels.pixels = nullptr;
  // An unknown mode and a non-float grid give -3; a grid without pixels and a null grid give -1.
  EXPECT_EQ(VectorizeFeatures(&grid, &out, 2), -3);
  EXPECT_EQ(VectorizeFeatures(&byteGrid, &out, 0), -3);
  EXPECT_EQ(VectorizeFeatures(&noPixels, &out, 0), -1);
  EXPECT_EQ(VectorizeFeatures(nullptr, &out, 0), -1);
}

// A recogniser built over the stand-in engine, with a session on a small page.
struct Rig {
  FragmentRecognizer* recognizer = nullptr;
  RecognizerSession* session = nullptr;
  // A 20 x 20 float page that every test rectangle falls inside.
  std::vector<float> page = std::vector<float>(20 * 20, 0.5f);
  BixImg image{};

  explicit Rig(const pb::Recognizer& model) {
    auto built = std::make_unique<FragmentRecognizer>();
    EXPECT_EQ(built->Build(model, MakeStandIn), 0);
    // After a successful Build, ownership passes to the C handle, which DestroyRecognizer frees.
    recognizer = built.release();
    EXPECT_EQ(CreateRecognizerSession(recognizer, &session), 0);
    // The image wraps the page vector, so the page has to live as long as the Rig.
    ImgWrap(&image, page.data(), 20, 20, 1, TYP_REAL32);
    EXPECT_EQ(SetSessionImage(session, &image), 0);
  }
  ~Rig() {
    // The session goes first, then the recogniser it was created from.
    EXPECT_EQ(DestroyRecognizerSession(&session), 0);
    EXPECT_EQ(DestroyRecognizer(&recognizer), 0);
  }
};

TEST(RecognizeRect, ScoresAreTheLargestOutputOfEachClass) {
  std::mt19937 rng(23);
  for (int mode : {0, 1}) {
    pb::Recognizer model = Model(3, 2, 2, "0120", &rng);
    if (mode == 1) model.set_vectorization_mode(pb::Recognizer::VECTORIZE_CHANNEL_PLANES);
    Rig rig(model);
    // "0120" has 3 distinct characters, hence 3 classes.
    ASSERT_EQ(GetRecognizerClassCount(rig.session), 3);
    RecognitionResults results{};
    // The results must hold exactly one item per class; RecognizerInterface checks that a wrong
    // count is refused.
    ASSERT_EQ(AllocRecognitionResults(&results, 3), 0);

    for (const FeatureRect rect : {FeatureRect{1, 2, 5, 7}, FeatureRect{0, 0, 20, 20}}) {
      ASSERT_EQ(RecognizeRect(&results, rect.x, rect.y, rect.width, rect.height, rig.session), 0);
      // The same chain by hand: stand-in grid, flattened in the model's order,
      // through the network.
      std::vector<float> features(3 * 2 * 2);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
          for (int c = 0; c < 2; ++c) {
            // Mode 0 interleaves the channels per pixel; mode 1 puts the 6 cells of channel 0
            // first, then those of channel 1.
            const std::size_t index = mode == 0 ? (y * 3 + x) * 2 + c : c * 6 + y * 3 + x;
            features[index] = StandInFeature(rect, x, y, c);
          }
      Perceptron::Vector out;
      ASSERT_EQ(rig.recognizer->network->Forward(
                    Eigen::Map<const Perceptron::Vector>(features.data(), features.size()), &out),
                0);
      // Class 0 owns outputs 0 and 3 (both '0') and takes the larger of them; each score is
      // floored at 0, so a class whose outputs are all negative scores 0.
      const double expected[3] = {std::max({0.0, double(out[0]), double(out[3])}),
                                  std::max(0.0, double(out[1])), std::max(0.0, double(out[2]))};
      // Labels are the character codes of '0', '1' and '2' in class order.
      const uint16_t labels[3] = {0x30, 0x31, 0x32};
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(results.items[c].label, labels[c]);
        EXPECT_EQ(results.items[c].score, expected[c]) << "mode " << mode << " class " << c;
      }
    }
    EXPECT_EQ(FreeRecognitionResults(&results), 0);
  }
}

TEST(RecognizeRect, NegativeOutputsScoreZeroAndLabelsSignExtend) {
  // One output per class, biases fixed so that the outputs are -2 and 3 for
  // any input; the second character has its high bit set.
  pb::Recognizer model;
  Extractor* e = model.mutable_feature_extractor();
  e->set_type(Extractor::FEATURE_GV);
  e->set_grid_size_x(2);
  e->set_grid_size_y(1);
  e->set_presmoothing_sigma_x(0);
  e->set_presmoothing_sigma_y(0);
  model.set_alphabet("A\xe9");
  auto* fc = model.add_layers();
  fc->set_name("fc");
  fc->set_type(pb::Recognizer_NeuralNetworkLayer::LAYER_FULLY_CONNECTED);
  fc->mutable_matrix_size()->set_width(2);
  fc->mutable_matrix_size()->set_height(2);
  // Zero weights make each output equal its bias: -2 and 3 whatever the input.
  for (int i = 0; i < 4; ++i) fc->add_weights(0.0f);
  fc->add_biases(-2.0f);
  fc->add_biases(3.0f);
  Rig rig(model);
  RecognitionResults results{};
  ASSERT_EQ(AllocRecognitionResults(&results, 2), 0);
  ASSERT_EQ(RecognizeRect(&results, 0, 0, 4, 4, rig.session), 0);
  EXPECT_EQ(results.items[0].label, 0x41);
  EXPECT_EQ(results.items[0].score, 0.0);
  // The byte 0xE9 is read as a signed char and widened, so the label comes out as 0xFFE9.
  EXPECT_EQ(results.items[1].label, 0xFFE9);
  EXPECT_EQ(results.items[1].score, 3.0);
  FreeRecognitionResults(&results);
}

TEST(RecognizerInterface, FailuresLeaveOutputsUntouched) {
  std::mt19937 rng(31);
  Rig rig(Model(3, 2, 1, "012", &rng));

  // Results of the wrong count: -1, items untouched.
  RecognitionResults two{};
  ASSERT_EQ(AllocRecognitionResults(&two, 2), 0);
  // Known values, so the test can see that the failed call leaves them alone.
  two.items[0] = {7, 0.25};
  two.items[1] = {8, 0.5};
  EXPECT_EQ(RecognizeRect(&two, 0, 0, 5, 5, rig.session), -1);
  EXPECT_EQ(two.items[0].label, 7);
  EXPECT_EQ(two.items[1].score, 0.5);
  FreeRecognitionResults(&two);

  RecognitionResults none{};
  EXPECT_EQ(AllocRecognitionResults(&none, 0), -1);
  // A refused allocation leaves items null.
  EXPECT_EQ(none.items, nullptr);
  EXPECT_EQ(AllocRecognitionResults(&none, -3), -1);
  EXPECT_EQ(AllocRecognitionResults(nullptr, 3), -1);
  EXPECT_EQ(FreeRecognitionResults(nullptr), -1);

  // A session whose engine made no session.
  RecognizerSession bare;
  // A session with a recogniser but no engine session; both calls report -7.
  bare.recognizer = rig.recognizer;
  RecognitionResults three{};
  ASSERT_EQ(AllocRecognitionResults(&three, 3), 0);
  EXPECT_EQ(RecognizeRect(&three, 0, 0, 5, 5, &bare), -7);
  EXPECT_EQ(SetSessionImage(&bare, &rig.image), -7);
  EXPECT_EQ(RecognizeRect(&three, 0, 0, 5, 5, nullptr), -1);
  EXPECT_EQ(RecognizeRect(nullptr, 0, 0, 5, 5, rig.session), -1);
  FreeRecognitionResults(&three);

  // Null handles and arguments.
  FragmentRecognizer* nullRecognizer = nullptr;
  RecognizerSession* nullSession = nullptr;
  EXPECT_EQ(DestroyRecognizer(&nullRecognizer), -1);
  EXPECT_EQ(DestroyRecognizer(nullptr), -1);
  EXPECT_EQ(DestroyRecognizerSession(&nullSession), -1);
  EXPECT_EQ(CreateRecognizerSession(nullptr, &nullSession), -1);
  // CreateRecognizerSession leaves its output null when it fails.
  EXPECT_EQ(nullSession, nullptr);
  EXPECT_EQ(GetRecognizerClassCount(nullptr), -1);
  EXPECT_EQ(SetSessionImage(nullptr, &rig.image), -1);
  EXPECT_EQ(SetSessionImage(rig.session, nullptr), -1);
  std::vector<uint8_t> bytes(16);
  BixImg bytePage{};
  ImgWrap(&bytePage, bytes.data(), 4, 4, 1, TYP_UINT8);
  // StandInEngine's Prepare refuses 8-bit pages, and its IMG_E_ARGUMENT comes through as -1.
  EXPECT_EQ(SetSessionImage(rig.session, &bytePage), -1);  // the engine's code
}

TEST(CreateRecognizer, RefusesBadBytesAndLeavesOutAlone) {
  // A non-null marker that is never dereferenced; it only shows whether any failing call wrote to
  // out.
  FragmentRecognizer* const sentinel = reinterpret_cast<FragmentRecognizer*>(0x1);
  FragmentRecognizer* out = sentinel;
  // Only field 3, the alphabet, is present, so the model lacks an extractor.
  const std::string incomplete = wire::BytesField(3, "012");  // no extractor
  const char garbage[] = "\xff\xff\xff\xff";
  EXPECT_EQ(CreateRecognizer(&out, incomplete.data(), int(incomplete.size())), -1);
  EXPECT_EQ(CreateRecognizer(&out, garbage, 4), -1);
  EXPECT_EQ(CreateRecognizer(&out, nullptr, 4), -1);
  // A negative byte count is refused like a null buffer.
  EXPECT_EQ(CreateRecognizer(&out, garbage, -1), -1);
  EXPECT_EQ(CreateRecognizer(nullptr, garbage, 4), -1);
  // A model that parses but whose engine lacks a parameter yields no
  // recogniser.
  std::mt19937 rng(2);
  pb::Recognizer model = Model(3, 2, 1, "012", &rng);
  // The model becomes a PL extractor with only minuend_sigma set, which, per the comment above,
  // leaves its engine short of a parameter.
  model.mutable_feature_extractor()->set_type(Extractor::FEATURE_PL);
  model.mutable_feature_extractor()->set_minuend_sigma(1);
  const std::string bytes = model.SerializeAsString();
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateRecognizer(&out, bytes.data(), int(bytes.size())), -1);
  // A failed parse writes nothing to the standard error stream.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // After every refusal, out still holds the marker.
  EXPECT_EQ(out, sentinel);
}

}  // namespace
