// Edge detection for the document detector: one 8-bit channel becomes a thin
// 0/255 edge map whose 8-connected chains the tracks stage follows.
//
// The scheme is Gaussian smoothing, central-difference gradient, direction
// quantisation and non-maximum suppression, followed by a hysteresis that
// works on whole 8-connected components of the suppressed map, and a thinning
// that clears the corner pixels of 4-connected staircases.
#ifndef DOCQUAD_CANNY_H
#define DOCQUAD_CANNY_H

#include <stdint.h>

#include "bix_image.h"

// Quantised gradient direction of one pixel, one byte each. The values double
// as bits so that several directions can be tested with one mask.
enum DirectionCode : uint8_t {
  DIR_NONE = 0,         // zero gradient: never an edge
  DIR_HORIZONTAL = 1,   // |dx| k > |dy|: compared with left and right
  DIR_DIAGONAL = 2,     // dx dy > 0: compared with upper-left and lower-right
  DIR_VERTICAL = 4,     // |dy| k > |dx|: compared with above and below
  DIR_ANTIDIAGONAL = 8  // dx dy < 0: compared with upper-right and lower-left
};

// The ratio constant k of the direction sectors: (float)atan(pi / 8) =
// 0.37419668, so the sector borders lie at about 20.5 degrees. It is
// deliberately not tan(22.5 degrees) = 0.41421; the edge maps the later
// stages are tuned on were made with this value.
float CannyDirectionRatio();

// CannyEdges: the edge map of one 8-bit channel.
//   dst            1-byte unsigned, one channel, with pixels and src's width
//                  and height. Receives 0 (background) or 255 (edge); it also
//                  holds the direction codes during the run. Rows 0 and h-1
//                  and columns 0 and w-1 are always 0.
//   src            one channel of 1-byte elements with pixels (read as
//                  unsigned 8-bit values).
//   sigma          Gaussian sigma in pixels on both axes (>= 0; 0 smooths
//                  nothing). It also sets the border margin
//                  n = max(1, (int)(3 sigma + 0.5)).
//   minThresh      low threshold as a fraction of the normaliser Z.
//   maxThresh      first high threshold as a fraction of Z.
//   maxFactor      floor of Z: Z = max(largest gradient magnitude, maxFactor).
//   nIters         hysteresis passes at most; <= 0: none (every component of
//                  the suppressed map stays).
//   deltaMaxFactor added to the high fraction after each pass that leaves more
//                  than maxTrackSize components.
//   maxTrackSize   component count that ends the passes.
// Returns 0; IMG_E_ARGUMENT (-1) for invalid arguments, with dst untouched;
// else the first negative code of an image operation (dst may then hold
// partial codes or edges); IMG_E_ALLOC also when the label vectors cannot
// grow. Nothing is thrown; the working images are released on every path.
// Notes:
//   - Non-maximum suppression keeps a pixel whose magnitude U >= Z minThresh
//     is strictly larger than its first neighbour along the quantised
//     direction and at least the second. Horizontal maxima closer than n to
//     the left or right border and vertical maxima closer than n to the top or
//     bottom border are dropped; diagonal ones are not.
//   - Hysteresis: a component survives a pass when its strongest pixel reaches
//     high = Z maxThresh; while more than maxTrackSize components remain and
//     passes are left, the fraction rises by deltaMaxFactor. A component
//     removed once never returns.
//   - The map is thinned by RemoveStaircaseCorners at the end.
int CannyEdges(BixImg* dst, const BixImg* src, double sigma, double minThresh, double maxThresh,
               double maxFactor, int nIters, double deltaMaxFactor, int maxTrackSize);

// QuantizeGradientDirections: one DirectionCode per pixel of codes.
//   codes   1-byte elements, one channel, with pixels; its width and height
//           set the area.
//   dx, dy  TYP_REAL32, one channel, at least the size of codes.
// Rows 0 and h-1 and columns 0 and w-1 of codes are set to DIR_NONE; inner
// pixels get DIR_HORIZONTAL when |dx| k > |dy|, DIR_VERTICAL when
// |dy| k > |dx|, otherwise DIR_DIAGONAL or DIR_ANTIDIAGONAL by the sign of
// dx dy, or DIR_NONE when that product is 0 (or NaN is involved). All tests
// are in float. Returns 0, or IMG_E_ARGUMENT for missing images or layouts
// that do not fit (nothing written then).
int QuantizeGradientDirections(BixImg* codes, const BixImg* dx, const BixImg* dy);

// RemoveStaircaseCorners: thins a 0/255 map in place so that its chains are
// 8-connected without 4-connected corners.
//   edges   1-byte unsigned, one channel, with pixels; values 0 or 255.
// Four passes, in the order (left, up), (right, up), (right, down),
// (left, down): in a pass every set pixel whose horizontal neighbour on the
// pass's side and whose vertical neighbour on the pass's side are both set is
// cleared. Each pass tests the image as the previous pass left it, all tests
// of one pass against the same state. A neighbour outside the image counts as
// not set, so pixels of the outermost rows and columns are cleared only
// through neighbours inside the image.
// Returns 0, IMG_E_ARGUMENT for an unfit image, or the first negative code of
// an image operation.
int RemoveStaircaseCorners(BixImg* edges);

#endif  // DOCQUAD_CANNY_H
