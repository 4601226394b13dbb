/*
 * Exercises the bitmap layer directly: planes are created, wrapped, drawn into, converted from
 * ARGB and freed, and their fields and pixels are compared with fixed numbers. The tests share no
 * state, so each can run alone. Pixel clipping runs over a list of formats, while line drawing and
 * conversion use bitmaps from bitmap_new and bitmap_from_argb. Bad sizes, null planes and outside
 * coordinates are covered next to the normal cases.
 */
#include "gfx/bitmap.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/mem.h"
#include "planes.h"

using namespace gfxtest;

namespace {

TEST(Bitmap, CreationRefusesBadSizes) {
  // The last two sizes are positive but overflow 32-bit arithmetic: 65536 * 65536 is 2^32, and a
  // row of 0x40000000 pixels at four bytes each is 2^32 bytes.
  struct Case {
    int w, h;
  } refused[] = {{0, 10}, {10, 0}, {-1, 10}, {10, -3}, {-4, -4}, {65536, 65536}, {0x40000000, 2}};
  for (const Case& c : refused) {
    EXPECT_EQ(bitmap_new(c.w, c.h), nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(mask_new(nullptr, c.w, c.h, 1), nullptr) << c.w << "x" << c.h;
    EXPECT_EQ(alpha_new(c.w, c.h, 1), nullptr) << c.w << "x" << c.h;
  }
}

TEST(Bitmap, NewBitmapFields) {
  vxBitmap* bm = bitmap_new_alt(17, 3);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(bm->width, 17);
  EXPECT_EQ(bm->height, 3);
  EXPECT_EQ(bm->bytes_per_row, 68);
  EXPECT_EQ(bm->bytes_per_pixel, 4);
  EXPECT_EQ(bm->format, ARGB32);
  vxBitmapLock lock;
  ASSERT_EQ(bitmap_lock(bm, &lock), 1);
  EXPECT_EQ(lock.locked, 1);
  EXPECT_EQ(lock.base, bm->pixels);
  EXPECT_EQ(lock.pixels_per_row, 17);
  EXPECT_EQ(lock.bytes_per_pixel, 4);
  EXPECT_EQ(lock.format, ARGB32);
  bitmap_unlock(&lock);
  EXPECT_EQ(bitmap_lock(nullptr, &lock), 0);
  EXPECT_EQ(lock.locked, 0);

  EXPECT_EQ(bitmap_get_attr(bm, 0), 17);
  EXPECT_EQ(bitmap_get_attr(bm, 19), 3);
  EXPECT_EQ(bitmap_get_attr(bm, 12), 3);
  EXPECT_EQ(bitmap_get_attr(bm, 22), 32);
  EXPECT_EQ(bitmap_get_attr(bm, 11), reinterpret_cast<intptr_t>(bm));
  EXPECT_EQ(bitmap_get_attr(bm, 7), 0);
  EXPECT_EQ(bitmap_get_attr(nullptr, 0), 0);
  bitmap_free(bm);
}

TEST(Bitmap, MaskAndAlphaRecords) {
  struct Case {
    // Mask rows take width / 8 + 1 bytes, not the width rounded up: 7 needs 1, but 8 takes 2 and
    // 16 takes 3, so a multiple of eight gets one byte more than its bits fill.
    int width, bytes_per_row;
  } rows[] = {{8, 2}, {16, 3}, {7, 1}, {1, 1}, {9, 2}};
  for (const Case& c : rows) {
    vxMask* m = mask_new(nullptr, c.width, 4, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->bytes_per_row, c.bytes_per_row) << c.width;
    for (int i = 0; i < 4 * c.bytes_per_row; ++i) ASSERT_EQ(m->data[i], 0);
    EXPECT_EQ(bitmap_get_attr(m, 2), c.bytes_per_row);
    EXPECT_EQ(bitmap_get_attr(m, 4), reinterpret_cast<intptr_t>(m->data));
    mask_free(m);
  }
  EXPECT_EQ(mask_temp_header(nullptr, 0, 0, 5)->bytes_per_row, 1);
  EXPECT_EQ(mask_temp_header(nullptr, 0, 8, 5)->bytes_per_row, 2);
  mask_free(nullptr);
  alpha_free(nullptr);

  vxAlphaChannel* a = alpha_new(5, 3, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->bytes_per_row, 5);
  EXPECT_EQ(bitmap_get_attr(a, 1), 5);
  EXPECT_EQ(bitmap_get_attr(a, 3), reinterpret_cast<intptr_t>(a->data));
  alpha_free(a);

  // Wrapped planes leave their data to the caller (ASan would catch a free).
  static uint8_t borrowed[64];
  vxMask* wm = mask_wrap(borrowed, 4);
  ASSERT_NE(wm, nullptr);
  EXPECT_EQ(wm->borrowed, 1);
  EXPECT_EQ(wm->width, 0);
  mask_free(wm);
  vxAlphaChannel* wa = alpha_wrap(borrowed, 8, 8, 8);
  ASSERT_NE(wa, nullptr);
  EXPECT_EQ(wa->borrowed, 1);
  alpha_free(wa);
  vxAlphaChannel* ta = alpha_temp_header(borrowed, 12);
  EXPECT_EQ(ta->data, borrowed);
  EXPECT_EQ(ta->bytes_per_row, 12);
}

TEST(Bitmap, SinglePixelsAreClippedToTheBitmap) {
  for (int format : kFormatsBySize) {
    TestBitmap t(4, 3, format, 0x5A);
    // 0xF8FC08 has its low bits clear (three in red and blue, two in green), so a 5-6-5 pixel
    // holds it without loss and the read-back can be exact.
    bitmap_plot_pixel(&t.bm, 2, 1, 0xF8FC08, 0);
    EXPECT_EQ(bitmap_read_pixel(&t.bm, 2, 1, 0), 0xF8FC08u) << format;
    std::vector<uint32_t> before = t.store;
    // Coordinates have to be tested before an offset is formed from them: 1 << 30 times four bytes
    // is already 2^32 and would wrap to 0 in 32 bits.
    for (auto [x, y] : {std::pair{-1, 0}, {4, 0}, {0, 3}, {0, -1}, {1 << 30, 1 << 30}}) {
      bitmap_plot_pixel(&t.bm, x, y, 0xFFFFFF, 0);
      EXPECT_EQ(bitmap_read_pixel(&t.bm, x, y, 0), 0u);
    }
    EXPECT_EQ(t.store, before) << format;
  }
  vxBitmap* bm = bitmap_new(2, 2);
  bitmap_plot_pixel(bm, 0, 0, 0xFF123456, 0);
  EXPECT_EQ(static_cast<uint32_t*>(bm->pixels)[0], 0x123456u);  // no colour in the top byte
  bitmap_free(bm);
  EXPECT_EQ(bitmap_read_pixel(nullptr, 0, 0, 0), 0u);
  bitmap_plot_pixel(nullptr, 0, 0, 0, 1);
}

TEST(Bitmap, LineEndsAndClipping) {
  vxBitmap* bm = bitmap_new(10, 10);
  auto px = [&](int x, int y) { return static_cast<uint32_t*>(bm->pixels)[y * 10 + x]; };
  auto clear = [&] { bitmap_fill_rect(bm, 0, 0, 10, 10, 0); };
  auto count = [&] {
    int n = 0;
    for (int i = 0; i < 100; ++i) n += static_cast<uint32_t*>(bm->pixels)[i] != 0;
    return n;
  };
  // Both ends are drawn, so an unclipped line has max(|dx|, |dy|) + 1 pixels: (3,0) to (5,9) gives
  // max(2, 9) + 1 = 10.
  struct Case {
    int x1, y1, x2, y2, pixels;
  } cases[] = {{0, 0, 9, 9, 10}, {9, 0, 0, 9, 10}, {2, 3, 2, 3, 1},       {0, 5, 9, 5, 10},
               {3, 0, 5, 9, 10}, {0, 0, 9, 3, 10}, {-100, 5, 100, 5, 10}, {-5, -5, -1, -1, 0}};
  for (const Case& c : cases) {
    clear();
    bitmap_draw_line(bm, c.x1, c.y1, c.x2, c.y2, 0xFFFFFF);
    EXPECT_EQ(count(), c.pixels) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    if (c.pixels && c.x1 >= 0 && c.x1 < 10) {
      EXPECT_EQ(px(c.x1, c.y1), 0xFFFFFFu);
      EXPECT_EQ(px(c.x2, c.y2), 0xFFFFFFu);
    }
  }
  // A line from far outside stops at the bitmap's edges and costs as much.
  clear();
  // The distance is 4000000000 on each axis, more than a signed 32-bit int holds, so clipping
  // needs wider arithmetic.
  bitmap_draw_line(bm, -2000000000, -2000000000, 2000000000, 2000000000, 0x010203);
  EXPECT_EQ(count(), 10);
  EXPECT_EQ(px(4, 4), 0x010203u);
  bitmap_free(bm);
}

TEST(Bitmap, FromArgbWithKey) {
  // The key is compared with the low 24 bits only: 0xFFEEE6D2 and 0x00EEE6D2 are both hidden,
  // while 0x01EEE6D3 differs in blue and 0x00123456 stays visible despite its zero top byte.
  const uint32_t argb[6] = {0xFFEEE6D2, 0x00EEE6D2, 0x00123456, 0x01EEE6D3, 0x00EEE6D2, 0xAA000000};
  vxBitmap* bm = nullptr;
  vxMask* mask = reinterpret_cast<vxMask*>(1);
  ASSERT_EQ(bitmap_from_argb(argb, 0xEEE6D2, 3, 2, &bm, &mask), 0);
  ASSERT_NE(bm, nullptr);
  ASSERT_NE(mask, nullptr);
  const bool visible[6] = {false, false, true, true, false, true};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(bitmap_read_pixel(mask, i % 3, i / 3, 1), visible[i] ? 1u : 0u) << i;
    EXPECT_EQ(static_cast<uint32_t*>(bm->pixels)[i], argb[i]);
  }
  // The copy is larger than the 3 x 2 bitmap, so indices follow rows of four: 3 is past the end of
  // row 0, 4 starts row 1 and 11 lies in the extra row 2. The caller owns the buffer.
  uint32_t* back = bitmap_to_argb(bm, 4, 3);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back[0], argb[0]);
  EXPECT_EQ(back[3], 0u);  // beyond the bitmap's width
  EXPECT_EQ(back[4], argb[3]);
  EXPECT_EQ(back[11], 0u);
  mem_free(back);
  mask_free(mask);
  bitmap_free(bm);

  // mask still holds the freed pointer here, so the null result proves that a call without a key
  // writes this output too.
  ASSERT_EQ(bitmap_from_argb(argb, -1, 3, 2, &bm, &mask), 0);
  EXPECT_EQ(mask, nullptr);
  bitmap_free(bm);
  EXPECT_EQ(bitmap_from_argb(argb, -1, 0, 2, &bm, &mask), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(bitmap_to_argb(nullptr, 2, 2), nullptr);
}

TEST(Bitmap, ConsoleLinesForMissingPlanes) {
  vxBitmap* bm = bitmap_new(4, 4);
  vxMask* m = mask_new(bm, 4, 4, 1);
  struct Case {
    // Lambdas without captures convert to plain function pointers, so calls with different
    // signatures fit one table. A null destination or mask prints its line, a null source prints
    // nothing.
    void (*call)(vxBitmap*, vxMask*);
    std::string line;
  } cases[] = {
      {[](vxBitmap* b, vxMask*) { BLTBITMAP(b, 0, 0, nullptr, 0, 0, 2, 2); },
       "ERROR! BLTBITMAP() CALLED WITH DST=NULL!\n"},
      {[](vxBitmap* b, vxMask* k) { BLTMASK(b, 0, 0, nullptr, 0, 0, 2, 2, k); },
       "ERROR! BLTMASK() CALLED WITH DST=NULL!\n"},
      {[](vxBitmap*, vxMask* k) { BLTTEMPLATE(k, 0, 0, nullptr, 0, 0, 2, 2, 0); },
       "ERROR! BLTTEMPLATE() CALLED WITH DST=NULL!\n"},
      {[](vxBitmap* b, vxMask*) { BLTMASK(b, 0, 0, b, 1, 1, 2, 2, nullptr); },
       "ERROR! BLTMASK() CALLED WITH MASK=NULL!\n"},
      {[](vxBitmap* b, vxMask*) { BLTBITMAP(nullptr, 0, 0, b, 0, 0, 2, 2); }, ""},
      {[](vxBitmap* b, vxMask* k) { BLTMASK(nullptr, 0, 0, b, 0, 0, 2, 2, k); }, ""},
      {[](vxBitmap* b, vxMask*) { BLTTEMPLATE(nullptr, 0, 0, b, 0, 0, 2, 2, 0); }, ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    c.call(bm, m);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  mask_free(m);
  bitmap_free(bm);
}

TEST(Bitmap, SyncHookAndAccelFlags) {
  EXPECT_EQ(blit_sync_hook(42), 42);
  EXPECT_EQ(gfx_accel_flags(), 0);
}

}  // namespace
