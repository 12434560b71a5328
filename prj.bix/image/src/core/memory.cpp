// Image memory: set-up, allocation, wrapping, release, layout clones, views and
// row access.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "bix_image.h"
#include "core/descriptor_internal.h"

using namespace bix;

namespace {

void Zero(BixImg* img) { std::memset(img, 0, sizeof *img); }

void SetType(BixImg* img, int type) {
  img->format = FormatOfType(type);
  img->depth = DepthOfType(type);
}

// The common head of the layout clones: dst becomes src's layout without
// pixels, unless dst is src, which keeps its stride and pixels.
void CloneHead(BixImg* dst, const BixImg* src) {
  if (dst != src) {
    *dst = *src;
    dst->stride = 0;
    dst->pixels = nullptr;
  }
}

int CloneTail(BixImg* dst, int allocate) { return allocate == 1 ? ImgAllocate(dst, 16) : IMG_OK; }

// Page-sized blocks a thread has freed, kept for its next allocations. The
// conversion steps allocate and free the same large images page after page
// (the analysis copies of a 300-dpi page in 32-bit elements are over 32 MB).
// The C library hands blocks above 32 MB straight back to the kernel when
// they are freed, so each new one comes as untouched pages, and the faults
// and clearing of its pages cost more than the work done in it; smaller
// blocks it keeps in its own heap. So only blocks above kCachedMin bytes are
// kept here, at most kCacheSlots of them and kCacheBytes in all per thread;
// an allocation takes the smallest kept block that holds it without wasting
// more than a half. The blocks are ordinary heap blocks: whatever frees them,
// std::free or this cache, may.
constexpr size_t kCachedMin = (size_t(32) << 20) + 1;
constexpr size_t kCacheBytes = size_t(48) << 20;
constexpr int kCacheSlots = 4;

class BlockCache {
 public:
  ~BlockCache() { Release(); }

  void* Take(size_t bytes) {
    if (bytes < kCachedMin) return nullptr;
    int best = -1;
    for (int i = 0; i < count_; ++i) {
      const size_t have = blocks_[i].bytes;
      if (have >= bytes && have - bytes <= bytes / 2 && (best < 0 || have < blocks_[best].bytes)) best = i;
    }
    if (best < 0) return nullptr;
    void* block = blocks_[best].block;
    total_ -= blocks_[best].bytes;
    for (int i = best + 1; i < count_; ++i) blocks_[i - 1] = blocks_[i];  // oldest stay first
    --count_;
    return block;
  }

  // Keeps the block, or frees it when it is too small or too large to keep;
  // the oldest kept blocks make room.
  void Keep(void* block) {
    const size_t bytes = malloc_usable_size(block);
    if (bytes < kCachedMin || bytes > kCacheBytes) {
      std::free(block);
      return;
    }
    while (count_ == kCacheSlots || total_ + bytes > kCacheBytes) DropOldest();
    blocks_[count_++] = Entry{block, bytes};
    total_ += bytes;
  }

  void Release() {
    while (count_ > 0) DropOldest();
  }

 private:
  struct Entry {
    void* block;
    size_t bytes;
  };
  void DropOldest() {
    std::free(blocks_[0].block);
    total_ -= blocks_[0].bytes;
    for (int i = 1; i < count_; ++i) blocks_[i - 1] = blocks_[i];
    --count_;
  }

  Entry blocks_[kCacheSlots] = {};
  int count_ = 0;
  size_t total_ = 0;
};

thread_local BlockCache blockCache;

}  // namespace

extern "C" {

int ImgSetup(BixImg* img, int width, int height, int channels, ImgElementType type, int memorySpace,
             int allocate) {
  if (!img || img->pixels) return IMG_E_ARGUMENT;
  Zero(img);
  img->width = width;
  img->height = height;
  img->channels = channels;
  img->memorySpace = memorySpace;
  if (!IsTypeArgument(type)) return IMG_E_ARGUMENT;
  SetType(img, type);
  return allocate == 1 ? ImgAllocate(img, 16) : IMG_OK;
}

int ImgAllocate(BixImg* img, int alignment) {
  if (!img || !IsLayoutValid(img) || img->pixels) return IMG_E_ARGUMENT;
  if (alignment <= 0 || (alignment & (alignment - 1)) != 0) return IMG_E_ARGUMENT;
  if (AbsStride(*img) % alignment != 0) return IMG_E_ARGUMENT;
  if (IsEmpty(*img)) return IMG_OK;
  if (img->memorySpace != 0) return IMG_E_UNSUPPORTED;
  const int64_t line = LineBytes64(*img);
  if (line <= 0 || line > INT32_MAX) return IMG_E_FAILURE;
  int64_t stride = img->stride;
  if (stride != 0) {
    if (AbsStride(*img) < line) return IMG_E_ARGUMENT;
  } else {
    stride = (line + alignment - 1) & ~int64_t(alignment - 1);
    if (stride > INT32_MAX) return IMG_E_FAILURE;
  }
  const int64_t absStride = stride < 0 ? -stride : stride;
  // The block size must fit the address space; a product that does not is refused.
  const int64_t bytes = absStride * img->height;
  if (bytes / img->height != absStride || uint64_t(bytes) > SIZE_MAX) return IMG_E_ALLOC;
  void* kept = blockCache.Take(size_t(bytes));
  auto* block = static_cast<uint8_t*>(kept ? kept : std::malloc(size_t(bytes)));
  if (!block) return IMG_E_ALLOC;
  img->stride = int32_t(stride);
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
  if (img->stride > 0) {
    start = img->pixels;
  } else if (IsValid(img) && !IsEmpty(*img)) {
    start = RowAddress(*img, img->height - 1);
  }
  if (start) blockCache.Keep(start);
  Zero(img);
  return IMG_OK;
}

void ImgReleaseThreadMemory(void) { blockCache.Release(); }

int ImgCloneLayout(BixImg* dst, const BixImg* src, int allocate) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  CloneHead(dst, src);
  return CloneTail(dst, allocate);
}

int ImgCloneLayoutTransposed(BixImg* dst, const BixImg* src, int allocate) {
  if (!dst || !src || src->width < 0 || src->height < 0) return IMG_E_ARGUMENT;
  const int w = src->height, h = src->width;
  CloneHead(dst, src);
  dst->width = w;
  dst->height = h;
  return CloneTail(dst, allocate);
}

int ImgCloneLayoutWithType(BixImg* dst, const BixImg* src, ImgElementType type, int allocate) {
  if (!dst || !src) return IMG_E_ARGUMENT;
  CloneHead(dst, src);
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
    if (dst == src || x < 0 || y < 0 || int64_t(x) + width > src->width ||
        int64_t(y) + height > src->height)
      return IMG_E_ARGUMENT;
  }
  const int64_t bitOffset = int64_t(x) * BitsPerPixel64(*src);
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
  const BixImg s = *src;
  *dst = s;
  dst->stride = -s.stride;
  dst->pixels = IsEmpty(s) ? nullptr : RowAddress(s, s.height - 1);
  return IMG_OK;
}

int ImgViewRowStep(BixImg* dst, const BixImg* src, int first, int step, int end) {
  if (!dst || !src || !IsValid(src)) return IMG_E_ARGUMENT;
  if (end < 0) end = src->height;
  if (first < 0 || first > end || end > src->height || step < 1) return IMG_E_ARGUMENT;
  const BixImg s = *src;
  *dst = s;
  dst->stride = int32_t(int64_t(s.stride) * step);
  if (int64_t(s.stride) * step != dst->stride) return IMG_E_FAILURE;
  dst->height = int32_t((int64_t(end) - first + step - 1) / step);
  dst->pixels = (first == s.height || IsEmpty(s)) ? nullptr : RowAddress(s, first);
  return IMG_OK;
}

int ImgViewChannelsAsWidth(BixImg* dst, const BixImg* src) {
  if (!dst || !src || !IsValid(src)) return IMG_E_ARGUMENT;
  const int64_t w = int64_t(src->width) * src->channels;
  if (w > INT32_MAX) return IMG_E_FAILURE;
  *dst = *src;
  dst->width = int32_t(w);
  dst->channels = 1;
  return IMG_OK;
}

int ImgViewAsSingleRow(BixImg* dst, const BixImg* src) {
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
  if (IsEmpty(*img)) return mode == BORDER_CONSTANT ? constantRow : nullptr;
  const int h = img->height;
  if (y >= 0 && y < h) return RowAddress(*img, y);
  int row;
  switch (mode) {
    case BORDER_EDGE:
      row = y < 0 ? 0 : h - 1;
      break;
    case BORDER_MIRROR: {
      const int64_t p = int64_t(2) * h;
      const int64_t d = ((y % p) + p) % p;
      row = int(d < p - 1 - d ? d : p - 1 - d);
      break;
    }
    case BORDER_WRAP:
      row = ((y % h) + h) % h;
      break;
    case BORDER_CONSTANT:
      return constantRow;
    default:
      return nullptr;
  }
  return RowAddress(*img, row);
}

}  // extern "C"
