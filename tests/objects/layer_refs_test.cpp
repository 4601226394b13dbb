// Layers that refer to objects, over every layer of every background
// picture: copy-on-write that fails or has nothing to do, clip regions used
// by layers, and freed clip regions forgotten by layers and by the sprite
// instances of every picture.
#include "objects/layer_refs.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/mem.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/sprite.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

struct LayerRefs : ::testing::Test {
  vxtest::Player p;
  void SetUp() override {
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 64}, {"height", 48}, {"layers", 1}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
    ASSERT_EQ(p.call("CreateBrush", {1, 8, 8, 0xFF0000}).code, 0);
    ASSERT_EQ(p.call("CreateBrush", {2, 8, 8, 0x00FF00}).code, 0);
  }
  vxLayer* layer(int n) { return get_layer_by_index(current_bgpic, n); }
};

TEST_F(LayerRefs, ACopyThatFailsChangesNoLayer) {
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  vxBrush* b = nullptr;
  ASSERT_EQ(find_brush({1, nullptr}, &b, 0), 0);
  mem_fail_after(0);
  EXPECT_EQ(p.call("TintBrush", {1, 0x0000FF, 255}).code, ERR_OUT_OF_MEMORY);
  mem_fail_after(-1);
  EXPECT_EQ(layer(1)->source.id, 1);
  EXPECT_EQ(layer(1)->source.handle, nullptr);
  EXPECT_EQ(count_brushes(), 2);
  EXPECT_EQ(bitmap_read_pixel(b->bitmap, 0, 0, 0), 0xFF0000u);  // not changed either
  // A brush no layer shows is changed without a copy.
  void* copy = &p;
  EXPECT_EQ(copy_on_write_for_layers(BRUSH, {2, nullptr}, copy_brush_for_layers, b, &copy), 0);
  EXPECT_EQ(copy, &p);
  ASSERT_EQ(p.call("TintBrush", {2, 0x0000FF, 255}).code, 0);
  EXPECT_EQ(count_brushes(), 2);
}

TEST_F(LayerRefs, ClipRegionsOfLayersAndSprites) {
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  ASSERT_EQ(p.call("CreateBGPic", {3, 64, 48}).code, 0);
  vxBGPic* other = nullptr;
  ASSERT_EQ(find_bgpic({3, nullptr}, &other, 0), 0);
  vxClipRegion region{};
  region.width = region.height = 10;
  layer(1)->content->clip = &region;
  EXPECT_EQ(is_object_used_by_layers(CLIPREGION, {0, &region}), 1);
  EXPECT_EQ(retarget_object_layers(CLIPREGION, {0, &region}, &region), 1);
  forget_clip_region_in_layers(&region);
  EXPECT_EQ(layer(1)->content->clip, nullptr);
  EXPECT_EQ(is_object_used_by_layers(CLIPREGION, {0, &region}), 0);
  // Instances on the shown picture and on another one both forget it, so
  // that no picture keeps drawing through a freed region.
  vxSpriteInstance shown{}, elsewhere{}, unrelated{};
  shown.width = shown.height = elsewhere.width = elsewhere.height = 4;
  shown.frame = elsewhere.frame = 1;
  shown.clip = elsewhere.clip = &region;
  vxClipRegion kept{};
  unrelated.clip = &kept;
  shown.next = &unrelated;
  current_display->bgpic->sprites = &shown;
  other->sprites = &elsewhere;
  forget_clip_region_in_sprites(&region);
  EXPECT_EQ(shown.clip, nullptr);
  EXPECT_EQ(elsewhere.clip, nullptr);
  EXPECT_EQ(unrelated.clip, &kept);
  EXPECT_EQ(rect_overlaps_sprites(other, 3, 3, 2, 2), 1);
  EXPECT_EQ(rect_overlaps_sprites(other, 4, 0, 2, 2), 0);
  current_display->bgpic->sprites = nullptr;
  other->sprites = nullptr;
}

}  // namespace
