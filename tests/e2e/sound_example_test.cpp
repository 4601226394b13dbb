// The sound example run by the player on SDL's disk driver: the mix it
// wrote holds the sample (660 Hz), then the module (about 990 Hz), then the
// linked Ogg Vorbis music (300 Hz), found by the pitch of each stretch, and
// the run ends by itself with status 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

TEST(SoundExample, PlaysTheSampleTheModuleAndTheLinkedMusicInOrder) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/sound.vxa";
  ASSERT_TRUE(std::filesystem::exists(applet));
  vxtest::TempDir dir;
  std::filesystem::copy_file(applet, dir.file("sound.vxa"));
  auto run = vxtest::run_process(
      {VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", "sound.vxa"},
      {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir.file("out.raw")}},
      dir.path());
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  std::string bytes = vxtest::read_file(dir.file("out.raw"));
  // Both sides together: the module's first channel sounds on the right.
  std::vector<float> mix(bytes.size() / 8);
  for (size_t i = 0; i < mix.size(); ++i) {
    float l, r;
    std::memcpy(&l, &bytes[i * 8], 4);
    std::memcpy(&r, &bytes[i * 8 + 4], 4);
    mix[i] = l + r;
  }
  // The device's rate: the driver writes float stereo; the three sounds
  // are told apart by their rising zero crossings per 50 ms window. Only
  // windows that sound throughout count: one that straddles a sound's end
  // and the silence after it holds half the crossings and would pass for
  // a lower tone. Each 5 ms of a counted window is loud (longer than a
  // period of the lowest tone).
  const int rate = 48000, window = rate / 20, block = rate / 200;
  std::vector<int> order;
  for (size_t w = 0; w + window <= mix.size(); w += window) {
    float quietest_block = 1e9f;
    int crossings = 0;
    for (size_t b = w; b < w + window; b += block) {
      float loudest = 0;
      for (size_t i = b; i < b + block; ++i) {
        loudest = std::fmax(loudest, std::fabs(mix[i]));
        crossings += i > w && mix[i - 1] < 0 && mix[i] >= 0;
      }
      quietest_block = std::fmin(quietest_block, loudest);
    }
    if (quietest_block < 0.05f) continue;
    double hz = crossings * 20.0;
    int kind = std::fabs(hz - 660) < 40 ? 660 : std::fabs(hz - 990) < 60 ? 990 : std::fabs(hz - 300) < 30 ? 300 : 0;
    if (kind && (order.empty() || order.back() != kind)) order.push_back(kind);
  }
  EXPECT_EQ(order, (std::vector<int>{660, 990, 300}));
}

}  // namespace
