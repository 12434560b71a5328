// Colour text classification: chroma and darkness tables, then votes.
#include "text_colour.h"

#include <algorithm>
#include <vector>

#include "bix_filter.h"
#include "bix_ops.h"

namespace sunder {

namespace {

// Fetches row y cast to T. BORDER_EDGE is what lets MaskedColumnMean ask for rows above 0 or below
// height - 1.
template <typename T>
inline T* Row(const BixImg* image, int y) {
  return static_cast<T*>(ImgRowPointer(image, y, BORDER_EDGE, nullptr));
}

bool IsImage(const BixImg* image, int type, int channels, int width, int height) {
  return image != nullptr && image->pixels != nullptr &&
         ImgTestProperties(image, type, channels, width, height) == 0;
}

// dst and mask one-channel TYP_UINT8, page three-channel TYP_UINT8, one size.
bool ValidPageTriple(const BixImg* dst, const BixImg* page, const BixImg* mask) {
  if (!IsImage(page, TYP_UINT8, 3, -1, -1)) return false;
  return IsImage(dst, TYP_UINT8, 1, page->width, page->height) &&
         IsImage(mask, TYP_UINT8, 1, page->width, page->height);
}

// Thresholds indexed by darkness d, rounded to nearest by adding 0.5. They are flat (25, 100) up
// to d = 128, then fall linearly to (15, 50) at d = 160 and (0, 5) at d = 240, and stay there. At
// d = 200, low = 7.5 → 8 and high = 27.5 → 28.
struct Tables {
  uint8_t low[256];
  uint8_t high[256];
  Tables() {
    for (int d = 0; d < 256; ++d) {
      double lo, hi;
      if (d <= 128) {
        lo = 25;
        hi = 100;
      } else if (d <= 160) {
        lo = 65 - 0.3125 * d;
        hi = 300 - 1.5625 * d;
      } else if (d <= 240) {
        lo = 45 - 0.1875 * d;
        hi = 140 - 0.5625 * d;
      } else {
        lo = 0;
        hi = 5;
      }
      low[d] = static_cast<uint8_t>(lo + 0.5);
      high[d] = static_cast<uint8_t>(hi + 0.5);
    }
  }
};

// Built once, on the first call.
const Tables& ColourTables() {
  static const Tables tables;
  return tables;
}

enum class Vote { Smooth, Fill };

// One round of votes: the integral of the labels is taken first, so every
// decision uses the labels as they were when the round began.
int VoteLabels(BixImg* labels, const BixImg* mask, int r, Vote kind) {
  BixImg sums{};
  BixImgGuard sumsGuard(&sums);
  int res = ImgSetup(&sums, labels->width, labels->height, 1, TYP_INT32, 0, 1);
  if (res == IMG_OK) res = ImgIntegral(&sums, labels);
  if (res != IMG_OK) return res;
  // The window rows are y - r .. y + r, and the four-corner formula also needs the row and column
  // at -r - 1. Starting at r + 1 keeps that corner index at 0 or above, and stopping at height - r
  // - 1 keeps y + r inside the image.
  for (int y = r + 1; y <= labels->height - r - 1; ++y) {
    const int32_t* below = Row<int32_t>(&sums, y + r);
    const int32_t* above = Row<int32_t>(&sums, y - r - 1);
    int8_t* out = Row<int8_t>(labels, y);
    const uint8_t* painted = mask ? Row<uint8_t>(mask, y) : nullptr;
    for (int x = r + 1; x <= labels->width - r - 1; ++x) {
      // Smooth revisits only pixels that already have a label. Fill touches only painted pixels
      // that have none. mask is read only in the Fill branch, where FillUndecidedLabels has
      // already checked it.
      if (kind == Vote::Smooth ? out[x] == LABEL_NONE : (out[x] != LABEL_NONE || painted[x] >= 128)) continue;
      // For example, a window with 3 black and 5 colour labels sums to 2, so the pixel becomes
      // colour. A zero sum matches neither test below, so the label is kept.
      int32_t sum = below[x + r] - below[x - r - 1] - above[x + r] + above[x - r - 1];
      if (sum < 0) out[x] = LABEL_BLACK;
      if (sum > 0) out[x] = LABEL_COLOUR;
    }
  }
  return IMG_OK;
}

}  // namespace

// The & 255 wraps any int into the table: 256 reads entry 0 and -1 reads entry 255.
uint8_t TextColourLow(int darkness) { return ColourTables().low[darkness & 255]; }
uint8_t TextColourHigh(int darkness) { return ColourTables().high[darkness & 255]; }

int ChromaUnderMask(BixImg* dst, const BixImg* page, const BixImg* mask) {
  if (!ValidPageTriple(dst, page, mask)) return IMG_E_ARGUMENT;
  for (int y = 0; y < page->height; ++y) {
    const uint8_t* p = Row<uint8_t>(page, y);
    const uint8_t* m = Row<uint8_t>(mask, y);
    uint8_t* out = Row<uint8_t>(dst, y);
    for (int x = 0; x < page->width; ++x, p += 3) {
      // Paper pixels are skipped, so dst keeps whatever it held there. For a painted pixel (200,
      // 120, 90), the chroma is 200 - 90 = 110.
      if (m[x] >= 128) continue;
      uint8_t lo = std::min(p[0], std::min(p[1], p[2]));
      uint8_t hi = std::max(p[0], std::max(p[1], p[2]));
      out[x] = static_cast<uint8_t>(hi - lo);
    }
  }
  return IMG_OK;
}

int DarkestChannelUnderMask(BixImg* dst, const BixImg* page, const BixImg* mask) {
  if (!ValidPageTriple(dst, page, mask)) return IMG_E_ARGUMENT;
  for (int y = 0; y < page->height; ++y) {
    const uint8_t* p = Row<uint8_t>(page, y);
    const uint8_t* m = Row<uint8_t>(mask, y);
    uint8_t* out = Row<uint8_t>(dst, y);
    for (int x = 0; x < page->width; ++x, p += 3)
      if (m[x] < 128) out[x] = std::min(p[0], std::min(p[1], p[2]));
  }
  return IMG_OK;
}

// Each column has a running sum and count of the painted pixels in a sliding window of 2r + 1
// rows.
int MaskedColumnMean(BixImg* dst, const BixImg* src, const BixImg* mask, int radius) {
  if (!IsImage(src, TYP_UINT8, 1, -1, -1) || !IsImage(dst, TYP_UINT8, 1, src->width, src->height) ||
      !IsImage(mask, TYP_UINT8, 1, src->width, src->height) || radius < 0)
    return IMG_E_ARGUMENT;
  const int w = src->width, h = src->height, r = radius;
  // dst may be src: the running sums read rows ahead of the one written, so
  // the source rows are kept in a copy when the two share pixels.
  BixImg copy{};
  BixImgGuard copyGuard(&copy);
  const BixImg* in = src;
  // When dst shares src's pixels, writing row y would corrupt rows y + 1 .. y + r, which are added
  // later. Those rows must therefore be read from the copy.
  if (dst->pixels == src->pixels) {
    int res = ImgCloneLayout(&copy, src, 1);
    if (res == IMG_OK) res = ImgCopy(&copy, src);
    if (res != IMG_OK) return res;
    in = &copy;
  }
  std::vector<int64_t> sums(static_cast<size_t>(w), 0), counts(static_cast<size_t>(w), 0);
  auto add = [&](int y, int sign) {
    const uint8_t* s = Row<uint8_t>(in, y);  // rows outside clamp to the edge
    const uint8_t* m = Row<uint8_t>(mask, y);
    for (int x = 0; x < w; ++x) {
      if (m[x] >= 128) continue;
      sums[x] += sign * s[x];
      counts[x] += sign;
    }
  };
  // The window starts at rows -r .. r. Because of edge clamping, row 0 is counted r + 1 times at
  // the top. With r = 2, rows -2, -1 and 0 all read row 0.
  for (int y = -r; y <= r; ++y) add(y, 1);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = Row<uint8_t>(in, y);
    const uint8_t* m = Row<uint8_t>(mask, y);
    uint8_t* out = Row<uint8_t>(dst, y);
    for (int x = 0; x < w; ++x)
      out[x] = m[x] < 128 && counts[x] > 0 ? static_cast<uint8_t>(sums[x] / counts[x]) : s[x];
    // Row y - r leaves the window and row y + r + 1 enters it, so the window is ready for y + 1.
    add(y - r, -1);
    add(y + r + 1, 1);
  }
  return IMG_OK;
}

// The rows pass reuses the column routine on transposed images. The second pass averages the
// column means rather than the raw pixels of the square.
int MaskedMean(BixImg* dst, const BixImg* src, const BixImg* mask, int radius) {
  if (!IsImage(src, TYP_UINT8, 1, -1, -1) || !IsImage(dst, TYP_UINT8, 1, src->width, src->height) ||
      !IsImage(mask, TYP_UINT8, 1, src->width, src->height) || radius < 0)
    return IMG_E_ARGUMENT;
  BixImg vertical{}, turned{}, turnedMask{};
  BixImgGuard g1(&vertical), g2(&turned), g3(&turnedMask);
  int res = ImgCloneLayout(&vertical, src, 1);
  if (res == IMG_OK) res = MaskedColumnMean(&vertical, src, mask, radius);
  if (res == IMG_OK) res = ImgCloneLayoutTransposed(&turned, src, 1);
  if (res == IMG_OK) res = ImgTranspose(&turned, &vertical);
  if (res == IMG_OK) res = ImgCloneLayoutTransposed(&turnedMask, mask, 1);
  if (res == IMG_OK) res = ImgTranspose(&turnedMask, mask);
  // This pass works in place, which relies on MaskedColumnMean copying its source when dst aliases
  // it.
  if (res == IMG_OK) res = MaskedColumnMean(&turned, &turned, &turnedMask, radius);
  if (res == IMG_OK) res = ImgTranspose(dst, &turned);
  return res;
}

// labels may be larger than mask, and only its top-left part of mask's size is read.
int MaskFromLabel(BixImg* mask, const BixImg* labels, int8_t label) {
  if (!IsImage(mask, TYP_UINT8, 1, -1, -1) || !IsImage(labels, TYP_INT8, 1, -1, -1) ||
      labels->width < mask->width || labels->height < mask->height)
    return IMG_E_ARGUMENT;
  // The width is read once: the byte stores could otherwise change it, as
  // far as the compiler knows, which keeps the loop from being packed.
  const int w = mask->width;
  for (int y = 0; y < mask->height; ++y) {
    const int8_t* l = Row<int8_t>(labels, y);
    uint8_t* out = Row<uint8_t>(mask, y);
    for (int x = 0; x < w; ++x) out[x] = l[x] == label ? 0 : 255;
  }
  return IMG_OK;
}

int SmoothLabels(BixImg* labels, int radius) {
  if (!IsImage(labels, TYP_INT8, 1, -1, -1) || radius <= 0) return IMG_E_ARGUMENT;
  return VoteLabels(labels, nullptr, radius, Vote::Smooth);
}

int FillUndecidedLabels(BixImg* labels, const BixImg* mask, int radius) {
  if (!IsImage(labels, TYP_INT8, 1, -1, -1) || radius <= 0 ||
      !IsImage(mask, TYP_UINT8, 1, labels->width, labels->height))
    return IMG_E_ARGUMENT;
  return VoteLabels(labels, mask, radius, Vote::Fill);
}

// This pass has no window, so it also reaches the edge band that the votes skip.
int FillRemainingLabels(BixImg* labels, const BixImg* mask, int8_t value) {
  if (!IsImage(labels, TYP_INT8, 1, -1, -1) || !IsImage(mask, TYP_UINT8, 1, labels->width, labels->height))
    return IMG_E_ARGUMENT;
  const int w = labels->width;  // read once, as in MaskFromLabel
  for (int y = 0; y < labels->height; ++y) {
    const uint8_t* m = Row<uint8_t>(mask, y);
    int8_t* l = Row<int8_t>(labels, y);
    for (int x = 0; x < w; ++x)
      if (m[x] < 128 && l[x] == LABEL_NONE) l[x] = value;
  }
  return IMG_OK;
}

// The steps are: per-pixel chroma and darkness, the table test, then votes. A painted pixel whose
// chroma lies between low and high stays LABEL_NONE until the votes run.
int ClassifyTextColour(BixImg* labels, const BixImg* page, const BixImg* mask) {
  if (!IsImage(page, TYP_UINT8, 3, -1, -1) || !IsImage(labels, TYP_INT8, 1, page->width, page->height) ||
      !IsImage(mask, TYP_UINT8, 1, page->width, page->height))
    return IMG_E_ARGUMENT;
  BixImg chroma{}, dark{};
  BixImgGuard chromaGuard(&chroma), darkGuard(&dark);
  int res = ImgSetup(&chroma, page->width, page->height, 1, TYP_UINT8, 0, 1);
  if (res == IMG_OK) res = ImgSetup(&dark, page->width, page->height, 1, TYP_UINT8, 0, 1);
  if (res == IMG_OK) res = ChromaUnderMask(&chroma, page, mask);
  // Smoothing runs in place with radius 1, a 3 x 3 window, and averages only painted pixels, so
  // paper colours never mix into the text chroma.
  if (res == IMG_OK) res = MaskedMean(&chroma, &chroma, mask, 1);
  if (res == IMG_OK) res = DarkestChannelUnderMask(&dark, page, mask);
  // Zeroing sets every pixel to LABEL_NONE. Paper is never labelled after this, so it stays
  // LABEL_NONE.
  if (res == IMG_OK) res = ImgFillZero(labels);
  if (res != IMG_OK) return res;
  const Tables& tables = ColourTables();
  for (int y = 0; y < page->height; ++y) {
    const uint8_t* m = Row<uint8_t>(mask, y);
    const uint8_t* c = Row<uint8_t>(&chroma, y);
    const uint8_t* d = Row<uint8_t>(&dark, y);
    int8_t* l = Row<int8_t>(labels, y);
    for (int x = 0; x < page->width; ++x) {
      if (m[x] >= 128) continue;
      // At darkness 200 (low 8, high 28), a chroma of 5 is black, 40 is colour and 15 stays
      // undecided.
      if (c[x] < tables.low[d[x]])
        l[x] = LABEL_BLACK;
      else if (c[x] > tables.high[d[x]])
        l[x] = LABEL_COLOUR;
    }
  }
  // The order matters. Decided labels are smoothed first over 5 x 5 windows. Undecided painted
  // pixels are then filled from 5 x 5 windows, then from wider 9 x 9 windows. Whatever is still
  // open becomes colour.
  if ((res = SmoothLabels(labels, 2)) != IMG_OK) return res;
  if ((res = FillUndecidedLabels(labels, mask, 2)) != IMG_OK) return res;
  if ((res = FillUndecidedLabels(labels, mask, 4)) != IMG_OK) return res;
  return FillRemainingLabels(labels, mask, LABEL_COLOUR);
}

}  // namespace sunder
