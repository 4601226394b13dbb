// The X error filter of the player's X11 windows. Kept in a file of its own:
// Xlib's headers define names (None, Bool, Status, Display ...) that the
// rest of the platform code uses for its own things.
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include "osdep/sdl/platform.h"

namespace {

XErrorHandler g_previous = nullptr;
bool g_installed = false;

// SDL wakes its own event wait by sending an event to one of the player's
// windows over a second X connection. When that window has just been closed
// on the main connection, the server answers the send with BadWindow, and
// Xlib's default handler ends the whole process for it. That one error
// means nothing to the player; every other error goes on as before.
int ignore_wakeups_to_closed_windows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return g_previous ? g_previous(display, error) : 0;
}

}  // namespace

void os_filter_x_errors() {
  if (g_installed) return;
  g_previous = XSetErrorHandler(ignore_wakeups_to_closed_windows);
  g_installed = true;
}
