// Display records and their lifecycle: the list of displays, look-ups,
// opening and closing windows, the option table of CreateDisplay and
// SetDisplayAttributes, and the release of everything a display owns.
#include "display/display.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "display/pointer.h"
#include "display/position.h"
#include "display/screen_mode.h"
#include "gfx/bitmap.h"
#include "libs/event_queue.h"
#include "libs/libs.h"
#include "objects/bgpic.h"
#include "vm/vmaux.h"

// Builds a display in steps that can each fail: attributes, picture, background and window record.
// create_display links the record only once all of them exist. Opening a window resolves the
// stored position and regions first, and closing it keeps the record so that it can open again.
// Removal unlinks the record, releases what it owns, has the event queue and dispatcher forget it,
// and frees the memory last. The platform hooks and the script commands share display_list,
// current_display and fullscreen_active.
vxDisplay* display_list = nullptr;
vxDisplay* current_display = nullptr;
int fullscreen_active = 0;
vxMutex* display_list_mutex = nullptr;
// The script machine that owns the handler references (set when the display
// library opens), so that a display released outside a script call can still
// let them go.
vxVMState* g_display_vm = nullptr;

namespace {

// Does nothing while the mutex is null, so records can also be linked and unlinked before the
// library opens and after its teardown.
void lock_list() {
  if (display_list_mutex) os_lock_mutex(display_list_mutex);
}
void unlock_list() {
  if (display_list_mutex) os_unlock_mutex(display_list_mutex);
}

// The usable rectangle may start away from 0,0, which is why resolve_display_position adds r.x and
// r.y afterwards.
void usable_area(const vxDisplay* d, vxScreenRect* r) {
  if (d->private1) {
    *r = {0, 0, int(os_get_attribute(nullptr, OSATTR_SCREEN_WIDTH)),
          int(os_get_attribute(nullptr, OSATTR_SCREEN_HEIGHT))};
  } else {
    os_get_attribute(r, OSATTR_USABLE_RECT);
  }
}

// A setting that cannot be read counts as not preloading, the same as a value of 0.
bool preload_phase() {
  int v = 0;
  return get_setting(nullptr, SETTING_PRELOAD, &v) && v;
}

// Frees a record that failed before it was linked.
struct PendingDisplay {
  // Until this is set to null, every early return of create_display frees the record together with
  // any picture it owns.
  vxDisplay* d;
  ~PendingDisplay() {
    if (d) {
      release_display(d, 0);
      mem_free(d);
    }
  }
};

// Makes a picture of the display's size and marks it as owned, so that release_display frees it
// later. It normally gets an automatic identifier; with numbered_one it takes number 1 and
// replaces a picture already there. On failure d->bgpic stays as it was.
vxErrorCode make_own_bgpic(vxDisplay* d, int numbered_one) {
  bool desktop = startup_screen().desktop;
  vxNewObjectId nid{0, 1};
  if (numbered_one) {
    vxBGPic* old = nullptr;
    if (find_bgpic({1, nullptr}, &old, 0) == 0) {
      // With the desktop start-up an existing picture 1 is not replaced but reported as an error.
      if (desktop) return ERR_BGPIC_WITH_DESKTOP;
      vxErrorCode rc = free_bgpic({1, nullptr}, 0);
      if (rc) return rc;
    }
    nid = {1, 0};
  }
  vxBGPic* b = nullptr;
  if (preload_phase()) {
    // The preloads keep pictures raw until a display opens.
    size_t n = size_t(d->width) * size_t(d->height);
    // Four bytes per pixel: 640 by 480 needs 1,228,800 bytes. Both sides are widened to size_t
    // first, so the product is not computed in int.
    auto* raw = static_cast<uint32_t*>(mem_alloc(n * 4, 0));
    if (!raw) return ERR_OUT_OF_MEMORY;
    if (!(desktop && numbered_one))
      for (size_t i = 0; i < n; ++i) raw[i] = uint32_t(d->colour) & 0xFFFFFF;
    vxErrorCode rc = add_bgpic(&nid, d->width, d->height, raw, nullptr, nullptr, -1, nullptr, nullptr, &b);
    if (rc) {
      // A failed add_bgpic has not taken over the pixels, so they are still freed here; after
      // success the picture owns them. The bitmap branch below follows the same rule.
      mem_free(raw);
      return rc;
    }
  } else {
    vxBitmap* bitmap = bitmap_new(d->width, d->height);
    if (!bitmap) return ERR_OUT_OF_MEMORY;
    // The mask drops the top byte of the colour, so 0xFF112233 fills as 0x112233.
    bitmap_fill_rect(bitmap, 0, 0, d->width, d->height, uint32_t(d->colour) & 0xFFFFFF);
    vxErrorCode rc = add_bgpic(&nid, d->width, d->height, nullptr, bitmap, nullptr, -1, nullptr, nullptr, &b);
    if (rc) {
      bitmap_free(bitmap);
      return rc;
    }
  }
  d->bgpic = b;
  d->ownsBGPic = 1;
  return 0;
}

}  // namespace

// An old display of the same number is removed before the new one is built, so a later error
// leaves that number without a display. Its two refusals come before anything has changed.
vxErrorCode create_display(vxVMState* L, vxNewObjectId nid, const vxDisplayAttributes& a, vxDisplay** out) {
  if (!nid.isAuto) {
    vxDisplay* old = nullptr;
    if (find_display({nid.id, nullptr}, &old) == 0) {
      if (old == current_display) return ERR_FREE_ACTIVE_DISPLAY;
      if (display_has_async_draws(old)) return ERR_DISPLAY_HAS_ASYNC_DRAW;
      remove_display(old);
    }
  }
  PendingDisplay pending{new_display_record()};
  vxDisplay* d = pending.d;
  if (!d) return ERR_OUT_OF_MEMORY;
  if (vxErrorCode rc = apply_display_attributes(d, a, 1)) return rc;
  if (a.hidden) d->flags |= DISPF_HIDDEN;
  if (a.layers) d->flags |= DISPF_LAYERS;
  if (a.hasPrivate1) d->private1 = a.private1 ? 1 : 0;
  if (a.hasPrivate2) d->private2 = a.private2;
  if (a.hasPrivate3) d->private3 = a.private3;
  // Layer scaling turns the layers on even when the attributes do not ask for them.
  if (d->flags & (DISPF_SCALEMODE_LAYER | DISPF_LAYERS)) d->layersOn = 1;
  bool scaling = d->flags & (DISPF_SCALEMODE_AUTO | DISPF_SCALEMODE_LAYER);
  // apply_display_attributes stores a scale size whether or not a mode is on; without a mode it is
  // dropped here.
  if (!scaling) d->scaleWidth = d->scaleHeight = 0;
  const bool preloading = preload_phase();
  if (!d->bgpic) {
    vxErrorCode rc = make_own_bgpic(d, !nid.isAuto && nid.id == 1 && preloading);
    if (rc) return rc;
  }
  vxBGPic* b = d->bgpic;
  // The display's own picture was made above at the unscaled size, and only now does the window
  // take the scale size. A picture 640 wide with a scale width of 1280 gives a window 1280 wide,
  // while the right margin stays at 639 because text is laid out on the picture.
  bool scaled = scaling && d->scaleWidth && d->scaleHeight;
  if (scaled) {
    d->width = d->scaleWidth;
    d->height = d->scaleHeight;
  }
  d->cursorX = d->cursorY = 0;
  d->marginLeft = 0;
  d->marginRight = b->scaledWidth - 1;
  // During the preloads the pictures are still raw, so neither the background nor the scaled size
  // is prepared yet.
  if (!preloading) {
    vxErrorCode rc = load_display_background(d, b, 1);
    if (rc) return rc;
  }
  vxErrorCode rc = os_alloc_window_record(d);
  if (rc) return rc;
  // An automatic display is known by its own address, a numbered one by its number with no handle.
  // find_display compares both fields.
  if (nid.isAuto) d->handle = d;
  else d->id = nid.id;
  // Ownership passes to the list here. Without this line the destructor would free a display that
  // is still linked.
  pending.d = nullptr;
  link_display(d);
  if (scaled && !preloading)
    resize_display_core(L, d, KEEPPOSITION, KEEPPOSITION, d->scaleWidth, d->scaleHeight, 0, d->smoothScale, 1);
  *out = d;
  return 0;
}

// The refusals must happen here, since remove_display checks nothing and would simply clear
// current_display.
vxErrorCode free_display(vxDisplay* d) {
  if (d == current_display) return ERR_FREE_ACTIVE_DISPLAY;
  if (display_has_async_draws(d)) return ERR_DISPLAY_HAS_ASYNC_DRAW;
  remove_display(d);
  return 0;
}

// All checks come before the one assignment, so a refused display is unchanged. When several
// conditions hold, the order decides which error is reported.
vxErrorCode enable_layers_on_display(vxDisplay* d) {
  if (!d) return ERR_WRONG_USAGE;
  if (display_has_async_draws(d)) return ERR_LAYER_MODE_WITH_ASYNC_DRAW;
  if (d->doubleBuffer || d->doubleBufferSuspended) return ERR_DOUBLE_BUFFER_ACTIVE;
  if (d->outputMode != OUTPUT_DISPLAY) return ERR_LAYERS_SWITCH_OFFSCREEN;
  // Sprites are drawn over the layers by a redraw that layers-off drawing
  // never had; they must go first.
  if (d->bgpic && d->bgpic->sprites) return ERR_SPRITES_SHOWN;
  d->layersOn = 1;
  return 0;
}

vxDisplay* new_display_record() {
  auto* d = static_cast<vxDisplay*>(mem_alloc(sizeof(vxDisplay), 1));
  if (!d) return nullptr;
  d->width = 640;
  d->height = 480;
  // Symbolic until the window opens, when resolve_display_position replaces it with pixels.
  d->x = POS_CENTER;
  d->y = POS_CENTER;
  d->openState = DISPSTATE_CLOSED;
  d->outputMode = OUTPUT_DISPLAY;
  d->scaleX = d->scaleY = 1.0;
  std::strcpy(d->title, "Vantrix");
  // -1 means no reference. A slot left at 0 would look like an installed handler to the hooks and
  // to release_display.
  for (auto& slot : d->handlers) slot = {-1, -1};
  return d;
}

// The hook table is static, so its address stays valid after the call. A private1 display goes to
// the front because is_single_display looks for it there; the others keep the order in which they
// were linked.
void link_display(vxDisplay* d) {
  // The platform walks the displays and hands back the user's requests
  // through these; registering again is harmless.
  static const vxOSDisplayHooks hooks = {
      []() -> vxOSDisplay* { return display_list; },
      [](const vxOSDisplay* o) -> vxOSDisplay* { return static_cast<const vxDisplay*>(o)->next; },
      [](const vxOSDisplay* o) { return display_exists(static_cast<const vxDisplay*>(o)); },
      [](const vxOSDisplay* o) { return is_single_display(static_cast<const vxDisplay*>(o)); },
      []() { return fullscreen_active; },
      [](const vxOSDisplay* o, int type) {
        const vxDisplay* x = static_cast<const vxDisplay*>(o);
        // Only two event types have a slot here. Others give -1, which is tested before it could
        // index the array.
        int slot = type == OSEV_DROP ? SLOT_ONDROPFILE : type == OSEV_CLIPBOARD ? SLOT_CLIPBOARDCHANGE : -1;
        return slot >= 0 && x->handlers[slot].functionRef != -1 ? 1 : 0;
      },
      // Errors of the user's requests are not the script's: the pump ignores them.
      [](vxVMState* L, int fullscreen, int width, int height) {
        (void)change_display_mode_core(L, fullscreen, width, height);
      },
      [](vxVMState* L, vxOSDisplay* o) {
        vxDisplay* x = display_of(o);
        (void)resize_display_core(L, x, KEEPPOSITION, KEEPPOSITION, x->width, x->height, 0, x->smoothScale, 0);
      },
      [](vxOSDisplay* o) { refresh_whole_display(display_of(o), 2); },
  };
  os_set_display_hooks(&hooks);
  lock_list();
  if (d->private1) {
    d->next = display_list;
    display_list = d;
  } else {
    // tail points at the link to fill, at first the list head itself, so an empty list needs no
    // separate case.
    vxDisplay** tail = &display_list;
    while (*tail) tail = &(*tail)->next;
    d->next = nullptr;
    *tail = d;
  }
  unlock_list();
}

// Walks the links rather than the records, so removing the head updates display_list in the same
// way as any other link. A record that is not in the list only gets its next pointer cleared.
void unlink_display(vxDisplay* d) {
  lock_list();
  for (vxDisplay** p = &display_list; *p; p = &(*p)->next)
    if (*p == d) {
      *p = d->next;
      break;
    }
  d->next = nullptr;
  unlock_list();
}

// Number and handle must both match. A failed look-up by number stores that number for the error
// message; one by handle returns a different code.
vxErrorCode find_display(vxObjectId id, vxDisplay** out) {
  *out = nullptr;
  for (vxDisplay* d = display_list; d; d = d->next)
    if (d->id == id.id && d->handle == id.handle) {
      *out = d;
      return 0;
    }
  if (id.handle) return ERR_OBJECT_NOT_FOUND;
  set_error_number(id.id);
  return ERR_DISPLAY_NOT_FOUND;
}

int count_displays() {
  int n = 0;
  for (vxDisplay* d = display_list; d; d = d->next) ++n;
  return n;
}

// Compares addresses without reading through the argument, so a pointer to a record already freed
// may be passed.
int display_exists(const vxDisplay* display) {
  for (vxDisplay* d = display_list; d; d = d->next)
    if (d == display) return 1;
  return 0;
}

// A leading private1 display is not counted against the one after it. With backdrop and A in the
// list, A gives 1; with backdrop, A and B, both A and B give 0.
int is_single_display(const vxDisplay* display) {
  vxDisplay* first = display_list;
  if (!first) return 0;
  if (first == display && !first->next) return 1;
  return first->private1 && first->next == display && !display->next ? 1 : 0;
}

// A second save before the restore is ignored, as it would overwrite the real values with the
// temporary ones set below. A target 320 wide gets a right margin of 319, since margins are
// inclusive.
void save_display_text_state(vxDisplay* d, int keep_layers, int target_width) {
  if (d->savedState) return;
  d->savedLayersOn = d->layersOn;
  d->savedCursorX = d->cursorX;
  d->savedCursorY = d->cursorY;
  d->savedMarginLeft = d->marginLeft;
  d->savedMarginRight = d->marginRight;
  d->savedState = 1;
  if (keep_layers != 1) d->layersOn = 0;
  d->cursorX = d->cursorY = 0;
  d->marginLeft = 0;
  d->marginRight = target_width - 1;
}

void restore_display_text_state(vxDisplay* d) {
  if (!d->savedState) return;
  d->layersOn = d->savedLayersOn;
  d->cursorX = d->savedCursorX;
  d->cursorY = d->savedCursorY;
  d->marginLeft = d->savedMarginLeft;
  d->marginRight = d->savedMarginRight;
  d->savedState = 0;
}

// Buttons and keys are cleared so that one held down at closing does not still count as pressed
// when the window opens again.
void close_display_window(vxDisplay* d) {
  os_close_window(d);
  d->leftButton = d->rightButton = d->middleButton = 0;
  d->mouseMoved = 0;
  std::memset(d->keyStates, 0, sizeof d->keyStates);
  d->openState = DISPSTATE_CLOSED;
  d->active = 0;
}

// Leaves the record itself allocated and does not unlink it; the callers do both. With keep_bgpic
// set to 1 an owned picture is not freed, only the display's pointer to it is dropped.
void release_display(vxDisplay* d, int keep_bgpic) {
  if (d->openState != DISPSTATE_CLOSED) close_display_window(d);
  if (keep_bgpic != 1 && d->ownsBGPic && d->bgpic) {
    vxBGPic* b = d->bgpic;
    // Both pointers to the picture are cleared before it is freed, so neither is left dangling.
    d->bgpic = nullptr;
    if (current_bgpic == b) current_bgpic = nullptr;
    free_bgpic({b->id, b->handle}, 0);
    collect_detached_bgpics();
  }
  d->bgpic = nullptr;
  for (vxBitmap** b : {&d->pictureBuffer, &d->backBuffer, &d->frontBuffer, &d->doubleBackBuffer}) {
    if (*b) bitmap_free(*b);
    *b = nullptr;
  }
  mask_free(d->shapeMask);
  alpha_free(d->shapeAlpha);
  d->shapeMask = nullptr;
  d->shapeAlpha = nullptr;
  os_free_window_record(d);
  // Without a script machine the references can only be forgotten, not released.
  for (auto& slot : d->handlers) {
    if (g_display_vm) {
      if (slot.functionRef != -1) vmaux_unref(g_display_vm, VM_REGISTRYINDEX, slot.functionRef);
      if (slot.userDataRef != -1) vmaux_unref(g_display_vm, VM_REGISTRYINDEX, slot.userDataRef);
    }
    slot = {-1, -1};
  }
  d->closeHandler = 0;
  // select_display can make doubleBufferRecord the current picture, so current_bgpic must be
  // cleared before these records are freed.
  if (current_bgpic && (current_bgpic == d->selection || current_bgpic == d->doubleBufferRecord))
    current_bgpic = nullptr;
  mem_free(d->selection);
  mem_free(d->doubleBufferRecord);
  d->selection = d->doubleBufferRecord = nullptr;
  mem_free(d->dirtyRects.items);
  d->dirtyRects = {};
}

// Unlinking comes first so that walks of the list no longer meet a half-released record. The
// memory goes last because the two forget calls still take its address.
void remove_display(vxDisplay* d) {
  unlink_display(d);
  release_display(d, 0);
  os_event_forget_display(d);
  dispatcher_forget_display(d);
  if (current_display == d) current_display = nullptr;
  mem_free(d);
}

// A coordinate changed by resolving was symbolic and is relative to the area, so the area's origin
// is added. If centring gives 580 in an area starting at 120, x becomes 700, while an explicit 580
// comes back unchanged and stays. The pixels replace the symbolic value in the record.
void resolve_display_position(vxDisplay* d) {
  vxScreenRect r;
  usable_area(d, &r);
  int x = resolve_x_position(d->x, d->width + d->borderWidth, r.width, 0);
  if (x != d->x) x += r.x;
  int y = resolve_y_position(d->y, d->height + d->borderHeight, r.height, 0);
  if (y != d->y) y += r.y;
  d->x = x;
  d->y = y;
}

// Default regions are computed anew on each call and so follow the window size: at 640 by 480 the
// size region starts at 630,470.
void make_display_regions(vxDisplay* d) {
  if (!d->dragRegionsGiven) {
    d->dragRegions[0] = {BOX, 0, 0, d->width, 15};
    d->dragRegionCount = 1;
  }
  if (!d->sizeRegionsGiven) {
    d->sizeRegions[0] = {BOX, d->width - 10, d->height - 10, 10, 10};
    d->sizeRegionCount = 1;
  }
  // The extent is trimmed before the origin moves. In a window 640 wide, a region at x 700 with
  // width 50 gets width -60, then x 639, then width 1, so it ends inside with at least one pixel.
  auto clip = [d](vxDisplayRegion& r) {
    if (r.width > d->width - r.x) r.width = d->width - r.x;
    if (r.height > d->height - r.y) r.height = d->height - r.y;
    if (r.x >= d->width) r.x = d->width - 1;
    if (r.y >= d->height) r.y = d->height - 1;
    if (r.width <= 0) r.width = 1;
    if (r.height <= 0) r.height = 1;
  };
  for (int i = 0; i < d->dragRegionCount; ++i) clip(d->dragRegions[i]);
  for (int i = 0; i < d->sizeRegionCount; ++i) clip(d->sizeRegions[i]);
}

// Border sizes are fetched first because both the position and the size check add them. openState
// changes only after the platform has opened the window, so a failure leaves the display closed.
vxErrorCode open_display_window(vxDisplay* d, int active) {
  os_get_border_sizes(d);
  resolve_display_position(d);
  make_display_regions(d);
  if (!os_check_window_size(d, d->x, d->y, d->width + d->borderWidth, d->height + d->borderHeight)) {
    std::string size = std::to_string(d->width) + "x" + std::to_string(d->height);
    set_error_string(size.c_str());
    return ERR_CHANGE_DISPLAY_SIZE;
  }
  vxMask* mask = d->shapeMask;
  vxAlphaChannel* alpha = d->shapeAlpha;
  // The display's own scaled planes take precedence; the picture's planes are used only when the
  // display has neither.
  if (!mask && !alpha && d->bgpic) {
    mask = d->bgpic->curMask;
    alpha = d->bgpic->curAlpha;
  }
  vxErrorCode rc = os_open_window(d, active, mask, alpha);
  if (rc) return rc;
  d->openState = DISPSTATE_OPEN;
  d->active = active;
  // Handlers may have been set while the window was closed, so the platform is told about them
  // now.
  if (d->handlers[SLOT_ONDROPFILE].functionRef != -1) os_set_drop_target(d);
  if (d->handlers[SLOT_CLIPBOARDCHANGE].functionRef != -1) os_watch_clipboard();
  // Hiding wins over a pointer image of the display's own.
  if (((d->flags & DISPF_HIDEPOINTER) && fullscreen_active) || d->pointerHidden) os_hide_pointer(d);
  else if (d->pointer) os_set_pointer(d, pointer_image_cursor(d->pointer), d->pointer->kind);
  else os_set_pointer(d, nullptr, 0);
  refresh_whole_display(d, 0);
  return 0;
}

vxDisplayAttributes no_display_attributes() {
  vxDisplayAttributes a;
  std::memset(&a, 0, sizeof a);
  // Zero already means switching scaling off, so "not given" needs a value of its own.
  a.scaleMode = -1;
  return a;
}

// Values are stored as they are checked, so an error can leave earlier ones applied;
// create_display then discards the whole record.
vxErrorCode apply_display_attributes(vxDisplay* d, const vxDisplayAttributes& a, int creating) {
  // The copy relies on the caller keeping the count within VX_MAX_DISPLAY_REGIONS.
  if (a.dragRegionCount > 0) {
    std::memcpy(d->dragRegions, a.dragRegions, sizeof(vxDisplayRegion) * size_t(a.dragRegionCount));
    d->dragRegionCount = a.dragRegionCount;
    d->dragRegionsGiven = 1;
  }
  if (a.sizeRegionCount > 0) {
    std::memcpy(d->sizeRegions, a.sizeRegions, sizeof(vxDisplayRegion) * size_t(a.sizeRegionCount));
    d->sizeRegionCount = a.sizeRegionCount;
    d->sizeRegionsGiven = 1;
  }
  // Only given switches change. With flags 1100, given 0110 and on 0010, the result is 1010.
  d->flags = (d->flags & ~a.flagsGiven) | (a.flagsOn & a.flagsGiven);
  if (a.hasX) d->x = a.x;
  if (a.hasY) d->y = a.y;
  if (a.hasColour) d->colour = a.colour;
  // Starts from the stored sizes, so one side can be given without the other.
  int sw = a.hasScaleWidth ? a.scaleWidth : d->scaleWidth;
  int sh = a.hasScaleHeight ? a.scaleHeight : d->scaleHeight;
  if (a.scaleMode != -1) {
    d->flags &= ~(DISPF_SCALEMODE_AUTO | DISPF_SCALEMODE_LAYER);
    if (a.scaleMode == 0) {
      sw = sh = 0;
      d->scaleWidth = d->scaleHeight = 0;
    } else if (a.scaleMode == 1) {
      d->flags |= DISPF_SCALEMODE_AUTO;
    } else {
      d->flags |= DISPF_SCALEMODE_LAYER;
    }
  }
  if (a.bgpic) {
    // The display being changed is skipped, and so is the current display unless a new one is
    // being created.
    for (vxDisplay* o = display_list; o; o = o->next)
      if (o->bgpic == a.bgpic && (creating || o != current_display) && o != d) return ERR_BGPIC_FOR_SEVERAL_DISPLAYS;
    d->bgpic = a.bgpic;
    d->width = a.bgpic->scaledWidth;
    d->height = a.bgpic->scaledHeight;
  }
  // A new display with a picture takes the picture's size and ignores a given width and height; on
  // an existing display they override it.
  if (!a.bgpic || !creating) {
    int w = a.hasWidth ? a.width : d->width, h = a.hasHeight ? a.height : d->height;
    if (w <= 0 || h <= 0) return ERR_WRONG_USAGE;
    d->width = w;
    d->height = h;
  }
  if (a.title) {
    // One byte is kept for the terminator, which is written separately, so a.title need not end in
    // one.
    if (a.titleLength >= VX_TITLE_SIZE) return ERR_WRONG_USAGE;
    std::memcpy(d->title, a.title, a.titleLength);
    d->title[a.titleLength] = 0;
  }
  // A negative scale size is a percentage of the picture size.
  if (a.hasScaleWidth || a.hasScaleHeight || sw < 0 || sh < 0) {
    // Uses the width settled above: -200 with a width of 640 gives 1280.
    if (sw < 0) sw = int(double(d->width) * -double(sw) / 100.0);
    if (sh < 0) sh = int(double(d->height) * -double(sh) / 100.0);
    d->scaleWidth = sw;
    d->scaleHeight = sh;
  }
  d->scaleAuto = (d->flags & DISPF_SCALEMODE_AUTO) ? 1 : 0;
  d->scaleLayer = (d->flags & DISPF_SCALEMODE_LAYER) ? 1 : 0;
  d->smoothScale = (d->flags & DISPF_SMOOTHSCALE) ? 1 : 0;
  return 0;
}
