// The events example under a private X server, driven by real X input
// (xdotool): a click ends WaitLeftMouse, F1 ends WaitKeyDown("F1"); then the
// two overlapping buttons, the key and wheel handlers, the interval, the
// legacy button's label and the preloaded key-down each light their cell,
// and the key "q" ends the applet with exit status 0.
#include <gtest/gtest.h>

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

constexpr int kCells = 15;
// The 320 x 240 window is centred on the 800 x 600 screen.
constexpr int kWindowX = 240, kWindowY = 180;

struct Driver {
  std::string display;
  std::string window;
  vxtest::ProcessResult xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return vxtest::run_process(args, {{"DISPLAY", display}}, "", 20);
  }
  void move(int x, int y) { xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)}); }
  void click(int button) { xdotool({"click", std::to_string(button)}); }
  void key(const std::string& name) { xdotool({"key", name}); }
};

// Which cells show the marker (white in the cell's middle).
std::string lit_cells(const std::string& display, std::string* error) {
  std::string rgb = vxtest::grab_screen_ppm(display, kWindowX, kWindowY + 200, 320, 16, error);
  if (rgb.size() != size_t(320 * 16 * 3)) return "";
  std::string cells;
  for (int n = 0; n < kCells; ++n) {
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(8) * 320 + 8 + 20 * n + 8) * 3;
    cells += p[0] == 255 && p[1] == 255 && p[2] == 255 ? '#' : '.';
  }
  return cells;
}

TEST(EventsExample, RealInputReachesEveryKindOfCallback) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/events.vxa";
  ASSERT_TRUE(std::filesystem::exists(applet));
  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  vxtest::TempDir dir;
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", applet}, vxtest::x11_env(server.display()),
                                   dir.path(), "events");
  ASSERT_TRUE(player.started());
  Driver x{server.display(), ""};
  vxtest::wait_until(
      [&] {
        if (player.wait(0) != -1) return true;
        auto found = x.xdotool({"search", "--name", "Vantrix events"});
        if (found.exit_status == 0) x.window = found.out.substr(0, found.out.find('\n'));
        return !x.window.empty();
      },
      vxtest::kPatientMs, 100);
  ASSERT_EQ(player.wait(0), -1) << "ended early: " << player.out() << player.err();
  ASSERT_FALSE(x.window.empty());
  std::string error;
  // Each step waits until its cells are lit, so that a loaded machine
  // cannot merge two pointer moves into one.
  auto lit = [&](const std::vector<int>& wanted, std::string* cells) {
    *cells = lit_cells(server.display(), &error);
    if (cells->empty()) return false;
    for (int n : wanted)
      if ((*cells)[size_t(n)] != '#') return false;
    return true;
  };
  auto expect_lit = [&](std::vector<int> wanted, const char* step) {
    std::string cells;
    bool ended = false;
    bool all = vxtest::wait_until([&] { return (ended = player.wait(0) != -1) || lit(wanted, &cells); },
                                  vxtest::kPatientMs, 100);
    ASSERT_FALSE(ended) << step << ": ended early: " << player.out() << player.err();
    ASSERT_TRUE(all) << step << ": cells " << cells << " " << error;
  };
  // WaitLeftMouse takes a click made while it waits; one made before (the
  // window shows before the applet gets there) is gone with the start-up's
  // events. So the click is made again until it has come through; more
  // clicks before the buttons exist reach nothing.
  x.move(10, 10);
  std::string first;
  vxtest::wait_until(
      [&] {
        if (player.wait(0) != -1) return true;
        x.click(1);
        return vxtest::wait_until([&] { return lit({13}, &first); }, 2000, 100);
      },
      vxtest::kPatientMs, 0);
  expect_lit({13}, "WaitLeftMouse");
  x.key("F1");
  expect_lit({14, 10}, "WaitKeyDown and the interval");
  x.move(50, 50);  // A only
  expect_lit({0}, "A over");
  x.click(1);
  expect_lit({2, 3}, "A down and up");
  x.move(190, 120);  // B only: A out, B over
  expect_lit({1, 4}, "A out, B over");
  x.click(3);
  expect_lit({6}, "B right down");
  x.click(2);
  expect_lit({7}, "B middle up");
  x.move(270, 60);  // the legacy button: B out
  expect_lit({5}, "B out");
  x.click(1);
  expect_lit({11}, "ONBUTTONCLICK1");
  x.click(4);
  expect_lit({9}, "wheel up");
  x.key("k");
  expect_lit({8}, "onkeydown");
  x.key("p");
  expect_lit({12}, "ONKEYDOWN1");
  EXPECT_EQ(lit_cells(server.display(), &error), std::string(kCells, '#'));
  x.key("q");
  EXPECT_EQ(player.wait(vxtest::kPatientMs), 0) << player.out() << player.err();
}

}  // namespace
