/*
 * Turns a serialized recognizer model into a feature engine, a perceptron network and an output
 * interpreter, and classifies rectangles of a page behind a C interface that returns 0 or a
 * negative code. CreateRecognizer parses and builds the model. CreateRecognizerSession binds a
 * session to it without owning it, so the recognizer must outlive its sessions. SetSessionImage
 * prepares the page, AllocRecognitionResults sizes the results to GetRecognizerClassCount, and
 * RecognizeRect computes the features of one rectangle, runs the network and folds the outputs
 * into one score per class.
 */
#include "fragment_recognizer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "recognizer.pb.h"

namespace {

// Codes returned by this file's own checks; negative codes from the engine session, the network
// and the image library are passed through unchanged.
enum RecognizerCode {
  REC_OK = 0,
  REC_E_ARGUMENT = -1,
  REC_E_ALLOC = -2,
  REC_E_UNSUPPORTED = -3,
  REC_E_FAILURE = -4,
  REC_E_NO_SESSION = -7,
};

// The alphabet byte sign-extended to 16 bits, as the labels have always been
// formed; ASCII characters keep their code.
uint16_t LabelOf(char c) { return static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(c))); }

}  // namespace

// Indexes by the unsigned byte, so characters above 127 get their own slots. For the alphabet
// "abca", classOfOutput becomes {0, 1, 2, 0} and classCount 3; an empty alphabet gives 0 classes.
int OutputInterpreter::Build() {
  classOfOutput.assign(alphabet.size(), 0);
  int firstClassOfByte[256];
  for (int& c : firstClassOfByte) c = -1;
  int count = 0;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    int& known = firstClassOfByte[static_cast<unsigned char>(alphabet[i])];
    if (known < 0) known = count++;
    classOfOutput[i] = known;
  }
  classCount = count;
  return 0;
}

int FragmentRecognizer::Build(const pb::Recognizer& model, EngineFactory factory) {
  if (!model.has_feature_extractor() || !factory) return REC_E_ARGUMENT;
  // The engine is built first because its output layout decides the size checks below.
  engine.reset(factory(model.feature_extractor()));
  if (!engine) return REC_E_ARGUMENT;

  network = std::make_unique<Perceptron::Network>();
  const int status = network->Build(model, std::string());
  if (status < 0) return status;

  if (!model.has_alphabet()) return REC_E_ARGUMENT;
  interpreter = std::make_unique<OutputInterpreter>(model.alphabet());
  interpreter->Build();

  // The message's mode 0 (channel planes) is the recogniser's mode 1; the
  // message's 1, or no mode at all, is the interleaved mode 0.
  vectorizationMode = model.has_vectorization_mode() && model.vectorization_mode() == 0 ? 1 : 0;

  BixImg layout{};
  engine->GetOutputLayout(&layout);
  // Computed in 64 bits so a large layout cannot overflow int before it is compared with the
  // network's input size.
  const int64_t features = static_cast<int64_t>(layout.width) * layout.height * layout.channels;
  if (features != network->inputSize) return REC_E_ARGUMENT;
  // One network output per alphabet character, which the interpreter's output-to-class map relies
  // on.
  if (static_cast<int64_t>(interpreter->alphabet.size()) != network->outputSize) return REC_E_ARGUMENT;
  return REC_OK;
}

int VectorizeFeatures(const BixImg* grid, std::vector<float>* out, int mode) {
  if (!grid || !grid->pixels || !out) return REC_E_ARGUMENT;
  if (ImgTypeOf(grid) != TYP_REAL32) return REC_E_UNSUPPORTED;
  if (mode != 0 && mode != 1) return REC_E_UNSUPPORTED;
  if (ImgCheck(grid) != 0) return REC_E_ARGUMENT;
  const int W = grid->width;
  const int H = grid->height;
  const int C = grid->channels;
  // With W=2, H=1, C=2, the value at x=1, c=0 lands at (0*2+1)*2+0 = 2 in mode 0 and at
  // (0*1+0)*2+1 = 1 in mode 1.
  out->resize(static_cast<std::size_t>(W) * H * C);
  float* o = out->data();
  if (C == 1) {
    // One channel: both orders are the rows one after another.
    for (int y = 0; y < H; ++y) {
      // Rows are addressed through the byte stride, so padded rows are read correctly; only W
      // floats of each row are copied.
      const uint8_t* row = static_cast<const uint8_t*>(grid->pixels) + static_cast<int64_t>(y) * grid->stride;
      std::memcpy(o + static_cast<std::size_t>(y) * W, row, sizeof(float) * static_cast<std::size_t>(W));
    }
    return REC_OK;
  }
  for (int y = 0; y < H; ++y) {
    const float* row = reinterpret_cast<const float*>(static_cast<const uint8_t*>(grid->pixels) +
                                                      static_cast<int64_t>(y) * grid->stride);
    for (int x = 0; x < W; ++x) {
      for (int c = 0; c < C; ++c) {
        const std::size_t index = mode == 0 ? (static_cast<std::size_t>(y) * W + x) * C + c
                                            : (static_cast<std::size_t>(c) * H + y) * W + x;
        o[index] = row[x * C + c];
      }
    }
  }
  return REC_OK;
}

int RecognizerSession::Recognize(const FeatureRect* rect, RecognitionResults* results) const {
  if (!results || !results->items || !rect || !recognizer || !recognizer->interpreter) return REC_E_ARGUMENT;
  const OutputInterpreter& interpreter = *recognizer->interpreter;
  // Items are indexed by class, so a results array of another size is refused rather than written
  // past its end.
  if (results->count != interpreter.classCount) return REC_E_ARGUMENT;
  if (!session) return REC_E_NO_SESSION;

  BixImg layout{};
  recognizer->engine->GetOutputLayout(&layout);
  BixImg grid{};
  // A grid that cannot be allocated is memory running out, as its callers
  // must tell it from a fragment that cannot be recognised.
  if (ImgCloneLayout(&grid, &layout, 1) != IMG_OK) return REC_E_ALLOC;
  // Frees the grid on every return path below.
  BixImgGuard gridGuard(&grid);

  int status = session->Compute(rect, &grid);
  if (status < 0) return status;
  std::vector<float> features;
  status = VectorizeFeatures(&grid, &features, recognizer->vectorizationMode);
  if (status < 0) return status;

  const Perceptron::Vector input = Eigen::Map<const Perceptron::Vector>(features.data(), features.size());
  Perceptron::Vector output;
  status = recognizer->network->Forward(input, &output);
  if (status < 0) return status;

  // A class's score is the largest of its outputs, and never below 0.
  RecognitionResult* items = results->items;
  // Scores start at 0, so a class whose outputs are all negative keeps 0. For "abca" with outputs
  // {0.2, 0.5, -0.1, 0.7}, class 0 gets 0.7, class 1 gets 0.5 and class 2 gets 0.
  for (int c = 0; c < results->count; ++c) items[c].score = 0.0;
  // Bounded by both sizes, so a shorter network output cannot be read past its end.
  for (std::size_t i = 0; i < interpreter.classOfOutput.size() && i < static_cast<std::size_t>(output.size());
       ++i) {
    RecognitionResult& item = items[interpreter.classOfOutput[i]];
    item.label = LabelOf(interpreter.alphabet[i]);
    const double value = output[static_cast<Eigen::Index>(i)];
    if (!(item.score > value)) item.score = value;
  }
  return REC_OK;
}

// ---- C interface: no exception leaves these functions -----------------------

int CreateRecognizer(FragmentRecognizer** out, const void* data, int size) {
  if (!out || !data || size < 0) return REC_E_ARGUMENT;
  try {
    // A partial parse plus the completeness test refuses the same messages as
    // a full parse, without the runtime logging the missing fields.
    pb::Recognizer model;
    if (!model.ParsePartialFromArray(data, size) || !model.IsInitialized()) return REC_E_ARGUMENT;
    auto recognizer = std::make_unique<FragmentRecognizer>();
    const int status = recognizer->Build(model);
    if (status < 0) return status;
    *out = recognizer.release();
    return REC_OK;
  } catch (const std::bad_alloc&) {
    return REC_E_ALLOC;
  } catch (...) {
    return REC_E_ARGUMENT;
  }
}

int DestroyRecognizer(FragmentRecognizer** handle) {
  if (!handle || !*handle) return REC_E_ARGUMENT;
  delete *handle;
  *handle = nullptr;
  return REC_OK;
}

int CreateRecognizerSession(FragmentRecognizer* recognizer, RecognizerSession** out) {
  if (!recognizer || !out || !recognizer->engine) return REC_E_ARGUMENT;
  try {
    auto session = std::make_unique<RecognizerSession>();
    session->recognizer = recognizer;
    // A null engine session is still stored; SetSessionImage and Recognize then report -7.
    session->session.reset(recognizer->engine->CreateSession());
    *out = session.release();
    return REC_OK;
  } catch (const std::bad_alloc&) {
    return REC_E_ALLOC;
  }
}

int DestroyRecognizerSession(RecognizerSession** handle) {
  if (!handle || !*handle) return REC_E_ARGUMENT;
  delete *handle;
  *handle = nullptr;
  return REC_OK;
}

int SetSessionImage(RecognizerSession* session, const BixImg* image) {
  if (!session || !image || !image->pixels) return REC_E_ARGUMENT;
  if (!session->session) return REC_E_NO_SESSION;
  try {
    return session->session->Prepare(image);
  } catch (const std::bad_alloc&) {
    return REC_E_ALLOC;
  }
}

int GetRecognizerClassCount(RecognizerSession* session) {
  if (!session || !session->recognizer || !session->recognizer->interpreter) return REC_E_ARGUMENT;
  return session->recognizer->interpreter->classCount;
}

int AllocRecognitionResults(RecognitionResults* results, int count) {
  if (!results || count <= 0) return REC_E_ARGUMENT;
  // Items are left uninitialised; Recognize writes the score of every class and the label of each
  // class that has an output.
  results->items = static_cast<RecognitionResult*>(std::malloc(sizeof(RecognitionResult) * count));
  if (!results->items) return REC_E_ALLOC;
  results->count = count;
  return REC_OK;
}

int RecognizeRect(RecognitionResults* results, int x, int y, int width, int height,
                  RecognizerSession* session) {
  if (!results || !session) return REC_E_ARGUMENT;
  // The rectangle is not range-checked here; the engine session's Compute receives it as given.
  const FeatureRect rect{x, y, width, height};
  try {
    return session->Recognize(&rect, results);
  } catch (const std::bad_alloc&) {
    // The network's work vectors could not be formed.
    return REC_E_ALLOC;
  }
}

int FreeRecognitionResults(RecognitionResults* results) {
  if (!results) return REC_E_ARGUMENT;
  // Releases items from AllocRecognitionResults; free accepts a null pointer.
  std::free(results->items);
  return REC_OK;
}
