// Image objects encoded in memory: CCITT G4 through libtiff's client I/O,
// JPEG through libjpeg's memory destination, JPEG 2000 through OpenJPEG's
// stream callbacks and JBIG2 through the writer's own encoder.
#include "image_encoding.h"

#include <fcntl.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bix_file.h"
#include "jbig2/jbig2coder.h"
#include "jpx_encoder.h"
#include "tiff_handle.h"

namespace folio {

namespace {

// A TIFF file in memory for libtiff's client I/O: writes grow it, reads and
// seeks move through it.
struct MemoryTiff {
  std::vector<char> bytes;
  std::size_t position = 0;
  bool outOfMemory = false;  // the file could not grow, or libtiff ran out
};

tmsize_t ReadMemory(thandle_t handle, void* buffer, tmsize_t count) {
  auto* file = static_cast<MemoryTiff*>(handle);
  if (count <= 0 || file->position >= file->bytes.size()) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(count), file->bytes.size() - file->position);
  std::memcpy(buffer, file->bytes.data() + file->position, n);
  file->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteMemory(thandle_t handle, void* buffer, tmsize_t count) {
  auto* file = static_cast<MemoryTiff*>(handle);
  if (count < 0) return -1;
  const std::size_t n = static_cast<std::size_t>(count);
  try {
    if (file->bytes.size() < file->position + n) file->bytes.resize(file->position + n);
  } catch (const std::bad_alloc&) {
    file->outOfMemory = true;
    return -1;  // libtiff reports the short write as a failure
  }
  std::memcpy(file->bytes.data() + file->position, buffer, n);
  file->position += n;
  return count;
}

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryTiff*>(handle);
  std::size_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->bytes.size() : 0;
  file->position = base + static_cast<std::size_t>(offset);
  return static_cast<toff_t>(file->position);
}

int CloseMemory(thandle_t) { return 0; }
toff_t SizeOfMemory(thandle_t handle) { return static_cast<MemoryTiff*>(handle)->bytes.size(); }
int MapMemory(thandle_t, void**, toff_t*) { return 0; }
void UnmapMemory(thandle_t, void*, toff_t) {}

int Silent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff tells an allocation it could not make only in its error message
// ("Out of memory", "No space for ...", "Failed to allocate ..."): the
// memory file's errors are watched for them, and kept silent. The file's
// name, which its messages carry, plays no part.
int NoteMemoryError(TIFF*, void* user, const char*, const char* format, va_list args) {
  if (ImgIsTiffMemoryMessage(format, args)) static_cast<MemoryTiff*>(user)->outOfMemory = true;
  return 1;
}

TiffHandle OpenMemoryTiff(MemoryTiff* file, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) {
    file->outOfMemory = true;
    return nullptr;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, NoteMemoryError, file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Silent, nullptr);
  file->position = 0;
  TIFF* tiff = TIFFClientOpenExt("memory", mode, file, ReadMemory, WriteMemory, SeekMemory, CloseMemory,
                                 SizeOfMemory, MapMemory, UnmapMemory, options);
  TIFFOpenOptionsFree(options);
  return TiffHandle(tiff);
}

const uint8_t* Row(const BixImg* image, int y) { return bix::RowAddress(*image, y); }

// Writes a one-bit G4 TIFF with the tags of the image library's TIFF writer
// (so libtiff lays out the same strips), 8-bit grey thresholded at 128.
int WriteG4Tiff(const BixImg* source, MemoryTiff* file) {
  TiffHandle tiff = OpenMemoryTiff(file, "w");
  if (!tiff) return -5;
  TIFF* t = tiff.get();
  // A TIFF that failed on the way is closed without writing its directory:
  // once libtiff has run out of memory its handle can be inconsistent (a
  // field table it could not grow is lost), and writing the directory from
  // it crashes. The data is thrown away in any case. For the same reason
  // nothing more is written once libtiff said it ran out.
  struct Unfinished {
    TIFF* tiff;
    bool done = false;
    ~Unfinished() {
      if (!done) TIFFSetMode(tiff, O_RDONLY);
    }
  } unfinished{t};
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(source->height));
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(source->width));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_UINT));
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 0.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 0.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
  if (TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4)) != 1 || file->outOfMemory)
    return -4;

  const bool pack = source->depth != 0;
  std::vector<uint8_t> packed(pack ? (static_cast<std::size_t>(source->width) + 7) / 8 : 0);
  for (int y = 0; y < source->height; ++y) {
    const uint8_t* row = Row(source, y);
    if (pack) {
      BixImg from = {source->width, 1, source->stride, 1, 1, FORMAT_UNSIGNED, const_cast<uint8_t*>(row), 0};
      BixImg to = {source->width, 1, static_cast<int32_t>(packed.size()), 1, 0, FORMAT_UNSIGNED,
                   packed.data(), 0};
      if (ImgPackBits(&to, &from, 128) != 0) return -4;
      row = packed.data();
    }
    if (TIFFWriteScanline(t, const_cast<uint8_t*>(row), uint32_t(y), 0) < 0 || file->outOfMemory) return -4;
  }
  if (!TIFFFlush(t) || file->outOfMemory) return -4;
  unfinished.done = true;
  return 0;
}

// The raw G4 strips of the TIFF written into file, one after the other,
// with the image size.
int ReadG4Strips(const BixImg* source, MemoryTiff& file, FolioEncodedImage* out) {
  int rc = WriteG4Tiff(source, &file);
  if (rc != 0) return rc;
  TiffHandle tiff = OpenMemoryTiff(&file, "rm");
  if (!tiff) return -5;
  const TiffLayout layout = ReadTiffLayout(tiff.get());
  if (layout.width == 0 || layout.height == 0) return -5;
  // The compressed strips are copied as they are. Their raw size counts, not
  // the decoded one: G4 data of a dithered page is larger than its pixels.
  const uint32_t strips = TIFFNumberOfStrips(tiff.get());
  std::vector<char>& data = out->data;
  for (uint32_t s = 0; s < strips; ++s) {
    const tmsize_t rawSize = TIFFRawStripSize(tiff.get(), s);
    if (rawSize <= 0) return -5;
    const std::size_t at = data.size();
    data.resize(at + static_cast<std::size_t>(rawSize));
    const tmsize_t got = TIFFReadRawStrip(tiff.get(), s, data.data() + at, rawSize);
    if (got <= 0) return -5;
    data.resize(at + static_cast<std::size_t>(got));
  }
  out->width = static_cast<int>(layout.width);
  out->height = static_cast<int>(layout.height);
  out->bitsPerComponent = layout.bitsPerSample;
  return 0;
}

int EncodeCcitt(const BixImg* source, FolioEncodedImage* out) {
  if (source->channels != 1) return -5;
  MemoryTiff file;
  const int rc = ReadG4Strips(source, file, out);
  return rc != 0 && file.outOfMemory ? -2 : rc;
}

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void JumpOnError(j_common_ptr codec) { std::longjmp(reinterpret_cast<JpegErrors*>(codec->err)->jump, 1); }
void NoMessage(j_common_ptr) {}

// The compressed bytes go into a block that this code owns and grows, so
// that the block to free is always known. libjpeg's own memory destination
// replaces its block as it grows and frees the old one, while the pointer it
// hands back still names the first block until the compression finishes: a
// growth that fails then leaves the caller only a block already freed.
struct GrowingDestination {
  jpeg_destination_mgr manager;  // first, so that libjpeg's pointer is ours
  unsigned char* data;
  std::size_t capacity;
};

constexpr std::size_t kFirstJpegBlock = 65536;

void StartDestination(j_compress_ptr codec) {
  auto* dest = reinterpret_cast<GrowingDestination*>(codec->dest);
  dest->manager.next_output_byte = dest->data;
  dest->manager.free_in_buffer = dest->capacity;
}

// Called when the block is full: doubles it. When memory runs out, the block
// stays as it was, still owned by the destination, and the codec fails.
boolean GrowDestination(j_compress_ptr codec) {
  auto* dest = reinterpret_cast<GrowingDestination*>(codec->dest);
  const std::size_t grown = dest->capacity * 2;
  void* bigger = grown > dest->capacity ? std::realloc(dest->data, grown) : nullptr;
  if (!bigger) {
    codec->err->msg_code = JERR_OUT_OF_MEMORY;
    codec->err->error_exit(reinterpret_cast<j_common_ptr>(codec));
  }
  dest->data = static_cast<unsigned char*>(bigger);
  dest->manager.next_output_byte = dest->data + dest->capacity;
  dest->manager.free_in_buffer = grown - dest->capacity;
  dest->capacity = grown;
  return TRUE;
}

void FinishDestination(j_compress_ptr) {}

// Compresses into dest's block; no C++ object lives across the codec calls,
// so the error jump skips no destructor. 0, -2 when memory ran out, -4 when
// the codec failed otherwise. The block stays dest's to free in every case.
int CompressJpeg(const BixImg* source, int quality, GrowingDestination* dest) {
  jpeg_compress_struct codec;
  std::memset(&codec, 0, sizeof codec);
  JpegErrors errors;
  codec.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JumpOnError;
  errors.manager.output_message = NoMessage;
  if (setjmp(errors.jump)) {
    const bool memory = errors.manager.msg_code == JERR_OUT_OF_MEMORY;
    jpeg_destroy_compress(&codec);
    return memory ? -2 : -4;
  }
  jpeg_create_compress(&codec);
  dest->manager.init_destination = StartDestination;
  dest->manager.empty_output_buffer = GrowDestination;
  dest->manager.term_destination = FinishDestination;
  codec.dest = &dest->manager;
  codec.image_width = JDIMENSION(source->width);
  codec.image_height = JDIMENSION(source->height);
  codec.input_components = source->channels;
  codec.in_color_space = source->channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&codec);
  // As the image library's writer with an unknown resolution.
  codec.density_unit = 1;
  codec.X_density = 0;
  codec.Y_density = 0;
  jpeg_set_quality(&codec, quality != 0 ? quality : 90, TRUE);
  jpeg_start_compress(&codec, TRUE);
  for (int y = 0; y < source->height; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(Row(source, y));
    jpeg_write_scanlines(&codec, &row, 1);
  }
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  return 0;
}

int EncodeJpeg(const BixImg* source, int quality, FolioEncodedImage* out) {
  if (source->depth != 1) return -4;  // JPEG holds 8-bit samples only
  GrowingDestination dest;
  std::memset(&dest, 0, sizeof dest);
  dest.data = static_cast<unsigned char*>(std::malloc(kFirstJpegBlock));
  if (!dest.data) return -2;
  dest.capacity = kFirstJpegBlock;
  struct Freer {
    GrowingDestination& dest;
    ~Freer() { std::free(dest.data); }
  } freer{dest};
  const int rc = CompressJpeg(source, quality, &dest);
  if (rc != 0) return rc;
  const std::size_t size = dest.capacity - dest.manager.free_in_buffer;
  if (size == 0) return -4;
  out->data.assign(reinterpret_cast<const char*>(dest.data), reinterpret_cast<const char*>(dest.data) + size);
  out->width = source->width;
  out->height = source->height;
  out->bitsPerComponent = 8;
  return 0;
}

int EncodeJpx(const BixImg* source, int quality, FolioEncodedImage* out) {
  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  const float rate = JpxRate(quality);
  if (ImgTypeOf(source) != TYP_UINT8) return -4;
  // Of an 8-bit grey or colour image, only memory keeps the encoder's
  // image from being made.
  OpjImage opj = PixelsToOpjImage(source, params);
  if (!opj) return -2;
  std::vector<unsigned char> encoded;
  bool outOfMemory = false;
  if (!EncodeJp2(opj.get(), params, rate, encoded, &outOfMemory) || encoded.empty()) {
    if (outOfMemory) return -2;
    std::fputs("failed to encode image\n", stderr);
    return -4;
  }
  out->data.assign(encoded.begin(), encoded.end());
  out->grey = opj->color_space == OPJ_CLRSPC_GRAY;
  out->width = static_cast<int>(opj->x1);
  out->height = static_cast<int>(opj->y1);
  out->bitsPerComponent = 8;
  return 0;
}

int EncodeJbig2(const BixImg* source, FolioEncodedImage* out) {
  jbig2::jbig2coder coder;
  const int added = coder.AddPage(source);
  if (added < 0) return added;
  int globalsLength = 0, pageLength = 0;
  const auto* globals = coder.GetGlobals(&globalsLength);
  const auto* page = coder.GetPage(0, &pageLength);
  // The page was taken: the streams are made from the coder's own data,
  // which fails only for want of memory.
  if (!globals || !page || globalsLength == 0 || pageLength == 0) return -2;
  out->globals.assign(reinterpret_cast<const char*>(globals),
                      reinterpret_cast<const char*>(globals) + globalsLength);
  out->data.assign(reinterpret_cast<const char*>(page), reinterpret_cast<const char*>(page) + pageLength);
  out->width = coder.GetPageWidth(0);
  out->height = coder.GetPageHeight(0);
  out->bitsPerComponent = coder.HasPage(0);
  return 0;
}

}  // namespace

bool CanEncode(const BixImg* source, FolioImageParams params) {
  if (!source || params.kind < FolioImageKind::CcittG4 || params.kind > FolioImageKind::Jpx) return false;
  const int type = ImgTypeOf(source);
  return (type == TYP_UINT1 || type == TYP_UINT8) && (source->channels == 1 || source->channels == 3);
}

int EncodeImage(const BixImg* source, FolioImageParams params, FolioEncodedImage* out) {
  *out = FolioEncodedImage();
  if (!CanEncode(source, params) || !source->pixels) return -1;
  out->kind = params.kind;
  out->channels = source->channels;
  out->sourceType = ImgTypeOf(source);
  if (ImgCheck(source) != 0) return -1;
  int rc = -4;
  try {
    switch (params.kind) {
      case FolioImageKind::CcittG4:
        rc = EncodeCcitt(source, out);
        break;
      case FolioImageKind::Jbig2:
        rc = EncodeJbig2(source, out);
        break;
      case FolioImageKind::Jpeg:
        rc = EncodeJpeg(source, params.quality < 1 ? 0 : params.quality > 100 ? 100 : params.quality, out);
        break;
      case FolioImageKind::Jpx:
        rc = EncodeJpx(source, params.quality, out);
        break;
    }
  } catch (const std::bad_alloc&) {
    rc = -2;
  }
  if (rc != 0) {
    // A failed encoder leaves no partial stream behind.
    out->data.clear();
    out->globals.clear();
    out->width = out->height = out->bitsPerComponent = 0;
  }
  return rc;
}

}  // namespace folio
