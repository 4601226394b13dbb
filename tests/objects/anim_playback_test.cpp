// Anim playback through the script machine, on a clock of the test's own:
// the waits each speed asks for, passes, masked frames over a restored
// background, the refusals, errors that end a playback, and asynchronous
// playback stepped by AsyncDrawFrame with and without layers.
#include "objects/anim_playback.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "gfx/bitmap.h"
#include "objects/anim.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "osdep/os.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

uint64_t g_now_ms = 1000;
std::vector<int> g_waits;
int g_stop_after = -1;  // the wait that asks the playback to stop

uint64_t test_clock() { return g_now_ms; }
int test_wait(vxVMState*, int ms) {
  g_waits.push_back(ms);
  g_now_ms += uint64_t(ms);
  return g_stop_after >= 0 && int(g_waits.size()) >= g_stop_after ? 1 : 0;
}

uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }

vxAnim* anim(int n) {
  vxAnim* a = nullptr;
  find_anim({n, nullptr}, &a, 0);
  return a;
}

struct Playback : ::testing::Test {
  vxtest::Player p;
  void SetUp() override {
    g_now_ms = 1000;
    g_waits.clear();
    g_stop_after = -1;
    os_set_clock_for_tests(test_clock);
    set_playback_wait_for_tests(test_wait);
  }
  void TearDown() override {
    set_playback_wait_for_tests(nullptr);
    os_set_clock_for_tests(nullptr);
  }
  void open_display(int layers = 0) {
    ASSERT_EQ(p.call("CreateDisplay",
                     {1, Arg::table({{"width", 200}, {"height", 150}, {"color", 0x0000FF}, {"layers", layers}})})
                  .code,
              0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    ASSERT_EQ(p.call("SetFPSLimit", {1000000}).code, 0);  // no pacing between frames
  }
  vxBitmap* screen() { return current_display->pictureBuffer; }
  // Anim n: three 8 x 6 frames of colour 0x100000 * (k + 1).
  void three_frames(int n) {
    ASSERT_EQ(p.call("CreateBrush", {90, 24, 6, 0}).code, 0);
    vxBrush* b = nullptr;
    find_brush({90, nullptr}, &b, 0);
    for (int k = 0; k < 3; ++k) bitmap_fill_rect(b->bitmap, k * 8, 0, 8, 6, 0x100000u * (k + 1));
    ASSERT_EQ(p.call("CreateAnim", {n, 90, 8, 6, 3, 3}).code, 0);
  }
};

TEST_F(Playback, SpeedsPassesAndWaits) {
  open_display();
  three_frames(1);
  for (int k = 1; k <= 3; ++k) ASSERT_EQ(p.call("SetAnimFrameDelay", {1, k, k == 2 ? 0 : 30 * k}).code, 0);
  struct Case {
    std::vector<Arg> args;
    std::vector<int> waits;
  } cases[] = {
      {{1, 0, 0}, {}},  // speed 0: no delay beyond the display's pacing
      {{1, 0, 0, p.constant("FASTSPEED")}, {}},
      {{1, 0, 0, p.constant("NORMALSPEED"), 2}, {60, 60, 60, 60, 60, 60}},
      {{1, 0, 0, 5}, {100, 100, 100}},
      {{1, 0, 0, p.constant("SLOWSPEED")}, {160, 160, 160}},
      {{1, 0, 0, p.constant("DEFAULTSPEED")}, {30, 90}},
      {{1, 0, 0, Arg::table({{"speed", 5}, {"times", 2}})}, {100, 100, 100, 100, 100, 100}},
      {{1, 0, 0, -7}, {}},
      // A speed whose product would overflow waits the longest delay.
      {{1, 0, 0, 2000000000.0}, {VX_MAX_FRAME_DELAY, VX_MAX_FRAME_DELAY, VX_MAX_FRAME_DELAY}},
  };
  for (const Case& c : cases) {
    g_waits.clear();
    ASSERT_EQ(p.call("PlayAnim", c.args).code, 0);
    EXPECT_EQ(g_waits, c.waits) << vxtest::result_text({0, c.args});
  }
  EXPECT_EQ(px(screen(), 3, 3), 0x300000u);  // the last frame stays
  EXPECT_EQ(anim(1)->lockCount, 0);
  EXPECT_EQ(p.call("FreeAnim", {1}).code, 0);
}

TEST_F(Playback, TimesZeroPlaysUntilTheEventPumpEndsIt) {
  open_display();
  three_frames(1);
  g_stop_after = 10;
  ASSERT_EQ(p.call("PlayAnim", {1, 0, 0, 1, 0}).code, 0);
  EXPECT_EQ(g_waits.size(), 10u);
  EXPECT_EQ(anim(1)->lockCount, 0);
}

TEST_F(Playback, MaskedFramesOverARestoredBackground) {
  open_display();
  // 40 x 20 frames: first all red, then only a green square at 30..35, 5..10.
  ASSERT_EQ(p.call("CreateBrush", {2, 80, 20, 0xFF0000, Arg::table({{"mask", 1}})}).code, 0);
  ASSERT_EQ(p.call("CreateAnim", {1, 2, 40, 20, 2, 2}).code, 0);
  vxAnim* a = anim(1);
  ASSERT_NE(a->masks[1], nullptr);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      bool square = x >= 30 && x < 36 && y >= 5 && y < 11;
      if (square) bitmap_plot_pixel(a->bitmaps[1], x, y, 0x00FF00, 0);
      bitmap_plot_pixel(a->masks[1], x, y, square ? MASKVISIBLE : MASKINVISIBLE, 1);
    }
  ASSERT_EQ(p.call("PlayAnim", {1, -20, 10}).code, 0);
  // The right half shows; frame 1's red left no trail.
  int red = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) red += px(screen(), x, y) == 0xFF0000u;
  EXPECT_EQ(red, 0);
  EXPECT_EQ(px(screen(), 10, 15), 0x00FF00u);
  EXPECT_EQ(px(screen(), 15, 20), 0x00FF00u);
  EXPECT_EQ(px(screen(), 9, 15), 0x0000FFu);
  EXPECT_EQ(px(screen(), 16, 15), 0x0000FFu);
  // An opaque frame is drawn where it lies, cut at the edge.
  ASSERT_EQ(p.call("CreateBrush", {3, 40, 20, 0xFFFF00}).code, 0);
  ASSERT_EQ(p.call("CreateAnim", {4, 3, 40, 20, 1, 1}).code, 0);
  ASSERT_EQ(p.call("PlayAnim", {4, 180, 140}).code, 0);
  EXPECT_EQ(px(screen(), 199, 149), 0xFFFF00u);
  EXPECT_EQ(px(screen(), 179, 139), 0x0000FFu);
}

TEST_F(Playback, Refusals) {
  three_frames(1);
  EXPECT_EQ(p.call("PlayAnim", {1, 0, 0}).code, ERR_WRONG_USAGE);  // no display
  open_display();
  EXPECT_EQ(p.call("PlayAnim", {2, 0, 0}).code, ERR_ANIM_NOT_FOUND);
  EXPECT_EQ(p.call("PlayAnim", {Arg::of_handle(&p), 0, 0}).code, ERR_OBJECT_NOT_FOUND);
  // Wholly outside the picture, after clipping.
  EXPECT_EQ(p.call("PlayAnim", {1, 200, 0}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("PlayAnim", {1, 0, 150}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("PlayAnim", {1, -8, 0}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("PlayAnim", {1, 199, 149}).code, 0);
  EXPECT_EQ(p.call("PlayAnim", {1, 0, 0, Arg::table({{"anchorx", 2}})}).code, ERR_WRONG_USAGE);
  ASSERT_EQ(p.call("BeginDoubleBuffer").code, 0);
  EXPECT_EQ(p.call("PlayAnim", {1, 0, 0}).code, ERR_DOUBLE_BUFFER_ACTIVE);
  ASSERT_EQ(p.call("EndDoubleBuffer").code, 0);
  ASSERT_EQ(p.call("CreateBrush", {5, 4, 4, 0}).code, 0);
  ASSERT_EQ(p.call("SelectBrush", {5}).code, 0);
  EXPECT_EQ(p.call("PlayAnim", {1, 0, 0}).code, ERR_SELECTBRUSH_ACTIVE);
  ASSERT_EQ(p.call("EndSelect").code, 0);
  // Playing the selected anim ends the selection first.
  ASSERT_EQ(p.call("SelectAnim", {1, 2}).code, 0);
  EXPECT_EQ(p.call("PlayAnim", {1, 0, 0}).code, 0);
  EXPECT_EQ(current_display->outputMode, OUTPUT_DISPLAY);
  EXPECT_EQ(anim(1)->lockCount, 0);
}

TEST_F(Playback, AFailingFrameEndsThePlayback) {
  open_display();
  // A disk anim decodes every frame as it plays: memory running out at any
  // allocation ends the playback with the code and the anim unlocked.
  std::string file = std::string(VX_TEST_DATA) + "/objects/anim_dispose_none.gif";
  ASSERT_EQ(p.call("LoadAnim", {1, file, Arg::table({{"fromdisk", 1}})}).code, 0);
  bool played = false;
  int failures = 0;
  for (long n = 0; n < 200 && !played; ++n) {
    mem_fail_after(n);
    vxErrorCode rc = p.call("PlayAnim", {1, 0, 0, 1}).code;
    mem_fail_after(-1);
    if (rc == 0) {
      played = true;
    } else {
      ++failures;
      EXPECT_TRUE(rc == ERR_OUT_OF_MEMORY || rc == ERR_LOAD_ANIM_FRAME) << n << ": " << rc;
      EXPECT_EQ(anim(1)->lockCount, 0) << n;
    }
  }
  EXPECT_TRUE(played);
  EXPECT_GT(failures, 3);  // some of them inside the frame loop
  // PlayAnimDisk plays the file without keeping it.
  g_waits.clear();
  ASSERT_EQ(p.call("PlayAnimDisk", {file, 0, 0, 0, p.constant("DEFAULTSPEED")}).code, 0);
  EXPECT_EQ(g_waits, (std::vector<int>{100, 200, 350}));
  EXPECT_EQ(count_anims(), 1);
  EXPECT_EQ(p.call("PlayAnimDisk", {std::string(VX_TEST_DATA) + "/none.gif"}).code, ERR_READ_FILE);
}

TEST_F(Playback, AsynchronousWithoutLayers) {
  open_display();
  three_frames(1);
  auto made = p.call("PlayAnim", {1, 10, 10, Arg::table({{"async", 1}, {"speed", p.constant("NORMALSPEED")}})});
  ASSERT_EQ(made.code, 0);
  ASSERT_EQ(made[0].kind, Arg::HANDLE);
  Arg h = made[0];
  EXPECT_EQ(p.call("FreeAnim", {1}).code, ERR_OBJECT_LOCKED);
  EXPECT_EQ(p.call("ScaleAnim", {1, 4, 4}).code, ERR_OBJECT_LOCKED);
  // Frame 1 is due at once, frame 2 only 60 ms later.
  EXPECT_EQ(p.call("AsyncDrawFrame", {h})[0].number, 0);
  EXPECT_EQ(px(screen(), 12, 12), 0x100000u);
  EXPECT_EQ(p.call("AsyncDrawFrame", {h})[0].number, 0);
  EXPECT_EQ(px(screen(), 12, 12), 0x100000u);
  g_now_ms += 60;
  EXPECT_EQ(p.call("AsyncDrawFrame", {h})[0].number, 0);
  EXPECT_EQ(px(screen(), 12, 12), 0x200000u);
  g_now_ms += 60;
  EXPECT_EQ(p.call("AsyncDrawFrame", {h})[0].number, 0);
  EXPECT_EQ(px(screen(), 12, 12), 0x300000u);
  EXPECT_EQ(p.call("AsyncDrawFrame", {h})[0].number, 1);  // done: finished and freed
  EXPECT_EQ(p.call("AsyncDrawFrame", {h}).code, ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(g_waits.size(), 0u);  // nothing waits
  EXPECT_EQ(p.call("FreeAnim", {1}).code, 0);
  // Cancelling releases the anim too.
  three_frames(2);
  made = p.call("PlayAnim", {2, 0, 0, Arg::table({{"async", 1}})});
  ASSERT_EQ(made.code, 0);
  EXPECT_EQ(p.call("FreeAnim", {2}).code, ERR_OBJECT_LOCKED);
  ASSERT_EQ(p.call("CancelAsyncDraw", {made[0]}).code, 0);
  EXPECT_EQ(p.call("FreeAnim", {2}).code, 0);
}

TEST_F(Playback, AsynchronousLayerKeepsItsOwnLayer) {
  open_display(1);
  three_frames(1);
  ASSERT_EQ(p.call("CreateBrush", {5, 4, 4, 0xFFFFFF}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {5, 100, 100}).code, 0);
  auto made = p.call("PlayAnim", {1, 20, 20, Arg::table({{"async", 1}, {"speed", p.constant("FASTSPEED")}})});
  ASSERT_EQ(made.code, 0);
  ASSERT_EQ(count_layers(current_bgpic), 2);
  EXPECT_EQ(p.call("AsyncDrawFrame", {made[0]})[0].number, 0);
  EXPECT_EQ(px(current_display->backBuffer, 22, 22), 0x100000u);
  // The brush layer below goes: the playback still changes its own layer.
  remove_layer(p.L, get_layer_by_index(current_bgpic, 1), 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(p.call("AsyncDrawFrame", {made[0]})[0].number, 0);
  ASSERT_EQ(count_layers(current_bgpic), 1);
  vxLayer* l = get_layer_by_index(current_bgpic, 1);
  EXPECT_EQ(l->type, ANIM);
  EXPECT_EQ(static_cast<vxAnimLayerParams*>(l->content)->frame, 1);
  EXPECT_EQ(px(current_display->backBuffer, 22, 22), 0x200000u);
  EXPECT_EQ(px(current_display->backBuffer, 101, 101), 0x0000FFu);
  // Its layer removed, the playback ends at its next step.
  remove_layer(p.L, l, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(p.call("AsyncDrawFrame", {made[0]})[0].number, 0);
  EXPECT_EQ(p.call("AsyncDrawFrame", {made[0]})[0].number, 1);
  EXPECT_EQ(anim(1)->lockCount, 0);
  // Blocking with layers: one layer, left at the last frame.
  ASSERT_EQ(p.call("PlayAnim", {1, 50, 50, 1, 2}).code, 0);
  ASSERT_EQ(count_layers(current_bgpic), 1);
  EXPECT_EQ(static_cast<vxAnimLayerParams*>(get_layer_by_index(current_bgpic, 1)->content)->frame, 2);
  EXPECT_EQ(g_waits.size(), 6u);
}

}  // namespace
