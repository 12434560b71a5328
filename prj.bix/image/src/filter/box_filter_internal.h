// Internals of the box filter, open to its tests: the pass buffers and the
// one-dimensional running-mean pass.
#ifndef BIX_FILTER_BOX_FILTER_INTERNAL_H
#define BIX_FILTER_BOX_FILTER_INTERNAL_H

#include <cstdint>

#include "bix_image.h"

namespace bix {

// Fills buffers[0..count-1] with heap blocks, each large enough to hold the
// layout's image either as it stands (height rows of width x channels
// elements) or transposed per element (width x channels rows of height
// elements), every row starting at a multiple of alignment bytes from the
// block's start; the blocks themselves are aligned the same way. Release them
// with ReleasePassBuffers.
// IMG_E_ARGUMENT for a null pointer, an invalid layout, count <= 0, an
// alignment that is not a positive power of two, or a non-null entry on
// entry; IMG_E_ALLOC when a block cannot be obtained (every block obtained so
// far is then released and its entry set to null).
int AllocatePassBuffers(void** buffers, int count, const BixImg* layout, int alignment);
// Frees buffers[0..count-1] and sets the entries to null.
void ReleasePassBuffers(void** buffers, int count);

// One vertical box pass over rows src[0..h-1] of count elements each, rows
// outside clamped to the edge rows: dst row y gets the rounded mean of src
// rows y-r..y+r, element by element. T is the element type, A the running
// sum (one per element, in sums[0..count-1]). dst and src must not overlap.
// IMG_E_ARGUMENT for a null address, a negative count or h, or r <= 0;
// IMG_E_UNSUPPORTED for a border other than BORDER_EDGE, before anything is
// read or written.
template <class T, class A>
int BoxRunningMean(void* dst, int64_t dstStride, const void* src, int64_t srcStride, int count, int h, int r,
                   A* sums, ImgBorderMode border);

}  // namespace bix

#endif
