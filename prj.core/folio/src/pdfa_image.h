// An image object of a Folio document: one image XObject.
#ifndef FOLIO_PDFA_IMAGE_H
#define FOLIO_PDFA_IMAGE_H

#include <memory>
#include <string>

#include "folio.h"

namespace PoDoFo {
class PdfImage;
}

class PdfaImage {
 public:
  // Encodes the source by params.kind. An encoding failure leaves the object
  // without image data (hasData() false); a refused kind or source leaves it
  // without a PDF image.
  PdfaImage(PdfaDoc* doc, const BixImg* source, FolioImageParams params, const std::string& tempDir);
  virtual ~PdfaImage();
  PdfaImage(const PdfaImage&) = delete;
  PdfaImage& operator=(const PdfaImage&) = delete;

  PdfaDoc* doc() const { return doc_; }
  PoDoFo::PdfImage* pdfImage() const { return image_.get(); }
  int channels() const { return channels_; }
  int sourceType() const { return sourceType_; }
  // True when the encoder stored pixel data.
  bool hasData() const { return width_ > 0 && height_ > 0; }
  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }

 private:
  int encodeCcitt(const std::string& tiffPath);
  int encodeJbig2(const BixImg* source);
  int encodeJpeg(const std::string& jpegPath);
  int encodeJpx(const std::string& tiffPath, int quality);
  void setData(int width, int height, int bitsPerComponent, const char* data, std::size_t length);

  PdfaDoc* doc_;
  std::unique_ptr<PoDoFo::PdfImage> image_;
  int channels_ = 0;
  int sourceType_ = 0;
  std::string tempDir_;
  int width_ = 0;
  int height_ = 0;
};

#endif
