// The image descriptor of the image library, its element types and result
// codes, memory, views, row access, scoped owners and the union-find.
//
// All functions are plain C-callable functions over BixImg that return an int:
// 0 (or a non-negative answer) on success, a negative BixErr code on failure.
// Image arguments are pointers, the destination first.
#ifndef BIX_IMAGE_H
#define BIX_IMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The image descriptor. It describes pixels; it owns them only when
// ImgAllocate filled it (see ImgFree).
typedef struct BixImg {
  int32_t width;       // pixels per row
  int32_t height;      // rows
  int32_t stride;      // bytes from one row to the next; negative for bottom-up rows
  int32_t channels;    // values per pixel
  int32_t depth;       // bytes per value: 1, 2, 4 or 8; 0 means one bit
  int32_t format;      // ImgValueFormat
  void* pixels;        // first byte of row 0
  int32_t memorySpace; // 0 = ordinary process memory
} BixImg;

typedef enum ImgValueFormat {
  FORMAT_UNSIGNED = 0,
  FORMAT_SIGNED = 1,
  FORMAT_REAL = 2
} ImgValueFormat;

typedef enum ImgElementType {
  TYP_UINT1 = 0,
  TYP_UINT8 = 1,
  TYP_INT8 = 2,
  TYP_UINT16 = 3,
  TYP_INT16 = 4,
  TYP_REAL16 = 5,
  TYP_UINT32 = 6,
  TYP_INT32 = 7,
  TYP_REAL32 = 8,
  TYP_UINT64 = 9,
  TYP_INT64 = 10,
  TYP_REAL64 = 11
} ImgElementType;

typedef enum BixErr {
  IMG_OK = 0,
  IMG_E_ARGUMENT = -1,
  IMG_E_ALLOC = -2,
  IMG_E_UNSUPPORTED = -3,
  IMG_E_FAILURE = -4,
  IMG_E_FILE = -5,
  IMG_E_LAYOUT = -6
} BixErr;

typedef enum ImgBorderMode {
  BORDER_EDGE = 1,
  BORDER_MIRROR = 2,
  BORDER_WRAP = 3,
  BORDER_CONSTANT = 4,
  BORDER_NONE = 5
} ImgBorderMode;

typedef enum ImgInterpolation {
  INTERP_NEAREST = 0,
  INTERP_BILINEAR = 1
} ImgInterpolation;

// The enumerator name of an element type ("TYP_UINT8"), or "TYP_INVALID".
const char* ImgElementTypeName(int type);

// ---- Descriptor properties -------------------------------------------------
// ImgTest* and ImgCompare* answer 0 when the property holds, 1 when not;
// ImgIsNonEmpty and ImgHasRowGaps answer 1 for yes. Negative is an error.

// The element type of (format, depth); -1 for null or a pair outside the twelve.
int ImgTypeOf(const BixImg* img);
// Bits per pixel (channels for 1-bit images); -1 unless layout-valid.
int ImgBitsPerPixel(const BixImg* img);
// Bytes of one row's values; -1 unless layout-valid.
int ImgLineBytes(const BixImg* img);
// 0 when format, depth and the sizes form a layout, else -1.
int ImgCheckLayout(const BixImg* img);
// 0 when the descriptor is valid (a layout, with pixels and a wide enough
// stride when non-empty), else -1.
int ImgCheck(const BixImg* img);
int ImgIsNonEmpty(const BixImg* img);
int ImgHasRowGaps(const BixImg* img);
int ImgTestScalar(const BixImg* img);
int ImgTestSinglePixel(const BixImg* img);
// 1 when any non-negative argument differs from the image's element type,
// channel count, width or height; 0 otherwise; -1 unless valid.
int ImgTestProperties(const BixImg* img, int type, int channels, int width, int height);
int ImgCompareSize(const BixImg* a, const BixImg* b);
int ImgComparePixelFormat(const BixImg* a, const BixImg* b);
int ImgCompareElementType(const BixImg* a, const BixImg* b);
int ImgCompareLayouts(const BixImg* a, const BixImg* b);

// ---- Memory ----------------------------------------------------------------

// Zeroes img and fills its layout; with allocate = 1 also gives it pixels
// (rows aligned to 16 bytes). -1 when img already holds pixels.
int ImgSetup(BixImg* img, int width, int height, int channels, ImgElementType type,
             int memorySpace, int allocate);
// Gives a layout its pixel block. A zero stride becomes the line bytes raised to
// the alignment; a negative stride asks for bottom-up rows.
int ImgAllocate(BixImg* img, int alignment);
// Describes the caller's packed memory; the descriptor never owns it.
int ImgWrap(BixImg* img, void* pixels, int width, int height, int channels, ImgElementType type);
// Releases the block an owning descriptor (or a copy, or a flipped view of the
// whole image) holds and zeroes the descriptor.
int ImgFree(BixImg* img);

// Layout clones: dst becomes src's layout with one property changed (and with
// allocate = 1 gets pixels). dst may be src.
int ImgCloneLayout(BixImg* dst, const BixImg* src, int allocate);
int ImgCloneLayoutTransposed(BixImg* dst, const BixImg* src, int allocate);
int ImgCloneLayoutWithType(BixImg* dst, const BixImg* src, ImgElementType type, int allocate);
int ImgCloneLayoutWithChannels(BixImg* dst, const BixImg* src, int channels, int allocate);
int ImgCloneLayoutWithSize(BixImg* dst, const BixImg* src, int width, int height, int allocate);

// ---- Views (never own their pixels) ----------------------------------------

int ImgViewRegion(BixImg* dst, const BixImg* src, int x, int y, int width, int height, int check);
int ImgViewFlipped(BixImg* dst, const BixImg* src);
// Rows first, first + step, ... below end (end < 0: the source height).
int ImgViewRowStep(BixImg* dst, const BixImg* src, int first, int step, int end);
int ImgViewChannelsAsWidth(BixImg* dst, const BixImg* src);
int ImgViewAsSingleRow(BixImg* dst, const BixImg* src);

// The first byte of row y; rows outside the image are resolved by mode
// (BORDER_CONSTANT returns constantRow). Null on failure.
void* ImgRowPointer(const BixImg* img, int y, ImgBorderMode mode, void* constantRow);

#ifdef __cplusplus
}  // extern "C"

#include <cstddef>
#include <vector>

namespace bix {

// The first byte of row y of a valid image, without checks or border
// handling: for inner loops whose caller validated the image once (use
// ImgRowPointer otherwise). Bottom-up images (negative stride) are served.
inline uint8_t* RowAddress(const BixImg& img, int y) {
  return static_cast<uint8_t*>(img.pixels) + static_cast<int64_t>(y) * img.stride;
}

}  // namespace bix

// Frees whatever the pointed-to descriptor holds when the scope ends.
class BixImgGuard {
 public:
  explicit BixImgGuard(BixImg* img) : guarded(img) {}
  virtual ~BixImgGuard();
  BixImgGuard(const BixImgGuard&) = delete;
  BixImgGuard& operator=(const BixImgGuard&) = delete;

 private:
  BixImg* guarded;
};

// Frees the pixels the descriptor held when the guard was made.
class imgGuard {
 public:
  explicit imgGuard(const BixImg& img) : image(img) {}
  virtual ~imgGuard();
  imgGuard(const imgGuard&) = delete;
  imgGuard& operator=(const imgGuard&) = delete;

 private:
  BixImg image;
};

// Union-find over dense integer labels. Label 0 exists from the start and is
// kept for the background, so the first label MakeSet hands out is 1.
class DisjointSet {
 public:
  DisjointSet() : parents(1, -1) {}
  int MakeSet();
  int Find(int label);
  // Joins the trees of a and b; the root of the larger tree survives (a's
  // root when both are the same size).
  int Unite(int a, int b);
  int Size() const { return static_cast<int>(parents.size()); }

 private:
  // A label's parent; a root holds minus the size of its tree instead, so
  // that one array says everything and cannot fall out of step.
  std::vector<int32_t> parents;
};

// The 8-connected regions of the ink of a one-channel TYP_UINT8 image (the
// pixels below a level), held as runs per row instead of a label per pixel.
class InkRuns {
 public:
  // A region's bounding box (inclusive) and its pixel count.
  struct Region {
    int left, top, right, bottom;
    int64_t area;
  };
  // A row's stretch of ink, start to end inclusive, and its region.
  struct Run {
    int32_t start, end, region;
  };

  // Finds the regions of the pixels below `below`, numbered from 0 in the
  // order of their first pixel, row by row (so their top rows never fall).
  // 0, IMG_E_ARGUMENT for an image that is not one-channel TYP_UINT8 with
  // pixels, or IMG_E_ALLOC.
  int Label(const BixImg* image, int below);
  const std::vector<Region>& Regions() const { return regions; }
  // Calls visit(y, start, end) for every run of region i, row by row.
  template <typename Visit>
  void ForEachRun(size_t i, Visit visit) const {
    const Region& r = regions[i];
    for (int y = r.top; y <= r.bottom; ++y) {
      const Run* run = FirstRunReaching(y, r.left);
      const Run* const rowEnd = runs.data() + rowStart[static_cast<size_t>(y) + 1];
      for (; run != rowEnd && run->start <= r.right; ++run)
        if (run->region == static_cast<int32_t>(i)) visit(y, run->start, run->end);
    }
  }

 private:
  // The first run of row y that ends at x or further right.
  const Run* FirstRunReaching(int y, int x) const;

  std::vector<Run> runs;
  // The runs of row y are runs[rowStart[y]] up to runs[rowStart[y + 1]].
  std::vector<size_t> rowStart;
  std::vector<Region> regions;
};
#endif

#endif  // BIX_IMAGE_H
