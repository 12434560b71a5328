// Edge map of one 8-bit channel: smoothing, gradient, direction codes,
// non-maximum suppression, component-wise hysteresis and staircase thinning.
#include "canny.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "bix_arith.h"
#include "bix_filter.h"
#include "bix_ops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

template <typename T>
T* Row(const BixImg& image, int y) {
  return reinterpret_cast<T*>(static_cast<char*>(image.pixels) + static_cast<ptrdiff_t>(y) * image.stride);
}

bool HasPixels(const BixImg* image) { return image && image->pixels && image->stride != 0; }

// The code of one pixel, in float as the vector path computes it.
uint8_t DirectionOf(float dx, float dy, float k) {
  const float ax = std::fabs(dx);
  const float ay = std::fabs(dy);
  if (ax * k > ay) return DIR_HORIZONTAL;
  if (ay * k > ax) return DIR_VERTICAL;
  const float product = dx * dy;
  if (product > 0.0f) return DIR_DIAGONAL;
  if (product < 0.0f) return DIR_ANTIDIAGONAL;
  return DIR_NONE;
}

// Codes of columns [0, end) of one row, four at a time; returns the first
// column left for the scalar loop.
int QuantizeRowVector(uint8_t* codes, const float* dx, const float* dy, int width, float k) {
#if defined(__SSE2__)
  const __m128 kRatio = _mm_set1_ps(k);
  const __m128 zero = _mm_setzero_ps();
  const __m128i horizontal = _mm_set1_epi32(DIR_HORIZONTAL);
  const __m128i vertical = _mm_set1_epi32(DIR_VERTICAL);
  const __m128i diagonal = _mm_set1_epi32(DIR_DIAGONAL);
  const __m128i antidiagonal = _mm_set1_epi32(DIR_ANTIDIAGONAL);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128 gx = _mm_loadu_ps(dx + x);
    const __m128 gy = _mm_loadu_ps(dy + x);
    const __m128 ax = _mm_max_ps(gx, _mm_sub_ps(zero, gx));
    const __m128 ay = _mm_max_ps(gy, _mm_sub_ps(zero, gy));
    const __m128i isH = _mm_castps_si128(_mm_cmpgt_ps(_mm_mul_ps(ax, kRatio), ay));
    const __m128i isV = _mm_castps_si128(_mm_cmpgt_ps(_mm_mul_ps(ay, kRatio), ax));
    const __m128 product = _mm_mul_ps(gx, gy);
    const __m128i isD = _mm_castps_si128(_mm_cmpgt_ps(product, zero));
    const __m128i isA = _mm_castps_si128(_mm_cmplt_ps(product, zero));
    const __m128i ratioBits = _mm_or_si128(_mm_and_si128(isH, horizontal), _mm_and_si128(isV, vertical));
    const __m128i signBits = _mm_or_si128(_mm_and_si128(isD, diagonal), _mm_and_si128(isA, antidiagonal));
    // The sign bits count only where neither ratio test holds.
    const __m128i code = _mm_or_si128(ratioBits, _mm_andnot_si128(_mm_or_si128(isH, isV), signBits));
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(code, code), _mm_setzero_si128());
    const int bytes = _mm_cvtsi128_si32(packed);
    std::memcpy(codes + x, &bytes, 4);
  }
  return x;
#else
  (void)codes;
  (void)dx;
  (void)dy;
  (void)width;
  (void)k;
  return 0;
#endif
}

// Frees an owned working image on every path.
struct Work {
  BixImg image{};
  ~Work() { ImgFree(&image); }
};

}  // namespace

float CannyDirectionRatio() {
  static const float k = static_cast<float>(std::atan(3.14159265358979323846 / 8.0));
  return k;
}

int QuantizeGradientDirections(BixImg* codes, const BixImg* dx, const BixImg* dy) {
  if (!HasPixels(codes) || !HasPixels(dx) || !HasPixels(dy)) return IMG_E_ARGUMENT;
  if (codes->depth != 1 || codes->channels != 1 || codes->width < 0 || codes->height < 0)
    return IMG_E_ARGUMENT;
  for (const BixImg* g : {dx, dy}) {
    if (ImgTypeOf(g) != TYP_REAL32 || g->channels != 1 || g->width < codes->width ||
        g->height < codes->height)
      return IMG_E_ARGUMENT;
  }
  const int w = codes->width, h = codes->height;
  const float k = CannyDirectionRatio();
  for (int y = 0; y < h; ++y) {
    uint8_t* out = Row<uint8_t>(*codes, y);
    std::memset(out, 0, static_cast<size_t>(w));
    if (y == 0 || y == h - 1) continue;
    const float* gx = Row<float>(*dx, y);
    const float* gy = Row<float>(*dy, y);
    int x = QuantizeRowVector(out, gx, gy, w, k);
    for (; x < w; ++x) out[x] = DirectionOf(gx[x], gy[x], k);
    if (w > 0) {
      out[0] = DIR_NONE;
      out[w - 1] = DIR_NONE;
    }
  }
  return IMG_OK;
}

int RemoveStaircaseCorners(BixImg* edges) {
  if (!HasPixels(edges) || ImgTypeOf(edges) != TYP_UINT8 || edges->channels != 1 || edges->width < 0 ||
      edges->height < 0)
    return IMG_E_ARGUMENT;
  const int w = edges->width, h = edges->height;
  // Without a neighbour on both sides nothing can be cleared.
  if (w < 2 || h < 2) return IMG_OK;
  Work scratch;
  int result = ImgCloneLayout(&scratch.image, edges, 1);
  if (result < 0) return result;
  result = ImgFillZero(&scratch.image);
  if (result < 0) return result;

  // (sx, sy): the side of the horizontal and of the vertical neighbour.
  static const int kPasses[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& pass : kPasses) {
    const int sx = pass[0], sy = pass[1];
    // Only pixels whose two neighbours lie inside the image are tested; the
    // scratch image stays 0 elsewhere, so those pixels are never cleared.
    const int x0 = sx < 0 ? 1 : 0;
    const int y0 = sy < 0 ? 1 : 0;
    BixImg both{}, self{}, beside{}, vertical{};
    if ((result = ImgViewRegion(&both, &scratch.image, x0, y0, w - 1, h - 1, 1)) < 0) return result;
    if ((result = ImgViewRegion(&self, edges, x0, y0, w - 1, h - 1, 1)) < 0) return result;
    if ((result = ImgViewRegion(&beside, edges, x0 + sx, y0, w - 1, h - 1, 1)) < 0) return result;
    if ((result = ImgViewRegion(&vertical, edges, x0, y0 + sy, w - 1, h - 1, 1)) < 0) return result;
    if ((result = ImgBinaryOp(&both, &self, &beside, OP_MINIMUM)) < 0) return result;
    if ((result = ImgBinaryOp(&both, &both, &vertical, OP_MINIMUM)) < 0) return result;
    // 8-bit subtraction saturates at 0: 255 - 255 clears, 255 - 0 keeps.
    if ((result = ImgBinaryOp(edges, edges, &scratch.image, OP_SUB)) < 0) return result;
  }
  return IMG_OK;
}

namespace {

// The smallest float f with (double)f >= value, so that for every float u
// the test u < f says what u < value says in double.
float FloatThresholdAtLeast(double value) {
  float f = static_cast<float>(value);
  if (static_cast<double>(f) < value) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// Suppression of one pixel: code is its direction, u its magnitude, the rows
// the magnitudes above, at and below it; hOk and vOk say whether horizontal
// and vertical maxima may be edges at this place.
inline bool IsMaximum(uint8_t code, const float* above, const float* here, const float* below, int x,
                      bool hOk, bool vOk) {
  const float u = here[x];
  switch (code) {
    case DIR_HORIZONTAL:
      return u > here[x - 1] && u >= here[x + 1] && hOk;
    case DIR_VERTICAL:
      return u > above[x] && u >= below[x] && vOk;
    case DIR_DIAGONAL:
      return u > above[x - 1] && u >= below[x + 1];
    case DIR_ANTIDIAGONAL:
      return u > above[x + 1] && u >= below[x - 1];
    default:
      return false;
  }
}

// Non-maximum suppression over the inner pixels; dst holds the direction
// codes on entry and 0/255 on return. All four direction tests are made for
// four pixels at a time and the code picks the one that counts.
void SuppressNonMaxima(BixImg* dst, const BixImg& mag, double low, int margin) {
  const int w = dst->width, h = dst->height;
  const float lowF = FloatThresholdAtLeast(low);
  for (int y = 1; y < h - 1; ++y) {
    uint8_t* out = Row<uint8_t>(*dst, y);
    const float* above = Row<float>(mag, y - 1);
    const float* here = Row<float>(mag, y);
    const float* below = Row<float>(mag, y + 1);
    const bool vOk = y >= margin && y < h - margin;
    int x = 1;
#if defined(__SSE2__)
    const __m128 lowV = _mm_set1_ps(lowF);
    const __m128i vOkV = _mm_set1_epi32(vOk ? -1 : 0);
    const __m128i marginLess1 = _mm_set1_epi32(margin - 1);
    const __m128i hEnd = _mm_set1_epi32(w - margin);
    const __m128i step = _mm_set1_epi32(4);
    const __m128i horizontal = _mm_set1_epi32(DIR_HORIZONTAL);
    const __m128i vertical = _mm_set1_epi32(DIR_VERTICAL);
    const __m128i diagonal = _mm_set1_epi32(DIR_DIAGONAL);
    const __m128i antidiagonal = _mm_set1_epi32(DIR_ANTIDIAGONAL);
    const __m128i zero = _mm_setzero_si128();
    __m128i column = _mm_setr_epi32(1, 2, 3, 4);
    // The last block reads here[x + 4], at most column w - 1.
    for (; x + 4 <= w - 1; x += 4, column = _mm_add_epi32(column, step)) {
      const __m128 u = _mm_loadu_ps(here + x);
      const __m128 keep = _mm_cmpnlt_ps(u, lowV);
      const __m128 isMaxH = _mm_and_ps(_mm_cmpgt_ps(u, _mm_loadu_ps(here + x - 1)),
                                       _mm_cmpge_ps(u, _mm_loadu_ps(here + x + 1)));
      const __m128 isMaxV =
          _mm_and_ps(_mm_cmpgt_ps(u, _mm_loadu_ps(above + x)), _mm_cmpge_ps(u, _mm_loadu_ps(below + x)));
      const __m128 isMaxD = _mm_and_ps(_mm_cmpgt_ps(u, _mm_loadu_ps(above + x - 1)),
                                       _mm_cmpge_ps(u, _mm_loadu_ps(below + x + 1)));
      const __m128 isMaxA = _mm_and_ps(_mm_cmpgt_ps(u, _mm_loadu_ps(above + x + 1)),
                                       _mm_cmpge_ps(u, _mm_loadu_ps(below + x - 1)));
      int bytes;
      std::memcpy(&bytes, out + x, 4);
      const __m128i code = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
      const __m128i hOk = _mm_and_si128(_mm_cmpgt_epi32(column, marginLess1), _mm_cmplt_epi32(column, hEnd));
      __m128i edge =
          _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(code, horizontal), hOk), _mm_castps_si128(isMaxH));
      edge = _mm_or_si128(edge, _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(code, vertical), vOkV),
                                              _mm_castps_si128(isMaxV)));
      edge = _mm_or_si128(edge, _mm_and_si128(_mm_cmpeq_epi32(code, diagonal), _mm_castps_si128(isMaxD)));
      edge = _mm_or_si128(edge, _mm_and_si128(_mm_cmpeq_epi32(code, antidiagonal), _mm_castps_si128(isMaxA)));
      edge = _mm_and_si128(edge, _mm_castps_si128(keep));
      // All-ones lanes pack to 255, zero lanes to 0.
      const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(edge, edge), zero);
      bytes = _mm_cvtsi128_si32(packed);
      std::memcpy(out + x, &bytes, 4);
    }
#endif
    for (; x < w - 1; ++x) {
      const bool hOk = x >= margin && x < w - margin;
      out[x] = here[x] < lowF ? 0 : IsMaximum(out[x], above, here, below, x, hOk, vOk) ? 255 : 0;
    }
  }
}

// Offsets of the set bytes of 16 bytes as a bit mask (bit i: byte i is set).
inline unsigned SetBytes16(const uint8_t* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFFu;
#else
  unsigned mask = 0;
  for (int i = 0; i < 16; ++i) mask |= (p[i] != 0 ? 1u : 0u) << i;
  return mask;
#endif
}

// Calls visit(x) for every set byte of row[from, to), in order, skipping
// empty stretches sixteen bytes at a time.
template <typename Visit>
inline void ForEachSet(const uint8_t* row, int from, int to, Visit visit) {
  int x = from;
  for (; x + 16 <= to; x += 16) {
    unsigned mask = SetBytes16(row + x);
    while (mask) {
      visit(x + __builtin_ctz(mask));
      mask &= mask - 1;
    }
  }
  for (; x < to; ++x)
    if (row[x]) visit(x);
}

// The components of the suppressed map: a label per set pixel (labels of
// other pixels are never read), the largest magnitude of each component and
// whether it is still kept.
struct Components {
  int width = 0;
  std::unique_ptr<int32_t[]> labels;  // provisional labels of the set pixels
  std::vector<float> maxima;          // per label; the root's entry is the component's
  std::vector<int32_t> rootOf;        // per label
  std::vector<int32_t> roots;         // one per component
  std::vector<char> removed;          // per root
  int count = 0;

  int32_t& At(int x, int y) { return labels[static_cast<size_t>(y) * width + x]; }
};

// One raster pass of 8-connected labelling. A pixel takes the label of the
// pixel above when that is set (it touches every other visited neighbour);
// otherwise the upper-right neighbour's, joined with the upper-left or left
// one (which it does not touch); otherwise upper-left, left, or a new label.
// Only the partition into components matters to the result, so which label
// stands for a component is free. The maxima are gathered per label during
// the pass and per root afterwards.
void LabelComponents(Components* c, const BixImg& edges, const BixImg& mag) {
  const int w = edges.width, h = edges.height;
  c->width = w;
  c->labels.reset(new int32_t[static_cast<size_t>(w) * h]);
  DisjointSet sets;  // label 0, the background, exists from the start
  c->maxima.assign(1, 0.0f);
  for (int y = 1; y < h - 1; ++y) {
    const uint8_t* row = Row<uint8_t>(edges, y);
    const uint8_t* up = Row<uint8_t>(edges, y - 1);
    const float* m = Row<float>(mag, y);
    int32_t* labels = &c->At(0, y);
    const int32_t* labelsUp = &c->At(0, y - 1);
    // Rows 0 and h-1 and columns 0 and w-1 are never set.
    ForEachSet(row, 1, w - 1, [&](int x) {
      int label;
      if (up[x]) {
        label = labelsUp[x];
      } else if (up[x + 1]) {
        label = labelsUp[x + 1];
        if (up[x - 1])
          label = sets.Unite(label, labelsUp[x - 1]);
        else if (row[x - 1])
          label = sets.Unite(label, labels[x - 1]);
      } else if (up[x - 1]) {
        label = labelsUp[x - 1];
      } else if (row[x - 1]) {
        label = labels[x - 1];
      } else {
        label = sets.MakeSet();
        c->maxima.push_back(0.0f);
      }
      labels[x] = label;
      if (m[x] > c->maxima[label]) c->maxima[label] = m[x];
    });
  }
  const int n = sets.Size();
  c->rootOf.assign(static_cast<size_t>(n), 0);
  c->removed.assign(static_cast<size_t>(n), 0);
  c->roots.clear();
  for (int label = 1; label < n; ++label) {
    const int root = sets.Find(label);
    c->rootOf[label] = root;
    if (root == label) {
      c->roots.push_back(label);
    } else if (c->maxima[label] > c->maxima[root]) {
      c->maxima[root] = c->maxima[label];
    }
  }
  c->count = static_cast<int>(c->roots.size());
}

// Hysteresis passes: drop every component whose maximum stays below the high
// threshold, raising the threshold while too many components remain. A pass
// decides per component, so the passes run over the component list and the
// map is cleared once afterwards; the result is that of clearing the pixels
// in every pass.
void Hysteresis(BixImg* dst, Components* c, float z, double maxThresh, int nIters, double deltaMaxFactor,
                int maxTrackSize) {
  if (nIters <= 0) return;
  double high = z * maxThresh;
  const int before = c->count;
  for (int pass = 0; pass < nIters; ++pass) {
    for (int32_t root : c->roots) {
      if (!c->removed[root] && high > c->maxima[root]) {
        c->removed[root] = 1;
        --c->count;
      }
    }
    // With no component left further passes cannot change anything.
    if (c->count <= maxTrackSize || c->count == 0) break;
    maxThresh += deltaMaxFactor;
    high = z * maxThresh;
  }
  if (c->count == before) return;
  // Per label: cleared with its component.
  std::vector<char> clear(c->rootOf.size(), 0);
  for (size_t label = 1; label < clear.size(); ++label) clear[label] = c->removed[c->rootOf[label]];
  const int w = dst->width, h = dst->height;
  for (int y = 1; y < h - 1; ++y) {
    uint8_t* out = Row<uint8_t>(*dst, y);
    const int32_t* labels = &c->At(0, y);
    ForEachSet(out, 1, w - 1, [&](int x) {
      if (clear[labels[x]]) out[x] = 0;
    });
  }
}

bool ValidCannyImages(const BixImg* dst, const BixImg* src) {
  if (!HasPixels(dst) || !HasPixels(src)) return false;
  if (src->channels != 1 || src->width < 0 || src->height < 0) return false;
  if (src->depth != 1 || dst->depth != 1 || dst->format != FORMAT_UNSIGNED) return false;
  // Rows are written one byte per pixel, so the map has one channel.
  if (dst->channels != 1) return false;
  return dst->width == src->width && dst->height == src->height;
}

}  // namespace

int CannyEdges(BixImg* dst, const BixImg* src, double sigma, double minThresh, double maxThresh,
               double maxFactor, int nIters, double deltaMaxFactor, int maxTrackSize) {
  if (!ValidCannyImages(dst, src)) return IMG_E_ARGUMENT;
  const int w = src->width, h = src->height;
  // Every pixel of an image this small is a border pixel, and border pixels
  // are never edges.
  if (w < 3 || h < 3) return ImgFillZero(dst);

  // The source is read as unsigned 8-bit whatever its format says.
  BixImg source = *src;
  source.format = FORMAT_UNSIGNED;
  Work smooth, dx, dy, mag;
  int result = ImgCloneLayoutWithType(&smooth.image, &source, TYP_REAL32, 1);
  if (result < 0) return result;
  if ((result = ImgConvert(&smooth.image, &source)) < 0) return result;
  if ((result = ImgGaussianBlur(&smooth.image, &smooth.image, sigma, sigma, BORDER_EDGE, nullptr)) < 0)
    return result;
  if ((result = ImgCloneLayout(&dx.image, &smooth.image, 1)) < 0) return result;
  if ((result = ImgCloneLayout(&dy.image, &smooth.image, 1)) < 0) return result;
  if ((result = ImgCloneLayout(&mag.image, &smooth.image, 1)) < 0) return result;
  if ((result = ImgGradient(&dx.image, &dy.image, &smooth.image, 1, BORDER_NONE)) < 0) return result;
  if ((result = ImgBinaryOp(&mag.image, &dx.image, &dy.image, OP_MAGNITUDE)) < 0) return result;

  // Magnitudes are never negative, so the largest one is at least 0.
  float smallest = 0.0f, largest = 0.0f;
  if ((result = ImgExtrema(&smallest, &largest, &mag.image)) < 0) return result;
  largest = std::max(largest, 0.0f);
  const float floor = static_cast<float>(maxFactor);
  const float z = largest > floor ? largest : floor;
  const double low = z * minThresh;

  if ((result = QuantizeGradientDirections(dst, &dx.image, &dy.image)) < 0) return result;
  // The margin in double first: a huge sigma must not overflow the int.
  const double margin = std::floor(3.0 * sigma + 0.5);
  const int n = margin < 1.0 ? 1 : (margin > w + h ? w + h : static_cast<int>(margin));
  SuppressNonMaxima(dst, mag.image, low, n);

  // The label vectors grow with the edge map; running out of memory is
  // reported as a code, not thrown through this C-style function.
  // Without hysteresis passes every component stays: no labels needed.
  try {
    if (nIters > 0) {
      Components components;
      LabelComponents(&components, *dst, mag.image);
      Hysteresis(dst, &components, z, maxThresh, nIters, deltaMaxFactor, maxTrackSize);
    }
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  }
  return RemoveStaircaseCorners(dst);
}
