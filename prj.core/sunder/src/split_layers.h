// Layer and image routines shared by the working split schemes, and the
// option store they have in common.
#ifndef SUNDER_SRC_SPLIT_LAYERS_H
#define SUNDER_SRC_SPLIT_LAYERS_H

#include <stdint.h>

#include <functional>

#include "binarize.h"
#include "split_scheme.h"

namespace sunder {

// Every routine returns 0, -1 for a bad argument (before anything is
// written) or the first failing image library code. Masks are one-channel
// TYP_UINT8 images, below 128 painted.

// layer: mask = a new one-channel image of source's size and element type
// (contents left to the caller), image = one black pixel with source's
// channel count, rectangle = the whole source, kind as given. source must be
// of an unsigned integer element type. On failure the layer holds no images.
int SetSplitLayer(SplitLayer* layer, const BixImg* source, int kind);
// layer: mask = a new one-channel image shaped like maskSource, image = a new
// image with imageSource's layout (both unfilled), rectangle = maskSource's
// size, kind as given. On failure the layer holds no images.
int SetSplitLayerWithImage(SplitLayer* layer, const BixImg* maskSource, const BixImg* imageSource, int kind);
// Frees mask and image and zeroes rectangle and kind.
int ResetSplitLayer(SplitLayer* layer);
// Lowers the layer's image to targetDpi, given the page's dpiX and dpiY, by
// area averaging; mask, rectangle and kind stay, the smaller image being
// stretched over the rectangle. Nothing changes when targetDpi <= 0, when it
// is not below both resolutions (a page without a resolution, 0 dpi, is never
// scaled) or when the size would not shrink. darken: before averaging, the
// paper pixels of the image take the darkest colour of their neighbourhood,
// so that thin coloured strokes keep their colour. Image and mask must be of
// one size: -1 otherwise.
int ScaleSplitLayer(SplitLayer* layer, double dpiX, double dpiY, double targetDpi, bool darken);
// The paper pixels of the image (mask, resized to the image, above 128) take
// the darkest colour of their 11 x 11 neighbourhood.
int DarkenSplitLayer(SplitLayer* layer);
// *out = how much content a background image holds: 255 times the darkness
// (255 - v) summed over the samples of a 500 x 500 copy that are at most 224,
// divided by the number of samples, capped at 255. 0 for clean paper.
int MeasureBackground(uint8_t* out, const BixImg* image);
// Every channel of the TYP_UINT8 image becomes 255 where mask < 128.
int WhitenUnderMask(BixImg* image, const BixImg* mask);
// dst = src where mask >= 128 (paper), else white.
int CopyPaperPixels(BixImg* dst, const BixImg* src, const BixImg* mask);
// dst = src where mask <= 128 (ink), else white.
int CopyInkPixels(BixImg* dst, const BixImg* src, const BixImg* mask);

// Tidies a text mask for the layers, region by painted region (8-connected):
// - A solid block, a region at least a fifth of an inch wide and high (at
//   dpiX, dpiY; 300 dpi where unknown) whose pixels fill at least 70 % of its
//   bounding box (a coloured bar, an inverted block), gets its light words
//   back: light words inside a block are only holes in the mask, which the
//   strokes' growth of the binarisation closes or a page-wide threshold
//   paints over. Every pixel of the block's box whose grey (channel mean)
//   stands above the block's median grey m by max(64, (255 - m) / 2) becomes
//   paper, so that the words show through the block. Dark text on a light
//   block (a highlight) stays as it is.
// - With clearDark, any other region outside the solid blocks' boxes is
//   cleared when the paper around it is dark and the region is not clearly
//   darker than that paper: the median grey of the unpainted pixels of its
//   bounding box, grown by a twentieth of an inch on every side, is below 96,
//   and the region's own median grey is not 32 or more below it. Ink lies on
//   light paper (a halftone's dots too), or stands out from a dark one (text
//   in a shadow); such regions are the rims that "auto" paints around light
//   words where a dark ground is most of the page. Their area is left to the
//   background image, which must then be kept.
// page: TYP_UINT8 of the mask's size, any channel count. *cleared (may be
// null): whether any region was cleared.
int TidyTextMask(BixImg* mask, const BixImg* page, double dpiX, double dpiY, bool clearDark, bool* cleared);

// Frees a scheme's working layer on every path unless it was handed to the
// layer list.
class LayerOwner {
 public:
  LayerOwner() = default;
  ~LayerOwner() {
    if (owned) ResetSplitLayer(&layer);
  }
  LayerOwner(const LayerOwner&) = delete;
  LayerOwner& operator=(const LayerOwner&) = delete;
  // The record, to be stored elsewhere; this owner lets the images go.
  SplitLayer Release() {
    owned = false;
    return layer;
  }
  SplitLayer layer;

 private:
  bool owned = true;
};

// A split scheme that keeps its options as texts, read when a page is split.
class OptionSplitScheme : public ISplitScheme {
 protected:
  SplitOptionMap options;
  // The background layer both schemes build from a grey or colour image B
  // that already has its mask: scaled to "backgroundDpi" and kept at the
  // front of the list only when it holds more than "backgroundSigma";
  // *kept tells whether it was.
  int FinishBackground(LayerOwner* background, double dpiX, double dpiY, bool* kept);
  // Tidies the text mask (TidyTextMask) and, with "saveBackground", makes
  // the background layer: build fills the layer in from the page and the
  // mask tidied with clearDark, then its mask is emptied and
  // FinishBackground decides. The text keeps what the tidying cleared only
  // when the background was kept to show it; otherwise (and without a
  // background) only light words inside solid blocks are given back.
  // textMask names the text mask; it is asked again once the background is
  // in the list, which may have moved the records.
  int TidyTextAndBackground(const std::function<BixImg*()>& textMask, const BixImg* page, double dpiX,
                            double dpiY, const std::function<int(SplitLayer*, const BixImg*)>& build);
};

}  // namespace sunder

#endif  // SUNDER_SRC_SPLIT_LAYERS_H
