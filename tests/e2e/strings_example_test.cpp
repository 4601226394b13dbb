// The strings example under a private X server with a fixed random seed: the
// hex dump on standard output, the window title and the screen all match
// what the test computes itself (the title's pieces, the sine and the 48-bit
// random sequence of the seed), and a close request ends the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/background_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/x_player.h"
#include "support/xvfb.h"

namespace {

constexpr uint32_t kSeed = 20240;
constexpr int kWidth = 640, kHeight = 480;
constexpr uint32_t kBackground = 0x102040, kRed = 0xFF4040, kGreen = 0x40FF40;
const char* kTitle = "VANTRIX-STRINGS #0019 $BEEF pi=3.141";

// The C library's 48-bit generator from a seed, as drand48 draws.
struct Generator48 {
  uint64_t x;
  explicit Generator48(uint32_t seed) : x((uint64_t(seed) << 16) | 0x330E) {}
  double next() {
    x = (0x5DEECE66DULL * x + 11) & ((1ULL << 48) - 1);
    return std::ldexp(double(x), -48);
  }
};

struct Placed {
  int x, y, size;
  uint32_t colour;
};

// The brushes the example draws, in order, and the block it dumps.
std::vector<Placed> expected_brushes(std::vector<uint8_t>* block) {
  std::vector<Placed> brushes;
  block->assign(128, 0);
  auto poke_short = [&](int offset, int v) {
    (*block)[size_t(offset)] = uint8_t(v >> 8);
    (*block)[size_t(offset) + 1] = uint8_t(v);
  };
  for (int i = 0; i <= 15; ++i) {
    int y = 120 + int(std::nearbyint(std::sin(i * 0.4) * 80));
    brushes.push_back({20 + 38 * i, y, 16, kRed});
    poke_short(2 * i, y);
  }
  Generator48 g(kSeed);
  for (int i = 0; i <= 9; ++i) {
    int x = int(g.next() * 600);
    int y = 260 + int(g.next() * 200);
    brushes.push_back({x, y, 12, kGreen});
    poke_short(32 + 4 * i, x);
    poke_short(34 + 4 * i, y);
  }
  std::string title = kTitle;
  std::copy(title.begin(), title.end(), block->begin() + 72);
  return brushes;
}

std::string dump_text(const std::vector<uint8_t>& block) {
  std::string out;
  char piece[32];
  for (size_t line = 0; line < block.size(); line += 16) {
    std::snprintf(piece, sizeof piece, "%08zx: ", line);
    out += piece;
    for (size_t i = line; i < line + 16; ++i) {
      std::snprintf(piece, sizeof piece, "%02x ", block[i]);
      out += piece;
    }
    for (size_t i = line; i < line + 16; ++i) {
      uint8_t c = block[i];
      out += (c >= 0x20 && c <= 0x7E) || c >= 0xA1 ? char(c) : '.';
    }
    out += '\n';
  }
  return out;
}

// The names of the X server's top windows that have one.
std::vector<std::string> window_names(const std::string& display) {
  const char* script = R"(
import sys
from Xlib import display
d = display.Display(sys.argv[1])
def walk(w):
    name = w.get_wm_name()
    if name: print(name)
    for c in w.query_tree().children: walk(c)
walk(d.screen().root)
)";
  vxtest::ProcessResult r = vxtest::run_process({"/usr/bin/python3", "-c", script, display}, {}, "", 20);
  std::vector<std::string> names;
  for (size_t at = 0, end; at < r.out.size(); at = end + 1) {
    end = r.out.find('\n', at);
    names.push_back(r.out.substr(at, end - at));
  }
  return names;
}

TEST(StringsExample, DumpTitleAndScreenFollowTheSeed) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/strings.vxa";
  ASSERT_TRUE(std::filesystem::exists(applet));
  std::vector<uint8_t> block;
  std::vector<Placed> brushes = expected_brushes(&block);
  std::vector<uint32_t> picture(size_t(kWidth) * kHeight, kBackground);
  for (const Placed& b : brushes)
    for (int y = b.y; y < b.y + b.size; ++y)
      for (int x = b.x; x < b.x + b.size; ++x) picture[size_t(y) * kWidth + size_t(x)] = b.colour;

  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  vxtest::TempDir dir;
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-QUIET", "-DEBUGDEVICE", "con", applet},
                                   vxtest::x11_env(server.display(), {{"VX_RANDOM_SEED", std::to_string(kSeed)}}),
                                   dir.path(), "strings");
  ASSERT_TRUE(player.started());
  const std::string dump = dump_text(block);
  bool ended = false;
  vxtest::wait_until([&] { return (ended = !player.running()) || player.out().size() >= dump.size(); },
                     vxtest::kPatientMs, 100);
  ASSERT_FALSE(ended) << "the example ended early: " << player.out() << player.err();
  EXPECT_EQ(player.out(), dump) << player.err();

  bool titled = false;
  vxtest::wait_until(
      [&] {
        for (const std::string& name : window_names(server.display())) titled = titled || name == kTitle;
        return titled || !player.running();
      },
      vxtest::kPatientMs, 200);
  EXPECT_TRUE(titled);

  // The 640 x 480 window is centred on the 800 x 600 screen.
  std::string error;
  EXPECT_EQ(vxtest::wait_for_screen(player, server.display(), 80, 60, kWidth, kHeight, picture, &error), 0) << error;

  ASSERT_TRUE(vxtest::send_close_request(server.display(), kTitle, &error)) << error;
  EXPECT_EQ(player.wait(10000), 0) << player.out() << player.err();
}

}  // namespace
