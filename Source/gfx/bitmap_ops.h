// Operations on a picture as a set of planes (a bitmap with an optional mask
// and an optional alpha channel): scaling a region, transforming it through a
// 2x2 matrix, cutting it out, tinting, blending onto another bitmap and a
// mask from a key colour. Each returns 0, 1000 "Out of memory!" when a new
// plane cannot be made, or 1152 "Could not lock bitmap!"; on failure the
// planes it created are freed and the caller's are untouched. Source
// rectangles are clipped to the planes given.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "gfx/bitmap.h"
#include "gfx/scale.h"     // vxScaleBands
#include "gfx/shutdown.h"  // scale_buffers_free

// Scales the source_width x source_height region at (x, y) of the planes given
// (each may be none) to new_width x new_height, smooth choosing bilinear
// sampling for colour and alpha. Without a target, new planes are made for the
// planes given and stored in the out-arguments given; with a target bitmap
// (at least the new size) only the bitmap is scaled into it. A new size of 0
// or less does nothing. Uses the process-wide step tables (not reentrant).
vxErrorCode scale_image_set(vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int x, int y, vxBitmap* target,
                            int source_width, int source_height, int new_width, int new_height, int smooth,
                            vxBitmap** out_bitmap, vxMask** out_mask, vxAlphaChannel** out_alpha);

// Of the source_width x source_height region at (x, y) of the bitmap scaled
// to new_width x new_height without smoothing, the part_width x part_height
// pixels from (part_x, part_y) of the scaled picture, drawn into the target
// (another bitmap of the same depth) with their top-left at (target_x,
// target_y): the pixels scale_image_set gives there, without making the
// whole scaled picture first. The region is clipped to the bitmap as
// scale_image_set clips it, the part to the scaled picture and the target.
// `bands` (or none) hears of the rows as they are written, counted from the
// top of the part as clipped. Uses the process-wide step tables (not
// reentrant).
vxErrorCode scale_image_part(vxBitmap* bitmap, int x, int y, int source_width, int source_height, int new_width,
                             int new_height, int part_x, int part_y, int part_width, int part_height, vxBitmap* target,
                             int target_x, int target_y, const vxScaleBands* bands);

// The size of a width x height rectangle mapped through the matrix
// {a, b, c, d}: (x, y) -> (a x + c y, b x + d y); width = ceil(max x - min x
// - 0.5), likewise the height; the minimum corner when asked for.
void matrix_rect_size(const double* matrix, int width, int height, int* out_width, int* out_height, double* out_min_x,
                      double* out_min_y);

// Transforms the region through the matrix into new planes of the size
// matrix_rect_size gives, touching the top and left edges: a bitmap when one
// is given, a cleared alpha channel when one is given, otherwise a cleared
// mask that marks the transformed region.
vxErrorCode bitmap_transform(vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int x, int y, int width, int height,
                             const double* matrix, int smooth, vxBitmap** out_bitmap, vxMask** out_mask,
                             vxAlphaChannel** out_alpha, int* out_width, int* out_height);

// Copies the region of each plane given into a new plane of the region's size
// (parts of the region outside the source come out cleared).
vxErrorCode bitmap_copy_region(vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int x, int y, int width,
                               int height, vxBitmap** out_bitmap, vxMask** out_mask, vxAlphaChannel** out_alpha);

// Moves every pixel of the rectangle towards the colour 0xRRGGBB by level.
vxErrorCode bitmap_fill_rect_blend(vxBitmap* bitmap, int x, int y, int width, int height, uint32_t colour, int level);

// Blends the source rectangle at (sx, sy) onto the destination at (dx, dy) at
// opacity level: through the source mask (at source coordinates) when given,
// or through the source alpha (alpha_width x alpha_height, lying over the
// source) scaled by level / 255.
vxErrorCode bitmap_blend(vxBitmap* destination, vxBitmap* source, vxMask* source_mask, int dx, int dy, int sx, int sy,
                         int width, int height, int level, vxAlphaChannel* source_alpha, int alpha_width,
                         int alpha_height);

// A new mask of width x height, set where the pixel differs from the key
// colour 0xRRGGBB (compared on the colour bits only); none when the bitmap is
// none or memory runs out. Parts beyond the bitmap stay clear.
vxMask* mask_from_color_key(vxBitmap* bitmap, int width, int height, uint32_t key);

// Capacities (entries) of the two step tables, for tests.
int scale_buffers_capacity(int rows);
