// Layer routines of the working split schemes.
#include "split_layers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "bix_arith.h"
#include "bix_filter.h"
#include "bix_ops.h"
#include "bix_resize.h"

namespace sunder {

namespace {

inline uint8_t* Row8(const BixImg* image, int y) {
  return static_cast<uint8_t*>(ImgRowPointer(image, y, BORDER_EDGE, nullptr));
}

bool IsUnsignedInteger(const BixImg* image) {
  int type = ImgTypeOf(image);
  return type == TYP_UINT8 || type == TYP_UINT16 || type == TYP_UINT32 || type == TYP_UINT64;
}

bool HasPixels(const BixImg* image) {
  return image != nullptr && image->pixels != nullptr && ImgCheck(image) == 0;
}

// Every element of dst becomes pick(mask value of its pixel, src's element,
// dst's element). dst and src share a layout (they may be one image), mask is
// one-channel TYP_UINT8 of their size. Element by element, without a call
// per pixel, so that the compiler packs the common channel counts.
template <typename Pick>
void PickElements(BixImg* dst, const BixImg* src, const BixImg* mask, Pick pick) {
  const int channels = dst->channels, w = dst->width;
  for (int y = 0; y < dst->height; ++y) {
    const uint8_t* m = Row8(mask, y);
    const uint8_t* s = Row8(src, y);
    uint8_t* d = Row8(dst, y);
    if (channels == 1) {
      for (int x = 0; x < w; ++x) d[x] = pick(m[x], s[x], d[x]);
    } else if (channels == 3) {
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) d[3 * x + c] = pick(m[x], s[3 * x + c], d[3 * x + c]);
    } else {
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c)
          d[x * channels + c] = pick(m[x], s[x * channels + c], d[x * channels + c]);
    }
  }
}

// dst's pixels (all channels) become src's where take(mask value) holds.
// dst and src share a layout, mask is one-channel TYP_UINT8 of their size.
template <typename Take>
void CopyWhere(BixImg* dst, const BixImg* src, const BixImg* mask, Take take) {
  PickElements(dst, src, mask, [take](uint8_t m, uint8_t s, uint8_t d) { return take(m) ? s : d; });
}

// dst = src where keep(mask value), else 255 in every channel.
template <typename Keep>
int CopyOrWhite(BixImg* dst, const BixImg* src, const BixImg* mask, Keep keep) {
  if (!HasPixels(dst) || !HasPixels(src) || !HasPixels(mask) || ImgTypeOf(dst) != TYP_UINT8 ||
      ImgCompareLayouts(dst, src) != 0 || ImgTestProperties(mask, TYP_UINT8, 1, dst->width, dst->height) != 0)
    return IMG_E_ARGUMENT;
  PickElements(dst, src, mask, [keep](uint8_t m, uint8_t s, uint8_t) { return keep(m) ? s : uint8_t(255); });
  return IMG_OK;
}

}  // namespace

// Hands the new mask and image to the layer, which covers the whole of
// `area` from the origin; when making them failed (res), frees both instead.
static int InstallLayer(SplitLayer* layer, BixImg* mask, BixImg* image, const BixImg* area, int kind,
                        int res) {
  if (res != IMG_OK) {
    ImgFree(mask);
    ImgFree(image);
    return res;
  }
  layer->mask = *mask;
  layer->image = *image;
  layer->x = 0;
  layer->y = 0;
  layer->width = area->width;
  layer->height = area->height;
  layer->kind = kind;
  return IMG_OK;
}

int SetSplitLayer(SplitLayer* layer, const BixImg* source, int kind) {
  if (layer == nullptr || source == nullptr || !IsUnsignedInteger(source)) return IMG_E_ARGUMENT;
  BixImg mask{}, image{};
  int res = ImgCloneLayoutWithChannels(&mask, source, 1, 1);
  if (res == IMG_OK) res = ImgCloneLayoutWithSize(&image, source, 1, 1, 1);
  if (res == IMG_OK) res = ImgFillZero(&image);
  return InstallLayer(layer, &mask, &image, source, kind, res);
}

int SetSplitLayerWithImage(SplitLayer* layer, const BixImg* maskSource, const BixImg* imageSource, int kind) {
  if (layer == nullptr || maskSource == nullptr || imageSource == nullptr || !IsUnsignedInteger(maskSource) ||
      !IsUnsignedInteger(imageSource))
    return IMG_E_ARGUMENT;
  BixImg mask{}, image{};
  int res = ImgCloneLayoutWithChannels(&mask, maskSource, 1, 1);
  if (res == IMG_OK) res = ImgCloneLayout(&image, imageSource, 1);
  return InstallLayer(layer, &mask, &image, maskSource, kind, res);
}

int ResetSplitLayer(SplitLayer* layer) {
  if (layer == nullptr) return IMG_E_ARGUMENT;
  int res = ImgFree(&layer->mask);
  int res2 = ImgFree(&layer->image);
  layer->x = layer->y = layer->width = layer->height = layer->kind = 0;
  return res != IMG_OK ? res : res2;
}

int ScaleSplitLayer(SplitLayer* layer, double dpiX, double dpiY, double targetDpi, bool darken) {
  if (layer == nullptr || !HasPixels(&layer->image) || !HasPixels(&layer->mask) ||
      ImgCompareSize(&layer->image, &layer->mask) != 0)
    return IMG_E_ARGUMENT;
  if (!(targetDpi > 0) || !(targetDpi < dpiX) || !(targetDpi < dpiY)) return IMG_OK;
  const int width = layer->image.width, height = layer->image.height;
  const double scaledWidth = width * targetDpi / dpiX + 0.5;
  const double scaledHeight = height * targetDpi / dpiY + 0.5;
  if (!(scaledWidth >= 1 && scaledWidth <= width && scaledHeight >= 1 && scaledHeight <= height))
    return IMG_OK;
  const int newWidth = static_cast<int>(scaledWidth), newHeight = static_cast<int>(scaledHeight);
  if (darken) {
    if (ImgTypeOf(&layer->image) != TYP_UINT8) return IMG_E_ARGUMENT;
    int rx = std::max(1, (width / newWidth) / 8), ry = std::max(1, (height / newHeight) / 8);
    BixImg eroded{};
    BixImgGuard erodedGuard(&eroded);
    int res = ImgCloneLayout(&eroded, &layer->image, 1);
    if (res == IMG_OK) res = ImgErode(&eroded, &layer->image, rx, ry, BORDER_EDGE, nullptr);
    if (res != IMG_OK) return res;
    CopyWhere(&layer->image, &eroded, &layer->mask, [](uint8_t m) { return m > 128; });
  }
  BixImg smaller{};
  int res = ImgCloneLayoutWithSize(&smaller, &layer->image, newWidth, newHeight, 1);
  if (res == IMG_OK) res = ImgResize(&smaller, &layer->image, INTERP_NEAREST);
  if (res != IMG_OK) {
    ImgFree(&smaller);
    return res;
  }
  ImgFree(&layer->image);
  layer->image = smaller;
  return IMG_OK;
}

int DarkenSplitLayer(SplitLayer* layer) {
  if (layer == nullptr || !HasPixels(&layer->image) || !HasPixels(&layer->mask) ||
      ImgTypeOf(&layer->image) != TYP_UINT8 || ImgTestProperties(&layer->mask, TYP_UINT8, 1, -1, -1) != 0)
    return IMG_E_ARGUMENT;
  BixImg eroded{}, resized{};
  BixImgGuard erodedGuard(&eroded), resizedGuard(&resized);
  int res = ImgCloneLayout(&eroded, &layer->image, 1);
  if (res == IMG_OK) res = ImgErode(&eroded, &layer->image, 5, 5, BORDER_EDGE, nullptr);
  if (res == IMG_OK)
    res = ImgCloneLayoutWithSize(&resized, &layer->mask, layer->image.width, layer->image.height, 1);
  if (res == IMG_OK) res = ImgResize(&resized, &layer->mask, INTERP_NEAREST);
  if (res != IMG_OK) return res;
  CopyWhere(&layer->image, &eroded, &resized, [](uint8_t m) { return m > 128; });
  return IMG_OK;
}

int MeasureBackground(uint8_t* out, const BixImg* image) {
  if (out == nullptr || !HasPixels(image) || ImgTypeOf(image) != TYP_UINT8) return IMG_E_ARGUMENT;
  *out = 0;
  // A fixed-size copy keeps the cost independent of the page.
  BixImg sample{};
  BixImgGuard sampleGuard(&sample);
  int res = ImgCloneLayoutWithSize(&sample, image, 500, 500, 1);
  if (res == IMG_OK) res = ImgResize(&sample, image, INTERP_NEAREST);
  if (res != IMG_OK) return res;
  uint64_t sum = 0;
  const int values = 500 * sample.channels;
  for (int y = 0; y < 500; ++y) {
    const uint8_t* row = Row8(&sample, y);
    for (int i = 0; i < values; ++i)
      if (row[i] <= 224) sum += 255u - row[i];
  }
  uint64_t measure = 255 * sum / (500ull * 500ull * static_cast<uint64_t>(sample.channels));
  *out = static_cast<uint8_t>(std::min<uint64_t>(measure, 255));
  return IMG_OK;
}

int WhitenUnderMask(BixImg* image, const BixImg* mask) {
  if (!HasPixels(image) || !HasPixels(mask) || ImgTypeOf(image) != TYP_UINT8 ||
      ImgTestProperties(mask, TYP_UINT8, 1, image->width, image->height) != 0)
    return IMG_E_ARGUMENT;
  return CopyOrWhite(image, image, mask, [](uint8_t m) { return m >= 128; });
}

int CopyPaperPixels(BixImg* dst, const BixImg* src, const BixImg* mask) {
  return CopyOrWhite(dst, src, mask, [](uint8_t m) { return m >= 128; });
}

int CopyInkPixels(BixImg* dst, const BixImg* src, const BixImg* mask) {
  return CopyOrWhite(dst, src, mask, [](uint8_t m) { return m <= 128; });
}

namespace {

// The channel mean of every pixel of a TYP_UINT8 page of several channels,
// by row.
std::vector<uint8_t> GreyPlane(const BixImg* page) {
  const int w = page->width, channels = page->channels;
  std::vector<uint8_t> grey(static_cast<size_t>(w) * page->height);
  for (int y = 0; y < page->height; ++y) {
    const uint8_t* p = Row8(page, y);
    uint8_t* out = &grey[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x, p += channels) {
      int sum = 0;
      for (int c = 0; c < channels; ++c) sum += p[c];
      out[x] = static_cast<uint8_t>(sum / channels);
    }
  }
  return grey;
}

// The median level of a histogram holding count samples.
int Median(const uint64_t hist[256], uint64_t count) {
  int level = 0;
  for (uint64_t seen = hist[0]; level < 255 && seen * 2 < count;) seen += hist[++level];
  return level;
}

bool ValidMaskAndPage(const BixImg* mask, const BixImg* page) {
  return HasPixels(mask) && HasPixels(page) && ImgTypeOf(page) == TYP_UINT8 &&
         ImgTestProperties(mask, TYP_UINT8, 1, page->width, page->height) == 0;
}

// Paper whose median grey lies below this is dark: the regions on it that do
// not stand out are cleared.
constexpr int kDarkPaper = 96;

// A length in inches as pixels at dpi (300 where unknown), at least 2.
int InchesToPixels(double inches, double dpi) {
  return std::max(2, static_cast<int>(inches * (dpi > 0 ? dpi : 300.0)));
}

}  // namespace

static int TidyMask(BixImg* mask, const BixImg* page, double dpiX, double dpiY, bool clearDark,
                    bool* cleared) {
  if (!ValidMaskAndPage(mask, page)) return IMG_E_ARGUMENT;
  if (cleared) *cleared = false;
  const int w = mask->width, h = mask->height;
  const int minWidth = InchesToPixels(0.2, dpiX), minHeight = InchesToPixels(0.2, dpiY);
  const int growX = InchesToPixels(0.05, dpiX), growY = InchesToPixels(0.05, dpiY);
  // The painted regions (8-connected), numbered in the order of their first
  // pixel, row by row.
  InkRuns labelling;
  int res = labelling.Label(mask, 128);
  if (res != IMG_OK) return res;
  const std::vector<InkRuns::Region>& components = labelling.Regions();
  // A one-channel page is its own grey plane.
  const std::vector<uint8_t> grey = page->channels == 1 ? std::vector<uint8_t>() : GreyPlane(page);
  const uint8_t* const greyFirst = page->channels == 1 ? Row8(page, 0) : grey.data();
  const ptrdiff_t greyStride = page->channels == 1 ? page->stride : w;
  auto Grey = [&](int x, int y) { return greyFirst[y * greyStride + x]; };
  // The boxes of the solid blocks: what lies inside one (the counters of its
  // light letters) belongs to the block. Only a region's top-left corner is
  // ever asked about, so each region notes whether a block's box covers it;
  // the regions come in the order of their top rows, so those whose corner
  // lies in a box's rows are found by halving.
  std::vector<char> inBlock(clearDark ? components.size() : 0, 0);
  std::vector<char> solid(components.size(), 0);
  for (size_t i = 0; i < components.size(); ++i) {
    const InkRuns::Region& c = components[i];
    const int bw = c.right - c.left + 1, bh = c.bottom - c.top + 1;
    if (bw < minWidth || bh < minHeight || c.area * 10 < static_cast<int64_t>(bw) * bh * 7) continue;
    solid[i] = 1;
    // A solid block: the median grey of its painted pixels, then the light
    // pixels of its box are paper again.
    uint64_t hist[256] = {};
    labelling.ForEachRun(i, [&](int y, int start, int end) {
      for (int x = start; x <= end; ++x) ++hist[Grey(x, y)];
    });
    const int median = Median(hist, static_cast<uint64_t>(c.area));
    const int light = median + std::max(64, (255 - median) / 2);
    if (light <= 255)
      for (int y = c.top; y <= c.bottom; ++y) {
        uint8_t* m = Row8(mask, y);
        for (int x = c.left; x <= c.right; ++x)
          if (Grey(x, y) >= light) m[x] = 255;
      }
    if (!clearDark) continue;
    auto byTop = [](const InkRuns::Region& a, int top) { return a.top < top; };
    const auto from = std::lower_bound(components.begin(), components.end(), c.top, byTop);
    const auto to = std::lower_bound(from, components.end(), c.bottom + 1, byTop);
    for (auto j = from; j != to; ++j)
      if (j->left >= c.left && j->left <= c.right) inBlock[static_cast<size_t>(j - components.begin())] = 1;
  }
  if (!clearDark) return IMG_OK;
  // Any other region is cleared when the paper around it is dark and the
  // region is not clearly darker than that paper (text in a shadow is).
  for (size_t i = 0; i < components.size(); ++i) {
    const InkRuns::Region& c = components[i];
    if (solid[i] || inBlock[i]) continue;
    const int left = std::max(0, c.left - growX), right = std::min(w - 1, c.right + growX);
    const int top = std::max(0, c.top - growY), bottom = std::min(h - 1, c.bottom + growY);
    // The paper's median grey is below kDarkPaper exactly when at least half
    // of the paper is: counting that comes first, and only dark paper (rare)
    // needs the paper's histogram.
    uint64_t paper = 0, darkPaper = 0;
    for (int y = top; y <= bottom; ++y) {
      const uint8_t* m = Row8(mask, y);
      const uint8_t* g = greyFirst + y * greyStride;
      uint32_t rowPaper = 0, rowDark = 0;
      for (int x = left; x <= right; ++x) {
        const uint32_t isPaper = m[x] >> 7;
        rowPaper += isPaper;
        rowDark += isPaper & static_cast<uint32_t>(g[x] < kDarkPaper);
      }
      paper += rowPaper;
      darkPaper += rowDark;
    }
    if (paper == 0 || darkPaper * 2 < paper) continue;
    uint64_t paperHist[256] = {}, inkHist[256] = {};
    for (int y = top; y <= bottom; ++y) {
      const uint8_t* m = Row8(mask, y);
      for (int x = left; x <= right; ++x)
        if (m[x] >= 128) ++paperHist[Grey(x, y)];
    }
    // The region's pixels that a block's light pixels did not turn to
    // paper above.
    labelling.ForEachRun(i, [&](int y, int start, int end) {
      const uint8_t* m = Row8(mask, y);
      for (int x = start; x <= end; ++x)
        if (m[x] < 128) ++inkHist[Grey(x, y)];
    });
    // The paper is dark here (its median below kDarkPaper, as counted above).
    const int paperGrey = Median(paperHist, paper);
    if (Median(inkHist, static_cast<uint64_t>(c.area)) + 32 < paperGrey) continue;
    labelling.ForEachRun(i, [&](int y, int start, int end) {
      std::memset(Row8(mask, y) + start, 255, static_cast<size_t>(end - start + 1));
    });
    if (cleared) *cleared = true;
  }
  return IMG_OK;
}

int TidyTextMask(BixImg* mask, const BixImg* page, double dpiX, double dpiY, bool clearDark, bool* cleared) {
  // The working planes are page-sized vectors: memory running out is a result
  // code here, as everywhere else in the splitter, and never an exception
  // through its C interface.
  try {
    return TidyMask(mask, page, dpiX, dpiY, clearDark, cleared);
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  }
}

int OptionSplitScheme::FinishBackground(LayerOwner* background, double dpiX, double dpiY, bool* kept) {
  *kept = false;
  SplitLayer& b = background->layer;
  int res = ScaleSplitLayer(&b, dpiX, dpiY, GetDoubleOption(options, "backgroundDpi", 75.0), false);
  if (res != IMG_OK) return res;
  // Only the low eight bits of the sigma count.
  const uint8_t sigma = static_cast<uint8_t>(GetIntOption(options, "backgroundSigma", 30));
  uint8_t measure = 0;
  if ((res = MeasureBackground(&measure, &b.image)) != IMG_OK) return res;
  if (measure > sigma) {
    layers.insert(layers.begin(), background->Release());
    *kept = true;
  }
  return IMG_OK;
}

int OptionSplitScheme::TidyTextAndBackground(const std::function<BixImg*()>& textMask, const BixImg* page,
                                             double dpiX, double dpiY,
                                             const std::function<int(SplitLayer*, const BixImg*)>& build) {
  if (!GetBoolOption(options, "saveBackground", true))
    return TidyTextMask(textMask(), page, dpiX, dpiY, false, nullptr);
  BixImg tidy{};
  BixImgGuard tidyGuard(&tidy);
  bool cleared = false, kept = false;
  LayerOwner background;
  int res = ImgCloneLayout(&tidy, textMask(), 1);
  if (res == IMG_OK) res = ImgCopy(&tidy, textMask());
  if (res == IMG_OK) res = TidyTextMask(&tidy, page, dpiX, dpiY, true, &cleared);
  if (res == IMG_OK) res = build(&background.layer, &tidy);
  if (res == IMG_OK) res = ImgFillZero(&background.layer.mask);
  if (res == IMG_OK) res = FinishBackground(&background, dpiX, dpiY, &kept);
  if (res != IMG_OK) return res;
  if (kept || !cleared) return ImgCopy(textMask(), &tidy);
  return TidyTextMask(textMask(), page, dpiX, dpiY, false, nullptr);
}

}  // namespace sunder
