// Encoding of image objects apart from any document: pixels become the
// finished stream bytes and the values of the image dictionary. Encoding
// touches no document and no shared state, so pages encode their images on
// their own threads; only adding the finished streams to a document needs
// the document's single thread.
#ifndef FOLIO_IMAGE_ENCODING_H
#define FOLIO_IMAGE_ENCODING_H

#include <cstdint>
#include <vector>

#include "folio.h"

// A finished image stream with what its dictionary needs. width and height
// are 0 when the encoder failed; the object then carries no image data.
struct FolioEncodedImage {
  int32_t kind = 0;    // FolioImageKind
  int channels = 0;    // of the source: 1 or 3
  int sourceType = 0;  // of the source: TYP_UINT1 or TYP_UINT8
  int width = 0;
  int height = 0;
  int bitsPerComponent = 0;
  bool grey = true;           // JPEG 2000: DeviceGray, else DeviceRGB
  std::vector<char> data;     // the stream as it goes into the file
  std::vector<char> globals;  // JBIG2: the symbol dictionary stream
  bool hasData() const { return width > 0 && height > 0; }
};

namespace folio {

// True when kind and source can make an image object: a kind of
// FolioImageKind and a 1-bit or 8-bit unsigned source of 1 or 3 channels.
bool CanEncode(const BixImg* source, FolioImageParams params);

// Encodes source by params.kind into out, entirely in memory (no temporary
// file). The bytes are those the writer has always produced for the kind:
// CCITT G4 as the raw strips of a one-bit TIFF, JPEG at the clamped quality
// (0: 90), JPEG 2000 as a JP2 file, JBIG2 as one page with its globals.
// Returns 0 when out holds data, -2 when memory ran out, another negative
// code when the encoder failed otherwise (out then holds no data; the caller
// decides whether that is an error).
// Thread-safe: uses only its arguments.
int EncodeImage(const BixImg* source, FolioImageParams params, FolioEncodedImage* out);

}  // namespace folio

#endif
