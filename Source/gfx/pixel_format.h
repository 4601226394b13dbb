// Pixel layouts and format-generic pixel access.
//
// Every bitmap the player creates is ARGB32: one native 32-bit word 0x00RRGGBB
// per pixel. The other layouts exist because every kernel family keeps one
// member per pixel size (4, 3 and 2 bytes), chosen by the bytes per pixel of a
// bitmap lock; they are reached by wrapping foreign pixel buffers.
//
// A colour, wherever a caller hands one to the pixel engine, is the number
// 0xRRGGBB. A pixel value is what rgb_to_pixel makes of a colour for one
// format: the kernels that fill or compare take pixel values, the kernels that
// blend take colours.
#pragma once

#include <cstdint>

// A "word" is the pixel read as one native unsigned integer of the pixel's
// width; the PC formats store the 16-bit word with its two bytes exchanged.
enum vxPixelFormat : int32_t {
  RGB15 = 0,    // 2 bytes: 0RRRRRGGGGGBBBBB
  BGR15 = 1,    // 2 bytes: 0BBBBBGGGGGRRRRR
  RGB15PC = 2,  // RGB15 swapped
  BGR15PC = 3,  // BGR15 swapped
  RGB16 = 4,    // 2 bytes: RRRRRGGGGGGBBBBB
  BGR16 = 5,    // 2 bytes: BBBBBGGGGGGRRRRR
  RGB16PC = 6,  // RGB16 swapped
  BGR16PC = 7,  // BGR16 swapped
  RGB24 = 8,    // 3 bytes R, G, B in memory order
  BGR24 = 9,    // 3 bytes B, G, R in memory order
  ARGB32 = 10,  // word 0x00RRGGBB; the top byte is no colour and is written 0
  BGRA32 = 11,  // word 0xBBGGRRAA; the low byte is no colour and is written 0
  RGBA32 = 12,  // word 0xRRGGBBAA; the low byte is no colour and is written 0
};

// Bytes per pixel of a format: 2 for 0-7, 3 for 8-9, 4 for 10-12, 0 otherwise.
int pixel_format_bytes(int format);

// The pixel value of the colour 0xRRGGBB in the format (0 for an unknown
// format). The top byte of the colour never reaches the pixel.
uint32_t rgb_to_pixel(uint32_t colour, int format);

// Reads the pixel at the address as red, green and blue bytes. 5-bit fields
// become value << 3 and a 6-bit green value << 2 (low bits stay zero).
// Formats above 12 store nothing.
void pixel_read_rgb(const void* pixel, int format, uint8_t rgb[3]);

// Writes red, green and blue bytes as one pixel of the format (the non-colour
// byte of the 32-bit formats becomes 0). Formats above 12 store nothing.
void pixel_write_rgb(void* pixel, int format, const uint8_t rgb[3]);

// The blend step used throughout the pixel engine: channel c moved towards n
// by level/256, rounding towards minus infinity. Level 0 keeps c; level 255
// gives n when n <= c and n - 1 when n > c, so kernels that must copy exactly
// at full level test for 255 first.
constexpr int blend_step(int c, int n, int level) { return c + ((level * (n - c)) >> 8); }
