// Whole-image operations: the overlap test, copy, mirror, quarter turns and fill.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "bix_image.h"
#include "bix_ops.h"
#include "core/descriptor_internal.h"
#include "core/ops_internal.h"

using namespace bix;

namespace {

int64_t RowBits(const BixImg& img) { return int64_t(img.width) * BitsPerPixel64(img); }

// A temporary of src's layout holding a copy of src; freed by the caller's guard.
int MakeTemporaryCopy(BixImg* tmp, const BixImg* src) {
  *tmp = BixImg{};
  int rc = ImgCloneLayout(tmp, src, 0);
  if (rc != IMG_OK) return rc;
  tmp->stride = 0;
  rc = ImgAllocate(tmp, 16);
  if (rc != IMG_OK) return rc;
  return ImgCopy(tmp, src) == IMG_OK ? IMG_OK : IMG_E_FAILURE;
}

// Mirrors one row of whole-element pixels of type T.
template <typename T>
void MirrorRow(uint8_t* dst, const uint8_t* src, int width) {
  for (int k = 0; k < width; ++k) {
    T v;
    std::memcpy(&v, src + int64_t(width - 1 - k) * sizeof(T), sizeof(T));
    std::memcpy(dst + int64_t(k) * sizeof(T), &v, sizeof(T));
  }
}

void MirrorRowBytes(uint8_t* dst, const uint8_t* src, int width, int pixelBytes) {
  for (int k = 0; k < width; ++k)
    std::memcpy(dst + int64_t(k) * pixelBytes, src + int64_t(width - 1 - k) * pixelBytes, pixelBytes);
}

// Pixels of a bit count that is not a multiple of 8: cleared, then set bit by bit.
void MirrorRowBits(uint8_t* dst, const uint8_t* src, int width, int64_t bitsPerPixel) {
  const int64_t rowBits = int64_t(width) * bitsPerPixel;
  const int64_t full = rowBits >> 3;
  std::memset(dst, 0, size_t(full));
  const uint8_t mask = PartialByteMask(rowBits);
  if (mask) dst[full] &= uint8_t(~mask);
  for (int k = 0; k < width; ++k) {
    const int64_t s0 = int64_t(width - 1 - k) * bitsPerPixel, d0 = int64_t(k) * bitsPerPixel;
    for (int64_t b = 0; b < bitsPerPixel; ++b) {
      const int64_t sb = s0 + b, db = d0 + b;
      if (src[sb >> 3] & (0x80 >> (sb & 7))) dst[db >> 3] |= uint8_t(0x80 >> (db & 7));
    }
  }
}

void MirrorRowAny(uint8_t* dst, const uint8_t* src, const BixImg& img) {
  const int64_t bpp = BitsPerPixel64(img);
  switch (bpp) {
    case 8:
      MirrorRow<uint8_t>(dst, src, img.width);
      return;
    case 16:
      MirrorRow<uint16_t>(dst, src, img.width);
      return;
    case 32:
      MirrorRow<uint32_t>(dst, src, img.width);
      return;
    case 64:
      MirrorRow<uint64_t>(dst, src, img.width);
      return;
    default:
      if (bpp % 8 == 0)
        MirrorRowBytes(dst, src, img.width, int(bpp / 8));
      else
        MirrorRowBits(dst, src, img.width, bpp);
  }
}

int FlipLeftRight(BixImg* dst, const BixImg* src, int flags) {
  if (flags == 0) {
    BixImg tmp{};
    BixImgGuard guard(&tmp);
    const int rc = MakeTemporaryCopy(&tmp, src);
    if (rc != IMG_OK) return rc;
    return ImgFlip(dst, &tmp, 1);
  }
  if (dst->memorySpace != 0) return IMG_E_UNSUPPORTED;
  BixImg tmp{};
  BixImgGuard guard(&tmp);
  const BixImg* from = src;
  if (!(flags & OVERLAP_ROWS_APART)) {
    const int rc = MakeTemporaryCopy(&tmp, src);
    if (rc != IMG_OK) return rc;
    from = &tmp;
  }
  for (int y = 0; y < dst->height; ++y) MirrorRowAny(RowAddress(*dst, y), RowAddress(*from, y), *dst);
  return IMG_OK;
}

int FlipUpsideDownInPlace(BixImg* img) {
  BixImg tmp{};
  BixImgGuard guard(&tmp);
  int rc = ImgCloneLayoutWithSize(&tmp, img, img->width, 1, 0);
  if (rc != IMG_OK) return rc;
  tmp.stride = 0;
  if ((rc = ImgAllocate(&tmp, 16)) != IMG_OK) return rc;
  for (int i = 0; i < img->height / 2; ++i) {
    BixImg top{}, bottom{};
    if ((rc = ImgViewRegion(&top, img, 0, i, img->width, 1, 1)) != IMG_OK) return rc;
    if ((rc = ImgViewRegion(&bottom, img, 0, img->height - 1 - i, img->width, 1, 1)) != IMG_OK) return rc;
    if ((rc = ImgCopy(&tmp, &top)) != IMG_OK) return rc;
    if ((rc = ImgCopy(&top, &bottom)) != IMG_OK) return rc;
    if ((rc = ImgCopy(&bottom, &tmp)) != IMG_OK) return rc;
  }
  return IMG_OK;
}

// Writes the byte pattern into one row of rowBits bits; the bits of a partial
// last byte beyond the row stay.
void BuildPatternRow(uint8_t* row, int64_t rowBits, const uint8_t* value, int64_t valueBytes) {
  const int64_t full = rowBits >> 3;
  int64_t n = full < valueBytes ? full : valueBytes;
  std::memcpy(row, value, size_t(n));
  // Doubling keeps the period: n is always a multiple of valueBytes here.
  while (n < full) {
    const int64_t chunk = n < full - n ? n : full - n;
    std::memcpy(row + n, row, size_t(chunk));
    n += chunk;
  }
  const uint8_t mask = PartialByteMask(rowBits);
  if (mask) row[full] = uint8_t((row[full] & ~mask) | (value[full % valueBytes] & mask));
}

// 1-bit pixels of a bit count that is not a multiple of 8: row bit i takes
// value bit (i mod bitsPerPixel), counted from the top of value[0].
void BuildBitPatternRow(uint8_t* row, int64_t rowBits, const uint8_t* value, int64_t bitsPerPixel) {
  std::memset(row, 0, size_t((rowBits + 7) >> 3));
  for (int64_t i = 0; i < rowBits; ++i) {
    const int64_t b = i % bitsPerPixel;
    if (value[b >> 3] & (0x80 >> (b & 7))) row[i >> 3] |= uint8_t(0x80 >> (i & 7));
  }
}

// True when the vb bytes of the pattern are all equal.
bool IsUniformPattern(const uint8_t* v, int64_t vb) {
  for (int64_t i = 1; i < vb; ++i)
    if (v[i] != v[0]) return false;
  return true;
}

// Sets every whole byte of every row to b and the bits of a partial last
// byte (mask) to those of b; the bits beyond the row stay.
void FillRows(BixImg* img, uint8_t b, int64_t full, uint8_t mask) {
  if (mask == 0 && IsContiguous(*img) && (img->height < 2 || img->stride > 0)) {
    std::memset(img->pixels, b, size_t(full * img->height));
    return;
  }
  for (int y = 0; y < img->height; ++y) {
    uint8_t* row = RowAddress(*img, y);
    std::memset(row, b, size_t(full));
    if (mask) row[full] = uint8_t((row[full] & ~mask) | (b & mask));
  }
}

// Copies the full bytes of a row and the masked bits of its partial byte.
void CopyRowBits(uint8_t* dst, const uint8_t* src, int64_t full, uint8_t mask) {
  std::memcpy(dst, src, size_t(full));
  if (mask) dst[full] = uint8_t((dst[full] & ~mask) | (src[full] & mask));
}

}  // namespace

extern "C" {

int ImgOverlap(int* result, const BixImg* a, const BixImg* b) {
  if (!result || !b || !IsValid(b) || !a || !IsValid(a)) return IMG_E_ARGUMENT;
  if (a->pixels == b->pixels && a->stride == b->stride) {
    *result = OVERLAP_TOP_DOWN | OVERLAP_BOTTOM_UP;
    return IMG_OK;
  }
  const int all = OVERLAP_TOP_DOWN | OVERLAP_BOTTOM_UP | OVERLAP_ROWS_APART;
  if (IsEmpty(*a) || IsEmpty(*b)) {
    *result = all;
    return IMG_OK;
  }
  const int64_t lineA = LineBytes64(*a), lineB = LineBytes64(*b);
  auto span = [](const BixImg& img, int64_t line, uintptr_t* lo, uintptr_t* hi) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(img.pixels);
    const uintptr_t last = reinterpret_cast<uintptr_t>(RowAddress(img, img.height - 1));
    *lo = first < last ? first : last;
    *hi = (first < last ? last : first) + uintptr_t(line);
  };
  uintptr_t loA, hiA, loB, hiB;
  span(*a, lineA, &loA, &hiA);
  span(*b, lineB, &loB, &hiB);
  if (hiA <= loB || hiB <= loA) {
    *result = all;
    return IMG_OK;
  }
  const intptr_t pa = reinterpret_cast<intptr_t>(a->pixels), pb = reinterpret_cast<intptr_t>(b->pixels);
  const int64_t s = AbsStride(*a);
  if (s > 0 && s == AbsStride(*b)) {
    const int64_t r = int64_t(pa - pb) % s;
    if (r >= lineB && r + lineA <= s) {
      *result = all;
      return IMG_OK;
    }
  }
  if (b->stride < 0 || pb < pa || b->stride < a->stride) {
    *result = 0;
  } else {
    *result = pb >= pa + lineA ? (OVERLAP_TOP_DOWN | OVERLAP_ROWS_APART) : OVERLAP_TOP_DOWN;
  }
  return IMG_OK;
}

int ImgCopy(BixImg* dst, const BixImg* src) {
  if (!dst || !IsValid(dst) || !src || !IsValid(src)) return IMG_E_ARGUMENT;
  if (ImgCompareLayouts(dst, src) != 0) return IMG_E_ARGUMENT;
  if (IsEmpty(*dst)) return IMG_OK;
  int flags = 0;
  int rc = ImgOverlap(&flags, dst, src);
  if (rc != IMG_OK) return rc;
  if (flags == (OVERLAP_TOP_DOWN | OVERLAP_BOTTOM_UP)) return IMG_OK;

  BixImg tmp{};
  BixImgGuard guard(&tmp);
  const BixImg* from = src;
  if (flags == 0) {
    if ((rc = MakeTemporaryCopy(&tmp, src)) != IMG_OK) return rc;
    from = &tmp;
  }
  if (dst->memorySpace != 0) return IMG_E_UNSUPPORTED;

  const int64_t rowBits = RowBits(*dst);
  const int64_t full = rowBits >> 3;
  const uint8_t mask = PartialByteMask(rowBits);
  auto* d = static_cast<uint8_t*>(dst->pixels);
  const auto* s = static_cast<const uint8_t*>(from->pixels);
  if (IsContiguous(*dst) && IsContiguous(*from) && (dst->height < 2 || dst->stride > 0)) {
    // A multi-row contiguous 1-bit image has no partial byte; only a single
    // row can end inside a byte.
    const uint8_t partial = mask ? s[full] : 0;
    std::memmove(d, s, size_t(full * dst->height));
    if (mask) d[full] = uint8_t((d[full] & ~mask) | (partial & mask));
    return IMG_OK;
  }
  const bool apart = (flags & OVERLAP_ROWS_APART) != 0;
  for (int y = 0; y < dst->height; ++y) {
    uint8_t* dr = RowAddress(*dst, y);
    const uint8_t* sr = RowAddress(*from, y);
    const uint8_t partial = mask ? sr[full] : 0;
    if (apart)
      std::memcpy(dr, sr, size_t(full));
    else
      std::memmove(dr, sr, size_t(full));
    if (mask) dr[full] = uint8_t((dr[full] & ~mask) | (partial & mask));
  }
  return IMG_OK;
}

int ImgFlip(BixImg* dst, const BixImg* src, int axis) {
  if (!dst || !IsValid(dst) || !src || !IsValid(src)) return IMG_E_ARGUMENT;
  if (ImgCompareLayouts(dst, src) != 0) return IMG_E_ARGUMENT;
  if (IsEmpty(*dst)) return IMG_OK;
  int flags = 0;
  const int rc = ImgOverlap(&flags, dst, src);
  if (rc != IMG_OK) return rc;
  if (axis == 0) {
    if (flags == (OVERLAP_TOP_DOWN | OVERLAP_BOTTOM_UP)) return FlipUpsideDownInPlace(dst);
    BixImg view{};
    const int vrc = ImgViewFlipped(&view, src);
    if (vrc != IMG_OK) return vrc;
    return ImgCopy(dst, &view);
  }
  if (axis == 1) return FlipLeftRight(dst, src, flags);
  return IMG_E_ARGUMENT;
}

int ImgRotateQuarters(BixImg* dst, const BixImg* src, int quarters) {
  const int q = ((quarters % 4) + 4) % 4;
  BixImg view{};
  switch (q) {
    case 0:
      return ImgCopy(dst, src);
    case 1:
      if (ImgViewFlipped(&view, src) != IMG_OK) return IMG_E_ARGUMENT;
      return ImgTranspose(dst, &view);
    case 2:
      if (ImgViewFlipped(&view, src) != IMG_OK) return IMG_E_ARGUMENT;
      return ImgFlip(dst, &view, 1);
    default:
      if (ImgViewFlipped(&view, dst) != IMG_OK) return IMG_E_ARGUMENT;
      return ImgTranspose(&view, src);
  }
}

int ImgFill(BixImg* img, const void* value, int valueBytes) {
  if (!img || !IsValid(img) || !value || valueBytes < 0) return IMG_E_ARGUMENT;
  if (IsEmpty(*img)) return IMG_OK;
  if (img->memorySpace != 0) return IMG_E_UNSUPPORTED;
  const int64_t bpp = BitsPerPixel64(*img);
  int64_t vb = valueBytes;
  if (vb == 0 && bpp % 8 == 0) vb = bpp / 8;
  const auto* v = static_cast<const uint8_t*>(value);
  const int64_t rowBits = RowBits(*img);
  const int64_t full = rowBits >> 3;
  const uint8_t mask = PartialByteMask(rowBits);
  if (vb > 0 && IsUniformPattern(v, vb)) {
    // Every byte of the pattern is the same (zero, say): each row, or the
    // whole block at once, is one memset. The byte is read before anything
    // is written, so a value inside the image does no harm.
    FillRows(img, v[0], full, mask);
    return IMG_OK;
  }
  const int64_t line = LineBytes64(*img);
  uint8_t* row0 = RowAddress(*img, 0);
  const uintptr_t vlo = reinterpret_cast<uintptr_t>(v), rlo = reinterpret_cast<uintptr_t>(row0);
  const bool inside = vb > 0 && vlo < rlo + uintptr_t(line) && rlo < vlo + uintptr_t(vb);

  if (vb == 0 || inside) {
    // The row is built aside and copied in, so the pattern is read whole
    // before any pixel changes.
    std::unique_ptr<uint8_t[]> built(new (std::nothrow) uint8_t[size_t(full) + 1]);
    if (!built) return IMG_E_ALLOC;
    uint8_t* t = built.get();
    if (vb == 0)
      BuildBitPatternRow(t, rowBits, v, bpp);
    else
      BuildPatternRow(t, rowBits, v, vb);
    CopyRowBits(row0, t, full, mask);
  } else {
    BuildPatternRow(row0, rowBits, v, vb);
  }
  // The rows of a valid image never overlap, so row 0 is copied straight.
  for (int y = 1; y < img->height; ++y) CopyRowBits(RowAddress(*img, y), row0, full, mask);
  return IMG_OK;
}

int ImgFillZero(BixImg* img) {
  const uint8_t zero = 0;
  return ImgFill(img, &zero, 1);
}

}  // extern "C"
