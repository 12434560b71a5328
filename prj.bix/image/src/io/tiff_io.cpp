// TIFF files: page count, page properties, page decoding by scanlines and
// one-page encoding, on top of libtiff.
#include <tiffio.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/descriptor_internal.h"
#include "io/file_internal.h"

namespace bix {

namespace {

// libtiff's messages are silenced per handle, so that no process-wide handler
// is touched and other threads' files are not affected.
int Silent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Error handler that also notes that an error happened, in the flag its
// handle was opened with.
int NoteError(TIFF*, void* flag, const char*, const char*, va_list) {
  if (flag) *static_cast<bool*>(flag) = true;
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Pseudo-paths are never taken as file names: "mem://..." would otherwise
// name a file in a folder "mem:". With errorFlag, every error libtiff meets
// on the handle sets it.
TiffHandle OpenTiff(const char* path, const char* mode, bool* errorFlag = nullptr) {
  if (ImgPathKindOf(path) != PATH_FILE) return nullptr;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  if (errorFlag)
    TIFFOpenOptionsSetErrorHandlerExtR(options, NoteError, errorFlag);
  else
    TIFFOpenOptionsSetErrorHandlerExtR(options, Silent, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Silent, nullptr);
  TIFF* tif = TIFFOpenExt(path, mode, options);
  TIFFOpenOptionsFree(options);
  return TiffHandle(tif);
}

// Tags whose value libtiff hands out as 32 bits; the others used here are 16.
bool IsLongTag(uint32_t tag) { return tag == TIFFTAG_IMAGEWIDTH || tag == TIFFTAG_IMAGELENGTH; }

// Compression tag value to ImgCompression and back.
int CompressionFromTag(int tag) {
  switch (tag) {
    case COMPRESSION_CCITTRLE:
      return COMPRESS_CCITT_RLE;
    case COMPRESSION_CCITTFAX3:
      return COMPRESS_CCITT_G3;
    case COMPRESSION_CCITTFAX4:
      return COMPRESS_CCITT_G4;
    case COMPRESSION_LZW:
      return COMPRESS_LZW;
    case COMPRESSION_JPEG:
      return COMPRESS_JPEG;
    case COMPRESSION_PACKBITS:
      return COMPRESS_PACKBITS;
    case COMPRESSION_DEFLATE:
      return COMPRESS_DEFLATE;
    default:
      return COMPRESS_NONE;  // also old-style JPEG (6) and Adobe Deflate (8)
  }
}

int TagFromCompression(int compression) {
  switch (compression) {
    case COMPRESS_LZW:
      return COMPRESSION_LZW;
    case COMPRESS_DEFLATE:
      return COMPRESSION_DEFLATE;
    case COMPRESS_PACKBITS:
      return COMPRESSION_PACKBITS;
    case COMPRESS_JPEG:
      return COMPRESSION_JPEG;
    case COMPRESS_CCITT_RLE:
      return COMPRESSION_CCITTRLE;
    case COMPRESS_CCITT_G3:
      return COMPRESSION_CCITTFAX3;
    case COMPRESS_CCITT_G4:
      return COMPRESSION_CCITTFAX4;
    default:
      return COMPRESSION_NONE;
  }
}

bool IsCcitt(int compression) {
  return compression == COMPRESS_CCITT_RLE || compression == COMPRESS_CCITT_G3 ||
         compression == COMPRESS_CCITT_G4;
}

// The properties of one page that reading needs.
struct PageLayout {
  int width = 0, height = 0, bits = 0, samples = 1;
  bool cmyk = false;  // 8-bit CMYK ink values, handed out as RGB
};

// Selects directory page: -1 when it is not below the count, -4 when it
// cannot be read.
int SelectPage(TIFF* tif, int page) {
  if (page >= int(TIFFNumberOfDirectories(tif))) return IMG_E_ARGUMENT;
  return TIFFSetDirectory(tif, tdir_t(page)) ? IMG_OK : IMG_E_FAILURE;
}

}  // namespace

// -1 for a null handle or output; 0 when the file has the tag; 1 when the
// default was stored.
int TiffGetTagInt(TIFF* tif, uint32_t tag, int* value, const int* fallback) {
  if (!tif || !value) return IMG_E_ARGUMENT;
  if (IsLongTag(tag)) {
    uint32_t v = 0;
    if (TIFFGetField(tif, tag, &v) == 1 && v <= uint32_t(INT32_MAX)) {
      *value = int(v);
      return 0;
    }
  } else {
    uint16_t v = 0;
    if (TIFFGetField(tif, tag, &v) == 1) {
      *value = v;
      return 0;
    }
  }
  *value = fallback ? *fallback : 0;
  return 1;
}

int TiffGetTagFloat(TIFF* tif, uint32_t tag, float* value, const float* fallback) {
  if (!tif || !value) return IMG_E_ARGUMENT;
  float v = 0;
  if (TIFFGetField(tif, tag, &v) == 1) {
    *value = v;
    return 0;
  }
  *value = fallback ? *fallback : 0.0f;
  return 1;
}

namespace {

int GetInt(TIFF* tif, uint32_t tag, int fallback) {
  int value = 0;
  TiffGetTagInt(tif, tag, &value, &fallback);
  return value;
}

float GetFloat(TIFF* tif, uint32_t tag, float fallback) {
  float value = 0;
  TiffGetTagFloat(tif, tag, &value, &fallback);
  return value;
}

// Samples, planar configuration, size and bits of the current page: -3 for
// planar files and bit depths other than 1 and whole bytes.
int ReadPageLayout(TIFF* tif, PageLayout* page) {
  page->samples = GetInt(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  if (page->samples > 1 && GetInt(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != PLANARCONFIG_CONTIG)
    return IMG_E_UNSUPPORTED;
  page->width = GetInt(tif, TIFFTAG_IMAGEWIDTH, 0);
  page->height = GetInt(tif, TIFFTAG_IMAGELENGTH, 0);
  page->bits = GetInt(tif, TIFFTAG_BITSPERSAMPLE, 0);
  if (page->bits != 1 && (page->bits == 0 || page->bits % 8 != 0)) return IMG_E_UNSUPPORTED;
  // Four separated inks are CMYK unless the ink set says otherwise; the rest
  // of the system knows grey and RGB only, and would take the black plate
  // for an alpha channel.
  page->cmyk = page->samples == 4 && page->bits == 8 &&
               GetInt(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == PHOTOMETRIC_SEPARATED &&
               GetInt(tif, TIFFTAG_INKSET, INKSET_CMYK) == INKSET_CMYK;
  return IMG_OK;
}

int FormatFromSampleFormat(int sampleFormat) {
  switch (sampleFormat) {
    case SAMPLEFORMAT_INT:
      return FORMAT_SIGNED;
    case SAMPLEFORMAT_IEEEFP:
      return FORMAT_REAL;
    default:
      return FORMAT_UNSIGNED;
  }
}

}  // namespace

int TiffCountPages(const char* path) {
  bool whole = true;
  return TiffCountPagesChecked(path, &whole);
}

int TiffCountPagesChecked(const char* path, bool* whole) {
  if (!path || !whole) return IMG_E_ARGUMENT;
  *whole = true;
  bool failed = false;
  TiffHandle tif = OpenTiff(path, "r", &failed);
  if (!tif) return IMG_E_FILE;
  // A directory that cannot be read ends the count: the pages before it stay
  // usable, but the caller learns that the file promised more.
  failed = false;
  const tdir_t count = TIFFNumberOfDirectories(tif.get());
  if (failed) *whole = false;
  return count > 65535 ? 65535 : int(count);
}

int TiffReadInfo(BixImg* layout, ImgFileInfo* info, const char* path, int page) {
  if (!path || page < 0 || (layout && layout->pixels)) return IMG_E_ARGUMENT;
  TiffHandle tif = OpenTiff(path, "r");
  if (!tif) return IMG_E_FILE;
  int rc = SelectPage(tif.get(), page);
  if (rc != IMG_OK) return rc;
  if (layout) {
    PageLayout p;
    rc = ReadPageLayout(tif.get(), &p);
    if (rc != IMG_OK) return rc;
    const int sampleFormat = GetInt(tif.get(), TIFFTAG_SAMPLEFORMAT, 0);
    if (sampleFormat > SAMPLEFORMAT_IEEEFP) return IMG_E_UNSUPPORTED;
    layout->width = p.width;
    layout->height = p.height;
    layout->stride = 0;
    layout->channels = p.cmyk ? 3 : p.samples;
    layout->depth = p.bits / 8;
    layout->format = FormatFromSampleFormat(sampleFormat);
  }
  if (info) {
    info->format = FILEFMT_TIFF;
    info->compression = CompressionFromTag(GetInt(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE));
    info->xDpi = GetFloat(tif.get(), TIFFTAG_XRESOLUTION, 0.0f);
    info->yDpi = GetFloat(tif.get(), TIFFTAG_YRESOLUTION, 0.0f);
    // A missing unit means inch, the TIFF default, as scanners that omit the
    // tag intend; only "no unit" (1) drops the resolution.
    switch (GetInt(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH)) {
      case RESUNIT_INCH:
        break;
      case RESUNIT_CENTIMETER:
        info->xDpi *= 2.54f;
        info->yDpi *= 2.54f;
        break;
      default:
        info->xDpi = info->yDpi = 0.0f;
    }
  }
  return IMG_OK;
}

int TiffLoad(BixImg* image, const char* path, int page) {
  if (!image || !path || page < 0 || !IsValid(image) || !image->pixels) return IMG_E_ARGUMENT;
  TiffHandle tif = OpenTiff(path, "r");
  if (!tif) return IMG_E_FILE;
  int rc = SelectPage(tif.get(), page);
  if (rc != IMG_OK) return rc;
  PageLayout p;
  rc = ReadPageLayout(tif.get(), &p);
  if (rc != IMG_OK) return rc;

  if (image->channels != (p.cmyk ? 3 : p.samples)) return IMG_E_ARGUMENT;
  if (p.bits == 1 ? (image->depth != 0 && image->depth != 1) : image->depth != p.bits / 8)
    return IMG_E_ARGUMENT;
  if (image->width < p.width || image->height < p.height) return IMG_E_ARGUMENT;

  const bool whiteIsZero =
      GetInt(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) == PHOTOMETRIC_MINISWHITE;
  if (whiteIsZero && p.bits != 1) return IMG_E_UNSUPPORTED;
  const int sampleFormat = GetInt(tif.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  if (sampleFormat < SAMPLEFORMAT_UINT || sampleFormat > SAMPLEFORMAT_IEEEFP) return IMG_E_UNSUPPORTED;
  if (image->format != FormatFromSampleFormat(sampleFormat)) return IMG_E_ARGUMENT;
  // JPEG-coded colour pages are handed out as RGB, not as subsampled YCbCr.
  if (GetInt(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE) == COMPRESSION_JPEG &&
      GetInt(tif.get(), TIFFTAG_PHOTOMETRIC, 0) == PHOTOMETRIC_YCBCR)
    TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

  const uint64_t scanline = TIFFScanlineSize64(tif.get());
  if (scanline == 0) return IMG_E_FAILURE;
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(size_t(scanline));
  } catch (...) {
    return IMG_E_ALLOC;
  }
  const bool unpack = p.bits == 1 && image->depth == 1;
  // An 8-bit destination takes one byte per bit; a 1-bit one the bits; an
  // RGB one three bytes for every four of CMYK.
  if (p.cmyk ? uint64_t(ImgLineBytes(image)) < uint64_t(p.width) * 3 || scanline < uint64_t(p.width) * 4
             : !unpack && uint64_t(ImgLineBytes(image)) < scanline)
    return IMG_E_FAILURE;
  if (p.bits == 1 && (uint64_t(p.width) + 7) / 8 > scanline) return IMG_E_FAILURE;

  for (int y = 0; y < p.height; ++y) {
    if (TIFFReadScanline(tif.get(), buffer.data(), uint32_t(y), 0) < 0) return IMG_E_FAILURE;
    uint8_t* row = RowAddress(*image, y);
    if (p.cmyk)
      CmykRowToRgb(row, buffer.data(), p.width, false);
    else if (p.bits != 1)
      std::memcpy(row, buffer.data(), size_t(scanline));
    else if (unpack)
      UnpackRowBits(row, buffer.data(), p.width, whiteIsZero);
    else
      CopyRowBits(row, buffer.data(), p.width, whiteIsZero);
  }
  return IMG_OK;
}

int TiffSave(const char* path, const BixImg* image, const ImgFileInfo* info, int page) {
  if (!image || !path || page < 0 || !IsValid(image) || !image->pixels) return IMG_E_ARGUMENT;
  if (image->format < FORMAT_UNSIGNED || image->format > FORMAT_REAL) return IMG_E_ARGUMENT;
  const int compression = info ? info->compression : COMPRESS_NONE;

  // Check before the file is created, so a refused save leaves nothing behind.
  int bits = image->depth == 0 ? 1 : 8 * image->depth;
  if (info && compression == COMPRESS_JPEG && bits < 8) bits = 8;
  if (info && IsCcitt(compression)) bits = 1;
  const bool pack = bits == 1 && image->depth != 0;
  const bool unpack = bits == 8 && image->depth == 0;
  if (pack && (ImgTypeOf(image) != TYP_UINT8 || image->channels != 1)) return IMG_E_UNSUPPORTED;
  if (unpack && (image->format != FORMAT_UNSIGNED || image->channels != 1)) return IMG_E_UNSUPPORTED;

  TiffHandle tif = OpenTiff(path, "w");
  if (!tif) return IMG_E_FILE;
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(image->height));
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(image->width));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image->channels));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               uint16_t(image->channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(image->format + 1));
  if (info) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, double(info->xDpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, double(info->yDpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    if (TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(TagFromCompression(compression))) != 1)
      return IMG_E_FAILURE;
    // Quality 0 is the writer's default, as for JPEG files.
    if (compression == COMPRESS_JPEG && info->quality >= 0 && info->quality <= 100)
      TIFFSetField(t, TIFFTAG_JPEGQUALITY, info->quality == 0 ? 90 : int(info->quality));
  }

  std::vector<uint8_t> buffer;
  if (pack) buffer.resize((size_t(image->width) + 7) / 8);
  if (unpack) buffer.resize(size_t(image->width));
  for (int y = 0; y < image->height; ++y) {
    uint8_t* row = RowAddress(*image, y);
    if (pack) {
      PackRowBits(buffer.data(), row, 128, image->width, false);
      row = buffer.data();
    } else if (unpack) {
      UnpackRowBits(buffer.data(), row, image->width, false);
      row = buffer.data();
    }
    if (TIFFWriteScanline(t, row, uint32_t(y), 0) < 0) return IMG_E_FAILURE;
  }
  // Data still buffered is written here; a failure must not pass as success.
  if (!TIFFFlush(t)) return IMG_E_FAILURE;
  return IMG_OK;
}

}  // namespace bix
