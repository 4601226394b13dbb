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
  for (int i = 0; i < 100 && !std::filesystem::exists(snapshot); ++i)
    ASSERT_EQ(player.wait(100), -1) << "the demo ended early: " << player.out() << player.err();
  ASSERT_TRUE(std::filesystem::exists(snapshot)) << player.out();
  player.wait(300);  // the file is complete once the demo is in its frame loop
  codectest::Picture saved = codectest::netpbm_decode({"pngtopnm", snapshot});
  ASSERT_EQ(saved.width, 640);
  ASSERT_EQ(saved.height, 480);
  // The 640 x 480 window is centred on the 800 x 600 screen.
  int wrong = -1;
  std::string error;
  for (int attempt = 0; attempt < 20 && wrong != 0; ++attempt) {
    std::string rgb = vxtest::grab_screen_ppm(server.display(), 80, 60, 640, 480, &error);
    ASSERT_EQ(rgb.size(), size_t(640 * 480 * 3)) << error;
    wrong = 0;
    for (size_t i = 0; i < saved.pixels.size(); ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + i * 3;
      wrong += (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != saved.pixels[i];
    }
    if (wrong) player.wait(200);
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(player.wait(25000), 0) << player.out() << player.err();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, 25.0);
}

}  // namespace
