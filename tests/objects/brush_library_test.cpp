// The brush library through the script machine: the brush lifecycle and its
// rules, the drawer's options and parts, changes of brushes, and output
// selection and double buffering.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/output.h"
#include "gfx/bitmap.h"
#include "gfx/pixel_format.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/layer_refs.h"
#include "osdep/os.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }

vxBrush* brush(int n) {
  vxBrush* b = nullptr;
  find_brush({n, nullptr}, &b, 0);
  return b;
}

// A layer of the current background picture that shows object n of the kind.
void show(vxVMState* L, int type, int n) {
  vxLayerParams* r = new_layer_params(type);
  ASSERT_NE(r, nullptr);
  r->untransformedWidth = r->untransformedHeight = 10;
  vxObjectId id{n, nullptr};
  ASSERT_EQ(insert_layer(L, type, &id, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr, nullptr, r, -1, 0), 0);
}

vxObjectId shown_by(int layer) { return get_layer_by_index(current_bgpic, layer)->source; }

struct Brushes : ::testing::Test {
  vxtest::Player p;
  void SetUp() override {
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 200}, {"height", 150}, {"color", 0}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  }
  vxBitmap* screen() { return current_display->pictureBuffer; }
  // The columns of row y that are not black.
  std::pair<int, int> drawn_columns(int y) {
    int first = -1, last = -1;
    for (int x = 0; x < screen()->width; ++x)
      if (px(screen(), x, y)) {
        if (first < 0) first = x;
        last = x;
      }
    return {first, last};
  }
  // The box of the pixels that are not black.
  std::array<int, 4> drawn_box() {
    std::array<int, 4> b{-1, -1, -1, -1};
    for (int y = 0; y < screen()->height; ++y)
      for (int x = 0; x < screen()->width; ++x)
        if (px(screen(), x, y)) {
          if (b[0] < 0 || x < b[0]) b[0] = x;
          if (b[1] < 0) b[1] = y;
          if (x > b[2]) b[2] = x;
          b[3] = y;
        }
    return b;
  }
  std::pair<int, int> drawn_rows(int x) {
    int first = -1, last = -1;
    for (int y = 0; y < screen()->height; ++y)
      if (px(screen(), x, y)) {
        if (first < 0) first = y;
        last = y;
      }
    return {first, last};
  }
};

TEST_F(Brushes, LifecycleAndIdentity) {
  auto made = p.call("CreateBrush", {nullptr, 10, 10, 0xFF0000});
  ASSERT_EQ(made.code, 0);
  ASSERT_EQ(made[0].kind, Arg::HANDLE);
  vxBrush* b = nullptr;
  EXPECT_EQ(find_brush({0, made[0].handle}, &b, 0), 0);
  // An automatic brush is found by its handle only.
  EXPECT_EQ(p.call("FreeBrush", {0}).code, ERR_BRUSH_NOT_FOUND);
  EXPECT_EQ(p.call("FreeBrush", {Arg::of_handle(&p)}).code, ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(p.call("FreeBrush", {Arg::of_handle(made[0].handle)}).code, 0);
  EXPECT_EQ(count_brushes(), 0);
  ASSERT_EQ(p.call("CreateBrush", {1, 10, 10, 0xFF0000}).code, 0);
  ASSERT_EQ(p.call("CreateBrush", {2, 5, 5, 0x00FF00}).code, 0);
  EXPECT_EQ(p.call("CopyBrush", {1, 1}).code, ERR_WRONG_USAGE);
  ASSERT_EQ(p.call("CopyBrush", {1, 2}).code, 0);
  EXPECT_EQ(brush(2)->width, 10);
  EXPECT_EQ(px(brush(2)->bitmap, 0, 0), 0xFF0000u);
  EXPECT_EQ(count_brushes(), 2);
  EXPECT_EQ(p.call("CreateBrush", {3, 0, 10}).code, ERR_SIZE_NOT_POSITIVE);
  EXPECT_EQ(p.call("CreateBrush", {3, 4, 4, 0, Arg::table({{"mask", 1}, {"alphachannel", 1}})}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("CreateBrush", {3, 4, 4, 0, 7}).code, ERR_TABLE_EXPECTED);
}

TEST_F(Brushes, FreeingAShownBrushDetachesIt) {
  ASSERT_EQ(p.call("CreateBrush", {1, 10, 10, 0xFF0000}).code, 0);
  vxBrush* old = brush(1);
  show(p.L, BRUSH, 1);
  ASSERT_EQ(p.call("FreeBrush", {1}).code, 0);
  // The layer keeps the picture; the number is free at once.
  EXPECT_EQ(brush(1), nullptr);
  EXPECT_EQ(shown_by(1).handle, old);
  EXPECT_TRUE(old->detached);
  ASSERT_EQ(p.call("CreateBrush", {1, 4, 4, 0x0000FF}).code, 0);
  EXPECT_EQ(count_brushes(), 2);
  collect_detached_brushes();
  EXPECT_EQ(count_brushes(), 2);  // still shown
  // Removing the last layer that shows it collects it.
  remove_layer(p.L, get_layer_by_index(current_bgpic, 1), 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(count_brushes(), 1);
}

TEST_F(Brushes, OneCopyForTheLayersThatShowABrush) {
  ASSERT_EQ(p.call("CreateBrush", {1, 10, 10, 0xFF0000}).code, 0);
  show(p.L, BRUSH, 1);
  show(p.L, BRUSHPART, 1);
  show(p.L, ANIM, 1);  // another kind never matches
  ASSERT_EQ(p.call("TintBrush", {1, 0x0000FF, 255}).code, 0);
  EXPECT_EQ(count_brushes(), 2);  // one copy
  void* copy = shown_by(1).handle;
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(shown_by(2).handle, copy);
  EXPECT_EQ(shown_by(3).handle, nullptr);
  EXPECT_EQ(get_layer_by_index(current_bgpic, 1)->undo.id, 1);  // the undo id is never re-pointed
  auto* c = static_cast<vxBrush*>(copy);
  EXPECT_TRUE(c->detached);
  EXPECT_EQ(px(c->bitmap, 0, 0), 0xFF0000u);  // the layers keep the old look
  EXPECT_NE(px(brush(1)->bitmap, 0, 0), 0xFF0000u);
  ASSERT_EQ(p.call("InvertBrush", {1}).code, 0);
  EXPECT_EQ(count_brushes(), 2);  // the layers already show the copy
}

TEST_F(Brushes, LockedAndActiveBrushes) {
  ASSERT_EQ(p.call("CreateBrush", {1, 10, 10, 0xFF0000}).code, 0);
  brush(1)->lockCount = 1;
  EXPECT_EQ(p.call("TintBrush", {1, 0, 128}).code, ERR_OBJECT_LOCKED);
  EXPECT_EQ(p.call("FreeBrush", {1}).code, ERR_OBJECT_LOCKED);
  EXPECT_EQ(p.call("CreateBrush", {1, 4, 4}).code, ERR_OBJECT_LOCKED);
  EXPECT_EQ(p.call("CopyBrush", {1, 2}).code, 0);  // drawing and copying stay allowed
  EXPECT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  brush(1)->lockCount = 0;
  ASSERT_EQ(p.call("SelectBrush", {1}).code, 0);
  EXPECT_EQ(p.call("TintBrush", {1, 0, 128}).code, ERR_MODIFY_ACTIVE_BRUSH);
  EXPECT_EQ(p.call("FreeBrush", {1}).code, ERR_MODIFY_ACTIVE_BRUSH);
  EXPECT_EQ(p.call("CreateBrush", {1, 4, 4}).code, ERR_MODIFY_ACTIVE_BRUSH);
  EXPECT_EQ(brush(1)->width, 10);  // the old brush stays
  EXPECT_EQ(p.call("RotateBrush", {1, 0, 0}).code,
            ERR_MODIFY_ACTIVE_BRUSH);  // the target test comes before the scale test
  EXPECT_EQ(p.call("RotateBrush", {2, 0, 0}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("TransformBrush", {1, 0, 1, 1, 1}).code, ERR_WRONG_USAGE);  // the diagonal test comes first
}

TEST_F(Brushes, CreateWithMaskAndAlpha) {
  ASSERT_EQ(p.call("CreateBrush", {1, 10, 10, 0xFF0000, Arg::table({{"mask", 1}, {"clear", 1}})}).code, 0);
  EXPECT_EQ(brush(1)->transparentColor, 0xAFC0DE);
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  EXPECT_EQ(px(screen(), 5, 5), 0u);  // an all-clear mask draws nothing
  ASSERT_EQ(p.call("InvertMask", {1}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  EXPECT_EQ(px(screen(), 5, 5), 0xFF0000u);
  ASSERT_EQ(p.call("CreateBrush", {2, 10, 10, 0x00FF00, Arg::table({{"alphachannel", 1}})}).code, 0);
  EXPECT_EQ(brush(2)->alpha->data[0], 255);
  EXPECT_EQ(p.call("InvertMask", {2}).code, ERR_WRONG_USAGE);
  ASSERT_EQ(p.call("InvertAlphaChannel", {2}).code, 0);
  EXPECT_EQ(brush(2)->alpha->data[0], 0);
  ASSERT_EQ(p.call("DeleteAlphaChannel", {2}).code, 0);
  EXPECT_EQ(brush(2)->alpha, nullptr);
}

TEST_F(Brushes, PartsAnchorsAndOptions) {
  ASSERT_EQ(p.call("CreateBrush", {1, 80, 80, 0xFFFFFF}).code, 0);
  ASSERT_EQ(p.call("DisplayBrushPart", {1, 50, 50, 0, 0, 100, 100}).code, 0);
  EXPECT_EQ(drawn_columns(0), std::make_pair(0, 29));  // the 30 x 30 that exists
  EXPECT_EQ(drawn_rows(0), std::make_pair(0, 29));
  EXPECT_EQ(p.call("DisplayBrushPart", {1, 80, 0, 0, 0, 10, 10}).code, ERR_COORDINATES_OUT_OF_RANGE);
  EXPECT_EQ(p.call("DisplayBrushPart", {1, -1, 0, 0, 0, 10, 10}).code, ERR_NEGATIVE_COORDINATES);
  EXPECT_EQ(p.call("DisplayBrushPart", {1, 0, 0, 0, 0, 0, 10}).code, ERR_SIZE_NOT_POSITIVE);

  ASSERT_EQ(p.call("CreateBrush", {2, 40, 20, 0x00FF00}).code, 0);
  bitmap_fill_rect(screen(), 0, 0, 200, 150, 0);
  ASSERT_EQ(p.call("DisplayBrush", {2, 100, 100, Arg::table({{"anchorx", 0.5}, {"anchory", 0.5}})}).code, 0);
  EXPECT_EQ(drawn_columns(95), std::make_pair(80, 119));
  EXPECT_EQ(drawn_rows(100), std::make_pair(90, 109));
  // Position constants with offsets resolve against the picture.
  bitmap_fill_rect(screen(), 0, 0, 200, 150, 0);
  ASSERT_EQ(p.call("DisplayBrush", {2, p.constant("CENTER") + 10, p.constant("BOTTOM")}).code, 0);
  EXPECT_EQ(drawn_columns(140), std::make_pair(90, 129));
  EXPECT_EQ(drawn_rows(100), std::make_pair(130, 149));
  // A quarter turn either way makes a 20 x 40 picture, turned about its
  // top-left corner (the anchor).
  struct Turn {
    int angle, x1, y1, x2, y2;
  } turns[] = {{450, 100, 61, 119, 100}, {-90, 81, 100, 100, 139}};
  for (const Turn& t : turns) {
    bitmap_fill_rect(screen(), 0, 0, 200, 150, 0);
    ASSERT_EQ(p.call("DisplayBrush", {2, 100, 100, Arg::table({{"rotate", t.angle}})}).code, 0) << t.angle;
    EXPECT_EQ(drawn_box(), (std::array<int, 4>{t.x1, t.y1, t.x2, t.y2})) << t.angle;
  }
  struct Refused {
    Arg options;
    int code;
  } refused[] = {
      {Arg::table({{"transform", Arg::list({0, 1, 1, 0})}}), 1055},  // 0 on the diagonal
      {Arg::table({{"transform", Arg::list({1, 1, 1, 1})}}), 1055},  // no inverse
      {Arg::table({{"scalex", 0}}), 1055},
      {Arg::table({{"anchorx", 1.5}}), 1055},
      {Arg::table({{"name", std::string(256, 'n')}}), 1373},
      {Arg(5), 1140},
  };
  for (const Refused& r : refused) EXPECT_EQ(p.call("DisplayBrush", {2, 0, 0, r.options}).code, r.code);
  // Sizes beyond any picture are refused, never wrapped.
  EXPECT_EQ(p.call("DisplayBrush", {2, 0, 0, Arg::table({{"scalex", 1e12}})}).code, ERR_OUT_OF_MEMORY);
  EXPECT_EQ(p.call("ScaleBrush", {2, 1e12, 10}).code, ERR_OUT_OF_MEMORY);
  EXPECT_EQ(p.call("ScaleBrush", {2, 90000, 90000}).code, ERR_OUT_OF_MEMORY);
}

TEST_F(Brushes, Changes) {
  ASSERT_EQ(p.call("CreateBrush", {1, 4, 2, 0x000000}).code, 0);
  bitmap_plot_pixel(brush(1)->bitmap, 0, 0, 0xFF0000, 0);
  ASSERT_EQ(p.call("FlipBrush", {1, 0}).code, 0);  // upside down
  EXPECT_EQ(px(brush(1)->bitmap, 0, 1), 0xFF0000u);
  ASSERT_EQ(p.call("FlipBrush", {1, 1}).code, 0);  // mirrored
  EXPECT_EQ(px(brush(1)->bitmap, 3, 1), 0xFF0000u);
  EXPECT_EQ(p.call("ReplaceColors", {99, Arg::table({})}).code, 0);  // no pair: not even looked up
  EXPECT_EQ(p.call("ReplaceColors", {1, Arg::list({0xFF0000})}).code, ERR_WRONG_USAGE);
  ASSERT_EQ(p.call("ReplaceColors", {1, Arg::list({0xFF0000, 0x00FF00, 0x00FF00, 0x0000FF})}).code, 0);
  EXPECT_EQ(px(brush(1)->bitmap, 3, 1), 0x0000FFu);  // the pairs apply in order
  ASSERT_EQ(p.call("ScaleBrush", {1, "200%", p.constant("KEEPASPRAT")}).code, 0);
  EXPECT_EQ(brush(1)->width, 8);
  EXPECT_EQ(brush(1)->height, 4);
  ASSERT_EQ(p.call("CropBrush", {1, p.constant("RIGHT"), 0, 2, 100}).code, 0);
  EXPECT_EQ(brush(1)->width, 2);
  EXPECT_EQ(brush(1)->height, 4);
  EXPECT_EQ(px(brush(1)->bitmap, 1, 3), 0x0000FFu);
  EXPECT_EQ(p.call("CropBrush", {1, 0, 0, 0, 1}).code, ERR_SIZE_NOT_POSITIVE);
  EXPECT_EQ(p.call("FloodFill", {1, 0, 0, 0xFFFFFF}).code, ERR_NUMBER_EXPECTED);
  ASSERT_EQ(p.call("FloodFill", {1, 0, 0, 0x0000FF, 0x123456}).code, 0);
  EXPECT_EQ(px(brush(1)->bitmap, 0, 0), 0x123456u);
  EXPECT_EQ(px(brush(1)->bitmap, 1, 3), 0x0000FFu);
  ASSERT_EQ(p.call("SetBrushTransparency", {1, 0x123456}).code, 0);
  EXPECT_EQ(bitmap_read_pixel(brush(1)->mask, 0, 0, 1), 0u);
  EXPECT_EQ(bitmap_read_pixel(brush(1)->mask, 1, 3, 1), 1u);
  ASSERT_EQ(p.call("RotateBrush", {1, 90}).code, 0);
  EXPECT_EQ(brush(1)->width, 4);
  EXPECT_EQ(brush(1)->height, 2);
}

TEST_F(Brushes, GreyMixAndMaskChanges) {
  // Grey: trunc(G 0.587 + R 0.299 + B 0.114) in every channel.
  ASSERT_EQ(p.call("CreateBrush", {1, 3, 1, 0x808080}).code, 0);
  bitmap_plot_pixel(brush(1)->bitmap, 1, 0, 0xFFFFFF, 0);
  bitmap_plot_pixel(brush(1)->bitmap, 2, 0, 0xFF0000, 0);
  ASSERT_EQ(p.call("BrushToGray", {1}).code, 0);
  EXPECT_EQ(px(brush(1)->bitmap, 0, 0), 0x7F7F7Fu);
  EXPECT_EQ(px(brush(1)->bitmap, 1, 0), 0xFFFFFFu);
  EXPECT_EQ(px(brush(1)->bitmap, 2, 0), 0x4C4C4Cu);
  EXPECT_EQ(p.call("BrushToGray", {9}).code, ERR_BRUSH_NOT_FOUND);

  // Mix: the source blended onto the brush at 0, 0 over the smaller size,
  // s + (((255 - level) (d - s)) >> 8) per channel, through the source's
  // mask (or its alpha channel).
  ASSERT_EQ(p.call("CreateBrush", {2, 4, 2, 0x000000}).code, 0);
  ASSERT_EQ(p.call("CreateBrush", {3, 2, 3, 0xFFFFFF}).code, 0);
  ASSERT_EQ(p.call("MixBrush", {2, 3, 128}).code, 0);
  EXPECT_EQ(px(brush(2)->bitmap, 0, 0), 0x808080u);
  EXPECT_EQ(px(brush(2)->bitmap, 1, 1), 0x808080u);
  EXPECT_EQ(px(brush(2)->bitmap, 2, 0), 0u);  // beyond the source's width
  bitmap_plot_pixel(brush(3)->bitmap, 0, 0, 0x123456, 0);
  ASSERT_EQ(p.call("SetBrushTransparency", {3, 0x123456}).code, 0);
  ASSERT_EQ(p.call("MixBrush", {2, 3, "100%"}).code, 0);
  EXPECT_EQ(px(brush(2)->bitmap, 0, 0), 0x808080u);  // hidden by the source's mask
  EXPECT_EQ(px(brush(2)->bitmap, 1, 0), 0xFFFFFFu);
  EXPECT_EQ(p.call("MixBrush", {2, 8, 128}).code, ERR_BRUSH_NOT_FOUND);
  EXPECT_EQ(p.call("MixBrush", {8, 3, 128}).code, ERR_BRUSH_NOT_FOUND);
  EXPECT_EQ(p.call("MixBrush", {2, 3}).code, ERR_NOT_ENOUGH_ARGUMENTS);

  // DeleteMask: no mask and no transparent colour any more.
  ASSERT_NE(brush(3)->mask, nullptr);
  ASSERT_EQ(p.call("DeleteMask", {3}).code, 0);
  EXPECT_EQ(brush(3)->mask, nullptr);
  EXPECT_EQ(brush(3)->transparentColor, -1);
  EXPECT_EQ(p.call("DeleteMask", {3}).code, 0);  // none to delete: nothing happens
  EXPECT_EQ(p.call("DeleteMask", {8}).code, ERR_BRUSH_NOT_FOUND);
}

TEST_F(Brushes, GetBrushLinkCopiesThePlanesOfOtherObjects) {
  ASSERT_EQ(p.call("CreateBrush", {1, 5, 3, 0x00FF00, Arg::table({{"mask", 1}})}).code, 0);
  // A brush: its planes and transparent colour.
  ASSERT_EQ(p.call("GetBrushLink", {2, p.constant("BRUSH"), 1}).code, 0);
  ASSERT_NE(brush(2), nullptr);
  EXPECT_EQ(brush(2)->width, 5);
  EXPECT_EQ(brush(2)->height, 3);
  EXPECT_EQ(px(brush(2)->bitmap, 4, 2), 0x00FF00u);
  EXPECT_NE(brush(2)->mask, nullptr);
  EXPECT_NE(brush(2)->bitmap, brush(1)->bitmap);  // a copy
  // A background picture: its picture at the size it is shown.
  ASSERT_EQ(p.call("CreateBGPic", {4, 30, 20, 0x804020}).code, 0);
  auto nil = p.call("GetBrushLink", {nullptr, p.constant("BGPIC"), 4});
  ASSERT_EQ(nil.code, 0);
  ASSERT_EQ(nil[0].kind, Arg::HANDLE);
  vxBrush* b = nullptr;
  ASSERT_EQ(find_brush({0, nil[0].handle}, &b, 0), 0);
  EXPECT_EQ(b->width, 30);
  EXPECT_EQ(px(b->bitmap, 29, 19), 0x804020u);
  // Refusals.
  struct Case {
    std::vector<Arg> args;
    vxErrorCode rc;
  } cases[] = {
      {{5, 3, 5}, ERR_WRONG_USAGE},       // a brush onto itself
      {{5, 3, 9}, ERR_BRUSH_NOT_FOUND},   // no brush 9
      {{5, 22, 1}, ERR_LAYERS_REQUIRED},  // a layer, with layers off
      {{5, 4, 1}, ERR_ANIM_NOT_FOUND},    // no anims
      {{5, 77, 1}, ERR_WRONG_USAGE},      // no such type
      {{5, 3}, ERR_NOT_ENOUGH_ARGUMENTS},
  };
  for (const Case& c : cases) EXPECT_EQ(p.call("GetBrushLink", c.args).code, c.rc) << c.args[1].number;
}

TEST_F(Brushes, GrabDesktopSizesAndRefusals) {
  // The whole screen, or the part asked for, cut at the screen's edges
  // (what the grab holds is checked under a real X server, tests/e2e).
  const int sw = int(os_get_attribute(nullptr, OSATTR_SCREEN_WIDTH)),
            sh = int(os_get_attribute(nullptr, OSATTR_SCREEN_HEIGHT));
  ASSERT_EQ(p.call("GrabDesktop", {1}).code, 0);
  EXPECT_EQ(brush(1)->width, sw);
  EXPECT_EQ(brush(1)->height, sh);
  ASSERT_EQ(p.call("GrabDesktop", {2, Arg::table({{"x", sw - 10}, {"y", 5}, {"width", 50}, {"height", 7}})}).code, 0);
  EXPECT_EQ(brush(2)->width, 10);
  EXPECT_EQ(brush(2)->height, 7);
  struct Case {
    Arg options;
    vxErrorCode rc;
  } cases[] = {
      {5, ERR_TABLE_EXPECTED},
      {Arg::table({{"x", -1}}), ERR_WRONG_USAGE},
      {Arg::table({{"y", -1}}), ERR_WRONG_USAGE},
      {Arg::table({{"x", sw}}), ERR_WRONG_USAGE},  // nothing left of the width
      {Arg::table({{"height", 0}}), ERR_WRONG_USAGE},
  };
  for (const Case& c : cases) EXPECT_EQ(p.call("GrabDesktop", {3, c.options}).code, c.rc);
  EXPECT_EQ(brush(3), nullptr);
}

// A brush whose picture is held in another pixel layout (every picture the
// library makes is ARGB32; the 3- and 2-byte paths are reached this way):
// the pixels rewritten in place, the bitmap's memory being large enough.
void relayout(vxBitmap* bm, int format, const std::vector<uint32_t>& colours) {
  const int bpp = format == RGB24 ? 3 : 2;
  bm->format = format;
  bm->bytes_per_pixel = bpp;
  bm->bytes_per_row = bm->width * bpp;
  auto* bytes = static_cast<uint8_t*>(bm->pixels);
  for (int i = 0; i < bm->width * bm->height; ++i) {
    uint32_t c = colours[size_t(i)];
    if (bpp == 3) {
      bytes[3 * i] = uint8_t(c >> 16), bytes[3 * i + 1] = uint8_t(c >> 8), bytes[3 * i + 2] = uint8_t(c);
    } else {
      uint16_t v = uint16_t(rgb_to_pixel(c, format));
      std::memcpy(bytes + 2 * i, &v, 2);
    }
  }
}

uint32_t raw_colour(const vxBitmap* bm, int i) {
  const auto* bytes = static_cast<const uint8_t*>(bm->pixels);
  if (bm->bytes_per_pixel == 3)
    return uint32_t(bytes[3 * i]) << 16 | uint32_t(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
  uint16_t v;
  std::memcpy(&v, bytes + 2 * i, 2);
  return v;
}

TEST_F(Brushes, ChangesOfThreeAndTwoBytePictures) {
  for (int format : {RGB24, RGB16}) {
    SCOPED_TRACE(format);
    const bool three = format == RGB24;
    auto pixel = [&](uint32_t c) { return three ? c : rgb_to_pixel(c, format); };
    // Replace: the pairs {red -> green, green -> blue}. The 3-byte member
    // tries every pair on the original value (red becomes green), the
    // 2-byte member on the current one (red becomes blue).
    ASSERT_EQ(p.call("CreateBrush", {1, 3, 1, 0}).code, 0);
    relayout(brush(1)->bitmap, format, {0xFF0000, 0x00FF00, 0x000000});
    ASSERT_EQ(p.call("ReplaceColors", {1, Arg::list({0xFF0000, 0x00FF00, 0x00FF00, 0x0000FF})}).code, 0);
    EXPECT_EQ(raw_colour(brush(1)->bitmap, 0), pixel(three ? 0x00FF00 : 0x0000FF));
    EXPECT_EQ(raw_colour(brush(1)->bitmap, 1), pixel(0x0000FF));
    EXPECT_EQ(raw_colour(brush(1)->bitmap, 2), pixel(0x000000));
    // Invert: every colour bit.
    ASSERT_EQ(p.call("InvertBrush", {1}).code, 0);
    EXPECT_EQ(raw_colour(brush(1)->bitmap, 2), three ? 0xFFFFFFu : 0xFFFFu);
    ASSERT_EQ(p.call("InvertBrush", {1}).code, 0);
    EXPECT_EQ(raw_colour(brush(1)->bitmap, 1), pixel(0x0000FF));
    // Grey in the format's working form: white stays white with 3 bytes;
    // the 2-byte white works as 248, 252, 248 and greys to 250.
    relayout(brush(1)->bitmap, format, {0xFFFFFF, 0xFF0000, 0x000000});
    ASSERT_EQ(p.call("BrushToGray", {1}).code, 0);
    EXPECT_EQ(raw_colour(brush(1)->bitmap, 0), pixel(three ? 0xFFFFFF : 0xFAFAFA));
    EXPECT_EQ(raw_colour(brush(1)->bitmap, 1), pixel(three ? 0x4C4C4C : 0x4A4A4A));
    // Flood fill from the left up to the white border: black becomes red on
    // one side only.
    ASSERT_EQ(p.call("CreateBrush", {2, 5, 1, 0}).code, 0);
    relayout(brush(2)->bitmap, format, {0, 0, 0xFFFFFF, 0, 0});
    ASSERT_EQ(p.call("FloodFill", {2, 0, 0, 0xFFFFFF, 0xFF0000}).code, 0);
    EXPECT_EQ(raw_colour(brush(2)->bitmap, 0), pixel(0xFF0000));
    EXPECT_EQ(raw_colour(brush(2)->bitmap, 1), pixel(0xFF0000));
    EXPECT_EQ(raw_colour(brush(2)->bitmap, 2), pixel(0xFFFFFF));
    EXPECT_EQ(raw_colour(brush(2)->bitmap, 3), pixel(0x000000));
    ASSERT_EQ(p.call("FreeBrush", {1}).code, 0);
    ASSERT_EQ(p.call("FreeBrush", {2}).code, 0);
  }
}

TEST_F(Brushes, SelectBrushDrawsIntoTheBrush) {
  ASSERT_EQ(p.call("CreateBrush", {1, 20, 20, 0x000000}).code, 0);
  ASSERT_EQ(p.call("CreateBrush", {2, 5, 5, 0xFF0000}).code, 0);
  ASSERT_EQ(p.call("SelectBrush", {1}).code, 0);
  ASSERT_EQ(p.call("SelectBrush", {1, 1}).code, 0);  // the same brush: nothing changes
  EXPECT_EQ(current_display->outputMode, 3);
  ASSERT_EQ(p.call("DisplayBrush", {2, 3, 4}).code, 0);
  EXPECT_EQ(px(brush(1)->bitmap, 3, 4), 0xFF0000u);
  EXPECT_EQ(px(screen(), 3, 4), 0u);
  // Drawing the selected brush ends the selection, then it is drawn on the display.
  ASSERT_EQ(p.call("DisplayBrush", {1, 0, 0}).code, 0);
  EXPECT_EQ(current_display->outputMode, 21);
  EXPECT_EQ(px(screen(), 3, 4), 0xFF0000u);
  // SelectMask: selecting changes nothing; the first drawing makes an
  // all-visible mask and drops the alpha channel.
  ASSERT_EQ(p.call("CreateBrush", {3, 8, 8, 0, Arg::table({{"alphachannel", 1}})}).code, 0);
  ASSERT_EQ(p.call("SelectMask", {3}).code, 0);
  EXPECT_EQ(brush(3)->mask, nullptr);
  EXPECT_NE(brush(3)->alpha, nullptr);
  ASSERT_EQ(p.call("SetMaskMode", {p.constant("MASKINVISIBLE")}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {2, 0, 0}).code, 0);
  ASSERT_NE(brush(3)->mask, nullptr);
  EXPECT_EQ(brush(3)->alpha, nullptr);
  EXPECT_EQ(bitmap_read_pixel(brush(3)->mask, 2, 2, 1), 0u);  // drawn invisible
  EXPECT_EQ(bitmap_read_pixel(brush(3)->mask, 6, 6, 1), 1u);
  EXPECT_EQ(p.call("EndSelect").code, 0);
  EXPECT_EQ(p.call("SelectMask", {1, p.constant("ANIM")}).code, ERR_NOT_ENOUGH_ARGUMENTS);
  EXPECT_EQ(p.call("SetAlphaIntensity", {"50%"}).code, 0);
  int intensity = 0;
  graphics_settings_getter(p.L, 7, &intensity);
  EXPECT_EQ(intensity, 127);
  EXPECT_EQ(p.call("SetAlphaIntensity", {256}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("SetAlphaIntensity", {-1}).code, 0);
}

TEST_F(Brushes, DoubleBuffering) {
  ASSERT_EQ(p.call("CreateBrush", {2, 5, 5, 0xFF0000}).code, 0);
  EXPECT_EQ(p.call("Flip").code, ERR_NO_DOUBLE_BUFFER);
  ASSERT_EQ(p.call("BeginDoubleBuffer").code, 0);
  EXPECT_EQ(p.call("BeginDoubleBuffer").code, ERR_DOUBLE_BUFFER_ACTIVE);
  ASSERT_EQ(p.call("DisplayBrush", {2, 10, 10}).code, 0);
  EXPECT_EQ(px(screen(), 10, 10), 0u);  // off screen until Flip
  EXPECT_EQ(px(current_display->doubleBackBuffer, 10, 10), 0xFF0000u);
  ASSERT_EQ(p.call("Flip").code, 0);
  EXPECT_EQ(px(current_display->frontBuffer, 10, 10), 0xFF0000u);
  // A selection inside the double buffer suspends it.
  ASSERT_EQ(p.call("SelectBrush", {2}).code, 0);
  EXPECT_EQ(p.call("Flip").code, ERR_NO_DOUBLE_BUFFER);
  EXPECT_EQ(p.call("BeginDoubleBuffer").code, ERR_SELECTBRUSH_ACTIVE);
  ASSERT_EQ(p.call("EndSelect").code, 0);
  EXPECT_EQ(p.call("Flip").code, 0);
  // The picture grew meanwhile: only what both hold is copied back.
  ASSERT_EQ(scale_bgpic(current_display->bgpic, 400, 300, 0), 0);
  ASSERT_EQ(load_display_background(current_display, current_display->bgpic, 1), 0);
  ASSERT_EQ(p.call("EndDoubleBuffer").code, 0);
  EXPECT_EQ(px(screen(), 10, 10), 0xFF0000u);
  EXPECT_EQ(current_display->outputMode, 21);
  EXPECT_EQ(p.call("EndDoubleBuffer").code, ERR_NO_DOUBLE_BUFFER);
}

}  // namespace
