// Blend, gradient and alpha kernels against the arithmetic they are defined
// by, for all three pixel sizes; the ARGB32 fast paths are checked against
// the generic path of another 32-bit format on random pictures.
#include "gfx/blend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <set>

#include "planes.h"

using namespace gfxtest;

namespace {

struct Ch {
  int r, g, b;
  bool operator==(const Ch&) const = default;
};

// A pixel in the units its member computes in: 8-bit channels, or the RGB16
// fields for the 2-byte formats.
Ch fields(TestBitmap& t, int x, int y) {
  uint32_t c = t.rgb(x, y);
  int r = int(c >> 16), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
  if (t.bm.bytes_per_pixel == 2) return {r >> 3, g >> 2, b >> 3};
  return {r, g, b};
}
Ch colour_fields(uint32_t c, int bytes) {
  int r = int(c >> 16), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
  // Truncates instead of rounding: 0xFF8040 becomes 31, 32, 8. Blending must start from these
  // fields, as 8-bit channels blended first and cut down afterwards can come out different.
  if (bytes == 2) return {r >> 3, g >> 2, b >> 3};
  return {r, g, b};
}
// Moves each channel from c towards n by weight w. Swapping c and n and mirroring the weight is
// not equivalent, since w = 0 returns c exactly while w = 255 can stop short of n.
Ch step(Ch c, Ch n, int w) { return {blend_step(c.r, n.r, w), blend_step(c.g, n.g, w), blend_step(c.b, n.b, w)}; }
// Fields as a 16-bit member stores them (15-bit formats drop green's low bit).
Ch stored(Ch c, int format) {
  // Relies on the numeric order of the format constants: the 15-bit ones must not lie above
  // BGR15PC. Expected values need this because a blend can yield an odd green such as 33, which a
  // five-bit field keeps as 32.
  if (format <= BGR15PC) c.g &= ~1;
  return c;
}

void random_fill(TestBitmap& t, std::mt19937& rng) {
  for (int y = 0; y < t.bm.height; ++y)
    for (int x = 0; x < t.bm.width; ++x) t.set_rgb(x, y, rng() & 0xFFFFFF);
}

class BlendBySize : public testing::TestWithParam<int> {};

// In place, and as a tinted copy of another picture (whose stride differs).
TEST_P(BlendBySize, FillBlendFollowsTheStep) {
  int format = GetParam();
  std::mt19937 rng(1);
  for (bool copy : {false, true})
    for (int level : {0, 1, 77, 128, 254, 255}) {
      TestBitmap t(9, 3, format), from(11, 3, format);
      random_fill(t, rng);
      random_fill(from, rng);
      // Taken before the kernel runs, because the in-place blend overwrites its own input;
      // expected values read from t would be blended twice.
      TestBitmap orig = t;
      TestBitmap& read = copy ? from : orig;
      uint32_t colour = 0xFF8040;
      // The 16-bit kernel takes its colour packed as RGB16 whatever the destination format is,
      // 15-bit ones included.
      uint32_t handed = t.bm.bytes_per_pixel == 2 ? rgb_to_pixel(colour, RGB16) : colour;
      // A 7 x 2 rectangle at (1, 1) leaves row 0 and columns 0 and 8 as a border that must stay
      // unchanged. A null source means tinting in place.
      vxFillBlendParams p{t.bm.pixels, 1, 1, 7, 2, handed, level, 9, format, copy ? from.bm.pixels : nullptr, 11};
      switch (t.bm.bytes_per_pixel) {
        case 4: fill_blend_32(&p); break;
        case 3: fill_blend_24(&p); break;
        default: fill_blend_16(&p); break;
      }
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) {
          bool in = x >= 1 && x < 8 && y >= 1;
          Ch want = in ? stored(step(fields(read, x, y), colour_fields(colour, t.bm.bytes_per_pixel), level), format)
                       : fields(orig, x, y);
          ASSERT_EQ(fields(t, x, y), want) << "level " << level << " at " << x << "," << y << " copy " << copy;
        }
    }
  TestBitmap black(1, 1, ARGB32);
  vxFillBlendParams p{black.bm.pixels, 0, 0, 1, 1, 0xFFFFFF, 255, 1, ARGB32, nullptr, 0};
  fill_blend_32(&p);
  // Even the highest level does not reach white: (255 * 255) >> 8 is 254, hence 0xFE in each
  // channel.
  EXPECT_EQ(black.raw(0, 0), 0xFEFEFEu);
}

// Onto the destination, and from a third picture into it (whose stride
// differs), with a mask and without.
TEST_P(BlendBySize, BlendThroughMask) {
  int format = GetParam();
  std::mt19937 rng(2);
  for (bool third : {false, true})
    for (bool masked : {true, false})
      for (int level : {0, 100, 255}) {
        TestBitmap s(16, 2, format), d(16, 2, format), u(19, 2, format);
        random_fill(s, rng);
        random_fill(d, rng);
        random_fill(u, rng);
        TestBitmap orig = d;
        TestBitmap& read = third ? u : orig;
        // Mask bytes chosen so that the rows meet whole bytes of set and of
        // clear bits as well as mixed ones.
        TestMask m(24, 2);
        // Four bytes per row. Reading starts at bit 3, so the 16 pixels use bits 3 to 18 and
        // neither row begins on a byte boundary.
        const uint8_t bits[8] = {0xB6, 0xFF, 0x5F, 0, 0xFF, 0x00, 0x0F, 0};
        std::copy(bits, bits + 8, m.data.begin());
        vxBlendParams p{s.at(0, 0), d.at(0, 0), masked ? m.data.data() : nullptr, 3, third ? u.at(0, 0) : nullptr, 19};
        switch (s.bm.bytes_per_pixel) {
          case 4: blend_pixels_32(&p, 16, 2, level, format, 16, 16, m.m.bytes_per_row); break;
          case 3: blend_pixels_24(&p, 16, 2, level, format, 16, 16, m.m.bytes_per_row); break;
          default: blend_pixels_16(&p, 16, 2, level, format, 16, 16, m.m.bytes_per_row); break;
        }
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 16; ++x) {
            const bool in = !masked || m.bit(3 + x, y);
            // level is the strength of s, so the weight towards the background is its complement:
            // 255 gives weight 0 and s exactly, 0 gives weight 255, which can miss the background
            // by one. Where the mask is clear the destination keeps its own pixel, even when the
            // background comes from u.
            Ch want = in ? stored(step(fields(s, x, y), fields(read, x, y), 255 - level), format) : fields(orig, x, y);
            ASSERT_EQ(fields(d, x, y), want) << "level " << level << " at " << x << "," << y << " third " << third;
            if (level == 255 && in) {
              ASSERT_EQ(fields(d, x, y), fields(s, x, y));
            }
          }
      }
}

TEST_P(BlendBySize, AlphaBitmap) {
  int format = GetParam();
  std::mt19937 rng(3);
  TestBitmap s(11, 3, format), d(11, 3, format);
  s.pattern(9);  // pattern sets the top byte too
  random_fill(d, rng);
  TestBitmap orig = d;
  std::vector<uint8_t> alpha(13 * 4);
  for (auto& a : alpha) a = uint8_t(rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? 255 : rng());
  // Each plane has its own origin: source (1, 0), alpha (2, 1), destination (0, 1). Destination
  // pixel (0, 1) thus pairs source (1, 0) with alpha[1 * 13 + 2], which is alpha[15].
  vxAlphaBitmapParams p{s.bm.pixels, 1, 0, 2, 1, 11, d.bm.pixels, 0, 1, 11, 10, 2, alpha.data(), 13, format};
  switch (s.bm.bytes_per_pixel) {
    case 4: blt_alpha_bitmap_32(&p); break;
    case 3: blt_alpha_bitmap_24(&p); break;
    default: blt_alpha_bitmap_16(&p); break;
  }
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 11; ++x) {
      if (y < 1 || x >= 10) {
        ASSERT_EQ(d.raw(x, y), orig.raw(x, y));
        continue;
      }
      int a = alpha[(1 + y - 1) * 13 + 2 + x];
      // Alpha 0 and 255 are compared raw because those pixels are left or copied whole. Sent
      // through the step, 255 would take a channel from 0 towards 255 only as far as 254.
      if (a == 0) ASSERT_EQ(d.raw(x, y), orig.raw(x, y)) << x;
      else if (a == 255) ASSERT_EQ(d.raw(x, y), s.raw(x + 1, y - 1)) << x;  // bytes, top byte included
      else ASSERT_EQ(fields(d, x, y), stored(step(fields(orig, x, y), fields(s, x + 1, y - 1), a), format)) << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlendBySize, testing::ValuesIn(kFormatsBySize), FormatName());

// The vector path of ARGB32 against the plain path of RGBA32 over the same
// colours: identical channels, and the ARGB32 result's top byte is 0 where
// blended.
TEST(Blend, Argb32FastPathsMatchThePlainPath) {
  std::mt19937 rng(4);
  // 67 is odd, so a vector loop over 2, 4, 8 or 16 pixels leaves a tail in each row.
  const int w = 67, h = 5;
  TestBitmap s(w, h, ARGB32), d(w, h, ARGB32), s2(w, h, RGBA32), d2(w, h, RGBA32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Both inputs carry 0xFF on top, so the top byte of the result tells the paths apart: kept
      // and copied pixels still have it, blended ones have 0.
      uint32_t a = rng() | 0xFF000000u, b = rng() | 0xFF000000u;
      s.set_raw(x, y, a), d.set_raw(x, y, b);
      s2.set_rgb(x, y, a & 0xFFFFFF), d2.set_rgb(x, y, b & 0xFFFFFF);
    }
  std::vector<uint8_t> alpha(w * h);
  for (int i = 0; i < w * h; ++i) alpha[i] = uint8_t(i < 8 ? 0 : i < 16 ? 255 : rng());
  vxAlphaBitmapParams p{s.bm.pixels, 0, 0, 0, 0, w, d.bm.pixels, 0, 0, w, w, h, alpha.data(), w, ARGB32};
  blt_alpha_bitmap_32(&p);
  vxAlphaBitmapParams p2 = p;
  p2.source = s2.bm.pixels, p2.destination = d2.bm.pixels, p2.format = RGBA32;
  blt_alpha_bitmap_32(&p2);
  for (int i = 0; i < w * h; ++i) {
    int x = i % w, y = i / w;
    ASSERT_EQ(d.rgb(x, y), d2.rgb(x, y)) << i;
    uint32_t top = d.raw(x, y) >> 24;
    ASSERT_EQ(top, alpha[i] == 0 || alpha[i] == 255 ? 0xFFu : 0u) << i;
  }

  // The picture blend without a mask.
  TestBitmap b(w, h, ARGB32), b2(w, h, RGBA32);
  // b starts from the result above, so its top bytes are a mix of 0xFF and 0. Without a mask every
  // pixel is blended, and comparing raw with rgb then also demands a zero top byte.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.set_raw(x, y, d.raw(x, y)), b2.set_rgb(x, y, d.rgb(x, y));
  vxBlendParams bp{s.bm.pixels, b.bm.pixels, nullptr, 0, nullptr, 0};
  blend_pixels_32(&bp, w, h, 77, ARGB32, w, w, 0);
  vxBlendParams bp2{s2.bm.pixels, b2.bm.pixels, nullptr, 0, nullptr, 0};
  blend_pixels_32(&bp2, w, h, 77, RGBA32, w, w, 0);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(b.raw(i % w, i / w), b2.rgb(i % w, i / w)) << i;

  // The picture blend over every pair of channel values, at levels that
  // reach both ends of the weights.
  {
    const int n = 256;
    TestBitmap top(n, n, ARGB32), under(n, n, ARGB32);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // Every pair of values meets once in each channel: blue pairs x with y, green y with x,
        // and red 255 - x with x ^ y, which runs through all 256 values as y does for a fixed x.
        top.set_raw(x, y, uint32_t(x | y << 8 | (255 - x) << 16));
        under.set_raw(x, y, uint32_t(y | x << 8 | (x ^ y) << 16) | 0xFF000000u);
      }
    for (int level : {0, 1, 77, 128, 254, 255}) {
      TestBitmap out = under;
      vxBlendParams all{top.bm.pixels, out.bm.pixels, nullptr, 0, nullptr, 0};
      blend_pixels_32(&all, n, n, level, ARGB32, n, n, 0);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          uint32_t want = 0;
          for (int shift : {0, 8, 16})
            want |= uint32_t(
                        blend_step(int(top.raw(x, y) >> shift) & 255, int(under.raw(x, y) >> shift) & 255, 255 - level))
                    << shift;
          ASSERT_EQ(out.raw(x, y), want) << x << "," << y << " level " << level;
        }
    }
  }

  // The tint, in place and from a source, over rows long enough for every
  // vector width and a tail; the colour's top byte is ignored.
  for (bool copy : {false, true})
    for (int level : {1, 77, 128, 200, 255}) {
      TestBitmap t(w, h, ARGB32), t2(w, h, RGBA32);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t.set_raw(x, y, b.raw(x, y) | 0xFF000000u), t2.set_rgb(x, y, b.raw(x, y));
      vxFillBlendParams f{
          t.bm.pixels, 2, 1, w - 4, h - 1, 0xAB3399CC, level, w, ARGB32, copy ? s.bm.pixels : nullptr, w};
      fill_blend_32(&f);
      // The tint takes 0xRRGGBB for RGBA32 too, unlike the coverage painter below, which is handed
      // its colour packed in the destination's own layout.
      vxFillBlendParams f2{
          t2.bm.pixels, 2, 1, w - 4, h - 1, 0x3399CC, level, w, RGBA32, copy ? s2.bm.pixels : nullptr, w};
      fill_blend_32(&f2);
      for (int i = 0; i < w * h; ++i) {
        const int x = i % w, y = i / w;
        const bool in = x >= 2 && x < w - 2 && y >= 1;
        // Tinted pixels get the top byte 0, the others keep theirs.
        ASSERT_EQ(t.raw(x, y), in ? t2.rgb(x, y) : b.raw(x, y) | 0xFF000000u) << i << " copy " << copy;
      }
    }

  // Coverage painting, mode 1, colour and texture.
  for (bool textured : {false, true}) {
    TestBitmap c(w, h, ARGB32), c2(w, h, RGBA32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t v = rng() & 0xFFFFFF;
        c.set_raw(x, y, v), c2.set_rgb(x, y, v);
      }
    vxAlphaChannelParams q{0,
                           0,
                           c.bm.pixels,
                           0,
                           0,
                           w,
                           w,
                           h,
                           alpha.data(),
                           nullptr,
                           w,
                           0,
                           ARGB32,
                           0x3399CC,
                           1,
                           0,
                           nullptr,
                           0,
                           textured ? s.bm.pixels : nullptr,
                           w};
    blt_alpha_channel_32(&q);
    vxAlphaChannelParams q2 = q;
    q2.destination = c2.bm.pixels, q2.format = RGBA32, q2.colour = rgb_to_pixel(0x3399CC, RGBA32);
    q2.texture = textured ? s2.bm.pixels : nullptr;
    blt_alpha_channel_32(&q2);
    for (int i = 0; i < w * h; ++i)
      ASSERT_EQ(c.rgb(i % w, i / w), c2.rgb(i % w, i / w)) << i << " textured " << textured;
  }
}

TEST(Blend, AlphaChannelModes) {
  // Each row paints a single pixel. A want_colour of 0 marks the rows whose colour the loop works
  // out through blended instead.
  struct Case {
    int mode, coverage, alpha_before, level;
    uint32_t want_colour;  // from destination 0x204060 towards paint 0xE0C0A0
    // For alpha 200 under coverage 100 at level 128 the step gives 200 + (-10000 >> 8) = 160, the
    // shift rounding down to -40, and 128 * 160 / 255 is 80.
    int want_alpha;
  } cases[] = {
      {1, 0, 9, 0, 0x204060, 9},
      {1, 255, 9, 0, 0xE0C0A0, 9},
      {1, 128, 9, 0, 0x808080, 9},  // 0x20 + ((128 * 0xC0) >> 8), 0x40 + 0x40, 0x60 + 0x20
      {4, 64, 9, 0, 0xE0C0A0, 9},
      {4, 63, 9, 0, 0, 9},  // weight 252, checked below
      {4, 65, 9, 0, 0, 9},  // weight 4, checked below
      {0, 1, 9, 0, 0xE0C0A0, 9},
      {7, 0, 9, 0, 0x204060, 9},
      {2, 255, 0, 255, 0xE0C0A0, 255},
      {2, 100, 0, 128, 0xE0C0A0, 128 * 100 / 255},
      {2, 100, 200, 128, 0, 128 * (200 + ((100 * (100 - 200)) >> 8)) / 255},
      {2, 0, 200, 128, 0x204060, 200},
      {3, 100, 200, 128, 0, 128 * (200 + ((100 * (100 - 200)) >> 8)) / 255},
  };
  auto blended = [](int w) {
    return uint32_t(blend_step(0x20, 0xE0, w)) << 16 | uint32_t(blend_step(0x40, 0xC0, w)) << 8 |
           uint32_t(blend_step(0x60, 0xA0, w));
  };
  for (const Case& c : cases) {
    uint32_t px = 0x00204060;
    uint8_t cov = uint8_t(c.coverage), alpha = uint8_t(c.alpha_before);
    uint16_t cov16 = uint16_t(c.coverage);
    vxAlphaChannelParams p{0, 0, &px,    0,        0,      1,       1,      1, &cov,    &alpha,
                           1, 1, ARGB32, 0xE0C0A0, c.mode, c.level, &cov16, 1, nullptr, 0};
    blt_alpha_channel_32(&p);
    uint32_t want = c.want_colour;
    // Mode 4 turns over at coverage 64: 63 gives weight 63 * 4 = 252, 64 gives full paint, and 65
    // only 65 * 4 - 256 = 4.
    if (c.mode == 4 && c.coverage == 63) want = blended(252);
    if (c.mode == 4 && c.coverage == 65) want = blended(4);
    // In modes 2 and 3 the level scales the stored alpha but not the colour weight, which is the
    // coverage alone. Where mode 2 meets an alpha of 0, the paint replaces the colour whole,
    // whatever the coverage above 0.
    if ((c.mode == 2 || c.mode == 3) && c.alpha_before && c.coverage) want = blended(c.coverage);
    EXPECT_EQ(px, want) << "mode " << c.mode << " coverage " << c.coverage;
    EXPECT_EQ(alpha, c.want_alpha) << "mode " << c.mode << " coverage " << c.coverage;
  }
}

TEST(Blend, AlphaChannelSmallerSizes) {
  // 24-bit receives 0xRRGGBB; 16-bit a pixel value, blended in its fields.
  TestBitmap t24(2, 1, BGR24), t16(2, 1, RGB16);
  t24.set_rgb(0, 0, 0x204060), t24.set_rgb(1, 0, 0x204060);
  t16.set_rgb(0, 0, 0x204060), t16.set_rgb(1, 0, 0x204060);
  uint8_t cov[2] = {255, 128};
  vxAlphaChannelParams p{0, 0, t24.bm.pixels, 0,        0, 2, 2,       1, cov,     nullptr,
                         2, 0, BGR24,         0xE0C0A0, 1, 0, nullptr, 0, nullptr, 0};
  blt_alpha_channel_24(&p);
  EXPECT_EQ(t24.rgb(0, 0), 0xE0C0A0u);
  EXPECT_EQ(t24.rgb(1, 0), 0x808080u);
  p.destination = t16.bm.pixels, p.format = RGB16, p.colour = rgb_to_pixel(0xE0C0A0, RGB16);
  blt_alpha_channel_16(&p);
  EXPECT_EQ(t16.raw(0, 0), rgb_to_pixel(0xE0C0A0, RGB16));
  // Red goes from 4 towards 28 in five-bit units: 4 + ((128 * 24) >> 8) = 16.
  Ch want = step(colour_fields(0x204060, 2), colour_fields(0xE0C0A0, 2), 128);
  EXPECT_EQ(fields(t16, 1, 0), want);
}

// The gradient recipe, straight from its steps with one division per pixel.
uint32_t reference_gradient(int angle, int w, int h, int i, int j, uint32_t c0, uint32_t c1) {
  // Brings the angle into 0 to 359. % keeps the sign of a negative operand, so that case is
  // negated first: -90 becomes 270, and the outer % turns 360 into 0 for -360.
  int64_t r = angle < 0 ? (360 - (-int64_t(angle) % 360)) % 360 : angle % 360;
  double th = double(angle) * std::numbers::pi / 180.0;
  int64_t S = int64_t(std::trunc(255.0 * std::sin(th))), T = int64_t(std::trunc(-255.0 * std::cos(th)));
  // Each quadrant needs its own signs and offsets. With these, w * S and -C * T never have
  // opposite signs, so the divisor J cannot be 0 for a positive w and h.
  bool a = (r <= 90) || (r >= 181 && r <= 270);
  int64_t C = a ? h : -h, B = a ? 0 : h, D = (r >= 91 && r <= 270) ? -1 : 1, G0 = D == -1 ? h : 0;
  int64_t F = S * w * (D == -1 ? h - B : B), J = int64_t(w) * S - C * T, E = D * C * S;
  int64_t G = G0 + D * j, I = F - T * C * G + E * i;
  // For angle 90 over 256 x 2: S = 255, T = 0 and C = 2, so J = 65280, E = 510 and L = 510 * i /
  // 65280, which is 0 up to column 127 and 1 from column 128.
  int64_t L = I / J;
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    int64_t s = (c0 >> shift) & 0xFF, e = (c1 >> shift) & 0xFF;
    // L counts in steps of 1 / h even when the gradient runs sideways. The division truncates
    // towards zero, so in a falling channel a change of -1 / 2 is 0, not -1.
    out |= uint32_t(s + (e - s) * L / h) << shift;
  }
  return out;
}

TEST(Gradient, MatchesTheRecipeAtEveryAngle) {
  const uint32_t c0 = 0x10F080, c1 = 0xF01020;
  for (auto [w, h] : {std::pair{7, 5}, {31, 17}, {3, 40}, {1, 1}}) {
    for (int angle = -90; angle <= 360; ++angle) {
      for (int format : {ARGB32, BGR24, RGB16}) {
        TestBitmap t(w + 2, h + 1, format);
        vxGradientParams p{t.bm.pixels, 1, 1, w, h, c0, c1, angle, w + 2, format};
        switch (t.bm.bytes_per_pixel) {
          case 4: gradient_fill_32(&p); break;
          case 3: gradient_fill_24(&p); break;
          default: gradient_fill_16(&p); break;
        }
        for (int j = 0; j < h; ++j)
          for (int i = 0; i < w; ++i) {
            uint32_t want = reference_gradient(angle, w, h, i, j, c0, c1);
            if (t.bm.bytes_per_pixel == 2) want &= 0xF8FCF8;
            ASSERT_EQ(t.rgb(1 + i, 1 + j), want)
                << "angle " << angle << " " << w << "x" << h << " at " << i << "," << j << " format " << format;
          }
        ASSERT_EQ(t.raw(0, 0), 0u);
      }
    }
  }
}

TEST(Gradient, SpotCases) {
  // Angle 90 over 256 x 2: two bands split at column 128.
  TestBitmap t(256, 2, ARGB32);
  vxGradientParams p{t.bm.pixels, 0, 0, 256, 2, 0x000000, 0xFF7F01, 90, 256, ARGB32};
  gradient_fill_32(&p);
  // One step of two: 0xFF / 2 = 0x7F, 0x7F / 2 = 0x3F and 1 / 2 = 0. The end colour itself is not
  // reached, as L stays below h.
  for (int x = 0; x < 256; ++x) EXPECT_EQ(t.raw(x, 1), x < 128 ? 0u : 0x7F3F00u) << x;
  // -90 equals 270, 360 equals 0.
  auto picture = [](int angle) {
    TestBitmap g(13, 9, ARGB32);
    vxGradientParams q{g.bm.pixels, 0, 0, 13, 9, 0x123456, 0xFEDCBA, angle, 13, ARGB32};
    gradient_fill_32(&q);
    return g.store;
  };
  EXPECT_EQ(picture(-90), picture(270));
  EXPECT_EQ(picture(360), picture(0));
  // Guards against the two equalities holding merely because the angle is ignored.
  EXPECT_NE(picture(0), picture(180));
  // A horizontal gradient 400 x 10 shows 10 bands.
  TestBitmap b(400, 10, ARGB32);
  vxGradientParams q{b.bm.pixels, 0, 0, 400, 10, 0x000000, 0xFFFFFF, 90, 400, ARGB32};
  gradient_fill_32(&q);
  std::set<uint32_t> bands;
  for (int x = 0; x < 400; ++x) bands.insert(b.raw(x, 0));
  // The band number is x / 40, from 0 to 9, so a sideways gradient gets as many bands as the
  // rectangle has rows, and the last is 255 * 9 / 10 = 229, short of white.
  EXPECT_EQ(bands.size(), 10u);
}

}  // namespace
