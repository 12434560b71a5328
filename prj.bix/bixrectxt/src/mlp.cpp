#include "mlp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>

#include "bix_image.h"
#include "bix_ops.h"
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
  // The result is made in a vector of its own and then swapped in: Eigen
  // resizes a vector by freeing its buffer before it allocates the new one,
  // and a vector whose allocation failed keeps the freed buffer and frees it
  // again when it is destroyed. The sum is evaluated as the assignment to v
  // evaluated it, the product first.
  Vector result(W * v + b);
  v.swap(result);
  return MLP_OK;
}

namespace {

// The number of windows of one axis: the smallest n >= 1 with
// (n - 1) stride + window >= input + 2 pad, so the last window may reach past
// the padded input. -1 when the count leaves the int range.
int64_t WindowCount(int64_t input, int64_t pad, int64_t window, int64_t stride) {
  const int64_t span = input + 2 * pad - window;
  return span <= 0 ? 1 : 1 + (span + stride - 1) / stride;
}

// The geometry both windowed layers read: positive input sizes and windows,
// non-negative padding; an output that fits the int range. Anything else
// would size vectors negatively or overflow them.
bool WindowGeometryFits(int64_t inW, int64_t inH, int64_t channels, int64_t window, int64_t windowH,
                        int64_t padX, int64_t padY) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  return inW > 0 && inH > 0 && channels > 0 && window > 0 && windowH > 0 && padX >= 0 && padY >= 0 &&
         inW * inH <= kMax / channels && inW + 2 * padX <= kMax && inH + 2 * padY <= kMax;
}

// A -> B of the planar / pixel-interleaved orders: src is `rows` runs of
// `columns` floats, dst receives their transpose, through the image library.
int TransposeFloats(const float* src, float* dst, int rows, int columns) {
  BixImg in{}, out{};
  int r = ImgWrap(&in, const_cast<float*>(src), columns, rows, 1, TYP_REAL32);
  if (r == IMG_OK) r = ImgWrap(&out, dst, rows, columns, 1, TYP_REAL32);
  if (r == IMG_OK) r = ImgTranspose(&out, &in);
  return r;
}

}  // namespace

int LayerPooling::Init(const LayerMessage& layer, const std::string&) {
  if (!layer.has_name()) return MLP_E_LAYER;
  name = layer.name();
  if (!layer.has_channels() || !layer.has_padding() || !layer.has_stride() || !layer.has_input_size() ||
      !layer.has_window_size() || !layer.has_pooling_type())
    return MLP_E_LAYER;
  switch (layer.pooling_type()) {
    case LayerMessage::POOL_AVERAGE:
      kind = AVERAGE;
      break;
    case LayerMessage::POOL_MAXIMUM:
      kind = MAXIMUM;
      break;
    case LayerMessage::POOL_MINIMUM:
      kind = MINIMUM;
      break;
    default:
      return MLP_E_LAYER;
  }
  channelCount = layer.channels();
  padX = layer.padding().width();
  padY = layer.padding().height();
  strideX = layer.stride().width();
  strideY = layer.stride().height();
  inputWidth = layer.input_size().width();
  inputHeight = layer.input_size().height();
  windowWidth = layer.window_size().width();
  windowHeight = layer.window_size().height();
  if (strideX <= 0 || strideY <= 0) {
    std::cerr << "Wrong stride" << std::endl;
    return MLP_E_LAYER;
  }
  if (!WindowGeometryFits(inputWidth, inputHeight, channelCount, windowWidth, windowHeight, padX, padY))
    return MLP_E_LAYER;
  const int64_t ow = WindowCount(inputWidth, padX, windowWidth, strideX);
  const int64_t oh = WindowCount(inputHeight, padY, windowHeight, strideY);
  if (ow * oh > std::numeric_limits<int32_t>::max() / channelCount) return MLP_E_LAYER;
  outputWidth = int(ow);
  outputHeight = int(oh);
  inW = inputWidth;
  inH = inputHeight;
  outW = outputWidth;
  outH = outputHeight;
  inChannels = outChannels = channelCount;

  inputPlaneStart.resize(size_t(channelCount));
  outputPlaneStart.resize(size_t(channelCount));
  for (int c = 0; c < channelCount; ++c) {
    inputPlaneStart[size_t(c)] = c * inW * inH;
    outputPlaneStart[size_t(c)] = c * outW * outH;
  }
  auto clip = [](int64_t start, int64_t window, int64_t size, int* first, int* length) {
    const int64_t lo = std::max<int64_t>(start, 0);
    const int64_t hi = std::min<int64_t>(start + window, size);
    *first = int(lo);
    *length = int(hi - lo);  // 0 or less for a window wholly in the padding
  };
  windows.resize(size_t(outW) * size_t(outH));
  for (int oy = 0; oy < outH; ++oy)
    for (int ox = 0; ox < outW; ++ox) {
      Window& w = windows[size_t(oy) * size_t(outW) + size_t(ox)];
      clip(int64_t(ox) * strideX - padX, windowWidth, inW, &w.x, &w.width);
      clip(int64_t(oy) * strideY - padY, windowHeight, inH, &w.y, &w.height);
    }
  return MLP_OK;
}

int LayerPooling::Forward(Vector& v) const {
  if (v.size() != GetInputSize()) return MLP_E_LAYER;
  Vector out(GetOutputSize());
  const float fullWindow = float(windowWidth) * float(windowHeight);
  for (int c = 0; c < channelCount; ++c) {
    const float* plane = v.data() + inputPlaneStart[size_t(c)];
    float* target = out.data() + outputPlaneStart[size_t(c)];
    for (size_t i = 0; i < windows.size(); ++i) {
      const Window& w = windows[i];
      // A window wholly in the padding covers no input: 0 for every kind.
      const bool empty = w.width <= 0 || w.height <= 0;
      float value = 0.0f;
      if (kind == AVERAGE && !empty) {
        float sum = 0.0f;
        for (int y = w.y; y < w.y + w.height; ++y)
          for (int x = w.x; x < w.x + w.width; ++x) sum = float(double(sum) + double(plane[y * inW + x]));
        value = sum / fullWindow;
      } else if (kind == MAXIMUM && !empty) {
        value = plane[w.y * inW + w.x];
        for (int y = w.y; y < w.y + w.height; ++y)
          for (int x = w.x; x < w.x + w.width; ++x)
            if (double(plane[y * inW + x]) > double(value)) value = plane[y * inW + x];
      } else if (kind == MINIMUM && w.width >= 5 && w.height >= 5) {
        value = plane[w.y * inW + w.x];
        for (int y = w.y; y < w.y + w.height; ++y)
          for (int x = w.x; x < w.x + w.width; ++x)
            if (double(plane[y * inW + x]) < double(value)) value = plane[y * inW + x];
      }
      target[i] = value;
    }
  }
  v = std::move(out);
  return MLP_OK;
}

int LayerConvolution::Init(const LayerMessage& layer, const std::string&) {
  if (!layer.has_name()) return MLP_E_LAYER;
  name = layer.name();
  if (!layer.has_channels() || !layer.has_filter_count() || !layer.has_padding() || !layer.has_stride() ||
      !layer.has_input_size() || !layer.has_filter_size() || !layer.has_matrix_size())
    return MLP_E_LAYER;
  inputChannels = layer.channels();
  filterCount = layer.filter_count();
  padX = layer.padding().width();
  padY = layer.padding().height();
  strideX = layer.stride().width();
  strideY = layer.stride().height();
  inputWidth = layer.input_size().width();
  inputHeight = layer.input_size().height();
  filterWidth = layer.filter_size().width();
  filterHeight = layer.filter_size().height();

  const int64_t rows = layer.matrix_size().height();
  const int64_t columns = layer.matrix_size().width();
  if (rows < 0 || columns < 0 || rows * columns > std::numeric_limits<int32_t>::max()) return MLP_E_LAYER;
  // Lists shorter than the matrix or the filter count would be read past
  // their ends.
  if (layer.weights_size() < rows * columns) {
    std::cerr << "Inconsistent layer: " << name << std::endl;
    return MLP_E_LAYER;
  }
  if (rows != int64_t(filterWidth) * filterHeight * inputChannels) {
    std::cerr << "Wrong filter size" << std::endl;
    return MLP_E_LAYER;
  }
  if (columns != filterCount) {
    std::cerr << "Wrong filter count" << std::endl;
    return MLP_E_LAYER;
  }
  if (layer.biases_size() < filterCount) {
    std::cerr << "Inconsistent layer: " << name << std::endl;
    return MLP_E_LAYER;
  }
  if (strideX <= 0 || strideY <= 0) {
    std::cerr << "Wrong stride" << std::endl;
    return MLP_E_LAYER;
  }
  if (filterCount <= 0 ||
      !WindowGeometryFits(inputWidth, inputHeight, inputChannels, filterWidth, filterHeight, padX, padY))
    return MLP_E_LAYER;
  const int64_t ow = WindowCount(inputWidth, padX, filterWidth, strideX);
  const int64_t oh = WindowCount(inputHeight, padY, filterHeight, strideY);
  if (ow * oh > std::numeric_limits<int32_t>::max() / filterCount) return MLP_E_LAYER;
  inW = inputWidth;
  inH = inputHeight;
  inChannels = inputChannels;
  outW = int(ow);
  outH = int(oh);
  outChannels = filterCount;

  const auto W = Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
      layer.weights().data(), rows, columns);
  rowWeights.assign(size_t(filterHeight), Matrix(filterCount, filterWidth * inputChannels));
  for (int c = 0; c < inputChannels; ++c)
    for (int ky = 0; ky < filterHeight; ++ky)
      for (int kx = 0; kx < filterWidth; ++kx) {
        const int r = (c * filterHeight + ky) * filterWidth + kx;
        rowWeights[size_t(ky)].col(kx * inputChannels + c) = W.row(r).transpose();
      }
  bias = Eigen::Map<const Vector>(layer.biases().data(), filterCount);
  outputBias.resize(GetOutputSize());
  for (int f = 0; f < filterCount; ++f)
    outputBias.segment(int64_t(f) * outW * outH, int64_t(outW) * outH).setConstant(bias[f]);

  // Interior columns: x0 = ox strideX - padX >= 0 and x0 + filterW <= inW.
  interiorFirst = std::min(outW, (padX + strideX - 1) / strideX);
  const int64_t lastStart = int64_t(inW) - filterWidth + padX;
  interiorEnd = lastStart < 0 ? interiorFirst : int(std::min<int64_t>(outW, lastStart / strideX + 1));
  interiorEnd = std::max(interiorEnd, interiorFirst);
  return MLP_OK;
}

int LayerConvolution::Forward(Vector& v) const {
  if (v.size() != GetInputSize()) return MLP_E_LAYER;
  const int inC = inputChannels, F = filterCount;
  // Pixel-interleaved input: a filter row meets filterW inC consecutive values.
  Vector in(v.size());
  int r = TransposeFloats(v.data(), in.data(), inC, inW * inH);
  if (r != IMG_OK) return r;
  Vector work = Vector::Zero(GetOutputSize());  // interleaved: (oy outW + ox) F + f
  const int interiorCount = interiorEnd - interiorFirst;
  for (int oy = 0; oy < outH; ++oy) {
    for (int ky = 0; ky < filterHeight; ++ky) {
      const int y = oy * strideY - padY + ky;
      if (y < 0 || y >= inH) continue;
      const float* row = in.data() + int64_t(y) * inW * inC;
      const Matrix& M = rowWeights[size_t(ky)];
      if (interiorCount > 0) {
        // Column k of the window matrix starts k strideX inC values after the
        // first interior window: a strided view, no copy.
        const Eigen::Map<const Matrix, Eigen::Unaligned, Eigen::OuterStride<>> windowsIn(
            row + (int64_t(interiorFirst) * strideX - padX) * inC, filterWidth * inC, interiorCount,
            Eigen::OuterStride<>(int64_t(strideX) * inC));
        Eigen::Map<Matrix> target(work.data() + (int64_t(oy) * outW + interiorFirst) * F, F, interiorCount);
        target.noalias() += M * windowsIn;
      }
      for (int ox = 0; ox < outW; ++ox) {
        if (ox >= interiorFirst && ox < interiorEnd) continue;
        const int x0 = ox * strideX - padX;
        const int kxLo = std::max(0, -x0);
        const int kxHi = std::min(filterWidth, inW - x0);
        if (kxHi <= kxLo) continue;
        const int taps = (kxHi - kxLo) * inC;
        const Eigen::Map<const Vector> tapsIn(row + int64_t(x0 + kxLo) * inC, taps);
        Eigen::Map<Vector> target(work.data() + (int64_t(oy) * outW + ox) * F, F);
        target.noalias() += M.middleCols(int64_t(kxLo) * inC, taps) * tapsIn;
      }
    }
  }
  Vector out(work.size());
  r = TransposeFloats(work.data(), out.data(), outW * outH, F);
  if (r != IMG_OK) return r;
  // Made apart and swapped in, as in the fully connected layer: v is never
  // resized.
  Vector result(out + outputBias);
  v.swap(result);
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
      case LayerMessage::LAYER_CONVOLUTION:
        layer = std::make_unique<LayerConvolution>();
        break;
      case LayerMessage::LAYER_POOLING:
        layer = std::make_unique<LayerPooling>();
        break;
      default:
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
