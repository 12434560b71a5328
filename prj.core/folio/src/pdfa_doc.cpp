#include "pdfa_doc.h"

#include <podofo/podofo.h>

#include <cstdio>
#include <cstring>

#include "pdfa_font.h"
#include "pdfa_image.h"
#include "pdfa_page.h"

using namespace PoDoFo;

PdfaDoc::PdfaDoc(int mode) : mode_(mode) {
  pdf_ = std::make_unique<PdfMemDocument>();
  pdf_->SetPdfVersion(mode == FolioDocumentMode::PdfA2b ? ePdfVersion_1_7 : ePdfVersion_1_4);
  pdf_->SetWriteMode(ePdfWriteMode_Clean);
}

PdfaDoc::~PdfaDoc() {
  // Pages first: their painters still write into the PDF document.
  pages_.clear();
  images_.clear();
  fonts_.clear();
  fontsTimes_.clear();
  pdf_.reset();
}

int PdfaDoc::createPage(FolioPageSize size, PdfaPage** page) {
  if (!(size.width > 0.0f) || !(size.height > 0.0f)) return FolioErrorCode::NullObject;
  pages_.push_back(std::make_unique<PdfaPage>(this, size));
  *page = pages_.back().get();
  return FolioErrorCode::Success;
}

int PdfaDoc::insertPage(PdfaPage* page, int index) {
  // A page of another document would drag foreign objects into this file.
  if (page->doc() != this) return FolioErrorCode::NullObject;
  const int count = pdf_->GetPagesTree()->GetTotalNumberOfPages();
  if (index > count) return FolioErrorCode::BadArgument;
  if (index < 0) return FolioErrorCode::Success;
  // A page listed twice in the page tree makes the file unreadable.
  if (page->inserted()) return FolioErrorCode::BadArgument;
  pdf_->GetPagesTree()->InsertPage(index - 1, page->pdfPage()->GetObject());
  page->setInserted();
  return FolioErrorCode::Success;
}

int PdfaDoc::save(const char* path) {
  // Probe: create or truncate the file, so that an unwritable path fails
  // before the document changes.
  std::FILE* probe = std::fopen(path, "wb");
  if (!probe) return FolioErrorCode::CannotOpenFile;
  std::fclose(probe);

  for (auto& page : pages_) page->finish();
  writeOutputIntent();
  writeMetadata();
  pdf_->Write(path);
  makeTrailerIdUnique(path);
  return FolioErrorCode::Success;
}

// The PDF library derives the trailer /ID from the Info dictionary only, so
// two documents with the same information would share it. Both halves are
// rewritten in place from the document's own identifiers; the hexadecimal
// strings keep their length, so no offset in the file moves.
void PdfaDoc::makeTrailerIdUnique(const char* path) const {
  std::FILE* file = std::fopen(path, "r+b");
  if (!file) throw PdfError(ePdfError_FileNotFound, __FILE__, __LINE__);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  const long tailSize = size < 4096 ? size : 4096;
  std::string tail(static_cast<std::size_t>(tailSize), '\0');
  std::fseek(file, size - tailSize, SEEK_SET);
  const std::size_t got = std::fread(&tail[0], 1, tail.size(), file);
  tail.resize(got);

  const std::size_t trailer = tail.rfind("trailer");
  std::size_t pos = trailer == std::string::npos ? trailer : tail.find("/ID", trailer);
  const std::string ids[2] = {documentId_, instanceId_};
  for (int i = 0; i < 2 && pos != std::string::npos; ++i) {
    const std::size_t open = tail.find('<', pos);
    const std::size_t close = open == std::string::npos ? open : tail.find('>', open);
    if (close == std::string::npos) break;
    std::string hex;
    for (char c : ids[i]) {
      if (c != '-') hex += c;
    }
    std::string& target = tail;
    for (std::size_t k = open + 1, j = 0; k < close; ++k, ++j) {
      target[k] = j < hex.size() ? hex[j] : '0';
    }
    pos = close + 1;
  }
  std::fseek(file, size - static_cast<long>(got), SEEK_SET);
  std::fwrite(tail.data(), 1, tail.size(), file);
  if (std::fclose(file) != 0) throw PdfError(ePdfError_InvalidHandle, __FILE__, __LINE__);
}
