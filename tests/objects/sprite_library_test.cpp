// Sprites through the script machine: frames cut from brushes and files,
// linked sprites, showing and moving with the smallest refresh, the
// refusals, removal that keeps the look, freeing that reaches every picture,
// scaling, copying and flipping that change a sprite only as a whole, and the
// redraw of many instances against a plain composition.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "core/settings.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/sprite.h"
#include "support/library_harness.h"
#include "support/window_probe.h"

namespace {

using vxtest::Arg;
using vxtest::WindowRect;

constexpr int kW = 96, kH = 64;
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00, kCyan = 0x00FFFF;

uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }
uint32_t background(int x, int y) { return uint32_t((x * 2) << 16 | (y * 3) << 8 | 0x40); }
std::string data(const char* name) { return std::string(VX_TEST_DATA) + "/objects/sprites/" + name; }

vxSprite* sprite(vxObjectId id) {
  vxSprite* s = nullptr;
  find_sprite(id, &s, 0);
  return s;
}
vxSprite* sprite(int n) { return sprite(vxObjectId{n, nullptr}); }

// The colour of frame (0-based) of a sprite at a pixel, 0xFFFFFFFF without.
uint32_t frame_pixel(vxSprite* s, int frame, int x = 1, int y = 1) {
  vxBitmap* b = nullptr;
  get_sprite_frame(s, frame, &b, nullptr, nullptr);
  return b ? px(b, x, y) : 0xFFFFFFFFu;
}

struct SpriteLibrary : ::testing::Test {
  vxtest::Player p;
  vxDisplay* d = nullptr;
  void SetUp() override { open_display(1, 2); }
  // Display n showing the picture with the background pattern.
  void open_display(int n, int picture, int w = kW, int h = kH) {
    ASSERT_EQ(p.call("CreateDisplay", {n, Arg::table({{"width", w}, {"height", h}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {n}).code, 0);
    ASSERT_EQ(p.call("CreateBGPic", {picture, w, h}).code, 0);
    vxBGPic* b = nullptr;
    ASSERT_EQ(find_bgpic({picture, nullptr}, &b, 0), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bitmap_plot_pixel(b->curBitmap, x, y, background(x, y), 0);
    ASSERT_EQ(p.call("DisplayBGPic", {picture}).code, 0);
    d = current_display;
    vxtest::take_window_rects(d);
  }
  // Brush n: cells of 8 x 6 side by side in the colours given, each with a
  // mask that leaves its right column clear.
  void sheet_brush(int n, const std::vector<uint32_t>& colours, int rows = 1) {
    int per_row = int(colours.size()) / rows;
    ASSERT_EQ(p.call("CreateBrush", {n, 8 * per_row, 6 * rows, 0}).code, 0);
    vxBrush* b = nullptr;
    ASSERT_EQ(find_brush({n, nullptr}, &b, 0), 0);
    b->mask = mask_new(nullptr, b->width, b->height, 1);
    for (size_t i = 0; i < colours.size(); ++i) {
      int x0 = int(i % per_row) * 8, y0 = int(i / per_row) * 6;
      bitmap_fill_rect(b->bitmap, x0, y0, 8, 6, colours[i]);
      mask_fill_rect(b->mask, x0, y0, 7, 6, MASKVISIBLE);
    }
  }
  // The window's rectangles since the last call.
  std::vector<WindowRect> rects() { return vxtest::take_window_rects(d); }
};

TEST_F(SpriteLibrary, FramesFromSheetsFilesAndLinks) {
  sheet_brush(1, {kRed, kGreen, kBlue, kYellow, kCyan, kRed}, 2);
  // Five cells of 8 x 6, three per row, from the top left.
  ASSERT_EQ(p.call("CreateSprite", {1, 3, 1, 8, 6, 5, 3, 0, 0}).code, 0);
  ASSERT_EQ(p.call("CreateSprite", {2, 3, 1, 8, 6, 2, 2, 8, 6}).code, 0);
  // The whole brush as one frame, with its mask.
  vxtest::CallResult whole = p.call("CreateSprite", {nullptr, 3, 1});
  ASSERT_EQ(whole.code, 0);
  ASSERT_EQ(whole[0].kind, Arg::HANDLE);
  vxSprite* s1 = sprite(1);
  vxSprite* s2 = sprite(2);
  vxSprite* s3 = sprite(vxObjectId{0, whole[0].handle});
  ASSERT_TRUE(s1 && s2 && s3);
  EXPECT_EQ(s1->frameCount, 5);
  EXPECT_EQ(s1->width, 8);
  EXPECT_EQ(s1->height, 6);
  EXPECT_EQ(s3->width, 24);
  EXPECT_EQ(s3->frameCount, 1);
  const uint32_t s1_frames[] = {kRed, kGreen, kBlue, kYellow, kCyan};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(frame_pixel(s1, i), s1_frames[i]) << i;
  EXPECT_EQ(frame_pixel(s2, 0), kCyan);
  EXPECT_EQ(frame_pixel(s2, 1), kRed);
  vxMask* m = nullptr;
  get_sprite_frame(s1, 2, nullptr, &m, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(bitmap_read_pixel(m, 6, 0, 1), 1u);
  EXPECT_EQ(bitmap_read_pixel(m, 7, 0, 1), 0u);

  // A linked sprite of 5 + 2 frames: index 6 is the second source's second.
  ASSERT_EQ(p.call("CreateSprite", {4, 32, 1, 2}).code, 0);
  vxSprite* link = sprite(4);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->frameCount, 7);
  EXPECT_EQ(frame_pixel(link, 4), kCyan);
  EXPECT_EQ(frame_pixel(link, 5), kCyan);
  EXPECT_EQ(frame_pixel(link, 6), kRed);
  EXPECT_EQ(frame_pixel(link, 7), 0xFFFFFFFFu);  // beyond every source
  ASSERT_EQ(p.call("CreateSprite", {5, 3, 1, 8, 6, 2, 2, 0, 0}).code, 0);
  ASSERT_EQ(p.call("CreateSprite", {6, 3, 1, 8, 6, 3, 3, 0, 0}).code, 0);
  ASSERT_EQ(p.call("CreateSprite", {7, 32, 6, 5}).code, 0);
  EXPECT_EQ(frame_pixel(sprite(7), 4), kGreen);  // 3 + 2 frames, index 4

  // Files: a sheet cut by the options, an anim's frames, a key colour.
  ASSERT_EQ(p.call("LoadSprite",
                   {10, data("sheet.png"), Arg::table({{"width", 16}, {"height", 12}, {"frames", 3}, {"fpr", 3}})})
                .code,
            0);
  ASSERT_EQ(p.call("LoadSprite", {11, data("anim.gif")}).code, 0);
  ASSERT_EQ(p.call("LoadSprite", {12, data("keyed.png"), 0xFF00FFu}).code, 0);
  for (int n : {10, 11}) {
    vxSprite* s = sprite(n);
    ASSERT_NE(s, nullptr) << n;
    EXPECT_EQ(s->frameCount, 3) << n;
    EXPECT_EQ(s->width, 16);
    EXPECT_EQ(s->height, 12);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frame_pixel(s, i, 5, 5), (std::vector<uint32_t>{kRed, kGreen, kBlue})[i]);
  }
  vxSprite* keyed = sprite(12);
  ASSERT_NE(keyed, nullptr);
  m = nullptr;
  get_sprite_frame(keyed, 0, nullptr, &m, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(bitmap_read_pixel(m, 0, 0, 1), 0u);
  EXPECT_EQ(bitmap_read_pixel(m, 4, 3, 1), 1u);
  EXPECT_EQ(bitmap_read_pixel(m, 12, 3, 1), 0u);
  EXPECT_EQ(p.call("LoadSprite", {13, data("missing.png")}).code, ERR_READ_FILE);
  EXPECT_EQ(p.call("LoadSprite", {13, data("keyed.png"), Arg::table({{"loadalpha", 1}, {"transparency", 0}})}).code,
            ERR_MASK_AND_ALPHA);
  EXPECT_EQ(
      p.call("LoadSprite", {13, data("sheet.png"), Arg::table({{"width", 17}, {"height", 12}, {"frames", 3}})}).code,
      ERR_BRUSH_SIZE_MISMATCH);
  EXPECT_EQ(sprite(13), nullptr);
}

// During the preloads frames stay raw (a sheet's cells, an anim's frames)
// until the displays are open; then they become bitmaps and masks.
TEST_F(SpriteLibrary, PreloadedFramesAreMadeOnceDisplaysOpen) {
  set_setting(p.L, SETTING_PRELOAD, 1);
  ASSERT_EQ(
      p.call("LoadSprite",
             {1, data("sheet.png"),
              Arg::table(
                  {{"width", 16}, {"height", 12}, {"frames", 2}, {"fpr", 2}, {"x", 16}, {"transparency", 0x00FF00}})})
          .code,
      0);
  ASSERT_EQ(p.call("LoadSprite", {2, data("anim.gif")}).code, 0);
  set_setting(p.L, SETTING_PRELOAD, 0);
  vxSprite* s1 = sprite(1);
  vxSprite* s2 = sprite(2);
  ASSERT_TRUE(s1 && s2);
  for (vxSprite* s : {s1, s2}) {
    ASSERT_NE(s->pendingPixels[0], nullptr);
    EXPECT_EQ(s->bitmaps[0], nullptr);
  }
  ASSERT_EQ(realize_pending_sprites(), 0);
  EXPECT_EQ(s1->pendingPixels[0], nullptr);
  EXPECT_EQ(frame_pixel(s1, 0, 3, 3), kGreen);
  EXPECT_EQ(frame_pixel(s1, 1, 3, 3), kBlue);
  ASSERT_NE(s1->masks[0], nullptr);  // the key colour's frame is clear
  EXPECT_EQ(bitmap_read_pixel(s1->masks[0], 3, 3, 1), 0u);
  EXPECT_EQ(bitmap_read_pixel(s1->masks[1], 3, 3, 1), 1u);
  EXPECT_EQ(s2->masks[2], nullptr);
  EXPECT_EQ(frame_pixel(s2, 2, 3, 3), kBlue);
}

TEST_F(SpriteLibrary, Refusals) {
  sheet_brush(1, {kRed, kGreen, kBlue});
  ASSERT_EQ(p.call("CreateSprite", {1, 3, 1, 8, 6, 3, 3, 0, 0}).code, 0);
  ASSERT_EQ(p.call("CreateSprite", {2, 3, 1}).code, 0);
  ASSERT_EQ(p.call("CreateSprite", {3, 32, 1, 1}).code, 0);
  ASSERT_EQ(p.call("CreateSprite", {4, 3, 1, 8, 6, 1, 1, 0, 0}).code, 0);
  ASSERT_EQ(p.call("DisplaySprite", {4, 0, 0}).code, 0);
  vxSprite* locked = sprite(1);
  struct Case {
    const char* function;
    std::vector<Arg> args;
    vxErrorCode code;
  };
  const Case cases[] = {
      {"CreateSprite", {9, 3, 1, 8, 6, 3}, ERR_WRONG_USAGE},  // six arguments
      {"CreateSprite", {9, 3, 1, 0, 6, 3, 3}, ERR_WRONG_USAGE},
      {"CreateSprite", {9, 3, 1, 8, 6, 3, 3, -1, 0}, ERR_NEGATIVE_COORDINATES},
      {"CreateSprite", {9, 3, 1, 8, 6, 3, 3, 1, 0}, ERR_BRUSH_SIZE_MISMATCH},
      {"CreateSprite", {9, 3, 1, 8, 7, 3, 3, 0, 0}, ERR_BRUSH_SIZE_MISMATCH},
      {"CreateSprite", {9, 4, 1, 8}, ERR_TOO_MANY_ARGUMENTS},
      {"CreateSprite", {9, 8, 1, 8}, ERR_TOO_MANY_ARGUMENTS},
      {"CreateSprite", {9, 4, 1}, ERR_ANIM_NOT_FOUND},
      {"CreateSprite", {9, 21, 1}, ERR_WRONG_USAGE},
      {"CreateSprite", {9, 32, 3}, ERR_SPRITE_LINK_OF_LINK},
      {"CreateSprite", {9, 32, 1, 2}, ERR_SPRITE_SIZE_MISMATCH},
      {"CreateSprite", {9, 32, 1, 77}, ERR_SPRITE_NOT_FOUND},
      {"CreateSprite", {9, 3, 77}, ERR_BRUSH_NOT_FOUND},
      {"DisplaySprite", {1, 0, 0, 4}, ERR_ANIM_FRAME_OUT_OF_RANGE},
      {"DisplaySprite", {1, 0, 0, -1}, ERR_ANIM_FRAME_OUT_OF_RANGE},
      {"DisplaySprite", {77, 0, 0}, ERR_SPRITE_NOT_FOUND},
      {"DisplaySprite", {Arg::of_handle(&locked), 0, 0}, ERR_OBJECT_NOT_FOUND},
      {"RemoveSprite", {1}, ERR_SPRITE_ID_NOT_ON_SCREEN},
      {"ScaleSprite", {4, 16, 12}, ERR_MODIFY_SHOWN_SPRITE},
      {"ScaleSprite", {3, 16, 12}, ERR_MODIFY_LINKED_SPRITE},
      {"ScaleSprite", {1, 16, 12}, ERR_MODIFY_LINKED_SPRITE},  // a source of sprite 3
      {"FlipSprite", {3, 1}, ERR_MODIFY_LINKED_SPRITE},
      {"ScaleSprite", {2, 0, 12}, ERR_SIZE_NOT_POSITIVE},
      {"ScaleSprite", {2, 100000, 100000}, ERR_WRONG_USAGE},
      {"CopySprite", {2, 2}, ERR_WRONG_USAGE},
  };
  for (const Case& c : cases) EXPECT_EQ(p.call(c.function, c.args).code, c.code) << c.function << " " << c.args.size();

  // A locked sprite (a move shows it) can be neither changed, removed nor
  // freed, nor cleared by a creator of its number.
  sprite(4)->lockCount = 1;
  EXPECT_EQ(p.call("RemoveSprite", {4}).code, ERR_OBJECT_LOCKED);
  EXPECT_EQ(p.call("RemoveSprites", {}).code, ERR_OBJECT_LOCKED);
  EXPECT_EQ(p.call("FreeSprite", {4}).code, ERR_OBJECT_LOCKED);
  EXPECT_EQ(p.call("CreateSprite", {4, 3, 1}).code, ERR_OBJECT_LOCKED);
  EXPECT_EQ(p.call("LoadSprite", {4, data("keyed.png")}).code, ERR_OBJECT_LOCKED);
  sprite(4)->lockCount = 0;
  ASSERT_EQ(p.call("RemoveSprite", {4}).code, 0);
  EXPECT_EQ(p.call("ScaleSprite", {4, 16, 12}).code, 0);  // off screen now

  // Names by handle miss with their own codes.
  vxtest::CallResult h = p.call("CopySprite", {2, nullptr});
  ASSERT_EQ(h.code, 0);
  EXPECT_EQ(p.call("RemoveSprite", {h[0]}).code, ERR_SPRITE_NOT_ON_SCREEN);

  // Sprites need a display that shows its picture with layers off.
  ASSERT_EQ(p.call("SelectBrush", {1}).code, 0);
  EXPECT_EQ(p.call("DisplaySprite", {2, 0, 0}).code, ERR_SELECTBRUSH_ACTIVE);
  EXPECT_EQ(p.call("RemoveSprites", {}).code, ERR_SELECTBRUSH_ACTIVE);
  ASSERT_EQ(p.call("EndSelect", {}).code, 0);
  d->layersOn = 1;
  EXPECT_EQ(p.call("DisplaySprite", {2, 0, 0}).code, ERR_LAYERS_MUST_BE_OFF);
  EXPECT_EQ(p.call("RemoveSprite", {2}).code, ERR_LAYERS_MUST_BE_OFF);
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  d->layersOn = 0;
  EXPECT_EQ(p.call("DisplaySprite", {2, 0, 0}).code, ERR_LAYERS_MUST_BE_OFF);  // the picture still has a layer
}

TEST_F(SpriteLibrary, FrameZeroWrapsAndMovesRefreshTheLeast) {
  sheet_brush(1, {kRed, kGreen, kBlue});
  ASSERT_EQ(p.call("CreateSprite", {1, 3, 1, 8, 6, 3, 3, 0, 0}).code, 0);
  ASSERT_EQ(p.call("DisplaySprite", {1, 10, 10}).code, 0);
  EXPECT_EQ(rects(), (std::vector<WindowRect>{{10, 10, 8, 6}}));
  vxSpriteInstance* in = nullptr;
  ASSERT_EQ(find_sprite_instance({1, nullptr}, &in), 0);
  EXPECT_EQ(px(d->backBuffer, 12, 12), kRed);
  EXPECT_EQ(px(d->backBuffer, 17, 12), background(17, 12));  // the mask's clear column
  // Frame 0 goes on by one and wraps after the last.
  for (int want : {2, 3, 1, 2}) {
    ASSERT_EQ(p.call("DisplaySprite", {1, 10, 10, 0}).code, 0);
    EXPECT_EQ(in->frame, want);
  }
  EXPECT_EQ(px(d->backBuffer, 12, 12), kGreen);
  rects();
  // Nothing changes: nothing is refreshed.
  ASSERT_EQ(p.call("DisplaySprite", {1, 10, 10, 2}).code, 0);
  EXPECT_TRUE(rects().empty());
  // One pixel: one rectangle one pixel larger; far away: two.
  ASSERT_EQ(p.call("DisplaySprite", {1, 11, 10, 2}).code, 0);
  EXPECT_EQ(rects(), (std::vector<WindowRect>{{10, 10, 9, 6}}));
  ASSERT_EQ(p.call("DisplaySprite", {1, 11, 9, 2}).code, 0);
  EXPECT_EQ(rects(), (std::vector<WindowRect>{{11, 9, 8, 7}}));
  ASSERT_EQ(p.call("DisplaySprite", {1, 60, 40, 2}).code, 0);
  EXPECT_EQ(rects(), (std::vector<WindowRect>{{11, 9, 8, 6}, {60, 40, 8, 6}}));
  EXPECT_EQ(px(d->backBuffer, 12, 12), background(12, 12));
  EXPECT_EQ(px(d->backBuffer, 62, 42), kGreen);
  // Position constants place it against the picture.
  ASSERT_EQ(p.call("DisplaySprite", {1, p.constant("RIGHT"), p.constant("BOTTOM"), 2}).code, 0);
  EXPECT_EQ(in->x, kW - 8);
  EXPECT_EQ(in->y, kH - 6);
  ASSERT_EQ(p.call("RemoveSprite", {1}).code, 0);
  EXPECT_EQ(px(d->backBuffer, kW - 4, kH - 3), background(kW - 4, kH - 3));
  EXPECT_EQ(count_sprite_instances(d->bgpic), 0);
}

TEST_F(SpriteLibrary, Attributes) {
  sheet_brush(1, {kRed, kGreen, kBlue});
  ASSERT_EQ(p.call("CreateSprite", {1, 3, 1, 8, 6, 3, 3, 0, 0}).code, 0);
  ASSERT_EQ(p.call("CreateSprite", {2, 32, 1, 1}).code, 0);
  ASSERT_EQ(p.call("DisplaySprite", {2, 7, 9, 5}).code, 0);
  auto get = [&](int id, const char* attribute) {
    return vxtest::result_text(p.call("GetAttribute", {SPRITE, id, int(p.constant(attribute))}));
  };
  const struct {
    int id;
    const char* attribute;
    const char* want;
  } cases[] = {
      {1, "ATTRWIDTH", "8"},
      {1, "ATTRHEIGHT", "6"},
      {1, "ATTRNUMFRAMES", "3"},
      {2, "ATTRNUMFRAMES", "6"},
      {1, "ATTRHASMASK", "1"},
      {2, "ATTRHASMASK", "1"},
      {1, "ATTRHASALPHA", "0"},
      {1, "ATTRTRANSPARENTCOLOR", "-1"},
      {2, "ATTRXPOS", "7"},
      {2, "ATTRYPOS", "9"},
      {2, "ATTRCURFRAME", "5"},
      {2, "ATTRONSCREEN", "1"},
      {1, "ATTRONSCREEN", "0"},
      {1, "ATTRXPOS", "error 1220"},
      {3, "ATTRWIDTH", "error 1219"},
      {1, "ATTRCOUNT", "2"},
      {1, "ATTRFONTNAME", "error 1080"},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.id, c.attribute), c.want) << c.id << " " << c.attribute;
}

TEST_F(SpriteLibrary, RemoveSpritesKeepsTheLook) {
  sheet_brush(1, {kRed, kGreen});
  ASSERT_EQ(p.call("CreateSprite", {1, 3, 1, 8, 6, 2, 2, 0, 0}).code, 0);
  ASSERT_EQ(p.call("CopySprite", {1, 2}).code, 0);
  ASSERT_EQ(p.call("DisplaySprite", {1, 5, 5}).code, 0);
  ASSERT_EQ(p.call("DisplaySprite", {2, 9, 7, 2}).code, 0);  // above sprite 1
  std::vector<uint32_t> before;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) before.push_back(px(d->backBuffer, x, y));
  EXPECT_EQ(px(d->backBuffer, 10, 8), kGreen);
  ASSERT_EQ(p.call("RemoveSprites", {1}).code, 0);
  EXPECT_EQ(count_sprite_instances(d->bgpic), 0);
  // The screen and every later redraw show the sprites as background.
  vxBitmap* out = bitmap_new(kW, kH);
  REDRAW(d, d->bgpic, out, 0, 0, kW, kH, 0, 0);
  for (vxBitmap* b : {d->backBuffer, d->pictureBuffer, out})
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) ASSERT_EQ(px(b, x, y), before[size_t(y) * kW + x]) << x << "," << y;
  bitmap_free(out);
  // Without keep the sprites go, and only their rectangles are refreshed.
  ASSERT_EQ(p.call("DisplaySprite", {1, 40, 5}).code, 0);
  ASSERT_EQ(p.call("DisplaySprite", {2, 60, 5}).code, 0);
  rects();
  ASSERT_EQ(p.call("RemoveSprites", {}).code, 0);
  EXPECT_EQ(rects(), (std::vector<WindowRect>{{40, 5, 8, 6}, {60, 5, 8, 6}}));
  EXPECT_EQ(px(d->backBuffer, 42, 7), background(42, 7));
}

TEST_F(SpriteLibrary, FreeingReachesLinkedSpritesAndEveryPicture) {
  sheet_brush(1, {kRed, kGreen, kBlue});
  ASSERT_EQ(p.call("CreateSprite", {1, 3, 1, 8, 6, 3, 3, 0, 0}).code, 0);
  ASSERT_EQ(p.call("CreateSprite", {2, 3, 1, 8, 6, 2, 2, 8, 0}).code, 0);
  ASSERT_EQ(p.call("CreateSprite", {3, 32, 1, 2}).code, 0);
  ASSERT_EQ(p.call("CopySprite", {3, 4}).code, 0);        // linked to the same sources
  ASSERT_EQ(p.call("CreateSprite", {5, 32, 2}).code, 0);  // does not use sprite 1
  vxDisplay* first = d;
  ASSERT_EQ(p.call("DisplaySprite", {1, 0, 0}).code, 0);
  ASSERT_EQ(p.call("DisplaySprite", {3, 20, 0, 5}).code, 0);
  // A second display shows a picture with an instance, then another
  // picture with instances of the same sprites; the first picture, no
  // longer shown, keeps its instance.
  open_display(2, 4);
  vxDisplay* second = d;
  ASSERT_EQ(p.call("DisplaySprite", {3, 1, 1}).code, 0);
  vxBGPic* hidden = second->bgpic;
  ASSERT_EQ(p.call("CreateBGPic", {3, kW, kH}).code, 0);
  ASSERT_EQ(p.call("DisplayBGPic", {3}).code, 0);
  ASSERT_EQ(count_sprite_instances(hidden), 1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) bitmap_plot_pixel(second->pictureBuffer, x, y, background(x, y), 0);
  ASSERT_EQ(p.call("DisplaySprite", {4, 30, 30}).code, 0);
  ASSERT_EQ(p.call("DisplaySprite", {5, 50, 30}).code, 0);
  ASSERT_EQ(p.call("DisplaySprite", {1, 70, 30}).code, 0);
  ASSERT_EQ(p.call("SelectDisplay", {1}).code, 0);
  EXPECT_EQ(px(second->backBuffer, 72, 32), kRed);
  vxtest::take_window_rects(first);
  vxtest::take_window_rects(second);

  ASSERT_EQ(p.call("FreeSprite", {1}).code, 0);
  EXPECT_EQ(sprite(1), nullptr);
  EXPECT_EQ(sprite(3), nullptr);
  EXPECT_EQ(sprite(4), nullptr);
  ASSERT_NE(sprite(5), nullptr);
  EXPECT_EQ(count_sprites(), 2);
  EXPECT_EQ(count_sprite_instances(first->bgpic), 0);
  EXPECT_EQ(count_sprite_instances(second->bgpic), 1);
  EXPECT_EQ(count_sprite_instances(hidden), 0);
  // Both windows were refreshed where the instances were (sprite 1's
  // first, then those of the sprites linked to it); the second
  // display's window shows its picture without them.
  EXPECT_EQ(vxtest::take_window_rects(first), (std::vector<WindowRect>{{0, 0, 8, 6}, {20, 0, 8, 6}}));
  EXPECT_EQ(vxtest::take_window_rects(second), (std::vector<WindowRect>{{70, 30, 8, 6}, {30, 30, 8, 6}}));
  EXPECT_EQ(px(second->backBuffer, 72, 32), background(72, 32));
  EXPECT_EQ(px(second->backBuffer, 52, 32), kGreen);
  // The numbers are free again.
  ASSERT_EQ(p.call("CreateSprite", {3, 32, 2, 2}).code, 0);
  EXPECT_EQ(sprite(3)->frameCount, 4);
}

// A sprite scaled while its instance sits on another display's picture
// (ScaleSprite refuses only a sprite on the current picture) comes back at
// its new size when it is shown again there, the old and new size refreshed.
TEST_F(SpriteLibrary, AnInstanceTakesTheSizeOfItsScaledSprite) {
  sheet_brush(1, {kRed});
  ASSERT_EQ(p.call("CreateSprite", {1, 3, 1}).code, 0);
  open_display(2, 3);
  vxDisplay* second = d;
  ASSERT_EQ(p.call("DisplaySprite", {1, 10, 10}).code, 0);
  ASSERT_EQ(p.call("SelectDisplay", {1}).code, 0);
  ASSERT_EQ(p.call("ScaleSprite", {1, 16, 12}).code, 0);
  ASSERT_EQ(p.call("SelectDisplay", {2}).code, 0);
  vxtest::take_window_rects(second);
  ASSERT_EQ(p.call("DisplaySprite", {1, 10, 10}).code, 0);
  vxSpriteInstance* in = nullptr;
  ASSERT_EQ(find_sprite_instance({1, nullptr}, &in), 0);
  EXPECT_EQ(in->width, 16);
  EXPECT_EQ(in->height, 12);
  EXPECT_EQ(vxtest::take_window_rects(second), (std::vector<WindowRect>{{10, 10, 16, 12}}));
  EXPECT_EQ(px(second->backBuffer, 22, 20), kRed);
}

// A scaling or copy that runs out of memory part-way leaves the sprite as it
// was and adds nothing; one that succeeds has every frame at the new size.
TEST_F(SpriteLibrary, ScaleAndCopyChangeASpriteOnlyAsAWhole) {
  sheet_brush(1, {kRed, kGreen, kBlue});
  ASSERT_EQ(p.call("CreateSprite", {1, 3, 1, 8, 6, 3, 3, 0, 0}).code, 0);
  vxSprite* s = sprite(1);
  vxBitmap* old_frame = s->bitmaps[2];
  bool scaled = false, copied = false;
  for (long n = 0; n < 40 && !(scaled && copied); ++n) {
    if (!scaled) {
      mem_fail_after(n);
      vxErrorCode rc = p.call("ScaleSprite", {1, "200%", 12}).code;
      mem_fail_after(-1);
      if (rc == 0) {
        scaled = true;
      } else {
        ASSERT_EQ(rc, ERR_OUT_OF_MEMORY);
        ASSERT_EQ(s->width, 8);
        ASSERT_EQ(s->bitmaps[2], old_frame);
      }
    }
    if (!copied) {
      int before = count_sprites();
      mem_fail_after(n);
      vxErrorCode rc = p.call("CopySprite", {1, 2}).code;
      mem_fail_after(-1);
      if (rc == 0) {
        copied = true;
      } else {
        ASSERT_EQ(rc, ERR_OUT_OF_MEMORY);
        ASSERT_EQ(count_sprites(), before);
      }
    }
  }
  ASSERT_TRUE(scaled && copied);
  EXPECT_EQ(s->width, 16);
  EXPECT_EQ(s->height, 12);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s->bitmaps[i]->width, 16);
    EXPECT_EQ(s->masks[i]->height, 12);
  }
  EXPECT_EQ(frame_pixel(s, 2, 15, 11), kBlue);
  EXPECT_EQ(bitmap_read_pixel(s->masks[0], 15, 0, 1), 0u);  // the clear column, twice as wide
  EXPECT_EQ(bitmap_read_pixel(s->masks[0], 13, 0, 1), 1u);
  // The copy was taken before the scaling finished or after; either way it
  // is a sprite of its own.
  ASSERT_NE(sprite(2), nullptr);
  EXPECT_NE(sprite(2)->bitmaps[0], s->bitmaps[0]);
  // A size beyond any picture is refused before any allocation.
  EXPECT_EQ(p.call("ScaleSprite", {1, 1 << 20, 1 << 20}).code, ERR_OUT_OF_MEMORY);
  // A linked copy cannot be made over a sprite it plays.
  ASSERT_EQ(p.call("CreateSprite", {3, 32, 2}).code, 0);
  EXPECT_EQ(p.call("CopySprite", {3, 2}).code, ERR_WRONG_USAGE);
  EXPECT_NE(sprite(3), nullptr);
}

TEST_F(SpriteLibrary, FlipMirrorsEveryPlane) {
  sheet_brush(1, {kRed, kGreen});
  vxBrush* b = nullptr;
  ASSERT_EQ(find_brush({1, nullptr}, &b, 0), 0);
  bitmap_plot_pixel(b->bitmap, 0, 0, kBlue, 0);
  bitmap_plot_pixel(b->bitmap, 8, 5, kYellow, 0);
  ASSERT_EQ(p.call("CreateSprite", {1, 3, 1, 8, 6, 2, 2, 0, 0}).code, 0);
  vxSprite* s = sprite(1);
  ASSERT_EQ(p.call("FlipSprite", {1, 1}).code, 0);
  EXPECT_EQ(px(s->bitmaps[0], 7, 0), kBlue);
  EXPECT_EQ(bitmap_read_pixel(s->masks[0], 0, 0, 1), 0u);  // the clear column moved left
  EXPECT_EQ(bitmap_read_pixel(s->masks[0], 7, 0, 1), 1u);
  EXPECT_EQ(px(s->bitmaps[1], 7, 5), kYellow);
  ASSERT_EQ(p.call("FlipSprite", {1, 0}).code, 0);
  EXPECT_EQ(px(s->bitmaps[0], 7, 5), kBlue);
  EXPECT_EQ(px(s->bitmaps[1], 7, 0), kYellow);
}

// Many overlapping instances shown, moved, re-framed, removed and freed in a
// random order: after every step the window's composition is the plain one
// (the picture, then every instance in list order), which the cell index
// behind the redraw must reproduce.
TEST_F(SpriteLibrary, ManyInstancesRedrawInListOrder) {
  constexpr int kBigW = 320, kBigH = 240, kSprites = 150;
  open_display(2, 3, kBigW, kBigH);
  sheet_brush(1, {kRed, kGreen, kBlue, kYellow});
  for (int n = 1; n <= kSprites; ++n) ASSERT_EQ(p.call("CreateSprite", {n, 3, 1, 8, 6, 4, 4, 0, 0}).code, 0);
  std::mt19937 rng(7);
  auto expect_composition = [&](int step) {
    std::vector<uint32_t> want(size_t(kBigW) * kBigH);
    for (int y = 0; y < kBigH; ++y)
      for (int x = 0; x < kBigW; ++x) want[size_t(y) * kBigW + x] = px(d->pictureBuffer, x, y);
    for (vxSpriteInstance* in = d->bgpic->sprites; in; in = in->next) {
      vxBitmap* b = nullptr;
      vxMask* m = nullptr;
      get_sprite_frame(in->sprite, in->frame - 1, &b, &m, nullptr);
      for (int fy = 0; fy < in->height; ++fy)
        for (int fx = 0; fx < in->width; ++fx) {
          int x = in->x + fx, y = in->y + fy;
          if (x < 0 || y < 0 || x >= kBigW || y >= kBigH || !bitmap_read_pixel(m, fx, fy, 1)) continue;
          want[size_t(y) * kBigW + x] = px(b, fx, fy);
        }
    }
    for (int y = 0; y < kBigH; ++y)
      for (int x = 0; x < kBigW; ++x)
        ASSERT_EQ(px(d->backBuffer, x, y), want[size_t(y) * kBigW + x]) << step << " " << x << "," << y;
  };
  for (int step = 0; step < 3000; ++step) {
    int n = 1 + int(rng() % kSprites);
    int op = int(rng() % 10);
    if (op < 7) {
      // Mostly small moves, as sprites are moved; sometimes a jump.
      vxSpriteInstance* in = nullptr;
      find_sprite_instance({n, nullptr}, &in);
      int x = int(rng() % (kBigW + 8)) - 8, y = int(rng() % (kBigH + 6)) - 6;
      if (in && op < 5) x = in->x + int(rng() % 7) - 3, y = in->y + int(rng() % 7) - 3;
      ASSERT_EQ(p.call("DisplaySprite", {n, x, y, int(rng() % 5)}).code, 0);
    } else if (op < 9) {
      vxErrorCode rc = p.call("RemoveSprite", {n}).code;
      ASSERT_TRUE(rc == 0 || rc == ERR_SPRITE_ID_NOT_ON_SCREEN) << rc;
    } else {
      ASSERT_EQ(p.call("FreeSprite", {n}).code, 0);
      ASSERT_EQ(p.call("CreateSprite", {n, 3, 1, 8, 6, 4, 4, 0, 0}).code, 0);
    }
    if (step % 300 == 299) expect_composition(step);
  }
  EXPECT_GT(count_sprite_instances(d->bgpic), 60);
}

}  // namespace
