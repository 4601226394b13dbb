// Transforms and layer rendering: the matrices and their decomposition,
// rotated, scaled and anchored layers, moves, display-scale copies of a
// display that scales its layers, and background-picture parts as layers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "display/screen_mode.h"
#include "display/transform.h"
#include "layer_fixture.h"
#include "objects/layer_refs.h"

namespace {

using namespace layertest;
using vxtest::WindowRect;

vxTransform rotated(int rotation, double sx = 1.0, double sy = 1.0) {
  vxTransform t;
  init_transform(&t);
  set_transform(&t, 0, 0, 8, 8, sx, sy, rotation);
  return t;
}

TEST(Transforms, NegativeAndHalfTurns) {
  // (Scales, targets and 90 degrees: geometry_test.cpp.)
  struct Case {
    int rotation;
    double sx;
    double m11, m12, m21, m22;
  } cases[] = {
      {-90, 1.0, 0, 1, -1, 0},
      {270, 1.0, 0, 1, -1, 0},  // the same matrix as -90
      {180, 2.0, -2, 0, 0, -1},
  };
  for (const Case& c : cases) {
    vxTransform t = rotated(c.rotation, c.sx);
    EXPECT_NEAR(t.m11, c.m11, 1e-12) << c.rotation;
    EXPECT_NEAR(t.m12, c.m12, 1e-12) << c.rotation;
    EXPECT_NEAR(t.m21, c.m21, 1e-12) << c.rotation;
    EXPECT_NEAR(t.m22, c.m22, 1e-12) << c.rotation;
  }
}

TEST(Transforms, DecompositionAndUniformity) {
  struct Case {
    int rotation;
    double sx, sy;
    int found;
    int non_uniform;
  } cases[] = {
      {30, 2.0, 3.0, 1, 1},
      {270, 1.0, 1.0, 1, 0},
      // -90 makes the same matrix as 270 but for the last bits of its zeros,
      // which match no table angle: such text counts as non-uniform.
      {-90, 1.0, 1.0, 0, 1},
      {45, 1.0, 1.005, 1, 0},
      {45, 1.0, 1.02, 1, 1},
  };
  for (const Case& c : cases) {
    vxTransform t = rotated(c.rotation, c.sx, c.sy);
    double dx = 0, dy = 0;
    EXPECT_EQ(decompose_transform(&t, &dx, &dy), c.found) << c.rotation;
    if (c.found) {
      EXPECT_NEAR(dx, c.sx, 1e-9) << c.rotation;
      EXPECT_NEAR(dy, c.sy, 1e-9) << c.rotation;
    }
    transform_check_uniform(&t);
    EXPECT_EQ(t.nonUniform, c.non_uniform) << c.rotation << " " << c.sy;
  }
  // Without rotation or shear the fields stay as they are.
  vxTransform plain = rotated(0, 2.0, 3.0);
  transform_check_uniform(&plain);
  EXPECT_EQ(plain.nonUniform, 0);
  EXPECT_EQ(plain.decomposedX, 0.0);
}

TEST(Transforms, ScaleRect) {
  struct Case {
    int x, y, w, h;
    double f;
    int ox, oy, ow, oh;
  } cases[] = {
      {10, 10, 5, 5, 2.0, 20, 20, 9, 9},
      {1, 3, 2, 2, 0.5, 0, 2, 2, 1},  // halves round to even
      {0, 0, 64, 48, 1.5, 0, 0, 95, 71},
  };
  for (const Case& c : cases) {
    int ox, oy, ow, oh;
    scale_rect(c.x, c.y, c.w, c.h, c.f, c.f, &ox, &oy, &ow, &oh);
    EXPECT_EQ(std::vector<int>({ox, oy, ow, oh}), std::vector<int>({c.ox, c.oy, c.ow, c.oh})) << c.x << " " << c.f;
  }
  int only_w = 0;
  scale_rect(10, 10, 5, 5, 2.0, 2.0, nullptr, nullptr, &only_w, nullptr);
  EXPECT_EQ(only_w, 9);
}

struct Render : LayerDisplay {
  void SetUp() override { open(); }
  vxLayer* layer(int n) { return get_layer_by_index(d->bgpic, n); }
};

TEST_F(Render, RotatedAndAnchoredLayers) {
  ASSERT_EQ(p.call("DisplayBrush", {1, 20, 10, Arg::table({{"rotate", 90}})}).code, 0);
  vxLayer* l = layer(1);
  ASSERT_NE(l->transformed, l->content);
  EXPECT_EQ(l->display, l->transformed);
  vxLayerParams* t = l->transformed;
  ASSERT_NE(t->bitmap, nullptr);
  // Turned about its top-left corner, the brush now reaches upwards.
  EXPECT_EQ(std::vector<int>({t->x, t->y, t->width, t->height}), std::vector<int>({20, 3, 8, 8}));
  EXPECT_EQ(l->content->requestedX, 20);
  // The redraw draws the rendered record where it says; its top row is the
  // brush's right column (the picture turned counter-clockwise).
  for (int j = 0; j < kB; ++j)
    for (int i = 0; i < kB; ++i) ASSERT_EQ(px(d->backBuffer, 20 + i, 3 + j), px(t->bitmap, i, j)) << i << "," << j;
  for (int i = 0; i < kB; ++i) EXPECT_EQ(px(t->bitmap, i, 0), plain.colour[i * kB + kB - 1]) << i;
  // The untransformed brush with its centre on the position.
  ASSERT_EQ(p.call("DisplayBrush", {2, 40, 30, Arg::table({{"anchorx", 0.5}, {"anchory", 0.5}})}).code, 0);
  EXPECT_EQ(std::vector<int>({layer(2)->display->x, layer(2)->display->y}), std::vector<int>({36, 26}));
  // Scaled twice with its centre on the position (nearest pixels).
  ASSERT_EQ(p.call("DisplayBrush", {1, 8, 30, Arg::table({{"scalex", 2}, {"scaley", 2}, {"anchorx", 0.5}})}).code, 0);
  vxLayerParams* s = layer(3)->display;
  EXPECT_EQ(std::vector<int>({s->x, s->y, s->width, s->height}), std::vector<int>({0, 30, 16, 16}));
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i)
      ASSERT_EQ(px(d->backBuffer, i, 30 + j), plain.colour[(j / 2) * kB + i / 2]) << i << "," << j;
}

TEST_F(Render, MovesAndTheirDamage) {
  ASSERT_EQ(p.call("DisplayBrush", {1, 10, 10}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 30, 20, Arg::table({{"rotate", 90}})}).code, 0);
  vxtest::take_window_rects(d);
  // A real y with x kept moves vertically only; the damage spans both places.
  move_layer(layer(1), nullptr, USELAYERPOSITION, 14, 0, nullptr);
  EXPECT_EQ(std::vector<int>({layer(1)->display->x, layer(1)->display->y}), std::vector<int>({10, 14}));
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{10, 10, 8, 12}}));
  EXPECT_EQ(px(d->backBuffer, 10, 10), background(10, 10));
  EXPECT_EQ(px(d->backBuffer, 10, 14), plain.colour[0]);
  // The transformed record follows its content.
  move_layer(layer(2), nullptr, 40, 25, 0, nullptr);
  EXPECT_EQ(std::vector<int>({layer(2)->content->requestedX, layer(2)->display->x, layer(2)->display->y}),
            std::vector<int>({40, 40, 18}));
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{30, 13, 18, 13}}));
  // Queued instead of shown, or not at all.
  vxDirtyRects v{};
  ASSERT_EQ(init_dirty_rects(&v), 0);
  move_layer(layer(1), nullptr, 0, 0, 0, &v);
  move_layer(layer(1), nullptr, 5, 0, 1, &v);
  EXPECT_EQ(v.count, 1);
  EXPECT_EQ(std::vector<int>({v.items[0].x1, v.items[0].y1, v.items[0].x2, v.items[0].y2}),
            std::vector<int>({0, 0, 17, 21}));
  free_dirty_rects(&v);
  EXPECT_TRUE(vxtest::take_window_rects(d).empty());
}

TEST_F(Render, BackgroundPicturePartsAsLayers) {
  // Picture 3 holds another pattern; its parts are shown as layers.
  ASSERT_EQ(p.call("CreateBGPic", {3, kW, kH}).code, 0);
  vxBGPic* b3 = nullptr;
  ASSERT_EQ(find_bgpic({3, nullptr}, &b3, 0), 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) bitmap_plot_pixel(b3->curBitmap, x, y, uint32_t(0x800000 + x * 256 + y), 0);
  auto part = [&](int x, int y) { return uint32_t(0x800000 + x * 256 + y); };
  ASSERT_EQ(p.call("DisplayBGPicPart", {3, 5, 6, 4, 3, 30, 20}).code, 0);
  ASSERT_EQ(p.call("DisplayBGPicPart", {3, 5, 6, 4, 3, 40, 20, Arg::table({{"scalex", 2}, {"scaley", 2}})}).code, 0);
  ASSERT_EQ(p.call("DisplayBGPicPart", {3, 5, 6, 4, 3, 50, 20, Arg::table({{"transparency", 128}})}).code, 0);
  EXPECT_EQ(layer(1)->type, BGPICPART);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(px(d->backBuffer, 30 + i, 20 + j), part(5 + i, 6 + j));
      EXPECT_EQ(px(d->backBuffer, 40 + 2 * i + 1, 20 + 2 * j + 1), part(5 + i, 6 + j));
      EXPECT_EQ(px(d->backBuffer, 50 + i, 20 + j), step(part(5 + i, 6 + j), background(50 + i, 20 + j), 128));
    }
  // A picture that layers show is given their own copy before it changes.
  ASSERT_EQ(p.call("ScaleBGPic", {3, 32, 24}).code, 0);
  EXPECT_NE(layer(1)->source.handle, nullptr);
  REDRAW(d, d->bgpic, d->backBuffer, 0, 0, kW, kH, 0, 0);
  EXPECT_EQ(px(d->backBuffer, 30, 20), part(5, 6));
}

TEST_F(Render, AScaledBrushShownOnTwoPicturesIsCopiedOnce) {
  ASSERT_EQ(p.call("DisplayBrush", {1, 10, 10}).code, 0);
  ASSERT_EQ(p.call("CreateBGPic", {3, kW, kH}).code, 0);
  ASSERT_EQ(p.call("SelectBGPic", {3}).code, 0);
  ASSERT_EQ(p.call("DisplayBrushPart", {1, 2, 2, 0, 0, 4, 4}).code, 0);
  ASSERT_EQ(p.call("EndSelect").code, 0);
  vxBGPic* b3 = nullptr;
  ASSERT_EQ(find_bgpic({3, nullptr}, &b3, 0), 0);
  ASSERT_EQ(count_layers(b3), 1);
  ASSERT_EQ(p.call("ScaleBrush", {1, 16, 16}).code, 0);
  EXPECT_EQ(count_brushes(), 4);  // brushes 1-3 and one copy for both layers
  void* copy = layer(1)->source.handle;
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(first_layer(&b3->layers)->source.handle, copy);
  vxtest::take_window_rects(d);
  refresh_area(0, 0, kW, kH);
  expect_redraw({{&plain, 10, 10, 0, 0, kB, kB}});
}

TEST_F(Render, OutOfMemoryLeavesTheLayersAsTheyWere) {
  ASSERT_EQ(p.call("DisplayBrush", {1, 20, 20, Arg::table({{"rotate", 30}})}).code, 0);
  vxLayer* l = layer(1);
  vxLayerParams* before[3] = {l->content, l->transformed, l->display};
  mem_fail_after(0);
  EXPECT_EQ(render_layer(p.L, l, 0), ERR_OUT_OF_MEMORY);
  mem_fail_after(-1);
  EXPECT_EQ(std::vector<vxLayerParams*>({l->content, l->transformed, l->display}),
            std::vector<vxLayerParams*>(before, before + 3));
  // An insertion whose rendering runs out of memory leaves no layer.
  vxTransform t = rotated(45);
  mem_fail_after(2);  // the record and the layer, not the rendered copy
  EXPECT_EQ(
      insert_brush_layer(p.L, BRUSH, {1, nullptr}, 0, 0, 5, 5, 8, 8, &t, nullptr, nullptr, nullptr, nullptr, -1, 0),
      ERR_OUT_OF_MEMORY);
  mem_fail_after(-1);
  EXPECT_EQ(count_layers(d->bgpic), 1);
}

struct ScaledRender : LayerDisplay {
  void SetUp() override { open({{"scalemode", 2}}); }
  vxLayer* layer(int n) { return get_layer_by_index(d->bgpic, n); }
};

TEST_F(ScaledRender, LayersFollowTheDisplayScale) {
  // A display that scales its layers, resized to twice its size: every layer
  // gets a copy rendered at the display's scale.
  ASSERT_TRUE(d->scaleLayer);
  ASSERT_EQ(p.call("DisplayBrush", {1, 3, 5}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {2, 20, 10, Arg::table({{"rotate", 90}})}).code, 0);
  ASSERT_EQ(resize_display_core(p.L, d, KEEPPOSITION, KEEPPOSITION, 2 * kW, 2 * kH, 0, 0, 0), 0);
  EXPECT_EQ(d->scaleX, 2.0);
  EXPECT_EQ(d->bgpic->curWidth, 2 * kW);
  vxLayer* plain_layer = layer(1);
  ASSERT_NE(plain_layer->display, plain_layer->transformed);
  vxLayerParams* copy = plain_layer->display;
  EXPECT_EQ(std::vector<int>({copy->x, copy->y, copy->width, copy->height}), std::vector<int>({6, 10, 16, 16}));
  vxLayerParams* rotated_copy = layer(2)->display;
  EXPECT_EQ(std::vector<int>({rotated_copy->x, rotated_copy->y, rotated_copy->width, rotated_copy->height}),
            std::vector<int>({40, 6, 16, 16}));
  REDRAW(d, d->bgpic, d->backBuffer, 0, 0, 2 * kW, 2 * kH, 0, 0);
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i)
      ASSERT_EQ(px(d->backBuffer, 6 + i, 10 + j), plain.colour[(j / 2) * kB + i / 2]) << i << "," << j;
  // The picture without display scaling still has the layers at script size.
  vxBitmap* script = bitmap_new(kW, kH);
  REDRAW(d, d->bgpic, script, 0, 0, kW, kH, 0, REDRAW_SCRIPTSIZE);
  EXPECT_EQ(px(script, 3, 5), plain.colour[0]);
  EXPECT_EQ(px(script, 2, 5), background(2, 5));
  bitmap_free(script);
  // A new layer gets its copy at once; moving it moves the copy.
  ASSERT_EQ(p.call("DisplayBrush", {1, 30, 30}).code, 0);
  EXPECT_EQ(std::vector<int>({layer(3)->display->x, layer(3)->display->width}), std::vector<int>({60, 16}));
  move_layer(layer(3), nullptr, 31, 30, 0, nullptr);
  EXPECT_EQ(layer(3)->display->x, 62);
  // Back at the script size the copies go.
  ASSERT_EQ(resize_display_core(p.L, d, KEEPPOSITION, KEEPPOSITION, kW, kH, 0, 0, 0), 0);
  EXPECT_EQ(layer(1)->display, layer(1)->transformed);
  EXPECT_EQ(d->bgpic->curWidth, kW);
  REDRAW(d, d->bgpic, d->backBuffer, 0, 0, kW, kH, 0, 0);
  for (int j = 0; j < kB; ++j)
    for (int i = 0; i < kB; ++i) ASSERT_EQ(px(d->backBuffer, 3 + i, 5 + j), plain.colour[j * kB + i]);
}

}  // namespace
