// The IFF ANIM decoder: an ILBM first frame (1-8 planes, extra half-brite,
// HAM6, HAM8) followed by byte-vertical-delta frames (ANHD operation 5),
// double-buffered, with palette changes and rewinding for earlier frames.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxIffAnim;

// Opens the anim at path: reads the first frame, finds the first delta and
// counts the frames (DPAN's count, never more than the FORMs present).
// Returns 0, 1045 (cannot open), 1000 (memory) or 1356 (not an IFF ANIM this
// decoder reads: no BMHD or BODY, more than 8 planes, a size below 1, a BODY
// that ends early, no second FORM, a FORM sequence broken by another chunk).
vxErrorCode iffanim_open(const char* path, int* out_width, int* out_height, int* out_frames, vxIffAnim** out_anim);
// Applies the next delta and returns the plane buffer it produced (owned by
// the decoder), or none for a damaged or unsupported delta.
const uint8_t* iffanim_next_frame(vxIffAnim* anim);
void iffanim_free(vxIffAnim* anim);

// Frame n (0-based) as a new array of width * height words 0x00RRGGBB
// (mem_alloc, caller frees), or none. Requests in order decode one delta
// each; an earlier frame restarts at the first delta.
uint32_t* iffanim_get_frame(vxIffAnim* anim, int n);
// Frame n's ANHD relative time in 1/60 s (0 until the frame was decoded).
int iffanim_frame_reltime(const vxIffAnim* anim, int n);
