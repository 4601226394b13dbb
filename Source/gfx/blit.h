// Blit and fill kernels: the pixel work under BLTBITMAP, BLTMASK, BLTTEMPLATE
// and bitmap_fill_rect (gfx/bitmap.h).
//
// Kernel contract (shared by every kernel family of gfx/):
// - one member per bytes per pixel: _32 (formats 10-12), _24 (8-9), _16 (0-7);
//   the caller locks the bitmap and picks the member by the lock's bytes per
//   pixel;
// - pixel (x, y) of a colour plane lies at base + (y * pixels per row + x) *
//   bytes per pixel; 1-bit and 8-bit planes are addressed by bytes per row;
// - kernels never clip and allocate nothing: every rectangle lies inside every
//   plane it touches (the entry points clip); a width or height of 0 or less
//   does nothing;
// - rows are walked from the top down and each row from left to right.
#pragma once

#include <cstdint>

struct vxBltBitmapParams {
  const void* source;  // first pixel of the source bitmap
  void* destination;   // first pixel of the destination bitmap
  int32_t sx, sy;
  int32_t dx, dy;
  int32_t width, height;
  int32_t source_pixels_per_row;
  int32_t destination_pixels_per_row;
  int32_t convert;  // non-zero: convert between 32-bit formats (blit_copy_32 only)
  int32_t source_format;
  int32_t destination_format;
};

struct vxBltMaskParams {
  const void* source;
  void* destination;
  const uint8_t* mask;  // row 0 of the mask plane, indexed at source coordinates
  int32_t sx, sy, dx, dy, width, height;
  int32_t source_pixels_per_row;
  int32_t mask_bytes_per_row;
  int32_t destination_pixels_per_row;
};

struct vxBltTemplateParams {
  const uint8_t* template_data;  // row 0 of the 1-bit template plane
  void* destination;
  int32_t sx, sy;  // where the rectangle starts in the template
  int32_t dx, dy, width, height;
  int32_t template_bytes_per_row;
  int32_t destination_pixels_per_row;
  uint32_t pixel_value;  // rgb_to_pixel of the colour; _16 uses 16 bits, _24 24 bits
};

// Copy: each destination pixel receives the source pixel's bytes. Rectangles
// of one bitmap that overlap are copied strictly forwards, so a destination
// below or to the right of its source repeats source rows and pixels.
// With convert (32-bit member only) the source's colour channels are stored in
// the destination's format and the destination's non-colour byte is kept;
// only formats 10-12 take part (another destination format leaves the whole
// rectangle, another source format leaves each pixel).
void blit_copy_32(const vxBltBitmapParams* p);
void blit_copy_24(const vxBltBitmapParams* p);
void blit_copy_16(const vxBltBitmapParams* p);

// Masked copy: the mask bit at source coordinates (sx + i, sy + j) decides
// whether source pixel (sx + i, sy + j) reaches (dx + i, dy + j).
void blit_masked_32(const vxBltMaskParams* p);
void blit_masked_24(const vxBltMaskParams* p);
void blit_masked_16(const vxBltMaskParams* p);

// Template: the pixel value is stored wherever the template bit at
// (sx + i, sy + j) is set.
void blit_template_32(const vxBltTemplateParams* p);
void blit_template_24(const vxBltTemplateParams* p);
void blit_template_16(const vxBltTemplateParams* p);

// Fill: every pixel of the rectangle receives the pixel value (_24 stores the
// bytes value >> 16, value >> 8, value).
void fill_rect_32(void* base, int pixels_per_row, int x, int y, int width, int height, uint32_t value);
void fill_rect_24(void* base, int pixels_per_row, int x, int y, int width, int height, uint32_t value);
void fill_rect_16(void* base, int pixels_per_row, int x, int y, int width, int height, uint32_t value);
