// Dark scanner margins: CropMargins cuts away the dark bands along the edges
// of a scan; PatchMargins paints white the dark wedges that straightening a
// page leaves in its corners and along its edges.
#include <algorithm>
#include <cstring>

#include "bix_ops.h"
#include "preprocess.h"
#include "steps/margin_paths.h"
#include "steps/step_support.h"

namespace Quire {

namespace {

// Column (or row) band sums from cumulative sums: cumulative[i] is the sum of
// all pixels of bands 0..i; across is the pixel count of one band.
class BandSums {
 public:
  BandSums(std::vector<uint64_t> cumulative, int across) : sums_(std::move(cumulative)), across_(across) {}
  int size() const { return static_cast<int>(sums_.size()); }
  uint64_t sum(int first, int last) const { return sums_[last] - (first > 0 ? sums_[first - 1] : 0); }
  double mean(int first, int last) const {
    return static_cast<double>(sum(first, last)) / (static_cast<double>(last - first + 1) * across_);
  }
  // Dark: the integer mean brightness of the bands is at most 25.
  bool dark(int first, int last) const {
    return sum(first, last) / (static_cast<uint64_t>(last - first + 1) * across_) <= 25;
  }

 private:
  std::vector<uint64_t> sums_;
  int across_;
};

// The first bright band from the start and the last bright band before the
// end, from the brightness steps at the edges of a dark run.
void FindEdges(const BandSums& bands, int* first, int* last) {
  const int n = bands.size();
  std::vector<double> lead(n, 0.0), trail(n, 0.0);
  for (int x = 0; x + 1 < n; ++x) {
    if (bands.dark(0, x))
      lead[x] = bands.mean(x + 1, std::min(x + 5, n - 1)) - bands.mean(std::max(x - 4, 0), x);
  }
  for (int k = 0; k + 1 < n; ++k) {
    if (bands.dark(k + 1, n - 1))
      trail[k + 1] = bands.mean(std::max(k - 4, 0), k) - bands.mean(k + 1, std::min(k + 5, n - 1));
  }
  // Later index wins a tie at the start, lower index at the end: both keep
  // the crop as tight as the equal steps allow.
  double best = 0;
  int at = 0;
  for (int i = 1; i < n; ++i) {
    if (lead[i] >= best) {
      best = lead[i];
      at = i;
    }
  }
  *first = best > 0 ? at + 1 : 0;
  best = 0;
  at = 0;
  for (int i = n - 2; i >= 0; --i) {
    if (trail[i] >= best) {
      best = trail[i];
      at = i;
    }
  }
  *last = best > 0 ? at - 1 : n - 1;
}

// Paints columns [from, to) of row y white in every channel.
void PaintWhite(const BixImg* image, int y, int from, int to) {
  if (from >= to) return;
  unsigned char* row = steps::RowBytes(image, y);
  std::memset(row + static_cast<size_t>(from) * image->channels, 255,
              static_cast<size_t>(to - from) * image->channels);
}

// Applies the margin states of every row to image (same height as the
// states); answers whether anything was painted.
bool PaintMargins(const BixImg* image, int n, const std::vector<int>& left, const std::vector<int>& right) {
  bool painted = false;
  const int w = image->width;
  for (int y = 0; y < image->height; ++y) {
    if (left[y] > 0) {
      PaintWhite(image, y, 0, left[y]);
      painted = true;
    }
    if (right[y] < n) {
      PaintWhite(image, y, w - n + right[y], w);
      painted = true;
    }
  }
  return painted;
}

}  // namespace

namespace steps {

std::vector<int> TraceMarginPath(const std::vector<int32_t>& scores, int states, int rows) {
  std::vector<int> path;
  if (states <= 0 || rows <= 0 || scores.size() < static_cast<size_t>(states) * rows) return path;
  // Sums in 64 bits: a tall page of strong edges must not overflow them.
  std::vector<int64_t> previous(states), current(states);
  std::vector<uint8_t> moves(static_cast<size_t>(states) * rows, 1);  // 0: from s-1, 1: from s, 2: from s+1
  for (int s = 0; s < states; ++s) previous[s] = scores[s];
  // The best of states s - 1, s and s + 1 of the previous row, the lowest
  // on a tie: the first and last state have one neighbour only, the states
  // between take the same choice without branches, which vectorises.
  auto choose = [](int64_t best, uint8_t move, int64_t other, uint8_t otherMove, int64_t* chosen,
                   uint8_t* chosenMove) {
    const bool better = other > best;
    *chosen = better ? other : best;
    *chosenMove = better ? otherMove : move;
  };
  for (int r = 1; r < rows; ++r) {
    const int32_t* row = &scores[static_cast<size_t>(r) * states];
    uint8_t* move = &moves[static_cast<size_t>(r) * states];
    const int64_t* p = previous.data();
    int64_t* c = current.data();
    int64_t best = p[0];
    uint8_t m = 1;
    if (states > 1) choose(best, m, p[1], 2, &best, &m);
    c[0] = best + row[0];
    move[0] = m;
    for (int s = 1; s + 1 < states; ++s) {
      int64_t b = p[s - 1];
      uint8_t k = 0;
      choose(b, k, p[s], 1, &b, &k);
      choose(b, k, p[s + 1], 2, &b, &k);
      c[s] = b + row[s];
      move[s] = k;
    }
    if (states > 1) {
      const int s = states - 1;
      int64_t b = p[s - 1];
      uint8_t k = 0;
      choose(b, k, p[s], 1, &b, &k);
      c[s] = b + row[s];
      move[s] = k;
    }
    previous.swap(current);
  }
  int state = 0;
  for (int s = 1; s < states; ++s)
    if (previous[s] > previous[state]) state = s;
  path.assign(rows, 0);
  for (int r = rows - 1; r >= 0; --r) {
    path[r] = state;
    state += moves[static_cast<size_t>(r) * states + state] - 1;
  }
  return path;
}

namespace {

// The values of every row (or column) of a grey image that margin scoring
// reads: the whole line when it is short, else its outer n + 5 values at
// each end side by side, so that a page is read once and never transposed.
struct LineTable {
  int lines = 0, length = 0, width = 0;  // width: values kept per line
  std::vector<uint8_t> values;           // lines x width
  // Position p of a line within the kept values.
  int map(int p) const { return width == length || p < width / 2 ? p : p - (length - width); }
};

LineTable GatherLines(const BixImg* grey, bool columns, int n) {
  LineTable t;
  t.lines = columns ? grey->width : grey->height;
  t.length = columns ? grey->height : grey->width;
  const int end = std::min(n + 5, t.length);
  t.width = t.length <= 2 * end ? t.length : 2 * end;
  t.values.resize(static_cast<size_t>(t.lines) * t.width);
  auto kept = [&](int p) { return t.width == t.length || p < end || p >= t.length - end; };
  if (!columns) {
    for (int y = 0; y < t.lines; ++y) {
      const uint8_t* row = RowBytes(grey, y);
      uint8_t* out = &t.values[static_cast<size_t>(y) * t.width];
      if (t.width == t.length) {
        std::memcpy(out, row, t.length);
      } else {
        std::memcpy(out, row, end);
        std::memcpy(out + end, row + t.length - end, end);
      }
    }
  } else {
    for (int y = 0; y < t.length; ++y) {
      if (!kept(y)) continue;
      const uint8_t* row = RowBytes(grey, y);
      const int at = t.map(y);
      for (int x = 0; x < t.lines; ++x) t.values[static_cast<size_t>(x) * t.width + at] = row[x];
    }
  }
  return t;
}

// Margin states of every line of the table.
void MarginStates(const LineTable& t, int n, std::vector<int>* left, std::vector<int>* right) {
  const int w = t.length, states = n + 1;
  std::vector<int32_t> leftScores(static_cast<size_t>(states) * t.lines), rightScores(leftScores.size());
  std::vector<uint32_t> prefix(t.width);
  // Whether the margin of each candidate is dark: its integer mean is at
  // most 50, so its sum is below 51 per value. Worked out for all candidates
  // of a line at once, without a division; the scores are then computed only
  // for the dark ones, which are few.
  std::vector<uint8_t> leftDark(states), rightDark(states);
  for (int y = 0; y < t.lines; ++y) {
    const uint8_t* line = &t.values[static_cast<size_t>(y) * t.width];
    uint32_t running = 0;
    for (int j = 0; j < t.width; ++j) {
      running += line[j];
      prefix[j] = running;
    }
    // Every range asked for lies within one end of the line.
    auto sum = [&](int a, int b) {
      const int ma = t.map(a);
      return prefix[t.map(b)] - (ma > 0 ? prefix[ma - 1] : 0u);
    };
    auto mean = [&](int a, int b) { return static_cast<double>(sum(a, b)) / (b - a + 1); };

    // Left candidate s closes columns 0 .. s - 1, which lie in the first
    // kept values; right candidate s opens columns w - n + s .. w - 1, the
    // last kept values, whose sum is the total less the prefix before them.
    const uint32_t* p = prefix.data();
    const uint32_t total = p[t.width - 1];
    const int rightAt = t.map(w - n);
    for (int s = 1; s <= n; ++s) leftDark[s] = p[s - 1] < 51u * static_cast<uint32_t>(s);
    for (int s = 0; s < n; ++s) {
      const int at = rightAt + s;
      rightDark[s] = total - (at > 0 ? p[at - 1] : 0u) < 51u * static_cast<uint32_t>(n - s);
    }

    int32_t* l = &leftScores[static_cast<size_t>(y) * states];
    l[0] = 40;
    for (int s = 1; s <= n; ++s) {
      const int k = s - 1;
      l[s] = 0;
      // k + 1 > w - 1: no inner side to compare with.
      if (leftDark[s] && k + 1 <= w - 1)
        l[s] = static_cast<int32_t>(mean(k + 1, std::min(k + 5, w - 1)) - mean(std::max(k - 4, 0), k) + 0.5);
    }
    int32_t* r = &rightScores[static_cast<size_t>(y) * states];
    r[n] = 40;
    for (int s = 0; s < n; ++s) {
      const int i = w - n + s;
      r[s] = 0;
      // i < 1: no inner side to compare with.
      if (rightDark[s] && i >= 1)
        r[s] = static_cast<int32_t>(mean(std::max(i - 5, 0), i - 1) - mean(i, std::min(i + 4, w - 1)));
    }
  }
  *left = TraceMarginPath(leftScores, states, t.lines);
  *right = TraceMarginPath(rightScores, states, t.lines);
}

}  // namespace

int FindMarginWidths(const BixImg* grey, std::vector<int>* left, std::vector<int>* right) {
  return FindMarginWidthsAlong(grey, false, left, right);
}

int FindMarginWidthsAlong(const BixImg* grey, bool columns, std::vector<int>* left, std::vector<int>* right) {
  if (!Usable(grey) || ImgTypeOf(grey) != TYP_UINT8 || grey->channels != 1 || !left || !right)
    return IMG_E_ARGUMENT;
  const int n = std::min(std::min(grey->width, grey->height), 100);
  MarginStates(GatherLines(grey, columns, n), n, left, right);
  return IMG_OK;
}

}  // namespace steps

int CropMargins(BixImgAccess& page) {
  const BixImg* grey = page.getImage(TYP_UINT8, 1);
  const BixImg* image = page.image();
  if (!steps::Usable(grey) || !steps::Usable(image)) return IMG_E_ARGUMENT;
  const int w = grey->width, h = grey->height;

  // Cumulative column sums C[x] and row sums R[y]: the last row and the last
  // column of the page's integral image, added up in one pass without the
  // 64-bit image itself.
  // The column sums gather in 32 bits over up to 2^24 rows (255 x 2^24 still
  // fits), then move on into 64 bits.
  constexpr int kBlockRows = 1 << 24;
  std::vector<uint64_t> columns(w, 0), rows(h, 0);
  std::vector<uint32_t> block(w, 0);
  uint64_t total = 0;
  for (int y = 0; y < h; ++y) {
    // Not aliased: the sums may be kept in vector registers.
    const uint8_t* __restrict row = steps::RowBytes(grey, y);
    uint32_t* __restrict sums = block.data();
    uint32_t rowSum = 0;
    for (int x = 0; x < w; ++x) {
      sums[x] += row[x];
      rowSum += row[x];
    }
    total += rowSum;
    rows[y] = total;
    if ((y + 1) % kBlockRows == 0 || y + 1 == h) {
      for (int x = 0; x < w; ++x) columns[x] += block[x];
      std::fill(block.begin(), block.end(), 0u);
    }
  }
  for (int x = 1; x < w; ++x) columns[x] += columns[x - 1];

  int left, right, top, bottom;
  FindEdges(BandSums(std::move(columns), h), &left, &right);
  FindEdges(BandSums(std::move(rows), w), &top, &bottom);
  // A crop that would keep less than a tenth of the page is not trusted.
  if (right - left < static_cast<int>(0.1 * w) || bottom - top < static_cast<int>(0.1 * h)) return IMG_OK;

  BixImg view = {};
  int res = ImgViewRegion(&view, image, left, top, right - left + 1, bottom - top + 1, 1);
  if (res < 0) return res;
  if (view.width != image->width || view.height != image->height)
    page.cropImage(left, top, view.width, view.height, "crop margins");
  return IMG_OK;
}

int PatchMargins(BixImgAccess& page) {
  // Only a page the deskew step measured can have rotation wedges.
  if (page.getPropertyValues("angle").empty()) return IMG_OK;
  const BixImg* grey = page.getImage(TYP_UINT8, 1);
  const BixImg* image = page.image();
  if (!steps::Usable(grey) || !steps::Usable(image)) return IMG_E_ARGUMENT;
  const int w = grey->width, h = grey->height;
  const int n = std::min(std::min(w, h), 100);

  // Left and right margins per row, top and bottom margins per column, both
  // found on the unpainted grey page. The columns are read in place rather
  // than from a transposed copy, and nothing is copied when there is nothing
  // to paint.
  std::vector<int> left, right, top, bottom;
  int res = steps::FindMarginWidthsAlong(grey, false, &left, &right);
  if (res < 0) return res;
  res = steps::FindMarginWidthsAlong(grey, true, &top, &bottom);
  if (res < 0) return res;
  auto none = [n](const std::vector<int>& from, const std::vector<int>& to) {
    return std::none_of(from.begin(), from.end(), [](int a) { return a > 0; }) &&
           std::none_of(to.begin(), to.end(), [n](int b) { return b < n; });
  };
  if (none(left, right) && none(top, bottom)) return IMG_OK;

  // Every margin is known before the first is painted, so the page is
  // painted in place (its grey form, which may be the page itself, is read
  // no more).
  BixImg* painted = page.changeImage("patch margins");
  PaintMargins(painted, n, left, right);
  const int c = painted->channels;
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < top[x]; ++y)
      std::memset(steps::RowBytes(painted, y) + static_cast<size_t>(x) * c, 255, c);
    for (int y = h - n + bottom[x]; y < h; ++y)
      std::memset(steps::RowBytes(painted, y) + static_cast<size_t>(x) * c, 255, c);
  }
  return IMG_OK;
}

}  // namespace Quire
