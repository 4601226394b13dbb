// Loading a picture file of any kind: IFF ILBM and BMP by the player's own
// readers, JPEG, PNG, TIFF and GIF by the platform's image decoder.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxAlphaChannel;

// Reads the picture at path (a file, a "PROGDIR:" path or a ":::chunk"
// linked file) into a new array of width * height words 0x00RRGGBB (rows top
// to bottom, mem_alloc, owned by the caller). The kind is decided from the
// first 64 bytes (a JPEG by its bytes FF D8 FF). No picture of more than
// kMaxPicturePixels pixels is made (1000), by any reader.
//
// - reserved_palette, reserved_a, reserved_b: not read.
// - want_alpha: 1 asks for the picture's alpha channel (1170 when it has
//   none); 0 drops any.
// - out_pixels: none asks only for the size (and *out_has_alpha); no array is
//   made.
// - out_alpha (may be none): the alpha channel or none.
// - out_mask, out_key (may be none): always none and -1 (no transparent
//   colour).
// - out_has_alpha (may be none): 1 when the picture has an alpha channel.
// The path is the error string parameter. Returns 0, 1045, 1358, 1170 or 1000.
vxErrorCode load_image_file(const char* path, const uint32_t* reserved_palette, int reserved_a, int reserved_b,
                            int want_alpha, uint32_t** out_pixels, vxAlphaChannel** out_alpha, void** out_mask,
                            int* out_key, int* out_width, int* out_height, int* out_has_alpha = nullptr);
