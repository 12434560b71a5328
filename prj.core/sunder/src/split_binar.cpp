// "splitbinar": one black text layer over an optional grey background.
#include <new>

#include "bix_arith.h"
#include "bix_filter.h"
#include "bix_ops.h"
#include "split_layers.h"

namespace sunder {

namespace {

class SplitBinarScheme : public OptionSplitScheme {
 public:
  // An empty value erases the option, so that its default applies again.
  int SetOption(const char* name, const char* value) override {
    if (name == nullptr || *name == '\0') return SUNDER_E_ARGUMENT;
    if (value == nullptr || *value == '\0')
      options.erase(name);
    else
      options[name] = value;
    return SUNDER_OK;
  }
  int Split(const BixImg* page, double dpiX, double dpiY) override;
};

int SplitBinarScheme::Split(const BixImg* page, double dpiX, double dpiY) {
  if (page == nullptr || page->pixels == nullptr || ImgTestProperties(page, TYP_UINT8, -1, -1, -1) != 0)
    return SUNDER_E_ARGUMENT;
  ClearSplitLayers(&layers);

  // Text: the bi-level mask over a single black pixel.
  const std::string method = GetStringOption(options, "binarizeMethod", "auto");
  LayerOwner text;
  int res = SetSplitLayer(&text.layer, page, SPLIT_LAYER_FOREGROUND);
  if (res == IMG_OK) res = BinarizeImage(&text.layer.mask, page, method.c_str());
  if (res != IMG_OK) return res;
  layers.push_back(text.Release());
  // Background: the grey page with the tidied text and a one-pixel rim
  // around it made white, painted everywhere. The text layer is the last
  // record whether or not the background goes in front of it.
  return TidyTextAndBackground([this] { return &layers.back().mask; }, page, dpiX, dpiY,
                               [page](SplitLayer* b, const BixImg* tidy) {
                                 int res = SetSplitLayerWithImage(b, tidy, tidy, SPLIT_LAYER_BACKGROUND);
                                 if (res == IMG_OK)
                                   res = ImgErode(&b->mask, tidy, 1, 1, BORDER_EDGE, nullptr);
                                 if (res == IMG_OK) res = ImgReduceChannels(&b->image, page, OP_MEAN);
                                 if (res == IMG_OK) res = WhitenUnderMask(&b->image, &b->mask);
                                 return res;
                               });
}

}  // namespace

ISplitScheme* CreateSplitBinarScheme() { return new (std::nothrow) SplitBinarScheme; }

static SplitSchemeRegistrar RegisterSplitBinarScheme("splitbinar", CreateSplitBinarScheme,
                                                     DestroySplitScheme);

}  // namespace sunder
