// The draw library's example applet under a private X server: the scene
// drawn straight onto a display and drawn as shape layers is one picture,
// the window shows what the snapshot saved, the shapes drawn without
// anti-aliasing match their golden picture, and the applet ends by itself
// after about ten seconds.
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

// The rows of shapes without anti-aliasing: outlines, fills, gradients, the
// texture, edges and shadows.
constexpr int kPlainRows = 230;

TEST(DrawExample, LayersOffAndOnAgreeTheWindowShowsItAndThePlainShapesMatchTheirGolden) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/draw.vxa";
  const std::string direct = std::string(VX_BUILD_DIR) + "/draw_nolayers.png";
  const std::string snapshot = std::string(VX_BUILD_DIR) + "/draw_snapshot.png";
  const std::string golden = std::string(VX_TEST_DATA) + "/objects/draw/plain_shapes.png";
  ASSERT_TRUE(std::filesystem::exists(applet));
  std::filesystem::remove(direct);
  std::filesystem::remove(snapshot);
  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  vxtest::TempDir dir;
  auto start = std::chrono::steady_clock::now();
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", applet}, vxtest::x11_env(server.display()),
                                   dir.path(), "draw");
  ASSERT_TRUE(player.started());
  // Both files are read once they are whole (the example writes them while
  // it runs on).
  bool ended = false;
  codectest::Picture without_layers = vxtest::wait_for_png(player, direct, 640, 480, &ended);
  ASSERT_FALSE(ended) << "the example ended early: " << player.out() << player.err();
  codectest::Picture saved = vxtest::wait_for_png(player, snapshot, 640, 480, &ended);
  ASSERT_FALSE(ended) << "the example ended early: " << player.out() << player.err();
  ASSERT_TRUE(std::filesystem::exists(snapshot)) << player.out();
  ASSERT_EQ(saved.width, 640);
  ASSERT_EQ(saved.height, 480);
  EXPECT_TRUE(saved.pixels == without_layers.pixels) << "layers off and on differ";

  // The 640 x 480 window is centred on the 800 x 600 screen.
  std::string error;
  EXPECT_EQ(vxtest::wait_for_screen(player, server.display(), 80, 60, 640, 480, saved.pixels, &error), 0) << error;

  codectest::Picture plain = codectest::netpbm_decode({"pngtopnm", golden});
  ASSERT_EQ(plain.width, 640) << golden;
  ASSERT_EQ(plain.height, kPlainRows);
  int differ = 0;
  for (int y = 0; y < kPlainRows; ++y)
    for (int x = 0; x < 640; ++x)
      if (saved.pixels[size_t(y) * 640 + x] != plain.pixels[size_t(y) * 640 + x] && differ++ < 3)
        ADD_FAILURE() << "golden differs at " << x << "," << y;
  EXPECT_EQ(differ, 0);

  EXPECT_EQ(player.wait(vxtest::kPatientMs), 0) << player.out() << player.err();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, vxtest::kHangSeconds);  // a hang, not a slow run
}

}  // namespace
