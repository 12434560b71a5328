/*
 * Maps OCR language indexes to one of nine Windows code pages and builds, for each code page, a
 * base-14 font with WinAnsi encoding whose upper 128 bytes stand for that code page's characters.
 * The constructor fills codeMap_ from the code page's row and, except for Windows-1252, writes a
 * ToUnicode CMap so that extracted text follows the same row. encode then turns UTF-16 text into
 * those bytes. PdfaDoc::getFont caches one font per code-page name and kind, and addText calls
 * fitToLine before it reads size and scaling.
 */
#include "pdfa_font.h"

#include <podofo/podofo.h>

#include <algorithm>
#include <cstdio>

#include "code_pages.h"
#include "pdfa_doc.h"

using namespace PoDoFo;

namespace folio {

namespace {

const char* const kCodePageNames[9] = {"Windows-1250", "Windows-1251", "Windows-1252",
                                       "Windows-1253", "Windows-1254", "Windows-1255",
                                       "Windows-1256", "Windows-1257", "Windows-1258"};

// The code page of each OCR language the conversion library knows, by its
// language index (bul, cze, dan, dut, eng, est, fra, ger, hrv, hun, ita, lav,
// lit, pol, por, rum, rus, spa, srp, swe, tur, ukr).
const int kLanguageCodePage[22] = {1251, 1250, 1252, 1252, 1252, 1257, 1252, 1252, 1250, 1250, 1252,
                                   1257, 1257, 1250, 1252, 1250, 1251, 1252, 1251, 1252, 1254, 1251};

}  // namespace

std::string CodePageOfLanguage(int languageIndex) {
  if (languageIndex < 0 || languageIndex >= 22) return std::string();
  // Code pages 1250..1258 become offsets 0..8 into kCodePageNames; for example index 16 (rus)
  // gives 1251, offset 1, "Windows-1251".
  return kCodePageNames[kLanguageCodePage[languageIndex] - 1250];
}

int CodePageIndex(const std::string& name) {
  for (int i = 0; i < 9; ++i) {
    if (name == kCodePageNames[i]) return i;
  }
  return -1;
}

const uint16_t* CodePageRow(int codePageIndex) { return kCodePageTable[codePageIndex]; }

char16_t TwinOf(char16_t unit) {
  switch (unit) {
    case 0x0218:  // Ș
      return 0x015E;
    case 0x0219:  // ș
      return 0x015F;
    case 0x021A:  // Ț
      return 0x0162;
    case 0x021B:  // ț
      return 0x0163;
    default:
      return 0;
  }
}

bool CodePageHas(int codePageIndex, char16_t unit) {
  if (unit <= 127) return true;
  if (codePageIndex < 0 || codePageIndex >= 9) return false;
  const uint16_t* row = kCodePageTable[codePageIndex];
  // A 0 is never counted as found, so TwinOf's 0 for "no twin" cannot match; only the 128
  // upper-half entries are searched.
  auto inRow = [row](char16_t u) { return u != 0 && std::find(row, row + 128, u) != row + 128; };
  return inRow(unit) || inRow(TwinOf(unit));
}

PdfaFont::PdfaFont(PdfaDoc* doc, int fontKind, const std::string& codePage) : doc_(doc) {
  const char* metrics = fontKind == 0 ? "Courier" : fontKind == 1 ? "Times-Roman" : nullptr;
  codePageIndex_ = folio::CodePageIndex(codePage);
  // An unknown kind or code page leaves font_ null, and addText refuses a font whose pdfFont() is
  // null.
  if (!metrics || codePageIndex_ < 0) return;
  font_.reset(PdfFontFactory::CreateBase14Font(
      metrics, ePdfFont_Normal, PdfEncodingFactory::GlobalWinAnsiEncodingInstance(), &doc->objects()));
  if (!font_) return;
  PdfDictionary& dict = font_->GetObject()->GetDictionary();
  dict.AddKey(PdfName("BaseFont"), PdfName(metrics));
  dict.AddKey(PdfName("Encoding"), PdfName("WinAnsiEncoding"));
  dict.AddKey(PdfName::KeySubtype, PdfName("Type1"));
  // WinAnsi itself describes the upper half of Windows-1252.
  if (codePage != "Windows-1252") {
    PdfObject* cmap = doc->objects().CreateObject();
    writeToUnicode(cmap);
    dict.AddKey(PdfName("ToUnicode"), cmap->Reference());
  }
  const uint16_t* row = folio::CodePageRow(codePageIndex_);
  // This is the inverse of the row: a unit maps to its offset, which becomes byte 0x80 + offset.
  // If a unit appears twice in the row, the later offset wins.
  for (int i = 0; i < 128; ++i) codeMap_[row[i]] = static_cast<uint8_t>(i);
}

PdfaFont::~PdfaFont() = default;

std::string PdfaFont::encode(const std::u16string& text) const {
  std::string bytes(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const uint16_t unit = static_cast<uint16_t>(text[i]);
    if (unit <= 127) {
      bytes[i] = static_cast<char>(unit);
    } else {
      auto found = codeMap_.find(unit);
      // A Romanian comma-below letter missing from the page falls back to its cedilla twin. A
      // character with neither keeps byte 0x00, which the ToUnicode map reads as a space.
      if (found == codeMap_.end() && TwinOf(unit) != 0) found = codeMap_.find(TwinOf(unit));
      if (found != codeMap_.end()) bytes[i] = static_cast<char>(0x80 + found->second);
    }
  }
  return bytes;
}

int PdfaFont::writeToUnicode(PdfObject* object) const {
  if (!object) return -1;
  const std::string name = font_->GetIdentifier().GetName();
  std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
      "/CIDSystemInfo <</Registry (" +
      name + ") /Ordering(Identity-H) /Supplement 0 >> def\n";
  cmap += " /CMapName  " + name + " def\n";
  cmap += "1 begincodespacerange <00> <ff> endcodespacerange\n";
  // There are 129 ranges: byte 0x00 to U+0020, plus one range for each byte 0x80..0xFF, taken from
  // the row.
  cmap += "129 beginbfrange\n";
  cmap += "<00> <00> <0020>\n";
  const uint16_t* row = folio::CodePageRow(codePageIndex_);
  char line[32];
  for (int b = 0x80; b <= 0xff; ++b) {
    std::snprintf(line, sizeof line, "<%02x> <%02x> <%04x>\n", b, b, row[b - 0x80]);
    cmap += line;
  }
  cmap += "endbfrange\n";
  cmap += "endcmap CMapName currentdict /CMap defineresource pop end end";
  object->GetStream()->Set(cmap.data(), static_cast<pdf_long>(cmap.size()));
  return 0;
}

void PdfaFont::fitToLine(float height, float length, std::size_t n) {
  if (n == 0) return;
  size_ = height / 0.7f;
  // Example: height 7, length 60 and n 10 give size 10. Each glyph is then 0.6 × 10 = 6 wide, so
  // 10 glyphs span 60 and the scaling is 100.
  scaling_ = length / 0.6f / static_cast<float>(n) / size_ * 100.0f;
}

}  // namespace folio

folio::PdfaFont* PdfaDoc::getFont(int languageIndex, int fontKind) {
  const std::string name = folio::CodePageOfLanguage(languageIndex);
  auto& cache = fontKind == 1 ? fontsTimes_ : fonts_;
  const auto found = cache.find(name);
  if ((fontKind == 0 || fontKind == 1) && found != cache.end()) return found->second.get();
  // A new font is made only for kind 0 and a known code page. Any other request that misses the
  // cache gets nullptr; an unknown language gives an empty name, and CodePageIndex of that is -1.
  if (fontKind != 0 || folio::CodePageIndex(name) < 0) return nullptr;
  auto font = std::make_unique<folio::PdfaFont>(this, fontKind, name);
  folio::PdfaFont* result = font.get();
  fonts_[name] = std::move(font);
  return result;
}
