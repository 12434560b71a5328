// Channel operations: merge, separate, copy by index lists, and the direct
// drop of a fourth channel.
//
// Interleaving is turned into row copies: an image's per-element view
// (W x C values, one channel) is transposed into a "plane layout" temporary in
// which row x*C + c holds channel c of image column x, so the rows of one
// channel form a row-step view. Rows are moved with ImgCopy and the result is
// transposed back. No per-type code is needed; every element type is served.
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "bix_image.h"
#include "bix_ops.h"
#include "core/cpu_features.h"
#include "core/descriptor_internal.h"
#include "core/ops_internal.h"
#include "ops/channels_avx2.h"
#include "resize/resize_internal.h"

using namespace bix;

namespace {

// 0 when img is src's layout with the channel count replaced by img's own.
bool SameLayoutButChannels(const BixImg* img, const BixImg* ref) {
  BixImg want{};
  if (ImgCloneLayoutWithChannels(&want, ref, img->channels, 0) != IMG_OK) return false;
  return ImgCompareLayouts(img, &want) == 0;
}

// A one-channel temporary of width H and height W x channels, the element type
// and memory space of img.
int AllocatePlanes(BixImg* planes, const BixImg& img, int channels) {
  const int64_t rows = int64_t(img.width) * channels;
  if (rows > INT32_MAX) return IMG_E_ARGUMENT;
  *planes = BixImg{};
  planes->width = img.height;
  planes->height = int32_t(rows);
  planes->channels = 1;
  planes->depth = img.depth;
  planes->format = img.format;
  planes->memorySpace = img.memorySpace;
  return ImgAllocate(planes, 16);
}

int PerElementView(BixImg* view, const BixImg* img) {
  const int rc = ImgViewChannelsAsWidth(view, img);
  return rc == IMG_E_FAILURE ? IMG_E_ARGUMENT : rc;
}

// Copies channel rows: rows first, first + step, ... of src into rows
// dstFirst, dstFirst + dstStep, ... of dst (count rows each).
int CopyRowSteps(BixImg* dst, int dstFirst, int dstStep, const BixImg* src, int srcFirst, int srcStep) {
  BixImg d{}, s{};
  if (ImgViewRowStep(&d, dst, dstFirst, dstStep, -1) != IMG_OK) return IMG_E_FAILURE;
  if (ImgViewRowStep(&s, src, srcFirst, srcStep, -1) != IMG_OK) return IMG_E_FAILURE;
  if (d.height > s.height) d.height = s.height;
  if (s.height > d.height) s.height = d.height;
  return ImgCopy(&d, &s);
}

template <typename T>
void DropFourth(uint8_t* d, const uint8_t* s, int64_t pixels) {
  int64_t j = 0;
#if BIX_HAVE_AVX2_UNITS
  if (HasAvx2()) j = avx2::DropFourth(d, s, pixels, int(sizeof(T)));
#endif
  if constexpr (sizeof(T) <= 2) {
    // A whole pixel is moved as one word; the store's fourth element lands
    // on the next pixel's first one, which the next step writes, so the last
    // pixel is left to the element-wise loop below.
    using W = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    for (; j + 1 < pixels; ++j) {
      W v;
      std::memcpy(&v, s + j * 4 * sizeof(T), sizeof v);
      std::memcpy(d + j * 3 * sizeof(T), &v, sizeof v);
    }
  }
  if (sizeof(T) == 8) {
    for (; j + 4 <= pixels; j += 4) {
      T v[16];
      std::memcpy(v, s + j * 4 * sizeof(T), sizeof v);
      const T o[12] = {v[0], v[1], v[2], v[4], v[5], v[6], v[8], v[9], v[10], v[12], v[13], v[14]};
      std::memcpy(d + j * 3 * sizeof(T), o, sizeof o);
    }
  }
  for (; j < pixels; ++j) std::memcpy(d + j * 3 * sizeof(T), s + j * 4 * sizeof(T), 3 * sizeof(T));
}

// ---- Direct path -----------------------------------------------------------
// Images of whole-byte elements whose pixel blocks lie apart are served by
// gathering each destination row straight from the source rows: destination
// channel k of pixel x = base[k][x * step[k]] (elements), or left alone when
// base[k] is null. This gives the same pixels as the plane-layout path with
// one pass over the data instead of two or three transpositions.

constexpr int kMaxDirectChannels = 16;

struct Gather {
  int channels = 0;  // destination channels
  const uint8_t* base[kMaxDirectChannels] = {};
  int step[kMaxDirectChannels] = {};
};

// DC and SS fix the destination channel count and a common source step at
// compile time (0: taken from g at run time).
template <typename E, int DC, int SS>
void GatherRow(uint8_t* d, const Gather& g, int width) {
  const int dc = DC ? DC : g.channels;
  if constexpr (DC != 0 && SS != 0) {
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < DC; ++k) StoreAt<E>(d, int64_t(x) * DC + k, LoadAt<E>(g.base[k], int64_t(x) * SS));
  } else {
    for (int k = 0; k < dc; ++k) {
      const uint8_t* b = g.base[k];
      if (!b) continue;
      const int st = g.step[k];
      for (int x = 0; x < width; ++x) StoreAt<E>(d, int64_t(x) * dc + k, LoadAt<E>(b, int64_t(x) * st));
    }
  }
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Three byte planes into one three-channel row, four pixels (three words) per
// step: r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
void MergeThreeBytes(uint8_t* d, const uint8_t* r, const uint8_t* g, const uint8_t* b, int width) {
  int x = 0;
#if BIX_HAVE_AVX2_UNITS
  if (HasAvx2()) x = avx2::MergeThreeBytes(d, r, g, b, width);
#endif
#ifdef __SSE2__
  // 32 pixels per step: the three planes side by side (96 bytes) are put in
  // the order of the even bytes followed by the odd ones, five times over,
  // which undoes the five rounds of the split below.
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (; x + 32 <= width; x += 32) {
    __m128i v[6] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x + 16)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x + 16)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x + 16))};
    for (int round = 0; round < 5; ++round) {
      __m128i t[6];
      for (int i = 0; i < 3; ++i) {
        const __m128i a = v[2 * i], c = v[2 * i + 1];
        t[i] = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(c, low));
        t[i + 3] = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(c, 8));
      }
      for (int i = 0; i < 6; ++i) v[i] = t[i];
    }
    uint8_t* out = d + 3 * int64_t(x);
    for (int i = 0; i < 6; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), v[i]);
  }
#endif
  for (; x + 4 <= width; x += 4) {
    uint32_t vr, vg, vb;
    std::memcpy(&vr, r + x, 4);
    std::memcpy(&vg, g + x, 4);
    std::memcpy(&vb, b + x, 4);
    const uint32_t w0 = (vr & 0xFF) | (vg & 0xFF) << 8 | (vb & 0xFF) << 16 | (vr >> 8 & 0xFF) << 24;
    const uint32_t w1 =
        (vg >> 8 & 0xFF) | (vb >> 8 & 0xFF) << 8 | (vr >> 16 & 0xFF) << 16 | (vg >> 16 & 0xFF) << 24;
    const uint32_t w2 = (vb >> 16 & 0xFF) | (vr >> 24) << 8 | (vg >> 24) << 16 | (vb >> 24) << 24;
    uint8_t* o = d + 3 * int64_t(x);
    std::memcpy(o, &w0, 4);
    std::memcpy(o + 4, &w1, 4);
    std::memcpy(o + 8, &w2, 4);
  }
  for (; x < width; ++x) {
    d[3 * int64_t(x)] = r[x];
    d[3 * int64_t(x) + 1] = g[x];
    d[3 * int64_t(x) + 2] = b[x];
  }
}

// The inverse: one three-channel byte row into three planes.
void SplitThreeBytes(uint8_t* r, uint8_t* g, uint8_t* b, const uint8_t* s, int width) {
  int x = 0;
#if BIX_HAVE_AVX2_UNITS
  if (HasAvx2()) x = avx2::SplitThreeBytes(r, g, b, s, width);
#endif
#ifdef __SSE2__
  // 32 pixels (96 bytes) per step. Interleaving the first 48 bytes with the
  // last 48 (unpacklo/unpackhi) moves byte i to 2i mod 95; five such rounds
  // move it to 32i mod 95, which sends byte 3p + k to 32k + p: the three
  // planes of the 32 pixels, one after the other.
  for (; x + 32 <= width; x += 32) {
    const uint8_t* in = s + 3 * int64_t(x);
    __m128i v[6];
    for (int i = 0; i < 6; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i));
    for (int round = 0; round < 5; ++round) {
      const __m128i t0 = _mm_unpacklo_epi8(v[0], v[3]), t1 = _mm_unpackhi_epi8(v[0], v[3]);
      const __m128i t2 = _mm_unpacklo_epi8(v[1], v[4]), t3 = _mm_unpackhi_epi8(v[1], v[4]);
      const __m128i t4 = _mm_unpacklo_epi8(v[2], v[5]), t5 = _mm_unpackhi_epi8(v[2], v[5]);
      v[0] = t0, v[1] = t1, v[2] = t2, v[3] = t3, v[4] = t4, v[5] = t5;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x), v[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + x + 16), v[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x), v[2]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + x + 16), v[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x), v[4]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + x + 16), v[5]);
  }
#endif
  for (; x + 4 <= width; x += 4) {
    uint32_t w[3];
    const uint8_t* i = s + 3 * int64_t(x);
    std::memcpy(&w[0], i, 4);
    std::memcpy(&w[1], i + 4, 4);
    std::memcpy(&w[2], i + 8, 4);
    const uint32_t vr =
        (w[0] & 0xFF) | (w[0] >> 24) << 8 | (w[1] >> 16 & 0xFF) << 16 | (w[2] >> 8 & 0xFF) << 24;
    const uint32_t vg =
        (w[0] >> 8 & 0xFF) | (w[1] & 0xFF) << 8 | (w[1] >> 24) << 16 | (w[2] >> 16 & 0xFF) << 24;
    const uint32_t vb =
        (w[0] >> 16 & 0xFF) | (w[1] >> 8 & 0xFF) << 8 | (w[2] & 0xFF) << 16 | (w[2] >> 24) << 24;
    std::memcpy(r + x, &vr, 4);
    std::memcpy(g + x, &vg, 4);
    std::memcpy(b + x, &vb, 4);
  }
  for (; x < width; ++x) {
    r[x] = s[3 * int64_t(x)];
    g[x] = s[3 * int64_t(x) + 1];
    b[x] = s[3 * int64_t(x) + 2];
  }
}
#define LANTERN_THREE_BYTE_WORDS 1
#endif

template <typename E>
void GatherRowAny(uint8_t* d, const Gather& g, int width) {
  bool full = true, sameStep = true;
  for (int k = 0; k < g.channels; ++k) {
    full = full && g.base[k];
    sameStep = sameStep && g.step[k] == g.step[0];
  }
  if (full && sameStep) {
    const int dc = g.channels, ss = g.step[0];
#ifdef LANTERN_THREE_BYTE_WORDS
    if (sizeof(E) == 1 && dc == 3 && ss == 1)
      return MergeThreeBytes(d, g.base[0], g.base[1], g.base[2], width);
#endif
    if (dc == 3 && ss == 1) return GatherRow<E, 3, 1>(d, g, width);
    if (dc == 4 && ss == 1) return GatherRow<E, 4, 1>(d, g, width);
    if (dc == 1 && ss == 3) return GatherRow<E, 1, 3>(d, g, width);
    if (dc == 1 && ss == 4) return GatherRow<E, 1, 4>(d, g, width);
    if (dc == 3 && ss == 3) return GatherRow<E, 3, 3>(d, g, width);
    if (dc == 3 && ss == 4) return GatherRow<E, 3, 4>(d, g, width);
  }
  GatherRow<E, 0, 0>(d, g, width);
}

void GatherRowBySize(int depth, uint8_t* d, const Gather& g, int width) {
  switch (depth) {
    case 1:
      GatherRowAny<uint8_t>(d, g, width);
      return;
    case 2:
      GatherRowAny<uint16_t>(d, g, width);
      return;
    case 4:
      GatherRowAny<uint32_t>(d, g, width);
      return;
    default:
      GatherRowAny<uint64_t>(d, g, width);
      return;
  }
}

// True when the direct path may write a while reading b.
bool DirectApart(const BixImg* a, const BixImg* b) {
  int flags = 0;
  return a->depth != 0 && a->memorySpace == 0 && b->memorySpace == 0 && a->channels <= kMaxDirectChannels &&
         ImgOverlap(&flags, a, b) == IMG_OK &&
         flags == (OVERLAP_TOP_DOWN | OVERLAP_BOTTOM_UP | OVERLAP_ROWS_APART);
}

}  // namespace

extern "C" {

int ImgMergeChannels(BixImg* dst, const BixImg* const* srcs, int count) {
  if (!srcs || count < 1 || !dst || !IsValid(dst)) return IMG_E_ARGUMENT;
  int64_t total = 0;
  int widest = 0;
  for (int i = 0; i < count; ++i) {
    const BixImg* s = srcs[i];
    if (!s || !IsValid(s) || !SameLayoutButChannels(s, dst)) return IMG_E_ARGUMENT;
    total += s->channels;
    if (s->channels > widest) widest = s->channels;
  }
  if (total != dst->channels) return IMG_E_ARGUMENT;
  if (IsEmpty(*dst)) return IMG_OK;
  bool direct = true;
  for (int i = 0; i < count && direct; ++i) direct = DirectApart(dst, srcs[i]);
  if (direct) {
    for (int y = 0; y < dst->height; ++y) {
      Gather g;
      g.channels = dst->channels;
      int k = 0;
      for (int i = 0; i < count; ++i)
        for (int j = 0; j < srcs[i]->channels; ++j, ++k) {
          g.base[k] = RowAddress(*srcs[i], y) + int64_t(j) * dst->depth;
          g.step[k] = srcs[i]->channels;
        }
      GatherRowBySize(dst->depth, RowAddress(*dst, y), g, dst->width);
    }
    return IMG_OK;
  }
  const int c = dst->channels;
  BixImg q{}, sw{};
  BixImgGuard gq(&q), gs(&sw);
  int rc = AllocatePlanes(&q, *dst, c);
  if (rc != IMG_OK) return rc;
  if (widest > 1 && (rc = AllocatePlanes(&sw, *dst, widest)) != IMG_OK) return rc;
  int offset = 0;
  for (int i = 0; i < count; ++i) {
    const BixImg* s = srcs[i];
    const int k = s->channels;
    if (k == 1) {
      BixImg rows{};
      if (ImgViewRowStep(&rows, &q, offset, c, -1) != IMG_OK) return IMG_E_FAILURE;
      if ((rc = ImgTranspose(&rows, s)) != IMG_OK) return rc;
    } else if (k > 1) {
      BixImg part = sw, elems{};
      part.height = dst->width * k;
      if ((rc = PerElementView(&elems, s)) != IMG_OK) return rc;
      if ((rc = ImgTranspose(&part, &elems)) != IMG_OK) return rc;
      for (int j = 0; j < k; ++j)
        if ((rc = CopyRowSteps(&q, offset + j, c, &part, j, k)) != IMG_OK) return rc;
    }
    offset += k;
  }
  BixImg out{};
  if ((rc = PerElementView(&out, dst)) != IMG_OK) return rc;
  return ImgTranspose(&out, &q);
}

int ImgSeparateChannels(BixImg* const* dsts, const BixImg* src, int count) {
  if (!dsts || count < 1 || !src || !IsValid(src)) return IMG_E_ARGUMENT;
  int64_t total = 0;
  int widest = 0;
  for (int i = 0; i < count; ++i) {
    const BixImg* d = dsts[i];
    if (!d || !IsValid(d) || !SameLayoutButChannels(d, src)) return IMG_E_ARGUMENT;
    total += d->channels;
    if (d->channels > widest) widest = d->channels;
  }
  if (total != src->channels) return IMG_E_ARGUMENT;
  if (IsEmpty(*src)) return IMG_OK;
  bool direct = src->channels <= kMaxDirectChannels;
  for (int i = 0; i < count && direct; ++i) direct = DirectApart(dsts[i], src);
#ifdef LANTERN_THREE_BYTE_WORDS
  if (direct && count == 3 && src->depth == 1 && src->channels == 3) {
    for (int y = 0; y < src->height; ++y)
      SplitThreeBytes(RowAddress(*dsts[0], y), RowAddress(*dsts[1], y), RowAddress(*dsts[2], y),
                      RowAddress(*src, y), src->width);
    return IMG_OK;
  }
#endif
  if (direct) {
    int offset = 0;
    for (int i = 0; i < count; ++i) {
      BixImg* d = dsts[i];
      for (int y = 0; y < src->height && d->channels > 0; ++y) {
        Gather g;
        g.channels = d->channels;
        for (int j = 0; j < d->channels; ++j) {
          g.base[j] = RowAddress(*src, y) + int64_t(offset + j) * src->depth;
          g.step[j] = src->channels;
        }
        GatherRowBySize(src->depth, RowAddress(*d, y), g, src->width);
      }
      offset += d->channels;
    }
    return IMG_OK;
  }
  const int c = src->channels;
  BixImg q{}, sw{};
  BixImgGuard gq(&q), gs(&sw);
  int rc = AllocatePlanes(&q, *src, c);
  if (rc != IMG_OK) return rc;
  BixImg elems{};
  if ((rc = PerElementView(&elems, src)) != IMG_OK) return rc;
  if ((rc = ImgTranspose(&q, &elems)) != IMG_OK) return rc;
  if (widest > 1 && (rc = AllocatePlanes(&sw, *src, widest)) != IMG_OK) return rc;
  int offset = 0;
  for (int i = 0; i < count; ++i) {
    BixImg* d = dsts[i];
    const int k = d->channels;
    if (k == 1) {
      BixImg rows{};
      if (ImgViewRowStep(&rows, &q, offset, c, -1) != IMG_OK) return IMG_E_FAILURE;
      if ((rc = ImgTranspose(d, &rows)) != IMG_OK) return rc;
    } else if (k > 1) {
      BixImg part = sw, out{};
      part.height = src->width * k;
      for (int j = 0; j < k; ++j)
        if ((rc = CopyRowSteps(&part, j, k, &q, offset + j, c)) != IMG_OK) return rc;
      if ((rc = PerElementView(&out, d)) != IMG_OK) return rc;
      if ((rc = ImgTranspose(&out, &part)) != IMG_OK) return rc;
    }
    offset += k;
  }
  return IMG_OK;
}

int ImgCopyChannels(BixImg* dst, const BixImg* src, const int* dstChannels, const int* srcChannels,
                    int count) {
  if (!dstChannels || !srcChannels || count < 0 || !dst || !IsValid(dst)) return IMG_E_ARGUMENT;
  if (!src || !IsValid(src)) return IMG_E_ARGUMENT;
  if (!SameLayoutButChannels(src, dst)) return IMG_E_ARGUMENT;
  if (IsEmpty(*dst) || count == 0) return IMG_OK;
  if (count == 3 && dstChannels[0] == 0 && dstChannels[1] == 1 && dstChannels[2] == 2 &&
      srcChannels[0] == 0 && srcChannels[1] == 1 && srcChannels[2] == 2 &&
      ImgDropFourthChannel(dst, src) == 0)
    return IMG_OK;
  // Indices are checked before anything is allocated or written.
  std::vector<char> named;
  try {
    named.assign(size_t(dst->channels), 0);
  } catch (...) {
    return IMG_E_ALLOC;
  }
  int distinct = 0;
  for (int i = 0; i < count; ++i) {
    if (dstChannels[i] < 0 || dstChannels[i] >= dst->channels) return IMG_E_ARGUMENT;
    if (srcChannels[i] < 0 || srcChannels[i] >= src->channels) return IMG_E_ARGUMENT;
    if (!named[size_t(dstChannels[i])]) {
      named[size_t(dstChannels[i])] = 1;
      ++distinct;
    }
  }
  int flags = 0;
  if (dst->depth != 0 && dst->memorySpace == 0 && src->memorySpace == 0 &&
      dst->channels <= kMaxDirectChannels && ImgOverlap(&flags, dst, src) == IMG_OK &&
      (flags == 7 || flags == 3)) {
    // In place (the same rows) each source row is captured before its
    // destination row is written.
    Scratch<uint8_t> row(flags == 3 ? LineBytes64(*src) : 0);
    if (!row.p) return IMG_E_ALLOC;
    for (int y = 0; y < dst->height; ++y) {
      const uint8_t* s = RowAddress(*src, y);
      if (flags == 3) {
        std::memcpy(row.p, s, size_t(LineBytes64(*src)));
        s = row.p;
      }
      Gather g;
      g.channels = dst->channels;
      for (int i = 0; i < count; ++i) {
        g.base[dstChannels[i]] = s + int64_t(srcChannels[i]) * src->depth;
        g.step[dstChannels[i]] = src->channels;
      }
      GatherRowBySize(dst->depth, RowAddress(*dst, y), g, dst->width);
    }
    return IMG_OK;
  }
  BixImg p{}, se{}, q{}, r{};
  BixImgGuard gq(&q), gr(&r);
  int rc;
  if ((rc = PerElementView(&p, dst)) != IMG_OK) return rc;
  if ((rc = PerElementView(&se, src)) != IMG_OK) return rc;
  if ((rc = AllocatePlanes(&q, *dst, dst->channels)) != IMG_OK) return rc;
  if ((rc = AllocatePlanes(&r, *src, src->channels)) != IMG_OK) return rc;
  // The whole source is captured before anything is written, so dst may be src.
  if ((rc = ImgTranspose(&r, &se)) != IMG_OK) return rc;
  if (distinct < dst->channels && (rc = ImgTranspose(&q, &p)) != IMG_OK) return rc;
  for (int i = 0; i < count; ++i)
    if ((rc = CopyRowSteps(&q, dstChannels[i], dst->channels, &r, srcChannels[i], src->channels)) != IMG_OK)
      return rc;
  return ImgTranspose(&p, &q);
}

}  // extern "C"

int bix::ImgDropFourthChannel(BixImg* dst, const BixImg* src) {
  if (!dst || !IsValid(dst) || !src || !IsValid(src)) return IMG_E_ARGUMENT;
  if (!SameLayoutButChannels(src, dst) || src->channels != 4 || dst->channels != 3) return IMG_E_ARGUMENT;
  if (IsEmpty(*dst)) return IMG_OK;
  if (dst->memorySpace != 0) return IMG_E_UNSUPPORTED;
  BixImg d = *dst, s = *src;
  if (ImgHasRowGaps(dst) == 0 && ImgHasRowGaps(src) == 0) {
    if (ImgViewAsSingleRow(&d, dst) != IMG_OK || ImgViewAsSingleRow(&s, src) != IMG_OK) return IMG_E_FAILURE;
  }
  void (*kernel)(uint8_t*, const uint8_t*, int64_t);
  switch (d.depth) {
    case 1:
      kernel = DropFourth<uint8_t>;
      break;
    case 2:
      kernel = DropFourth<uint16_t>;
      break;
    case 4:
      kernel = DropFourth<uint32_t>;
      break;
    case 8:
      kernel = DropFourth<uint64_t>;
      break;
    default:
      return IMG_E_UNSUPPORTED;
  }
  for (int y = 0; y < d.height; ++y) kernel(RowAddress(d, y), RowAddress(s, y), d.width);
  return IMG_OK;
}
