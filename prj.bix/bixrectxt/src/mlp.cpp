#include "mlp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>

#include "recognizer.pb.h"

namespace Perceptron {

namespace {

using LayerMessage = pb::Recognizer_NeuralNetworkLayer;

// tanh as 2 / (1 + exp(-2x)) - 1 in float, the form the trained models were
// run with; it differs from std::tanh in the last bits.
inline float Tanh(float x) {
  const float minusTwoX = -2.0f * x;
  const float e = std::exp(minusTwoX);
  return 2.0f / (1.0f + e) - 1.0f;
}

void SetAnySize(AbstractLayer* layer) {
  layer->inW = layer->inH = layer->outW = layer->outH = -1;
  layer->inChannels = layer->outChannels = -1;
}

}  // namespace

int LayerNeuron::Init(const LayerMessage& layer, const std::string&) {
  if (!layer.has_name()) return MLP_E_LAYER;
  name = layer.name();
  // An out-of-range activation never reaches here: the parser drops it and
  // the field reads as absent.
  if (!layer.has_activation()) return MLP_E_LAYER;
  activation = static_cast<int>(layer.activation());
  if (activation < TANH || activation > SOFTMAX) return MLP_E_LAYER;
  SetAnySize(this);
  return MLP_OK;
}

int LayerNeuron::Forward(Vector& v) const {
  switch (activation) {
    case TANH:
      for (float& x : v) x = Tanh(x);
      break;
    case TANH_NONNEGATIVE:
      for (float& x : v) x = std::max(Tanh(x), 0.0f);
      break;
    case IDENTITY:
      break;
    case EXP:
      for (float& x : v) x = std::exp(x);
      break;
    case LOG:
      for (float& x : v) x = std::log(x);
      break;
    case LOGISTIC:
      for (float& x : v) {
        const float e = std::exp(-x);
        x = 1.0f / (1.0f + e);
      }
      break;
    case GAUSSIAN:
      for (float& x : v) {
        const float minusSquare = -x * x;
        x = std::exp(minusSquare);
      }
      break;
    case RELU:
      for (float& x : v) x = x > 0.0f ? x : 0.0f;
      break;
    case SOFTMAX: {
      // The largest element is subtracted first: exp of inputs above about 88
      // overflows float, and inf / inf would give NaN. The quotients are the
      // same up to rounding.
      if (v.size() == 0) break;
      const float largest = v.maxCoeff();
      double sum = 0.0;
      for (float& x : v) {
        x = std::exp(x - largest);
        sum += x;
      }
      for (float& x : v) x = static_cast<float>(x / sum);
      break;
    }
    default:
      return MLP_E_LAYER;
  }
  return MLP_OK;
}

int LayerFullyConnected::Init(const LayerMessage& layer, const std::string&) {
  if (!layer.has_name()) return MLP_E_LAYER;
  name = layer.name();
  b = Eigen::Map<const Vector>(layer.biases().data(), layer.biases_size());
  if (!layer.has_matrix_size()) return MLP_E_LAYER;
  const int64_t rows = layer.matrix_size().height();
  const int64_t columns = layer.matrix_size().width();
  // Sizes that no allocation could satisfy are refused here rather than thrown
  // from the matrix constructor.
  if (rows < 0 || columns < 0 || rows * columns > std::numeric_limits<int32_t>::max()) {
    return MLP_E_LAYER;
  }
  // A shorter weight list would leave the matrix reading past the list.
  if (layer.weights_size() < rows * columns) {
    std::cerr << "Inconsistent layer: " << name << std::endl;
    return MLP_E_LAYER;
  }
  // The list holds W row by row, one row per output.
  W = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
      layer.weights().data(), rows, columns);
  if (rows != b.size()) {
    std::cerr << "Inconsistent layer: " << name << std::endl;
    return MLP_E_LAYER;
  }
  inW = static_cast<int>(columns);
  outW = static_cast<int>(rows);
  inH = outH = 1;
  inChannels = outChannels = 1;
  return MLP_OK;
}

int LayerFullyConnected::Forward(Vector& v) const {
  if (v.size() != W.cols()) return MLP_E_LAYER;
  v = W * v + b;
  return MLP_OK;
}

int Network::Build(const pb::Recognizer& model, const std::string& modelPath) {
  layerCount = model.layers_size();
  for (const LayerMessage& message : model.layers()) {
    if (!message.has_type()) return MLP_E_LAYER;
    std::unique_ptr<AbstractLayer> layer;
    switch (message.type()) {
      case LayerMessage::LAYER_FULLY_CONNECTED:
        layer = std::make_unique<LayerFullyConnected>();
        break;
      case LayerMessage::LAYER_NEURON:
        layer = std::make_unique<LayerNeuron>();
        break;
      default:
        // Convolution and pooling layers are not available yet.
        return MLP_E_LAYER;
    }
    layers.push_back(std::move(layer));
    const int status = layers.back()->Init(message, modelPath);
    if (status < 0) return status;
  }
  if (layers.empty()) return MLP_E_NETWORK;

  int current = -1;
  int largest = -2;
  for (std::size_t j = 0; j < layers.size(); ++j) {
    AbstractLayer& layer = *layers[j];
    if (current == -1) {
      current = layer.GetOutputSize();
    } else if (layer.GetInputSize() != -1) {
      if (layer.GetInputSize() != current) {
        std::cerr << "Inconsistency between layers " << layers[j - 1]->name << " and " << layer.name
                  << std::endl;
        return MLP_E_NETWORK;
      }
      current = layer.GetOutputSize();
    } else {
      // An any-size layer after another layer takes over its output geometry.
      const AbstractLayer& previous = *layers[j - 1];
      layer.inW = layer.outW = previous.outW;
      layer.inH = layer.outH = previous.outH;
      layer.inChannels = layer.outChannels = previous.outChannels;
    }
    largest = std::max(largest, current);
  }
  if (largest < 0) return MLP_E_NETWORK;
  inputSize = layers.front()->GetInputSize();
  outputSize = current;
  maxSize = largest;
  return MLP_OK;
}

int Network::Forward(const Vector& in, Vector* out) const {
  // A network that starts with an any-size layer (inputSize -1) takes any input;
  // a later layer then checks the size it needs.
  if (out == nullptr || layers.empty() || (inputSize >= 0 && in.size() != inputSize)) return MLP_E_LAYER;
  Vector work = in;
  for (const auto& layer : layers) {
    const int status = layer->Forward(work);
    if (status < 0) return status;
  }
  *out = std::move(work);
  return MLP_OK;
}

}  // namespace Perceptron
