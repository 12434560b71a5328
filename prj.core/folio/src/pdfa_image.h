// An image object of a Folio document: one image XObject.
#ifndef FOLIO_PDFA_IMAGE_H
#define FOLIO_PDFA_IMAGE_H

#include <memory>
#include <string>

#include "folio.h"
#include "image_encoding.h"

namespace PoDoFo {
class PdfImage;
}

class PdfaImage {
 public:
  // Adds an encoded image to the document as an image XObject; the stream
  // bytes are taken over. An image whose encoding failed makes an object
  // without image data (hasData() false).
  PdfaImage(PdfaDoc* doc, FolioEncodedImage&& encoded);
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
  // Writes the image data that a streamed document holds back until the
  // image's page is inserted; does nothing once written, and in an
  // in-memory document, which sets the data at once.
  void writeData();

 private:
  void add(const FolioEncodedImage& encoded);
  void addCcitt(const FolioEncodedImage& encoded);
  void addJbig2(const FolioEncodedImage& encoded);
  void addJpeg(const FolioEncodedImage& encoded);
  void addJpx(const FolioEncodedImage& encoded);
  // withBox: the image's bounding box is stored too (as for G4 images).
  void setData(int width, int height, int bitsPerComponent, const char* data, std::size_t length,
               bool withBox);

  PdfaDoc* doc_;
  std::unique_ptr<PoDoFo::PdfImage> image_;
  std::unique_ptr<FolioEncodedImage> pending_;  // streamed documents: data not yet written
  int channels_ = 0;
  int sourceType_ = 0;
  int width_ = 0;
  int height_ = 0;
};

#endif
