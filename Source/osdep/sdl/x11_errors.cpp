// The X error filter of the player's X11 windows. Kept in a file of its own:
// Xlib's headers define names (None, Bool, Status, Display ...) that the
// rest of the platform code uses for its own things.
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include "osdep/sdl/platform.h"

namespace {

// SDL wakes its own event wait by sending an event to one of the player's
// windows over a second X connection. When that window has just been closed
// on the main connection, the server answers the send with BadWindow, and
// Xlib's default handler ends the whole process for it. That one error
// means nothing to the player; every other error goes on as before.
bool is_wakeup_to_closed_window(const XErrorEvent* error) {
  return error->error_code == BadWindow && error->request_code == X_SendEvent;
}

// Two filters, because Xlib keeps one handler for the process and SDL
// changes it. SDL's video puts its own handler over the one it finds and
// puts that one back before it closes its connections, and closing the
// second one is where a late BadWindow is read: the filter under SDL's
// handler is the one found then. The filter over SDL's handler stops the
// error before SDL's handler, which puts back the desktop's video mode for
// any error, sees it.
XErrorHandler g_under_previous = nullptr;
XErrorHandler g_over_previous = nullptr;
bool g_under_installed = false;

int filter_under_video(Display* display, XErrorEvent* error) {
  if (is_wakeup_to_closed_window(error)) return 0;
  return g_under_previous ? g_under_previous(display, error) : 0;
}

int filter_over_video(Display* display, XErrorEvent* error) {
  if (is_wakeup_to_closed_window(error)) return 0;
  return g_over_previous ? g_over_previous(display, error) : 0;
}

}  // namespace

void os_filter_x_errors_under_video() {
  if (g_under_installed) return;
  g_under_previous = XSetErrorHandler(filter_under_video);
  g_under_installed = true;
}

void os_filter_x_errors() {
  XErrorHandler previous = XSetErrorHandler(filter_over_video);
  // Never itself: a second call while it is on would make it call itself.
  if (previous != filter_over_video) g_over_previous = previous;
}
