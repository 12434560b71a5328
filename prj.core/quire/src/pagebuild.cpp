// Page building from the page image, the layers of a split page and the
// recognised words.
#include "pagebuild.h"

#include <utf8.h>

#include <string>
#include <vector>

#include "options.h"

namespace Quire {

namespace {

bool HasPixels(const BixImg& image) { return image.pixels != nullptr && image.width > 0 && image.height > 0; }

}  // namespace

ImageChoice ReadImageChoice(const Json::Value& pdfaOptions) {
  int version = GetOptionValue(pdfaOptions, QuireKeys::kVersion, QuireKeys::kDefaultVersion);
  int quality = GetOptionValue(pdfaOptions, QuireKeys::kImageQuality, QuireKeys::kDefaultImageQuality);
  std::string maskFormat = GetOptionValue(pdfaOptions, QuireKeys::kMaskFormat, QuireKeys::kDefaultMaskFormat);
  ImageChoice choice;
  // Only the exact lower-case name selects JBIG2.
  choice.maskKind = maskFormat == "jbig2" ? FolioImageKind::Jbig2 : FolioImageKind::CcittG4;
  choice.colourKind = version == 2 ? FolioImageKind::Jpx : FolioImageKind::Jpeg;
  choice.quality = quality;
  return choice;
}

EncodedPage::~EncodedPage() {
  for (Item& item : items_) {
    FolioDestroyEncodedImage(&item.image);
    FolioDestroyEncodedImage(&item.mask);
  }
}

void EncodedPage::encode(const BixImg* image, Splitter* splitter, double dpiX, double dpiY,
                         const ImageChoice& choice) {
  const int count = splitter ? SunderGetLayerCount(splitter) : 0;
  split_ = count >= 1;
  if (!split_) {
    if (image == nullptr) {
      missing_ = true;
      return;
    }
    bool bilevel = ImgTypeOf(image) == TYP_UINT1;
    Item item;
    item.encoded = encodeOne(&item.image, image,
                             FolioImageParams{bilevel ? choice.maskKind : choice.colourKind, choice.quality});
    item.place = {0.0f, 0.0f, PixelsToPoints(image->width, dpiX), PixelsToPoints(image->height, dpiY)};
    items_.push_back(item);
    return;
  }
  for (int index = 0; index < count; ++index) {
    SplitLayer layer;
    if (SunderGetLayer(splitter, &layer, index) != 0) continue;
    if (!HasPixels(layer.mask) || !HasPixels(layer.image)) continue;
    items_.emplace_back();
    Item& item = items_.back();
    item.encoded = encodeOne(&item.mask, &layer.mask, FolioImageParams{choice.maskKind, 0}) &&
                   encodeOne(&item.image, &layer.image, FolioImageParams{choice.colourKind, choice.quality});
    item.place = {PixelsToPoints(layer.x, dpiX), PixelsToPoints(layer.y, dpiY),
                  PixelsToPoints(layer.width, dpiX), PixelsToPoints(layer.height, dpiY)};
  }
}

bool EncodedPage::encodeOne(FolioEncodedImage** encoded, const BixImg* image, FolioImageParams params) {
  const int rc = FolioEncodeImage(encoded, image, params);
  if (rc == FolioErrorCode::OutOfMemory) outOfMemory_ = true;
  return rc == 0;
}

int EncodedPage::place(PdfaPage* page, PdfaDoc* document) {
  // The writer's results: memory that ran out is noted, since the page is
  // then lost for a reason that is not its image's.
  auto placed = [this](int rc) {
    if (rc == FolioErrorCode::OutOfMemory) outOfMemory_ = true;
    return rc == 0;
  };
  if (!split_) {
    if (missing_ || items_.empty() || !items_[0].encoded) return -2;
    Item& item = items_[0];
    PdfaImage* object = nullptr;
    if (!placed(FolioCreateEncodedImage(&object, document, &item.image))) return -2;
    return placed(FolioAddImage(page, object, item.place)) ? 0 : -2;
  }
  // A layer the writer cannot encode or draw is left out, the others are
  // still placed, and the page reports that it lacks content.
  bool allDrawn = true;
  for (Item& item : items_) {
    PdfaImage* mask = nullptr;
    PdfaImage* colour = nullptr;
    if (!item.encoded || !placed(FolioCreateEncodedImage(&mask, document, &item.mask)) ||
        !placed(FolioCreateEncodedImage(&colour, document, &item.image))) {
      allDrawn = false;
      continue;
    }
    if (!placed(FolioAddImageWithMask(page, colour, mask, item.place))) allDrawn = false;
  }
  return allDrawn ? 0 : -2;
}

float PixelsToPoints(double length, double dpi) {
  return static_cast<float>(dpi > 0 ? length * 72.0 / dpi : length);
}

int PlaceImage(PdfaPage* page, PdfaDoc* document, const BixImg* image, double dpiX, double dpiY,
               const Json::Value& pdfaOptions) {
  ImageChoice choice = ReadImageChoice(pdfaOptions);
  if (image == nullptr) return -2;
  bool bilevel = ImgTypeOf(image) == TYP_UINT1;
  FolioImageParams params = {bilevel ? choice.maskKind : choice.colourKind, choice.quality};
  PdfaImage* object = nullptr;
  if (FolioCreateImage(&object, document, image, params) != 0) return -2;
  FolioImagePlacement place = {0.0f, 0.0f, PixelsToPoints(image->width, dpiX),
                               PixelsToPoints(image->height, dpiY)};
  return FolioAddImage(page, object, place) != 0 ? -2 : 0;
}

int PlaceSplitLayers(PdfaPage* page, PdfaDoc* document, Splitter* splitter, double dpiX, double dpiY,
                     const Json::Value& pdfaOptions) {
  int count = SunderGetLayerCount(splitter);
  if (count < 1) return -2;
  ImageChoice choice = ReadImageChoice(pdfaOptions);
  // A layer the writer cannot encode or draw is left out, the others are
  // still placed, and the page reports that it lacks content.
  bool allDrawn = true;
  for (int index = 0; index < count; ++index) {
    SplitLayer layer;
    if (SunderGetLayer(splitter, &layer, index) != 0) continue;
    if (!HasPixels(layer.mask) || !HasPixels(layer.image)) continue;
    PdfaImage* mask = nullptr;
    PdfaImage* colour = nullptr;
    if (FolioCreateImage(&mask, document, &layer.mask, FolioImageParams{choice.maskKind, 0}) != 0 ||
        FolioCreateImage(&colour, document, &layer.image,
                         FolioImageParams{choice.colourKind, choice.quality}) != 0) {
      allDrawn = false;
      continue;
    }
    FolioImagePlacement place = {PixelsToPoints(layer.x, dpiX), PixelsToPoints(layer.y, dpiY),
                                 PixelsToPoints(layer.width, dpiX), PixelsToPoints(layer.height, dpiY)};
    if (FolioAddImageWithMask(page, colour, mask, place) != 0) allDrawn = false;
  }
  return allDrawn ? 0 : -2;
}

int TextLayerLanguage(const std::string& text, const std::string& wordLanguage,
                      const std::string& jobLanguage, int* unencodable) {
  if (unencodable) *unencodable = 0;
  std::vector<int> candidates = OcrLanguageIndices(wordLanguage);
  const std::vector<int> job = OcrLanguageIndices(jobLanguage);
  candidates.insert(candidates.end(), job.begin(), job.end());
  int chosen = -1;
  int fewest = 0;
  for (const int index : candidates) {
    const int missing = FolioCountUnencodableCharacters(text.c_str(), index);
    // A text the writer refuses whatever its language goes to the first
    // language, where it is refused and counted.
    if (missing < 0) return chosen < 0 ? index : chosen;
    if (chosen < 0 || missing < fewest) {
      chosen = index;
      fewest = missing;
    }
    if (missing == 0) return chosen;
  }
  if (unencodable) *unencodable = fewest;
  return chosen;
}

namespace {

// Notes the letters of a word that the language's code page has no byte
// for, each once: up to a handful by name, the others by count. A text that
// is not UTF-8 notes nothing (the writer refuses it).
void NoteLostLetters(const std::string& text, int language, LettersLost& lost) {
  constexpr size_t kMostNoted = 10;
  if (!utf8::is_valid(text.begin(), text.end())) return;
  for (auto at = text.begin(); at != text.end();) {
    const auto from = at;
    utf8::next(at, text.end());
    const std::string letter(from, at);
    if (FolioCountUnencodableCharacters(letter.c_str(), language) <= 0 ||
        lost.letters.find(letter) != std::string::npos || lost.unnamed.count(letter) != 0)
      continue;
    if (static_cast<size_t>(utf8::distance(lost.letters.begin(), lost.letters.end())) < kMostNoted) {
      lost.letters += letter;
    } else {
      lost.unnamed.insert(letter);
    }
  }
}

}  // namespace

int AddTextLayer(PdfaPage* page, const std::vector<OcrWord>& words, double dpiX, double dpiY,
                 const std::string& jobLanguage, LettersLost* lost) {
  int refused = 0;
  for (const OcrWord& word : words) {
    // The writer takes the text up to its first NUL: the choice of its code
    // page and the note of its lost letters read no further.
    const std::string text(word.text.c_str());
    int unencodable = 0;
    const int language = TextLayerLanguage(text, word.language, jobLanguage, &unencodable);
    FolioTextPlacement place = {PixelsToPoints(word.x0, dpiX), PixelsToPoints(word.y0, dpiY),
                                PixelsToPoints(word.x1, dpiX), PixelsToPoints(word.y1, dpiY),
                                PixelsToPoints(word.height, dpiX)};
    // A word the writer has no memory for would leave the text layer short.
    const int added = FolioAddText(page, text.c_str(), language, 0, place);
    if (added == FolioErrorCode::OutOfMemory) return FolioErrorCode::OutOfMemory;
    // Any other refusal is counted, so that no word goes missing unsaid.
    if (added != 0) {
      ++refused;
    } else if (unencodable > 0 && lost != nullptr) {
      // Nor does a letter that became a space.
      ++lost->words;
      NoteLostLetters(text, language, *lost);
    }
  }
  return refused;
}

}  // namespace Quire
