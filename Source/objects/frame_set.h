// The frame sets behind the creators of anims and sprites: frames cut from a
// brush or a picture as a sheet of equal cells, copied from an anim or a text
// object, decoded from an animation file, or a sprite linked to other
// sprites; and the file loader that LoadAnim and LoadSprite share.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxVMState;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxAnimFile;

// The kind of anim that PlayAnimDisk makes and frees again.
constexpr int FRAMESET_DISK_ANIM = 20;

struct vxFrameSetRequest {
  vxNewObjectId* newId;  // an automatic identifier gets the new record's address, pushed as the result
  vxObjectId* sourceId;  // none: the picture or decoder below
  int sourceType;        // BRUSH (a brush, or the picture below), ANIM (an anim, or the decoder), TEXTOBJECT,
                         // SPRITE (links to the sprites in the script's arguments 3 up to argumentCount)
  int targetType;        // ANIM, FRAMESET_DISK_ANIM or SPRITE
  int cellWidth, cellHeight;
  int frameCount;    // cells of a sheet cut, or the decoder's frames
  int framesPerRow;  // 0 or less: all in one row
  int x, y;          // the first cell's top-left in the source
  int sourceWidth, sourceHeight;
  int argumentCount;  // 3 or less: one frame of the whole source; 7 or more: a sheet cut
  int disk;           // the anim keeps the decoder instead of frames
  int transparentColor;
  // The picture when there is no source id. Taken by the new object when it
  // becomes its only frame (then cleared here); the caller frees what is
  // left, and the decoder.
  uint32_t* pendingPixels;
  vxBitmap* bitmap;
  vxMask* mask;
  vxAlphaChannel* alpha;
  vxAnimFile* decoder;
  const char* fileName;
};

// Makes the frames and the new record: 0, 1 (the handle pushed) or an error
// code (1055, 1154, 1156, 1193, 1041, 1174, 1175, 1176, 1219, 1381, 1382,
// 1270, 1000), with nothing made.
int build_frame_set(vxVMState* L, vxFrameSetRequest* request);
// What LoadAnim's and LoadSprite's option table gives: the transparent
// colour (-1 none), whether to load the alpha channel, a sheet's cells (a
// cell size of 0: the whole picture is one frame), reading frames from the
// disk as they play, and the picture cache names that the preloads use
// (none or empty: not given).
struct vxAnimLoadOptions {
  int transparency = -1;
  int loadalpha = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int fpr = 0, frames = 0;
  int fromdisk = 0;
  const char* cache = nullptr;
  const char* cachedload = nullptr;
  int cachealpha = 0;
};
// LoadAnim (kind ANIM), LoadSprite (SPRITE) and PlayAnimDisk
// (FRAMESET_DISK_ANIM): the identifier, file and options from the script's
// arguments, then load_anim_file. 0, 1 or an error code.
int load_anim(vxVMState* L, int kind);
// Their engine: 1223 for a mask and alpha at once, 1055 for frames read from
// the disk, the old object of a numbered identifier freed, the file read as
// an animation or as a picture cut into frames. 0, 1 (the handle of an
// automatic identifier pushed) or an error code.
int load_anim_file(vxVMState* L, int kind, vxNewObjectId id, const char* file, const vxAnimLoadOptions& options);
