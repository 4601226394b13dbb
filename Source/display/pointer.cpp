// Pointer images and the pointer of the current display.
#include "display/pointer.h"

#include <cmath>
#include <cstdint>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "display/display.h"
#include "display/image_save.h"
#include "display/position.h"
#include "objects/bgpic.h"
#include "osdep/os.h"

// Creates, finds and frees pointer images and applies one to the current display. This list owns
// the records, while a display only borrows the one in its pointer field. Freeing an image that is
// still set merely detaches it; set_pointer_image later sweeps the list and destroys detached
// images that no display uses. Display fields are updated even without a window, and the platform
// calls are made only when one exists.
vxPointerImage* pointer_image_list = nullptr;

namespace {

// Looks at every display, not just the current one, since several can have the same image set.
bool set_on_a_display(const vxPointerImage* p) {
  for (vxDisplay* d = display_list; d; d = d->next)
    if (d->pointer == p) return true;
  return false;
}

// Walks the links instead of the records, so the head needs no special case. A record not in the
// list changes nothing.
void unlink(vxPointerImage* p) {
  for (vxPointerImage** q = &pointer_image_list; *q; q = &(*q)->next)
    if (*q == p) {
      *q = p->next;
      p->next = nullptr;
      return;
    }
}

// The record must be off the list already; this does not unlink it.
void destroy(vxPointerImage* p) {
  os_free_pointer(p->cursor);
  mem_free(p);
}

// Freed by the script: gone at once, or detached while a display shows it.
void release(vxPointerImage* p) {
  if (set_on_a_display(p)) {
    p->detached = 1;
    // Giving up the number lets a new image take it at once, while the old one lives on for its
    // display.
    p->id = 0;
    p->handle = p;
    return;
  }
  unlink(p);
  destroy(p);
}

void collect_detached() {
  for (vxPointerImage* p = pointer_image_list; p;) {
    // Read before destroy() frees the record.
    vxPointerImage* next = p->next;
    if (p->detached && !set_on_a_display(p)) {
      unlink(p);
      destroy(p);
    }
    p = next;
  }
}

// Tells whether platform calls can be made; without a window the callers only record the state in
// the display.
bool window_exists(const vxDisplay* d) { return d && d->window && d->openState != DISPSTATE_CLOSED; }

// For a size of 32, -1 gives 16, 40 gives 31 and 5 stays 5.
int hot_spot(int value, int size) {
  if (value < 0) return size / 2;
  if (value >= size) return size - 1;
  return value;
}

// Falls back to 16 when the platform reports no positive size.
int standard_size(int attribute) {
  int s = int(os_get_attribute(nullptr, attribute));
  return s > 0 ? s : 16;
}

// Cuts toward zero: 101 at factor 1.5 is 151.5 and gives 151.
int trunc_scaled(int v, double factor) {
  double r = std::trunc(double(v) * factor);
  // True only for NaN, which would pass both range tests below; converting it or an out-of-range
  // double to int is undefined.
  if (!(r == r)) return 0;
  return r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : int(r);
}

}  // namespace

// Number and handle must both match: a numbered image has a null handle, an automatic one has id 0
// and its own address.
vxErrorCode find_pointer_image(vxObjectId id, vxPointerImage** out) {
  *out = nullptr;
  for (vxPointerImage* p = pointer_image_list; p; p = p->next)
    if (!p->detached && p->id == id.id && p->handle == id.handle) {
      *out = p;
      return 0;
    }
  if (id.handle) return ERR_OBJECT_NOT_FOUND;
  set_error_number(id.id);
  return ERR_POINTER_NOT_FOUND;
}

// Detached images still waiting for a display to let go are counted too.
int count_pointer_images() {
  int n = 0;
  for (vxPointerImage* p = pointer_image_list; p; p = p->next) ++n;
  return n;
}

vxErrorCode create_pointer_image(vxNewObjectId id, vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int w, int h,
                                 int hot_x, int hot_y, int kind, vxPointerImage** out) {
  if (out) *out = nullptr;
  if (!id.isAuto) {
    vxPointerImage* old = nullptr;
    // The old image gives up its number before the new one is made, so if a later step fails the
    // number names no image.
    if (find_pointer_image({id.id, nullptr}, &old) == 0) release(old);
  }
  vxCursor* cursor = nullptr;
  if (bitmap) {
    if (w < 1 || h < 1) return ERR_WRONG_USAGE;
    hot_x = hot_spot(hot_x, w);
    hot_y = hot_spot(hot_y, h);
    // Mask bits are full opacity, clear bits full transparency.
    uint32_t* argb = make_argb_buffer(bitmap, w, h, mask, alpha, 0, 1);
    if (!argb) return ERR_OUT_OF_MEMORY;
    // The size is passed by address, so the record stores whatever the platform leaves in w and h.
    cursor = os_create_pointer(argb, hot_x, hot_y, &w, &h);
    mem_free(argb);
    if (!cursor) return ERR_CREATE_POINTER;
    kind = STDPTR_CUSTOM;
  } else {
    if (kind != STDPTR_SYSTEM && kind != STDPTR_BUSY) return ERR_WRONG_USAGE;
    w = standard_size(OSATTR_POINTER_WIDTH);
    h = standard_size(OSATTR_POINTER_HEIGHT);
    hot_x = hot_y = 0;
  }
  auto* p = static_cast<vxPointerImage*>(mem_alloc(sizeof(vxPointerImage), 1));
  if (!p) {
    // No record owns the cursor yet, so it has to be released here.
    os_free_pointer(cursor);
    return ERR_OUT_OF_MEMORY;
  }
  p->id = id.isAuto ? 0 : id.id;
  p->handle = id.isAuto ? p : nullptr;
  p->width = w;
  p->height = h;
  p->cursor = cursor;
  p->kind = kind;
  p->hotX = hot_x;
  p->hotY = hot_y;
  vxPointerImage** tail = &pointer_image_list;
  while (*tail) tail = &(*tail)->next;
  *tail = p;
  if (out) *out = p;
  return 0;
}

vxErrorCode free_pointer_image(vxObjectId id) {
  vxPointerImage* p = nullptr;
  if (vxErrorCode rc = find_pointer_image(id, &p)) return rc;
  release(p);
  return 0;
}

vxErrorCode set_pointer_image(vxObjectId id) {
  vxPointerImage* p = nullptr;
  if (vxErrorCode rc = find_pointer_image(id, &p)) return rc;
  if (vxDisplay* d = current_display) {
    // Setting an image also ends an earlier hide_pointer.
    d->pointerHidden = 0;
    d->pointer = p;
    if (window_exists(d)) os_set_pointer(d, p->cursor, p->kind);
  }
  // Runs after the display has switched, so a detached image it showed until now can go, and its
  // cursor is no longer the one set on the window.
  collect_detached();
  return 0;
}

void hide_pointer() {
  vxDisplay* d = current_display;
  if (!d) return;
  d->pointerHidden = 1;
  if (window_exists(d)) os_hide_pointer(d);
}

void show_pointer() {
  vxDisplay* d = current_display;
  if (!d) return;
  d->pointerHidden = 0;
  if (window_exists(d)) os_show_pointer(d);
}

void move_pointer(int x, int y) {
  vxDisplay* d = current_display;
  if (!d) return;
  // The size matters for constants such as centre or right; without an image set, the system's
  // standard size is used.
  int w = d->pointer ? d->pointer->width : standard_size(OSATTR_POINTER_WIDTH);
  int h = d->pointer ? d->pointer->height : standard_size(OSATTR_POINTER_HEIGHT);
  x = resolve_x_position(x, w, 0, 0.0);
  y = resolve_y_position(y, h, 0, 0.0);
  if (d->openState != DISPSTATE_OPEN) return;
  // A scale of zero or less counts as 1, so the position is passed on unscaled.
  double sx = d->scaleX > 0 ? d->scaleX : 1.0, sy = d->scaleY > 0 ? d->scaleY : 1.0;
  os_move_pointer(d, trunc_scaled(x, sx), trunc_scaled(y, sy));
}

void free_all_pointer_images() {
  // Displays are gone by now; none may keep pointing at a freed image.
  for (vxDisplay* d = display_list; d; d = d->next) d->pointer = nullptr;
  while (vxPointerImage* p = pointer_image_list) {
    // Taking records off the head makes unlink() unnecessary.
    pointer_image_list = p->next;
    destroy(p);
  }
}

vxCursor* pointer_image_cursor(vxPointerImage* p) { return p ? p->cursor : nullptr; }
