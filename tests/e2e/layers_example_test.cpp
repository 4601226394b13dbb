// The layers example under a private X server: the snapshot it saves of its
// display, once its layers are swapped, restyled, turned, hidden and moved
// by its move queues, is the reference picture of those layers (the
// example's pictures decoded by netpbm, composed by support/layer_reference.h,
// the place where the moving orb stops found pixel by pixel here); it lists
// its layers on the standard output, the window shows what the snapshot
// saved, and the example ends by itself after about ten seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "display/layer.h"
#include "display/transform.h"
#include "gfx/bitmap.h"
#include "gfx/codec_support.h"
#include "objects/picture_drawer.h"
#include "support/applet_files.h"
#include "support/background_process.h"
#include "support/layer_reference.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/x_player.h"
#include "support/xvfb.h"

namespace {

using codectest::Picture;
using vxtest::RefLayer;
using vxtest::RefPicture;

constexpr int kW = 320, kH = 240;

std::string picture(const char* name) { return std::string(VX_SOURCE_DIR) + "/examples/pictures/" + name; }

// The picture turned by `angle` degrees at (x, y) is the pixel engine's own
// transform (checked by the pixel engine's tests); the composition is the
// reference's. The picture's place comes back in *at.
RefPicture turn(const Picture& p, int x, int y, double angle, std::vector<int>* at) {
  vxBitmap* b = bitmap_new(p.width, p.height);
  for (int j = 0; j < p.height; ++j)
    for (int i = 0; i < p.width; ++i) bitmap_plot_pixel(b, i, j, p.pixels[size_t(j) * p.width + i], 0);
  vxTransform t;
  init_transform(&t);
  set_transform(&t, 0, 0, p.width, p.height, 1, 1, angle);
  vxBitmap* out = nullptr;
  int tx = 0, ty = 0, w = 0, h = 0;
  EXPECT_EQ(transform_image_set(b, nullptr, nullptr, 0, 0, x, y, p.width, p.height, 0, 0, &t, 0, &out, nullptr, nullptr,
                                &tx, &ty, &w, &h),
            0);
  RefPicture turned;
  turned.width = w;
  turned.height = h;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) turned.colour.push_back(bitmap_read_pixel(out, i, j, 0));
  bitmap_free(out);
  bitmap_free(b);
  *at = {tx, ty, w, h};
  return turned;
}

// Whether two pictures with alpha planes placed at (ax, ay) and (bx, by)
// share a pixel where both are visible: every pixel of their overlap.
bool touch(const RefPicture& a, int ax, int ay, const RefPicture& b, int bx, int by) {
  for (int y = std::max(ay, by); y < std::min(ay + a.height, by + b.height); ++y)
    for (int x = std::max(ax, bx); x < std::min(ax + a.width, bx + b.width); ++x)
      if (a.alpha[size_t(y - ay) * a.width + x - ax] && b.alpha[size_t(y - by) * b.width + x - bx]) return true;
  return false;
}

RefPicture from(const Picture& p) {
  RefPicture r;
  r.width = p.width;
  r.height = p.height;
  r.colour = p.pixels;
  return r;
}

// What the example shows, from its own pictures.
std::vector<uint32_t> expected_picture(int* mover_x) {
  Picture madras = codectest::netpbm_decode({"ilbmtoppm", picture("madras.iff")});
  Picture tartan = codectest::netpbm_decode({"bmptopnm", picture("tartan.bmp")});
  Picture poles = codectest::netpbm_decode({"giftopnm", picture("poles.gif")});
  Picture orb_colour = codectest::netpbm_decode({"pngtopnm", picture("orb.png")});
  Picture orb_alpha = codectest::netpbm_decode({"pngtopnm", "-alpha", picture("orb.png")});
  EXPECT_TRUE(madras.ok() && tartan.ok() && poles.ok() && orb_colour.ok() && orb_alpha.ok());
  if (!madras.ok() || !tartan.ok() || !poles.ok() || !orb_colour.ok() || !orb_alpha.ok()) return {};

  RefPicture ilbm = from(madras), gif = from(poles), orb = from(orb_colour);
  for (uint32_t c : poles.pixels) gif.mask.push_back(c != 0x42A481);  // the brush's colour key
  for (uint32_t a : orb_alpha.pixels) orb.alpha.push_back(int(a & 0xFF));
  // ScaleBrush to 48 x 48 without smoothing takes every second pixel.
  RefPicture half;
  half.width = half.height = 48;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      half.colour.push_back(orb.colour[size_t(2 * y) * 96 + 2 * x]);
      half.alpha.push_back(orb.alpha[size_t(2 * y) * 96 + 2 * x]);
    }
  // Turned by 90 degrees as shown first, then to 180 by RotateLayer.
  std::vector<int> at;
  turn(madras, 200, 210, 90, &at);
  EXPECT_EQ(at, std::vector<int>({200, 91, 90, 120}));
  RefPicture turned = turn(madras, 200, 210, 180, &at);
  const int turned_x = at[0], turned_y = at[1];
  // The frames of the move queue: the big orb goes right for 40 frames, the
  // small one left by two pixels a frame until their visible pixels meet.
  int mover = 262;
  for (int frame = 0; frame < 300; ++frame) {
    mover -= 2;
    if (touch(half, mover, 8, orb, 21 + std::min(frame, 39), 20)) break;
  }
  EXPECT_LT(mover, 150);  // it went a long way first
  *mover_x = mover;

  std::vector<uint32_t> canvas(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) canvas[size_t(y) * kW + x] = tartan.pixels[size_t(y % 90) * 120 + x % 120];
  // Bottom to top after the swap; the faint orb is hidden.
  const RefLayer layers[] = {
      {&orb, 60, 20, 0, 0, 96, 96},
      {&turned, turned_x, turned_y, 0, 0, 120, 90},
      {&ilbm, 40, 90, 0, 0, 120, 90, 96, 0xFF0000},
      {&gif, 150, 30, 0, 0, 120, 90, 0, 0, 80},
      {&half, mover, 8, 0, 0, 48, 48},
  };
  for (const RefLayer& l : layers) vxtest::draw_ref_layer(canvas, kW, kH, l);
  return canvas;
}

TEST(LayersExample, TheSnapshotIsTheReferenceAndTheWindowShowsIt) {
  const std::string applet = std::string(VX_BUILD_DIR) + "/examples/layers.vxa";
  const std::string snapshot = std::string(VX_BUILD_DIR) + "/layers_snapshot.png";
  ASSERT_TRUE(std::filesystem::exists(applet));
  std::filesystem::remove(snapshot);
  int mover = 0;
  std::vector<uint32_t> expected = expected_picture(&mover);
  ASSERT_EQ(expected.size(), size_t(kW) * kH);
  vxtest::Xvfb server(800, 600);
  ASSERT_FALSE(server.display().empty()) << server.error();
  vxtest::TempDir dir;
  auto start = std::chrono::steady_clock::now();
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "-DEBUGDEVICE", "con", applet}, vxtest::x11_env(server.display()),
                                   dir.path(), "layers");
  ASSERT_TRUE(player.started());
  // The snapshot is read once it is whole (it is written while the example
  // runs on).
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
  // The 320 x 240 window is centred on the 800 x 600 screen.
  std::string error;
  EXPECT_EQ(vxtest::wait_for_screen(player, server.display(), 240, 180, kW, kH, saved.pixels, &error), 0) << error;
  EXPECT_EQ(player.wait(vxtest::kPatientMs), 0) << player.out() << player.err();
  // The listing of the layers, as they are after the moves (the handles of
  // the pictures that layers keep for themselves masked).
  std::string out = player.out();
  size_t from = out.find("LAYER SYSTEM INFO");
  ASSERT_NE(from, std::string::npos) << out;
  std::string listing = std::regex_replace(out.substr(from), std::regex("0x[0-9a-f]+"), "0x?");
  EXPECT_EQ(
      listing,
      "LAYER SYSTEM INFO - BGPIC: 2 ((nil))\nsizeof(vxLayer): " + std::to_string(sizeof(vxLayer)) +
          "\nLayers: 6\n"
          "(1) BRUSH #0 (0x? / \"orb\") - X: 60 (60) - Y: 20 (20) - Width: 96 (96) - Height: 96 (96) - Visible: 1\n"
          "(2) BRUSH #0 (0x? / \"turned\") - X: 200 (200) - Y: 210 (210) - Width: 120 (120) - Height: 90 (90) - "
          "Visible: 1\n"
          "(3) BRUSH #0 (0x? / \"madras\") - X: 40 (40) - Y: 90 (90) - Width: 120 (120) - Height: 90 (90) - "
          "Visible: 1\n"
          "(4) BRUSH #3 ((nil) / \"poles\") - X: 150 (150) - Y: 30 (30) - Width: 120 (120) - Height: 90 (90) - "
          "Visible: 1\n"
          "(5) BRUSH #0 (0x? / \"ghost\") - X: 230 (230) - Y: 140 (140) - Width: 96 (96) - Height: 96 (96) - "
          "Visible: 0\n"
          "(6) BRUSH #4 ((nil) / \"mover\") - X: " +
          std::to_string(mover) + " (" + std::to_string(mover) +
          ") - Y: 8 (8) - Width: 48 (48) - Height: 48 (48) - Visible: 1\n");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 8.0);
  EXPECT_LT(seconds, vxtest::kHangSeconds);  // a hang, not a slow run
}

TEST(LayersExample, LayerScaleShowsLayersAtTheDisplaysScale) {
  // -LAYERSCALE with a scale size of twice the display: a 10 x 10 red brush
  // at (5, 7) is shown as 20 x 20 at (10, 14) of the 640 x 480 window, while
  // the snapshot of the display is the picture at the script's size.
  vxtest::TempDir dir;
  vxtest::write_applet(dir.file("scaled.vxa"), R"(
.chunk 3 1 64 0 240
.chunk 4 0 6 115 99 97 108 101 100
.chunk 5 0 0 0 0
.function main
.line 1
  GETGLOBALVAR r40 "createbrush"
  LOADSMALL r41 1
  LOADSMALL r42 10
  LOADSMALL r43 10
  LOADCONST r44 #16711680
  CALL r40 5 1
  GETGLOBALVAR r40 "displaybrush"
  LOADSMALL r41 1
  LOADSMALL r42 5
  LOADSMALL r43 7
  CALL r40 4 1
  GETGLOBALVAR r40 "savesnapshot"
  LOADCONST r41 "scaled.bmp"
  LOADSMALL r42 1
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
  vxtest::BackgroundProcess player({VX_PLAYER_BINARY, "scaled.vxa", "-DEBUGDEVICE", "con", "-LAYERSCALE", "-SCALEWIDTH",
                                    "640", "-SCALEHEIGHT", "480"},
                                   vxtest::x11_env(server.display()), dir.path(), "scaled");
  ASSERT_TRUE(player.started());
  auto block = [](int x, int y, int bx, int by, int size) {
    return x >= bx && x < bx + size && y >= by && y < by + size ? 0xFF0000u : 0u;
  };
  // The 640 x 480 window is centred on the 800 x 600 screen.
  int wrong = -1;
  std::string error;
  bool ended = false;
  vxtest::wait_until(
      [&] {
        if ((ended = player.wait(0) != -1)) return true;
        std::string rgb = vxtest::grab_screen_ppm(server.display(), 80, 60, 640, 480, &error);
        if (rgb.size() != size_t(640 * 480 * 3)) return false;
        wrong = 0;
        for (int y = 0; y < 480; ++y)
          for (int x = 0; x < 640; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y) * 640 + x) * 3;
            wrong += (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != block(x, y, 10, 14, 20);
          }
        return wrong == 0;
      },
      vxtest::kPatientMs, 250);
  ASSERT_FALSE(ended) << "the player ended early: " << player.out() << player.err();
  EXPECT_EQ(wrong, 0) << error;
  Picture shot = codectest::netpbm_decode({"bmptopnm", dir.file("scaled.bmp")});
  ASSERT_EQ(shot.width, 320);
  ASSERT_EQ(shot.height, 240);
  int differ = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) differ += shot.pixels[size_t(y) * 320 + x] != block(x, y, 5, 7, 10);
  EXPECT_EQ(differ, 0);
  ASSERT_TRUE(vxtest::send_close_request(server.display(), "scaled", &error)) << error;
  EXPECT_EQ(player.wait(vxtest::kPatientMs), 0) << player.out() << player.err();
}

}  // namespace
