// Clip regions through the script machine: creation and its position rules,
// the current region and its bounds, drawing through a shaped region with
// layers off and on pixel by pixel, regions that layers keep alive, every
// holder letting go of a freed region, and the private copies of
// transformed and display-scaled layers.
#include "display/clip_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "display/screen_mode.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/sprite.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

constexpr int kW = 64, kH = 48;
constexpr int kShapeW = 20, kShapeH = 16;
constexpr uint32_t kInk = 0xFFEE00;

// The shape the tests cut with: a ring with a bar, so that rows and
// columns both change inside the region.
bool shape_bit(int x, int y) {
  int dx = 2 * x - (kShapeW - 1), dy = 2 * y - (kShapeH - 1);
  int r = dx * dx + dy * dy;
  return (r >= 60 && r <= 200) || (y == 7 && x > 3);
}

uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }

vxClipRegion* region(int n) {
  vxClipRegion* r = nullptr;
  find_clip_region({n, nullptr}, &r, FINDF_DETACHED);
  return r;
}

struct ClipRegions : ::testing::Test {
  vxtest::Player p;
  void open(int layers, int w = kW, int h = kH) {
    ASSERT_EQ(
        p.call("CreateDisplay", {1, Arg::table({{"width", w}, {"height", h}, {"color", 0}, {"layers", layers}})}).code,
        0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    // Brush 1: the shape; brush 2: ink over the whole picture.
    ASSERT_EQ(p.call("CreateBrush", {1, kShapeW, kShapeH, 0x123456, Arg::table({{"mask", 1}, {"clear", 1}})}).code, 0);
    vxBrush* b = nullptr;
    ASSERT_EQ(find_brush({1, nullptr}, &b, 0), 0);
    for (int y = 0; y < kShapeH; ++y)
      for (int x = 0; x < kShapeW; ++x)
        bitmap_plot_pixel(b->mask, x, y, shape_bit(x, y) ? MASKVISIBLE : MASKINVISIBLE, 1);
    ASSERT_EQ(p.call("CreateBrush", {2, kW, kH, kInk}).code, 0);
  }
  std::string attr(int n, int attribute) {
    return vxtest::result_text(p.call("GetAttribute", {CLIPREGION, n, attribute}));
  }
  // x, y, width, height of region n as one text.
  std::string box(int n) { return attr(n, 7) + " " + attr(n, 8) + " " + attr(n, 0) + " " + attr(n, 1); }
  // The picture must show ink exactly where the region at (rx, ry) opens
  // (the shape's column sx + i at picture column rx + i).
  void expect_cut(vxBitmap* b, int rx, int ry, int sx, int w, const char* what) {
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        int i = x - rx, j = y - ry;
        bool open = i >= 0 && j >= 0 && i < w && j < kShapeH && shape_bit(sx + i, j);
        uint32_t want = open ? kInk : 0;
        if (px(b, x, y) != want && wrong++ < 3)
          ADD_FAILURE() << what << " at " << x << "," << y << ": " << std::hex << px(b, x, y);
      }
    EXPECT_EQ(wrong, 0) << what;
  }
};

TEST_F(ClipRegions, CreationPlacesAndRefuses) {
  ASSERT_NO_FATAL_FAILURE(open(0, 640, 480));
  const int CENTER = POS_CENTER, RIGHT = POS_RIGHT;
  struct Case {
    std::vector<Arg> args;
    const char* result;  // x y w h, or the error
  } cases[] = {
      {{1, BOX, -10, 0, 100, 50}, "0 0 90 50"},
      {{1, BOX, -100, 0, 100, 50}, "error 1055"},  // x + w = 0: nothing on the picture
      {{1, BOX, 0, -49, 10, 50}, "0 0 10 1"},
      {{1, BOX, CENTER, CENTER, 100, 100}, "270 190 100 100"},
      {{1, BOX, RIGHT, CENTER + 5, 40, 20}, "600 235 40 20"},
      {{1, BOX, 600, 470, 100, 100}, "600 470 100 100"},  // past the right edge is allowed here
      {{1, BOX, 10, 10, 0, 5}, "error 1055"},             // sides of 0 or less are refused
      {{1, BOX, 10, 10, -5, 5}, "error 1055"},
      {{1, BOX, 10, 10, 5, -1}, "error 1055"},
      {{1, CLIP_TYPE_SHAPE, 1, -5, 3}, "0 3 15 16"},
      {{1, CLIP_TYPE_SHAPE, 2, 0, 0}, "error 1172"},  // brush 2 has no mask
      {{1, CLIP_TYPE_SHAPE, 9, 0, 0}, "error 1174"},
      {{1, 99, 0, 0, 10, 10}, "error 1055"},
      // Sums beyond 32 bits stay exact.
      {{1, BOX, 2147483000, 0, 1000, 10}, "2147483000 0 1000 10"},
  };
  for (const Case& c : cases) {
    auto r = p.call("CreateClipRegion", c.args);
    std::string got = r.code ? vxtest::result_text(r) : box(1);
    EXPECT_EQ(got, c.result) << vxtest::result_text({0, c.args});
    // A failed creation leaves nothing; the old region of the number is gone.
    if (r.code) {
      EXPECT_EQ(region(1), nullptr);
    }
  }
  // A Nil identifier answers the handle; the count covers every region.
  auto made = p.call("CreateClipRegion", {nullptr, BOX, 1, 2, 3, 4});
  ASSERT_EQ(made.code, 0);
  ASSERT_EQ(made[0].kind, Arg::HANDLE);
  EXPECT_EQ(vxtest::result_text(p.call("GetAttribute", {CLIPREGION, made[0], 0})), "3");
  EXPECT_EQ(attr(77, 60), "2");
  EXPECT_EQ(attr(77, 0), "error 1215");
}

TEST_F(ClipRegions, SetChecksTheFitAndMovesTheTextBounds) {
  ASSERT_NO_FATAL_FAILURE(open(0));
  vxDisplay* d = current_display;
  ASSERT_EQ(p.call("CreateClipRegion", {1, BOX, 10, 5, 20, 10}).code, 0);
  ASSERT_EQ(p.call("CreateClipRegion", {2, BOX, 50, 0, 20, 10}).code, 0);
  ASSERT_EQ(p.call("CreateClipRegion", {3, BOX, 2147483000, 0, 1000, 10}).code, 0);
  EXPECT_EQ(p.call("SetClipRegion", {2}).code, ERR_CLIP_REGION_TOO_LARGE);  // beyond the right edge
  EXPECT_EQ(p.call("SetClipRegion", {3}).code, ERR_CLIP_REGION_TOO_LARGE);  // no wrap to a small sum
  EXPECT_EQ(p.call("SetClipRegion", {9}).code, ERR_CLIP_REGION_NOT_FOUND);
  EXPECT_EQ(p.call("SetClipRegion", {Arg::of_handle(&p)}).code, ERR_OBJECT_NOT_FOUND);
  ASSERT_EQ(p.call("SetClipRegion", {1}).code, 0);
  EXPECT_EQ(current_bgpic->clipRegion, region(1));
  EXPECT_EQ(d->marginLeft, 10);
  EXPECT_EQ(d->marginRight, 29);
  EXPECT_EQ(d->cursorX, 10);
  Arg shown = current_bgpic->handle ? Arg::of_handle(current_bgpic->handle) : Arg(current_bgpic->id);
  EXPECT_EQ(vxtest::result_text(p.call("GetAttribute", {BGPIC, shown, 39})), "1");
  // Position constants now resolve inside the region.
  EXPECT_EQ(resolve_x_position(POS_CENTER, 10, 0, 0.0), 15);
  for (int none : {-1, 0}) {
    ASSERT_EQ(p.call("SetClipRegion", {none}).code, 0);
    EXPECT_EQ(current_bgpic->clipRegion, nullptr);
    EXPECT_EQ(d->marginLeft, 0);
    EXPECT_EQ(d->marginRight, kW - 1);
  }
  ASSERT_EQ(p.call("SelectMask", {1}).code, 0);
  EXPECT_EQ(p.call("SetClipRegion", {1}).code, ERR_WRONG_USAGE);
}

TEST_F(ClipRegions, ShapedRegionCutsDrawingWithLayersOff) {
  ASSERT_NO_FATAL_FAILURE(open(0));
  ASSERT_EQ(p.call("CreateClipRegion", {1, CLIP_TYPE_SHAPE, 1, 10, 8}).code, 0);
  ASSERT_EQ(p.call("SetClipRegion", {1}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {2, 0, 0}).code, 0);
  expect_cut(current_display->pictureBuffer, 10, 8, 0, kShapeW, "picture");
  // A region cut at the left edge keeps the shape's visible columns.
  ASSERT_EQ(p.call("SetClipRegion", {0}).code, 0);
  bitmap_fill_rect(current_display->pictureBuffer, 0, 0, kW, kH, 0);
  ASSERT_EQ(p.call("CreateClipRegion", {2, CLIP_TYPE_SHAPE, 1, -6, 20}).code, 0);
  ASSERT_EQ(p.call("SetClipRegion", {2}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {2, 0, 0}).code, 0);
  expect_cut(current_display->pictureBuffer, 0, 20, 6, kShapeW - 6, "left-cut picture");
}

TEST_F(ClipRegions, LayersKeepTheirRegionUntilTheyGo) {
  ASSERT_NO_FATAL_FAILURE(open(1));
  vxDisplay* d = current_display;
  ASSERT_EQ(p.call("CreateClipRegion", {1, CLIP_TYPE_SHAPE, 1, 10, 8}).code, 0);
  ASSERT_EQ(p.call("SetClipRegion", {1}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {2, 0, 0}).code, 0);
  ASSERT_EQ(count_layers(d->bgpic), 1);
  expect_cut(d->backBuffer, 10, 8, 0, kShapeW, "back buffer");
  // Freed while the layer uses it: detached, still drawn through.
  EXPECT_EQ(p.call("FreeClipRegion", {1}).code, 0);
  EXPECT_EQ(current_bgpic->clipRegion, nullptr);
  EXPECT_EQ(p.call("FreeClipRegion", {1}).code, ERR_CLIP_REGION_NOT_FOUND);
  EXPECT_EQ(vxtest::result_text(p.call("GetAttribute", {CLIPREGION, 0, 60})), "1");
  vxBitmap* out = bitmap_new(kW, kH);
  REDRAW(d, d->bgpic, out, 0, 0, kW, kH, 0, 0);
  expect_cut(out, 10, 8, 0, kShapeW, "redraw through the detached region");
  bitmap_free(out);
  // The layer goes, and the region with it.
  remove_layer(p.L, get_layer_by_index(d->bgpic, 1), 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(vxtest::result_text(p.call("GetAttribute", {CLIPREGION, 0, 60})), "0");
  EXPECT_EQ(clip_region_list, nullptr);
}

TEST_F(ClipRegions, EveryHolderForgetsAFreedRegion) {
  ASSERT_NO_FATAL_FAILURE(open(0));
  ASSERT_EQ(p.call("CreateBGPic", {4, kW, kH}).code, 0);
  ASSERT_EQ(p.call("DisplayBGPic", {4}).code, 0);
  vxBGPic* first = current_display->bgpic;
  ASSERT_EQ(p.call("CreateClipRegion", {1, BOX, 0, 0, 10, 10}).code, 0);
  ASSERT_EQ(p.call("SetClipRegion", {1}).code, 0);
  // A sprite instance on that picture drew through it.
  vxSpriteInstance instance{};
  instance.clip = region(1);
  instance.width = instance.height = 4;
  first->sprites = &instance;
  // The picture stops being shown and another display becomes current.
  ASSERT_EQ(p.call("CreateBGPic", {5, kW, kH}).code, 0);
  ASSERT_EQ(p.call("DisplayBGPic", {5}).code, 0);
  ASSERT_EQ(p.call("CreateDisplay", {2, Arg::table({{"width", 32}, {"height", 32}})}).code, 0);
  ASSERT_EQ(p.call("OpenDisplay", {2}).code, 0);
  // A brush selected for output holds a region in its selection record.
  ASSERT_EQ(p.call("CreateClipRegion", {2, BOX, 1, 1, 4, 4}).code, 0);
  ASSERT_EQ(p.call("SelectBrush", {1}).code, 0);
  ASSERT_EQ(p.call("SetClipRegion", {2}).code, 0);
  vxBGPic* selection = current_display->selection;
  ASSERT_NE(selection, nullptr);
  ASSERT_EQ(selection->clipRegion, region(2));
  ASSERT_EQ(p.call("EndSelect").code, 0);

  EXPECT_EQ(p.call("FreeClipRegion", {1}).code, 0);
  EXPECT_EQ(p.call("FreeClipRegion", {2}).code, 0);
  EXPECT_EQ(first->clipRegion, nullptr);
  EXPECT_EQ(instance.clip, nullptr);
  EXPECT_EQ(selection->clipRegion, nullptr);
  EXPECT_EQ(clip_region_list, nullptr);
  first->sprites = nullptr;
}

// Ink inside the rectangle (x, y, w, h) and black elsewhere.
int wrong_outside_box(vxBitmap* b, int x0, int y0, int w, int h, int bw, int bh) {
  int wrong = 0;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
      wrong += px(b, x, y) != (inside ? kInk : 0u);
    }
  return wrong;
}

TEST_F(ClipRegions, RotatedLayersDrawThroughTurnedCopies) {
  ASSERT_NO_FATAL_FAILURE(open(1));
  vxDisplay* d = current_display;
  ASSERT_EQ(p.call("CreateBrush", {3, 40, 40, kInk}).code, 0);
  ASSERT_EQ(p.call("CreateClipRegion", {1, BOX, 16, 14, 20, 10}).code, 0);
  ASSERT_EQ(p.call("SetClipRegion", {1}).code, 0);
  // The turned brush, centred at (26, 20), covers all of the turned region.
  ASSERT_EQ(p.call("DisplayBrush", {3, 26, 20, Arg::table({{"rotate", 30}, {"anchorx", 0.5}, {"anchory", 0.5}})}).code,
            0);
  vxLayer* l = get_layer_by_index(d->bgpic, 1);
  const vxClipRegion* c = l->display->clip;
  ASSERT_NE(c, region(1));  // a private copy, turned with the layer
  ASSERT_NE(c->shape, nullptr);
  // Its box: the region's corners under the layer's matrix about the
  // region's middle, each offset truncated.
  const vxTransform& t = l->transform;
  int min_x = 1 << 30, min_y = 1 << 30, max_x = -(1 << 30), max_y = -(1 << 30);
  for (auto [cx, cy] : {std::pair{0, 0}, {19, 0}, {19, 9}, {0, 9}}) {
    int x = 10 + int(t.m11 * (cx - 10) + t.m21 * (cy - 5)), y = 5 + int(t.m12 * (cx - 10) + t.m22 * (cy - 5));
    min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    min_y = std::min(min_y, y), max_y = std::max(max_y, y);
  }
  EXPECT_EQ(std::vector<int>({c->x, c->y, c->width, c->height}),
            std::vector<int>({16 + min_x, 14 + min_y, max_x - min_x + 1, max_y - min_y + 1}));
  // Its shape is the turned rectangle: about the rectangle's area open.
  int open = 0;
  for (int y = 0; y < c->height; ++y)
    for (int x = 0; x < c->width; ++x) open += int(bitmap_read_pixel(c->shape, x, y, 1));
  EXPECT_NEAR(open, 200, 30);
  // The layer shows ink exactly where the copy opens.
  vxBitmap* out = bitmap_new(kW, kH);
  bitmap_fill_rect(out, 0, 0, kW, kH, 0);
  REDRAW(d, d->bgpic, out, 0, 0, kW, kH, 0, 0);
  int wrong = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      int i = x - c->x, j = y - c->y;
      bool inside = i >= 0 && j >= 0 && i < c->width && j < c->height && bitmap_read_pixel(c->shape, i, j, 1);
      wrong += px(out, x, y) != (inside ? kInk : 0u);
    }
  EXPECT_EQ(wrong, 0);
  bitmap_free(out);
}

TEST_F(ClipRegions, DisplayScaledLayersDrawThroughScaledCopies) {
  ASSERT_EQ(
      p.call("CreateDisplay", {1, Arg::table({{"width", kW}, {"height", kH}, {"color", 0}, {"scalemode", 2}})}).code,
      0);
  ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  vxDisplay* d = current_display;
  ASSERT_EQ(p.call("CreateBrush", {3, 40, 40, kInk}).code, 0);
  ASSERT_EQ(p.call("CreateClipRegion", {1, BOX, 10, 10, 20, 10}).code, 0);
  ASSERT_EQ(p.call("SetClipRegion", {1}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {3, 0, 0}).code, 0);
  ASSERT_EQ(resize_display_core(p.L, d, KEEPPOSITION, KEEPPOSITION, 2 * kW, 2 * kH, 0, 0, 0), 0);
  ASSERT_EQ(d->scaleX, 2.0);
  REDRAW(d, d->bgpic, d->backBuffer, 0, 0, 2 * kW, 2 * kH, 0, 0);
  EXPECT_EQ(wrong_outside_box(d->backBuffer, 20, 20, 40, 20, 2 * kW, 2 * kH), 0);
  // Without display scaling the layer still draws through the region itself.
  vxBitmap* script = bitmap_new(kW, kH);
  bitmap_fill_rect(script, 0, 0, kW, kH, 0);
  REDRAW(d, d->bgpic, script, 0, 0, kW, kH, 0, REDRAW_SCRIPTSIZE);
  EXPECT_EQ(wrong_outside_box(script, 10, 10, 20, 10, kW, kH), 0);
  bitmap_free(script);
}

TEST_F(ClipRegions, PrivateCopiesFollowTransformsAndDisplayScale) {
  ASSERT_NO_FATAL_FAILURE(open(1));
  ASSERT_EQ(p.call("CreateClipRegion", {1, BOX, 4, 6, 20, 10}).code, 0);
  ASSERT_EQ(p.call("CreateClipRegion", {2, CLIP_TYPE_SHAPE, 1, 4, 6}).code, 0);
  const double identity[4] = {1, 0, 0, 1}, twice[4] = {2, 0, 0, 2}, turn[4] = {0, 1, -1, 0}, mirror[4] = {-1, 0, 0, 1};
  struct Case {
    const char* what;
    int region;
    const double* matrix;
    double anchor;
    int display_copy, no_clip_transform;
    double display_scale;
    int x, y, w, h;
    bool shaped;
  } cases[] = {
      {"plain, scaled", 1, twice, 0, 0, 0, 1, 8, 12, 40, 20, false},
      {"plain, turned about the middle", 1, turn, 0.5, 0, 0, 1, 10, 1, 10, 20, true},
      {"plain, turned off the left edge", 1, turn, 0, 0, 0, 1, 0, 6, 5, 20, true},
      {"plain, mirrored", 1, mirror, 0.5, 0, 0, 1, 5, 6, 20, 10, true},
      {"shape, scaled", 2, twice, 0, 0, 0, 1, 4, 6, 40, 32, true},
      {"no clip transform: display scale only", 1, turn, 0.5, 0, 1, 2, 8, 12, 40, 20, false},
      {"display copy: origin from the origin matrix", 1, twice, 0, 1, 0, 2, 8, 12, 40, 20, false},
  };
  vxDisplay* d = current_display;
  for (const Case& c : cases) {
    d->scaleX = d->scaleY = c.display_scale;
    vxClipRegion* t = transform_clip_region(region(c.region), c.anchor, c.anchor, c.matrix, identity, c.display_copy,
                                            c.no_clip_transform);
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(t->privateCopy, 1) << c.what;
    EXPECT_EQ(std::to_string(t->x) + " " + std::to_string(t->y) + " " + std::to_string(t->width) + " " +
                  std::to_string(t->height),
              std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.w) + " " + std::to_string(c.h))
        << c.what;
    EXPECT_EQ(t->shape != nullptr, c.shaped) << c.what;
    if (t->shape) {
      EXPECT_EQ(t->shape->width, t->width) << c.what;
      EXPECT_EQ(t->shape->height, t->height) << c.what;
      EXPECT_EQ(t->maskBytesPerRow, t->shape->bytes_per_row) << c.what;
    }
    if (c.region == 1 && t->shape) {
      // A turned or mirrored rectangle is a full rectangle again.
      int open = 0;
      for (int y = 0; y < t->height; ++y)
        for (int x = 0; x < t->width; ++x) open += int(bitmap_read_pixel(t->shape, x, y, 1));
      EXPECT_EQ(open, t->width * t->height) << c.what;
    }
    if (c.region == 2) {
      // Every shape pixel became a 2 x 2 block.
      int wrong = 0;
      for (int y = 0; y < t->height; ++y)
        for (int x = 0; x < t->width; ++x)
          wrong += int(bitmap_read_pixel(t->shape, x, y, 1)) != int(shape_bit(x / 2, y / 2));
      EXPECT_EQ(wrong, 0) << c.what;
    }
    free_clip_region_mask(t);
    EXPECT_EQ(t->shape, nullptr);
    mem_free(t);
  }
  d->scaleX = d->scaleY = 1;
}

}  // namespace
