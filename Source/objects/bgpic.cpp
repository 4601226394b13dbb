// Background picture records: creation, look-up with copy-on-write,
// duplication, freeing or detaching, collection of detached records,
// realisation of pictures kept raw during the preloads, and counts.
#include "objects/bgpic.h"

#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "gfx/bitmap.h"
#include "objects/layer_refs.h"
#include "objects/plane_set.h"
#include "objects/sprite.h"

// Keeps background pictures in one linked list; a record has an original, a scaled and a current
// set of planes, which may share pointers. add_bgpic appends a record and find_bgpic looks it up,
// running copy-on-write for layers when the caller means to modify it. free_bgpic destroys a
// record that no display or layer uses and otherwise detaches it, so that collect_detached_bgpics
// can destroy it later. Removing a single record means unlinking it, calling destroy_bgpic and
// then freeing the record itself, in that order.
vxBGPic* bgpic_list = nullptr;
vxBGPic* current_bgpic = nullptr;

namespace {

// Nonzero while a collection or the final teardown runs; collect_detached_bgpics returns at once
// then.
int g_collecting = 0;

vxObjectId id_of(const vxBGPic* b) { return {b->id, b->handle}; }

bool shown_by_display(const vxBGPic* b) {
  for (vxDisplay* d = display_list; d; d = d->next)
    if (d->bgpic == b) return true;
  return false;
}

bool used_by_layers(const vxBGPic* b) { return is_object_used_by_layers(BGPICPART, id_of(b)) != 0; }

void unlink_bgpic(vxBGPic* b) {
  // Walks the links rather than the records, so removing the head needs no special case. A record
  // that is not in the list changes nothing.
  for (vxBGPic** p = &bgpic_list; *p; p = &(*p)->next)
    if (*p == b) {
      *p = b->next;
      return;
    }
}

void append(vxBGPic* b) {
  // Adding at the tail keeps the list in creation order. b->next must already be null, or the list
  // would run on into other records.
  vxBGPic** tail = &bgpic_list;
  while (*tail) tail = &(*tail)->next;
  *tail = b;
}

vxBitmap* copy_bitmap(vxBitmap* src) {
  if (!src) return nullptr;
  vxBitmap* b = bitmap_new(src->width, src->height);
  if (b) BLTBITMAP(src, 0, 0, b, 0, 0, src->width, src->height);
  return b;
}

vxMask* copy_mask(vxMask* src) {
  if (!src) return nullptr;
  vxMask* m = mask_new(nullptr, src->width, src->height, 0);
  // One block copy for all rows, which needs both masks to have the same row size.
  if (m) std::memcpy(m->data, src->data, size_t(src->bytes_per_row) * size_t(src->height));
  return m;
}

vxAlphaChannel* copy_alpha(vxAlphaChannel* src) {
  if (!src) return nullptr;
  vxAlphaChannel* a = alpha_new(src->width, src->height, 0);
  // Alpha is one byte per pixel and is copied row by row, each side stepping by its own row size.
  // At width 5, five bytes of each row are copied and any padding is left alone.
  if (a)
    for (int y = 0; y < src->height; ++y)
      std::memcpy(a->data + size_t(y) * a->bytes_per_row, src->data + size_t(y) * src->bytes_per_row,
                  size_t(src->width));
  return a;
}

// Copies a set; every plane the source has must be copied.
bool copy_set(vxBitmap* b, vxMask* m, vxAlphaChannel* a, vxPlaneSet* out) {
  out->bitmap = copy_bitmap(b);
  out->mask = copy_mask(m);
  out->alpha = copy_alpha(a);
  // A null source plane is no failure; only a plane that exists and got no copy is. The partial
  // set is then freed, so the caller gets all planes or none.
  if ((b && !out->bitmap) || (m && !out->mask) || (a && !out->alpha)) {
    out->free_all();
    return false;
  }
  return true;
}

// The callback find_bgpic hands to copy_on_write_for_layers. It makes a normal duplicate first and
// then turns it into a detached record.
vxErrorCode copier(void* record, vxNewObjectId new_id, void** out_copy_handle) {
  vxBGPic* copy = nullptr;
  vxErrorCode rc = duplicate_bgpic(static_cast<vxBGPic*>(record), &new_id, &copy);
  if (rc) return rc;
  // The copy is keyed by its own address with number 0, so ordinary look-ups skip it and the
  // collector may free it once no layer or display uses it.
  copy->detached = 1;
  copy->id = 0;
  copy->handle = copy;
  *out_copy_handle = copy;
  return 0;
}

// The sharing rule for one plane: original always, scaled when it differs
// from the original, current when it differs from both.
template <typename T>
void free_shared(T* orig, T* scaled, T* cur) {
  // With original A, scaled A and current B, A is freed once and B once; with A, B, B the last
  // test keeps B from being freed twice.
  free_plane(orig);
  if (scaled != orig) free_plane(scaled);
  if (cur != orig && cur != scaled) free_plane(cur);
}

}  // namespace

// Frees just the current planes that neither other set shares, then clears all three pointers. The
// current sizes stay as they were.
void free_bgpic_current_set(vxBGPic* b) {
  if (b->curBitmap != b->origBitmap && b->curBitmap != b->scaledBitmap) free_plane(b->curBitmap);
  if (b->curMask != b->origMask && b->curMask != b->scaledMask) free_plane(b->curMask);
  if (b->curAlpha != b->origAlpha && b->curAlpha != b->scaledAlpha) free_plane(b->curAlpha);
  b->curBitmap = nullptr;
  b->curMask = nullptr;
  b->curAlpha = nullptr;
}

// On success the record owns the raw pixels, planes and palette, and destroy_bgpic frees them. On
// failure they still belong to the caller.
vxErrorCode add_bgpic(vxNewObjectId* new_id, int width, int height, uint32_t* raw_argb, vxBitmap* bitmap, vxMask* mask,
                      int transparent_colour, vxAlphaChannel* alpha, uint32_t* palette, vxBGPic** out_record) {
  auto* b = static_cast<vxBGPic*>(mem_alloc(sizeof(vxBGPic), 1));
  if (!b) return ERR_OUT_OF_MEMORY;
  list_init(&b->layers);
  b->pendingPixels = raw_argb;
  // All three sets start out as the same planes; pointer equality is what later marks a set as
  // shared.
  b->curBitmap = b->scaledBitmap = b->origBitmap = bitmap;
  b->curMask = b->scaledMask = b->origMask = mask;
  b->curAlpha = b->scaledAlpha = b->origAlpha = alpha;
  b->curWidth = b->scaledWidth = b->origWidth = width;
  b->curHeight = b->scaledHeight = b->origHeight = height;
  b->transparentColor = transparent_colour;
  b->palette = palette;
  if (new_id && new_id->isAuto) {
    b->handle = b;
  } else if (new_id) {
    b->id = new_id->id;
  }
  append(b);
  if (out_record) *out_record = b;
  return 0;
}

vxErrorCode find_bgpic(vxObjectId id, vxBGPic** out, int flags) {
  *out = nullptr;
  vxBGPic* found = nullptr;
  // Both parts of the id must match, so a record made with an automatic id is found by its handle
  // and a numbered one by its number.
  for (vxBGPic* b = bgpic_list; b; b = b->next)
    if (b->handle == id.handle && b->id == id.id && (!b->detached || (flags & FINDF_DETACHED))) {
      found = b;
      break;
    }
  if (!found) {
    if (id.handle) return ERR_OBJECT_NOT_FOUND;
    set_error_number(id.id);
    return ERR_BGPIC_NOT_FOUND;
  }
  if (flags & FINDF_MODIFY) {
    // Tested before the copy-on-write, so a locked picture is refused without a copy being made.
    if (found->lockCount != 0) return ERR_OBJECT_LOCKED;
    if (!(flags & FINDF_NOCOPY)) {
      // Layers that show the picture keep the unchanged look through a copy.
      void* copy = nullptr;
      vxErrorCode rc = copy_on_write_for_layers(BGPICPART, id_of(found), copier, found, &copy);
      if (rc) return rc;
    }
  }
  *out = found;
  return 0;
}

// Copies size, transparent colour, palette and planes, but not layers, buttons, sprites, selection
// or lock count. Any failure is reported as out of memory, with everything copied so far freed.
vxErrorCode duplicate_bgpic(vxBGPic* s, vxNewObjectId* new_id, vxBGPic** out_record) {
  uint32_t* palette = nullptr;
  if (s->palette) {
    palette = static_cast<uint32_t*>(mem_alloc(256 * sizeof(uint32_t), 0));
    if (!palette) return ERR_OUT_OF_MEMORY;
    std::memcpy(palette, s->palette, 256 * sizeof(uint32_t));
  }
  vxPlaneSet orig, scaled, cur;
  // The bitmap pointers alone decide whether a set is separate; its mask and alpha follow that
  // decision.
  bool has_scaled = s->scaledBitmap != s->origBitmap;
  bool has_cur = s->curBitmap != s->origBitmap && s->curBitmap != s->scaledBitmap;
  bool ok = copy_set(s->origBitmap, s->origMask, s->origAlpha, &orig) &&
            (!has_scaled || copy_set(s->scaledBitmap, s->scaledMask, s->scaledAlpha, &scaled)) &&
            (!has_cur || copy_set(s->curBitmap, s->curMask, s->curAlpha, &cur));
  vxBGPic* copy = nullptr;
  // add_bgpic points all three sets at the copied original; the separate sets are put in place
  // afterwards.
  if (ok && add_bgpic(new_id, s->origWidth, s->origHeight, nullptr, orig.bitmap, orig.mask, s->transparentColor,
                      orig.alpha, palette, &copy) != 0)
    ok = false;
  if (!ok) {
    orig.free_all();
    scaled.free_all();
    cur.free_all();
    mem_free(palette);
    return ERR_OUT_OF_MEMORY;
  }
  if (has_scaled) {
    copy->scaledBitmap = scaled.bitmap;
    copy->scaledMask = scaled.mask;
    copy->scaledAlpha = scaled.alpha;
    copy->scaledWidth = s->scaledWidth;
    copy->scaledHeight = s->scaledHeight;
  }
  if (has_cur) {
    copy->curBitmap = cur.bitmap;
    copy->curMask = cur.mask;
    copy->curAlpha = cur.alpha;
    copy->curWidth = s->curWidth;
    copy->curHeight = s->curHeight;
  } else if (has_scaled) {
    copy->curBitmap = copy->scaledBitmap;
    copy->curMask = copy->scaledMask;
    copy->curAlpha = copy->scaledAlpha;
    copy->curWidth = copy->scaledWidth;
    copy->curHeight = copy->scaledHeight;
  }
  if (out_record) *out_record = copy;
  return 0;
}

vxErrorCode free_bgpic(vxObjectId id, int script_call) {
  vxDisplay* d = current_display;
  if (d && current_bgpic) {
    // A picture cannot be freed while it is the output target, either directly or as the object
    // whose bitmap, mask or alpha is being drawn to.
    bool selected = (d->outputMode == OUTPUT_BGPIC && current_bgpic->id == id.id && current_bgpic->handle == id.handle);
    if (!selected &&
        (d->outputMode == OUTPUT_OFFSCREEN || d->outputMode == OUTPUT_MASK || d->outputMode == OUTPUT_ALPHA) &&
        current_bgpic->selType == BGPIC) {
      auto* sel = static_cast<vxBGPic*>(current_bgpic->selObject);
      selected = sel && sel->id == id.id && sel->handle == id.handle;
    }
    if (selected) return ERR_MODIFY_SELECTED_BGPIC;
  }
  vxBGPic* b = nullptr;
  // No copy-on-write is needed here, because a picture still in use by layers is detached with its
  // planes intact.
  vxErrorCode rc = find_bgpic(id, &b, FINDF_MODIFY | FINDF_NOCOPY);
  // Internal callers get success for a missing picture, but a locked one is reported to everyone.
  if (rc) return script_call || rc == ERR_OBJECT_LOCKED ? rc : 0;
  if (shown_by_display(b) || used_by_layers(b)) {
    // Must run before the id changes, since the layers are looked up by the old id. Afterwards the
    // number is free for a new picture.
    retarget_object_layers(BGPICPART, id_of(b), b);
    b->id = 0;
    b->handle = b;
    b->detached = 1;
    return 0;
  }
  // Unlinked first, because freeing its layers may start a collection that walks the list.
  unlink_bgpic(b);
  destroy_bgpic(b, 1);
  mem_free(b);
  return 0;
}

// Frees what the record owns, but neither unlinks it nor frees the record; the callers do both.
void destroy_bgpic(vxBGPic* b, int remove_buttons) {
  if (!b) return;
  free_all_layers(nullptr, b, 0, remove_buttons);
  mem_free(b->pendingPixels);
  b->pendingPixels = nullptr;
  free_shared(b->origBitmap, b->scaledBitmap, b->curBitmap);
  free_shared(b->origMask, b->scaledMask, b->curMask);
  free_shared(b->origAlpha, b->scaledAlpha, b->curAlpha);
  b->origBitmap = b->scaledBitmap = b->curBitmap = nullptr;
  b->origMask = b->scaledMask = b->curMask = nullptr;
  b->origAlpha = b->scaledAlpha = b->curAlpha = nullptr;
  mem_free(b->palette);
  b->palette = nullptr;
  free_bgpic_buttons(b);
  free_sprite_instances(b);
  if (current_bgpic == b) current_bgpic = nullptr;
}

void collect_detached_bgpics() {
  // Destroying a record frees its layers, which may collect again: the
  // nested call returns at once, and this walk starts over after each free,
  // so no saved successor can be freed behind its back.
  if (g_collecting) return;
  g_collecting = 1;
  for (bool again = true; again;) {
    again = false;
    for (vxBGPic* b = bgpic_list; b; b = b->next) {
      if (!b->detached || shown_by_display(b) || used_by_layers(b)) continue;
      unlink_bgpic(b);
      destroy_bgpic(b, 1);
      mem_free(b);
      again = true;
      break;
    }
  }
  g_collecting = 0;
}

// An error stops the walk: pictures already converted stay so, while the failing one and those
// after it keep their raw pixels for another call.
vxErrorCode realize_pending_bgpics() {
  for (vxBGPic* b = bgpic_list; b; b = b->next) {
    if (!b->pendingPixels) continue;
    vxBitmap* bitmap = nullptr;
    vxMask* mask = nullptr;
    vxErrorCode rc =
        bitmap_from_argb(b->pendingPixels, b->transparentColor, b->origWidth, b->origHeight, &bitmap, &mask);
    if (rc) return rc;
    mem_free(b->pendingPixels);
    b->pendingPixels = nullptr;
    b->curBitmap = b->scaledBitmap = b->origBitmap = bitmap;
    b->curMask = b->scaledMask = b->origMask = mask;
    b->curAlpha = b->scaledAlpha = b->origAlpha;
    b->scaledWidth = b->origWidth;
    b->scaledHeight = b->origHeight;
    b->selType = 0;
    b->selFrame = 0;
    b->selObject = nullptr;
  }
  return 0;
}

// Detached records are counted too.
int count_bgpics() {
  int n = 0;
  for (vxBGPic* b = bgpic_list; b; b = b->next) ++n;
  return n;
}

int count_layers_all_bgpics() {
  int n = 0;
  for (vxBGPic* b = bgpic_list; b; b = b->next) n += count_layers(b);
  return n;
}

void free_all_bgpics() {
  // The whole list is taken first, so that nothing the teardown calls can
  // walk into records that are being freed.
  vxBGPic* b = bgpic_list;
  bgpic_list = nullptr;
  // Keeps collections triggered by the teardown from starting.
  ++g_collecting;
  while (b) {
    vxBGPic* next = b->next;
    destroy_bgpic(b, 0);
    mem_free(b);
    b = next;
  }
  --g_collecting;
  current_bgpic = nullptr;
}
