// Recording anims: SaveAnim writes all frames of an anim at once, an anim
// stream writes one brush after another as the frames of a file that is
// finished later. Two formats: an animated GIF (quantised frames through the
// GIF writer) and a Motion-JPEG AVI video.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxGifWriter;
struct vxAviWriter;
struct vxAnim;
struct vxBrush;

// Script constants of the graphics table.
enum vxAnimFormat : int {
  ANMFMT_GIF = 0,
  ANMFMT_MJPEG = 1,
};

// The largest side a GIF can record (its header holds 16-bit sizes).
constexpr int VX_GIF_MAX_SIDE = 0xFFFF;

struct vxAnimStream {
  vxAnimStream* next;
  int id;
  void* handle;
  int width, height;
  int format;  // vxAnimFormat
  vxGifWriter* gif;
  vxAviWriter* avi;
};

// What each GIF frame is written with.
struct vxGifFrameOptions {
  int colours = 256;  // 2..256
  int dither = 0;
  int transparency = -1;  // 0xRRGGBB, -1 none
  int optimise = 1;
  int delay = 0;  // ms
};

// Motion-JPEG defaults.
constexpr int VX_ANIM_STREAM_QUALITY = 90;
constexpr int VX_ANIM_STREAM_FPS = 25;

extern vxAnimStream* anim_stream_list;

// Opens the file (a number first finishes the stream that has it). 1055 for
// an empty name, a size of 0 or less, a GIF side above 65535 or another
// format; the writers' errors; 1000.
vxErrorCode begin_anim_stream(vxNewObjectId id, const char* file, int width, int height, int format, int quality,
                              int fps, vxAnimStream** out);
// 1041 for a handle, 1341 for a number.
vxErrorCode find_anim_stream(vxObjectId id, vxAnimStream** out);
// One frame: the brush's picture at x, y (resolved by the caller) on a frame
// of the stream's size filled with the transparent colour (black for none)
// when it does not cover the frame exactly.
vxErrorCode write_anim_stream_frame(vxAnimStream* stream, vxBrush* brush, int x, int y,
                                    const vxGifFrameOptions& options);
// Finishes the file and frees the stream (1041, 1341, or the writer's error).
vxErrorCode finish_anim_stream(vxObjectId id);
// Every frame of the anim at its current size into a new file; the writer is
// finished in every case. The first error ends it.
vxErrorCode save_anim(vxAnim* anim, const char* file, int format, const vxGifFrameOptions& options, int quality,
                      int fps);
int count_anim_streams();
