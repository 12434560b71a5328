// Skew detection: every row of a fast Hough transform of the page (the lines
// that run mostly across it, one row per slope) is the page's projection
// profile along one family of parallel lines. Text lines against the gaps
// between them give the sharpest profile at the text's own slope.
#include "skew_detector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "bix_arith.h"
#include "bix_hough.h"
#include "bix_ops.h"
#include "bixrectxt.h"

namespace bixrectxt {

namespace {
// Profile values at or above this mark the part of the row that is scored.
constexpr int kProfilePeak = 200;
// A rise larger than this adds itself rather than its square: the onsets of
// text lines must not swamp the falls behind them.
constexpr int kLargeRise = 8;
// A dip of the winning profile this deep (of 255 levels) is a line of text
// or a rule, not dust or grain.
constexpr int kLineDipDepth = 24;

// Most of a Hough row lies off the page or across its margins, below
// kProfilePeak: the two searches for the scored part look at sixteen values
// at a time where the processor can.
#ifdef __SSE2__
// Bit i set where v[i] >= kProfilePeak.
inline int PeakBits(const uint8_t* v) {
  const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
  const __m128i peak = _mm_set1_epi8(static_cast<char>(kProfilePeak));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(values, peak), values));
}
#endif

// The first index of p[0 .. length - 1] holding at least kProfilePeak, or length.
int FirstPeak(const uint8_t* p, int length) {
  int i = 0;
#ifdef __SSE2__
  for (; i + 16 <= length; i += 16)
    if (const int bits = PeakBits(p + i)) return i + __builtin_ctz(unsigned(bits));
#endif
  while (i < length && p[i] < kProfilePeak) ++i;
  return i;
}

// The last index of p[first .. length - 1] holding at least kProfilePeak;
// first when there is none after it.
int LastPeak(const uint8_t* p, int first, int length) {
  int end = length;  // every index from end on is below the peak
#ifdef __SSE2__
  for (; end - 16 > first; end -= 16)
    if (const int bits = PeakBits(p + end - 16)) return end - 16 + (31 - __builtin_clz(unsigned(bits)));
#endif
  int last = end - 1;
  while (last > first && p[last] < kProfilePeak) --last;
  return last;
}

}  // namespace

// A non-zero flag asks for a scoring mode the detector does not have.
bool ScoreSkewProfile(double* score, const uint8_t* p, int length, int flag) {
  if (flag != 0) return false;
  const int first = FirstPeak(p, length);
  const int last = first < length ? LastPeak(p, first, length) : length - 1;
  // A step adds at most 255 * 255: blocks of kBlockSteps steps are summed in
  // 32 bits, which the compiler runs on packed lanes.
  constexpr int kBlockSteps = 16384;
  int64_t sum = 0;
  for (int i = first + 1; i <= last;) {
    const int stop = std::min(last + 1, i + kBlockSteps);
    int32_t part = 0;
    for (; i < stop; ++i) {
      const int d = int(p[i]) - int(p[i - 1]);
      part += d > kLargeRise ? d : d * d;
    }
    sum += part;
  }
  *score = double(sum);
  return true;
}

int CountProfileDips(const uint8_t* p, int length, int depth) {
  // The part of the row that the score reads.
  const int first = FirstPeak(p, length);
  if (first == length) return 0;
  const int last = LastPeak(p, first, length);
  int dips = 0;
  bool falling = false;  // inside a dip, looking for its low
  int high = p[first], low = 0;
  for (int i = first + 1; i <= last; ++i) {
    const int v = p[i];
    if (!falling) {
      if (v > high) high = v;
      if (v <= high - depth) {
        falling = true;
        low = v;
      }
    } else {
      if (v < low) low = v;
      if (v >= low + depth) {
        ++dips;
        falling = false;
        high = v;
      }
    }
  }
  return dips;
}

int PickSkewRow(const std::vector<double>& scores) {
  const int rows = static_cast<int>(scores.size());
  int best = -1;
  for (int r = 1; r + 1 < rows; ++r) {
    const double s = scores[static_cast<size_t>(r)];
    if (s >= scores[static_cast<size_t>(r - 1)] && s > scores[static_cast<size_t>(r + 1)] &&
        (best < 0 || s > scores[static_cast<size_t>(best)]))
      best = r;
  }
  return best;
}

}  // namespace bixrectxt

namespace {

// The 8-bit profiles (the Hough image stretched onto 0..255), made in one of
// three ways that give the same bytes, and the score of each. Every way
// merges the Hough image in place (ImgHoughTransformRows): its rows lie in a
// buffer in no particular order, each rotated by its centring shift, and are
// read through the table.
//
// 8-bit pages (a reduced copy of any page, grey or not): the two blocks of
// the Hough image, the lines rising and the lines falling across the page,
// are made one after the other; they share one row, the level lines, which
// the falling block gives, as in the whole image. The values enter through a
// table of the 256 working-copy values, made by the same conversion as the
// working copy, so no working copy is made. Every working-copy value lies in
// 0..1 and every line takes one value from each of the w columns, so no line
// sum falls below 0 or rises above w (a rounded sum of values each no larger
// than a whole bound stays within it). When the rising block already holds
// both (a line through white paper only, and one through the empty band
// beside the page), those are the whole image's extremes: its rows are
// stretched and scored at once, kept as bytes, and its single-precision rows
// are released before the falling block is made, which halves the peak.
// Otherwise both blocks are kept until the extremes are known.
//
// Pages of another type: the working copy on the 0..1 scale in single
// precision, its Hough image and the extremes.
//
// Pages of black and white only (values 0 and 255, as a bi-level page
// measured at its own size is; a reduced copy is not, its means are grey):
// the working copy holds only 0 and 1,
// so every line sum is a whole number no larger than the width, which single
// precision holds exactly in any order of additions. The sums are then made
// in 16-bit integers from the page's 0s and 1s, at half the memory and twice
// the packed width; the stretch is a table made by the same conversion of
// the same single-precision values 0 .. the largest sum, and a row is looked
// up only when it is scored.
class SkewProfiles {
 public:
  // Makes the profiles of page and scores every row with flag into scores
  // (one per Hough row); IMG_E_FAILURE when the Hough image is flat or the
  // scoring refuses the flag.
  int Make(const BixImg* page, int flag, std::vector<double>* scores) {
    BixImg layout{};
    int res = ImgHoughLayout(&layout, page, TYP_REAL32, HOUGH_FLAT, 0);
    if (res < 0) return res;
    length_ = layout.width;
    row_.resize(size_t(length_));
    stored_.resize(size_t(length_));
    scores->assign(size_t(layout.height), 0.0);
    if (IsBlackAndWhite(page)) {
      // The page's 0s and 1s: each byte's lowest bit.
      BixImg ones{};
      BixImgGuard onesGuard(&ones);
      if ((res = ImgSetup(&ones, 256, 1, 1, TYP_UINT16, 0, 1)) < 0) return res;
      for (int v = 0; v < 256; ++v) static_cast<uint16_t*>(ones.pixels)[v] = uint16_t(v & 1);
      if ((res = MakeBlock(&blocks_[0], page, &ones, HOUGH_FLAT, TYP_UINT16, 0, layout.height)) < 0)
        return res;
      if ((res = StretchSums(blocks_[0])) < 0) return res;
      return ScoreBlock(&blocks_[0], flag, scores, false);
    }
    if (ImgTypeOf(page) == TYP_UINT8) return MakeInBlocks(page, flag, scores);
    BixImg work{};
    BixImgGuard workGuard(&work);
    // Converted into single precision and scaled there. From a narrower type
    // or single precision itself, the scale-convert does exactly that in one
    // walk; from a deeper one it would scale in double precision, so the two
    // steps are taken apart.
    if ((res = ImgCloneLayoutWithType(&work, page, TYP_REAL32, 1)) < 0) return res;
    if (page->depth < work.depth || ImgTypeOf(page) == TYP_REAL32) {
      if ((res = ImgScaleConvert(&work, page, 1.0 / 255.0, 0.0)) < 0) return res;
    } else {
      if ((res = ImgConvert(&work, page)) < 0) return res;
      if ((res = ImgScaleConvert(&work, &work, 1.0 / 255.0, 0.0)) < 0) return res;
    }
    if ((res = MakeBlock(&blocks_[0], &work, nullptr, HOUGH_FLAT, TYP_REAL32, 0, layout.height)) < 0)
      return res;
    ImgFree(&work);  // the copy is no longer needed; keep the peak down
    float lo = 0.0f, hi = 0.0f;
    if ((res = Extremes(blocks_[0], &lo, &hi)) < 0) return res;
    if (!(hi > lo)) return IMG_E_FAILURE;  // flat (or NaN): no profile stands out
    SetStretch(lo, hi);
    return ScoreBlock(&blocks_[0], flag, scores, false);
  }

  // Row r's profile, whole (*p and *n to its start and length).
  int Row(int r, const uint8_t** p, int* n) {
    const Block& b = blocks_[1].count > 0 && r >= blocks_[1].first ? blocks_[1] : blocks_[0];
    const int res = Stretch(b, r - b.first);
    if (res < 0) return res;
    *p = row_.data();
    *n = length_;
    return IMG_OK;
  }

 private:
  // Hough rows first .. first + count - 1, made by one transform: its rows_
  // row order[j] rotated right by shifts[j] is Hough row first + j; or, once
  // released, those rows stretched in bytes, one after the other.
  struct Block {
    Block() : guard(&rows) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    template <class T>
    const T* RowOf(int y) const {
      return reinterpret_cast<const T*>(static_cast<const uint8_t*>(rows.pixels) +
                                        ptrdiff_t(y) * rows.stride);
    }
    BixImg rows{};
    BixImgGuard guard;
    std::vector<int32_t> order, shifts;
    bool sums = false;  // 16-bit sums rather than single precision
    int first = 0, count = 0;
    std::vector<uint8_t> bytes;
  };

  // Single channel, 8 bits, values 0 and 255 only, and narrow enough that a
  // line sum fits 16 bits.
  static bool IsBlackAndWhite(const BixImg* page) {
    if (ImgTypeOf(page) != TYP_UINT8 || page->channels != 1 || page->width > 65535) return false;
    for (int y = 0; y < page->height; ++y) {
      const auto* p = static_cast<const uint8_t*>(page->pixels) + static_cast<ptrdiff_t>(y) * page->stride;
      uint8_t other = 0;  // 0 and 255 go to 0 and 1 by adding one: nothing above 1 is left
      for (int x = 0; x < page->width; ++x) other |= uint8_t(uint8_t(p[x] + 1) >> 1);
      if (other != 0) return false;
    }
    return true;
  }

  // Hough row b.first + j of block b stretched into row_, in order.
  int Stretch(const Block& b, int j) {
    if (!b.bytes.empty()) {
      // Stretched already.
      std::copy_n(b.bytes.begin() + ptrdiff_t(j) * length_, length_, row_.begin());
      return IMG_OK;
    }
    // The Hough row is buffer row order[j] rotated right by k: its first k
    // values are the buffer row's last k.
    const int k = b.shifts[size_t(j)], y = b.order[size_t(j)];
    if (b.sums) {
      const uint16_t* v = b.RowOf<uint16_t>(y);
      for (int i = 0; i < length_ - k; ++i) row_[size_t(i + k)] = table_[v[i]];
      for (int i = length_ - k; i < length_; ++i) row_[size_t(i + k - length_)] = table_[v[i]];
      return IMG_OK;
    }
    // The stored row stretched as a one-row image (the same conversion,
    // element for element, as of the whole image at once), then put in order.
    BixImg source{}, target{};
    int res = ImgViewRegion(&source, &b.rows, 0, y, length_, 1, 1);
    if (res == IMG_OK) res = ImgWrap(&target, stored_.data(), length_, 1, 1, TYP_UINT8);
    if (res == IMG_OK) res = ImgScaleConvert(&target, &source, scale_, shift_);
    if (res != IMG_OK) return res;
    std::copy(stored_.begin(), stored_.end() - k, row_.begin() + k);
    std::copy(stored_.end() - k, stored_.end(), row_.begin());
    return IMG_OK;
  }

  // The transform of kind into block b, which gives the Hough rows first ..
  // first + count - 1 from its own first count rows.
  int MakeBlock(Block* b, const BixImg* source, const BixImg* table, int kind, ImgElementType type, int first,
                int count) {
    BixImg layout{};
    int res = ImgHoughLayout(&layout, source, type, kind, 0);
    if (res < 0) return res;
    b->order.assign(size_t(layout.height), 0);
    b->shifts.assign(size_t(layout.height), 0);
    b->sums = type == TYP_UINT16;
    b->first = first;
    b->count = count;
    return ImgHoughTransformRows(&b->rows, b->order.data(), b->shifts.data(), source, table, type, kind,
                                 OP_ADD, 1);
  }

  // 8-bit pages, block by block (see above).
  int MakeInBlocks(const BixImg* page, int flag, std::vector<double>* scores) {
    // The working copy's value of each byte: the scale-convert of the
    // working copy, of every byte value once.
    BixImg bytes{}, table{};
    BixImgGuard bytesGuard(&bytes), tableGuard(&table);
    int res = ImgSetup(&bytes, 256, 1, 1, TYP_UINT8, 0, 1);
    if (res < 0) return res;
    for (int v = 0; v < 256; ++v) static_cast<uint8_t*>(bytes.pixels)[v] = uint8_t(v);
    if ((res = ImgCloneLayoutWithType(&table, &bytes, TYP_REAL32, 1)) < 0) return res;
    if ((res = ImgScaleConvert(&table, &bytes, 1.0 / 255.0, 0.0)) < 0) return res;
    const int w = page->width;
    Block& rising = blocks_[0];
    Block& falling = blocks_[1];
    if ((res = MakeBlock(&rising, page, &table, HOUGH_FLAT_RISING, TYP_REAL32, 0, w - 1)) < 0) return res;
    float lo = 0.0f, hi = 0.0f;
    const bool some = rising.count > 0;
    if (some && (res = Extremes(rising, &lo, &hi)) < 0) return res;
    const auto* values = static_cast<const float*>(table.pixels);
    const bool bounded = std::all_of(values, values + 256, [](float v) { return v >= 0.0f && v <= 1.0f; });
    const bool early = bounded && some && lo == 0.0f && hi == float(w);
    if (early) {
      SetStretch(lo, hi);
      if ((res = ScoreBlock(&rising, flag, scores, true)) < 0) return res;
    }
    if ((res = MakeBlock(&falling, page, &table, HOUGH_FLAT_FALLING, TYP_REAL32, w - 1, w)) < 0) return res;
    if (!early) {
      float a = 0.0f, b = 0.0f;
      if ((res = Extremes(falling, &a, &b)) < 0) return res;
      // Neither block holds a NaN: every value of the table is finite.
      lo = some ? std::min(lo, a) : a;
      hi = some ? std::max(hi, b) : b;
      if (!(hi > lo)) return IMG_E_FAILURE;
      SetStretch(lo, hi);
      if ((res = ScoreBlock(&rising, flag, scores, false)) < 0) return res;
    }
    return ScoreBlock(&falling, flag, scores, false);
  }

  // Scores the rows block b gives, in the order its buffer stores them, so
  // that walking them streams through memory. keep: the rows are kept
  // stretched, in Hough order, and the buffer is freed.
  int ScoreBlock(Block* b, int flag, std::vector<double>* scores, bool keep) {
    std::vector<int> js;
    for (int j = 0; j < b->count; ++j) js.push_back(j);
    std::sort(js.begin(), js.end(), [&](int x, int y) { return b->order[size_t(x)] < b->order[size_t(y)]; });
    std::vector<uint8_t> kept(keep ? size_t(b->count) * size_t(length_) : 0);
    for (const int j : js) {
      const int res = Stretch(*b, j);
      if (res < 0) return res;
      if (keep) std::copy(row_.begin(), row_.end(), kept.begin() + ptrdiff_t(j) * length_);
      // The scoring finds the part of the row it scores itself.
      if (!bixrectxt::ScoreSkewProfile(&(*scores)[size_t(b->first + j)], row_.data(), length_, flag))
        return IMG_E_FAILURE;
    }
    if (keep) {
      b->bytes = std::move(kept);
      ImgFree(&b->rows);
    }
    return IMG_OK;
  }

  // The smallest and largest element of the Hough rows block b gives, as
  // ImgExtrema finds them on the image itself: from its first element on, a
  // value replaces an extreme only when it lies strictly beyond it (so a NaN
  // never does, and a NaN first element stays); the order of the others
  // does not matter. The stored rows are taken in runs of neighbours that
  // all hold Hough rows; a run that starts with a NaN (and so stays NaN in
  // ImgExtrema) is walked here.
  template <class T>
  int Extremes(const Block& b, T* lo, T* hi) const {
    *lo = *hi = b.RowOf<T>(b.order[0])[(length_ - b.shifts[0]) % length_];
    std::vector<bool> held(size_t(b.rows.height), false);
    for (int j = 0; j < b.count; ++j) held[size_t(b.order[size_t(j)])] = true;
    auto widen = [&](T u, T v) {
      *lo = u < *lo ? u : *lo;
      *hi = *hi < v ? v : *hi;
    };
    for (int y0 = 0; y0 < b.rows.height;) {
      if (!held[size_t(y0)]) {
        ++y0;
        continue;
      }
      int y1 = y0;
      while (y1 < b.rows.height && held[size_t(y1)]) ++y1;
      BixImg run{};
      T u{}, v{};
      int res = ImgViewRegion(&run, &b.rows, 0, y0, length_, y1 - y0, 1);
      if (res == IMG_OK) res = ImgExtrema(&u, &v, &run);
      if (res != IMG_OK) return res;
      if (u == u) {
        widen(u, v);
      } else {
        for (int y = y0; y < y1; ++y)
          for (int x = 0; x < length_; ++x) widen(b.RowOf<T>(y)[x], b.RowOf<T>(y)[x]);
      }
      y0 = y1;
    }
    return IMG_OK;
  }

  // Black and white: the stretch as a table of the sums 0 .. the largest.
  int StretchSums(const Block& b) {
    uint16_t lo = 0, hi = 0;
    int res = Extremes(b, &lo, &hi);
    if (res < 0) return res;
    if (!(hi > lo)) return IMG_E_FAILURE;
    // The sums 0 .. hi as single-precision values, stretched as above.
    BixImg values{}, table{};
    BixImgGuard valuesGuard(&values), tableGuard(&table);
    if ((res = ImgSetup(&values, int(hi) + 1, 1, 1, TYP_REAL32, 0, 1)) < 0) return res;
    for (int v = 0; v <= hi; ++v) static_cast<float*>(values.pixels)[v] = float(v);
    if ((res = ImgCloneLayoutWithType(&table, &values, TYP_UINT8, 1)) < 0) return res;
    SetStretch(float(lo), float(hi));
    if ((res = ImgScaleConvert(&table, &values, scale_, shift_)) < 0) return res;
    const auto* t = static_cast<const uint8_t*>(table.pixels);
    table_.assign(t, t + int(hi) + 1);
    return IMG_OK;
  }

  // v becomes (v - lo) * 255 / (hi - lo) on the 8-bit scale.
  void SetStretch(float lo, float hi) {
    const double range = double(hi) - double(lo);
    scale_ = 255.0 / range;
    shift_ = -double(lo) * 255.0 / range;
  }

  // One block for the whole Hough image, or (8-bit pages) the rising block
  // and the falling one; an unused second block gives no rows.
  Block blocks_[2];
  double scale_ = 0, shift_ = 0;
  std::vector<uint8_t> table_;   // black and white: sum -> profile byte
  std::vector<uint8_t> row_;     // one row's profile
  std::vector<uint8_t> stored_;  // single precision: that row stretched as stored, before its rotation
  int length_ = 0;
};

// DetectSkewImage, and when lines is not null the dips of the winning
// profile as well. The profiles' rows and scores grow on the heap: memory
// running out there is IMG_E_ALLOC, as it is for an image.
int MeasureSkew(double* angle, double* strength, int* lines, const BixImg* page, int flag) try {
  if (angle == nullptr || page == nullptr || page->pixels == nullptr || page->width <= 0 ||
      page->height <= 0 || page->channels < 1)
    return IMG_E_ARGUMENT;
  if (page->channels != 1) return IMG_E_UNSUPPORTED;
  const int w = page->width;
  const int h = page->height;

  SkewProfiles profiles;
  std::vector<double> scores;
  int res = profiles.Make(page, flag, &scores);
  if (res < 0) return res;

  // The best local maximum; on a plateau its last row counts, and among
  // equal maxima the lowest row wins. The outermost rows never qualify.
  const int best = bixrectxt::PickSkewRow(scores);
  if (best < 0) return IMG_E_FAILURE;
  if (lines != nullptr) {
    const uint8_t* row = nullptr;
    int length = 0;
    if ((res = profiles.Row(best, &row, &length)) < 0) return res;
    *lines = bixrectxt::CountProfileDips(row, length, bixrectxt::kLineDipDepth);
  }

  HoughSegment line{};
  if ((res = ImgHoughPointToLine(&line, 0, best, page, HOUGH_FLAT, 1, 0)) < 0) return res;
  if (strength != nullptr)
    strength[0] = scores[static_cast<size_t>(best)] / double(std::min(w + h, 2 * w - 1));
  // Half a pixel on both legs: the level row gives atan2(0.5, w - 0.5), a
  // little above zero, which the caller's own cut-off absorbs.
  *angle = std::atan2(double(line.y1 - line.y0) + 0.5, double(line.x1 - line.x0) + 0.5);
  return IMG_OK;
} catch (const std::bad_alloc&) {
  return IMG_E_ALLOC;
}

}  // namespace

int DetectSkewImage(double* angle, double* strength, const BixImg* page, int flag) {
  return MeasureSkew(angle, strength, nullptr, page, flag);
}

int DetectSkewEvidence(SkewEvidence* out, const BixImg* page) {
  if (out == nullptr) return IMG_E_ARGUMENT;
  double angle = 0.0, strength = 0.0;
  int lines = 0;
  const int res = MeasureSkew(&angle, &strength, &lines, page, 0);
  if (res < 0) return res;
  *out = SkewEvidence{angle, strength, lines};
  return IMG_OK;
}
