// Square neighbourhoods of a picture in time proportional to its area,
// whatever the square's size: the dilation of a 1-bit mask and the sums of
// an 8-bit coverage plane. The text renderer's edges and shadows are squares
// of stamps of a glyph picture (up to 129 x 129 of them); one dilated stamp,
// or one pass of sums, gives the same pixels.
#pragma once

#include <cstddef>
#include <cstdint>

struct vxMask;

// Writes into dst, over (w + 2e) x (h + 2e) bits from its top-left corner,
// the union of the w x h rectangle of src at (sx, sy) placed at every offset
// (i, j) with 0 <= i, j <= 2e: bit (X, Y) is set when any source bit
// (X - i, Y - j) of the rectangle is. The rectangle lies inside src and the
// result inside dst; bits of dst outside the result are left. 0, or 1000
// when the work rows cannot be allocated.
int mask_dilate_square(const vxMask* src, int sx, int sy, int w, int h, int e, vxMask* dst);

// sums[Y * sums_per_row + X] = the sum of cov(X - i, Y - j) over 0 <= i, j
// <= 2e, for 0 <= X <= w + 2e and 0 <= Y <= h + 2e, with cov the w x h plane
// (bytes per row given) and 0 outside it. The sums reach (2e + 1)^2 * 255
// and are kept in 32 bits. 0, or 1000 when a work row cannot be allocated.
int coverage_box_sum(const uint8_t* cov, int cov_bytes_per_row, int w, int h, int e, uint32_t* sums,
                     size_t sums_per_row);
