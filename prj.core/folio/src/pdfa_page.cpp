#include "pdfa_page.h"

#include <podofo/podofo.h>
#include <utf8.h>

#include <cmath>
#include <iterator>

#include "pdf_numbers.h"
#include "pdfa_doc.h"
#include "pdfa_font.h"
#include "pdfa_image.h"

using namespace PoDoFo;

PdfaPage::PdfaPage(PdfaDoc* doc, FolioPageSize size) : doc_(doc) {
  page_ = std::make_unique<PdfPage>(PdfRect(0.0, 0.0, size.width, size.height), &doc->pdf());
  painter_ = std::make_unique<PdfPainter>();
  // A streamed document can fill one stream at a time, and image streams
  // are filled while pages are built: there the content is gathered here
  // and written when the page is finished.
  if (!doc->streamed()) painter_->SetPage(page_.get());
}

PdfaPage::~PdfaPage() {
  // A streamed document that is torn down unsaved writes nothing more.
  if (doc_->streamed()) return;
  try {
    finish();
  } catch (...) {
    // The document is being torn down; an unfinished stream is dropped with it.
  }
}

int PdfaPage::finish() {
  if (finished_) return 0;
  finished_ = true;
  if (doc_->streamed()) {
    // The images first, so that their dictionaries (with the masks that
    // drawing attached) are final when written; then the content.
    for (PdfaImage* image : drawn_) image->writeData();
    drawn_.clear();
    painter_->SetPage(page_.get());
    painter_->GetCanvas()->Append(content_);
    std::string().swap(content_);
  }
  painter_->FinishPage();
  return 0;
}

void PdfaPage::append(const std::string& operators) {
  if (doc_->streamed()) {
    content_ += operators;
    return;
  }
  if (finished_) {
    // Content after a save goes into a further content stream of the page,
    // which the next save closes.
    painter_->SetPage(page_.get());
    finished_ = false;
  }
  painter_->GetCanvas()->Append(operators);
}

double PdfaPage::pageHeight() const { return page_->GetMediaBox().GetHeight(); }

int PdfaPage::addImage(PdfaImage* image, FolioImagePlacement place, PdfaImage* mask) {
  if (!image) return FolioErrorCode::BadArgument;
  // The content of a streamed document's page is written when the page is
  // inserted.
  if (doc_->streamed() && finished_) return FolioErrorCode::NullObject;
  PdfImage* pdfImage = image->pdfImage();
  if (!pdfImage || !image->hasData()) return FolioErrorCode::NullObject;
  // Images of another document would drag foreign objects into this file.
  if (image->doc() != doc_ || (mask && mask->doc() != doc_)) return FolioErrorCode::NullObject;
  // A colour image whose mask failed to encode would paint its whole
  // rectangle over the page: it is refused like an image without data.
  const bool masked = mask && image->sourceType() == TYP_UINT8;
  if (masked && (!mask->pdfImage() || !mask->hasData())) return FolioErrorCode::NullObject;
  if (masked) {
    PdfDictionary& dict = pdfImage->GetObject()->GetDictionary();
    dict.RemoveKey(PdfName("Mask"));
    dict.AddKey(PdfName("Mask"), mask->pdfImage()->GetObject()->Reference());
    mask->pdfImage()->GetObject()->GetDictionary().AddKey(PdfName("ImageMask"), true);
  }
  if (doc_->streamed()) {
    if (masked) drawn_.push_back(mask);
    drawn_.push_back(image);
  }
  const double height = pageHeight();
  page_->AddResource(pdfImage->GetIdentifier(), pdfImage->GetObject()->Reference(), PdfName("XObject"));
  const double pixelWidth = image->pixelWidth();
  const double pixelHeight = image->pixelHeight();
  const double w = place.width / pixelWidth * pixelWidth;
  const double h = place.height / pixelHeight * pixelHeight;
  double y = height - place.y - place.height;
  if (!(y > 0.0)) y = 0.0;
  using folio::NumberG;
  append("q\n" + NumberG(w) + " 0 0 " + NumberG(h) + " " + NumberG(place.x) + " " + NumberG(y) + " cm\n/" +
         pdfImage->GetIdentifier().GetName() + " Do\nQ\n");
  return FolioErrorCode::Success;
}

int PdfaPage::addText(const std::string& text, int languageIndex, int fontKind, FolioTextPlacement place) {
  if (text.empty() || !utf8::is_valid(text.begin(), text.end())) return FolioErrorCode::BadArgument;
  // A placement that is not finite, or without a height, would write
  // numbers no reader can read ("inf", "nan") or a font of no size.
  for (const float value : {place.x0, place.y0, place.x1, place.y1, place.height})
    if (!std::isfinite(value)) return FolioErrorCode::BadArgument;
  if (!(place.height > 0.0f)) return FolioErrorCode::BadArgument;
  if (doc_->streamed() && finished_) return FolioErrorCode::NullObject;
  const float dx = place.x0 - place.x1;
  const float dy = place.y0 - place.y1;
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length < 1e-7f) return FolioErrorCode::BadArgument;
  double c = (static_cast<double>(place.x1) - place.x0) / length;
  double s = (static_cast<double>(place.y1) - place.y0) / length;
  if (std::fabs(c) <= 1e-7) c = 0.0;
  if (std::fabs(s) <= 1e-7) s = 0.0;

  folio::PdfaFont* font = doc_->getFont(languageIndex, fontKind);
  if (!font || !font->pdfFont()) return FolioErrorCode::NullObject;
  std::u16string utf16;
  utf8::utf8to16(text.begin(), text.end(), std::back_inserter(utf16));
  font->fitToLine(place.height, length, utf16.size());
  const double half = place.height / 2.0;
  const double e = place.x0 - half * s;
  const double f = pageHeight() - place.y0 - half * c;
  const double size = font->size();
  const double spacing = size * font->charSpacing() / 100.0;
  // Every number of the text's operators must be one that a reader takes:
  // finite, and within the range of a PDF/A-1 real.
  for (const double value : {size, static_cast<double>(font->scaling()), e, f, spacing})
    if (!(std::fabs(value) <= folio::kLargestReal)) return FolioErrorCode::BadArgument;
  PdfFont* pdfFont = font->pdfFont();
  page_->AddResource(pdfFont->GetIdentifier(), pdfFont->GetObject()->Reference(), PdfName("Font"));

  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (char byte : font->encode(utf16)) {
    hex += kHex[(static_cast<unsigned char>(byte) >> 4) & 0xf];
    hex += kHex[static_cast<unsigned char>(byte) & 0xf];
  }
  using folio::NumberF;
  append("BT\n/" + pdfFont->GetIdentifier().GetName() + " " + NumberF(size) + " Tf\n" +
         NumberF(font->scaling()) + " Tz\n3 Tr\n" + NumberF(c) + " " + NumberF(-s) + " " + NumberF(s) + " " +
         NumberF(c) + " " + NumberF(e) + " " + NumberF(f) + " Tm\n" +
         NumberF(spacing) + " Tc\n <" + hex + "> Tj ET\n");
  return FolioErrorCode::Success;
}
