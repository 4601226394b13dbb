// The redraw of layers and the dirty rectangles, on a display with layers
// on: compositions checked against the reference compositor of
// layer_fixture.h, and refreshes counted by the rectangles the window
// receives.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "layer_fixture.h"

namespace {

using namespace layertest;
using vxtest::WindowRect;

struct Redraw : LayerDisplay {
  void SetUp() override { open(); }
};

TEST_F(Redraw, PlainMaskedAlphaTintedAndTransparentLayers) {
  struct Cmd {
    const char* fn;
    std::vector<Arg> args;
    RefLayer ref;
  };
  const std::vector<Cmd> cmds = {
      {"DisplayBrush", {1, -3, -2}, {&plain, -3, -2, 0, 0, kB, kB}},
      {"DisplayBrush", {2, 4, 4}, {&masked, 4, 4, 0, 0, kB, kB}},
      {"DisplayBrush", {3, 8, 6}, {&alpha, 8, 6, 0, 0, kB, kB}},
      {"DisplayBrush",
       {1, 10, 10, Arg::table({{"tint", 128}, {"tintcolor", 0x00FF00}})},
       {&plain, 10, 10, 0, 0, kB, kB, 128, 0x00FF00}},
      {"DisplayBrush",
       {2, 12, 3, Arg::table({{"tint", 255}, {"tintcolor", 0xFF00FF}})},
       {&masked, 12, 3, 0, 0, kB, kB, 255, 0xFF00FF}},
      {"DisplayBrush", {2, 13, 4, Arg::table({{"transparency", 100}})}, {&masked, 13, 4, 0, 0, kB, kB, 0, 0, 100}},
      {"DisplayBrush", {3, 14, 8, Arg::table({{"transparency", 60}})}, {&alpha, 14, 8, 0, 0, kB, kB, 0, 0, 60}},
      {"DisplayBrush", {1, 15, 9, Arg::table({{"transparency", 200}})}, {&plain, 15, 9, 0, 0, kB, kB, 0, 0, 200}},
      {"DisplayBrushPart", {1, 2, 3, 60, 44, 5, 4}, {&plain, 60, 44, 2, 3, 5, 4}},
      {"DisplayBrush", {1, 30, 30, Arg::table({{"hidden", 1}})}, {&plain, 0, 0, 0, 0, 0, 0}},
      {"DisplayBrush", {3, 1, 1, Arg::table({{"insertpos", 1}})}, {&alpha, 1, 1, 0, 0, kB, kB}},
  };
  std::vector<RefLayer> layers;
  for (const Cmd& c : cmds) {
    ASSERT_EQ(p.call(c.fn, c.args).code, 0) << c.fn;
    // insertpos 1 puts the layer at the bottom.
    if (c.args.size() == 4 && c.args[3]["insertpos"].kind == Arg::NUMBER) layers.insert(layers.begin(), c.ref);
    else layers.push_back(c.ref);
  }
  EXPECT_EQ(count_layers(d->bgpic), int(cmds.size()));
  expect_redraw(layers);
}

TEST_F(Redraw, LayersKeepTheirPicturesWhileTheObjectsChange) {
  // Each change below happens between two redraws of the same layers.
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {2, 20, 0}).code, 0);
  expect_redraw({{&plain, 0, 0, 0, 0, kB, kB}, {&masked, 20, 0, 0, 0, kB, kB}});
  ASSERT_EQ(p.call("TintBrush", {1, 0x000000, 255}).code, 0);  // the layer gets a copy
  ASSERT_EQ(p.call("FreeBrush", {2}).code, 0);                 // the layer keeps the freed brush
  ASSERT_EQ(p.call("CopyBrush", {3, 2}).code, 0);              // and number 2 is another brush now
  refresh_area(0, 0, kW, kH);
  expect_redraw({{&plain, 0, 0, 0, 0, kB, kB}, {&masked, 20, 0, 0, 0, kB, kB}});
  ASSERT_EQ(p.call("DisplayBrush", {2, 40, 0}).code, 0);
  expect_redraw({{&plain, 0, 0, 0, 0, kB, kB}, {&masked, 20, 0, 0, 0, kB, kB}, {&alpha, 40, 0, 0, 0, kB, kB}});
}

TEST_F(Redraw, HiddenPendingAndRemovedLayersAreNotDrawn) {
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 20, 0}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 40, 0}).code, 0);
  get_layer_by_index(d->bgpic, 1)->hidden = 1;
  get_layer_by_index(d->bgpic, 2)->pending = 1;
  get_layer_by_index(d->bgpic, 3)->type = NOOBJECT;
  vxBitmap* out = bitmap_new(kW, kH);
  REDRAW(d, d->bgpic, out, 0, 0, kW, kH, 0, 0);
  get_layer_by_index(d->bgpic, 3)->type = BRUSH;
  std::vector<uint32_t> want = reference({});
  expect_picture(out, want, "redraw");
  bitmap_free(out);
}

TEST_F(Redraw, AFullyTransparentLayerLeavesThePicture) {
  // Brighter than the brush everywhere: a blend at level 0 would lower
  // every channel by one.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) bitmap_plot_pixel(d->bgpic->curBitmap, x, y, 0xFFFFFF, 0);
  ASSERT_EQ(load_display_background(d, d->bgpic, 0), 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0, Arg::table({{"transparency", 255}})}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {2, 8, 0, Arg::table({{"transparency", 255}})}).code, 0);
  for (int y = 0; y < kB; ++y)
    for (int x = 0; x < 2 * kB; ++x) EXPECT_EQ(px(d->backBuffer, x, y), 0xFFFFFFu) << x << "," << y;
}

TEST_F(Redraw, RefusalsAndBounds) {
  vxBitmap* out = bitmap_new(kW, kH);
  bitmap_fill_rect(out, 0, 0, kW, kH, 0x123456);
  struct Case {
    int x, y, w, h;
    bool destination;
    const char* line;
  } cases[] = {
      {0, 0, 0, 10, true, "ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n"},
      {0, 0, 10, -1, true, "ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n"},
      {-1, 0, 10, 10, true, "ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n"},
      {0, 0, 10, 10, false, "ERROR! REDRAW CALLED WITHOUT DSTBM\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    REDRAW(d, d->bgpic, c.destination ? out : nullptr, c.x, c.y, c.w, c.h, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  EXPECT_EQ(px(out, 0, 0), 0x123456u);
  // A rectangle reaching beyond the picture is cut to it, and to a smaller
  // destination.
  vxBitmap* small = bitmap_new(10, 10);
  bitmap_fill_rect(small, 0, 0, 10, 10, 0x123456);
  REDRAW(d, d->bgpic, small, 5, 5, 1000, 1000, 0, 0);
  EXPECT_EQ(px(small, 9, 9), background(9, 9));
  EXPECT_EQ(px(small, 4, 4), 0x123456u);
  REDRAW(d, d->bgpic, out, 60, 40, 100, 100, 0, 0);
  EXPECT_EQ(px(out, 63, 47), background(63, 47));
  bitmap_free(small);
  bitmap_free(out);
}

TEST_F(Redraw, RefreshesShowTheChangedRectangle) {
  // A layer on top is shown by the command itself; one below is refreshed
  // by the insertion, a transparent one on top too.
  ASSERT_EQ(p.call("DisplayBrush", {1, 10, 10}).code, 0);
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{10, 10, 8, 8}}));
  ASSERT_EQ(p.call("DisplayBrush", {1, 2, 3, Arg::table({{"insertpos", 1}})}).code, 0);
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{2, 3, 8, 8}}));
  ASSERT_EQ(p.call("DisplayBrush", {1, 30, 3, Arg::table({{"transparency", 10}})}).code, 0);
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{30, 3, 8, 8}}));
  ASSERT_EQ(p.call("DisplayBrush", {1, 40, 3, Arg::table({{"hidden", 1}})}).code, 0);
  EXPECT_TRUE(vxtest::take_window_rects(d).empty());
  // Removal refreshes the layer's rectangle without the layer.
  remove_layer(p.L, get_layer_by_index(d->bgpic, 2), 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{10, 10, 8, 8}}));
  EXPECT_EQ(px(d->backBuffer, 12, 12), background(12, 12));
  // Nothing in output mode 3 (a brush selected as output).
  d->outputMode = OUTPUT_OFFSCREEN;
  refresh_rect(0, 0, 10, 10);
  d->outputMode = OUTPUT_DISPLAY;
  EXPECT_TRUE(vxtest::take_window_rects(d).empty());
}

TEST_F(Redraw, SelectBGPicFlushesOnceWhenItEnds) {
  ASSERT_EQ(p.call("SelectBGPic", {nullptr}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 4, 4}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {3, 40, 30}).code, 0);
  EXPECT_TRUE(vxtest::take_window_rects(d).empty());
  EXPECT_EQ(px(d->backBuffer, 1, 1), background(1, 1));  // pending: not drawn yet
  ASSERT_EQ(p.call("EndSelect").code, 0);
  // The two overlapping rectangles are merged.
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{0, 0, 12, 12}, {40, 30, 8, 8}}));
  EXPECT_EQ(px(d->backBuffer, 1, 1), plain.colour[1 * kB + 1]);
}

TEST_F(Redraw, TheMergeIsOnePass) {
  // A absorbs B (which then is dead); C stays apart; rectangles wholly
  // outside the picture are skipped, those partly outside cut.
  vxDirtyRects v{};
  ASSERT_EQ(init_dirty_rects(&v), 0);
  push_dirty_rect(&v, 0, 0, 10, 10);    // A
  push_dirty_rect(&v, 5, 5, 20, 4);     // B, reaches x 24
  push_dirty_rect(&v, 40, 20, 5, 5);    // C
  push_dirty_rect(&v, 100, 100, 5, 5);  // outside
  push_dirty_rect(&v, 60, -5, 10, 10);  // cut
  flush_dirty_rects(&v);
  EXPECT_EQ(v.items[1].x1, VX_DEAD_RECT);
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{0, 0, 25, 10}, {40, 20, 5, 5}, {60, 0, 4, 5}}));
  EXPECT_EQ(v.count, 5);  // the count stays
  free_dirty_rects(&v);
}

TEST_F(Redraw, AVectorThatCannotGrowKeepsEveryRectangle) {
  vxDirtyRects v{};
  ASSERT_EQ(init_dirty_rects(&v), 0);
  for (int i = 0; i < VX_DIRTY_RECTS_STEP; ++i) push_dirty_rect(&v, 0, 0, 1, 1);
  mem_fail_after(0);
  push_dirty_rect(&v, 50, 40, 4, 4);
  mem_fail_after(-1);
  EXPECT_EQ(v.count, VX_DIRTY_RECTS_STEP);
  EXPECT_EQ(v.capacity, VX_DIRTY_RECTS_STEP);
  const vxDirtyRect& last = v.items[v.count - 1];
  EXPECT_EQ(std::vector<int>({last.x1, last.y1, last.x2, last.y2}), std::vector<int>({0, 0, 53, 43}));
  push_dirty_rect(&v, 1, 1, 1, 1);  // memory again: the vector grows
  EXPECT_EQ(v.capacity, 2 * VX_DIRTY_RECTS_STEP);
  free_dirty_rects(&v);
}

TEST_F(Redraw, CoordinatesAtTheEndsOfTheIntegersStayInRange) {
  // Edges are summed in 64 bits: a rectangle that reaches past the largest
  // integer keeps its end there, and one far outside draws nothing.
  vxDirtyRects v{};
  ASSERT_EQ(init_dirty_rects(&v), 0);
  push_dirty_rect(&v, INT32_MAX - 1, INT32_MAX - 1, 100, 100);
  push_dirty_rect(&v, INT32_MIN, INT32_MIN, INT32_MAX, 10);
  EXPECT_EQ(v.items[0].x2, INT32_MAX);
  flush_dirty_rects(&v);
  EXPECT_TRUE(vxtest::take_window_rects(d).empty());
  free_dirty_rects(&v);
  ASSERT_EQ(p.call("DisplayBrush", {1, INT32_MAX - 3, 0}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0, Arg::table({{"insertpos", 1}})}).code, 0);
  move_layer(get_layer_by_index(d->bgpic, 2), nullptr, INT32_MAX, INT32_MIN, 0, nullptr);
  refresh_area(0, 0, kW, kH);
  expect_redraw({{&plain, 0, 0, 0, 0, kB, kB}});
}

TEST_F(Redraw, UnobscuredLayers) {
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 7, 7}).code, 0);  // shares one pixel
  ASSERT_EQ(p.call("DisplayBrush", {1, 30, 0}).code, 0);
  EXPECT_EQ(is_layer_unobscured(d->bgpic, get_layer_by_index(d->bgpic, 1)), 0);
  EXPECT_EQ(is_layer_unobscured(d->bgpic, get_layer_by_index(d->bgpic, 2)), 1);
  get_layer_by_index(d->bgpic, 2)->hidden = 1;
  EXPECT_EQ(is_layer_unobscured(d->bgpic, get_layer_by_index(d->bgpic, 1)), 1);
  EXPECT_EQ(rects_overlap(0, 0, 7, 7, 7, 7, 9, 9), 1);
  EXPECT_EQ(rects_overlap(0, 0, 7, 7, 8, 0, 9, 9), 0);
}

}  // namespace
