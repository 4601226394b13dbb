// The clip regions and pointers example under a private X server: both
// snapshots are the reference composition of its drawing (the example's
// pictures decoded by netpbm, cut by the shape here), both windows show what
// their snapshots saved, and the cursor the X server shows (read back through
// XFixes with the system python3's Xlib) has the brush's pixels and hot spot
// at the display's centre. A standard pointer set on a display before its
// window opens is the one the window shows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gfx/codec_support.h"
#include "support/applet_files.h"
#include "support/background_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/x_player.h"
#include "support/xvfb.h"

namespace {

using codectest::Picture;

constexpr int kW = 320, kH = 240;
constexpr uint32_t kKey = 0x0A5A8D;  // the tartan's dark green, transparent

std::string picture(const char* name) { return std::string(VX_SOURCE_DIR) + "/examples/pictures/" + name; }

// The cursor the X server shows and where the pointer is.
struct Cursor {
  int width = 0, height = 0, hot_x = 0, hot_y = 0, root_x = 0, root_y = 0;
  std::vector<uint32_t> argb;
};

const char* kCursorProbe = R"(
import sys
from Xlib import display
d = display.Display(sys.argv[1])
d.xfixes_query_version()
root = d.screen().root
image = d.xfixes_get_cursor_image(root)
where = root.query_pointer()
print(image.width, image.height, image.xhot, image.yhot, where.root_x, where.root_y)
print(' '.join('%08x' % (v & 0xFFFFFFFF) for v in image.cursor_image))
)";

Cursor read_cursor(const std::string& display, std::string* error) {
  vxtest::ProcessResult r = vxtest::run_process({"/usr/bin/python3", "-c", kCursorProbe, display}, {}, "", 20);
  Cursor c;
  if (r.exit_status != 0) {
    *error = r.err;
    return c;
  }
  std::istringstream in(r.out);
  in >> c.width >> c.height >> c.hot_x >> c.hot_y >> c.root_x >> c.root_y;
  std::string word;
  while (in >> word) c.argb.push_back(uint32_t(std::stoul(word, nullptr, 16)));
  return c;
}

// The example's drawing, composed here from its pictures.
std::vector<uint32_t> expected_picture(const Picture& tartan, const Picture& poles) {
  std::vector<uint32_t> canvas(size_t(kW) * kH, 0);
  auto open = [&](int x, int y) {  // the striped tartan: the shape, and brush 2's mask
    return x >= 0 && y >= 0 && x < tartan.width && y < tartan.height &&
           tartan.pixels[size_t(y) * tartan.width + x] != kKey;
  };
  auto poles_at = [&](int x, int y, uint32_t* out) {
    if (x < 0 || y < 0 || x >= poles.width || y >= poles.height) return false;
    *out = poles.pixels[size_t(y) * poles.width + x];
    return true;
  };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint32_t& d = canvas[size_t(y) * kW + x];
      uint32_t c = 0;
      // Through the shape centred at (100, 75): the GIF at (100, 75) and at (160, 120).
      if (open(x - 100, y - 75)) {
        if (poles_at(x - 100, y - 75, &c)) d = c;
        if (poles_at(x - 160, y - 120, &c)) d = c;
      }
      // Through the box (10, 10, 60, 40): the GIF at (0, 0).
      if (x >= 10 && x < 70 && y >= 10 && y < 50 && poles_at(x, y, &c)) d = c;
      // Unclipped: the striped tartan at (200, 150).
      if (open(x - 200, y - 150)) d = tartan.pixels[size_t(y - 150) * tartan.width + x - 200];
    }
  return canvas;
}

int differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, const char* what) {
  int n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i] && n++ < 3)
      ADD_FAILURE() << what << " at " << i % kW << "," << i / kW << ": " << std::hex << a[i] << " != " << b[i];
  return a.size() == b.size() ? n : -1;
}

TEST(ClipPointerExample, SnapshotsWindowsAndTheCursor) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/clip_pointer.vxa";
  const std::string off = std::string(VX_BUILD_DIR) + "/clip_pointer_off.png";
  const std::string on = std::string(VX_BUILD_DIR) + "/clip_pointer_on.png";
  ASSERT_TRUE(std::filesystem::exists(applet));
  std::filesystem::remove(off);
  std::filesystem::remove(on);
  Picture tartan = codectest::netpbm_decode({"bmptopnm", picture("tartan.bmp")});
  Picture poles = codectest::netpbm_decode({"giftopnm", picture("poles.gif")});
  ASSERT_TRUE(tartan.ok() && poles.ok());
  std::vector<uint32_t> expected = expected_picture(tartan, poles);

  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  vxtest::TempDir dir;
  auto start = std::chrono::steady_clock::now();
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", applet}, vxtest::x11_env(server.display()),
                                   dir.path(), "clip_pointer");
  ASSERT_TRUE(player.started());

  // Layers off and on, the same picture (each file read once it is whole:
  // the example writes them while it runs on).
  for (const std::string& file : {off, on}) {
    bool ended = false;
    Picture saved = vxtest::wait_for_png(player, file, kW, kH, &ended);
    ASSERT_FALSE(ended) << "the example ended early: " << player.out() << player.err();
    ASSERT_TRUE(std::filesystem::exists(file)) << player.out();
    ASSERT_EQ(saved.width, kW) << file;
    ASSERT_EQ(saved.height, kH) << file;
    EXPECT_EQ(differences(saved.pixels, expected, file.c_str()), 0);
  }

  // The windows: display 1 at (460, 340), display 2 at (0, 0).
  std::string error;
  for (auto [x, y, what] : {std::tuple{460, 340, "layers off"}, {0, 0, "layers on"}})
    EXPECT_EQ(vxtest::wait_for_screen(player, server.display(), x, y, kW, kH, expected, &error), 0) << what << error;

  // The pointer: the 24 x 24 piece of the striped tartan from (30, 20), its
  // hot spot at (5, 7), moved to the centre of display 2: (320 - 24) / 2,
  // (240 - 24) / 2.
  Cursor c;
  vxtest::wait_until(
      [&] {
        c = read_cursor(server.display(), &error);
        return !error.empty() || (c.width == 24 && c.root_x == 148) || !player.running();
      },
      vxtest::kPatientMs, 200);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(std::vector<int>({c.width, c.height, c.hot_x, c.hot_y}), std::vector<int>({24, 24, 5, 7}));
  EXPECT_EQ(std::vector<int>({c.root_x, c.root_y}), std::vector<int>({148, 108}));
  ASSERT_EQ(c.argb.size(), size_t(24 * 24));
  int wrong = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      uint32_t colour = tartan.pixels[size_t(20 + y) * tartan.width + 30 + x];
      uint32_t shown = c.argb[size_t(y) * 24 + x];
      bool visible = colour != kKey;
      // Visible pixels opaque in the picture's colour, the others clear.
      wrong += visible ? shown != (0xFF000000u | colour) : (shown >> 24) != 0;
    }
  EXPECT_EQ(wrong, 0);

  EXPECT_EQ(player.wait(vxtest::kPatientMs), 0) << player.out() << player.err();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, vxtest::kHangSeconds);  // a hang, not a slow run
}

TEST(ClipPointerExample, AStandardPointerSetBeforeTheWindowOpensIsShown) {
  // The busy pointer is set on a display that is not open yet; when its
  // window opens it shows the platform's busy ring (46 x 46, hot spot in
  // its middle), not the arrow.
  vxtest::TempDir dir;
  vxtest::write_applet(dir.file("busy.vxa"), R"(
.chunk 3 0 200 0 150
.chunk 4 0 4 98 117 115 121
.chunk 5 0 0 0 0
.function main
.line 1
  GETGLOBALVAR r40 "createdisplay"
  LOADSMALL r41 2
  MAKETABLE r42 0 5
  SETINDEX r42 "width" #200
  SETINDEX r42 "height" #150
  SETINDEX r42 "x" #300
  SETINDEX r42 "y" #0
  SETINDEX r42 "title" "busy 2"
  CALL r40 3 1
  GETGLOBALVAR r40 "selectdisplay"
  LOADSMALL r41 2
  CALL r40 2 1
  GETGLOBALVAR r40 "createpointer"
  LOADSMALL r41 1
  LOADSMALL r42 36
  LOADSMALL r43 1
  CALL r40 4 1
  GETGLOBALVAR r40 "setpointer"
  LOADSMALL r41 1
  CALL r40 2 1
  GETGLOBALVAR r40 "opendisplay"
  LOADSMALL r41 2
  CALL r40 2 1
  GETGLOBALVAR r40 "movepointer"
  LOADSMALL r41 50
  LOADSMALL r42 40
  CALL r40 3 1
again:
  GETGLOBALVAR r40 "vwait"
  CALL r40 1 1
  JUMP again
  RETURN r0 1
.end
)");
  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "busy.vxa", "-DEBUGDEVICE", "con"},
                                   vxtest::x11_env(server.display()), dir.path(), "busy");
  ASSERT_TRUE(player.started());
  Cursor c;
  std::string error;
  bool ended = false;
  vxtest::wait_until(
      [&] {
        if ((ended = !player.running())) return true;
        c = read_cursor(server.display(), &error);
        return !error.empty() || (c.root_x == 350 && c.width == 46);
      },
      vxtest::kPatientMs, 250);
  ASSERT_FALSE(ended) << "the player ended early: " << player.out() << player.err();
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(std::vector<int>({c.root_x, c.root_y}), std::vector<int>({350, 40}));
  EXPECT_EQ(std::vector<int>({c.width, c.height, c.hot_x, c.hot_y}), std::vector<int>({46, 46, 23, 23}));
  ASSERT_TRUE(vxtest::send_close_request(server.display(), "busy 2", &error)) << error;
  EXPECT_EQ(player.wait(20000), 0) << player.out() << player.err();
}

}  // namespace
