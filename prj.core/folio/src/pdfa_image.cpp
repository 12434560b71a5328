// Image objects: CCITT G4, JBIG2, JPEG and JPEG 2000 image XObjects.
#include "pdfa_image.h"

#include <podofo/podofo.h>

#include <new>
#include <string>
#include <utility>

#include "pdfa_doc.h"

using namespace PoDoFo;

PdfaImage::PdfaImage(PdfaDoc* doc, FolioEncodedImage&& encoded) : doc_(doc) {
  image_ = std::make_unique<PdfImage>(&doc->pdf());
  channels_ = encoded.channels;
  sourceType_ = encoded.sourceType;
  if (!encoded.hasData()) return;
  if (doc->streamed()) {
    // A streamed document writes an object's dictionary with its stream,
    // and drawing may still attach a mask to it: the stream waits until the
    // page that shows the image is inserted.
    width_ = encoded.width;
    height_ = encoded.height;
    pending_ = std::make_unique<FolioEncodedImage>(std::move(encoded));
    return;
  }
  add(encoded);
}

PdfaImage::~PdfaImage() = default;

void PdfaImage::writeData() {
  if (!pending_) return;
  const std::unique_ptr<FolioEncodedImage> encoded = std::move(pending_);
  add(*encoded);
}

void PdfaImage::add(const FolioEncodedImage& encoded) {
  switch (encoded.kind) {
    case FolioImageKind::CcittG4:
      addCcitt(encoded);
      break;
    case FolioImageKind::Jbig2:
      addJbig2(encoded);
      break;
    case FolioImageKind::Jpeg:
      addJpeg(encoded);
      break;
    case FolioImageKind::Jpx:
      addJpx(encoded);
      break;
  }
}

// The dictionary is complete before the stream is set: a streamed document
// writes both at once. The bytes are stored as they are, under the filter
// the dictionary names.
void PdfaImage::setData(int width, int height, int bitsPerComponent, const char* data, std::size_t length,
                        bool withBox) {
  PdfMemoryInputStream input(data, static_cast<pdf_long>(length));
  if (withBox) {
    image_->SetImageDataRaw(static_cast<unsigned>(width), static_cast<unsigned>(height),
                            static_cast<unsigned>(bitsPerComponent), &input);
  } else {
    PdfDictionary& dict = image_->GetObject()->GetDictionary();
    dict.AddKey(PdfName("Width"), static_cast<pdf_int64>(width));
    dict.AddKey(PdfName("Height"), static_cast<pdf_int64>(height));
    dict.AddKey(PdfName("BitsPerComponent"), static_cast<pdf_int64>(bitsPerComponent));
    image_->GetObject()->GetStream()->SetRawData(&input);
  }
  width_ = width;
  height_ = height;
}

void PdfaImage::addCcitt(const FolioEncodedImage& encoded) {
  PdfDictionary& dict = image_->GetObject()->GetDictionary();
  PdfArray decode;
  decode.push_back(static_cast<pdf_int64>(1));
  decode.push_back(static_cast<pdf_int64>(0));
  dict.AddKey(PdfName("Decode"), decode);
  dict.AddKey(PdfName("ImageMask"), true);
  dict.RemoveKey(PdfName("ColorSpace"));
  dict.AddKey(PdfName("Filter"), PdfName("CCITTFaxDecode"));
  PdfDictionary parms;
  parms.AddKey(PdfName("K"), static_cast<pdf_int64>(-1));
  parms.AddKey(PdfName("Columns"), static_cast<pdf_int64>(encoded.width));
  dict.AddKey(PdfName("DecodeParms"), parms);
  setData(encoded.width, encoded.height, encoded.bitsPerComponent, encoded.data.data(), encoded.data.size(),
          true);
}

void PdfaImage::addJbig2(const FolioEncodedImage& encoded) {
  PdfDictionary& dict = image_->GetObject()->GetDictionary();
  // An image mask takes no colour space.
  dict.RemoveKey(PdfName("ColorSpace"));
  dict.AddKey(PdfName("ImageMask"), true);
  dict.AddKey(PdfName("Filter"), PdfName("JBIG2Decode"));

  PdfObject* globalsObject = doc_->objects().CreateObject();
  const TVecFilters noFilter;
  globalsObject->GetStream()->Set(encoded.globals.data(), static_cast<pdf_long>(encoded.globals.size()),
                                  noFilter);
  PdfDictionary parms;
  parms.AddKey(PdfName("JBIG2Globals"), globalsObject->Reference());
  dict.AddKey(PdfName("DecodeParms"), parms);
  setData(encoded.width, encoded.height, encoded.bitsPerComponent, encoded.data.data(), encoded.data.size(),
          false);
}

void PdfaImage::addJpeg(const FolioEncodedImage& encoded) {
  try {
    image_->LoadFromJpegData(reinterpret_cast<const unsigned char*>(encoded.data.data()),
                             static_cast<pdf_long>(encoded.data.size()));
  } catch (const PdfError& e) {
    // libjpeg, reading the header back, can run out of memory: that is no
    // fault of the bytes.
    for (const PdfErrorInfo& info : e.GetCallstack())
      if (info.GetInformation().find("Insufficient memory") != std::string::npos) throw std::bad_alloc();
    // Bytes that are no JPEG leave the image without data; drawing it fails.
    width_ = height_ = 0;
    return;
  }
  width_ = static_cast<int>(image_->GetWidth());
  height_ = static_cast<int>(image_->GetHeight());
}

void PdfaImage::addJpx(const FolioEncodedImage& encoded) {
  PdfDictionary& dict = image_->GetObject()->GetDictionary();
  dict.AddKey(PdfName("ColorSpace"), PdfName(encoded.grey ? "DeviceGray" : "DeviceRGB"));
  dict.AddKey(PdfName("Filter"), PdfName("JPXDecode"));
  setData(encoded.width, encoded.height, 8, encoded.data.data(), encoded.data.size(), false);
}

int PdfaDoc::createImage(const BixImg* source, FolioImageParams params, PdfaImage** image) {
  if (!folio::CanEncode(source, params)) return FolioErrorCode::NullObject;
  FolioEncodedImage encoded;
  // An encoding failure still makes an object; drawing it fails.
  folio::EncodeImage(source, params, &encoded);
  return addImage(std::move(encoded), image);
}

int PdfaDoc::addImage(FolioEncodedImage&& encoded, PdfaImage** image) {
  images_.push_back(std::make_unique<PdfaImage>(this, std::move(encoded)));
  *image = images_.back().get();
  return FolioErrorCode::Success;
}
