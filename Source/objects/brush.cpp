// Brush records: creation, look-up, copies, freeing or detaching, collection
// of detached records and realisation of pictures kept raw during preloads.
#include "objects/brush.h"

#include "core/errors.h"
#include "core/mem.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/object_rules.h"

// Brush records live in one singly linked list headed by brush_list, and a record owns its planes:
// raw pixels, bitmap, mask and alpha channel. Creation and copying end in add_brush, which appends
// a record around planes that are already built. Look-up, freeing and collection go to the shared
// object rules, which get the list, the type BRUSH and a callback for copying or destroying. A
// change has to pass the active-target test before the look-up. Pictures that were kept raw become
// bitmaps later, in realize_pending_brushes.
vxBrush* brush_list = nullptr;

namespace {

// Does not unlink the record, so the list must no longer lead to it. The planes go first because
// their pointers are stored in the record.
void destroy_brush(vxBrush* b) {
  free_brush_planes(b);
  mem_free(b);
}

}  // namespace

void free_brush_planes(vxBrush* b) {
  mem_free(b->pendingPixels);
  if (b->bitmap) bitmap_free(b->bitmap);
  mask_free(b->mask);
  alpha_free(b->alpha);
  b->pendingPixels = nullptr;
  b->bitmap = nullptr;
  b->mask = nullptr;
  b->alpha = nullptr;
}

int is_active_brush(vxObjectId id) { return is_selected_output(BRUSH, id); }

vxErrorCode find_brush(vxObjectId id, vxBrush** out, int flags) {
  return find_object(brush_list, id, flags, BRUSH, ERR_BRUSH_NOT_FOUND, copy_brush_for_layers, out);
}

vxErrorCode find_brush_for_change(vxObjectId id, vxBrush** out) {
  *out = nullptr;
  // Tested before the look-up, so an active brush is refused before copy-on-write can start.
  if (is_active_brush(id)) return ERR_MODIFY_ACTIVE_BRUSH;
  return find_brush(id, out, FINDF_MODIFY);
}

vxErrorCode add_brush(vxNewObjectId* new_id, int width, int height, uint32_t* pending, vxBitmap* bitmap,
                      int transparent_colour, vxMask* mask, vxAlphaChannel* alpha, vxBrush** out_record) {
  auto* b = static_cast<vxBrush*>(mem_alloc(sizeof(vxBrush), 1));
  if (!b) return ERR_OUT_OF_MEMORY;
  // From here the record owns the planes. When the allocation above fails, nothing was taken over
  // and the caller still has to free them.
  b->pendingPixels = pending;
  b->bitmap = bitmap;
  b->mask = mask;
  b->alpha = alpha;
  b->width = width;
  b->height = height;
  b->transparentColor = transparent_colour;
  object_assign_id(b, new_id);
  object_list_append(&brush_list, b);
  if (out_record) *out_record = b;
  return 0;
}

vxErrorCode free_brush(vxObjectId id, int report) {
  if (is_active_brush(id)) return ERR_MODIFY_ACTIVE_BRUSH;
  return free_object(&brush_list, id, report, BRUSH, ERR_BRUSH_NOT_FOUND, destroy_brush);
}

vxErrorCode duplicate_brush(vxBrush* s, vxNewObjectId* new_id, vxBrush** out_record) {
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  if (s->bitmap) {
    vxErrorCode rc = bitmap_copy_region(s->bitmap, s->mask, s->alpha, 0, 0, s->width, s->height, &bitmap,
                                        s->mask ? &mask : nullptr, s->alpha ? &alpha : nullptr);
    if (rc) return rc;
  }
  uint32_t* pending = nullptr;
  if (s->pendingPixels) {
    // Widened before multiplying: 50000 by 50000 is 2,500,000,000 pixels, more than an int can
    // hold.
    size_t n = size_t(s->width) * size_t(s->height);
    pending = static_cast<uint32_t*>(mem_alloc(n * 4, 0));
    if (!pending) return ERR_OUT_OF_MEMORY;
    for (size_t i = 0; i < n; ++i) pending[i] = s->pendingPixels[i];
  }
  vxErrorCode rc =
      add_brush(new_id, s->width, s->height, pending, bitmap, s->transparentColor, mask, alpha, out_record);
  // A failed add_brush has taken nothing over, so the fresh copies are released here.
  if (rc) {
    mem_free(pending);
    if (bitmap) bitmap_free(bitmap);
    mask_free(mask);
    alpha_free(alpha);
  }
  return rc;
}

vxErrorCode copy_brush_for_layers(void* record, vxNewObjectId new_id, void** out_copy_handle) {
  vxBrush* copy = nullptr;
  vxErrorCode rc = duplicate_brush(static_cast<vxBrush*>(record), &new_id, &copy);
  if (rc) return rc;
  *out_copy_handle = copy;
  return 0;
}

vxErrorCode realize_pending_brushes() {
  for (vxBrush* b = brush_list; b; b = b->next) {
    if (!b->pendingPixels) continue;
    vxBitmap* bitmap = nullptr;
    vxMask* mask = nullptr;
    vxErrorCode rc = bitmap_from_argb(b->pendingPixels, b->transparentColor, b->width, b->height, &bitmap, &mask);
    // Stops at the first failure. Brushes before this one are converted, while this one and the
    // later ones keep their raw pixels, so another call can continue.
    if (rc) return rc;
    mem_free(b->pendingPixels);
    b->pendingPixels = nullptr;
    b->bitmap = bitmap;
    b->mask = mask;
  }
  return 0;
}

void collect_detached_brushes() { collect_detached_objects(&brush_list, BRUSH, destroy_brush); }

void free_all_brushes() {
  vxBrush* b = brush_list;
  // The head is cleared first, so brush_list does not lead to records that are being freed.
  brush_list = nullptr;
  ++g_object_list_epoch;
  while (b) {
    // Read before the record is destroyed, because the link is part of the freed memory.
    vxBrush* next = b->next;
    destroy_brush(b);
    b = next;
  }
}

int count_brushes() { return count_objects(brush_list); }
