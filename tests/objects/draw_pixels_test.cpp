// Pixel-exact drawing where nothing is anti-aliased: 1-pixel frames with
// cut sides on a display (the window showing the same), translucent frames
// that blend every pixel once, exclusive-or masks, the radius-2 diamond,
// clipped lines, a clipped gradient drawn whole, boxes drawn directly and
// as pictures alike, and Plot, ReadPixel and Cls in every output mode.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "display/screen_mode.h"
#include "gfx/bitmap.h"
#include "gfx/font.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/draw.h"
#include "objects/sprite.h"
#include "support/library_harness.h"
#include "support/window_probe.h"

namespace {

using vxtest::Arg;

constexpr int kW = 24, kH = 16;
uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }

struct Pixels : ::testing::Test {
  vxtest::Player p;
  vxDisplay* d = nullptr;
  void SetUp() override { open(0); }
  void open(int layers) {
    ASSERT_EQ(
        p.call("CreateDisplay", {1, Arg::table({{"width", kW}, {"height", kH}, {"color", 0}, {"layers", layers}})})
            .code,
        0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    d = current_display;
  }
  void call(const char* f, std::vector<Arg> args = {}) { ASSERT_EQ(p.call(f, args).code, 0) << f; }
  // The picture buffer against the pixels the rule says are drawn; the
  // window shows the same.
  void expect_screen(const std::function<bool(int, int)>& drawn, uint32_t colour, const std::string& what) {
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint32_t want = drawn(x, y) ? colour : 0, got = px(d->pictureBuffer, x, y);
        if (got != want && wrong++ < 3) ADD_FAILURE() << what << " at " << x << "," << y << ": " << std::hex << got;
        if (vxtest::window_pixel(d, x, y) != got && wrong++ < 3)
          ADD_FAILURE() << what << " window at " << x << "," << y;
      }
    EXPECT_EQ(wrong, 0) << what;
  }
};

struct Frame {
  int x, y, w, h;
  bool on(int px, int py) const {
    bool rows = (py == y || py == y + h - 1) && px >= x && px < x + w;
    bool cols = (px == x || px == x + w - 1) && py >= y && py < y + h;
    return rows || cols;
  }
};

TEST_F(Pixels, FramesLeaveOutTheirCutSides) {
  const Frame frames[] = {
      {2, 2, 6, 4},
      {-3, 2, 8, 5},
      {20, 3, 10, 4},
      {3, -2, 5, 6},
      {4, 12, 6, 9},
      {-5, -5, 40, 40},
      {7, 7, 1, 1},
      {9, 3, 1, 5},
      {3, 9, 6, 1},
      // Cut to one column or one row: the uncut side that lies there shows.
      {-10, 3, 11, 5},
      {5, -10, 4, 11},
      {-10, -10, 11, 11},
  };
  // Clipped to the picture, then to a clip region inside it.
  vxClipRegion region{};
  region.x = 4, region.y = 3, region.width = 12, region.height = 9;
  for (vxClipRegion* clip : {static_cast<vxClipRegion*>(nullptr), &region}) {
    current_bgpic->clipRegion = clip;
    for (const Frame& f : frames) {
      call("Cls");
      call("Box", {f.x, f.y, f.w, f.h, 0xFFFFFF});
      auto inside = [&](int x, int y) {
        return !clip || (x >= clip->x && y >= clip->y && x < clip->x + clip->width && y < clip->y + clip->height);
      };
      expect_screen([&](int x, int y) { return f.on(x, y) && inside(x, y); }, 0xFFFFFF,
                    "frame " + std::to_string(f.x) + "," + std::to_string(f.y) + (clip ? " clipped" : ""));
    }
  }
  current_bgpic->clipRegion = nullptr;
  // A plain box whose clipped rectangle is empty succeeds and draws nothing.
  call("Cls");
  call("SetFillStyle", {FILLCOLOR});
  call("Box", {30, 2, 5, 5, 0xFFFFFF});
  expect_screen([](int, int) { return false; }, 0, "outside");
  call("Box", {-2, -2, 5, 4, 0xFFFFFF});
  expect_screen([](int x, int y) { return x < 3 && y < 2; }, 0xFFFFFF, "filled, cut");
}

TEST_F(Pixels, TranslucentFramesAndExclusiveOrMasksTouchEveryPixelOnce) {
  ASSERT_EQ(p.call("CreateBrush", {1, kW, kH, 0}).code, 0);
  call("SelectBrush", {1});
  vxBrush* brush = nullptr;
  ASSERT_EQ(find_brush({1, nullptr}, &brush, 0), 0);
  // Level 127 over black, once: 0 + (127 * 255 >> 8) = 126 per channel.
  const Frame frames[] = {{1, 1, 8, 5}, {-2, 9, 6, 3}, {20, 0, 8, 8}, {12, 12, 1, 1}, {15, 2, 1, 6}, {3, 14, 9, 1}};
  for (const Frame& f : frames) call("Box", {f.x, f.y, f.w, f.h, 0x80FFFFFF});
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      bool on = false;
      for (const Frame& f : frames) on |= f.on(x, y);
      if (px(brush->bitmap, x, y) != (on ? 0x7E7E7Eu : 0u) && wrong++ < 3)
        ADD_FAILURE() << x << "," << y << ": " << std::hex << px(brush->bitmap, x, y);
    }
  EXPECT_EQ(wrong, 0);
  call("EndSelect");

  // Into the brush's mask by exclusive or: the frame's bits flip once.
  call("SelectMask", {1});
  call("SetMaskMode", {MASKXOR});
  call("Box", {2, 2, 10, 6, 0});
  call("Box", {-3, 9, 6, 30, 0});
  ASSERT_NE(brush->mask, nullptr);
  wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      bool on = Frame{2, 2, 10, 6}.on(x, y) || Frame{-3, 9, 6, 30}.on(x, y);
      if (int(bitmap_read_pixel(brush->mask, x, y, 1)) != (on ? 0 : 1) && wrong++ < 3) ADD_FAILURE() << x << "," << y;
    }
  EXPECT_EQ(wrong, 0);
  call("SetMaskMode", {MASKVISIBLE});
  call("EndSelect");
}

TEST_F(Pixels, SmallShapesAndClippedLines) {
  call("SetFillStyle", {FILLCOLOR});
  // The radius-2 circle is the filled diamond of its four extreme points.
  call("Circle", {5, 5, 2, 0xFFFFFF});
  expect_screen([](int x, int y) { return std::abs(x - 7) + std::abs(y - 7) <= 2; }, 0xFFFFFF, "diamond");
  call("Cls");
  call("SetFillStyle", {FILLNONE});
  call("Circle", {5, 5, 2, 0xFFFFFF});
  expect_screen([](int x, int y) { return std::abs(x - 7) + std::abs(y - 7) == 2; }, 0xFFFFFF, "diamond outline");
  // 1 x 1 boxes and a line of one point are one pixel.
  for (int fill : {FILLNONE, FILLCOLOR}) {
    call("Cls");
    call("SetFillStyle", {fill});
    call("Box", {3, 4, 1, 1, 0xFFFFFF});
    call("Line", {10, 10, 10, 10, 0xFFFFFF});
    expect_screen([](int x, int y) { return (x == 3 && y == 4) || (x == 10 && y == 10); }, 0xFFFFFF, "points");
  }
  // Lines cut to the picture keep the pixels they have inside it.
  const struct {
    int x1, y1, x2, y2;
    std::function<bool(int, int)> on;
  } lines[] = {
      {-10, 3, 40, 3, [](int, int y) { return y == 3; }},
      {5, -4, 5, 30, [](int x, int) { return x == 5; }},
      {-6, -2, 30, 34, [](int x, int y) { return x - y == -4; }},
      {28, -1, 2, 25, [](int x, int y) { return x + y == 27 && x >= 2; }},
      {-9, -9, -1, 40, [](int, int) { return false; }},
  };
  for (const auto& l : lines) {
    call("Cls");
    call("Line", {l.x1, l.y1, l.x2, l.y2, 0xFFFFFF});
    expect_screen(l.on, 0xFFFFFF, "line " + std::to_string(l.x1) + "," + std::to_string(l.y1));
  }
}

TEST_F(Pixels, AGradientCutByTheEdgeIsDrawnWhole) {
  call("SetFillStyle", {FILLGRADIENT, 2, 0xFF0000, 0x0000FF, 90});
  call("Box", {-10, 2, 30, 10, 0});
  vxBitmap* whole = bitmap_new(30, 10);
  DRAWGRADIENT(whole, 0, 0, 30, 10, 0xFF0000, 0x0000FF, 90);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(px(d->pictureBuffer, x, y + 2), px(whole, x + 10, y)) << x << "," << y;
  bitmap_free(whole);
}

TEST_F(Pixels, BoxesWithEdgesAndShadowsLookTheSameDirectAndAsPictures) {
  // Into a brush they are filled directly, on the display they go through a
  // picture: the pixels agree.
  ASSERT_EQ(p.call("CreateBrush", {1, kW, kH, 0}).code, 0);
  call("SetFillStyle", {FILLCOLOR});
  call("SetFormStyle", {EDGE, 0x00FF00, 2});
  call("SetFormStyle", {SHADOW, 0x0000FF, 3, SHDWNORTHWEST});
  auto scene = [&] {
    call("Box", {6, 5, 8, 5, 0xFF0000});
    call("Box", {17, 10, 8, 8, 0xFFFF00});
  };
  call("SelectBrush", {1});
  scene();
  call("EndSelect");
  scene();
  vxBrush* brush = nullptr;
  ASSERT_EQ(find_brush({1, nullptr}, &brush, 0), 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(px(brush->bitmap, x, y), px(d->pictureBuffer, x, y)) << x << "," << y;
  EXPECT_EQ(px(d->pictureBuffer, 1, 0), 0x0000FFu);  // the shadow, 3 up and left of the edge
  EXPECT_EQ(px(d->pictureBuffer, 4, 3), 0x00FF00u);  // the edge
  EXPECT_EQ(px(d->pictureBuffer, 6, 5), 0xFF0000u);  // the box
}

TEST_F(Pixels, PlotReadPixelAndClsInEveryOutputMode) {
  ASSERT_EQ(p.call("CreateBGPic", {5, kW, kH, 0x0000FF}).code, 0);
  call("DisplayBGPic", {5});
  // The display: a translucent colour mixes with the picture.
  call("Plot", {3, 3, 0xFF0000});
  call("Plot", {4, 3, 0x80FF0000});
  call("Plot", {kW, 3, 0xFF0000});  // outside: nothing, no error
  EXPECT_EQ(p.call("ReadPixel", {3, 3})[0].number, 0xFF0000);
  EXPECT_EQ(p.call("ReadPixel", {4, 3})[0].number, double(mix_rgb(0x0000FF, 0xFF0000, 127)));
  EXPECT_EQ(vxtest::window_pixel(d, 3, 3), 0xFF0000u);
  EXPECT_EQ(p.call("ReadPixel", {kW, 3}).code, ERR_PIXEL_OUT_OF_RANGE);
  // Cls on a display shows the picture again, whatever the colour.
  call("Cls", {0xFF0000});
  EXPECT_EQ(p.call("ReadPixel", {3, 3})[0].number, 0x0000FF);
  EXPECT_EQ(vxtest::window_pixel(d, 3, 3), 0x0000FFu);

  // A brush with an alpha channel selected with its planes: pure colour,
  // the level in the alpha channel; Cls fills the colour.
  ASSERT_EQ(p.call("CreateBrush", {1, 8, 8, 0, Arg::table({{"alphachannel", 1}})}).code, 0);
  call("SelectBrush", {1, 1});
  call("Plot", {2, 2, 0x80FF0000});
  vxBrush* b = nullptr;
  ASSERT_EQ(find_brush({1, nullptr}, &b, 0), 0);
  EXPECT_EQ(px(b->bitmap, 2, 2), 0xFF0000u);
  EXPECT_EQ(b->alpha->data[2 * b->alpha->bytes_per_row + 2], 127);
  EXPECT_EQ(p.call("ReadPixel", {2, 2})[0].number, 0xFF0000);
  EXPECT_EQ(p.call("ReadPixel", {8, 0}).code, ERR_PIXEL_OUT_OF_RANGE);
  call("Cls", {0x00FF00});
  EXPECT_EQ(px(b->bitmap, 7, 7), 0x00FF00u);
  EXPECT_EQ(b->alpha->data[7 * b->alpha->bytes_per_row + 7], 255);
  call("EndSelect");
  // Without an alpha target a translucent colour mixes with the brush.
  call("SelectBrush", {1});
  call("Plot", {3, 3, 0x80FF0000});
  EXPECT_EQ(px(b->bitmap, 3, 3), uint32_t(mix_rgb(0x00FF00, 0xFF0000, 127)));
  call("EndSelect");

  // A mask: bits by the mask mode; ReadPixel 1 or 0; Cls by the mode.
  ASSERT_EQ(p.call("CreateBrush", {2, 8, 8, 0, Arg::table({{"mask", 1}, {"clear", 1}})}).code, 0);
  call("SelectMask", {2});
  EXPECT_EQ(p.call("ReadPixel", {1, 1})[0].number, 0);
  call("Plot", {1, 1});
  EXPECT_EQ(p.call("ReadPixel", {1, 1})[0].number, 1);
  call("SetMaskMode", {MASKINVISIBLE});
  call("Plot", {1, 1});
  EXPECT_EQ(p.call("ReadPixel", {1, 1})[0].number, 0);
  call("SetMaskMode", {MASKVISIBLE});
  call("Cls");
  EXPECT_EQ(p.call("ReadPixel", {6, 6})[0].number, 1);
  call("EndSelect");

  // An alpha channel: the intensity, or 255 - transparency without one.
  call("SelectAlphaChannel", {1});
  call("SetAlphaIntensity", {100});
  call("Plot", {4, 4, 0});
  EXPECT_EQ(p.call("ReadPixel", {4, 4})[0].number, 100);
  call("SetAlphaIntensity", {-1});
  call("Plot", {4, 4, 0x40000000u});
  EXPECT_EQ(p.call("ReadPixel", {4, 4})[0].number, 255 - 0x40);
  call("SetAlphaIntensity", {30});
  call("Cls");
  EXPECT_EQ(p.call("ReadPixel", {0, 0})[0].number, 30);
  call("EndSelect");
}

TEST(PixelsWithLayers, PlotIsRefusedReadPixelReadsThePictureAndClsRemovesTheLayers) {
  vxtest::Player p;
  ASSERT_EQ(
      p.call("CreateDisplay", {1, Arg::table({{"width", kW}, {"height", kH}, {"color", 0x123456}, {"layers", 1}})})
          .code,
      0);
  ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  vxDisplay* d = current_display;
  EXPECT_EQ(p.call("Plot", {1, 1}).code, ERR_LAYERS_MUST_BE_DISABLED);
  ASSERT_EQ(p.call("SetFillStyle", {FILLCOLOR}).code, 0);
  ASSERT_EQ(p.call("Box", {2, 2, 5, 5, 0xFF0000}).code, 0);
  ASSERT_EQ(p.call("Line", {0, 10, 20, 10, 0xFFFFFF}).code, 0);
  EXPECT_EQ(count_layers(d->bgpic), 2);
  EXPECT_EQ(px(d->backBuffer, 3, 3), 0xFF0000u);
  // ReadPixel reads the display's picture buffer: the background.
  EXPECT_EQ(p.call("ReadPixel", {3, 3})[0].number, 0x123456);
  ASSERT_EQ(p.call("Cls").code, 0);
  EXPECT_EQ(count_layers(d->bgpic), 0);
  EXPECT_EQ(px(d->backBuffer, 3, 3), 0x123456u);
  EXPECT_EQ(vxtest::window_pixel(d, 3, 3), 0x123456u);

  // A background picture selected with layers on: ReadPixel reads it, Cls
  // removes its layers and queues their rectangles.
  ASSERT_EQ(p.call("CreateBGPic", {7, kW, kH, 0x00FF00}).code, 0);
  ASSERT_EQ(p.call("SelectBGPic", {7}).code, 0);
  ASSERT_EQ(p.call("Box", {1, 1, 4, 4, 0xFF0000}).code, 0);
  EXPECT_EQ(p.call("ReadPixel", {2, 2})[0].number, 0x00FF00);
  EXPECT_EQ(count_layers(current_bgpic), 1);
  ASSERT_EQ(p.call("Cls").code, 0);
  EXPECT_EQ(count_layers(current_bgpic), 0);
  ASSERT_EQ(p.call("EndSelect").code, 0);
}

TEST(PixelsScaled, ReadPixelFindsTheScriptPixelInADisplayScaleBuffer) {
  vxtest::Player p;
  ASSERT_EQ(
      p.call("CreateDisplay", {1, Arg::table({{"width", kW}, {"height", kH}, {"layers", 1}, {"scalemode", 2}})}).code,
      0);
  ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  vxDisplay* d = current_display;
  ASSERT_EQ(p.call("CreateBGPic", {2, kW, kH}).code, 0);
  vxBGPic* b = nullptr;
  ASSERT_EQ(find_bgpic({2, nullptr}, &b, 0), 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) bitmap_plot_pixel(b->curBitmap, x, y, uint32_t(x << 16 | y << 8), 0);
  ASSERT_EQ(p.call("DisplayBGPic", {2}).code, 0);
  ASSERT_EQ(resize_display_core(p.L, d, KEEPPOSITION, KEEPPOSITION, 2 * kW, 2 * kH, 0, 0, 0), 0);
  ASSERT_EQ(d->pictureBuffer->width, 2 * kW);
  for (auto [x, y] : {std::pair{0, 0}, {5, 7}, {kW - 1, kH - 1}})
    EXPECT_EQ(p.call("ReadPixel", {x, y})[0].number, double(x << 16 | y << 8)) << x << "," << y;
}

}  // namespace

namespace {

TEST_F(Pixels, SpritesStayOnTopAndClsTakesThemAway) {
  // A 6 x 6 white sprite whose right column is clear in its mask.
  ASSERT_EQ(p.call("CreateBrush", {1, 6, 6, 0xFFFFFF}).code, 0);
  vxBrush* b = nullptr;
  ASSERT_EQ(find_brush({1, nullptr}, &b, 0), 0);
  b->mask = mask_new(nullptr, 6, 6, 1);
  mask_fill_rect(b->mask, 0, 0, 5, 6, MASKVISIBLE);
  call("CreateSprite", {1, BRUSH, 1});
  call("DisplaySprite", {1, 4, 4});
  // Under a set mask bit nothing is plotted; under the clear column it is.
  call("Plot", {5, 5, 0xFF0000});
  call("Plot", {9, 5, 0xFF0000});
  EXPECT_EQ(px(d->pictureBuffer, 5, 5), 0u);
  EXPECT_EQ(px(d->pictureBuffer, 9, 5), 0xFF0000u);
  EXPECT_EQ(vxtest::window_pixel(d, 5, 5), 0xFFFFFFu);
  // A box under the sprite is drawn beneath it.
  call("SetFillStyle", {FILLCOLOR});
  call("Box", {2, 2, 4, 4, 0x00FF00});
  EXPECT_EQ(px(d->pictureBuffer, 4, 4), 0x00FF00u);
  EXPECT_EQ(vxtest::window_pixel(d, 4, 4), 0xFFFFFFu);
  EXPECT_EQ(vxtest::window_pixel(d, 3, 3), 0x00FF00u);
  // Moved away, the sprite shows what lies under it.
  call("DisplaySprite", {1, 15, 4});
  EXPECT_EQ(vxtest::window_pixel(d, 7, 7), 0u);
  EXPECT_EQ(vxtest::window_pixel(d, 9, 5), 0xFF0000u);
  EXPECT_EQ(vxtest::window_pixel(d, 4, 4), 0x00FF00u);
  // Cls takes the sprites away with the drawing.
  call("Cls");
  EXPECT_EQ(count_sprite_instances(current_bgpic), 0);
  EXPECT_EQ(vxtest::window_pixel(d, 16, 5), 0u);
  EXPECT_EQ(vxtest::window_pixel(d, 9, 5), 0u);
}

}  // namespace

namespace {

vxLayer* g_driven = nullptr;
int report_driven(int op, void* argument, void*) {
  if (op != ASYNC_REPORT_LAYER) return 0;
  *static_cast<vxLayer**>(argument) = g_driven;
  return 1;
}

TEST(PixelsWithLayers, ClsStopsAtALayerThatAnAsyncDrawObjectDrives) {
  vxtest::Player p;
  ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", kW}, {"height", kH}, {"layers", 1}})}).code, 0);
  ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  ASSERT_EQ(p.call("Box", {2, 2, 5, 5, 0xFF0000}).code, 0);
  ASSERT_EQ(p.call("Box", {8, 2, 5, 5, 0x00FF00}).code, 0);
  g_driven = get_layer_by_index(current_bgpic, 2);
  vxAsyncDraw* a = nullptr;
  ASSERT_EQ(add_async_draw(
                ADF_MOVEOBJECT, [](void*, int32_t*) { return vxErrorCode(0); }, nullptr, nullptr, [](void*, int) {},
                report_driven, nullptr, &a),
            0);
  EXPECT_EQ(p.call("Cls").code, ERR_LAYER_USED_BY_ASYNC_DRAW);
  EXPECT_EQ(count_layers(current_bgpic), 2);  // nothing removed
  cancel_async_draw(a);
  EXPECT_EQ(p.call("Cls").code, 0);
  EXPECT_EQ(count_layers(current_bgpic), 0);
  g_driven = nullptr;
}

}  // namespace
