// The model message's encoding rules, the base64 decoder and the embedded
// model.
#include <gtest/gtest.h>

#include <thread>

#include "embedded_model.h"
#include "model_test_util.h"
#include "recognizer.pb.h"

namespace {

using bixrectxt::DecodeBase64;

// Starts the output with two bytes, so each case also checks that DecodeBase64 replaces what the
// vector held. If it appended instead, "TWFu" would come back as "xyMan".
std::string Decoded(const std::string& text) {
  std::vector<char> out{'x', 'y'};  // emptied first
  DecodeBase64(&out, text);
  return std::string(out.begin(), out.end());
}

TEST(DecodeBase64, Groups) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWFuTWFu", "ManMan"},
      {"TWE", "Ma"},     // a last group of three characters gives two bytes
      {"TQ", "M"},       // of two, one byte
      {"TWFuT", "Man"},  // of one, none
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      // Nothing behind the first '=' is read, alphabet characters included.
      {"TQ==TWFu", "M"},
      {"TWFu=TWFu", "Man"},
      {"=TWFu", ""},
      {"////", std::string("\xff\xff\xff", 3)},
      {"AAAA", std::string(3, '\0')},
  };
  // Whole strings are compared, so a stray byte from a partial last group fails as surely as a
  // wrong byte. For example, "TWFuT" gives three bytes from its full group, and the lone 'T'
  // carries six bits, fewer than a byte.
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.text), c.bytes) << c.text;
}

// ParsePartialFromArray accepts a message with required fields missing, so IsInitialized is
// checked as well. ok is true only if both pass, and the message is returned either way.
pb::Recognizer ParseOrFail(const std::vector<char>& bytes, bool* ok) {
  pb::Recognizer model;
  *ok = model.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())) && model.IsInitialized();
  return model;
}

TEST(EmbeddedModel, DecodesToTheGreyValueNetwork) {
  const std::string text = bixrectxt::EmbeddedModelText();
  // 104748 characters are 26187 groups of four, or 78561 bytes. The two '=' take two bytes off,
  // which leaves the 78559 checked below.
  EXPECT_EQ(text.size(), 38000u + 38000u + 28748u);
  EXPECT_EQ(text.substr(text.size() - 2), "==");

  std::vector<char> bytes;
  bixrectxt::LoadEmbeddedModel(&bytes);
  ASSERT_EQ(bytes.size(), 78559u);
  bool ok = false;
  const pb::Recognizer model = ParseOrFail(bytes, &ok);
  ASSERT_TRUE(ok);

  // An 11 x 13 grid gives 143 features, the input width of fc0.
  const auto& extractor = model.feature_extractor();
  EXPECT_EQ(extractor.type(), 1);
  EXPECT_EQ(extractor.grid_size_x(), 11);
  EXPECT_EQ(extractor.grid_size_y(), 13);
  EXPECT_EQ(extractor.presmoothing_sigma_x(), 1.0f);
  EXPECT_EQ(extractor.presmoothing_sigma_y(), 1.0f);
  EXPECT_FALSE(extractor.has_border_width());
  EXPECT_FALSE(extractor.has_resize_method());
  EXPECT_FALSE(model.has_vectorization_mode());
  EXPECT_EQ(model.alphabet(), "012");

  // The fully connected layers (type 0) chain 143 -> 100 -> 50 -> 3, and 3 matches the three
  // letters of the alphabet. fc0 must carry 143 * 100 = 14300 weights. Activation -1 is never read
  // for type 0, and width and height are never read for neuron rows.
  struct Layer {
    const char* name;
    int type, width, height, activation;
  } expected[] = {{"fc0", 0, 143, 100, -1},   {"fc0_neuron", 1, 0, 0, 0}, {"fc1", 0, 100, 50, -1},
                  {"fc1_neuron", 1, 0, 0, 0}, {"fc2", 0, 50, 3, -1},      {"fc2_neuron", 1, 0, 0, 1}};
  ASSERT_EQ(model.layers_size(), 6);
  for (int i = 0; i < 6; ++i) {
    const auto& layer = model.layers(i);
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(layer.name(), expected[i].name);
    EXPECT_EQ(layer.type(), expected[i].type);
    if (expected[i].type == 0) {
      EXPECT_EQ(layer.matrix_size().width(), expected[i].width);
      EXPECT_EQ(layer.matrix_size().height(), expected[i].height);
      EXPECT_EQ(layer.weights_size(), expected[i].width * expected[i].height);
      EXPECT_EQ(layer.biases_size(), expected[i].height);
    } else {
      EXPECT_EQ(layer.activation(), expected[i].activation);
    }
  }
}

// Both threads may be the first caller. The full size and equal contents show that neither got a
// partly decoded model.
TEST(EmbeddedModel, ConcurrentFirstLoadsSeeOneCompleteModel) {
  std::vector<char> a, b;
  std::thread first([&] { bixrectxt::LoadEmbeddedModel(&a); });
  std::thread second([&] { bixrectxt::LoadEmbeddedModel(&b); });
  first.join();
  second.join();
  EXPECT_EQ(a.size(), 78559u);
  EXPECT_EQ(a, b);
}

// Extractor and alphabet as raw wire bytes.
std::string Extractor(int type) {
  // Writes only the type, grid_size_x = 11 and grid_size_y = 13, as raw varints. This lets the
  // type take values that the generated enum setter would refuse.
  return wire::VarintField(1, type) + wire::VarintField(2, 11) + wire::VarintField(3, 13);
}

// Same test as ParseOrFail, but it fills the caller's message.
bool Parses(const std::string& bytes, pb::Recognizer* model) {
  return model->ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size())) && model->IsInitialized();
}

// In proto2 an enum value out of range goes to the unknown fields, so a required enum sent as 7 or
// 4 counts as unset. The size message (field 12) carries only width, so its required height is
// missing. Field 99 is unknown and only skipped.
TEST(RecognizerMessage, RequiredFieldsAndEnumRanges) {
  const std::string alphabet = wire::BytesField(3, "012");
  const std::string layer = wire::BytesField(1, "fc") + wire::VarintField(2, 0);
  struct Case {
    const char* what;
    std::string bytes;
    bool parses;
  } cases[] = {
      {"complete", wire::BytesField(1, Extractor(1)) + alphabet, true},
      {"extractor type 7 is dropped, leaving type missing", wire::BytesField(1, Extractor(7)) + alphabet,
       false},
      {"no alphabet", wire::BytesField(1, Extractor(1)), false},
      {"no extractor", alphabet, false},
      {"layer without type",
       wire::BytesField(1, Extractor(1)) + alphabet + wire::BytesField(4, wire::BytesField(1, "x")), false},
      {"layer type 4 is dropped",
       wire::BytesField(1, Extractor(1)) + alphabet +
           wire::BytesField(4, wire::BytesField(1, "x") + wire::VarintField(2, 4)),
       false},
      {"size without height",
       wire::BytesField(1, Extractor(1)) + alphabet +
           wire::BytesField(4, layer + wire::BytesField(12, wire::VarintField(1, 3))),
       false},
      {"unknown field skipped", wire::BytesField(1, Extractor(1)) + alphabet + wire::VarintField(99, 5),
       true},
  };
  for (const Case& c : cases) {
    pb::Recognizer model;
    EXPECT_EQ(Parses(c.bytes, &model), c.parses) << c.what;
  }
}

// Weights (field 13) are written two ways: packed, as one length-delimited run of 4-byte floats,
// or unpacked, as one wire-type-5 key per float. A parser of repeated scalars must accept both.
TEST(RecognizerMessage, UnpackedWeightsParseLikePacked) {
  const float values[] = {0.5f, -1.25f, 3.0f, 1e-3f};
  std::string packedPayload, unpacked;
  for (float v : values) {
    packedPayload += wire::Float(v);
    unpacked += wire::Key(13, 5) + wire::Float(v);
  }
  const std::string head = wire::BytesField(1, "fc") + wire::VarintField(2, 0);
  const std::string prefix = wire::BytesField(1, Extractor(1)) + wire::BytesField(3, "0");
  pb::Recognizer packed, loose;
  ASSERT_TRUE(Parses(prefix + wire::BytesField(4, head + wire::BytesField(13, packedPayload)), &packed));
  ASSERT_TRUE(Parses(prefix + wire::BytesField(4, head + unpacked), &loose));
  ASSERT_EQ(loose.layers(0).weights_size(), 4);
  // Exact float equality holds because wire::Float copies the bits unchanged.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(loose.layers(0).weights(i), values[i]);
    EXPECT_EQ(packed.layers(0).weights(i), values[i]);
  }
  // The generated serializer writes the packed form.
  EXPECT_EQ(loose.SerializeAsString(), packed.SerializeAsString());
}

}  // namespace
