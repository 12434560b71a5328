// The fast (dyadic) Hough transform: the lines of each half of a block are
// computed first and merged pairwise, so a block of n lines over W columns
// costs n * W * ceil(log2 n) combinations instead of n * n * W.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "core/ops_internal.h"
#include "bix_hough.h"
#include "bix_ops.h"
#include "hough_internal.h"

namespace bix {
namespace {

// ---- Combine per element type and operation -----------------------------

template <class T>
struct AddOf {
  static T Apply(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
      // Integer sums wrap modulo the element width.
      using U = std::make_unsigned_t<T>;
      return T(U(U(a) + U(b)));
    } else {
      return a + b;
    }
  }
};

template <class T>
struct MinOf {
  static T Apply(T a, T b) { return a <= b ? a : b; }
};

template <class T>
struct MaxOf {
  static T Apply(T a, T b) { return b <= a ? a : b; }
};

// The integer mean (a + b + 1) / 2, truncated toward zero, is taken in a type
// twice as wide as the element so that it never overflows.
template <class T>
using WideOf =
    std::conditional_t<(sizeof(T) <= 2), int32_t, std::conditional_t<(sizeof(T) == 4), int64_t, __int128>>;

template <class T>
struct MeanOf {
  static T Apply(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
      using Wd = WideOf<T>;
      return T((Wd(a) + Wd(b) + 1) / 2);
    } else {
      return (a + b) * T(0.5);
    }
  }
};

// out[i] = f[i] (+) s[i] over one contiguous run. The images a merge reads
// and writes are distinct, so the pointers never alias.
template <class T, class C>
void CombineRun(T* __restrict out, const T* __restrict f, const T* __restrict s, int64_t n) {
  int64_t i = 0;
#if BIX_HAVE_AVX2_UNITS
  if constexpr (std::is_same_v<C, AddOf<float>> || std::is_same_v<C, AddOf<uint16_t>>) {
    if (n >= 16 && HasAvx2()) i = int64_t(avx2::HoughAddRun(out, f, s, size_t(n)));
  }
#endif
  if constexpr (std::is_floating_point_v<T>) {
    for (; i + 4 <= n; i += 4) {
      out[i] = C::Apply(f[i], s[i]);
      out[i + 1] = C::Apply(f[i + 1], s[i + 1]);
      out[i + 2] = C::Apply(f[i + 2], s[i + 2]);
      out[i + 3] = C::Apply(f[i + 3], s[i + 3]);
    }
  }
  for (; i < n; ++i) out[i] = C::Apply(f[i], s[i]);
}

inline int64_t Mod(int64_t v, int64_t m) {
  const int64_t r = v % m;
  return r < 0 ? r + m : r;
}

// The rows of the two images of a block pass (the block and its work image);
// both have the same layout.
struct Rows {
  uint8_t* pixels;
  int64_t stride;
  template <class T>
  T* Row(int64_t y) const {
    return reinterpret_cast<T*>(pixels + y * stride);
  }
};

// Where the top level of a block's merge puts its lines: line i goes to row
// n - 1 - i when the block is flipped, and every row is rotated right by its
// centring shift, so that the block needs no pass of its own for either.
struct OutputPlan {
  bool flip = false;
  int position = -1;  // the block position whose centring applies; -1: none
  int64_t w = 0, h = 0;
};

template <class T, class C>
class BlockMerger {
 public:
  BlockMerger(int64_t width, int channels, int direction, double shift, OutputPlan plan, int topLevel)
      : w_(width), c_(channels), dir_(direction), shift_(shift), plan_(plan), top_(topLevel) {}

  // Rows r0 ... r0 + n - 1 of a become the lines of that range, from the
  // halves' lines that the level below leaves in b (ping-pong between the
  // block and the work image).
  int MergeRange(const Rows& a, const Rows& b, int64_t r0, int64_t n, int level) const {
    if (level < 1) return IMG_OK;  // the input already sits in a
    if (n < 1) return IMG_E_FAILURE;
    if (n == 1) {
      // Only at level 1: b holds the source row, sheared here when asked.
      CopyRotated(a.Row<T>(r0), b.Row<T>(r0), LeafShear(r0));
      return IMG_OK;
    }
    const int64_t m = n / 2;
    int rc = MergeRange(b, a, r0, m, level - 1);
    if (rc == IMG_OK) rc = MergeRange(b, a, r0 + m, n - m, level - 1);
    if (rc != IMG_OK) return rc;
    const bool leaf = level == 1 && shift_ != 0;
    for (int64_t i = 0; i < n; ++i) {
      // Line i of the range continues line i1 of the first half with line i2
      // of the second half, entering it u columns further on.
      const int64_t i1 = (n - 1 + i * (2 * m - 2)) / (2 * n - 2);
      const int64_t i2 = (n - 1 + i * (2 * (n - m) - 2)) / (2 * n - 2);
      const int64_t u = Mod(dir_ == 0 ? i - i2 : i2 - i, w_);
      const int64_t c1 = leaf ? LeafShear(r0 + i1) : 0;
      const int64_t c2 = leaf ? LeafShear(r0 + m + i2) : 0;
      int64_t row = r0 + i, k = 0;
      if (level == top_) {
        // The top level reads only b, so its rows may land anywhere in a; a
        // right rotation by k reads both halves k columns earlier.
        if (plan_.flip) row = r0 + n - 1 - i;
        if (plan_.position >= 0) k = HoughCentreShift(plan_.position, row, plan_.w, plan_.h);
      }
      MergeRow(a.Row<T>(row), b.Row<T>(r0 + i1), b.Row<T>(r0 + m + i2), Mod(-c1 - k, w_), Mod(u - c2 - k, w_));
    }
    return IMG_OK;
  }

 private:
  // The shear of a source row (kinds 7 and 8), a right shift modulo W.
  int64_t LeafShear(int64_t row) const {
    return shift_ == 0 ? 0 : Mod(RoundHalfAway(shift_ * double(row)), w_);
  }

  // dst[x] = src[(x - c) mod W], as two copies.
  void CopyRotated(T* dst, const T* src, int64_t c) const {
    const size_t pixel = sizeof(T) * size_t(c_);
    std::memcpy(dst + c * c_, src, size_t(w_ - c) * pixel);
    if (c > 0) std::memcpy(dst, src + (w_ - c) * c_, size_t(c) * pixel);
  }

  // out[x] = f[(x + fOff) mod W] (+) s[(x + sOff) mod W], in at most three
  // contiguous runs split where an index wraps.
  void MergeRow(T* out, const T* f, const T* s, int64_t fOff, int64_t sOff) const {
    int64_t x = 0;
    while (x < w_) {
      int64_t len = w_ - x;
      if (w_ - fOff < len) len = w_ - fOff;
      if (w_ - sOff < len) len = w_ - sOff;
      CombineRun<T, C>(out + x * c_, f + fOff * c_, s + sOff * c_, len * c_);
      x += len;
      fOff += len;
      sOff += len;
      if (fOff == w_) fOff = 0;
      if (sOff == w_) sOff = 0;
    }
  }

  int64_t w_;
  int c_;
  int dir_;
  double shift_;
  OutputPlan plan_;
  int top_;
};

int LevelsFor(int64_t height) {
  int levels = 0;
  while ((int64_t(1) << levels) < height) ++levels;
  return levels;
}

Rows RowsOf(const BixImg& img) { return Rows{static_cast<uint8_t*>(img.pixels), img.stride}; }

// Runs the recursion over a whole block for one element type and operation.
int HoughPassOfType(const BixImg& dst, const BixImg& work, int direction, int op, double shift,
                    const OutputPlan& plan) {
  return VisitArithmeticType(ImgTypeOf(&dst), [&](auto zero) -> int {
    using T = decltype(zero);
    auto run = [&](auto combine) -> int {
      using C = decltype(combine);
      const int levels = LevelsFor(dst.height);
      const BlockMerger<T, C> merger(dst.width, dst.channels, direction, shift, plan, levels);
      return merger.MergeRange(RowsOf(dst), RowsOf(work), 0, dst.height, levels);
    };
    switch (op) {
      case OP_MINIMUM:
        return run(MinOf<T>{});
      case OP_MAXIMUM:
        return run(MaxOf<T>{});
      case OP_ADD:
        return run(AddOf<T>{});
      case OP_MEAN:
        return run(MeanOf<T>{});
      default:
        return IMG_E_UNSUPPORTED;
    }
  });
}

// One block from the source. vertical: the source's rows are the block's
// rows; otherwise the block is the transposed source. sense picks the line
// direction: (1, 0) gives position 0 before its flip, (1, 1) position 1,
// (0, 0) position 2 before its flip, (0, 1) position 3. The block's input is
// the source with a zero band beside it (steep lines: right of the image;
// flat lines: below it, which after the transposition is right of it too), so
// that a line wrapping round the cyclic width crosses only zeros outside the
// image; it is written straight into the image the deepest level reads.
int HoughPass(BixImg* dst, const BixImg* src, int op, int vertical, int sense, double shift,
              const OutputPlan& plan, BixImg& sharedWork) {
  if (dst->width < 1 || dst->height < 1) return IMG_E_ARGUMENT;
  const int w = src->width, h = src->height;
  const int inputWidth = vertical ? w : h;
  const bool sameShape = dst->width == w + h && dst->height == (vertical ? h : w);
  if (!sameShape || src->channels != dst->channels || dst->channels < 1) return IMG_E_ARGUMENT;
  if (dst->depth == 0) return IMG_E_UNSUPPORTED;

  // The work image: the top rows of the one the blocks of a call share.
  BixImg work{};
  int rc = ImgViewRegion(&work, &sharedWork, 0, 0, dst->width, dst->height, 1);
  if (rc != IMG_OK) return rc;
  // The deepest level reads its input from the block when the level count is
  // even and from the work image when it is odd.
  BixImg* target = (LevelsFor(dst->height) % 2 == 1) ? &work : dst;
  BixImg image{}, band{};
  rc = ImgViewRegion(&image, target, 0, 0, inputWidth, target->height, 1);
  if (rc == IMG_OK)
    rc = ImgViewRegion(&band, target, inputWidth, 0, target->width - inputWidth, target->height, 1);
  if (rc == IMG_OK) rc = ImgFillZero(&band);
  if (rc != IMG_OK) return rc;
  if (vertical) {
    rc = ImgConvert(&image, src);
  } else if (ImgTypeOf(dst) == ImgTypeOf(src)) {
    rc = ImgTranspose(&image, src);
  } else {
    BixImg converted{};
    rc = ImgCloneLayoutWithType(&converted, src, ImgElementType(ImgTypeOf(dst)), 1);
    imgGuard convertedGuard(converted);
    if (rc == IMG_OK) rc = ImgConvert(&converted, src);
    if (rc == IMG_OK) rc = ImgTranspose(&image, &converted);
  }
  if (rc != IMG_OK) return rc;
  const int direction = vertical ? (sense != 0) : (sense == 0);
  return HoughPassOfType(*dst, work, direction, op, shift, plan);
}

// One block of the layout: the pass, whose top level also flips positions 0
// and 2 (so that row j holds displacement n - 1 - j) and centres the rows.
int RunBlock(BixImg* dst, const BixImg* src, int op, int position, int firstRow, double shift, int centre,
             BixImg& work) {
  const int64_t w = src->width, h = src->height;
  BixImg block{};
  int rc = ImgViewRegion(&block, dst, 0, firstRow, dst->width, int(HoughBlockRows(position, w, h)), 1);
  if (rc != IMG_OK) return rc;
  static const int vertical[4] = {1, 1, 0, 0};
  static const int sense[4] = {0, 1, 0, 1};
  OutputPlan plan;
  plan.flip = position == 0 || position == 2;
  plan.position = centre == 1 ? position : -1;
  plan.w = w;
  plan.h = h;
  return HoughPass(&block, src, op, vertical[position], sense[position], shift, plan, work);
}

}  // namespace
}  // namespace bix

using bix::HoughBlockCount;
using bix::HoughBlockRows;
using bix::HoughStartPosition;

int ImgHoughLayout(BixImg* dst, const BixImg* src, ImgElementType type, int kind, int allocate) {
  if (!src || !dst) return IMG_E_ARGUMENT;
  BixImg typed{};
  int rc = ImgCloneLayoutWithType(&typed, src, type, 0);
  if (rc != IMG_OK) return rc;
  if (kind < 0 || kind > 8) return IMG_E_ARGUMENT;
  const int64_t w = src->width, h = src->height, W = w + h;
  int64_t height = 0;
  const int first = HoughStartPosition(kind);
  for (int b = 0; b < HoughBlockCount(kind); ++b) height += HoughBlockRows(first + b, w, h) - (b > 0);
  if (W > INT32_MAX || height > INT32_MAX) return IMG_E_ARGUMENT;
  return ImgCloneLayoutWithSize(dst, &typed, int(W), int(height), allocate);
}

int ImgHoughTransform(BixImg* dst, const BixImg* src, int kind, int op, int centre) {
  if (!dst || !src || !dst->pixels || !src->pixels) return IMG_E_ARGUMENT;
  if (src->width < 1 || src->height < 1 || src->depth < 0 || src->channels < 1) return IMG_E_ARGUMENT;
  if (src->depth == 0) return IMG_E_UNSUPPORTED;
  if (ImgCheck(src) != 0) return IMG_E_ARGUMENT;
  BixImg layout{};
  int rc = ImgHoughLayout(&layout, src, ImgElementType(ImgTypeOf(dst)), kind, 0);
  if (rc != IMG_OK) return rc;
  if (ImgCompareLayouts(&layout, dst) != 0 || ImgCheck(dst) != 0) return IMG_E_ARGUMENT;
  // Refused before anything is written.
  const int type = ImgTypeOf(dst);
  if (type == TYP_UINT1 || type == TYP_REAL16) return IMG_E_UNSUPPORTED;
  if (op != OP_MINIMUM && op != OP_MAXIMUM && op != OP_ADD && op != OP_MEAN) return IMG_E_UNSUPPORTED;
  if (dst->memorySpace != 0 || src->memorySpace != 0) return IMG_E_UNSUPPORTED;

  const double shift = (kind == 7 || kind == 8) ? 0.5 : 0.0;
  const int first = HoughStartPosition(kind);
  // One work image, as tall as the tallest block, serves every block.
  int workRows = 0;
  for (int b = 0; b < HoughBlockCount(kind); ++b)
    workRows = std::max(workRows, int(HoughBlockRows(first + b, src->width, src->height)));
  BixImg work{};
  rc = ImgCloneLayoutWithSize(&work, dst, dst->width, workRows, 1);
  imgGuard workGuard(work);
  if (rc != IMG_OK) return rc;
  int firstRow = 0;
  for (int b = 0; b < HoughBlockCount(kind); ++b) {
    const int position = first + b;
    rc = bix::RunBlock(dst, src, op, position, firstRow, shift, centre, work);
    if (rc != IMG_OK) break;
    firstRow += int(HoughBlockRows(position, src->width, src->height)) - 1;
  }
  return rc;
}
