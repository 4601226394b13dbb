// Drawing-context primitives of the draw library: one pixel with clip, clip
// mask, texture, level, mask mode and alpha target; an 8-bit coverage image
// composited through them; a Bresenham line of a width; an anti-aliased line.
// The draw library fills the context once per shape. Every coordinate that
// reaches dc_plot lies inside the target unless the clip is on and keeps it
// inside.
#pragma once

#include <cstdint>

struct vxDrawContext {
  void* target;  // pixel (0, 0) of the target bitmap
  int32_t target_pixels_per_row;
  int32_t bytes_per_pixel;  // 4, 3 or 2; another value writes no pixel (the planes still are)
  const void* texture;      // a bitmap of the target's format painted instead of the colour, or none
  int32_t texture_pixels_per_row;
  uint8_t* mask_target;  // row 0 of a 1-bit plane, or none
  int32_t mask_bytes_per_row;
  uint8_t* alpha_target;  // row 0 of an 8-bit plane, or none
  int32_t alpha_bytes_per_row;
  int32_t line_width;
  int32_t format;
  uint32_t colour;           // 0xRRGGBB, kept for the caller
  uint32_t colour_value;     // rgb_to_pixel of the colour for the target's format
  int32_t level;             // weight of the next plot, 0-255; 255 replaces
  int32_t master_level;      // the whole shape's level
  int32_t red, green, blue;  // the paint's 8-bit channels (RGB16 fields << 3, << 2, << 3 for 2-byte targets)
  int32_t clip_on;
  int32_t clip_x, clip_y, clip_width, clip_height;
  const uint8_t* clip_mask;  // covers the clip rectangle from its top-left pixel, or none
  int32_t clip_mask_bytes_per_row;
  int32_t mask_mode;  // vxMaskMode applied to the mask target
};

// Plots one pixel at the context's level. With an alpha target the paint goes
// in at full strength and the level lands in the alpha plane.
void dc_plot(vxDrawContext* dc, int x, int y);
// Composites a width x height coverage image whose pixel (i, j) lands on
// (x + i, y + j): every non-zero value plots, at the current level when plain
// is set, else at the value (scaled by the master level when that is not 255).
void dc_composite_coverage(const uint8_t* coverage, int x, int y, vxDrawContext* dc, int width, int height,
                           int coverage_bytes_per_row, int plain);
// A Bresenham line of the context's width (spans across the minor axis).
void dc_line(vxDrawContext* dc, int x1, int y1, int x2, int y2);
// A one-pixel anti-aliased (Wu) line.
void dc_line_aa(vxDrawContext* dc, int x1, int y1, int x2, int y2);
