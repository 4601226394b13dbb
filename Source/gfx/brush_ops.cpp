/*
 * Derives a 1-bit mask from a colour key and rewrites pixel rectangles in place: colour
 * replacement, greying, inversion and mirroring. The exported _32, _24 and _16 functions mostly
 * pick a pixel class and constants for one shared template; 24-bit replacement has its own loop
 * because its table is matched differently. No state outlives a call, and rows are stepped by
 * pixels per row, so the padding behind the width is not walked. The flip also carries the mask
 * and alpha planes along, so that they stay aligned with the colours.
 */
#include "gfx/brush_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "gfx/pixel_access.h"

using namespace gfx;

namespace {

template <class P>
void mask_from(const void* pixels, uint8_t* mask, int width, int height, int mbpr, uint32_t key, int ppr,
               uint32_t cmask) {
  for (int j = 0; j < height; ++j) {
    const uint8_t* s = pixel_at<P>(pixels, 0, j, ppr);
    uint8_t* m = plane_row(mask, j, mbpr);
    for (int i = 0; i < width; ++i, s += P::bytes) {
      // The key itself is not masked, so a key with bits outside cmask matches no pixel. Matching
      // pixels get a 0 bit, the others a 1.
      if ((P::load(s) & cmask) == key) clear_bit(m, i);
      else set_bit(m, i);
    }
  }
}

// The table holds from/to pairs and ends at a from value of -1, so that value cannot be replaced.
template <class P>
void replace_sequential(int width, int height, const int32_t* table, void* pixels, int ppr, uint32_t cmask,
                        uint32_t from_mask) {
  if (!table || table[0] == -1) return;
  for (int j = 0; j < height; ++j) {
    uint8_t* d = pixel_at<P>(pixels, 0, j, ppr);
    for (int i = 0; i < width; ++i, d += P::bytes) {
      uint32_t v = P::load(d);
      // v changes during the walk, so pairs chain in table order: with A to B followed by B to C,
      // a pixel A ends as C.
      for (const int32_t* t = table; t[0] != -1; t += 2)
        if ((v & cmask) == (uint32_t(t[0]) & from_mask)) v = P::raw(uint32_t(t[1]));
      P::store(d, v);
    }
  }
}

template <class P>
void gray(void* pixels, int width, int height, int format, int ppr) {
  for (int j = 0; j < height; ++j) {
    uint8_t* d = pixel_at<P>(pixels, 0, j, ppr);
    for (int i = 0; i < width; ++i, d += P::bytes) {
      Channels c = P::channels(d, format);
      if constexpr (P::bytes == 2) {
        // The 5-, 6- and 5-bit fields are widened to 8 bits for the weighting, then cut back:
        // fields 16, 32, 8 become 128, 128, 64, giving grey 120 and the fields 15, 30, 15.
        int g = gray_level(c.r << 3, c.g << 2, c.b << 3);
        P::put(d, format, {g >> 3, g >> 2, g >> 3});
      } else {
        int g = gray_level(c.r, c.g, c.b);
        P::put(d, format, {g, g, g});
      }
    }
  }
}

template <class P>
void invert(void* pixels, int width, int height, int ppr, uint32_t bits) {
  for (int j = 0; j < height; ++j) {
    uint8_t* d = pixel_at<P>(pixels, 0, j, ppr);
    for (int i = 0; i < width; ++i, d += P::bytes) P::store(d, P::load(d) ^ bits);
  }
}

template <class P>
void flip_pixels(const vxFlipParams* p) {
  if (p->horizontal) {
    for (int j = 0; j < p->height; ++j) {
      uint8_t* row = pixel_at<P>(p->pixels, 0, j, p->pixels_per_row);
      // Stopping at half the width swaps each pair once; going further would undo the flip. With
      // width 5, pixels 0 and 4 then 1 and 3 change places, and pixel 2 stays.
      for (int i = 0; i < p->width / 2; ++i) {
        uint8_t* a = row + ptrdiff_t(i) * P::bytes;
        uint8_t* b = row + ptrdiff_t(p->width - 1 - i) * P::bytes;
        uint32_t t = P::load(a);
        P::store(a, P::load(b));
        P::store(b, t);
      }
    }
    return;
  }
  size_t n = size_t(p->width) * P::bytes;
  for (int j = 0; j < p->height / 2; ++j) {
    uint8_t* a = pixel_at<P>(p->pixels, 0, j, p->pixels_per_row);
    uint8_t* b = pixel_at<P>(p->pixels, 0, p->height - 1 - j, p->pixels_per_row);
    std::swap_ranges(a, a + n, b);
  }
}

}  // namespace

// The weights add up to 1 and the result is truncated: pure red 255 gives 76.245, hence 76.
int gray_level(int r, int g, int b) {
  // The two additions are fused with their multiplications (one rounding
  // each); the unfused form gives a different grey for some levels.
  return int(std::fma(double(b), 0.114, std::fma(double(r), 0.299, double(g) * 0.587)));
}

void mask_from_color_32(const void* pixels, uint8_t* mask, int width, int height, int mbpr, uint32_t key, int ppr,
                        uint32_t colour_mask) {
  mask_from<Px32>(pixels, mask, width, height, mbpr, key, ppr, colour_mask);
}
void mask_from_color_24(const void* pixels, uint8_t* mask, int width, int height, int mbpr, uint32_t key, int ppr) {
  mask_from<Px24>(pixels, mask, width, height, mbpr, key, ppr, 0xFFFFFFFFu);
}
void mask_from_color_16(const void* pixels, uint8_t* mask, int width, int height, int mbpr, uint32_t key, int ppr) {
  mask_from<Px16>(pixels, mask, width, height, mbpr, key, ppr, 0xFFFFFFFFu);
}

void replace_colors_32(int width, int height, const int32_t* table, void* pixels, int ppr, uint32_t colour_mask) {
  replace_sequential<Px32>(width, height, table, pixels, ppr, colour_mask, 0xFFFFFFFFu);
}
void replace_colors_16(int width, int height, const int32_t* table, void* pixels, int ppr) {
  // Table entries are cut to 16 bits before comparing, so 0x1F800 matches pixel 0xF800.
  replace_sequential<Px16>(width, height, table, pixels, ppr, 0xFFFFFFFFu, 0xFFFFu);
}
void replace_colors_24(int width, int height, const int32_t* table, void* pixels, int ppr) {
  if (!table || table[0] == -1) return;
  for (int j = 0; j < height; ++j) {
    uint8_t* d = pixel_at<Px24>(pixels, 0, j, ppr);
    for (int i = 0; i < width; ++i, d += 3) {
      uint32_t before = Px24::load(d), v = before;
      // Comparing with the original pixel prevents chaining: with A to B and B to C, A ends as B.
      // If several pairs name the same colour, the last one wins.
      for (const int32_t* t = table; t[0] != -1; t += 2)
        if (before == uint32_t(t[0])) v = Px24::raw(uint32_t(t[1]));
      Px24::store(d, v);
    }
  }
}

void gray_pixels_32(void* pixels, int width, int height, int format, int ppr) {
  gray<Px32>(pixels, width, height, format, ppr);
}
void gray_pixels_24(void* pixels, int width, int height, int format, int ppr) {
  gray<Px24>(pixels, width, height, format, ppr);
}
void gray_pixels_16(void* pixels, int width, int height, int format, int ppr) {
  gray<Px16>(pixels, width, height, format, ppr);
}

void invert_pixels_32(void* pixels, int width, int height, int ppr) {
  // The top byte is outside the XOR and survives: 0x80123456 becomes 0x80EDCBA9. A second call
  // restores the pixels.
  invert<Px32>(pixels, width, height, ppr, 0xFFFFFFu);
}
void invert_pixels_24(void* pixels, int width, int height, int ppr) {
  invert<Px24>(pixels, width, height, ppr, 0xFFFFFFu);
}
void invert_pixels_16(void* pixels, int width, int height, int ppr) {
  invert<Px16>(pixels, width, height, ppr, 0xFFFFu);
}

void pixels_flip(const vxFlipParams* p) {
  // Also keeps a negative width from turning into a huge size_t byte count in the row swap.
  if (p->width <= 0 || p->height <= 0) return;
  switch (p->bytes_per_pixel) {
    case 4: flip_pixels<Px32>(p); break;
    case 3: flip_pixels<Px24>(p); break;
    case 2: flip_pixels<Px16>(p); break;
    default: break;
  }
  if (p->horizontal) {
    // Mirroring the mask needs a scratch buffer of at least mask_bytes_per_row bytes; without one
    // the mask is left as it is.
    if (p->mask && p->scratch) {
      for (int j = 0; j < p->height; ++j) {
        uint8_t* row = plane_row(p->mask, j, p->mask_bytes_per_row);
        // The row is overwritten bit by bit, so the old bits must come from a copy: at width 10,
        // bit 0 takes old bit 9, and bit 9 later needs old bit 0.
        std::memcpy(p->scratch, row, size_t(p->mask_bytes_per_row));
        for (int i = 0; i < p->width; ++i) {
          if (bit_at(p->scratch, p->width - 1 - i)) set_bit(row, i);
          else clear_bit(row, i);
        }
      }
    }
    if (p->alpha) {
      for (int j = 0; j < p->height; ++j) {
        uint8_t* row = plane_row(p->alpha, j, p->alpha_bytes_per_row);
        for (int i = 0; i < p->width / 2; ++i) std::swap(row[i], row[p->width - 1 - i]);
      }
    }
    return;
  }
  for (int j = 0; j < p->height / 2; ++j) {
    int k = p->height - 1 - j;
    if (p->mask) {
      uint8_t* a = plane_row(p->mask, j, p->mask_bytes_per_row);
      // Mask rows are exchanged whole, padding bits included, whereas alpha rows exchange just
      // width bytes.
      std::swap_ranges(a, a + p->mask_bytes_per_row, plane_row(p->mask, k, p->mask_bytes_per_row));
    }
    if (p->alpha) {
      uint8_t* a = plane_row(p->alpha, j, p->alpha_bytes_per_row);
      std::swap_ranges(a, a + p->width, plane_row(p->alpha, k, p->alpha_bytes_per_row));
    }
  }
}
