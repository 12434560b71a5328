// libtiff handles for the writer's own TIFF reading and writing: a scoped
// owner and the layout fields every reader of a strip TIFF starts from.
#ifndef FOLIO_TIFF_HANDLE_H
#define FOLIO_TIFF_HANDLE_H

#include <tiffio.h>

#include <cstdint>
#include <memory>

namespace folio {

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The size and sample layout of a TIFF directory; fields libtiff defaults
// (bits and samples per pixel) take their default when absent, the others
// stay 0.
struct TiffLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitsPerSample = 1;
  uint16_t samplesPerPixel = 1;
  uint16_t photometric = 0;
};

inline TiffLayout ReadTiffLayout(TIFF* tiff) {
  TiffLayout layout;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric);
  return layout;
}

}  // namespace folio

#endif
