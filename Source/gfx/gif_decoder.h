// The GIF decoder behind disk anims: GIF87a and GIF89a, local colour tables,
// transparency, interlace and the disposal methods, with random access
// through a frame table built when the file is opened.
//
// Frames are composed on a canvas of the logical screen's size; image
// rectangles reaching outside the screen are decoded in full and clipped.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxAlphaChannel;
struct vxGifDecoder;
class vxCodecReader;

// Opens the GIF at path. With size_only set only the screen size is read and
// no decoder is made. Otherwise every frame is checked once to build the
// frame table (delay, key-frame flag, offset); the frame count is the number
// of frames before the end of the stream or the first damaged frame.
// Returns 0, 1045 (cannot open), 1000 (memory) or 1356 (not a GIF, a screen
// size of 0 or too large, no frame).
vxErrorCode gif_decoder_open(const char* path, int* out_width, int* out_height, int* out_frames, int size_only,
                             vxGifDecoder** out_decoder);
// Decodes frames from the current position until frame n (0-based) is on
// the canvas, or with n -1 scans the whole file into the frame table.
// Returns 1, or 0 for a damaged frame.
int gif_decode_frame(vxGifDecoder* decoder, int n);
void gif_decoder_free(vxGifDecoder* decoder);

// Frame n as a new array of width * height words 0x00RRGGBB (mem_alloc,
// caller frees), or none (damaged frame, memory). Sequential requests decode
// one frame each; others restart at the nearest key frame. A frame number
// beyond the last gives the canvas as the end of the file leaves it.
uint32_t* gif_decoder_get_frame(vxGifDecoder* decoder, int n);
// Frame n's delay in 1/100 s (0 for frames not in the table).
int gif_decoder_frame_delay(const vxGifDecoder* decoder, int n);

// A GIF's first image as a still picture, read from the reader's position:
// the picture is the logical screen (a screen of 0 x 0 takes the image's
// size), the image at its offset and clipped to it, the rest the background
// colour. With a transparent index for the image the picture has an alpha
// channel (*out_alpha, else none), 0 for that index and for what the image
// does not cover. Pixels are 0x00RRGGBB words (mem_alloc, caller frees).
// Returns 0, 1358 (not a GIF, no image, damaged data, a side of 0) or 1000
// (memory, more pixels than a picture may have).
vxErrorCode gif_decode_still(vxCodecReader& reader, int* out_width, int* out_height, uint32_t** out_pixels,
                             vxAlphaChannel** out_alpha);

// Images are decoded in one buffer, or row by row when they are both larger
// than 2^24 pixels and larger than the screen. For tests: a limit of 0 or
// more sends every larger image row by row, -1 restores the rule; returns
// the previous setting.
int64_t gif_decoder_whole_image_limit(int64_t pixels);
