#include "jpx_encoder.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "bix_file.h"
#include "tiff_handle.h"

namespace folio {

namespace {

// A growable output buffer behind an OpenJPEG stream; the JP2 writer seeks
// back to patch box lengths. A buffer that cannot grow fails the stream
// call (nothing may be thrown through the C codec) and is noted.
struct MemoryOutput {
  std::vector<unsigned char>* data;
  std::size_t position = 0;
  bool outOfMemory = false;
};

bool Reach(MemoryOutput* out, std::size_t size) {
  try {
    if (out->data->size() < size) out->data->resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    out->outOfMemory = true;
    return false;
  }
}

OPJ_SIZE_T WriteBytes(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* out = static_cast<MemoryOutput*>(user);
  if (!Reach(out, out->position + count)) return static_cast<OPJ_SIZE_T>(-1);
  std::memcpy(out->data->data() + out->position, buffer, count);
  out->position += count;
  return count;
}

OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void* user) {
  auto* out = static_cast<MemoryOutput*>(user);
  if (count < 0 && static_cast<std::size_t>(-count) > out->position) return -1;
  const std::size_t position = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(out->position) + count);
  if (!Reach(out, position)) return -1;
  out->position = position;
  return count;
}

OPJ_BOOL SeekTo(OPJ_OFF_T position, void* user) {
  auto* out = static_cast<MemoryOutput*>(user);
  if (position < 0 || !Reach(out, static_cast<std::size_t>(position))) return OPJ_FALSE;
  out->position = static_cast<std::size_t>(position);
  return OPJ_TRUE;
}

// OpenJPEG tells an allocation it could not make, where it tells it at all,
// in its error messages ("Not enough memory ...", "... cannot allocate
// ..."): while the encoder is set up, its errors are watched for them.
void NoteMemoryError(const char* message, void* user) {
  if (ImgIsMemoryMessage(message)) static_cast<MemoryOutput*>(user)->outOfMemory = true;
}

struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};

}  // namespace

float JpxRate(int quality) {
  const int q = quality < 1 || quality > 100 ? 100 : quality;
  return static_cast<float>(1.0 / (std::exp(0.025 * q) * 0.0052));
}

OpjImage ReadTiffToOpjImage(const char* path, const opj_cparameters_t& params) {
  TiffHandle tiff(TIFFOpen(path, "r"));
  if (!tiff) return nullptr;
  const TiffLayout layout = ReadTiffLayout(tiff.get());
  const uint32_t width = layout.width, height = layout.height;
  const uint16_t bits = layout.bitsPerSample, samples = layout.samplesPerPixel,
                 photometric = layout.photometric;
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  if (bits != 8 && bits != 12 && bits != 16) return nullptr;
  if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_RGB) return nullptr;
  if (width == 0 || height == 0 || TIFFIsTiled(tiff.get())) return nullptr;

  bool alpha = false;
  if (extraCount > 0 && extraTypes) {
    alpha = extraTypes[0] == EXTRASAMPLE_UNASSALPHA || extraTypes[0] == EXTRASAMPLE_ASSOCALPHA ||
            (extraTypes[0] == EXTRASAMPLE_UNSPECIFIED && samples > 3);
  } else {
    alpha = samples == 4 || samples == 2;
  }
  const bool rgb = photometric == PHOTOMETRIC_RGB;
  const int colours = rgb ? 3 : 1;
  const int components = colours + (alpha ? 1 : 0);
  // The buffer holds at least the samples that the pixel loops below read.
  if (samples < components) return nullptr;

  const int dx = params.subsampling_dx > 0 ? params.subsampling_dx : 1;
  const int dy = params.subsampling_dy > 0 ? params.subsampling_dy : 1;
  opj_image_cmptparm_t parts[4];
  std::memset(parts, 0, sizeof parts);
  for (int c = 0; c < components; ++c) {
    parts[c].prec = bits;
    parts[c].sgnd = 0;
    parts[c].dx = static_cast<OPJ_UINT32>(dx);
    parts[c].dy = static_cast<OPJ_UINT32>(dy);
    parts[c].w = width;
    parts[c].h = height;
  }
  OpjImage image(
      opj_image_create(static_cast<OPJ_UINT32>(components), parts, rgb ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
  if (!image) return nullptr;
  image->x0 = static_cast<OPJ_UINT32>(params.image_offset_x0);
  image->y0 = static_cast<OPJ_UINT32>(params.image_offset_y0);
  image->x1 = image->x0 + (width - 1) * static_cast<OPJ_UINT32>(dx) + 1;
  image->y1 = image->y0 + (height - 1) * static_cast<OPJ_UINT32>(dy) + 1;

  const tmsize_t stripSize = TIFFStripSize(tiff.get());
  if (stripSize <= 0) return nullptr;
  std::vector<unsigned char> strip(static_cast<std::size_t>(stripSize));
  const std::size_t total = static_cast<std::size_t>(width) * height;
  std::size_t index = 0;
  const uint32_t strips = TIFFNumberOfStrips(tiff.get());
  for (uint32_t s = 0; s < strips && index < total; ++s) {
    const tmsize_t got = TIFFReadEncodedStrip(tiff.get(), s, strip.data(), stripSize);
    if (got <= 0) break;
    const unsigned char* b = strip.data();
    const std::size_t n = static_cast<std::size_t>(got);
    auto put = [&](int c, int value) { image->comps[c].data[index] = value; };
    if (bits == 8) {
      const std::size_t step = components;
      for (std::size_t i = 0; i + step <= n && index < total; i += step, ++index) {
        for (int c = 0; c < components; ++c) put(c, b[i + c]);
      }
    } else if (bits == 16) {
      const std::size_t step = 2 * components;
      for (std::size_t i = 0; i + step <= n && index < total; i += step, ++index) {
        for (int c = 0; c < components; ++c) put(c, b[i + 2 * c] | (b[i + 2 * c + 1] << 8));
      }
    } else if (rgb) {
      // 12-bit RGB: two pixels in nine bytes.
      for (std::size_t i = 0; i + 9 <= n && index + 2 <= total; i += 9) {
        put(0, b[i] * 16 + b[i + 1] / 16);
        put(1, (b[i + 1] % 16) * 256 + b[i + 2]);
        put(2, b[i + 3] * 16 + b[i + 4] / 16);
        ++index;
        put(0, (b[i + 4] % 16) * 256 + b[i + 5]);
        put(1, b[i + 6] * 16 + b[i + 7] / 16);
        put(2, (b[i + 7] % 16) * 256 + b[i + 8]);
        ++index;
      }
    }
    // 12-bit grey is not read: the image stays zero.
  }
  return image;
}

OpjImage PixelsToOpjImage(const BixImg* source, const opj_cparameters_t& params) {
  if (!source || !source->pixels || ImgTypeOf(source) != TYP_UINT8) return nullptr;
  if (source->channels != 1 && source->channels != 3) return nullptr;
  if (source->width <= 0 || source->height <= 0) return nullptr;
  const int components = source->channels;
  const OPJ_UINT32 width = static_cast<OPJ_UINT32>(source->width);
  const OPJ_UINT32 height = static_cast<OPJ_UINT32>(source->height);
  const int dx = params.subsampling_dx > 0 ? params.subsampling_dx : 1;
  const int dy = params.subsampling_dy > 0 ? params.subsampling_dy : 1;
  opj_image_cmptparm_t parts[3];
  std::memset(parts, 0, sizeof parts);
  for (int c = 0; c < components; ++c) {
    parts[c].prec = 8;
    parts[c].sgnd = 0;
    parts[c].dx = static_cast<OPJ_UINT32>(dx);
    parts[c].dy = static_cast<OPJ_UINT32>(dy);
    parts[c].w = width;
    parts[c].h = height;
  }
  OpjImage image(opj_image_create(static_cast<OPJ_UINT32>(components), parts,
                                  components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
  if (!image) return nullptr;
  image->x0 = static_cast<OPJ_UINT32>(params.image_offset_x0);
  image->y0 = static_cast<OPJ_UINT32>(params.image_offset_y0);
  image->x1 = image->x0 + (width - 1) * static_cast<OPJ_UINT32>(dx) + 1;
  image->y1 = image->y0 + (height - 1) * static_cast<OPJ_UINT32>(dy) + 1;
  std::size_t index = 0;
  for (OPJ_UINT32 y = 0; y < height; ++y) {
    const unsigned char* row =
        static_cast<const unsigned char*>(source->pixels) + static_cast<std::ptrdiff_t>(y) * source->stride;
    for (OPJ_UINT32 x = 0; x < width; ++x, ++index) {
      for (int c = 0; c < components; ++c) image->comps[c].data[index] = row[x * components + c];
    }
  }
  return image;
}

bool EncodeJp2(opj_image_t* image, opj_cparameters_t params, float rate, std::vector<unsigned char>& out,
               bool* outOfMemory) {
  MemoryOutput output{&out, 0};
  if (outOfMemory) *outOfMemory = false;
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = rate;
  params.cp_disto_alloc = 1;
  params.tcp_mct = image->numcomps == 3 ? 1 : 0;
  // OpenJPEG refuses more resolution levels than the smaller side can be
  // halved: at most 1 + floor(log2(min(width, height))), so that small
  // images (down to a single pixel) still encode.
  const OPJ_UINT32 width = image->x1 - image->x0;
  const OPJ_UINT32 height = image->y1 - image->y0;
  OPJ_UINT32 side = width < height ? width : height;
  int levels = 1;
  while (side > 1) {
    side >>= 1;
    ++levels;
  }
  if (params.numresolution > levels) params.numresolution = levels;
  // The codec and the stream are only ever missing for want of memory.
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_compress(OPJ_CODEC_JP2));
  if (codec) opj_set_error_handler(codec.get(), NoteMemoryError, &output);
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(
      codec ? opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE) : nullptr);
  if (!codec || !stream) {
    if (outOfMemory) *outOfMemory = true;
    return false;
  }
  if (!opj_setup_encoder(codec.get(), &params, image)) {
    if (outOfMemory) *outOfMemory = output.outOfMemory;
    return false;
  }
  out.clear();
  opj_stream_set_user_data(stream.get(), &output, nullptr);
  opj_stream_set_write_function(stream.get(), WriteBytes);
  opj_stream_set_skip_function(stream.get(), SkipBytes);
  opj_stream_set_seek_function(stream.get(), SeekTo);
  // The encoder goes on past some of its allocations that fail, and then
  // reports success for a codestream that lacks the code blocks it could
  // not code. It tells them by nothing but the C library's error number,
  // which a failed allocation sets and nothing else the encoder does here
  // (it works in memory, on this thread) sets to ENOMEM.
  errno = 0;
  bool encoded = opj_start_compress(codec.get(), image, stream.get()) &&
                 opj_encode(codec.get(), stream.get()) && opj_end_compress(codec.get(), stream.get());
  if (errno == ENOMEM) encoded = false;
  // Once the encoder took the parameters and the image, what can still fail
  // is an allocation (of the codec's, many without a message) or the
  // memory stream's growth: an image that does not encode now ran out of
  // memory.
  if (!encoded && outOfMemory) *outOfMemory = true;
  return encoded;
}

}  // namespace folio
