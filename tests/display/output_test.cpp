// The output blit to each output mode, clipping, the position constants and
// the background picture rules, on engine records (no script machine).
#include "display/output.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/mem.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"

namespace {

// The final 0 reads the bitmap as colours; the mask test calls bitmap_read_pixel itself with 1 to
// read single bits.
uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }

// Every test gets a linked 100 x 80 display whose picture is filled with black and a solid red 20
// x 20 source, so any non-zero pixel in the picture was put there by the blit under test.
struct Output : ::testing::Test {
  vxDisplay* d = nullptr;
  vxBGPic* bg = nullptr;
  vxBitmap* src = nullptr;
  void SetUp() override {
    d = new_display_record();
    d->width = 100;
    d->height = 80;
    vxNewObjectId nid{0, 1};
    vxBitmap* pic = bitmap_new(100, 80);
    bitmap_fill_rect(pic, 0, 0, 100, 80, 0);
    ASSERT_EQ(add_bgpic(&nid, 100, 80, nullptr, pic, nullptr, -1, nullptr, nullptr, &bg), 0);
    d->bgpic = bg;
    ASSERT_EQ(load_display_background(d, bg, 1), 0);
    link_display(d);
    current_display = d;
    current_bgpic = bg;
    src = bitmap_new(20, 20);
    bitmap_fill_rect(src, 0, 0, 20, 20, 0xFF0000);
  }
  // The display leaves the list and current_display before its memory goes, so no global leads to
  // a freed display record. The background pictures are freed last, once no display points at
  // them.
  void TearDown() override {
    bitmap_free(src);
    current_display = nullptr;
    unlink_display(d);
    d->ownsBGPic = 1;
    release_display(d, 0);
    mem_free(d);
    free_all_bgpics();
  }
};

TEST_F(Output, ClipsAtTheEdgesAndToTheRegion) {
  struct Case {
    int sx, dx, w;
    int first_x, last_x;  // drawn columns of row 0, -1 for none
    bool with_clip;
  } cases[] = {
      {-1, 0, 5, -1, -1, false},   // a negative source draws nothing
      {0, -5, 10, 0, 4, false},    // the source from sx + 5 at x 0 with w - 5 columns
      {0, 95, 20, 95, 99, false},  // cut at the picture's edge
      {0, 45, 20, 50, 64, true},   // region at 50: starts there, from sx + 5
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the scan below finds only the columns of this blit.
    bitmap_fill_rect(d->pictureBuffer, 0, 0, 100, 80, 0);
    vxClipRegion region{};
    region.x = 50;
    region.y = 0;
    region.width = 100;  // reaches beyond the picture: never written past it
    region.height = 100;
    SAFEBLT(src, c.sx, 0, nullptr, c.dx, 0, c.w, 1, 20, 20, 100, 80, SAFEBLT_TOPICTURE | SAFEBLT_NOREFRESH, nullptr,
            nullptr, c.with_clip ? &region : nullptr);
    // Both stay -1 when no column is lit, which is what the negative source case expects. The
    // source is one flat colour, so the scan proves where columns land, not which source column
    // they came from. Only the outermost lit columns are compared; a gap between them would go
    // unnoticed.
    int first = -1, last = -1;
    for (int x = 0; x < 100; ++x)
      if (px(d->pictureBuffer, x, 0)) {
        if (first < 0) first = x;
        last = x;
      }
    EXPECT_EQ(first, c.first_x) << c.dx;
    EXPECT_EQ(last, c.last_x) << c.dx;
  }
}

TEST_F(Output, MaskAndAlphaTargetsOfTheSelectModes) {
  d->outputMode = OUTPUT_MASK;
  vxMask* target = mask_new(nullptr, 100, 80, 1);
  d->maskTarget = target;
  SAFEBLT(src, 0, 0, nullptr, 10, 10, 4, 4, 20, 20, 100, 80, 12, nullptr, nullptr, nullptr);
  EXPECT_EQ(bitmap_read_pixel(target, 10, 10, 1), 1u);
  // Four columns from x 10 cover 10 to 13, so 14 is the first one outside the blit.
  EXPECT_EQ(bitmap_read_pixel(target, 14, 10, 1), 0u);
  EXPECT_EQ(px(d->pictureBuffer, 10, 10), 0u);  // only the mask is written
  // The display only points at the target, so the pointer is taken back before the mask is freed;
  // the alpha target below is handled the same way.
  d->maskTarget = nullptr;
  mask_free(target);

  d->outputMode = OUTPUT_ALPHA;
  vxAlphaChannel* alpha = alpha_new(100, 80, 1);
  d->alphaTarget = alpha;
  // With -1 a source that has no alpha of its own writes full intensity, 255, for the pixels it
  // draws. The blit is two columns wide, so data[2] is the first value that must stay 0.
  g_alpha_intensity = -1;
  SAFEBLT(src, 0, 0, nullptr, 0, 0, 2, 2, 20, 20, 100, 80, 12, nullptr, nullptr, nullptr);
  EXPECT_EQ(alpha->data[0], 255);
  EXPECT_EQ(alpha->data[2], 0);
  // The intensity is a global that outlives this fixture, so -1 must not be left behind for later
  // tests.
  g_alpha_intensity = 128;
  d->alphaTarget = nullptr;
  alpha_free(alpha);
  d->outputMode = OUTPUT_DISPLAY;
}

TEST_F(Output, MaskedAndAlphaSourcesIntoThePicture) {
  vxMask* mask = mask_new(nullptr, 20, 20, 1);
  // Of the three columns blitted only column 1 is visible in the mask; column 0 has to keep the
  // black of the background.
  bitmap_plot_pixel(mask, 1, 0, MASKVISIBLE, 1);
  SAFEBLT(src, 0, 0, nullptr, 0, 0, 3, 1, 20, 20, 100, 80, SAFEBLT_TOPICTURE | SAFEBLT_NOREFRESH, mask, nullptr,
          nullptr);
  EXPECT_EQ(px(d->pictureBuffer, 0, 0), 0u);
  EXPECT_EQ(px(d->pictureBuffer, 1, 0), 0xFF0000u);
  mask_free(mask);
  vxAlphaChannel* a = alpha_new(20, 20, 1);
  a->data[0] = 255;
  a->data[1] = 128;
  SAFEBLT(src, 0, 0, nullptr, 0, 5, 2, 1, 20, 20, 100, 80, SAFEBLT_TOPICTURE | SAFEBLT_NOREFRESH, nullptr, a, nullptr);
  // Full alpha must be copied as it is: the shift used for the next pixel would give 255 * 255 >>
  // 8 = 254, not 0xFF. The background is black and adds nothing to either result.
  EXPECT_EQ(px(d->pictureBuffer, 0, 5), 0xFF0000u);
  EXPECT_EQ(px(d->pictureBuffer, 1, 5), 0x7F0000u);  // 128 * 255 >> 8
  alpha_free(a);
}

TEST_F(Output, WithoutADisplayOnlyExplicitBlitsGoThroughTheFallback) {
  current_display = nullptr;
  vxBitmap* dst = bitmap_new(4, 4);
  bitmap_fill_rect(dst, 0, 0, 4, 4, 0);
  // This first call relies on g_fallback_display being null when the test starts.
  SAFEBLT(src, 0, 0, dst, 0, 0, 2, 2, 20, 20, 4, 4, SAFEBLT_EXPLICIT | 3, nullptr, nullptr, nullptr);
  EXPECT_EQ(px(dst, 0, 0), 0u);  // no fallback display yet: nothing drawn
  vxDisplay fallback{};
  fallback.outputMode = OUTPUT_OFFSCREEN;
  g_fallback_display = &fallback;
  SAFEBLT(src, 0, 0, dst, 0, 0, 2, 2, 20, 20, 4, 4, SAFEBLT_EXPLICIT | 3, nullptr, nullptr, nullptr);
  EXPECT_EQ(px(dst, 1, 1), 0xFF0000u);
  EXPECT_EQ(current_display, nullptr);  // borrowed for one call only
  // The fallback is a local variable, so the global must be cleared before the test returns.
  g_fallback_display = nullptr;
  bitmap_free(dst);
  current_display = d;
}

TEST(Positions, ConstantsWithOffsets) {
  struct Case {
    int value, size, bound, expected;
  } cases[] = {
      {POS_CENTER + 10, 100, 640, 280},
      {POS_RIGHTOUT - 5, 100, 640, 635},
      {POS_LEFTOUT, 100, 640, -100},
      {POS_CENTER, 101, 640, 269},
      {-95000, 100, 640, -95000},
      {POS_RIGHT, 100, 640, 540},
      {123, 100, 640, 123},
  };
  // With a size, a constant is resolved first and its offset added after: centre + 10 is (640 -
  // 100) / 2 + 10 = 280, and right-out - 5 is 640 - 5 = 635. An odd remainder is cut, (640 - 101)
  // / 2 = 269. Values that are near no constant, such as -95000, come back unchanged.
  for (const Case& c : cases) EXPECT_EQ(resolve_x_position(c.value, c.size, c.bound, 0), c.expected) << c.value;
  EXPECT_EQ(resolve_y_position(POS_BOTTOM, 20, 480, 0), 460);
  // Just above the picture is -20, and the offset of 3 brings it to -17.
  EXPECT_EQ(resolve_y_position(POS_TOPOUT + 3, 20, 480, 0), -17);
}

TEST(Positions, BoundZeroIsTheCurrentBGPicOrItsClipRegion) {
  vxBGPic b{};
  b.scaledWidth = 640;
  b.scaledHeight = 480;
  vxBGPic* saved = current_bgpic;
  // b lives on the stack, so the global is put back at the end of the test.
  current_bgpic = &b;
  EXPECT_EQ(resolve_x_position(POS_CENTER, 100, 0, 0), 270);
  vxClipRegion r{};
  r.x = 50;
  r.width = 200;
  b.clipRegion = &r;
  // The region replaces the picture as the bound and its origin is added: 50 + (200 - 100) / 2 =
  // 100.
  EXPECT_EQ(resolve_x_position(POS_CENTER, 100, 0, 0), 100);
  current_bgpic = saved;
}

TEST(Positions, KeepAspect) {
  int w = KEEPASPRAT, h = 240;
  // The missing side is worked out from the other and written back through the pointer: 240 * 640
  // / 480 = 320, and below 100 * 480 / 640 = 75. Both variables are therefore set anew before each
  // call.
  EXPECT_EQ(apply_keep_aspect(640, 480, &w, &h), 0);
  EXPECT_EQ(w, 320);
  w = 100;
  h = KEEPASPRAT;
  EXPECT_EQ(apply_keep_aspect(640, 480, &w, &h), 0);
  EXPECT_EQ(h, 75);
  // With both sides left open there is nothing to derive either from.
  w = h = KEEPASPRAT;
  EXPECT_EQ(apply_keep_aspect(640, 480, &w, &h), ERR_WRONG_USAGE);
  w = 0;
  h = 5;
  EXPECT_EQ(apply_keep_aspect(640, 480, &w, &h), ERR_SIZE_NOT_POSITIVE);
}

TEST(Positions, TileBlitCutsTheLastRowAndColumnAndIgnoresEmptyTiles) {
  vxBitmap* tile = bitmap_new(32, 32);
  bitmap_fill_rect(tile, 0, 0, 32, 32, 0x0000FF);
  vxBitmap* dst = bitmap_new(110, 70);
  bitmap_fill_rect(dst, 0, 0, 110, 70, 0);
  // 100 is 3 * 32 + 4, so the fourth column of tiles is cut to 4 pixels, while 64 is exactly two
  // rows. The target is larger than the tiled area, so drawing too far would show up at x 100 or y
  // 64.
  tile_blit(dst, 0, 0, 100, 64, tile, 32, 32);
  EXPECT_EQ(px(dst, 99, 63), 0x0000FFu);
  EXPECT_EQ(px(dst, 100, 10), 0u);
  EXPECT_EQ(px(dst, 10, 64), 0u);
  tile_blit(dst, 0, 0, 100, 64, tile, 0, 32);  // a zero-sized tile does nothing
  bitmap_free(tile);
  bitmap_free(dst);
}

TEST(Colours, MixRGB) {
  EXPECT_EQ(mix_rgb(0x000000, 0xFFFFFF, 128), 0x7F7F7F);
  EXPECT_EQ(mix_rgb(0xFFFFFF, 0x000000, 128), 0x7F7F7F);  // the shift rounds down
}

TEST(BGPics, DetachedWhileShownFreedWhenNothingShowsIt) {
  vxNewObjectId nid{5, 0};
  vxBGPic* b = nullptr;
  ASSERT_EQ(add_bgpic(&nid, 8, 8, nullptr, bitmap_new(8, 8), nullptr, -1, nullptr, nullptr, &b), 0);
  vxDisplay* d = new_display_record();
  d->bgpic = b;
  link_display(d);
  // Freeing succeeds although a display shows the picture: it is only marked detached. From then
  // on its number finds nothing, and a lookup by pointer gets it with FINDF_DETACHED.
  EXPECT_EQ(free_bgpic({5, nullptr}, 1), 0);
  EXPECT_EQ(b->detached, 1);
  vxBGPic* found = nullptr;
  EXPECT_EQ(find_bgpic({5, nullptr}, &found, 0), ERR_BGPIC_NOT_FOUND);
  EXPECT_EQ(find_bgpic({0, b}, &found, FINDF_DETACHED), 0);
  collect_detached_bgpics();
  // The count covers the whole global list, so it also depends on earlier tests having emptied it.
  EXPECT_EQ(count_bgpics(), 1);  // still shown
  d->bgpic = nullptr;
  collect_detached_bgpics();
  EXPECT_EQ(count_bgpics(), 0);
  unlink_display(d);
  release_display(d, 1);
  mem_free(d);
}

TEST(BGPics, DuplicateKeepsSharedSetsShared) {
  vxNewObjectId nid{0, 1};
  vxBGPic* b = nullptr;
  ASSERT_EQ(add_bgpic(&nid, 8, 6, nullptr, bitmap_new(8, 6), nullptr, -1, alpha_new(8, 6, 1), nullptr, &b), 0);
  // The scaled and current sets share one bitmap, apart from the original one. The copy must
  // repeat that pattern with bitmaps of its own, or freeing both pictures would free the same
  // memory twice.
  b->scaledBitmap = b->curBitmap = bitmap_new(4, 3);
  b->scaledWidth = b->curWidth = 4;
  b->scaledHeight = b->curHeight = 3;
  vxBGPic* copy = nullptr;
  vxNewObjectId cid{0, 1};
  ASSERT_EQ(duplicate_bgpic(b, &cid, &copy), 0);
  EXPECT_EQ(copy->curBitmap, copy->scaledBitmap);
  EXPECT_NE(copy->scaledBitmap, copy->origBitmap);
  EXPECT_EQ(copy->curWidth, 4);
  EXPECT_NE(copy->origAlpha, nullptr);
  // The alpha channel is duplicated, not borrowed from the source picture.
  EXPECT_NE(copy->origAlpha, b->origAlpha);
  free_all_bgpics();  // each set freed exactly once (the sanitizer build checks)
  EXPECT_EQ(count_bgpics(), 0);
}

TEST(BGPics, CreatingUnderANumberFreesTheOldOneSilently) {
  EXPECT_EQ(free_bgpic({9, nullptr}, 0), 0);                    // none there: silent
  EXPECT_EQ(free_bgpic({9, nullptr}, 1), ERR_BGPIC_NOT_FOUND);  // a script's call reports it
  vxNewObjectId nid{9, 0};
  vxBGPic* b = nullptr;
  ASSERT_EQ(add_bgpic(&nid, 2, 2, nullptr, bitmap_new(2, 2), nullptr, -1, nullptr, nullptr, &b), 0);
  b->lockCount = 1;
  // The 0 silences only a missing picture; a locked one is still refused and stays in the list,
  // which is why the free after unlocking succeeds.
  EXPECT_EQ(free_bgpic({9, nullptr}, 0), ERR_OBJECT_LOCKED);
  b->lockCount = 0;
  EXPECT_EQ(free_bgpic({9, nullptr}, 0), 0);
  EXPECT_EQ(count_bgpics(), 0);
}

TEST(Displays, RegionsAndSingleDisplay) {
  vxDisplay* d = new_display_record();
  make_display_regions(d);
  // No size is set on the record, so 640 is its default width. The sizing corner starts 10 short
  // of the right edge, 640 - 10 = 630.
  EXPECT_EQ(d->dragRegions[0].width, 640);
  EXPECT_EQ(d->dragRegions[0].height, 15);
  EXPECT_EQ(d->sizeRegions[0].x, 630);
  EXPECT_EQ(d->sizeRegions[0].y, 470);
  link_display(d);
  EXPECT_TRUE(is_single_display(d));
  vxDisplay* backdrop = new_display_record();
  // private1 marks the backdrop. is_single_display leaves it out, so d still counts as single
  // beside it, while count_displays includes it and reaches 3 below.
  backdrop->private1 = 1;
  link_display(backdrop);
  EXPECT_EQ(display_list, backdrop);  // the backdrop stands at the head
  EXPECT_TRUE(is_single_display(d));
  vxDisplay* other = new_display_record();
  link_display(other);
  EXPECT_FALSE(is_single_display(d));
  EXPECT_EQ(count_displays(), 3);
  vxDisplay* found = nullptr;
  // The 3 is an object number, not a place in the list: three displays are linked, yet none
  // carries it.
  EXPECT_EQ(find_display({3, nullptr}, &found), ERR_DISPLAY_NOT_FOUND);
  // Each record is unlinked before it is released and freed, so the list never runs through freed
  // memory.
  for (vxDisplay* x : {d, backdrop, other}) {
    unlink_display(x);
    release_display(x, 1);
    mem_free(x);
  }
}

}  // namespace
