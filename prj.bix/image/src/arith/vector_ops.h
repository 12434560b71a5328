// One vector width per structure: the packed operations the arithmetic loops
// are written in, so that each loop is written once (packed_loops.h) and
// instantiated for 16-byte SSE2 vectors and, in the AVX2 translation unit,
// for 32-byte AVX2 vectors.
//
// Every operation works lane by lane, so both widths give the same values; the
// few whose AVX2 instruction works within 128-bit halves (the packs) restore
// the element order themselves.
//
// Vec128 is for sources compiled for the SSE2 baseline and Vec256 only for the
// AVX2 unit: an instantiation for one width never appears in a unit compiled
// for the other, so the linker cannot mix code for the two instruction sets.
#ifndef BIX_ARITH_VECTOR_OPS_H
#define BIX_ARITH_VECTOR_OPS_H

#include <cstdint>
#include <cstring>

#include "arith/simd_internal.h"

#ifdef __AVX2__
#include <immintrin.h>
#endif

namespace bix {

#if BIX_HAVE_SSE2 && !defined(__AVX2__)
struct Vec128 {
  using I = __m128i;
  using F = __m128;
  static constexpr int kBytes = 16;
  static constexpr int kLanes32 = 4;  // 32-bit lanes

  static I Load(const void* p) { return _mm_loadu_si128(static_cast<const I*>(p)); }
  static void Store(void* p, I v) { _mm_storeu_si128(static_cast<I*>(p), v); }
  static F LoadF(const float* p) { return _mm_loadu_ps(p); }
  static void StoreF(float* p, F v) { _mm_storeu_ps(p, v); }
  static I Set8(uint8_t v) { return _mm_set1_epi8(char(v)); }
  static I Set16(int16_t v) { return _mm_set1_epi16(v); }
  static I Set32(int32_t v) { return _mm_set1_epi32(v); }
  static F SetF(float v) { return _mm_set1_ps(v); }
  static I Zero() { return _mm_setzero_si128(); }

  static I MinU8(I a, I b) { return _mm_min_epu8(a, b); }
  static I MaxU8(I a, I b) { return _mm_max_epu8(a, b); }
  static I AddsU8(I a, I b) { return _mm_adds_epu8(a, b); }
  static I SubsU8(I a, I b) { return _mm_subs_epu8(a, b); }
  static I Or(I a, I b) { return _mm_or_si128(a, b); }
  static I UnpackLo8(I a, I b) { return _mm_unpacklo_epi8(a, b); }
  static I UnpackHi8(I a, I b) { return _mm_unpackhi_epi8(a, b); }
  static I MulLo16(I a, I b) { return _mm_mullo_epi16(a, b); }
  static I Sub16(I a, I b) { return _mm_sub_epi16(a, b); }
  static I SubsU16(I a, I b) { return _mm_subs_epu16(a, b); }
  static I ShiftRight16By8(I a) { return _mm_srli_epi16(a, 8); }
  // Within each half of 16 bytes: a's words then b's, with unsigned saturation.
  static I PackUs16Halves(I a, I b) { return _mm_packus_epi16(a, b); }
  // All of a's words then all of b's, to bytes with unsigned saturation.
  static I PackUs16(I a, I b) { return _mm_packus_epi16(a, b); }

  static F MinF(F a, F b) { return _mm_min_ps(a, b); }
  static F MaxF(F a, F b) { return _mm_max_ps(a, b); }
  static F AddF(F a, F b) { return _mm_add_ps(a, b); }
  static F SubF(F a, F b) { return _mm_sub_ps(a, b); }
  static F MulF(F a, F b) { return _mm_mul_ps(a, b); }
  static F SqrtF(F a) { return _mm_sqrt_ps(a); }
  static F ToF(I a) { return _mm_cvtepi32_ps(a); }
  static I RoundToI32(F a) { return _mm_cvtps_epi32(a); }  // current mode: to nearest, ties to even
  static I TruncToI32(F a) { return _mm_cvttps_epi32(a); }

  static I Madd16(I a, I b) { return _mm_madd_epi16(a, b); }
  static I Add32(I a, I b) { return _mm_add_epi32(a, b); }
  static I Sra32(I a, __m128i count) { return _mm_sra_epi32(a, count); }

  // 4 * kLanes32 bytes widened to four vectors of 32-bit lanes, in order.
  static void WidenU8x4(const uint8_t* p, I out[4]) {
    const I x = Load(p), zero = Zero();
    const I lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
    out[0] = _mm_unpacklo_epi16(lo, zero);
    out[1] = _mm_unpackhi_epi16(lo, zero);
    out[2] = _mm_unpacklo_epi16(hi, zero);
    out[3] = _mm_unpackhi_epi16(hi, zero);
  }
  // 4 * kLanes32 16-bit values widened likewise.
  static void WidenU16x4(const uint16_t* p, I out[4]) {
    const I zero = Zero();
    for (int h = 0; h < 2; ++h) {
      const I x = Load(p + 8 * h);
      out[2 * h] = _mm_unpacklo_epi16(x, zero);
      out[2 * h + 1] = _mm_unpackhi_epi16(x, zero);
    }
  }
  // Four vectors of 32-bit lanes holding 0..255 (or beyond, saturated) to
  // 4 * kLanes32 bytes in order.
  static I NarrowToU8x4(I a, I b, I c, I d) {
    return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
  }
};
#endif

#ifdef __AVX2__
struct Vec256 {
  using I = __m256i;
  using F = __m256;
  static constexpr int kBytes = 32;
  static constexpr int kLanes32 = 8;

  static I Load(const void* p) { return _mm256_loadu_si256(static_cast<const I*>(p)); }
  static void Store(void* p, I v) { _mm256_storeu_si256(static_cast<I*>(p), v); }
  static F LoadF(const float* p) { return _mm256_loadu_ps(p); }
  static void StoreF(float* p, F v) { _mm256_storeu_ps(p, v); }
  static I Set8(uint8_t v) { return _mm256_set1_epi8(char(v)); }
  static I Set16(int16_t v) { return _mm256_set1_epi16(v); }
  static I Set32(int32_t v) { return _mm256_set1_epi32(v); }
  static F SetF(float v) { return _mm256_set1_ps(v); }
  static I Zero() { return _mm256_setzero_si256(); }

  static I MinU8(I a, I b) { return _mm256_min_epu8(a, b); }
  static I MaxU8(I a, I b) { return _mm256_max_epu8(a, b); }
  static I AddsU8(I a, I b) { return _mm256_adds_epu8(a, b); }
  static I SubsU8(I a, I b) { return _mm256_subs_epu8(a, b); }
  static I Or(I a, I b) { return _mm256_or_si256(a, b); }
  static I UnpackLo8(I a, I b) { return _mm256_unpacklo_epi8(a, b); }
  static I UnpackHi8(I a, I b) { return _mm256_unpackhi_epi8(a, b); }
  static I MulLo16(I a, I b) { return _mm256_mullo_epi16(a, b); }
  static I Sub16(I a, I b) { return _mm256_sub_epi16(a, b); }
  static I SubsU16(I a, I b) { return _mm256_subs_epu16(a, b); }
  static I ShiftRight16By8(I a) { return _mm256_srli_epi16(a, 8); }
  static I PackUs16Halves(I a, I b) { return _mm256_packus_epi16(a, b); }
  static I PackUs16(I a, I b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }

  static F MinF(F a, F b) { return _mm256_min_ps(a, b); }
  static F MaxF(F a, F b) { return _mm256_max_ps(a, b); }
  static F AddF(F a, F b) { return _mm256_add_ps(a, b); }
  static F SubF(F a, F b) { return _mm256_sub_ps(a, b); }
  static F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
  static F SqrtF(F a) { return _mm256_sqrt_ps(a); }
  static F ToF(I a) { return _mm256_cvtepi32_ps(a); }
  static I RoundToI32(F a) { return _mm256_cvtps_epi32(a); }
  static I TruncToI32(F a) { return _mm256_cvttps_epi32(a); }

  static I Madd16(I a, I b) { return _mm256_madd_epi16(a, b); }
  static I Add32(I a, I b) { return _mm256_add_epi32(a, b); }
  static I Sra32(I a, __m128i count) { return _mm256_sra_epi32(a, count); }

  static void WidenU8x4(const uint8_t* p, I out[4]) {
    for (int q = 0; q < 4; ++q)
      out[q] = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * q)));
  }
  static void WidenU16x4(const uint16_t* p, I out[4]) {
    for (int q = 0; q < 4; ++q)
      out[q] = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * q)));
  }
  // The packs work within 128-bit halves, which leaves the 4-byte groups in
  // the order a0 b0 c0 d0 a1 b1 c1 d1; the permutation puts them back.
  static I NarrowToU8x4(I a, I b, I c, I d) {
    const I mixed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    return _mm256_permutevar8x32_epi32(mixed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }
};
#endif

}  // namespace bix

#endif  // BIX_ARITH_VECTOR_OPS_H
