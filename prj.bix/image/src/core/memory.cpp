// Image memory: set-up, allocation, wrapping, release, layout clones, views and
// row access.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bix_image.h"
#include "core/descriptor_internal.h"

using namespace bix;

namespace {

// Clears every field, so pixels becomes null, stride 0 and memorySpace 0; the functions below
// start from this before filling in sizes.
void Zero(BixImg* img) { std::memset(img, 0, sizeof *img); }

// Format and depth both come from the one type argument; every caller checks it with
// IsTypeArgument first.
void SetType(BixImg* img, int type) {
  img->format = FormatOfType(type);
  img->depth = DepthOfType(type);
}

// The common head of the layout clones: dst becomes src's layout without
// pixels, unless dst is src, which keeps its stride and pixels.
void CloneHead(BixImg* dst, const BixImg* src) {
  if (dst != src) {
    *dst = *src;
    // A zero stride lets ImgAllocate choose its own aligned stride instead of inheriting the
    // source's padding.
    dst->stride = 0;
    dst->pixels = nullptr;
  }
}

// Only the value 1 allocates, with 16-byte alignment; any other value leaves dst a layout without
// pixels.
int CloneTail(BixImg* dst, int allocate) { return allocate == 1 ? ImgAllocate(dst, 16) : IMG_OK; }

// Large blocks are asked to be backed by huge pages where the system grants
// them on request. The conversion steps allocate and free page-sized images
// page after page; the C library hands the largest straight back to the
// kernel when they are freed, so each new one comes as untouched memory. On
// huge pages such a block is faulted in a few dozen steps instead of
// thousands, and its rows cost fewer translation misses. The contents are
// the same either way.
constexpr size_t kHugePage = size_t(2) << 20;
// Blocks under 4 MiB are left alone.
constexpr size_t kHugePagesFrom = size_t(4) << 20;

void AdviseHugePages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < kHugePagesFrom) return;
  // Rounds the start up and the end down to 2 MiB boundaries, so only whole huge pages inside the
  // block are advised; a 5 MiB block starting 1 MiB past a boundary advises the 4 MiB between its
  // two inner boundaries. The madvise result is ignored.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace

extern "C" {

int ImgSetup(BixImg* img, int width, int height, int channels, ImgElementType type, int memorySpace,
             int allocate) {
  // A descriptor that already holds pixels is refused, so callers must zero a fresh descriptor
  // before the first call.
  if (!img || img->pixels) return IMG_E_ARGUMENT;
  Zero(img);
  img->width = width;
  img->height = height;
  img->channels = channels;
  img->memorySpace = memorySpace;
  // The type is checked after the size fields are written, so a refused type leaves the sizes set
  // with format and depth zero.
  if (!IsTypeArgument(type)) return IMG_E_ARGUMENT;
  SetType(img, type);
  return allocate == 1 ? ImgAllocate(img, 16) : IMG_OK;
}

int ImgAllocate(BixImg* img, int alignment) {
  if (!img || !IsLayoutValid(img) || img->pixels) return IMG_E_ARGUMENT;
  if (alignment <= 0 || (alignment & (alignment - 1)) != 0) return IMG_E_ARGUMENT;
  // A preset stride must already be a multiple of the alignment; a zero stride passes and is
  // chosen below.
  if (AbsStride(*img) % alignment != 0) return IMG_E_ARGUMENT;
  // An empty image succeeds without a block, and pixels stays null.
  if (IsEmpty(*img)) return IMG_OK;
  if (img->memorySpace != 0) return IMG_E_UNSUPPORTED;
  const int64_t line = LineBytes64(*img);
  if (line <= 0 || line > INT32_MAX) return IMG_E_FAILURE;
  int64_t stride = img->stride;
  if (stride != 0) {
    if (AbsStride(*img) < line) return IMG_E_ARGUMENT;
  } else {
    // Rounds the line up to the alignment: a 30-byte line with alignment 16 gets stride 32.
    stride = (line + alignment - 1) & ~int64_t(alignment - 1);
    if (stride > INT32_MAX) return IMG_E_FAILURE;
  }
  const int64_t absStride = stride < 0 ? -stride : stride;
  // The block size must fit the address space; a product that does not is refused.
  const int64_t bytes = absStride * img->height;
  // The division catches a wrapped product before malloc is asked for it.
  if (bytes / img->height != absStride || uint64_t(bytes) > SIZE_MAX) return IMG_E_ALLOC;
  auto* block = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
  if (!block) return IMG_E_ALLOC;
  AdviseHugePages(block, size_t(bytes));
  img->stride = int32_t(stride);
  // With a negative stride, row 0 sits at the high end of the block and pixels points at the
  // block's last row; ImgFree recovers the block start from row height - 1.
  img->pixels = stride > 0 ? block : block + absStride * (img->height - 1);
  return IMG_OK;
}

int ImgWrap(BixImg* img, void* pixels, int width, int height, int channels, ImgElementType type) {
  if (!img || !pixels || width < 0 || height < 0 || channels < 0) return IMG_E_ARGUMENT;
  Zero(img);
  if (!IsTypeArgument(type)) return IMG_E_ARGUMENT;
  img->width = width;
  img->height = height;
  img->channels = channels;
  SetType(img, type);
  const int64_t line = LineBytes64(*img);
  if (line > INT32_MAX) {
    Zero(img);
    return IMG_E_FAILURE;
  }
  // Wrapped rows are taken as packed: the stride equals the line bytes, with no padding.
  img->stride = int32_t(line);
  img->pixels = pixels;
  return IMG_OK;
}

int ImgFree(BixImg* img) {
  if (!img) return IMG_E_ARGUMENT;
  if (!img->pixels) {
    Zero(img);
    return IMG_OK;
  }
  if (img->memorySpace != 0) return IMG_E_UNSUPPORTED;
  void* start = nullptr;
  // Mirrors ImgAllocate: with a positive stride pixels is the block start, otherwise the lowest
  // address is row height - 1.
  if (img->stride > 0) {
    start = img->pixels;
  } else if (IsValid(img) && !IsEmpty(*img)) {
    start = RowAddress(*img, img->height - 1);
  }
  std::free(start);
  Zero(img);
  return IMG_OK;
}

int ImgCloneLayout(BixImg* dst, const BixImg* src, int allocate) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  CloneHead(dst, src);
  return CloneTail(dst, allocate);
}

int ImgCloneLayoutTransposed(BixImg* dst, const BixImg* src, int allocate) {
  if (!dst || !src || src->width < 0 || src->height < 0) return IMG_E_ARGUMENT;
  // Read before CloneHead, since dst may be src.
  const int w = src->height, h = src->width;
  CloneHead(dst, src);
  dst->width = w;
  dst->height = h;
  return CloneTail(dst, allocate);
}

int ImgCloneLayoutWithType(BixImg* dst, const BixImg* src, ImgElementType type, int allocate) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  CloneHead(dst, src);
  // The type is checked after CloneHead, so a refused type leaves dst a pixel-less copy of src's
  // layout.
  if (!IsTypeArgument(type)) return IMG_E_ARGUMENT;
  SetType(dst, type);
  return CloneTail(dst, allocate);
}

int ImgCloneLayoutWithChannels(BixImg* dst, const BixImg* src, int channels, int allocate) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  CloneHead(dst, src);
  if (channels < 0) return IMG_E_ARGUMENT;
  dst->channels = channels;
  return CloneTail(dst, allocate);
}

int ImgCloneLayoutWithSize(BixImg* dst, const BixImg* src, int width, int height, int allocate) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  CloneHead(dst, src);
  if (width < 0 || height < 0) return IMG_E_ARGUMENT;
  dst->width = width;
  dst->height = height;
  return CloneTail(dst, allocate);
}

int ImgViewRegion(BixImg* dst, const BixImg* src, int x, int y, int width, int height, int check) {
  if (!dst || !src || !IsValid(src)) return IMG_E_ARGUMENT;
  if (width < 0 || height < 0) return IMG_E_ARGUMENT;
  if (check == 1) {
    // Bounds are checked only when check is 1; any other value skips every test here, including
    // dst == src.
    if (dst == src || x < 0 || y < 0 || int64_t(x) + width > src->width ||
        int64_t(y) + height > src->height)
      return IMG_E_ARGUMENT;
  }
  // Horizontal offset in bits: with one bit per pixel, x = 16 starts 2 bytes in, while x = 12 is
  // refused below.
  const int64_t bitOffset = int64_t(x) * BitsPerPixel64(*src);
  // Taken before *dst = *src overwrites src when dst is src.
  uint8_t* rowStart = src->pixels ? RowAddress(*src, y) : nullptr;
  *dst = *src;
  dst->width = width;
  dst->height = height;
  if (bitOffset % 8 != 0) {
    // A 1-bit region must start on a byte: leave dst a layout of the asked size.
    if (dst != src) {
      dst->pixels = nullptr;
      dst->stride = 0;
    }
    return IMG_E_ARGUMENT;
  }
  dst->pixels = rowStart ? rowStart + bitOffset / 8 : nullptr;
  return IMG_OK;
}

int ImgViewFlipped(BixImg* dst, const BixImg* src) {
  if (!dst || !src || !IsValid(src)) return IMG_E_ARGUMENT;
  // A copy, because dst may be src and is overwritten before RowAddress reads the layout.
  const BixImg s = *src;
  *dst = s;
  dst->stride = -s.stride;
  // Row 0 of the view is src's last row, and the negated stride walks upward through src.
  dst->pixels = IsEmpty(s) ? nullptr : RowAddress(s, s.height - 1);
  return IMG_OK;
}

int ImgViewRowStep(BixImg* dst, const BixImg* src, int first, int step, int end) {
  if (!dst || !src || !IsValid(src)) return IMG_E_ARGUMENT;
  // A negative end means the bottom of the image.
  if (end < 0) end = src->height;
  if (first < 0 || first > end || end > src->height || step < 1) return IMG_E_ARGUMENT;
  const BixImg s = *src;
  *dst = s;
  dst->stride = int32_t(int64_t(s.stride) * step);
  // A stride that no longer fits 32 bits is reported after dst was already overwritten.
  if (int64_t(s.stride) * step != dst->stride) return IMG_E_FAILURE;
  // Rounds up: first 1, step 3, end 10 gives (9 + 2) / 3 = 3 rows, which are src rows 1, 4 and 7.
  dst->height = int32_t((int64_t(end) - first + step - 1) / step);
  // first == height gives an empty view, so RowAddress is never asked for a row past the end.
  dst->pixels = (first == s.height || IsEmpty(s)) ? nullptr : RowAddress(s, first);
  return IMG_OK;
}

int ImgViewChannelsAsWidth(BixImg* dst, const BixImg* src) {
  if (!dst || !src || !IsValid(src)) return IMG_E_ARGUMENT;
  // Each channel becomes one column; the element type is unchanged.
  const int64_t w = int64_t(src->width) * src->channels;
  if (w > INT32_MAX) return IMG_E_FAILURE;
  *dst = *src;
  dst->width = int32_t(w);
  dst->channels = 1;
  return IMG_OK;
}

int ImgViewAsSingleRow(BixImg* dst, const BixImg* src) {
  // Contiguity is required so that each row follows the previous one with no gap.
  if (!dst || !src || !IsValid(src) || !IsContiguous(*src)) return IMG_E_ARGUMENT;
  const int64_t w = int64_t(src->width) * src->height;
  if (w > INT32_MAX) return IMG_E_FAILURE;
  *dst = *src;
  dst->width = int32_t(w);
  dst->height = 1;
  return IMG_OK;
}

void* ImgRowPointer(const BixImg* img, int y, ImgBorderMode mode, void* constantRow) {
  if (!IsValid(img)) return nullptr;
  // An empty image has no rows, so only constant mode yields a row, the caller's own.
  if (IsEmpty(*img)) return mode == BORDER_CONSTANT ? constantRow : nullptr;
  const int h = img->height;
  if (y >= 0 && y < h) return RowAddress(*img, y);
  int row;
  switch (mode) {
    case BORDER_EDGE:
      // Clamp: every row above the image reads row 0, every row below reads row h - 1.
      row = y < 0 ? 0 : h - 1;
      break;
    case BORDER_MIRROR: {
      // Period 2h with the edge row repeated: for h = 4, y = -1 gives d = 7 and row 0, y = -2
      // gives row 1, y = 4 gives row 3, y = 5 gives row 2.
      const int64_t p = int64_t(2) * h;
      const int64_t d = ((y % p) + p) % p;
      row = int(d < p - 1 - d ? d : p - 1 - d);
      break;
    }
    case BORDER_WRAP:
      // The double modulo keeps negative y in range: for h = 4, y = -1 gives row 3.
      row = ((y % h) + h) % h;
      break;
    case BORDER_CONSTANT:
      return constantRow;
    // An unknown mode yields null.
    default:
      return nullptr;
  }
  return RowAddress(*img, row);
}

}  // extern "C"
