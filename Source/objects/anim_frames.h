// What the brush, drawer, layer and output-selection code use of anims: one
// frame's planes by anim identifier.
#pragma once

#include "core/errors.h"
#include "core/types.h"

struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;

struct vxAnimFrameRef {
  void* record;       // the anim record
  vxBitmap** bitmap;  // the frame's plane slots (memory anims), or none
  vxMask** mask;
  vxAlphaChannel** alpha;
  vxBitmap* decodedBitmap;  // a disk anim's frame decoded for the caller (owned by the caller)
  vxMask* decodedMask;
  vxAlphaChannel* decodedAlpha;
  int width, height;                // the anim's current size
  int decodedWidth, decodedHeight;  // the frames' size as stored or decoded
  int frameCount;
  int delay;  // the frame's delay in ms
  int disk;   // 1 for a disk anim
  int transparentColor;
};

// Finds the anim (vxFindFlags) and its frame (0-based): 1041, 1176, 1094
// (frame out of range), 1314 (locked, with FINDF_MODIFY), 1270 (a disk
// anim's frame that cannot be decoded). A disk anim's frame is decoded for
// the caller, at its decoded size with raw, else at the anim's size.
vxErrorCode get_anim_frame_ref(vxObjectId id, int frame, int flags, int raw, vxAnimFrameRef* out);

// The planes a frame reference shows: the decoded copies of a disk anim's
// frame, else the frame's own planes.
inline void anim_frame_planes(const vxAnimFrameRef& ref, vxBitmap** bitmap, vxMask** mask, vxAlphaChannel** alpha) {
  if (ref.disk) {
    *bitmap = ref.decodedBitmap;
    *mask = ref.decodedMask;
    *alpha = ref.decodedAlpha;
  } else {
    *bitmap = ref.bitmap ? *ref.bitmap : nullptr;
    *mask = ref.mask ? *ref.mask : nullptr;
    *alpha = ref.alpha ? *ref.alpha : nullptr;
  }
}

// Frees the anims that were detached while layers showed them, once no
// layer does.
void collect_detached_anims();
