// Asynchronous drawing objects: the list, stepping, seeking, finishing and
// cancelling, and the questions the layer engine and display scaling ask of
// every object.
#include "display/async_draw.h"

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "objects/bgpic.h"

vxAsyncDraw* async_draw_list = nullptr;

namespace {

void unlink(vxAsyncDraw* a) {
  for (vxAsyncDraw** p = &async_draw_list; *p; p = &(*p)->next)
    if (*p == a) {
      *p = a->next;
      a->next = nullptr;
      return;
    }
}

bool is_listed(const vxAsyncDraw* a) {
  for (vxAsyncDraw* p = async_draw_list; p; p = p->next)
    if (p == a) return true;
  return false;
}

// Unlinks the object, lets its creator release its state, frees the record.
void release(vxAsyncDraw* a, int completed) {
  unlink(a);
  if (a->free) a->free(a->userData, completed);
  mem_free(a);
}

vxLayer* reported_layer(vxAsyncDraw* a) {
  vxLayer* layer = nullptr;
  async_draw_control(a, ASYNC_REPORT_LAYER, &layer);
  return layer;
}

// In output mode 1 the refresh waits for the flush of the dirty rectangles.
void push_object_layer(vxAsyncDraw* a) {
  vxDisplay* d = current_display;
  if (vxLayer* layer = reported_layer(a); d && layer) push_layer_rect(&d->dirtyRects, layer->display);
}

vxErrorCode step(vxAsyncDraw* a) {
  vxDisplay* d = current_display;
  bool queued = d && d->outputMode == OUTPUT_BGPIC;
  int drawing = 1;
  if (queued) async_draw_control(a, ASYNC_DRAWING, &drawing);
  vxErrorCode rc = a->drawFrame ? a->drawFrame(a->userData, &a->done) : 0;
  if (queued) {
    drawing = 0;
    async_draw_control(a, ASYNC_DRAWING, &drawing);
    push_object_layer(a);
  }
  return rc;
}

void finish_completed(vxAsyncDraw* a) {
  if (a->finish) a->finish(a->userData, 1);
  release(a, 1);
}

}  // namespace

vxErrorCode add_async_draw(int kind, vxAsyncDrawFrameFn draw_frame, void* object, vxAsyncEndFn finish,
                           vxAsyncEndFn free, vxAsyncControlFn control, void* user_data, vxAsyncDraw** out) {
  auto* a = static_cast<vxAsyncDraw*>(mem_alloc(sizeof(vxAsyncDraw), 1));
  if (!a) return ERR_OUT_OF_MEMORY;
  a->handle = a;
  a->display = current_display;
  a->kind = kind;
  a->drawFrame = draw_frame;
  a->object = object;
  a->finish = finish;
  a->free = free;
  a->control = control;
  a->userData = user_data;
  vxAsyncDraw** tail = &async_draw_list;
  while (*tail) tail = &(*tail)->next;
  *tail = a;
  if (out) *out = a;
  return 0;
}

vxErrorCode find_async_draw(vxObjectId id, vxAsyncDraw** out) {
  *out = nullptr;
  if (!id.handle) {
    set_error_number(id.id);
    return ERR_ASYNC_DRAW_NOT_FOUND;
  }
  for (vxAsyncDraw* a = async_draw_list; a; a = a->next)
    if (a->handle == id.handle) {
      *out = a;
      return 0;
    }
  return ERR_OBJECT_NOT_FOUND;
}

int count_async_draws() {
  int n = 0;
  for (vxAsyncDraw* a = async_draw_list; a; a = a->next) ++n;
  return n;
}

int async_draw_control(vxAsyncDraw* a, int operation, void* argument) {
  return a && a->control ? a->control(operation, argument, a->userData) : -1;
}

vxErrorCode check_async_draw_output() {
  vxDisplay* d = current_display;
  if (!d) return 0;
  switch (d->outputMode) {
    case OUTPUT_OFFSCREEN:
      if (d->doubleBuffer) return ERR_DOUBLE_BUFFER_ACTIVE;
      if (d->selection && d->selection->selType == ANIM) return ERR_SELECTANIM_ACTIVE;
      return ERR_SELECTBRUSH_ACTIVE;
    case OUTPUT_MASK: return ERR_SELECTMASK_ACTIVE;
    case OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL_ACTIVE;
    default: return 0;
  }
}

vxErrorCode async_draw_frame(vxAsyncDraw* a, int has_frame, int frame, int* out_finished) {
  *out_finished = 0;
  vxDisplay* d = current_display;
  if (a->display != d) return ERR_ASYNC_DRAW_OTHER_DISPLAY;
  if (!has_frame) {
    if (a->done) {
      finish_completed(a);
      *out_finished = 1;
      return 0;
    }
    return step(a);
  }
  if (!d || !d->layersOn) return ERR_LAYERS_REQUIRED;
  int f = frame < 0 ? 0 : frame;
  int shown = a->control ? async_draw_control(a, ASYNC_CURRENT_FRAME, nullptr) : 0;
  int count = a->control ? async_draw_control(a, ASYNC_FRAME_COUNT, nullptr) : 0;
  if (f > count || f == 0) {
    if (a->done) {
      finish_completed(a);
      *out_finished = 1;
      return 0;
    }
    if (f > count) return ERR_ANIM_FRAME_OUT_OF_RANGE;
    // Frame 0 on an object that is not done steps it: a frame-0 loop always
    // advances, even before the first frame, when the frame shown is 0 too.
    return step(a);
  }
  if (f == shown) return 0;
  if (f != shown + 1) {
    if (vxErrorCode rc = async_draw_control(a, ASYNC_SEEK, &f)) return rc < 0 ? 0 : rc;
    if (d->outputMode == OUTPUT_BGPIC) push_object_layer(a);
    else async_draw_control(a, ASYNC_REFRESH, nullptr);
    a->done = f == count;
    *out_finished = a->done ? 1 : 0;
    return 0;
  }
  return step(a);
}

void cancel_async_draw(vxAsyncDraw* a) { release(a, 0); }

void finish_async_draw(vxAsyncDraw* a) {
  int completed = a->done ? 1 : 0;
  if (a->finish) a->finish(a->userData, completed);
  // The finish may already have ended the object (a transition removing its
  // layer cancels what drives it).
  if (is_listed(a)) release(a, completed);
}

void broadcast_async_control(int operation, void* argument) {
  for (vxAsyncDraw* a = async_draw_list; a;) {
    vxAsyncDraw* next = a->next;
    async_draw_control(a, operation, argument);
    a = next;
  }
}

vxBGPic* find_transition_bgpic() {
  for (vxAsyncDraw* a = async_draw_list; a; a = a->next) {
    if (a->kind != ADF_FX || !a->control) continue;
    vxBGPic* b = nullptr;
    async_draw_control(a, ASYNC_TRANSITION_BGPIC, &b);
    if (b) return b;
  }
  return nullptr;
}

int is_async_draw_object(vxLayer* layer) {
  if (!layer) return 0;
  for (vxAsyncDraw* a = async_draw_list; a; a = a->next)
    if (reported_layer(a) == layer) return 1;
  return 0;
}

void cancel_layer_transitions(vxLayer* layer) {
  if (!layer) return;
  // Cancelling may change other objects' layers: the walk starts again after
  // each one.
  for (bool again = true; again;) {
    again = false;
    for (vxAsyncDraw* a = async_draw_list; a; a = a->next)
      if (a->kind == ADF_FX && reported_layer(a) == layer) {
        release(a, 0);
        again = true;
        break;
      }
  }
}

int display_has_async_draws(const vxDisplay* d) {
  for (vxAsyncDraw* a = async_draw_list; a; a = a->next)
    if (a->display == d) return 1;
  return 0;
}

void free_all_async_draws() {
  // The list is taken whole first: a creator's free may touch layers, whose
  // changes are broadcast to the objects still listed.
  vxAsyncDraw* a = async_draw_list;
  async_draw_list = nullptr;
  while (a) {
    vxAsyncDraw* next = a->next;
    if (a->free) a->free(a->userData, 0);
    mem_free(a);
    a = next;
  }
}
