// The blocking waits of the event library: mouse clicks, key presses, held
// buttons and keys, and WhileMouseOn, which runs the dispatcher while the
// mouse stays on a legacy button.
#include "core/errors.h"
#include "display/display.h"
#include "libs/event_queue.h"
#include "libs/events.h"
#include "osdep/os.h"

namespace {

int mouse_state(int button) {
  vxDisplay* d = current_display;
  if (!d) return 0;
  return button == MOUSE_LEFT ? d->leftButton : button == MOUSE_RIGHT ? d->rightButton : d->middleButton;
}

int key_state(int code) {
  vxDisplay* d = current_display;
  if (!d || code < 0 || code >= VX_KEY_STATES) return 0;
  return d->keyStates[code];
}

// One wait step: 1 when the pump asks the wait to stop.
int step(vxVMState* L) {
  os_wait_event(L, 0);
  return os_handle_events(L, 0);
}

template <typename Held>
int wait_until(vxVMState* L, Held held, int want) {
  while ((held() != 0) != (want != 0))
    if (step(L)) return 1;
  return 0;
}

}  // namespace

vxErrorCode wait_mouse_click(vxVMState* L, int button) {
  auto held = [button] { return mouse_state(button); };
  if (!held()) wait_until(L, held, 1) || wait_until(L, held, 0);
  else wait_until(L, held, 0);
  os_event_remove_through(L, -1, 1);
  return 0;
}

vxErrorCode wait_key_click(vxVMState* L, int code) {
  auto held = [code] { return key_state(code); };
  wait_until(L, held, 0) || wait_until(L, held, 1) || wait_until(L, held, 0);
  os_event_remove_through(L, -1, 1);
  return 0;
}

void wait_while_mouse_held(vxVMState* L, int button) {
  wait_until(
      L, [button] { return mouse_state(button); }, 0);
}

void wait_while_key_held(vxVMState* L, int code) {
  wait_until(
      L, [code] { return key_state(code); }, 0);
}

int while_mouse_on(vxVMState* L) {
  // A nested dispatch would run over the outer one's resume state.
  if (in_event_callback(L)) return ERR_WRONG_USAGE;
  const vxLegacyEvent* node = g_legacy.mouseOn;
  if (!node) return 0;
  vxEventCall call{};
  int result = 0;
  int x = 0, y = 0, stop = 0;
  current_display_mouse(&x, &y);
  while (!stop && call.kind == CALL_NONE && g_legacy.mouseOn && x >= g_legacy.mouseOn->x1 &&
         x <= g_legacy.mouseOn->x2 && y >= g_legacy.mouseOn->y1 && y <= g_legacy.mouseOn->y2) {
    int r = dispatch_events(L, 1, &call);
    if (r > 0) return r;
    if (r == -1) {
      result = -2;
      break;
    }
    if (call.kind == CALL_NONE) os_wait_event(L, 0);
    stop = os_handle_events(L, 0);
    current_display_mouse(&x, &y);
  }
  return result;
}
