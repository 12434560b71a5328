// The document object behind a Folio document handle.
#ifndef FOLIO_PDFA_DOC_H
#define FOLIO_PDFA_DOC_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "folio.h"

namespace PoDoFo {
class PdfDocument;
class PdfObject;
class PdfVecObjects;
}  // namespace PoDoFo

namespace folio {
class CheckedFileDevice;
class PdfaFont;
}  // namespace folio

class PdfaDoc {
 public:
  // mode: FolioDocumentMode. Throws PoDoFo errors when the PDF document
  // cannot be made.
  explicit PdfaDoc(int mode);
  // A document written as it grows into a new hidden file beside target
  // (see FolioCreateStreamedDocument). Throws PoDoFo errors when the PDF
  // document cannot be made; fileCreated() is false when the file could
  // not be.
  PdfaDoc(int mode, const char* target);
  virtual ~PdfaDoc();
  PdfaDoc(const PdfaDoc&) = delete;
  PdfaDoc& operator=(const PdfaDoc&) = delete;

  int mode() const { return mode_; }
  PoDoFo::PdfDocument& pdf() { return *pdf_; }
  PoDoFo::PdfVecObjects& objects();
  PoDoFo::PdfObject* catalog();
  // True for a document written as it grows: image and content streams go
  // to the file when their page is inserted (or at the save).
  bool streamed() const { return device_ != nullptr; }
  bool fileCreated() const { return fd_ >= 0; }
  // Why the file could not be created, as an errno value; 0 when it was.
  int fileError() const { return fileError_; }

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
  int saveStreamed(const char* path);
  bool patchTrailerIdInFile();
  void dropStagedFile();

  // The staged file of a streamed document and the device writing into it;
  // the device outlives the PDF document, which writes through it.
  int fd_ = -1;
  int fileError_ = 0;
  std::string target_;
  std::string staged_;
  bool saved_ = false;
  std::unique_ptr<folio::CheckedFileDevice> device_;
  std::unique_ptr<PoDoFo::PdfDocument> pdf_;  // destroyed after everything below
  std::vector<std::unique_ptr<PdfaPage>> pages_;
  std::vector<std::unique_ptr<PdfaImage>> images_;
  int mode_;
  std::map<std::string, std::unique_ptr<folio::PdfaFont>> fonts_;
  std::map<std::string, std::unique_ptr<folio::PdfaFont>> fontsTimes_;  // kind 1; never filled
  std::string documentId_;
  std::string instanceId_;
};

#endif
