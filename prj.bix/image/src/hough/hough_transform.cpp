// The fast (dyadic) Hough transform: the lines of each half of a block are
// computed first and merged pairwise, so a block of n lines over W columns
// costs n * W * ceil(log2 n) combinations instead of n * n * W.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "bix_hough.h"
#include "bix_ops.h"
#include "core/ops_internal.h"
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

// The leading whole vectors of out[i] = f[i] (+) s[i] where the processor
// has packed loops for the pair; answers how many elements they did. The
// loops load both operands of a vector before storing it, so out may be f.
template <class T, class C>
int64_t CombinePacked(T* out, const T* f, const T* s, int64_t n) {
#if BIX_HAVE_AVX2_UNITS
  if constexpr (std::is_same_v<C, AddOf<float>> || std::is_same_v<C, AddOf<uint16_t>>) {
    if (n >= 16 && HasAvx2()) return int64_t(avx2::HoughAddRun(out, f, s, size_t(n)));
  }
#endif
  (void)out, (void)f, (void)s, (void)n;
  return 0;
}

// out[i] = f[i] (+) s[i] over one contiguous run of distinct rows.
template <class T, class C>
void CombineApart(T* __restrict out, const T* __restrict f, const T* __restrict s, int64_t n) {
  int64_t i = CombinePacked<T, C>(out, f, s, n);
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

// f[i] = f[i] (+) s[i]: the first operand's row takes the result.
template <class T, class C>
void CombineInto(T* __restrict f, const T* __restrict s, int64_t n) {
  int64_t i = CombinePacked<T, C>(f, f, s, n);
  for (; i < n; ++i) f[i] = C::Apply(f[i], s[i]);
}

// out[i] = f[i] (+) s[i] over one contiguous run; out is either f itself or
// a row that neither operand shares.
template <class T, class C>
void CombineRun(T* out, const T* f, const T* s, int64_t n) {
  if (out == f)
    CombineInto<T, C>(out, s, n);
  else
    CombineApart<T, C>(out, f, s, n);
}

inline int64_t Mod(int64_t v, int64_t m) {
  const int64_t r = v % m;
  return r < 0 ? r + m : r;
}

// The shear of source row `row` (kinds 7 and 8): a right shift modulo w.
inline int64_t LeafShearOf(double shift, int64_t row, int64_t w) {
  return shift == 0 ? 0 : Mod(RoundHalfAway(shift * double(row)), w);
}

// How the block at a position is made: from the source's rows (vertical) or
// from its transposition, the direction in which a merge enters its second
// half, and whether the top level writes the lines in reverse (positions 0
// and 2, so that row j holds displacement n - 1 - j).
struct BlockGeometry {
  int vertical;
  int direction;
  bool flip;
};

inline BlockGeometry GeometryOf(int position) {
  const int vertical = position < 2, sense = position & 1;
  return BlockGeometry{vertical, vertical ? (sense != 0) : (sense == 0), position == 0 || position == 2};
}

// Where line i of a range of n lines, split into a first half of m lines and
// a second of n - m, comes from: it continues line i1 of the first half with
// line i2 of the second. Both grow by 0 or 1 from one line to the next.
struct Halves {
  int64_t i1, i2;
};

inline Halves HalvesOf(int64_t n, int64_t m, int64_t i) {
  return {(n - 1 + i * (2 * m - 2)) / (2 * n - 2), (n - 1 + i * (2 * (n - m) - 2)) / (2 * n - 2)};
}

// out[x] = f[(x + fOff) mod W] (+) s[(x + sOff) mod W] for x = 0 ... W - 1
// over pixels of c elements, in at most three contiguous runs split where an
// index wraps. out may be f only with fOff = 0.
template <class T, class C>
void MergeRow(T* out, const T* f, const T* s, int64_t w, int c, int64_t fOff, int64_t sOff) {
  int64_t x = 0;
  while (x < w) {
    int64_t len = w - x;
    if (w - fOff < len) len = w - fOff;
    if (w - sOff < len) len = w - sOff;
    CombineRun<T, C>(out + x * c, f + fOff * c, s + sOff * c, len * c);
    x += len;
    fOff += len;
    sOff += len;
    if (fOff == w) fOff = 0;
    if (sOff == w) sOff = 0;
  }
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
      const auto [i1, i2] = HalvesOf(n, m, i);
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
      MergeRow<T, C>(a.Row<T>(row), b.Row<T>(r0 + i1), b.Row<T>(r0 + m + i2), w_, c_, Mod(-c1 - k, w_),
                     Mod(u - c2 - k, w_));
    }
    return IMG_OK;
  }

 private:
  // The shear of a source row (kinds 7 and 8), a right shift modulo W.
  int64_t LeafShear(int64_t row) const { return LeafShearOf(shift_, row, w_); }

  // dst[x] = src[(x - c) mod W], as two copies.
  void CopyRotated(T* dst, const T* src, int64_t c) const {
    const size_t pixel = sizeof(T) * size_t(c_);
    std::memcpy(dst + c * c_, src, size_t(w_ - c) * pixel);
    if (c > 0) std::memcpy(dst, src + (w_ - c) * c_, size_t(c) * pixel);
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

// Calls run(T{}, C{}) with the element type T of `type` and the combine C
// of `op`.
template <class F>
int VisitCombine(int type, int op, F&& run) {
  return VisitArithmeticType(type, [&](auto zero) -> int {
    using T = decltype(zero);
    switch (op) {
      case OP_MINIMUM:
        return run(zero, MinOf<T>{});
      case OP_MAXIMUM:
        return run(zero, MaxOf<T>{});
      case OP_ADD:
        return run(zero, AddOf<T>{});
      case OP_MEAN:
        return run(zero, MeanOf<T>{});
      default:
        return IMG_E_UNSUPPORTED;
    }
  });
}

// Runs the recursion over a whole block for one element type and operation.
int HoughPassOfType(const BixImg& dst, const BixImg& work, int direction, int op, double shift,
                    const OutputPlan& plan) {
  return VisitCombine(ImgTypeOf(&dst), op, [&](auto zero, auto combine) -> int {
    using T = decltype(zero);
    using C = decltype(combine);
    const int levels = LevelsFor(dst.height);
    const BlockMerger<T, C> merger(dst.width, dst.channels, direction, shift, plan, levels);
    return merger.MergeRange(RowsOf(dst), RowsOf(work), 0, dst.height, levels);
  });
}

// A block's input in target (the block's rows, W wide): the source (steep
// lines) or the transposed source (flat lines) converted into target's type,
// with the zero band right of it.
int FillInput(BixImg* target, const BixImg* src, int vertical) {
  const int inputWidth = vertical ? src->width : src->height;
  BixImg image{}, band{};
  int rc = ImgViewRegion(&image, target, 0, 0, inputWidth, target->height, 1);
  if (rc == IMG_OK)
    rc = ImgViewRegion(&band, target, inputWidth, 0, target->width - inputWidth, target->height, 1);
  if (rc == IMG_OK) rc = ImgFillZero(&band);
  if (rc != IMG_OK) return rc;
  if (vertical) return ImgConvert(&image, src);
  if (ImgTypeOf(target) == ImgTypeOf(src)) return ImgTranspose(&image, src);
  BixImg converted{};
  rc = ImgCloneLayoutWithType(&converted, src, ImgElementType(ImgTypeOf(target)), 1);
  imgGuard convertedGuard(converted);
  if (rc == IMG_OK) rc = ImgConvert(&converted, src);
  if (rc == IMG_OK) rc = ImgTranspose(&image, &converted);
  return rc;
}

// One block from the source, made as g says. The block's input is
// the source with a zero band beside it (steep lines: right of the image;
// flat lines: below it, which after the transposition is right of it too), so
// that a line wrapping round the cyclic width crosses only zeros outside the
// image; it is written straight into the image the deepest level reads.
int HoughPass(BixImg* dst, const BixImg* src, int op, const BlockGeometry& g, double shift,
              const OutputPlan& plan, BixImg& sharedWork) {
  if (dst->width < 1 || dst->height < 1) return IMG_E_ARGUMENT;
  const int w = src->width, h = src->height;
  const bool sameShape = dst->width == w + h && dst->height == (g.vertical ? h : w);
  if (!sameShape || src->channels != dst->channels || dst->channels < 1) return IMG_E_ARGUMENT;
  if (dst->depth == 0) return IMG_E_UNSUPPORTED;

  // The work image: the top rows of the one the blocks of a call share.
  BixImg work{};
  int rc = ImgViewRegion(&work, &sharedWork, 0, 0, dst->width, dst->height, 1);
  if (rc != IMG_OK) return rc;
  // The deepest level reads its input from the block when the level count is
  // even and from the work image when it is odd.
  BixImg* target = (LevelsFor(dst->height) % 2 == 1) ? &work : dst;
  if ((rc = FillInput(target, src, g.vertical)) != IMG_OK) return rc;
  return HoughPassOfType(*dst, work, g.direction, op, shift, plan);
}

// One block of the layout: the pass, whose top level also flips positions 0
// and 2 (so that row j holds displacement n - 1 - j) and centres the rows.
int RunBlock(BixImg* dst, const BixImg* src, int op, int position, int firstRow, double shift, int centre,
             BixImg& work) {
  const int64_t w = src->width, h = src->height;
  BixImg block{};
  int rc = ImgViewRegion(&block, dst, 0, firstRow, dst->width, int(HoughBlockRows(position, w, h)), 1);
  if (rc != IMG_OK) return rc;
  const BlockGeometry g = GeometryOf(position);
  OutputPlan plan;
  plan.flip = g.flip;
  plan.position = centre == 1 ? position : -1;
  plan.w = w;
  plan.h = h;
  return HoughPass(&block, src, op, g, shift, plan, work);
}

// ---- In place: every merge inside one buffer of rows -----------------------
//
// A merge of a range of n lines reads, for its line i, line i1 of the first
// half and line i2 of the second (HalvesOf), both growing with i. Walking i
// upwards, a first-half line is dead once i1 has moved past it and a
// second-half line once i2 has: line i is written over its own first-half
// line when that one is not read again (the merge reads the first operand at
// the column it writes), otherwise into a spare row, and a second-half line
// that is not read again becomes a spare row. Lines so move between rows, and
// a table keeps which row holds which line. Every element is the same
// combination of the same two values as in the block-and-work-image merge.

// The spare rows a range of n lines takes at most while it and its halves
// merge: the peak of rows taken for lines whose first-half line is still
// needed, less the second-half lines given back before. known remembers the
// sizes already counted (a recursion has at most two sizes per level).
int64_t SpareRowsFor(int64_t n, std::vector<std::pair<int64_t, int64_t>>& known) {
  if (n < 2) return 0;
  for (const auto& k : known)
    if (k.first == n) return k.second;
  const int64_t m = n / 2;
  int64_t most = std::max(SpareRowsFor(m, known), SpareRowsFor(n - m, known));
  int64_t taken = 0;
  for (int64_t i = 0; i < n; ++i) {
    const Halves at = HalvesOf(n, m, i);
    const Halves next = i + 1 < n ? HalvesOf(n, m, i + 1) : Halves{-1, -1};
    if (next.i1 == at.i1) most = std::max(most, ++taken);
    if (next.i2 != at.i2) --taken;
  }
  known.emplace_back(n, most);
  return most;
}

template <class T, class C>
class InPlaceMerger {
 public:
  // line[j]: the buffer row that holds line j of the range j lies in (at the
  // start, the block's input rows); spare: the rows free to take.
  InPlaceMerger(const BixImg& buffer, int direction, std::vector<int32_t>& line, std::vector<int32_t>& spare)
      : rows_(RowsOf(buffer)),
        w_(buffer.width),
        c_(buffer.channels),
        dir_(direction),
        line_(line),
        spare_(spare),
        merged_(line.size()) {}

  // The lines of rows r0 ... r0 + n - 1 of the block; line_ then says where
  // each of them is.
  int MergeRange(int64_t r0, int64_t n) {
    if (n < 2) return IMG_OK;  // a single row is its own line
    const int64_t m = n / 2;
    int rc = MergeRange(r0, m);
    if (rc == IMG_OK) rc = MergeRange(r0 + m, n - m);
    if (rc != IMG_OK) return rc;
    for (int64_t i = 0; i < n; ++i) {
      const Halves at = HalvesOf(n, m, i);
      const Halves next = i + 1 < n ? HalvesOf(n, m, i + 1) : Halves{-1, -1};
      const int64_t u = Mod(dir_ == 0 ? i - at.i2 : at.i2 - i, w_);
      const int32_t f = line_[size_t(r0 + at.i1)], s = line_[size_t(r0 + m + at.i2)];
      int32_t out = f;
      if (next.i1 == at.i1) {
        if (spare_.empty()) return IMG_E_FAILURE;  // cannot happen: SpareRowsFor counted them
        out = spare_.back();
        spare_.pop_back();
      }
      MergeRow<T, C>(rows_.Row<T>(out), rows_.Row<T>(f), rows_.Row<T>(s), w_, c_, 0, u);
      merged_[size_t(i)] = out;
      if (next.i2 != at.i2) spare_.push_back(s);
    }
    std::copy(merged_.begin(), merged_.begin() + n, line_.begin() + r0);
    return IMG_OK;
  }

 private:
  Rows rows_;
  int64_t w_;
  int c_;
  int dir_;
  std::vector<int32_t>& line_;
  std::vector<int32_t>& spare_;
  std::vector<int32_t> merged_;  // the rows of the range's new lines
};

// FillInput for a one-channel 8-bit source whose value v enters as table[v]
// (target's type) instead of being converted.
template <class T>
void FillInputThroughTable(const BixImg& target, const BixImg& src, const T* table, int vertical) {
  const int w = src.width, h = src.height;
  const int64_t W = target.width;
  const Rows out = RowsOf(target);
  auto in = [&](int y) { return static_cast<const uint8_t*>(src.pixels) + ptrdiff_t(y) * src.stride; };
  if (vertical) {
    for (int y = 0; y < h; ++y) {
      T* o = out.Row<T>(y);
      const uint8_t* p = in(y);
      for (int x = 0; x < w; ++x) o[x] = table[p[x]];
      std::fill(o + w, o + W, T(0));
    }
    return;
  }
  // Tiles of 16 x 16 source values, transposed in a small buffer so that each
  // block row is written sixteen values at a time.
  constexpr int kTile = 16;
  T tile[kTile][kTile];
  for (int x0 = 0; x0 < w; x0 += kTile) {
    const int gx = std::min(kTile, w - x0);
    for (int y0 = 0; y0 < h; y0 += kTile) {
      const int gy = std::min(kTile, h - y0);
      for (int j = 0; j < gy; ++j) {
        const uint8_t* p = in(y0 + j) + x0;
        for (int k = 0; k < gx; ++k) tile[k][j] = table[p[k]];
      }
      for (int k = 0; k < gx; ++k) std::copy(tile[k], tile[k] + gy, out.Row<T>(x0 + k) + y0);
    }
    for (int k = 0; k < gx; ++k) std::fill(out.Row<T>(x0 + k) + h, out.Row<T>(x0 + k) + W, T(0));
  }
}

// Row j of a block's input rotated right by RoundHalfAway(shift * j) mod W
// pixels: the shear the merge's first level applies to its source rows.
void ShearInput(const BixImg& input, double shift) {
  const Rows rows = RowsOf(input);
  const int64_t pixel = ImgLineBytes(&input) / input.width;
  for (int64_t j = 0; j < input.height; ++j) {
    const int64_t c = LeafShearOf(shift, j, input.width);
    uint8_t* row = rows.Row<uint8_t>(j);
    std::rotate(row, row + (input.width - c) * pixel, row + input.width * pixel);
  }
}

// One block of the layout, merged in place: its input in buffer rows first
// ... first + n - 1, then Hough rows firstRow ... firstRow + n - 1 get their
// buffer rows (in reverse for positions 0 and 2) and centring shifts.
int RunBlockInPlace(const BixImg& buffer, int64_t first, const BixImg* src, const BixImg* table, int op,
                    int position, int64_t firstRow, double shift, int centre, int32_t* order, int32_t* shifts,
                    std::vector<int32_t>& spare) {
  const int64_t w = src->width, h = src->height, n = HoughBlockRows(position, w, h);
  const BlockGeometry g = GeometryOf(position);
  BixImg input{};
  int rc = ImgViewRegion(&input, &buffer, 0, int(first), buffer.width, int(n), 1);
  if (rc != IMG_OK) return rc;
  if (table) {
    rc = VisitArithmeticType(ImgTypeOf(&buffer), [&](auto zero) -> int {
      using T = decltype(zero);
      FillInputThroughTable<T>(input, *src, static_cast<const T*>(table->pixels), g.vertical);
      return IMG_OK;
    });
  } else {
    rc = FillInput(&input, src, g.vertical);
  }
  if (rc != IMG_OK) return rc;
  if (shift != 0) ShearInput(input, shift);

  std::vector<int32_t> line(static_cast<size_t>(n));
  for (int64_t j = 0; j < n; ++j) line[size_t(j)] = int32_t(first + j);
  rc = VisitCombine(ImgTypeOf(&buffer), op, [&](auto zero, auto combine) -> int {
    InPlaceMerger<decltype(zero), decltype(combine)> merger(buffer, g.direction, line, spare);
    return merger.MergeRange(0, n);
  });
  if (rc != IMG_OK) return rc;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t row = g.flip ? n - 1 - i : i;
    order[firstRow + row] = line[size_t(i)];
    // A block of one row is never centred (its shift would be 0 anyway).
    shifts[firstRow + row] = centre == 1 && n > 1 ? int32_t(HoughCentreShift(position, row, w, h)) : 0;
  }
  return IMG_OK;
}

// The refusals of a source that ImgHoughTransform and ImgHoughTransformRows
// share.
int CheckSource(const BixImg* src) {
  if (!src->pixels || src->width < 1 || src->height < 1 || src->depth < 0 || src->channels < 1)
    return IMG_E_ARGUMENT;
  if (src->depth == 0) return IMG_E_UNSUPPORTED;
  return ImgCheck(src) != 0 ? IMG_E_ARGUMENT : IMG_OK;
}

// The Hough types and operations the merge has, and memory it can reach.
int CheckCombine(int type, int op, const BixImg* src) {
  if (type == TYP_UINT1 || type == TYP_REAL16) return IMG_E_UNSUPPORTED;
  if (op != OP_MINIMUM && op != OP_MAXIMUM && op != OP_ADD && op != OP_MEAN) return IMG_E_UNSUPPORTED;
  return src->memorySpace != 0 ? IMG_E_UNSUPPORTED : IMG_OK;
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
  if (!dst || !src || !dst->pixels) return IMG_E_ARGUMENT;
  int rc = bix::CheckSource(src);
  if (rc != IMG_OK) return rc;
  BixImg layout{};
  if ((rc = ImgHoughLayout(&layout, src, ImgElementType(ImgTypeOf(dst)), kind, 0)) != IMG_OK) return rc;
  if (ImgCompareLayouts(&layout, dst) != 0 || ImgCheck(dst) != 0) return IMG_E_ARGUMENT;
  // Refused before anything is written.
  if ((rc = bix::CheckCombine(ImgTypeOf(dst), op, src)) != IMG_OK) return rc;
  if (dst->memorySpace != 0) return IMG_E_UNSUPPORTED;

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

int ImgHoughTransformRows(BixImg* rows, int32_t* order, int32_t* shifts, const BixImg* src,
                          const BixImg* table, ImgElementType type, int kind, int op, int centre) {
  if (!rows || !order || !shifts || !src) return IMG_E_ARGUMENT;
  int rc = bix::CheckSource(src);
  BixImg layout{};
  if (rc == IMG_OK) rc = ImgHoughLayout(&layout, src, type, kind, 0);
  if (rc == IMG_OK) rc = bix::CheckCombine(type, op, src);
  if (rc != IMG_OK) return rc;
  if (table &&
      (ImgTypeOf(src) != TYP_UINT8 || src->channels != 1 || !table->pixels || ImgTypeOf(table) != type ||
       table->channels != 1 || table->width != 256 || table->height != 1 || table->memorySpace != 0))
    return IMG_E_ARGUMENT;

  // The blocks' inputs one after the other, then the spare rows the largest
  // block needs.
  const int first = HoughStartPosition(kind);
  int64_t inputs = 0, spare = 0;
  std::vector<std::pair<int64_t, int64_t>> known;
  for (int b = 0; b < HoughBlockCount(kind); ++b) {
    const int64_t n = HoughBlockRows(first + b, src->width, src->height);
    inputs += n;
    spare = std::max(spare, bix::SpareRowsFor(n, known));
  }
  if (inputs + spare > INT32_MAX) return IMG_E_ARGUMENT;
  if ((rc = ImgCloneLayoutWithSize(rows, &layout, layout.width, int(inputs + spare), 1)) != IMG_OK) return rc;
  std::vector<int32_t> spareRows;
  for (int64_t r = inputs + spare - 1; r >= inputs; --r) spareRows.push_back(int32_t(r));

  const double shift = (kind == 7 || kind == 8) ? 0.5 : 0.0;
  int64_t input = 0, firstRow = 0;
  for (int b = 0; b < HoughBlockCount(kind) && rc == IMG_OK; ++b) {
    const int position = first + b;
    rc = bix::RunBlockInPlace(*rows, input, src, table, op, position, firstRow, shift, centre, order, shifts,
                              spareRows);
    const int64_t n = HoughBlockRows(position, src->width, src->height);
    input += n;
    firstRow += n - 1;
  }
  if (rc != IMG_OK) ImgFree(rows);
  return rc;
}
