#include "pdfa_font.h"

#include "pdfa_doc.h"

PdfaFont::PdfaFont(PdfaDoc* doc, int, const std::string&) : doc_(doc) {}
PdfaFont::~PdfaFont() = default;

PdfaFont* PdfaDoc::getFont(int, int) { return nullptr; }
