// PNG files: decoding from files and memory paths into 8-bit images, and
// encoding 8-bit images to files, on top of libpng.
//
// libpng reports errors by a long jump to the target set in its structure.
// The functions that set a target (ReadHeader, DecodeRows, Encode) keep only
// plain C data on their stack; the owners of the codec structures, the reader
// and the row tables live in their callers, above the jump.
#include <png.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "core/descriptor_internal.h"
#include "io/file_internal.h"
#include "io/file_readers.h"

namespace bix {

namespace {

constexpr double kInchesPerMetre = 39.37007874015748;
constexpr int kSignatureBytes = 8;

// Errors end the decoding or encoding silently (the caller gets -4, or -2
// when the error says that memory ran out: the error pointer of a reader or
// writer is its flag for that); warnings are dropped.
[[noreturn]] void PngError(png_structp png, png_const_charp message) {
  if (auto* outOfMemory = static_cast<bool*>(png_get_error_ptr(png)))
    if (ImgIsMemoryMessage(message)) *outOfMemory = true;
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// A short read is an error of the codec, never a silent run past the data.
void PngReadCallback(png_structp png, png_bytep buffer, png_size_t length) {
  auto* reader = static_cast<FileReaderInterface*>(png_get_io_ptr(png));
  if (!reader || length > png_size_t(INT32_MAX) || !reader->read(buffer, int(length)))
    png_error(png, "read past the end of the data");
}

struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool outOfMemory = false;  // set by PngError
  // The code of a jump back from the codec.
  int failure() const { return outOfMemory ? IMG_E_ALLOC : IMG_E_FAILURE; }
  ~ReadStructs() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool outOfMemory = false;  // set by PngError
  // The code of a jump back from the codec.
  int failure() const { return outOfMemory ? IMG_E_ALLOC : IMG_E_FAILURE; }
  ~WriteStructs() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

// What the codec reports after the transformations.
struct Decoded {
  png_uint_32 width = 0, height = 0;
  int channels = 0, bitDepth = 0;
  size_t rowBytes = 0;
  float xDpi = 0, yDpi = 0;
};

float DpiOf(png_uint_32 perMetre) { return float(RoundResolution(perMetre / kInchesPerMetre, UINT32_MAX)); }

// Reads the header after the signature and asks for 8-bit grey or RGB. An
// image with transparency (an alpha channel or a transparency chunk) is laid
// over white paper, as viewers show it: what the transparency hides never
// shows. An opaque image decodes as it is.
int ReadHeader(ReadStructs* s, FileReaderInterface* reader, Decoded* out) {
  // The codec's structures fail to come only for want of memory (the
  // version libpng was built with is the one it runs with).
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s->outOfMemory, PngError, PngWarning);
  if (!s->png) return IMG_E_ALLOC;
  s->info = png_create_info_struct(s->png);
  if (!s->info) return IMG_E_ALLOC;
  png_set_read_fn(s->png, reader, PngReadCallback);
  if (setjmp(png_jmpbuf(s->png))) return s->failure();
  // Only the chunks that make the pixels or the resolution are read; every
  // other one, known or not, is passed over unread. libpng would otherwise
  // allocate what a text (or similar) chunk declares, up to 2 GB for a file
  // of a few hundred bytes, before finding that the data ends. The image
  // header, palette, transparency and image data are always read.
  static const png_byte kUsedChunks[] = "pHYs\0gAMA\0sRGB\0cHRM\0iCCP\0sBIT";
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_AS_DEFAULT, kUsedChunks, int(sizeof kUsedChunks / 5));
  png_set_sig_bytes(s->png, kSignatureBytes);
  png_read_info(s->png, s->info);
  const int colorType = png_get_color_type(s->png, s->info);
  const int bitDepth = png_get_bit_depth(s->png, s->info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s->png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
  const bool transparencyChunk = png_get_valid(s->png, s->info, PNG_INFO_tRNS);
  if (transparencyChunk) png_set_tRNS_to_alpha(s->png);
  if ((colorType & PNG_COLOR_MASK_ALPHA) || transparencyChunk) {
    // Composed on the stored values, as viewers show them, whatever gamma
    // the file declares (libpng would otherwise compose in linear light).
    // White is given in the 8-bit values of the result, also for 16-bit
    // samples.
    png_set_gamma(s->png, 1.0, 1.0);
    png_color_16 white = {};
    white.red = white.green = white.blue = white.gray = 0xFF;
    png_set_background(s->png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
  }
  if (bitDepth == 16) png_set_strip_16(s->png);
  if (bitDepth < 8) png_set_packing(s->png);
  png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);

  out->width = png_get_image_width(s->png, s->info);
  out->height = png_get_image_height(s->png, s->info);
  out->channels = png_get_channels(s->png, s->info);
  out->bitDepth = png_get_bit_depth(s->png, s->info);
  out->rowBytes = png_get_rowbytes(s->png, s->info);
  png_uint_32 xPerMetre = 0, yPerMetre = 0;
  int unit = PNG_RESOLUTION_UNKNOWN;
  if (png_get_pHYs(s->png, s->info, &xPerMetre, &yPerMetre, &unit) && unit == PNG_RESOLUTION_METER) {
    out->xDpi = DpiOf(xPerMetre);
    out->yDpi = DpiOf(yPerMetre);
  }
  if (out->bitDepth % 8 != 0) return IMG_E_LAYOUT;
  return IMG_OK;
}

int DecodeRows(ReadStructs* s, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s->png))) return s->failure();
  png_read_image(s->png, rows);
  return IMG_OK;
}

// Opens the source a path names and checks the signature: -1 when the source
// cannot be opened, -4 when it is not a PNG file, -2 when memory ran out.
int OpenSource(const char* path, std::unique_ptr<FileReaderInterface>* reader, ImgFileInfo* info) {
  if (ImgPathKindOf(path) == PATH_MEMORY)
    reader->reset(new (std::nothrow) FileInMemory(path));
  else
    reader->reset(new (std::nothrow) FileInFileSystem(path));
  if (!*reader) return IMG_E_ALLOC;
  // A file the C library could not open for want of memory is there all
  // the same.
  if (!(*reader)->ok()) return errno == ENOMEM ? IMG_E_ALLOC : IMG_E_ARGUMENT;
  if (info) {
    info->format = FILEFMT_PNG;
    info->compression = COMPRESS_NONE;
    info->quality = 0;
  }
  png_byte signature[kSignatureBytes];
  if (!(*reader)->read(signature, kSignatureBytes) || png_sig_cmp(signature, 0, kSignatureBytes) != 0)
    return IMG_E_FAILURE;
  return IMG_OK;
}

int Encode(WriteStructs* s, FILE* file, const BixImg* image, const ImgFileInfo* info, png_bytepp rows) {
  // As on reading, the structures fail to come only for want of memory.
  s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s->outOfMemory, PngError, PngWarning);
  if (!s->png) return IMG_E_ALLOC;
  s->info = png_create_info_struct(s->png);
  if (!s->info) return IMG_E_ALLOC;
  if (setjmp(png_jmpbuf(s->png))) return s->failure();
  const int colorType = image->channels == 1   ? PNG_COLOR_TYPE_GRAY
                        : image->channels == 3 ? PNG_COLOR_TYPE_RGB
                                               : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(s->png, s->info, png_uint_32(image->width), png_uint_32(image->height), 8, colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const png_uint_32 xPerMetre = info ? RoundResolution(info->xDpi * kInchesPerMetre, INT32_MAX) : 0;
  const png_uint_32 yPerMetre = info ? RoundResolution(info->yDpi * kInchesPerMetre, INT32_MAX) : 0;
  png_set_pHYs(s->png, s->info, xPerMetre, yPerMetre, PNG_RESOLUTION_METER);
  png_init_io(s->png, file);
  png_write_info(s->png, s->info);
  png_write_image(s->png, rows);
  png_write_end(s->png, s->info);
  return IMG_OK;
}

}  // namespace

int PngReadInfo(BixImg* layout, ImgFileInfo* info, const char* path) {
  if (!layout || layout->pixels || !path || ImgPathKindOf(path) == PATH_DEVICE) return IMG_E_ARGUMENT;
  std::unique_ptr<FileReaderInterface> reader;
  int rc = OpenSource(path, &reader, info);
  if (rc != IMG_OK) return rc;
  ReadStructs structs;
  Decoded decoded;
  rc = ReadHeader(&structs, reader.get(), &decoded);
  if (rc != IMG_OK) return rc;
  if (info) {
    info->xDpi = decoded.xDpi;
    info->yDpi = decoded.yDpi;
  }
  layout->width = int(decoded.width);
  layout->height = int(decoded.height);
  layout->channels = decoded.channels;
  layout->depth = decoded.bitDepth / 8;
  layout->format = FORMAT_UNSIGNED;
  return IMG_OK;
}

int PngLoad(BixImg* image, const char* path) {
  if (!image || !path || !IsValid(image) || !image->pixels) return IMG_E_ARGUMENT;
  if (image->depth != 1 || image->format != FORMAT_UNSIGNED) return IMG_E_UNSUPPORTED;
  if (image->channels != 1 && image->channels != 3 && image->channels != 4) return IMG_E_LAYOUT;
  if (ImgPathKindOf(path) == PATH_DEVICE) return IMG_E_ARGUMENT;
  std::unique_ptr<FileReaderInterface> reader;
  int rc = OpenSource(path, &reader, nullptr);
  if (rc != IMG_OK) return rc;
  ReadStructs structs;
  Decoded decoded;
  rc = ReadHeader(&structs, reader.get(), &decoded);
  if (rc != IMG_OK) return rc;
  // The decoded rows must fit the image: never write past its rows or lines.
  if (decoded.bitDepth != 8 || decoded.channels != image->channels ||
      decoded.width > png_uint_32(image->width) || decoded.height > png_uint_32(image->height) ||
      decoded.rowBytes > size_t(ImgLineBytes(image)))
    return IMG_E_LAYOUT;
  std::vector<png_bytep> rows;
  try {
    rows.resize(decoded.height);
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  }
  for (png_uint_32 y = 0; y < decoded.height; ++y) rows[y] = RowAddress(*image, int(y));
  return DecodeRows(&structs, rows.data());
}

int PngSave(const char* path, const BixImg* image, const ImgFileInfo* info) {
  if (!image || !path || !IsValid(image) || !image->pixels) return IMG_E_ARGUMENT;
  if (image->depth != 1 || image->format != FORMAT_UNSIGNED) return IMG_E_UNSUPPORTED;
  if (image->channels != 1 && image->channels != 3 && image->channels != 4) return IMG_E_LAYOUT;
  // Pseudo-paths are not file names.
  if (ImgPathKindOf(path) != PATH_FILE) return IMG_E_ARGUMENT;
  std::vector<png_bytep> rows(size_t(image->height));
  for (int y = 0; y < image->height; ++y) rows[size_t(y)] = RowAddress(*image, y);
  FILE* file = std::fopen(path, "wb");
  if (!file) return errno == ENOMEM ? IMG_E_ALLOC : IMG_E_ARGUMENT;
  int rc;
  {
    WriteStructs structs;
    rc = Encode(&structs, file, image, info, rows.data());
  }
  // Bytes still buffered are written at close; losing them is a failure.
  if (std::fclose(file) != 0 && rc == IMG_OK) rc = IMG_E_FAILURE;
  return rc;
}

}  // namespace bix
