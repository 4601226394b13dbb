// Per-frame kernels of the pixelate, dissolve and roll transitions. The
// effect owns the planes and tables, fills the parameter record once and
// changes its frame fields; the kernels never clip and copy pixels as raw
// bytes (members by bytes per pixel as in blit.h).
#pragma once

#include <cstdint>

struct vxPixelateParams {
  const void* source_pixels;
  void* destination_pixels;
  const uint8_t* source_mask;   // row 0, or none
  uint8_t* destination_mask;    // row 0, or none
  const uint8_t* source_alpha;  // row 0, or none
  uint8_t* destination_alpha;   // row 0, or none
  int32_t source_pixels_per_row, destination_pixels_per_row;
  int32_t source_mask_bytes_per_row, destination_mask_bytes_per_row;
  int32_t source_alpha_bytes_per_row, destination_alpha_bytes_per_row;
  int32_t width, height;
  int32_t block_size;  // 1 or more
};

// Squares of block size from the top-left corner, cut at the edges, each
// painted with its top-left source pixel. A square whose top-left pixel is
// transparent (mask bit clear, or alpha 0) clears its destination mask bits
// (or alpha bytes) and leaves its pixels; an opaque one sets its mask bits, or
// gives its alpha bytes that pixel's alpha (255 when the source has none).
void fx_pixelate_32(const vxPixelateParams* p);
void fx_pixelate_24(const vxPixelateParams* p);
void fx_pixelate_16(const vxPixelateParams* p);

// d[i] = s[at[i]] for i < n of 32-bit pixels, every at[i] in 0 .. width - 1
// (a row of a nearest scaler or of the roll's cylinder). Sixteen samples
// that lie within 32 pixels of each other are picked from two loads by one
// permutation where the processor has AVX-512.
void fx_gather_32(uint32_t* d, const uint32_t* s, const int32_t* at, int64_t n, int64_t width);

struct vxDissolveParams {
  const uint8_t* source;  // row 0 of the picture's mask or alpha plane, or none (masks only)
  uint8_t* output;        // row 0 of the plane being built
  int32_t width, height;
  int32_t source_bytes_per_row, output_bytes_per_row;
  const uint8_t* threshold_map;  // width * height bytes 0-254, rows without gaps
  int32_t alpha;                 // non-zero: alpha planes, zero: masks
  int32_t reverse;
};

// Writes every output value of the area: shown where the map value is below
// the threshold (at or above it with reverse), and then the source value.
void fx_dissolve_reveal(const vxDissolveParams* p, int threshold);

struct vxRollParams {
  const void* source_pixels;
  void* destination_pixels;
  const uint8_t* source_mask;
  uint8_t* destination_mask;
  const uint8_t* source_alpha;
  uint8_t* destination_alpha;
  const int32_t* table;  // count entries; entry 0 is not read
  int32_t source_pixels_per_row, destination_pixels_per_row;
  int32_t width, height;
  int32_t source_mask_bytes_per_row, destination_mask_bytes_per_row;
  int32_t source_alpha_bytes_per_row, destination_alpha_bytes_per_row;
  int32_t horizontal;  // non-zero moves columns, zero moves rows
  int32_t count;
  int32_t position;
  int32_t bytes_per_pixel;
  int32_t copied;         // out: columns or rows copied
  int32_t first;          // out: first destination line copied, -100000 for none
  int32_t last_position;  // out
};

// Copies the width x height block at (sx, sy) to (dx, dy) with its mask or
// alpha rules; 1 when at least one row was copied.
int fx_roll_copy_32(vxRollParams* p, int sx, int sy, int width, int height, int dx, int dy);
int fx_roll_copy_24(vxRollParams* p, int sx, int sy, int width, int height, int dx, int dy);
int fx_roll_copy_16(vxRollParams* p, int sx, int sy, int width, int height, int dx, int dy);
// Moves the count - 1 lines behind the position from their table offsets.
void fx_roll_step(vxRollParams* p);
