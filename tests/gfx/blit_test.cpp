// The blit and fill kernels through their entry points, for all three pixel
// sizes, and the mask-mode rules of the mask operations.
#include "gfx/blit.h"

#include <gtest/gtest.h>

#include <random>

#include "gfx/bitmap.h"
#include "planes.h"

using namespace gfxtest;

namespace {

class BlitBySize : public testing::TestWithParam<int> {};

TEST_P(BlitBySize, CopyMovesPixelBytesAndClips) {
  int format = GetParam();
  TestBitmap src(9, 7, format), dst(8, 6, format);
  src.pattern(1);
  dst.pattern(2);
  TestBitmap orig = dst;
  BLTBITMAP(&src.bm, 2, 1, &dst.bm, 3, 2, 4, 3);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      bool in = x >= 3 && x < 7 && y >= 2 && y < 5;
      ASSERT_EQ(dst.raw(x, y), in ? src.raw(x - 1, y - 1) : orig.raw(x, y)) << x << "," << y;
    }
  // Rectangles reaching outside either plane are cut, both corners together.
  dst = orig;
  // Source columns -2..2 and rows 5..9 meet the source at columns 0..2 and
  // rows 5..6, and the destination at columns 6..7 and row 0.
  BLTBITMAP(&src.bm, -2, 5, &dst.bm, 4, -1, 5, 5);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      bool in = x >= 6 && y == 0;
      ASSERT_EQ(dst.raw(x, y), in ? src.raw(x - 6, 6) : orig.raw(x, y)) << x << "," << y;
    }
}

TEST_P(BlitBySize, OverlappingCopyRepeatsSourcePixels) {
  int format = GetParam();
  TestBitmap t(6, 1, format);
  t.pattern(3);
  uint32_t first = t.raw(0, 0);
  // Destination one pixel right of the source, on the same row: the forward
  // walk reads what it has just written, so pixel 0 spreads.
  BLTBITMAP(&t.bm, 0, 0, &t.bm, 1, 0, 5, 1);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(t.raw(x, 0), first) << x;

  TestBitmap v(2, 4, format);
  v.pattern(4);
  uint32_t top = v.raw(0, 0), top1 = v.raw(1, 0);
  BLTBITMAP(&v.bm, 0, 0, &v.bm, 0, 1, 2, 3);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(v.raw(0, y), top);
    EXPECT_EQ(v.raw(1, y), top1);
  }
}

TEST_P(BlitBySize, MaskedCopyReadsMaskAtSourceCoordinates) {
  int format = GetParam();
  TestBitmap src(24, 3, format), dst(24, 3, format);
  src.pattern(5);
  dst.pattern(6);
  TestBitmap orig = dst;
  TestMask mask(24, 3);
  // Row 1: bits 5, 6, 7 of byte 0 clear/set/set, byte 1 fully set, byte 2 = 0x81.
  mask.data[1 * mask.m.bytes_per_row + 0] = 0b00000011;
  mask.data[1 * mask.m.bytes_per_row + 1] = 0xFF;
  mask.data[1 * mask.m.bytes_per_row + 2] = 0x81;
  BLTMASK(&src.bm, 5, 1, &dst.bm, 0, 0, 19, 1, &mask.m);
  for (int i = 0; i < 19; ++i) {
    bool on = mask.bit(5 + i, 1);
    EXPECT_EQ(dst.raw(i, 0), on ? src.raw(5 + i, 1) : orig.raw(i, 0)) << i;
  }
  EXPECT_EQ(dst.raw(0, 0), orig.raw(0, 0));  // bit 2 of byte 0 is clear
  EXPECT_EQ(dst.raw(1, 0), src.raw(6, 1));   // bit 1
  EXPECT_EQ(dst.raw(3, 0), src.raw(8, 1));   // bit 7 of byte 1
}

// Random masks, from bit columns on and off byte boundaries, against the
// per-bit rule (the 32-bit rows move mixed bytes eight words at once).
TEST_P(BlitBySize, MaskedCopyOfRandomBits) {
  const int format = GetParam();
  std::mt19937 rng{uint32_t(format)};
  for (int sx : {0, 3, 8}) {
    TestBitmap src(70, 4, format), dst(70, 4, format);
    src.pattern(7);
    dst.pattern(8);
    TestBitmap orig = dst;
    TestMask mask(70, 4);
    for (auto& v : mask.data) v = uint8_t(rng() % 4 ? rng() : rng() % 2 ? 0 : 0xFF);
    BLTMASK(&src.bm, sx, 0, &dst.bm, 2, 0, 61, 4, &mask.m);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 70; ++x) {
        const bool in = x >= 2 && x < 63;
        const bool on = in && mask.bit(sx + x - 2, y);
        ASSERT_EQ(dst.raw(x, y), on ? src.raw(sx + x - 2, y) : orig.raw(x, y)) << sx << " " << x << "," << y;
      }
  }
}

TEST_P(BlitBySize, TemplateStoresThePixelValue) {
  int format = GetParam();
  TestBitmap dst(20, 2, format);
  dst.pattern(7);
  TestBitmap orig = dst;
  TestMask tpl(20, 2);
  tpl.data[0] = 0xF0;
  tpl.data[1] = 0xFF;
  tpl.data[2] = 0x5A;
  BLTTEMPLATE(&tpl.m, 3, 0, &dst.bm, 1, 1, 17, 1, 0xFF00FF);
  uint32_t value = rgb_to_pixel(0xFF00FF, format);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(dst.raw(1 + i, 1), tpl.bit(3 + i, 0) ? value : orig.raw(1 + i, 1)) << i;
  for (int x = 0; x < 20; ++x) EXPECT_EQ(dst.raw(x, 0), orig.raw(x, 0));
  if (format == RGB24) {
    const uint8_t* p = dst.at(1, 1);  // template bit 3 is set
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[1], 0x00);
    EXPECT_EQ(p[2], 0xFF);
  }
}

TEST_P(BlitBySize, FillCoversTheRectangleOnly) {
  int format = GetParam();
  TestBitmap t(7, 5, format);
  t.pattern(8);
  TestBitmap orig = t;
  bitmap_fill_rect(&t.bm, 2, 1, 0, 3, 0x123456);  // width 0: nothing
  EXPECT_EQ(t.store, orig.store);
  bitmap_fill_rect(&t.bm, -1, 3, 4, 9, 0x123456);
  uint32_t value = rgb_to_pixel(0x123456, format);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(t.raw(x, y), (x < 3 && y >= 3) ? value : orig.raw(x, y));
}

// Fills of whole rows, odd widths and starts off a word pair.
TEST(Blit, FillRunsOfEveryShape) {
  for (int width : {1, 2, 5, 8, 33})
    for (int x0 : {0, 1}) {
      std::vector<uint32_t> buf(size_t(width + 2) * 4 + 2, 7);
      uint32_t* base = buf.data() + 1 + x0;
      fill_rect_32(base, width, 0, 1, width, 2, 0xABCDEF);
      for (size_t i = 0; i < buf.size(); ++i) {
        ptrdiff_t k = ptrdiff_t(i) - (1 + x0);
        bool in = k >= width && k < 3 * width;
        ASSERT_EQ(buf[i], in ? 0xABCDEFu : 7u) << width << " " << x0 << " " << i;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlitBySize, testing::ValuesIn(kFormatsBySize), FormatName());

TEST(Blit, ConvertKeepsTheDestinationsSpareByte) {
  uint32_t src = 0x11223344, dst = 0xAA000000;
  vxBltBitmapParams p{&src, &dst, 0, 0, 0, 0, 1, 1, 1, 1, 1, BGRA32, ARGB32};
  blit_copy_32(&p);
  EXPECT_EQ(dst, 0xAA332211u);
  // Into BGRA32 / RGBA32 the low byte stays.
  uint32_t argb = 0x00123456, d2 = 0x000000CC;
  vxBltBitmapParams q{&argb, &d2, 0, 0, 0, 0, 1, 1, 1, 1, 1, ARGB32, RGBA32};
  blit_copy_32(&q);
  EXPECT_EQ(d2, 0x123456CCu);
  // Formats outside the 32-bit ones leave the destination.
  uint32_t d3 = 0x77777777;
  vxBltBitmapParams r{&argb, &d3, 0, 0, 0, 0, 1, 1, 1, 1, 1, ARGB32, RGB24};
  blit_copy_32(&r);
  EXPECT_EQ(d3, 0x77777777u);
  vxBltBitmapParams s{&argb, &d3, 0, 0, 0, 0, 1, 1, 1, 1, 1, 5, ARGB32};
  blit_copy_32(&s);
  EXPECT_EQ(d3, 0x77777777u);
}

// Every mask mode against every pair of source and destination bits, for the
// blit, the fill and the single-pixel plot.
TEST(MaskModes, RuleTable) {
  enum Out { SET, CLEAR, INV, KEEP };
  struct Case {
    int mode;
    Out blit_on, blit_off, fill;
  } cases[] = {
      {MASKVISIBLE, SET, KEEP, SET},
      {MASKINVISIBLE, CLEAR, KEEP, CLEAR},
      {MASKVANILLACOPY, SET, CLEAR, SET},
      {MASKXOR, INV, KEEP, INV},
      {MASKAND, KEEP, CLEAR, KEEP},
      {MASKOR, SET, KEEP, SET},
      {6, KEEP, KEEP, KEEP},
      {-1, KEEP, KEEP, KEEP},
  };
  auto expect = [](Out o, bool d) { return o == SET ? true : o == CLEAR ? false : o == INV ? !d : d; };
  for (const Case& c : cases) {
    for (bool d : {false, true}) {
      // Source row: 16 pixels, alternating bytes of set and clear bits.
      TestMask src(16, 1), dst(16, 1, d ? 0xFF : 0x00);
      src.data[0] = 0xFF;
      mask_blit(&src.m, 0, 0, &dst.m, 0, 0, 16, 1, c.mode);
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(dst.bit(x, 0), expect(x < 8 ? c.blit_on : c.blit_off, d)) << "mode " << c.mode << " x " << x;
      TestMask f(12, 2, d ? 0xFF : 0x00);
      mask_fill_rect(&f.m, 3, 1, 7, 1, c.mode);
      for (int x = 0; x < 12; ++x) {
        ASSERT_EQ(f.bit(x, 1), (x >= 3 && x < 10) ? expect(c.fill, d) : d) << "mode " << c.mode << " x " << x;
        ASSERT_EQ(f.bit(x, 0), d);
      }
      TestMask p(4, 1, d ? 0xFF : 0x00);
      bitmap_plot_pixel(&p.m, 2, 0, uint32_t(c.mode), 1);
      ASSERT_EQ(p.bit(2, 0), expect(c.fill, d)) << "mode " << c.mode;
      ASSERT_EQ(p.bit(1, 0), d);
      ASSERT_EQ(bitmap_read_pixel(&p.m, 2, 0, 1), expect(c.fill, d) ? 1u : 0u);
    }
  }
}

TEST(MaskModes, BlitAtUnalignedPositions) {
  TestMask src(20, 2), dst(30, 3, 0xFF);
  for (int x = 0; x < 20; ++x) src.set(x, 1, x % 3 == 0);
  mask_blit(&src.m, 3, 1, &dst.m, 7, 2, 13, 1, MASKVANILLACOPY);
  for (int x = 0; x < 30; ++x) EXPECT_EQ(dst.bit(x, 2), (x >= 7 && x < 20) ? src.bit(x - 4, 1) : true) << x;
  // Twice XOR restores the mask.
  TestMask m(13, 3, 0x3C);
  std::vector<uint8_t> before = m.data;
  mask_fill_rect(&m.m, 1, 0, 11, 3, MASKXOR);
  EXPECT_NE(m.data, before);
  mask_fill_rect(&m.m, 1, 0, 11, 3, MASKXOR);
  EXPECT_EQ(m.data, before);
}

}  // namespace
