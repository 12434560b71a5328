// Edge map of one 8-bit channel: smoothing, gradient, direction codes,
// non-maximum suppression, component-wise hysteresis and staircase thinning.
#include "canny.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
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

// Non-maximum suppression over the inner pixels; dst holds the direction
// codes on entry and 0/255 on return.
void SuppressNonMaxima(BixImg* dst, const BixImg& mag, double low, int margin) {
  const int w = dst->width, h = dst->height;
  for (int y = 1; y < h - 1; ++y) {
    uint8_t* out = Row<uint8_t>(*dst, y);
    const float* above = Row<float>(mag, y - 1);
    const float* here = Row<float>(mag, y);
    const float* below = Row<float>(mag, y + 1);
    for (int x = 1; x < w - 1; ++x) {
      const uint8_t code = out[x];
      out[x] = 0;
      const float u = here[x];
      if (u < low) continue;
      bool edge = false;
      switch (code) {
        case DIR_HORIZONTAL:
          edge = u > here[x - 1] && u >= here[x + 1] && x >= margin && x < w - margin;
          break;
        case DIR_VERTICAL:
          edge = u > above[x] && u >= below[x] && y >= margin && y < h - margin;
          break;
        case DIR_DIAGONAL:
          edge = u > above[x - 1] && u >= below[x + 1];
          break;
        case DIR_ANTIDIAGONAL:
          edge = u > above[x + 1] && u >= below[x - 1];
          break;
        default:
          break;
      }
      if (edge) out[x] = 255;
    }
  }
}

// The components of the suppressed map: labels per pixel (0 background),
// each component's largest magnitude and its index in raster order of first
// appearance (-1 once removed).
struct Components {
  int width = 0;
  std::vector<int32_t> labels;
  std::vector<float> maxima;
  std::vector<int32_t> index;
  std::vector<int32_t> roots;  // in order of first appearance
  int count = 0;

  int32_t& At(int x, int y) { return labels[static_cast<size_t>(y) * width + x]; }
};

// One raster pass of 8-connected labelling, then the component maxima and
// the numbering of the roots.
void LabelComponents(Components* c, const BixImg& edges, const BixImg& mag) {
  const int w = edges.width, h = edges.height;
  c->width = w;
  c->labels.assign(static_cast<size_t>(w) * h, 0);
  DisjointSet sets;  // label 0, the background, exists from the start
  for (int y = 1; y < h - 1; ++y) {
    const uint8_t* row = Row<uint8_t>(edges, y);
    for (int x = 1; x < w - 1; ++x) {
      if (!row[x]) continue;
      // Background needs no lookup; most neighbours are background.
      auto root = [&sets](int32_t label) { return label ? sets.Find(label) : 0; };
      const int left = root(c->At(x - 1, y));
      const int upLeft = root(c->At(x - 1, y - 1));
      const int up = root(c->At(x, y - 1));
      const int upRight = root(c->At(x + 1, y - 1));
      // The two pixels of each pair touch each other, so each pair is one set
      // or partly background.
      const int a = std::max(left, upLeft);
      const int b = std::max(up, upRight);
      int label;
      if (a == 0 && b == 0) {
        label = sets.MakeSet();
      } else if (a == b || b == 0) {
        label = a;
      } else if (a == 0) {
        label = b;
      } else {
        label = sets.Unite(a, b);
      }
      c->At(x, y) = label;
    }
  }
  c->maxima.assign(static_cast<size_t>(sets.Size()), 0.0f);
  c->index.assign(static_cast<size_t>(sets.Size()), -1);
  for (int y = 1; y < h - 1; ++y) {
    const float* m = Row<float>(mag, y);
    for (int x = 1; x < w - 1; ++x) {
      int32_t& label = c->At(x, y);
      if (!label) continue;
      label = sets.Find(label);
      if (m[x] > c->maxima[label]) c->maxima[label] = m[x];
    }
  }
  // Labels are roots now; number them by first appearance.
  std::vector<char> seen(static_cast<size_t>(sets.Size()), 0);
  c->count = 0;
  for (int32_t label : c->labels) {
    if (!label || seen[label]) continue;
    seen[label] = 1;
    c->index[label] = c->count++;
    c->roots.push_back(label);
  }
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
  for (int pass = 0; pass < nIters; ++pass) {
    for (int32_t root : c->roots) {
      if (c->index[root] != -1 && high > c->maxima[root]) {
        c->index[root] = -1;
        --c->count;
      }
    }
    // With no component left further passes cannot change anything.
    if (c->count <= maxTrackSize || c->count == 0) break;
    maxThresh += deltaMaxFactor;
    high = z * maxThresh;
  }
  const int w = dst->width, h = dst->height;
  for (int y = 1; y < h - 1; ++y) {
    uint8_t* out = Row<uint8_t>(*dst, y);
    for (int x = 1; x < w - 1; ++x) {
      const int32_t root = c->At(x, y);
      if (root && c->index[root] == -1) out[x] = 0;
    }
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
  try {
    Components components;
    LabelComponents(&components, *dst, mag.image);
    Hysteresis(dst, &components, z, maxThresh, nIters, deltaMaxFactor, maxTrackSize);
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  }
  return RemoveStaircaseCorners(dst);
}
