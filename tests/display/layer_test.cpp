// Layer records: insertion positions, names, pending and hidden layers,
// replacement of the layer above, and removal with the deferred objects,
// on a display with layers on.
#include "display/layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "display/layer_lookup.h"
#include "gfx/bitmap.h"
#include "libs/events.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/layer_refs.h"
#include "objects/picture_drawer.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

struct Layers : ::testing::Test {
  vxtest::Player p;
  void SetUp() override {
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 64}, {"height", 48}, {"layers", 1}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    ASSERT_EQ(p.call("CreateBrush", {1, 8, 8, 0xFF0000}).code, 0);
  }
  // A brush layer with the number n as its source id, at the position.
  vxErrorCode add(int n, int position, const vxLayerOptions* options = nullptr, int flags = 0) {
    return insert_brush_layer(p.L, BRUSH, {n, nullptr}, 0, 0, 0, 0, 8, 8, nullptr, options, nullptr, nullptr, nullptr,
                              position, flags);
  }
  // The source ids of the layers, bottom first.
  std::vector<int> order() {
    std::vector<int> ids;
    for (vxLayer* l = first_layer(&current_bgpic->layers); l; l = next_layer(l)) ids.push_back(l->source.id);
    return ids;
  }
  vxLayerOptions named(const std::string& name) {
    vxLayerOptions o{};
    std::strncpy(o.name, name.c_str(), sizeof o.name - 1);
    return o;
  }
};

TEST_F(Layers, InsertPositions) {
  struct Case {
    int existing;  // layers 1 .. existing before the insertion
    int position;
    std::vector<int> order;  // 100 is the new layer
  } cases[] = {
      {0, 2, {100}},       {2, 5, {1, 2, 100}},    {2, 0, {1, 2, 100}},    {2, -7, {1, 2, 100}},   {2, -1, {1, 2, 100}},
      {2, 1, {100, 1, 2}}, {3, 2, {1, 100, 2, 3}}, {3, 3, {1, 2, 100, 3}}, {3, 4, {1, 2, 3, 100}},
  };
  for (const Case& c : cases) {
    free_all_layers(p.L, current_bgpic, 0, 0);
    for (int i = 1; i <= c.existing; ++i) ASSERT_EQ(add(i, -1), 0);
    ASSERT_EQ(add(100, c.position), 0);
    EXPECT_EQ(order(), c.order) << c.existing << " " << c.position;
    EXPECT_EQ(count_layers(current_bgpic), c.existing + 1);
  }
  EXPECT_EQ(layer_position(get_layer_by_index(current_bgpic, 4)), 4);
  EXPECT_EQ(get_layer_by_index(current_bgpic, 5), nullptr);
  EXPECT_EQ(get_layer_by_index(current_bgpic, 0), nullptr);
  EXPECT_TRUE(current_bgpic->layersChanged);
}

TEST_F(Layers, NamesAreUniqueWithoutRegardToCase) {
  auto longest = named(std::string(255, 'n'));
  EXPECT_EQ(add(1, -1, &longest), 0);
  EXPECT_EQ(count_layers(current_bgpic), 1);
  auto a = named("Sky");
  ASSERT_EQ(add(2, -1, &a), 0);
  auto b = named("sKY");
  EXPECT_EQ(add(3, -1, &b), ERR_LAYER_NAME_USED);
  EXPECT_EQ(count_layers(current_bgpic), 2);  // nothing of the refused layer stays
  EXPECT_EQ(find_layer_index_by_name("SKY"), 2);
  EXPECT_EQ(find_layer_index_by_name("sea"), 0);
  vxLayer* sky = get_layer_by_index(current_bgpic, 2);
  EXPECT_EQ(assign_layer_name(sky, std::string(256, 'n').c_str()), ERR_NAME_TOO_LONG);
  EXPECT_EQ(assign_layer_name(sky, "Sky"), 0);  // its own name does not count
  std::strcpy(get_layer_by_index(current_bgpic, 1)->group, "clouds");
  EXPECT_EQ(assign_layer_name(sky, "CLOUDS"), ERR_LAYER_NAME_USED);  // nor may a group's
  // Through the option table of a drawing command.
  EXPECT_EQ(p.call("DisplayBrush", {1, 0, 0, Arg::table({{"name", std::string(255, 'x')}})}).code, 0);
  EXPECT_EQ(p.call("DisplayBrush", {1, 0, 0, Arg::table({{"name", std::string(256, 'y')}})}).code, ERR_NAME_TOO_LONG);
  EXPECT_EQ(p.call("DisplayBrush", {1, 0, 0, Arg::table({{"name", std::string(255, 'X')}})}).code, ERR_LAYER_NAME_USED);
  EXPECT_EQ(count_layers(current_bgpic), 3);
}

TEST_F(Layers, HiddenAndPendingLayers) {
  vxLayerOptions hidden{};
  hidden.hidden = 1;
  ASSERT_EQ(add(1, -1, &hidden), 0);
  ASSERT_EQ(p.call("SelectBGPic", {nullptr}).code, 0);
  ASSERT_EQ(add(2, -1), 0);
  ASSERT_EQ(add(3, -1, &hidden), 0);
  std::vector<std::pair<int, int>> states;
  for (vxLayer* l = first_layer(&current_bgpic->layers); l; l = next_layer(l))
    states.push_back({l->hidden, l->pending});
  EXPECT_EQ(states, (std::vector<std::pair<int, int>>{{1, 0}, {0, 1}, {1, 0}}));
  ASSERT_EQ(p.call("EndSelect").code, 0);
  EXPECT_EQ(get_layer_by_index(current_bgpic, 2)->pending, 0);
}

TEST_F(Layers, ReplacingTheLayerAbove) {
  ASSERT_EQ(add(1, -1), 0);
  ASSERT_EQ(add(2, -1), 0);
  get_layer_by_index(current_bgpic, 2)->noClipTransform = 1;
  vxButtonSpec wanted{};
  wanted.id = {5, 0};
  wanted.type = LAYERBUTTON;
  wanted.layer = get_layer_by_index(current_bgpic, 2);
  for (int& c : wanted.callbacks) c = -1;
  wanted.userDataRef = -1;
  vxBGPicButton* button = nullptr;
  ASSERT_EQ(add_button(current_bgpic, wanted, &button), 0);
  // Position 2 with the flag: the new layer goes above layer 1 and takes
  // the place of the layer that was there, with its button.
  ASSERT_EQ(add(3, 2, nullptr, LAYERF_REPLACE), 0);
  EXPECT_EQ(order(), (std::vector<int>{1, 3}));
  EXPECT_EQ(get_layer_by_index(current_bgpic, 2)->noClipTransform, 1);
  EXPECT_EQ(button->layer, get_layer_by_index(current_bgpic, 2));
  // With no layer above, the flag inserts plainly.
  ASSERT_EQ(add(4, 3, nullptr, LAYERF_REPLACE), 0);
  EXPECT_EQ(order(), (std::vector<int>{1, 3, 4}));
}

TEST_F(Layers, AFreedBrushStaysWhileALayerShowsIt) {
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 10, 10}).code, 0);
  vxBrush* b = nullptr;
  ASSERT_EQ(find_brush({1, nullptr}, &b, 0), 0);
  ASSERT_EQ(p.call("FreeBrush", {1}).code, 0);
  EXPECT_EQ(count_brushes(), 1);
  EXPECT_TRUE(b->detached);
  EXPECT_EQ(get_layer_by_index(current_bgpic, 1)->source.handle, b);
  remove_layer(p.L, get_layer_by_index(current_bgpic, 2), 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(count_brushes(), 1);  // one layer still shows it
  int x = -1, y = -1, w = -1, h = -1;
  remove_layer(p.L, get_layer_by_index(current_bgpic, 1), 0, &x, &y, &w, &h, nullptr);
  EXPECT_EQ(count_brushes(), 0);  // gone with the last one
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 8, 8}));
}

TEST_F(Layers, RecordsOfEveryTypeAreCopiedAndFreed) {
  // Each type's record with its owned blocks survives a copy and a free of
  // both (the sanitizer build checks the blocks).
  auto* text = static_cast<vxTextLayerParams*>(new_layer_params(TEXTOUT));
  ASSERT_NE(text, nullptr);
  text->text = static_cast<char*>(mem_alloc(6, 0));
  std::strcpy(text->text, "hello");
  text->breakCount = 2;
  text->breakTable = static_cast<int*>(mem_alloc(2 * sizeof(int), 0));
  text->breakTable[0] = 1;
  text->breakTable[1] = 3;
  text->bitmap = bitmap_new(4, 4);
  vxTextLayerParams* copy = copy_text_layer_params(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->text, "hello");
  EXPECT_NE(copy->text, text->text);
  EXPECT_EQ(copy->breakTable[1], 3);
  EXPECT_EQ(copy->bitmap, nullptr);
  free_text_layer_params(copy);
  free_layer_params(TEXTOUT, text);

  auto* shape = static_cast<vxShapeLayerParams*>(new_layer_params(POLYGON));
  ASSERT_NE(shape, nullptr);
  shape->vertexCount = 3;
  shape->vertices = static_cast<double*>(mem_alloc(6 * sizeof(double), 1));
  shape->vertices[5] = 7.5;
  vxLayerParams* shape_copy = layer_content_handler(POLYGON)->copy(shape);
  ASSERT_NE(shape_copy, nullptr);
  EXPECT_EQ(static_cast<vxShapeLayerParams*>(shape_copy)->vertices[5], 7.5);
  free_layer_params(POLYGON, shape_copy);
  free_layer_params(POLYGON, shape);
  EXPECT_EQ(new_layer_params(NOOBJECT), nullptr);
}

}  // namespace
