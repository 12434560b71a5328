// The margins patch stage: fills the margins of the cropped page with the
// estimated border colours.
//
// With "patch" in the detector's "Mode" the crop is larger than the page by
// a band of "margin_x" columns at the left and right and "margin_y" rows at
// the top and bottom. The stage looks at a strip of twice the margin along
// each side, finds on every line across the strip where the page really
// ends, and paints everything from the image border to a few pixels inside
// that boundary with the colour of the page next to it, smoothed along the
// side. It works in place on the image store's "cropped" image.
//
// A strip is handled as an image whose rows are the lines across it (T
// positions each, T = 2 x margin, L lines); positions are 8-bit values.
#ifndef DOCQUAD_MARGINS_PATCH_H
#define DOCQUAD_MARGINS_PATCH_H

#include "docquad.h"
#include "sub_system.h"

class MarginsPatch : public SubSystem {
 public:
  explicit MarginsPatch(QuadDetectorImpl* owner) : SubSystem(owner) {}

  // Patches the four margins of the stored "cropped" image (8-bit, three
  // channels) with the "Patch" parameters of the detector's tree. All four
  // strips are analysed before the first pixel changes.
  // Returns 0; -1 when the image has no pixels, a margin lies outside
  // 1..127 or exceeds half the image, "hist_len" is below 1 or
  // "max_acc_step" below 0 (with the traced boundary), or a strip has fewer
  // than two lines that reach the step threshold (the image is unchanged in
  // all of these); -6 when the image is not 8-bit with three channels; an
  // image library code when a buffer or filter fails (strips filled before
  // stay painted). With "report" in "Mode" it also saves "patched.tif" and
  // the part inside the margins as "cropped_p.tif" (results ignored).
  int32_t Run() override;
  int32_t DrawDebug(hv::SFile*) override { return ReturnNotSupported(); }
  int32_t Snap() override { return ReturnNotSupported(); }
  // Holds nothing between runs: -3.
  int32_t Clear() override { return ReturnNotSupported(); }

  // Finds the intensity ramp at the page edge on every line of a strip.
  //   lo, hi  1 x L, TYP_UINT8, allocated by the caller: the ramp's ends
  //           (lo the smaller position), smoothed along the side
  //   grey    T x L, TYP_UINT8, one line per row
  //   first, last (out)  the lines first .. last - 1 took part in the search
  // Returns 0; -1 for a bad image or when fewer than two lines reach the
  // threshold (strongest step of the strip / "diff_mult"); an image library
  // code from a buffer or filter. Reads the parameters from params.
  int32_t AnalyseStrip(BixImg* lo, BixImg* hi, const BixImg* grey, int32_t* first, int32_t* last);

  // Edge strength of every position of every line: the absolute difference
  // of the mean grey before the position and the mean from it on.
  //   strength  T x L, TYP_REAL32 (out); positions 0 and T - 1 are 0
  //   rowMax    L floats (out): the largest strength of each line (>= 0)
  //   stripMax  (out) the largest of rowMax (>= 0)
  //   sums      the per-line prefix sums of grey (RowPrefixSums)
  // Returns 0; -1 when an image is missing, has no pixels, has the wrong
  // element type or size, or rowMax or stripMax is null.
  int32_t EdgeStrength(BixImg* strength, float* rowMax, float* stripMax, const BixImg* sums,
                       const BixImg* grey);

  // The boundary as the best path through strength from line first to line
  // last (both included): it moves at most "max_acc_step" positions from one
  // line to the next and is penalised when the moves chosen for a position
  // over the last "hist_len" lines drift beyond "max_acc_diff".
  //   boundary  1 x L, TYP_UINT8 (out); lines outside first .. last untouched
  // Returns 0; -1 unless 0 <= first < last < L, the images are valid,
  // "hist_len" >= 1 and "max_acc_step" >= 0; -2 when memory runs out.
  int32_t TraceBoundary(BixImg* boundary, const BixImg* strength, int32_t first, int32_t last);

  // Paints one strip.
  //   strip   T x L, TYP_UINT8, three channels, one line per row
  //   lo, hi  the ramp ends from AnalyseStrip; shifted towards the page by
  //           "add_pix" here (see the notes)
  //   d       +1 when position 0 is the image border (top, left strips),
  //           -1 when position T - 1 is (right, bottom strips)
  //   first, last  the range from AnalyseStrip
  // Returns 0; -1 for bad arguments; a filter's code.
  // Notes:
  //   - The inner table (hi for d = +1, lo for d = -1) marks where the page
  //     begins. It is moved by add_pix towards the page, then hi is moved by
  //     add_pix as well, so on the top and left strips hi moves twice.
  //   - Each line's colour is the mean of the page pixels from just before
  //     the inner end inwards, stopping at a pixel whose channels differ from
  //     the previous line's colour by more than 100 in sum.
  //   - When no line of the range gets a colour (nothing lies on the page
  //     side of any inner end) nothing is painted; only the marks of
  //     "draw_lines" are drawn.
  int32_t FillStrip(BixImg* strip, BixImg* lo, BixImg* hi, int32_t d, int32_t first, int32_t last);

  // The stage's copy of the tree's "Patch" object, taken at each run.
  ParamNode params;
};

// sums(l, p) = grey(l, 0) + ... + grey(l, p), per row.
//   sums  T x L, TYP_INT32; grey T x L, TYP_UINT8.
// Returns 0; -1 when an image is missing, has no pixels or has the wrong
// element type or size.
int32_t RowPrefixSums(BixImg* sums, const BixImg* grey);

// boundary(l) = the smallest position of the largest |strength(l, p)| for
// the lines first .. last - 1 (0 when no strength is positive); every other
// entry is 0.
// Returns 0; -1 unless 0 <= first < last < L and the images are valid.
int32_t BoundaryByMaximum(BixImg* boundary, const BixImg* strength, int32_t first, int32_t last);

// Smooths both ramp-end tables along the side: minimum over radius 10, then
// maximum over radius 5 (mirrored border), then box mean over radius 20
// (edge repeated).
// Returns 0; -1 unless both are one-row TYP_UINT8 images; a filter's code.
int32_t SmoothRampEnds(BixImg* lo, BixImg* hi);

#endif  // DOCQUAD_MARGINS_PATCH_H
