// Move queues through the script machine: entries of every kind, the three
// passes, one merged refresh per DoMove counted by the rectangles the window
// receives, the limits, and what a failing entry leaves shown.
#include <gtest/gtest.h>

#include <vector>

#include "core/errors.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_commands.h"
#include "display/position.h"
#include "layer_fixture.h"
#include "objects/draw.h"

namespace {

using namespace layertest;
using vxtest::WindowRect;

struct MoveQueues : LayerDisplay {
  void SetUp() override { open(); }
  vxLayer* layer(int n) { return get_layer_by_index(d->bgpic, n); }
  int count() { return count_layers(d->bgpic); }
  std::vector<int> at(int n) { return {layer(n)->display->x, layer(n)->display->y}; }
  vxErrorCode add(std::vector<Arg> args) { return p.call("AddMove", args).code; }
};

TEST_F(MoveQueues, QueuesAreMadeLimitedAndCleared) {
  auto made = p.call("AddMove", {nullptr, BRUSH, 1, 0, 0});
  ASSERT_EQ(made.code, 0);
  ASSERT_EQ(made[0].kind, Arg::HANDLE);
  Arg handle = made[0];
  for (int i = 1; i < VX_MOVE_QUEUE_ENTRIES; ++i) ASSERT_EQ(add({handle, BRUSH, 1, i % 50, 0}), 0) << i;
  EXPECT_EQ(add({handle, BRUSH, 1, 0, 0}), ERR_INTERNAL_LIMIT);
  // No layer shows the brush: every entry puts one on top.
  ASSERT_EQ(p.call("DoMove", {handle}).code, 0);
  EXPECT_EQ(count(), VX_MOVE_QUEUE_ENTRIES);
  EXPECT_EQ(at(2), std::vector<int>({1, 0}));
  // Run again, every entry moves the lowest of them; the last one wins.
  ASSERT_EQ(p.call("DoMove", {handle}).code, 0);
  EXPECT_EQ(count(), VX_MOVE_QUEUE_ENTRIES);
  EXPECT_EQ(at(1), std::vector<int>({(VX_MOVE_QUEUE_ENTRIES - 1) % 50, 0}));
  EXPECT_EQ(at(2), std::vector<int>({1, 0}));
  ASSERT_EQ(p.call("ClearMove", {handle}).code, 0);
  EXPECT_EQ(p.call("DoMove", {handle}).code, ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(add({Arg::of_handle(&handle), BRUSH, 1, 0, 0}), ERR_OBJECT_NOT_FOUND);
  // A number names its queue, made by its first entry.
  ASSERT_EQ(add({7, BRUSH, 1, 0, 0}), 0);
  EXPECT_TRUE(p.call("AddMove", {7, BRUSH, 1, 0, 0}).values.empty());
  ASSERT_EQ(p.call("ClearMove", {7}).code, 0);
  auto missing = p.call("ClearMove", {7});
  EXPECT_EQ(missing.code, ERR_MOVE_QUEUE_NOT_FOUND);
  EXPECT_EQ(p.call("DoMove", {8}).code, ERR_MOVE_QUEUE_NOT_FOUND);
  // Layer arguments are positions from the moment they are added.
  EXPECT_EQ(add({9, LAYER, "nobody", 0, 0}), ERR_LAYER_NOT_FOUND);
  EXPECT_EQ(add({9, LAYER, Arg::table({}), 0, 0}), ERR_STRING_OR_NUMBER_EXPECTED);
}

TEST_F(MoveQueues, ObjectEntriesMoveTheLowestLayerOrMakeOne) {
  // A brush no layer shows is put on top; run again, that layer moves.
  ASSERT_EQ(add({1, BRUSH, 1, 5, 6}), 0);
  ASSERT_EQ(p.call("DoMove", {1}).code, 0);
  ASSERT_EQ(count(), 1);
  EXPECT_EQ(at(1), std::vector<int>({5, 6}));
  ASSERT_EQ(p.call("DisplayBrush", {1, 40, 40}).code, 0);
  ASSERT_EQ(add({1, BRUSH, 1, POS_RIGHT, 0}), 0);
  vxtest::take_window_rects(d);
  ASSERT_EQ(p.call("DoMove", {1}).code, 0);
  // Both entries moved the lowest layer, the second one's place won; the
  // other layer of the brush stayed.
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(at(1), std::vector<int>({kW - kB, 0}));
  EXPECT_EQ(at(2), std::vector<int>({40, 40}));
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{5, 0, 59, 14}}));
  // A brush to hide that no layer shows.
  ASSERT_EQ(add({2, HIDEBRUSH, 3}), 0);
  EXPECT_EQ(p.call("DoMove", {2}).code, ERR_WRONG_USAGE);
  // Anims are not found; text objects are put on top like brushes.
  ASSERT_EQ(add({3, NEXTFRAME, 1, 0, 0}), 0);
  EXPECT_EQ(p.call("DoMove", {3}).code, ERR_ANIM_NOT_FOUND);
  ASSERT_EQ(p.call("CreateTextObject", {1, "Hi"}).code, 0);
  ASSERT_EQ(add({4, TEXTOBJECT, 1, 10, 20}), 0);
  ASSERT_EQ(p.call("DoMove", {4}).code, 0);
  EXPECT_EQ(layer(3)->type, TEXTOBJECT);
  EXPECT_EQ(layer(3)->content->requestedX, 10);
}

TEST_F(MoveQueues, LayerEntriesAndOneMergedRefresh) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(p.call("DisplayBrush", {1 + i % 3, i * 10, 0}).code, 0);
  ASSERT_EQ(p.call("SetFillStyle", {FILLCOLOR}).code, 0);
  ASSERT_EQ(p.call("Box", {50, 30, 4, 4, 0xFF}).code, 0);  // layer 5
  ASSERT_EQ(add({1, LAYER, 1, 2, 2, 1}), 0);               // moved, and hidden
  ASSERT_EQ(add({1, HIDELAYER, 2}), 0);
  ASSERT_EQ(add({1, INSERTBRUSH, 3, 30, 30, 2}), 0);  // below layer 2
  ASSERT_EQ(add({1, UNDO, BOX, 0}), 0);
  ASSERT_EQ(add({1, BRUSH, 3, 0, 10}), 0);  // the lowest layer of brush 3
  vxtest::take_window_rects(d);
  ASSERT_EQ(p.call("DoMove", {1}).code, 0);
  EXPECT_EQ(count(), 5);
  std::vector<int> ids, hidden;
  for (int i = 1; i <= count(); ++i) {
    ids.push_back(layer(i)->source.id);
    hidden.push_back(layer(i)->hidden);
  }
  EXPECT_EQ(ids, std::vector<int>({1, 3, 2, 3, 1}));
  EXPECT_EQ(hidden, std::vector<int>({1, 0, 1, 0, 0}));
  EXPECT_EQ(at(1), std::vector<int>({2, 2}));
  EXPECT_EQ(at(2), std::vector<int>({0, 10}));  // the inserted layer, moved by the brush entry
  // One refresh of the merged rectangles, drawn without the hidden layers.
  // (the rectangles merge in one pass: each takes in those it overlaps as
  // it stands then).
  EXPECT_EQ(vxtest::take_window_rects(d),
            (std::vector<WindowRect>{{0, 0, 8, 8}, {10, 0, 8, 8}, {0, 10, 38, 28}, {50, 30, 4, 4}}));
  expect_redraw({{&alpha, 0, 10, 0, 0, kB, kB}, {&alpha, 20, 0, 0, 0, kB, kB}, {&plain, 30, 0, 0, 0, kB, kB}});
  // Leaving the picture refreshes where the layer was only.
  ASSERT_EQ(add({2, LAYER, 5, 100, 0, 0}), 0);
  ASSERT_EQ(p.call("DoMove", {2}).code, 0);
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{30, 0, 8, 8}}));
  // A second run shows only what it changed: nothing here.
  ASSERT_EQ(p.call("DoMove", {2}).code, 0);
  EXPECT_TRUE(vxtest::take_window_rects(d).empty());
  // Removed, and a layer that is gone by the time the entry runs.
  ASSERT_EQ(add({3, REMOVELAYER, 4}), 0);
  ASSERT_EQ(add({3, REMOVELAYER, 5}), 0);
  EXPECT_EQ(p.call("DoMove", {3}).code, ERR_LAYER_OUT_OF_RANGE);
  EXPECT_EQ(count(), 4);
  // What the first entry changed is shown although the second failed.
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{20, 0, 8, 8}}));
  ASSERT_EQ(add({4, NEXTFRAME2, 1, 0, 0, 0}), 0);
  EXPECT_EQ(p.call("DoMove", {4}).code, ERR_WRONG_USAGE);  // not an anim layer
}

TEST_F(MoveQueues, DamageBeyondTenThousandPixels) {
  // A picture wider than the queue's old "no damage" mark.
  ASSERT_EQ(p.call("CreateBGPic", {3, 10040, 16}).code, 0);
  ASSERT_EQ(p.call("DisplayBGPic", {3}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 9990, 0}).code, 0);
  ASSERT_EQ(add({1, LAYER, 1, 10000, 4}), 0);
  vxtest::take_window_rects(d);
  ASSERT_EQ(p.call("DoMove", {1}).code, 0);
  auto rects = vxtest::take_window_rects(d);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0], (WindowRect{9990, 0, 18, 12}));
  // The queue runs again: the layer stays where it is, and the window is
  // given what the run changed (the layer's own place) once.
  ASSERT_EQ(p.call("DoMove", {1}).code, 0);
  EXPECT_EQ(vxtest::take_window_rects(d), (std::vector<WindowRect>{{10000, 4, 8, 8}}));
}

}  // namespace
