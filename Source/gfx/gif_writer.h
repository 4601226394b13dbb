// The GIF89a writer: still pictures and looping anims, one local colour table
// per frame, LZW compression, and (from the second frame on) an optional
// reduction of each frame to the rectangle that changed.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxStream;

struct vxGifWriter {
  vxStream* file;
  int32_t width;
  int32_t height;
  int32_t frames_written;
  // The composed picture as the viewer shows it after the last frame written
  // with the optimisation on, as 0x00RRGGBB colours (each frame has a palette
  // of its own, so indices of different frames cannot be compared); none
  // before the first such frame.
  uint32_t* previous_frame;
  // width * height bytes: the changed rectangle's incoming indices.
  uint8_t* scratch;
};

// Creates the file and writes the header with a logical screen of
// width x height. 0, 1000, or 1052 "Cannot write to file %s !" (the path is
// then the error string parameter; also for sizes the format cannot hold).
vxErrorCode gif_write_open(const char* path, int width, int height, vxGifWriter** out_writer);

// Writes one frame of width * height palette indices, shown for delay_ms
// (written in 1/100 s, truncated). palette is the caller's 256-entry array;
// entries colour_count to 255 are set to 0xFFFFFFFF. transparent_index is the
// frame's transparent entry or -1.
// With optimise on, from the second frame on and without a transparent
// index, only the rectangle that changed is written, and its pixels that kept
// their colour become entry colour_count - 1 (which the caller must keep
// free, e.g. with the quantiser's reserve), marked transparent; indices is
// changed accordingly. Without a transparent index and with optimise off the
// frame has no transparent entry at all. Returns 0 or 1000.
vxErrorCode gif_write_frame(vxGifWriter* writer, uint8_t* indices, int width, int height, int delay_ms,
                            uint32_t* palette, int colour_count, int transparent_index, int optimise);

// Writes the trailer, closes the file and frees the writer. Returns 0, or
// 1052 when the file could not be written completely.
vxErrorCode gif_write_close(vxGifWriter* writer);
