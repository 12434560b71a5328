// The perceptron: network build with size chaining, the fully connected and
// activation layers, and the model-consistency messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mlp.h"
#include "model_test_util.h"

namespace {

using Perceptron::Network;
using Perceptron::Vector;

// tanh in float as the network forms it: 2 / (1 + exp(-2x)) - 1.
double ReferenceTanh(double x) {
  // Evaluated in float, in the same 2 / (1 + exp(-2x)) - 1 form, so differences from the network
  // stay within float rounding.
  const float e = std::exp(static_cast<float>(-2.0f * static_cast<float>(x)));
  return 2.0f / (1.0f + e) - 1.0f;
}

// Sizes 143 -> 100 -> 50 -> 3, with activation 0 after the first two layers and activation 1 after
// the last. Activation 1 clips negatives to zero, which is why every output is checked to be at
// least 0.
pb::Recognizer OrientationLikeModel(std::mt19937* rng) {
  pb::Recognizer model;
  *model.add_layers() = FullyConnected("fc0", 143, 100, rng);
  *model.add_layers() = Neuron("fc0_neuron", 0);
  *model.add_layers() = FullyConnected("fc1", 100, 50, rng);
  *model.add_layers() = Neuron("fc1_neuron", 0);
  *model.add_layers() = FullyConnected("fc2", 50, 3, rng);
  *model.add_layers() = Neuron("fc2_neuron", 1);
  return model;
}

// A naive double loop over the model's layers.
std::vector<double> ReferenceForward(const pb::Recognizer& model, std::vector<double> v) {
  for (const auto& layer : model.layers()) {
    if (layer.type() == 0) {
      const int rows = layer.matrix_size().height(), columns = layer.matrix_size().width();
      std::vector<double> out(rows);
      for (int i = 0; i < rows; ++i) {
        double sum = layer.biases(i);
        for (int j = 0; j < columns; ++j) sum += double(layer.weights(i * columns + j)) * v[j];
        out[i] = sum;
      }
      v = out;
    } else {
      for (double& x : v) {
        x = ReferenceTanh(x);
        if (layer.activation() == 1 && x < 0) x = 0;
      }
    }
  }
  return v;
}

TEST(Network, OrientationLayoutBuildsAndMatchesAReferenceLoop) {
  std::mt19937 rng(7);
  const pb::Recognizer model = OrientationLikeModel(&rng);
  Network network;
  ASSERT_EQ(network.Build(model, ""), 0);
  // Activation layers count as layers. The expected maxSize of 100 is below the input size of 143,
  // so the largest layer output sets it here.
  EXPECT_EQ(network.layerCount, 6);
  EXPECT_EQ(network.inputSize, 143);
  EXPECT_EQ(network.outputSize, 3);
  EXPECT_EQ(network.maxSize, 100);
  // The activation layers took over the geometry of the layer before them.
  EXPECT_EQ(network.layers[1]->GetInputSize(), 100);
  EXPECT_EQ(network.layers[5]->GetOutputSize(), 3);

  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (int trial = 0; trial < 5; ++trial) {
    Vector in(143);
    std::vector<double> reference(143);
    // The same float samples go to the network and, widened to double, to the reference.
    for (int i = 0; i < 143; ++i) reference[i] = in[i] = dist(rng);
    Vector out;
    ASSERT_EQ(network.Forward(in, &out), 0);
    const std::vector<double> expected = ReferenceForward(model, reference);
    ASSERT_EQ(out.size(), 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(out[i], expected[i], 1e-5) << "output " << i;
      EXPECT_GE(out[i], 0.0f);
    }
  }
  // 142 inputs do not match the first layer's 143, so Forward fails.
  Vector wrongSize(142), out;
  EXPECT_EQ(network.Forward(wrongSize, &out), -1);
}

// Problems between or across layers (empty list, sizes that do not chain, no sized layer) give -4.
// A problem inside a single layer gives -1. Only some of these write a message.
TEST(Network, BuildFailuresAndTheirMessages) {
  std::mt19937 rng(3);
  struct Case {
    const char* what;
    std::vector<pb::Recognizer_NeuralNetworkLayer> layers;
    int code;
    std::string message;
  };
  auto noType = Neuron("n", 0);
  noType.clear_type();
  auto noActivation = Neuron("n", 0);
  noActivation.clear_activation();
  auto shortBiases = FullyConnected("fcb", 143, 100, &rng);
  shortBiases.mutable_biases()->RemoveLast();
  auto shortWeights = FullyConnected("fcw", 4, 3, &rng);
  shortWeights.mutable_weights()->RemoveLast();
  auto noMatrix = FullyConnected("fcm", 4, 3, &rng);
  noMatrix.clear_matrix_size();
  auto negative = FullyConnected("fcn", 4, 3, &rng);
  negative.mutable_matrix_size()->set_width(-4);
  // Activation 9 cannot be set in code; on the wire the parser drops it.
  pb::Recognizer_NeuralNetworkLayer activation9;
  // The parse succeeds even with the unknown value 9, and Build must still refuse the layer
  // without a message.
  const std::string bytes = wire::BytesField(1, "n9") + wire::VarintField(2, 1) + wire::VarintField(11, 9);
  ASSERT_TRUE(activation9.ParseFromString(bytes));
  auto convolution = Neuron("conv", 0);
  convolution.set_type(pb::Recognizer_NeuralNetworkLayer::LAYER_CONVOLUTION);

  const std::vector<Case> cases = {
      {"empty list", {}, -4, ""},
      {"sizes do not chain",
       {FullyConnected("fcA", 143, 100, &rng), FullyConnected("fcB", 99, 50, &rng)},
       -4,
       "Inconsistency between layers fcA and fcB\n"},
      {"bias count", {shortBiases}, -1, "Inconsistent layer: fcb\n"},
      {"weight list shorter than the matrix", {shortWeights}, -1, "Inconsistent layer: fcw\n"},
      {"no matrix size", {noMatrix}, -1, ""},
      {"negative matrix size", {negative}, -1, ""},
      {"activation 9", {activation9}, -1, ""},
      {"activation absent", {noActivation}, -1, ""},
      {"type absent", {noType}, -1, ""},
      {"convolution not available", {convolution}, -1, ""},
      {"only activation layers", {Neuron("a", 0), Neuron("b", 2)}, -4, ""},
  };
  for (const Case& c : cases) {
    pb::Recognizer model;
    // Each case builds a fresh model and network, so stderr holds only that Build's output.
    for (const auto& layer : c.layers) *model.add_layers() = layer;
    Network network;
    testing::internal::CaptureStderr();
    const int code = network.Build(model, "");
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
  }
}

// A leading activation layer has no size of its own, so inputSize stays -1 and the input length is
// checked only when the fully connected layer runs.
TEST(Network, LeadingActivationLayerIsUnchecked) {
  std::mt19937 rng(5);
  pb::Recognizer model;
  *model.add_layers() = Neuron("first", 2);
  *model.add_layers() = FullyConnected("fc", 4, 2, &rng);
  Network network;
  ASSERT_EQ(network.Build(model, ""), 0);
  EXPECT_EQ(network.inputSize, -1);
  EXPECT_EQ(network.outputSize, 2);
  Vector in = Vector::Ones(4), out;
  EXPECT_EQ(network.Forward(in, &out), 0);
  Vector wrong = Vector::Ones(5);
  EXPECT_EQ(network.Forward(wrong, &out), -1);  // the fully connected layer refuses it
}

// Runs a single activation layer in place over the values. Failed EXPECTs are reported, but the
// vector is still returned.
std::vector<float> Activate(int activation, const std::vector<float>& values) {
  Perceptron::LayerNeuron layer;
  EXPECT_EQ(layer.Init(Neuron("n", activation), ""), 0);
  Vector v = Eigen::Map<const Vector>(values.data(), values.size());
  EXPECT_EQ(layer.Forward(v), 0);
  return std::vector<float>(v.data(), v.data() + v.size());
}

// Activation 4 (log) is tested apart on positive inputs, since x holds values at or below zero.
// Activation 8 is tested in the softmax test.
TEST(LayerNeuron, Activations) {
  const std::vector<float> x = {-2.0f, -0.5f, 0.0f, 0.75f, 3.0f};
  struct Case {
    int activation;
    double (*f)(double);
  } cases[] = {
      {0, [](double v) { return ReferenceTanh(v); }},
      {1, [](double v) { return std::max(ReferenceTanh(v), 0.0); }},
      {2, [](double v) { return v; }},
      {3, [](double v) { return std::exp(v); }},
      {5, [](double v) { return 1.0 / (1.0 + std::exp(-v)); }},
      {6, [](double v) { return std::exp(-v * v); }},
      {7, [](double v) { return v > 0 ? v : 0.0; }},
  };
  for (const Case& c : cases) {
    const std::vector<float> y = Activate(c.activation, x);
    for (std::size_t i = 0; i < x.size(); ++i) {
      // The tolerance is relative above magnitude 1. For example, exp(3) is about 20.09, giving a
      // tolerance of about 2e-5.
      EXPECT_NEAR(y[i], c.f(x[i]), 1e-6 * std::max(1.0, std::fabs(c.f(x[i]))))
          << c.activation << " at " << x[i];
    }
  }
  // log of positive values; tanh saturates without NaN.
  EXPECT_NEAR(Activate(4, {1.0f, 2.0f})[1], std::log(2.0), 1e-6);
  // In float, exp(200) overflows to infinity, and 2 / (1 + inf) - 1 is exactly -1. At +100,
  // exp(-200) underflows to 0, giving exactly 1.
  const std::vector<float> far = Activate(0, {-100.0f, 100.0f});
  EXPECT_EQ(far[0], -1.0f);
  EXPECT_EQ(far[1], 1.0f);
}

// Equal inputs give 1/4 each even at 1000, where exp of the raw input would overflow a float. For
// 90, 91 and 89, the expected values use only the differences from the largest input: e^-1, 1 and
// e^-2 over their sum.
TEST(LayerNeuron, SoftmaxStaysFiniteForLargeInputs) {
  for (float value : {0.0f, 5.0f, 100.0f, 1000.0f}) {
    const std::vector<float> y = Activate(8, std::vector<float>(4, value));
    for (float p : y) EXPECT_FLOAT_EQ(p, 0.25f) << value;
  }
  const std::vector<float> y = Activate(8, {90.0f, 91.0f, 89.0f});
  const double e0 = std::exp(-1.0), e2 = std::exp(-2.0), sum = e0 + 1.0 + e2;
  EXPECT_NEAR(y[0], e0 / sum, 1e-6);
  EXPECT_NEAR(y[1], 1.0 / sum, 1e-6);
  EXPECT_NEAR(y[2], e2 / sum, 1e-6);
}

// Width is the input count and height the output count. Output i reads weights 3i to 3i + 2, so
// v[0] = 0.5 + 1 * 1 + 2 * 10 + 3 * 100 = 321.5.
TEST(LayerFullyConnected, ReadsWeightsRowByRow) {
  pb::Recognizer_NeuralNetworkLayer message;
  message.set_name("fc");
  message.set_type(pb::Recognizer_NeuralNetworkLayer::LAYER_FULLY_CONNECTED);
  message.mutable_matrix_size()->set_width(3);   // inputs
  message.mutable_matrix_size()->set_height(2);  // outputs
  for (float w : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) message.add_weights(w);
  message.add_biases(0.5f);
  message.add_biases(-1.0f);
  Perceptron::LayerFullyConnected layer;
  ASSERT_EQ(layer.Init(message, ""), 0);
  EXPECT_EQ(layer.GetInputSize(), 3);
  EXPECT_EQ(layer.GetOutputSize(), 2);
  Vector v(3);
  v << 1.0f, 10.0f, 100.0f;
  ASSERT_EQ(layer.Forward(v), 0);
  ASSERT_EQ(v.size(), 2);
  EXPECT_FLOAT_EQ(v[0], 0.5f + 1 + 20 + 300);
  EXPECT_FLOAT_EQ(v[1], -1.0f + 4 + 50 + 600);
}

}  // namespace
