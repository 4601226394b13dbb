/*
 * Converts between 0xRRGGBB colours, separate colour bytes and the stored pixel layouts.
 * pixel_format_bytes picks the pixel size, and the read and write functions switch on it to reach
 * the matching access policy; its 0 for an unknown format is what makes them do nothing.
 */
#include "gfx/pixel_format.h"

#include "gfx/pixel_access.h"

using namespace gfx;

int pixel_format_bytes(int format) {
  // The range tests rely on the order of the enum's values.
  if (format >= RGB15 && format <= BGR16PC) return 2;
  if (format == RGB24 || format == BGR24) return 3;
  if (format >= ARGB32 && format <= RGBA32) return 4;
  return 0;
}

uint32_t rgb_to_pixel(uint32_t colour, int format) {
  uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  switch (format) {
    case RGB15: return (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    case BGR15: return (b >> 3) << 10 | (g >> 3) << 5 | r >> 3;
    case RGB15PC: return swap16((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
    case BGR15PC: return swap16((b >> 3) << 10 | (g >> 3) << 5 | r >> 3);
    // Colour 0xFF8040 gives 31 << 11 | 32 << 5 | 8 = 0xFC08; RGB16PC holds the same word as
    // 0x08FC.
    case RGB16: return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    case BGR16: return (b >> 3) << 11 | (g >> 2) << 5 | r >> 3;
    case RGB16PC: return swap16((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
    case BGR16PC: return swap16((b >> 3) << 11 | (g >> 2) << 5 | r >> 3);
    case RGB24:
    case ARGB32: return colour & 0xFFFFFFu;
    // Blue goes on top because Px24::store writes the highest byte first, which puts B, G, R in
    // memory.
    case BGR24: return b << 16 | g << 8 | r;
    case BGRA32: return b << 24 | g << 16 | r << 8;
    case RGBA32: return r << 24 | g << 16 | b << 8;
    default: return 0;
  }
}

void pixel_read_rgb(const void* pixel, int format, uint8_t rgb[3]) {
  const uint8_t* p = static_cast<const uint8_t*>(pixel);
  switch (pixel_format_bytes(format)) {
    case 2: {
      uint32_t v = rgb16_from_pixel(Px16::load(p), format);
      // The low bits are not filled in, so white in RGB16 reads back as 248, 252, 248.
      rgb[0] = uint8_t((v >> 11) << 3);
      rgb[1] = uint8_t(((v >> 5) & 63) << 2);
      rgb[2] = uint8_t((v & 31) << 3);
      return;
    }
    case 3: {
      Channels c = Px24::channels(p, format);
      rgb[0] = uint8_t(c.r), rgb[1] = uint8_t(c.g), rgb[2] = uint8_t(c.b);
      return;
    }
    case 4: {
      Channels c = Px32::channels(p, format);
      rgb[0] = uint8_t(c.r), rgb[1] = uint8_t(c.g), rgb[2] = uint8_t(c.b);
      return;
    }
    default: return;
  }
}

void pixel_write_rgb(void* pixel, int format, const uint8_t rgb[3]) {
  uint8_t* p = static_cast<uint8_t*>(pixel);
  switch (pixel_format_bytes(format)) {
    // The 16-bit case goes through rgb_to_pixel because Px16::put expects 5-, 6- and 5-bit fields,
    // while the other two policies take 8-bit channels.
    case 2: Px16::store(p, rgb_to_pixel(uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2], format)); return;
    case 3: Px24::put(p, format, {rgb[0], rgb[1], rgb[2]}); return;
    case 4: Px32::put(p, format, {rgb[0], rgb[1], rgb[2]}); return;
    default: return;
  }
}
