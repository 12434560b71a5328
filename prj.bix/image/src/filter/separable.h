// The frame of the separable neighbourhood filters: a two-dimensional window
// runs as a vertical pass over the per-element view (channels folded into the
// row) and a horizontal pass per channel over the transposed image, so every
// kernel works along contiguous rows. A pass hands its line kernel arrays of
// row addresses in which the rows outside the image are addresses of existing
// rows (or of a constant row) chosen by the border mode, never copies.
#ifndef BIX_FILTER_SEPARABLE_H
#define BIX_FILTER_SEPARABLE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "bix_image.h"
#include "bix_ops.h"

namespace bix {

// Bytes of one row of the transposed work image of the horizontal pass: the
// number of image rows transposed at a time times the element size.
constexpr int kBandBytes = 128;

inline bool IsBorderMode(int mode) { return mode >= BORDER_EDGE && mode <= BORDER_NONE; }

// Which entry of the caller's per-channel border values element j of a
// constant row takes: first + j mod period. The vertical pass over the
// per-element view uses {0, channels}; the horizontal pass of channel c {c, 1}.
struct BorderPick {
  int first;
  int period;
};

// An array of n T owned by the scope, null when memory is short.
template <class T>
std::unique_ptr<T[]> NewArray(int64_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[size_t(n > 0 ? n : 1)]);
}

// Work memory shared by the passes of one filter call: the driver's callers
// create one and hand it to every column pass (the vertical pass and each
// channel's pass of every band), which carve their arrays and rows out of it.
// It grows when a pass needs more, and is released when the call ends, so a
// call does not pay for fresh pages on every pass.
// A pass plans its parts with Start and Reserve, obtains them with Commit,
// and finds them with At.
class PassWork {
 public:
  // Forgets the parts of the previous pass (the memory is kept).
  void Start() { planned_ = 0; }
  // Plans a part of `bytes` bytes, aligned to 64; returns its offset.
  size_t Reserve(size_t bytes) {
    const size_t at = planned_;
    planned_ += (bytes + 63) / 64 * 64;
    return at;
  }
  // Makes room for every part planned since Start; false when memory is
  // short (the block is then gone, and the pass must fail).
  bool Commit() {
    if (planned_ > bytes_) {
      block_.reset(new (std::nothrow) uint8_t[planned_ + 64]);
      bytes_ = block_ ? planned_ : 0;
      if (!block_) return false;
    }
    return true;
  }
  // The part at `offset` (valid after a successful Commit).
  template <class U>
  U* At(size_t offset) {
    auto address = reinterpret_cast<uintptr_t>(block_.get());
    address = (address + 63) / 64 * 64;
    return reinterpret_cast<U*>(address + offset);
  }

 private:
  std::unique_ptr<uint8_t[]> block_;
  size_t bytes_ = 0, planned_ = 0;
};

// The argument checks a pass makes before it builds anything (IMG_E_ARGUMENT
// when one fails): equal one-channel layouts of the two views with at least
// one row and column, pixels on both, a border mode in 1..5 (a mode outside
// would leave rows beyond the image unresolved), a border value under
// BORDER_CONSTANT.
inline int CheckPassViews(const BixImg* dstView, const BixImg* srcView, int border, const void* borderValue) {
  if (!dstView || !srcView) return IMG_E_ARGUMENT;
  if (ImgCompareLayouts(dstView, srcView) != 0) return IMG_E_ARGUMENT;
  if (srcView->channels != 1 || srcView->width < 1 || srcView->height < 1) return IMG_E_ARGUMENT;
  if (!srcView->pixels || !dstView->pixels) return IMG_E_ARGUMENT;
  if (!IsBorderMode(border)) return IMG_E_ARGUMENT;
  if (border == BORDER_CONSTANT && !borderValue) return IMG_E_ARGUMENT;
  if (ImgCheck(srcView) != 0 || ImgCheck(dstView) != 0) return IMG_E_ARGUMENT;
  return IMG_OK;
}

// Fills the w elements of a constant row from the per-channel border values.
template <class T>
void FillConstantRow(T* row, int w, const void* borderValue, BorderPick pick) {
  const auto* values = static_cast<const uint8_t*>(borderValue);
  for (int j = 0; j < w; ++j) {
    std::memcpy(&row[j], values + size_t(pick.first + j % pick.period) * sizeof(T), sizeof(T));
  }
}

// Source entries of a pass of radius r: entry i stands for row i - r of the
// view; rows outside it follow the border mode (null under BORDER_NONE).
// IMG_E_ARGUMENT when a row the mode must supply cannot be found.
template <class T>
int SourceRowEntries(const T** rows, const BixImg* view, int r, int border, T* constantRow) {
  const int n = view->height + 2 * r;
  for (int i = 0; i < n; ++i) {
    rows[i] = static_cast<const T*>(ImgRowPointer(view, i - r, ImgBorderMode(border), constantRow));
    if (!rows[i] && border != BORDER_NONE) return IMG_E_ARGUMENT;
  }
  return IMG_OK;
}

// Destination entries of a pass of radius r: the view's rows, and outside it
// the scratch row (null when the family has none).
template <class T>
void DestinationRowEntries(T** rows, BixImg* view, int r, T* scratchRow) {
  const int n = view->height + 2 * r;
  for (int i = 0; i < n; ++i) {
    rows[i] = static_cast<T*>(ImgRowPointer(view, i - r, BORDER_CONSTANT, scratchRow));
  }
}

// The column of the image that index i (inside 0 .. w - 1 or not) stands for
// under BORDER_EDGE, BORDER_MIRROR or BORDER_WRAP: the rule ImgRowPointer
// applies to rows, applied to columns.
inline int BorderColumn(int64_t i, int64_t w, int border) {
  if (i >= 0 && i < w) return int(i);
  switch (border) {
    case BORDER_EDGE:
      return i < 0 ? 0 : int(w - 1);
    case BORDER_MIRROR: {
      const int64_t p = 2 * w, d = ((i % p) + p) % p;
      return int(std::min(d, p - 1 - d));
    }
    default:  // BORDER_WRAP
      return int(((i % w) + w) % w);
  }
}

// Lays a row of w pixels of `channels` elements out in line with r pixels of
// border on either side, for the horizontal passes that run along the rows:
// under BORDER_CONSTANT each channel takes its border value, under
// BORDER_NONE every border element is `none`, under the other modes the
// border pixels repeat the row's pixels as the mode names them.
template <class T>
void LayOutRow(T* line, const T* in, int w, int channels, int r, int border, const void* borderValue, T none) {
  const int64_t n = int64_t(w) * channels;
  T* mid = line + int64_t(r) * channels;
  std::memcpy(mid, in, size_t(n) * sizeof(T));
  const auto* constant = static_cast<const uint8_t*>(borderValue);
  for (int k = 0; k < 2 * r; ++k) {
    const int64_t i = k < r ? int64_t(k) - r : int64_t(w) + (k - r);
    T* pixel = k < r ? line + int64_t(k) * channels : mid + n + int64_t(k - r) * channels;
    for (int c = 0; c < channels; ++c) {
      if (border == BORDER_CONSTANT)
        std::memcpy(&pixel[c], constant + size_t(c) * sizeof(T), sizeof(T));
      else if (border == BORDER_NONE)
        pixel[c] = none;
      else
        pixel[c] = mid[int64_t(BorderColumn(i, w, border)) * channels + c];
    }
  }
}

// The source a horizontal pass along the rows reads: src itself when dst is
// the same rows or shares no byte with it, else a copy of src made in `copy`
// (which the caller frees), so that no row is overwritten before it is read.
inline int RowPassSource(const BixImg* dst, const BixImg* src, BixImg* copy, const BixImg** from) {
  int overlap = 0;
  int rc = ImgOverlap(&overlap, dst, src);
  if (rc != IMG_OK) return rc;
  *from = src;
  const int apart = OVERLAP_TOP_DOWN | OVERLAP_BOTTOM_UP | OVERLAP_ROWS_APART;
  const bool sameRows = dst->pixels == src->pixels && dst->stride == src->stride;
  if (overlap == apart || sameRows) return IMG_OK;
  if ((rc = ImgCloneLayout(copy, src, 1)) != IMG_OK) return rc;
  if ((rc = ImgCopy(copy, src)) != IMG_OK) return rc;
  *from = copy;
  return IMG_OK;
}

// The checks of the separable driver before it writes anything (see
// SeparablePasses), for the filters that run their passes themselves.
template <class P>
int CheckSeparable(BixImg* dst, const BixImg* src, P px, P py, int border, const void* borderValue) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  if (!(px >= 0) || !(py >= 0)) return IMG_E_ARGUMENT;
  BixImg s{}, d{};
  int rc = ImgViewChannelsAsWidth(&s, src);
  if (rc == IMG_OK) rc = ImgViewChannelsAsWidth(&d, dst);
  if (rc == IMG_OK) rc = CheckPassViews(&d, &s, border, borderValue);
  return rc;
}

// The separable driver. pass(dstView, srcView, param, border, borderValue,
// pick) runs one column pass over one-channel views and returns a BixErr; it
// must accept dstView == srcView. P is the parameter type (a radius, a sigma).
//   1. a negative parameter: IMG_E_ARGUMENT;
//   2. both parameters zero: ImgCopy's result;
//   3. the views, border mode and border value are checked before anything
//      is written;
//   4. vertical pass with py over the per-element views (src into dst);
//   5. horizontal pass with px: the input (dst after a vertical pass, else src)
//      is transposed, a band of rows at a time, into a work image; each
//      channel's rows of it are passed in place, and the work image is
//      transposed back into the band of dst.
// A failure after step 4 leaves the vertical result in dst, except in the
// bands the horizontal pass had already finished.
template <class P, class Pass>
int SeparablePasses(BixImg* dst, const BixImg* src, P px, P py, int border, const void* borderValue,
                    Pass&& pass) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  if (!(px >= 0) || !(py >= 0)) return IMG_E_ARGUMENT;
  if (px == 0 && py == 0) return ImgCopy(dst, src);

  BixImg s{}, d{};
  int rc = ImgViewChannelsAsWidth(&s, src);
  if (rc != IMG_OK) return rc;
  rc = ImgViewChannelsAsWidth(&d, dst);
  if (rc != IMG_OK) return rc;
  rc = CheckPassViews(&d, &s, border, borderValue);
  if (rc != IMG_OK) return rc;
  const int channels = src->channels;

  if (py > 0) {
    rc = pass(&d, &s, py, border, borderValue, BorderPick{0, channels});
    if (rc != IMG_OK) return rc;
  }
  if (px == 0) return IMG_OK;

  // The horizontal window does not reach across rows, so the rows go through
  // the transposition in bands, and the transposed work image stays small
  // enough to be reused warm from the cache band after band.
  const BixImg* input = py > 0 ? &d : &s;
  const int width = input->width, height = input->height;
  const int band = std::max(1, std::min(height, kBandBytes / std::max(1, int(src->depth))));
  BixImg t{};
  rc = ImgCloneLayoutWithSize(&t, input, band, width, 1);
  imgGuard tOwner(t);
  if (rc != IMG_OK) return rc;
  for (int y0 = 0; y0 < height; y0 += band) {
    const int rows = std::min(band, height - y0);
    BixImg in{}, out{}, tb{};
    if ((rc = ImgViewRegion(&in, input, 0, y0, width, rows, 1)) != IMG_OK) return rc;
    if ((rc = ImgViewRegion(&out, &d, 0, y0, width, rows, 1)) != IMG_OK) return rc;
    if ((rc = ImgViewRegion(&tb, &t, 0, 0, rows, width, 1)) != IMG_OK) return rc;
    if ((rc = ImgTranspose(&tb, &in)) != IMG_OK) return rc;
    for (int c = 0; c < channels; ++c) {
      BixImg v{};
      if ((rc = ImgViewRowStep(&v, &tb, c, channels, -1)) != IMG_OK) return rc;
      if ((rc = pass(&v, &v, px, border, borderValue, BorderPick{c, 1})) != IMG_OK) return rc;
    }
    if ((rc = ImgTranspose(&out, &tb)) != IMG_OK) return rc;
  }
  return IMG_OK;
}

}  // namespace bix

#endif  // BIX_FILTER_SEPARABLE_H
