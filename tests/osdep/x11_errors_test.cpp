// On X11 the player filters one X error: a send to a window that has just
// been closed, which SDL's wake-up of its own event wait can cause. Xlib's
// default handler would end the process for it.
#include <SDL.h>
#include <gtest/gtest.h>

// After gtest: Xlib defines None, which gtest uses as a name.
#include <X11/Xlib.h>

#include <cstdlib>

#include "osdep/os.h"
#include "support/xvfb.h"

namespace {

TEST(XErrors, ASendToAClosedWindowDoesNotEndThePlayer) {
  vxtest::Xvfb server;
  // CI runs this test: a missing X server is a failure, never a skip.
  ASSERT_FALSE(server.display().empty()) << server.error();
  setenv("DISPLAY", server.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vx-no-bus", 1);
  ASSERT_EQ(os_init(), 0);
  ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
  // A window made and closed on one connection, then sent an event from
  // another, as SDL's wake-up does.
  Display* main_connection = XOpenDisplay(server.display().c_str());
  Display* other = XOpenDisplay(server.display().c_str());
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
  XSync(other, False);  // the server's BadWindow arrives here
  SUCCEED() << "the process is still running";
  XCloseDisplay(other);
  XCloseDisplay(main_connection);
  os_shutdown();
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

}  // namespace
