// Image statistics: the 8-bit histogram (ImgHistogram256) and the smallest
// and largest element (ImgExtrema).
#include <cstddef>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "arith/arith_internal.h"
#include "core/descriptor_internal.h"

namespace bix {
namespace {

// Four partial tables so that runs of equal values do not wait on one counter.
// Scans and masks are mostly long runs of one value (paper): where the
// processor can, a block of sixteen equal values is counted at once.
void CountBytes(const uint8_t* p, size_t n, uint32_t (&partial)[4][256]) {
  size_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(p[i])))) == 0xFFFF) {
      partial[0][p[i]] += 16;
      continue;
    }
    for (size_t k = i; k < i + 16; k += 4) {
      ++partial[0][p[k]];
      ++partial[1][p[k + 1]];
      ++partial[2][p[k + 2]];
      ++partial[3][p[k + 3]];
    }
  }
#endif
  for (; i + 4 <= n; i += 4) {
    ++partial[0][p[i]];
    ++partial[1][p[i + 1]];
    ++partial[2][p[i + 2]];
    ++partial[3][p[i + 3]];
  }
  for (; i < n; ++i) ++partial[0][p[i]];
}

// Smallest and largest of a run, continuing from lo and hi. Independent
// accumulators keep the comparisons from waiting on each other; a value only
// replaces an accumulator when it is strictly beyond it, so a NaN never does
// (and a NaN start stays). For integers the result is the sequential one; for
// reals only the sign of a zero extreme can differ, which the caller settles.
template <class T>
void ExtremaRun(const T* p, size_t n, T& lo, T& hi) {
  constexpr int kLanes = 8;
  T l[kLanes], h[kLanes];
  for (int k = 0; k < kLanes; ++k) l[k] = lo, h[k] = hi;
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (int k = 0; k < kLanes; ++k) {
      const T v = p[i + k];
      l[k] = v < l[k] ? v : l[k];
      h[k] = h[k] < v ? v : h[k];
    }
  }
  for (; i < n; ++i) {
    const T v = p[i];
    l[0] = v < l[0] ? v : l[0];
    h[0] = h[0] < v ? v : h[0];
  }
  for (int k = 0; k < kLanes; ++k) {
    lo = l[k] < lo ? l[k] : lo;
    hi = hi < h[k] ? h[k] : hi;
  }
}

#if BIX_HAVE_SSE2
// ExtremaRun for reals with packed minimum and maximum: _mm_min_ps(v, l) is
// v < l ? v : l, the element rule, so NaN elements are passed over as there.
template <class T>
void PackedExtremaRun(const T* p, size_t n, T& lo, T& hi) {
  constexpr size_t kStep = 16 / sizeof(T) * 2;
  alignas(16) T l[kStep], h[kStep];
  size_t i = 0;
  if constexpr (std::is_same_v<T, float>) {
    __m128 l0 = _mm_set1_ps(lo), l1 = l0, h0 = _mm_set1_ps(hi), h1 = h0;
    for (; i + kStep <= n; i += kStep) {
      const __m128 a = _mm_loadu_ps(p + i), b = _mm_loadu_ps(p + i + 4);
      l0 = _mm_min_ps(a, l0), l1 = _mm_min_ps(b, l1);
      h0 = _mm_max_ps(a, h0), h1 = _mm_max_ps(b, h1);
    }
    _mm_store_ps(l, l0), _mm_store_ps(l + 4, l1), _mm_store_ps(h, h0), _mm_store_ps(h + 4, h1);
  } else {
    __m128d l0 = _mm_set1_pd(lo), l1 = l0, h0 = _mm_set1_pd(hi), h1 = h0;
    for (; i + kStep <= n; i += kStep) {
      const __m128d a = _mm_loadu_pd(p + i), b = _mm_loadu_pd(p + i + 2);
      l0 = _mm_min_pd(a, l0), l1 = _mm_min_pd(b, l1);
      h0 = _mm_max_pd(a, h0), h1 = _mm_max_pd(b, h1);
    }
    _mm_store_pd(l, l0), _mm_store_pd(l + 2, l1), _mm_store_pd(h, h0), _mm_store_pd(h + 2, h1);
  }
  for (size_t k = 0; k < kStep; ++k) {
    lo = l[k] < lo ? l[k] : lo;
    hi = hi < h[k] ? h[k] : hi;
  }
  ExtremaRun(p + i, n - i, lo, hi);
}
#endif

// Calls f(row pointer, values) for each run of the image: one run when its
// rows are contiguous, else one per row. f answers false to stop.
template <class T, class F>
void ForEachRun(const BixImg& img, F&& f) {
  const size_t row = size_t(img.width) * size_t(img.channels);
  if (IsContiguous(img)) {
    f(static_cast<const T*>(img.pixels), row * size_t(img.height));
    return;
  }
  for (int y = 0; y < img.height; ++y)
    if (!f(reinterpret_cast<const T*>(RowAddress(img, y)), row)) return;
}

template <class T>
int Extrema(void* smallest, void* largest, const BixImg& src) {
  if (!smallest || !largest || src.width <= 0 || src.height <= 0 || src.depth <= 0 || src.channels <= 0 ||
      !src.pixels)
    return IMG_E_ARGUMENT;
  if (src.memorySpace != 0) return IMG_E_UNSUPPORTED;
  if (!IsValid(&src)) return IMG_E_ARGUMENT;

  T lo = *static_cast<const T*>(src.pixels), hi = lo;
  ForEachRun<T>(src, [&](const T* p, size_t n) {
#if BIX_HAVE_SSE2
    if constexpr (std::is_floating_point_v<T>) {
      PackedExtremaRun(p, n, lo, hi);
      return true;
    }
#endif
    ExtremaRun(p, n, lo, hi);
    return true;
  });
  if constexpr (std::is_floating_point_v<T>) {
    // Scanned in order, the first zero of the image is the one that stays
    // when an extreme is zero (later zeros are not beyond it).
    if (lo == 0 || hi == 0) {
      T zero = 0;
      ForEachRun<T>(src, [&](const T* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
          if (p[i] == 0) {
            zero = p[i];
            return false;
          }
        return true;
      });
      if (lo == 0) lo = zero;
      if (hi == 0) hi = zero;
    }
  }
  std::memcpy(smallest, &lo, sizeof(T));
  std::memcpy(largest, &hi, sizeof(T));
  return IMG_OK;
}

}  // namespace
}  // namespace bix

using namespace bix;

extern "C" int ImgHistogram256(int* bins, int count, const BixImg* src) {
  // Every 8-bit value indexes the table, so it must have all 256 entries.
  if (!bins || count < 256 || !src || !src->pixels || src->channels != 1 || !IsValid(src))
    return IMG_E_ARGUMENT;
  if (ImgTypeOf(src) != TYP_UINT8 || src->memorySpace != 0) return IMG_E_UNSUPPORTED;
  std::memset(bins, 0, sizeof(int) * size_t(count));
  uint32_t partial[4][256] = {};
  ForEachRun<uint8_t>(*src, [&](const uint8_t* p, size_t n) {
    CountBytes(p, n, partial);
    return true;
  });
  for (int v = 0; v < 256; ++v) bins[v] = int(partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v]);
  return IMG_OK;
}

extern "C" int ImgExtrema(void* smallest, void* largest, const BixImg* src) {
  if (!src) return IMG_E_ARGUMENT;
  const int type = ImgTypeOf(src);
  if (type < 0) return IMG_E_ARGUMENT;
  return VisitArithmeticType(type, [&](auto t) { return Extrema<decltype(t)>(smallest, largest, *src); });
}
