// Classification of the painted pixels of a colour page into black text and
// colour text.
#ifndef SUNDER_SRC_TEXT_COLOUR_H
#define SUNDER_SRC_TEXT_COLOUR_H

#include <stdint.h>

#include "bix_image.h"

namespace sunder {

// Labels of the label image (one-channel TYP_INT8).
enum TextColourLabel { LABEL_BLACK = -1, LABEL_NONE = 0, LABEL_COLOUR = 1 };

// Every routine returns 0, -1 for a wrong element type, channel count or size
// (before anything is written), or an image library code; working images are
// freed on every path. Masks are one-channel TYP_UINT8, below 128 painted.

// labels (one-channel TYP_INT8, page size) = LABEL_BLACK or LABEL_COLOUR for
// every painted pixel of mask, LABEL_NONE for paper. page: three-channel
// TYP_UINT8. The smoothed chroma (largest minus smallest channel, averaged
// over the painted 3 x 3 neighbours) is compared with two tables indexed by
// the darkest channel; pixels the tables leave open are settled by the votes
// of their neighbours, and the last ones become colour text.
int ClassifyTextColour(BixImg* labels, const BixImg* page, const BixImg* mask);

// mask = 0 where labels equals label, else 255 (over the mask's size).
int MaskFromLabel(BixImg* mask, const BixImg* labels, int8_t label);

// Where mask < 128: dst = largest minus smallest channel of the
// three-channel TYP_UINT8 page (ChromaUnderMask) or its smallest channel
// (DarkestChannelUnderMask); other pixels of dst are left as they are.
int ChromaUnderMask(BixImg* dst, const BixImg* page, const BixImg* mask);
int DarkestChannelUnderMask(BixImg* dst, const BixImg* page, const BixImg* mask);

// Where mask < 128: dst = the truncated mean of src over the painted pixels
// of the column window y - radius .. y + radius (MaskedColumnMean; rows
// beyond the edges repeat the edge row) or of the square window
// (MaskedMean: column pass, then the same over rows). Elsewhere dst = src.
// dst may be src.
int MaskedColumnMean(BixImg* dst, const BixImg* src, const BixImg* mask, int radius);
int MaskedMean(BixImg* dst, const BixImg* src, const BixImg* mask, int radius);

// Neighbourhood votes over (2r + 1)^2 windows of the labels as they were when
// the call began, for pixels at least r + 1 from every edge only.
// SmoothLabels: a labelled pixel takes the sign of its window's label sum
// (a zero sum leaves it). FillUndecidedLabels: a painted, unlabelled pixel
// takes that sign. radius <= 0: -1.
int SmoothLabels(BixImg* labels, int radius);
int FillUndecidedLabels(BixImg* labels, const BixImg* mask, int radius);
// Every painted, unlabelled pixel, the border included, takes value.
int FillRemainingLabels(BixImg* labels, const BixImg* mask, int8_t value);

// The classification tables: below TextColourLow(d) a pixel of darkness d is
// black, above TextColourHigh(d) it is colour.
uint8_t TextColourLow(int darkness);
uint8_t TextColourHigh(int darkness);

}  // namespace sunder

#endif  // SUNDER_SRC_TEXT_COLOUR_H
