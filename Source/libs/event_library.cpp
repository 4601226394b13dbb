// The event script library: input queries and waits, the abort switches,
// the legacy label events, buttons of background pictures, handlers,
// intervals and timeouts, and WaitEvent / CheckEvent. Each function reads
// and checks its arguments, calls the engine and pushes its results.
#include <cstring>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_commands.h"
#include "display/position.h"
#include "libs/event_library.h"
#include "libs/event_queue.h"
#include "libs/events.h"
#include "objects/bgpic.h"
#include "osdep/os.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// Connects scripts to the engine's input and event code: key and mouse state, waits, label events,
// BGPic buttons, handlers and timers. The functions act on current_display and current_bgpic or on
// globals such as g_legacy, g_global_event_handlers and the two timer lists. Script functions and
// user data that must outlive a call are kept as registry references, with -1 for none, and
// whoever stores a reference has to release it. open_event_library must run first, since it resets
// this state and allocates g_dispatch; free_event_objects takes it down again.
constexpr int kNoJoystickDirection = 8;

int number_arg(vxVMState* L, int index) { return vmaux_double_to_int(vmaux_check_number(L, index)); }

// Having no display at all counts as closed, so callers need one test for both cases.
bool display_closed() { return !current_display || current_display->openState == DISPSTATE_CLOSED; }

// A key argument: one printable character, or a name of the first rows
// rows of the key-name table. 0 and the code, or 1055.
vxErrorCode key_arg(vxVMState* L, int index, int rows, int* out_code) {
  size_t length = 0;
  const char* text = vmaux_check_string(L, index, &length);
  // Length decides the meaning: "A" is the character with code 65, while longer text and the empty
  // string are looked up as key names.
  if (length == 1) {
    // The byte taken as a signed value: characters above 127 are refused.
    int code = static_cast<signed char>(text[0]);
    if (!os_is_graph(code)) return ERR_WRONG_USAGE;
    *out_code = code;
    return 0;
  }
  // Negative codes can come from this lookup alone, since the single-character branch refuses
  // them. IsKeyDown depends on that sign.
  return key_code_of_name(text, rows, out_code) ? 0 : ERR_WRONG_USAGE;
}

// The button functions work on the current BGPic only while drawing goes to
// a BGPic or to the display itself.
vxErrorCode check_button_output() {
  vxDisplay* d = current_display;
  // The null tests come first because the output mode is read through d. A caller that gets 0 may
  // use current_bgpic without a test of its own.
  if (!d || !current_bgpic || (d->outputMode != OUTPUT_BGPIC && d->outputMode != OUTPUT_DISPLAY))
    return ERR_BUTTON_NEEDS_BGPIC;
  return 0;
}

// Returns the count of pushed values, so callers can return its result directly.
int push_handle_if_auto(vxVMState* L, const vxNewObjectId& id, void* handle) {
  if (!id.isAuto) return 0;
  vm_push_light_userdata(L, handle);
  return 1;
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

int IsKeyDown(vxVMState* L) {
  check_arg_count(L, 1, 1);
  int code = 0;
  if (vxErrorCode rc = key_arg(L, 1, VX_KEY_NAME_ROWS, &code)) return rc;
  int down = 0;
  if (code < 0) {
    // Negative codes are bit masks for the qualifier keys. The comparison with the whole mask
    // matters because negative codes share their top bit: with mask 80000001 and state 80000002
    // the AND is 80000000, which is nonzero although the key is up.
    down = (os_get_qualifiers() & code) == code;
  } else if (current_display && code < VX_KEY_STATES) {
    // The bound keeps the code inside keyStates. Codes beyond it, and a missing display, leave the
    // answer at 0.
    down = current_display->keyStates[code] != 0;
  }
  vm_push_number(L, down);
  return 1;
}

int mouse_button_query(vxVMState* L, int button) {
  check_arg_count(L, 0, 0);
  vxDisplay* d = current_display;
  // No display means not pressed, and any button other than left or right is taken as the middle
  // one.
  int state = !d ? 0 : button == MOUSE_LEFT ? d->leftButton : button == MOUSE_RIGHT ? d->rightButton : d->middleButton;
  vm_push_number(L, state ? 1 : 0);
  return 1;
}
int IsLeftMouse(vxVMState* L) { return mouse_button_query(L, MOUSE_LEFT); }
int IsRightMouse(vxVMState* L) { return mouse_button_query(L, MOUSE_RIGHT); }
int IsMidMouse(vxVMState* L) { return mouse_button_query(L, MOUSE_MIDDLE); }

// MouseX and MouseY each ask for the position anew, so a pair read by two calls may come from
// different moments.
int MouseX(vxVMState* L) {
  check_arg_count(L, 0, 0);
  int x = 0, y = 0;
  current_display_mouse(&x, &y);
  vm_push_number(L, x);
  return 1;
}

int MouseY(vxVMState* L) {
  check_arg_count(L, 0, 0);
  int x = 0, y = 0;
  current_display_mouse(&x, &y);
  vm_push_number(L, y);
  return 1;
}

// Reading does not clear the code, so repeated calls give the same value until the legacy event
// code changes it.
int GetEventCode(vxVMState* L) {
  check_arg_count(L, 0, 0);
  vm_push_number(L, g_legacy.eventCode);
  return 1;
}

int JoyDir(vxVMState* L) {
  check_arg_count(L, 1, 1);
  // The argument is checked, but the answer is the constant JOYNODIR whatever its value. JoyFire
  // likewise gives 0.
  vmaux_check_number(L, 1);
  vm_push_number(L, kNoJoystickDirection);
  return 1;
}

int JoyFire(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vmaux_check_number(L, 1);
  vm_push_number(L, 0);
  return 1;
}

// ---------------------------------------------------------------------------
// Waits
// ---------------------------------------------------------------------------

int wait_mouse(vxVMState* L, int button) {
  check_arg_count(L, 0, 0);
  // With no open display there is nothing to click on, so the wait is refused instead of being
  // started.
  if (display_closed()) return ERR_DISPLAY_CLOSED;
  return wait_mouse_click(L, button);
}
int WaitLeftMouse(vxVMState* L) { return wait_mouse(L, MOUSE_LEFT); }
int WaitRightMouse(vxVMState* L) { return wait_mouse(L, MOUSE_RIGHT); }
int WaitMidMouse(vxVMState* L) { return wait_mouse(L, MOUSE_MIDDLE); }

int WaitKeyDown(vxVMState* L) {
  check_arg_count(L, 1, 1);
  int code = 0;
  // Takes names from the plain rows alone, while IsKeyDown allows the full table. The result is
  // held back so that a closed display is reported ahead of a bad key name.
  vxErrorCode rc = key_arg(L, 1, VX_KEY_NAME_PLAIN_ROWS, &code);
  if (display_closed()) return ERR_DISPLAY_CLOSED;
  if (rc) return rc;
  return wait_key_click(L, code);
}

int WhileMouseDown(vxVMState* L) {
  check_arg_count(L, 0, 0);
  wait_while_mouse_held(L, MOUSE_LEFT);
  return 0;
}

int WhileRightMouseDown(vxVMState* L) {
  check_arg_count(L, 0, 0);
  wait_while_mouse_held(L, MOUSE_RIGHT);
  return 0;
}

int WhileKeyDown(vxVMState* L) {
  check_arg_count(L, 0, 0);
  // Takes no key argument: the key watched is the last one recorded in g_legacy.
  wait_while_key_held(L, g_legacy.lastKeyCode);
  return 0;
}

int WhileMouseOn(vxVMState* L) {
  check_arg_count(L, 0, 0);
  return while_mouse_on(L);
}

int BreakWhileMouseOn(vxVMState* L) {
  check_arg_count(L, 0, 0);
  // Clears just the pointer; the object it referred to is not freed here.
  g_legacy.mouseOn = nullptr;
  return 0;
}

int WaitEvent(vxVMState* L) {
  check_arg_count(L, 0, 0);
  if (display_closed()) return ERR_DISPLAY_CLOSED;
  return wait_or_check_event(L, 1);
}

// Shares its worker with WaitEvent, where the last argument 1 asks it to wait. This one goes ahead
// even if the display is closed.
int CheckEvent(vxVMState* L) {
  check_arg_count(L, 0, 0);
  return wait_or_check_event(L, 0);
}

// ---------------------------------------------------------------------------
// Settings and switches
// ---------------------------------------------------------------------------

int SetEventTimeout(vxVMState* L) {
  check_arg_count(L, 1, 1);
  set_setting(L, SETTING_EVENT_TIMEOUT, number_arg(L, 1));
  return 0;
}

int FreeEventCache(vxVMState* L) {
  check_arg_count(L, 0, 0);
  os_event_remove_through(L, -1, 1);
  return 0;
}

// The three quit switches differ in nothing but the attribute, and the script's number is passed
// through as it is.
int abort_switch(vxVMState* L, int attribute) {
  check_arg_count(L, 1, 1);
  os_set_attribute(nullptr, attribute, number_arg(L, 1));
  return 0;
}
int LeftMouseQuit(vxVMState* L) { return abort_switch(L, OSATTR_LEFTMOUSE_QUIT); }
int EscapeQuit(vxVMState* L) { return abort_switch(L, OSATTR_ESCAPE_QUIT); }
int CtrlCQuit(vxVMState* L) { return abort_switch(L, OSATTR_CTRLC_QUIT); }

// ---------------------------------------------------------------------------
// Legacy events
// ---------------------------------------------------------------------------

int CreateButtonImpl(vxVMState* L) {
  check_arg_count(L, 5, 5);
  return legacy_create_button(number_arg(L, 1), number_arg(L, 2), number_arg(L, 3), number_arg(L, 4), number_arg(L, 5));
}

int ModifyButton(vxVMState* L) {
  check_arg_count(L, 5, 5);
  legacy_modify_button(number_arg(L, 1), number_arg(L, 2), number_arg(L, 3), number_arg(L, 4), number_arg(L, 5));
  return 0;
}

int RemoveButton(vxVMState* L) {
  check_arg_count(L, 1, 1);
  legacy_remove_button(number_arg(L, 1));
  return 0;
}

int CreateKeyDownImpl(vxVMState* L) {
  check_arg_count(L, 2, 2);
  // Read into a local so that argument 1 is checked before argument 2; inside one argument list
  // C++ leaves the order of evaluation open.
  int id = number_arg(L, 1);
  return legacy_create_keydown(id, vmaux_check_string(L, 2, nullptr));
}

int ModifyKeyDown(vxVMState* L) {
  check_arg_count(L, 2, 2);
  int id = number_arg(L, 1);
  return legacy_modify_keydown(id, vmaux_check_string(L, 2, nullptr));
}

int RemoveKeyDown(vxVMState* L) {
  check_arg_count(L, 1, 1);
  legacy_remove_keydown(number_arg(L, 1));
  return 0;
}

int enable_event(vxVMState* L, int on) {
  check_arg_count(L, 2, 2);
  legacy_enable(current_display, number_arg(L, 1), number_arg(L, 2), on);
  return 0;
}
int EnableEvent(vxVMState* L) { return enable_event(L, 1); }
int DisableEvent(vxVMState* L) { return enable_event(L, 0); }

int ClearEvents(vxVMState* L) {
  check_arg_count(L, 0, 0);
  legacy_clear();
  return 0;
}

// ---------------------------------------------------------------------------
// Buttons of background pictures
// ---------------------------------------------------------------------------

int MakeButton(vxVMState* L) {
  // The range covers both kinds of button: a simple one takes seven arguments and a layer button
  // six, each with optional user data at the end.
  check_arg_count(L, 6, 8);
  int nargs = vm_get_top(L);
  vxNewObjectId nid{};
  get_new_object_id(&nid, L, 1);
  int type = number_arg(L, 2);
  if (vxErrorCode rc = check_button_output()) return rc;
  vxBGPic* bgpic = current_bgpic;
  // A button that already has the chosen id is replaced. It is deleted at this point, so it is
  // gone even when a later check refuses the new one.
  if (!nid.isAuto) {
    vxBGPicButton* old = nullptr;
    if (find_button(bgpic, {nid.id, nullptr}, &old) == 0) delete_button(L, old);
  }
  vxButtonSpec spec{};
  spec.id = nid;
  spec.type = type;
  int table = 0;
  if (type == SIMPLEBUTTON) {
    int x = number_arg(L, 3), y = number_arg(L, 4), w = number_arg(L, 5), h = number_arg(L, 6);
    if (w <= 0 || h <= 0) return ERR_WRONG_USAGE;
    // Edges are inclusive, hence the -1: a resolved left of 10 and a width of 20 give a right edge
    // of 29. The size goes into the position functions along with the coordinate.
    spec.left = resolve_x_position(x, w, 0, 0);
    spec.top = resolve_y_position(y, h, 0, 0);
    spec.right = spec.left + w - 1;
    spec.bottom = spec.top + h - 1;
    // Remembers where the callback table lies for this type, so that the code after the branches
    // serves both.
    table = 7;
  } else if (type == LAYERBUTTON) {
    vxLayer* layer = get_layer_by_index(bgpic, get_layer_arg(L, 3));
    if (!layer) return ERR_LAYER_OUT_OF_RANGE;
    spec.pixelExact = number_arg(L, 4);
    spec.activeWhileHidden = number_arg(L, 5);
    // A layer carries one button at most.
    for (vxBGPicButton* b = bgpic->buttons; b; b = b->next)
      if (b->layer == layer) return ERR_WRONG_USAGE;
    spec.layer = layer;
    spec.left = spec.top = 0;
    // With left at 0 and right at -1 the width is 0, so a layer button has no rectangle of its own
    // and is tied to its layer instead.
    spec.right = spec.bottom = -1;
    table = 6;
  } else {
    return ERR_WRONG_USAGE;
  }
  if (vm_type(L, table) != VM_TTABLE) {
    set_error_number(table);
    vm_raise_error(L, ERR_TABLE_EXPECTED);
  }
  // Every check comes before the first reference is taken, so that a call
  // that fails leaves no reference behind.
  int given = 0;
  for (int i = 0; i < VX_BUTTON_CALLBACKS; ++i) {
    vm_push_string(L, g_button_callback_keys[i]);
    vm_get_table(L, table);
    int t = vm_type(L, -1);
    // The type is already saved, so the value can go at once and the stack is level on each way
    // out of the loop body.
    vm_pop(L, 1);
    if (t == VM_TNIL) continue;
    if (t != VM_TFUNCTION) {
      set_error_number(table);
      vm_raise_error(L, ERR_FUNCTION_EXPECTED);
    }
    ++given;
  }
  // A table without a single known callback is refused, as such a button could not do anything.
  if (!given) return ERR_WRONG_USAGE;
  for (int i = 0; i < VX_BUTTON_CALLBACKS; ++i) {
    vm_push_string(L, g_button_callback_keys[i]);
    vm_get_table(L, table);
    // Takes the value off the stack and keeps a reference to it. Keys missing from the table pass
    // through as nil.
    spec.callbacks[i] = vmaux_ref(L, VM_REGISTRYINDEX);
  }
  spec.userDataRef = -1;
  // User data exists when one argument follows the table: 8 = 7 + 1 for a simple button, 7 = 6 + 1
  // for a layer button.
  if (nargs == table + 1) {
    vm_push_value(L, table + 1);
    spec.userDataRef = vmaux_ref(L, VM_REGISTRYINDEX);
  }
  vxBGPicButton* b = nullptr;
  if (add_button(bgpic, spec, &b) != 0) {
    // No button took over the references, so they are still owned here and must be released.
    for (int ref : spec.callbacks) release_ref(L, ref);
    release_ref(L, spec.userDataRef);
    return ERR_OUT_OF_MEMORY;
  }
  return push_handle_if_auto(L, nid, b->handle);
}

// Common start of the functions that take one existing button, including their argument count
// check. The output check precedes the lookup because it ensures that current_bgpic is not null.
vxErrorCode button_arg(vxVMState* L, vxBGPicButton** out) {
  check_arg_count(L, 1, 1);
  vxObjectId id{};
  get_object_id(&id, L, 1);
  if (vxErrorCode rc = check_button_output()) return rc;
  return find_button(current_bgpic, id, out);
}

int DeleteButton(vxVMState* L) {
  vxBGPicButton* b = nullptr;
  if (vxErrorCode rc = button_arg(L, &b)) return rc;
  delete_button(L, b);
  return 0;
}

int EnableButton(vxVMState* L) {
  vxBGPicButton* b = nullptr;
  if (vxErrorCode rc = button_arg(L, &b)) return rc;
  // Just the flag changes; the button keeps its place in the list and its callbacks.
  b->enabled = 1;
  return 0;
}

int DisableButton(vxVMState* L) {
  vxBGPicButton* b = nullptr;
  if (vxErrorCode rc = button_arg(L, &b)) return rc;
  b->enabled = 0;
  return 0;
}

int DumpButtons(vxVMState* L) {
  check_arg_count(L, 0, 0);
  dump_buttons(current_bgpic);
  return 0;
}

// ---------------------------------------------------------------------------
// Handlers, intervals and timeouts
// ---------------------------------------------------------------------------

// One slot from table[key]: absent leaves it, a number removes the handler,
// a function installs it. 1 when the table named the slot.
int install_slot(vxVMState* L, vxEventHandlerSlot* slot, const char* key, int nargs) {
  vm_push_string(L, key);
  vm_get_table(L, 1);
  int t = vm_type(L, -1);
  if (t == VM_TNIL) {
    vm_pop(L, 1);
    return 0;
  }
  if (t == VM_TNUMBER) {
    vm_pop(L, 1);
    release_ref(L, slot->functionRef);
    release_ref(L, slot->userDataRef);
    // Marking the slot empty keeps the released numbers from being released again or called later.
    slot->functionRef = slot->userDataRef = -1;
  } else {
    if (t != VM_TFUNCTION) {
      vm_pop(L, 1);
      set_error_number(1);
      vm_raise_error(L, ERR_FUNCTION_EXPECTED);
    }
    release_ref(L, slot->functionRef);
    // This also takes the function off the stack, so no pop is needed in this branch.
    slot->functionRef = vmaux_ref(L, VM_REGISTRYINDEX);
    if (nargs == 2) {
      release_ref(L, slot->userDataRef);
      slot->userDataRef = -1;
    }
  }
  // Applies to the removal case as well. Each named slot takes its own reference to the shared
  // value, so that slots can be released one by one. Without a second argument, a slot given a new
  // function keeps its earlier user data.
  if (nargs == 2) {
    release_ref(L, slot->userDataRef);
    vm_push_value(L, 2);
    slot->userDataRef = vmaux_ref(L, VM_REGISTRYINDEX);
  }
  return 1;
}

// Slots are worked through one after another, so an error raised for one key leaves the slots
// before it already changed. Without a display the global handlers are still installed.
int InstallEventHandler(vxVMState* L) {
  check_arg_count(L, 1, 2);
  int nargs = vm_get_top(L);
  vmaux_check_table(L, 1);
  vxDisplay* d = current_display;
  // The old reference numbers are kept to tell whether these two slots changed, so that the
  // platform is called just in that case.
  int old_drop = d ? d->handlers[SLOT_ONDROPFILE].functionRef : -1;
  int old_clip = d ? d->handlers[SLOT_CLIPBOARDCHANGE].functionRef : -1;
  if (d)
    for (int i = 0; i < VX_DISPLAY_HANDLER_COUNT; ++i)
      install_slot(L, &d->handlers[i], g_display_handler_keys[i], nargs);
  for (int i = 0; i < VX_GLOBAL_HANDLER_COUNT; ++i)
    install_slot(L, &g_global_event_handlers[i], g_global_handler_keys[i], nargs);
  if (d) {
    // Mirrors whether a close handler is present, and is set anew on each call so that removing
    // the handler clears it too.
    d->closeHandler = d->handlers[SLOT_CLOSEWINDOW].functionRef != -1;
    if (d->openState != DISPSTATE_CLOSED && d->handlers[SLOT_ONDROPFILE].functionRef != old_drop)
      if (vxErrorCode rc = os_set_drop_target(d)) return rc;
    if (d->handlers[SLOT_CLIPBOARDCHANGE].functionRef != old_clip)
      if (vxErrorCode rc = os_watch_clipboard()) return rc;
  }
  // Comes after both loops, so that the flags reflect the handlers now in place.
  update_sound_handler_flags(L);
  return 0;
}

int set_timed(vxVMState* L, int kind) {
  check_arg_count(L, 3, 4);
  int nargs = vm_get_top(L);
  vxNewObjectId nid{};
  get_new_object_id(&nid, L, 1);
  int ms = number_arg(L, 3);
  // The time and the function are checked before a reference is taken, so these early exits have
  // nothing to release.
  if (ms <= 0) return ERR_WRONG_USAGE;
  vmaux_check_function(L, 2);
  // vmaux_ref consumes the top of the stack, so a copy is pushed and the arguments stay where they
  // are.
  vm_push_value(L, 2);
  int fn = vmaux_ref(L, VM_REGISTRYINDEX);
  int ud = -1;
  if (nargs == 4) {
    vm_push_value(L, 4);
    ud = vmaux_ref(L, VM_REGISTRYINDEX);
  }
  vxTimedCallback* r = nullptr;
  vxErrorCode rc = add_timed_callback(L, kind, nid, fn, ms, ud, &r);
  // Ownership follows r and not rc: if no entry was made, the references are released here; if one
  // was made, it holds them even when an error is returned.
  if (!r) {
    release_ref(L, fn);
    release_ref(L, ud);
  }
  if (rc) return rc;
  return push_handle_if_auto(L, nid, r->handle);
}
int SetInterval(vxVMState* L) { return set_timed(L, TIMED_INTERVAL); }
int SetTimeout(vxVMState* L) { return set_timed(L, TIMED_TIMEOUT); }

// The kind decides which list is searched, so an id from SetTimeout has to be cleared with
// ClearTimeout.
int clear_timed_arg(vxVMState* L, int kind) {
  check_arg_count(L, 1, 1);
  vxObjectId id{};
  get_object_id(&id, L, 1);
  return kind == TIMED_INTERVAL ? clear_interval(L, id) : clear_timeout(L, id);
}
int ClearInterval(vxVMState* L) { return clear_timed_arg(L, TIMED_INTERVAL); }
int ClearTimeout(vxVMState* L) { return clear_timed_arg(L, TIMED_TIMEOUT); }

int ChangeInterval(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId id{};
  get_object_id(&id, L, 1);
  return change_interval(id, number_arg(L, 2));
}

const vxFunctionEntry kEventFunctions[] = {
    {"WaitLeftMouse", WaitLeftMouse},
    {"WaitRightMouse", WaitRightMouse},
    {"WaitMidMouse", WaitMidMouse},
    {"WaitKeyDown", WaitKeyDown},
    {"IsKeyDown", IsKeyDown},
    {"WhileMouseDown", WhileMouseDown},
    {"WhileRightMouseDown", WhileRightMouseDown},
    {"WhileKeyDown", WhileKeyDown},
    {"IsLeftMouse", IsLeftMouse},
    {"IsRightMouse", IsRightMouse},
    {"IsMidMouse", IsMidMouse},
    {"MouseX", MouseX},
    {"MouseY", MouseY},
    {"BreakWhileMouseOn", BreakWhileMouseOn},
    {"WhileMouseOn", WhileMouseOn},
    {"SetEventTimeout", SetEventTimeout},
    {"GetEventCode", GetEventCode},
    {"LeftMouseQuit", LeftMouseQuit},
    {"EscapeQuit", EscapeQuit},
    {"CtrlCQuit", CtrlCQuit},
    {"EnableEvent", EnableEvent},
    {"DisableEvent", DisableEvent},
    {"CreateButton", CreateButton},
    {"ModifyButton", ModifyButton},
    {"RemoveButton", RemoveButton},
    {"CreateKeyDown", CreateKeyDown},
    {"ModifyKeyDown", ModifyKeyDown},
    {"RemoveKeyDown", RemoveKeyDown},
    {"ClearEvents", ClearEvents},
    {"FreeEventCache", FreeEventCache},
    {"CheckEvent", CheckEvent},
    {"WaitEvent", WaitEvent},
    {"JoyDir", JoyDir},
    {"JoyFire", JoyFire},
    {"MakeButton", MakeButton},
    {"DeleteButton", DeleteButton},
    {"EnableButton", EnableButton},
    {"DisableButton", DisableButton},
    {"DumpButtons", DumpButtons},
    {"InstallEventHandler", InstallEventHandler},
    {"SetInterval", SetInterval},
    {"SetTimeout", SetTimeout},
    {"ClearInterval", ClearInterval},
    {"ClearTimeout", ClearTimeout},
    {"ChangeInterval", ChangeInterval},
    {nullptr, nullptr},
};

// The joystick directions run clockwise from up in steps of 45 degrees: JOYRIGHT is 2, which is 2
// * 45 = 90 degrees. JOYNODIR is 8, the first value after the circle.
const vxConstantEntry kEventConstants[] = {
    {"ONBUTTONOVER", nullptr, ONBUTTONOVER},
    {"ONBUTTONCLICK", nullptr, ONBUTTONCLICK},
    {"ONKEYDOWN", nullptr, ONKEYDOWN},
    {"ONBUTTONRIGHTCLICK", nullptr, ONBUTTONRIGHTCLICK},
    {"MOVEWINDOW", nullptr, MOVEWINDOW},
    {"SIZEWINDOW", nullptr, SIZEWINDOW},
    {"INACTIVEWINDOW", nullptr, INACTIVEWINDOW},
    {"ACTIVEWINDOW", nullptr, ACTIVEWINDOW},
    {"CLOSEWINDOW", nullptr, CLOSEWINDOW},
    {"ONBUTTONCLICKALL", nullptr, ONBUTTONCLICKALL},
    {"ONBUTTONRIGHTCLICKALL", nullptr, ONBUTTONRIGHTCLICKALL},
    {"ONBUTTONOVERALL", nullptr, ONBUTTONOVERALL},
    {"ONKEYDOWNALL", nullptr, ONKEYDOWNALL},
    {"JOYUP", nullptr, 0},
    {"JOYUPRIGHT", nullptr, 1},
    {"JOYRIGHT", nullptr, 2},
    {"JOYDOWNRIGHT", nullptr, 3},
    {"JOYDOWN", nullptr, 4},
    {"JOYDOWNLEFT", nullptr, 5},
    {"JOYLEFT", nullptr, 6},
    {"JOYUPLEFT", nullptr, 7},
    {"JOYNODIR", nullptr, kNoJoystickDirection},
    {"SIMPLEBUTTON", nullptr, SIMPLEBUTTON},
    {"LAYERBUTTON", nullptr, LAYERBUTTON},
    {nullptr, nullptr, 0},
};

// Forgets the state without freeing it. Timer entries still in the lists would be lost, so
// free_event_objects empties both lists before calling this. Handlers need the explicit -1, since
// a zeroed slot would not read as empty.
void reset_event_state() {
  for (vxEventHandlerSlot& s : g_global_event_handlers) s = {-1, -1};
  g_legacy = {};
  g_intervals = g_timeouts = nullptr;
}

// The head is taken by reference, so the global list itself ends as null.
void free_timed_list(vxTimedCallback*& head) {
  while (head) {
    // Read before the entry is freed, because its next field is gone afterwards.
    vxTimedCallback* next = head->next;
    mem_free(head);
    head = next;
  }
}

}  // namespace

// CreateButton and CreateKeyDown have external linkage, while the code behind them stays in the
// unnamed namespace.
int CreateButton(vxVMState* L) { return CreateButtonImpl(L); }
int CreateKeyDown(vxVMState* L) { return CreateKeyDownImpl(L); }

vxErrorCode open_event_library(vxVMState* L) {
  reset_event_state();
  // Gives back the block of an earlier open, so that opening the library again does not leak it.
  mem_free(g_dispatch);
  g_dispatch = static_cast<vxDispatchState*>(mem_alloc(sizeof(vxDispatchState), 1));
  if (!g_dispatch) return ERR_OUT_OF_MEMORY;
  g_event_vm = L;
  vmaux_register_library(L, nullptr, kEventFunctions, 0);
  vmaux_register_constants(L, kEventConstants);
  return register_library_names(kEventFunctions, "event");
}

void free_event_objects() {
  // Has to run before reset_event_state overwrites g_legacy, or what the legacy events hold would
  // be lost.
  legacy_clear();
  // The references go with the machine and the platform timers with the
  // platform, both torn down by their own steps.
  free_timed_list(g_intervals);
  free_timed_list(g_timeouts);
  if (g_dispatch) {
    // The string is freed only if the dispatch state owns it, and before the block that contains
    // both the pointer and the flag.
    if (g_dispatch->currentOwnsString) mem_free(g_dispatch->current.string);
    mem_free(g_dispatch);
    g_dispatch = nullptr;
  }
  reset_event_state();
  g_event_vm = nullptr;
}
