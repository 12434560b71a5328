// The margin tracer behind PatchMargins, open to the tests: per-row scores
// of every candidate margin width, and the path through them that lets the
// margin edge move by at most one pixel from one row to the next.
#ifndef QUIRE_STEPS_MARGIN_PATHS_H
#define QUIRE_STEPS_MARGIN_PATHS_H

#include <cstdint>
#include <vector>

#include "bix_image.h"

namespace Quire {
namespace steps {

// TraceMarginPath: the best path through a score table.
//   scores  states x rows values, row-major by row: scores[r * states + s] is
//           the score of state s in row r.
// Returns one state per row. Each row's state differs from the previous
// row's by at most 1; the path maximises the sum of its scores, the lowest
// state winning every tie (in each step and in the last row). Empty for a
// table without states or rows.
std::vector<int> TraceMarginPath(const std::vector<int32_t>& scores, int states, int rows);

// FindMarginWidths: the dark margin on the left and on the right of every row
// of a one-channel 8-bit image of width w and height h.
//   left   receives per row the number of margin columns from the left
//          (0 .. n, n = min(w, h, 100)).
//   right  receives per row a state b (0 .. n): columns w - n + b .. w - 1 are
//          margin, b = n meaning none.
// Returns IMG_OK, or IMG_E_ARGUMENT for an image that is not 8-bit grey with
// pixels.
// Notes:
//   - A candidate edge scores the step in mean brightness across it when the
//     margin it closes is dark (integer mean at most 50); not being a margin
//     scores a constant 40.
//   - On an image at most 100 pixels across, the innermost candidate of a side
//     has no columns on its inner side to compare with; it scores 0.
int FindMarginWidths(const BixImg* grey, std::vector<int>* left, std::vector<int>* right);

// FindMarginWidthsAlong: FindMarginWidths on the rows (columns false) or on
// the columns (columns true, as on the transposed image: left is then the
// top margin per column, right the bottom one), without transposing.
int FindMarginWidthsAlong(const BixImg* grey, bool columns, std::vector<int>* left, std::vector<int>* right);

}  // namespace steps
}  // namespace Quire

#endif
