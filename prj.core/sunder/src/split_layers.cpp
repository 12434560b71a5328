// Layer routines of the working split schemes.
#include "split_layers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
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

// dst's pixels (all channels) become src's where take(mask value) holds.
// dst and src share a layout, mask is one-channel TYP_UINT8 of their size.
template <typename Take>
void CopyWhere(BixImg* dst, const BixImg* src, const BixImg* mask, Take take) {
  const int channels = dst->channels;
  for (int y = 0; y < dst->height; ++y) {
    const uint8_t* m = Row8(mask, y);
    const uint8_t* s = Row8(src, y);
    uint8_t* d = Row8(dst, y);
    for (int x = 0; x < dst->width; ++x)
      if (take(m[x])) std::memcpy(d + x * channels, s + x * channels, static_cast<size_t>(channels));
  }
}

// dst = src where keep(mask value), else 255 in every channel.
template <typename Keep>
int CopyOrWhite(BixImg* dst, const BixImg* src, const BixImg* mask, Keep keep) {
  if (!HasPixels(dst) || !HasPixels(src) || !HasPixels(mask) || ImgTypeOf(dst) != TYP_UINT8 ||
      ImgCompareLayouts(dst, src) != 0 || ImgTestProperties(mask, TYP_UINT8, 1, dst->width, dst->height) != 0)
    return IMG_E_ARGUMENT;
  const int channels = dst->channels;
  for (int y = 0; y < dst->height; ++y) {
    const uint8_t* m = Row8(mask, y);
    const uint8_t* s = Row8(src, y);
    uint8_t* d = Row8(dst, y);
    for (int x = 0; x < dst->width; ++x) {
      if (keep(m[x])) {
        if (d != s) std::memcpy(d + x * channels, s + x * channels, static_cast<size_t>(channels));
      } else
        std::memset(d + x * channels, 255, static_cast<size_t>(channels));
    }
  }
  return IMG_OK;
}

}  // namespace

// Hands the new mask and image to the layer, which covers the whole of
// `area` from the origin; when making them failed (res), frees both instead.
static int InstallLayer(SplitLayer* layer, BixImg* mask, BixImg* image, const BixImg* area, int kind, int res) {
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

int OpenSolidBlocks(BixImg* mask, const BixImg* page, double dpiX, double dpiY) {
  if (!HasPixels(mask) || !HasPixels(page) || ImgTypeOf(page) != TYP_UINT8 ||
      ImgTestProperties(mask, TYP_UINT8, 1, page->width, page->height) != 0)
    return IMG_E_ARGUMENT;
  const int w = mask->width, h = mask->height, channels = page->channels;
  const int minWidth = std::max(2, static_cast<int>((dpiX > 0 ? dpiX : 300.0) / 5));
  const int minHeight = std::max(2, static_cast<int>((dpiY > 0 ? dpiY : 300.0) / 5));
  auto grey = [&](int x, int y) {
    const uint8_t* p = Row8(page, y) + static_cast<size_t>(x) * channels;
    int sum = 0;
    for (int c = 0; c < channels; ++c) sum += p[c];
    return sum / channels;
  };
  // Component labels, 0 for paper; one flood fill per painted region.
  std::vector<int32_t> label(static_cast<size_t>(w) * h, 0);
  std::vector<size_t> stack;
  const uint8_t* const first = Row8(mask, 0);
  const ptrdiff_t stride = mask->stride;
  auto painted = [&](int x, int y) { return first[y * stride + x] < 128; };
  int32_t next = 0;
  for (int y0 = 0; y0 < h; ++y0) {
    for (int x0 = 0; x0 < w; ++x0) {
      if (!painted(x0, y0) || label[static_cast<size_t>(y0) * w + x0] != 0) continue;
      const int32_t id = ++next;
      int left = x0, right = x0, top = y0, bottom = y0;
      int64_t area = 0;
      label[static_cast<size_t>(y0) * w + x0] = id;
      stack.assign(1, static_cast<size_t>(y0) * w + x0);
      while (!stack.empty()) {
        const size_t at = stack.back();
        stack.pop_back();
        const int x = static_cast<int>(at % w), y = static_cast<int>(at / w);
        ++area;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        for (int ny = std::max(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny)
          for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx) {
            int32_t& l = label[static_cast<size_t>(ny) * w + nx];
            if (l == 0 && painted(nx, ny)) {
              l = id;
              stack.push_back(static_cast<size_t>(ny) * w + nx);
            }
          }
      }
      const int bw = right - left + 1, bh = bottom - top + 1;
      if (bw < minWidth || bh < minHeight || area * 10 < static_cast<int64_t>(bw) * bh * 7) continue;
      // A solid block: the median grey of its painted pixels, then the
      // light pixels of its box are paper again.
      uint64_t hist[256] = {};
      for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
          if (label[static_cast<size_t>(y) * w + x] == id) ++hist[grey(x, y)];
      int median = 0;
      for (uint64_t seen = hist[0]; median < 255 && seen * 2 < static_cast<uint64_t>(area);) seen += hist[++median];
      const int light = median + std::max(64, (255 - median) / 2);
      if (light > 255) continue;
      for (int y = top; y <= bottom; ++y) {
        uint8_t* m = Row8(mask, y);
        for (int x = left; x <= right; ++x)
          if (grey(x, y) >= light) m[x] = 255;
      }
    }
  }
  return IMG_OK;
}

int OptionSplitScheme::FinishBackground(LayerOwner* background, double dpiX, double dpiY) {
  SplitLayer& b = background->layer;
  int res = ScaleSplitLayer(&b, dpiX, dpiY, GetDoubleOption(options, "backgroundDpi", 75.0), false);
  if (res != IMG_OK) return res;
  // Only the low eight bits of the sigma count.
  const uint8_t sigma = static_cast<uint8_t>(GetIntOption(options, "backgroundSigma", 30));
  uint8_t measure = 0;
  if ((res = MeasureBackground(&measure, &b.image)) != IMG_OK) return res;
  if (measure > sigma) layers.insert(layers.begin(), background->Release());
  return IMG_OK;
}

}  // namespace sunder
