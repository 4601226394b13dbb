// The sprites example under a private X server: after its 600 frames its
// snapshot shows the meadow (as netpbm decodes it) with the six sprites at
// the places and frames the example's formula gives for the last frame (the
// balls as netpbm decodes them, magenta left out) and the orb at the end of
// its bounce; the window shows what the snapshot saved; and the example
// ends by itself after about eleven seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "gfx/codec_support.h"
#include "support/background_process.h"
#include "support/run_process.h"
#include "support/wait_until.h"
#include "support/x_player.h"
#include "support/xvfb.h"

namespace {

using codectest::Picture;

constexpr int kW = 320, kH = 240, kBall = 24, kLastFrame = 599;

std::string picture(const char* name) { return std::string(VX_SOURCE_DIR) + "/examples/pictures/" + name; }

bool in_orb(int x, int y) { return x >= 250 && x < 298 && y >= 8 && y < 56; }

// The display as the example leaves it, but for the orb (scaled and blended
// through its alpha channel), which the test looks at on its own.
std::vector<uint32_t> expected_picture() {
  Picture meadow = codectest::netpbm_decode({"pngtopnm", picture("meadow.png")});
  Picture balls = codectest::netpbm_decode({"pngtopnm", picture("balls.png")});
  EXPECT_TRUE(meadow.ok() && balls.ok());
  if (!meadow.ok() || !balls.ok()) return {};
  std::vector<uint32_t> out = meadow.pixels;
  for (int i = 1; i <= 6; ++i) {
    int x0 = 8 + (3 * kLastFrame + 50 * i) % 280, y0 = 36 + 28 * i;
    int frame = (kLastFrame / 10 + i) % 4;
    for (int y = 0; y < kBall; ++y)
      for (int x = 0; x < kBall; ++x) {
        uint32_t c = balls.pixels[size_t(y) * balls.width + frame * kBall + x];
        if (c == 0xFF00FF || x0 + x >= kW || y0 + y >= kH) continue;
        out[size_t(y0 + y) * kW + x0 + x] = c;
      }
  }
  return out;
}

TEST(SpritesExample, SnapshotAndWindowAfterTheMoves) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/sprites.vxa";
  const std::string snapshot = std::string(VX_BUILD_DIR) + "/sprites_snapshot.png";
  ASSERT_TRUE(std::filesystem::exists(applet));
  std::filesystem::remove(snapshot);
  std::vector<uint32_t> expected = expected_picture();
  ASSERT_EQ(expected.size(), size_t(kW) * kH);
  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  auto start = std::chrono::steady_clock::now();
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", applet}, vxtest::x11_env(server.display()),
                                   "", "sprites");
  ASSERT_TRUE(player.started());
  bool ended = false;
  Picture saved = vxtest::wait_for_png(player, snapshot, kW, kH, &ended);
  ASSERT_FALSE(ended) << "the example ended early: " << player.out() << player.err();
  ASSERT_TRUE(std::filesystem::exists(snapshot)) << player.out();
  ASSERT_EQ(saved.width, kW);
  ASSERT_EQ(saved.height, kH);
  int differ = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (in_orb(int(i % kW), int(i / kW))) continue;
    if (saved.pixels[i] != expected[i] && differ++ < 3)
      ADD_FAILURE() << "snapshot at " << i % kW << "," << i / kW << ": " << std::hex << saved.pixels[i]
                    << " != " << expected[i];
  }
  EXPECT_EQ(differ, 0);
  // The orb rests at the end of its bounce: its opaque yellow middle.
  uint32_t middle = saved.pixels[size_t(32) * kW + 274];
  for (int shift : {16, 8, 0})
    EXPECT_NEAR(int((middle >> shift) & 0xFF), int((0xFFE040u >> shift) & 0xFF), 24) << std::hex << middle;
  // The window, centred on the screen, shows the snapshot; the example
  // keeps it until the window is closed (or ten seconds went by, which a
  // loaded machine could spend before the test looks).
  std::string error;
  EXPECT_EQ(vxtest::wait_for_screen(player, server.display(), 240, 180, kW, kH, saved.pixels, &error), 0) << error;
  EXPECT_TRUE(vxtest::send_close_request(server.display(), "Vantrix sprites", &error) || !player.running()) << error;
  EXPECT_EQ(player.wait(vxtest::kPatientMs), 0) << player.out() << player.err();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 9.0);
  EXPECT_LT(seconds, vxtest::kHangSeconds);  // a hang, not a slow run
}

}  // namespace
