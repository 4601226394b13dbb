// Buttons of background pictures: each BGPic keeps its own list, newest
// first; the dispatcher tests them against the mouse and calls their
// functions. Deleting a button moves or clears every dispatcher cursor on it
// first, so that a callback may delete any button, the hovered one included.
#include <cstdio>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_commands.h"
#include "display/layer_engine.h"
#include "gfx/bitmap.h"
#include "libs/events.h"
#include "objects/bgpic.h"
#include "osdep/os.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

const char* const g_button_callback_keys[VX_BUTTON_CALLBACKS] = {
    "onmouseover",      "onmouseout",     "onmousedown",    "onmouseup",
    "onrightmousedown", "onrightmouseup", "onmidmousedown", "onmidmouseup",
};

namespace {

int truncate_div(int value, double factor) {
  if (factor <= 0) return value;
  return vmaux_double_to_int(double(value) / factor);
}

void unlink_and_free(vxVMState* L, vxBGPicButton* b) {
  vxBGPic* owner = b->owner;
  vxBGPicButton* prev = nullptr;
  if (owner) {
    for (vxBGPicButton** link = &owner->buttons; *link; link = &(*link)->next) {
      if (*link == b) {
        *link = b->next;
        break;
      }
      prev = *link;
    }
  }
  dispatcher_forget_button(b, prev);
  if (L) {
    for (int ref : b->callbacks) release_ref(L, ref);
    release_ref(L, b->userDataRef);
  }
  mem_free(b);
}

}  // namespace

vxErrorCode find_button(vxBGPic* bgpic, vxObjectId id, vxBGPicButton** out) {
  *out = nullptr;
  for (vxBGPicButton* b = bgpic ? bgpic->buttons : nullptr; b; b = b->next) {
    if (b->id == id.id && b->handle == id.handle) {
      *out = b;
      return 0;
    }
  }
  if (id.handle) return ERR_OBJECT_NOT_FOUND;
  set_error_number(id.id);
  return ERR_BUTTON_NOT_FOUND;
}

vxErrorCode add_button(vxBGPic* bgpic, const vxButtonSpec& spec, vxBGPicButton** out) {
  auto* b = static_cast<vxBGPicButton*>(mem_alloc(sizeof(vxBGPicButton), 1));
  if (!b) return ERR_OUT_OF_MEMORY;
  b->type = spec.type;
  b->id = spec.id.isAuto ? 0 : spec.id.id;
  b->handle = spec.id.isAuto ? b : nullptr;
  b->left = spec.left;
  b->top = spec.top;
  b->right = spec.right;
  b->bottom = spec.bottom;
  b->enabled = 1;
  for (int i = 0; i < VX_BUTTON_CALLBACKS; ++i) b->callbacks[i] = spec.callbacks[i];
  b->layer = spec.layer;
  b->pixelExact = spec.pixelExact;
  b->activeWhileHidden = spec.activeWhileHidden;
  b->userDataRef = spec.userDataRef;
  b->owner = bgpic;
  b->next = bgpic->buttons;
  bgpic->buttons = b;
  if (out) *out = b;
  return 0;
}

void delete_button(vxVMState* L, vxBGPicButton* button) {
  if (button) unlink_and_free(L ? L : g_event_vm, button);
}

void free_bgpic_buttons(vxBGPic* bgpic) {
  while (bgpic && bgpic->buttons) unlink_and_free(g_event_vm, bgpic->buttons);
}

void remove_layer_button(vxVMState* L, vxBGPic* bgpic, vxLayer* layer) {
  if (!bgpic || !layer) return;
  for (vxBGPicButton* b = bgpic->buttons; b; b = b->next) {
    if (b->layer == layer) {
      delete_button(L, b);
      return;
    }
  }
}

void rebind_layer_buttons(vxBGPic* bgpic, vxLayer* old_layer, vxLayer* new_layer) {
  if (!bgpic || !old_layer) return;
  for (vxBGPicButton* b = bgpic->buttons; b; b = b->next)
    if (b->layer == old_layer) b->layer = new_layer;
}

int button_is_eligible(const vxBGPicButton* b) {
  if (!b->enabled) return 0;
  if (b->type == LAYERBUTTON) return b->layer && (!b->layer->hidden || b->activeWhileHidden);
  return 1;
}

namespace {

// A layer button covers its layer as displayed, bounds excluded on the
// right and at the bottom; a clip region of the layer narrows it (to its
// shape too), and a pixel-exact button needs a visible pixel of the image.
int layer_button_hit(int x, int y, const vxBGPicButton* b) {
  const vxLayer* layer = b->layer;
  vxLayerParams* r = layer ? layer->display : nullptr;
  if (!r) return 0;
  if (int64_t(x) < r->x || int64_t(x) >= int64_t(r->x) + r->width || int64_t(y) < r->y ||
      int64_t(y) >= int64_t(r->y) + r->height)
    return 0;
  if (const vxClipRegion* c = r->clip) {
    if (int64_t(x) < c->x || int64_t(x) >= int64_t(c->x) + c->width || int64_t(y) < c->y ||
        int64_t(y) >= int64_t(c->y) + c->height)
      return 0;
    if (const vxMask* m = c->shape) {
      int64_t cx = int64_t(x) - c->x, cy = int64_t(y) - c->y;
      if (cx >= m->width || cy >= m->height || (cx >> 3) >= m->bytes_per_row) return 0;
      if (!(m->data[cy * m->bytes_per_row + (cx >> 3)] & (0x80 >> (cx & 7)))) return 0;
    }
  }
  if (!b->pixelExact) return 1;
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  if (get_layer_image(const_cast<vxLayer*>(layer), r, 1, &bitmap, &mask, &alpha, nullptr, nullptr)) return 0;
  int ox = 0, oy = 0;
  if (layer->type == BRUSHPART || layer->type == BGPICPART) {
    ox = static_cast<const vxBrushLayerParams*>(r)->partX;
    oy = static_cast<const vxBrushLayerParams*>(r)->partY;
  }
  return images_collide(r->x, r->y, r->width, r->height, mask, alpha, ox, oy, x, y, 1, 1, nullptr, nullptr, 0, 0,
                        nullptr, nullptr);
}

}  // namespace

int button_hit_test(const vxDisplay* display, int x, int y, const vxBGPicButton* b) {
  // Entries come from any display: the point is divided by the scale of the
  // display it belongs to. Layers are kept at the display's scale, so a
  // layer button's point is divided only on an autoscaled display.
  double fx = display ? display->scaleX : 1.0, fy = display ? display->scaleY : 1.0;
  if (b->type == LAYERBUTTON) {
    if (display && display_is_autoscaled(display)) {
      x = truncate_div(x, fx);
      y = truncate_div(y, fy);
    }
    return layer_button_hit(x, y, b);
  }
  if (b->type != SIMPLEBUTTON) return 0;
  x = truncate_div(x, fx);
  y = truncate_div(y, fy);
  return x >= b->left && x <= b->right && y >= b->top && y <= b->bottom;
}

void dump_buttons(const vxBGPic* bgpic) {
  int count = 0;
  for (const vxBGPicButton* b = bgpic ? bgpic->buttons : nullptr; b; b = b->next) ++count;
  os_printf("BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(vxBGPicButton): %d\nButtons: %d\n", bgpic ? bgpic->id : 0,
            static_cast<const void*>(bgpic), int(sizeof(vxBGPicButton)), count);
  int n = 1;
  for (const vxBGPicButton* b = bgpic ? bgpic->buttons : nullptr; b; b = b->next, ++n)
    os_printf("(%d) Type: %d - X1: %d - Y1: %d - X2: %d - Y2: %d\n", n, b->type, b->left, b->top, b->right, b->bottom);
}
