// Colour reduction to at most 256 colours: a two-pass median cut over a
// 32 x 64 x 32 histogram, an inverse colour map filled lazily in 4 x 8 x 4
// blocks, and optional Floyd-Steinberg dithering.
#pragma once

#include <cstdint>

// Reduces the width x height pixels (pixels_per_row apart, read in the
// vxPixelFormat format with bytes_per_pixel bytes each) to palette indices:
// out_indices gets width * height bytes row after row, out_palette the
// colours 0x00RRGGBB. *inout_count is the wanted number of colours on entry
// and the number of palette entries on return.
// - transparent: a colour 0xRRGGBB or -1. Its pixels are left out of the
//   histogram and get an entry of their own behind the chosen colours.
// - reserve: non-zero keeps that last entry even without a transparent
//   colour (black, used by no pixel).
// - dither: non-zero switches Floyd-Steinberg dithering on.
// Returns 1, or 0 (outputs untouched) when memory runs out.
int quantize_colors(const void* pixels, int format, int bytes_per_pixel, int width, int height, int pixels_per_row,
                    uint8_t* out_indices, uint32_t* out_palette, int* inout_count, int32_t transparent, int reserve,
                    int dither);
