// The BMP reader: bottom-up pictures of 1, 4, 8 (uncompressed or RLE8), 16,
// 24 and 32 bits per pixel (16 and 32 also with bit-field masks). Pictures
// leave it as width * height words 0x00RRGGBB, rows top to bottom, allocated
// with mem_alloc and owned by the caller.
#pragma once

#include <cstdint>

#include "core/types.h"

// With out_pixels none only the size is read. Returns 0, 1045 (cannot open),
// 1000 (memory, or more than kMaxPicturePixels pixels) or 1358 (no "BM", a
// header this reader does not know, a width or height below 1 (top-down files
// included), a depth or compression it does not decode, a palette or pixel
// rows or run-length data that end before the picture does).
vxErrorCode bmp_load(const char* path, int* out_width, int* out_height, uint32_t** out_pixels);
