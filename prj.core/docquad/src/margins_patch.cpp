// The margins patch stage: finds the page edge across each margin strip of
// the cropped page and paints the margin with the page's border colour.
#include "margins_patch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "bix_arith.h"
#include "bix_file.h"
#include "bix_filter.h"
#include "bix_ops.h"
#include "quad_detector_impl.h"

namespace {

// Positions across a strip are stored in 8 bits, so a strip is at most 254
// positions wide.
constexpr int kMaxMargin = 127;

// Steps stride bytes per row; the intptr_t cast keeps y times stride from overflowing int.
template <typename T>
T* Row(const BixImg* img, int y) {
  return reinterpret_cast<T*>(static_cast<uint8_t*>(img->pixels) + static_cast<intptr_t>(y) * img->stride);
}

bool IsImage(const BixImg* img, ImgElementType type, int channels) {
  return img && img->pixels && img->width > 0 && img->height > 0 &&
         ImgTestProperties(img, type, channels, -1, -1) == 0;
}

// A table is a one-row, 8-bit image with one entry per line of a strip, holding a position across
// that strip.
bool IsTable(const BixImg* table, int length) {
  return IsImage(table, TYP_UINT8, 1) && table->height == 1 && table->width == length;
}

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// The four strips of the cropped image in the order they are handled.
struct StripSpec {
  int x, y, width, height;
  bool transposed;  // top and bottom: lines are columns
  int d;            // direction from the image border towards the page
};

// Reads an integer, real or flag parameter of the stage's copy of "Patch".
int IntParam(ParamNode& params, const char* key) { return params.GetMember(key).GetInt(); }
double DoubleParam(ParamNode& params, const char* key) { return params.GetMember(key).GetDouble(); }
bool BoolParam(ParamNode& params, const char* key) { return params.GetMember(key).GetBool(); }

// Minimum, then maximum (mirrored border), then box mean (edge repeated)
// along a one-row image, in place.
int32_t SmoothRow(BixImg* row, int erodeRadius, int dilateRadius, int boxRadius) {
  // The minimum runs first, then the maximum with a smaller radius, then the mean; changing the
  // order changes which spikes in the table survive.
  int32_t r = ImgErode(row, row, erodeRadius, 0, BORDER_MIRROR, nullptr);
  if (r == IMG_OK) r = ImgDilate(row, row, dilateRadius, 0, BORDER_MIRROR, nullptr);
  if (r == IMG_OK) r = ImgBoxFilter(row, row, boxRadius, 0, BORDER_EDGE);
  return r;
}

}  // namespace

// ---- Row tables ----------------------------------------------------------------

int32_t RowPrefixSums(BixImg* sums, const BixImg* grey) {
  // s[p] is the sum of g[0..p] along each line; for example, a row 10, 20, 30 gives 10, 30, 60.
  if (!IsImage(grey, TYP_UINT8, 1) || !IsImage(sums, TYP_INT32, 1) || ImgCompareSize(sums, grey) != 0) {
    return IMG_E_ARGUMENT;
  }
  for (int l = 0; l < grey->height; ++l) {
    const uint8_t* g = Row<const uint8_t>(grey, l);
    int32_t* s = Row<int32_t>(sums, l);
    int32_t running = 0;
    for (int p = 0; p < grey->width; ++p) s[p] = running += g[p];
  }
  return IMG_OK;
}

int32_t MarginsPatch::EdgeStrength(BixImg* strength, float* rowMax, float* stripMax, const BixImg* sums,
                                   const BixImg* grey) {
  if (!rowMax || !stripMax || !IsImage(grey, TYP_UINT8, 1) || !IsImage(sums, TYP_INT32, 1) ||
      !IsImage(strength, TYP_REAL32, 1) || ImgCompareSize(sums, grey) != 0 ||
      ImgCompareSize(strength, grey) != 0) {
    return IMG_E_ARGUMENT;
  }
  const int T = grey->width;
  float G = 0.0f;
  for (int l = 0; l < grey->height; ++l) {
    const int32_t* s = Row<const int32_t>(sums, l);
    float* f = Row<float>(strength, l);
    float r = 0.0f;
    f[0] = 0.0f;
    f[T - 1] = 0.0f;
    for (int p = 1; p <= T - 2; ++p) {
      // Means in double, each rounded to single; their difference in single.
      const float before = static_cast<float>(static_cast<double>(s[p - 1]) / p);
      const float from = static_cast<float>(static_cast<double>(s[T - 1] - s[p - 1]) / (T - p));
      f[p] = std::fabs(before - from);
      r = std::max(r, f[p]);
    }
    rowMax[l] = r;
    G = std::max(G, r);
  }
  *stripMax = G;
  return IMG_OK;
}

// Stores, for each line in [first, last), the position of its largest |f|, with the first position
// winning ties; line last and every line outside the range stay 0, as does a line whose values are
// all 0.
int32_t BoundaryByMaximum(BixImg* boundary, const BixImg* strength, int32_t first, int32_t last) {
  if (!IsImage(strength, TYP_REAL32, 1)) return IMG_E_ARGUMENT;
  const int L = strength->height;
  if (!IsTable(boundary, L) || first < 0 || first >= last || last >= L) return IMG_E_ARGUMENT;
  uint8_t* e = Row<uint8_t>(boundary, 0);
  std::fill(e, e + L, 0);
  for (int l = first; l < last; ++l) {
    const float* f = Row<const float>(strength, l);
    float best = 0.0f;
    for (int p = 0; p < strength->width; ++p) {
      if (std::fabs(f[p]) > best) {
        best = std::fabs(f[p]);
        e[l] = static_cast<uint8_t>(p);
      }
    }
  }
  return IMG_OK;
}

// Dynamic programming over lines first..last inclusive. A line's score at p is |f| plus the best
// score of the previous line within p ± max_acc_step, minus deviation_ratio * exp(|drift| -
// max_acc_diff). The path is then traced back from the best position on the last line.
int32_t MarginsPatch::TraceBoundary(BixImg* boundary, const BixImg* strength, int32_t first, int32_t last) {
  if (!IsImage(strength, TYP_REAL32, 1)) return IMG_E_ARGUMENT;
  const int T = strength->width, L = strength->height;
  if (!IsTable(boundary, L) || first < 0 || first >= last || last >= L) return IMG_E_ARGUMENT;
  const int histLen = IntParam(params, "hist_len");
  const int step = IntParam(params, "max_acc_step");
  const int maxAccDiff = IntParam(params, "max_acc_diff");
  const double deviationRatio = DoubleParam(params, "deviation_ratio");
  // A ring of no rows has no slot for a line, and a negative step leaves the
  // window of predecessors empty.
  if (histLen < 1 || step < 0) return IMG_E_ARGUMENT;

  try {
    // Inclusive count; unlike BoundaryByMaximum, line last is also traced.
    const int lines = last - first + 1;
    std::vector<float> score(static_cast<size_t>(lines) * T, 0.0f);
    std::vector<int32_t> pred(static_cast<size_t>(lines) * T, 0);
    // histLen rows of moves, reused every histLen lines through l % histLen; the old value in the
    // slot is the move made histLen lines earlier, which drift drops before adding the new one.
    std::vector<int32_t> ring(static_cast<size_t>(histLen) * T, 0);
    std::vector<int32_t> drift(T, 0);

    const float* f0 = Row<const float>(strength, first);
    std::copy(f0, f0 + T, score.begin());
    for (int l = first + 1; l <= last; ++l) {
      const float* f = Row<const float>(strength, l);
      const float* prev = &score[static_cast<size_t>(l - 1 - first) * T];
      float* cur = &score[static_cast<size_t>(l - first) * T];
      int32_t* from = &pred[static_cast<size_t>(l - first) * T];
      int32_t* moves = &ring[static_cast<size_t>(l % histLen) * T];
      for (int p = 0; p < T; ++p) {
        // The window of predecessors is clipped to the strip, so it is narrower at the ends.
        const int k0 = std::max(p - step, 0), k1 = std::min(p + step, T - 1);
        int b = k0;
        // Only a strictly larger score replaces the current best, so ties go to the leftmost
        // predecessor.
        float best = prev[k0];
        for (int k = k0 + 1; k <= k1; ++k) {
          if (prev[k] > best) {
            best = prev[k];
            b = k;
          }
        }
        // drift[p] is the sum of the moves chosen for p over the last
        // histLen lines.
        drift[p] += (p - b) - moves[p];
        moves[p] = p - b;
        // With the defaults, drift 12 gives exp(12 - 10) * 0.75 = 5.54 taken off the score, while
        // drift 0 gives exp(-10) * 0.75, which is almost nothing. drift is kept per column p, not
        // per traced path.
        const float excess = static_cast<float>(std::abs(drift[p]) - maxAccDiff);
        const float penalty = static_cast<float>(std::exp(static_cast<double>(excess)));
        const float weighted = static_cast<float>(deviationRatio * penalty);
        cur[p] = (std::fabs(f[p]) + best) - weighted;
        from[p] = b;
      }
    }

    // The best end position, with ties going to the lowest p.
    const float* end = &score[static_cast<size_t>(last - first) * T];
    int b = 0;
    for (int p = 1; p < T; ++p) {
      if (end[p] > end[b]) b = p;
    }
    uint8_t* e = Row<uint8_t>(boundary, 0);
    // Walks pred back from line last to line first, writing each line's position into the boundary
    // table.
    for (int l = last; l >= first; --l) {
      e[l] = static_cast<uint8_t>(b);
      b = pred[static_cast<size_t>(l - first) * T + b];
    }
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  }
  return IMG_OK;
}

// The radii are fixed at erode 10, dilate 5 and box 20 and are not read from the parameters.
int32_t SmoothRampEnds(BixImg* lo, BixImg* hi) {
  if (!lo || !hi || !IsTable(lo, lo->width) || !IsTable(hi, hi->width)) return IMG_E_ARGUMENT;
  const int32_t r = SmoothRow(lo, 10, 5, 20);
  return r != IMG_OK ? r : SmoothRow(hi, 10, 5, 20);
}

// ---- Analysis --------------------------------------------------------------------

int32_t MarginsPatch::AnalyseStrip(BixImg* lo, BixImg* hi, const BixImg* grey, int32_t* first,
                                   int32_t* last) {
  // Works out, for each line of one strip, the low and high ends of the grey ramp around the page
  // edge, and the range [first, last) of lines whose steps are strong enough to place that edge.
  if (!first || !last || !IsImage(grey, TYP_UINT8, 1)) return IMG_E_ARGUMENT;
  const int T = grey->width, L = grey->height;
  // Positions are stored in 8 bits, so a strip wider than 254 is rejected.
  if (T > 2 * kMaxMargin || !IsTable(lo, L) || !IsTable(hi, L)) return IMG_E_ARGUMENT;

  BixImg sums{}, strength{}, boundary{};
  // The guards free the scratch images on every return path.
  BixImgGuard sumsGuard(&sums), strengthGuard(&strength), boundaryGuard(&boundary);
  int32_t r = ImgSetup(&sums, T, L, 1, TYP_INT32, 0, 1);
  if (r == IMG_OK) r = ImgSetup(&strength, T, L, 1, TYP_REAL32, 0, 1);
  if (r == IMG_OK) r = ImgSetup(&boundary, L, 1, 1, TYP_UINT8, 0, 1);
  if (r != IMG_OK) return r;
  std::vector<float> rowMax;
  try {
    rowMax.resize(L);
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  }
  float G = 0.0f;
  r = RowPrefixSums(&sums, grey);
  if (r == IMG_OK) r = EdgeStrength(&strength, rowMax.data(), &G, &sums, grey);
  if (r != IMG_OK) return r;

  uint8_t* loRow = Row<uint8_t>(lo, 0);
  uint8_t* hiRow = Row<uint8_t>(hi, 0);
  // These defaults hold for lines that none of the steps below overwrite.
  std::fill(loRow, loRow + L, 0);
  std::fill(hiRow, hiRow + L, static_cast<uint8_t>(T - 1));

  // The lines whose strongest step reaches the strip's strongest step
  // divided by diff_mult take part.
  const float thr = G / static_cast<float>(DoubleParam(params, "diff_mult"));
  int lineFirst = L, lineLast = -1;
  for (int l = 0; l < L; ++l) {
    if (rowMax[l] >= thr) {
      lineFirst = std::min(lineFirst, l);
      lineLast = l;
    }
  }
  // Fails when no line, or only one line, passes the threshold.
  if (!(0 <= lineFirst && lineFirst < lineLast && lineLast <= L - 1)) return IMG_E_ARGUMENT;

  r = BoolParam(params, "simple_patch") ? BoundaryByMaximum(&boundary, &strength, lineFirst, lineLast)
                                        : TraceBoundary(&boundary, &strength, lineFirst, lineLast);
  if (r != IMG_OK) return r;

  // Ramp ends: the turning points of the grey line (local extrema or flat
  // steps) nearest to the boundary on either side.
  const uint8_t* e = Row<const uint8_t>(&boundary, 0);
  // Line lineLast is left out of this loop; the copy further below gives it the values of lineLast
  // - 1.
  for (int l = lineFirst; l < lineLast; ++l) {
    const uint8_t* g = Row<const uint8_t>(grey, l);
    // A product of 0 or less means the slope changes sign at k or is flat on one side of it.
    auto turning = [g](int k) { return (g[k] - g[k - 1]) * (g[k + 1] - g[k]) <= 0; };
    const int s = e[l];
    int hiEnd = T - 1;
    // If no turning point exists above s, the high end stays at T - 1.
    for (int k = std::max(s, 1); k <= T - 2; ++k) {
      if (turning(k)) {
        hiEnd = k;
        break;
      }
    }
    int loEnd = s;
    // If no turning point exists below s, the low end stays at s itself.
    for (int k = std::min(s, T - 2); k >= 1; --k) {
      if (turning(k)) {
        loEnd = k;
        break;
      }
    }
    loRow[l] = static_cast<uint8_t>(loEnd);
    hiRow[l] = static_cast<uint8_t>(hiEnd);
  }
  // Lines before and after the range take the ends of the nearest line in the range.
  for (int l = 0; l < lineFirst; ++l) {
    loRow[l] = loRow[lineFirst];
    hiRow[l] = hiRow[lineFirst];
  }
  for (int l = lineLast; l < L; ++l) {
    loRow[l] = loRow[lineLast - 1];
    hiRow[l] = hiRow[lineLast - 1];
  }

  r = SmoothRampEnds(lo, hi);
  if (r != IMG_OK) return r;
  *first = lineFirst;
  *last = lineLast;
  return IMG_OK;
}

// ---- Fill --------------------------------------------------------------------

int32_t MarginsPatch::FillStrip(BixImg* strip, BixImg* lo, BixImg* hi, int32_t d, int32_t first,
                                int32_t last) {
  // d is +1 when the page lies towards higher positions (the border is at 0) and -1 otherwise; the
  // inner end is the one on the page side.
  if (!IsImage(strip, TYP_UINT8, 3) || (d != 1 && d != -1)) return IMG_E_ARGUMENT;
  const int T = strip->width, L = strip->height;
  if (!IsTable(lo, L) || !IsTable(hi, L) || first < 0 || first >= last || last >= L) return IMG_E_ARGUMENT;

  // For d > 0 the outer end is lo and the inner end is hi, and the reverse for d < 0.
  uint8_t* outer = Row<uint8_t>(d > 0 ? lo : hi, 0);
  uint8_t* inner = Row<uint8_t>(d > 0 ? hi : lo, 0);
  uint8_t* hiRow = Row<uint8_t>(hi, 0);
  const int a = IntParam(params, "add_pix");
  for (int l = 0; l < L; ++l) {
    // Clamping keeps each shifted end inside the strip, so it still fits the 8-bit table.
    inner[l] = static_cast<uint8_t>(Clamp(inner[l] + a * d, 0, T - 1));
    hiRow[l] = static_cast<uint8_t>(Clamp(hiRow[l] + a * d, 0, T - 1));
  }

  BixImg colours{};
  BixImgGuard coloursGuard(&colours);
  // One RGB colour per line of the strip.
  int32_t r = ImgSetup(&colours, L, 1, 3, TYP_UINT8, 0, 1);
  if (r != IMG_OK) return r;
  uint8_t* colour = Row<uint8_t>(&colours, 0);

  // Colours of the lines of the range: the mean of the page pixels from just
  // before the inner end inwards, until a pixel jumps away from the previous
  // line's colour.
  const uint8_t* q = nullptr;
  int coloured = -1;  // the first line of the range that got a colour
  for (int l = first; l < last; ++l) {
    const uint8_t* px = Row<const uint8_t>(strip, l);
    int sum[3] = {0, 0, 0}, n = 0;
    // Starts one pixel before the inner end and walks towards the page, stopping before the far
    // column.
    for (int p = std::max(inner[l] - 1, 0); d > 0 ? p <= T - 2 : p >= 1; p += d) {
      const uint8_t* c = px + 3 * p;
      // After the first pixel, a pixel whose summed channel difference from the previous line's
      // colour is over 100 ends the run. For example, (200,200,200) against (120,200,180) gives 80
      // + 0 + 20 = 100, which does not stop it.
      if (q && n > 0 && std::abs(c[0] - q[0]) + std::abs(c[1] - q[1]) + std::abs(c[2] - q[2]) > 100) break;
      for (int k = 0; k < 3; ++k) sum[k] += c[k];
      ++n;
    }
    uint8_t* mine = colour + 3 * l;
    if (n > 0) {
      // The mean is truncated by integer division.
      for (int k = 0; k < 3; ++k) mine[k] = static_cast<uint8_t>(sum[k] / n);
    } else if (q) {
      std::copy(q, q + 3, mine);
    } else {
      continue;  // a leading line without colour
    }
    q = mine;
    if (coloured < 0) coloured = l;
  }

  // Nothing is painted unless at least one line got a colour; the marks below are drawn either
  // way.
  const bool paint = coloured >= 0 && BoolParam(params, "need_patch");
  if (coloured >= 0) {
    for (int l = first; l < coloured; ++l)
      std::copy(colour + 3 * coloured, colour + 3 * coloured + 3, colour + 3 * l);
    for (int l = 0; l < first; ++l) std::copy(colour + 3 * first, colour + 3 * first + 3, colour + 3 * l);
    // Lines from last on take the colour of line last - 1, the last line of the range.
    for (int l = last; l < L; ++l) std::copy(colour + 3 * (last - 1), colour + 3 * last, colour + 3 * l);
    // Defaults are dilate 40, erode 15 and box 10; each of them runs along the one-row colour
    // table.
    if (BoolParam(params, "need_smooth_colors")) {
      r = ImgDilate(&colours, &colours, IntParam(params, "color_dilate"), 0, BORDER_MIRROR, nullptr);
      if (r == IMG_OK)
        r = ImgErode(&colours, &colours, IntParam(params, "color_erode"), 0, BORDER_MIRROR, nullptr);
      if (r == IMG_OK) r = ImgBoxFilter(&colours, &colours, IntParam(params, "color_aver"), 0, BORDER_EDGE);
      if (r != IMG_OK) return r;
    }
  }

  const bool marks = BoolParam(params, "draw_lines");
  static const uint8_t kGreen[3] = {0, 255, 0}, kRed[3] = {255, 0, 0};
  for (int l = 0; l < L; ++l) {
    uint8_t* px = Row<uint8_t>(strip, l);
    if (paint) {
      // Paints from the image border up to and including the inner end.
      const int p0 = d > 0 ? 0 : inner[l], p1 = d > 0 ? inner[l] : T - 1;
      for (int p = p0; p <= p1; ++p) std::copy(colour + 3 * l, colour + 3 * l + 3, px + 3 * p);
    }
    if (marks) {
      std::copy(kGreen, kGreen + 3, px + 3 * inner[l]);
      std::copy(kRed, kRed + 3, px + 3 * outer[l]);
    }
  }
  return IMG_OK;
}

// ---- Run ---------------------------------------------------------------------

int32_t MarginsPatch::Run() {
  // Get creates an empty entry when "cropped" is missing, so the pixels check below is what
  // catches that case.
  BixImg& cropped = owner->images.Get("cropped");
  // Copies the "Patch" subtree into the member that every other method of the stage reads, so this
  // must come before any of them.
  params = owner->params.GetMember("Patch");
  const int mx = IntParam(params, "margin_x");
  const int my = IntParam(params, "margin_y");
  if (!cropped.pixels) return IMG_E_ARGUMENT;
  if (ImgTestProperties(&cropped, TYP_UINT8, 3, -1, -1) != 0) return QUAD_E_FORMAT;
  // Positions across a strip are 8-bit values: wider strips would wrap them
  // and paint the wrong pixels.
  if (mx < 1 || mx > kMaxMargin || my < 1 || my > kMaxMargin) return IMG_E_ARGUMENT;
  // Repeats TraceBoundary's checks so a bad value fails before any strip is touched.
  if (!BoolParam(params, "simple_patch") &&
      (IntParam(params, "hist_len") < 1 || IntParam(params, "max_acc_step") < 0)) {
    return IMG_E_ARGUMENT;
  }

  const int W = cropped.width, H = cropped.height;
  // Each strip is twice the margin wide, so neighbouring strips overlap at the corners. Top and
  // bottom are transposed so that every line runs across the strip.
  const StripSpec specs[4] = {
      {0, 0, W, 2 * my, true, +1},            // top
      {W - 2 * mx, 0, 2 * mx, H, false, -1},  // right
      {0, H - 2 * my, W, 2 * my, true, -1},   // bottom
      {0, 0, 2 * mx, H, false, +1},           // left
  };
  BixImg views[4] = {};
  for (int k = 0; k < 4; ++k) {
    const int32_t r =
        ImgViewRegion(&views[k], &cropped, specs[k].x, specs[k].y, specs[k].width, specs[k].height, 1);
    if (r != IMG_OK) return r;
  }

  // Analyse all four strips on the unpatched image.
  BixImg lo[4] = {}, hi[4] = {};
  BixImgGuard loGuards[4] = {BixImgGuard(&lo[0]), BixImgGuard(&lo[1]), BixImgGuard(&lo[2]),
                             BixImgGuard(&lo[3])};
  BixImgGuard hiGuards[4] = {BixImgGuard(&hi[0]), BixImgGuard(&hi[1]), BixImgGuard(&hi[2]),
                             BixImgGuard(&hi[3])};
  int32_t first[4] = {}, last[4] = {};
  // Each strip is analysed in grey, taken as the mean of its three channels.
  for (int k = 0; k < 4; ++k) {
    const BixImg& view = views[k];
    BixImg grey{}, lines{};
    BixImgGuard greyGuard(&grey), linesGuard(&lines);
    int32_t r = ImgSetup(&grey, view.width, view.height, 1, TYP_UINT8, 0, 1);
    if (r == IMG_OK) r = ImgReduceChannels(&grey, &view, OP_MEAN);
    const BixImg* strip = &grey;
    if (r == IMG_OK && specs[k].transposed) {
      r = ImgCloneLayoutTransposed(&lines, &grey, 1);
      if (r == IMG_OK) r = ImgTranspose(&lines, &grey);
      strip = &lines;
    }
    const int L = strip->height;
    // One table entry per line of the (possibly transposed) strip.
    if (r == IMG_OK) r = ImgSetup(&lo[k], L, 1, 1, TYP_UINT8, 0, 1);
    if (r == IMG_OK) r = ImgSetup(&hi[k], L, 1, 1, TYP_UINT8, 0, 1);
    if (r == IMG_OK) r = AnalyseStrip(&lo[k], &hi[k], strip, &first[k], &last[k]);
    if (r != IMG_OK) return r;
  }

  // Fill in the same order; each fill sees the paint of the fills before it.
  for (int k = 0; k < 4; ++k) {
    BixImg& view = views[k];
    int32_t r;
    // A transposed strip is copied out, filled, and then transposed back into the view.
    if (specs[k].transposed) {
      BixImg lines{};
      BixImgGuard linesGuard(&lines);
      r = ImgCloneLayoutTransposed(&lines, &view, 1);
      if (r == IMG_OK) r = ImgTranspose(&lines, &view);
      if (r == IMG_OK) r = FillStrip(&lines, &lo[k], &hi[k], specs[k].d, first[k], last[k]);
      if (r == IMG_OK) r = ImgTranspose(&view, &lines);
    } else {
      r = FillStrip(&view, &lo[k], &hi[k], specs[k].d, first[k], last[k]);
    }
    if (r != IMG_OK) return r;
  }

  // Saves the whole patched image, and the inside without the margins, to paths that ReportPath
  // gives; an empty path skips that save.
  if (owner->HasMode(QUAD_MODE_REPORT)) {
    const std::string patched = owner->ReportPath("patched.tif");
    if (!patched.empty()) ImgFileSaveDefault(patched.c_str(), &cropped, 0);
    BixImg inside{};
    const std::string croppedPath = owner->ReportPath("cropped_p.tif");
    if (!croppedPath.empty() &&
        ImgViewRegion(&inside, &cropped, mx, my, W - 2 * mx, H - 2 * my, 1) == IMG_OK) {
      ImgFileSaveDefault(croppedPath.c_str(), &inside, 0);
    }
  }
  return IMG_OK;
}
