// The perceptron's windowed layers: pooling and convolution against direct
// loops over the planar input, their output sizes, and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mlp.h"
#include "model_test_util.h"

namespace {

using Layer = pb::Recognizer_NeuralNetworkLayer;
using Perceptron::LayerConvolution;
using Perceptron::LayerPooling;
using Perceptron::Vector;

void SetSize(Layer::Size* size, int w, int h) {
  size->set_width(w);
  size->set_height(h);
}

// Builds a pooling layer message with a square window, and the same stride and padding on both
// axes. Only the fields set here are present, so each refusal case below clears or breaks exactly
// one of them.
Layer Pooling(int channels, int inW, int inH, int win, int stride, int pad, Layer::PoolingType kind) {
  Layer l;
  l.set_name("pool");
  l.set_type(Layer::LAYER_POOLING);
  l.set_channels(channels);
  SetSize(l.mutable_padding(), pad, pad);
  SetSize(l.mutable_stride(), stride, stride);
  SetSize(l.mutable_input_size(), inW, inH);
  SetSize(l.mutable_window_size(), win, win);
  l.set_pooling_type(kind);
  return l;
}

// Fields in the order the case tables list them: input width, height and channels, filter count,
// filter width and height, x and y stride, x and y padding, as Convolution below stores them.
struct ConvGeometry {
  int inW, inH, inC, filters, fW, fH, sX, sY, pX, pY;
};

// Draws every weight first and then the biases from the shared generator, so a given seed always
// yields the same message. The weight matrix has one column per filter and one row per filter tap.
// For example, {4, 4, 1, 1, 3, 3, ...} gives 9 rows, 9 weights and 1 bias.
Layer Convolution(const ConvGeometry& g, std::mt19937* rng) {
  std::uniform_real_distribution<float> dist(-1.f, 1.f);
  Layer l;
  l.set_name("conv");
  l.set_type(Layer::LAYER_CONVOLUTION);
  l.set_channels(g.inC);
  l.set_filter_count(g.filters);
  SetSize(l.mutable_padding(), g.pX, g.pY);
  SetSize(l.mutable_stride(), g.sX, g.sY);
  SetSize(l.mutable_input_size(), g.inW, g.inH);
  SetSize(l.mutable_filter_size(), g.fW, g.fH);
  // Taps per filter across all input channels. A 3 x 3 filter over 2 channels gives 18, which the
  // refusal cases below move away from on purpose.
  const int rows = g.fW * g.fH * g.inC;
  SetSize(l.mutable_matrix_size(), g.filters, rows);
  for (int i = 0; i < rows * g.filters; ++i) l.add_weights(dist(*rng));
  for (int f = 0; f < g.filters; ++f) l.add_biases(dist(*rng));
  return l;
}

// Uniform on [-2, 2), so average, maximum and minimum pooling each see both signs.
Vector Random(int n, std::mt19937* rng) {
  std::uniform_real_distribution<float> dist(-2.f, 2.f);
  Vector v(n);
  for (int i = 0; i < n; ++i) v[i] = dist(*rng);
  return v;
}

// Pooling by its definition: the window clipped to the plane, average over
// the full window size, minimum only over clipped windows of 5 x 5 or more.
std::vector<float> ReferencePooling(const Vector& v, int channels, int inW, int inH, int win, int stride,
                                    int pad, int kind, int outW, int outH) {
  // Output is channel-major, then row, then column, the same planar order as the input index c *
  // inW * inH + y * inW + x.
  std::vector<float> out;
  for (int c = 0; c < channels; ++c)
    for (int oy = 0; oy < outH; ++oy)
      for (int ox = 0; ox < outW; ++ox) {
        std::vector<float> values;
        // A window starts at o * stride - pad, so it can begin left of or above the plane and run
        // past its far edge. Only in-plane samples are gathered.
        for (int y = oy * stride - pad; y < oy * stride - pad + win; ++y)
          for (int x = ox * stride - pad; x < ox * stride - pad + win; ++x)
            if (x >= 0 && x < inW && y >= 0 && y < inH) values.push_back(v[c * inW * inH + y * inW + x]);
        // Clipped window extent. In the 7-wide case (window 3, stride 2, pad 1), at ox = 3 the
        // window starts at 5 and ends at min(8, 7), giving cw = 2.
        const int cw = std::min(ox * stride - pad + win, inW) - std::max(ox * stride - pad, 0);
        const int ch = std::min(oy * stride - pad + win, inH) - std::max(oy * stride - pad, 0);
        // Stays 0 when the window lies wholly in the padding (the pad-3 case), or for a minimum
        // over a clipped window under 5 on either axis.
        float r = 0;
        if (!values.empty()) {
          if (kind == Layer::POOL_AVERAGE) {
            float sum = 0;
            for (float x : values) sum += x;
            // Divides by the full window area, not the number of gathered samples, so out-of-plane
            // positions weigh in as zeros.
            r = sum / float(win * win);
          } else if (kind == Layer::POOL_MAXIMUM) {
            r = *std::max_element(values.begin(), values.end());
          } else if (cw >= 5 && ch >= 5) {
            r = *std::min_element(values.begin(), values.end());
          }
        }
        out.push_back(r);
      }
  return out;
}

// The expected sizes equal 1 + ceil((in + 2 * pad - win) / stride). For example, 6 high, pad 1,
// window 3, stride 2 gives 1 + ceil(5 / 2) = 4.
struct PoolCase {
  int channels, inW, inH, win, stride, pad;
  int outW, outH;
};

// Each geometry runs with all three kinds. The inputs come from one continuing generator stream,
// so every run pools different values.
TEST(LayerPooling, MatchesItsDefinitionForEveryKind) {
  const PoolCase cases[] = {
      {1, 5, 5, 2, 2, 0, 3, 3},   // last row and column windows are 1 wide
      {2, 7, 6, 3, 2, 1, 4, 4},   // padding and a window past the padded input
      {1, 9, 9, 5, 1, 0, 5, 5},   // minimum over full 5 x 5 windows
      {3, 11, 8, 6, 3, 2, 4, 3},  // clipped windows around 5 wide
      {1, 4, 4, 2, 1, 3, 9, 9},   // windows wholly in the padding
  };
  std::mt19937 rng(5);
  for (const PoolCase& c : cases) {
    for (auto kind : {Layer::POOL_AVERAGE, Layer::POOL_MAXIMUM, Layer::POOL_MINIMUM}) {
      SCOPED_TRACE(testing::Message() << c.inW << "x" << c.inH << " window " << c.win << " stride "
                                      << c.stride << " pad " << c.pad << " kind " << kind);
      LayerPooling layer;
      ASSERT_EQ(layer.Init(Pooling(c.channels, c.inW, c.inH, c.win, c.stride, c.pad, kind), ""), 0);
      EXPECT_EQ(layer.outW, c.outW);
      EXPECT_EQ(layer.outH, c.outH);
      EXPECT_EQ(layer.GetOutputSize(), c.outW * c.outH * c.channels);
      Vector v = Random(c.channels * c.inW * c.inH, &rng);
      const std::vector<float> want =
          ReferencePooling(v, c.channels, c.inW, c.inH, c.win, c.stride, c.pad, kind, c.outW, c.outH);
      // Forward replaces v in place with the layer's output, which is why v is compared with the
      // reference afterwards.
      ASSERT_EQ(layer.Forward(v), 0);
      ASSERT_EQ(v.size(), int64_t(want.size()));
      for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(v[int64_t(i)], want[i], 1e-5f) << "output " << i;
    }
  }
}

// A 6 x 6 plane with window 3 and stride 3 gives four 3 x 3 windows, all under the 5 x 5
// threshold. The minimum is therefore 0, not the input's -7.
TEST(LayerPooling, SmallMinimumWindowsGiveZero) {
  LayerPooling layer;
  ASSERT_EQ(layer.Init(Pooling(1, 6, 6, 3, 3, 0, Layer::POOL_MINIMUM), ""), 0);
  Vector v = Vector::Constant(36, -7.f);
  ASSERT_EQ(layer.Forward(v), 0);
  EXPECT_TRUE((v.array() == 0.f).all());
}

// Convolution by its definition: bias plus the taps inside the input.
std::vector<double> ReferenceConvolution(const Layer& l, const ConvGeometry& g, const Vector& v, int outW,
                                         int outH) {
  // The weight list is the matrix stored row by row with one column per filter: tap row r = (c *
  // fH + ky) * fW + kx, and filter f is at r * filters + f. Sums are kept in double so the
  // comparison measures only the layer's float rounding.
  std::vector<double> out;
  for (int f = 0; f < g.filters; ++f)
    for (int oy = 0; oy < outH; ++oy)
      for (int ox = 0; ox < outW; ++ox) {
        double sum = l.biases(f);
        for (int c = 0; c < g.inC; ++c)
          for (int ky = 0; ky < g.fH; ++ky)
            for (int kx = 0; kx < g.fW; ++kx) {
              const int x = ox * g.sX - g.pX + kx, y = oy * g.sY - g.pY + ky;
              // Skipped taps act as zero padding.
              if (x < 0 || x >= g.inW || y < 0 || y >= g.inH) continue;
              const int r = (c * g.fH + ky) * g.fW + kx;
              sum += double(l.weights(r * g.filters + f)) * v[c * g.inW * g.inH + y * g.inW + x];
            }
        out.push_back(sum);
      }
  return out;
}

TEST(LayerConvolution, AgreesWithADirectLoop) {
  const ConvGeometry cases[] = {
      {4, 4, 1, 1, 3, 3, 1, 1, 1, 1},  // every border kind on a small plane
      {7, 5, 3, 4, 3, 2, 2, 1, 1, 0},  // strided; the last column reaches past the padded input
      {9, 6, 2, 3, 5, 3, 3, 2, 2, 1},
      {3, 3, 2, 2, 5, 5, 1, 1, 1, 1},  // filter wider than the input: no interior window
      {16, 12, 1, 8, 3, 3, 1, 1, 0, 0},
      {6, 5, 2, 2, 3, 3, 2, 2, 0, 0},  // last window past the unpadded input on both axes
  };
  std::mt19937 rng(9);
  for (const ConvGeometry& g : cases) {
    SCOPED_TRACE(testing::Message() << g.inW << "x" << g.inH << "x" << g.inC << " filters " << g.filters
                                    << " " << g.fW << "x" << g.fH << " stride " << g.sX << "," << g.sY
                                    << " pad " << g.pX << "," << g.pY);
    const Layer message = Convolution(g, &rng);
    LayerConvolution layer;
    ASSERT_EQ(layer.Init(message, ""), 0);
    const int outW = layer.outW, outH = layer.outH;
    // Checks the rounded-up width. For 7 wide, pad 1, filter 3, stride 2: (7 + 2 - 3 + 1) / 2 = 3,
    // giving 4. For the 3-wide input with a 5-wide filter and pad 1, the numerator is 0, giving 1.
    // Height is only checked through the total size.
    EXPECT_EQ(outW, 1 + std::max(0, (g.inW + 2 * g.pX - g.fW + g.sX - 1) / g.sX));
    EXPECT_EQ(layer.GetOutputSize(), outW * outH * g.filters);
    Vector v = Random(g.inW * g.inH * g.inC, &rng);
    const std::vector<double> want = ReferenceConvolution(message, g, v, outW, outH);
    ASSERT_EQ(layer.Forward(v), 0);
    ASSERT_EQ(v.size(), int64_t(want.size()));
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(v[int64_t(i)], want[i], 1e-4) << "output " << i;
  }
}

// All weights are 1 and the bias is 0 over a two-channel 4 x 4 plane of ones, padded by 1. A
// corner window keeps 2 x 2 in-plane taps per channel, giving 8. Output 5, at (1, 1), keeps all 9
// taps per channel, giving 18.
TEST(LayerConvolution, CornersOfAPaddedThreeByThreeSumFourTaps) {
  ConvGeometry g{4, 4, 2, 1, 3, 3, 1, 1, 1, 1};
  std::mt19937 rng(1);
  Layer message = Convolution(g, &rng);
  for (int i = 0; i < message.weights_size(); ++i) message.set_weights(i, 1.f);
  message.set_biases(0, 0.f);
  LayerConvolution layer;
  ASSERT_EQ(layer.Init(message, ""), 0);
  Vector v = Vector::Ones(32);
  ASSERT_EQ(layer.Forward(v), 0);
  ASSERT_EQ(v.size(), 16);
  for (int corner : {0, 3, 12, 15}) EXPECT_EQ(v[corner], 8.f) << corner;  // 4 taps x 2 channels
  EXPECT_EQ(v[5], 18.f);                                                  // an interior window
}

struct RefusalCase {
  const char* name;
  void (*spoil)(Layer*);
  const char* message;  // on the standard error stream; "" for none
};

// Each spoil breaks a valid message. Init must return -1 and write exactly the listed text to
// standard error, with "" meaning nothing at all.
TEST(WindowedLayers, RefusalsAndTheirMessages) {
  std::mt19937 rng(3);
  const RefusalCase poolCases[] = {
      {"no window size", [](Layer* l) { l->clear_window_size(); }, ""},
      {"no pooling type", [](Layer* l) { l->clear_pooling_type(); }, ""},
      {"zero stride", [](Layer* l) { SetSize(l->mutable_stride(), 0, 1); }, "Wrong stride\n"},
      {"negative input size", [](Layer* l) { SetSize(l->mutable_input_size(), -5, 5); }, ""},
  };
  for (const RefusalCase& c : poolCases) {
    SCOPED_TRACE(c.name);
    Layer l = Pooling(1, 5, 5, 2, 2, 0, Layer::POOL_AVERAGE);
    c.spoil(&l);
    LayerPooling layer;
    testing::internal::CaptureStderr();
    EXPECT_EQ(layer.Init(l, ""), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  const RefusalCase convCases[] = {
      {"no filter count", [](Layer* l) { l->clear_filter_count(); }, ""},
      {"no matrix size", [](Layer* l) { l->clear_matrix_size(); }, ""},
      {"matrix rows not the filter taps", [](Layer* l) { SetSize(l->mutable_matrix_size(), 2, 17); },
       "Wrong filter size\n"},
      {"matrix columns not the filter count",
       [](Layer* l) {
         // With a filter count of 2, 18 rows matches the 3 x 3 x 2 taps but 3 columns does not.
         // The 18 added weights bring the list to 54 = 3 x 18, the size of the new matrix.
         SetSize(l->mutable_matrix_size(), 3, 18);
         for (int i = 0; i < 18; ++i) l->add_weights(0.f);
       },
       "Wrong filter count\n"},
      {"zero stride", [](Layer* l) { SetSize(l->mutable_stride(), 1, 0); }, "Wrong stride\n"},
      {"short weight list", [](Layer* l) { l->mutable_weights()->RemoveLast(); },
       "Inconsistent layer: conv\n"},
      {"short bias list", [](Layer* l) { l->mutable_biases()->RemoveLast(); }, "Inconsistent layer: conv\n"},
  };
  for (const RefusalCase& c : convCases) {
    SCOPED_TRACE(c.name);
    // 4 x 4 x 2 input, 2 filters of 3 x 3, stride 1, pad 1: 18 rows, 36 weights and 2 biases
    // before spoiling.
    Layer l = Convolution({4, 4, 2, 2, 3, 3, 1, 1, 1, 1}, &rng);
    c.spoil(&l);
    LayerConvolution layer;
    testing::internal::CaptureStderr();
    EXPECT_EQ(layer.Init(l, ""), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

// Convolution, activation, pooling and a fully connected layer chain their
// sizes; the any-size activation takes the convolution's geometry.
TEST(WindowedLayers, NetworkChainsThroughThem) {
  // The convolution keeps 11 x 13 and outputs 4 planes, 572 = 4 x 143 values, the largest in the
  // chain. Pooling 2 x 2 with stride 2 rounds up to 6 x 7 per plane, so the fully connected layer
  // takes 4 x 6 x 7 = 168 inputs.
  std::mt19937 rng(4);
  pb::Recognizer model;
  *model.add_layers() = Convolution({11, 13, 1, 4, 3, 3, 1, 1, 1, 1}, &rng);
  *model.add_layers() = Neuron("relu", 7);
  *model.add_layers() = Pooling(4, 11, 13, 2, 2, 0, Layer::POOL_MAXIMUM);
  *model.add_layers() = FullyConnected("fc", 4 * 6 * 7, 3, &rng);
  Perceptron::Network net;
  ASSERT_EQ(net.Build(model, ""), 0);
  // 11 x 13 x 1 input values.
  EXPECT_EQ(net.inputSize, 143);
  EXPECT_EQ(net.outputSize, 3);
  EXPECT_EQ(net.maxSize, 4 * 143);
  Vector out;
  ASSERT_EQ(net.Forward(Random(143, &rng), &out), 0);
  EXPECT_EQ(out.size(), 3);
}

}  // namespace
