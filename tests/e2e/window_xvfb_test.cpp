// A real X11 window under a private Xvfb: a picture drawn through the
// platform layer shows on the screen, and a close request from the window
// system ends a waiting run.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/mem.h"
#include "core/messages.h"
#include "core/startup.h"
#include "display/display.h"
#include "gfx/bitmap.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "support/run_process.h"
#include "support/wait_until.h"
#include "support/xvfb.h"

namespace {

struct XvfbWindow : ::testing::Test {
  vxtest::Xvfb server;
  vxDisplay* d = nullptr;
  void SetUp() override {
    // CI runs this test: a missing X server is a failure, never a skip.
    ASSERT_FALSE(server.display().empty()) << server.error();
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // No session bus: nothing may try to launch one on the private server.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vx-no-bus", 1);
    ASSERT_EQ(os_init(), 0);
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    ASSERT_EQ(core_init(), 0);
    set_end_flag(0);
    d = new_display_record();
    d->width = 64;
    d->height = 48;
    d->x = 20;
    d->y = 30;
    d->flags = DISPF_BORDERLESS;
    std::snprintf(d->title, sizeof d->title, "vx e2e window");
    ASSERT_EQ(os_alloc_window_record(d), 0);
    link_display(d);
    ASSERT_EQ(os_open_window(d, 1, nullptr, nullptr), 0);
    d->openState = DISPSTATE_OPEN;
  }
  void TearDown() override {
    if (d) {
      unlink_display(d);
      os_free_window_record(d);
      mem_free(d);
    }
    core_free();
    os_shutdown();
    set_end_flag(0);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
  }
  // Lets the X server map and draw the window.
  void settle(int ms) {
    for (int t = 0; t < ms; t += 10) {
      os_handle_events(nullptr, 0);
      SDL_Delay(10);
    }
  }
};

TEST_F(XvfbWindow, DrawnPictureReachesTheScreen) {
  vxBitmap* picture = bitmap_new(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) bitmap_plot_pixel(picture, x, y, uint32_t((x * 4) << 16 | (y * 5) << 8 | 0x40), 0);
  settle(300);
  os_blit_to_window(picture, 0, 0, d, 0, 0, 64, 48, 0, 0, 0);
  os_refresh_display(0, d);
  settle(300);
  std::string error;
  std::string rgb = vxtest::grab_screen_ppm(server.display(), 20, 30, 64, 48, &error);
  ASSERT_EQ(rgb.size(), size_t(64 * 48 * 3)) << error;
  int wrong = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y) * 64 + x) * 3;
      wrong += p[0] != x * 4 || p[1] != y * 5 || p[2] != 0x40;
    }
  EXPECT_EQ(wrong, 0);
  bitmap_free(picture);
}

TEST_F(XvfbWindow, CloseRequestEndsAWaitingRun) {
  settle(300);
  std::string error;
  ASSERT_TRUE(vxtest::send_close_request(server.display(), "vx e2e window", &error)) << error;
  int ended = 0;
  for (int i = 0; i < 50 && !ended; ++i) ended = os_wait_with_events(nullptr, 200);
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(get_end_flag());
}

// A test that dies without its destructors (a crash, an exit inside a
// library) takes its private X server with it: a server left running holds
// the output pipe that ctest reads, and the whole run waits for it.
TEST(XvfbServer, EndsWithTheProcessThatStartedIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    auto* server = new vxtest::Xvfb;  // never deleted: the process just ends
    std::string display = server->display() + "\n";
    if (::write(fds[1], display.data(), display.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string display;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') display.push_back(c);
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(display.rfind(':', 0), 0u) << "the child's server did not start";
  // The server removes its socket as it ends.
  std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
  EXPECT_TRUE(vxtest::wait_until([&] { return ::access(socket.c_str(), F_OK) != 0; }, 20000, 20)) << socket;
}

}  // namespace
