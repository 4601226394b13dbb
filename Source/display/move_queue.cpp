// Move queues: a script collects layer changes (moving brushes, text
// objects and layers; hiding, inserting and removing them; showing the next
// frame of an anim; undoing a drawing) and carries them out at once, with
// one refresh of the merged rectangles that changed.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "display/async_draw.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_commands.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "display/transform.h"
#include "objects/anim_frames.h"
#include "objects/bgpic.h"
#include "objects/picture_drawer.h"
#include "objects/plane_set.h"

vxMoveQueue* move_queues = nullptr;

namespace {

bool inside_bgpic(int64_t x, int64_t y, int64_t w, int64_t h) {
  const vxBGPic* b = current_bgpic;
  return b && x + w > 0 && x < b->curWidth && y + h > 0 && y < b->curHeight;
}

int clamp32(int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The entry's damage becomes the layer's rectangle as displayed, when that
// reaches into the picture.
void damage_of_layer(vxMoveEntry& e, const vxLayer* l) {
  const vxLayerParams* r = l ? l->display : nullptr;
  if (!r || !inside_bgpic(r->x, r->y, r->width, r->height)) return;
  e.hasDamage = 1;
  e.x1 = r->x;
  e.y1 = r->y;
  e.x2 = clamp32(int64_t(r->x) + r->width - 1);
  e.y2 = clamp32(int64_t(r->y) + r->height - 1);
}

// Moves the layer to the entry's position and shows it (or, with
// take_visibility, shows or hides it as the entry's extra says); the damage
// spans where it was and where it is.
void apply_move_entry(vxVMState*, vxLayer* layer, vxMoveQueue* q, int i, int take_visibility) {
  vxMoveEntry& e = q->entries[i];
  const vxLayerParams* r = layer->display;
  const int64_t old_x = r->x, old_y = r->y;
  const vxLayerParams* c = layer->content;
  int x = resolve_x_position(e.x, c->untransformedWidth, 0, layer->anchorX);
  int y = resolve_y_position(e.y, c->untransformedHeight, 0, layer->anchorY);
  move_layer(layer, nullptr, x, y, 1, nullptr);
  if (take_visibility) {
    if (e.extra == 0) layer->hidden = 0;
    else if (e.extra == 1) layer->hidden = 1;
  } else {
    layer->hidden = 0;
  }
  r = layer->display;
  if (inside_bgpic(r->x, r->y, r->width, r->height) && !layer->hidden) {
    e.hasDamage = 1;
    e.x1 = clamp32(std::min<int64_t>(old_x, r->x));
    e.y1 = clamp32(std::min<int64_t>(old_y, r->y));
    e.x2 = clamp32(std::max<int64_t>(old_x, r->x) + r->width - 1);
    e.y2 = clamp32(std::max<int64_t>(old_y, r->y) + r->height - 1);
  } else if (inside_bgpic(old_x, old_y, r->width, r->height)) {
    e.hasDamage = 1;
    e.x1 = clamp32(old_x);
    e.y1 = clamp32(old_y);
    e.x2 = clamp32(old_x + r->width - 1);
    e.y2 = clamp32(old_y + r->height - 1);
  }
  e.done = 1;
}

bool same_id(const vxObjectId& a, const vxObjectId& b) { return a.id == b.id && a.handle == b.handle; }

// The frame a NEXTFRAME entry inserts an anim with: 0 the second (the
// first of a one-frame anim), -1 the last, 1 .. count that one.
vxErrorCode insert_frame_index(int extra, int count, int* out) {
  if (extra == 0) *out = count > 1 ? 1 : 0;
  else if (extra == -1 && count > 0) *out = count - 1;
  else if (extra >= 1 && extra <= count) *out = extra - 1;
  else return ERR_ANIM_FRAME_OUT_OF_RANGE;
  return 0;
}

// Pass 3: an entry that found no layer makes one on top.
vxErrorCode insert_for_entry(vxVMState* L, vxMoveEntry& e) {
  vxBGPic* b = current_bgpic;
  vxErrorCode rc = 0;
  if (e.type == BRUSH || e.type == TEXTOBJECT) {
    rc = insert_object_layer(L, 0, e.type, e.object, e.x, e.y, 1, 0, nullptr);
  } else if (e.type == NEXTFRAME) {
    vxAnimFrameRef ref{};
    rc = get_anim_frame_ref(e.object, 0, 0, 0, &ref);
    vxOwnedPlanes decoded;
    decoded.bitmap = ref.decodedBitmap;
    decoded.mask = ref.decodedMask;
    decoded.alpha = ref.decodedAlpha;
    if (rc) return rc;
    int frame = 0;
    if ((rc = insert_frame_index(e.extra, ref.frameCount, &frame))) return rc;
    vxTransform t;
    init_transform(&t);
    rc = draw_image_object(L, nullptr, nullptr, ANIM, e.object, frame, 0, 0, e.x, e.y, 0, 0, 0, 0, &t, nullptr, nullptr,
                           nullptr, DRAWF_NOREFRESH | int(LAYERF_CALLERSHOWS));
  } else {
    return ERR_WRONG_USAGE;
  }
  if (rc) return rc;
  damage_of_layer(e, layer_of(list_last(&b->layers)));
  e.done = 1;
  return 0;
}

// The merged damage of the queue, shown: overlapping rectangles merge in one
// pass as dirty rectangles do.
void refresh_damage(vxMoveQueue* q) {
  const int n = q->count;
  for (int r = 0; r < n; ++r) {
    vxMoveEntry& a = q->entries[r];
    if (!a.hasDamage) continue;
    for (int i = 0; i < n; ++i) {
      if (i == r) continue;
      vxMoveEntry& c = q->entries[i];
      if (!c.hasDamage) continue;
      if (a.y2 >= c.y1 && a.y1 <= c.y2 && a.x2 >= c.x1 && a.x1 <= c.x2) {
        a.x1 = std::min(a.x1, c.x1);
        a.y1 = std::min(a.y1, c.y1);
        a.x2 = std::max(a.x2, c.x2);
        a.y2 = std::max(a.y2, c.y2);
        c.hasDamage = 0;
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    const vxMoveEntry& e = q->entries[i];
    if (e.hasDamage) refresh_rect(e.x1, e.y1, clamp32(int64_t(e.x2) - e.x1 + 1), clamp32(int64_t(e.y2) - e.y1 + 1));
  }
}

vxErrorCode run_queue(vxVMState* L, vxMoveQueue* q) {
  vxBGPic* b = current_bgpic;
  // Pass 1: entries that name their layer, or need none.
  for (int i = 0; i < q->count; ++i) {
    vxMoveEntry& e = q->entries[i];
    switch (e.type) {
      case UNDO: {
        if (vxErrorCode rc = layer_command_guard()) return rc;
        const int level = e.y < 1 ? 1 : e.y;
        int seen = 0;
        for (vxLayer* l = layer_of(list_last(&b->layers)); l; l = layer_of(list_prev(l))) {
          if (l->type != e.x || !same_id(l->undo, e.object) || ++seen < level) continue;
          if (is_async_draw_object(l)) return ERR_LAYER_USED_BY_ASYNC_DRAW;
          damage_of_layer(e, l);
          remove_layer(L, l, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
          break;
        }
        e.done = 1;
        break;
      }
      case LAYER:
      case HIDELAYER:
      case REMOVELAYER:
      case NEXTFRAME2: {
        vxLayer* l = get_layer_by_index(b, e.object.id);
        if (!l) return ERR_LAYER_OUT_OF_RANGE;
        if (e.type == LAYER) {
          apply_move_entry(L, l, q, i, 1);
        } else if (e.type == HIDELAYER) {
          damage_of_layer(e, l);
          e.done = 1;
          l->hidden = 1;
        } else if (e.type == REMOVELAYER) {
          if (is_async_draw_object(l)) return ERR_LAYER_USED_BY_ASYNC_DRAW;
          damage_of_layer(e, l);
          remove_layer(L, l, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
          e.done = 1;
        } else {
          if (l->type != ANIM) return ERR_WRONG_USAGE;
          vxLayer* now = l;
          if (vxErrorCode rc = set_layer_position(L, l, USELAYERPOSITION, USELAYERPOSITION, e.extra, 1, &now))
            return rc;
          apply_move_entry(L, now, q, i, 0);
        }
        break;
      }
      case INSERTBRUSH: {
        vxLayer* l = nullptr;
        if (vxErrorCode rc = insert_object_layer(L, e.extra, BRUSH, e.object, e.x, e.y, 1, 0, &l)) return rc;
        damage_of_layer(e, l);
        e.done = 1;
        break;
      }
      default: e.done = 0; break;
    }
  }
  // Pass 2: entries that name an object move the lowest layer that shows
  // it; an entry that is done matches no further layer.
  for (vxLayer* l = first_layer(&b->layers); l;) {
    vxLayer* current = l;
    for (int i = 0; i < q->count; ++i) {
      vxMoveEntry& e = q->entries[i];
      if (e.done || !same_id(current->undo, e.object)) continue;
      if ((e.type == BRUSH && current->type == BRUSH) || (e.type == TEXTOBJECT && current->type == TEXTOBJECT)) {
        apply_move_entry(L, current, q, i, 0);
      } else if (e.type == HIDEBRUSH && current->type == BRUSH) {
        damage_of_layer(e, current);
        e.done = 1;
        current->hidden = 1;
      } else if (e.type == NEXTFRAME && current->type == ANIM) {
        vxLayer* now = current;
        vxErrorCode rc = set_layer_position(L, current, USELAYERPOSITION, USELAYERPOSITION, e.extra, 1, &now);
        // The frame makes the layer again in its place.
        current = now;
        if (rc) return rc;
        apply_move_entry(L, current, q, i, 0);
      }
    }
    l = next_layer(current);
  }
  // Pass 3: what found no layer is put on top.
  for (int i = 0; i < q->count; ++i) {
    vxMoveEntry& e = q->entries[i];
    if (e.done) continue;
    if (vxErrorCode rc = insert_for_entry(L, e)) return rc;
  }
  return 0;
}

}  // namespace

vxErrorCode find_move_queue(vxObjectId id, vxMoveQueue** out) {
  *out = nullptr;
  for (vxMoveQueue* q = move_queues; q; q = q->next)
    if (q->id == id.id && q->handle == id.handle) {
      *out = q;
      return 0;
    }
  if (id.handle) return ERR_OBJECT_NOT_FOUND;
  set_error_number(id.id);
  return ERR_MOVE_QUEUE_NOT_FOUND;
}

vxErrorCode get_or_add_move_queue(const vxNewObjectId& id, vxMoveQueue** out) {
  *out = nullptr;
  if (!id.isAuto && find_move_queue({id.id, nullptr}, out) == 0) return 0;
  auto* q = static_cast<vxMoveQueue*>(mem_alloc(sizeof(vxMoveQueue), 1));
  if (!q) return ERR_OUT_OF_MEMORY;
  if (id.isAuto) q->handle = q;
  else q->id = id.id;
  vxMoveQueue** tail = &move_queues;
  while (*tail) tail = &(*tail)->next;
  *tail = q;
  *out = q;
  return 0;
}

vxErrorCode add_move_entry(vxMoveQueue* q, int type, vxObjectId object, int x, int y, int extra) {
  if (q->count >= VX_MOVE_QUEUE_ENTRIES) return ERR_INTERNAL_LIMIT;
  vxMoveEntry& e = q->entries[q->count++];
  e = vxMoveEntry{};
  e.type = type;
  e.object = object;
  e.x = x;
  e.y = y;
  e.extra = extra;
  return 0;
}

void free_move_queue(vxMoveQueue* queue) {
  for (vxMoveQueue** p = &move_queues; *p; p = &(*p)->next)
    if (*p == queue) {
      *p = queue->next;
      break;
    }
  mem_free(queue);
}

void free_all_move_queues() {
  while (move_queues) free_move_queue(move_queues);
}

vxErrorCode do_move_queue(vxVMState* L, vxMoveQueue* q) {
  vxDisplay* d = current_display;
  if (!d || !d->layersOn) return ERR_LAYERS_REQUIRED;
  if (vxErrorCode rc = layer_command_guard()) return rc;
  vxBGPic* b = current_bgpic;
  if (!b || !q) return ERR_WRONG_USAGE;
  b->layersChanged = 1;
  // Each run shows what this run changed, and only that.
  for (int i = 0; i < q->count; ++i) q->entries[i].hasDamage = 0;
  vxErrorCode rc = run_queue(L, q);
  // What changed before a failing entry is shown too.
  refresh_damage(q);
  return rc;
}
