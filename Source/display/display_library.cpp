// The display library: creating, opening, selecting, closing, moving,
// retitling, minimising and freeing displays, and the library's teardown.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "display/display.h"
#include "display/position.h"
#include "display/screen_mode.h"
#include "display/shutdown.h"
#include "gfx/bitmap.h"
#include "libs/event_queue.h"
#include "objects/bgpic.h"
#include "vm/vmaux.h"

int ChangeDisplaySize(vxVMState* L);
int SetDisplayAttributes(vxVMState* L);
int ChangeDisplayMode(vxVMState* L);
void free_backfill_and_desktop();

namespace {

[[noreturn]] void raise(vxVMState* L, vxErrorCode code) {
  vm_raise_error(L, code);
  std::abort();
}

// Script numbers as ints: truncated, saturated, NaN the smallest int.
int to_int_nan_min(double v) {
  if (std::isnan(v)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int(v);
}

vxDisplay* display_arg(vxVMState* L, int index) {
  vxObjectId id;
  get_object_id(&id, L, index);
  vxDisplay* d = nullptr;
  vxErrorCode rc = find_display(id, &d);
  if (rc) raise(L, rc);
  return d;
}

vxDisplay* current_or_raise(vxVMState* L) {
  if (!current_display) raise(L, ERR_WRONG_USAGE);
  return current_display;
}

bool preload_phase(vxVMState* L) {
  int v = 0;
  return get_setting(L, SETTING_PRELOAD, &v) && v;
}

// Frees a record that failed before it was linked.
struct PendingDisplay {
  vxDisplay* d;
  ~PendingDisplay() {
    if (d) {
      release_display(d, 0);
      mem_free(d);
    }
  }
};

vxErrorCode make_own_bgpic(vxVMState* L, vxDisplay* d, int numbered_one) {
  vxAppletInfo* applet = L ? get_applet_info(L) : nullptr;
  bool desktop = applet && applet->desktop;
  vxNewObjectId nid{0, 1};
  if (numbered_one) {
    vxBGPic* old = nullptr;
    if (find_bgpic({1, nullptr}, &old, 0) == 0) {
      if (desktop) return ERR_BGPIC_WITH_DESKTOP;
      vxErrorCode rc = free_bgpic({1, nullptr}, 0);
      if (rc) return rc;
    }
    nid = {1, 0};
  }
  vxBGPic* b = nullptr;
  if (preload_phase(L)) {
    // The preloads keep pictures raw until a display opens.
    size_t n = size_t(d->width) * size_t(d->height);
    auto* raw = static_cast<uint32_t*>(mem_alloc(n * 4, 0));
    if (!raw) return ERR_OUT_OF_MEMORY;
    if (!(desktop && numbered_one))
      for (size_t i = 0; i < n; ++i) raw[i] = uint32_t(d->colour) & 0xFFFFFF;
    vxErrorCode rc = add_bgpic(&nid, d->width, d->height, raw, nullptr, nullptr, -1, nullptr, nullptr, &b);
    if (rc) {
      mem_free(raw);
      return rc;
    }
  } else {
    vxBitmap* bitmap = bitmap_new(d->width, d->height);
    if (!bitmap) return ERR_OUT_OF_MEMORY;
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

void select_display(vxDisplay* d) {
  if (d == current_display) return;
  vxDisplay* old = current_display;
  if (old && !old->doubleBuffer && old->outputMode != OUTPUT_DISPLAY) end_output_selection(old, 0);
  current_display = d;
  current_bgpic = d->doubleBuffer && d->doubleBufferRecord ? d->doubleBufferRecord : d->bgpic;
}

int CreateDisplay(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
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
  if (vm_get_top(L) >= 2 && vm_type(L, 2) != VM_TNIL) {
    vmaux_check_table(L, 2);
    vxErrorCode rc = apply_display_attributes(L, 2, d, 1);
    if (rc) return rc;
    int v;
    if (get_field_int(L, 2, "hidden", &v) && v) d->flags |= DISPF_HIDDEN;
    if (get_field_int(L, 2, "layers", &v) && v) d->flags |= DISPF_LAYERS;
    if (get_field_int(L, 2, "private1", &v)) d->private1 = v ? 1 : 0;
    if (get_field_int(L, 2, "private2", &v)) d->private2 = v;
    if (get_field_int(L, 2, "private3", &v)) d->private3 = v;
  }
  if (d->flags & (DISPF_SCALEMODE_LAYER | DISPF_LAYERS)) d->layersOn = 1;
  bool scaling = d->flags & (DISPF_SCALEMODE_AUTO | DISPF_SCALEMODE_LAYER);
  if (!scaling) d->scaleWidth = d->scaleHeight = 0;
  if (!d->bgpic) {
    vxErrorCode rc = make_own_bgpic(L, d, !nid.isAuto && nid.id == 1 && preload_phase(L));
    if (rc) return rc;
  }
  vxBGPic* b = d->bgpic;
  int bgpic_width = b->scaledWidth, bgpic_height = b->scaledHeight;
  bool scaled = scaling && d->scaleWidth && d->scaleHeight;
  if (scaled) {
    d->width = d->scaleWidth;
    d->height = d->scaleHeight;
  }
  d->cursorX = d->cursorY = 0;
  d->marginLeft = 0;
  d->marginRight = bgpic_width - 1;
  if (!preload_phase(L)) {
    vxErrorCode rc = load_display_background(d, b, 1);
    if (rc) return rc;
  }
  vxErrorCode rc = os_alloc_window_record(d);
  if (rc) return rc;
  if (nid.isAuto) d->handle = d;
  else d->id = nid.id;
  pending.d = nullptr;
  link_display(d);
  if (scaled && !preload_phase(L))
    resize_display_core(L, d, KEEPPOSITION, KEEPPOSITION, d->scaleWidth, d->scaleHeight, 0, d->smoothScale, 1);
  (void)bgpic_height;
  if (nid.isAuto) {
    vm_push_light_userdata(L, d);
    return 1;
  }
  return 0;
}

int OpenDisplay(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vxDisplay* d = display_arg(L, 1);
  int noactivate = vmaux_opt_int(L, 2, 0);
  if (d->openState != DISPSTATE_CLOSED) return ERR_WRONG_USAGE;
  vxErrorCode rc = open_display_window(d, (d->flags & DISPF_ACTIVE) ? 1 : 0);
  if (rc) return rc;
  if (!noactivate) select_display(d);
  return 0;
}

int CloseDisplay(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxDisplay* d = display_arg(L, 1);
  if (d->openState == DISPSTATE_CLOSED) return ERR_WRONG_USAGE;
  close_display_window(d);
  return 0;
}

int SelectDisplay(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vxDisplay* d = display_arg(L, 1);
  int noactivate = vmaux_opt_int(L, 2, 0);
  select_display(d);
  if (!noactivate && d->openState == DISPSTATE_OPEN) os_activate_window(d);
  return 0;
}

int ActivateDisplay(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxDisplay* d = display_arg(L, 1);
  if (d->openState != DISPSTATE_OPEN) return ERR_WRONG_USAGE;
  os_activate_window(d);
  return 0;
}

int FreeDisplay(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxDisplay* d = display_arg(L, 1);
  if (d == current_display) return ERR_FREE_ACTIVE_DISPLAY;
  if (display_has_async_draws(d)) return ERR_DISPLAY_HAS_ASYNC_DRAW;
  remove_display(d);
  return 0;
}

int SetTitle(vxVMState* L) {
  check_arg_count(L, 1, 1);
  size_t n = 0;
  const char* title = vmaux_check_string(L, 1, &n);
  vxDisplay* d = current_or_raise(L);
  if (n >= VX_TITLE_SIZE) return ERR_WRONG_USAGE;
  std::memcpy(d->title, title, n + 1);
  if (d->openState != DISPSTATE_CLOSED) os_set_window_title(d);
  return 0;
}

int MoveDisplay(vxVMState* L) {
  check_arg_count(L, 2, 2);
  int x = to_int_nan_min(vmaux_check_number(L, 1));
  int y = to_int_nan_min(vmaux_check_number(L, 2));
  vxDisplay* d = current_or_raise(L);
  d->x = x;
  d->y = y;
  resolve_display_position(d);
  if (d->openState != DISPSTATE_CLOSED) os_move_window(d);
  return 0;
}

int HideDisplay(vxVMState* L) {
  check_arg_count(L, 0, 0);
  vxDisplay* d = current_or_raise(L);
  if (d->openState != DISPSTATE_OPEN) return ERR_WRONG_USAGE;
  vxErrorCode rc = os_minimize_window(d, 1);
  if (rc == 0) {
    d->openState = DISPSTATE_MINIMIZED;
    d->active = 0;
  }
  return rc;
}

int ShowDisplay(vxVMState* L) {
  check_arg_count(L, 0, 0);
  vxDisplay* d = current_or_raise(L);
  if (d->openState != DISPSTATE_MINIMIZED) return ERR_WRONG_USAGE;
  vxErrorCode rc = os_minimize_window(d, 0);
  if (rc == 0) {
    d->openState = DISPSTATE_OPEN;
    d->active = 1;
  }
  return rc;
}

namespace {

const vxFunctionEntry kDisplayFunctions[] = {
    {"ChangeDisplaySize", ChangeDisplaySize},
    {"SetTitle", SetTitle},
    {"MoveDisplay", MoveDisplay},
    {"HideDisplay", HideDisplay},
    {"ShowDisplay", ShowDisplay},
    {"SetDisplayAttributes", SetDisplayAttributes},
    {"CreateDisplay", CreateDisplay},
    {"FreeDisplay", FreeDisplay},
    {"OpenDisplay", OpenDisplay},
    {"CloseDisplay", CloseDisplay},
    {"SelectDisplay", SelectDisplay},
    {"ActivateDisplay", ActivateDisplay},
    {"ChangeDisplayMode", ChangeDisplayMode},
    {nullptr, nullptr},
};

const vxConstantEntry kDisplayConstants[] = {
    {"DISPSTATE_OPEN", nullptr, 1},      {"DISPSTATE_CLOSED", nullptr, 0},
    {"DISPSTATE_MINIMIZED", nullptr, 2}, {"DISPMODE_FULLSCREEN", nullptr, 2},
    {"DISPMODE_WINDOWED", nullptr, 1},   {"SCALEMODE_NONE", nullptr, 0},
    {"SCALEMODE_AUTO", nullptr, 1},      {"SCALEMODE_LAYER", nullptr, 2},
    {"KEEPPOSITION", nullptr, 100000},   {nullptr, nullptr, 0},
};

}  // namespace

vxErrorCode open_display_library(vxVMState* L) {
  if (!display_list_mutex) display_list_mutex = os_new_mutex();
  if (!display_list_mutex) return ERR_ALLOCATE_SEMAPHORE;
  g_display_vm = L;
  vmaux_register_library(L, nullptr, kDisplayFunctions, 0);
  vxErrorCode rc = register_library_names(kDisplayFunctions, "display");
  if (rc) return rc;
  vmaux_register_constants(L, kDisplayConstants);
  return 0;
}

void free_all_displays() {
  free_all_async_draws();
  void* token = nullptr;
  int switched = fullscreen_active;
  if (switched) os_fade_out(&token, 1);
  while (display_list) {
    vxDisplay* d = display_list;
    unlink_display(d);
    release_display(d, 1);
    os_event_forget_display(d);
    dispatcher_forget_display(d);
    mem_free(d);
  }
  current_display = nullptr;
  os_reset_pointer();
  if (switched) {
    os_restore_display_mode();
    os_fade_in(token, 1);
  }
  fullscreen_active = 0;
  free_backfill_and_desktop();
  os_free_mutex(display_list_mutex);
  display_list_mutex = nullptr;
  g_display_vm = nullptr;
}
