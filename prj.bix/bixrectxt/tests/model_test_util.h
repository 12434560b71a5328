// Helpers of the recogniser tests: hand-written protobuf wire bytes, for the
// encodings the generated setters cannot produce (out-of-range enums, unpacked
// floats, missing required fields), and small layer messages.
#ifndef BIXRECTXT_TESTS_MODEL_TEST_UTIL_H
#define BIXRECTXT_TESTS_MODEL_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recognizer.pb.h"

namespace wire {

inline std::string Varint(uint64_t value) {
  std::string out;
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value);
  return out;
}
inline std::string Key(int number, int wireType) { return Varint((uint64_t(number) << 3) | wireType); }
inline std::string VarintField(int number, uint64_t value) { return Key(number, 0) + Varint(value); }
inline std::string BytesField(int number, const std::string& data) {
  return Key(number, 2) + Varint(data.size()) + data;
}
inline std::string Float(float value) {
  std::string out(4, '\0');
  std::memcpy(&out[0], &value, 4);  // little-endian machine
  return out;
}

}  // namespace wire

// A fully connected layer with seeded random weights in -scale .. scale.
inline pb::Recognizer_NeuralNetworkLayer FullyConnected(const std::string& name, int inputs, int outputs,
                                                        std::mt19937* rng, float scale = 0.2f) {
  std::uniform_real_distribution<float> dist(-scale, scale);
  pb::Recognizer_NeuralNetworkLayer layer;
  layer.set_name(name);
  layer.set_type(pb::Recognizer_NeuralNetworkLayer::LAYER_FULLY_CONNECTED);
  layer.mutable_matrix_size()->set_width(inputs);
  layer.mutable_matrix_size()->set_height(outputs);
  for (int i = 0; i < inputs * outputs; ++i) layer.add_weights(dist(*rng));
  for (int i = 0; i < outputs; ++i) layer.add_biases(dist(*rng));
  return layer;
}

inline pb::Recognizer_NeuralNetworkLayer Neuron(const std::string& name, int activation) {
  pb::Recognizer_NeuralNetworkLayer layer;
  layer.set_name(name);
  layer.set_type(pb::Recognizer_NeuralNetworkLayer::LAYER_NEURON);
  layer.set_activation(static_cast<pb::Recognizer_NeuralNetworkLayer_Activation>(activation));
  return layer;
}

#endif  // BIXRECTXT_TESTS_MODEL_TEST_UTIL_H
