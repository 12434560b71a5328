#include "pdfa_page.h"

#include <podofo/podofo.h>

#include "pdfa_doc.h"

using namespace PoDoFo;

PdfaPage::PdfaPage(PdfaDoc* doc, FolioPageSize size) : doc_(doc) {
  page_ = std::make_unique<PdfPage>(PdfRect(0.0, 0.0, size.width, size.height), &doc->pdf());
  painter_ = std::make_unique<PdfPainter>();
  painter_->SetPage(page_.get());
}

PdfaPage::~PdfaPage() {
  try {
    finish();
  } catch (...) {
    // The document is being torn down; an unfinished stream is dropped with it.
  }
}

int PdfaPage::finish() {
  if (!finished_) {
    finished_ = true;
    painter_->FinishPage();
  }
  return 0;
}

void PdfaPage::append(const std::string& operators) {
  if (finished_) {
    // Content after a save goes into a further content stream of the page,
    // which the next save closes.
    painter_->SetPage(page_.get());
    finished_ = false;
  }
  painter_->GetCanvas()->Append(operators);
}

double PdfaPage::pageHeight() const { return page_->GetMediaBox().GetHeight(); }

int PdfaPage::addImage(PdfaImage*, FolioImagePlacement, PdfaImage*) { return FolioErrorCode::NullObject; }

int PdfaPage::addText(const std::string&, int, int, FolioTextPlacement) { return FolioErrorCode::NullObject; }
