// JPEG files: decoding from files and memory paths, encoding to files, on
// top of libjpeg. One decoding routine, driven by three steps, serves
// properties and pixels from both kinds of source.
//
// libjpeg reports errors by calling the error exit, which must not return.
// Ours jumps back into the routine that started the codec; between setjmp and
// the end of that routine only plain C data lives on the stack, so nothing
// with a destructor is skipped by the jump.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "core/descriptor_internal.h"
#include "io/file_internal.h"

namespace bix {

namespace {

// The jump target sits right after the codec's error manager, so the error
// exit finds it from the codec object alone.
struct JpegErrorManager {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr codec) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(codec->err)->jump, 1);
}

// Messages are neither printed nor logged. Data that ends early is an error,
// not a warning: the codec would fill the rest of the page with grey and the
// page would pass as whole.
void JpegEmitMessage(j_common_ptr codec, int level) {
  if (level < 0) {
    if (codec->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(codec);
    codec->err->num_warnings++;
  }
}

void JpegOutputMessage(j_common_ptr) {}

void SetUpErrors(JpegErrorManager* errors) {
  jpeg_std_error(&errors->manager);
  errors->manager.error_exit = JpegErrorExit;
  errors->manager.emit_message = JpegEmitMessage;
  errors->manager.output_message = JpegOutputMessage;
}

using LayoutStep = int (*)(BixImg*, j_decompress_ptr);
using InfoStep = int (*)(ImgFileInfo*, j_decompress_ptr);
using FinishStep = void (*)(j_decompress_ptr);

// The decoding routine over a file or a block of memory (file null).
int JpegDecode(BixImg* image, ImgFileInfo* info, FILE* file, const uint8_t* data, unsigned long size,
               LayoutStep step1, InfoStep step2, FinishStep step3) {
  if (!file && (!data || size == 0)) return IMG_E_ARGUMENT;
  jpeg_decompress_struct codec;
  std::memset(&codec, 0, sizeof codec);
  JpegErrorManager errors;
  SetUpErrors(&errors);
  codec.err = &errors.manager;
  if (setjmp(errors.jump)) {
    // Memory that ran out in the codec is no fault of the file.
    const bool outOfMemory = errors.manager.msg_code == JERR_OUT_OF_MEMORY;
    jpeg_destroy_decompress(&codec);
    return outOfMemory ? IMG_E_ALLOC : IMG_E_FILE;
  }
  jpeg_create_decompress(&codec);
  if (file)
    jpeg_stdio_src(&codec, file);
  else
    jpeg_mem_src(&codec, data, size);
  jpeg_read_header(&codec, TRUE);
  jpeg_start_decompress(&codec);
  int rc = step1 ? step1(image, &codec) : IMG_OK;
  if (rc >= 0 && step2) rc = step2(info, &codec);
  if (rc < 0) {
    jpeg_destroy_decompress(&codec);
    return rc;
  }
  step3(&codec);
  jpeg_destroy_decompress(&codec);
  return IMG_OK;
}

// CMYK (and YCCK, which the codec turns into CMYK) comes out of the codec
// as four ink values; the page is handed out as RGB.
bool IsCmyk(j_decompress_ptr codec) {
  return codec->out_color_space == JCS_CMYK && codec->output_components == 4;
}

// The channels the caller sees: 3 for a CMYK file.
int OutputChannels(j_decompress_ptr codec) { return IsCmyk(codec) ? 3 : codec->output_components; }

int JpegHeaderToLayout(BixImg* layout, j_decompress_ptr codec) {
  if (!layout) return IMG_OK;
  if (layout->pixels) return IMG_E_ARGUMENT;
  layout->width = int(codec->output_width);
  layout->height = int(codec->output_height);
  layout->channels = OutputChannels(codec);
  layout->depth = 1;
  layout->format = FORMAT_UNSIGNED;
  layout->stride = 0;
  return IMG_OK;
}

int JpegDensityToInfo(ImgFileInfo* info, j_decompress_ptr codec) {
  if (!info) return IMG_OK;
  info->format = FILEFMT_JPEG;
  info->compression = COMPRESS_NONE;
  // A density of 1 by 1 is the codec's "nothing said" default, which some
  // writers leave in place while setting a unit; 1 dot per inch or centimetre
  // is no real page's resolution, so it reads as unknown like a unitless one.
  const bool defaultDensity = codec->X_density == 1 && codec->Y_density == 1;
  switch (defaultDensity ? 0 : codec->density_unit) {
    case 1:
      info->xDpi = float(codec->X_density);
      info->yDpi = float(codec->Y_density);
      break;
    case 2:
      info->xDpi = float(codec->X_density) * 2.54f;
      info->yDpi = float(codec->Y_density) * 2.54f;
      break;
    default:
      info->xDpi = info->yDpi = 0.0f;
  }
  return IMG_OK;
}

// Straight into the image rows; rows and columns beyond the decoded size are
// left untouched. CMYK rows pass through one row of the codec's own memory
// (released with the codec, so a jump back loses nothing) and are converted
// into the image row.
int JpegReadScanlines(BixImg* image, j_decompress_ptr codec) {
  if (!IsValid(image) || !image->pixels || image->depth != 1 || image->format != FORMAT_UNSIGNED ||
      image->channels != OutputChannels(codec) || uint32_t(image->width) < codec->output_width ||
      uint32_t(image->height) < codec->output_height)
    return IMG_E_ARGUMENT;
  if (IsCmyk(codec)) {
    // Adobe's files (marked by their APP14 segment) store 255 minus the ink.
    const bool inverted = codec->saw_Adobe_marker;
    JSAMPARRAY buffer = (*codec->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(codec), JPOOL_IMAGE,
                                                    codec->output_width * 4, 1);
    while (codec->output_scanline < codec->output_height) {
      const int y = int(codec->output_scanline);
      jpeg_read_scanlines(codec, buffer, 1);
      CmykRowToRgb(RowAddress(*image, y), buffer[0], int(codec->output_width), inverted);
    }
    return IMG_OK;
  }
  while (codec->output_scanline < codec->output_height) {
    JSAMPROW row = RowAddress(*image, int(codec->output_scanline));
    jpeg_read_scanlines(codec, &row, 1);
  }
  return IMG_OK;
}

void AbortDecoding(j_decompress_ptr codec) { jpeg_abort_decompress(codec); }
void FinishDecoding(j_decompress_ptr codec) { jpeg_finish_decompress(codec); }

int JpegDecodeFile(BixImg* image, ImgFileInfo* info, FILE* file, LayoutStep step1, InfoStep step2,
                   FinishStep step3) {
  if (!file) return IMG_E_ARGUMENT;
  return JpegDecode(image, info, file, nullptr, 0, step1, step2, step3);
}

int JpegDecodeMemory(BixImg* image, ImgFileInfo* info, const void* data, int size, LayoutStep step1,
                     InfoStep step2, FinishStep step3) {
  if (!data || size <= 0) return IMG_E_ARGUMENT;
  return JpegDecode(image, info, nullptr, static_cast<const uint8_t*>(data), (unsigned long)size, step1,
                    step2, step3);
}

int DecodeFromFile(const char* path, BixImg* image, ImgFileInfo* info, LayoutStep step1, InfoStep step2,
                   FinishStep step3) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return errno == ENOMEM ? IMG_E_ALLOC : IMG_E_FILE;
  const int rc = JpegDecodeFile(image, info, file, step1, step2, step3);
  std::fclose(file);
  return rc < 0 ? rc : IMG_OK;
}

int JpegFileReadInfo(BixImg* layout, ImgFileInfo* info, const char* path) {
  if (!path) return IMG_E_ARGUMENT;
  return DecodeFromFile(path, layout, info, JpegHeaderToLayout, JpegDensityToInfo, AbortDecoding);
}

int JpegMemoryReadInfo(BixImg* layout, ImgFileInfo* info, const char* path) {
  void* data = nullptr;
  int size = 0;
  if (ImgParseMemoryPath(path, &data, &size) != IMG_OK || !data) return IMG_E_ARGUMENT;
  const int rc =
      JpegDecodeMemory(layout, info, data, size, JpegHeaderToLayout, JpegDensityToInfo, AbortDecoding);
  return rc < 0 ? rc : IMG_OK;
}

int JpegFileLoad(BixImg* image, const char* path) {
  if (!image || !path || !image->pixels) return IMG_E_ARGUMENT;
  return DecodeFromFile(path, image, nullptr, JpegReadScanlines, nullptr, FinishDecoding);
}

int JpegMemoryLoad(BixImg* image, const char* path) {
  if (!image || !path || !image->pixels) return IMG_E_ARGUMENT;
  void* data = nullptr;
  int size = 0;
  if (ImgParseMemoryPath(path, &data, &size) != IMG_OK || !data || size == 0) return IMG_E_ARGUMENT;
  const int rc = JpegDecodeMemory(image, nullptr, data, size, JpegReadScanlines, nullptr, FinishDecoding);
  return rc < 0 ? rc : IMG_OK;
}

// The encoding routine; file is open for writing and stays open.
int JpegEncode(FILE* file, const BixImg* image, const ImgFileInfo* info) {
  jpeg_compress_struct codec;
  std::memset(&codec, 0, sizeof codec);
  JpegErrorManager errors;
  SetUpErrors(&errors);
  codec.err = &errors.manager;
  if (setjmp(errors.jump)) {
    // The writer's buffers that could not be had are memory running out, as
    // for the reader; any other error is the file's.
    const bool outOfMemory = errors.manager.msg_code == JERR_OUT_OF_MEMORY;
    jpeg_destroy_compress(&codec);
    return outOfMemory ? IMG_E_ALLOC : IMG_E_FILE;
  }
  jpeg_create_compress(&codec);
  jpeg_stdio_dest(&codec, file);
  codec.image_width = JDIMENSION(image->width);
  codec.image_height = JDIMENSION(image->height);
  codec.input_components = image->channels;
  codec.in_color_space = image->channels == 1 ? JCS_GRAYSCALE : image->channels == 3 ? JCS_RGB : JCS_UNKNOWN;
  jpeg_set_defaults(&codec);
  if (info) {
    codec.density_unit = 1;
    codec.X_density = UINT16(RoundResolution(info->xDpi, 65535));
    codec.Y_density = UINT16(RoundResolution(info->yDpi, 65535));
  }
  jpeg_set_quality(&codec, (info && info->quality != 0) ? info->quality : 90, TRUE);
  jpeg_start_compress(&codec, TRUE);
  for (int y = 0; y < image->height; ++y) {
    JSAMPROW row = RowAddress(*image, y);
    jpeg_write_scanlines(&codec, &row, 1);
  }
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  return IMG_OK;
}

}  // namespace

int JpegReadInfo(BixImg* layout, ImgFileInfo* info, const char* path) {
  switch (ImgPathKindOf(path)) {
    case PATH_MEMORY:
      return JpegMemoryReadInfo(layout, info, path);
    case PATH_DEVICE:
      return IMG_E_UNSUPPORTED;
    default:
      return JpegFileReadInfo(layout, info, path);
  }
}

int JpegLoad(BixImg* image, const char* path) {
  switch (ImgPathKindOf(path)) {
    case PATH_MEMORY:
      return JpegMemoryLoad(image, path);
    case PATH_DEVICE:
      return IMG_E_UNSUPPORTED;
    default:
      return JpegFileLoad(image, path);
  }
}

int JpegSave(const char* path, const BixImg* image, const ImgFileInfo* info) {
  if (path && ImgPathKindOf(path) != PATH_FILE) return IMG_E_UNSUPPORTED;
  if (!image || !path || !IsValid(image) || !image->pixels) return IMG_E_ARGUMENT;
  if (image->depth != 1 || image->format != FORMAT_UNSIGNED) return IMG_E_UNSUPPORTED;
  FILE* file = std::fopen(path, "wb");
  if (!file) return errno == ENOMEM ? IMG_E_ALLOC : IMG_E_FILE;
  int rc = JpegEncode(file, image, info);
  // Bytes still buffered are written at close; losing them is a failure.
  if (std::fclose(file) != 0 && rc == IMG_OK) rc = IMG_E_FILE;
  return rc;
}

}  // namespace bix
