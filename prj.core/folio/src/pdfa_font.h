// A font of the invisible text layer: Courier with WinAnsi codes, one per
// Windows code page, with a ToUnicode map for the code page's upper half.
#ifndef FOLIO_PDFA_FONT_H
#define FOLIO_PDFA_FONT_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class PdfaDoc;

namespace PoDoFo {
class PdfFont;
class PdfObject;
}  // namespace PoDoFo

namespace folio {
// The code-page name of a language index ("Windows-1251"), or empty.
std::string CodePageOfLanguage(int languageIndex);
// The index 0..8 of a code-page name, or -1.
int CodePageIndex(const std::string& name);
// The 128 UTF-16 code units of bytes 0x80..0xFF of a code page (0..8).
const uint16_t* CodePageRow(int codePageIndex);
// The letter a code page writes in place of one it has no byte for, or 0:
// Romanian's letters with a comma below (U+0218 to U+021B) become their
// twins with a cedilla (U+015E, U+015F, U+0162, U+0163), which Windows-1250
// holds and in which Romanian has long been written, so that the word keeps
// every letter and a search finds it.
char16_t TwinOf(char16_t unit);
// Whether a code page (0..8) has a byte for the UTF-16 code unit: ASCII,
// a character of its upper half, or the twin of one.
bool CodePageHas(int codePageIndex, char16_t unit);

class PdfaFont {
 public:
  PdfaFont(PdfaDoc* doc, int fontKind, const std::string& codePage);
  virtual ~PdfaFont();
  PdfaFont(const PdfaFont&) = delete;
  PdfaFont& operator=(const PdfaFont&) = delete;

  PoDoFo::PdfFont* pdfFont() const { return font_.get(); }
  // One byte per UTF-16 code unit: ASCII as is, characters of the code page
  // (or their twins, see TwinOf) as 0x80 + offset, anything else 0x00.
  std::string encode(const std::u16string& text) const;
  // Writes the ToUnicode CMap into the object's stream; -1 for null.
  int writeToUnicode(PoDoFo::PdfObject* object) const;
  // Sets size and horizontal scaling so that n Courier glyphs of the given
  // height span the length.
  void fitToLine(float height, float length, std::size_t n);
  float size() const { return size_; }
  float scaling() const { return scaling_; }
  float charSpacing() const { return charSpacing_; }

 private:
  PdfaDoc* doc_;
  std::unique_ptr<PoDoFo::PdfFont> font_;  // the font object itself stays in the PDF document
  int codePageIndex_ = -1;
  std::map<uint16_t, uint8_t> codeMap_;
  float size_ = 0.0f;
  float scaling_ = 100.0f;
  float charSpacing_ = 0.0f;
};

}  // namespace folio

#endif
