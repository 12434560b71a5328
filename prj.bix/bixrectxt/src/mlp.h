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
