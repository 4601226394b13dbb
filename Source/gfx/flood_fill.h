// Boundary fill behind FloodFill: paints the area that a border colour
// encloses, from a seed, with a fill colour. Members by bytes per pixel; the
// caller converts both colours with rgb_to_pixel, locks the bitmap and checks
// that the seed lies inside the area.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxFloodFillParams {
  void* pixels;           // pixel (0, 0)
  int32_t width, height;  // the area that may be filled, from its minimum corner
  int32_t pixels_per_row;
  uint32_t border;       // pixel value
  uint32_t fill;         // pixel value
  int32_t min_x, min_y;  // the area's top-left corner
};

// The painted set: the horizontal runs, bounded by border pixels and the
// area's edges, reached from the seed's run by vertical steps into pixels
// that are neither border nor filled. Pending seeds live on a heap stack, so
// any shape fills; 0, or 1000 "Out of memory!" when the stack cannot grow
// (the pixels painted so far stay painted).
vxErrorCode flood_fill_32(const vxFloodFillParams* p, int x, int y, uint32_t colour_mask);
vxErrorCode flood_fill_24(const vxFloodFillParams* p, int x, int y);
vxErrorCode flood_fill_16(const vxFloodFillParams* p, int x, int y);
