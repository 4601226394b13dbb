// Sprite records and their on-screen instances: look-up, frames through
// links, showing and moving with the smallest refresh, removal that takes a
// freed sprite off every picture and frees the linked sprites built on it,
// realisation of frames kept raw during the preloads, counts and teardown.
#include "objects/sprite.h"

#include <algorithm>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/object_rules.h"
#include "objects/sprite_index.h"

// Sprite records sit in one singly linked list with a tail pointer, a count and a map keyed by
// number and handle, and adding, unlinking and teardown keep these in step. Showing a sprite looks
// up its record, then moves or appends an instance in current_bgpic, updates that picture's index
// and refreshes the old and new rectangles. Instances and linked sprites hold plain pointers to
// records, so removal first unlinks the record, then drops its instances and the linked sprites
// using it, and releases the frames last.
vxSprite* sprite_list = nullptr;

namespace {

// Sprites by identifier; while it is not valid (memory ran out) the list is
// walked, and the map is made again once there are enough sprites for it to
// matter.
constexpr int kMapThreshold = 32;
vxIdMap g_ids{};
bool g_ids_valid = true;
// Last record of sprite_list, null when the list is empty, so that appending needs no walk.
vxSprite* g_tail = nullptr;
int g_count = 0;

vxObjectId id_of(const vxSprite* s) { return {s->id, s->handle}; }

// The flag goes down first and comes back only after every record is in; a failed insertion leaves
// an empty map and a false flag, which sends lookup to the list.
bool rebuild_ids() {
  idmap_clear(&g_ids);
  g_ids_valid = false;
  for (vxSprite* s = sprite_list; s; s = s->next)
    if (!idmap_insert(&g_ids, id_of(s), s)) {
      idmap_clear(&g_ids);
      return false;
    }
  g_ids_valid = true;
  return true;
}

// Without a valid map, 31 sprites are walked, while from 32 on each look-up first tries to rebuild
// the map and walks only if that fails.
vxSprite* lookup(vxObjectId id) {
  if (g_ids_valid || (g_count >= kMapThreshold && rebuild_ids())) return static_cast<vxSprite*>(idmap_find(&g_ids, id));
  for (vxSprite* s = sprite_list; s; s = s->next)
    if (s->id == id.id && s->handle == id.handle) return s;
  return nullptr;
}

// Takes the record out of the list, tail, count and map without freeing it. The pointer is only
// compared until it is found, and false means it was not in the list.
bool unlink(vxSprite* sprite) {
  vxSprite* previous = nullptr;
  for (vxSprite* s = sprite_list; s; previous = s, s = s->next) {
    if (s != sprite) continue;
    (previous ? previous->next : sprite_list) = s->next;
    if (g_tail == s) g_tail = previous;
    --g_count;
    if (g_ids_valid) idmap_erase(&g_ids, id_of(s));
    ++g_object_list_epoch;
    return true;
  }
  return false;
}

// Looks at direct sources only; the links array must end with a null entry.
bool links_to(const vxSprite* linked, const vxSprite* source) {
  if (!linked->links) return false;
  for (vxSprite** l = linked->links; *l; ++l)
    if (*l == source) return true;
  return false;
}

// Shows a changed rectangle of a picture on the display that shows it, if
// any; a display whose output goes elsewhere gets its window redrawn from
// the picture directly, so that no selected brush receives it.
void refresh_picture_rect(vxBGPic* b, int64_t x, int64_t y, int64_t w, int64_t h) {
  if (w <= 0 || h <= 0) return;
  // Callers compute in 64 bits because a position near the int limits plus a size can overflow;
  // values are brought back into int range here.
  auto clamp = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  for (vxDisplay* d = display_list; d; d = d->next) {
    if (d->bgpic != b) continue;
    // The loop goes on after a match, since more than one display may show the same picture.
    if (d == current_display && d->outputMode == OUTPUT_DISPLAY) {
      refresh_area(clamp(x), clamp(y), clamp(w), clamp(h));
      continue;
    }
    if (!d->backBuffer) continue;
    // Clips to the picture with exclusive right and bottom edges: x = -10 with w = 30 becomes 0 to
    // 20, a width of 20.
    int64_t x2 = std::min<int64_t>(x + w, b->curWidth), y2 = std::min<int64_t>(y + h, b->curHeight);
    int64_t x1 = std::max<int64_t>(x, 0), y1 = std::max<int64_t>(y, 0);
    if (x2 <= x1 || y2 <= y1) continue;
    REDRAW(d, b, d->backBuffer, int(x1), int(y1), int(x2 - x1), int(y2 - y1), 0, 0);
    refresh_display_area(d->backBuffer, int(x1), int(y1), d, int(x1), int(y1), int(x2 - x1), int(y2 - y1),
                         display_is_autoscaled(d) ? 1 : 0);
  }
}

// Any of the four arrays may be missing. The pointers are cleared and frameCount stays, so a later
// call finds no entries to free.
void free_frames(vxSprite* s) {
  for (int i = 0; i < s->frameCount; ++i) {
    if (s->bitmaps && s->bitmaps[i]) bitmap_free(s->bitmaps[i]);
    if (s->masks) mask_free(s->masks[i]);
    if (s->alphas) alpha_free(s->alphas[i]);
    if (s->pendingPixels) mem_free(s->pendingPixels[i]);
  }
  mem_free(s->bitmaps);
  mem_free(s->masks);
  mem_free(s->alphas);
  mem_free(s->pendingPixels);
  s->bitmaps = nullptr;
  s->masks = nullptr;
  s->alphas = nullptr;
  s->pendingPixels = nullptr;
}

// Every picture that can hold instances: the list (detached records
// included) and the pictures displays own.
template <typename Fn>
void for_each_picture(Fn fn) {
  for (vxBGPic* b = bgpic_list; b; b = b->next) fn(b);
  for (vxDisplay* d = display_list; d; d = d->next) {
    // A listed picture was already visited by the first loop. An unlisted one shared by two
    // displays is passed to fn twice, so fn must tolerate a repeat.
    bool listed = false;
    for (vxBGPic* b = bgpic_list; b && !listed; b = b->next) listed = b == d->bgpic;
    if (d->bgpic && !listed) fn(d->bgpic);
  }
}

}  // namespace

// Ownership of the arrays passes only on success: when the record can't be allocated they are left
// untouched with the caller.
vxErrorCode add_sprite(vxNewObjectId* new_id, int width, int height, uint32_t** pending, vxBitmap** bitmaps,
                       vxMask** masks, vxAlphaChannel** alphas, int frame_count, int transparent_colour,
                       vxSprite** links, vxSprite** out_record) {
  // next, lockCount and detached are not assigned below, so the block has to start out zeroed.
  auto* s = static_cast<vxSprite*>(mem_alloc(sizeof(vxSprite), 1));
  if (!s) return ERR_OUT_OF_MEMORY;
  s->width = width;
  s->height = height;
  s->frameCount = frame_count;
  s->links = links;
  s->transparentColor = transparent_colour;
  s->bitmaps = bitmaps;
  s->masks = masks;
  s->alphas = alphas;
  s->pendingPixels = pending;
  // The map key is read from the record, so its id and handle must be settled before the
  // insertion.
  object_assign_id(s, new_id);
  // A map lacking one sprite would report it as not found, because lookup trusts a valid map; on
  // failure the whole map is therefore dropped.
  if (g_ids_valid && !idmap_insert(&g_ids, id_of(s), s)) {
    idmap_clear(&g_ids);
    g_ids_valid = false;
  }
  (g_tail ? g_tail->next : sprite_list) = s;
  g_tail = s;
  ++g_count;
  ++g_object_list_epoch;
  // Done after linking, as the rebuild reads the list and must meet the new record there.
  if (!g_ids_valid && g_count >= kMapThreshold) rebuild_ids();
  if (out_record) *out_record = s;
  return 0;
}

vxErrorCode find_sprite(vxObjectId id, vxSprite** out, int flags) {
  *out = nullptr;
  vxSprite* s = lookup(id);
  // A detached record counts as missing unless the caller passes FINDF_DETACHED; on every failure
  // the output stays null.
  if (!s || (s->detached && !(flags & FINDF_DETACHED))) return object_not_found(id, ERR_SPRITE_NOT_FOUND);
  // No layer shows a sprite, so there is never a copy to make for one.
  if ((flags & FINDF_MODIFY) && s->lockCount != 0) return ERR_OBJECT_LOCKED;
  *out = s;
  return 0;
}

vxErrorCode find_sprite_instance(vxObjectId id, vxSpriteInstance** out) {
  *out = sprite_index_find(current_bgpic, id);
  if (*out) return 0;
  // The error number is set only for sprites named by number; a handle gets its own error code.
  if (id.handle) return ERR_SPRITE_NOT_ON_SCREEN;
  set_error_number(id.id);
  return ERR_SPRITE_ID_NOT_ON_SCREEN;
}

void sprite_dimensions(vxSprite* s, int* w, int* h, int* frames) {
  if (w) *w = s ? s->width : 0;
  if (h) *h = s ? s->height : 0;
  if (frames) *frames = s ? s->frameCount : 0;
}

// A linked sprite is resolved by recursion into the source that holds the frame. An existing frame
// with no mask or alpha array yields null for that plane, unlike an index out of range.
void get_sprite_frame(vxSprite* s, int frame, vxBitmap** b, vxMask** m, vxAlphaChannel** a) {
  if (!s || frame < 0) return;
  if (s->links) {
    for (vxSprite** l = s->links; *l; ++l) {
      if (frame < (*l)->frameCount) {
        get_sprite_frame(*l, frame, b, m, a);
        return;
      }
      // With sources of 3 and 5 frames, frame 4 skips the first and becomes frame 1 of the second.
      frame -= (*l)->frameCount;
    }
    return;
  }
  if (frame >= s->frameCount) return;
  if (b) *b = s->bitmaps ? s->bitmaps[frame] : nullptr;
  if (m) *m = s->masks ? s->masks[frame] : nullptr;
  if (a) *a = s->alphas ? s->alphas[frame] : nullptr;
}

vxErrorCode update_sprite_instance(vxObjectId id, int x, int y, int frame) {
  vxSprite* s = nullptr;
  if (vxErrorCode rc = find_sprite(id, &s, 0)) return rc;
  // Frames are 1-based here, so frameCount itself is valid and 0 asks for the automatic choice.
  if (frame < 0 || frame > s->frameCount) return ERR_ANIM_FRAME_OUT_OF_RANGE;
  vxBGPic* b = current_bgpic;
  if (!b) return ERR_WRONG_USAGE;
  x = resolve_x_position(x, s->width, 0, 0);
  y = resolve_y_position(y, s->height, 0, 0);
  if (vxSpriteInstance* in = sprite_index_find(b, id)) {
    // Automatic stepping wraps: with 4 frames, 3 is followed by 4 and 4 by 1. The >= also catches
    // an instance whose frame lies beyond the count.
    int next = frame ? frame : (in->frame >= s->frameCount ? 1 : in->frame + 1);
    // A sprite scaled while its instance sat on a picture that was not
    // shown comes back at its new size.
    if (next == in->frame && x == in->x && y == in->y && in->width == s->width && in->height == s->height) return 0;
    // The old rectangle is saved before the fields are overwritten, since it has to be repainted
    // too.
    int64_t ox = in->x, oy = in->y, ow = in->width, oh = in->height;
    in->x = x;
    in->y = y;
    in->width = s->width;
    in->height = s->height;
    in->frame = next;
    // Called once the new position and size are stored: the index removes the instance by its
    // remembered cells and files it again from these fields.
    sprite_index_moved(b, in);
    int64_t nw = in->width, nh = in->height;
    // Overlapping rectangles are refreshed once as their bounding box, separate or merely touching
    // ones one by one. A 32-pixel-wide sprite moved right from 0 to 10 refreshes 0 to 42; moved to
    // 100, it refreshes two areas 32 wide.
    if (!(ox + ow <= x || x + nw <= ox || oy + oh <= y || y + nh <= oy)) {
      int64_t x1 = std::min<int64_t>(ox, x), y1 = std::min<int64_t>(oy, y);
      int64_t x2 = std::max(ox + ow, x + nw), y2 = std::max(oy + oh, y + nh);
      refresh_picture_rect(b, x1, y1, x2 - x1, y2 - y1);
    } else {
      refresh_picture_rect(b, ox, oy, ow, oh);
      refresh_picture_rect(b, x, y, nw, nh);
    }
    return 0;
  }
  auto* in = static_cast<vxSpriteInstance*>(mem_alloc(sizeof(vxSpriteInstance), 1));
  if (!in) return ERR_OUT_OF_MEMORY;
  in->id = id.id;
  in->handle = id.handle;
  in->x = x;
  in->y = y;
  in->width = s->width;
  in->height = s->height;
  in->frame = frame ? frame : 1;
  in->sprite = s;
  in->clip = b->clipRegion;
  // Appending at the end puts the new instance above the earlier ones.
  vxSpriteInstance** tail = &b->sprites;
  while (*tail) tail = &(*tail)->next;
  *tail = in;
  // The instance must already be linked, because a picture without an index gets one built from
  // its list.
  sprite_index_add(b, in);
  refresh_picture_rect(b, x, y, in->width, in->height);
  return 0;
}

void remove_sprite_instance(vxBGPic* b, vxSpriteInstance* in, int refresh) {
  for (vxSpriteInstance** p = &b->sprites; *p; p = &(*p)->next) {
    if (*p != in) continue;
    // The index finds its entries through the instance's id and cells, so this precedes the free.
    sprite_index_remove(b, in);
    *p = in->next;
    // Refreshed after unlinking, so the redraw no longer meets the instance, and before freeing,
    // as the rectangle is read from it.
    if (refresh) refresh_picture_rect(b, in->x, in->y, in->width, in->height);
    mem_free(in);
    return;
  }
}

// Does not check lockCount; free_sprite does so before calling. The record is gone after a
// successful return.
vxErrorCode remove_sprite_record(vxObjectId id, vxSprite* sprite) {
  if (!sprite || !unlink(sprite)) return object_not_found(id, ERR_SPRITE_NOT_FOUND);
  // Instances on every picture go, not only on the shown one: a picture of
  // another display, or one shown later, must not draw a freed sprite.
  for_each_picture([&](vxBGPic* b) {
    for (vxSpriteInstance* in = b->sprites; in;) {
      // Read ahead because the removal frees the instance.
      vxSpriteInstance* next = in->next;
      if (in->sprite == sprite) remove_sprite_instance(b, in, 1);
      in = next;
    }
  });
  if (!sprite->links) {
    // The recursive call frees s, so the scan restarts from the head instead of following s->next,
    // until no linked sprite uses this one.
    for (bool again = true; again;) {
      again = false;
      for (vxSprite* s = sprite_list; s; s = s->next)
        if (links_to(s, sprite)) {
          remove_sprite_record(id_of(s), s);
          again = true;
          break;
        }
    }
  }
  // Left until last: refreshes during the removals above may still draw remaining instances that
  // point at these frames.
  destroy_sprite(sprite);
  mem_free(sprite);
  return 0;
}

// A locked sprite is reported even when report is 0, since its number can't be reused yet.
vxErrorCode free_sprite(vxObjectId id, int report) {
  vxSprite* s = nullptr;
  vxErrorCode rc = find_sprite(id, &s, 0);
  if (!rc && s->lockCount != 0) return ERR_OBJECT_LOCKED;
  if (!rc) rc = remove_sprite_record(id, s);
  return report ? rc : 0;
}

// A linked sprite owns only its links array, not the sources' frames. The record itself is left to
// the caller.
void destroy_sprite(vxSprite* s) {
  if (s->links) {
    mem_free(s->links);
    s->links = nullptr;
    return;
  }
  free_frames(s);
}

int is_sprite_link_source(const vxSprite* sprite) {
  for (vxSprite* s = sprite_list; s; s = s->next)
    if (links_to(s, sprite)) return 1;
  return 0;
}

void free_sprite_instances(vxBGPic* b) {
  if (!b) return;
  for (vxSpriteInstance* in = b->sprites; in;) {
    vxSpriteInstance* next = in->next;
    mem_free(in);
    in = next;
  }
  b->sprites = nullptr;
  // The index holds pointers to the freed instances, so it goes with them.
  sprite_index_free(b);
}

// Stops at the first failure. Converted frames have a null raw entry and are skipped, so another
// call resumes with the frame that failed.
vxErrorCode realize_pending_sprites() {
  for (vxSprite* s = sprite_list; s; s = s->next) {
    if (s->links || !s->pendingPixels) continue;
    for (int i = 0; i < s->frameCount; ++i) {
      if (!s->pendingPixels[i]) continue;
      vxBitmap* bitmap = nullptr;
      vxMask* mask = nullptr;
      int key = s->transparentColor;
      if (vxErrorCode rc = bitmap_from_argb(s->pendingPixels[i], key, s->width, s->height, &bitmap, &mask)) return rc;
      if (s->bitmaps[i]) bitmap_free(s->bitmaps[i]);
      s->bitmaps[i] = bitmap;
      // Without a transparent colour (-1) any mask the frame already has is kept.
      if (key != -1) {
        mask_free(s->masks[i]);
        s->masks[i] = mask;
      }
      // Raw pixels are released only once their bitmap is stored, so a failed conversion keeps
      // them.
      mem_free(s->pendingPixels[i]);
      s->pendingPixels[i] = nullptr;
    }
  }
  return 0;
}

int count_sprites() { return g_count; }

int count_sprite_instances(vxBGPic* b) {
  int n = 0;
  for (vxSpriteInstance* in = b ? b->sprites : nullptr; in; in = in->next) ++n;
  return n;
}

// Instances go first, while their sprites still exist. Everything is freed, so no search for
// linked sprites is needed, and the emptied map is valid again because it matches the empty list.
void free_all_sprites() {
  for_each_picture([](vxBGPic* b) { free_sprite_instances(b); });
  vxSprite* s = sprite_list;
  sprite_list = g_tail = nullptr;
  g_count = 0;
  idmap_clear(&g_ids);
  g_ids_valid = true;
  ++g_object_list_epoch;
  while (s) {
    vxSprite* next = s->next;
    destroy_sprite(s);
    mem_free(s);
    s = next;
  }
}
