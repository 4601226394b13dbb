// The anims example under a private X server: its snapshot shows the last
// frame of the blocking playback and the third frame where the example put
// them (frames decoded by netpbm), the window shows what the snapshot saved
// (but for the area the asynchronous playback changes), ffprobe reads the
// Motion-JPEG video it recorded and identify the GIF it saved, and the
// example ends by itself after about ten seconds.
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

constexpr int kW = 320, kH = 240;

std::string wheel() { return std::string(VX_SOURCE_DIR) + "/examples/pictures/wheel.gif"; }

// The display as the example leaves it before its asynchronous playback.
std::vector<uint32_t> expected_picture() {
  Picture last = codectest::netpbm_decode({"giftopnm", "-image=8", wheel()});
  Picture third = codectest::netpbm_decode({"giftopnm", "-image=3", wheel()});
  EXPECT_TRUE(last.ok() && third.ok());
  std::vector<uint32_t> out(size_t(kW) * kH, 0);
  if (!last.ok() || !third.ok()) return out;
  auto put = [&](const Picture& p, int x0, int y0) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) out[size_t(y0 + y) * kW + x0 + x] = p.pixels[size_t(y) * p.width + x];
  };
  put(last, 20, 20);
  put(third, 120, 20);
  return out;
}

bool in_async_area(int x, int y) { return x >= 220 && x < 284 && y >= 20 && y < 68; }

TEST(AnimsExample, SnapshotWindowVideoAndGif) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/anims.vxa";
  const std::string snapshot = std::string(VX_BUILD_DIR) + "/anims_snapshot.png";
  const std::string video = std::string(VX_BUILD_DIR) + "/anims.avi";
  const std::string gif = std::string(VX_BUILD_DIR) + "/anims_copy.gif";
  ASSERT_TRUE(std::filesystem::exists(applet));
  for (const std::string& f : {snapshot, video, gif}) std::filesystem::remove(f);
  std::vector<uint32_t> expected = expected_picture();
  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  auto start = std::chrono::steady_clock::now();
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", applet}, vxtest::x11_env(server.display()),
                                   "", "anims");
  ASSERT_TRUE(player.started());
  bool ended = false;
  Picture saved = vxtest::wait_for_png(player, snapshot, kW, kH, &ended);
  ASSERT_FALSE(ended) << "the example ended early: " << player.out() << player.err();
  ASSERT_TRUE(std::filesystem::exists(snapshot)) << player.out();
  ASSERT_EQ(saved.width, kW);
  ASSERT_EQ(saved.height, kH);
  int differ = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    if (saved.pixels[i] != expected[i] && differ++ < 3)
      ADD_FAILURE() << "snapshot at " << i % kW << "," << i / kW << ": " << std::hex << saved.pixels[i]
                    << " != " << expected[i];
  EXPECT_EQ(differ, 0);
  // The window, centred on the screen, shows the same but where the
  // asynchronous playback runs.
  std::string error;
  EXPECT_EQ(vxtest::wait_for_screen(player, server.display(), 240, 180, kW, kH, saved.pixels, &error, in_async_area), 0)
      << error;
  // The recordings.
  auto probe =
      vxtest::run_process({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "compact", video});
  EXPECT_NE(probe.out.find("codec_name=mjpeg|width=64|height=48|r_frame_rate=10/1|nb_read_frames=8"), std::string::npos)
      << probe.out << probe.err;
  auto frames = vxtest::run_process({"/usr/bin/identify", "-format", "%T %W %H\n", gif});
  std::string eight;
  for (int k = 0; k < 8; ++k) eight += "10 64 48\n";
  EXPECT_EQ(frames.out, eight);
  EXPECT_EQ(player.wait(vxtest::kPatientMs), 0) << player.out() << player.err();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, vxtest::kHangSeconds);  // a hang, not a slow run
}

}  // namespace
