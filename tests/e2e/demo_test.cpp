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
#include "support/x_player.h"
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
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", applet}, vxtest::x11_env(server.display()),
                                   dir.path(), "demo");
  ASSERT_TRUE(player.started());
  // The snapshot is read once it is whole (it is written while the demo
  // runs on).
  bool ended = false;
  codectest::Picture saved = vxtest::wait_for_png(player, snapshot, 640, 480, &ended);
  ASSERT_FALSE(ended) << "the demo ended early: " << player.out() << player.err();
  ASSERT_TRUE(std::filesystem::exists(snapshot)) << player.out();
  ASSERT_EQ(saved.width, 640);
  ASSERT_EQ(saved.height, 480);
  // The 640 x 480 window is centred on the 800 x 600 screen.
  std::string error;
  EXPECT_EQ(vxtest::wait_for_screen(player, server.display(), 80, 60, 640, 480, saved.pixels, &error), 0) << error;
  EXPECT_EQ(player.wait(vxtest::kPatientMs), 0) << player.out() << player.err();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, vxtest::kHangSeconds);  // a hang, not a slow run
}

}  // namespace
