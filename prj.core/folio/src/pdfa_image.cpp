#include "pdfa_image.h"

#include <podofo/podofo.h>

#include "pdfa_doc.h"

using namespace PoDoFo;

PdfaImage::PdfaImage(PdfaDoc* doc, const BixImg*, FolioImageParams, const std::string& tempDir)
    : doc_(doc), tempDir_(tempDir) {}

PdfaImage::~PdfaImage() = default;

int PdfaDoc::createImage(const BixImg*, FolioImageParams, const std::string&, PdfaImage**) {
  return FolioErrorCode::NullObject;
}
