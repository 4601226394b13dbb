// The text output example under a private X server: the window shows what
// the snapshot saved, the lines drawn with the built-in font (the shadowed
// title and the printed paragraph, 1-bit pictures) match their golden
// pictures, the anti-aliased title and the turned text object left ink
// where they belong, and the example ends by itself after about ten seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gfx/codec_support.h"
#include "support/background_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/x_player.h"
#include "support/xvfb.h"

namespace {

constexpr int kW = 480, kH = 320;
constexpr uint32_t kBackground = 0x102040;
const std::string kGolden = std::string(VX_TEST_DATA) + "/objects/text/";

// A rectangle of the snapshot as an ASCII PGM: the background 0, the
// colour of the text 255, the colour of its shadow 64, anything else 128.
std::string region_pgm(const codectest::Picture& p, int x0, int y0, int w, int h, uint32_t text, uint32_t shadow) {
  std::ostringstream out;
  out << "P2\n" << w << " " << h << "\n255\n";
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      uint32_t c = p.pixels[size_t(y) * p.width + x];
      out << (x > x0 ? " " : "") << (c == kBackground ? 0 : c == text ? 255 : c == shadow ? 64 : 128);
    }
    out << "\n";
  }
  return out.str();
}

int ink(const codectest::Picture& p, int x0, int y0, int w, int h) {
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) n += p.pixels[size_t(y) * p.width + x] != kBackground;
  return n;
}

TEST(TextOutputExample, TheWindowShowsTheSnapshotAndTheBuiltInLinesMatchTheirGoldens) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/text_output.vxa";
  const std::string snapshot = std::string(VX_BUILD_DIR) + "/text_output_snapshot.png";
  ASSERT_TRUE(std::filesystem::exists(applet));
  std::filesystem::remove(snapshot);
  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  vxtest::TempDir dir;
  auto start = std::chrono::steady_clock::now();
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", applet}, vxtest::x11_env(server.display()),
                                   dir.path(), "text_output");
  ASSERT_TRUE(player.started());
  bool ended = false;
  codectest::Picture saved = vxtest::wait_for_png(player, snapshot, kW, kH, &ended);
  ASSERT_FALSE(ended) << "the example ended early: " << player.out() << player.err();
  ASSERT_TRUE(std::filesystem::exists(snapshot)) << player.out();
  ASSERT_EQ(saved.width, kW);
  ASSERT_EQ(saved.height, kH);

  // The lines of the built-in font: the title in white with its grey
  // shadow, and the paragraph in light green.
  struct Region {
    const char* name;
    int x, y, w, h;
    uint32_t text, shadow;
  } regions[] = {
      {"example_title", 0, 44, kW, 16, 0xFFFFFF, 0x808080},
      {"example_print", 0, 76, 320, 64, 0xC0FFC0, 0xC0FFC0},
  };
  const bool update = std::getenv("VX_UPDATE_GOLDEN") != nullptr;
  for (const Region& r : regions) {
    std::string got = region_pgm(saved, r.x, r.y, r.w, r.h, r.text, r.shadow);
    std::string file = kGolden + r.name + ".pgm";
    if (update) {
      std::ofstream(file) << got;
      continue;
    }
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str()) << r.name;
  }
  // The system font's title above them, centred; the turned object below.
  EXPECT_GT(ink(saved, 140, 4, 200, 38), 500);
  EXPECT_EQ(ink(saved, 0, 4, 130, 38), 0);
  EXPECT_GT(ink(saved, 300, 170, 140, 100), 300);

  // The 480 x 320 window is centred on the 800 x 600 screen.
  std::string error;
  EXPECT_EQ(vxtest::wait_for_screen(player, server.display(), 160, 140, kW, kH, saved.pixels, &error), 0) << error;
  EXPECT_EQ(player.wait(vxtest::kPatientMs), 0) << player.out() << player.err();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, vxtest::kHangSeconds);  // a hang, not a slow run
}

}  // namespace
