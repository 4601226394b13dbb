// The event dispatcher: fired timers, sound events, mouse motion, the OS
// event queue and the buttons of the shown background pictures, looked at in
// a fixed order; at most one script callback (or one label jump) per call,
// and the next call resumes where the last one stopped.
//
// A callback may close displays, delete buttons or free pictures while the
// dispatcher's cursors stand on them. The removals clear or move the cursors
// (dispatcher_forget_display, dispatcher_forget_button), and every resume
// checks its cursor against the live list and restarts the pass when the
// record is gone, so that no resume point leads to a freed record.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "display/display.h"
#include "display/layer.h"
#include "libs/event_queue.h"
#include "libs/events.h"
#include "objects/bgpic.h"
#include "osdep/os.h"
#include "sound/sound_events.h"
#include "vm/run_state.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

// Turns fired timers, sound events, pointer movement and queued input into calls of script
// functions. dispatch_events continues at the step stored in the shared dispatch state and goes
// through the steps until one fills a vxEventCall; make_call then passes it to
// call_event_callback, which builds the message table and runs the function. Legacy labels leave
// by another way: they store a jump offset in g_run, and the dispatcher returns -1 without running
// a function. wait_or_check_event repeats dispatch_events until something happens and returns the
// message with the function's results. Cursors, flags and the resume point are set before a
// function runs, because the function may change the lists they refer to.
vxDispatchState* g_dispatch = nullptr;
vxVMState* g_event_vm = nullptr;

namespace {

// The order of the values matters: dispatch_events compares with <=, so a step runs when the
// stored value is at or before its own. A new step needs a value that fits its place in the
// sequence.
enum Resume : int {
  RESUME_START = 0,
  RESUME_TIMERS = 1,
  RESUME_SOUND = 2,
  RESUME_MOTION = 3,
  RESUME_SECOND_HALF = 5,
  RESUME_NEXT_ENTRY = 6,
  RESUME_HOVER = 7,
};

vxMousePositionFn g_mouse_source = nullptr;

// A reference of -1 stands for no function; button callbacks and user data references use the same
// mark.
bool installed(const vxEventHandlerSlot& s) { return s.functionRef != -1; }

// 1500 is the value used if get_setting leaves ms untouched. The result is unsigned, so a setting
// of -1 becomes 4294967295, which no age in mouse_motion can exceed.
unsigned event_timeout(vxVMState* L) {
  int ms = 1500;
  get_setting(L, SETTING_EVENT_TIMEOUT, &ms);
  return unsigned(ms);
}

// Converts a window coordinate to the script's unscaled one: 300 at a factor of 1.5 gives 200. A
// zero or negative factor returns the value unchanged, which also avoids the division by zero.
int divide(int value, double factor) { return factor > 0 ? vmaux_double_to_int(double(value) / factor) : value; }

// Fills the fields shared by the callback kinds; position, object, key or button are added by the
// step that calls it. The references are copied, so the slot or record they came from is no longer
// needed afterwards, which fired_timers relies on when it frees a timeout.
void prepare(vxEventCall* call, int kind, vxDisplay* d, const vxEventHandlerSlot& slot, const char* action) {
  call->kind = kind;
  call->display = d;
  call->functionRef = slot.functionRef;
  call->userDataRef = slot.userDataRef;
  std::snprintf(call->action, sizeof call->action, "%s", action);
}

// Wraps the button's callback and its user data reference into a slot for prepare, and keeps the
// button itself because the message reads its rectangle and pressed flags later.
void prepare_button(vxEventCall* call, vxDisplay* d, vxBGPicButton* b, int callback, const char* action) {
  prepare(call, CALL_BUTTON, d, {b->callbacks[callback], b->userDataRef}, action);
  call->button = b;
}

// Resets both the pointer and the ownership mark, so a second call for the same entry frees
// nothing twice.
void free_current_string(vxDispatchState* s) {
  if (s->currentOwnsString) mem_free(s->current.string);
  s->current.string = nullptr;
  s->currentOwnsString = 0;
}

// Compares addresses and does not look into the given button, so the pointer may refer to a button
// that no longer exists. Without a picture the answer is false.
bool button_listed(const vxBGPic* bgpic, const vxBGPicButton* button) {
  for (const vxBGPicButton* b = bgpic ? bgpic->buttons : nullptr; b; b = b->next)
    if (b == button) return true;
  return false;
}

// Without a mutex both functions do nothing. A script function must not run while the lock is
// held, so the steps that prepare a call unlock first.
void lock_queue() {
  if (g_os_event_mutex) os_lock_mutex(g_os_event_mutex);
}
void unlock_queue() {
  if (g_os_event_mutex) os_unlock_mutex(g_os_event_mutex);
}

// Step 2: fired timers. Returns 1 when a call was prepared.
int fired_timers(vxDispatchState* s, vxEventCall* call, bool resume) {
  // After the last fired timer the cursor is null, and passing null on would start again at the
  // first timer. On a resume null therefore means that this step is finished.
  if (resume && !s->timerCursor) return 0;
  do {
    int kind = 8;
    vxObjectId id{0, nullptr};
    s->timerCursor = os_next_fired_timer(s->timerCursor, &kind, &id);
    if (kind == TIMED_INTERVAL) {
      vxTimedCallback* r = nullptr;
      // An interval whose record is gone by now is passed over, and the loop goes on to the next
      // fired timer.
      if (find_timed_callback(TIMED_INTERVAL, id, &r) == 0) {
        prepare(call, CALL_INTERVAL, nullptr, {r->functionRef, r->userDataRef}, "Interval");
        call->object = {r->id, r->handle};
        s->state = RESUME_TIMERS;
        return 1;
      }
    } else if (kind == TIMED_TIMEOUT) {
      // The record goes before its function runs, so the timeout runs once
      // and the callback no longer finds it.
      for (vxTimedCallback** link = &g_timeouts; *link; link = &(*link)->next) {
        vxTimedCallback* r = *link;
        if (r->id != id.id || r->handle != id.handle) continue;
        *link = r->next;
        // The references must be copied before mem_free. They stay alive past the record, and
        // make_call releases them once the function has run.
        prepare(call, CALL_TIMEOUT, nullptr, {r->functionRef, r->userDataRef}, "Timeout");
        call->object = {r->id, r->handle};
        mem_free(r);
        s->state = RESUME_TIMERS;
        return 1;
      }
    }
  } while (s->timerCursor);
  return 0;
}

// Step 3: sound events, only while a sound handler is installed.
int sound_events(vxDispatchState* s, vxEventCall* call) {
  vxEventHandlerSlot* g = g_global_event_handlers;
  // With none of the three handlers installed, the events are left unpopped instead of being
  // thrown away.
  if (!installed(g[GSLOT_ONSAMPLELOOP]) && !installed(g[GSLOT_ONSAMPLEEND]) && !installed(g[GSLOT_ONMUSICEND]))
    return 0;
  int code = 0, time = 0, starts = 0;
  vxObjectId target{0, nullptr};
  while (sound_event_pop(&code, &target, &time, &starts)) {
    const vxEventHandlerSlot* slot = nullptr;
    const char* action = nullptr;
    switch (code) {
      case SOUNDEV_SAMPLE_LOOP:
        slot = &g[GSLOT_ONSAMPLELOOP];
        action = "OnSampleLoop";
        break;
      case SOUNDEV_SAMPLE_END:
        slot = &g[GSLOT_ONSAMPLEEND];
        action = "OnSampleEnd";
        break;
      case SOUNDEV_MUSIC_END:
        slot = &g[GSLOT_ONMUSICEND];
        action = "OnMusicEnd";
        break;
      default: break;
    }
    if (!slot || !installed(*slot)) continue;  // no handler of that kind: the event is lost
    prepare(call, CALL_SOUND, nullptr, *slot, action);
    call->object = target;
    call->time = time;
    call->starts = starts;
    // No cursor is needed here: popping has already removed the event, so the resume just pops the
    // next one.
    s->state = RESUME_SOUND;
    return 1;
  }
  return 0;
}

// Step 4: mouse motion, one OnMouseMove per display and cycle.
int mouse_motion(vxVMState* L, vxDispatchState* s, vxEventCall* call, bool resume) {
  vxDisplay* d = display_list;
  // Continues behind the display served last. If that one is gone, the walk starts again at the
  // head of the list.
  if (resume && s->displayCursor && display_exists(s->displayCursor)) d = s->displayCursor->next;
  unsigned timeout = event_timeout(L);
  for (; d; d = d->next) {
    const vxEventHandlerSlot& slot = d->handlers[SLOT_ONMOUSEMOVE];
    // The flag is only read here. hover clears it later in the same pass, so this step has to come
    // before that one.
    if (!installed(slot) || !d->mouseMoved) continue;
    vxTimeval age;
    os_get_time(&age);
    os_sub_time(&age, &d->mouseMovedTime);
    // The unsigned conversion also drops motion stamped later than the present clock: an age of -5
    // ms becomes 4294967291 and exceeds a timeout of 1500.
    unsigned ms = unsigned(int64_t(age.seconds) * 1000 + age.micros / 1000);
    if (ms > timeout) continue;
    prepare(call, CALL_MOUSEMOVE, d, slot, "OnMouseMove");
    current_display_mouse(&call->x, &call->y);
    s->displayCursor = d;
    s->state = RESUME_MOTION;
    return 1;
  }
  return 0;
}

// All four edges belong to the rectangle: x1 = 10 and x2 = 19 cover ten columns.
bool in_rect(const vxLegacyEvent* n, int x, int y) { return x >= n->x1 && x <= n->x2 && y >= n->y1 && y <= n->y2; }

// Jumps to a legacy label: 1 when the applet has it.
int request_jump(vxVMState* L, vxEventCall* call, const char* label) {
  // The jump is stored relative to the calling instruction: a label at 120 with the call at 100
  // gives 20, and a label before the call gives a negative offset. A negative index from the
  // lookup means the label does not exist, and nothing is changed.
  int pc = vmaux_find_label(L, label);
  if (pc < 0) return 0;
  g_run.gosub_jump_offset = pc - g_run.call_pc_index;
  call->kind = CALL_LABEL;
  return 1;
}

// Step 5: queued entries against the legacy nodes (the queue is locked).
int legacy_labels(vxVMState* L, vxDispatchState* s, vxEventCall* call) {
  // Reads the entries in place without taking them out, so those that match no node are still
  // there for queued_handlers. The lock stays held on both returns; the caller releases it.
  if (!g_legacy.head) return 0;
  vxEventInfo e{};
  for (int i = 0; os_event_get(L, i, &e, 0); ++i) {
    if (!e.display) continue;
    bool left = e.type == OSEV_LEFTBUTTON && e.pressed;
    bool right = e.type == OSEV_RIGHTBUTTON && e.pressed;
    bool key = e.type == OSEV_KEY && e.pressed;
    if (!left && !right && !key) continue;
    char name[16] = "";
    if (key) legacy_key_name(e.keyCode, name);
    const vxDisplay* ed = display_of(e.display);
    // Node rectangles are compared in unscaled coordinates, so the window position is divided by
    // the display's scale first.
    int x = divide(e.x, ed->scaleX), y = divide(e.y, ed->scaleY);
    for (vxLegacyEvent* n = g_legacy.head; n; n = n->next) {
      if (n->enabled != 1) continue;
      char label[48];
      int all = 0;
      if (n->type == ONBUTTONCLICK && left && in_rect(n, x, y)) {
        all = g_legacy.allClick;
        // A node with id 7 gives ONBUTTONCLICK7. The ALL form has no placeholder, and the surplus
        // argument is ignored by snprintf.
        std::snprintf(label, sizeof label, all ? "ONBUTTONCLICKALL" : "ONBUTTONCLICK%d", n->id);
      } else if (n->type == ONBUTTONRIGHTCLICK && right && in_rect(n, x, y)) {
        all = g_legacy.allRightClick;
        std::snprintf(label, sizeof label, all ? "ONBUTTONRIGHTCLICKALL" : "ONBUTTONRIGHTCLICK%d", n->id);
      } else if (n->type == ONKEYDOWN && key && n->key && strcasecmp(n->key, name) == 0) {
        all = g_legacy.allKeyDown;
        std::snprintf(label, sizeof label, all ? "ONKEYDOWNALL" : "ONKEYDOWN%d", n->id);
      } else {
        continue;
      }
      // A missing label is no error: this entry tries no further node.
      if (!request_jump(L, call, label)) break;
      // The ALL labels are shared by the nodes, so the id that caused the jump is handed over
      // separately. A numbered label already carries it.
      if (all) g_legacy.eventCode = n->id;
      if (n->type == ONKEYDOWN) g_legacy.lastKeyCode = e.keyCode;
      // Removes the entries before the match as well: a jump for entry 2 also discards entries 0
      // and 1, which then reach no handler.
      os_event_remove_through(L, i, 0);
      s->state = RESUME_START;
      return 1;
    }
  }
  return 0;
}

// The display's own mouse and wheel handlers for the current entry.
bool first_half(vxDispatchState* s, vxEventCall* call) {
  // Covers mouse buttons and the wheel. Splitting an entry in two lets a single click run the
  // display's handler in one dispatch and the handler of a picture button in the next.
  vxEventInfo& e = s->current;
  vxDisplay* d = display_of(e.display);
  int slot = -1;
  const char* action = nullptr;
  switch (e.type) {
    case OSEV_LEFTBUTTON:
      slot = e.pressed ? SLOT_ONMOUSEDOWN : SLOT_ONMOUSEUP;
      action = e.pressed ? "OnMouseDown" : "OnMouseUp";
      break;
    case OSEV_RIGHTBUTTON:
      slot = e.pressed ? SLOT_ONRIGHTMOUSEDOWN : SLOT_ONRIGHTMOUSEUP;
      action = e.pressed ? "OnRightMouseDown" : "OnRightMouseUp";
      break;
    case OSEV_MIDDLEBUTTON:
      slot = e.pressed ? SLOT_ONMIDMOUSEDOWN : SLOT_ONMIDMOUSEUP;
      action = e.pressed ? "OnMidMouseDown" : "OnMidMouseUp";
      break;
    case OSEV_WHEELUP:
      slot = SLOT_ONWHEELUP;
      action = "OnWheelUp";
      break;
    case OSEV_WHEELDOWN:
      slot = SLOT_ONWHEELDOWN;
      action = "OnWheelDown";
      break;
    default: return false;
  }
  if (!installed(d->handlers[slot])) return false;
  prepare(call, CALL_DISPLAY, d, d->handlers[slot], action);
  return true;
}

// The buttons of the display's shown picture for a mouse-button entry.
bool button_entry(vxDispatchState* s, vxEventCall* call) {
  vxEventInfo& e = s->current;
  vxDisplay* d = display_of(e.display);
  vxBGPic* bgpic = d->bgpic;
  if (!bgpic) return false;
  // Index 0 is left, 1 right and 2 middle; the four tables below and the flag selector share this
  // order.
  int which = e.type == OSEV_LEFTBUTTON ? 0 : e.type == OSEV_RIGHTBUTTON ? 1 : 2;
  static const int down_cb[3] = {BUTTON_ONMOUSEDOWN, BUTTON_ONRIGHTMOUSEDOWN, BUTTON_ONMIDMOUSEDOWN};
  static const int up_cb[3] = {BUTTON_ONMOUSEUP, BUTTON_ONRIGHTMOUSEUP, BUTTON_ONMIDMOUSEUP};
  static const char* const down_name[3] = {"OnMouseDown", "OnRightMouseDown", "OnMidMouseDown"};
  static const char* const up_name[3] = {"OnMouseUp", "OnRightMouseUp", "OnMidMouseUp"};
  auto flag = [which](vxBGPicButton* b) -> int& {
    return which == 0 ? b->leftPressed : which == 1 ? b->rightPressed : b->middlePressed;
  };
  for (vxBGPicButton* b = bgpic->buttons; b; b = b->next) {
    // The window position is passed without scaling, as in hover; only the legacy rectangles get
    // divided coordinates.
    if (!button_is_eligible(b) || !button_hit_test(d, e.x, e.y, b)) continue;
    int cb;
    const char* action;
    if (e.pressed) {
      // The flag changes before the function runs, so the message shows mousedown as 1 for a press
      // and 0 for a release. It is also set when the button has no handler, since the matching
      // release depends on it.
      flag(b) = 1;
      cb = down_cb[which];
      action = down_name[which];
    } else {
      if (!flag(b)) continue;  // released over a button it was not pressed on
      flag(b) = 0;
      cb = up_cb[which];
      action = up_name[which];
    }
    // The first button that accepts the entry ends the search even without a callback, so a button
    // further down the list under the same point does not get it.
    if (b->callbacks[cb] == -1) return false;
    prepare_button(call, d, b, cb, action);
    return true;
  }
  // The release hit no button that was pressed. The enabled buttons lose their flag without
  // OnMouseUp; otherwise a press dragged off a button would keep it held and block hovering over
  // the others.
  if (!e.pressed)
    for (vxBGPicButton* b = bgpic->buttons; b; b = b->next)
      if (b->enabled) flag(b) = 0;
  return false;
}

// The rest of the current entry: buttons, keys and window events.
bool second_half(vxDispatchState* s, vxEventCall* call) {
  vxEventInfo& e = s->current;
  vxDisplay* d = display_of(e.display);
  if (!d) return false;  // its display closed meanwhile
  // Prepares the call and returns true only if the display has the handler. The key and drop cases
  // fill in their extra fields after that.
  auto window = [&](int slot, int kind, const char* action) {
    if (!installed(d->handlers[slot])) return false;
    prepare(call, kind, d, d->handlers[slot], action);
    return true;
  };
  switch (e.type) {
    case OSEV_LEFTBUTTON:
    case OSEV_RIGHTBUTTON:
    case OSEV_MIDDLEBUTTON: return button_entry(s, call);
    case OSEV_KEY: {
      int slot = e.pressed ? SLOT_ONKEYDOWN : SLOT_ONKEYUP;
      if (!window(slot, CALL_KEY, e.pressed ? "OnKeyDown" : "OnKeyUp")) return false;
      message_key_name(e.keyCode, call->key);
      return true;
    }
    case OSEV_MOVED: return window(SLOT_MOVEWINDOW, CALL_MOVED, "MoveWindow");
    case OSEV_RESIZED: return window(SLOT_SIZEWINDOW, CALL_RESIZED, "SizeWindow");
    case OSEV_DEACTIVATED: return window(SLOT_INACTIVEWINDOW, CALL_DISPLAY, "InactiveWindow");
    case OSEV_CLOSE: return window(SLOT_CLOSEWINDOW, CALL_DISPLAY, "CloseWindow");
    case OSEV_ACTIVATED: return window(SLOT_ACTIVEWINDOW, CALL_DISPLAY, "ActiveWindow");
    case OSEV_HIDDEN: return window(SLOT_HIDEWINDOW, CALL_DISPLAY, "HideWindow");
    case OSEV_SHOWN: return window(SLOT_SHOWWINDOW, CALL_DISPLAY, "ShowWindow");
    case OSEV_MODESWITCHED: return window(SLOT_MODESWITCH, CALL_MODESWITCH, "ModeSwitch");
    case OSEV_DROP:
      if (!window(SLOT_ONDROPFILE, CALL_DROP, "OnDropFile")) return false;
      call->x = e.x;
      call->y = e.y;
      // Borrowed from the current entry, not copied. dispatch_events therefore frees the string
      // only after the call has returned.
      call->dropList = e.string;
      return true;
    case OSEV_CLIPBOARD: return window(SLOT_CLIPBOARDCHANGE, CALL_DISPLAY, "ClipboardChange");
    default: return false;
  }
}

// Step 6 (the queue is locked on entry and unlocked on return).
int queued_handlers(vxVMState* L, vxDispatchState* s, vxEventCall* call, bool second_half_first) {
  // Each round takes one entry out of the queue and tries both halves. With second_half_first set,
  // the first round skips the fetch and goes on with the entry kept in s->current from the
  // previous dispatch.
  for (;;) {
    if (!second_half_first) {
      if (g_os_event_count <= 0) break;
      os_event_get(L, 0, &s->current, 1);
      // From here the dispatcher owns the entry's string. It has to outlive this function when a
      // half prepares a call, so it is freed here only if neither half did.
      s->currentOwnsString = 1;
      os_event_remove_through(L, 0, 0);
      if (!s->current.display) {
        free_current_string(s);
        continue;
      }
      if (first_half(s, call)) {
        s->state = RESUME_SECOND_HALF;
        // The entry is already copied and removed, so the lock can go before the script function
        // runs.
        unlock_queue();
        return 1;
      }
    }
    second_half_first = false;
    if (second_half(s, call)) {
      s->state = RESUME_NEXT_ENTRY;
      unlock_queue();
      return 1;
    }
    free_current_string(s);
  }
  unlock_queue();
  return 0;
}

// Step 7: the legacy mouse-over rectangles of the current display.
int legacy_over(vxVMState* L, vxEventCall* call) {
  vxDisplay* d = current_display;
  if (!g_legacy.head || !d || d->openState != DISPSTATE_OPEN) return 0;
  int x = 0, y = 0;
  current_display_mouse(&x, &y);
  for (vxLegacyEvent* n = g_legacy.head; n; n = n->next) {
    if (n->type != ONBUTTONOVER || !n->enabled || !in_rect(n, x, y)) continue;
    char label[48];
    std::snprintf(label, sizeof label, g_legacy.allOver ? "ONBUTTONOVERALL" : "ONBUTTONOVER%d", n->id);
    g_legacy.mouseOn = n;
    // A missing label lets the search go on to the next rectangle, unlike legacy_labels, which
    // gives up on the entry.
    if (request_jump(L, call, label)) {
      if (g_legacy.allOver) g_legacy.eventCode = n->id;
      return 1;
    }
  }
  return 0;
}

// Step 8.3: the second hover pass over the display's buttons from the
// button after the cursor (or the first). 1 when a call was prepared.
int hover_pass(vxDispatchState* s, vxDisplay* d, vxEventCall* call) {
  vxBGPic* bgpic = d->bgpic;
  if (!bgpic) return 0;
  // A null cursor means the first button. Starting over is harmless because the hover flags record
  // what was already reported.
  vxBGPicButton* b = s->buttonCursor ? s->buttonCursor->next : bgpic->buttons;
  for (; b; b = b->next) {
    if (!button_is_eligible(b)) continue;
    // While a button is held, the others neither gain nor lose hover; only the held one reacts to
    // the pointer leaving and returning.
    if (s->heldButton && b != s->heldButton) continue;
    if (b != s->hitButton) {
      if (!b->hover) continue;
      // The flag drops before the handler is checked, so one departure is handled once, with or
      // without a function.
      b->hover = 0;
      if (b->callbacks[BUTTON_ONMOUSEOUT] == -1) continue;
      prepare_button(call, d, b, BUTTON_ONMOUSEOUT, "OnMouseOut");
      s->buttonCursor = b;
      return 1;
    }
    if (b->hover) continue;
    if (!s->heldButton) {
      // OnMouseOut of the old button comes before OnMouseOver of the new one, whatever their list
      // order. If the pointer moves from B to A and A is listed first, the pass reaches A, reports
      // B's OnMouseOut and restarts; the next dispatch then finds B cleared and reports A's
      // OnMouseOver.
      for (vxBGPicButton* o = bgpic->buttons; o; o = o->next) {
        if (o == b || !o->hover) continue;
        o->hover = 0;
        if (o->callbacks[BUTTON_ONMOUSEOUT] != -1 && button_is_eligible(o)) {
          prepare_button(call, d, o, BUTTON_ONMOUSEOUT, "OnMouseOut");
          s->buttonCursor = nullptr;  // the pass starts again at the first button
          return 1;
        }
      }
    }
    b->hover = 1;
    if (b->callbacks[BUTTON_ONMOUSEOVER] == -1) continue;
    prepare_button(call, d, b, BUTTON_ONMOUSEOVER, "OnMouseOver");
    s->buttonCursor = b;
    return 1;
  }
  return 0;
}

// Step 8: hovering over the buttons of every display the mouse moved in.
int hover(vxDispatchState* s, vxEventCall* call, bool resume) {
  vxDisplay* d = display_list;
  if (resume) {
    if (s->displayCursor && display_exists(s->displayCursor)) {
      d = s->displayCursor;
      vxBGPic* bgpic = d->bgpic;
      // The picture may have changed under the cursors: what is not in its
      // list any more is forgotten, and the pass starts again.
      if (s->buttonCursor && !button_listed(bgpic, s->buttonCursor)) s->buttonCursor = nullptr;
      // With the hit button forgotten, the rest of the pass treats the pointer as over nothing,
      // and buttons still marked as hovered get OnMouseOut.
      if (s->hitButton && !button_listed(bgpic, s->hitButton)) s->hitButton = nullptr;
      if (s->heldButton && !button_listed(bgpic, s->heldButton)) s->heldButton = nullptr;
      if (hover_pass(s, d, call)) return 1;
      d = d->next;
    }
  }
  for (; d; d = d->next) {
    if (!d->mouseMoved) continue;
    int x = 0, y = 0;
    event_mouse_position(d, &x, &y);
    // Cleared before any function runs, so movement during a callback can set it again, and a walk
    // restarted at the list head passes over displays already handled.
    d->mouseMoved = 0;
    s->hitButton = s->heldButton = nullptr;
    s->buttonCursor = nullptr;
    s->displayCursor = d;
    for (vxBGPicButton* b = d->bgpic ? d->bgpic->buttons : nullptr; b; b = b->next) {
      if (!button_is_eligible(b)) continue;
      // The first match in list order wins for both the held and the hit button. A middle press
      // does not count as holding.
      if (!s->heldButton && (b->leftPressed || b->rightPressed)) s->heldButton = b;
      if (!s->hitButton && button_hit_test(d, x, y, b)) s->hitButton = b;
      if (s->heldButton && s->hitButton) break;
    }
    if (hover_pass(s, d, call)) return 1;
  }
  return 0;
}

// The references of a timeout are released whether or not its function succeeded, since its record
// is gone and nothing else would release them.
int make_call(vxVMState* L, vxEventCall* call) {
  vxErrorCode rc = call_event_callback(L, call);
  // A timeout's record went before the call; its references go after it.
  if (call->kind == CALL_TIMEOUT) {
    release_ref(L, call->functionRef);
    release_ref(L, call->userDataRef);
  }
  return rc;
}

void push_ref(vxVMState* L, int ref) { vm_raw_get_index(L, VM_REGISTRYINDEX, ref); }

// Fields of the message table on top of the stack.
void set_field_int(vxVMState* L, const char* name, int value) {
  // With the key and the value pushed, the message table is at -3; vm_set_table takes both off,
  // leaving the table on top for the next field.
  vm_push_string(L, name);
  vm_push_number(L, value);
  vm_set_table(L, -3);
}

void set_field_string(vxVMState* L, const char* name, const char* text) {
  vm_push_string(L, name);
  vm_push_string(L, text);
  vm_set_table(L, -3);
}

// An object with a handle is identified by that pointer, any other by its number, so scripts get
// the id in the form the object was opened with.
void set_field_object_id(vxVMState* L, const char* name, const vxObjectId& id) {
  vm_push_string(L, name);
  if (id.handle) vm_push_light_userdata(L, id.handle);
  else vm_push_number(L, id.id);
  vm_set_table(L, -3);
}

void set_display_id(vxVMState* L, const char* field, const vxDisplay* d) {
  if (d) set_field_object_id(L, field, {d->id, d->handle});
}

}  // namespace

// call_event_callback sets the setting to 1 around the function and back to 0 afterwards. It is a
// flag, not a depth count.
int in_event_callback(vxVMState* L) {
  int nesting = 0;
  get_setting(L, SETTING_CALLBACK_NESTING, &nesting);
  return nesting != 0;
}

// A set function replaces the platform query in event_mouse_position; null brings the query back.
void set_mouse_position_source(vxMousePositionFn fn) { g_mouse_source = fn; }

void event_mouse_position(const vxDisplay* d, int* x, int* y) {
  if (g_mouse_source) {
    g_mouse_source(d, x, y);
    return;
  }
  void* object = const_cast<vxDisplay*>(d);
  *x = int(os_get_attribute(object, OSATTR_MOUSE_X));
  *y = int(os_get_attribute(object, OSATTR_MOUSE_Y));
}

void current_display_mouse(int* x, int* y) {
  *x = *y = 0;
  vxDisplay* d = current_display;
  // A minimised display is not open: its pointer position means nothing.
  if (!d || d->openState != DISPSTATE_OPEN) return;
  int wx = 0, wy = 0;
  event_mouse_position(d, &wx, &wy);
  *x = divide(wx, d->scaleX);
  *y = divide(wy, d->scaleY);
}

// Clearing the current entry's display makes second_half skip the rest of that entry when the
// dispatcher resumes.
void dispatcher_forget_display(const vxDisplay* display) {
  vxDispatchState* s = g_dispatch;
  if (!s || !display) return;
  if (s->current.display == display) s->current.display = nullptr;
  if (s->displayCursor == display) s->displayCursor = nullptr;
}

// With buttons A, B and C and the cursor on B, removing B puts the cursor on A, and the pass goes
// on with C. Removing the first button passes a null predecessor, so the pass begins at the new
// first button.
void dispatcher_forget_button(vxBGPicButton* button, vxBGPicButton* predecessor) {
  vxDispatchState* s = g_dispatch;
  if (!s) return;
  // The hover pass continues after its cursor: standing on the predecessor
  // continues exactly where it would have.
  if (s->buttonCursor == button) s->buttonCursor = predecessor;
  if (s->hitButton == button) s->hitButton = nullptr;
  if (s->heldButton == button) s->heldButton = nullptr;
}

// Returns 0 when idle or when the function ran without error, -1 for a label jump, and otherwise
// the error code. As 0 has two meanings, callers look at call->kind to see whether something was
// called.
int dispatch_events(vxVMState* L, int no_over, vxEventCall* call) {
  call->kind = CALL_NONE;
  vxDispatchState* s = g_dispatch;
  if (!s) return 0;
  int resume = s->state;
  // Each step sets its resume point only when it has prepared a call. An exit without one, such as
  // a label jump, thus begins a new pass next time.
  s->state = RESUME_START;
  if (resume == RESUME_START) {
    s->displayCursor = nullptr;
    s->timerCursor = nullptr;
    s->buttonCursor = s->hitButton = s->heldButton = nullptr;
  }
  if (resume <= RESUME_TIMERS && fired_timers(s, call, resume == RESUME_TIMERS)) return make_call(L, call);
  if (resume <= RESUME_SOUND && sound_events(s, call)) return make_call(L, call);
  if (resume <= RESUME_MOTION && mouse_motion(L, s, call, resume == RESUME_MOTION)) return make_call(L, call);
  if (resume <= RESUME_NEXT_ENTRY) {
    bool second = resume == RESUME_SECOND_HALF;
    // Expiry and label matching belong to the first visit of the queue in a pass. A resume in the
    // middle of the queue goes straight back to the handlers.
    if (resume <= RESUME_MOTION) {
      os_event_expire(L);
      lock_queue();
      if (legacy_labels(L, s, call)) {
        unlock_queue();
        return -1;
      }
    } else {
      lock_queue();
    }
    if (queued_handlers(L, s, call, second)) {
      int rc = make_call(L, call);
      // After the second half the entry is finished and its string can go. After the first half it
      // is kept, because the second half still needs the entry.
      if (s->state == RESUME_NEXT_ENTRY) free_current_string(s);
      return rc;
    }
    if (!no_over && legacy_over(L, call)) return -1;
  }
  if (hover(s, call, resume == RESUME_HOVER)) {
    s->state = RESUME_HOVER;
    return make_call(L, call);
  }
  s->state = RESUME_START;
  return 0;
}

vxErrorCode call_event_callback(vxVMState* L, vxEventCall* call) {
  // The drop case goes deepest, with five slots: function, message, key, list and path.
  if (!vm_check_stack(L, 8)) return ERR_STACK_OVERFLOW;
  call->savedTop = vm_get_top(L);
  push_ref(L, call->functionRef);
  vm_new_table(L);
  set_field_string(L, "action", call->action);
  switch (call->kind) {
    case CALL_BUTTON: {
      const vxBGPicButton* b = call->button;
      set_field_object_id(L, "id", {b->id, b->handle});
      set_field_int(L, "x", b->left);
      set_field_int(L, "y", b->top);
      // The right and bottom edges are inclusive, hence the +1: left 10 and right 19 give a width
      // of 10.
      set_field_int(L, "width", b->right - b->left + 1);
      set_field_int(L, "height", b->bottom - b->top + 1);
      set_field_int(L, "mousedown", b->leftPressed);
      set_field_int(L, "rightmousedown", b->rightPressed);
      set_field_int(L, "midmousedown", b->middlePressed);
      set_display_id(L, "display", call->display);
      if (b->type == LAYERBUTTON) {
        set_field_int(L, "layer", layer_position(b->layer));
        set_field_string(L, "layername", b->layer && b->layer->name ? b->layer->name : "");
      }
      break;
    }
    case CALL_KEY:
      set_field_string(L, "key", call->key);
      set_display_id(L, "id", call->display);
      break;
    case CALL_RESIZED:
      // Size and position are read from the display at delivery, not from the entry, so several
      // queued changes may all report the latest values.
      set_field_int(L, "width", call->display->width);
      set_field_int(L, "height", call->display->height);
      set_display_id(L, "id", call->display);
      break;
    case CALL_MOVED:
      set_field_int(L, "x", call->display->x);
      set_field_int(L, "y", call->display->y);
      set_display_id(L, "id", call->display);
      break;
    case CALL_INTERVAL:
    case CALL_TIMEOUT: set_field_object_id(L, "id", call->object); break;
    case CALL_MOUSEMOVE:
      set_field_int(L, "x", call->x);
      set_field_int(L, "y", call->y);
      set_display_id(L, "id", call->display);
      break;
    case CALL_SOUND:
      set_field_object_id(L, "id", call->object);
      // The time and starts fields are given for the two sample events only.
      if (std::strcmp(call->action, "OnMusicEnd") != 0) {
        set_field_int(L, "time", call->time);
        set_field_int(L, "starts", call->starts);
      }
      break;
    case CALL_MODESWITCH:
      set_field_int(L, "mode", fullscreen_active ? 2 : 1);
      set_display_id(L, "id", call->display);
      break;
    case CALL_DROP: {
      set_display_id(L, "id", call->display);
      set_field_int(L, "x", call->x);
      set_field_int(L, "y", call->y);
      vm_push_string(L, "dropfiles");
      vm_new_table(L);
      int count = 0;
      // The list is a run of terminated strings closed by an empty one. Two paths become indices 0
      // and 1 with numdropfiles 2; a null list gives an empty table and 0.
      for (const char* p = call->dropList; p && *p; p += std::strlen(p) + 1) {
        vm_push_string(L, p);
        vm_raw_set_index(L, -2, count++);
      }
      vm_set_table(L, -3);
      set_field_int(L, "numdropfiles", count);
      break;
    }
    default: set_display_id(L, "id", call->display); break;
  }
  if (call->userDataRef != -1) {
    vm_push_string(L, "userdata");
    push_ref(L, call->userDataRef);
    vm_set_table(L, -3);
  }
  // A copy of the message goes below the function, so that it stays on the
  // stack below the function's results.
  vm_push_value(L, -1);
  // With savedTop 3 the message ends up in slot 4 and the function and its argument in 5 and 6.
  // After the call the results start at slot 5, which is where wait_or_check_event looks for them.
  vm_insert(L, call->savedTop + 1);
  set_setting(L, SETTING_CALLBACK_NESTING, 1);
  vxErrorCode rc = vm_pcall(L, 1, -1, 0);
  set_setting(L, SETTING_CALLBACK_NESTING, 0);
  // An end request raised while the function ran takes precedence over the function's own result
  // code.
  if (get_end_flag() == 1) return ERR_USER_ABORT;
  return rc;
}

// Returns the number of values left on the stack (1 for the message table, 0 for none), or an
// error code or -1 from the dispatcher. It refuses to run inside a callback, as it would re-enter
// the dispatcher in the middle of a pass.
int wait_or_check_event(vxVMState* L, int wait) {
  if (in_event_callback(L)) return ERR_WRONG_USAGE;
  if (!g_dispatch) return 0;
  vxEventCall call{};
  // Runs dispatches until something is called, an error or jump occurs, or the pass is back at its
  // start. With finish_only it does nothing unless an earlier pass is unfinished.
  auto cycle = [&](bool finish_only) -> int {
    if (!finish_only) {
      int r = dispatch_events(L, 0, &call);
      if (r || call.kind) return r;
    }
    while (g_dispatch->state != RESUME_START) {
      int r = dispatch_events(L, 0, &call);
      if (r || call.kind) return r;
    }
    return 0;
  };
  // The rest of an interrupted pass comes first, then one complete new pass, so that even the
  // non-waiting form looks at all steps before it reports nothing.
  int r = cycle(true);
  if (!r && !call.kind) r = cycle(false);
  while (!r && !call.kind) {
    if (!wait) {
      vm_new_table(L);
      set_field_int(L, "nresults", 0);
      set_field_int(L, "triggered", 0);
      return 1;
    }
    os_wait_event(L, 0);
    // A nonzero result ends the wait without a table.
    if (os_handle_events(L, 0)) return 0;
    r = cycle(false);
  }
  if (r) return r;
  int message = call.savedTop + 1;
  // Whatever lies above the message is a result. With savedTop 0 and two returned values, the
  // message is in slot 1 and the top is 3, so n is 2 and slots 2 and 3 become results[0] and
  // results[1].
  int n = vm_get_top(L) - message;
  if (n > 0) {
    vm_new_table(L);
    for (int i = 0; i < n; ++i) {
      vm_push_value(L, message + 1 + i);
      vm_raw_set_index(L, -2, i);
    }
    vm_push_string(L, "results");
    vm_insert(L, -2);
    vm_set_table(L, message);
  }
  // Cuts off the loose results, already copied into the table, and leaves the message on top for
  // the last two fields and as the single return value.
  vm_set_top(L, message);
  set_field_int(L, "nresults", n);
  set_field_int(L, "triggered", 1);
  return 1;
}
