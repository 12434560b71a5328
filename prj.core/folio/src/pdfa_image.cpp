// Image objects: CCITT G4, JBIG2, JPEG and JPEG 2000 image XObjects.
#include "pdfa_image.h"

#include <podofo/podofo.h>
#include <tiffio.h>

#include <cstdio>
#include <vector>

#include "bix_file.h"
#include "jpx_encoder.h"
#include "pdfa_doc.h"
#include "temp_file.h"

#include "jbig2/jbig2coder.h"

using namespace PoDoFo;

namespace {

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

ImgFileInfo FileInfo(ImgFileFormat format, int quality) {
  ImgFileInfo info;
  info.format = format;
  info.compression = COMPRESS_NONE;
  info.xDpi = 0.0f;
  info.yDpi = 0.0f;
  info.quality = quality;
  return info;
}

}  // namespace

PdfaImage::PdfaImage(PdfaDoc* doc, const BixImg* source, FolioImageParams params, const std::string& tempDir)
    : doc_(doc) {
  const int type = ImgTypeOf(source);
  if (params.kind < FolioImageKind::CcittG4 || params.kind > FolioImageKind::Jpx) return;
  if ((type != TYP_UINT1 && type != TYP_UINT8) || (source->channels != 1 && source->channels != 3) ||
      !source->pixels)
    return;
  image_ = std::make_unique<PdfImage>(&doc->pdf());
  channels_ = source->channels;
  sourceType_ = type;
  tempDir_ = tempDir;

  switch (params.kind) {
    case FolioImageKind::CcittG4: {
      folio::TempFile file(tempDir_);
      if (file.path().empty()) break;
      ImgFileInfo info = FileInfo(FILEFMT_TIFF, 0);
      info.compression = COMPRESS_CCITT_G4;
      ImgFileSave(file.path().c_str(), source, &info, 0);
      encodeCcitt(file.path());
      break;
    }
    case FolioImageKind::Jbig2:
      encodeJbig2(source);
      break;
    case FolioImageKind::Jpeg: {
      int quality = params.quality < 1 ? 0 : params.quality > 100 ? 100 : params.quality;
      folio::TempFile file(tempDir_);
      if (file.path().empty()) break;
      const ImgFileInfo info = FileInfo(FILEFMT_JPEG, quality);
      ImgFileSave(file.path().c_str(), source, &info, 0);
      encodeJpeg(file.path());
      break;
    }
    case FolioImageKind::Jpx: {
      folio::TempFile file(tempDir_);
      if (file.path().empty()) break;
      const ImgFileInfo info = FileInfo(FILEFMT_TIFF, 0);
      ImgFileSave(file.path().c_str(), source, &info, 0);
      encodeJpx(file.path(), params.quality);
      break;
    }
  }
}

PdfaImage::~PdfaImage() = default;

void PdfaImage::setData(int width, int height, int bitsPerComponent, const char* data, std::size_t length) {
  PdfMemoryInputStream input(data, static_cast<pdf_long>(length));
  const TVecFilters noFilter;
  image_->SetImageData(static_cast<unsigned>(width), static_cast<unsigned>(height),
                       static_cast<unsigned>(bitsPerComponent), &input, noFilter);
  width_ = width;
  height_ = height;
}

int PdfaImage::encodeCcitt(const std::string& tiffPath) {
  if (tiffPath.empty()) return -1;
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(tiffPath.c_str(), "r"));
  if (!tiff) return -5;
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1, planar = 1, photometric = 0, orientation = 1;
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  const int colourSamples = samples - extraCount;
  const int totalBits = samples * bits;
  if (TIFFIsTiled(tiff.get()) || (planar != PLANARCONFIG_CONTIG && colourSamples != 1) ||
      (totalBits != 1 && photometric != PHOTOMETRIC_MINISBLACK) || orientation != ORIENTATION_TOPLEFT ||
      width == 0 || height == 0)
    return -5;

  PdfDictionary& dict = image_->GetObject()->GetDictionary();
  PdfArray decode;
  decode.push_back(static_cast<pdf_int64>(1));
  decode.push_back(static_cast<pdf_int64>(0));
  dict.AddKey(PdfName("Decode"), decode);
  dict.AddKey(PdfName("ImageMask"), true);
  dict.AddKey(PdfName("Filter"), PdfName("CCITTFaxDecode"));
  dict.RemoveKey(PdfName("ColorSpace"));

  // The compressed strips are copied as they are. Their raw size counts, not
  // the decoded one: G4 data of a dithered page is larger than its pixels.
  const uint32_t strips = TIFFNumberOfStrips(tiff.get());
  std::vector<char> data;
  try {
    for (uint32_t s = 0; s < strips; ++s) {
      const tmsize_t rawSize = TIFFRawStripSize(tiff.get(), s);
      if (rawSize <= 0) return -5;
      const std::size_t at = data.size();
      data.resize(at + static_cast<std::size_t>(rawSize));
      const tmsize_t got = TIFFReadRawStrip(tiff.get(), s, data.data() + at, rawSize);
      if (got <= 0) return -5;
      data.resize(at + static_cast<std::size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    return -2;
  }
  setData(static_cast<int>(width), static_cast<int>(height), bits, data.data(), data.size());
  dict.RemoveKey(PdfName("Filter"));
  dict.AddKey(PdfName("Filter"), PdfName("CCITTFaxDecode"));
  PdfDictionary parms;
  parms.AddKey(PdfName("K"), static_cast<pdf_int64>(-1));
  parms.AddKey(PdfName("Columns"), static_cast<pdf_int64>(width));
  dict.AddKey(PdfName("DecodeParms"), parms);
  return 0;
}

int PdfaImage::encodeJbig2(const BixImg* source) {
  if (ImgCheck(source) != 0) return -1;
  folio::jbig2::jbig2coder coder;
  const int added = coder.AddPage(source);
  if (added < 0) return added;
  int globalsLength = 0, pageLength = 0;
  const auto* globals = coder.GetGlobals(&globalsLength);
  const auto* page = coder.GetPage(0, &pageLength);
  if (!globals || !page || globalsLength == 0 || pageLength == 0) return -4;

  PdfDictionary& dict = image_->GetObject()->GetDictionary();
  // An image mask takes no colour space.
  dict.RemoveKey(PdfName("ColorSpace"));
  dict.AddKey(PdfName("ImageMask"), true);
  setData(coder.GetPageWidth(0), coder.GetPageHeight(0), coder.HasPage(0),
          reinterpret_cast<const char*>(page), static_cast<std::size_t>(pageLength));
  dict.RemoveKey(PdfName("BBox"));
  dict.RemoveKey(PdfName("Filter"));
  dict.AddKey(PdfName("Filter"), PdfName("JBIG2Decode"));

  PdfObject* globalsObject = doc_->pdf().GetObjects().CreateObject();
  const TVecFilters noFilter;
  globalsObject->GetStream()->Set(reinterpret_cast<const char*>(globals),
                                  static_cast<pdf_long>(globalsLength), noFilter);
  PdfDictionary parms;
  parms.AddKey(PdfName("JBIG2Globals"), globalsObject->Reference());
  dict.AddKey(PdfName("DecodeParms"), parms);
  return 0;
}

int PdfaImage::encodeJpeg(const std::string& jpegPath) {
  if (jpegPath.empty()) return -1;
  try {
    image_->LoadFromJpeg(jpegPath.c_str());
  } catch (const PdfError&) {
    // A file that is no JPEG leaves the image without data; drawing it fails.
    return -4;
  }
  width_ = static_cast<int>(image_->GetWidth());
  height_ = static_cast<int>(image_->GetHeight());
  return 0;
}

int PdfaImage::encodeJpx(const std::string& tiffPath, int quality) {
  if (tiffPath.empty()) return -1;
  BixImg layout = {};
  const int read = ImgFileReadInfo(&layout, nullptr, tiffPath.c_str(), 0);
  if (read < 0) return read;
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  const float rate = folio::JpxRate(quality);
  folio::OpjImage opj = folio::ReadTiffToOpjImage(tiffPath.c_str(), params);
  if (!opj) return -4;
  std::vector<unsigned char> encoded;
  if (!folio::EncodeJp2(opj.get(), params, rate, encoded) || encoded.empty()) {
    std::fputs("failed to encode image\n", stderr);
    return -4;
  }
  PdfDictionary& dict = image_->GetObject()->GetDictionary();
  dict.AddKey(PdfName("ColorSpace"),
              PdfName(opj->color_space == OPJ_CLRSPC_GRAY ? "DeviceGray" : "DeviceRGB"));
  setData(static_cast<int>(opj->x1), static_cast<int>(opj->y1), 8,
          reinterpret_cast<const char*>(encoded.data()), encoded.size());
  dict.RemoveKey(PdfName("BBox"));
  dict.RemoveKey(PdfName("Filter"));
  dict.AddKey(PdfName("Filter"), PdfName("JPXDecode"));
  return 0;
}

int PdfaDoc::createImage(const BixImg* source, FolioImageParams params, const std::string& tempDir,
                         PdfaImage** image) {
  const int type = ImgTypeOf(source);
  if (params.kind < FolioImageKind::CcittG4 || params.kind > FolioImageKind::Jpx ||
      (type != TYP_UINT1 && type != TYP_UINT8) || (source->channels != 1 && source->channels != 3))
    return FolioErrorCode::NullObject;
  images_.push_back(std::make_unique<PdfaImage>(this, source, params, tempDir));
  *image = images_.back().get();
  return FolioErrorCode::Success;
}
