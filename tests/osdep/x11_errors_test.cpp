// On X11 the player filters one X error: a send to a window that has just
// been closed, which SDL's wake-up of its own event wait can cause. Xlib's
// default handler would end the process for it.
#include <SDL.h>
#include <gtest/gtest.h>

// After gtest: Xlib defines None, which gtest uses as a name.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "osdep/os.h"
#include "support/xvfb.h"

namespace {

// A window made and closed on one connection, then sent an event from
// another, as SDL's wake-up does; the server's BadWindow is read at the sync.
void send_to_a_closed_window(const std::string& display) {
  Display* main_connection = XOpenDisplay(display.c_str());
  Display* other = XOpenDisplay(display.c_str());
  ASSERT_TRUE(main_connection && other);
  Window w = XCreateSimpleWindow(main_connection, DefaultRootWindow(main_connection), 0, 0, 8, 8, 0, 0, 0);
  XSync(main_connection, False);
  XDestroyWindow(main_connection, w);
  XSync(main_connection, False);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.format = 32;
  XSendEvent(other, w, False, NoEventMask, &event);
  XSync(other, False);
  XCloseDisplay(other);
  XCloseDisplay(main_connection);
}

// The answer may come while the video runs, or only when SDL closes its
// connections at shutdown (closing one reads what the server sent on it),
// after SDL has put back the error handler it found at start-up; and a
// second start-up filters it as the first did.
TEST(XErrors, ASendToAClosedWindowDoesNotEndThePlayer) {
  vxtest::Xvfb server;
  // CI runs this test: a missing X server is a failure, never a skip.
  ASSERT_FALSE(server.display().empty()) << server.error();
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vx-no-bus", 1);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first start-up" : "second start-up");
    ASSERT_EQ(os_init(), 0);
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    send_to_a_closed_window(server.display());
    os_shutdown();
    send_to_a_closed_window(server.display());
  }
  SUCCEED() << "the process is still running";
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

}  // namespace
