// The shape rasteriser, seen through the pictures that shape layers keep:
// mask or alpha channel, the anti-aliasing and thick-outline layout, shadows
// in every direction, edges and the polygon miter, transparency, fills, the
// scaling of shadows and outlines by the matrix, and the same picture with
// layers off and on, also for shapes the layer engine renders under a
// transform through the re-render entries.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/transform.h"
#include "gfx/bitmap.h"
#include "gfx/coverage_canvas.h"
#include "gfx/font.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/draw.h"
#include "objects/draw_raster.h"
#include "objects/text_style.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }

// What a layer's picture shows at a pixel: its alpha, 255 / 0 by its mask.
int shown(const vxLayerParams* r, int x, int y) {
  if (r->alpha) return r->alpha->data[y * r->alpha->bytes_per_row + x];
  return bitmap_read_pixel(r->mask, x, y, 1) ? 255 : 0;
}

struct Shapes : ::testing::Test {
  vxtest::Player p;
  vxDisplay* d = nullptr;
  void open(int layers, int w = 160, int h = 120) {
    ASSERT_EQ(
        p.call("CreateDisplay", {1, Arg::table({{"width", w}, {"height", h}, {"color", 0x102030}, {"layers", layers}})})
            .code,
        0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    d = current_display;
  }
  vxLayer* top() { return layer_of(list_last(&current_bgpic->layers)); }
  void call(const char* f, std::vector<Arg> args) { ASSERT_EQ(p.call(f, args).code, 0) << f; }
  // A brush of vertical stripes: colour a in even columns, b in odd ones.
  void stripes(int n, int w, int h, uint32_t a, uint32_t b) {
    vxBitmap* bm = bitmap_new(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bitmap_plot_pixel(bm, x, y, x % 2 ? b : a, 0);
    vxNewObjectId id{n, 0};
    ASSERT_EQ(add_brush(&id, w, h, nullptr, bm, -1, nullptr, nullptr), 0);
  }
};

struct Layout {
  std::vector<std::vector<Arg>> style;  // SetFillStyle, then SetFormStyle calls
  const char* shape;
  std::vector<Arg> args;
  bool alpha;
  int x, y, w, h;
  int margins[4];
};

TEST_F(Shapes, PicturesAreLaidOutByTheStyle) {
  open(1);
  const Layout cases[] = {
      // Opaque without anti-aliasing: a mask; anti-aliased: an alpha channel
      // 5 larger, 2 up and left; translucent: alpha.
      {{{FILLCOLOR}}, "Circle", {20, 20, 10, 0xFF0000}, false, 20, 20, 21, 21, {0, 0, 0, 0}},
      {{{FILLCOLOR}, {ANTIALIAS}}, "Circle", {20, 20, 10, 0xFF0000}, true, 18, 18, 26, 26, {0, 0, 0, 0}},
      {{{FILLCOLOR}}, "Circle", {20, 20, 10, 0x80FF0000}, true, 20, 20, 21, 21, {0, 0, 0, 0}},
      {{{FILLCOLOR}, {ANTIALIAS}}, "Box", {10, 10, 20, 10, 0xFF}, true, 8, 8, 25, 15, {0, 0, 0, 0}},
      {{{FILLNONE, 3}}, "Box", {10, 10, 20, 10, 0xFF}, false, 9, 9, 23, 13, {0, 0, 0, 0}},
      {{{FILLNONE, 1}}, "Box", {10, 10, 20, 10, 0xFF}, false, 10, 10, 20, 10, {0, 0, 0, 0}},
      // EDGE and SHADOW do nothing without a fill.
      {{{FILLNONE}, {EDGE, 0xFF, 3}, {SHADOW, 0, 4, 3}},
       "Circle",
       {20, 20, 10, 0xFF0000},
       false,
       20,
       20,
       21,
       21,
       {0, 0, 0, 0}},
      // An edge of 3 around a circle and around a box.
      {{{FILLCOLOR}, {EDGE, 0xFF, 3}}, "Circle", {20, 20, 10, 0xFF0000}, false, 17, 17, 27, 27, {3, 3, 3, 3}},
      {{{FILLCOLOR}, {EDGE, 0xFF, 3}}, "Box", {20, 20, 10, 6, 0xFF0000}, false, 17, 17, 16, 12, {3, 3, 3, 3}},
      // The shadow's eight directions: only the axes it points along grow.
      {{{FILLCOLOR}, {SHADOW, 0, 4, 0}}, "Circle", {20, 20, 10, 1}, false, 20, 16, 21, 25, {0, 4, 0, 0}},
      {{{FILLCOLOR}, {SHADOW, 0, 4, 1}}, "Circle", {20, 20, 10, 1}, false, 20, 16, 25, 25, {0, 4, 4, 0}},
      {{{FILLCOLOR}, {SHADOW, 0, 4, 2}}, "Circle", {20, 20, 10, 1}, false, 20, 20, 25, 21, {0, 0, 4, 0}},
      {{{FILLCOLOR}, {SHADOW, 0, 4, 3}}, "Circle", {20, 20, 10, 1}, false, 20, 20, 25, 25, {0, 0, 4, 4}},
      {{{FILLCOLOR}, {SHADOW, 0, 4, 4}}, "Circle", {20, 20, 10, 1}, false, 20, 20, 21, 25, {0, 0, 0, 4}},
      {{{FILLCOLOR}, {SHADOW, 0, 4, 5}}, "Circle", {20, 20, 10, 1}, false, 16, 20, 25, 25, {4, 0, 0, 4}},
      {{{FILLCOLOR}, {SHADOW, 0, 4, 6}}, "Circle", {20, 20, 10, 1}, false, 16, 20, 25, 21, {4, 0, 0, 0}},
      {{{FILLCOLOR}, {SHADOW, 0, 4, 7}}, "Circle", {20, 20, 10, 1}, false, 16, 16, 25, 25, {4, 4, 0, 0}},
      {{{FILLCOLOR}, {SHADOW, 0, 4, 7}}, "Box", {20, 20, 10, 6, 1}, false, 16, 16, 14, 10, {4, 4, 0, 0}},
      // A translucent shadow makes an alpha channel.
      {{{FILLCOLOR}, {SHADOW, 0x80000000, 2, 3}}, "Box", {20, 20, 10, 6, 1}, true, 20, 20, 12, 8, {0, 0, 2, 2}},
      // Three collinear vertices edge out to their box grown by the edge.
      {{{FILLCOLOR}, {EDGE, 0xFF, 5}},
       "Polygon",
       {30, 30, Arg::list({0, 0, 5, 5, 10, 10}), 3, 1},
       false,
       25,
       25,
       21,
       21,
       {5, 5, 5, 5}},
  };
  for (const Layout& c : cases) {
    ASSERT_EQ(p.call("SetFormStyle", {NORMAL}).code, 0);
    for (size_t k = 0; k < c.style.size(); ++k)
      ASSERT_EQ(p.call(k == 0 ? "SetFillStyle" : "SetFormStyle", c.style[k]).code, 0);
    ASSERT_EQ(p.call(c.shape, c.args).code, 0) << c.shape;
    vxLayer* l = top();
    ASSERT_NE(l, nullptr);
    const vxLayerParams* r = l->content;
    std::string what = std::string(c.shape) + " " + vxtest::result_text({0, c.args});
    EXPECT_EQ(r->alpha != nullptr, c.alpha) << what;
    EXPECT_EQ(r->mask != nullptr, !c.alpha) << what;
    EXPECT_EQ(std::vector<int>({r->x, r->y, r->width, r->height}), std::vector<int>({c.x, c.y, c.w, c.h})) << what;
    EXPECT_EQ(std::vector<int>({r->marginX, r->marginY, r->marginWidth, r->marginHeight}),
              std::vector<int>(c.margins, c.margins + 4))
        << what;
  }
  // The collinear polygon's edge fills its whole grown box.
  const vxLayerParams* r = top()->content;
  EXPECT_EQ(shown(r, 0, 0), 255);
  EXPECT_EQ(shown(r, 20, 0), 255);
  EXPECT_EQ(shown(r, 0, 20), 255);
}

TEST_F(Shapes, AntiAliasedShapesByTheirProperties) {
  open(1, 500, 500);
  call("SetFillStyle", {FILLCOLOR});
  call("SetFormStyle", {ANTIALIAS});
  call("Circle", {50, 50, 200, 0xFFFFFF});
  const vxLayerParams* r = top()->content;
  ASSERT_NE(r->alpha, nullptr);
  ASSERT_EQ(r->width, 406);
  // The filled area is within 1% of the outline polygon's.
  vxShape s{};
  s.type = CIRCLE;
  s.width = s.height = 401;
  init_transform(&s.transform);
  vxDPoint pts[VX_DRAW_POINTS];
  int n = build_shape_outline(&s, 401, 401, pts, VX_DRAW_POINTS);
  double area = 0;
  for (int k = 0; k + 1 < n; ++k) area += pts[k].x * pts[k + 1].y - pts[k + 1].x * pts[k].y;
  area = std::fabs(area) / 2;
  // Points are whole pixels toward the top left, so the outline mirrors
  // about 199.5 (201.5 in the picture, 2 in) in both directions.
  double sum = 0, mirrored_x = 0, mirrored_y = 0;
  for (int y = 0; y < r->height; ++y)
    for (int x = 0; x < r->width; ++x) {
      int a = shown(r, x, y);
      sum += a / 255.0;
      if (x <= 403 && 403 - x < r->width) mirrored_x += std::abs(a - shown(r, 403 - x, y)) / 255.0;
      if (y <= 403 && 403 - y < r->height) mirrored_y += std::abs(a - shown(r, x, 403 - y)) / 255.0;
    }
  EXPECT_NEAR(sum, area, area * 0.01);
  EXPECT_NEAR(sum, M_PI * 200 * 200, M_PI * 200 * 200 * 0.01);
  EXPECT_LT(mirrored_x, sum * 0.005);
  EXPECT_LT(mirrored_y, sum * 0.005);
  EXPECT_EQ(shown(r, 0, 0), 0);
  EXPECT_EQ(shown(r, 202, 202), 255);

  // An invisible colour cuts the shape out of its edge: a ring stays, and
  // the shadow shows only beside it.
  call("SetFormStyle", {EDGE, 0x00FF00, 4});
  call("SetFormStyle", {SHADOW, 0x0000FF, 6, SHDWSOUTHEAST});
  call("Circle", {100, 100, 20, 0xFF000000});
  r = top()->content;
  // Picture: edge circle of 49 at (0, 0) + 6 shadow + 5, shape at 4 + 2.
  ASSERT_EQ(std::vector<int>({r->width, r->height}), std::vector<int>({60, 60}));
  EXPECT_EQ(shown(r, 26, 26), 0);   // the shape's centre
  EXPECT_EQ(shown(r, 26, 4), 255);  // on the ring, above the centre
  EXPECT_EQ(px(r->bitmap, 26, 4), 0x00FF00u);
  EXPECT_EQ(shown(r, 47, 47), 255);  // only the shadow reaches here
  EXPECT_EQ(px(r->bitmap, 47, 47), 0x0000FFu);
}

TEST_F(Shapes, TexturesFollowTheMatrixScaleAndSurviveAQuarterTurn) {
  open(1);
  stripes(1, 8, 8, 0xFF0000, 0x0000FF);
  call("SetFillStyle", {FILLTEXTURE, 1});
  // Unscaled: the stripes one pixel wide from the shape's corner.
  call("Circle", {10, 10, 10, 0});
  const vxLayerParams* r = top()->content;
  EXPECT_EQ(px(r->bitmap, 10, 10), 0xFF0000u);
  EXPECT_EQ(px(r->bitmap, 11, 10), 0x0000FFu);
  // A quarter turn keeps the texture (the scale is the columns' length, not
  // the diagonal, which is 0 there); twice the size doubles the stripes.
  for (int rotate : {90, 270}) {
    call("Box", {40, 10, 30, 20, 0, Arg::table({{"rotate", rotate}})});
    r = top()->display;
    ASSERT_NE(r->bitmap, nullptr);
    int red = 0, blue = 0;
    for (int y = 0; y < r->height; ++y)
      for (int x = 0; x < r->width; ++x)
        if (shown(r, x, y)) {
          red += px(r->bitmap, x, y) == 0xFF0000u;
          blue += px(r->bitmap, x, y) == 0x0000FFu;
        }
    EXPECT_GT(red, 200) << rotate;
    EXPECT_GT(blue, 200) << rotate;
  }
  call("Ellipse", {40, 60, 10, 10, 0, Arg::table({{"scalex", 2}, {"scaley", 2}})});
  r = top()->display;
  int runs = 0;
  for (int x = 1; x < r->width; ++x)
    if (shown(r, x, r->height / 2) && shown(r, x - 1, r->height / 2))
      runs += px(r->bitmap, x, r->height / 2) != px(r->bitmap, x - 1, r->height / 2);
  EXPECT_GT(runs, 5);
  EXPECT_LT(runs, r->width / 2 + 2);  // stripes two pixels wide
}

TEST_F(Shapes, ShadowsAndOutlinesScaleWithTheMatrixButEdgesDoNot) {
  open(1);
  call("SetFillStyle", {FILLCOLOR});
  call("SetFormStyle", {EDGE, 0xFF, 3});
  call("SetFormStyle", {SHADOW, 0, 4, SHDWEAST});
  call("Circle", {10, 10, 10, 0xFF0000, Arg::table({{"scalex", 2}, {"scaley", 2}})});
  vxLayer* l = top();
  // With layers on a shape under a transform is made without images; the
  // layer engine renders it through the re-render entry.
  EXPECT_EQ(l->content->bitmap, nullptr);
  const vxLayerParams* r = l->display;
  ASSERT_NE(r->bitmap, nullptr);
  // The edge's circle of 27 scaled to about 53, the shadow 8 (not 4).
  EXPECT_GE(r->width, 52 + 8);
  EXPECT_LE(r->width, 54 + 8);
  EXPECT_EQ(r->width - r->height, 8);
  // A thick outline scales too.
  call("SetFormStyle", {NORMAL});
  call("SetFillStyle", {FILLNONE, 3});
  call("Box", {10, 60, 20, 10, 0xFF, Arg::table({{"scalex", 2}, {"scaley", 2}})});
  r = top()->display;
  EXPECT_EQ(std::vector<int>({r->width, r->height}), std::vector<int>({39 + 6, 19 + 6}));
}

// Plays a scene on a w x h display with layers off and again with layers on,
// and checks that the layered display shows the pixels the direct drawing
// put there; `layers`, when not negative, is how many layers the scene leaves.
void expect_layers_show_the_direct_picture(int w, int h, const std::function<void(vxtest::Player&)>& scene,
                                           int layers = -1) {
  auto open_on = [w, h](vxtest::Player& pl, int with_layers) {
    ASSERT_EQ(pl.call("CreateDisplay",
                      {1, Arg::table({{"width", w}, {"height", h}, {"color", 0x102030}, {"layers", with_layers}})})
                  .code,
              0);
    ASSERT_EQ(pl.call("OpenDisplay", {1}).code, 0);
  };
  std::vector<uint32_t> off;
  {
    vxtest::Player direct;
    open_on(direct, 0);
    scene(direct);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) off.push_back(px(current_display->pictureBuffer, x, y));
  }
  vxtest::Player layered;
  open_on(layered, 1);
  scene(layered);
  if (layers >= 0) {
    EXPECT_EQ(count_layers(current_bgpic), layers);
  }
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px(current_display->backBuffer, x, y) != off[size_t(y) * w + x] && wrong++ < 5)
        ADD_FAILURE() << x << "," << y << ": " << std::hex << px(current_display->backBuffer, x, y)
                      << " != " << off[size_t(y) * w + x];
  EXPECT_EQ(wrong, 0);
}

// The same scene drawn with layers off and with layers on shows the same
// picture: every shape's layer lies where the direct drawing put it, also
// those that the layer engine renders under their transforms.
TEST(ShapeLayers, LayersOffAndOnShowTheSamePicture) {
  auto scene = [&](vxtest::Player& pl) {
    auto c = [&](const char* f, std::vector<Arg> a) { ASSERT_EQ(pl.call(f, a).code, 0) << f; };
    c("Box", {5, 5, 30, 20, 0xFF0000});
    c("Box", {-5, 30, 30, 20, 0xFFFF00});
    c("SetFillStyle", {FILLCOLOR});
    c("Box", {40, 5, 30, 20, 0x00FF00, 40});
    c("Box", {140, 100, 30, 30, 0x00FF00});
    c("Circle", {80, 5, 12, 0xFFFF00});
    c("Ellipse", {110, 5, 20, 10, 0xFF00FF, 30});
    c("Arc", {5, 60, 15, 12, 30, 300, 0x00FFFF, 0});
    c("SetFormStyle", {EDGE, 0x0093DD, 2});
    c("SetFormStyle", {SHADOW, 0x404040, 3, SHDWSOUTHWEST});
    c("Polygon", {50, 50, Arg::list({0, 0, 30, 5, 12, 25}), 3, 0xFF8000});
    c("Box", {90, 50, 20, 15, 0x8000FF});
    c("Box", {120, 50, 20, 15, 0x8000FF, Arg::table({{"rotate", 45}, {"anchorx", 0.5}, {"anchory", 0.5}})});
    c("SetFormStyle", {ANTIALIAS});
    c("Circle", {10, 90, 10, 0xFFFFFF, Arg::table({{"scalex", 1.5}})});
    c("SetFormStyle", {NORMAL});
    c("SetFillStyle", {FILLGRADIENT, 2, 0xFF0000, 0x0000FF, 90});
    c("Box", {60, 85, 30, 20, 0});
    c("Polygon", {100, 85, Arg::list({0, 0, 20, 0, 20, 20}), 3, 0, 30});
    c("SetFillStyle", {FILLNONE});
    c("Line", {0, 119, 159, 70, 0xFFFFFF});
    c("Line", {150, 0, 130, 40, 0xFFFFFF, 4});
    c("Line", {130, 60, 150, 60, 0xFFFFFF, Arg::table({{"rotate", 90}, {"anchorx", 0.5}})});
  };
  expect_layers_show_the_direct_picture(160, 120, scene, 16);
}

}  // namespace

namespace {

TEST_F(Shapes, EveryShapeIsALayerOfItsTypeThatRendersAgainThroughItsEntry) {
  open(1);
  call("SetFillStyle", {FILLCOLOR});
  const struct {
    const char* function;
    std::vector<Arg> args;
    int type;
    int w, h;  // the picture
  } shapes[] = {
      {"Box", {10, 10, 30, 10, 0xFF0000, 20}, BOX, 30, 10},
      {"Circle", {50, 10, 6, 0xFF0000}, CIRCLE, 13, 13},
      {"Ellipse", {70, 10, 10, 4, 0xFF0000}, ELLIPSE, 21, 9},
      {"Line", {10, 40, 40, 44, 0xFF0000, 2}, LINE, 33, 7},
      {"Polygon", {50, 40, Arg::list({0, 0, 20, 0, 0, 6}), 3, 0xFF0000}, POLYGON, 21, 7},
      {"Arc", {80, 40, 10, 6, 0, 90, 0xFF0000}, ARC, 21, 13},
  };
  for (const auto& s : shapes) {
    ASSERT_EQ(p.call(s.function, s.args).code, 0) << s.function;
    vxLayer* l = top();
    EXPECT_EQ(l->type, s.type) << s.function;
    EXPECT_EQ(std::vector<int>({l->display->width, l->display->height}), std::vector<int>({s.w, s.h})) << s.function;
    // A quarter turn: the layer engine renders the shape again from its
    // record through the type's entry.
    set_transform(&l->transform, 0, 0, l->content->untransformedWidth, l->content->untransformedHeight, 1, 1, 90);
    ASSERT_EQ(render_layer(p.L, l, 0), 0) << s.function;
    ASSERT_NE(l->display->bitmap, nullptr) << s.function;
    // (A line's thickness follows |m11|, which a quarter turn makes 0: 1.)
    const int grown = s.type == LINE ? 2 : 0;
    EXPECT_NEAR(l->display->width, s.h - grown, 1) << s.function;
    EXPECT_NEAR(l->display->height, s.w - grown, 1) << s.function;
  }
  // The polygon's layer keeps its own vertices (the script's buffer is gone).
  vxLayer* polygon = get_layer_by_index(current_bgpic, 5);
  auto* record = static_cast<vxShapeLayerParams*>(polygon->content);
  ASSERT_EQ(record->vertexCount, 4);
  EXPECT_EQ(std::vector<double>(record->vertices, record->vertices + 8),
            (std::vector<double>{0, 0, 20, 0, 0, 6, 0, 0}));
  // An arc with equal angles renders nothing, without an error.
  EXPECT_EQ(
      redraw_arc_layer(p.L, nullptr, -1, nullptr, get_draw_style(), 5, 5, 10, 10, 45, 45, 0, 1, nullptr, nullptr, 0),
      0);
  EXPECT_EQ(count_layers(current_bgpic), 6);
  // A one-pixel line has no margin, anti-aliased or not.
  call("SetFormStyle", {ANTIALIAS});
  call("Line", {10, 100, 50, 100, 0xFFFFFF});
  EXPECT_EQ(std::vector<int>({top()->content->x, top()->content->y, top()->content->width, top()->content->height}),
            std::vector<int>({10, 100, 41, 1}));
}

TEST_F(Shapes, MemoryThatRunsOutDrawsNothingAndSaysSo) {
  open(0);
  call("SetFillStyle", {FILLCOLOR});
  call("SetFormStyle", {SHADOW});  // drawn through a picture
  for (const char* f : {"Circle", "Box"}) {
    for (long n : {0L, 1L, 2L}) {
      mem_fail_after(n);
      vxErrorCode rc = f == std::string("Circle") ? p.call(f, {20, 20, 10, 0xFFFFFF}).code
                                                  : p.call(f, {20, 20, 10, 10, 0xFFFFFF, 30}).code;
      mem_fail_after(-1);
      EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << f << " " << n;
    }
  }
  int drawn = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) drawn += px(d->pictureBuffer, x, y) != 0x102030u;
  EXPECT_EQ(drawn, 0);
}

}  // namespace

namespace {

TEST_F(Shapes, ATurnedShapeKeepsItsEdgeAllRoundWhereverItsAnchor) {
  // The edge ring is as wide on the left as on the right and above as below
  // the shape, turned about its top-left corner or about its middle.
  open(1);
  call("SetFillStyle", {FILLCOLOR});
  call("SetFormStyle", {EDGE, 0x00FF00, 3});
  for (double anchor : {0.0, 0.5, 1.0}) {
    call("Ellipse", {40, 40, 12, 8, 0xFF0000, Arg::table({{"rotate", 90}, {"anchorx", anchor}, {"anchory", anchor}})});
    const vxLayerParams* r = top()->display;
    ASSERT_NE(r->bitmap, nullptr);
    // The shape's box and the ring around it on the middle row and column.
    int x0 = r->width, x1 = -1, y0 = r->height, y1 = -1;
    for (int y = 0; y < r->height; ++y)
      for (int x = 0; x < r->width; ++x)
        if (shown(r, x, y) && px(r->bitmap, x, y) == 0xFF0000u) {
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    ASSERT_LE(x0, x1) << anchor;
    int cy = (y0 + y1) / 2, cx = (x0 + x1) / 2;
    auto ring = [&](int x, int y, int dx, int dy) {
      int n = 0;
      for (x += dx, y += dy; x >= 0 && y >= 0 && x < r->width && y < r->height && shown(r, x, y); x += dx, y += dy)
        n += px(r->bitmap, x, y) == 0x00FF00u;
      return n;
    };
    EXPECT_NEAR(ring(x0, cy, -1, 0), ring(x1, cy, 1, 0), 1) << anchor;
    EXPECT_NEAR(ring(cx, y0, 0, -1), ring(cx, y1, 0, 1), 1) << anchor;
    EXPECT_GE(ring(x0, cy, -1, 0), 2) << anchor;
  }
}

}  // namespace

namespace {

TEST_F(Shapes, BoxArgumentsSixAndSeven) {
  // Six: a round level or an option table; seven: the round level and a
  // plain rotation (an option table there is not read).
  open(1);
  call("SetFillStyle", {FILLCOLOR});
  call("Box", {10, 10, 30, 20, 0xFF, 20, 90});
  EXPECT_EQ(static_cast<vxShapeLayerParams*>(top()->content)->roundLevel, 20);
  EXPECT_EQ(top()->transform.rotation, 90);
  EXPECT_EQ(std::vector<int>({top()->display->width, top()->display->height}), std::vector<int>({20, 30}));
  call("Box", {10, 10, 30, 20, 0xFF, 20, Arg::table({{"rotate", 90}})});
  EXPECT_TRUE(transform_is_identity(&top()->transform));
  call("Box", {10, 10, 30, 20, 0xFF, Arg::table({{"roundlevel", 35}, {"rotate", 45}})});
  EXPECT_EQ(static_cast<vxShapeLayerParams*>(top()->content)->roundLevel, 35);
  EXPECT_EQ(top()->transform.rotation, 45);
}

}  // namespace

namespace {

TEST(CanvasLines, AStraightThickLineIsTheCanvasLineWhateverItsLength) {
  // Drawn short and stretched, a horizontal or vertical line must keep every
  // coverage value the canvas gives the whole line: both caps, the straight
  // middle, each thickness, with and without anti-aliasing, both ways, with
  // room about it and in a line's own picture (where the canvas cuts caps).
  struct Case {
    int thickness, length;
  };
  const Case cases[] = {{2, 21},  {2, 22},  {3, 23},  {4, 40},  {5, 27},   {5, 1000}, {7, 31},
                        {8, 200}, {13, 43}, {13, 44}, {32, 81}, {63, 143}, {64, 145}, {64, 700}};
  // (Lines of one thickness follow each other: a line's picture may take
  // the short line kept from the one before.)
  for (int antialias = 0; antialias < 2; ++antialias)
    for (int picture = 0; picture < 2; ++picture)
      for (int way = 0; way < 4; ++way)
        for (const Case& c : cases) {
          const bool across = way < 2;
          const int t = c.thickness;
          const int before = picture ? t / 2 + (antialias ? 2 : 0) : t / 2 + 8;
          const int after = picture ? t - t / 2 + (antialias ? 3 : 0) : t / 2 + 8;
          const int w = (across ? c.length + 1 : 1) + before + after;
          const int h = (across ? 1 : c.length + 1) + before + after;
          int x1 = before, y1 = before, x2 = across ? before + c.length : before;
          int y2 = across ? before : before + c.length;
          if (way % 2) std::swap(x1, x2), std::swap(y1, y2);
          vxCoverageImage *whole = nullptr, *stretched = nullptr;
          uint8_t *a = nullptr, *b = nullptr;
          int step = 0;
          coverage_image_create(w, h, &whole, &a, &step);
          coverage_image_create(w, h, &stretched, &b, &step);
          ASSERT_TRUE(whole && stretched);
          coverage_draw_line(whole, x1, y1, x2, y2, antialias, t);
          draw_canvas_line(stretched, b, step, w, h, x1, y1, x2, y2, antialias, t);
          int wrong = 0, covered = 0;
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              covered += a[y * step + x] != 0;
              wrong += a[y * step + x] != b[y * step + x];
            }
          EXPECT_EQ(wrong, 0) << "thickness " << t << " length " << c.length << " anti-aliased " << antialias
                              << " picture " << picture << " way " << way;
          EXPECT_GT(covered, c.length * t);
          coverage_image_release(whole);
          coverage_image_release(stretched);
        }
}

}  // namespace

namespace {

// Opaque shapes that go straight onto a display with layers off show the
// pixels their pictures show as layers: thick horizontal and vertical lines
// of every kind (both ways, anti-aliased or not, long and short, cut by
// each side of the display, over stripes that anti-aliasing blends with)
// and filled polygons without anti-aliasing, whole and cut.
constexpr int kW = 400, kH = 300;

TEST(ShapeLayers, StraightLinesAndPlainPolygonsOnTheOutputAreTheirPictures) {
  auto scene = [&](vxtest::Player& pl) {
    auto c = [&](const char* f, std::vector<Arg> a) { ASSERT_EQ(pl.call(f, a).code, 0) << f; };
    for (int x = 0; x < kW; x += 14) c("Box", {x, 0, 7, kH, 0x30A0F0});
    for (int y = 0; y < kH; y += 10) c("Box", {0, y, kW, 4, 0xC04010});
    c("SetFillStyle", {FILLCOLOR});
    int k = 0;
    for (int antialias = 0; antialias < 2; ++antialias) {
      c("SetFormStyle", {antialias ? ANTIALIAS : NORMAL});
      for (int t : {2, 3, 5, 8, 17, 64})
        for (int length : {t + 10, 2 * t + 17, 300}) {
          const uint32_t colour = 0x204080u + 0x1F0B05u * unsigned(k % 7);
          const int at = (k * 37) % 280;
          // Across and down, each way, and one of each cut by a side.
          c("Line", {10, at + 5, 10 + length, at + 5, colour, t});
          c("Line", {at + 50, 290 - length, at + 50, 290, colour, t});
          c("Line", {kW - 20, (at + 100) % kH, kW - 20 - length, (at + 100) % kH, colour, t});
          c("Line", {(at * 3) % kW, 20, (at * 3) % kW, 20 + length, colour, t});
          c("Line", {-40, (k * 13) % kH, length - 40, (k * 13) % kH, colour, t});
          c("Line", {kW - length / 2, kH - 1 - k % 3, kW + length / 2, kH - 1 - k % 3, colour, t});
          c("Line", {(k * 29) % kW, -length / 2, (k * 29) % kW, length / 2, colour, t});
          ++k;
        }
    }
    c("SetFormStyle", {NORMAL});
    const Arg star = Arg::list({0, 0, 60, 20, 120, 0, 90, 50, 140, 110, 70, 80, 0, 120, 40, 60});
    c("Polygon", {30, 40, star, 8, 0x00FF80});
    c("Polygon", {-50, 200, star, 8, 0xFF0080});
    c("Polygon", {320, 250, star, 8, 0x8000FF});
  };
  expect_layers_show_the_direct_picture(kW, kH, scene);
}

}  // namespace
