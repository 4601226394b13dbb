// Sprites: what the redraw, collision, attribute and start-up code use of them.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxVMState;
struct vxSprite;
struct vxBGPic;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxClipRegion;

// An on-screen instance of a sprite; a background picture draws its list in
// list order after its layers.
struct vxSpriteInstance {
  vxSpriteInstance* next;
  int id;
  void* handle;
  int x, y, width, height;
  int frame;  // 1-based
  vxSprite* sprite;
  vxClipRegion* clip;
};

vxErrorCode add_sprite(vxNewObjectId* new_id, int width, int height, uint32_t** pending, vxBitmap** bitmaps,
                       vxMask** masks, vxAlphaChannel** alphas, int frame_count, int transparent_colour,
                       void* link_list);
vxErrorCode find_sprite(vxObjectId id, vxSprite** out, int flags);
vxErrorCode find_sprite_instance(vxObjectId sprite_id, vxSpriteInstance** out);
// The sprite's size and number of frames (any output may be none).
void sprite_dimensions(vxSprite* sprite, int* out_width, int* out_height, int* out_frame_count);
void get_sprite_frame(vxSprite* sprite, int frame, vxBitmap** out_bitmap, vxMask** out_mask,
                      vxAlphaChannel** out_alpha);
vxErrorCode free_sprite(vxObjectId id, int report);
void free_sprite_instances(vxBGPic* bgpic);
void free_all_sprites();
int count_sprites();
vxErrorCode realize_pending_sprites();

int LoadSprite(vxVMState* L);
