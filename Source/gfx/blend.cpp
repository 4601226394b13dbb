// Tint, picture blend, alpha-plane blit and coverage painting.
//
// The ARGB32 members have fast paths that compute the blend step two channels
// at a time (and four pixels at a time with SSE2) through the identity
//   c + ((w * (n - c)) >> 8) == (c * (256 - w) + n * w) >> 8   (0 <= w <= 255),
// whose right side never goes negative and never exceeds 65280, so it fits a
// 16-bit lane and gives exactly the same bits as the step itself.
#include "gfx/blend.h"

#include <cstring>

#include "gfx/mix.h"
#include "gfx/pixel_access.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// The AVX2 functions are compiled through the target attribute and chosen at run time with
// __builtin_cpu_supports, both GCC and Clang features, so the rest of the program can still be
// built for plain x86-64.
#define VX_HAVE_AVX2_PATH 1
#endif

using namespace gfx;

namespace {

// w is the weight of n: 0 gives c exactly, but 255 stops just short of n (c = 0, n = 255 gives
// 254). Callers that need n itself at 255 therefore copy the pixel instead of mixing.
inline Channels mix(Channels c, Channels n, int w) {
  return {blend_step(c.r, n.r, w), blend_step(c.g, n.g, w), blend_step(c.b, n.b, w)};
}

}  // namespace

namespace {

#if defined(VX_HAVE_AVX2_PATH)
// Eight pixels of the picture blend with one multiply per channel:
// c + ((w * (n - c)) >> 8) is c plus the high half of (n - c) * 128 times
// 2 w (both fit a signed 16-bit lane, and the high half of a product rounds
// towards minus infinity as the shift does). w2 holds 2 w in every lane.
__attribute__((target("avx2"), always_inline)) inline __m256i mix8_step(__m256i c, __m256i n, __m256i w2,
                                                                        __m256i keep) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cl = _mm256_unpacklo_epi8(c, zero), ch = _mm256_unpackhi_epi8(c, zero);
  // The difference lies within -255..255, so times 128 it stays within +-32640 and fits a signed
  // lane. With c = 200, n = 100, w = 128: -12800 * 256 has the high half -50, giving 150.
  const __m256i dl = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(n, zero), cl), 7);
  const __m256i dh = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(n, zero), ch), 7);
  const __m256i lo = _mm256_add_epi16(cl, _mm256_mulhi_epi16(dl, w2));
  const __m256i hi = _mm256_add_epi16(ch, _mm256_mulhi_epi16(dh, w2));
  // Unpack and pack both work inside each 128-bit half, so the pixels come back in their order
  // without a permute. The mask then clears the top byte of each pixel.
  return _mm256_and_si256(_mm256_packus_epi16(lo, hi), keep);
}

__attribute__((target("avx2"))) void mix_rows_avx2(uint32_t* out, const uint32_t* c, const uint32_t* n, uint32_t w,
                                                   int count) {
  // Needs w <= 256, which the caller checks: 2 w is then at most 512 and fits the signed lane that
  // mulhi reads.
  const __m256i w2 = _mm256_set1_epi16(short(2 * w)), keep = _mm256_set1_epi32(0x00FFFFFF);
  int i = 0;
  // All sixteen pixels of both inputs are loaded before anything is stored, so out may be the same
  // row as c or n. A row overlapping at some other offset would not be handled.
  for (; i + 16 <= count; i += 16) {
    const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i));
    const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i + 8));
    const __m256i n0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + i));
    const __m256i n1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + i + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), mix8_step(c0, n0, w2, keep));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), mix8_step(c1, n1, w2, keep));
  }
  // The last 0 to 15 pixels. They must get the same bits as the vector steps, or a picture would
  // change with its width.
  for (; i < count; ++i) out[i] = mix32(c[i], n[i], w);
}
#endif

}  // namespace

// The picture blend of two ARGB32 rows, sixteen pixels at a time with AVX2,
// else four.
void gfx::mix_rows_argb(uint32_t* out, const uint32_t* c, const uint32_t* n, uint32_t w, int count) {
#if defined(VX_HAVE_AVX2_PATH)
  // The processor is asked once, on the first call; later calls only read the stored answer.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  // A larger weight would not fit the 16-bit lanes of the AVX2 row. 256 itself is allowed and
  // gives n exactly.
  if (avx2 && w <= 256) {
    mix_rows_avx2(out, c, n, w, count);
    return;
  }
#endif
  int i = 0;
#if defined(__SSE2__)
  // The two weights add up to 256, so the weighted sum of two bytes is at most 255 * 256 = 65280
  // and fits an unsigned 16-bit lane.
  const __m128i wc = _mm_set1_epi16(short(256 - w)), wn = _mm_set1_epi16(short(w));
  for (; i + 4 <= count; i += 4) {
    const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    const __m128i nv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), mix4(cv, nv, wc, wn));
  }
#endif
  // Takes what the four-pixel loop leaves, or the whole row in a build without SSE2.
  for (; i < count; ++i) out[i] = mix32(c[i], n[i], w);
}

namespace {

// Channels of a pixel value of the format for this member (the 24-bit member
// gets colours as 0xRRGGBB, the 16-bit one RGB16 values or pixel values).
template <class P>
inline Channels value_channels(uint32_t v, int format);
template <>
inline Channels value_channels<Px32>(uint32_t v, int format) {
  uint32_t c = work32_from_pixel(v, format);
  return {int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)};
}
template <>
inline Channels value_channels<Px24>(uint32_t v, int) {
  return {int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)};
}
template <>
inline Channels value_channels<Px16>(uint32_t v, int format) {
  // The channels keep their own depth of 5, 6 and 5 bits and are not widened to 8: 0xFFE0 gives
  // 31, 63, 0. They may only be mixed with channels on the same scale.
  uint32_t c = rgb16_from_pixel(v, format);
  return {int(c >> 11), int((c >> 5) & 63), int(c & 31)};
}

// --- tint ------------------------------------------------------------------

template <class P>
void fill_blend(const vxFillBlendParams* p, Channels k) {
  if (p->width <= 0 || p->height <= 0) return;
  for (int j = 0; j < p->height; ++j) {
    uint8_t* d = pixel_at<P>(p->base, p->x, p->y + j, p->pixels_per_row);
    // Without a separate source the tint works in place. With one, the source is read at the same
    // x and y as the destination, only with its own row length.
    const uint8_t* s = p->source ? pixel_at<P>(p->source, p->x, p->y + j, p->source_pixels_per_row) : d;
    for (int i = 0; i < p->width; ++i, d += P::bytes, s += P::bytes)
      P::put(d, p->format, mix(P::channels(s, p->format), k, p->level));
  }
}

// The tint of ARGB32 rows: out[i] = mix32(in[i], colour, w). The colour's
// share n * w of each channel is the same for every pixel, so each channel
// costs one multiply: (c * (256 - w) + n * w) >> 8.
void tint_row_scalar(uint32_t* out, const uint32_t* in, uint32_t colour, uint32_t w, int count) {
  for (int i = 0; i < count; ++i) out[i] = mix32(in[i], colour, w);
}

#if defined(VX_HAVE_AVX2_PATH)
// Eight pixels of the tint; wc holds 256 - w in every 16-bit lane, nw the
// colour's share of each channel.
__attribute__((target("avx2"), always_inline)) inline __m256i tint8(__m256i v, __m256i wc, __m256i nw, __m256i keep) {
  // Each sum can reach 65280, beyond the signed range, so the shift has to be the logical one: c =
  // 255 with w = 0 gives 65280 >> 8 = 255, where an arithmetic shift would bring in sign bits.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), wc), nw), 8);
  const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), wc), nw), 8);
  return _mm256_and_si256(_mm256_packus_epi16(lo, hi), keep);
}

__attribute__((target("avx2"))) void tint_row_avx2(uint32_t* out, const uint32_t* in, uint32_t colour, uint32_t w,
                                                   int count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wc = _mm256_set1_epi16(short(256 - w));
  // n * w per 16-bit lane, in the order the bytes of a pixel unpack (blue,
  // green, red, top); the top byte of the colour is 0.
  const __m256i nw = _mm256_mullo_epi16(_mm256_unpacklo_epi8(_mm256_set1_epi32(int(colour & 0xFFFFFFu)), zero),
                                        _mm256_set1_epi16(short(w)));
  // Without this mask the top byte of the result would hold the input's top byte scaled by 256 -
  // w.
  const __m256i keep = _mm256_set1_epi32(0x00FFFFFF);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    // Both blocks are read before either is written, as fill_blend_32 passes the same row for
    // input and output when it has no separate source.
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), tint8(a, wc, nw, keep));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), tint8(b, wc, nw, keep));
  }
  tint_row_scalar(out + i, in + i, colour, w, count - i);
}
#endif

// Picks the widest row the processor has and leaves the rest to tint_row_scalar. Unlike
// mix_rows_argb it does not check w; fill_blend_32 only comes here with a level of 0 to 255.
void tint_row_argb(uint32_t* out, const uint32_t* in, uint32_t colour, uint32_t w, int count) {
#if defined(VX_HAVE_AVX2_PATH)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    tint_row_avx2(out, in, colour, w, count);
    return;
  }
#endif
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i wc = _mm_set1_epi16(short(256 - w));
  // The colour's share is worked out once per row. For 0xFF8000 and w = 128 the lanes hold blue 0,
  // green 128 * 128 = 16384, red 255 * 128 = 32640 and top 0.
  const __m128i nw =
      _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_set1_epi32(int(colour & 0xFFFFFFu)), zero), _mm_set1_epi16(short(w)));
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), wc), nw), 8);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), wc), nw), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_packus_epi16(lo, hi), keep));
  }
#endif
  tint_row_scalar(out + i, in + i, colour, w, count - i);
}

// --- blend -----------------------------------------------------------------

template <class P>
void blend(const vxBlendParams* p, int width, int height, int level, int format, int sppr, int dppr, int mbpr) {
  if (width <= 0 || height <= 0) return;
  // The plane pointers already stand at the first pixel of their rectangles; only the mask has a
  // further offset, mask_x, counted in bits.
  const uint8_t* s = static_cast<const uint8_t*>(p->source);
  uint8_t* d = static_cast<uint8_t*>(p->destination);
  // The picture may be blended over a third plane, with the result going to the destination.
  // Without one, the destination is its own background and shares its row length.
  const uint8_t* u = p->under ? static_cast<const uint8_t*>(p->under) : d;
  const int uppr = p->under ? p->under_pixels_per_row : dppr;
  const uint8_t* m = p->mask;
  // The mix starts from the source and moves towards the background, so the weight is the
  // background's. Level 64 gives w = 191: source 200 over 100 becomes 200 + ((191 * -100) >> 8) =
  // 125.
  int w = 255 - level;
  // The level check keeps w within 0..255, which the unsigned cast and the 16-bit lanes rely on.
  // Other levels and formats take the channel-by-channel loop below.
  bool fast = P::bytes == 4 && format == ARGB32 && level >= 0 && level <= 255;
  for (int j = 0; j < height; ++j) {
    if (fast) {
      auto* dr = reinterpret_cast<uint32_t*>(d);
      auto* sr = reinterpret_cast<const uint32_t*>(s);
      auto* ur = reinterpret_cast<const uint32_t*>(u);
      if (!m) {
        mix_rows_argb(dr, sr, ur, uint32_t(w), width);
      } else {
        // Whole mask bytes of set bits go through the vector row.
        int i = 0;
        // Pixels are taken one at a time until the mask position reaches a byte boundary, then by
        // whole mask bytes. With mask_x = 5 and width 20, pixels 0-2 go singly, 3-10 and 11-18 by
        // byte, and 19 singly.
        while (i < width) {
          int x = p->mask_x + i;
          // The width test keeps a set mask byte from writing beyond the end of the row; the last
          // few pixels are tested bit by bit.
          if ((x & 7) == 0 && i + 8 <= width) {
            uint8_t b = m[x >> 3];
            if (b == 0xFF) {
              mix_rows_argb(dr + i, sr + i, ur + i, uint32_t(w), 8);
              i += 8;
              continue;
            }
            // Where the mask is clear the destination keeps its own pixels, even when a separate
            // background was given; that background is not copied in.
            if (b == 0) {
              i += 8;
              continue;
            }
          }
          // A byte with both set and clear bits also ends up here, and its remaining bits follow
          // singly, since the position is no longer on a boundary.
          if (bit_at(m, x)) dr[i] = mix32(sr[i], ur[i], uint32_t(w));
          ++i;
        }
      }
    } else {
      for (int i = 0; i < width; ++i) {
        if (m && !bit_at(m, p->mask_x + i)) continue;
        uint8_t* dp = d + ptrdiff_t(i) * P::bytes;
        const uint8_t* sp = s + ptrdiff_t(i) * P::bytes;
        const uint8_t* up = u + ptrdiff_t(i) * P::bytes;
        P::put(dp, format, mix(P::channels(sp, format), P::channels(up, format), w));
      }
    }
    // The picture row lengths count pixels and are scaled to bytes here, while the mask's is
    // already in bytes.
    s += ptrdiff_t(sppr) * P::bytes;
    d += ptrdiff_t(dppr) * P::bytes;
    u += ptrdiff_t(uppr) * P::bytes;
    if (m) m += mbpr;
  }
}

// --- alpha plane blit and coverage painting, ARGB32 rows --------------------

// One row of n pixels: d[i] = a[i] == 0 ? d[i] : a[i] == 255 ? s[i] : blend,
// where the source is a row (kRow) or one colour. This is the hot loop of
// every anti-aliased and alpha-blended picture.
template <bool kRow>
void alpha_row_argb(uint32_t* d, const uint32_t* s, uint32_t colour, const uint8_t* a, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i c256 = _mm_set1_epi16(256);
  const __m128i colour_mask = _mm_set1_epi32(0x00FFFFFF);
  const __m128i ff = _mm_set1_epi8(char(0xFF));
  const __m128i solid = _mm_set1_epi32(int(colour));
  for (; i + 4 <= n; i += 4) {
    uint32_t a4;
    // Reads four alphas at once to test them together; memcpy because the address need not be
    // aligned.
    std::memcpy(&a4, a + i, 4);
    // Four transparent pixels are left without touching the destination, and four opaque ones
    // below are copied without reading it.
    if (a4 == 0) continue;
    __m128i sv = kRow ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)) : solid;
    if (a4 == 0xFFFFFFFFu) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sv);
      continue;
    }
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i av = _mm_cvtsi32_si128(int(a4));
    // Doubling bytes and then pairs turns a0 a1 a2 a3 into four copies of a0, four of a1 and so
    // on, so every channel of a pixel meets its own alpha.
    av = _mm_unpacklo_epi8(av, av);
    av = _mm_unpacklo_epi16(av, av);  // each pixel's alpha in its four bytes
    __m128i alo = _mm_unpacklo_epi8(av, zero), ahi = _mm_unpackhi_epi8(av, zero);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), _mm_sub_epi16(c256, alo)),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), alo));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), _mm_sub_epi16(c256, ahi)),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(sv, zero), ahi));
    __m128i r = _mm_and_si128(_mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)), colour_mask);
    // All four bytes of a pixel hold the same alpha, so these byte compares give masks covering
    // whole pixels.
    __m128i is0 = _mm_cmpeq_epi8(av, zero), is255 = _mm_cmpeq_epi8(av, ff);
    // Alpha 0 and 255 take the old or the new pixel unchanged, top byte included. The blend could
    // not stand in for them: at 255 it turns 0 over 255 into 254, and it clears the top byte.
    __m128i blended = _mm_andnot_si128(_mm_or_si128(is0, is255), r);
    r = _mm_or_si128(blended, _mm_or_si128(_mm_and_si128(is0, dv), _mm_and_si128(is255, sv)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
  }
#endif
  // The same three cases pixel by pixel. When the paint is one colour, s is null and must not be
  // read.
  for (; i < n; ++i) {
    uint32_t v = a[i];
    if (v == 0) continue;
    uint32_t sv = kRow ? s[i] : colour;
    d[i] = v == 255 ? sv : mix32(d[i], sv, v);
  }
}

template <class P>
void alpha_bitmap(const vxAlphaBitmapParams* p) {
  if (p->width <= 0 || p->height <= 0) return;
  for (int j = 0; j < p->height; ++j) {
    const uint8_t* s = pixel_at<P>(p->source, p->sx, p->sy + j, p->source_pixels_per_row);
    uint8_t* d = pixel_at<P>(p->destination, p->dx, p->dy + j, p->destination_pixels_per_row);
    const uint8_t* a = plane_row(p->alpha, p->alpha_y + j, p->alpha_bytes_per_row) + p->alpha_x;
    if constexpr (P::bytes == 4) {
      if (p->format == ARGB32) {
        alpha_row_argb<true>(reinterpret_cast<uint32_t*>(d), reinterpret_cast<const uint32_t*>(s), 0, a, p->width);
        continue;
      }
    }
    // Other formats and depths: the source and destination pointers move along, while the alpha
    // plane, one byte per pixel, is indexed from its row start.
    for (int i = 0; i < p->width; ++i, s += P::bytes, d += P::bytes) {
      int v = a[i];
      if (v == 0) continue;
      if (v == 255) P::copy(d, s);
      else P::put(d, p->format, mix(P::channels(d, p->format), P::channels(s, p->format), v));
    }
  }
}

template <class P>
void alpha_channel(const vxAlphaChannelParams* p) {
  if (p->width <= 0 || p->height <= 0) return;
  const int format = p->format;
  int mode = p->mode;
  // Modes 2 and 3 also update the destination's alpha plane. Without one they become mode 1, so
  // mode 3 then reads the 8-bit coverage and may use the texture again. This must come before the
  // two tests below, which look at the final mode.
  if ((mode == 2 || mode == 3) && !p->destination_alpha) mode = 1;
  if (mode == 3 && !p->coverage16) return;
  const bool textured = p->texture && mode != 3;
  const Channels colour = value_channels<P>(p->colour, format);
  uint8_t colour_bytes[4];
  // The paint colour as it lies in memory, so that full coverage can copy bytes without
  // converting. The 24-bit member writes it from channels; the others store the raw pixel value.
  if constexpr (P::bytes == 3) P::put(colour_bytes, format, colour);
  else P::store(colour_bytes, P::raw(p->colour));

  for (int j = 0; j < p->height; ++j) {
    uint8_t* d = pixel_at<P>(p->destination, p->dx, p->dy + j, p->destination_pixels_per_row);
    const uint8_t* cov = plane_row(p->coverage, p->coverage_y + j, p->coverage_bytes_per_row) + p->coverage_x;
    // The texture is read at the coverage coordinates, so the two planes line up pixel for pixel.
    const uint8_t* tex =
        textured ? pixel_at<P>(p->texture, p->coverage_x, p->coverage_y + j, p->texture_pixels_per_row) : nullptr;
    if constexpr (P::bytes == 4) {
      // Only plain coverage can use the fast row, since it leaves the destination's alpha plane
      // alone.
      if (mode == 1 && format == ARGB32) {
        if (textured)
          alpha_row_argb<true>(reinterpret_cast<uint32_t*>(d), reinterpret_cast<const uint32_t*>(tex), 0, cov,
                               p->width);
        else alpha_row_argb<false>(reinterpret_cast<uint32_t*>(d), nullptr, p->colour, cov, p->width);
        continue;
      }
    }
    uint8_t* alpha = p->destination_alpha
                         ? plane_row(p->destination_alpha, p->dy + j, p->destination_alpha_bytes_per_row) + p->dx
                         : nullptr;
    // The row length of the 16-bit coverage counts entries, not bytes.
    const uint16_t* cov16 =
        mode == 3 ? p->coverage16 + ptrdiff_t(p->coverage_y + j) * p->coverage16_per_row + p->coverage_x : nullptr;
    for (int i = 0; i < p->width; ++i, d += P::bytes) {
      const uint8_t* paint = textured ? tex + ptrdiff_t(i) * P::bytes : colour_bytes;
      auto store_paint = [&] { P::copy(d, paint); };
      // Full weight copies the paint, since the mix at 255 would fall just short of it.
      auto blend_by = [&](int v) {
        if (v == 255) store_paint();
        else P::put(d, format, mix(P::channels(d, format), textured ? P::channels(paint, format) : colour, v));
      };
      switch (mode) {
        case 1: {
          int v = cov[i];
          if (v) blend_by(v);
          break;
        }
        case 4: {
          // Coverage here runs from 0 to 64 and is scaled by 4: 32 becomes 128 and 63 becomes 252.
          // 64 has to be tested first, because 256 & 0xFC is 0 and a fully covered pixel would be
          // skipped.
          int v = cov[i];
          if (v == 64) store_paint();
          else if ((v = (v * 4) & 0xFC) != 0) blend_by(v);
          break;
        }
        case 2:
        case 3: {
          int v = mode == 3 ? cov16[i] : cov[i];
          if (v == 0) break;
          int a = alpha[i];
          // Nothing has been painted here yet, so the colour is stored whole and the coverage goes
          // into the alpha instead of mixing in the old colour. Level 128 with coverage 200 gives
          // 128 * 200 / 255 = 100.
          if (a == 0) {
            store_paint();
            alpha[i] = uint8_t(p->level * v / 255);
          } else {
            // The pixel already has some alpha: the colour is mixed in by the coverage and the
            // alpha moves from a towards v. With a = 100, v = 200 and level 255 it becomes 100 +
            // ((200 * 100) >> 8) = 178.
            blend_by(v & 0xFF);
            alpha[i] = uint8_t(p->level * (a + ((v * (v - a)) >> 8)) / 255);
          }
          break;
        }
        // Remaining modes treat coverage as on or off: anything but 0 stores the paint without
        // blending.
        default:
          if (cov[i]) store_paint();
          break;
      }
    }
  }
}

}  // namespace

void fill_blend_32(const vxFillBlendParams* p) {
  if (p->format == ARGB32 && p->level >= 0 && p->level <= 255) {
    if (p->width <= 0 || p->height <= 0) return;
    for (int j = 0; j < p->height; ++j) {
      auto* d = reinterpret_cast<uint32_t*>(pixel_at<Px32>(p->base, p->x, p->y + j, p->pixels_per_row));
      const auto* s =
          p->source
              ? reinterpret_cast<const uint32_t*>(pixel_at<Px32>(p->source, p->x, p->y + j, p->source_pixels_per_row))
              : d;
      tint_row_argb(d, s, p->colour, uint32_t(p->level), p->width);
    }
    return;
  }
  // The colour is split as 0xRRGGBB whatever the bitmap's format; the format only matters when
  // pixels are read and written.
  fill_blend<Px32>(p, value_channels<Px24>(p->colour, 0));
}
void fill_blend_24(const vxFillBlendParams* p) { fill_blend<Px24>(p, value_channels<Px24>(p->colour, 0)); }
// The 16-bit tint expects its colour as an RGB16 value, whatever the bitmap's own format.
void fill_blend_16(const vxFillBlendParams* p) { fill_blend<Px16>(p, value_channels<Px16>(p->colour, RGB16)); }

void blend_pixels_32(const vxBlendParams* p, int width, int height, int level, int format, int sppr, int dppr,
                     int mbpr) {
  blend<Px32>(p, width, height, level, format, sppr, dppr, mbpr);
}
void blend_pixels_24(const vxBlendParams* p, int width, int height, int level, int format, int sppr, int dppr,
                     int mbpr) {
  blend<Px24>(p, width, height, level, format, sppr, dppr, mbpr);
}
void blend_pixels_16(const vxBlendParams* p, int width, int height, int level, int format, int sppr, int dppr,
                     int mbpr) {
  blend<Px16>(p, width, height, level, format, sppr, dppr, mbpr);
}

// The blits only test for an empty size and do no clipping, so the caller's rectangle must lie
// inside every plane it passes.
void blt_alpha_bitmap_32(const vxAlphaBitmapParams* p) { alpha_bitmap<Px32>(p); }
void blt_alpha_bitmap_24(const vxAlphaBitmapParams* p) { alpha_bitmap<Px24>(p); }
void blt_alpha_bitmap_16(const vxAlphaBitmapParams* p) { alpha_bitmap<Px16>(p); }

void blt_alpha_channel_32(const vxAlphaChannelParams* p) { alpha_channel<Px32>(p); }
void blt_alpha_channel_24(const vxAlphaChannelParams* p) { alpha_channel<Px24>(p); }
void blt_alpha_channel_16(const vxAlphaChannelParams* p) { alpha_channel<Px16>(p); }
