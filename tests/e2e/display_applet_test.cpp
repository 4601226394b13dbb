// Applets assembled with vxasm and run by the real player: a 640 x 480
// display with a backfill colour shows a background picture linked into the
// applet; headless it saves a snapshot of it, under Xvfb the screen shows it
// while the applet waits on VWait, and closing the window ends the run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gfx/codec_support.h"
#include "support/background_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/x_player.h"
#include "support/xvfb.h"
#include "vxasm/vxasm.h"

namespace {

using codectest::Picture;

constexpr uint32_t kBackfill = 0x3070A0;
constexpr uint32_t kDisplayColour = 0x000000;

std::string picture_path() { return std::string(VX_TEST_DATA) + "/display/bgpic.png"; }

// LoadBGPic(1, "bgpic.png"); DisplayBGPic(1); then either a snapshot of the
// display, or VWait until the run ends.
std::string script(bool loop) {
  std::string s = R"(
.function main
.line 1
  GETGLOBALVAR r0 "loadbgpic"
  LOADSMALL r1 1
  LOADCONST r2 "bgpic.png"
  CALL r0 3 1
.line 2
  GETGLOBALVAR r0 "displaybgpic"
  LOADSMALL r1 1
  CALL r0 2 1
)";
  if (loop) {
    s += R"(
again:
.line 3
  GETGLOBALVAR r0 "vwait"
  CALL r0 1 1
  JUMP again
)";
  } else {
    s += R"(
.line 3
  GETGLOBALVAR r0 "savesnapshot"
  LOADCONST r1 "snap.bmp"
  LOADSMALL r2 1
  CALL r0 3 1
)";
  }
  s += R"(
  RETURN r0 1
.end
)";
  return s;
}

void put_u32(std::vector<uint8_t>* v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v->push_back(uint8_t(x >> s));
}

void write_display_applet(const std::string& path, bool loop) {
  vxasm::Result r = vxasm::assemble(script(loop));
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<uint8_t> colour, backfill = {1};
  put_u32(&colour, kDisplayColour);
  put_u32(&backfill, kBackfill);
  vxasm::AppletBuilder b;
  b.display_size(640, 480).display_title("vx display applet").raw_chunk(5, colour).raw_chunk(17, backfill);
  b.linked_files({{"bgpic.png", vxtest::read_file(picture_path())}});
  std::vector<uint8_t> bytes = b.from(r).build();
  vxtest::TempDir unused;
  std::string data(bytes.begin(), bytes.end());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

Picture expected_picture() { return codectest::netpbm_decode({"pngtopnm", picture_path()}); }

TEST(DisplayApplet, HeadlessSnapshotShowsTheBackgroundPicture) {
  vxtest::TempDir dir;
  write_display_applet(dir.file("show.vxa"), false);
  auto run = vxtest::run_process({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", "show.vxa"},
                                 {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, dir.path(), 60);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  Picture shot = codectest::netpbm_decode({"bmptopnm", dir.file("snap.bmp")});
  Picture expected = expected_picture();
  ASSERT_TRUE(expected.ok());
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 480);
  EXPECT_EQ(shot.pixels, expected.pixels);
}

TEST(DisplayApplet, UnderXvfbTheScreenShowsItAndClosingEndsTheRun) {
  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  vxtest::TempDir dir;
  write_display_applet(dir.file("wait.vxa"), true);
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", "wait.vxa"},
                                   vxtest::x11_env(server.display()), dir.path(), "player");
  ASSERT_TRUE(player.started());
  Picture expected = expected_picture();
  ASSERT_TRUE(expected.ok());
  // The picture shows once the window is mapped and drawn, and the backfill
  // once its own window is: look for both, the picture centred on the
  // 800 x 600 screen, the backfill covering the rest.
  std::string rgb, error;
  int wrong = -1;
  uint32_t corner = 0;
  bool ended = false;
  vxtest::wait_until(
      [&] {
        if ((ended = player.wait(0) != -1)) return true;
        rgb = vxtest::grab_screen_ppm(server.display(), 0, 0, 800, 600, &error);
        if (rgb.size() != size_t(800 * 600 * 3)) return false;
        wrong = 0;
        for (int y = 0; y < 480; y += 3)
          for (int x = 0; x < 640; x += 3) {
            const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y + 60) * 800 + x + 80) * 3;
            uint32_t c = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            wrong += c != expected.pixels[size_t(y) * 640 + x];
          }
        const auto* c = reinterpret_cast<const unsigned char*>(rgb.data());
        corner = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
        return wrong == 0 && corner == kBackfill;
      },
      vxtest::kPatientMs, 250);
  ASSERT_FALSE(ended) << "the player ended early: " << player.out() << player.err();
  ASSERT_EQ(rgb.size(), size_t(800 * 600 * 3)) << error;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(corner, kBackfill);
  ASSERT_TRUE(vxtest::send_close_request(server.display(), "vx display applet", &error)) << error;
  EXPECT_EQ(player.wait(vxtest::kPatientMs), 0) << player.out() << player.err();
}

// GrabDesktop under a real X server: the grab holds the player's windows at
// their places, the backfill behind the display's window, as the screen
// shows them; a part of it is that part of the screen.
TEST(DisplayApplet, UnderXvfbGrabDesktopHoldsTheWindowsAtTheirPlaces) {
  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  vxtest::TempDir dir;
  std::string s = script(false);
  // Instead of the snapshot: wait for the window, grab the whole desktop
  // and a part of it, and save both.
  const size_t cut = s.find(".line 3");
  ASSERT_NE(cut, std::string::npos);
  s = s.substr(0, cut) + R"(
.line 3
  LOADSMALL r5 0
wait:
  GETGLOBALVAR r0 "vwait"
  CALL r0 1 1
  ADD r5 r5 #1
  JLT r5 #30 wait
  GETGLOBALVAR r0 "grabdesktop"
  LOADSMALL r1 1
  CALL r0 2 1
  GETGLOBALVAR r0 "savebrush"
  LOADSMALL r1 1
  LOADCONST r2 "desk.bmp"
  CALL r0 3 1
  GETGLOBALVAR r0 "grabdesktop"
  LOADSMALL r1 2
  MAKETABLE r2 0 4
  SETINDEX r2 "x" #120
  SETINDEX r2 "y" #100
  SETINDEX r2 "width" #50
  SETINDEX r2 "height" #40
  CALL r0 3 1
  GETGLOBALVAR r0 "savebrush"
  LOADSMALL r1 2
  LOADCONST r2 "part.bmp"
  CALL r0 3 1
  RETURN r0 1
.end
)";
  vxasm::Result r = vxasm::assemble(s);
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<uint8_t> colour, backfill = {1};
  put_u32(&colour, kDisplayColour);
  put_u32(&backfill, kBackfill);
  vxasm::AppletBuilder b;
  b.display_size(640, 480).display_title("vx display applet").raw_chunk(5, colour).raw_chunk(17, backfill);
  b.linked_files({{"bgpic.png", vxtest::read_file(picture_path())}});
  std::vector<uint8_t> bytes = b.from(r).build();
  dir.write("grab.vxa", std::string(bytes.begin(), bytes.end()));
  auto run = vxtest::run_process({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", "grab.vxa"},
                                 vxtest::x11_env(server.display()), dir.path(), 60);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  Picture expected = expected_picture();
  ASSERT_TRUE(expected.ok());
  Picture desk = codectest::netpbm_decode({"bmptopnm", dir.file("desk.bmp")});
  ASSERT_EQ(desk.width, 800);
  ASSERT_EQ(desk.height, 600);
  EXPECT_EQ(desk.pixels[0], kBackfill);
  EXPECT_EQ(desk.pixels[size_t(599) * 800 + 799], kBackfill);
  int wrong = 0;
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 7)
      wrong += desk.pixels[size_t(y + 60) * 800 + x + 80] != expected.pixels[size_t(y) * 640 + x];
  EXPECT_EQ(wrong, 0);
  Picture part = codectest::netpbm_decode({"bmptopnm", dir.file("part.bmp")});
  ASSERT_EQ(part.width, 50);
  ASSERT_EQ(part.height, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x)
      ASSERT_EQ(part.pixels[size_t(y) * 50 + x], desk.pixels[size_t(y + 100) * 800 + x + 120]) << x << "," << y;
}

// The globals of every library function that the player's own start-up,
// backdrop, preloads and mode switches once called by name.
const char* const kPlayerGlobals[] = {"createbgpic",
                                      "creategradientbgpic",
                                      "createtexturedbgpic",
                                      "loadbrush",
                                      "copybrush",
                                      "scalebrush",
                                      "selectbgpic",
                                      "displaybrush",
                                      "endselect",
                                      "createdisplay",
                                      "freedisplay",
                                      "freebgpic",
                                      "freebrush",
                                      "loadbgpic",
                                      "loadanim",
                                      "loadsprite",
                                      "openfont",
                                      "openfile",
                                      "createbutton",
                                      "createkeydown"};

// An applet of one small display whose script runs the given lines.
void write_small_applet(const std::string& path, const std::string& body) {
  vxasm::Result r = vxasm::assemble(".function main\n.line 1\n" + body + "  RETURN r0 1\n.end\n");
  ASSERT_TRUE(r.ok) << r.error;
  vxasm::AppletBuilder b;
  b.display_size(200, 100).display_title("vx small applet");
  std::vector<uint8_t> bytes = b.from(r).build();
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A script that sets the player's globals to nil changes nothing that the
// player does itself: switching to full screen and back makes and frees the
// backdrop of each backfill as before.
TEST(DisplayApplet, ScriptGlobalsDoNotChangeThePlayersModeSwitchesAndBackdrops) {
  std::string body;
  for (const char* g : kPlayerGlobals) body += std::string("  CLEAR r1 r1\n  SETGLOBALVAR r1 \"") + g + "\"\n";
  body += R"(
  GETGLOBALVAR r0 "changedisplaymode"
  LOADSMALL r1 2
  LOADCONST r2 #640
  LOADCONST r3 #480
  CALL r0 4 1
  GETGLOBALVAR r0 "changedisplaymode"
  LOADSMALL r1 1
  CALL r0 2 1
)";
  const std::string brush = std::string(VX_TEST_DATA) + "/gfx/bmp_24bpp.bmp";
  const std::vector<std::vector<std::string>> backfills = {
      {},
      {"-BACKFILL", "GRADIENT", "-STARTCOLOR", "$FF0000", "-ENDCOLOR", "$0000FF"},
      {"-BACKFILL", "TEXTURE", "-BRUSHFILE", brush},
      {"-BACKFILL", "PICTURE", "-BRUSHFILE", brush, "-PICXPOS", "0", "-PICYPOS", "0"},
  };
  for (const auto& backfill : backfills) {
    SCOPED_TRACE(backfill.empty() ? "no backfill" : backfill[1]);
    vxtest::TempDir dir;
    write_small_applet(dir.file("globals.vxa"), body);
    std::vector<std::string> args = {VX_PLAYER_BINARY, "-DEBUGDEVICE", "con"};
    args.insert(args.end(), backfill.begin(), backfill.end());
    args.push_back("globals.vxa");
    auto run =
        vxtest::run_process(args, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, dir.path(), 60);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  }
}

// The picture backfill shows its brush on the desktop backdrop at the
// position asked for.
TEST(DisplayApplet, UnderXvfbThePictureBackfillShowsItsBrush) {
  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  vxtest::TempDir dir;
  write_small_applet(dir.file("pic.vxa"), "again:\n  GETGLOBALVAR r0 \"vwait\"\n  CALL r0 1 1\n  JUMP again\n");
  const std::string brush = std::string(VX_TEST_DATA) + "/gfx/bmp_24bpp.bmp";
  Picture expected = codectest::netpbm_decode({"bmptopnm", brush});
  ASSERT_TRUE(expected.ok());
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", "-BACKFILL", "PICTURE", "-BRUSHFILE",
                                    brush, "-PICXPOS", "0", "-PICYPOS", "0", "pic.vxa"},
                                   vxtest::x11_env(server.display()), dir.path(), "player");
  ASSERT_TRUE(player.started());
  std::string error;
  int wrong =
      vxtest::wait_for_screen(player, server.display(), 0, 0, expected.width, expected.height, expected.pixels, &error);
  ASSERT_TRUE(player.running()) << "the player ended early: " << player.out() << player.err();
  EXPECT_EQ(wrong, 0) << error;
  // The backfill can show before the display's window is up, and a close
  // request sent before the window shows can come too early to be seen (no
  // user can click a window that is not there yet): it is sent again until
  // the run ends.
  bool closing = true;
  vxtest::wait_until([&] {
    closing = vxtest::send_close_request(server.display(), "vx small applet", &error);
    return !closing || player.wait(1000) != -1;
  });
  ASSERT_TRUE(closing) << error;
  EXPECT_EQ(player.wait(0), 0) << player.out() << player.err();
}

}  // namespace
