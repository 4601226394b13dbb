// Scaling and transformation kernels and the plane operations built on them.
#include "gfx/scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "core/errors.h"
#include "core/mem.h"
#include "gfx/bitmap_ops.h"
#include "planes.h"

using namespace gfxtest;

namespace {

vxBitmap* random_bitmap(int w, int h, uint32_t seed) {
  vxBitmap* bm = bitmap_new(w, h);
  std::mt19937 rng(seed);
  for (int i = 0; i < w * h; ++i) static_cast<uint32_t*>(bm->pixels)[i] = rng() & 0xFFFFFF;
  return bm;
}
uint32_t px(const vxBitmap* bm, int x, int y) { return static_cast<const uint32_t*>(bm->pixels)[y * bm->width + x]; }

// The scaler's sampling, from its definition: destination column i samples
// source column (i * step) >> 16 with fraction (i * step) & 0xFFFF.
uint32_t reference_scale(const vxBitmap* s, int sw, int sh, int dw, int dh, int i, int j, bool smooth) {
  int64_t xs = scale_step(sw, dw, smooth), ys = scale_step(sh, dh, smooth);
  int64_t c = (i * xs) >> 16, r = (j * ys) >> 16;
  int fx = int((i * xs) & 0xFFFF), fy = int((j * ys) & 0xFFFF);
  if (!smooth) return px(s, int(c), int(r));
  int c1 = int(std::min<int64_t>(c + 1, sw - 1)), r1 = int(std::min<int64_t>(r + 1, sh - 1));
  uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    auto ch = [&](int x, int y) { return int(px(s, x, y) >> shift & 0xFF); };
    int top = (ch(int(c), int(r)) + ((fx * (ch(c1, int(r)) - ch(int(c), int(r)))) >> 16)) & 0xFF;
    int bot = (ch(int(c), r1) + ((fx * (ch(c1, r1) - ch(int(c), r1))) >> 16)) & 0xFF;
    out |= uint32_t(top + ((fy * (bot - top)) >> 16)) << shift;
  }
  return out;
}

TEST(Scale, EdgeCases) {
  vxBitmap* row = bitmap_new(4, 1);
  for (int i = 0; i < 4; ++i) static_cast<uint32_t*>(row->pixels)[i] = 0x111111u * (i + 1);
  vxBitmap* out = nullptr;
  ASSERT_EQ(scale_image_set(row, nullptr, nullptr, 0, 0, nullptr, 4, 1, 8, 1, 0, &out, nullptr, nullptr), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(px(out, i, 0), 0x111111u * (i / 2 + 1));
  bitmap_free(out);
  ASSERT_EQ(scale_image_set(row, nullptr, nullptr, 0, 0, nullptr, 4, 1, 2, 1, 0, &out, nullptr, nullptr), 0);
  EXPECT_EQ(px(out, 0, 0), 0x111111u);
  EXPECT_EQ(px(out, 1, 0), 0x333333u);
  bitmap_free(out);
  bitmap_free(row);

  // Smooth 2 -> 4: step 16384, positions 0, 0.25, 0.5, 0.75 of a two-pixel
  // source; ASan sees any read beyond its second pixel.
  EXPECT_EQ(scale_step(2, 4, 1), 16384);
  vxBitmap* two = bitmap_new(2, 1);
  static_cast<uint32_t*>(two->pixels)[0] = 0x000000;
  static_cast<uint32_t*>(two->pixels)[1] = 0xFF8040;
  ASSERT_EQ(scale_image_set(two, nullptr, nullptr, 0, 0, nullptr, 2, 1, 4, 1, 1, &out, nullptr, nullptr), 0);
  const uint32_t want[4] = {0x000000, 0x3F2010, 0x7F4020, 0xBF6030};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(px(out, i, 0), want[i]) << i;
  bitmap_free(out);
  bitmap_free(two);

  vxBitmap* big = random_bitmap(10, 10, 5);
  for (int smooth : {0, 1}) {
    ASSERT_EQ(scale_image_set(big, nullptr, nullptr, 0, 0, nullptr, 10, 10, 1, 1, smooth, &out, nullptr, nullptr), 0);
    EXPECT_EQ(px(out, 0, 0), px(big, 0, 0));
    bitmap_free(out);
  }
  out = reinterpret_cast<vxBitmap*>(0x1);
  EXPECT_EQ(scale_image_set(big, nullptr, nullptr, 0, 0, nullptr, 10, 10, 0, 5, 1, &out, nullptr, nullptr), 0);
  EXPECT_EQ(out, reinterpret_cast<vxBitmap*>(0x1));  // nothing created
  bitmap_free(big);
}

// Whole pictures of every depth against the definition, and the ARGB32 vector
// path against the others.
TEST(Scale, MatchesTheDefinitionForAllSizes) {
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{37, 23, 11, 7}, {5, 3, 17, 9}, {1, 1, 6, 4}, {1, 9, 5, 2}, {64, 1, 13, 3}, {20, 20, 20, 20}};
  for (const Case& c : cases) {
    vxBitmap* src = random_bitmap(c.sw + 3, c.sh + 2, uint32_t(c.sw * 100 + c.dw));
    for (int smooth : {0, 1}) {
      std::vector<int64_t> xt(c.dw + 1), yt(c.dh + 1);
      // ARGB32 through the entry point, region at (2, 1).
      vxBitmap* out = nullptr;
      ASSERT_EQ(
          scale_image_set(src, nullptr, nullptr, 2, 1, nullptr, c.sw, c.sh, c.dw, c.dh, smooth, &out, nullptr, nullptr),
          0);
      // The same picture as RGB24 and RGB16 through the kernel.
      TestBitmap s24(c.sw, c.sh, RGB24), d24(c.dw, c.dh, RGB24), s16(c.sw, c.sh, RGB16), d16(c.dw, c.dh, RGB16);
      vxBitmap sub{c.sw, c.sh, nullptr, 0, 4, ARGB32};  // the region alone, for the reference
      std::vector<uint32_t> region(size_t(c.sw) * c.sh);
      for (int y = 0; y < c.sh; ++y)
        for (int x = 0; x < c.sw; ++x) {
          region[y * c.sw + x] = px(src, x + 2, y + 1);
          s24.set_rgb(x, y, region[y * c.sw + x]);
          s16.set_rgb(x, y, region[y * c.sw + x]);
        }
      sub.pixels = region.data();
      sub.bytes_per_row = c.sw * 4;
      for (TestBitmap* pair : {&s24, &s16}) {
        TestBitmap& d = pair == &s24 ? d24 : d16;
        vxScaleParams p{};
        p.source_pixels = pair->bm.pixels, p.destination_pixels = d.bm.pixels;
        p.source_width = c.sw, p.source_height = c.sh, p.destination_width = c.dw, p.destination_height = c.dh;
        p.source_pixels_per_row = c.sw, p.destination_pixels_per_row = c.dw;
        p.smooth = smooth, p.format = pair->bm.format, p.bytes_per_pixel = pair->bm.bytes_per_pixel;
        p.x_table = xt.data(), p.y_table = yt.data();
        scale_pixels(&p);
      }
      for (int j = 0; j < c.dh; ++j)
        for (int i = 0; i < c.dw; ++i) {
          uint32_t want = reference_scale(&sub, c.sw, c.sh, c.dw, c.dh, i, j, smooth);
          ASSERT_EQ(px(out, i, j), want) << c.sw << "->" << c.dw << " smooth " << smooth << " at " << i << "," << j;
          ASSERT_EQ(d24.rgb(i, j), want);
          if (!smooth) {
            ASSERT_EQ(d16.rgb(i, j), want & 0xF8FCF8);
          }
        }
      bitmap_free(out);
    }
    bitmap_free(src);
  }
}

TEST(Scale, MaskAndAlphaPlanes) {
  vxBitmap* src = random_bitmap(8, 4, 9);
  vxMask* mask = mask_new(src, 8, 4, 1);
  vxAlphaChannel* alpha = alpha_new(8, 4, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      if ((x + y) % 3 == 0) bitmap_plot_pixel(mask, x, y, MASKVISIBLE, 1);
      alpha->data[y * 8 + x] = uint8_t(x * 30 + y);
    }
  vxBitmap* ob = nullptr;
  vxMask* om = nullptr;
  vxAlphaChannel* oa = nullptr;
  // Mask and alpha together: both planes come out scaled.
  ASSERT_EQ(scale_image_set(src, mask, alpha, 1, 0, nullptr, 6, 4, 12, 8, 0, &ob, &om, &oa), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(bitmap_read_pixel(om, x, y, 1), bitmap_read_pixel(mask, 1 + x / 2, y / 2, 1)) << x << "," << y;
      EXPECT_EQ(oa->data[y * 12 + x], alpha->data[(y / 2) * 8 + 1 + x / 2]);
    }
  bitmap_free(ob);
  mask_free(om);
  alpha_free(oa);
  // Alpha alone, smooth, without a bitmap.
  ASSERT_EQ(scale_image_set(nullptr, nullptr, alpha, 0, 0, nullptr, 8, 4, 4, 2, 1, nullptr, nullptr, &oa), 0);
  ASSERT_NE(oa, nullptr);
  EXPECT_EQ(oa->data[0], alpha->data[0]);
  alpha_free(oa);
  // Into a target: the bitmap alone.
  vxBitmap* target = bitmap_new(16, 8);
  ASSERT_EQ(scale_image_set(src, mask, alpha, 0, 0, target, 8, 4, 16, 8, 0, nullptr, &om, &oa), 0);
  EXPECT_EQ(px(target, 15, 7), px(src, 7, 3));
  vxBitmap* small = bitmap_new(4, 4);
  EXPECT_EQ(scale_image_set(src, nullptr, nullptr, 0, 0, small, 8, 4, 16, 8, 0, nullptr, nullptr, nullptr), 0);
  bitmap_free(small);
  bitmap_free(target);
  alpha_free(alpha);
  mask_free(mask);
  bitmap_free(src);
}

// A part of a scaled picture drawn straight into another bitmap: every
// pixel of the part is the definition's, at every depth, and nothing of the
// target outside the part changes. The rows cover magnifications,
// reductions within and past what the vector path takes, the same width,
// rows repeated, and parts cut by the scaled picture and the target. Each
// region lies in its picture's bottom-right corner, so that a read past the
// region's last pixel leaves the buffer.
TEST(Scale, PartOfAScaledPictureIntoATarget) {
  struct Case {
    int sw, sh, dw, dh;
    int part_x, part_y, part_w, part_h;
    int target_w, target_h, at_x, at_y;
  } cases[] = {
      {40, 6, 333, 20, 0, 0, 333, 20, 333, 20, 0, 0},    // magnified 8x
      {333, 9, 100, 9, 0, 0, 100, 9, 100, 9, 0, 0},      // reduced 3.3x
      {190, 4, 100, 4, 0, 0, 100, 4, 110, 6, 10, 2},     // reduced 1.9x
      {500, 5, 61, 7, 0, 0, 61, 7, 61, 7, 0, 0},         // reduced past the vectors
      {123, 11, 123, 30, 0, 0, 123, 30, 123, 30, 0, 0},  // same width, rows repeated
      {200, 50, 150, 20, 13, 4, 120, 30, 100, 10, -5, 3},
      {97, 13, 151, 29, 150, 28, 5, 5, 4, 4, 2, 2},  // its last pixel
      {1, 1, 17, 3, 0, 0, 17, 3, 20, 3, 3, 0},
      {64, 16, 9, 40, -3, -2, 9, 40, 9, 40, 0, 0},                    // cut at the part's top-left
      {100000, 1, INT32_MAX, 1, INT32_MAX - 9, 0, 5, 1, 5, 1, 0, 0},  // far along a huge one
  };
  for (const Case& c : cases)
    for (int format : {int(ARGB32), int(RGB24), int(RGB16)}) {
      SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                   std::to_string(c.dh) + " format " + std::to_string(format));
      TestBitmap src(c.sw + 3, c.sh + 2, format), target(c.target_w, c.target_h, format);
      src.pattern(uint32_t(c.sw) * 7 + uint32_t(c.dw));
      target.pattern(99);
      TestBitmap before = target;
      const int x0 = 3, y0 = 2;
      // Bands of four rows reported as they are written.
      std::vector<std::pair<int, int>> reported;
      auto note = [](void* context, int first, int rows) {
        static_cast<std::vector<std::pair<int, int>>*>(context)->push_back({first, rows});
      };
      const vxScaleBands bands{4, note, &reported};
      ASSERT_EQ(scale_image_part(&src.bm, x0, y0, c.sw, c.sh, c.dw, c.dh, c.part_x, c.part_y, c.part_w, c.part_h,
                                 &target.bm, c.at_x, c.at_y, &bands),
                0);
      int rows_inside = 0, next = 0;
      const int64_t xs = scale_step(c.sw, c.dw, 0), ys = scale_step(c.sh, c.dh, 0);
      for (int ty = 0; ty < c.target_h; ++ty)
        for (int tx = 0; tx < c.target_w; ++tx) {
          const int i = tx - c.at_x + c.part_x, j = ty - c.at_y + c.part_y;
          const bool inside = tx >= c.at_x && tx < c.at_x + c.part_w && ty >= c.at_y && ty < c.at_y + c.part_h &&
                              i >= 0 && i < c.dw && j >= 0 && j < c.dh && i >= c.part_x && j >= c.part_y;
          const uint32_t want =
              inside ? src.raw(x0 + int((i * xs) >> 16), y0 + int((j * ys) >> 16)) : before.raw(tx, ty);
          ASSERT_EQ(target.raw(tx, ty), want) << "at " << tx << "," << ty << (inside ? " inside" : " outside");
          if (inside && tx == std::max(c.at_x, 0) + std::max(0, -c.part_x)) ++rows_inside;
        }
      for (auto [first, rows] : reported) {
        EXPECT_EQ(first, next);
        EXPECT_TRUE(rows >= 1 && rows <= 4);
        next = first + rows;
      }
      EXPECT_EQ(next, rows_inside);
    }
  // The whole scaled picture through scale_image_set takes the same path.
  vxBitmap* src = random_bitmap(333, 9, 3);
  vxBitmap* out = nullptr;
  for (int w : {100, 1000, 333}) {
    ASSERT_EQ(scale_image_set(src, nullptr, nullptr, 0, 0, nullptr, 333, 9, w, 20, 0, &out, nullptr, nullptr), 0);
    for (int j = 0; j < 20; ++j)
      for (int i = 0; i < w; ++i) ASSERT_EQ(px(out, i, j), reference_scale(src, 333, 9, w, 20, i, j, false)) << w;
    bitmap_free(out);
  }
  bitmap_free(src);
}

// The step tables grow to the new size plus one and are never freed by a
// failed growth; a reduction beyond 32768 : 1 keeps its step exact.
TEST(Scale, StepTablesGrowSafely) {
  scale_buffers_free();
  vxBitmap* src = random_bitmap(40, 3, 11);
  auto scale_to = [&](int w) {
    vxBitmap* out = nullptr;
    vxErrorCode e = scale_image_set(src, nullptr, nullptr, 0, 0, nullptr, 40, 3, w, 3, 1, &out, nullptr, nullptr);
    if (out) {
      for (int i = 0; i < w; ++i) EXPECT_EQ(px(out, i, 2), reference_scale(src, 40, 3, w, 3, i, 2, true)) << w;
      bitmap_free(out);
    }
    return e;
  };
  for (auto [w, capacity] : {std::pair{9, 10}, {10, 11}, {5, 11}, {11, 12}}) {
    ASSERT_EQ(scale_to(w), 0);
    EXPECT_EQ(scale_buffers_capacity(0), capacity) << w;
  }
  EXPECT_EQ(scale_to(INT32_MAX), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(scale_buffers_capacity(0), 12);
  ASSERT_EQ(scale_to(7), 0);
  bitmap_free(src);

  vxBitmap* wide = bitmap_new(70000, 1);
  for (int i = 0; i < 70000; ++i) static_cast<uint32_t*>(wide->pixels)[i] = uint32_t(i);
  vxBitmap* out = nullptr;
  ASSERT_EQ(scale_image_set(wide, nullptr, nullptr, 0, 0, nullptr, 70000, 1, 2, 1, 0, &out, nullptr, nullptr), 0);
  EXPECT_EQ(px(out, 0, 0), 0u);
  EXPECT_EQ(px(out, 1, 0), 35000u);
  bitmap_free(out);
  bitmap_free(wide);
  scale_buffers_free();
  EXPECT_EQ(scale_buffers_capacity(0), 0);
}

TEST(Transform, RectSizes) {
  const double identity[4] = {1, 0, 0, 1};
  int w, h;
  double mx, my;
  matrix_rect_size(identity, 100, 50, &w, &h, &mx, &my);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);
  const double rot90[4] = {std::cos(std::numbers::pi / 2), std::sin(std::numbers::pi / 2),
                           -std::sin(std::numbers::pi / 2), std::cos(std::numbers::pi / 2)};
  matrix_rect_size(rot90, 100, 50, &w, &h, &mx, nullptr);
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 100);
  EXPECT_DOUBLE_EQ(mx, -50);
  const double huge[4] = {1e12, 0, 0, 1};
  matrix_rect_size(huge, 100, 50, &w, &h, nullptr, nullptr);
  EXPECT_EQ(w, 0);
}

TEST(Transform, IdentityAndQuarterTurns) {
  vxBitmap* src = random_bitmap(9, 6, 21);
  const double identity[4] = {1, 0, 0, 1};
  for (int smooth : {0, 1}) {
    vxBitmap* ob = nullptr;
    vxMask* om = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(bitmap_transform(src, nullptr, nullptr, 1, 1, 7, 4, identity, smooth, &ob, &om, nullptr, &w, &h), 0);
    ASSERT_EQ(w, 7);
    ASSERT_EQ(h, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(px(ob, x, y), px(src, x + 1, y + 1)) << smooth << " " << x << "," << y;
        EXPECT_EQ(bitmap_read_pixel(om, x, y, 1), 1u);
      }
    bitmap_free(ob);
    mask_free(om);
  }
  // Quarter turns (cosines of about 1e-16): the mask covers the whole turned
  // rectangle with no stray column or row, and each pixel comes from the
  // source row or column the turn puts there (the sample is taken at the
  // pixel's corner, so rounding may pick the neighbour).
  for (int quarter = 1; quarter <= 3; ++quarter) {
    double t = quarter * std::numbers::pi / 2;
    const double m[4] = {std::cos(t), std::sin(t), -std::sin(t), std::cos(t)};
    vxBitmap* ob = nullptr;
    vxMask* om = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(bitmap_transform(src, nullptr, nullptr, 0, 0, 9, 6, m, 0, &ob, &om, nullptr, &w, &h), 0);
    ASSERT_EQ(w, quarter == 2 ? 9 : 6);
    ASSERT_EQ(h, quarter == 2 ? 6 : 9);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(bitmap_read_pixel(om, x, y, 1), 1u) << quarter << " " << x << "," << y;
        int sx = quarter == 1 ? y : quarter == 2 ? 8 - x : 8 - y;
        int sy = quarter == 1 ? 5 - x : quarter == 2 ? 5 - y : x;
        bool found = false;
        for (int ex = -1; ex <= 1; ++ex)
          for (int ey = -1; ey <= 1; ++ey) {
            int cx = std::clamp(sx + ex, 0, 8), cy = std::clamp(sy + ey, 0, 5);
            found |= px(ob, x, y) == px(src, cx, cy);
          }
        ASSERT_TRUE(found) << quarter << " " << x << "," << y;
      }
    bitmap_free(ob);
    mask_free(om);
  }
  // An exact mirror: destination column X samples the corner 9 - X, so the
  // last source column is taken twice and the first never.
  const double mirror[4] = {-1, 0, 0, 1};
  vxBitmap* ob = nullptr;
  vxMask* om = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(bitmap_transform(src, nullptr, nullptr, 0, 0, 9, 6, mirror, 0, &ob, &om, nullptr, &w, &h), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(px(ob, x, y), px(src, std::min(9 - x, 8), y)) << x << "," << y;
  bitmap_free(ob);
  mask_free(om);
  bitmap_free(src);
}

TEST(Transform, KernelRulesForPlanes) {
  // A picture moved entirely above the destination draws nothing.
  TestBitmap src(4, 4, ARGB32), dst(4, 4, ARGB32);
  src.pattern(3);
  TestMask dm(4, 4);
  const double up[6] = {1, 0, 0, 1, 0, -10};
  vxTransformParams p{};
  p.source_pixels = src.bm.pixels, p.destination_pixels = dst.bm.pixels;
  p.destination_mask = dm.data.data(), p.destination_mask_bytes_per_row = dm.m.bytes_per_row;
  p.source_width = 4, p.source_height = 4, p.source_pixels_per_row = 4;
  p.destination_width = 4, p.destination_height = 4, p.destination_pixels_per_row = 4;
  p.matrix = up, p.format = ARGB32, p.bytes_per_pixel = 4;
  transform_pixels(&p);
  EXPECT_EQ(dst.store, TestBitmap(4, 4, ARGB32).store);
  EXPECT_EQ(dm.data, TestMask(4, 4).data);
  // A singular matrix draws nothing either.
  const double flat[6] = {1, 0, 1, 0, 0, 0};
  p.matrix = flat;
  transform_pixels(&p);
  EXPECT_EQ(dm.data, TestMask(4, 4).data);

  // Smooth with a source mask: masked-out samples take the first included
  // sample's colour; all four masked out leaves the pixel and clears the bit.
  TestBitmap s2(2, 2, ARGB32), d2(1, 1, ARGB32);
  s2.set_raw(0, 0, 0x000000), s2.set_raw(1, 0, 0xFFFFFF), s2.set_raw(0, 1, 0x808080), s2.set_raw(1, 1, 0x404040);
  TestMask sm(2, 2);
  sm.set(1, 0, true);  // only the right top sample counts
  TestMask om(1, 1);
  const double half[6] = {1, 0, 0, 1, -0.5, -0.5};  // destination (0, 0) samples (0.5, 0.5)
  vxTransformParams q{};
  q.source_pixels = s2.bm.pixels, q.destination_pixels = d2.bm.pixels;
  q.source_mask = sm.data.data(), q.source_mask_bytes_per_row = sm.m.bytes_per_row;
  q.destination_mask = om.data.data(), q.destination_mask_bytes_per_row = 1;
  q.source_width = 2, q.source_height = 2, q.source_pixels_per_row = 2;
  q.destination_width = 1, q.destination_height = 1, q.destination_pixels_per_row = 1;
  q.matrix = half, q.smooth = 1, q.format = ARGB32, q.bytes_per_pixel = 4;
  transform_pixels(&q);
  EXPECT_EQ(d2.raw(0, 0), 0xFFFFFFu);
  EXPECT_FALSE(om.bit(0, 0));  // the nearest sample (0, 0) is masked out
  sm.set(1, 0, false);
  d2.set_raw(0, 0, 0x123456);
  om.set(0, 0, true);
  transform_pixels(&q);
  EXPECT_EQ(d2.raw(0, 0), 0x123456u);
  EXPECT_FALSE(om.bit(0, 0));

  // Without a mask the smooth channel is the rounded bilinear mix.
  q.source_mask = nullptr;
  transform_pixels(&q);
  EXPECT_EQ(d2.raw(0, 0), 0x707070u);  // (0 + 255 + 128 + 64) / 4 = 111.75, rounded to 112
}

// The vector row of smooth ARGB32 transforms against the plain path of
// RGBA32 over the same colours, at several angles and scales.
TEST(Transform, SmoothFastPathMatchesThePlainPath) {
  const int W = 23, H = 17;
  TestBitmap s1(W, H, ARGB32), s2(W, H, RGBA32);
  std::mt19937 rng(8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint32_t c = rng() & 0xFFFFFF;
      s1.set_raw(x, y, c), s2.set_rgb(x, y, c);
    }
  for (double degrees : {0.0, 13.0, 30.0, 90.0, 145.0, 200.0, 333.0}) {
    for (double scale : {0.7, 1.0, 2.3}) {
      double t = degrees * std::numbers::pi / 180;
      double m4[4] = {scale * std::cos(t), scale * std::sin(t), -scale * std::sin(t), scale * std::cos(t)};
      int w, h;
      double minx, miny;
      matrix_rect_size(m4, W, H, &w, &h, &minx, &miny);
      const double m6[6] = {m4[0], m4[1], m4[2], m4[3], -minx, -miny};
      TestBitmap d1(w, h, ARGB32), d2(w, h, RGBA32);
      vxTransformParams p{};
      p.source_width = W, p.source_height = H, p.source_pixels_per_row = W;
      p.destination_width = w, p.destination_height = h, p.destination_pixels_per_row = w;
      p.matrix = m6, p.smooth = 1, p.bytes_per_pixel = 4;
      p.source_pixels = s1.bm.pixels, p.destination_pixels = d1.bm.pixels, p.format = ARGB32;
      transform_pixels(&p);
      p.source_pixels = s2.bm.pixels, p.destination_pixels = d2.bm.pixels, p.format = RGBA32;
      transform_pixels(&p);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(d1.raw(x, y), d2.rgb(x, y)) << degrees << " deg x" << scale << " at " << x << "," << y;
    }
  }
}

TEST(BitmapOps, TransformMarksTheRotatedRectangle) {
  vxBitmap* src = random_bitmap(20, 10, 31);
  double t = 30 * std::numbers::pi / 180;
  const double m[4] = {std::cos(t), std::sin(t), -std::sin(t), std::cos(t)};
  vxBitmap* ob = nullptr;
  vxMask* om = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(bitmap_transform(src, nullptr, nullptr, 0, 0, 20, 10, m, 1, &ob, &om, nullptr, &w, &h), 0);
  int set = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool on = bitmap_read_pixel(om, x, y, 1);
      set += on;
      if (!on) {
        EXPECT_EQ(px(ob, x, y), 0u);  // outside the shape: cleared
      }
    }
  EXPECT_NEAR(set, 200, 20);  // about the rectangle's area
  EXPECT_TRUE(bitmap_read_pixel(om, w / 2, h / 2, 1));
  EXPECT_FALSE(bitmap_read_pixel(om, 0, 0, 1));
  bitmap_free(ob);
  mask_free(om);
  // With an alpha channel the output is an alpha channel.
  vxAlphaChannel* alpha = alpha_new(20, 10, 0);
  std::memset(alpha->data, 200, 200);
  vxAlphaChannel* oa = nullptr;
  om = nullptr;
  ASSERT_EQ(bitmap_transform(src, nullptr, alpha, 0, 0, 20, 10, m, 0, &ob, &om, &oa, &w, &h), 0);
  EXPECT_EQ(om, nullptr);
  ASSERT_NE(oa, nullptr);
  EXPECT_EQ(oa->data[(h / 2) * w + w / 2], 200);
  EXPECT_EQ(oa->data[0], 0);
  bitmap_free(ob);
  alpha_free(oa);
  alpha_free(alpha);
  bitmap_free(src);
}

TEST(BitmapOps, CopyBlendTintAndKey) {
  vxBitmap* src = random_bitmap(8, 6, 41);
  vxMask* mask = mask_new(src, 8, 6, 1);
  bitmap_plot_pixel(mask, 3, 2, MASKVISIBLE, 1);
  vxBitmap* ob = reinterpret_cast<vxBitmap*>(0x1);
  vxMask* om = nullptr;
  vxAlphaChannel* oa = nullptr;
  ASSERT_EQ(bitmap_copy_region(nullptr, mask, nullptr, 2, 1, 4, 3, &ob, &om, &oa), 0);
  EXPECT_EQ(ob, reinterpret_cast<vxBitmap*>(0x1));
  EXPECT_EQ(oa, nullptr);
  ASSERT_NE(om, nullptr);
  EXPECT_EQ(bitmap_read_pixel(om, 1, 1, 1), 1u);
  EXPECT_EQ(bitmap_read_pixel(om, 0, 0, 1), 0u);
  mask_free(om);
  vxAlphaChannel* alpha = alpha_new(8, 6, 0);
  for (int i = 0; i < 48; ++i) alpha->data[i] = uint8_t(i);
  ob = nullptr;
  ASSERT_EQ(bitmap_copy_region(src, nullptr, alpha, 6, 4, 4, 3, &ob, nullptr, &oa), 0);
  EXPECT_EQ(px(ob, 0, 0), px(src, 6, 4));
  EXPECT_EQ(px(ob, 3, 2), 0u);  // beyond the source: cleared
  EXPECT_EQ(oa->data[1], alpha->data[4 * 8 + 7]);
  EXPECT_EQ(oa->data[2], 0);
  bitmap_free(ob);
  alpha_free(oa);

  // Blend at level 255 through an opaque alpha copies the source.
  vxBitmap* dst = random_bitmap(8, 6, 42);
  std::memset(alpha->data, 255, 48);
  ASSERT_EQ(bitmap_blend(dst, src, nullptr, 1, 1, 0, 0, 8, 6, 255, alpha, 8, 6), 0);
  EXPECT_EQ(px(dst, 1, 1), px(src, 0, 0));
  EXPECT_EQ(px(dst, 7, 5), px(src, 6, 4));
  // Through a mask only the visible pixel changes.
  vxBitmap* before = random_bitmap(8, 6, 43);
  vxBitmap* d2 = random_bitmap(8, 6, 43);
  ASSERT_EQ(bitmap_blend(d2, src, mask, 0, 0, 0, 0, 8, 6, 255, nullptr, 0, 0), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(px(d2, x, y), (x == 3 && y == 2) ? px(src, 3, 2) : px(before, x, y));
  EXPECT_EQ(bitmap_blend(nullptr, src, nullptr, 0, 0, 0, 0, 1, 1, 1, nullptr, 0, 0), ERR_LOCK_BITMAP);

  ASSERT_EQ(bitmap_fill_rect_blend(d2, -2, -2, 4, 4, 0xFFFFFF, 255), 0);
  for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {2, 2}}) {
    uint32_t b = px(before, x, y), want = 0;
    for (int shift : {16, 8, 0}) want |= uint32_t(blend_step(int(b >> shift & 0xFF), 255, 255)) << shift;
    EXPECT_EQ(px(d2, x, y), x < 2 ? want : b);
  }
  EXPECT_EQ(bitmap_fill_rect_blend(nullptr, 0, 0, 1, 1, 0, 0), ERR_LOCK_BITMAP);

  bitmap_fill_rect(d2, 0, 0, 8, 6, 0x00FF00);
  static_cast<uint32_t*>(d2->pixels)[3] = 0xFF00FF00;  // no colour in the top byte
  static_cast<uint32_t*>(d2->pixels)[4] = 0x00FF0001;
  vxMask* key = mask_from_color_key(d2, 10, 6, 0x00FF00);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(bitmap_read_pixel(key, 3, 0, 1), 0u);
  EXPECT_EQ(bitmap_read_pixel(key, 4, 0, 1), 1u);
  EXPECT_EQ(bitmap_read_pixel(key, 9, 0, 1), 0u);  // beyond the bitmap
  mask_free(key);
  EXPECT_EQ(mask_from_color_key(nullptr, 2, 2, 0), nullptr);

  bitmap_free(before);
  bitmap_free(d2);
  bitmap_free(dst);
  alpha_free(alpha);
  mask_free(mask);
  bitmap_free(src);
}

}  // namespace
