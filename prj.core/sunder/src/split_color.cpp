// "splitcolor": black text, colour text at low resolution and an optional
// colour background.
#include <new>

#include "bix_arith.h"
#include "bix_ops.h"
#include "split_layers.h"
#include "text_colour.h"

namespace sunder {

namespace {

class SplitColorScheme : public OptionSplitScheme {
 public:
  // Every name and value is stored as given, empty ones included.
  int SetOption(const char* name, const char* value) override {
    if (name == nullptr) return SUNDER_E_ARGUMENT;
    options[name] = value ? value : "";
    return SUNDER_OK;
  }
  int Split(const BixImg* page, double dpiX, double dpiY) override;
};

int SplitColorScheme::Split(const BixImg* page, double dpiX, double dpiY) {
  if (page == nullptr || page->pixels == nullptr || ImgTestProperties(page, TYP_UINT8, -1, -1, -1) != 0)
    return SUNDER_E_ARGUMENT;
  ClearSplitLayers(&layers);
  // Only colour pages are classified; grey and bi-level pages are refused
  // before any work (the caller places them whole).
  if (page->channels != 3) return SUNDER_E_ARGUMENT;

  const std::string method = GetStringOption(options, "binarizeMethod", "auto");
  BixImg mask{}, labels{};
  BixImgGuard maskGuard(&mask), labelsGuard(&labels);
  int res = ImgSetup(&mask, page->width, page->height, 1, TYP_UINT8, 0, 1);
  if (res == IMG_OK) res = BinarizeImage(&mask, page, method.c_str());
  if (res != IMG_OK) return res;

  // The background comes first, from the tidied text mask: the page with
  // every text pixel made white.
  res = TidyTextAndBackground([&mask] { return &mask; }, page, dpiX, dpiY,
                              [page](SplitLayer* b, const BixImg* tidy) {
                                int res = SetSplitLayerWithImage(b, page, page, SPLIT_LAYER_BACKGROUND);
                                if (res == IMG_OK) res = CopyPaperPixels(&b->image, page, tidy);
                                return res;
                              });
  if (res != IMG_OK) return res;
  if ((res = ImgSetup(&labels, page->width, page->height, 1, TYP_INT8, 0, 1)) != IMG_OK) return res;
  if ((res = ClassifyTextColour(&labels, page, &mask)) != IMG_OK) return res;

  // Black text: its mask over a single black pixel.
  LayerOwner black;
  res = SetSplitLayer(&black.layer, &mask, SPLIT_LAYER_FOREGROUND);
  if (res == IMG_OK) res = MaskFromLabel(&black.layer.mask, &labels, LABEL_BLACK);
  if (res != IMG_OK) return res;
  layers.push_back(black.Release());

  // Colour text: the page's colours under it, darkened into the paper around
  // the strokes and reduced to a low resolution.
  LayerOwner colour;
  SplitLayer& e = colour.layer;
  res = SetSplitLayerWithImage(&e, &mask, page, SPLIT_LAYER_FOREGROUND);
  if (res == IMG_OK) res = MaskFromLabel(&e.mask, &labels, LABEL_COLOUR);
  if (res == IMG_OK) res = CopyInkPixels(&e.image, page, &e.mask);
  if (res == IMG_OK)
    res = ScaleSplitLayer(&e, dpiX, dpiY, GetDoubleOption(options, "foregroundDpi", 25.0), true);
  if (res == IMG_OK) res = DarkenSplitLayer(&e);
  if (res != IMG_OK) return res;
  layers.push_back(colour.Release());
  return SUNDER_OK;
}

}  // namespace

ISplitScheme* CreateSplitColorScheme() { return new (std::nothrow) SplitColorScheme; }

static SplitSchemeRegistrar RegisterSplitColorScheme("splitcolor", CreateSplitColorScheme,
                                                     DestroySplitScheme);

}  // namespace sunder
