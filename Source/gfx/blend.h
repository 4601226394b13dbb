// Blend, gradient and alpha kernels: the families that mix colours instead of
// copying them. Members by bytes per pixel as in blit.h (same contract: no
// clipping, no allocation). The 32- and 24-bit members compute with 8-bit
// channels; the 16-bit members blend the 5-, 6- and 5-bit fields of RGB16
// directly. Every blend is the step c + ((weight * (n - c)) >> 8) of
// pixel_format.h, rounding towards minus infinity.
#pragma once

#include <cstdint>

// Tint: every channel c of the rectangle moves towards the colour's channel by
// the level (0-255); the result is written in the format (ARGB32's top byte
// becomes 0). The 16-bit member receives the colour as an RGB16 value, the
// others as 0xRRGGBB. With a source the channels are read from the source's
// rectangle at the same place instead (a tinted copy in one pass); the two
// rectangles must not overlap unless they are the same.
struct vxFillBlendParams {
  void* base;
  int32_t x, y, width, height;
  uint32_t colour;
  int32_t level;
  int32_t pixels_per_row;
  int32_t format;
  const void* source;  // pixels of the same format, or none: the rectangle itself
  int32_t source_pixels_per_row;
};
void fill_blend_32(const vxFillBlendParams* p);
void fill_blend_24(const vxFillBlendParams* p);
void fill_blend_16(const vxFillBlendParams* p);

// Blend of a picture onto another: where no mask is given or the mask bit at
// column mask_x + i of the current mask row is set, each channel becomes
// s + (((255 - level) * (d - s)) >> 8). Level 255 copies the source colour.
// With `under`, d is read from that picture instead and the result written
// to the destination (a blend of two pictures into a third in one pass;
// outside the mask the destination is left as it is; the destination must
// not overlap either picture unless it is the same rectangle).
struct vxBlendParams {
  const void* source;   // source pixel at the rectangle's top-left corner
  void* destination;    // destination pixel at the rectangle's top-left corner
  const uint8_t* mask;  // the source mask's row at the rectangle's top, or none
  int32_t mask_x;       // bit column of the rectangle's left edge in that mask
  const void* under;    // pixel at the rectangle's top-left corner, or none: the destination
  int32_t under_pixels_per_row;
};
void blend_pixels_32(const vxBlendParams* p, int width, int height, int level, int format, int source_pixels_per_row,
                     int destination_pixels_per_row, int mask_bytes_per_row);
void blend_pixels_24(const vxBlendParams* p, int width, int height, int level, int format, int source_pixels_per_row,
                     int destination_pixels_per_row, int mask_bytes_per_row);
void blend_pixels_16(const vxBlendParams* p, int width, int height, int level, int format, int source_pixels_per_row,
                     int destination_pixels_per_row, int mask_bytes_per_row);

// Two-colour linear gradient at an angle in whole degrees (0: start colour at
// the top edge, 90: at the left edge, 180: at the bottom, 270: at the right),
// computed in integers with at most height distinct steps.
struct vxGradientParams {
  void* base;
  int32_t x, y, width, height;
  uint32_t start_colour, end_colour;  // 0xRRGGBB
  int32_t angle;
  int32_t pixels_per_row;
  int32_t format;
};
void gradient_fill_32(const vxGradientParams* p);
void gradient_fill_24(const vxGradientParams* p);
void gradient_fill_16(const vxGradientParams* p);

// Blit through a per-pixel alpha plane a (indexed at alpha x + i, alpha y + j):
// a = 0 leaves the destination, a = 255 copies the source pixel's bytes,
// otherwise each channel d becomes d + ((a * (s - d)) >> 8).
struct vxAlphaBitmapParams {
  const void* source;
  int32_t sx, sy;
  int32_t alpha_x, alpha_y;
  int32_t source_pixels_per_row;
  void* destination;
  int32_t dx, dy;
  int32_t destination_pixels_per_row;
  int32_t width, height;
  const uint8_t* alpha;  // row 0
  int32_t alpha_bytes_per_row;
  int32_t format;
};
void blt_alpha_bitmap_32(const vxAlphaBitmapParams* p);
void blt_alpha_bitmap_24(const vxAlphaBitmapParams* p);
void blt_alpha_bitmap_16(const vxAlphaBitmapParams* p);

// Paints a colour or a texture through an 8-bit coverage plane v:
//   mode 1: v = 0 leaves, v = 255 stores the paint colour, else blends by v;
//   mode 4: 65 levels: v = 64 stores, else v = (v * 4) & 0xFC as mode 1;
//   mode 2: with the destination alpha α: α = 0 stores the paint colour and
//           sets α = level * v / 255; α > 0 blends as mode 1 and sets
//           α = level * (α + ((v * (v - α)) >> 8)) / 255;
//   mode 3: as mode 2 from a 16-bit coverage plane, colour only;
//   mode 0 and others: any v other than 0 stores the paint colour.
// Modes 2 and 3 without a destination alpha plane paint as mode 1.
struct vxAlphaChannelParams {
  int32_t coverage_x, coverage_y;  // rectangle start in the coverage plane (and texture)
  void* destination;
  int32_t dx, dy;
  int32_t destination_pixels_per_row;
  int32_t width, height;
  const uint8_t* coverage;     // row 0
  uint8_t* destination_alpha;  // row 0, or none; indexed at (dx + i, dy + j)
  int32_t coverage_bytes_per_row;
  int32_t destination_alpha_bytes_per_row;
  int32_t format;
  uint32_t colour;  // a pixel value of the destination format (the 24-bit member: 0xRRGGBB)
  int32_t mode;
  int32_t level;               // modes 2 and 3
  const uint16_t* coverage16;  // mode 3, row 0
  int32_t coverage16_per_row;
  const void* texture;  // pixels of the destination's format replacing the colour, or none
  int32_t texture_pixels_per_row;
};
void blt_alpha_channel_32(const vxAlphaChannelParams* p);
void blt_alpha_channel_24(const vxAlphaChannelParams* p);
void blt_alpha_channel_16(const vxAlphaChannelParams* p);
