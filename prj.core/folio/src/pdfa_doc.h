// The document object behind a Folio document handle.
#ifndef FOLIO_PDFA_DOC_H
#define FOLIO_PDFA_DOC_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "folio.h"

namespace PoDoFo {
class PdfMemDocument;
}

namespace folio {
class PdfaFont;
}  // namespace folio

class PdfaDoc {
 public:
  // mode: FolioDocumentMode. Throws PoDoFo errors when the PDF document
  // cannot be made.
  explicit PdfaDoc(int mode);
  virtual ~PdfaDoc();
  PdfaDoc(const PdfaDoc&) = delete;
  PdfaDoc& operator=(const PdfaDoc&) = delete;

  int mode() const { return mode_; }
  PoDoFo::PdfMemDocument& pdf() { return *pdf_; }

  // Adds or replaces one Info entry; types outside 0..5 change nothing.
  int setInfo(int infoType, const char* text);
  int createPage(FolioPageSize size, PdfaPage** page);
  int insertPage(PdfaPage* page, int index);
  // Encodes source and adds it (-4 for a kind or source that cannot be
  // encoded; an encoder failure still adds an object without data).
  int createImage(const BixImg* source, FolioImageParams params, PdfaImage** image);
  // Adds an image encoded beforehand (on any thread); takes its bytes.
  int addImage(FolioEncodedImage&& encoded, PdfaImage** image);
  int save(const char* path);
  // The font of a language index and font kind, made on first use; null
  // when there is none.
  folio::PdfaFont* getFont(int languageIndex, int fontKind);

 private:
  void writeOutputIntent();
  void writeMetadata();
  void makeTrailerIdUnique(std::string& file) const;

  std::unique_ptr<PoDoFo::PdfMemDocument> pdf_;  // destroyed after everything below
  std::vector<std::unique_ptr<PdfaPage>> pages_;
  std::vector<std::unique_ptr<PdfaImage>> images_;
  int mode_;
  std::map<std::string, std::unique_ptr<folio::PdfaFont>> fonts_;
  std::map<std::string, std::unique_ptr<folio::PdfaFont>> fontsTimes_;  // kind 1; never filled
  std::string documentId_;
  std::string instanceId_;
};

#endif
