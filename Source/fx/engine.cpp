// The transition engine: a request is checked, resolved, given its images,
// its drawing mode and its snapshot, then played frame by frame or
// registered as an asynchronous drawing object.
//
// Every refusal comes before the first change: the effect number, the output
// device, the layer and the objects are checked first, and only then is
// double buffering ended, a selection ended, a picture shown or a layer
// inserted.
#include <algorithm>
#include <cstdint>

#include "core/errors.h"
#include "core/mem.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "fx/async_fx.h"
#include "fx/effect.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/layer_refs.h"
#include "objects/object_rules.h"
#include "objects/output_selection.h"
#include "objects/picture_drawer.h"
#include "objects/plane_set.h"
#include "objects/text_object.h"
#include "osdep/os.h"
#include "vm/vm.h"

namespace {

bool is_layer_kind(int kind) { return kind == LAYER || kind == HIDELAYER || kind == REMOVELAYER; }

bool has_transparency(const vxBGPic* b) {
  return b && (b->transparentColor != -1 || b->origMask || b->scaledMask || b->curMask || b->origAlpha ||
               b->scaledAlpha || b->curAlpha);
}

// The number the run will play for a number given by the script.
int substituted(const vxEffectRequest* r, int effect) {
  if (r->kind != BGPIC && fx_is_background_only(effect) && !(r->kind == LAYER && r->bgpicemu)) return FX_HSTRIPES;
  return effect;
}

// The part of the effect rectangle that lies on the picture, in 64 bits.
struct Clipped {
  int x, y, w, h;
  bool empty;
};
Clipped on_picture(const vxEffectRequest* r, const vxBGPic* b) {
  int64_t x0 = std::max<int64_t>(r->x, 0), y0 = std::max<int64_t>(r->y, 0);
  int64_t x1 = std::min<int64_t>(int64_t(r->x) + r->width, b ? b->curWidth : 0);
  int64_t y1 = std::min<int64_t>(int64_t(r->y) + r->height, b ? b->curHeight : 0);
  if (x1 <= x0 || y1 <= y0) return {0, 0, 0, 0, true};
  return {int(x0), int(y0), int(x1 - x0), int(y1 - y0), false};
}

bool visible(const vxEffectRequest* r) { return !on_picture(r, current_bgpic).empty; }

// How the target layer takes part in a composition of what lies under the
// effect rectangle.
enum class Under { LEFT_OUT, HIDDEN, SHOWN };

// Composes what the display's picture shows under the effect rectangle,
// without sprites, into `into` (the rectangle's top-left at its origin). The
// display's back buffer is the scratch of the composition and gets its
// pixels back afterwards. 0 or 1000.
vxErrorCode compose_under(vxEffectRequest* r, vxBitmap* into, Under how) {
  vxDisplay* d = current_display;
  vxBGPic* b = d ? d->bgpic : nullptr;
  if (!b || !d->backBuffer) return 0;
  Clipped c = on_picture(r, b);
  c.w = std::min(c.w, d->backBuffer->width - c.x);
  c.h = std::min(c.h, d->backBuffer->height - c.y);
  if (c.empty || c.w <= 0 || c.h <= 0) return 0;
  vxBitmap* saved = bitmap_new(c.w, c.h);
  if (!saved) return ERR_OUT_OF_MEMORY;
  BLTBITMAP(d->backBuffer, c.x, c.y, saved, 0, 0, c.w, c.h);
  vxLayer* l = r->layer;
  int type = l ? l->type : 0, hidden = l ? l->hidden : 0;
  if (l && how == Under::LEFT_OUT) l->type = NOOBJECT;
  if (l && how == Under::HIDDEN) l->hidden = 1;
  if (l && how == Under::SHOWN) l->hidden = 0;
  REDRAW(d, b, d->backBuffer, c.x, c.y, c.w, c.h, 0, REDRAW_NOSPRITES);
  if (l) {
    l->type = type;
    l->hidden = hidden;
  }
  BLTBITMAP(d->backBuffer, c.x, c.y, into, int(int64_t(c.x) - r->x), int(int64_t(c.y) - r->y), c.w, c.h);
  BLTBITMAP(saved, 0, 0, d->backBuffer, c.x, c.y, c.w, c.h);
  bitmap_free(saved);
  return 0;
}

// A new bitmap of the effect rectangle's size, cleared: what it shows where
// nothing is drawn into it is the same on every run.
vxBitmap* cleared_bitmap(int w, int h) {
  vxBitmap* b = bitmap_new(w, h);
  if (b) bitmap_fill_rect(b, 0, 0, w, h, 0);
  return b;
}

void set_new_image(vxEffectRequest* r, vxBitmap* b, vxMask* m, vxAlphaChannel* a, int owned) {
  r->new_image = b;
  r->new_mask = m;
  r->new_alpha = a;
  r->owns_new_image = r->owns_new_mask = r->owns_new_alpha = owned;
}

}  // namespace

void fx_drop_new_images(vxEffectRequest* r) {
  if (r->owns_new_image) free_plane(r->new_image);
  if (r->owns_new_mask) free_plane(r->new_mask);
  if (r->owns_new_alpha) free_plane(r->new_alpha);
  set_new_image(r, nullptr, nullptr, nullptr, 0);
}

void fx_end_run(vxEffectRequest* r) {
  if (r->layer_buffers) {
    fx_free_layer_buffers(r);
    r->layer_buffers = 0;
  }
  if (r->use_count) {
    --*r->use_count;
    r->use_count = nullptr;
  }
  if (vxLayer* l = r->layer) {
    l->transitionA = 0;
    l->transitionB = 0;
    if (r->kind == REMOVELAYER) {
      // The request lets go of the layer first: nothing drives it any more
      // when it goes.
      fx_set_target_layer(r, nullptr);
      remove_layer(r->vm, l, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    } else {
      if (r->kind == HIDELAYER) l->hidden = 1;
      // The layer is drawn from its own images again: shown once more, so
      // that the display holds exactly what a redraw gives.
      refresh_layer_change(l, nullptr);
    }
  }
  r->finished = 1;
}

// The layer's picture as the effect brings it in: its images as drawn, and
// for a part layer the part alone (a copy of the region).
vxErrorCode fx_take_layer_image(vxEffectRequest* r) {
  vxLayer* l = r->layer;
  vxLayerParams* rec = l ? l->display : nullptr;
  if (!rec) return ERR_WRONG_USAGE;
  vxBitmap* b = nullptr;
  vxMask* m = nullptr;
  vxAlphaChannel* a = nullptr;
  int w = 0, h = 0;
  if (vxErrorCode rc = get_layer_image(l, rec, 0, &b, &m, &a, &w, &h)) return rc;
  if (!b) return ERR_WRONG_USAGE;
  if (l->type == BRUSHPART || l->type == BGPICPART) {
    auto* p = static_cast<vxBrushLayerParams*>(rec);
    if (p->partX || p->partY || rec->width != w || rec->height != h) {
      vxOwnedPlanes copy;
      if (rec->width < 1 || rec->height < 1) return ERR_WRONG_USAGE;
      if (vxErrorCode rc = bitmap_copy_region(b, m, a, p->partX, p->partY, rec->width, rec->height, &copy.bitmap,
                                              m ? &copy.mask : nullptr, a ? &copy.alpha : nullptr))
        return rc;
      set_new_image(r, copy.bitmap, copy.mask, copy.alpha, 1);
      copy.bitmap = nullptr;
      copy.mask = nullptr;
      copy.alpha = nullptr;
      r->width = rec->width;
      r->height = rec->height;
      return 0;
    }
  }
  set_new_image(r, b, m, a, 0);
  r->width = w;
  r->height = h;
  return 0;
}

// Renders the picture that a "bgpicemu" layer stands in for into the new
// image, with its layers and without sprites.
void fx_render_emulated(vxEffectRequest* r) {
  vxBGPic* e = r->emulated_bgpic;
  if (!e || !r->new_image || r->width < 1 || r->height < 1) return;
  e->layersChanged = 1;
  REDRAW(current_display, e, r->new_image, 0, 0, r->width, r->height, 0, REDRAW_NOSPRITES);
  e->layersChanged = 0;
}

// What the display shows under the effect rectangle before the effect, into
// old_image (cleared where the rectangle leaves the picture).
vxErrorCode fx_snapshot_under(vxEffectRequest* r, int layer_shown) {
  free_plane(r->old_image);
  r->old_image = cleared_bitmap(r->width, r->height);
  if (!r->old_image) return ERR_OUT_OF_MEMORY;
  return compose_under(r, r->old_image, layer_shown ? Under::SHOWN : Under::HIDDEN);
}

// Step 11: what the rectangle showed before, for the effects that draw from
// it.
vxErrorCode fx_take_snapshot(vxEffectRequest* r) {
  int rule = fx_snapshot_rule(r->effect);
  bool wanted =
      rule == FXSNAP_ALWAYS || (rule == FXSNAP_DIRECT && !r->layer_mode) || (rule == FXSNAP_LAYER && r->layer_mode);
  if (!wanted) return 0;
  if (r->kind == BGPIC) {
    // The previous picture becomes the snapshot (once: it is freed as the
    // snapshot only).
    vxBitmap* old = r->old_picture;
    r->old_picture = nullptr;
    if (old && old->width == r->width && old->height == r->height) {
      r->old_image = old;
      return 0;
    }
    r->old_image = cleared_bitmap(r->width, r->height);
    if (old) {
      if (r->old_image) BLTBITMAP(old, 0, 0, r->old_image, 0, 0, r->width, r->height);
      bitmap_free(old);
    }
    return r->old_image ? 0 : ERR_OUT_OF_MEMORY;
  }
  const int e = r->effect;
  const bool reversed = r->kind == HIDELAYER || r->kind == REMOVELAYER;
  const bool shows_layer = reversed && (e == 97 || e == 98 || e == 114 || e == 116 || e == 117 ||
                                        (e >= 134 && e <= 139) || (e == 115 && !r->layer_mode));
  return fx_snapshot_under(r, shows_layer ? 1 : 0);
}

namespace {

// Steps 7 and 8: the images of the target, a layer for an object shown
// while layers are on, and the drawing mode.
vxErrorCode take_bgpic(vxEffectRequest* r, vxDisplay* d) {
  r->old_bgpic = d->bgpic;
  vxBitmap* new_image = nullptr;
  vxBitmap* old_picture = nullptr;
  if (vxErrorCode rc = display_bgpic(r->vm, r->object, r->bgpic_x, r->bgpic_y, 1, &new_image, &old_picture)) return rc;
  r->old_picture = old_picture;
  if (!new_image) return ERR_OUT_OF_MEMORY;
  set_new_image(r, new_image, nullptr, nullptr, 1);
  r->width = new_image->width;
  r->height = new_image->height;
  // The window goes on showing the old picture until the effect draws.
  if (old_picture) {
    if (d->pictureBuffer) BLTBITMAP(old_picture, 0, 0, d->pictureBuffer, 0, 0, r->width, r->height);
    if (d->backBuffer) BLTBITMAP(old_picture, 0, 0, d->backBuffer, 0, 0, r->width, r->height);
  }
  return 0;
}

vxErrorCode take_brush(vxEffectRequest* r, vxDisplay* d) {
  vxBrush* b = nullptr;
  if (vxErrorCode rc = find_brush(r->object, &b, 0)) return rc;
  if (!b->bitmap) return ERR_WRONG_USAGE;
  ++b->lockCount;
  r->use_count = &b->lockCount;
  r->x = resolve_x_position(r->x, b->width, 0, 0);
  r->y = resolve_y_position(r->y, b->height, 0, 0);
  if (d->layersOn) {
    if (vxErrorCode rc =
            insert_brush_layer(r->vm, BRUSH, r->object, 0, 0, r->x, r->y, b->width, b->height, nullptr, nullptr,
                               nullptr, nullptr, nullptr, -1, LAYERF_HIDDEN | LAYERF_DISPLAYSCALE))
      return rc;
    r->created_layer = 1;
    return 0;
  }
  set_new_image(r, b->bitmap, b->mask, b->alpha, 0);
  r->width = b->width;
  r->height = b->height;
  return 0;
}

vxErrorCode take_text_object(vxEffectRequest* r, vxDisplay* d) {
  vxTextObject* o = nullptr;
  if (vxErrorCode rc = find_text_object(r->object, &o, 0)) return rc;
  if (!o->bitmap) return ERR_WRONG_USAGE;
  ++o->lockCount;
  r->use_count = &o->lockCount;
  r->x = int(std::clamp<int64_t>(int64_t(resolve_x_position(r->x, o->width, 0, 0)) + o->xOffset, INT32_MIN, INT32_MAX));
  r->y =
      int(std::clamp<int64_t>(int64_t(resolve_y_position(r->y, o->height, 0, 0)) + o->yOffset, INT32_MIN, INT32_MAX));
  if (d->layersOn) {
    const int pw = o->params ? o->params->untransformedWidth : o->width;
    const int ph = o->params ? o->params->untransformedHeight : o->height;
    vxObjectId id{o->id, o->handle};
    if (vxErrorCode rc =
            add_text_object_layer(r->vm, id, r->x - o->xOffset, r->y - o->yOffset, pw, ph, r->x, r->y, o->width,
                                  o->height, nullptr, nullptr, -1, LAYERF_HIDDEN | LAYERF_DISPLAYSCALE))
      return rc;
    r->created_layer = 1;
    return 0;
  }
  set_new_image(r, o->bitmap, o->mask, o->alpha, 0);
  r->width = o->width;
  r->height = o->height;
  return 0;
}

vxErrorCode take_bgpic_part(vxEffectRequest* r, vxDisplay* d) {
  vxBGPic* b = nullptr;
  if (vxErrorCode rc = find_bgpic(r->object, &b, 0)) return rc;
  ++b->lockCount;
  r->use_count = &b->lockCount;
  if (d->layersOn) {
    // The part becomes a hidden top layer, as brushes do.
    int before = count_layers(current_bgpic);
    if (vxErrorCode rc = draw_image_object(r->vm, nullptr, nullptr, BGPICPART, r->object, 0, r->part_x, r->part_y, r->x,
                                           r->y, r->width, r->height, r->with_layers, 0, nullptr, nullptr, nullptr,
                                           nullptr, DRAWF_HIDDEN | DRAWF_NOREFRESH))
      return rc;
    if (count_layers(current_bgpic) == before) return ERR_WRONG_USAGE;
    r->created_layer = 1;
    return 0;
  }
  vxBitmap* part = nullptr;
  int owned = 0;
  if (vxErrorCode rc =
          draw_image_object(r->vm, nullptr, nullptr, BGPICPART, r->object, 0, r->part_x, r->part_y, r->x, r->y,
                            r->width, r->height, r->with_layers, 0, nullptr, nullptr, &part, &owned, DRAWF_NOREFRESH))
    return rc;
  if (!part) return ERR_WRONG_USAGE;
  set_new_image(r, part, nullptr, nullptr, owned);
  r->width = part->width;
  r->height = part->height;
  r->x = resolve_x_position(r->x, r->width, 0, 0);
  r->y = resolve_y_position(r->y, r->height, 0, 0);
  return 0;
}

// Layer mode when the layer cannot be drawn piece by piece onto the display:
// it is seen through, tinted, clipped, scaled, covered, or animated by the
// script meanwhile.
bool needs_layer_mode(const vxEffectRequest* r, const vxDisplay* d, vxLayer* l) {
  if (r->force_realtime_layers || r->async || r->bgpicemu) return true;
  if (l->transparency || l->tintLevel) return true;
  if (l->display && l->display->clip) return true;
  if (display_is_autoscaled(d)) return true;
  if (r->reverse && fx_is_self_compositing(r->effect)) return true;
  const vxLayerParams* t = l->display;
  if (!t) return false;
  const int64_t tx2 = int64_t(t->x) + t->width - 1, ty2 = int64_t(t->y) + t->height - 1;
  for (vxLayer* above = next_layer(l); above; above = next_layer(above)) {
    const vxLayerParams* o = above->display;
    if (!o || t->width <= 0 || t->height <= 0 || o->width <= 0 || o->height <= 0) continue;
    const int64_t ox2 = int64_t(o->x) + o->width - 1, oy2 = int64_t(o->y) + o->height - 1;
    if (!(ox2 < t->x || tx2 < o->x || oy2 < t->y || ty2 < o->y)) return true;
  }
  return false;
}

vxErrorCode prepare_layer(vxEffectRequest* r, vxDisplay* d) {
  vxLayer* l = get_layer_by_index(current_bgpic, r->object.id);
  if (!l) return ERR_LAYER_OUT_OF_RANGE;
  if (!r->created_layer && is_async_draw_object(l)) return ERR_LAYER_HAS_ASYNC_DRAW;
  r->layer = l;
  if (r->bgpicemu) {
    current_bgpic->layersChanged = 0;
    if (fx_is_background_only(r->effect)) l->transitionA = 1;
    vxBGPic* e = r->emulated_bgpic;
    if (e && d->scaleLayer && d->scaleWidth && d->scaleHeight &&
        (d->scaleWidth != e->curWidth || d->scaleHeight != e->curHeight)) {
      if (vxErrorCode rc = scale_bgpic_to_display(r->vm, d, e, 0)) return rc;
    }
  }
  if (fx_is_scroll(r->effect)) {
    // The embedded move places the layer: the effect rectangle is where the
    // script asked the layer to be.
    const vxLayerParams* t = l->transformed ? l->transformed : l->display;
    r->x = r->saved_layer_x = t->requestedX;
    r->y = r->saved_layer_y = t->requestedY;
    r->width = t->width;
    r->height = t->height;
    if (r->bgpicemu) {
      l->transitionB = 1;
      if (vxErrorCode rc = fx_take_layer_image(r)) return rc;
      fx_render_emulated(r);
    }
    return 0;
  }
  r->x = l->display->x;
  r->y = l->display->y;
  r->layer_mode = needs_layer_mode(r, d, l) ? 1 : 0;
  if (!(r->reverse && !r->layer_mode)) {
    if (vxErrorCode rc = fx_take_layer_image(r)) return rc;
    if (r->layer_mode) {
      r->layer_buffers = 1;
      if (vxErrorCode rc = fx_alloc_layer_buffers(r)) return rc;
      if (d->outputMode == OUTPUT_DISPLAY && !l->hidden && !l->pending) refresh_layer_change(l, nullptr);
      if (r->bgpicemu) fx_render_emulated(r);
    }
    return 0;
  }
  // Hiding or removing in direct mode: the new picture is what shows once
  // the layer is gone.
  r->width = l->display->width;
  r->height = l->display->height;
  vxBitmap* under = cleared_bitmap(std::max(r->width, 1), std::max(r->height, 1));
  if (!under) return ERR_OUT_OF_MEMORY;
  set_new_image(r, under, nullptr, nullptr, 1);
  if (r->width < 1 || r->height < 1) return ERR_WRONG_USAGE;
  return compose_under(r, under, Under::LEFT_OUT);
}

// Step 10: a masked or alpha picture drawn in direct mode becomes an opaque
// one, composed over what lies under it, so that the routines copy opaque
// rectangles only.
vxErrorCode flatten(vxEffectRequest* r) {
  if (r->layer_mode || r->kind == BGPIC || (!r->new_mask && !r->new_alpha)) return 0;
  if (fx_is_self_compositing(r->effect) || !visible(r)) return 0;
  vxBitmap* composed = cleared_bitmap(r->width, r->height);
  if (!composed) return ERR_OUT_OF_MEMORY;
  if (vxErrorCode rc = compose_under(r, composed, Under::LEFT_OUT)) {
    bitmap_free(composed);
    return rc;
  }
  SAFEBLT(r->new_image, 0, 0, composed, 0, 0, r->width, r->height, r->width, r->height, r->width, r->height,
          SAFEBLT_NOCLIP | SAFEBLT_NOSPRITES | SAFEBLT_EXPLICIT, r->new_mask, r->new_alpha, nullptr);
  fx_drop_new_images(r);
  set_new_image(r, composed, nullptr, nullptr, 1);
  return 0;
}

// Step 16.2: the picture changed size under a running synchronous show. On
// a display that scales its layers the run undoes what it did to the layer
// and asks to be run again.
bool stop_for_resize(vxEffectRequest* r, vxDisplay* d) {
  r->aborted = 1;
  if (r->kind == BGPIC) return true;
  if (!(d->scaleLayer && d->scaleWidth && d->scaleHeight)) return true;
  if (r->caller) r->caller->restart = 1;
  vxLayer* l = r->layer;
  if (!l) return true;
  if (r->created_layer) {
    if (r->layer_mode) {
      r->deferred_remove = 1;
    } else {
      fx_set_target_layer(r, nullptr);
      remove_layer(r->vm, l, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  } else if (fx_is_scroll(r->effect)) {
    move_layer(l, nullptr, r->saved_layer_x, r->saved_layer_y, 1, nullptr);
  } else if (r->layer_mode) {
    r->deferred_restore = 1;
  } else {
    l->hidden = r->kind == LAYER ? 1 : 0;
    move_layer(l, nullptr, USELAYERPOSITION, USELAYERPOSITION, 0, nullptr);
  }
  return true;
}

// The final picture of a background-picture transition, also after the
// loop was left early.
void show_final_bgpic(vxEffectRequest* r, vxDisplay* d) {
  if (!r->new_image) return;
  refresh_display_area(r->new_image, 0, 0, d, 0, 0, r->width, r->height, 1);
  if (d->layersOn && d->bgpic) {
    // The picture buffer is the background the layers are drawn over: it
    // gets the bare picture, the composition the picture with its layers.
    load_display_background(d, d->bgpic, 0);
  } else if (d->pictureBuffer) {
    BLTBITMAP(r->new_image, 0, 0, d->pictureBuffer, 0, 0, r->width, r->height);
  }
  if (d->backBuffer) BLTBITMAP(r->new_image, 0, 0, d->backBuffer, 0, 0, r->width, r->height);
}

vxErrorCode play(vxEffectRequest* r, vxDisplay* d) {
  int done = 0;
  vxErrorCode result = 0;
  int width = current_bgpic ? current_bgpic->curWidth : 0, height = current_bgpic ? current_bgpic->curHeight : 0;
  for (;;) {
    if (os_handle_events(r->vm, 0)) break;
    vxBGPic* b = current_bgpic;
    if (b && (b->curWidth != width || b->curHeight != height)) {
      width = b->curWidth;
      height = b->curHeight;
      if (!d->scaleAuto && stop_for_resize(r, d)) break;
    }
    vxErrorCode rc = r->routine(r, &done);
    fx_flush_refresh(r);
    if (g_fx_observer.frame && !rc) rc = g_fx_observer.frame(g_fx_observer.context, r);
    wait_vblank(r->vm);
    if (rc) {
      // A frame that cannot be drawn ends the run where it stands, as if it
      // had been the last, instead of being tried for ever.
      result = rc;
      done = 1;
    }
    if (done) break;
  }
  if (g_fx_observer.ended) g_fx_observer.ended(g_fx_observer.context, r);
  if (done) fx_end_run(r);
  if (!r->aborted && r->kind == BGPIC) show_final_bgpic(r, d);
  fx_free_state(r, 1);
  return result;
}

}  // namespace

vxErrorCode fx_run(vxEffectRequest* caller) {
  vxDisplay* d = current_display;
  if (!d || !caller) return ERR_WRONG_USAGE;
  auto* r = static_cast<vxEffectRequest*>(mem_alloc(sizeof(vxEffectRequest), 1));
  if (!r) return ERR_OUT_OF_MEMORY;
  // What the engine keeps starts empty, whatever the caller's copy holds.
  r->vm = caller->vm;
  r->kind = caller->kind;
  r->effect = caller->effect;
  r->object = caller->object;
  r->x = caller->x;
  r->y = caller->y;
  r->speed = r->speed_given = caller->speed;
  r->parameter = caller->parameter;
  r->width = caller->width;
  r->height = caller->height;
  r->undo_type = caller->undo_type;
  r->undo_level = caller->undo_level;
  r->part_x = caller->part_x;
  r->part_y = caller->part_y;
  r->with_layers = caller->with_layers;
  r->reverse = caller->reverse;
  r->async = caller->async;
  r->force_realtime_layers = caller->force_realtime_layers;
  r->bgpic_x = caller->bgpic_x;
  r->bgpic_y = caller->bgpic_y;
  r->bgpicemu = caller->bgpicemu;
  r->emulated_bgpic = caller->bgpicemu ? caller->emulated_bgpic : nullptr;
  r->caller = caller;
  if (r->effect == FX_UNNAMED) r->effect = FX_RANDOMEFFECT;
  auto refuse = [&](vxErrorCode rc) {
    fx_free_state(r, 0);
    return rc;
  };

  // The effect number, before anything depends on it.
  if (r->effect < 0 || r->effect > FX_RANDOMEFFECT) return refuse(ERR_WRONG_USAGE);
  if (r->effect != FX_RANDOMEFFECT) {
    int n = substituted(r, r->effect);
    if (r->reverse) n = fx_reverse_partner(n);
    if (!fx_effect_available(n)) return refuse(ERR_NOT_SUPPORTED);
  }

  // The output device: drawing goes to the display, or to the object being
  // shown, whose selection then ends.
  bool end_selection = false;
  if (!d->doubleBuffer && d->outputMode != OUTPUT_DISPLAY) {
    vxBGPic* c = current_bgpic;
    if (r->kind == BGPIC && d->outputMode == OUTPUT_BGPIC && c && c->id == r->object.id &&
        c->handle == r->object.handle) {
      end_selection = true;
    } else if (r->kind == BRUSH && is_selected_output(BRUSH, r->object)) {
      end_selection = true;
    } else if (r->async && d->layersOn && d->outputMode == OUTPUT_BGPIC && c == d->bgpic) {
      // Drawn while the script draws into the shown picture.
    } else {
      vxErrorCode rc = check_display_output(d);
      return refuse(rc ? rc : ERR_WRONG_USAGE);
    }
  }

  // The target, looked at before it is changed.
  if (is_layer_kind(r->kind)) {
    if (!d->layersOn) return refuse(ERR_LAYERS_REQUIRED);
    vxLayer* l = get_layer_by_index(current_bgpic, r->object.id);
    if (!l) return refuse(ERR_LAYER_OUT_OF_RANGE);
    if (is_async_draw_object(l)) return refuse(ERR_LAYER_HAS_ASYNC_DRAW);
  } else if (r->kind == BGPIC) {
    vxBGPic* b = nullptr;
    if (vxErrorCode rc = find_bgpic(r->object, &b, 0)) return refuse(rc);
    if (has_transparency(b) || has_transparency(d->bgpic)) return refuse(ERR_WRONG_USAGE);
  } else if (r->kind == BRUSH) {
    vxBrush* b = nullptr;
    if (vxErrorCode rc = find_brush(r->object, &b, 0)) return refuse(rc);
    if (!b->bitmap) return refuse(ERR_WRONG_USAGE);
  } else if (r->kind == TEXTOBJECT) {
    vxTextObject* o = nullptr;
    if (vxErrorCode rc = find_text_object(r->object, &o, 0)) return refuse(rc);
    if (!o->bitmap) return refuse(ERR_WRONG_USAGE);
  } else if (r->kind == BGPICPART) {
    vxBGPic* b = nullptr;
    if (vxErrorCode rc = find_bgpic(r->object, &b, 0)) return refuse(rc);
    if (r->width <= 0 || r->height <= 0) return refuse(ERR_SIZE_NOT_POSITIVE);
  } else {
    return refuse(ERR_WRONG_USAGE);
  }

  // From here on the run changes what it must.
  if (d->doubleBuffer) end_double_buffer(d);
  if (r->effect == FX_RANDOMEFFECT) r->effect = fx_random_effect(r->kind != BGPIC && !r->bgpicemu);
  r->effect = substituted(r, r->effect);
  if (end_selection) end_output_selection(d, 0);
  if (r->reverse) r->effect = fx_reverse_partner(r->effect);

  vxErrorCode rc = 0;
  switch (r->kind) {
    case BGPIC: rc = take_bgpic(r, d); break;
    case BRUSH: rc = take_brush(r, d); break;
    case TEXTOBJECT: rc = take_text_object(r, d); break;
    case BGPICPART: rc = take_bgpic_part(r, d); break;
    default: break;
  }
  if (rc) return refuse(rc);
  if (r->created_layer) {
    r->kind = LAYER;
    r->object = {count_layers(current_bgpic), nullptr};
  }
  if (is_layer_kind(r->kind)) {
    if (!d->layersOn) return refuse(ERR_LAYERS_REQUIRED);
    if ((rc = prepare_layer(r, d))) return refuse(rc);
  }
  if (!r->new_image && !fx_is_scroll(r->effect)) return refuse(ERR_WRONG_USAGE);
  if ((rc = flatten(r)) || (rc = fx_take_snapshot(r))) return refuse(rc);

  // Drawing goes to the display's picture buffer, or to its back buffer with
  // a refresh of the whole window per frame when the display is scaled.
  r->dest = nullptr;
  r->dest_width = current_bgpic ? current_bgpic->curWidth : 0;
  r->dest_height = current_bgpic ? current_bgpic->curHeight : 0;
  r->back_buffer = display_is_autoscaled(d) ? 1 : 0;
  r->blit_flags = SAFEBLT_TOPICTURE | (r->back_buffer ? SAFEBLT_NOREFRESH : 0);
  if (r->kind == BGPIC && d->layersOn) r->blit_flags |= SAFEBLT_FORCEPICTURE;

  if (!fx_find_routine(r->effect, &r->routine, &r->cleanup)) return refuse(ERR_NOT_SUPPORTED);
  r->phase = FXPHASE_SETUP;
  rc = r->routine(r, nullptr);
  fx_flush_refresh(r);
  if (rc) return refuse(rc);
  if (g_fx_observer.setup) g_fx_observer.setup(g_fx_observer.context, r);
  r->phase = FXPHASE_FRAME;

  if (r->async) {
    vxAsyncDraw* a = nullptr;
    if ((rc = fx_register_async(r, &a))) return refuse(rc);
    vm_push_light_userdata(r->vm, a->handle);
    return 1;
  }
  return play(r, d);
}
