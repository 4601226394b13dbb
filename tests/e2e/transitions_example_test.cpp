// The transitions example under a private X server: it steps its
// asynchronous run to the frame count of BARS at one pixel a step, and after
// its last transition both the snapshot it saves and the window show exactly
// the picture it brought in (decoded by netpbm), after one effect of each
// further family; it ends by itself.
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

using codectest::Picture;

constexpr int kW = 320, kH = 240;

TEST(TransitionsExample, TheLastPictureStandsInTheSnapshotAndTheWindow) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/transitions.vxa";
  const std::string snapshot = std::string(VX_BUILD_DIR) + "/transitions_snapshot.png";
  ASSERT_TRUE(std::filesystem::exists(applet));
  std::filesystem::remove(snapshot);
  Picture meadow = codectest::netpbm_decode({"pngtopnm", std::string(VX_SOURCE_DIR) + "/examples/pictures/meadow.png"});
  ASSERT_TRUE(meadow.ok());
  ASSERT_EQ(meadow.width, kW);
  ASSERT_EQ(meadow.height, kH);
  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  // The player's output goes to a folder of this run's own, so that no
  // earlier run's lines can be read before the player writes its first.
  vxtest::TempDir folder;
  auto start = std::chrono::steady_clock::now();
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", applet}, vxtest::x11_env(server.display()),
                                   folder.path(), "transitions");
  ASSERT_TRUE(player.started());
  for (int i = 0; i < 600 && player.out().find("snapshot saved") == std::string::npos; ++i)
    ASSERT_EQ(player.wait(100), -1) << "the example ended early: " << player.out() << player.err();
  ASSERT_NE(player.out().find("snapshot saved"), std::string::npos) << player.out() << player.err();
  // BARS at one pixel a step draws 13 frames; the next step ends the run.
  EXPECT_NE(player.out().find("async frames 13\n"), std::string::npos) << player.out();
  // One effect of each further family played before the last picture.
  EXPECT_NE(player.out().find("families played"), std::string::npos) << player.out();
  Picture saved = codectest::netpbm_decode({"pngtopnm", snapshot});
  ASSERT_EQ(saved.width, kW);
  ASSERT_EQ(saved.height, kH);
  EXPECT_TRUE(saved.pixels == meadow.pixels);
  // The window, centred on the screen, shows the same picture.
  std::string error;
  EXPECT_EQ(
      vxtest::wait_for_screen(player, server.display(), (800 - kW) / 2, (600 - kH) / 2, kW, kH, meadow.pixels, &error),
      0)
      << error;
  // The example keeps the picture until its window is closed (or ten
  // seconds went by).
  EXPECT_TRUE(vxtest::send_close_request(server.display(), "Vantrix transitions", &error) || !player.running())
      << error;
  EXPECT_EQ(player.wait(vxtest::kPatientMs), 0) << player.out() << player.err();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 2.0);
  EXPECT_LT(seconds, vxtest::kHangSeconds);  // a hang, not a slow run
}

}  // namespace
