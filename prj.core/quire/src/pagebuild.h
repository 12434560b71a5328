// Page building: the page image or the layers of a split page placed on a
// PDF/A page, and the recognised words laid over it as invisible text.
#ifndef QUIRE_PAGEBUILD_H
#define QUIRE_PAGEBUILD_H

#include <json/value.h>

#include <set>
#include <string>
#include <vector>

#include "bix_image.h"
#include "folio.h"
#include "ocrhelper.h"
#include "sunder.h"

namespace Quire {

// A length in page pixels as PDF points at the given resolution; the length
// itself when the resolution is unknown (0 or less).
float PixelsToPoints(double length, double dpi);

// Draws the whole page image over the page. A 1-bit image becomes CCITT G4
// (JBIG2 when "maskFormat" is exactly "jbig2"); any other becomes JPEG
// (JPEG 2000 when "version" is 2) of quality "imageQuality". 0 when the image
// was created and drawn, -2 otherwise.
int PlaceImage(PdfaPage* page, PdfaDoc* document, const BixImg* image, double dpiX, double dpiY,
               const Json::Value& pdfaOptions);

// Draws every layer of the splitter: its colour image through its bi-level
// mask, in the splitter's order. Layers that cannot be fetched or hold no
// pixels are left out. A layer the writer cannot encode or draw is left out
// too while the others are still drawn, and the result is then -2. -2 when
// the splitter has no layers, else 0.
int PlaceSplitLayers(PdfaPage* page, PdfaDoc* document, Splitter* splitter, double dpiX, double dpiY,
                     const Json::Value& pdfaOptions);

// The encodings and quality of one page, read from "pdfaOptions" (the
// caller guards the options against concurrent readers).
struct ImageChoice {
  int maskKind;
  int colourKind;
  int quality;
};
ImageChoice ReadImageChoice(const Json::Value& pdfaOptions);

// A page's images encoded ahead of its turn: the whole page image, or each
// split layer's colour image with its mask, with their placements. Owns the
// encoded images it holds.
class EncodedPage {
 public:
  struct Item {
    FolioEncodedImage* image = nullptr;
    FolioEncodedImage* mask = nullptr;  // null for the whole page image
    FolioImagePlacement place = {};
    bool encoded = false;               // false: the writer refused it
  };
  EncodedPage() = default;
  ~EncodedPage();
  EncodedPage(const EncodedPage&) = delete;
  EncodedPage& operator=(const EncodedPage&) = delete;

  // Encodes the page as PlaceImage (no splitter layers) or PlaceSplitLayers
  // would, without a document: safe on any thread.
  void encode(const BixImg* image, Splitter* splitter, double dpiX, double dpiY, const ImageChoice& choice);
  // Adds the encoded images to the document and draws them on the page, in
  // order; results as PlaceImage and PlaceSplitLayers. The images are handed
  // over to the document.
  int place(PdfaPage* page, PdfaDoc* document);
  // True when an image of the page could not be encoded because memory ran
  // out.
  bool outOfMemory() const { return outOfMemory_; }

 private:
  // FolioEncodeImage, noting a lack of memory; true when it succeeded.
  bool encodeOne(FolioEncodedImage** encoded, const BixImg* image, FolioImageParams params);

  std::vector<Item> items_;
  bool split_ = false;
  bool missing_ = false;  // the page image was absent or a layer was left out
  bool outOfMemory_ = false;
};

// The language index in which a word is written: of the word's languages
// (a "+"-joined list, or one code) and then the job's, the first that the
// text layer knows whose code page holds every letter of the text; when
// none holds them all, the one that holds the most (the first of those).
// -1 when none of them gives a text layer. *unencodable (if given) receives
// the number of the text's characters that the chosen code page has no byte
// for, which the writer writes as spaces (0 also for -1 or a text that is
// not UTF-8, which the writer refuses).
int TextLayerLanguage(const std::string& text, const std::string& wordLanguage,
                      const std::string& jobLanguage, int* unencodable = nullptr);

// Words of a page written without some of their letters.
struct LettersLost {
  int words = 0;                  // words written with a space for a letter
  std::string letters;            // the first ten letters so lost, each once, in the order met (UTF-8)
  std::set<std::string> unnamed;  // the other letters so lost
};

// Adds every word as invisible text along its line, in the language that
// TextLayerLanguage gives it; the word's height is converted with the
// horizontal resolution. FolioErrorCode::OutOfMemory when the writer ran out
// of memory for a word (the words after it are not added); otherwise the
// number of words the writer refused (a language without a font, text that
// is empty or not UTF-8, a line of no length), which are left out: 0 when
// every word is on the page. Words written with spaces for letters that no
// code page of their languages holds are counted in *lost (if given).
int AddTextLayer(PdfaPage* page, const std::vector<OcrWord>& words, double dpiX, double dpiY,
                 const std::string& jobLanguage = std::string(), LettersLost* lost = nullptr);

}  // namespace Quire

#endif
