// Display records and their lifecycle: the list of displays, look-ups,
// opening and closing windows, the option table of CreateDisplay and
// SetDisplayAttributes, and the release of everything a display owns.
#include "display/display.h"

#include <cstring>
#include <memory>
#include <string>

#include "core/args.h"
#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "libs/event_queue.h"
#include "libs/libs.h"
#include "objects/bgpic.h"
#include "vm/vmaux.h"

vxDisplay* display_list = nullptr;
vxDisplay* current_display = nullptr;
int fullscreen_active = 0;
vxMutex* display_list_mutex = nullptr;
// The script machine that owns the handler references (set when the display
// library opens), so that a display released outside a script call can still
// let them go.
vxVMState* g_display_vm = nullptr;

namespace {

void lock_list() {
  if (display_list_mutex) os_lock_mutex(display_list_mutex);
}
void unlock_list() {
  if (display_list_mutex) os_unlock_mutex(display_list_mutex);
}

void usable_area(const vxDisplay* d, vxScreenRect* r) {
  if (d->private1) {
    *r = {0, 0, int(os_get_attribute(nullptr, OSATTR_SCREEN_WIDTH)),
          int(os_get_attribute(nullptr, OSATTR_SCREEN_HEIGHT))};
  } else {
    os_get_attribute(r, OSATTR_USABLE_RECT);
  }
}

// The value at the top of the stack as an int (numbers only; raises otherwise).
bool field_flag(vxVMState* L, int table, const char* key, int* flags, int bit) {
  int v;
  if (!get_field_int(L, table, key, &v)) return false;
  if (v) *flags |= bit;
  else *flags &= ~bit;
  return true;
}

}  // namespace

vxDisplay* new_display_record() {
  auto* d = static_cast<vxDisplay*>(mem_alloc(sizeof(vxDisplay), 1));
  if (!d) return nullptr;
  d->width = 640;
  d->height = 480;
  d->x = POS_CENTER;
  d->y = POS_CENTER;
  d->openState = DISPSTATE_CLOSED;
  d->outputMode = OUTPUT_DISPLAY;
  d->scaleX = d->scaleY = 1.0;
  std::strcpy(d->title, "Vantrix");
  for (auto& slot : d->handlers) slot = {-1, -1};
  return d;
}

void link_display(vxDisplay* d) {
  lock_list();
  if (d->private1) {
    d->next = display_list;
    display_list = d;
  } else {
    vxDisplay** tail = &display_list;
    while (*tail) tail = &(*tail)->next;
    d->next = nullptr;
    *tail = d;
  }
  unlock_list();
}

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

int display_exists(const vxDisplay* display) {
  for (vxDisplay* d = display_list; d; d = d->next)
    if (d == display) return 1;
  return 0;
}

int is_single_display(const vxDisplay* display) {
  vxDisplay* first = display_list;
  if (!first) return 0;
  if (first == display && !first->next) return 1;
  return first->private1 && first->next == display && !display->next ? 1 : 0;
}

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

void close_display_window(vxDisplay* d) {
  os_close_window(d);
  d->leftButton = d->rightButton = d->middleButton = 0;
  d->mouseMoved = 0;
  std::memset(d->keyStates, 0, sizeof d->keyStates);
  d->openState = DISPSTATE_CLOSED;
  d->active = 0;
}

void release_display(vxDisplay* d, int keep_bgpic) {
  if (d->openState != DISPSTATE_CLOSED) close_display_window(d);
  if (keep_bgpic != 1 && d->ownsBGPic && d->bgpic) {
    vxBGPic* b = d->bgpic;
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
  for (auto& slot : d->handlers) {
    if (g_display_vm) {
      if (slot.functionRef != -1) vmaux_unref(g_display_vm, VM_REGISTRYINDEX, slot.functionRef);
      if (slot.userDataRef != -1) vmaux_unref(g_display_vm, VM_REGISTRYINDEX, slot.userDataRef);
    }
    slot = {-1, -1};
  }
  d->closeHandler = 0;
  if (current_bgpic && (current_bgpic == d->selection || current_bgpic == d->doubleBufferRecord))
    current_bgpic = nullptr;
  mem_free(d->selection);
  mem_free(d->doubleBufferRecord);
  d->selection = d->doubleBufferRecord = nullptr;
  mem_free(d->dirtyRects.items);
  d->dirtyRects = {};
}

void remove_display(vxDisplay* d) {
  unlink_display(d);
  release_display(d, 0);
  os_event_forget_display(d);
  dispatcher_forget_display(d);
  if (current_display == d) current_display = nullptr;
  mem_free(d);
}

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

void make_display_regions(vxDisplay* d) {
  if (!d->dragRegionsGiven) {
    d->dragRegions[0] = {BOX, 0, 0, d->width, 15};
    d->dragRegionCount = 1;
  }
  if (!d->sizeRegionsGiven) {
    d->sizeRegions[0] = {BOX, d->width - 10, d->height - 10, 10, 10};
    d->sizeRegionCount = 1;
  }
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
  if (!mask && !alpha && d->bgpic) {
    mask = d->bgpic->curMask;
    alpha = d->bgpic->curAlpha;
  }
  vxErrorCode rc = os_open_window(d, active, mask, alpha);
  if (rc) return rc;
  d->openState = DISPSTATE_OPEN;
  d->active = active;
  if (d->handlers[SLOT_ONDROPFILE].functionRef != -1) os_set_drop_target(d);
  if (d->handlers[SLOT_CLIPBOARDCHANGE].functionRef != -1) os_watch_clipboard();
  if (((d->flags & DISPF_HIDEPOINTER) && fullscreen_active) || d->pointerHidden) os_hide_pointer(d);
  else if (d->pointer) os_set_pointer(d, pointer_image_cursor(d->pointer), 2);
  else os_set_pointer(d, nullptr, 0);
  refresh_whole_display(d, 0);
  return 0;
}

vxErrorCode read_region_table(vxVMState* L, int table, const char* key, vxDisplayRegion* regions, int* out_count,
                              int* out_given) {
  vm_push_string(L, key);
  vm_get_table(L, table);
  if (vm_type(L, -1) == VM_TNIL) {
    vm_pop(L, 1);
    return 0;
  }
  int t = vm_get_top(L);
  vmaux_check_table(L, t);
  int count = 0;
  for (;; ++count) {
    vm_raw_get_index(L, t, count);
    if (vm_type(L, -1) == VM_TNIL) {
      vm_pop(L, 1);
      break;
    }
    // The record holds 64 regions of each kind; more is a script error, not
    // a write past the table.
    if (count == VX_MAX_DISPLAY_REGIONS) {
      vm_pop(L, 2);
      set_error_string("64 regions");
      return ERR_INTERNAL_LIMIT;
    }
    int row = vm_get_top(L);
    vmaux_check_table(L, row);
    vxDisplayRegion r{BOX, 0, 0, 0, 0};
    get_field_int(L, row, "type", &r.type);
    if (!get_field_int(L, row, "x", &r.x) || !get_field_int(L, row, "y", &r.y) ||
        !get_field_int(L, row, "width", &r.width) || !get_field_int(L, row, "height", &r.height)) {
      vm_pop(L, 2);
      return ERR_NOT_ENOUGH_ARGUMENTS;
    }
    if (r.type != BOX || r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0) {
      vm_pop(L, 2);
      return ERR_WRONG_USAGE;
    }
    regions[count] = r;
    vm_pop(L, 1);
  }
  vm_pop(L, 1);
  if (count > 0) {
    *out_count = count;
    *out_given = 1;
  }
  return 0;
}

vxErrorCode apply_display_attributes(vxVMState* L, int table, vxDisplay* d, int creating) {
  vxErrorCode rc = read_region_table(L, table, "dragregion", d->dragRegions, &d->dragRegionCount, &d->dragRegionsGiven);
  if (rc) return rc;
  rc = read_region_table(L, table, "sizeregion", d->sizeRegions, &d->sizeRegionCount, &d->sizeRegionsGiven);
  if (rc) return rc;
  static const struct {
    const char* key;
    int bit;
  } flags[] = {
      {"borderless", DISPF_BORDERLESS}, {"sizeable", DISPF_SIZEABLE},         {"fixed", DISPF_FIXED},
      {"nohide", DISPF_NOHIDE},         {"nomodeswitch", DISPF_NOMODESWITCH}, {"smoothscale", DISPF_SMOOTHSCALE},
      {"active", DISPF_ACTIVE},         {"hidepointer", DISPF_HIDEPOINTER},   {"usequartz", DISPF_USEQUARTZ},
      {"noclose", DISPF_NOCLOSE}};
  for (const auto& f : flags) field_flag(L, table, f.key, &d->flags, f.bit);
  get_field_int(L, table, "x", &d->x);
  get_field_int(L, table, "y", &d->y);
  int colour;
  if (get_field_uint(L, table, "color", &colour)) d->colour = colour;
  int scale_w_given = 0, scale_h_given = 0;
  int sw = d->scaleWidth, sh = d->scaleHeight;
  if (get_field_int(L, table, "scalewidth", &sw, &scale_w_given) && sw == 0) return ERR_WRONG_USAGE;
  if (get_field_int(L, table, "scaleheight", &sh, &scale_h_given) && sh == 0) return ERR_WRONG_USAGE;
  int mode;
  if (get_field_int(L, table, "scalemode", &mode)) {
    d->flags &= ~(DISPF_SCALEMODE_AUTO | DISPF_SCALEMODE_LAYER);
    if (mode == 0) {
      sw = sh = 0;
      d->scaleWidth = d->scaleHeight = 0;
    } else if (mode == 1) {
      d->flags |= DISPF_SCALEMODE_AUTO;
    } else if (mode == 2) {
      d->flags |= DISPF_SCALEMODE_LAYER;
    } else {
      return ERR_WRONG_USAGE;
    }
  }

  vxObjectId bid;
  int has_bgpic = 0;
  get_field_object_id(L, table, "bgpic", &bid, &has_bgpic);
  if (has_bgpic) {
    vxBGPic* b = nullptr;
    rc = find_bgpic(bid, &b, 0);
    if (rc) return rc;
    for (vxDisplay* o = display_list; o; o = o->next)
      if (o->bgpic == b && (creating || o != current_display) && o != d) return ERR_BGPIC_FOR_SEVERAL_DISPLAYS;
    d->bgpic = b;
    d->width = b->scaledWidth;
    d->height = b->scaledHeight;
  }
  if (!has_bgpic || !creating) {
    int w = d->width, h = d->height;
    get_field_int(L, table, "width", &w);
    get_field_int(L, table, "height", &h);
    if (w <= 0 || h <= 0) return ERR_WRONG_USAGE;
    d->width = w;
    d->height = h;
  }
  vm_push_string(L, "title");
  vm_get_table(L, table);
  if (vm_type(L, -1) != VM_TNIL) {
    size_t n = 0;
    const char* title = vmaux_check_string(L, vm_get_top(L), &n);
    if (n >= VX_TITLE_SIZE) {
      vm_pop(L, 1);
      return ERR_WRONG_USAGE;
    }
    std::memcpy(d->title, title, n + 1);
  }
  vm_pop(L, 1);
  // A negative scale size is a percentage of the picture size.
  if (scale_w_given || scale_h_given || sw < 0 || sh < 0) {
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
