// The gradient-based feature maps: per-pixel weakest-channel gradient and edge
// strength, the structure tensor of a grey or colour image, and the oriented
// edge strength. Built from the image library's filters; temporaries are
// owned here and freed on every path.
#include <cstddef>
#include <new>
#include <vector>

#include "bix_arith.h"
#include "bix_filter.h"
#include "bix_ops.h"
#include "bix_select.h"
#include "feature_map_ops.h"

namespace {

// An image this file allocates and frees.
struct Temp {
  BixImg img{};
  Temp() = default;
  ~Temp() { ImgFree(&img); }
  Temp(const Temp&) = delete;
  Temp& operator=(const Temp&) = delete;
};

// A new image of src's layout with `channels` channels.
int MakeLike(Temp* t, const BixImg* src, int channels) {
  const int r = ImgCloneLayoutWithChannels(&t->img, src, channels, 1);
  return StepResult(r);
}

// src as checked by the weakest-channel operations: sizes >= 0, at least one
// channel, a valid signed or real element type.
bool SourceAccepted(const BixImg* src) {
  if (!src || src->width < 0 || src->height < 0 || src->channels < 1) return false;
  if (ImgTypeOf(src) < 0) return false;
  return src->format == FORMAT_SIGNED || src->format == FORMAT_REAL;
}

// src split into single-channel planes of its element type.
int SplitPlanes(const BixImg* src, std::vector<Temp>* planes) {
  std::vector<Temp> made(static_cast<std::size_t>(src->channels));
  std::vector<BixImg*> targets;
  for (Temp& t : made) {
    const int r = MakeLike(&t, src, 1);
    if (r != IMG_OK) return r;
    targets.push_back(&t.img);
  }
  const int r = ImgSeparateChannels(targets.data(), src, src->channels);
  if (r != IMG_OK) return r;
  planes->swap(made);
  return IMG_OK;
}

// Keeps per pixel the pair (a, b) of the channel whose measure is smallest:
// where m < best, a takes ta, b takes tb and best takes m. The earlier channel
// stays on ties.
int KeepWeaker(BixImg* a, BixImg* b, BixImg* best, const BixImg* ta, const BixImg* tb, const BixImg* m) {
  int r = ImgSelect(a, ta, a, m, best, CMP_LT);
  if (r == IMG_OK) r = ImgSelect(b, tb, b, m, best, CMP_LT);
  if (r == IMG_OK) r = ImgSelect(best, m, best, m, best, CMP_LT);
  return r;
}

// One channel's pair of responses, for the weakest-channel operations.
using PairOf = int (*)(BixImg* a, BixImg* b, const BixImg* plane, const void* context);

// The shared body of the two weakest-channel operations: plane 0 fills a and
// b, every later plane replaces them where its squared magnitude is smaller.
int WeakestChannel(BixImg* a, BixImg* b, const BixImg* src, PairOf pairOf, const void* context) {
  std::vector<Temp> planes;
  int r = SplitPlanes(src, &planes);
  if (r != IMG_OK) return r;
  Temp ta, tb, m, best;
  for (Temp* t : {&ta, &tb, &m, &best})
    if ((r = MakeLike(t, a, 1)) != IMG_OK) return r;
  r = pairOf(a, b, &planes[0].img, context);
  if (r == IMG_OK) r = ImgBinaryOp(&best.img, a, b, OP_SUMSQ);
  for (std::size_t k = 1; k < planes.size() && r == IMG_OK; ++k) {
    r = pairOf(&ta.img, &tb.img, &planes[k].img, context);
    if (r == IMG_OK) r = ImgBinaryOp(&m.img, &ta.img, &tb.img, OP_SUMSQ);
    if (r == IMG_OK) r = KeepWeaker(a, b, &best.img, &ta.img, &tb.img, &m.img);
  }
  return r;
}

struct GradientContext {
  ImgBorderMode border;
};

int GradientPair(BixImg* dx, BixImg* dy, const BixImg* plane, const void* context) {
  return ImgGradient(dx, dy, plane, 1, static_cast<const GradientContext*>(context)->border);
}

struct EdgeContext {
  double along, across;
};

int EdgePair(BixImg* vertical, BixImg* horizontal, const BixImg* plane, const void* context) {
  const auto* c = static_cast<const EdgeContext*>(context);
  int r = ImgOrientedEdgeStrength(1, c->along, c->across, vertical, plane);
  if (r == IMG_OK) r = ImgOrientedEdgeStrength(0, c->along, c->across, horizontal, plane);
  return r;
}

// out[0..2] = G(gx gx), G(gx gy), G(gy gy), less G(gx)G(gx), G(gx)G(gy),
// G(gy)G(gy) when centred; gx and gy are smoothed in place for that.
int TensorFromGradients(BixImg* const out[3], BixImg* gx, BixImg* gy, double sigmaX, double sigmaY,
                        bool centred, ImgBorderMode border, const void* borderValue) {
  int r = ImgBinaryOp(out[0], gx, gx, OP_MUL);
  if (r == IMG_OK) r = ImgBinaryOp(out[1], gx, gy, OP_MUL);
  if (r == IMG_OK) r = ImgBinaryOp(out[2], gy, gy, OP_MUL);
  for (int i = 0; i < 3 && r == IMG_OK; ++i)
    r = ImgGaussianBlur(out[i], out[i], sigmaX, sigmaY, border, borderValue);
  if (r != IMG_OK || !centred) return r;
  r = ImgGaussianBlur(gx, gx, sigmaX, sigmaY, border, borderValue);
  if (r == IMG_OK) r = ImgGaussianBlur(gy, gy, sigmaX, sigmaY, border, borderValue);
  Temp product;
  if (r == IMG_OK) r = MakeLike(&product, gx, 1);
  const BixImg* firsts[3] = {gx, gx, gy};
  const BixImg* seconds[3] = {gx, gy, gy};
  for (int i = 0; i < 3 && r == IMG_OK; ++i) {
    r = ImgBinaryOp(&product.img, firsts[i], seconds[i], OP_MUL);
    if (r == IMG_OK) r = ImgBinaryOp(out[i], out[i], &product.img, OP_SUB);
  }
  return r;
}

}  // namespace

extern "C" {

int ImgWeakestChannelGradient(BixImg* dx, BixImg* dy, const BixImg* src, ImgBorderMode border,
                              const void* /*borderValue*/) {
  if (!dx || !dy || ImgCompareLayouts(dx, dy) != 0 || dx->channels != 1 || !SourceAccepted(src))
    return IMG_E_ARGUMENT;
  if (src->width == 0 || src->height == 0) return IMG_OK;
  if (dx->width != src->width || dx->height != src->height) return IMG_E_ARGUMENT;
  const GradientContext context{border};
  try {
    return WeakestChannel(dx, dy, src, GradientPair, &context);
  } catch (const std::bad_alloc&) {
    // The list of channel planes could not grow.
    return IMG_E_ALLOC;
  }
}

int ImgStructureTensor(BixImg* const out[3], const BixImg* src, double sigmaX, double sigmaY, bool centred,
                       ImgBorderMode border, const void* borderValue) {
  if (!out || !src) return IMG_E_ARGUMENT;
  for (int i = 0; i < 3; ++i)
    if (!out[i] || ImgCompareLayouts(out[i], src) != 0) return IMG_E_ARGUMENT;
  Temp gx, gy;
  int r = MakeLike(&gx, src, src->channels);
  if (r == IMG_OK) r = MakeLike(&gy, src, src->channels);
  if (r != IMG_OK) return r;
  r = ImgGradient(&gx.img, &gy.img, src, 1, border);
  if (r != IMG_OK) return r;
  return TensorFromGradients(out, &gx.img, &gy.img, sigmaX, sigmaY, centred, border, borderValue);
}

int ImgColorStructureTensor(BixImg* const out[3], const BixImg* src, double sigmaX, double sigmaY,
                            bool centred, ImgBorderMode border, const void* borderValue) {
  if (!out || !src) return IMG_E_ARGUMENT;
  BixImg single{};
  if (ImgCloneLayoutWithChannels(&single, src, 1, 0) != IMG_OK) return IMG_E_ARGUMENT;
  for (int i = 0; i < 3; ++i)
    if (!out[i] || ImgCompareLayouts(out[i], &single) != 0) return IMG_E_ARGUMENT;
  Temp gx, gy;
  int r = MakeLike(&gx, src, 1);
  if (r == IMG_OK) r = MakeLike(&gy, src, 1);
  if (r != IMG_OK) return r;
  r = ImgWeakestChannelGradient(&gx.img, &gy.img, src, border, borderValue);
  if (r != IMG_OK) return r;
  return TensorFromGradients(out, &gx.img, &gy.img, sigmaX, sigmaY, centred, border, borderValue);
}

int ImgOrientedEdgeStrength(int axis, double alongSigma, double acrossSigma, BixImg* dst, const BixImg* src) {
  if (!dst || !src || !src->pixels) return IMG_E_ARGUMENT;
  if (ImgTypeOf(src) != TYP_REAL32) return IMG_E_UNSUPPORTED;
  const bool vertical = axis == 1;
  Temp smoothed;
  int r = MakeLike(&smoothed, src, src->channels);
  if (r != IMG_OK) return r;
  // Smooth along the edges, differentiate across them, then smooth the
  // magnitude across them.
  r = ImgGaussianBlur(&smoothed.img, src, vertical ? 0.0 : alongSigma, vertical ? alongSigma : 0.0,
                      BORDER_MIRROR, nullptr);
  if (r != IMG_OK) return StepResult(r);
  // A dst without pixels becomes a new single-channel image of src's size,
  // which the caller frees; a dst with pixels must already be one and is
  // written in place (its pixels are the caller's, never dropped here).
  const bool allocate = dst->pixels == nullptr;
  BixImg made{};
  if (allocate) {
    if ((r = ImgSetup(&made, src->width, src->height, 1, TYP_REAL32, 0, 1)) != IMG_OK) return StepResult(r);
  } else {
    if (ImgTestProperties(dst, TYP_REAL32, 1, src->width, src->height) != 0) return IMG_E_ARGUMENT;
    made = *dst;
  }
  r = vertical ? ImgGradient(&made, nullptr, &smoothed.img, 1, BORDER_MIRROR)
               : ImgGradient(nullptr, &made, &smoothed.img, 1, BORDER_MIRROR);
  if (r == IMG_OK) r = ImgUnaryOp(&made, &made, OP_ABS);
  if (r == IMG_OK)
    r = ImgGaussianBlur(&made, &made, vertical ? acrossSigma : 0.0, vertical ? 0.0 : acrossSigma,
                        BORDER_MIRROR, nullptr);
  if (r != IMG_OK) {
    if (allocate) ImgFree(&made);
    return StepResult(r);
  }
  if (allocate) *dst = made;
  return IMG_OK;
}

int ImgWeakestChannelEdgeStrength(BixImg* vertical, BixImg* horizontal, const BixImg* src, double alongSigma,
                                  double acrossSigma) {
  if (!vertical || !horizontal || ImgCompareLayouts(vertical, horizontal) != 0 || vertical->channels != 1 ||
      !SourceAccepted(src))
    return IMG_E_ARGUMENT;
  if (src->width == 0 || src->height == 0) return IMG_OK;
  const EdgeContext context{alongSigma, acrossSigma};
  try {
    return WeakestChannel(vertical, horizontal, src, EdgePair, &context);
  } catch (const std::bad_alloc&) {
    return IMG_E_ALLOC;
  }
}

}  // extern "C"
