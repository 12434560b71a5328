// The deskew step's measurement, on its own for tools that evaluate skew
// detection exactly as the conversion job performs it.
#ifndef QUIRE_STEPS_DESKEW_H
#define QUIRE_STEPS_DESKEW_H

#include "imgaccess.h"

namespace Quire {

// Estimates with cut-offs the deskew step applies to them.
constexpr double kDeskewMinStrength = 0.3;  // weaker estimates are not trusted
constexpr double kDeskewMinAngle = 0.001;   // radians; smaller ones are not rotated by

// Measures the skew of the page's grey variant on a copy of at most 150 dpi
// ("xDpi", "yDpi"; missing or unusable values count as 150, so such a page is
// measured at full size). On success *angle is the skew in radians (positive:
// lines descending to the right) and *strength the estimate's strength.
// Returns 0, -1 without a usable page image, or the code of the failing
// resize or detection; the page itself is not changed.
int EstimateSkew(BixImgAccess& page, double* angle, double* strength);

}  // namespace Quire

#endif
