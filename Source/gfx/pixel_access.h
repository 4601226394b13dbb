// Working forms of the three pixel sizes, shared by the kernels in gfx/.
//
// A kernel family is written once as a template over one of the access
// policies below (Px32, Px24, Px16); the members differ only in how a pixel is
// loaded, stored and split into channels:
//   Px32: formats 10-12; channels are 8-bit R, G, B of the form 0x00RRGGBB.
//   Px24: formats 8-9; the raw value is b0 << 16 | b1 << 8 | b2 (memory order),
//         channels are R, G, B for format 8 and B, G, R in memory otherwise.
//   Px16: formats 0-7; channels are the 5-, 6- and 5-bit fields of RGB16.
// Not part of the engine's public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gfx/pixel_format.h"

namespace gfx {

struct Channels {
  int r, g, b;
};

// --- 32-bit working form -----------------------------------------------

// A 32-bit pixel of the format as 0x00RRGGBB.
inline uint32_t work32_from_pixel(uint32_t w, int format) {
  switch (format) {
    case ARGB32: return w & 0xFFFFFFu;
    case BGRA32: return ((w >> 8) & 0xFFu) << 16 | ((w >> 16) & 0xFFu) << 8 | (w >> 24);
    case RGBA32: return w >> 8;
    default: return w;
  }
}

// 0x00RRGGBB as a 32-bit pixel of the format, the non-colour byte 0.
inline uint32_t pixel_from_work32(uint32_t c, int format) {
  switch (format) {
    case ARGB32: return c & 0xFFFFFFu;
    case BGRA32: return (c & 0xFFu) << 24 | ((c >> 8) & 0xFFu) << 16 | ((c >> 16) & 0xFFu) << 8;
    case RGBA32: return c << 8;
    default: return c;
  }
}

// --- 16-bit working form -----------------------------------------------

inline uint16_t swap16(uint32_t w) { return static_cast<uint16_t>((w & 0xFFu) << 8 | ((w >> 8) & 0xFFu)); }

// A 16-bit pixel of formats 0-7 as RGB16.
inline uint32_t rgb16_from_pixel(uint32_t w, int format) {
  w &= 0xFFFFu;
  if (format == RGB15PC || format == BGR15PC || format == RGB16PC || format == BGR16PC) {
    w = swap16(w);
    format -= 2;
  }
  switch (format) {
    case RGB15: return ((w >> 10) & 31u) << 11 | ((w >> 5) & 31u) << 6 | (w & 31u);
    case BGR15: return (w & 31u) << 11 | ((w >> 5) & 31u) << 6 | ((w >> 10) & 31u);
    case BGR16: return (w & 31u) << 11 | ((w >> 5) & 63u) << 5 | (w >> 11);
    default: return w;
  }
}

// RGB16 as a pixel of formats 0-7; 15-bit formats keep the upper five bits of
// the 6-bit green.
inline uint32_t pixel_from_rgb16(uint32_t v, int format) {
  uint32_t r = (v >> 11) & 31u, g = (v >> 5) & 63u, b = v & 31u;
  uint32_t w;
  switch (format) {
    case RGB15:
    case RGB15PC: w = r << 10 | (g >> 1) << 5 | b; break;
    case BGR15:
    case BGR15PC: w = b << 10 | (g >> 1) << 5 | r; break;
    case BGR16:
    case BGR16PC: w = b << 11 | g << 5 | r; break;
    default: w = v & 0xFFFFu; break;
  }
  if (format == RGB15PC || format == BGR15PC || format == RGB16PC || format == BGR16PC) w = swap16(w);
  return w;
}

// --- access policies ---------------------------------------------------

struct Px32 {
  static constexpr int bytes = 4;
  static uint32_t load(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }
  static void store(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }
  // The raw value compared and stored by fills, keys and templates.
  static uint32_t raw(uint32_t value) { return value; }
  static Channels channels(const uint8_t* p, int format) {
    uint32_t c = work32_from_pixel(load(p), format);
    return {int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)};
  }
  static void put(uint8_t* p, int format, Channels c) {
    store(p, pixel_from_work32(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b), format));
  }
  // 8-bit channels of a colour 0xRRGGBB in this member's channel units.
  static Channels colour(uint32_t rgb, int) {
    return {int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)};
  }
  static void copy(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 4); }
};

struct Px24 {
  static constexpr int bytes = 3;
  static uint32_t load(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
  static void store(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
  }
  static uint32_t raw(uint32_t value) { return value & 0xFFFFFFu; }
  static Channels channels(const uint8_t* p, int format) {
    if (format == RGB24) return {p[0], p[1], p[2]};
    return {p[2], p[1], p[0]};
  }
  static void put(uint8_t* p, int format, Channels c) {
    if (format == RGB24) {
      p[0] = uint8_t(c.r), p[1] = uint8_t(c.g), p[2] = uint8_t(c.b);
    } else {
      p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
    }
  }
  static Channels colour(uint32_t rgb, int) {
    return {int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)};
  }
  static void copy(uint8_t* d, const uint8_t* s) { d[0] = s[0], d[1] = s[1], d[2] = s[2]; }
};

struct Px16 {
  static constexpr int bytes = 2;
  static uint32_t load(const uint8_t* p) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
  }
  static void store(uint8_t* p, uint32_t v) {
    uint16_t w = uint16_t(v);
    std::memcpy(p, &w, 2);
  }
  static uint32_t raw(uint32_t value) { return value & 0xFFFFu; }
  static Channels channels(const uint8_t* p, int format) {
    uint32_t v = rgb16_from_pixel(load(p), format);
    return {int(v >> 11), int((v >> 5) & 63), int(v & 31)};
  }
  static void put(uint8_t* p, int format, Channels c) {
    store(p, pixel_from_rgb16(uint32_t(c.r) << 11 | uint32_t(c.g) << 5 | uint32_t(c.b), format));
  }
  // A colour 0xRRGGBB scaled into the RGB16 fields.
  static Channels colour(uint32_t rgb, int) {
    return {int((rgb >> 19) & 31), int((rgb >> 10) & 63), int((rgb >> 3) & 31)};
  }
  static void copy(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 2); }
};

// 8-bit channels of a pixel, the 16-bit member's made from its RGB16 fields
// (R5 << 3, G6 << 2, B5 << 3), and their way back.
template <class P>
inline Channels channels8(const uint8_t* q, int format) {
  Channels c = P::channels(q, format);
  if constexpr (P::bytes == 2) return {c.r << 3, c.g << 2, c.b << 3};
  return c;
}
template <class P>
inline void put8(uint8_t* q, int format, Channels c) {
  if constexpr (P::bytes == 2) c = {c.r >> 3, c.g >> 2, c.b >> 3};
  P::put(q, format, c);
}

// Address of pixel (x, y) of a colour plane with the given pixels per row.
template <class P>
inline uint8_t* pixel_at(void* base, int x, int y, int pixels_per_row) {
  return static_cast<uint8_t*>(base) + (ptrdiff_t(y) * pixels_per_row + x) * P::bytes;
}
template <class P>
inline const uint8_t* pixel_at(const void* base, int x, int y, int pixels_per_row) {
  return static_cast<const uint8_t*>(base) + (ptrdiff_t(y) * pixels_per_row + x) * P::bytes;
}

// Address of byte (x / 8, y) of a 1-bit plane and of byte (x, y) of an 8-bit plane.
inline uint8_t* plane_row(void* data, int y, int bytes_per_row) {
  return static_cast<uint8_t*>(data) + ptrdiff_t(y) * bytes_per_row;
}
inline const uint8_t* plane_row(const void* data, int y, int bytes_per_row) {
  return static_cast<const uint8_t*>(data) + ptrdiff_t(y) * bytes_per_row;
}
inline bool bit_at(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void set_bit(uint8_t* row, int x) { row[x >> 3] |= uint8_t(0x80u >> (x & 7)); }
inline void clear_bit(uint8_t* row, int x) { row[x >> 3] &= uint8_t(~(0x80u >> (x & 7))); }

}  // namespace gfx
