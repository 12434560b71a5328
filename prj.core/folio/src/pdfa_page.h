// A page of a Folio document: one PDF page with its content stream.
#ifndef FOLIO_PDFA_PAGE_H
#define FOLIO_PDFA_PAGE_H

#include <memory>
#include <string>
#include <vector>

#include "folio.h"

namespace PoDoFo {
class PdfPage;
class PdfPainter;
}  // namespace PoDoFo

class PdfaPage {
 public:
  PdfaPage(PdfaDoc* doc, FolioPageSize size);
  virtual ~PdfaPage();
  PdfaPage(const PdfaPage&) = delete;
  PdfaPage& operator=(const PdfaPage&) = delete;

  PdfaDoc* doc() const { return doc_; }
  PoDoFo::PdfPage* pdfPage() const { return page_.get(); }
  bool inserted() const { return inserted_; }
  void setInserted() { inserted_ = true; }

  // Closes the content stream once; later calls do nothing. Returns 0. In a
  // streamed document this writes the page's images and its content, and
  // the page takes no more content.
  int finish();
  // Draws an image (with an optional stencil mask) into a rectangle.
  int addImage(PdfaImage* image, FolioImagePlacement place, PdfaImage* mask);
  // Writes one word of invisible text along a line.
  int addText(const std::string& text, int languageIndex, int fontKind, FolioTextPlacement place);

 private:
  void append(const std::string& operators);
  double pageHeight() const;

  PdfaDoc* doc_;
  std::unique_ptr<PoDoFo::PdfPage> page_;
  std::unique_ptr<PoDoFo::PdfPainter> painter_;
  std::string content_;            // streamed documents: content not yet written
  std::vector<PdfaImage*> drawn_;  // streamed documents: images whose data waits for the page
  bool finished_ = false;
  bool inserted_ = false;
};

#endif
