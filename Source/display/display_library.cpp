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
#include "display/display_options.h"
#include "display/position.h"
#include "display/screen_mode.h"
#include "display/shutdown.h"
#include "gfx/bitmap.h"
#include "libs/event_queue.h"
#include "objects/bgpic.h"
#include "vm/vmaux.h"

namespace {

// Turns script commands into display operations: they check their arguments, find the display by
// identifier or take the current one, test its window state and call the lifecycle code. Failures
// are either returned as a code or raised on the spot by the argument helpers, which then do not
// return. select_display changes the current display and the current picture together.
// open_display_library sets up the mutex and script machine that the lifecycle code uses, and
// free_all_displays takes them down after the last display is gone.
[[noreturn]] void raise(vxVMState* L, vxErrorCode code) {
  vm_raise_error(L, code);
  std::abort();
}

// Script numbers as ints: truncated, saturated, NaN the smallest int.
int to_int_nan_min(double v) {
  // The limits are tested before the cast because converting NaN or an out-of-range double to int
  // is undefined. NaN needs its own test, as it fails both comparisons. -3.7 becomes -3.
  if (std::isnan(v)) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int(v);
}

// A failed look-up raises and never comes back, so callers use the result without a null check.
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

}  // namespace

// The old display's selection is ended while that display is still current. Double buffering is
// left running instead, and selecting that display again brings back its doubleBufferRecord as the
// current picture.
void select_display(vxDisplay* d) {
  if (d == current_display) return;
  vxDisplay* old = current_display;
  if (old && !old->doubleBuffer && old->outputMode != OUTPUT_DISPLAY) end_output_selection(old, 0);
  current_display = d;
  current_bgpic = d->doubleBuffer && d->doubleBufferRecord ? d->doubleBufferRecord : d->bgpic;
}

namespace {

// Mode 1 ignores any size. Mode 2 needs both sides, since a missing one defaults to 0 and is
// refused.
int ChangeDisplayMode(vxVMState* L) {
  check_arg_count(L, 1, 3);
  int mode = vmaux_check_int(L, 1);
  if (mode == 1) return change_display_mode_core(L, 0, 0, 0);
  if (mode != 2) return ERR_WRONG_USAGE;
  int w = vmaux_opt_int(L, 2, 0), h = vmaux_opt_int(L, 3, 0);
  if (w <= 0 || h <= 0) return ERR_WRONG_USAGE;
  return change_display_mode_core(L, 1, w, h);
}

int ChangeDisplaySize(vxVMState* L) {
  check_arg_count(L, 2, 3);
  vxDisplay* d = current_display;
  if (!d || !d->bgpic) return ERR_WRONG_USAGE;
  vxBGPic* b = d->bgpic;
  // Percentages refer to the picture's scaled size, not to the window: 50% of a picture 800 wide
  // is 400.
  double wv = get_number_or_percent(L, 1, b->scaledWidth, 1, nullptr);
  double hv = get_number_or_percent(L, 2, b->scaledHeight, 1, nullptr);
  int w = vmaux_double_to_int(wv), h = vmaux_double_to_int(hv);
  if (w <= 0 || h <= 0) return ERR_SIZE_NOT_POSITIVE;
  vxErrorCode rc = apply_keep_aspect(b->scaledWidth, b->scaledHeight, &w, &h);
  if (rc) return rc;
  int x = VX_NO_POSITION, y = VX_NO_POSITION, smooth = 0;
  int n = vm_get_top(L);
  if (n == 3) {
    // The third argument is either a table with position and smoothing or just the smoothing
    // number.
    if (vm_type(L, 3) == VM_TTABLE) {
      read_xy_table_option(L, 3, &x, &y);
      get_field_int(L, 3, "smooth", &smooth);
    } else {
      smooth = vmaux_check_int(L, 3);
    }
  }
  // A coordinate that was not given centres the window; only an explicit KEEPPOSITION holds the
  // present one.
  if (x == VX_NO_POSITION) x = POS_CENTER;
  if (y == VX_NO_POSITION) y = POS_CENTER;
  if (x == KEEPPOSITION) x = d->x;
  if (y == KEEPPOSITION) y = d->y;
  return resize_display_core(L, d, x, y, w, h, 1, smooth, d->openState != DISPSTATE_OPEN);
}

int SetDisplayAttributes(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vmaux_check_table(L, 1);
  if (!current_display) return ERR_WRONG_USAGE;
  vxDisplayAttributes attributes;
  if (vxErrorCode rc = read_display_attributes(L, 1, 0, &attributes)) return rc;
  return set_display_attributes_core(L, attributes, current_display, 0);
}

// Starts from an empty attribute record, so a call without a table creates a display with the
// defaults alone.
int CreateDisplay(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  vxDisplayAttributes attributes = no_display_attributes();
  if (vm_get_top(L) >= 2 && vm_type(L, 2) != VM_TNIL) {
    vmaux_check_table(L, 2);
    if (vxErrorCode rc = read_display_attributes(L, 2, 1, &attributes)) return rc;
  }
  vxDisplay* d = nullptr;
  if (vxErrorCode rc = create_display(L, nid, attributes, &d)) return rc;
  if (nid.isAuto) {
    // The address pushed is the one create_display stored as the handle, so later look-ups with it
    // succeed.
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
  // The second argument only decides whether the display becomes current. Whether the window opens
  // active comes from DISPF_ACTIVE.
  if (!noactivate) select_display(d);
  return 0;
}

int CloseDisplay(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxDisplay* d = display_arg(L, 1);
  // Only a closed window is refused, so a minimised one can be closed too. The display stays
  // current if it was.
  if (d->openState == DISPSTATE_CLOSED) return ERR_WRONG_USAGE;
  close_display_window(d);
  return 0;
}

int SelectDisplay(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vxDisplay* d = display_arg(L, 1);
  int noactivate = vmaux_opt_int(L, 2, 0);
  select_display(d);
  // A closed or minimised display can be selected, but its window is not activated.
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
  return free_display(display_arg(L, 1));
}

int SetTitle(vxVMState* L) {
  check_arg_count(L, 1, 1);
  size_t n = 0;
  const char* title = vmaux_check_string(L, 1, &n);
  vxDisplay* d = current_or_raise(L);
  // Leaves room for the terminator, which the copy of n + 1 bytes includes. A closed display keeps
  // the title for its next opening.
  if (n >= VX_TITLE_SIZE) return ERR_WRONG_USAGE;
  std::memcpy(d->title, title, n + 1);
  if (d->openState != DISPSTATE_CLOSED) os_set_window_title(d);
  return 0;
}

// The position is resolved and stored even while the window is closed, and opening then uses it.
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
  // The state follows the platform: if minimising fails, the display still counts as open.
  // ShowDisplay keeps the same rule in reverse.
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

// The same table serves both registrations in open_display_library, and the null pair ends it.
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

// Scripts pass these numbers straight in, so they must agree with the code: ChangeDisplayMode
// tests for 1 and 2, and apply_display_attributes reads scale modes 0, 1 and 2.
const vxConstantEntry kDisplayConstants[] = {
    {"DISPSTATE_OPEN", nullptr, 1},      {"DISPSTATE_CLOSED", nullptr, 0},
    {"DISPSTATE_MINIMIZED", nullptr, 2}, {"DISPMODE_FULLSCREEN", nullptr, 2},
    {"DISPMODE_WINDOWED", nullptr, 1},   {"SCALEMODE_NONE", nullptr, 0},
    {"SCALEMODE_AUTO", nullptr, 1},      {"SCALEMODE_LAYER", nullptr, 2},
    {"KEEPPOSITION", nullptr, 100000},   {nullptr, nullptr, 0},
};

}  // namespace

// Opening again reuses an existing mutex. The script machine is stored before any command is
// registered, so handler references can be released from the start.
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

// Async draws go first because they are bound to displays. Each round takes the head, which
// unlink_display has moved on by the next test, so no pointer into a freed record is followed.
void free_all_displays() {
  free_all_async_draws();
  void* token = nullptr;
  // Remembered so that the fade-in and the mode restore happen only if the screen was switched.
  int switched = fullscreen_active;
  if (switched) os_fade_out(&token, 1);
  while (display_list) {
    vxDisplay* d = display_list;
    unlink_display(d);
    // Passing 1 drops the picture pointers without freeing the pictures.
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
  // unlink_display locks this mutex and release_display needs g_display_vm, so both are given up
  // only after the loop.
  os_free_mutex(display_list_mutex);
  display_list_mutex = nullptr;
  g_display_vm = nullptr;
}
