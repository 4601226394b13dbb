// The blend step on whole ARGB32 words, shared by the kernels that mix two
// pictures (internal to gfx/).
//
// c + ((w * (n - c)) >> 8) == (c * (256 - w) + n * w) >> 8 for 0 <= w <= 255:
// the right side never goes negative and never exceeds 65280, so two channels
// share one 32-bit word (and eight share a 16-bit vector) with exactly the
// bits of the step itself.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gfx {

// Colour channels of c moved towards n by w (top bytes ignored, result top
// byte 0).
inline uint32_t mix32(uint32_t c, uint32_t n, uint32_t w) {
  uint32_t iw = 256 - w;
  uint32_t rb = (((c & 0xFF00FFu) * iw + (n & 0xFF00FFu) * w) >> 8) & 0xFF00FFu;
  uint32_t g = (((c & 0xFF00u) * iw + (n & 0xFF00u) * w) >> 8) & 0xFF00u;
  return rb | g;
}

#if defined(__SSE2__)
// mix32 on four words at a time; wc holds 256 - w and wn holds w in every
// 16-bit lane.
inline __m128i mix4(__m128i c, __m128i n, __m128i wc, __m128i wn) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo =
      _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), wc), _mm_mullo_epi16(_mm_unpacklo_epi8(n, zero), wn));
  const __m128i hi =
      _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), wc), _mm_mullo_epi16(_mm_unpackhi_epi8(n, zero), wn));
  return _mm_and_si128(_mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)), _mm_set1_epi32(0x00FFFFFF));
}
#endif

// out[i] = mix32(c[i], n[i], w) for count words; out may be c or n.
void mix_rows_argb(uint32_t* out, const uint32_t* c, const uint32_t* n, uint32_t w, int count);

}  // namespace gfx
