// The sRGB ICC profile of the output intent, built into the library from the
// system's colour profile package.
#ifndef FOLIO_ICC_PROFILE_H
#define FOLIO_ICC_PROFILE_H

#include <cstddef>

namespace folio {
extern const unsigned char kSrgbProfile[];
extern const std::size_t kSrgbProfileSize;
}  // namespace folio

#endif
