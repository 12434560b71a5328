// ImgSelect: argument rules, operand normalisation (channel and single-row
// views, source and comparand exchanges) and the dispatch by code and by
// comparand element type. The kernels are in select_kernels.h.
#include <utility>

#include "bix_select.h"
#include "core/ops_internal.h"
#include "select/select_kernels.h"

namespace bix {
namespace {

// One comparing code: the pixel size, then the comparand type's instance.
template <int Code>
int ImgSelectByType(BixImg* dst, const BixImg* srcA, const BixImg* srcB, const BixImg* cmpA,
                    const BixImg* cmpB) {
  if (ImgTypeOf(dst) < 0) return IMG_E_ARGUMENT;
  const int pixelBytes = dst->depth * dst->channels;
  if (pixelBytes <= 0) return IMG_E_UNSUPPORTED;  // 1-bit destination, or no channels
  const int cmpType = ImgTypeOf(cmpA);
  if (cmpType < 0) return IMG_E_ARGUMENT;
  // TYP_UINT1 and TYP_REAL16 fall to the visitor's IMG_E_UNSUPPORTED.
  return VisitArithmeticType(cmpType, [&](auto zero) {
    using T = decltype(zero);
    return ImgSelectRows<Code, T>(dst, srcA, srcB, cmpA, cmpB, pixelBytes);
  });
}

int DispatchCode(int code, BixImg* dst, const BixImg* srcA, const BixImg* srcB, const BixImg* cmpA,
                 const BixImg* cmpB) {
  switch (code) {
    case CMP_EQ:
      return ImgSelectByType<CMP_EQ>(dst, srcA, srcB, cmpA, cmpB);
    case CMP_LT:
      return ImgSelectByType<CMP_LT>(dst, srcA, srcB, cmpA, cmpB);
    case CMP_LE:
      return ImgSelectByType<CMP_LE>(dst, srcA, srcB, cmpA, cmpB);
    case CMP_GT:
      return ImgSelectByType<CMP_GT>(dst, srcA, srcB, cmpA, cmpB);
    case CMP_GE:
      return ImgSelectByType<CMP_GE>(dst, srcA, srcB, cmpA, cmpB);
    case CMP_NE:
      return ImgSelectByType<CMP_NE>(dst, srcA, srcB, cmpA, cmpB);
    case CMP_ABS_EQ:
      return ImgSelectByType<CMP_ABS_EQ>(dst, srcA, srcB, cmpA, cmpB);
    case CMP_ABS_LT:
      return ImgSelectByType<CMP_ABS_LT>(dst, srcA, srcB, cmpA, cmpB);
    case CMP_ABS_LE:
      return ImgSelectByType<CMP_ABS_LE>(dst, srcA, srcB, cmpA, cmpB);
    case CMP_ABS_GT:
      return ImgSelectByType<CMP_ABS_GT>(dst, srcA, srcB, cmpA, cmpB);
    case CMP_ABS_GE:
      return ImgSelectByType<CMP_ABS_GE>(dst, srcA, srcB, cmpA, cmpB);
    case CMP_ABS_NE:
      return ImgSelectByType<CMP_ABS_NE>(dst, srcA, srcB, cmpA, cmpB);
    default:
      return IMG_E_UNSUPPORTED;
  }
}

// The whole of one source: a fill with its pixel when it is a single pixel.
int TakeWhole(BixImg* dst, const BixImg* src) {
  if (ImgTestSinglePixel(src) == 0) return ImgFill(dst, src->pixels, 0);
  return ImgCopy(dst, src);
}

bool IsSinglePixel(const BixImg& img) { return ImgTestSinglePixel(&img) == 0; }
bool IsSingleValue(const BixImg& img) { return ImgTestScalar(&img) == 0; }

}  // namespace
}  // namespace bix

extern "C" int ImgSelect(BixImg* dst, const BixImg* srcA, const BixImg* srcB, const BixImg* cmpA,
                         const BixImg* cmpB, ImgCompare code) {
  using namespace bix;
  if (!dst || !srcA || !srcB || !cmpA || !cmpB) return IMG_E_ARGUMENT;
  if (ImgComparePixelFormat(dst, srcA) != 0 || ImgComparePixelFormat(dst, srcB) != 0 ||
      ImgComparePixelFormat(cmpA, cmpB) != 0)
    return IMG_E_ARGUMENT;
  if (cmpA->channels != 1 && cmpA->channels != dst->channels) return IMG_E_ARGUMENT;
  for (const BixImg* op : {srcA, srcB, cmpA, cmpB})
    if (ImgCompareSize(dst, op) != 0 && ImgTestSinglePixel(op) != 0) return IMG_E_ARGUMENT;

  // Work on copies: the views and exchanges below never reach the caller.
  BixImg d = *dst, sa = *srcA, sb = *srcB, ca = *cmpA, cb = *cmpB;
  BixImg* const all[] = {&d, &sa, &sb, &ca, &cb};

  // Per-channel comparands: every channel becomes an element of its own.
  if (ca.channels > 1)
    for (BixImg* img : all)
      if (ImgViewChannelsAsWidth(img, img) != IMG_OK) return IMG_E_FAILURE;

  // Without row gaps anywhere the whole image is one row.
  bool anyGaps = false;
  for (BixImg* img : all) anyGaps = anyGaps || ImgHasRowGaps(img) != 0;
  if (!anyGaps)
    for (BixImg* img : all)
      if (ImgViewAsSingleRow(img, img) != IMG_OK) return IMG_E_FAILURE;

  // A single-pixel srcA facing a full srcB: exchange the sources under the
  // negated code (for a NaN comparand the relation follows the NaN rules).
  // Both rewrites touch only bits 0-2, so a code outside 0..15 stays outside.
  if (IsSinglePixel(sa) && !IsSinglePixel(sb)) {
    std::swap(sa, sb);
    code ^= 7;
  }
  // A single-value cmpA facing a full cmpB: exchange the comparands under the
  // mirrored code (less and greater trade places).
  if (IsSingleValue(ca) && !IsSingleValue(cb)) {
    std::swap(ca, cb);
    code = (code & ~6) | ((code & 2) << 1) | ((code & 4) >> 1);
  }

  if (code == CMP_NEVER) return TakeWhole(&d, &sb);
  if (code == CMP_ALWAYS) return TakeWhole(&d, &sa);
  return DispatchCode(code, &d, &sa, &sb, &ca, &cb);
}
