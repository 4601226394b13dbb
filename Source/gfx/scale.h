// Scaling and transformation kernels: a picture resized or mapped through an
// affine matrix together with its mask or alpha plane. Unlike the other
// families each is one kernel for all depths: raw copies go by bytes per
// pixel, smooth sampling through the pixel's channels by format. Callers
// (gfx/bitmap_ops.h) create and clear the destination planes and clip the
// source rectangle; the kernels never clip and allocate nothing.
#pragma once

#include <cstdint>

struct vxScaleParams {
  const void* source_pixels;    // the rectangle's top-left pixel, or none (planes alone)
  void* destination_pixels;     // pixel (0, 0)
  const uint8_t* source_mask;   // the mask row at the rectangle's top, or none
  uint8_t* destination_mask;    // row 0, or none
  const uint8_t* source_alpha;  // the alpha byte at the rectangle's top-left, or none
  uint8_t* destination_alpha;   // row 0, or none
  int32_t mask_x;               // the rectangle's left column: bit offset into the mask rows
  int32_t source_y;             // the rectangle's top row (not read)
  int32_t source_width, source_height;
  int32_t destination_width, destination_height;
  int32_t source_pixels_per_row, destination_pixels_per_row;
  int32_t source_mask_bytes_per_row, destination_mask_bytes_per_row;
  int32_t source_alpha_bytes_per_row, destination_alpha_bytes_per_row;
  int32_t smooth;  // non-zero: bilinear
  int32_t format;
  int32_t bytes_per_pixel;
  // 16.16 step tables of destination width + 1 and destination height + 1
  // entries, owned by the caller and overwritten. Entries are 64-bit so that
  // any reduction (a step of 32768 source pixels or more) stays exact.
  int64_t* x_table;
  int64_t* y_table;
};

// Nearest copies pixel bytes; smooth interpolates each channel in 16.16 fixed
// point. The mask is always sampled nearest; the alpha plane is scaled (like
// a colour channel when smooth) only when no source mask is given.
void scale_pixels(const vxScaleParams* p);

// The nearest scaler over part of its destination: of the source rectangle
// scaled to destination_width x destination_height, the part_width x
// part_height pixels from (part_x, part_y), written from destination_pixels
// on (the part's top-left pixel), so that a part can go straight into a
// bigger picture. The pixels are those scale_pixels writes there; pixels
// alone (2, 3 or 4 bytes), mask and alpha are not read. The part must lie
// inside the destination; `columns` holds part_width entries (overwritten).
// With a band of rows and a callback, the callback hears of every band of
// rows as soon as they are written (the first row of the band counted from
// the part's top, and the number of rows), so that a caller can use them
// while they are still in the processor's cache.
struct vxScaleBands {
  int32_t rows;
  void (*written)(void* context, int first_row, int rows);
  void* context;
};
void scale_pixels_nearest_part(const vxScaleParams* p, int part_x, int part_y, int part_width, int part_height,
                               int32_t* columns, const vxScaleBands* bands);

struct vxTransformParams {
  const void* source_pixels;    // the rectangle's top-left pixel, or none
  void* destination_pixels;     // pixel (0, 0)
  const uint8_t* source_mask;   // row at the rectangle's top, or none
  uint8_t* destination_mask;    // row 0, or none
  const uint8_t* source_alpha;  // byte at the rectangle's top-left, or none
  uint8_t* destination_alpha;   // row 0, or none
  int32_t mask_x;
  int32_t source_y;  // not read
  int32_t source_width, source_height;
  int32_t source_pixels_per_row;
  int32_t destination_width, destination_height;
  int32_t destination_pixels_per_row;
  int32_t source_mask_bytes_per_row, destination_mask_bytes_per_row;
  int32_t source_alpha_bytes_per_row, destination_alpha_bytes_per_row;
  const double* matrix;  // a, b, c, d, tx, ty: (x, y) -> (a x + c y + tx, b x + d y + ty)
  int32_t smooth;
  int32_t format;
  int32_t bytes_per_pixel;
};

// Inverse mapping: writes the destination pixels, mask bits and alpha bytes
// inside the transformed rectangle; everything outside stays as it was. A
// matrix without an inverse draws nothing.
void transform_pixels(const vxTransformParams* p);

// The 16.16 step of a scale from source to destination size (smooth: the
// right and bottom neighbours of every sample stay inside the source).
int64_t scale_step(int source_size, int destination_size, int smooth);
