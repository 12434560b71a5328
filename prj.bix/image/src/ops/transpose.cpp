// Transposition: dst(x, y) = src(y, x) for every element type, 1-bit included.
// The kernel is chosen by the pixel's bit count, so a pixel always moves whole.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bix_image.h"
#include "bix_ops.h"
#include "core/descriptor_internal.h"
#include "core/ops_internal.h"

using namespace bix;

namespace {

template <typename T>
inline T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// One block of B x B pixels of type T (16 bytes per block row): source row i
// becomes destination column i.
template <typename T, int B>
inline void TransposeBlock(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss) {
#if defined(__SSE2__)
  // 8- and 16-bit elements only: for wider ones the element loop below is
  // as fast or faster (measured).
  if constexpr (B * sizeof(T) == 16 && sizeof(T) <= 2) {
    // Interleaving neighbouring registers at doubling widths (elements, then
    // pairs of them, ...), the low halves to the first half of the registers
    // and the high halves to the second: afterwards register k holds the
    // source column whose index is k with its bits reversed.
    __m128i r[B];
    for (int i = 0; i < B; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * ss));
    auto stage = [&r](auto lo, auto hi) {
      __m128i t[B];
      for (int i = 0; i < B / 2; ++i) {
        t[i] = lo(r[2 * i], r[2 * i + 1]);
        t[i + B / 2] = hi(r[2 * i], r[2 * i + 1]);
      }
      for (int i = 0; i < B; ++i) r[i] = t[i];
    };
    if constexpr (sizeof(T) == 1)
      stage([](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); },
            [](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); });
    stage([](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); },
          [](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); });
    stage([](__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); },
          [](__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); });
    stage([](__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); },
          [](__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); });
    for (int k = 0; k < B; ++k) {
      int column = 0;
      for (int bit = 1, rev = B / 2; bit < B; bit <<= 1, rev >>= 1)
        if (k & bit) column |= rev;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + column * ds), r[k]);
    }
    return;
  }
#endif
  T tmp[B][B];
  for (int i = 0; i < B; ++i) {
    const uint8_t* sr = src + i * ss;
    for (int j = 0; j < B; ++j) tmp[j][i] = Load<T>(sr + j * sizeof(T));
  }
  for (int j = 0; j < B; ++j) std::memcpy(dst + j * ds, tmp[j], sizeof tmp[j]);
}

// Square blocks of B x B pixels of type T (16 bytes per block row), then the
// right strip and the bottom rows one element at a time. The blocks are walked
// in square tiles of kTile x kTile pixels, so that the destination rows a tile
// writes stay in cache until their lines are filled: walking whole bands of
// source rows instead touches a few bytes of every destination row per band
// and reloads each destination line once per band.
template <typename T, int B>
void TransposeBlocked(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss, int w, int h) {
  constexpr int kTile = 64;  // a multiple of every B; 64 x 8 bytes = 8 lines of 64 bytes per tile row
  static_assert(kTile % B == 0, "tiles hold whole blocks");
  const int wb = w - w % B, hb = h - h % B;
  auto block = [&](int i0, int j0) {
    TransposeBlock<T, B>(dst + j0 * ds + int64_t(i0) * sizeof(T), ds, src + i0 * ss + int64_t(j0) * sizeof(T), ss);
  };
  if (w >= B && h >= B) {
    for (int ti = 0; ti < hb; ti += kTile) {
      const int ie = ti + kTile < hb ? ti + kTile : hb;
      for (int tj = 0; tj < wb; tj += kTile) {
        const int je = tj + kTile < wb ? tj + kTile : wb;
        for (int j0 = tj; j0 < je; j0 += B)
          for (int i0 = ti; i0 < ie; i0 += B) block(i0, j0);
      }
    }
  }
  for (int i = 0; i < hb; ++i) {
    const uint8_t* sr = src + i * ss;
    for (int j = wb; j < w; ++j) Store<T>(dst + j * ds + int64_t(i) * sizeof(T), Load<T>(sr + j * sizeof(T)));
  }
  for (int i = hb; i < h; ++i) {
    const uint8_t* sr = src + i * ss;
    for (int j = 0; j < w; ++j) Store<T>(dst + j * ds + int64_t(i) * sizeof(T), Load<T>(sr + j * sizeof(T)));
  }
}

// Pixel by pixel, N bytes each (N = 0: pixelBytes at run time).
template <int N>
void TransposeBytes(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss, int w, int h, int pixelBytes) {
  const int pb = N ? N : pixelBytes;
  for (int i = 0; i < h; ++i) {
    const uint8_t* sr = src + i * ss;
    for (int j = 0; j < w; ++j) std::memcpy(dst + j * ds + int64_t(i) * pb, sr + int64_t(j) * pb, N ? N : pb);
  }
}

void TransposeBitPixels(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss, int w, int h, int64_t p) {
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) CopyBits(dst + j * ds, i * p, src + i * ss, j * p, p);
}

// 32 x 32 bit matrix transpose in registers: afterwards bit i of w[k] is the
// former bit k of w[i] (bits counted from the least significant).
inline void Transpose32x32(uint32_t w[32]) {
  static const uint32_t kMask[5] = {0x0000FFFFu, 0x00FF00FFu, 0x0F0F0F0Fu, 0x33333333u, 0x55555555u};
  int j = 16;
  for (int pass = 0; pass < 5; ++pass, j >>= 1) {
    const uint32_t m = kMask[pass];
    for (int k = 0; k < 32; k = (k + j + 1) & ~j) {
      const uint32_t t = ((w[k] >> j) ^ w[k + j]) & m;
      w[k] ^= t << j;
      w[k + j] ^= t;
    }
  }
}

// 8 x 8 bit matrix transpose: entry (r, c) at bit 8r + c moves to bit 8c + r.
inline uint64_t Transpose8x8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// Transposes up to 8 source bytes (one byte column of up to 8 rows, row r in
// in[r], missing rows zero) into 8 bytes, out[j] holding pixel j of each row,
// row r at bit 7 - r. Rows are loaded in reverse byte order and the result is
// read back reversed, which turns the bit numbering of the 64-bit transpose
// into the most-significant-bit-first order of the rows.
inline void TransposeByteColumn(const uint8_t in[8], uint8_t out[8]) {
  uint64_t x = 0;
  for (int r = 0; r < 8; ++r) x |= uint64_t(in[r]) << (8 * (7 - r));
  x = Transpose8x8(x);
  for (int j = 0; j < 8; ++j) out[j] = uint8_t(x >> (8 * (7 - j)));
}

void TransposeBitPlane(uint8_t* dst, int64_t ds, const uint8_t* src, int64_t ss, int w, int h) {
  const int wf = w / 8, hf = h / 8;
  const int w4 = wf & ~3, h4 = hf & ~3;
  uint8_t in[8], out[8];

  // 32 x 32 blocks. Four bytes of a row read as a little-endian word keep
  // pixel p at bit p ^ 7; loading row i into word i ^ 7 and storing result
  // word k into destination row k ^ 7 makes the plain matrix transpose land
  // every bit where it belongs.
  for (int r0 = 0; r0 < 8 * h4; r0 += 32) {
    for (int b0 = 0; b0 < w4; b0 += 4) {
      uint32_t m[32];
      for (int i = 0; i < 32; ++i) {
        const uint8_t* p = src + (r0 + i) * ss + b0;
        m[i ^ 7] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      }
      Transpose32x32(m);
      for (int k = 0; k < 32; ++k) {
        uint8_t* q = dst + (int64_t(b0) * 8 + (k ^ 7)) * ds + r0 / 8;
        const uint32_t v = m[k];
        q[0] = uint8_t(v);
        q[1] = uint8_t(v >> 8);
        q[2] = uint8_t(v >> 16);
        q[3] = uint8_t(v >> 24);
      }
    }
  }

  // 8 x 8 blocks of whole bytes not covered above.
  auto byteBlock = [&](int g, int b) {
    for (int r = 0; r < 8; ++r) in[r] = src[(int64_t(g) * 8 + r) * ss + b];
    TransposeByteColumn(in, out);
    for (int j = 0; j < 8; ++j) dst[(int64_t(b) * 8 + j) * ds + g] = out[j];
  };
  for (int g = 0; g < h4; ++g)
    for (int b = w4; b < wf; ++b) byteBlock(g, b);
  for (int g = h4; g < hf; ++g)
    for (int b = 0; b < wf; ++b) byteBlock(g, b);

  const int wr = w % 8, hr = h % 8;
  // Right edge: the partial last byte of each source row; only the first wr
  // destination rows exist.
  if (wr) {
    for (int g = 0; g < hf; ++g) {
      for (int r = 0; r < 8; ++r) in[r] = src[(int64_t(g) * 8 + r) * ss + wf];
      TransposeByteColumn(in, out);
      for (int j = 0; j < wr; ++j) dst[(int64_t(wf) * 8 + j) * ds + g] = out[j];
    }
  }
  // Bottom edge and corner: the destination bytes are partial; only their top
  // hr bits are replaced.
  if (hr) {
    const uint8_t mask = PartialByteMask(hr);
    auto partial = [&](int b, int rows) {
      for (int r = 0; r < 8; ++r) in[r] = r < hr ? src[(int64_t(hf) * 8 + r) * ss + b] : 0;
      TransposeByteColumn(in, out);
      for (int j = 0; j < rows; ++j) {
        uint8_t& q = dst[(int64_t(b) * 8 + j) * ds + hf];
        q = uint8_t((q & ~mask) | (out[j] & mask));
      }
    };
    for (int b = 0; b < wf; ++b) partial(b, 8);
    if (wr) partial(wf, wr);
  }
}

void RunKernel(BixImg* dst, const BixImg* src) {
  auto* d = static_cast<uint8_t*>(dst->pixels);
  const auto* s = static_cast<const uint8_t*>(src->pixels);
  const int64_t ds = dst->stride, ss = src->stride;
  const int w = src->width, h = src->height;
  const int64_t bpp = BitsPerPixel64(*src);
  switch (bpp) {
    case 1:
      TransposeBitPlane(d, ds, s, ss, w, h);
      return;
    case 8:
      TransposeBlocked<uint8_t, 16>(d, ds, s, ss, w, h);
      return;
    case 16:
      TransposeBlocked<uint16_t, 8>(d, ds, s, ss, w, h);
      return;
    case 24:
      TransposeBytes<3>(d, ds, s, ss, w, h, 3);
      return;
    case 32:
      TransposeBlocked<uint32_t, 4>(d, ds, s, ss, w, h);
      return;
    case 64:
      TransposeBlocked<uint64_t, 2>(d, ds, s, ss, w, h);
      return;
    default:
      if (bpp % 8 == 0)
        TransposeBytes<0>(d, ds, s, ss, w, h, int(bpp / 8));
      else
        TransposeBitPixels(d, ds, s, ss, w, h, bpp);
  }
}

}  // namespace

namespace bix {

int64_t CopyBits(uint8_t* dst, int64_t dstBit, const uint8_t* src, int64_t srcBit, int64_t n) {
  for (int64_t k = 0; k < n; ++k, ++dstBit, ++srcBit) {
    const uint8_t m = uint8_t(0x80 >> (dstBit & 7));
    if (src[srcBit >> 3] & (0x80 >> (srcBit & 7)))
      dst[dstBit >> 3] |= m;
    else
      dst[dstBit >> 3] &= uint8_t(~m);
  }
  return dstBit;
}

}  // namespace bix

extern "C" {

int ImgTranspose(BixImg* dst, const BixImg* src) {
  if (!dst || !IsValid(dst) || !src || !IsValid(src)) return IMG_E_ARGUMENT;
  BixImg expected{};
  if (ImgCloneLayoutTransposed(&expected, dst, 0) != IMG_OK) return IMG_E_ARGUMENT;
  if (ImgCompareLayouts(src, &expected) != 0) return IMG_E_ARGUMENT;
  if (IsEmpty(*src)) return IMG_OK;
  if (src->memorySpace != 0) return IMG_E_UNSUPPORTED;
  int flags = 0;
  int rc = ImgOverlap(&flags, dst, src);
  if (rc != IMG_OK) return rc;
  BixImg tmp{};
  BixImgGuard guard(&tmp);
  const BixImg* from = src;
  if (flags != (OVERLAP_TOP_DOWN | OVERLAP_BOTTOM_UP | OVERLAP_ROWS_APART)) {
    if ((rc = ImgCloneLayout(&tmp, src, 1)) != IMG_OK) return rc;
    if ((rc = ImgCopy(&tmp, src)) != IMG_OK) return rc;
    from = &tmp;
  }
  RunKernel(dst, from);
  return IMG_OK;
}

}  // extern "C"
