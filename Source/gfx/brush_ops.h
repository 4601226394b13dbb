// In-place brush kernels: a mask from a key colour, colour replacement, grey,
// invert and the flip of pixels with their mask and alpha plane. Members by
// bytes per pixel as in blit.h; the callers convert script colours with
// rgb_to_pixel first. The colour mask of the 32-bit members is 0xFFFFFF for
// ARGB32 and 0xFFFFFF00 for the other 32-bit formats.
#pragma once

#include <cstdint>

// Every bit of the width x height area is written: cleared where
// (pixel AND colour mask) equals the key, set elsewhere. The 24-bit member
// compares b0 << 16 | b1 << 8 | b2, the 16-bit member the word. Bits beyond
// the width in a row's last byte are left.
void mask_from_color_32(const void* pixels, uint8_t* mask, int width, int height, int mask_bytes_per_row, uint32_t key,
                        int pixels_per_row, uint32_t colour_mask);
void mask_from_color_24(const void* pixels, uint8_t* mask, int width, int height, int mask_bytes_per_row, uint32_t key,
                        int pixels_per_row);
void mask_from_color_16(const void* pixels, uint8_t* mask, int width, int height, int mask_bytes_per_row, uint32_t key,
                        int pixels_per_row);

// table: pairs {from, to} of pixel values ended by -1 in a from position.
// The 32- and 16-bit members try the pairs in order against the pixel's
// current value (so {A -> B, B -> C} turns A into C); the 24-bit member tries
// every pair against the value the pixel had before, so the last match wins.
void replace_colors_32(int width, int height, const int32_t* table, void* pixels, int pixels_per_row,
                       uint32_t colour_mask);
void replace_colors_24(int width, int height, const int32_t* table, void* pixels, int pixels_per_row);
void replace_colors_16(int width, int height, const int32_t* table, void* pixels, int pixels_per_row);

// g = trunc(fma(B, 0.114, fma(R, 0.299, G * 0.587))) in all three channels.
void gray_pixels_32(void* pixels, int width, int height, int format, int pixels_per_row);
void gray_pixels_24(void* pixels, int width, int height, int format, int pixels_per_row);
void gray_pixels_16(void* pixels, int width, int height, int format, int pixels_per_row);

// The colour bits inverted: w XOR 0xFFFFFF, three bytes, all 16 bits.
void invert_pixels_32(void* pixels, int width, int height, int pixels_per_row);
void invert_pixels_24(void* pixels, int width, int height, int pixels_per_row);
void invert_pixels_16(void* pixels, int width, int height, int pixels_per_row);

struct vxFlipParams {
  void* pixels;
  int32_t width, height;
  int32_t pixels_per_row;
  uint8_t* mask;  // row 0 or none
  int32_t mask_bytes_per_row;
  uint8_t* alpha;  // row 0 or none
  int32_t alpha_bytes_per_row;
  int32_t horizontal;       // non-zero: left-right, zero: top-bottom
  int32_t bytes_per_pixel;  // 4, 3 or 2; another value flips only the planes
  uint8_t* scratch;         // at least mask bytes per row; needed for a horizontal mask flip
};
// Mirrors pixels, mask and alpha plane.
void pixels_flip(const vxFlipParams* p);

// The grey level of one pixel's 8-bit channels (shared with tests and the
// other grey paths).
int gray_level(int r, int g, int b);
