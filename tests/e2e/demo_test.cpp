// The bundled demo applet under a private X server: what the window shows
// matches the snapshot the demo saved of its display, and the demo ends by
// itself after about ten seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "gfx/codec_support.h"
#include "support/background_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/xvfb.h"

namespace {

TEST(Demo, TheWindowShowsWhatTheSnapshotSavedAndTheDemoEndsByItself) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/demo.vxa";
  const std::string snapshot = std::string(VX_BUILD_DIR) + "/demo_snapshot.png";
  ASSERT_TRUE(std::filesystem::exists(applet));
  std::filesystem::remove(snapshot);
  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  vxtest::TempDir dir;
  auto start = std::chrono::steady_clock::now();
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", applet},
                                   {{"DISPLAY", server.display()},
                                    {"SDL_VIDEODRIVER", "x11"},
                                    {"SDL_AUDIODRIVER", "dummy"},
                                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vx-no-bus"}},
                                   dir.path(), "demo");
  ASSERT_TRUE(player.started());
  // The snapshot is read once it is whole (it is written while the demo
  // runs on).
  codectest::Picture saved;
  bool ended = false;
  vxtest::wait_until(
      [&] {
        if ((ended = player.wait(0) != -1)) return true;
        if (!std::filesystem::exists(snapshot)) return false;
        saved = codectest::netpbm_decode({"pngtopnm", snapshot});
        return saved.ok() && saved.width == 640 && saved.height == 480;
      },
      vxtest::kPatientMs, 100);
  ASSERT_FALSE(ended) << "the demo ended early: " << player.out() << player.err();
  ASSERT_TRUE(std::filesystem::exists(snapshot)) << player.out();
  ASSERT_EQ(saved.width, 640);
  ASSERT_EQ(saved.height, 480);
  // The 640 x 480 window is centred on the 800 x 600 screen.
  int wrong = -1;
  std::string error;
  vxtest::wait_until(
      [&] {
        std::string rgb = vxtest::grab_screen_ppm(server.display(), 80, 60, 640, 480, &error);
        if (rgb.size() != size_t(640 * 480 * 3)) return false;
        wrong = 0;
        for (size_t i = 0; i < saved.pixels.size(); ++i) {
          const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + i * 3;
          wrong += (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != saved.pixels[i];
        }
        return wrong == 0;
      },
      vxtest::kPatientMs, 200);
  EXPECT_EQ(wrong, 0) << error;
  EXPECT_EQ(player.wait(25000), 0) << player.out() << player.err();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, 25.0);
}

}  // namespace
