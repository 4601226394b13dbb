// Scaling background pictures by the script and to a display's scale size.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"

namespace {

vxBGPic* make_bgpic(int w, int h, bool with_mask) {
  vxNewObjectId nid{0, 1};
  vxBitmap* pic = bitmap_new(w, h);
  bitmap_fill_rect(pic, 0, 0, w, h, 0x336699);
  vxMask* m = with_mask ? mask_new(nullptr, w, h, 1) : nullptr;
  vxBGPic* b = nullptr;
  EXPECT_EQ(add_bgpic(&nid, w, h, nullptr, pic, m, -1, nullptr, nullptr, &b), 0);
  return b;
}

struct Scaling : ::testing::Test {
  void TearDown() override { free_all_bgpics(); }
};

TEST_F(Scaling, ScaleBGPicStartsFromTheOriginalAndSharesWhenBack) {
  vxBGPic* b = make_bgpic(64, 48, true);
  vxBitmap* orig = b->origBitmap;
  ASSERT_EQ(scale_bgpic(b, 64, 48, 0), 0);  // the same size: nothing new
  EXPECT_EQ(b->scaledBitmap, orig);
  EXPECT_EQ(b->curBitmap, orig);
  ASSERT_EQ(scale_bgpic(b, 32, KEEPASPRAT, 1), 0);
  EXPECT_EQ(b->scaledWidth, 32);
  EXPECT_EQ(b->scaledHeight, 24);
  EXPECT_EQ(b->curBitmap, b->scaledBitmap);
  EXPECT_NE(b->scaledBitmap, orig);
  EXPECT_NE(b->scaledMask, b->origMask);
  EXPECT_EQ(b->scaledBitmap->width, 32);
  EXPECT_EQ(b->origWidth, 64);
  EXPECT_EQ(bitmap_read_pixel(b->scaledBitmap, 31, 23, 0), 0x336699u);
  // KEEPASPRAT rounds half up from the scaled size's ratio: 32 x 24 at
  // width 10 is 7.5, which becomes 8.
  ASSERT_EQ(scale_bgpic(b, 10, KEEPASPRAT, 0), 0);
  EXPECT_EQ(b->scaledHeight, 8);
  // Back to the original size the sets share the original objects again
  // (each object is freed once when the picture goes; the sanitizer checks).
  ASSERT_EQ(scale_bgpic(b, 64, 48, 0), 0);
  EXPECT_EQ(b->scaledBitmap, orig);
  EXPECT_EQ(b->curMask, b->origMask);
  EXPECT_EQ(scale_bgpic(b, KEEPASPRAT, KEEPASPRAT, 0), ERR_WRONG_USAGE);
  EXPECT_EQ(scale_bgpic(b, 0, 10, 0), ERR_SIZE_NOT_POSITIVE);
  EXPECT_EQ(scale_bgpic(b, -5, 10, 0), ERR_SIZE_NOT_POSITIVE);
}

TEST_F(Scaling, DisplayScaleModes) {
  vxDisplay* d = new_display_record();
  d->smoothScale = 0;
  struct Case {
    bool auto_mode, layer_mode, mask;
    int scale_w, scale_h;
    double fx;
    bool shape_back, current_rescaled;
  } cases[] = {
      {false, false, true, 0, 0, 1.0, false, false},     // no scaling: factors 1
      {true, false, false, 128, 96, 2.0, false, false},  // autoscale, opaque: no shape
      {true, false, true, 128, 96, 2.0, true, false},    // autoscale with a mask: the window's shape
      {false, true, false, 32, 24, 0.5, false, true},    // layer scaling: the current set at the scale size
      {false, true, false, 64, 48, 1.0, false, false},   // layer scaling at the picture's size: factors only
  };
  for (const Case& c : cases) {
    vxBGPic* b = make_bgpic(64, 48, c.mask);
    d->scaleAuto = c.auto_mode;
    d->scaleLayer = c.layer_mode;
    d->scaleWidth = c.scale_w;
    d->scaleHeight = c.scale_h;
    vxMask* shape = reinterpret_cast<vxMask*>(1);
    vxAlphaChannel* shape_alpha = reinterpret_cast<vxAlphaChannel*>(1);
    ASSERT_EQ(update_display_scaling(nullptr, d, b, &shape, &shape_alpha), 0);
    EXPECT_DOUBLE_EQ(d->scaleX, c.fx);
    EXPECT_EQ(shape != nullptr, c.shape_back);
    EXPECT_EQ(shape_alpha, nullptr);
    if (shape) {
      EXPECT_EQ(shape->width, c.scale_w);
      mask_free(shape);
    }
    EXPECT_EQ(b->curBitmap != b->origBitmap, c.current_rescaled);
    if (c.current_rescaled) {
      EXPECT_EQ(b->curWidth, c.scale_w);
      EXPECT_EQ(b->scaledWidth, 64);  // the script's size stays
    }
  }
  mem_free(d);
}

}  // namespace
