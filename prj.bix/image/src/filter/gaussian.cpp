// Gaussian blur and difference of Gaussians on the separable pass frame.
// Each one-dimensional pass convolves with 2r + 1 sampled, normalised weights
// (r = max(1, trunc(3 sigma + 0.5))). The sums are kept in float (double for
// the 64-bit types): source elements are converted to that precision as they
// are multiplied, and every product is added to a running row of sums.
// Integer results are rounded (unsigned half up, signed half away from zero)
// and saturated to the type's range.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "core/cpu_features.h"
#include "core/ops_internal.h"
#include "bix_arith.h"
#include "bix_filter.h"
#include "filter/gaussian_avx2.h"
#include "gaussian_internal.h"
#include "separable.h"

using namespace bix;

namespace {

// One tap over a row: sums[j] = weight * in[j] (first) or sums[j] += weight *
// in[j], in the working precision.
template <class T, class W>
void TapRow(W* __restrict sums, const T* __restrict in, W weight, int64_t n, bool first) {
  if (first) {
    for (int64_t j = 0; j < n; ++j) sums[j] = weight * W(in[j]);
  } else {
    for (int64_t j = 0; j < n; ++j) sums[j] += weight * W(in[j]);
  }
}

// out[j] = the element of T for the mean sums[j] / weightSum.
template <class T, class W>
void StoreRow(T* __restrict out, const W* __restrict sums, W weightSum, int64_t n) {
  for (int64_t j = 0; j < n; ++j) out[j] = StoreMean<T>(sums[j] / weightSum);
}

// The weighted sums of count taps over n elements, as TapRow tap after tap
// (and StoreRow for the types with an accumulator row) would form them: out
// gets the sums (REAL32) or the stored means (8-bit, of weightSum). The AVX2
// loops do the elements they can with the sums in registers; the rest go tap
// by tap through sums (out itself for REAL32, else acc).
template <class T, class W>
void SumTapRows(T* __restrict out, W* acc, const T* const* taps, const W* weights, int count, W weightSum,
                int64_t n) {
  constexpr bool direct = std::is_same_v<T, float>;
  int64_t j = 0;
#if BIX_HAVE_AVX2_UNITS
  if constexpr (std::is_same_v<W, float> && std::is_same_v<T, uint8_t>) {
    if (HasAvx2()) j = avx2::GaussianSumBytes(out, taps, weights, count, weightSum, n);
  } else if constexpr (std::is_same_v<W, float> && std::is_same_v<T, float>) {
    if (HasAvx2()) j = avx2::GaussianSumFloats(out, taps, weights, count, n);
  }
#endif
  if (j == n) return;
  W* sums = direct ? reinterpret_cast<W*>(out) : acc;
  for (int k = 0; k < count; ++k) TapRow<T, W>(sums + j, taps[k] + j, weights[k], n - j, k == 0);
  if constexpr (!direct) StoreRow<T, W>(out + j, sums + j, weightSum, n - j);
}

// Room for the taps of a window: on the stack for the usual radii, else on
// the heap (null when it cannot be had).
template <class P>
class TapArray {
 public:
  explicit TapArray(int n) : heap_(n > kInline ? NewArray<P>(n) : nullptr), p_(n > kInline ? heap_.get() : inline_) {}
  P& operator[](int i) { return p_[i]; }
  P* data() { return p_; }

 private:
  static constexpr int kInline = 33;
  P inline_[kInline];
  std::unique_ptr<P[]> heap_;
  P* p_;
};

// The line kernel. S holds h + 2r source entries (entry i stands for row
// i - r; null where the border mode supplies no row), D the destination rows
// 0 .. h - 1, acc one row of w sums. Output row y is the weighted mean of the
// non-null rows among entries y .. y + 2r. REAL32 sums straight into the
// destination row; the other types sum in acc and store converted. D must
// not address rows of S.
template <class T, class W>
int GaussianWeightedRows(T* const* D, const T* const* S, W* acc, const W* weights, int w, int h, int r) {
  if (!D || !S || !weights || r < 0 || w < 0 || h < 0) return IMG_E_ARGUMENT;
  constexpr bool direct = std::is_same_v<T, float>;
  if (!direct && !acc) return IMG_E_ARGUMENT;
  // The rows present in a window and their weights, in window order.
  TapArray<const T*> taps(2 * r + 1);
  TapArray<W> tapWeights(2 * r + 1);
  if (!taps.data() || !tapWeights.data()) return IMG_E_ALLOC;
  for (int y = 0; y < h; ++y) {
    T* out = D[y];
    if (!out) return IMG_E_ARGUMENT;
    W weightSum = 0;
    int count = 0;
    for (int k = 0; k <= 2 * r; ++k) {
      const T* in = S[y + k];
      if (!in) continue;
      taps[count] = in;
      tapWeights[count++] = weights[k];
      weightSum += weights[k];
    }
    if (count == 0) return IMG_E_ARGUMENT;  // no row at all: cannot happen for y inside the image
    SumTapRows<T, W>(out, acc, taps.data(), tapWeights.data(), count, weightSum, w);
    if constexpr (direct) {
      if (count <= 2 * r) {
        W* sums = reinterpret_cast<W*>(out);
        for (int j = 0; j < w; ++j) sums[j] /= weightSum;
      }
    }
  }
  return IMG_OK;
}

// One column pass with standard deviation sigma over one-channel views.
// dstView may be srcView. Then, on views taller than 3r + 1 rows, the rows
// the border mode takes from the image for the entries outside it are copied
// first (WRAP and MIRROR read rows of the far end), the results go through a
// ring of r + 1 rows, and row y is written back once no later window reads it
// (after output row y + r). Shorter views are copied whole and filtered from
// the copy. The arrays and rows come from `work`, shared by the passes of a
// call.
template <class T>
int GaussianColumnPass(BixImg* dstView, const BixImg* srcView, double sigma, int border,
                       const void* borderValue, BorderPick pick, PassWork* work) {
  using W = WeightOf<T>;
  int rc = CheckPassViews(dstView, srcView, border, borderValue);
  if (rc != IMG_OK) return rc;
  if (!(sigma > 0)) return IMG_E_ARGUMENT;
  const int r = GaussianRadius(sigma);
  if (r < 0) return IMG_E_ARGUMENT;
  const int w = srcView->width, h = srcView->height;
  const int64_t entries = int64_t(h) + 2 * int64_t(r);
  if (entries > INT32_MAX / 2) return IMG_E_ARGUMENT;
  const bool inPlace = dstView->pixels == srcView->pixels;
  const bool ringWay = inPlace && int64_t(3) * r + 1 < h;
  const bool wholeCopy = inPlace && !ringWay;
  const int ring = r + 1;
  const size_t rowBytes = (size_t(w) * sizeof(T) + 63) / 64 * 64;

  work->Start();
  const size_t srcAt = work->Reserve(size_t(entries) * sizeof(T*));
  const size_t dstAt = work->Reserve(size_t(h) * sizeof(T*));
  const size_t constantAt = work->Reserve(size_t(w) * sizeof(T));
  const size_t weightsAt = work->Reserve(size_t(2 * r + 1) * sizeof(W));
  const size_t accAt = work->Reserve(std::is_same_v<T, float> ? 0 : size_t(w) * sizeof(W));
  const size_t ringAt = work->Reserve(ringWay ? size_t(ring) * rowBytes : 0);
  const size_t stashAt = work->Reserve(ringWay     ? size_t(2 * r) * rowBytes
                                       : wholeCopy ? size_t(h) * rowBytes
                                                   : 0);
  if (!work->Commit()) return IMG_E_ALLOC;
  const T** src = work->At<const T*>(srcAt);
  T** dst = work->At<T*>(dstAt);
  T* constantRow = work->At<T>(constantAt);
  W* weights = work->At<W>(weightsAt);
  W* acc = std::is_same_v<T, float> ? nullptr : work->At<W>(accAt);
  auto stashRow = [&](int k) {
    return reinterpret_cast<T*>(work->At<uint8_t>(stashAt) + size_t(k) * rowBytes);
  };
  auto viewRow = [dstView](int y) {
    return static_cast<T*>(ImgRowPointer(dstView, y, BORDER_NONE, nullptr));
  };

  if (border == BORDER_CONSTANT) FillConstantRow(constantRow, w, borderValue, pick);
  if ((rc = GaussianWeights(weights, sigma, r)) != IMG_OK) return rc;
  if (wholeCopy) {
    // Filter from a copy of the view, straight into the view.
    BixImg copy = *srcView;
    copy.pixels = stashRow(0);
    copy.stride = int32_t(rowBytes);
    for (int y = 0; y < h; ++y) {
      std::memcpy(stashRow(y), ImgRowPointer(srcView, y, BORDER_NONE, nullptr), size_t(w) * sizeof(T));
    }
    if ((rc = SourceRowEntries(src, &copy, r, border, constantRow)) != IMG_OK) return rc;
  } else {
    if ((rc = SourceRowEntries(src, srcView, r, border, constantRow)) != IMG_OK) return rc;
  }
  if (!ringWay) {
    for (int y = 0; y < h; ++y) dst[y] = viewRow(y);
    return GaussianWeightedRows<T, W>(dst, src, acc, weights, w, h, r);
  }

  // In place through the ring: the border entries that name image rows get
  // copies of those rows, the image rows are read in order.
  for (int k = 0; k < 2 * r; ++k) {
    const int i = k < r ? k : h + k;
    if (!src[i] || src[i] == constantRow) continue;
    std::memcpy(stashRow(k), src[i], size_t(w) * sizeof(T));
    src[i] = stashRow(k);
  }
  auto slot = [&](int y) {
    return reinterpret_cast<T*>(work->At<uint8_t>(ringAt) + size_t(y % ring) * rowBytes);
  };
  for (int y = 0; y < h; ++y) {
    T* out = slot(y);
    if ((rc = GaussianWeightedRows<T, W>(&out, src + y, acc, weights, w, 1, r)) != IMG_OK) return rc;
    if (y >= r) std::memcpy(viewRow(y - r), slot(y - r), size_t(w) * sizeof(T));
  }
  for (int y = std::max(0, h - r); y < h; ++y) std::memcpy(viewRow(y), slot(y), size_t(w) * sizeof(T));
  return IMG_OK;
}

// The horizontal pass along the rows themselves, for the border modes that
// supply a value for every column outside the row (all but BORDER_NONE).
// Each row is first laid out with r pixels of border on either side; then
// every element sums its 2r + 1 neighbours of its own channel in the order
// the column pass sums rows (weight 0 first, each product rounded to the
// working precision and added), so the result is the column pass's over the
// transposed image, bit for bit, without the transpositions. dst may be src.
template <class T>
int GaussianRowPass(BixImg* dst, const BixImg* src, double sigma, int border, const void* borderValue) {
  using W = WeightOf<T>;
  const int r = GaussianRadius(sigma);
  if (r < 0) return IMG_E_ARGUMENT;
  const int w = src->width, channels = src->channels;
  const int64_t n = int64_t(w) * channels, padded = (int64_t(w) + 2 * r) * channels;
  if (padded > INT32_MAX) return IMG_E_ARGUMENT;
  std::unique_ptr<T[]> line = NewArray<T>(padded);
  std::unique_ptr<W[]> weights = NewArray<W>(2 * r + 1);
  std::unique_ptr<W[]> acc = NewArray<W>(std::is_same_v<T, float> ? 0 : n);
  if (!line || !weights || !acc) return IMG_E_ALLOC;
  int rc = GaussianWeights(weights.get(), sigma, r);
  if (rc != IMG_OK) return rc;
  W weightSum = 0;
  for (int k = 0; k <= 2 * r; ++k) weightSum += weights[k];
  // Tap k reads the laid-out row k pixels on.
  TapArray<const T*> taps(2 * r + 1);
  if (!taps.data()) return IMG_E_ALLOC;
  for (int k = 0; k <= 2 * r; ++k) taps[k] = line.get() + int64_t(k) * channels;
  BixImg copy{};
  BixImgGuard copyOwner(&copy);
  const BixImg* from = nullptr;
  if (int rc = RowPassSource(dst, src, &copy, &from); rc != IMG_OK) return rc;
  for (int y = 0; y < src->height; ++y) {
    const T* in = static_cast<const T*>(ImgRowPointer(from, y, BORDER_NONE, nullptr));
    T* out = static_cast<T*>(ImgRowPointer(dst, y, BORDER_NONE, nullptr));
    if (!in || !out) return IMG_E_ARGUMENT;
    LayOutRow<T>(line.get(), in, w, channels, r, border, borderValue, T(0));
    SumTapRows<T, W>(out, acc.get(), taps.data(), weights.get(), 2 * r + 1, weightSum, n);
  }
  return IMG_OK;
}

template <class T>
int GaussianBlurTyped(BixImg* dst, const BixImg* src, double sigmaX, double sigmaY, int border,
                      const void* borderValue) {
  PassWork work;
  auto columnPass = [&work](BixImg* dv, const BixImg* sv, double sigma, int mode, const void* value,
                            BorderPick pick) { return GaussianColumnPass<T>(dv, sv, sigma, mode, value, pick, &work); };
  // Under BORDER_NONE the columns outside a row are missing and each window
  // is weighted anew, which the transposed column pass does.
  if (!(sigmaX > 0) || !(sigmaY >= 0) || border == BORDER_NONE)
    return SeparablePasses(dst, src, sigmaX, sigmaY, border, borderValue, columnPass);
  int rc = CheckSeparable(dst, src, sigmaX, sigmaY, border, borderValue);
  if (rc != IMG_OK) return rc;
  if (GaussianRadius(sigmaX) < 0) return IMG_E_ARGUMENT;
  if (sigmaY > 0) {
    rc = SeparablePasses(dst, src, 0.0, sigmaY, border, borderValue, columnPass);
    if (rc != IMG_OK) return rc;
  }
  return GaussianRowPass<T>(dst, sigmaY > 0 ? dst : src, sigmaX, border, borderValue);
}

}  // namespace

extern "C" {

int ImgGaussianBlur(BixImg* dst, const BixImg* src, double sigmaX, double sigmaY, ImgBorderMode border,
                    const void* borderValue) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  const int type = ImgTypeOf(src);
  if (type < 0 || ImgTypeOf(dst) != type) return IMG_E_ARGUMENT;
  return VisitArithmeticType(type, [&](auto zero) {
    using T = decltype(zero);
    return GaussianBlurTyped<T>(dst, src, sigmaX, sigmaY, border, borderValue);
  });
}

int ImgDifferenceOfGaussians(BixImg* dst, const BixImg* src, double sigma1, double sigma2,
                             ImgBorderMode border, const void* borderValue) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  const int type = ImgTypeOf(src);
  if (type < 0 || ImgTypeOf(dst) != type) return IMG_E_ARGUMENT;
  // Refuse what the blurs would refuse before allocating two page-sized
  // work images for them.
  if (type == TYP_UINT1 || type == TYP_REAL16) return IMG_E_UNSUPPORTED;
  if (!(sigma1 >= 0) || !(sigma2 >= 0)) return IMG_E_ARGUMENT;
  if (ImgCompareLayouts(dst, src) != 0) return IMG_E_ARGUMENT;

  BixImg a{}, b{};
  int rc = ImgCloneLayout(&a, src, 1);
  imgGuard aOwner(a);
  if (rc != IMG_OK) return rc;
  rc = ImgCloneLayout(&b, src, 1);
  imgGuard bOwner(b);
  if (rc != IMG_OK) return rc;
  if ((rc = ImgGaussianBlur(&a, src, sigma1, sigma1, border, borderValue)) != IMG_OK) return rc;
  if ((rc = ImgGaussianBlur(&b, src, sigma2, sigma2, border, borderValue)) != IMG_OK) return rc;
  rc = ImgBinaryOp(dst, &a, &b, OP_SUB);
  return rc < 0 ? rc : IMG_OK;
}

}  // extern "C"
