/*
 * Checks the greyscale, colour-to-mask, colour replacement, inversion and flip routines on small
 * bitmaps held in memory. Most tests keep a copy of the bitmap, run the member that fits its bytes
 * per pixel, and compare pixels with values worked out from the copy. The expected grey levels
 * come from a separate high-precision calculation, which is first matched against gray_level so
 * that the per-format test can use gray_level itself. Widths such as 9 and 10 leave spare bits in
 * the last mask byte, which shows whether a routine disturbs them.
 */
#include "gfx/brush_ops.h"

#include <gtest/gtest.h>

#include <cmath>

#include "planes.h"

using namespace gfxtest;

namespace {

// The grey recipe evaluated independently: each fused step as the exact
// product plus addend in quad precision, rounded once to double.
int reference_grey(int r, int g, int b) {
  // Only the green product is rounded on its own; red and blue are each added with a single
  // rounding. The final int conversion truncates, so a sum just under 128 gives 127.
  double gm = double(g) * 0.587;
  double t = double(__float128(r) * __float128(0.299) + __float128(gm));
  double u = double(__float128(b) * __float128(0.114) + __float128(t));
  return int(u);
}

TEST(BrushOps, GreyOverAllLevels) {
  int fused_matters = 0;
  for (int v = 0; v < 256; ++v) {
    ASSERT_EQ(gray_level(v, v, v), reference_grey(v, v, v)) << v;
    // Adds green, red and blue in the same order as the reference, so a differing level can come
    // only from the extra rounding of the products.
    double unfused = (double(v) * 0.587 + double(v) * 0.299) + double(v) * 0.114;
    fused_matters += int(unfused) != gray_level(v, v, v);
  }
  EXPECT_GT(fused_matters, 0);  // the unfused form would fail for some levels
  EXPECT_EQ(gray_level(128, 128, 128), 127);
  EXPECT_EQ(gray_level(255, 255, 255), 255);
  EXPECT_EQ(gray_level(255, 0, 0), 0x4C);
}

TEST(BrushOps, GreyBySize) {
  for (int format : {ARGB32, BGRA32, RGB24, BGR24, RGB16, BGR15}) {
    TestBitmap t(3, 2, format);
    const uint32_t colours[6] = {0x808080, 0xFFFFFF, 0xFF0000, 0x123456, 0x00FF00, 0x0000FF};
    for (int i = 0; i < 6; ++i) t.set_rgb(i % 3, i / 3, colours[i]);
    TestBitmap orig = t;
    switch (t.bm.bytes_per_pixel) {
      case 4: gray_pixels_32(t.bm.pixels, 3, 2, format, 3); break;
      case 3: gray_pixels_24(t.bm.pixels, 3, 2, format, 3); break;
      default: gray_pixels_16(t.bm.pixels, 3, 2, format, 3); break;
    }
    for (int i = 0; i < 6; ++i) {
      uint32_t c = orig.rgb(i % 3, i / 3);  // what the member sees (16-bit: low bits gone)
      int g = gray_level(int(c >> 16), int((c >> 8) & 0xFF), int(c & 0xFF));
      uint32_t want = uint32_t(g) << 16 | uint32_t(g) << 8 | uint32_t(g);
      if (t.bm.bytes_per_pixel == 2) {
        // Relies on the numbering of the formats: values up to BGR15PC have five green bits, later
        // 16-bit ones six. Grey 0x7F is thus expected as 0x78 in a five-bit channel and 0x7C in
        // six-bit green.
        bool five_green = format <= BGR15PC;
        want = uint32_t(g & 0xF8) << 16 | uint32_t(g & (five_green ? 0xF8 : 0xFC)) << 8 | uint32_t(g & 0xF8);
      }
      EXPECT_EQ(t.rgb(i % 3, i / 3), want) << "format " << format << " pixel " << i;
    }
    if (format == ARGB32) {
      EXPECT_EQ(t.raw(0, 0), 0x7F7F7Fu);
    }
  }
}

TEST(BrushOps, MaskFromColour) {
  TestBitmap t(10, 2, ARGB32);
  // Odd pixels carry 0xFF in the top byte and still have to match 0x123456, which works only if
  // the comparison goes through the 0xFFFFFF mask. A match clears the mask bit and any other pixel
  // sets it.
  for (int x = 0; x < 10; ++x) t.set_raw(x, 0, x % 2 ? 0xFF123456 : 0x00654321);
  TestMask m(10, 2, 0xFF);
  m.data[1] = 0x00;  // bits beyond the width in the last byte stay
  mask_from_color_32(t.bm.pixels, m.data.data(), 10, 1, m.m.bytes_per_row, 0x123456, 10, 0xFFFFFF);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(m.bit(x, 0), x % 2 == 0) << x;
  EXPECT_EQ(m.data[1] & 0x3F, 0);
  // 24 and 16 bits compare the whole value.
  TestBitmap t24(3, 1, BGR24), t16(3, 1, RGB16);
  for (int x = 0; x < 3; ++x) {
    t24.set_rgb(x, 0, x == 1 ? 0x102030 : 0x405060);
    t16.set_rgb(x, 0, x == 2 ? 0xF80000 : 0x0000F8);
  }
  TestMask m24(3, 1), m16(3, 1);
  mask_from_color_24(t24.bm.pixels, m24.data.data(), 3, 1, 1, rgb_to_pixel(0x102030, BGR24), 3);
  mask_from_color_16(t16.bm.pixels, m16.data.data(), 3, 1, 1, rgb_to_pixel(0xF80000, RGB16), 3);
  // The middle pixel matches, so the bits are 1, 0, 1 from the top: 0xA0. In the 16-bit row the
  // last pixel matches, giving 1, 1, 0, or 0xC0.
  EXPECT_EQ(m24.data[0], 0xA0);
  EXPECT_EQ(m16.data[0], 0xC0);
}

TEST(BrushOps, ReplaceColoursOrderBySize) {
  struct Case {
    int format;
    uint32_t red_becomes;
  } cases[] = {{ARGB32, 0x0000FF}, {RGB24, 0x00FF00}, {RGB16, 0x0000F8}};
  for (const Case& c : cases) {
    TestBitmap t(2, 1, c.format);
    t.set_rgb(0, 0, 0xFF0000);
    t.set_rgb(1, 0, 0x808080);
    // Pairs of old and new colour, ended by -1: red to green, then green to blue. The 32-bit and
    // 16-bit members let the second pair act on the first one's result, so red ends as blue; the
    // 24-bit member stops at green.
    int32_t table[] = {int32_t(rgb_to_pixel(0xFF0000, c.format)), int32_t(rgb_to_pixel(0x00FF00, c.format)),
                       int32_t(rgb_to_pixel(0x00FF00, c.format)), int32_t(rgb_to_pixel(0x0000FF, c.format)), -1};
    // The end marker comes first, so the 5 behind it must not be taken as a colour and the bitmap
    // stays as it was.
    int32_t empty[] = {-1, 5};
    TestBitmap orig = t;
    switch (t.bm.bytes_per_pixel) {
      case 4:
        replace_colors_32(2, 1, empty, t.bm.pixels, 2, 0xFFFFFF);
        EXPECT_EQ(t.store, orig.store);
        replace_colors_32(2, 1, table, t.bm.pixels, 2, 0xFFFFFF);
        break;
      case 3: replace_colors_24(2, 1, table, t.bm.pixels, 2); break;
      default: replace_colors_16(2, 1, table, t.bm.pixels, 2); break;
    }
    uint32_t expect = c.format == RGB16 ? 0x0000F8u : c.red_becomes;
    EXPECT_EQ(t.rgb(0, 0), expect) << c.format;
    EXPECT_EQ(t.raw(1, 0), orig.raw(1, 0));
  }
  // The 32-bit member compares through the colour mask: the top byte is no colour.
  uint32_t px = 0xAA112233;
  int32_t table[] = {0x112233, 0x445566, -1};
  replace_colors_32(1, 1, table, &px, 1, 0xFFFFFF);
  EXPECT_EQ(px, 0x445566u);
}

TEST(BrushOps, InvertTwiceRestores) {
  uint32_t w = 0xAA123456;
  // The top byte 0xAA is kept and only the 24 colour bits flip: 0x123456 becomes 0xEDCBA9.
  invert_pixels_32(&w, 1, 1, 1);
  EXPECT_EQ(w, 0xAAEDCBA9u);
  for (int format : kFormatsBySize) {
    TestBitmap t(5, 3, format);
    t.pattern(11);
    TestBitmap orig = t;
    auto inv = [&] {
      switch (t.bm.bytes_per_pixel) {
        case 4: invert_pixels_32(t.bm.pixels, 5, 3, 5); break;
        case 3: invert_pixels_24(t.bm.pixels, 5, 3, 5); break;
        default: invert_pixels_16(t.bm.pixels, 5, 3, 5); break;
      }
    };
    inv();
    uint32_t bits = format == RGB16 ? 0xFFFF : 0xFFFFFF;
    EXPECT_EQ(t.raw(2, 1), orig.raw(2, 1) ^ bits);
    inv();
    EXPECT_EQ(t.store, orig.store);
  }
}

TEST(BrushOps, FlipPixelsMaskAndAlpha) {
  for (int format : kFormatsBySize) {
    TestBitmap t(9, 2, format);
    t.pattern(12);
    TestBitmap orig = t;
    TestMask m(9, 2);
    m.set(0, 0, true);
    m.data[1] |= 0x3F;  // spare bits beyond the width
    std::vector<uint8_t> alpha(18), scratch(2);
    for (int i = 0; i < 18; ++i) alpha[i] = uint8_t(i);
    // Scratch has two bytes, the length of one mask row. Mask and alpha have row strides of their
    // own, 2 and 9 bytes.
    vxFlipParams h{t.bm.pixels, 9, 2, 9, m.data.data(), 2, alpha.data(), 9, 1, t.bm.bytes_per_pixel, scratch.data()};
    pixels_flip(&h);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 9; ++x) ASSERT_EQ(t.raw(x, y), orig.raw(8 - x, y));
    // Bit 0 moves to bit 8, the top bit of the second byte. Mirroring therefore goes by the width
    // of 9, not by the 16 bits stored.
    EXPECT_TRUE(m.bit(8, 0));
    EXPECT_FALSE(m.bit(0, 0));
    EXPECT_EQ(m.data[1] & 0x3F, 0x3F);
    EXPECT_EQ(alpha[0], 8);
    EXPECT_EQ(alpha[4], 4);

    // Vertical flip of two rows exchanges rows of all three planes.
    TestBitmap before = t;
    std::vector<uint8_t> mask_before = m.data, alpha_before = alpha;
    // The copied parameters still point at the same planes, so this flip works on the mirrored
    // result, and the snapshots above are its reference.
    vxFlipParams v = h;
    v.horizontal = 0;
    pixels_flip(&v);
    for (int x = 0; x < 9; ++x) ASSERT_EQ(t.raw(x, 0), before.raw(x, 1));
    EXPECT_EQ(m.data[0], mask_before[2]);
    EXPECT_EQ(alpha[0], alpha_before[9]);

    TestBitmap one(4, 1, format);
    one.pattern(13);
    TestBitmap one_before = one;
    // A single row has no partner to swap with, and the mask, alpha and scratch pointers may be
    // null here.
    vxFlipParams o{one.bm.pixels, 4, 1, 4, nullptr, 0, nullptr, 0, 0, one.bm.bytes_per_pixel, nullptr};
    pixels_flip(&o);
    EXPECT_EQ(one.store, one_before.store);
  }
  // Bytes per pixel 1: only the planes move.
  uint32_t px[2] = {1, 2};
  uint8_t alpha[2] = {10, 20};
  vxFlipParams p{px, 2, 1, 2, nullptr, 0, alpha, 2, 1, 1, nullptr};
  pixels_flip(&p);
  EXPECT_EQ(px[0], 1u);
  EXPECT_EQ(alpha[0], 20);
}

}  // namespace
