// The packed 1-bit form of the class templates that the symbol dictionary
// coder reads.
#include <algorithm>

#include "classifier.h"

namespace folio::jbig2 {

// Replaces an 8-bit one-channel symbol with rows of 32-bit words, leftmost pixel in the top bit,
// each zero pixel a set bit; the source is freed only once the copy is complete.
int PackSymbolBitmap(BixImg* symbol) {
  if (!symbol || ImgCheck(symbol) != 0 || !symbol->pixels || symbol->channels != 1 ||
      ImgTypeOf(symbol) != TYP_UINT8)
    return IMG_E_ARGUMENT;
  const int width = symbol->width, height = symbol->height;
  // One word per started 32 pixels: width 40 gives 47/8 = 5 bytes, (5+3)/4 = 2 words, a stride of
  // 8 bytes.
  const int words = ((width + 7) / 8 + 3) / 4;
  BixImg packed{};
  int rc = ImgSetup(&packed, words * 32, height, 1, TYP_UINT1, 0, 0);
  if (rc < 0) return rc;
  packed.stride = 4 * words;
  if ((rc = ImgAllocate(&packed, 4)) < 0) return rc;
  packed.width = width;
  for (int y = 0; y < height; ++y) {
    const auto* src = RowAddress(*symbol, y);
    auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(packed.pixels) +
                                            static_cast<int64_t>(y) * packed.stride);
    for (int w = 0; w < words; ++w) {
      uint32_t bits = 0;
      const int end = std::min(width, (w + 1) * 32);
      for (int x = w * 32; x < end; ++x)
        if (src[x] == 0) bits |= 1u << (31 - (x & 31));
      dst[w] = bits;
    }
  }
  ImgFree(symbol);
  *symbol = packed;
  return IMG_OK;
}

// Packs only templates added since the last call; the count advances per success, so after a
// failure a later call resumes at the failed template.
int ClassifierPackTemplates(SymbolClassifier* classifier) {
  if (!classifier) return IMG_E_ARGUMENT;
  for (size_t t = classifier->packedTemplates; t < classifier->templates.size(); ++t) {
    const int rc = PackSymbolBitmap(&classifier->templates[t]);
    if (rc < 0) return rc;
    classifier->packedTemplates = t + 1;
  }
  return IMG_OK;
}

}  // namespace folio::jbig2
