// Kernels on 1-bit masks and 8-bit alpha planes alone. Like every kernel they
// never clip: rectangles and polygons lie inside every plane they touch.
// Mask bit x of a row is bit 7 - (x mod 8) of byte x / 8 (set = visible);
// alpha byte x of a row is byte x (255 = opaque).
#pragma once

#include <cstdint>

// The mask-mode rules of mask_blit and mask_fill_rect (gfx/bitmap.h) on raw
// bit planes: the w x h bits at (sx, sy) of the source plane are combined
// into the bits at (dx, dy) of the destination.
void mask_blit_bits(const uint8_t* source, int source_bytes_per_row, int sx, int sy, uint8_t* mask,
                    int mask_bytes_per_row, int dx, int dy, int width, int height, int mode);
void mask_fill_bits(uint8_t* mask, int bytes_per_row, int x, int y, int width, int height, int mode);

// Every byte of rows x bytes per row becomes its complement (a mask's spare
// bits flip too; alpha a becomes 255 - a).
void plane_invert(uint8_t* data, int rows, int bytes_per_row);
// Every byte of the rectangle becomes value.
void plane8_fill_rect(uint8_t* data, int x, int y, int width, int height, int bytes_per_row, int value);
// destination[i] = level * source[i] / 255 (truncating) for width * height
// bytes in sequence; both planes contiguous, and they may be the same.
void alpha_scale(const uint8_t* source, uint8_t* destination, int level, int width, int height);

struct vxAlphaFromMaskParams {
  const uint8_t* mask;
  int32_t mask_x, mask_y, mask_bytes_per_row;
  uint8_t* alpha;
  int32_t alpha_x, alpha_y, alpha_bytes_per_row;
  int32_t width, height;
  int32_t value;  // low 8 bits written
};
// Where the mask bit is set, the alpha byte at the same place of the
// rectangle becomes the value.
void alpha_from_mask(const vxAlphaFromMaskParams* p);

struct vxAlphaToMaskRect {
  int32_t alpha_x, alpha_y, mask_x, mask_y, width, height;
};
// Decides each mask bit from the alpha byte (opaque = 255) and the mode:
//   MASKVISIBLE/MASKVANILLACOPY: opaque set, else clear; MASKINVISIBLE: the
//   complement; MASKXOR: opaque inverts; MASKAND: not opaque clears; MASKOR:
//   opaque sets; other modes change nothing.
void alpha_to_mask(const uint8_t* alpha, uint8_t* mask, int alpha_bytes_per_row, int mask_bytes_per_row, int mode,
                   const vxAlphaToMaskRect* rect);

struct vxAlphaCombineParams {
  const uint8_t* source;
  int32_t source_x, source_y;
  uint8_t* destination;
  int32_t destination_x, destination_y;
  int32_t width, height;
  int32_t source_bytes_per_row, destination_bytes_per_row;
  int32_t mode;
  int32_t level;  // mode 4: a level; mode 6: the value written
};
// Combines each source byte s into the destination byte d:
//   1: s != 0: d = s          2: s != 0: d = 255 - s     3: s != 0: d = 255
//   4: s != 0: d = level * s / 255                       5: s, d != 0: d = 255 - s
//   6: s != 0: d = value      7: s, d != 0: d = s, else d = 0
//   0 and any other: d = s
void alpha_combine(const vxAlphaCombineParams* p);

struct vxClipMaskParams {
  const uint8_t* clip;           // the clip region's mask, from its own origin
  uint8_t* output;               // a mask or alpha plane laid out like the source
  const uint8_t* source_mask;    // or none
  int32_t clip_x, clip_y;        // the clip mask's origin on the display
  int32_t x, y;                  // the rectangle in the source (and output) plane
  int32_t display_x, display_y;  // the rectangle on the display
  int32_t width, height;
  const uint8_t* source_alpha;  // when given, the alpha variant runs
  int32_t alpha_bytes_per_row;
  int32_t mask_bytes_per_row;
  int32_t clip_bytes_per_row;
};
// Cuts a plane with a clip mask: alpha variant output = source alpha where the
// clip bit is set, else 0; mask variant output = clip bit AND source bit (or
// the clip bit alone without a source mask).
void plane_apply_clip_mask(const vxClipMaskParams* p);

struct vxPoint {
  int32_t x, y;
};
// Sets the mask bits inside the polygon by the even-odd rule, one scan line
// per row from the smallest to the largest y (both included). scratch is a
// caller buffer of at least 3 * count words (a row's crossings and the
// edges that reach it). Returns the number of crossings on the last scan
// line; 0 for no points.
int mask_fill_polygon(uint8_t* mask, int mask_bytes_per_row, int32_t* scratch, const vxPoint* points, int count);
