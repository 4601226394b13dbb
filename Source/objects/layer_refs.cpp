// Layers that refer to objects: the scans over every layer of every
// background picture that tell whether an object is shown, give its layers a
// private copy before it changes, re-point them when it is detached, and
// drop a freed clip region; and the insertion of a layer that shows a brush,
// a brush part or a part of a background picture.
#include "objects/layer_refs.h"

#include <algorithm>

#include "core/errors.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "objects/bgpic.h"
#include "objects/picture_drawer.h"
#include "objects/plane_set.h"
#include "objects/sprite.h"
#include "objects/sprite_index.h"

namespace {

// A layer shows an object of that kind: the same type (a brush also through
// its parts) and the same {id, handle}.
bool shows(const vxLayer* l, int kind, vxObjectId object) {
  bool same_kind = l->type == kind || (kind == BRUSH && l->type == BRUSHPART);
  return same_kind && l->source.id == object.id && l->source.handle == object.handle;
}

bool uses_clip(const vxLayer* l, const void* region) { return region && l->content && l->content->clip == region; }

// Calls fn on every layer of every BGPic until it returns true.
template <typename Fn>
bool any_layer(Fn fn) {
  for (vxBGPic* b = bgpic_list; b; b = b->next)
    for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l))
      if (fn(l)) return true;
  return false;
}

}  // namespace

int is_object_used_by_layers(int kind, vxObjectId object) {
  if (kind == CLIPREGION) return any_layer([&](vxLayer* l) { return uses_clip(l, object.handle); }) ? 1 : 0;
  return any_layer([&](vxLayer* l) { return shows(l, kind, object); }) ? 1 : 0;
}

int retarget_object_layers(int kind, vxObjectId object, void* new_handle) {
  if (kind == CLIPREGION) return any_layer([&](vxLayer* l) { return uses_clip(l, new_handle); }) ? 1 : 0;
  int found = 0;
  any_layer([&](vxLayer* l) {
    if (shows(l, kind, object)) {
      set_layer_source(l, {0, new_handle});
      found = 1;
    }
    return false;
  });
  return found;
}

vxErrorCode copy_on_write_for_layers(int kind, vxObjectId object, vxCopyForLayersFn copier, void* record,
                                     void** out_copy_handle) {
  if (kind == CLIPREGION || !any_layer([&](vxLayer* l) { return shows(l, kind, object); })) return 0;
  // Only kinds that no layer has come without a copier; a layer of such a
  // kind keeps showing the object as it is.
  if (!copier) return 0;
  void* copy = nullptr;
  if (vxErrorCode rc = copier(record, vxNewObjectId{0, 1}, &copy)) return rc;
  retarget_object_layers(kind, object, copy);
  if (out_copy_handle) *out_copy_handle = copy;
  return 0;
}

void forget_clip_region_in_layers(vxClipRegion* region) {
  if (!region) return;
  any_layer([&](vxLayer* l) {
    for (vxLayerParams* r : {l->content, l->transformed, l->display})
      if (r && r->clip == region) r->clip = nullptr;
    return false;
  });
}

void forget_clip_region_in_sprites(vxClipRegion* region) {
  if (!region) return;
  // Every picture's instances forget the region, so that none on another
  // display is left pointing at it; only the shown picture is refreshed.
  vxDisplay* d = current_display;
  vxBGPic* shown = d ? d->bgpic : nullptr;
  int64_t min_x = 10000, min_y = 10000, max_x = -10000, max_y = -10000;
  bool changed = false;
  for (vxBGPic* b = bgpic_list; b; b = b->next)
    for (vxSpriteInstance* s = b->sprites; s; s = s->next) {
      if (s->clip != region) continue;
      s->clip = nullptr;
      if (b != shown) continue;
      changed = true;
      min_x = std::min<int64_t>(min_x, s->x);
      min_y = std::min<int64_t>(min_y, s->y);
      max_x = std::max<int64_t>(max_x, int64_t(s->x) + s->width - 1);
      max_y = std::max<int64_t>(max_y, int64_t(s->y) + s->height - 1);
    }
  if (changed && max_x >= min_x && max_y >= min_y)
    refresh_area(int(min_x), int(min_y), int(max_x - min_x + 1), int(max_y - min_y + 1));
}

int rect_overlaps_sprites(vxBGPic* bgpic, int x, int y, int width, int height) {
  auto any = [](vxSpriteInstance*, void*) { return true; };
  return visit_sprite_instances(bgpic, x, y, width, height, any, nullptr) ? 1 : 0;
}

vxErrorCode insert_brush_layer(vxVMState* L, int type, vxObjectId id, int part_x, int part_y, int x, int y, int width,
                               int height, const vxTransform* transform, const vxLayerOptions* options,
                               vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int position, int flags) {
  auto* r = static_cast<vxBrushLayerParams*>(new_layer_params(type));
  if (!r) {
    free_plane(bitmap);
    free_plane(mask);
    free_plane(alpha);
    return ERR_OUT_OF_MEMORY;
  }
  r->requestedX = x;
  r->requestedY = y;
  r->untransformedWidth = width;
  r->untransformedHeight = height;
  r->partX = part_x;
  r->partY = part_y;
  return insert_layer(L, type, &id, x, y, width, height, transform, options, bitmap, mask, alpha, r, position, flags);
}

vxErrorCode insert_anim_layer(vxVMState* L, vxObjectId id, int x, int y, int width, int height,
                              const vxTransform* transform, const vxLayerOptions* options, vxBitmap* bitmap,
                              vxMask* mask, vxAlphaChannel* alpha, int frame, int frame_count, int delay, int position,
                              int flags) {
  auto* r = static_cast<vxAnimLayerParams*>(new_layer_params(ANIM));
  if (!r) {
    free_plane(bitmap);
    free_plane(mask);
    free_plane(alpha);
    return ERR_OUT_OF_MEMORY;
  }
  r->requestedX = x;
  r->requestedY = y;
  r->untransformedWidth = width;
  r->untransformedHeight = height;
  r->frame = frame;
  r->frameCount = frame_count;
  r->delay = delay;
  return insert_layer(L, ANIM, &id, x, y, width, height, transform, options, bitmap, mask, alpha, r, position, flags);
}
