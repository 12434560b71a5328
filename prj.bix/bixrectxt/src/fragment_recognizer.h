// The fragment recogniser's classes behind the C interface of bixrectxt.h: a
// feature engine, the perceptron and the interpreter that folds the network's
// outputs into the alphabet's classes.
#ifndef BIXRECTXT_FRAGMENT_RECOGNIZER_H
#define BIXRECTXT_FRAGMENT_RECOGNIZER_H

#include <memory>
#include <string>
#include <vector>

#include "bixrectxt.h"
#include "feature_engine.h"
#include "mlp.h"

namespace pb {
class Recognizer;
}

// Maps every network output to its class: one class per distinct alphabet
// character, numbered in order of first appearance (characters compared as
// bytes).
class OutputInterpreter {
 public:
  explicit OutputInterpreter(std::string alphabetText) : alphabet(std::move(alphabetText)) {}
  int Build();

  std::string alphabet;
  std::vector<int32_t> classOfOutput;
  int32_t classCount = -1;
};

class FragmentRecognizer {
 public:
  using EngineFactory = FeatureComputingEngineInterface* (*)(const pb::Recognizer_FeatureExtractor&);

  // Builds the engine (through the factory), the network and the interpreter
  // from the model and checks that their sizes fit: 0, -1, or the network
  // build's code.
  int Build(const pb::Recognizer& model, EngineFactory factory = CreateFeatureComputingEngine);

  std::unique_ptr<FeatureComputingEngineInterface> engine;
  std::unique_ptr<Perceptron::Network> network;
  std::unique_ptr<OutputInterpreter> interpreter;
  // 0: pixel after pixel with the channels interleaved; 1: channel after
  // channel.
  int32_t vectorizationMode = 0;
};

class RecognizerSession {
 public:
  // Classifies rect of the prepared page into results (one item per class).
  int Recognize(const FeatureRect* rect, RecognitionResults* results) const;

  FragmentRecognizer* recognizer = nullptr;  // not owned
  std::unique_ptr<FeatureComputingSessionInterface> session;
};

// Flattens a TYP_REAL32 grid of W x H pixels and C channels into *out: mode 0
// out[(y * W + x) * C + c], mode 1 out[c * W * H + y * W + x]. -1 for a null
// grid or one without pixels, -3 for another element type or mode.
int VectorizeFeatures(const BixImg* grid, std::vector<float>* out, int mode);

#endif  // BIXRECTXT_FRAGMENT_RECOGNIZER_H
