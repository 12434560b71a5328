// Gradient by central differences (ImgGradient). There is no kernel of its
// own: every difference is one ImgBinaryOp subtraction of two shifted region
// views of the source into a region view of the destination, so arithmetic,
// saturation and accepted element types are those of the binary operation.
#include "bix_arith.h"
#include "bix_filter.h"
#include "bix_image.h"
#include "bix_ops.h"

namespace bix {
namespace {

// dst region = a region - b region; regions are (x, y, width, height).
struct Rect {
  int x, y, w, h;
};

int SubtractRegions(BixImg* dst, Rect d, const BixImg* src, Rect a, Rect b) {
  BixImg dv{}, av{}, bv{};
  int rc = ImgViewRegion(&dv, dst, d.x, d.y, d.w, d.h, 1);
  if (rc != IMG_OK) return rc;
  if ((rc = ImgViewRegion(&av, src, a.x, a.y, a.w, a.h, 1)) != IMG_OK) return rc;
  if ((rc = ImgViewRegion(&bv, src, b.x, b.y, b.w, b.h, 1)) != IMG_OK) return rc;
  return ImgBinaryOp(&dv, &av, &bv, OP_SUB);
}

int ZeroRegion(BixImg* dst, Rect d) {
  BixImg view{};
  const int rc = ImgViewRegion(&view, dst, d.x, d.y, d.w, d.h, 1);
  if (rc != IMG_OK) return rc;
  const unsigned char zero = 0;
  return ImgFill(&view, &zero, 1);
}

// One derivative along an axis. The axis is written as its length n and the
// other length m; `along` turns (position, length) pairs on the axis into a
// rectangle, so both directions share the code.
template <class Along>
int Differentiate(BixImg* dst, const BixImg* src, int n, ImgBorderMode border, Along along) {
  int rc = IMG_OK;
  if (n > 2 && (rc = SubtractRegions(dst, along(1, n - 2), src, along(2, n - 2), along(0, n - 2))) != IMG_OK)
    return rc;
  switch (border) {
    case BORDER_MIRROR: {
      // The image reflected with its edge line repeated: one-sided differences.
      const int first = n > 1 ? 1 : 0, last = n > 1 ? n - 2 : 0;
      if ((rc = SubtractRegions(dst, along(0, 1), src, along(first, 1), along(0, 1))) != IMG_OK) return rc;
      return SubtractRegions(dst, along(n - 1, 1), src, along(n - 1, 1), along(last, 1));
    }
    case BORDER_NONE:
      if ((rc = ZeroRegion(dst, along(0, 1))) != IMG_OK) return rc;
      return ZeroRegion(dst, along(n - 1, 1));
    default:
      return IMG_E_UNSUPPORTED;
  }
}

int GradientCentralDifferences(BixImg* dx, BixImg* dy, const BixImg* src, ImgBorderMode border) {
  const int w = src->width, h = src->height;
  if (dx) {
    const int rc = Differentiate(dx, src, w, border, [h](int x, int n) { return Rect{x, 0, n, h}; });
    if (rc != IMG_OK) return rc;
  }
  if (dy) {
    const int rc = Differentiate(dy, src, h, border, [w](int y, int n) { return Rect{0, y, w, n}; });
    if (rc != IMG_OK) return rc;
  }
  return IMG_OK;
}

// The differences read shifted views of the source while a destination is
// written, so a destination must not touch the source's (or the other
// destination's) pixels.
bool Apart(const BixImg* a, const BixImg* b) {
  int overlap = 0;
  return ImgOverlap(&overlap, a, b) == IMG_OK && overlap == 7;
}

}  // namespace
}  // namespace bix

extern "C" int ImgGradient(BixImg* dx, BixImg* dy, const BixImg* src, int method, ImgBorderMode border) {
  using namespace bix;
  if (!src || !src->pixels || ImgTypeOf(src) < 0 || src->format == FORMAT_UNSIGNED) return IMG_E_ARGUMENT;
  if (src->width < 0 || src->height < 0) return IMG_E_ARGUMENT;
  if (dx && ImgCompareLayouts(dx, src) != 0) return IMG_E_ARGUMENT;
  if (dy && ImgCompareLayouts(dy, src) != 0) return IMG_E_ARGUMENT;
  if (src->width == 0 || src->height == 0 || (!dx && !dy)) return IMG_OK;
  if (dx && !Apart(dx, src)) return IMG_E_ARGUMENT;
  if (dy && (!Apart(dy, src) || (dx && !Apart(dy, dx)))) return IMG_E_ARGUMENT;
  if (method != 1) return IMG_E_UNSUPPORTED;
  return GradientCentralDifferences(dx, dy, src, border);
}
