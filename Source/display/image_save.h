// Pictures leaving the player as files: the ARGB conversion of the three
// planes, the writers by format, snapshots, IsPicture, and the gfx cache of
// decoded pictures that the preloads share.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxVMState;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;

enum vxImageFormat : int {
  IMGFMT_BMP = 0,
  IMGFMT_PNG = 1,
  IMGFMT_JPEG = 2,
  IMGFMT_GIF = 3,
  IMGFMT_ILBM = 4,
};

enum vxSnapshotSource : int {
  SNAPWINDOW = 0,
  SNAPDISPLAY = 1,
  SNAPDESKTOP = 2,
};

// A new w x h array of 0xAARRGGBB words (mem_free) from the planes: a mask
// gives alpha 0/255 (mask_to_alpha 1) or puts the key colour where it hides
// (0); an alpha channel gives the alpha and ORs the key's colour into fully
// transparent pixels; with neither every alpha is 255. None on failure.
uint32_t* make_argb_buffer(vxBitmap* bitmap, int w, int h, vxMask* mask, vxAlphaChannel* alpha, int key,
                           int mask_to_alpha);
// Writes the planes in the format: 0, 1000, 1052 (BMP), 1055 (format) or the
// writer's code.
vxErrorCode save_image(int format, vxBitmap* bitmap, int w, int h, const char* file, vxMask* mask, int key,
                       vxAlphaChannel* alpha, int quality, int colors, int dither);
// Reads the options argument when it is the last argument: a table of
// quality, colors and dither, or a number (the quality).

// The gfx cache: 0, 1000 or 1246.
vxErrorCode get_gfx_cache_image(const char* file, int with_alpha, int* out_w, int* out_h, uint32_t** out_argb,
                                vxAlphaChannel** out_alpha);
vxErrorCode put_gfx_cache_image(const char* file, int w, int h, const uint32_t* argb, const vxAlphaChannel* alpha);

// SaveSnapshot: the display's picture (SNAPDISPLAY), the desktop or the
// display's window (SNAPWINDOW) saved in the format (IMGFMT_*) with its
// quality, colour count and dithering. 0, 1055, 1347, 1000 or the writer's code.
vxErrorCode save_snapshot(const char* file, int source, int format, int quality, int colors, int dither);
