/*
 * Pixel kernels for three picture effects: squares of one colour, a reveal driven by a threshold
 * map, and a roll that moves rows or columns from one picture to another. The pixelate and roll
 * templates are written once per access policy and exposed by pixel size. A roll step turns its
 * table into pairs of destination and source lines; rows go through roll_copy one at a time,
 * columns are collected and go through roll_columns, which uses the 32-bit gather where it can.
 * Vector paths are paired with scalar code that gives the same result and finishes the remainder
 * of a row.
 */
#include "gfx/effect_kernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gfx/pixel_access.h"

using namespace gfx;

namespace {

// Each square takes the colour of its top-left source pixel; nothing is averaged. Without planes
// whole rows can be copied, otherwise each square also carries a transparent or opaque state into
// the destination planes.
template <class P>
void pixelate(const vxPixelateParams* p) {
  const int bs = p->block_size;
  if (bs <= 0 || p->width <= 0 || p->height <= 0) return;
  if (!p->source_mask && !p->source_alpha && !p->destination_mask && !p->destination_alpha) {
    // Every square is opaque: the first row of a row of squares is filled
    // square by square, the others are copies of it.
    const size_t row_bytes = size_t(p->width) * P::bytes;
    for (int by = 0; by < p->height; by += bs) {
      // Squares at the bottom and right edges are cut to the picture: height 10 with blocks of 4
      // gives heights 4, 4 and 2.
      const int bh = std::min(bs, p->height - by);
      uint8_t* first = pixel_at<P>(p->destination_pixels, 0, by, p->destination_pixels_per_row);
      for (int bx = 0; bx < p->width; bx += bs) {
        const int bw = std::min(bs, p->width - bx);
        const uint8_t* sp = pixel_at<P>(p->source_pixels, bx, by, p->source_pixels_per_row);
        uint8_t* d = first + ptrdiff_t(bx) * P::bytes;
        if constexpr (P::bytes == 4) {
          const uint32_t v = Px32::load(sp);
          for (int i = 0; i < bw; ++i) Px32::store(d + ptrdiff_t(i) * 4, v);
        } else {
          for (int i = 0; i < bw; ++i) P::copy(d + ptrdiff_t(i) * P::bytes, sp);
        }
      }
      for (int j = 1; j < bh; ++j)
        std::memcpy(pixel_at<P>(p->destination_pixels, 0, by + j, p->destination_pixels_per_row), first, row_bytes);
    }
    return;
  }
  for (int by = 0; by < p->height; by += bs) {
    const int bh = std::min(bs, p->height - by);
    for (int bx = 0; bx < p->width; bx += bs) {
      const int bw = std::min(bs, p->width - bx);
      // An opaque picture without an alpha plane stays opaque (255) where
      // its squares go into an alpha plane.
      const int a = p->source_alpha ? plane_row(p->source_alpha, by, p->source_alpha_bytes_per_row)[bx] : 255;
      // A source mask decides alone when there is one, even if the alpha value is 0. With neither
      // plane a is 255, so the square is opaque.
      const bool transparent =
          p->source_mask ? !bit_at(plane_row(p->source_mask, by, p->source_mask_bytes_per_row), bx) : a == 0;
      const uint8_t* sp = pixel_at<P>(p->source_pixels, bx, by, p->source_pixels_per_row);
      for (int j = 0; j < bh; ++j) {
        // A transparent square leaves the destination pixels as they were; only the mask or alpha
        // plane records it.
        if (!transparent) {
          uint8_t* d = pixel_at<P>(p->destination_pixels, bx, by + j, p->destination_pixels_per_row);
          for (int i = 0; i < bw; ++i) P::copy(d + ptrdiff_t(i) * P::bytes, sp);
        }
        if (p->destination_mask) {
          uint8_t* m = plane_row(p->destination_mask, by + j, p->destination_mask_bytes_per_row);
          for (int i = 0; i < bw; ++i) {
            if (transparent) clear_bit(m, bx + i);
            else set_bit(m, bx + i);
          }
        } else if (p->destination_alpha) {
          // Reached only without a destination mask: when both planes are given, the mask is
          // written and the alpha plane is left.
          uint8_t* ar = plane_row(p->destination_alpha, by + j, p->destination_alpha_bytes_per_row) + bx;
          std::memset(ar, transparent ? 0 : a, size_t(bw));
        }
      }
    }
  }
}

void gather_scalar(uint32_t* d, const uint32_t* s, const int32_t* at, int64_t n) {
  for (int64_t i = 0; i < n; ++i) d[i] = s[at[i]];
}

#if defined(__x86_64__)
// Gathers 16 words at a time by loading 32 neighbouring source words and permuting them, in place
// of 16 separate loads. The target attribute lets this one function use AVX-512 in a build for
// plainer processors, so it may be called only after the processor check in fx_gather_32. width is
// the number of words in the source row and keeps the loads inside it.
__attribute__((target("avx512f"))) void gather_avx512(uint32_t* d, const uint32_t* s, const int32_t* at, int64_t n,
                                                      int64_t width) {
  const __m512i span = _mm512_set1_epi32(32);
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // Samples that run one way lie from the lesser end on.
    const int32_t low = std::min(at[i], at[i + 15]);
    const __m512i index = _mm512_sub_epi32(_mm512_loadu_si512(at + i), _mm512_set1_epi32(low));
    // The compare is unsigned, so a sample before low wraps to a huge index and is caught like one
    // 32 or more beyond it. The second test stops the load from running past the row: with width
    // 1920, low may be at most 1888.
    if (_mm512_cmpge_epu32_mask(index, span) || low + 32 > width) {
      gather_scalar(d + i, s, at + i, 16);
      continue;
    }
    const __m512i a = _mm512_loadu_si512(s + low), b = _mm512_loadu_si512(s + low + 16);
    // Indexes 0 to 15 pick from a and 16 to 31 from b: with low 100, sample 120 is index 20, word
    // 4 of b.
    _mm512_storeu_si512(d + i, _mm512_permutex2var_epi32(a, index, b));
  }
  gather_scalar(d + i, s, at + i, n - i);
}
#endif

// Copies a rectangle under the source's mask or, without one, its alpha plane. Returns 1 for a
// rectangle that was processed, even if no pixel was visible, and 0 for an empty one; fx_roll_step
// adds this up in copied.
template <class P>
int roll_copy(vxRollParams* p, int sx, int sy, int width, int height, int dx, int dy) {
  if (width <= 0 || height <= 0) return 0;
  for (int j = 0; j < height; ++j) {
    const uint8_t* s = pixel_at<P>(p->source_pixels, sx, sy + j, p->source_pixels_per_row);
    uint8_t* d = pixel_at<P>(p->destination_pixels, dx, dy + j, p->destination_pixels_per_row);
    if (p->source_mask) {
      const uint8_t* sm = plane_row(p->source_mask, sy + j, p->source_mask_bytes_per_row);
      uint8_t* dm =
          p->destination_mask ? plane_row(p->destination_mask, dy + j, p->destination_mask_bytes_per_row) : nullptr;
      for (int i = 0; i < width; ++i) {
        // A hidden source pixel keeps the destination's old colour and only clears its mask bit,
        // so without a destination mask it changes nothing.
        if (bit_at(sm, sx + i)) {
          P::copy(d + ptrdiff_t(i) * P::bytes, s + ptrdiff_t(i) * P::bytes);
          if (dm) set_bit(dm, dx + i);
        } else if (dm) {
          clear_bit(dm, dx + i);
        }
      }
    } else if (p->source_alpha) {
      const uint8_t* sa = plane_row(p->source_alpha, sy + j, p->source_alpha_bytes_per_row) + sx;
      uint8_t* da = p->destination_alpha
                        ? plane_row(p->destination_alpha, dy + j, p->destination_alpha_bytes_per_row) + dx
                        : nullptr;
      for (int i = 0; i < width; ++i) {
        if (sa[i]) P::copy(d + ptrdiff_t(i) * P::bytes, s + ptrdiff_t(i) * P::bytes);
        // The alpha value is stored even when it is 0 and the colour was skipped, otherwise the
        // old pixel would stay visible.
        if (da) da[i] = sa[i];
      }
    } else {
      // Source and destination rows may overlap when both are the same picture, which memmove
      // allows. The destination planes are not touched on this path.
      std::memmove(d, s, size_t(width) * P::bytes);
    }
  }
  return 1;
}

// The columns of a horizontal roll step, row by row (a column at a time
// walks every row of both pictures once per column): each pixel of
// destination column to[k] taken from source column from[k] with the rules
// of roll_copy.
template <class P>
void roll_columns(vxRollParams* p, const int* to, const int* from, int n) {
  for (int y = 0; y < p->height; ++y) {
    const uint8_t* s = pixel_at<P>(p->source_pixels, 0, y, p->source_pixels_per_row);
    uint8_t* d = pixel_at<P>(p->destination_pixels, 0, y, p->destination_pixels_per_row);
    if (p->source_mask) {
      const uint8_t* sm = plane_row(p->source_mask, y, p->source_mask_bytes_per_row);
      uint8_t* dm =
          p->destination_mask ? plane_row(p->destination_mask, y, p->destination_mask_bytes_per_row) : nullptr;
      for (int k = 0; k < n; ++k) {
        if (bit_at(sm, from[k])) {
          P::copy(d + ptrdiff_t(to[k]) * P::bytes, s + ptrdiff_t(from[k]) * P::bytes);
          if (dm) set_bit(dm, to[k]);
        } else if (dm) {
          clear_bit(dm, to[k]);
        }
      }
    } else if (p->source_alpha) {
      const uint8_t* sa = plane_row(p->source_alpha, y, p->source_alpha_bytes_per_row);
      uint8_t* da =
          p->destination_alpha ? plane_row(p->destination_alpha, y, p->destination_alpha_bytes_per_row) : nullptr;
      for (int k = 0; k < n; ++k) {
        if (sa[from[k]]) P::copy(d + ptrdiff_t(to[k]) * P::bytes, s + ptrdiff_t(from[k]) * P::bytes);
        if (da) da[to[k]] = sa[from[k]];
      }
    } else if (P::bytes == 4 && to[n - 1] - to[0] == n - 1) {
      // The columns moved lie side by side (the usual case): one gather.
      fx_gather_32(reinterpret_cast<uint32_t*>(d) + to[0], reinterpret_cast<const uint32_t*>(s), from, n, p->width);
    } else {
      // Pixels of 2 or 3 bytes, and 32-bit columns with gaps between them, are moved one by one.
      for (int k = 0; k < n; ++k) P::copy(d + ptrdiff_t(to[k]) * P::bytes, s + ptrdiff_t(from[k]) * P::bytes);
    }
  }
}

}  // namespace

void fx_gather_32(uint32_t* d, const uint32_t* s, const int32_t* at, int64_t n, int64_t width) {
#if defined(__x86_64__)
  // The processor is asked once, on the first call; later calls reuse the answer.
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  if (avx512) {
    gather_avx512(d, s, at, n, width);
    return;
  }
#endif
  gather_scalar(d, s, at, n);
}

void fx_pixelate_32(const vxPixelateParams* p) { pixelate<Px32>(p); }
void fx_pixelate_24(const vxPixelateParams* p) { pixelate<Px24>(p); }
void fx_pixelate_16(const vxPixelateParams* p) { pixelate<Px16>(p); }

namespace {

// Bit reversal of a byte: movemask numbers pixels from the low bit, masks
// from the high one.
struct ReversedBytes {
  // Entry b holds b with its bits in opposite order: 0x01 becomes 0x80 and 0x03 becomes 0xC0.
  uint8_t v[256];
  ReversedBytes() {
    for (int b = 0; b < 256; ++b) {
      int r = 0;
      for (int k = 0; k < 8; ++k)
        if (b & (1 << k)) r |= 0x80 >> k;
      v[b] = uint8_t(r);
    }
  }
};
const ReversedBytes kReversed;

}  // namespace

// Writes which pixels are shown at step t, as an alpha plane or as a 1-bit mask, limited by the
// source plane if there is one. The threshold map has exactly width bytes per row with no padding,
// so it advances by w while the other planes use their own row sizes.
void fx_dissolve_reveal(const vxDissolveParams* p, int t) {
  if (p->width <= 0 || p->height <= 0) return;
  const uint8_t* map = p->threshold_map;
  const int w = p->width;
  for (int j = 0; j < p->height; ++j, map += w) {
    uint8_t* out = plane_row(p->output, j, p->output_bytes_per_row);
    const uint8_t* src = p->source ? plane_row(p->source, j, p->source_bytes_per_row) : nullptr;
    int i = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time: shown where the map lies below t (at or
    // above it with reverse), as a byte mask.
    const bool none = t <= 0, all = t > 255;
    // SSE2 has no unsigned "less than" for bytes, so m < t is tested as max(m, t - 1) == t - 1.
    // With t = 100, a map value of 99 passes and 100 does not. For t <= 0 the clamp would let map
    // value 0 through, which is why none is handled apart.
    const __m128i below = _mm_set1_epi8(char(uint8_t(std::clamp(t - 1, 0, 255))));
    const __m128i flip = _mm_set1_epi8(char(p->reverse ? 0xFF : 0));
    for (; i + 16 <= w; i += 16) {
      const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map + i));
      __m128i shown = none  ? _mm_setzero_si128()
                      : all ? _mm_set1_epi8(char(0xFF))
                            : _mm_cmpeq_epi8(_mm_max_epu8(m, below), below);
      shown = _mm_xor_si128(shown, flip);
      if (p->alpha) {
        // In alpha mode a missing source counts as 0, so the output is 0; in mask mode below it
        // counts as fully set.
        const __m128i s = src ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)) : _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(shown, s));
      } else {
        const int bits = _mm_movemask_epi8(shown);
        // If only pixel i is shown, bits is 1 and lo becomes 0x80, the leftmost mask bit. i is a
        // multiple of 16 here, so the two results fill whole bytes.
        uint8_t lo = kReversed.v[bits & 0xFF], hi = kReversed.v[bits >> 8];
        if (src) lo &= src[i >> 3], hi &= src[(i >> 3) + 1];
        out[i >> 3] = lo, out[(i >> 3) + 1] = hi;
      }
    }
#endif
    // Takes the pixels left over, or the whole row without SSE2. Mask bits are changed singly, so
    // those beyond the width in the last byte are kept.
    for (; i < w; ++i) {
      bool shown = p->reverse ? map[i] >= t : map[i] < t;
      if (p->alpha) {
        out[i] = shown && src ? src[i] : 0;
      } else {
        bool on = shown && (!src || bit_at(src, i));
        if (on) set_bit(out, i);
        else clear_bit(out, i);
      }
    }
  }
}

int fx_roll_copy_32(vxRollParams* p, int sx, int sy, int w, int h, int dx, int dy) {
  return roll_copy<Px32>(p, sx, sy, w, h, dx, dy);
}
int fx_roll_copy_24(vxRollParams* p, int sx, int sy, int w, int h, int dx, int dy) {
  return roll_copy<Px24>(p, sx, sy, w, h, dx, dy);
}
int fx_roll_copy_16(vxRollParams* p, int sx, int sy, int w, int h, int dx, int dy) {
  return roll_copy<Px16>(p, sx, sy, w, h, dx, dy);
}

// Performs one step of a roll for the current position and reports back through the parameters:
// copied counts the lines moved, first is the first destination line in range, and last_position
// is the position just drawn.
void fx_roll_step(vxRollParams* p) {
  p->copied = 0;
  // Marks that no line has been in range yet; it stays if the step moves nothing.
  p->first = -100000;
  int (*copy)(vxRollParams*, int, int, int, int, int, int) = nullptr;
  switch (p->bytes_per_pixel) {
    case 4: copy = fx_roll_copy_32; break;
    case 3: copy = fx_roll_copy_24; break;
    case 2: copy = fx_roll_copy_16; break;
    default: break;
  }
  const int lines = p->horizontal ? p->width : p->height;
  if (p->horizontal && copy) {
    // The columns to move, gathered a chunk at a time and moved row by row;
    // the destination columns differ from each other, so the order of the
    // copies does not matter.
    constexpr int kChunk = 1024;
    int to[kChunk], from[kChunk];
    int n = 0;
    // Moves the collected columns and empties the chunk. With no rows the columns are dropped
    // uncounted, as roll_copy returns 0 for an empty area.
    auto flush = [&] {
      if (n > 0 && p->height > 0) {
        switch (p->bytes_per_pixel) {
          case 4: roll_columns<Px32>(p, to, from, n); break;
          case 3: roll_columns<Px24>(p, to, from, n); break;
          default: roll_columns<Px16>(p, to, from, n); break;
        }
        p->copied += n;
      }
      n = 0;
    };
    for (int j = 1; j < p->count; ++j) {
      const int64_t i = int64_t(p->position) - p->count + j;
      const int64_t s = int64_t(p->position) + p->table[j];
      // A skipped entry can leave a gap in to, which roll_columns detects from its first and last
      // values. That test relies on i rising with j.
      if (i < 0 || i >= lines || s < 0 || s >= lines) continue;
      if (p->first == -100000) p->first = int(i);
      to[n] = int(i);
      from[n] = int(s);
      if (++n == kChunk) flush();
    }
    flush();
    p->last_position = p->position;
    return;
  }
  // Rows are moved singly in rising order. A horizontal roll gets here only with an unknown pixel
  // size, when copy is null and every line is skipped.
  for (int j = 1; j < p->count; ++j) {
    const int64_t i = int64_t(p->position) - p->count + j;
    const int64_t s = int64_t(p->position) + p->table[j];
    if (i < 0 || i >= lines || s < 0 || s >= lines || !copy) continue;
    if (p->first == -100000) p->first = int(i);
    int moved =
        p->horizontal ? copy(p, int(s), 0, 1, p->height, int(i), 0) : copy(p, 0, int(s), p->width, 1, 0, int(i));
    p->copied += moved;
  }
  p->last_position = p->position;
}
