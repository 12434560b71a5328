// Small helpers the preprocessing steps share: reading a page's resolution and
// owning the temporary images a step makes.
#ifndef QUIRE_STEPS_STEP_SUPPORT_H
#define QUIRE_STEPS_STEP_SUPPORT_H

#include <cmath>
#include <string>

#include "bix_image.h"
#include "imgaccess.h"

namespace Quire {
namespace steps {

// The newest resolution value of a page, or the fallback when it is absent.
// A value that is not a positive finite number counts as absent too: it
// would otherwise turn the size arithmetic into a division by zero.
inline double Resolution(const BixImgAccess& page, const std::string& key, double fallback) {
  double value = page.getProperty(key, fallback);
  return std::isfinite(value) && value > 0 ? value : fallback;
}

// True for an image the steps can work on: present, valid and with pixels.
inline bool Usable(const BixImg* image) {
  return image != nullptr && ImgCheck(image) == IMG_OK && image->pixels != nullptr && image->width > 0 &&
         image->height > 0;
}

// A temporary image that frees its pixels when the step returns.
struct OwnedImage {
  BixImg image = {};
  BixImgGuard guard{&image};
  BixImg* get() { return &image; }
};

// Row y of an 8-bit (or wider) image as bytes.
inline unsigned char* RowBytes(const BixImg* image, int y) {
  return static_cast<unsigned char*>(image->pixels) + static_cast<std::ptrdiff_t>(y) * image->stride;
}

}  // namespace steps
}  // namespace Quire

#endif
