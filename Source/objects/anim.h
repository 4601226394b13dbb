// Anims: numbered sequences of frames of one size, each a bitmap with an
// optional mask or alpha channel and a delay. A memory anim holds its
// frames; a disk anim keeps only its decoder and decodes each frame when it
// is needed. Records follow the rules of object_rules.h (look-up, locks,
// copy-on-write for the layers that show them, detaching, collection).
#pragma once

#include <cstdint>

#include "core/errors.h"
#include "core/types.h"

struct vxAnimFile;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;

// The most frames an anim may have: the four frame tables stay well inside
// what a size_t and a signed count can index.
constexpr int VX_MAX_ANIM_FRAMES = 0x7FFFFFFF / 8;

struct vxAnim {
  vxAnim* next;
  int id;             // 0 for an automatic identifier and once detached
  void* handle;       // the record's own address for Nil-created and detached records
  int width, height;  // the current size: what frames are delivered at
  int frameCount;     // at least 1
  int disk;
  // The frames' size as stored or as the decoder delivers them; a memory
  // anim's equals the current size, a disk anim keeps the decoder's while
  // ScaleAnim changes the current size.
  int frameWidth, frameHeight;
  int smooth;  // a disk anim's frames are scaled smoothly to the current size
  int lockCount;
  int detached;
  int transparentColor;  // -1 none: the key of the frames' masks
  vxAnimFile* decoder;   // disk anims
  // Memory anims: frameCount entries each (none for a disk anim).
  vxBitmap** bitmaps;
  vxMask** masks;
  vxAlphaChannel** alphas;
  uint32_t** pending;  // raw ARGB frames kept while preloading
  char* fileName;      // disk anims
  int* delays;         // milliseconds, -1 none given
};

extern vxAnim* anim_list;

// Flags: vxFindFlags. 1041 / 1176 / 1314 or the copy-on-write error.
vxErrorCode find_anim(vxObjectId id, vxAnim** out, int flags);
// 1 while a frame of the anim is the current output target.
int is_active_anim(vxObjectId id);
// The start of every change of an anim: 1340 while it is the current output
// target, then the look-up for modification (1314, copy-on-write).
vxErrorCode find_anim_for_change(vxObjectId id, vxAnim** out);
// Frees the anim, or detaches it while layers show it. 1340 while it is the
// output target, 1314 while locked; with report 0 a missing anim is no error.
vxErrorCode free_anim(vxObjectId id, int report);
// Frees an anim number a creator is about to reuse (no error when none).
vxErrorCode clear_anim_number(const vxNewObjectId& id);
// Frees what the record owns (not the record).
void free_anim_frames(vxAnim* anim);
// Appends a record that takes over the tables, decoder and name; 1000 when
// it cannot be made, and then all of them stay the caller's. out (may be
// none) gets it.
vxErrorCode add_anim(vxNewObjectId* new_id, int width, int height, int frame_count, int disk, int transparent_colour,
                     vxBitmap** bitmaps, vxMask** masks, vxAlphaChannel** alphas, uint32_t** pending,
                     vxAnimFile* decoder, char* file_name, int* delays, vxAnim** out);
// A full copy under a new identifier (a disk anim opens its file again).
vxErrorCode duplicate_anim(vxAnim* source, vxNewObjectId* new_id, vxAnim** out);
// The copier copy-on-write hands the layers' copy with.
vxErrorCode copy_anim_for_layers(void* record, vxNewObjectId new_id, void** out_copy_handle);
// CopyAnim: a live source, 1055 onto its own number, the number freed first.
vxErrorCode copy_anim(vxObjectId source, vxNewObjectId id, vxAnim** out);

// The planes of frame index (0-based). A disk anim's frame is decoded (1270
// when it cannot be) and, unless raw, scaled to the current size: the caller
// owns it. A memory anim gives copies with copy, else its own planes.
vxErrorCode get_anim_frame_images(vxAnim* anim, int index, int copy, int raw, vxBitmap** out_bitmap, vxMask** out_mask,
                                  vxAlphaChannel** out_alpha);
// The stored delay in ms; a disk anim asks its decoder for one not given.
int get_anim_frame_delay(vxAnim* anim, int index);

// Scales the anim to the size (KEEPASPRAT and percentages resolved by the
// caller): every frame of a memory anim into new tables that replace the old
// ones only when all succeeded (else 1000, the anim unchanged); a disk anim
// changes only its current size.
vxErrorCode scale_anim(vxAnim* anim, int width, int height, int smooth);
// Inserts count black frames before frame position (1-based; 0 at the end)
// or, with a negative count, deletes |count| frames from there (0: the
// last ones). 1055 for counts and positions outside the anim, 1338 for a
// disk anim, 1000 with the anim unchanged when memory runs out.
vxErrorCode modify_anim_frames(vxAnim* anim, int64_t count, int64_t position);

// Every pending frame becomes bitmap and mask (start-up displays open).
vxErrorCode realize_pending_anims();
int count_anims();
// The teardown helpers of the anim streams (anim_stream.cpp).
void finish_all_anim_streams();
