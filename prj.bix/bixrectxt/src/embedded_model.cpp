#include "embedded_model.h"

#include <atomic>
#include <cstddef>

namespace bixrectxt {

// Generated at build time from embedded_model.b64.
extern const unsigned char kEmbeddedModelText[];
extern const std::size_t kEmbeddedModelTextSize;

namespace {

// Position of c in the base64 alphabet; characters outside it are not expected
// in the model text and count as 0 rather than reading out of a table.
int Base64Position(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

std::atomic<int> decodeCount{0};

}  // namespace

void DecodeBase64(std::vector<char>* out, const std::string& text) {
  out->clear();
  std::size_t end = text.find('=');
  if (end == std::string::npos) end = text.size();
  out->reserve(end / 4 * 3 + 2);
  int group[4];
  int filled = 0;
  auto flush = [&](int bytes) {
    const char decoded[3] = {static_cast<char>((group[0] << 2) + (group[1] >> 4)),
                             static_cast<char>(((group[1] & 15) << 4) + (group[2] >> 2)),
                             static_cast<char>(((group[2] & 3) << 6) + group[3])};
    out->insert(out->end(), decoded, decoded + bytes);
  };
  for (std::size_t i = 0; i < end; ++i) {
    group[filled++] = Base64Position(static_cast<unsigned char>(text[i]));
    if (filled == 4) {
      flush(3);
      filled = 0;
    }
  }
  if (filled > 0) {
    for (int k = filled; k < 4; ++k) group[k] = 0;
    flush(filled - 1);
  }
}

std::string EmbeddedModelText() {
  return std::string(reinterpret_cast<const char*>(kEmbeddedModelText), kEmbeddedModelTextSize);
}

int EmbeddedModelDecodeCount() { return decodeCount.load(); }

void LoadEmbeddedModel(std::vector<char>* out) {
  // A function-local static is initialised exactly once, and concurrent first
  // callers wait until it is complete.
  // A decoding that runs out of memory throws, and the next call decodes
  // again: only a finished one counts.
  static const std::vector<char> model = [] {
    std::vector<char> bytes;
    DecodeBase64(&bytes, EmbeddedModelText());
    decodeCount.fetch_add(1);
    return bytes;
  }();
  *out = model;
}

// embedded_model.b64 holds the weights of train/train_model.sh's run.
bool EmbeddedModelIsTrained() { return true; }

}  // namespace bixrectxt
