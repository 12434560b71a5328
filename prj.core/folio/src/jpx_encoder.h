// JPEG 2000 encoding of the writer's temporary TIFF files with OpenJPEG.
#ifndef FOLIO_JPX_ENCODER_H
#define FOLIO_JPX_ENCODER_H

#include <openjpeg.h>

#include <memory>
#include <vector>

#include "bix_image.h"

namespace folio {

struct OpjImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using OpjImage = std::unique_ptr<opj_image_t, OpjImageDeleter>;

// The compression ratio (input size / output size) of a quality 1..100;
// other values count as 100.
float JpxRate(int quality);

// Reads an uncompressed 8-, 12- or 16-bit grey or RGB TIFF (with or without
// alpha) into an encoder image whose origin and subsampling come from
// params. Null when the file cannot be read or has another layout.
OpjImage ReadTiffToOpjImage(const char* path, const opj_cparameters_t& params);

// The 8-bit grey or RGB pixels of source (1 or 3 channels) as an encoder
// image, sample for sample as ReadTiffToOpjImage reads them from an
// uncompressed TIFF of the same pixels. Null for other sources.
OpjImage PixelsToOpjImage(const BixImg* source, const opj_cparameters_t& params);

// Encodes the image as a JP2 file into out, in one quality layer at the
// given rate, with the component transform exactly for three components.
// On failure, *outOfMemory (when given) tells whether memory ran out.
bool EncodeJp2(opj_image_t* image, opj_cparameters_t params, float rate, std::vector<unsigned char>& out,
               bool* outOfMemory = nullptr);

}  // namespace folio

#endif
