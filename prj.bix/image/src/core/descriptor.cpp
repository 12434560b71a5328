// Descriptor properties: element types, validity, derived sizes, comparisons.
#include "bix_image.h"
#include "core/descriptor_internal.h"

namespace bix {

// Only signed and real codes are named; every other value, invalid codes included, reports
// FORMAT_UNSIGNED.
int FormatOfType(int type) {
  switch (type) {
    case TYP_INT8: case TYP_INT16: case TYP_INT32: case TYP_INT64: return FORMAT_SIGNED;
    case TYP_REAL16: case TYP_REAL32: case TYP_REAL64: return FORMAT_REAL;
    default: return FORMAT_UNSIGNED;
  }
}

int DepthOfType(int type) {
  // Bytes per element, indexed by type code in the order of ImgElementTypeName's table; the first
  // entry is 0 because that type packs one bit per value.
  static const int kDepth[12] = {0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8};
  return IsTypeArgument(type) ? kDepth[type] : -1;
}

int64_t LineBytes64(const BixImg& img) {
  const int64_t values = int64_t(img.width) * img.channels;
  // Depth 0 means one bit per value, rounded up to whole bytes: width 10 with one channel gives
  // (10 + 7) >> 3 = 2 bytes. The 64-bit product cannot overflow for any int sizes.
  return img.depth == 0 ? (values + 7) >> 3 : values * img.depth;
}

int64_t BitsPerPixel64(const BixImg& img) {
  return img.depth == 0 ? int64_t(img.channels) : int64_t(8) * img.depth * img.channels;
}

bool IsLayoutValid(const BixImg* img) {
  if (!img) return false;
  switch (img->format) {
    case FORMAT_UNSIGNED:
      // Each format allows its own depths: only unsigned takes 0 (bits), only signed and unsigned
      // take 1, and real starts at 2.
      if (img->depth != 0 && img->depth != 1 && img->depth != 2 && img->depth != 4 && img->depth != 8)
        return false;
      break;
    case FORMAT_SIGNED:
      if (img->depth != 1 && img->depth != 2 && img->depth != 4 && img->depth != 8) return false;
      break;
    case FORMAT_REAL:
      if (img->depth != 2 && img->depth != 4 && img->depth != 8) return false;
      break;
    default:
      return false;
  }
  // Zero sizes pass here; IsEmpty and IsValid decide what they mean.
  return img->width >= 0 && img->height >= 0 && img->channels >= 0;
}

bool IsEmpty(const BixImg& img) { return img.width == 0 || img.height == 0 || img.channels == 0; }

bool IsValid(const BixImg* img) {
  if (!IsLayoutValid(img)) return false;
  // An empty image is valid even with null pixels and any stride.
  if (IsEmpty(*img)) return true;
  if (!img->pixels) return false;
  // A line longer than an int can describe is never a valid image: no stride fits it.
  const int64_t line = LineBytes64(*img);
  if (line > INT32_MAX) return false;
  // With two rows or more the stride's magnitude must cover a whole line, so rows cannot overlap;
  // a single row needs no stride.
  if (img->height >= 2 && AbsStride(*img) < line) return false;
  return true;
}

bool IsContiguous(const BixImg& img) {
  // The stride in bits must equal the row's bits exactly: a 1-bit row of 10 pixels (10 bits) with
  // a 2-byte stride (16 bits) is not contiguous, and a negative stride never matches a non-empty
  // row.
  return img.height < 2 || int64_t(img.stride) * 8 == int64_t(img.width) * BitsPerPixel64(img);
}

}  // namespace bix

using namespace bix;

extern "C" {

const char* ImgElementTypeName(int type) {
  static const char* const kNames[12] = {"TYP_UINT1",  "TYP_UINT8",  "TYP_INT8",   "TYP_UINT16",
                                         "TYP_INT16",  "TYP_REAL16", "TYP_UINT32", "TYP_INT32",
                                         "TYP_REAL32", "TYP_UINT64", "TYP_INT64",  "TYP_REAL64"};
  // Codes outside the table are named TYP_INVALID rather than indexing past it.
  return IsTypeArgument(type) ? kNames[type] : "TYP_INVALID";
}

int ImgTypeOf(const BixImg* img) {
  // Callers treat a negative result as no element type, as ImgExtrema and ImgThreshold do.
  if (!img) return IMG_E_ARGUMENT;
  switch (img->format) {
    case FORMAT_UNSIGNED:
      switch (img->depth) {
        case 0: return TYP_UINT1;
        case 1: return TYP_UINT8;
        case 2: return TYP_UINT16;
        case 4: return TYP_UINT32;
        case 8: return TYP_UINT64;
      }
      break;
    case FORMAT_SIGNED:
      switch (img->depth) {
        case 1: return TYP_INT8;
        case 2: return TYP_INT16;
        case 4: return TYP_INT32;
        case 8: return TYP_INT64;
      }
      break;
    case FORMAT_REAL:
      switch (img->depth) {
        case 2: return TYP_REAL16;
        case 4: return TYP_REAL32;
        case 8: return TYP_REAL64;
      }
      break;
  }
  // Unknown formats and pairs such as signed depth 0 or real depth 1 end here.
  return IMG_E_ARGUMENT;
}

int ImgBitsPerPixel(const BixImg* img) {
  if (!IsLayoutValid(img)) return IMG_E_ARGUMENT;
  const int64_t bits = BitsPerPixel64(*img);
  // A result too large for int is reported as a failure rather than truncated.
  return bits > INT32_MAX ? IMG_E_FAILURE : int(bits);
}

int ImgLineBytes(const BixImg* img) {
  if (!IsLayoutValid(img)) return IMG_E_ARGUMENT;
  const int64_t line = LineBytes64(*img);
  return line > INT32_MAX ? IMG_E_FAILURE : int(line);
}

int ImgCheckLayout(const BixImg* img) { return IsLayoutValid(img) ? IMG_OK : IMG_E_ARGUMENT; }

int ImgCheck(const BixImg* img) { return IsValid(img) ? IMG_OK : IMG_E_ARGUMENT; }

int ImgIsNonEmpty(const BixImg* img) {
  if (!IsValid(img)) return IMG_E_ARGUMENT;
  // Answers 1 for a non-empty image, while ImgHasRowGaps answers 1 when rows have gaps.
  return IsEmpty(*img) ? 0 : 1;
}

int ImgHasRowGaps(const BixImg* img) {
  if (!IsValid(img)) return IMG_E_ARGUMENT;
  return IsContiguous(*img) ? 0 : 1;
}

int ImgTestScalar(const BixImg* img) {
  if (!IsValid(img)) return IMG_E_ARGUMENT;
  // The Test and Compare functions answer 0 when the property holds and 1 when it does not.
  return (img->width == 1 && img->height == 1 && img->channels == 1) ? 0 : 1;
}

int ImgTestSinglePixel(const BixImg* img) {
  if (!IsValid(img)) return IMG_E_ARGUMENT;
  return (img->width == 1 && img->height == 1) ? 0 : 1;
}

int ImgTestProperties(const BixImg* img, int type, int channels, int width, int height) {
  if (!IsValid(img)) return IMG_E_ARGUMENT;
  // A negative argument means that property is not checked.
  if (type >= 0 && type != ImgTypeOf(img)) return 1;
  if (channels >= 0 && channels != img->channels) return 1;
  if (width >= 0 && width != img->width) return 1;
  if (height >= 0 && height != img->height) return 1;
  return 0;
}

int ImgCompareSize(const BixImg* a, const BixImg* b) {
  if (!a || !b) return IMG_E_ARGUMENT;
  return (a->width == b->width && a->height == b->height) ? 0 : 1;
}

int ImgComparePixelFormat(const BixImg* a, const BixImg* b) {
  if (!a || !b) return IMG_E_ARGUMENT;
  return (a->depth == b->depth && a->format == b->format && a->channels == b->channels) ? 0 : 1;
}

int ImgCompareElementType(const BixImg* a, const BixImg* b) {
  if (!a || !b) return IMG_E_ARGUMENT;
  return (a->depth == b->depth && a->format == b->format) ? 0 : 1;
}

int ImgCompareLayouts(const BixImg* a, const BixImg* b) {
  if (!a || !b) return IMG_E_ARGUMENT;
  // Memory space counts as part of the layout, so equal layouts also mean the same memory space.
  return (a->width == b->width && a->height == b->height && a->channels == b->channels &&
          a->depth == b->depth && a->format == b->format && a->memorySpace == b->memorySpace)
             ? 0
             : 1;
}

}  // extern "C"
