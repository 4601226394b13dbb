// The redraw of layers and the dirty rectangles, on a display with layers
// on: compositions checked against a small reference compositor written here
// from the blend steps (not from the kernels), and refreshes counted by the
// rectangles the window receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "support/library_harness.h"
#include "support/window_probe.h"

namespace {

using vxtest::Arg;
using vxtest::WindowRect;

constexpr int kW = 64, kH = 48, kB = 8;

uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }

// c + ((level * (n - c)) >> 8) per channel, the shift rounding down.
uint32_t step(uint32_t c, uint32_t n, int level) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int a = int((c >> shift) & 0xFF), b = int((n >> shift) & 0xFF);
    out |= uint32_t((a + ((level * (b - a)) >> 8)) & 0xFF) << shift;
  }
  return out;
}

// The brushes the tests draw, as pictures with planes the reference reads.
struct Picture {
  std::vector<uint32_t> colour;  // kB x kB
  std::vector<int> mask;         // 1 visible, empty for none
  std::vector<int> alpha;        // 0..255, empty for none
};

// One layer as the reference draws it.
struct RefLayer {
  const Picture* picture;
  int x, y;                  // top-left on the picture
  int part_x, part_y, w, h;  // the part of the picture drawn
  int tint = 0, tint_colour = 0, transparency = 0;
};

uint32_t background(int x, int y) { return uint32_t(((x * 4) << 16) | ((y * 5) << 8) | ((x + y) * 2)); }

// The picture after drawing the layers bottom to top.
std::vector<uint32_t> reference(const std::vector<RefLayer>& layers) {
  std::vector<uint32_t> out(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) out[y * kW + x] = background(x, y);
  for (const RefLayer& l : layers)
    for (int j = 0; j < l.h; ++j)
      for (int i = 0; i < l.w; ++i) {
        int x = l.x + i, y = l.y + j;
        if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
        int k = (l.part_y + j) * kB + l.part_x + i;
        uint32_t s = l.picture->colour[k], &d = out[y * kW + x];
        if (l.tint) s = step(s, uint32_t(l.tint_colour), l.tint);
        bool masked = !l.picture->mask.empty(), alpha = !l.picture->alpha.empty();
        if (l.transparency >= 255) continue;
        if (l.transparency) {
          int level = 255 - l.transparency;
          if (alpha) {
            int a = level * l.picture->alpha[k] / 255;
            d = a == 0 ? d : a == 255 ? s : step(d, s, a);
          } else if (!masked || l.picture->mask[k]) {
            d = step(s, d, 255 - level);
          }
          continue;
        }
        if (masked) {
          if (l.picture->mask[k]) d = s;
        } else if (alpha) {
          int a = l.picture->alpha[k];
          d = a == 0 ? d : a == 255 ? s : step(d, s, a);
        } else {
          d = s;
        }
      }
  return out;
}

struct Redraw : ::testing::Test {
  vxtest::Player p;
  vxDisplay* d = nullptr;
  Picture plain, masked, alpha;
  void SetUp() override {
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", kW}, {"height", kH}, {"layers", 1}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    d = current_display;
    ASSERT_EQ(p.call("CreateBGPic", {2, kW, kH}).code, 0);
    vxBGPic* b = nullptr;
    ASSERT_EQ(find_bgpic({2, nullptr}, &b, 0), 0);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) bitmap_plot_pixel(b->curBitmap, x, y, background(x, y), 0);
    ASSERT_EQ(p.call("DisplayBGPic", {2}).code, 0);
    for (int k = 0; k < kB * kB; ++k) {
      int x = k % kB, y = k / kB;
      plain.colour.push_back(0xF0A000u + uint32_t(x * 16 + y));
      masked.colour.push_back(0x2040F0u + uint32_t(y << 8));
      masked.mask.push_back((x + y) % 3 != 0);
      alpha.colour.push_back(0xFFFFFFu - uint32_t(x * 0x101010));
      alpha.alpha.push_back(k * 4 > 255 ? 255 : k * 4);
    }
    add_brush_of(1, plain);
    add_brush_of(2, masked);
    add_brush_of(3, alpha);
    vxtest::take_window_rects(d);
  }
  void add_brush_of(int n, const Picture& pic) {
    vxBitmap* bitmap = bitmap_new(kB, kB);
    vxMask* mask = pic.mask.empty() ? nullptr : mask_new(nullptr, kB, kB, 1);
    vxAlphaChannel* a = pic.alpha.empty() ? nullptr : alpha_new(kB, kB, 1);
    for (int k = 0; k < kB * kB; ++k) {
      bitmap_plot_pixel(bitmap, k % kB, k / kB, pic.colour[k], 0);
      if (mask && pic.mask[k]) bitmap_plot_pixel(mask, k % kB, k / kB, MASKVISIBLE, 1);
      if (a) a->data[k] = uint8_t(pic.alpha[k]);
    }
    vxNewObjectId nid{n, 0};
    ASSERT_EQ(add_brush(&nid, kB, kB, nullptr, bitmap, -1, mask, a), 0);
  }
  // Compares a bitmap with the reference picture.
  void expect_picture(vxBitmap* b, const std::vector<uint32_t>& want, const char* what) {
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (px(b, x, y) != want[y * kW + x] && wrong++ < 3)
          ADD_FAILURE() << what << " at " << x << "," << y << ": " << std::hex << px(b, x, y)
                        << " != " << want[y * kW + x];
    EXPECT_EQ(wrong, 0) << what;
  }
  void expect_redraw(const std::vector<RefLayer>& layers) {
    std::vector<uint32_t> want = reference(layers);
    expect_picture(d->backBuffer, want, "back buffer");
    vxBitmap* out = bitmap_new(kW, kH);
    bitmap_fill_rect(out, 0, 0, kW, kH, 0);
    REDRAW(d, d->bgpic, out, 0, 0, kW, kH, 0, 0);
    expect_picture(out, want, "redraw");
    bitmap_free(out);
  }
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
