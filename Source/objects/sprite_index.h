// The look-up structures of sprites: records and on-screen instances found by
// identifier in constant time, and each background picture's instances
// filed by the cells of its picture, so that showing or moving one of a
// thousand sprites redraws only the few instances near it. Both are caches
// of the lists: a structure that cannot get memory is dropped and the lists
// are walked instead, so nothing the script sees depends on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"

struct vxBGPic;
struct vxSpriteInstance;

// Pointers by {id, handle}, open addressing with linear probing; a value of
// none marks a free slot.
struct vxIdMap {
  struct Slot {
    int id;
    void* handle;
    void* value;
  };
  Slot* slots;
  uint32_t capacity;  // a power of two, or 0
  uint32_t count;
};

void* idmap_find(const vxIdMap* map, vxObjectId key);
// false when memory ran out (the map is then as before).
bool idmap_insert(vxIdMap* map, vxObjectId key, void* value);
void idmap_erase(vxIdMap* map, vxObjectId key);
void idmap_clear(vxIdMap* map);

// A background picture's instances by identifier and by cell. The instance
// list stays the one record of what is shown and of the drawing order; the
// index is made when the first instance appears and freed with the list.
struct vxSpriteIndex;

// Files a new instance (appended to the list by the caller) and gives it its
// place in the drawing order.
void sprite_index_add(vxBGPic* bgpic, vxSpriteInstance* instance);
// Takes an instance (about to leave the list) out of the index.
void sprite_index_remove(vxBGPic* bgpic, vxSpriteInstance* instance);
// Files an instance again after its rectangle changed.
void sprite_index_moved(vxBGPic* bgpic, vxSpriteInstance* instance);
// The instance of the identifier, none when the picture has none.
vxSpriteInstance* sprite_index_find(vxBGPic* bgpic, vxObjectId id);
void sprite_index_free(vxBGPic* bgpic);

// Calls fn for every instance whose rectangle shares a pixel with the
// width x height rectangle at x, y, in list order (the drawing order); ends
// at the first call that answers true, and answers true then.
using vxSpriteVisitFn = bool (*)(vxSpriteInstance* instance, void* context);
bool visit_sprite_instances(vxBGPic* bgpic, int x, int y, int width, int height, vxSpriteVisitFn fn, void* context);
