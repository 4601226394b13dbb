// Background pictures through the script machine: shown, detached while a
// display shows them, collected when nothing does, scaled, copied and
// converted, and the output blit into each output mode with clipping.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "display/display.h"
#include "display/output.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "support/library_harness.h"

namespace {

using vxtest::Arg;

uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }

vxBGPic* bgpic(int n) {
  vxBGPic* b = nullptr;
  find_bgpic({n, nullptr}, &b, 0);
  return b;
}

vxBrush* brush(int n) {
  vxBrush* b = nullptr;
  find_brush({n, nullptr}, &b, 0);
  return b;
}

struct BGPicLibrary : ::testing::Test {
  vxtest::Player p;
  void SetUp() override {
    ASSERT_EQ(p.call("CreateDisplay", {1, Arg::table({{"width", 100}, {"height", 80}, {"color", 0}})}).code, 0);
    ASSERT_EQ(p.call("OpenDisplay", {1}).code, 0);
  }
  vxBitmap* screen() { return current_display->pictureBuffer; }
};

TEST_F(BGPicLibrary, DetachedWhileShownFreedWhenNothingShowsIt) {
  int own = count_bgpics();  // the display's own picture
  ASSERT_EQ(p.call("CreateBGPic", {1, 100, 80, 0xFF0000}).code, 0);
  ASSERT_EQ(p.call("CreateBGPic", {2, 100, 80, 0x00FF00}).code, 0);
  ASSERT_EQ(p.call("DisplayBGPic", {1}).code, 0);
  EXPECT_EQ(px(screen(), 10, 10), 0xFF0000u);
  EXPECT_EQ(count_bgpics(), own + 1);                                             // the display let its own picture go
  EXPECT_EQ(p.call("ScaleBGPic", {1, 50, 40}).code, ERR_RESIZE_DISPLAYED_BGPIC);  // shown pictures keep their size
  // Freed while shown: the display keeps it, the number is free at once.
  vxBGPic* shown = current_display->bgpic;
  ASSERT_EQ(p.call("FreeBGPic", {1}).code, 0);
  EXPECT_EQ(bgpic(1), nullptr);
  EXPECT_TRUE(shown->detached);
  EXPECT_EQ(current_display->bgpic, shown);
  EXPECT_EQ(px(screen(), 10, 10), 0xFF0000u);
  EXPECT_EQ(p.call("FreeBGPic", {1}).code, ERR_BGPIC_NOT_FOUND);
  ASSERT_EQ(p.call("CreateBGPic", {1, 20, 20, 0x0000FF}).code, 0);
  // Another picture shown: the detached one goes.
  ASSERT_EQ(p.call("DisplayBGPic", {2}).code, 0);
  EXPECT_EQ(px(screen(), 10, 10), 0x00FF00u);
  EXPECT_EQ(count_bgpics(), own + 1);
  EXPECT_EQ(p.call("FreeBGPic", {99}).code, ERR_BGPIC_NOT_FOUND);
  EXPECT_EQ(p.call("FreeBGPic", {Arg::of_handle(&p)}).code, ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(p.call("CreateBGPic", {3, 0, 10}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("CreateGradientBGPic", {3, 0, 0, 0xFFFFFF, 0, 10}).code, ERR_SIZE_NOT_POSITIVE);
}

TEST_F(BGPicLibrary, AttributesThatShowAnotherPictureLetTheOwnOneGo) {
  int own = count_bgpics();
  vxDisplay* d = current_display;
  ASSERT_TRUE(d->ownsBGPic);
  ASSERT_EQ(p.call("CreateBGPic", {2, 60, 50, 0x00FF00}).code, 0);
  // The own picture is freed on the way; the window is then kept or reopened
  // from what was known of it before.
  ASSERT_EQ(p.call("SetDisplayAttributes", {Arg::table({{"bgpic", 2}})}).code, 0);
  EXPECT_EQ(d->bgpic, bgpic(2));
  EXPECT_FALSE(d->ownsBGPic);
  EXPECT_EQ(count_bgpics(), own);
  EXPECT_EQ(d->openState, DISPSTATE_OPEN);
  EXPECT_EQ(d->width, 60);
  EXPECT_EQ(d->height, 50);
  EXPECT_EQ(screen()->width, 60);
  EXPECT_EQ(screen()->height, 50);
  EXPECT_EQ(px(screen(), 59, 49), 0x00FF00u);
}

TEST_F(BGPicLibrary, DisplayBGPicPartCopiesARectangleOfAnotherPicture) {
  // A picture whose pixels tell their place: x in the red, y in the green.
  ASSERT_EQ(p.call("CreateBGPic", {2, 40, 30, 0}).code, 0);
  vxBitmap* src = bgpic(2)->origBitmap;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) bitmap_plot_pixel(src, x, y, uint32_t(x) << 16 | uint32_t(y) << 8 | 0x80, 0);
  // Its rectangle at (10, 5), 4 x 3, to (20, 30) of the display: those
  // pixels and no others.
  ASSERT_EQ(p.call("DisplayBGPicPart", {2, 10, 5, 4, 3, 20, 30}).code, 0);
  int changed = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) {
      const bool inside = x >= 20 && x < 24 && y >= 30 && y < 33;
      if (inside) {
        ASSERT_EQ(px(screen(), x, y), uint32_t(x - 10) << 16 | uint32_t(y - 25) << 8 | 0x80) << x << "," << y;
      }
      changed += px(screen(), x, y) != 0;
    }
  EXPECT_EQ(changed, 12);
  // Without a target the part goes where it is in the picture.
  ASSERT_EQ(p.call("DisplayBGPicPart", {2, 30, 20, 2, 2}).code, 0);
  EXPECT_EQ(px(screen(), 31, 21), 0x1F1580u);
  // A part that reaches past the display's edge is cut there.
  ASSERT_EQ(p.call("DisplayBGPicPart", {2, 0, 0, 40, 30, 90, 70}).code, 0);
  EXPECT_EQ(px(screen(), 99, 79), 0x090980u);
  EXPECT_EQ(p.call("DisplayBGPicPart", {7, 0, 0, 4, 4}).code, ERR_BGPIC_NOT_FOUND);
  EXPECT_EQ(p.call("DisplayBGPicPart", {2, 0, 0, 4}).code, ERR_NOT_ENOUGH_ARGUMENTS);
}

TEST_F(BGPicLibrary, ScaleCopyAndConvert) {
  ASSERT_EQ(p.call("CreateGradientBGPic", {1, 0, 0x000000, 0xFFFFFF, 40, 30}).code, 0);
  EXPECT_EQ(px(bgpic(1)->origBitmap, 0, 0), 0u);  // the start colour at the top
  ASSERT_EQ(p.call("ScaleBGPic", {1, "50%", p.constant("KEEPASPRAT")}).code, 0);
  EXPECT_EQ(bgpic(1)->scaledWidth, 20);
  EXPECT_EQ(bgpic(1)->scaledHeight, 15);
  EXPECT_EQ(bgpic(1)->origWidth, 40);
  EXPECT_EQ(p.call("CopyBGPic", {1, 1}).code, ERR_WRONG_USAGE);
  ASSERT_EQ(p.call("CopyBGPic", {1, 2}).code, 0);
  EXPECT_EQ(bgpic(2)->scaledWidth, 20);
  EXPECT_EQ(bgpic(2)->curBitmap, bgpic(2)->scaledBitmap);  // shared sets stay shared
  ASSERT_EQ(p.call("BGPicToBrush", {1, 5}).code, 0);
  EXPECT_EQ(brush(5)->width, 20);
  ASSERT_EQ(p.call("CreateBrush", {6, 4, 4, 0x123456}).code, 0);
  ASSERT_EQ(p.call("CreateTexturedBGPic", {3, 6, 10, 10}).code, 0);
  EXPECT_EQ(px(bgpic(3)->origBitmap, 9, 9), 0x123456u);
  ASSERT_EQ(p.call("BrushToBGPic", {6, 4}).code, 0);
  EXPECT_EQ(bgpic(4)->origWidth, 4);
  // Converting objects into brushes.
  ASSERT_EQ(p.call("ConvertToBrush", {p.constant("BGPIC"), 3, 7}).code, 0);
  EXPECT_EQ(brush(7)->width, 10);
  EXPECT_EQ(p.call("ConvertToBrush", {p.constant("BRUSH"), 7, 7}).code, ERR_WRONG_USAGE);
  EXPECT_EQ(p.call("ConvertToBrush", {p.constant("ANIM"), 1, 5, 0}).code, ERR_ANIM_FRAME_OUT_OF_RANGE);
  EXPECT_EQ(p.call("ConvertToBrush", {p.constant("LAYER"), 3, 5}).code, ERR_LAYERS_REQUIRED);
  EXPECT_EQ(p.call("ConvertToBrush", {77, 3, 5}).code, ERR_WRONG_USAGE);
  // A BGPic selected as output cannot be freed or scaled.
  ASSERT_EQ(p.call("SelectBGPic", {2, 0}).code, 0);
  EXPECT_EQ(p.call("FreeBGPic", {2}).code, ERR_MODIFY_SELECTED_BGPIC);
  EXPECT_EQ(p.call("ScaleBGPic", {2, 10, 10}).code, ERR_MODIFY_SELECTED_BGPIC);
  ASSERT_EQ(p.call("DisplayBrush", {6, 0, 0}).code, 0);
  EXPECT_EQ(p.call("EndSelect").code, 0);
  // Drawing went into the original set; the scaled set was made again.
  EXPECT_EQ(px(bgpic(2)->origBitmap, 0, 0), 0x123456u);
  EXPECT_EQ(px(bgpic(2)->scaledBitmap, 0, 0), 0x123456u);
  EXPECT_EQ(p.call("SelectBGPic", {Arg()}).code, ERR_LAYERS_REQUIRED);  // layer mode needs layers
}

TEST_F(BGPicLibrary, OutputModesWithClipping) {
  ASSERT_EQ(p.call("CreateBrush", {1, 20, 20, 0xFFFFFF}).code, 0);
  // The display: cut at its edges.
  ASSERT_EQ(p.call("DisplayBrush", {1, -5, 70}).code, 0);
  EXPECT_EQ(px(screen(), 0, 79), 0xFFFFFFu);
  EXPECT_EQ(px(screen(), 14, 79), 0xFFFFFFu);
  EXPECT_EQ(px(screen(), 15, 79), 0u);
  // A brush: clipped to the brush.
  ASSERT_EQ(p.call("CreateBrush", {2, 10, 10, 0}).code, 0);
  ASSERT_EQ(p.call("SelectBrush", {2}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 5, -15}).code, 0);
  EXPECT_EQ(px(brush(2)->bitmap, 5, 4), 0xFFFFFFu);
  EXPECT_EQ(px(brush(2)->bitmap, 4, 4), 0u);
  EXPECT_EQ(px(brush(2)->bitmap, 5, 5), 0u);
  // A mask with the current mask mode, and an alpha channel with the intensity.
  ASSERT_EQ(p.call("SelectMask", {2}).code, 0);
  ASSERT_EQ(p.call("SetMaskMode", {p.constant("MASKINVISIBLE")}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 8, 8}).code, 0);
  EXPECT_EQ(bitmap_read_pixel(brush(2)->mask, 9, 9, 1), 0u);
  EXPECT_EQ(bitmap_read_pixel(brush(2)->mask, 7, 7, 1), 1u);
  ASSERT_EQ(p.call("SelectAlphaChannel", {2}).code, 0);
  EXPECT_EQ(current_display->outputMode, 30);
  ASSERT_EQ(p.call("SetAlphaIntensity", {100}).code, 0);
  ASSERT_EQ(p.call("DisplayBrush", {1, 6, 6}).code, 0);
  ASSERT_NE(brush(2)->alpha, nullptr);
  EXPECT_EQ(brush(2)->mask, nullptr);  // an alpha channel replaces the mask
  int row = brush(2)->alpha->bytes_per_row;
  EXPECT_EQ(brush(2)->alpha->data[9 * row + 9], 100);  // drawn with the intensity
  EXPECT_EQ(brush(2)->alpha->data[2 * row + 2], 255);  // made opaque, not drawn
  ASSERT_EQ(p.call("EndSelect").code, 0);
  EXPECT_EQ(current_display->outputMode, 21);
}

}  // namespace
