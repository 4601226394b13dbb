// Intervals and timeouts: records in creation order, each with a platform
// timer that only marks itself as fired; the dispatcher calls the function.
// Also the handler-slot keys and the sound-handler flags.
#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "display/display.h"
#include "libs/events.h"
#include "osdep/os.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

// Keeps two singly linked lists, one for intervals and one for timeouts, and pairs each record
// with a timer set through os_set_timer under the same id. Adding links a record and then starts
// its timer; clearing unlinks it, releases its two references, frees it and then removes the
// timer. A failed lookup ends in an error code that depends on the id's form and the kind. The
// global handler slots are separate state, from which the sound settings are derived.
const char* const g_display_handler_keys[VX_DISPLAY_HANDLER_COUNT] = {
    "onkeydown",        "onkeyup",        "onmousemove",  "closewindow", "movewindow",  "sizewindow",
    "activewindow",     "inactivewindow", "hidewindow",   "showwindow",  "onmousedown", "onmouseup",
    "onrightmousedown", "onrightmouseup", "onwheeldown",  "onwheelup",   "modeswitch",  "ondropfile",
    "clipboardchange",  "onmidmousedown", "onmidmouseup",
};
const char* const g_global_handler_keys[VX_GLOBAL_HANDLER_COUNT] = {"onsampleloop", "onsampleend", "onmusicend",
                                                                    "onarexx"};

// A functionRef of -1 means no handler is set; release_ref skips the same value.
vxEventHandlerSlot g_global_event_handlers[VX_GLOBAL_HANDLER_COUNT] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
vxTimedCallback* g_intervals = nullptr;
vxTimedCallback* g_timeouts = nullptr;

namespace {

// Returns the head by reference, so callers can relink the list through it.
vxTimedCallback*& list_of(int kind) { return kind == TIMED_INTERVAL ? g_intervals : g_timeouts; }

// Both parts must match: a numbered record has a null handle, an automatic one has id 0 and its
// own address as handle.
bool same(const vxTimedCallback* r, vxObjectId id) { return r->id == id.id && r->handle == id.handle; }

vxErrorCode not_found(int kind, vxObjectId id) {
  if (id.handle) return ERR_OBJECT_NOT_FOUND;
  set_error_number(id.id);
  return kind == TIMED_INTERVAL ? ERR_INTERVAL_NOT_FOUND : ERR_TIMEOUT_NOT_FOUND;
}

// Walks the links rather than the records, so removing the head needs no special case.
vxErrorCode clear_timed(vxVMState* L, int kind, vxObjectId id) {
  vxTimedCallback*& head = list_of(kind);
  for (vxTimedCallback** link = &head; *link; link = &(*link)->next) {
    vxTimedCallback* r = *link;
    if (!same(r, id)) continue;
    *link = r->next;
    release_ref(L, r->functionRef);
    release_ref(L, r->userDataRef);
    // The dispatcher's walk over fired timers must never stand on the
    // timer that is about to go.
    if (g_dispatch && g_dispatch->timerCursor) {
      vxOSTimer* next = nullptr;
      vxOSTimer* t = os_find_timer(kind, id, &next);
      if (t && t == g_dispatch->timerCursor) g_dispatch->timerCursor = next;
    }
    mem_free(r);
    // The id was passed by value, so it still names the timer after the record is freed. The
    // cursor had to move on before this removal.
    os_set_timer(kind == TIMED_INTERVAL ? TIMER_REMOVE_INTERVAL : TIMER_REMOVE_TIMEOUT, id, 0);
    return 0;
  }
  return not_found(kind, id);
}

}  // namespace

void release_ref(vxVMState* L, int ref) {
  if (L && ref != -1) vmaux_unref(L, VM_REGISTRYINDEX, ref);
}

vxErrorCode find_timed_callback(int kind, vxObjectId id, vxTimedCallback** out) {
  for (vxTimedCallback* r = list_of(kind); r; r = r->next) {
    if (same(r, id)) {
      *out = r;
      return 0;
    }
  }
  *out = nullptr;
  return not_found(kind, id);
}

vxErrorCode find_interval(vxObjectId id, vxTimedCallback** out) { return find_timed_callback(TIMED_INTERVAL, id, out); }
vxErrorCode find_timeout(vxObjectId id, vxTimedCallback** out) { return find_timed_callback(TIMED_TIMEOUT, id, out); }

vxErrorCode clear_interval(vxVMState* L, vxObjectId id) { return clear_timed(L, TIMED_INTERVAL, id); }
vxErrorCode clear_timeout(vxVMState* L, vxObjectId id) { return clear_timed(L, TIMED_TIMEOUT, id); }

// A number already in use is replaced: adding 3 twice drops the first record with its references
// and timer, and the new one goes to the tail. If 3 was free, the not-found result is ignored.
vxErrorCode add_timed_callback(vxVMState* L, int kind, vxNewObjectId id, int function_ref, int ms, int userdata_ref,
                               vxTimedCallback** out) {
  if (!id.isAuto) clear_timed(L, kind, {id.id, nullptr});
  auto* r = static_cast<vxTimedCallback*>(mem_alloc(sizeof(vxTimedCallback), 1));
  if (!r) return ERR_OUT_OF_MEMORY;
  r->id = id.isAuto ? 0 : id.id;
  r->handle = id.isAuto ? r : nullptr;
  r->functionRef = function_ref;
  r->milliseconds = ms;
  r->userDataRef = userdata_ref;
  vxTimedCallback** tail = &list_of(kind);
  while (*tail) tail = &(*tail)->next;
  *tail = r;
  if (out) *out = r;
  return os_set_timer(kind == TIMED_INTERVAL ? TIMER_ADD_INTERVAL : TIMER_ADD_TIMEOUT, {r->id, r->handle}, ms);
}

vxErrorCode change_interval(vxObjectId id, int ms) {
  vxTimedCallback* r = nullptr;
  // The lookup comes first, so an unknown id is reported as not found even when ms is 0.
  if (vxErrorCode rc = find_timed_callback(TIMED_INTERVAL, id, &r)) return rc;
  // A period of 0 would fire on every pump and keep the main thread busy.
  if (ms <= 0) return ERR_WRONG_USAGE;
  r->milliseconds = ms;
  return os_set_timer(TIMER_CHANGE_INTERVAL, id, ms);
}

// Recomputes the three flags from the slots, so it must run again after one of these slots
// changes.
void update_sound_handler_flags(vxVMState* L) {
  set_setting(L, SETTING_SAMPLE_LOOP_HANDLER, g_global_event_handlers[GSLOT_ONSAMPLELOOP].functionRef != -1);
  set_setting(L, SETTING_SAMPLE_END_HANDLER, g_global_event_handlers[GSLOT_ONSAMPLEEND].functionRef != -1);
  set_setting(L, SETTING_MUSIC_END_HANDLER, g_global_event_handlers[GSLOT_ONMUSICEND].functionRef != -1);
}
