// The binarisation methods, their histogram helpers and the option readers
// shared with the split schemes.
#ifndef SUNDER_SRC_BINARIZE_H
#define SUNDER_SRC_BINARIZE_H

#include <stdint.h>

#include <map>
#include <string>

#include "sunder_binarize.h"

namespace sunder {

// Option texts by key, as SetOption stored them.
typedef std::map<std::string, std::string> SplitOptionMap;

// Option readers: an absent key gives the default; a present key's text is
// read in the C locale by formatted extraction of its first item (leading
// blanks skipped, the rest ignored): bool as "true" or "false", int as a
// decimal integer in int range, double as a decimal number, text as the first
// word ("" for blank text). A text that does not begin with a valid item of
// the type ("yes" for a bool, letters or an out-of-range number for an int)
// gives the default as well: the schemes have no channel to report it on.
bool GetBoolOption(const SplitOptionMap& options, const std::string& key, bool fallback);
int GetIntOption(const SplitOptionMap& options, const std::string& key, int fallback);
double GetDoubleOption(const SplitOptionMap& options, const std::string& key, double fallback);
std::string GetStringOption(const SplitOptionMap& options, const std::string& key,
                            const std::string& fallback);

// Every routine below returns 0, -1 for a bad argument (checked before
// anything is written), -4 for counts out of range, or an image library code.
// Images: src TYP_UINT8 with any channel count, dst one-channel TYP_UINT8 of
// src's size; dst may be src where both are one-channel.

// dst = 255 where the (channel-mean) src > threshold, else 0.
int BinarizeGlobal(BixImg* dst, const BixImg* src, uint8_t threshold);
// Two-class threshold t of the histogram mapped by v -> 255 (v/255)^gamma,
// mapped back: T = 255 (t/255)^(1/gamma) + 0.5. gamma <= 0: -1.
int BinarizeAdaptive(BixImg* dst, const BixImg* src, double gamma);
// Per pixel T = mean - dev * coef / 256 over the (2 wing + 1)^2 window; paper
// where dev <= noise or src > T. A negative wing: -1.
int BinarizeLocal(BixImg* dst, const BixImg* src, int wing, int coef, int noise);
// The "auto" method; -4 for a page without contrast.
int BinarizeAuto(BixImg* dst, const BixImg* src);

// mean and deviation (one-channel TYP_UINT8, src's size; either may be null
// or without pixels and is then skipped) of the (2r + 1)^2 window around each
// pixel of the one-channel TYP_UINT8 src, edges repeated, in single precision
// and rounded to the nearest level. A radius above the page's larger side is
// taken as that side: the window then spans the page from every pixel.
int LocalMeanDeviation(const BixImg* src, BixImg* mean, BixImg* deviation, int radius);

// hist = the counts of every level of a one-channel TYP_UINT8 image.
int ComputeHistogram(uint32_t hist[256], const BixImg* image);
// The threshold t (levels 0..t form the dark class) maximising
// 1 - (N0 s0 + N1 s1) / (N s), and that score times 255 truncated; 0 and 0
// when no split improves on 0. Either output may be null.
int FindTwoClassThreshold(uint8_t* threshold, uint8_t* score, const uint32_t hist[256]);
// dst[255 (i/255)^gamma + 0.5] += src[i]; dst is not cleared. gamma <= 0: -1.
int GammaHistogram(uint32_t dst[256], const uint32_t src[256], double gamma);
// dst = the histogram of src after the linear stretch that maps the level
// where lowFraction of the count is reached to 0 and the one where
// highFraction is reached from the top to 255 (everything in bin 0 when the
// two meet). Negative fractions: -1; a fraction above 1: -4.
int StretchHistogram(uint32_t dst[256], const uint32_t src[256], double lowFraction, double highFraction);
// Majority clean-up over (2r + 1)^2 windows (edges repeated): a painted pixel
// with at most area * lowFraction painted pixels in its window becomes paper
// (255), a paper pixel with at most area * highFraction paper pixels becomes
// painted (0). Decisions use src as it was on entry; dst may be src. Pages of
// any size: the window sums are kept per column and moved along.
int MajorityFilter(BixImg* dst, const BixImg* src, int radius, double lowFraction, double highFraction);

}  // namespace sunder

#endif  // SUNDER_SRC_BINARIZE_H
