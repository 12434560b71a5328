// The recogniser's feed-forward network: layers built from the model's layer
// list, run in model order on a float vector.
#ifndef BIXRECTXT_MLP_H
#define BIXRECTXT_MLP_H

#include <Eigen/Core>
#include <memory>
#include <string>
#include <vector>

namespace pb {
class Recognizer;
class Recognizer_NeuralNetworkLayer;
}  // namespace pb

namespace Perceptron {

using Vector = Eigen::VectorXf;
using Matrix = Eigen::MatrixXf;

// Codes of the network build.
enum {
  MLP_OK = 0,
  MLP_E_LAYER = -1,    // a layer's parameters are missing or inconsistent
  MLP_E_NETWORK = -4,  // no layers, or the layers' sizes do not chain
};

// One layer. A layer whose six geometry fields are all -1 takes input of any
// size and gives output of the same size.
class AbstractLayer {
 public:
  virtual ~AbstractLayer() = default;
  // Reads the layer's parameters; 0, or -1 for a missing or inconsistent one.
  virtual int Init(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& modelPath) = 0;
  // Replaces v by the layer's output.
  virtual int Forward(Vector& v) const = 0;
  int GetInputSize() const { return inW * inH * inChannels; }
  int GetOutputSize() const { return outW * outH * outChannels; }

  int inW = 0, inH = 0, outW = 0, outH = 0, inChannels = 0, outChannels = 0;
  std::string name;
};

// Element-wise activation, any size.
class LayerNeuron : public AbstractLayer {
 public:
  enum Activation {
    TANH = 0,
    TANH_NONNEGATIVE = 1,
    IDENTITY = 2,
    EXP = 3,
    LOG = 4,
    LOGISTIC = 5,
    GAUSSIAN = 6,
    RELU = 7,
    SOFTMAX = 8,
  };
  int Init(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& modelPath) override;
  int Forward(Vector& v) const override;

  int activation = 0;
};

// v = W v + b, W with one row per output.
class LayerFullyConnected : public AbstractLayer {
 public:
  int Init(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& modelPath) override;
  int Forward(Vector& v) const override;

  Matrix W;
  Vector b;
};

// Pooling over windows of each channel plane (planar in, planar out): average
// (over the full window, so padding counts as zeros), maximum, or minimum
// (only over clipped windows of at least 5 x 5, else 0).
class LayerPooling : public AbstractLayer {
 public:
  enum Kind { AVERAGE = 1, MAXIMUM = 2, MINIMUM = 3 };
  int Init(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& modelPath) override;
  int Forward(Vector& v) const override;

  // A window clipped to the input plane; width or height 0 or less when it
  // lies wholly in the padding.
  struct Window {
    int x, y, width, height;
  };

  int channelCount = 0;
  int padX = 0, padY = 0, strideX = 0, strideY = 0;
  int inputWidth = 0, inputHeight = 0, windowWidth = 0, windowHeight = 0;
  int kind = AVERAGE;
  int outputWidth = 0, outputHeight = 0;
  std::vector<int> inputPlaneStart, outputPlaneStart;
  std::vector<Window> windows;  // per output position, row by row
};

// Convolution of an inputChannels-plane input with filterCount filters:
// out(f, oy, ox) = bias f + sum of W(r, f) in(c, y, x) over the taps inside the
// input, x = ox strideX - padX + kx, y = oy strideY - padY + ky,
// r = (c filterH + ky) filterW + kx. Taps outside the input count as zeros,
// also for the last windows that reach past the padded input.
class LayerConvolution : public AbstractLayer {
 public:
  int Init(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& modelPath) override;
  int Forward(Vector& v) const override;

  int inputChannels = 0, filterCount = 0;
  int padX = 0, padY = 0, strideX = 0, strideY = 0;
  int inputWidth = 0, inputHeight = 0, filterWidth = 0, filterHeight = 0;
  // Per filter row ky: filterCount x (filterW inputChannels), with
  // rowWeights[ky](f, kx inputChannels + c) = W(r, f), so that one filter row
  // meets a run of pixel-interleaved input values in one product.
  std::vector<Matrix> rowWeights;
  Vector bias;        // one per filter
  Vector outputBias;  // the whole output, each plane its filter's bias
  // Output columns whose windows lie wholly inside the input: one strided
  // product per filter row covers them; the others are border windows.
  int interiorFirst = 0, interiorEnd = 0;
};

class Network {
 public:
  // Builds the layers from the model; 0 or a negative code. Layer failures
  // give -1, an empty list or sizes that do not chain -4 (with a message on
  // the standard error stream for the latter). Called once.
  int Build(const pb::Recognizer& model, const std::string& modelPath);
  // Runs every layer in model order on a copy of in; out receives the last
  // layer's output (outputSize values). -1, with out untouched, before Build,
  // when in does not hold inputSize values (any size when inputSize is -1),
  // or when a layer refuses its input.
  int Forward(const Vector& in, Vector* out) const;

  int layerCount = 0;
  int inputSize = -1;
  int outputSize = -1;
  int maxSize = -1;
  std::vector<std::unique_ptr<AbstractLayer>> layers;
};

}  // namespace Perceptron

#endif  // BIXRECTXT_MLP_H
