// Anims kept on disk and decoded frame by frame: one handle over the IFF
// ANIM decoder, the GIF decoder or (on platforms that have one) the system's
// anim decoder.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxIffAnim;
struct vxGifDecoder;

enum vxAnimFileType : int32_t {
  ANIMFILE_IFF = 1,
  ANIMFILE_GIF = 2,
  ANIMFILE_PLATFORM = 3,
};

struct vxAnimFile {
  int32_t type;  // vxAnimFileType
  vxIffAnim* iff;
  vxGifDecoder* gif;
  void* platform;
};

// Opens the anim at path (files, "PROGDIR:" paths, ":::chunk" linked files;
// the path becomes the error string parameter). Returns 0 with a new handle,
// size and frame count, 1045 (cannot open), 1000 (memory, or a picture of
// more than kMaxPicturePixels pixels) or 1356 (no decoder
// takes the file).
vxErrorCode animfile_open(const char* path, vxAnimFile** out_handle, int* out_width, int* out_height, int* out_frames);
// Frame n (0-based) as a new array of width * height words 0x00RRGGBB
// (mem_alloc, caller frees), or none when it cannot be decoded.
uint32_t* animfile_get_frame(vxAnimFile* handle, int n);
// Frame n's delay in milliseconds: IFF ANIM reltime * 1000 / 60 (0 until the
// frame was decoded), GIF delay * 10.
int animfile_frame_delay(vxAnimFile* handle, int n);
// Frees the decoder and the handle; none does nothing.
void animfile_free(vxAnimFile* handle);
// 1 when the file opens as an anim, else 0.
int animfile_probe(const char* path);
