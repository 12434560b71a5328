// The "auto" binarisation: local-contrast enhancement, a contrast stretch
// chosen on the histogram, a two-class threshold and a majority clean-up.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "binarize.h"
#include "bix_arith.h"
#include "bix_filter.h"
#include "bix_ops.h"

namespace sunder {

namespace {

inline uint8_t* Row8(const BixImg* image, int y) {
  return static_cast<uint8_t*>(ImgRowPointer(image, y, BORDER_EDGE, nullptr));
}

// "auto" on one plane: src and dst one-channel TYP_UINT8 of one size.
// *uniform tells whether a -4 came from a plane of a single level.
int BinarizeAutoPlane(BixImg* dst, const BixImg* src, bool* uniform) {
  *uniform = false;
  // Each sample loses its distance to the brightest 3 x 3 neighbour, which
  // darkens the edges of dark strokes.
  int res = ImgDilate(dst, src, 1, 1, BORDER_EDGE, nullptr);
  if (res == IMG_OK) res = ImgBinaryOp(dst, dst, src, OP_SUB);
  if (res == IMG_OK) res = ImgBinaryOp(dst, src, dst, OP_SUB);
  uint32_t hist[256];
  if (res == IMG_OK) res = ComputeHistogram(hist, dst);
  if (res != IMG_OK) return res;
  int levels = 0;
  for (uint32_t count : hist) levels += count != 0;
  if (levels < 2) {
    *uniform = true;  // nothing to tell apart: no stretch can give a range
    return IMG_E_FAILURE;
  }
  // Six candidate stretches (0.5 .. 0.75; the seventh step of 0.05 lands just
  // above 0.8 in double arithmetic), scored on the histogram alone; the first
  // best wins.
  double bestFraction = 0.0;
  uint8_t bestScore = 0;
  for (double q = 0.5; q <= 0.8; q += 0.05) {
    uint32_t stretched[256] = {};
    uint8_t score = 0;
    if ((res = StretchHistogram(stretched, hist, 0.0, q)) != IMG_OK) return res;
    if ((res = FindTwoClassThreshold(nullptr, &score, stretched)) != IMG_OK) return res;
    if (score > bestScore) {
      bestScore = score;
      bestFraction = q;
    }
  }
  // The stretch starts at the darkest level above black. When the plane's
  // own threshold leaves black alone in the dark class (black print on
  // paper with no level between them, as a bi-level page whose paper the
  // background normalisation left at 254 and 255), that level is paper: the
  // stretch would spread the paper's one-level steps over the whole range
  // and the threshold would paint the border between them. Such a plane
  // goes on unstretched, as does one that leaves the stretch no range.
  uint8_t unstretched = 0;
  if ((res = FindTwoClassThreshold(&unstretched, nullptr, hist)) != IMG_OK) return res;
  bool blackAlone = hist[0] != 0;
  for (int level = 1; level <= unstretched && blackAlone; ++level) blackAlone = hist[level] == 0;
  res = blackAlone ? IMG_OK : ImgAutoContrast(dst, dst, 0.0, bestFraction);
  if (res != IMG_OK && res != IMG_E_FAILURE) return res;
  uint8_t t = 0;
  if ((res = ComputeHistogram(hist, dst)) != IMG_OK) return res;
  if ((res = FindTwoClassThreshold(&t, nullptr, hist)) != IMG_OK) return res;
  if ((res = BinarizeGlobal(dst, dst, t)) != IMG_OK) return res;
  return MajorityFilter(dst, dst, 1, 0.3, 0.3);
}

}  // namespace

int BinarizeAuto(BixImg* dst, const BixImg* src) {
  if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr ||
      ImgTestProperties(src, TYP_UINT8, -1, -1, -1) != 0 ||
      ImgTestProperties(dst, TYP_UINT8, 1, src->width, src->height) != 0)
    return IMG_E_ARGUMENT;
  bool uniform = false;
  if (src->channels == 1) return BinarizeAutoPlane(dst, src, &uniform);
  // A pixel is painted when any channel paints it. Every step is symmetric
  // in x and y, so the planes are worked on in their own orientation.
  BixImg plane{}, result{}, white{};
  BixImgGuard planeGuard(&plane), resultGuard(&result), whiteGuard(&white);
  int res = ImgSetup(&plane, src->width, src->height, 1, TYP_UINT8, 0, 1);
  if (res == IMG_OK) res = ImgSetup(&result, src->width, src->height, 1, TYP_UINT8, 0, 1);
  if (res == IMG_OK) res = ImgSetup(&white, src->width, src->height, 1, TYP_UINT8, 0, 1);
  uint8_t paper = 255;
  if (res == IMG_OK) res = ImgFill(&white, &paper, 1);
  // A channel of a single level paints nothing; the page fails only when
  // every channel is such.
  int uniformChannels = 0;
  for (int c = 0; c < src->channels && res == IMG_OK; ++c) {
    int from = c, to = 0;
    res = ImgCopyChannels(&plane, src, &to, &from, 1);
    if (res == IMG_OK) res = BinarizeAutoPlane(&result, &plane, &uniform);
    if (res == IMG_E_FAILURE && uniform) {
      ++uniformChannels;
      res = IMG_OK;
      continue;
    }
    if (res == IMG_OK) res = ImgBinaryOp(&white, &white, &result, OP_MINIMUM);
  }
  if (res == IMG_OK && uniformChannels == src->channels) res = IMG_E_FAILURE;
  if (res == IMG_OK) res = ImgCopy(dst, &white);
  return res;
}

namespace {

// The majority rule of every pixel of src into out (both one-channel TYP_UINT8
// of one size), in window sums of type Sum that hold 255 * (2r + 1)^2. The
// window repeats the edge rows and columns. Its sum is kept as one sum per
// column over the window's rows, moved down a row at a time. Along a row the
// window sums go into a row of their own: three column sums added for a
// radius of 1 (the clean-up's), otherwise moved a column at a time. The
// column sums carry r copies of the first and of the last on either side,
// so that neither clamps, and the rule then reads the window sums in a loop
// the compiler packs.
template <typename Sum>
int MajorityRows(BixImg* out, const BixImg* src, int r, int64_t fewPaperBelow, int64_t fewInkFrom) {
  const int w = src->width, h = src->height;
  if (w == 0) return IMG_OK;
  std::vector<Sum> padded, window;
  try {
    padded.assign(static_cast<size_t>(w) + 2 * static_cast<size_t>(r), 0);
    window.assign(static_cast<size_t>(w), 0);
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  }
  Sum* const columns = padded.data() + r;
  for (int dy = -r; dy <= r; ++dy) {
    const uint8_t* row = Row8(src, dy);  // clamped to the image
    for (int x = 0; x < w; ++x) columns[x] += row[x];
  }
  const Sum paperBelow = static_cast<Sum>(fewPaperBelow), inkFrom = static_cast<Sum>(fewInkFrom);
  for (int y = 0; y < h; ++y) {
    if (y > 0) {
      const uint8_t* enters = Row8(src, y + r);
      const uint8_t* leaves = Row8(src, y - r - 1);
      // Modulo the type's range, as every sum here: the column sums stay exact.
      for (int x = 0; x < w; ++x) columns[x] += static_cast<Sum>(enters[x]) - static_cast<Sum>(leaves[x]);
    }
    std::fill(padded.begin(), padded.begin() + r, columns[0]);
    std::fill(padded.end() - r, padded.end(), columns[w - 1]);
    if (r == 1) {
      for (int x = 0; x < w; ++x)
        window[static_cast<size_t>(x)] = columns[x - 1] + columns[x] + columns[x + 1];
    } else {
      Sum sum = 0;
      for (int dx = -r; dx <= r; ++dx) sum += columns[dx];
      window[0] = sum;
      for (int x = 1; x < w; ++x) {
        sum += columns[x + r] - columns[x - r - 1];
        window[static_cast<size_t>(x)] = sum;
      }
    }
    const uint8_t* in = Row8(src, y);
    uint8_t* to = Row8(out, y);
    const Sum* s = window.data();
    for (int x = 0; x < w; ++x) {
      const uint8_t v = in[x];
      to[x] = v == 255 ? (s[x] < paperBelow ? 0 : 255) : (s[x] >= inkFrom ? 255 : v);
    }
  }
  return IMG_OK;
}

}  // namespace

int MajorityFilter(BixImg* dst, const BixImg* src, int radius, double lowFraction, double highFraction) {
  if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr ||
      ImgTestProperties(src, TYP_UINT8, 1, -1, -1) != 0 ||
      ImgTestProperties(dst, TYP_UINT8, 1, src->width, src->height) != 0)
    return IMG_E_ARGUMENT;
  if (radius < 0 || !(lowFraction >= 0 && lowFraction <= 1) || !(highFraction >= 0 && highFraction <= 1))
    return IMG_E_ARGUMENT;
  const int w = src->width, h = src->height, r = radius;
  const int64_t area = static_cast<int64_t>(2 * r + 1) * (2 * r + 1);
  const int64_t maxInk = static_cast<int64_t>(area * lowFraction);
  const int64_t maxPaper = static_cast<int64_t>(area * highFraction);
  // The paper count is the window's sum / 255, rounded down: at most
  // maxPaper while the sum stays below (maxPaper + 1) * 255, and area less
  // it at most maxInk once the sum reaches (area - maxInk) * 255.
  const int64_t fewPaperBelow = (maxPaper + 1) * 255;
  const int64_t fewInkFrom = (area - maxInk) * 255;
  BixImg out{};
  BixImgGuard outGuard(&out);
  int res = ImgSetup(&out, w, h, 1, TYP_UINT8, 0, 1);
  if (res != IMG_OK) return res;
  // Window sums below 2^31 are kept in 32 bits, where the rule's comparisons
  // pack four to a register; the sums are exact either way.
  res = 255 * area < (int64_t(1) << 31) ? MajorityRows<uint32_t>(&out, src, r, fewPaperBelow, fewInkFrom)
                                        : MajorityRows<uint64_t>(&out, src, r, fewPaperBelow, fewInkFrom);
  if (res != IMG_OK) return res;
  return ImgCopy(dst, &out);
}

}  // namespace sunder
