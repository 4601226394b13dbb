// The layers library through the script machine: the guard of every layer
// command, layer arguments as numbers, names and groups, the style table by
// the kind of its keys, style tables fed back unchanged, and the commands
// that reorder, insert, show, hide, remove, free, name, undo and list
// layers; refreshes counted by the rectangles the window receives.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_commands.h"
#include "display/layer_engine.h"
#include "display/object_attributes.h"
#include "display/position.h"
#include "layer_fixture.h"
#include "objects/bgpic.h"
#include "objects/draw.h"
#include "objects/sprite.h"

namespace {

using namespace layertest;
using vxtest::WindowRect;

struct LayersLib : LayerDisplay {
  void SetUp() override { open(); }
  vxLayer* layer(int n) { return get_layer_by_index(d->bgpic, n); }
  int count() { return count_layers(d->bgpic); }
  // The source ids of the layers, bottom first.
  std::vector<int> order() {
    std::vector<int> ids;
    for (vxLayer* l = first_layer(&d->bgpic->layers); l; l = next_layer(l)) ids.push_back(l->source.id);
    return ids;
  }
  std::vector<int> rect(int n) {
    const vxLayerParams* r = layer(n)->display;
    return {r->x, r->y, r->width, r->height};
  }
  // The whole picture as the back buffer holds it.
  std::vector<uint32_t> picture() {
    std::vector<uint32_t> out;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) out.push_back(px(d->backBuffer, x, y));
    return out;
  }
  vxtest::CallResult call(const char* fn, const std::vector<Arg>& args = {}) { return p.call(fn, args); }
};

// --- the guard -----------------------------------------------------------------

TEST_F(LayersLib, EveryLayerCommandRefusesOutputElsewhereAndLayersOff) {
  ASSERT_EQ(call("DisplayBrush", {1, 0, 0}).code, 0);
  ASSERT_EQ(call("AddMove", {1, BRUSH, 1, 0, 0}).code, 0);
  const Arg style = Arg::table({{"x", 1}});
  struct Fn {
    const char* name;
    std::vector<Arg> args;
  } fns[] = {
      {"Undo", {BOX}},
      {"SwapLayers", {1, 1}},
      {"InsertLayer", {0, BRUSH, 1, 0, 0}},
      {"ShowLayer", {1}},
      {"HideLayer", {1}},
      {"RemoveLayer", {1}},
      {"SetLayerTransparency", {1, 10}},
      {"SetLayerLight", {1, 0xFF, 10}},
      {"SetLayerTint", {1, 0xFF, 10}},
      {"DoMove", {1}},
      {"FreeLayers", {}},
      {"NextFrame", {1}},
      {"SetLayerName", {1, "a"}},
      {"DumpLayers", {}},
      {"ScaleLayer", {1, 4, 4}},
      {"RotateLayer", {1, 10}},
      {"SetLayerStyle", {1, style}},
      {"GetLayerStyle", {1}},
      {"TransformLayer", {1, 1, 0, 0, 1}},
      {"SetLayerAnchor", {1, 0, 0}},
  };
  struct Mode {
    const char* select;
    std::vector<Arg> args;
    vxErrorCode code;
    bool as_anim;
  } modes[] = {
      {"SelectBrush", {2}, ERR_SELECTBRUSH_ACTIVE, false},
      {"SelectBrush", {2}, ERR_SELECTANIM_ACTIVE, true},
      {"SelectMask", {2}, ERR_SELECTMASK_ACTIVE, false},
      {"SelectAlphaChannel", {3}, ERR_SELECTALPHACHANNEL_ACTIVE, false},
      {"DisableLayers", {}, ERR_LAYERS_REQUIRED, false},
  };
  for (const Mode& m : modes) {
    ASSERT_EQ(call(m.select, m.args).code, 0) << m.select;
    // An anim selected as output: its selection record says so.
    if (m.as_anim) current_bgpic->selType = ANIM;
    // DoMove asks for layers before it looks at the output; a selection
    // switches the display's layers off meanwhile.
    for (const Fn& f : fns)
      EXPECT_EQ(call(f.name, f.args).code, std::string(f.name) == "DoMove" ? ERR_LAYERS_REQUIRED : m.code)
          << m.select << " " << f.name;
    if (m.as_anim) current_bgpic->selType = BRUSH;
    if (m.code == ERR_LAYERS_REQUIRED) {
      EXPECT_EQ(call("Collision", {LAYER, 1, 1}).code, ERR_LAYERS_REQUIRED);
      EXPECT_EQ(call("GetAttribute", {LAYER, 1, ATTRWIDTH}).code, ERR_LAYERS_REQUIRED);
      ASSERT_EQ(call("EnableLayers").code, 0);
    } else {
      ASSERT_EQ(call("EndSelect").code, 0);
    }
  }
  EXPECT_EQ(count(), 1);
}

TEST_F(LayersLib, SwitchingLayersOnAndOffIsRefusedWhileSomethingNeedsTheMode) {
  // Off-screen output.
  ASSERT_EQ(call("SelectBrush", {2}).code, 0);
  EXPECT_EQ(call("EnableLayers").code, ERR_LAYERS_SWITCH_OFFSCREEN);
  EXPECT_EQ(call("DisableLayers").code, ERR_LAYERS_SWITCH_OFFSCREEN);
  ASSERT_EQ(call("EndSelect").code, 0);
  // A shown sprite, double buffering and a bound async draw object.
  vxSpriteInstance sprite{};
  d->bgpic->sprites = &sprite;
  EXPECT_EQ(call("EnableLayers").code, ERR_SPRITES_SHOWN);
  d->bgpic->sprites = nullptr;
  d->doubleBuffer = 1;
  EXPECT_EQ(call("EnableLayers").code, ERR_DOUBLE_BUFFER_ACTIVE);
  d->doubleBuffer = 0;
  vxAsyncDraw* a = nullptr;
  ASSERT_EQ(add_async_draw(
                ADF_FX, [](void*, int32_t*) { return vxErrorCode(0); }, nullptr, nullptr, [](void*, int) {}, nullptr,
                nullptr, &a),
            0);
  EXPECT_EQ(call("EnableLayers").code, ERR_LAYER_MODE_WITH_ASYNC_DRAW);
  EXPECT_EQ(call("DisableLayers").code, ERR_LAYER_MODE_WITH_ASYNC_DRAW);
  cancel_async_draw(a);
  // The layer list stays with the picture while layers are off.
  ASSERT_EQ(call("DisplayBrush", {1, 0, 0}).code, 0);
  ASSERT_EQ(call("DisableLayers").code, 0);
  EXPECT_FALSE(d->layersOn);
  EXPECT_EQ(count(), 1);
  ASSERT_EQ(call("EnableLayers").code, 0);
  EXPECT_EQ(call("GetAttribute", {LAYER, 1, ATTRWIDTH})[0].number, kB);
  // The layer-scaling engine needs layers.
  d->scaleLayer = 1;
  EXPECT_EQ(call("DisableLayers").code, ERR_LAYERS_NEEDED_FOR_SCALING);
  d->scaleLayer = 0;
}

// --- layer arguments -------------------------------------------------------------

TEST_F(LayersLib, LayersByNumberNameAndGroup) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(call("DisplayBrush", {1, i * 10, 0}).code, 0);
  ASSERT_EQ(call("SetLayerName", {2, "Sky"}).code, 0);
  // No operation of the player sets a group; scripts find what the record has.
  std::strcpy(layer(3)->group, "Trees");
  std::strcpy(layer(4)->group, "trees");
  struct Case {
    Arg layer;
    std::vector<int> hidden;  // after HideLayer, bottom first
    vxErrorCode code;
  } cases[] = {
      {1, {1, 0, 0, 0}, 0},
      {2.9, {0, 1, 0, 0}, 0},
      {"SKY", {0, 1, 0, 0}, 0},
      {"trees", {0, 0, 1, 1}, 0},
      {"Clouds", {}, ERR_LAYER_NOT_FOUND},
      {9, {}, ERR_LAYER_OUT_OF_RANGE},
      {0, {}, ERR_LAYER_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    for (int i = 1; i <= 4; ++i) layer(i)->hidden = 0;
    EXPECT_EQ(call("HideLayer", {c.layer}).code, c.code) << vxtest::result_text({0, {c.layer}});
    if (c.code) continue;
    std::vector<int> hidden;
    for (int i = 1; i <= 4; ++i) hidden.push_back(layer(i)->hidden);
    EXPECT_EQ(hidden, c.hidden) << vxtest::result_text({0, {c.layer}});
  }
  // A layer argument of another kind is raised.
  EXPECT_EQ(call("HideLayer", {Arg::table({})}).code, ERR_STRING_OR_NUMBER_EXPECTED);
  EXPECT_EQ(call("SwapLayers", {1, Arg::table({})}).code, ERR_STRING_OR_NUMBER_EXPECTED);
  // SetLayerStyle and RemoveLayer skip what selects nothing.
  EXPECT_EQ(call("SetLayerStyle", {"Clouds", Arg::table({{"x", 5}}), 9, Arg::table({{"x", 5}})}).code, 0);
  EXPECT_EQ(call("RemoveLayer", {"Clouds"}).code, 0);
  EXPECT_EQ(count(), 4);
  // A group takes a style and goes as a whole.
  ASSERT_EQ(call("SetLayerStyle", {"TREES", Arg::table({{"transparency", 40}})}).code, 0);
  EXPECT_EQ(std::vector<int>({layer(3)->transparency, layer(4)->transparency}), std::vector<int>({40, 40}));
  ASSERT_EQ(call("RemoveLayer", {"Trees"}).code, 0);
  EXPECT_EQ(count(), 2);
}

// --- styles -----------------------------------------------------------------

TEST_F(LayersLib, StyleKeysByTheirKind) {
  ASSERT_EQ(call("DisplayBrush", {1, 10, 10, Arg::table({{"name", "Sun"}})}).code, 0);
  struct Case {
    const char* what;
    Arg style;
    bool made_again;
    std::vector<int> rect;              // the layer's rectangle afterwards
    std::vector<WindowRect> refreshed;  // what the window received
  } cases[] = {
      // The look alone: only its rectangle is drawn again.
      {"visual", Arg::table({{"transparency", 128}}), false, {10, 10, 8, 8}, {{10, 10, 8, 8}}},
      {"visual", Arg::table({{"tint", "50%"}, {"tintcolor", 0xFF0000}}), false, {10, 10, 8, 8}, {{10, 10, 8, 8}}},
      // A position moves it; old and new rectangles are shown (merged).
      {"position", Arg::table({{"x", 14}}), false, {14, 10, 8, 8}, {{10, 10, 12, 8}}},
      {"position", Arg::table({{"x", 40}, {"y", POS_BOTTOM}}), false, {40, 40, 8, 8}, {{14, 10, 8, 8}, {40, 40, 8, 8}}},
      // A transform renders it again.
      {"transform", Arg::table({{"width", "50%"}, {"height", "25%"}}), false, {40, 40, 4, 2}, {{40, 40, 8, 8}}},
      {"transform", Arg::table({{"scalex", 1}, {"scaley", 1}}), false, {40, 40, 8, 8}, {{40, 40, 8, 8}}},
      // What it shows makes it again in its place, with its name and look.
      {"content", Arg::table({{"id", 2}}), true, {40, 40, 8, 8}, {{40, 40, 8, 8}}},
      {"content", Arg::table({}), true, {40, 40, 8, 8}, {{40, 40, 8, 8}}},
  };
  for (const Case& c : cases) {
    vxLayer* before = layer(1);
    vxtest::take_window_rects(d);
    ASSERT_EQ(call("SetLayerStyle", {"sun", c.style}).code, 0) << c.what;
    EXPECT_EQ(layer(1) != before, c.made_again) << c.what;
    EXPECT_EQ(rect(1), c.rect) << c.what;
    EXPECT_EQ(vxtest::take_window_rects(d), c.refreshed) << c.what;
    EXPECT_STREQ(layer(1)->name, "Sun") << c.what;
  }
  EXPECT_EQ(layer(1)->source.id, 2);
  EXPECT_EQ(std::vector<int>({layer(1)->transparency, layer(1)->tintLevel, layer(1)->tintColour}),
            std::vector<int>({128, 127, 0xFF0000}));
  expect_redraw({{&masked, 40, 40, 0, 0, kB, kB, 127, 0xFF0000, 128}});
  // Several pairs in one call are shown once, merged.
  ASSERT_EQ(call("DisplayBrush", {1, 44, 40}).code, 0);
  vxtest::take_window_rects(d);
  ASSERT_EQ(call("SetLayerStyle", {1, Arg::table({{"transparency", 0}}), 2, Arg::table({{"hidden", 1}})}).code, 0);
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{40, 40, 12, 8}}));
  expect_redraw({{&masked, 40, 40, 0, 0, kB, kB, 127, 0xFF0000}});
}

TEST_F(LayersLib, StyleEdgeCases) {
  ASSERT_EQ(call("DisplayBrush", {1, 10, 10, Arg::table({{"rotate", 10}})}).code, 0);
  ASSERT_EQ(call("Print", {"Hello"}).code, 0);
  const Arg print = 2;
  struct Case {
    Arg layer;
    Arg style;
    vxErrorCode code;
  } refusals[] = {
      {1, Arg::table({{"transform", Arg::list({0, 1, -1, 0})}}), ERR_WRONG_USAGE},
      {1, Arg::table({{"type", CIRCLE}}), ERR_NOT_ENOUGH_ARGUMENTS},
      {1, Arg::table({{"type", ANIM}}), ERR_NOT_ENOUGH_ARGUMENTS},
      {1, Arg::table({{"type", ANIM}, {"id", 1}}), ERR_ANIM_NOT_FOUND},
      {1, Arg::table({{"type", 99}}), ERR_WRONG_USAGE},
      {1, Arg::table({{"anchorx", 1.5}}), ERR_WRONG_USAGE},
      {1, Arg::table({{"scalex", 0}}), ERR_SIZE_NOT_POSITIVE},
      {1, Arg::table({{"width", -3}}), ERR_SIZE_NOT_POSITIVE},
      {1, Arg::table({{"clipregion", 7}}), ERR_CLIP_REGION_NOT_FOUND},
      {print, Arg::table({{"x", 10}, {"cursorx", 5}}), ERR_WRONG_USAGE},
      {print, Arg::table({{"anchorx", 0.5}, {"cursory", 3}}), ERR_WRONG_USAGE},
      {print, Arg::table({{"cursorx", POS_CENTER}}), ERR_COORDINATE_CONSTANT_NOT_ALLOWED},
      {print, Arg::table({{"leftmargin", -1}}), ERR_WRONG_USAGE},
      {print, Arg::table({{"tabs", Arg::list(std::vector<Arg>(32, 5))}}), ERR_INTERNAL_LIMIT},
      {print, Arg::table({{"tabs", Arg::list({1, "x"})}}), ERR_NUMBER_EXPECTED_IN_FIELD},
      {print, Arg::table({{"type", TEXTOUT}}), ERR_NOT_ENOUGH_ARGUMENTS},
      {1, 5, ERR_TABLE_EXPECTED},
  };
  for (const Case& c : refusals)
    EXPECT_EQ(call("SetLayerStyle", {c.layer, c.style}).code, c.code) << vxtest::result_text({0, {c.style}});
  // 370 differs from the stored 10: rendered again, and kept as 10.
  vxLayerParams* turned = layer(1)->transformed;
  ASSERT_EQ(call("RotateLayer", {1, 370}).code, 0);
  EXPECT_NE(layer(1)->transformed, turned);
  EXPECT_EQ(layer(1)->transform.rotation, 10);
  // A brush layer made a box: the draw style and the old untransformed size.
  ASSERT_EQ(call("SetFillStyle", {FILLCOLOR}).code, 0);
  ASSERT_EQ(call("SetLayerStyle", {1, Arg::table({{"type", BOX}, {"color", 0x123456}})}).code, 0);
  EXPECT_EQ(layer(1)->type, BOX);
  EXPECT_EQ(std::vector<int>({layer(1)->content->untransformedWidth, layer(1)->content->untransformedHeight}),
            std::vector<int>({kB, kB}));
  EXPECT_EQ(static_cast<vxShapeLayerParams*>(layer(1)->content)->style.fillStyle, FILLCOLOR);
  EXPECT_EQ(layer(1)->transform.rotation, 10);
  // Tabs are sorted; a cursor outside the margins goes to the left margin.
  ASSERT_EQ(call("SetLayerStyle", {print, Arg::table({{"tabs", Arg::list({30, 10, 20})}, {"cursorx", -5}})}).code, 0);
  auto* text = static_cast<vxTextLayerParams*>(layer(2)->content);
  EXPECT_EQ(std::vector<int>(text->tabs, text->tabs + text->tabCount), std::vector<int>({10, 20, 30}));
  EXPECT_EQ(text->cursorX, text->leftMargin);
  // A long name survives being made again.
  std::string name(200, 'n');
  layer(2)->name = static_cast<char*>(mem_alloc(name.size() + 1, 0));
  std::memcpy(layer(2)->name, name.c_str(), name.size() + 1);
  ASSERT_EQ(call("SetLayerStyle", {print, Arg::table({{"text", "Bye"}})}).code, 0);
  EXPECT_EQ(std::string(layer(2)->name), name);
  EXPECT_STREQ(static_cast<vxTextLayerParams*>(layer(2)->content)->text, "Bye");
}

TEST_F(LayersLib, AStyleReadAndWrittenBackLeavesEveryKindOfLayer) {
  ASSERT_EQ(call("CreateTextObject", {1, "Obj"}).code, 0);
  // A 2-frame anim of 6 x 4 in two colours.
  ASSERT_EQ(call("CreateBrush", {90, 12, 4, 0x30C060}).code, 0);
  vxBrush* sheet = nullptr;
  ASSERT_EQ(find_brush({90, nullptr}, &sheet, 0), 0);
  bitmap_fill_rect(sheet->bitmap, 6, 0, 6, 4, 0xC03060);
  ASSERT_EQ(call("CreateAnim", {1, 90, 6, 4, 2, 2}).code, 0);
  ASSERT_EQ(call("CreateBGPic", {3, kW, kH, 0x405060}).code, 0);
  ASSERT_EQ(call("SetFillStyle", {FILLCOLOR}).code, 0);
  struct Drawing {
    const char* fn;
    std::vector<Arg> args;
    int type;
  } drawings[] = {
      {"DisplayBrush", {1, 1, 1}, BRUSH},
      {"DisplayBrush", {2, 20, 2, Arg::table({{"rotate", 30}, {"anchorx", 0.5}, {"scalex", 1.5}})}, BRUSH},
      {"DisplayBrushPart", {3, 2, 1, 40, 3, 5, 6}, BRUSHPART},
      {"DisplayBGPicPart", {3, 4, 4, 6, 5, 52, 2}, BGPICPART},
      {"TextOut", {2, 14, "Text"}, TEXTOUT},
      {"Print", {"Pr"}, PRINT},
      {"Box", {30, 20, 9, 7, 0xFF00FF}, BOX},
      {"Circle", {44, 20, 4, 0x00FF00}, CIRCLE},
      {"Ellipse", {52, 24, 5, 3, 0x0000FF}, ELLIPSE},
      {"Arc", {2, 30, 6, 5, 0, 200, 0xFFFF00}, ARC},
      {"Line", {16, 30, 28, 44, 0xFFFFFF}, LINE},
      {"Polygon", {34, 32, Arg::list({0, 0, 8, 2, 3, 9}), 3, 0x00FFFF}, POLYGON},
      {"DisplayTextObject", {1, 46, 36}, TEXTOBJECT},
      {"DisplayAnimFrame", {1, 56, 42, 2}, ANIM},
  };
  for (const Drawing& dr : drawings) ASSERT_EQ(call(dr.fn, dr.args).code, 0) << dr.fn;
  ASSERT_EQ(count(), int(std::size(drawings)));
  // Every layer shows something of its own.
  for (int n = 1; n <= count(); ++n) {
    const vxLayerParams* r = layer(n)->display;
    int own = 0;
    for (int y = std::max(r->y, 0); y < std::min(r->y + r->height, kH); ++y)
      for (int x = std::max(r->x, 0); x < std::min(r->x + r->width, kW); ++x)
        own += px(d->backBuffer, x, y) != background(x, y);
    EXPECT_GT(own, 3) << drawings[n - 1].fn;
  }
  for (int n = 1; n <= count(); ++n) {
    const Drawing& dr = drawings[n - 1];
    ASSERT_EQ(layer(n)->type, dr.type) << dr.fn;
    std::vector<uint32_t> before = picture();
    vxtest::CallResult style = call("GetLayerStyle", {n});
    ASSERT_EQ(style.code, 0) << dr.fn;
    vxLayer* old = layer(n);
    ASSERT_EQ(call("SetLayerStyle", {n, style[0]}).code, 0) << dr.fn;
    EXPECT_NE(layer(n), old) << dr.fn << ": made again";
    EXPECT_EQ(picture(), before) << dr.fn;
    EXPECT_EQ(vxtest::result_text(call("GetLayerStyle", {n})), vxtest::result_text(style)) << dr.fn;
  }
  // A redraw of the whole picture agrees with what the window was shown.
  std::vector<uint32_t> shown = picture();
  refresh_area(0, 0, kW, kH);
  EXPECT_EQ(picture(), shown);
}

TEST_F(LayersLib, SetLayerPositionMovesLayersForMovesAndAnims) {
  ASSERT_EQ(call("DisplayBrush", {1, 10, 10, Arg::table({{"anchorx", 0.5}})}).code, 0);
  vxLayer* l = layer(1);
  vxtest::take_window_rects(d);
  vxLayer* now = nullptr;
  // Not a frame of an anim layer: only moved (the anchor is kept), shown.
  ASSERT_EQ(set_layer_position(p.L, l, POS_RIGHT, USELAYERPOSITION, 3, 0, &now), 0);
  EXPECT_EQ(now, l);
  EXPECT_EQ(rect(1), std::vector<int>({kW - kB, 10, kB, kB}));
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{6, 10, 8, 8}, {kW - kB, 10, 8, 8}}));
  // Without a flush the caller shows it.
  ASSERT_EQ(set_layer_position(p.L, l, 20, 30, 0, 1), 0);
  EXPECT_EQ(rect(1), std::vector<int>({16, 30, kB, kB}));
  EXPECT_TRUE(vxtest::take_window_rects(d).empty());
  // A layer of no picture shown, and the guard.
  vxLayer stray{};
  EXPECT_EQ(set_layer_position(p.L, &stray, 0, 0, 0, 0), ERR_LAYER_OUT_OF_RANGE);
  ASSERT_EQ(call("DisableLayers").code, 0);
  EXPECT_EQ(set_layer_position(p.L, l, 0, 0, 0, 0), ERR_LAYERS_REQUIRED);
}

// --- layer commands -------------------------------------------------------------

// An async draw object that drives one layer (it reports it as its own).
vxLayer* g_driven = nullptr;
int drive_control(int op, void* argument, void*) {
  if (op == ASYNC_REPORT_LAYER) *static_cast<vxLayer**>(argument) = g_driven;
  if (op == ASYNC_LAYER_REPLACED && argument == g_driven) g_driven = nullptr;
  return 0;
}
vxAsyncDraw* drive(vxLayer* layer) {
  g_driven = layer;
  vxAsyncDraw* a = nullptr;
  EXPECT_EQ(add_async_draw(
                ADF_MOVEOBJECT, [](void*, int32_t*) { return vxErrorCode(0); }, nullptr, nullptr, [](void*, int) {},
                drive_control, nullptr, &a),
            0);
  return a;
}

TEST_F(LayersLib, SwapAndInsert) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(call("DisplayBrush", {i, i * 10, i * 5}).code, 0);
  EXPECT_EQ(call("SwapLayers", {2, 2}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(call("SwapLayers", {1, 99}).code, ERR_LAYER_OUT_OF_RANGE);
  vxtest::take_window_rects(d);
  // Adjacent and apart, either way round; the refresh is the bounding box.
  ASSERT_EQ(call("SwapLayers", {2, 1}).code, 0);
  EXPECT_EQ(order(), std::vector<int>({2, 1, 3}));
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{10, 5, 18, 13}}));
  ASSERT_EQ(call("SwapLayers", {1, 3}).code, 0);
  EXPECT_EQ(order(), std::vector<int>({3, 1, 2}));
  ASSERT_EQ(call("SetLayerName", {3, "Top"}).code, 0);
  // Inserting: 0 on top, 1 at the bottom, a name below that layer.
  struct Case {
    Arg position;
    int brush;
    std::vector<int> order;
  } inserts[] = {
      {0, 1, {3, 1, 2, 1}},
      {1, 2, {2, 3, 1, 2, 1}},
      {"top", 3, {2, 3, 1, 3, 2, 1}},
      {99, 2, {2, 3, 1, 3, 2, 1, 2}},
  };
  for (const Case& c : inserts) {
    ASSERT_EQ(call("InsertLayer", {c.position, BRUSH, c.brush, 0, 0}).code, 0);
    EXPECT_EQ(order(), c.order);
  }
  EXPECT_EQ(call("InsertLayer", {-1, BRUSH, 1, 0, 0}).code, ERR_INVALID_INSERT_POSITION);
  EXPECT_EQ(call("InsertLayer", {0, SPRITE, 1, 0, 0}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(call("InsertLayer", {0, BRUSH, 9, 0, 0}).code, ERR_BRUSH_NOT_FOUND);
  EXPECT_EQ(call("InsertLayer", {0, ANIM, 1, 0, 0}).code, ERR_ANIM_NOT_FOUND);
  EXPECT_EQ(call("InsertLayer", {0, TEXTOBJECT, 1, 0, 0}).code, ERR_TEXT_OBJECT_NOT_FOUND);
  // A layer inserted below the top is shown at once, a hidden one not; a
  // position constant is placed against the brush.
  ASSERT_EQ(call("FreeLayers", {0}).code, 0);
  ASSERT_EQ(call("DisplayBrush", {1, 0, 0}).code, 0);
  vxtest::take_window_rects(d);
  ASSERT_EQ(call("InsertLayer", {1, BRUSH, 2, POS_RIGHT, POS_BOTTOM}).code, 0);
  EXPECT_EQ(rect(1), std::vector<int>({kW - kB, kH - kB, kB, kB}));
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{kW - kB, kH - kB, kB, kB}}));
  ASSERT_EQ(call("InsertLayer", {0, BRUSH, 3, 4, 4, 1}).code, 0);
  EXPECT_TRUE(layer(3)->hidden);
  EXPECT_TRUE(vxtest::take_window_rects(d).empty());
  expect_redraw({{&masked, kW - kB, kH - kB, 0, 0, kB, kB}, {&plain, 0, 0, 0, 0, kB, kB}});
  // A text object at its own offsets.
  ASSERT_EQ(call("CreateTextObject", {5, "Txt"}).code, 0);
  ASSERT_EQ(call("InsertLayer", {2, TEXTOBJECT, 5, 20, 20}).code, 0);
  EXPECT_EQ(layer(2)->type, TEXTOBJECT);
  EXPECT_EQ(layer(2)->content->requestedX, 20);
}

TEST_F(LayersLib, ShowHideAndRemove) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(call("DisplayBrush", {1, i * 10, 10}).code, 0);
  ASSERT_EQ(call("DisplayBrush", {2, 100, 100}).code, 0);  // wholly outside the picture
  std::strcpy(layer(2)->group, "pair");
  std::strcpy(layer(3)->group, "pair");
  vxtest::take_window_rects(d);
  // Outside the picture nothing visible changes.
  ASSERT_EQ(call("HideLayer", {4}).code, 0);
  EXPECT_TRUE(vxtest::take_window_rects(d).empty());
  // A single layer moves by one axis only.
  ASSERT_EQ(call("ShowLayer", {1, USELAYERPOSITION, 30}).code, 0);
  EXPECT_EQ(rect(1), std::vector<int>({0, 30, kB, kB}));
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{0, 10, 8, 28}}));
  // A group hides and shows as one box: its origin goes to the position.
  ASSERT_EQ(call("HideLayer", {"pair"}).code, 0);
  EXPECT_EQ(std::vector<int>({layer(2)->hidden, layer(3)->hidden}), std::vector<int>({1, 1}));
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{10, 10, 8, 8}, {20, 10, 8, 8}}));
  ASSERT_EQ(call("ShowLayer", {"PAIR", POS_RIGHT, 0}).code, 0);
  EXPECT_EQ(std::vector<int>({layer(2)->display->x, layer(3)->display->x, layer(3)->display->y}),
            std::vector<int>({kW - 18, kW - 8, 0}));
  EXPECT_EQ(std::vector<int>({layer(2)->hidden, layer(3)->hidden}), std::vector<int>({0, 0}));
  expect_redraw({{&plain, 0, 30, 0, 0, kB, kB}, {&plain, kW - 18, 0, 0, 0, kB, kB}, {&plain, kW - 8, 0, 0, 0, kB, kB}});
  // A group reaching beyond the integers: its box and the moved positions
  // are worked out in 64 bits, a position beyond them kept at the last one.
  ASSERT_EQ(call("DisplayBrush", {3, 0, 40}).code, 0);
  ASSERT_EQ(call("DisplayBrush", {3, INT_MAX - 7, 40}).code, 0);
  std::strcpy(layer(5)->group, "far");
  std::strcpy(layer(6)->group, "far");
  ASSERT_EQ(call("ShowLayer", {"far", 10, USELAYERPOSITION}).code, 0);
  EXPECT_EQ(std::vector<int>({layer(5)->content->requestedX, layer(6)->content->requestedX}),
            std::vector<int>({10, INT_MAX}));
  ASSERT_EQ(call("RemoveLayer", {"far"}).code, 0);
  // A layer that an async draw object drives stays, and so do the others.
  vxAsyncDraw* a = drive(layer(3));
  EXPECT_EQ(call("RemoveLayer", {"pair"}).code, ERR_LAYER_USED_BY_ASYNC_DRAW);
  EXPECT_EQ(call("Undo", {BRUSH, 1}).code, ERR_LAYER_USED_BY_ASYNC_DRAW);
  EXPECT_EQ(call("FreeLayers").code, ERR_LAYER_USED_BY_ASYNC_DRAW);
  EXPECT_EQ(count(), 4);
  cancel_async_draw(a);
  vxtest::take_window_rects(d);
  ASSERT_EQ(call("RemoveLayer", {"pair"}).code, 0);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{kW - 18, 0, 8, 8}, {kW - 8, 0, 8, 8}}));
  // At most 256 layers go at once.
  for (int i = 0; i < 257; ++i) {
    ASSERT_EQ(call("DisplayBrush", {3, 0, 0}).code, 0);
    std::strcpy(layer(count())->group, "many");
  }
  EXPECT_EQ(call("RemoveLayer", {"many"}).code, ERR_INTERNAL_LIMIT);
  EXPECT_EQ(count(), 259);
}

TEST_F(LayersLib, FreeLayersWithAndWithoutTheirLook) {
  ASSERT_EQ(call("DisplayBrush", {1, 4, 4}).code, 0);
  ASSERT_EQ(call("DisplayBrush", {3, 8, 6, Arg::table({{"transparency", 50}})}).code, 0);
  ASSERT_EQ(
      call("MakeButton", {1, 1, 1, 0, 0, Arg::table({{"onmousedown", Arg::of_function([](vxVMState*) { return 0; })}})})
          .code,
      0);
  std::vector<uint32_t> look = picture();
  vxtest::take_window_rects(d);
  ASSERT_EQ(call("FreeLayers").code, 0);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(d->bgpic->buttons, nullptr);
  EXPECT_EQ(picture(), look);
  EXPECT_TRUE(vxtest::take_window_rects(d).empty());
  // Without keep the bare background is shown.
  ASSERT_EQ(call("DisplayBrush", {2, 30, 30}).code, 0);
  vxtest::take_window_rects(d);
  ASSERT_EQ(call("FreeLayers", {0}).code, 0);
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{0, 0, kW, kH}}));
  expect_redraw({});
}

TEST_F(LayersLib, NamesUndoAndTheListing) {
  ASSERT_EQ(call("DisplayBrush", {1, 0, 0}).code, 0);
  ASSERT_EQ(call("DisplayBrush", {2, 10, 0}).code, 0);
  ASSERT_EQ(call("SetFillStyle", {FILLCOLOR}).code, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(call("Box", {i * 10, 20, 5, 5, 0x10 * i}).code, 0);
  // Position 0 names the top layer; a refused name leaves the old one.
  ASSERT_EQ(call("SetLayerName", {0, "Last"}).code, 0);
  EXPECT_STREQ(layer(5)->name, "Last");
  ASSERT_EQ(call("SetLayerName", {1, "First"}).code, 0);
  EXPECT_EQ(call("SetLayerName", {1, "LAST"}).code, ERR_LAYER_NAME_USED);
  EXPECT_STREQ(layer(1)->name, "First");
  EXPECT_EQ(call("SetLayerName", {1, std::string(256, 'x')}).code, ERR_NAME_TOO_LONG);
  EXPECT_EQ(call("SetLayerName", {9, "x"}).code, ERR_LAYER_OUT_OF_RANGE);
  ASSERT_EQ(call("SetLayerName", {5, ""}).code, 0);
  EXPECT_EQ(layer(5)->name, nullptr);
  // The listing, handles masked.
  testing::internal::CaptureStdout();
  ASSERT_EQ(call("DumpLayers").code, 0);
  std::string listing = std::regex_replace(testing::internal::GetCapturedStdout(), std::regex("0x[0-9a-f]+"), "0x?");
  EXPECT_EQ(listing,
            "LAYER SYSTEM INFO - BGPIC: 2 ((nil))\nsizeof(vxLayer): " + std::to_string(sizeof(vxLayer)) +
                "\nLayers: 5\n"
                "(1) BRUSH #1 ((nil) / \"First\") - X: 0 (0) - Y: 0 (0) - Width: 8 (8) - Height: 8 (8) - Visible: 1\n"
                "(2) BRUSH #2 ((nil) / \"\") - X: 10 (10) - Y: 0 (0) - Width: 8 (8) - Height: 8 (8) - Visible: 1\n"
                "(3) BOX #0 ((nil) / \"\") - X: 0 (0) - Y: 20 (20) - Width: 5 (5) - Height: 5 (5) - Visible: 1\n"
                "(4) BOX #0 ((nil) / \"\") - X: 10 (10) - Y: 20 (20) - Width: 5 (5) - Height: 5 (5) - Visible: 1\n"
                "(5) BOX #0 ((nil) / \"\") - X: 20 (20) - Y: 20 (20) - Width: 5 (5) - Height: 5 (5) - Visible: 1\n");
  // Undo takes the most recent box, then the one before the next.
  ASSERT_EQ(call("Undo", {BOX}).code, 0);
  EXPECT_EQ(rect(count()), std::vector<int>({10, 20, 5, 5}));
  ASSERT_EQ(call("Undo", {BOX, 0, 2}).code, 0);
  EXPECT_EQ(rect(count()), std::vector<int>({10, 20, 5, 5}));
  EXPECT_EQ(count(), 3);
  ASSERT_EQ(call("Undo", {BRUSH, 2}).code, 0);
  ASSERT_EQ(call("Undo", {BRUSH, 2}).code, 0);  // none left: no error
  EXPECT_EQ(order(), std::vector<int>({1, 0}));
  vxtest::take_window_rects(d);
  ASSERT_EQ(call("Undo", {BOX, 0, 1, 1}).code, 0);  // without a redraw
  EXPECT_TRUE(vxtest::take_window_rects(d).empty());
  EXPECT_EQ(count(), 1);
}

TEST_F(LayersLib, WhatStylesMend) {
  ASSERT_EQ(call("DisplayBrush", {1, 0, 0}).code, 0);
  ASSERT_EQ(call("DisplayBrush", {2, 20, 0}).code, 0);
  // A call that fails part-way still shows what it changed before.
  vxtest::take_window_rects(d);
  EXPECT_EQ(call("SetLayerStyle", {1, Arg::table({{"x", 10}}), 2, Arg::table({{"type", CIRCLE}})}).code,
            ERR_NOT_ENOUGH_ARGUMENTS);
  EXPECT_EQ(rect(1), std::vector<int>({10, 0, kB, kB}));
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{0, 0, 8, 8}, {10, 0, 8, 8}}));
  // So does one whose table holds a value of the wrong kind.
  EXPECT_EQ(call("SetLayerStyle", {1, Arg::table({{"x", 12}}), 2, Arg::table({{"x", "far"}})}).code,
            ERR_NUMBER_EXPECTED_IN_FIELD);
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{10, 0, 10, 8}}));
  // A layer made again keeps what Undo and the move queues find it by,
  // also after its brush was copied for it.
  ASSERT_EQ(call("ScaleBrush", {1, 4, 4}).code, 0);
  ASSERT_NE(layer(1)->source.handle, nullptr);
  ASSERT_EQ(call("SetLayerStyle", {1, Arg::table({{"y", 5}})}).code, 0);
  ASSERT_EQ(call("SetLayerStyle", {1, Arg::table({})}).code, 0);
  EXPECT_EQ(layer(1)->undo.id, 1);
  ASSERT_EQ(call("Undo", {BRUSH, 1}).code, 0);
  EXPECT_EQ(count(), 1);
  // Taking a region off a turned layer that does not turn it takes it off
  // every record, so that freeing the region leaves none pointing at it.
  ASSERT_EQ(call("CreateClipRegion", {1, BOX, 0, 0, 30, 30}).code, 0);
  ASSERT_EQ(call("SetLayerStyle", {1, Arg::table({{"clipregion", 1}, {"nocliptransform", 1}, {"rotate", 90}})}).code,
            0);
  vxClipRegion* region = layer(1)->content->clip;
  ASSERT_NE(region, nullptr);
  ASSERT_EQ(layer(1)->transformed->clip, region);  // shared, not copied
  ASSERT_EQ(call("SetLayerStyle", {1, Arg::table({{"clipregion", -1}})}).code, 0);
  EXPECT_EQ(layer(1)->content->clip, nullptr);
  EXPECT_EQ(layer(1)->transformed->clip, nullptr);
  ASSERT_EQ(call("FreeClipRegion", {1}).code, 0);
  refresh_area(0, 0, kW, kH);
  EXPECT_EQ(call("GetLayerStyle", {1})[0]["clipregion"].number, -1);
}

TEST_F(LayersLib, AttributesOfLayers) {
  ASSERT_EQ(call("DisplayBrush", {2, 5, 6, Arg::table({{"scalex", 2}, {"name", "Big"}, {"hidden", 1}})}).code, 0);
  ASSERT_EQ(call("TextOut", {10, 20, "Word"}).code, 0);
  std::strcpy(layer(2)->group, "words");
  ASSERT_EQ(call("CreateBGPic", {3, 8, 8}).code, 0);
  ASSERT_EQ(call("SelectBGPic", {3}).code, 0);
  ASSERT_EQ(call("DisplayBrush", {1, 0, 0}).code, 0);  // a layer of another picture
  ASSERT_EQ(call("EndSelect").code, 0);
  const vxFont* font = static_cast<vxTextLayerParams*>(layer(2)->content)->style.font;
  struct Row {
    Arg layer;
    int attribute;
    std::string result;
  } rows[] = {
      {1, ATTRWIDTH, "8"},  // before the transform
      {"big", ATTRHEIGHT, "8"},
      {1, ATTRXPOS, "5"},
      {1, ATTRYPOS, "6"},
      {1, ATTRTYPE, std::to_string(BRUSH)},
      {1, ATTRVISIBLE, "0"},
      {2, ATTRVISIBLE, "1"},
      {2, ATTRLAYERID, "2"},
      {1, ATTRLAYERS, "3"},  // of all pictures
      {2, ATTRGROUP, "\"words\""},
      {1, ATTRGROUP, "\"\""},
      {2, ATTRTEXT, "\"Word\""},
      {2, ATTRFONTNAME, "\"" + font->name + "\""},
      {2, ATTRFONTSIZE, std::to_string(font->requested_size)},
      {1, ATTRTEXT, "error 1311"},
      {1, ATTRFONTSIZE, "error 1311"},
      {1, ATTRNUMFRAMES, "error 1155"},
      {2, ATTRCURFRAME, "error 1155"},
      {1, ATTRPOINTER, "error 1080"},
      {3, ATTRWIDTH, "error 1081"},
      {"none", ATTRWIDTH, "error 1369"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(vxtest::result_text(call("GetAttribute", {LAYER, r.layer, r.attribute})), r.result)
        << vxtest::result_text({0, {r.layer}}) << " " << r.attribute;
}

TEST_F(LayersLib, TheShorthandsSetTheirKeys) {
  ASSERT_EQ(call("DisplayBrush", {1, 10, 10}).code, 0);
  struct Case {
    const char* fn;
    std::vector<Arg> args;
    const char* key;
    std::string value;  // as GetLayerStyle gives it back
  } cases[] = {
      {"SetLayerTransparency", {1, "50%"}, "transparency", "127"},
      {"SetLayerTransparency", {1, 300}, "transparency", "255"},
      {"SetLayerTint", {1, 0x00FF00, 64}, "tint", "64"},
      {"SetLayerLight", {1, 0x0000FF, 32}, "tintcolor", std::to_string(0x0000FF)},
      {"SetLayerAnchor", {1, 0.5, 1}, "anchory", "1"},
      {"RotateLayer", {1, 45, 1}, "rotate", "45"},
      {"RotateLayer", {1, 45, 1}, "smoothscale", "1"},
      {"ScaleLayer", {1, "200%", 16}, "height", "16"},
      {"ScaleLayer", {1, "200%", 16}, "scalex", "2"},
      {"TransformLayer", {1, 2, 0, 0, 3}, "transform", "{#0=2 #1=0 #2=0 #3=3}"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(call(c.fn, c.args).code, 0) << c.fn;
    vxtest::CallResult style = call("GetLayerStyle", {1});
    ASSERT_EQ(style.code, 0);
    EXPECT_EQ(vxtest::result_text({0, {style[0][c.key]}}), c.value) << c.fn << " " << c.key;
  }
  // A matrix of its own: 2 x 3 times the picture.
  EXPECT_EQ(std::vector<int>({layer(1)->display->width, layer(1)->display->height}), std::vector<int>({16, 24}));
  // The listing gives the content record, or in mode 1 the transformed one.
  for (int mode : {0, 1}) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(call("DumpLayers", {mode}).code, 0);
    std::string listing = testing::internal::GetCapturedStdout();
    EXPECT_NE(listing.find(mode ? "Width: 8 (16) - Height: 8 (24)" : "Width: 8 (8) - Height: 8 (8)"), std::string::npos)
        << listing;
  }
  EXPECT_EQ(call("TransformLayer", {1, 0, 1, -1, 0}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(call("SetLayerAnchor", {1, 2, 0}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(call("ScaleLayer", {1, -4, 4}).code, ERR_SIZE_NOT_POSITIVE);
  EXPECT_EQ(call("SetLayerTint", {9, 0, 1}).code, 0);  // a number beyond the top selects nothing
}

TEST_F(LayersLib, AnimLayersChangeFrames) {
  // A 3-frame anim of 8 x 6, frame k filled with 0x100000 * (k + 1).
  ASSERT_EQ(call("CreateBrush", {90, 24, 6, 0}).code, 0);
  vxBrush* sheet = nullptr;
  ASSERT_EQ(find_brush({90, nullptr}, &sheet, 0), 0);
  for (int k = 0; k < 3; ++k) bitmap_fill_rect(sheet->bitmap, k * 8, 0, 8, 6, 0x100000u * (k + 1));
  ASSERT_EQ(call("CreateAnim", {1, 90, 8, 6, 3, 3}).code, 0);
  ASSERT_EQ(call("DisplayAnimFrame", {1, 4, 4, 3}).code, 0);
  ASSERT_EQ(call("DisplayBrush", {1, 30, 30}).code, 0);
  auto shown = [&] { return px(d->backBuffer, 5, 5) >> 20; };
  auto frame = [&] { return static_cast<vxAnimLayerParams*>(layer(1)->content)->frame + 1; };
  ASSERT_EQ(shown(), 3u);
  struct Step {
    const char* fn;
    std::vector<Arg> args;
    vxErrorCode code;
    int frame;  // afterwards, 1-based
  } steps[] = {
      {"NextFrame", {1}, 0, 1},  // from the last to the first
      {"NextFrame", {1}, 0, 2},
      {"NextFrame", {1, USELAYERPOSITION, USELAYERPOSITION, -1}, 0, 3},
      {"NextFrame", {1, 10, 12, 2}, 0, 2},
      {"NextFrame", {1, USELAYERPOSITION, USELAYERPOSITION, 4}, ERR_ANIM_FRAME_OUT_OF_RANGE, 2},
      {"NextFrame", {2}, ERR_NOT_ANIM_LAYER, 2},
      {"NextFrame", {3}, ERR_LAYER_OUT_OF_RANGE, 2},
      {"SetLayerStyle", {1, Arg::table({{"frame", 99}})}, ERR_ANIM_FRAME_OUT_OF_RANGE, 2},
      {"SetLayerStyle", {1, Arg::table({{"frame", -1}})}, 0, 3},
      {"SetLayerStyle", {1, Arg::table({{"frame", 0}})}, 0, 1},
      {"SetLayerStyle", {1, Arg::table({})}, 0, 1},  // made again with the same look
  };
  for (const Step& s : steps) {
    EXPECT_EQ(call(s.fn, s.args).code, s.code) << s.fn << " " << vxtest::result_text({0, s.args});
    EXPECT_EQ(frame(), s.frame) << s.fn << " " << vxtest::result_text({0, s.args});
  }
  EXPECT_EQ(rect(1), std::vector<int>({10, 12, 8, 6}));
  EXPECT_EQ(px(d->backBuffer, 11, 13) >> 20, 1u);
  // Through a move queue: the anim's lowest layer goes to the next frame, and
  // a layer given as such to the frame asked for.
  ASSERT_EQ(call("AddMove", {1, NEXTFRAME, 1, 20, 20}).code, 0);
  ASSERT_EQ(call("DoMove", {1}).code, 0);
  EXPECT_EQ(frame(), 2);
  EXPECT_EQ(rect(1), std::vector<int>({20, 20, 8, 6}));
  ASSERT_EQ(call("AddMove", {2, NEXTFRAME2, 1, 0, 0, 1}).code, 0);
  ASSERT_EQ(call("DoMove", {2}).code, 0);
  EXPECT_EQ(frame(), 1);
  EXPECT_EQ(px(d->backBuffer, 1, 1) >> 20, 1u);
  // An anim no layer shows is put on top at its second frame.
  ASSERT_EQ(call("RemoveLayer", {1}).code, 0);
  ASSERT_EQ(call("DoMove", {1}).code, 0);
  EXPECT_EQ(layer(2)->type, ANIM);
  EXPECT_EQ(static_cast<vxAnimLayerParams*>(layer(2)->content)->frame, 1);
  EXPECT_EQ(px(d->backBuffer, 21, 21) >> 20, 2u);
}

}  // namespace
