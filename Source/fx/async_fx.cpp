// Asynchronous transitions: the frame step, finish, free and control
// callbacks of ADF_FX drawing objects.
#include "fx/async_fx.h"

#include <cmath>

#include "core/errors.h"
#include "core/mem.h"
#include "display/async_draw.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/plane_set.h"

namespace {

vxEffectRequest* request_of(void* p) { return static_cast<vxEffectRequest*>(p); }

// Moves the scratch images from one layer's display record to another's.
void move_scratch(vxLayer* from, vxLayer* to) {
  if (!from || !to || !from->display || !to->display || from->display == to->display) return;
  vxLayerParams* a = from->display;
  vxLayerParams* b = to->display;
  b->effectBitmap = a->effectBitmap;
  b->effectMask = a->effectMask;
  b->effectAlpha = a->effectAlpha;
  a->effectBitmap = nullptr;
  a->effectMask = nullptr;
  a->effectAlpha = nullptr;
}

// Control operations 0 and 1: the target layer was replaced by its list
// predecessor, or changed. In layer mode the transition goes on with the
// layer's new picture at the same progress; when its size changed the
// routine is set up again and the frame taken in proportion.
int follow_layer(vxEffectRequest* r, int operation, vxLayer* layer) {
  if (!r->layer || layer != r->layer) return 0;
  if (!r->layer_mode) {
    if (!fx_is_scroll(r->effect)) return 0;
    if (r->bgpicemu) {
      fx_drop_new_images(r);
      if (vxErrorCode rc = fx_take_layer_image(r)) return rc;
      fx_render_emulated(r);
    } else if (operation == ASYNC_LAYER_REPLACED) {
      fx_set_target_layer(r, layer_of(list_prev(layer)));
    }
    return 0;
  }
  vxLayer* old = r->layer;
  const int old_width = r->width, old_height = r->height;
  // The picture is read again through the real part offset.
  fx_restore_part_offset(r);
  if (operation == ASYNC_LAYER_REPLACED) {
    vxLayer* successor = layer_of(list_prev(old));
    if (!successor) return 0;
    fx_set_target_layer(r, successor);
  }
  fx_drop_new_images(r);
  if (!r->layer->display) return ERR_WRONG_USAGE;
  r->x = r->layer->display->x;
  r->y = r->layer->display->y;
  if (vxErrorCode rc = fx_take_layer_image(r)) return rc;

  int frame = r->count, force = 0;
  if (r->width == old_width && r->height == old_height) {
    if (operation == ASYNC_LAYER_REPLACED) move_scratch(old, r->layer);
    fx_save_part_offset(r);
  } else {
    const double ratio = r->total > 0 ? double(r->count) / double(r->total) : 0.0;
    const int old_count = r->count;
    if (operation == ASYNC_LAYER_CHANGED) fx_free_effect_slots(r->layer);
    free_plane(r->coverage_mask);
    free_plane(r->coverage_alpha);
    r->coverage_mask = nullptr;
    r->coverage_alpha = nullptr;
    if (vxErrorCode rc = fx_alloc_layer_buffers(r)) return rc;
    if (r->private_data) {
      if (r->cleanup) r->cleanup(r, 0);
      mem_free(r->private_data);
      r->private_data = nullptr;
    }
    if (r->bgpicemu) {
      // A snapshot of the new size shows what lies under the layer at once.
      if (r->old_image)
        if (vxErrorCode rc = fx_snapshot_under(r, 0)) return rc;
      fx_render_emulated(r);
    }
    r->total = 0;
    r->count = 0;
    r->phase = FXPHASE_SETUP;
    r->speed = r->speed_given;
    if (vxErrorCode rc = r->routine(r, nullptr)) return rc;
    r->phase = FXPHASE_FRAME;
    if (old_count != 0) {
      long n = std::lrint(ratio * r->total);
      if (n < 1) n = 1;
      if (n > r->total) n = r->total;
      r->count = int(n);
      r->resync = 1;
    }
    frame = r->count;
    force = 1;
  }
  if (frame > 0) fx_seek(r, frame, force);
  r->resync = 0;
  return 0;
}

}  // namespace

vxErrorCode fx_register_async(vxEffectRequest* r, vxAsyncDraw** out) {
  return add_async_draw(ADF_FX, fx_async_step, nullptr, fx_async_finish, fx_async_free, fx_async_control, r, out);
}

vxErrorCode fx_async_step(void* p, int32_t* done) {
  vxEffectRequest* r = request_of(p);
  if (r->layer_mode && !r->layer) {
    *done = 1;
    return 0;
  }
  if (r->bgpicemu && !fx_is_scroll(r->effect) && !fx_is_background_only(r->effect)) {
    vxBGPic* e = r->emulated_bgpic;
    if (e && e->layersChanged && r->new_image) {
      REDRAW(current_display, e, r->new_image, 0, 0, r->width, r->height, 0, REDRAW_NOSPRITES);
      e->layersChanged = 0;
      fx_seek(r, r->count, 0);
      if (r->layer) refresh_layer_change(r->layer, nullptr);
    }
  }
  // The layer may have moved since the last frame.
  if (r->layer_mode && r->layer && r->layer->display) {
    r->x = r->layer->display->x;
    r->y = r->layer->display->y;
  }
  vxErrorCode rc = r->routine(r, done);
  fx_flush_refresh(r);
  if (g_fx_observer.frame && !rc) rc = g_fx_observer.frame(g_fx_observer.context, r);
  return rc;
}

void fx_async_finish(void* p, int) { fx_end_run(request_of(p)); }

void fx_async_free(void* p, int completed) { fx_free_state(request_of(p), completed); }

int fx_async_control(int operation, void* argument, void* p) {
  vxEffectRequest* r = request_of(p);
  switch (operation) {
    case ASYNC_LAYER_REPLACED:
    case ASYNC_LAYER_CHANGED: return follow_layer(r, operation, static_cast<vxLayer*>(argument));
    case ASYNC_FRAME_COUNT: return r->total;
    case ASYNC_CURRENT_FRAME: return r->count;
    case ASYNC_SEEK: return fx_seek(r, *static_cast<int*>(argument), 0);
    case ASYNC_REFRESH:
      if (r->layer) refresh_layer_change(r->layer, nullptr);
      return 0;
    case ASYNC_REPORT_LAYER: *static_cast<vxLayer**>(argument) = r->layer; return 0;
    case ASYNC_TRANSITION_BGPIC:
      if (r->bgpicemu) *static_cast<vxBGPic**>(argument) = r->emulated_bgpic;
      return 0;
    case ASYNC_DRAWING: r->replay = *static_cast<int*>(argument); return 0;
    default: return 0;
  }
}
