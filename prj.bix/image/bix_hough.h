// The fast (dyadic) Hough transform of the image library and the mapping of a
// Hough cell back to the line of the source image that it stands for.
//
// Calling order: ImgHoughLayout (with allocate = 1, or allocate the layout it
// gives) -> ImgHoughTransform -> search the Hough image -> ImgHoughPointToLine
// with the same source size, kind and centring.
//
// Coordinates are source pixel coordinates: x to the right (column), y
// downwards (row). w and h are the source's width and height, W = w + h.
//
// Line families ("block positions"). A Hough image is a vertical stack of
// blocks, each holding one family of digital lines that cross the image at most
// 45 degrees from the vertical or the horizontal. Line s of a family of n lines
// (0 <= s < n) visits one pixel per row (steep) or per column (flat) and moves
// by s pixels over the n rows or columns, each step moving by 0 or 1:
//
//   position  rows n  line (start a, displacement s)          block row j holds
//   0         h       steep, (a, 0) -> (a + s, h - 1)          s = h - 1 - j
//   1         h       steep, (a, 0) -> (a - s, h - 1)          s = j
//   2         w       flat,  (0, a) -> (w - 1, a - s)          s = w - 1 - j
//   3         w       flat,  (0, a) -> (w - 1, a + s)          s = j
//
// Neighbouring positions share their boundary family (0/1 the vertical lines,
// 1/2 the lines x + y = a, 2/3 the horizontal lines), so a kind with several
// blocks stores each shared row once; the later block's values stand there.
//
// Columns. Every Hough row has W columns and is cyclic modulo W. Without
// centring, column a holds the line that starts at a (x = a on row 0 for the
// steep positions, y = a on column 0 for the flat ones). Starts a >= w (steep)
// or a >= h (flat) lie in a zero band beside the image: there the lines of
// positions 0 and 3 stand for a start a - W before the image (they wrap and
// enter it), those of positions 1 and 2 start after the image and move into it.
// Pixels in the zero band count as 0 in every combine.
//
// Centring (centre = 1): row j of a block at position p is rotated cyclically
// to the right by k(p, j) columns, so column (a + k) mod W holds the line that
// starts at a:
//   k(0, j) = (2h - j - 1) / 2    k(1, j) = (h - j) / 2
//   k(2, j) = j / 2               k(3, j) = (w - 1 + j) / 2      (integer division)
// A line's column is then about its position at the middle of the image plus
// h / 2 (steep) or (w - 1) / 2 (flat), whatever its slope.
#ifndef BIX_HOUGH_H
#define BIX_HOUGH_H

#include "bix_arith.h"
#include "bix_image.h"

#ifdef __cplusplus
extern "C" {
#endif

// The kinds of Hough image: which blocks, top to bottom, and the Hough height.
//   kind                        blocks (first row)              height
//   0 HOUGH_STEEP_FALLING       1 (0)                           h
//   1 HOUGH_FLAT_RISING         2 (0)                           w
//   2 HOUGH_FLAT_FALLING        3 (0)                           w
//   3 HOUGH_STEEP_RISING        0 (0)                           h
//   4 HOUGH_STEEP               0 (0), 1 (h - 1)                2h - 1
//   5 HOUGH_FLAT                2 (0), 3 (w - 1)                2w - 1
//   6 HOUGH_ALL                 0 (0), 1 (h - 1), 2 (2h - 2),   2h + 2w - 3
//                               3 (2h + w - 3)
//   7 HOUGH_FLAT_SHEARED        3 (0) over a sheared source     w
//   8 HOUGH_STEEP_SHEARED       0 (0) over a sheared source     h
// ("rising"/"falling": x grows/falls down the image for steep lines; y falls/
// grows from left to right for flat ones, i.e. the line rises/falls on screen.)
// Read as one sequence, row r of kind 4 holds the lines whose x moves by
// h - 1 - r from the top row to the bottom row (h - 1 at row 0 ... -(h - 1) at
// row 2h - 2); row r of kind 5 the lines whose y moves by r - (w - 1) from the
// left column to the right one (row w - 1: the horizontal lines).
// Kinds 7 and 8 first shift source column x down by ceil(x / 2) rows (kind 7),
// or source row y right by ceil(y / 2) columns (kind 8), cyclically modulo W;
// their rows then hold lines leaning either way by up to about 26.6 degrees.
typedef enum ImgHoughKind {
  HOUGH_STEEP_FALLING = 0,
  HOUGH_FLAT_RISING = 1,
  HOUGH_FLAT_FALLING = 2,
  HOUGH_STEEP_RISING = 3,
  HOUGH_STEEP = 4,
  HOUGH_FLAT = 5,
  HOUGH_ALL = 6,
  HOUGH_FLAT_SHEARED = 7,
  HOUGH_STEEP_SHEARED = 8
} ImgHoughKind;

// The first and last point of a line in source pixel coordinates.
typedef struct HoughSegment {
  int32_t x0, y0;  // first point: on row 0 (steep lines) or column 0 (flat lines)
  int32_t x1, y1;  // last point: on row h - 1 or column w - 1 before clipping
} HoughSegment;

// ImgHoughLayout: the layout of the Hough image of src for a kind.
//   dst       receives src's descriptor with element type `type`, width W = w + h
//             and the kind's height (table above), stride 0 and no pixels;
//             with allocate = 1 it then gets pixels with 16-byte rows, which
//             the caller releases with ImgFree.
//   src       the source; only its sizes, channel count and memory space are read.
//   type      the Hough image's element type (0 ... 11; the transform itself
//             refuses TYP_UINT1 and TYP_REAL16).
//   kind      0 ... 8.
// Returns IMG_OK; IMG_E_ARGUMENT for a null src or dst, a type or kind out of
// range, a negative height (kind 5 of a zero-width source) or sizes whose
// Hough width or height do not fit an int; IMG_E_ALLOC when allocation fails.
int ImgHoughLayout(BixImg* dst, const BixImg* src, ImgElementType type, int kind, int allocate);

// ImgHoughTransform: writes the Hough image of src into dst.
//   dst     allocated by the caller with exactly the layout
//           ImgHoughLayout(..., src, element type of dst, kind, ...) gives; any
//           element type but TYP_UINT1 and TYP_REAL16, not necessarily src's.
//   src     the image, width and height >= 1, any channel count >= 1; each
//           channel is transformed on its own. Converted into dst's type first
//           (ImgConvert: saturating, reals rounded half away from zero), and all
//           combining happens in dst's type.
//   kind    0 ... 8 (ImgHoughKind).
//   op      how the pixels along a line are combined:
//           OP_ADD      the sum; integer sums wrap modulo 2^bits (choose a type
//                       deep enough for h or w values), reals add in their type;
//           OP_MINIMUM, OP_MAXIMUM  the smallest / largest value;
//           OP_MEAN     a pairwise mean taken at every merge of the dyadic
//                       recursion (so halves of unequal length weigh the same):
//                       integers (a + b + 1) / 2 truncated toward zero, computed
//                       without overflow; reals (a + b) * 0.5.
//   centre  1 rotates each row by the centring shift k(p, j); any other value
//           leaves columns as line starts.
// Returns IMG_OK; IMG_E_ARGUMENT for null images, images without pixels, a
// source narrower or lower than 1 pixel or without channels, a kind out of
// range, or a dst layout that differs from ImgHoughLayout's (sizes, channels,
// element type, memory space) - nothing is written then; IMG_E_UNSUPPORTED for
// a 1-bit source, a TYP_UINT1 or TYP_REAL16 dst, a source type ImgConvert
// cannot turn into dst's, or op not one of the four above; IMG_E_ALLOC when a
// temporary cannot be allocated. On a failure after the first block, blocks
// finished before it stay in dst.
// Notes: cost per block about n * W * ceil(log2 n) combinations (n = h or w);
// temporaries: a zero-padded copy of src (W x h or w x W), one work image of
// the block's size and one row. src and dst must not share pixels.
int ImgHoughTransform(BixImg* dst, const BixImg* src, int kind, int op, int centre);

// ImgHoughTransformRows: ImgHoughTransform without a work image. Every merge
// of the recursion writes over rows it no longer reads (or a few spare ones),
// so the lines end in a buffer of rows in no particular order, and a table
// says where each Hough row is; the peak is the buffer alone.
//   rows     receives the buffer, allocated here: src's descriptor with
//            element type `type`, width W and as many rows as the kind's
//            blocks have together plus a few spare ones; the caller releases
//            it with ImgFree. On a failure it holds no pixels.
//   order, shifts  arrays of the Hough image's height (ImgHoughLayout's):
//            Hough row r is buffer row order[r] rotated right by shifts[r]
//            columns, H(r, x) = rows(order[r], (x - shifts[r]) mod W) in every
//            channel (shifts[r] is 0 without centring).
//   src, kind, op, centre  as for ImgHoughTransform into an image of `type`.
//   table    NULL, or for a one-channel TYP_UINT8 src a one-channel image of
//            256 x 1 elements of `type`: source value v then enters as
//            table[v] instead of its conversion (no converted copy of src).
// Every value equals the one ImgHoughTransform writes for the same source
// (with a table: for the source converted through it), bit for bit.
// Returns IMG_OK; IMG_E_ARGUMENT for a null rows, order, shifts or src, a
// table that does not fit the above, and the source, kind and type refusals
// of ImgHoughLayout and ImgHoughTransform; IMG_E_UNSUPPORTED as there;
// IMG_E_ALLOC when the buffer cannot be allocated.
// Temporaries: the row tables; a flat block from a source without a table
// converts src once when its type is not `type`.
int ImgHoughTransformRows(BixImg* rows, int32_t* order, int32_t* shifts, const BixImg* src, const BixImg* table,
                          ImgElementType type, int kind, int op, int centre);

// ImgHoughPointToLine: the line of the source behind one Hough cell.
//   out      receives the segment (written only on success, or on a failing
//            crossing while clipping: see below).
//   column   the cell's column, -W ... W - 1 (a negative column is read as
//            column + W).
//   row      the cell's row, >= 0. The row is looked up in the kind's block
//            order; a row shared by two blocks is read as the earlier block's
//            last row (the geometry is the same line); a row beyond the kind's
//            own blocks is read as a row of the following positions 0 -> 1 ->
//            2 -> 3, and a row beyond position 3 is refused.
//   src      the image the transform was made from; only width and height are
//            read (both >= 0).
//   kind     the transform's kind, 0 ... 8.
//   centred  1 when the transform ran with centre = 1.
//   clip     0: the unwrapped segment; 1: clipped to the image, a line that
//            lies wholly in the zero band refused; other: clipped, such a line
//            returned unclipped.
// The segment (before clipping), with a the uncentred start column:
//   position 0: (a, 0) -> (a + h - 1 - j, h - 1)    position 1: (a, 0) -> (a - j, h - 1)
//   position 2: (0, a) -> (w - 1, a - (w - 1 - j))  position 3: (0, a) -> (w - 1, a + j)
// so x1 - x0 is the steep line's signed horizontal run and y1 - y0 the flat
// line's signed vertical rise (y downwards). For kind 5 with centring:
// x0 = 0, x1 = w - 1 and y1 - y0 = row - (w - 1). Kinds 8 and 7 move each
// point back by ceil(y / 2) columns or ceil(x / 2) rows (the shear undone).
// With clip 0, a position-0 or position-3 line that starts in the zero band is
// moved by -W (its start lies left of or above the image); the far point may
// lie outside the image. Clipping cuts the segment at the image's sides with
// the crossing rounded half away from zero.
// Returns IMG_OK; IMG_E_ARGUMENT for a null out or src, negative sizes, sizes
// whose W exceeds 2^30, row < 0, column outside -W ... W - 1, a kind out of
// range or a row beyond position 3 (out untouched); IMG_E_FAILURE for a line
// wholly outside the image with clip = 1 (out untouched). A crossing that
// fails while clipping returns its code with out partly clipped.
int ImgHoughPointToLine(HoughSegment* out, int column, int row, const BixImg* src, int kind, int centred,
                        int clip);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // BIX_HOUGH_H
