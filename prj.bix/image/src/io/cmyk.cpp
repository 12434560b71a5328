// CMYK to RGB for the readers: the rest of the system knows grey and RGB
// pages only, and would otherwise take the black plate for an alpha channel.
#include "file_internal.h"

namespace bix {

// Each colour is what its own ink and the black ink leave of white: the
// conversion used where no colour profile is at hand. Written front to back,
// so the RGB bytes never overtake the CMYK bytes still to be read.
void CmykRowToRgb(uint8_t* rgb, const uint8_t* cmyk, int width, bool inverted) {
  const int flip = inverted ? 0 : 255;
  for (int x = 0; x < width; ++x) {
    const uint8_t* in = cmyk + 4 * x;
    const int white = flip ^ in[3];
    const int c = flip ^ in[0], m = flip ^ in[1], y = flip ^ in[2];
    uint8_t* out = rgb + 3 * x;
    out[0] = uint8_t((c * white + 127) / 255);
    out[1] = uint8_t((m * white + 127) / 255);
    out[2] = uint8_t((y * white + 127) / 255);
  }
}

}  // namespace bix
