// Sprites: sequences of equally sized frames shown above a background
// picture without becoming part of it. A linked sprite has no frames of its
// own and plays those of other sprites one after another. A sprite on screen
// is an instance in the picture's instance list, drawn by the redraw after
// every layer, later instances above earlier ones. Sprites are shown only
// while layers are off.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxBGPic;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxClipRegion;

struct vxSprite {
  vxSprite* next;
  int id;        // 0 when named by handle
  void* handle;  // the record's own address for Nil-created sprites
  int width, height;
  int frameCount;        // a linked sprite: the sum of its sources'
  int lockCount;         // running moves that show it; no change or free meanwhile
  int detached;          // never set: no layer shows a sprite
  vxSprite** links;      // a linked sprite's sources in play order, ended by none
  int transparentColor;  // 0xRRGGBB the masks were made from, -1 none
  vxBitmap** bitmaps;    // frameCount entries each (not for linked sprites)
  vxMask** masks;
  vxAlphaChannel** alphas;
  uint32_t** pendingPixels;  // raw ARGB frames while the preloads keep pictures raw
};

// An on-screen instance of a sprite in a background picture's list.
struct vxSpriteInstance {
  vxSpriteInstance* next;
  int id;  // the sprite's identifier as the script gave it
  void* handle;
  int x, y;           // top-left, picture coordinates
  int width, height;  // the sprite's size
  int frame;          // 1-based
  vxSprite* sprite;
  vxClipRegion* clip;  // the picture's clip region when the instance appeared
  // Kept by the picture's index (objects/sprite_index.h).
  uint64_t order;
  int cellX1, cellY1, cellX2, cellY2;
};

extern vxSprite* sprite_list;

// Appends a sprite that takes over the arrays (a linked sprite: links and no
// frame arrays); an automatic identifier gets the record's address as its
// handle. out_record (optional) receives the record. 0 or 1000.
vxErrorCode add_sprite(vxNewObjectId* new_id, int width, int height, uint32_t** pending, vxBitmap** bitmaps,
                       vxMask** masks, vxAlphaChannel** alphas, int frame_count, int transparent_colour,
                       vxSprite** links, vxSprite** out_record = nullptr);
// Flags: vxFindFlags (FINDF_MODIFY refuses a locked sprite with 1314).
// 1041 for a handle, 1219 for a number that names no sprite.
vxErrorCode find_sprite(vxObjectId id, vxSprite** out, int flags);
// The instance of the identifier in current_bgpic: 1325 (handle) or 1220.
vxErrorCode find_sprite_instance(vxObjectId sprite_id, vxSpriteInstance** out);
// The sprite's size and number of frames (any output may be none).
void sprite_dimensions(vxSprite* sprite, int* out_width, int* out_height, int* out_frame_count);
// The planes of frame (0-based) through the links of a linked sprite; an
// index beyond the frames leaves the outputs as they are (each may be none).
void get_sprite_frame(vxSprite* sprite, int frame, vxBitmap** out_bitmap, vxMask** out_mask,
                      vxAlphaChannel** out_alpha);
// Shows, moves or re-frames the sprite in current_bgpic at x, y (position
// constants allowed) with frame (1-based; 0: the next one, or 1 for a new
// instance), refreshing the smallest area: 1041, 1219, 1094 or 1000.
vxErrorCode update_sprite_instance(vxObjectId id, int x, int y, int frame);
// Takes the instance out of the picture's list and frees it, refreshing its
// rectangle when refresh is set and a display shows the picture.
void remove_sprite_instance(vxBGPic* bgpic, vxSpriteInstance* instance, int refresh);
// Unlinks and frees the sprite, takes its instances off every picture and
// frees the linked sprites built on it the same way: 1041 or 1219 when it is
// not in the list.
vxErrorCode remove_sprite_record(vxObjectId id, vxSprite* sprite);
// Clears a sprite number before a creator reuses it: 1314 for a locked
// sprite; with report 0 every other error is dropped.
vxErrorCode free_sprite(vxObjectId id, int report);
void destroy_sprite(vxSprite* sprite);
// 1 when a linked sprite plays the sprite's frames.
int is_sprite_link_source(const vxSprite* sprite);
// Frees every instance of the picture without refreshing anything.
void free_sprite_instances(vxBGPic* bgpic);
// The frames kept raw during the preloads made into bitmaps and masks.
vxErrorCode realize_pending_sprites();
int count_sprites();
int count_sprite_instances(vxBGPic* bgpic);
void free_all_sprites();
