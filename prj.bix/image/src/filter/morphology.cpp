// Minimum and maximum filters over a centred rectangle (erosion, dilation,
// opening, closing). Each one-dimensional pass uses the van Herk / Gil-Werman
// running extrema: the rows are cut into blocks of 2r, every block gets its
// prefix and suffix extrema, and every output row is the extremum of one
// suffix row and one prefix row, so the cost per element is three comparisons
// whatever the radius. Integer images take their horizontal pass along the
// rows instead of through a transposed copy (see ExtremumRowPass).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "core/ops_internal.h"
#include "bix_filter.h"
#include "separable.h"

using namespace bix;

namespace {

// Width in bytes of the strips of columns a pass works on at a time: narrow
// enough that the prefix and suffix rows of a page-high strip (two rows of
// this width per image row) stay in a core's second-level cache.
constexpr int kStripBytes = 128;

template <class T, bool Max>
inline T Ext(T a, T b) {
  if constexpr (Max) {
    return a < b ? b : a;
  } else {
    return b < a ? b : a;
  }
}

// out = ext(a, b) element by element. out never shares memory with a or b,
// which lets the compiler run the loop over whole vector registers.
template <class T, bool Max>
inline void ExtRow(T* __restrict out, const T* __restrict a, const T* __restrict b, int w) {
  for (int j = 0; j < w; ++j) out[j] = Ext<T, Max>(a[j], b[j]);
}

template <class T, bool Max>
inline void ExtIntoRow(T* __restrict out, const T* __restrict a, int w) {
  for (int j = 0; j < w; ++j) out[j] = Ext<T, Max>(out[j], a[j]);
}

// Integer windows of at most this radius take the extremum of their rows
// directly: 2r comparisons per element, fewer than the running extrema need
// for such windows. Integer extrema do not depend on the order in which
// they are taken, so the results are the same.
constexpr int kDirectRadius = 2;

// out[j] = the extremum of element j of the `count` rows (count >= 1); out
// is none of them.
template <class T, bool Max>
void ExtremumOfRows(T* __restrict out, const T* const* rows, int count, int w) {
  if (count == 1) {
    std::memcpy(out, rows[0], size_t(w) * sizeof(T));
    return;
  }
  ExtRow<T, Max>(out, rows[0], rows[1], w);
  for (int k = 2; k < count; ++k) ExtIntoRow<T, Max>(out, rows[k], w);
}

// The column pass for small integer windows: every output row from the
// 2r + 1 rows around it (those the border mode supplies). When the two views
// share memory, the source rows are copied aside first.
template <class T, bool Max>
int DirectColumnPass(BixImg* dstView, const BixImg* srcView, int r, int border, const void* borderValue,
                     BorderPick pick, PassWork* work) {
  const int w = srcView->width, h = srcView->height;
  int overlap = 0;
  int rc = ImgOverlap(&overlap, dstView, srcView);
  if (rc != IMG_OK) return rc;
  // Unless the two share no byte, the source is read from a copy.
  const bool inPlace = overlap != (OVERLAP_TOP_DOWN | OVERLAP_BOTTOM_UP | OVERLAP_ROWS_APART);
  const size_t rowBytes = (size_t(w) * sizeof(T) + 63) / 64 * 64;
  work->Start();
  const size_t srcAt = work->Reserve((size_t(h) + 2 * size_t(r)) * sizeof(T*));
  const size_t constantAt = work->Reserve(size_t(w) * sizeof(T));
  const size_t copyAt = work->Reserve(inPlace ? size_t(h) * rowBytes : 0);
  if (!work->Commit()) return IMG_E_ALLOC;
  const T** src = work->At<const T*>(srcAt);
  T* constantRow = work->At<T>(constantAt);
  if (border == BORDER_CONSTANT) FillConstantRow(constantRow, w, borderValue, pick);
  BixImg from = *srcView;
  if (inPlace) {
    from.pixels = work->At<uint8_t>(copyAt);
    from.stride = int32_t(rowBytes);
    for (int y = 0; y < h; ++y)
      std::memcpy(work->At<uint8_t>(copyAt) + size_t(y) * rowBytes, ImgRowPointer(srcView, y, BORDER_NONE, nullptr),
                  size_t(w) * sizeof(T));
  }
  rc = SourceRowEntries(src, &from, r, border, constantRow);
  if (rc != IMG_OK) return rc;
  const T* window[2 * kDirectRadius + 1];
  for (int y = 0; y < h; ++y) {
    int count = 0;
    for (int k = 0; k <= 2 * r; ++k)
      if (src[y + k]) window[count++] = src[y + k];
    ExtremumOfRows<T, Max>(static_cast<T*>(ImgRowPointer(dstView, y, BORDER_NONE, nullptr)), window, count, w);
  }
  return IMG_OK;
}

// The extremum over windows of `span` pixels doubled: out[j] = ext(in[j],
// in[j + span * channels]) for the first `count` elements.
template <class T, bool Max>
inline void DoubleWindow(T* __restrict out, const T* __restrict in, const T* __restrict ahead, int64_t count) {
  for (int64_t j = 0; j < count; ++j) out[j] = Ext<T, Max>(in[j], ahead[j]);
}

// The horizontal pass for integer windows along the rows themselves, without
// transposing: each row laid out with its border (under BORDER_NONE the border
// holds the value that never wins), then every element from the 2r + 1
// elements of its channel around it. Small windows take the extremum of their
// taps directly; wider ones double the window length in place (windows of 2,
// 4, 8 ... pixels, each from two of the previous length) up to the largest
// power of two s <= 2r + 1, and every output is the extremum of the two
// windows of s pixels that start at its window's first and last s pixels.
// Every pass is a contiguous loop over the row, so it runs over whole vector
// registers; integer extrema do not depend on the order in which they are
// taken, so the results are those of the running extrema. dst may be src.
template <class T, bool Max>
int ExtremumRowPass(BixImg* dst, const BixImg* src, int r, int border, const void* borderValue) {
  const int w = src->width, channels = src->channels;
  const int64_t n = int64_t(w) * channels, padded = (int64_t(w) + 2 * r) * channels;
  if (padded > INT32_MAX) return IMG_E_ARGUMENT;
  const bool direct = r <= kDirectRadius;
  std::unique_ptr<T[]> line = NewArray<T>(padded);
  std::unique_ptr<T[]> spare = direct ? nullptr : NewArray<T>(padded);
  if (!line || (!direct && !spare)) return IMG_E_ALLOC;
  const T none = Max ? std::numeric_limits<T>::lowest() : std::numeric_limits<T>::max();
  const T* taps[2 * kDirectRadius + 1];
  if (direct)
    for (int k = 0; k <= 2 * r; ++k) taps[k] = line.get() + int64_t(k) * channels;
  const int64_t window = 2 * int64_t(r) + 1;
  BixImg copy{};
  BixImgGuard copyOwner(&copy);
  const BixImg* from = nullptr;
  if (int rc = RowPassSource(dst, src, &copy, &from); rc != IMG_OK) return rc;
  for (int y = 0; y < src->height; ++y) {
    const T* in = static_cast<const T*>(ImgRowPointer(from, y, BORDER_NONE, nullptr));
    T* out = static_cast<T*>(ImgRowPointer(dst, y, BORDER_NONE, nullptr));
    if (!in || !out) return IMG_E_ARGUMENT;
    LayOutRow<T>(line.get(), in, w, channels, r, border, borderValue, none);
    if (direct) {
      ExtremumOfRows<T, Max>(out, taps, 2 * r + 1, int(n));
      continue;
    }
    // Windows of `span` pixels start at every pixel p <= w + 2r - span.
    T* cur = line.get();
    T* next = spare.get();
    int64_t span = 1;
    for (; 2 * span <= window; span *= 2) {
      const int64_t count = padded - (2 * span - 1) * channels;
      DoubleWindow<T, Max>(next, cur, cur + span * channels, count);
      std::swap(cur, next);
    }
    DoubleWindow<T, Max>(out, cur, cur + (window - span) * channels, n);
  }
  return IMG_OK;
}

template <class T>
inline void CopyRow(T* out, const T* in, int w) {
  if (out != in) std::memmove(out, in, size_t(w) * sizeof(T));
}

// The line kernel. D, S, P, Q: n row addresses each (destination, source,
// prefix and suffix rows), w elements per row, radius r. Afterwards D[i] holds
// the extremum of S over rows i - r .. i + r cut to 0 .. n - 1. Every source
// row is read before any destination row is written, so D may address the
// rows of S.
template <class T, bool Max>
int RunningExtremaRows(T* const* D, const T* const* S, T* const* P, T* const* Q, int w, int n, int r) {
  if (!D || !S || !P || !Q || w < 0 || n < 0 || r < 1) return IMG_E_ARGUMENT;
  if (n == 0 || w == 0) return IMG_OK;
  const int k = 2 * r;
  for (int s = 0; s < n; s += k) {
    const int e = std::min(s + k - 1, n - 1);
    CopyRow(P[s], S[s], w);
    for (int j = s + 1; j <= e; ++j) ExtRow<T, Max>(P[j], P[j - 1], S[j], w);
    CopyRow(Q[e], S[e], w);
    for (int j = e - 1; j >= s; --j) ExtRow<T, Max>(Q[j], Q[j + 1], S[j], w);
  }
  if (n > k) {
    for (int i = 0; i < r; ++i) CopyRow(D[i], P[i + r], w);
    for (int i = r; i < n - r; ++i) ExtRow<T, Max>(D[i], Q[i - r], P[i + r], w);
    // Rows whose window starts before the last block and ends at row n - 1,
    // then rows whose window starts inside the last block.
    const int q = (k - n % k) % k;
    const int m = std::min(n - r + q, n);
    for (int i = n - r; i < m; ++i) ExtRow<T, Max>(D[i], Q[i - r], P[n - 1], w);
    for (int i = m; i < n; ++i) CopyRow(D[i], Q[i - r], w);
  } else {
    // One block: P and Q cover all rows.
    const int a = std::max(n - r, 0), b = std::min(r, n);
    for (int i = 0; i < a; ++i) CopyRow(D[i], P[i + r], w);
    for (int i = a; i < b; ++i) CopyRow(D[i], Q[0], w);
    for (int i = b; i < n; ++i) CopyRow(D[i], Q[i - r], w);
  }
  return IMG_OK;
}

// One column pass of radius r over one-channel views (dstView may be srcView).
// Under BORDER_NONE the kernel sees the h image rows only and cuts the window
// at the first and last row; under the other modes it sees all h + 2r entries,
// so every image row has a full window, and the results of the border entries
// land in a scratch row that is thrown away. The arrays and work rows come
// from `work`, which the passes of one call share.
template <class T, bool Max>
int ExtremumColumnPass(BixImg* dstView, const BixImg* srcView, int r, int border, const void* borderValue,
                       BorderPick pick, PassWork* work) {
  int rc = CheckPassViews(dstView, srcView, border, borderValue);
  if (rc != IMG_OK) return rc;
  if (r < 1) return IMG_E_ARGUMENT;
  if constexpr (std::is_integral_v<T>) {
    if (r <= kDirectRadius) return DirectColumnPass<T, Max>(dstView, srcView, r, border, borderValue, pick, work);
  }
  const int w = srcView->width, h = srcView->height;
  const int64_t entries = int64_t(h) + 2 * int64_t(r);
  if (entries > INT32_MAX) return IMG_E_ARGUMENT;
  const int n = border == BORDER_NONE ? h : int(entries);
  const int first = border == BORDER_NONE ? r : 0;

  // The row arrays, the constant and scratch rows, and the prefix and suffix
  // rows: one strip of columns wide, one row per kernel row. The strips are
  // processed one after the other in the same rows, so the work memory stays
  // small and warm in the cache however wide the view is.
  const int strip = std::min<int>(w, kStripBytes / int(sizeof(T)));
  const size_t rowBytes = (size_t(strip) * sizeof(T) + 15) / 16 * 16;
  work->Start();
  const size_t srcAt = work->Reserve(size_t(entries) * sizeof(T*));
  const size_t dstAt = work->Reserve(size_t(entries) * sizeof(T*));
  const size_t stripSrcAt = work->Reserve(size_t(n) * sizeof(T*));
  const size_t stripDstAt = work->Reserve(size_t(n) * sizeof(T*));
  const size_t preAt = work->Reserve(size_t(n) * sizeof(T*));
  const size_t sufAt = work->Reserve(size_t(n) * sizeof(T*));
  const size_t constantAt = work->Reserve(size_t(w) * sizeof(T));
  const size_t scratchAt = work->Reserve(size_t(w) * sizeof(T));
  const size_t pAt = work->Reserve(size_t(n) * rowBytes);
  const size_t qAt = work->Reserve(size_t(n) * rowBytes);
  if (!work->Commit()) return IMG_E_ALLOC;
  const T** src = work->At<const T*>(srcAt);
  T** dst = work->At<T*>(dstAt);
  const T** stripSrc = work->At<const T*>(stripSrcAt);
  T** stripDst = work->At<T*>(stripDstAt);
  T** pre = work->At<T*>(preAt);
  T** suf = work->At<T*>(sufAt);
  T* constantRow = work->At<T>(constantAt);
  T* scratchRow = work->At<T>(scratchAt);
  for (int i = 0; i < n; ++i) {
    pre[i] = reinterpret_cast<T*>(work->At<uint8_t>(pAt) + size_t(i) * rowBytes);
    suf[i] = reinterpret_cast<T*>(work->At<uint8_t>(qAt) + size_t(i) * rowBytes);
  }

  if (border == BORDER_CONSTANT) FillConstantRow(constantRow, w, borderValue, pick);
  rc = SourceRowEntries(src, srcView, r, border, constantRow);
  if (rc != IMG_OK) return rc;
  DestinationRowEntries(dst, dstView, r, scratchRow);
  // Strips of columns are independent, and each strip reads all its source
  // rows before it writes, so in-place use stays correct.
  for (int x0 = 0; x0 < w; x0 += strip) {
    for (int i = 0; i < n; ++i) {
      stripSrc[i] = src[first + i] + x0;
      stripDst[i] = dst[first + i] + x0;
    }
    rc = RunningExtremaRows<T, Max>(stripDst, stripSrc, pre, suf, std::min(strip, w - x0), n, r);
    if (rc != IMG_OK) return rc;
  }
  return IMG_OK;
}

// The separable driver for one element type and extremum.
template <class T, bool Max>
int ExtremumFilter(BixImg* dst, const BixImg* src, int rx, int ry, int border, const void* borderValue) {
  PassWork work;
  auto columnPass = [&work](BixImg* dv, const BixImg* sv, int r, int mode, const void* value, BorderPick pick) {
    return ExtremumColumnPass<T, Max>(dv, sv, r, mode, value, pick, &work);
  };
  if constexpr (std::is_integral_v<T>) {
    // A horizontal window runs along the rows, without transposing.
    if (rx > 0) {
      int rc = CheckSeparable(dst, src, rx, ry, border, borderValue);
      if (rc != IMG_OK) return rc;
      if (ry > 0 && (rc = SeparablePasses(dst, src, 0, ry, border, borderValue, columnPass)) != IMG_OK) return rc;
      return ExtremumRowPass<T, Max>(dst, ry > 0 ? dst : src, rx, border, borderValue);
    }
  }
  return SeparablePasses(dst, src, rx, ry, border, borderValue, columnPass);
}

// The null and element-type checks shared by the entries: IMG_E_ARGUMENT, or
// the source's element type.
int CheckedType(const BixImg* dst, const BixImg* src) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  const int type = ImgTypeOf(src);
  if (type < 0 || ImgTypeOf(dst) != type) return IMG_E_ARGUMENT;
  return type;
}

// Runs the extremum filter of the element type `type`; IMG_E_UNSUPPORTED for
// the types without an instance (TYP_UINT1, TYP_REAL16).
int ExtremumOfType(int type, bool max, BixImg* dst, const BixImg* src, int rx, int ry, int border,
                   const void* borderValue) {
  return VisitArithmeticType(type, [&](auto zero) {
    using T = decltype(zero);
    return max ? ExtremumFilter<T, true>(dst, src, rx, ry, border, borderValue)
               : ExtremumFilter<T, false>(dst, src, rx, ry, border, borderValue);
  });
}

// Opening (min first) or closing (max first); the intermediate stays in dst.
int TwoStep(BixImg* dst, const BixImg* src, int rx, int ry, bool maxFirst, ImgBorderMode border,
            const void* borderValue) {
  const int type = CheckedType(dst, src);
  if (type < 0) return type;
  int rc = ExtremumOfType(type, maxFirst, dst, src, rx, ry, border, borderValue);
  if (rc < 0) return rc;
  rc = ImgMorphology(dst, dst, rx, ry, maxFirst ? OP_MINIMUM : OP_MAXIMUM, border, borderValue);
  return rc < 0 ? rc : IMG_OK;
}

}  // namespace

extern "C" {

int ImgMorphology(BixImg* dst, const BixImg* src, int rx, int ry, ImgOp op, ImgBorderMode border,
                  const void* borderValue) {
  const int type = CheckedType(dst, src);
  if (type < 0) return type;
  if (op != OP_MINIMUM && op != OP_MAXIMUM) return IMG_E_ARGUMENT;
  return ExtremumOfType(type, op == OP_MAXIMUM, dst, src, rx, ry, border, borderValue);
}

int ImgErode(BixImg* dst, const BixImg* src, int rx, int ry, ImgBorderMode border, const void* borderValue) {
  return ImgMorphology(dst, src, rx, ry, OP_MINIMUM, border, borderValue);
}

int ImgDilate(BixImg* dst, const BixImg* src, int rx, int ry, ImgBorderMode border, const void* borderValue) {
  return ImgMorphology(dst, src, rx, ry, OP_MAXIMUM, border, borderValue);
}

int ImgOpening(BixImg* dst, const BixImg* src, int rx, int ry, ImgBorderMode border,
               const void* borderValue) {
  return TwoStep(dst, src, rx, ry, false, border, borderValue);
}

int ImgClosing(BixImg* dst, const BixImg* src, int rx, int ry, ImgBorderMode border,
               const void* borderValue) {
  return TwoStep(dst, src, rx, ry, true, border, borderValue);
}

}  // extern "C"
