/*
 * Runs the mask and alpha plane kernels on small buffers and compares the results with literal
 * tables or, for polygons, with a second rasteriser written in the test. Masks hold one bit per
 * pixel, the leftmost of each eight in the top bit, while alpha planes are byte arrays whose
 * stride is passed separately. Many buffers are larger than the area worked on, so a stray write
 * shows up as a changed neighbour. The tests share no state and can run in any order.
 */
#include "gfx/mask_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gfx/bitmap.h"
#include "planes.h"

using namespace gfxtest;

namespace {

// Only 255 counts as opaque: 254 must give the same outcome as 0. Each mode runs on a cleared and
// on a filled mask, because one starting value cannot tell KEEP or INV from SET or CLEAR.
TEST(MaskOps, AlphaToMaskModes) {
  enum Out { SET, CLEAR, INV, KEEP };
  struct Case {
    int mode;
    Out opaque, other;
  } cases[] = {{MASKVISIBLE, SET, CLEAR},
               {MASKINVISIBLE, CLEAR, SET},
               {MASKVANILLACOPY, SET, CLEAR},
               {MASKXOR, INV, KEEP},
               {MASKAND, KEEP, CLEAR},
               {MASKOR, SET, KEEP},
               {6, KEEP, KEEP}};
  auto expect = [](Out o, bool d) { return o == SET ? true : o == CLEAR ? false : o == INV ? !d : d; };
  const uint8_t alpha[4] = {255, 254, 0, 200};
  for (const Case& c : cases)
    for (bool d : {false, true}) {
      TestMask m(12, 2, d ? 0xFF : 0);
      // Four pixels go to columns 5..8 of row 1, so the write crosses from the first mask byte
      // into the second.
      vxAlphaToMaskRect r{0, 0, 5, 1, 4, 1};
      alpha_to_mask(alpha, m.data.data(), 4, m.m.bytes_per_row, c.mode, &r);
      for (int x = 0; x < 12; ++x) {
        bool in = x >= 5 && x < 9;
        bool want = in ? expect(alpha[x - 5] == 255 ? c.opaque : c.other, d) : d;
        ASSERT_EQ(m.bit(x, 1), want) << "mode " << c.mode << " x " << x;
        ASSERT_EQ(m.bit(x, 0), d);
      }
    }
}

// In modes 1 to 6 a source of 0 leaves the destination's 50, while modes 0, 7 and 9 write the 0.
// Mode 4 scales by level / 255: 100 * 128 / 255 gives 50 and 255 gives 128, where a shift by 8
// would give 127.
TEST(MaskOps, AlphaCombineModes) {
  const uint8_t s[4] = {0, 100, 255, 1};
  const uint8_t d0[4] = {50, 0, 20, 7};
  struct Case {
    int mode, level;
    uint8_t want[4];
  } cases[] = {
      {1, 0, {50, 100, 255, 1}},  {2, 0, {50, 155, 0, 254}}, {3, 0, {50, 255, 255, 255}},
      {4, 128, {50, 50, 128, 0}}, {5, 0, {50, 0, 0, 254}},   {6, 77, {50, 77, 77, 77}},
      {7, 0, {0, 0, 255, 1}},     {0, 0, {0, 100, 255, 1}},  {9, 0, {0, 100, 255, 1}},
  };
  for (const Case& c : cases) {
    uint8_t d[2][6] = {};
    for (int i = 0; i < 4; ++i) d[1][1 + i] = d0[i];
    // The destination starts at (1, 1) in rows of 6 bytes, which leaves a zero on each side of the
    // four results.
    vxAlphaCombineParams p{s, 0, 0, &d[0][0], 1, 1, 4, 1, 4, 6, c.mode, c.level};
    alpha_combine(&p);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d[1][1 + i], c.want[i]) << "mode " << c.mode << " i " << i;
    EXPECT_EQ(d[1][0], 0);
    EXPECT_EQ(d[1][5], 0);
  }
}

TEST(MaskOps, ScaleInvertFillAndFromMask) {
  uint8_t a[4] = {255, 1, 128, 0}, b[4];
  alpha_scale(a, b, 255, 2, 2);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>(a, a + 4));
  // Source and destination are the same buffer, so this also covers scaling in place; 1 * 128 /
  // 255 drops to 0.
  alpha_scale(a, a, 128, 4, 1);
  EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{128, 0, 64, 0}));

  // A mask 7 pixels wide has one byte per row: all of its bits flip.
  TestMask m(7, 2, 0x0F);
  plane_invert(m.data.data(), 2, m.m.bytes_per_row);
  EXPECT_EQ(m.data, (std::vector<uint8_t>{0xF0, 0xF0}));
  uint8_t alpha[3] = {0, 10, 255};
  plane_invert(alpha, 1, 3);
  EXPECT_EQ(alpha[0], 255);
  EXPECT_EQ(alpha[1], 245);
  EXPECT_EQ(alpha[2], 0);

  std::vector<uint8_t> plane(5 * 4, 9);
  // The plane stores bytes, so only the low byte of 0x1FE arrives.
  plane8_fill_rect(plane.data(), 1, 1, 3, 2, 5, 0x1FE);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(plane[y * 5 + x], (x >= 1 && x < 4 && y >= 1 && y < 3) ? 0xFE : 9);

  TestMask src(10, 2);
  src.set(3, 1, true);
  src.set(5, 1, true);
  std::vector<uint8_t> dst(4 * 3, 1);
  // Mask columns 3..5 of row 1 land in bytes 9..11. Set bits write the low byte of 0x3C8, and the
  // clear bit between them leaves the old 1.
  vxAlphaFromMaskParams p{src.data.data(), 3, 1, src.m.bytes_per_row, dst.data(), 1, 2, 4, 3, 1, 0x3C8};
  alpha_from_mask(&p);
  EXPECT_EQ(dst, (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 0xC8, 1, 0xC8}));
}

TEST(MaskOps, ClipMask) {
  // A clip mask of 16 x 2 at display (10, 20) whose row 1 allows columns 4..11.
  TestMask clip(16, 2);
  for (int x = 4; x < 12; ++x) clip.set(x, 1, true);
  // Alpha variant: the rectangle (2, 0) of the source plane sits at display
  // (12, 21), so clip columns 2.. apply.
  std::vector<uint8_t> alpha(8, 200), out(8, 7);
  // Clip columns 2..6 are read: 2 and 3 are clear and write 0, 4..6 pass the 200. The output is
  // addressed like the source plane, so its columns 0, 1 and 7 keep their 7.
  vxClipMaskParams pa{clip.data.data(),    out.data(), nullptr, 10, 20, 2, 0, 12, 21, 5, 1, alpha.data(), 8, 0,
                      clip.m.bytes_per_row};
  plane_apply_clip_mask(&pa);
  EXPECT_EQ(out, (std::vector<uint8_t>{7, 7, 0, 0, 200, 200, 200, 7}));
  // Mask variants.
  TestMask src(8, 1, 0xAA), o1(8, 1, 0x00), o2(8, 1, 0xFF);
  vxClipMaskParams pm{clip.data.data(),    o1.data.data(),      src.data.data(), 10, 20, 0, 0, 10, 21, 8, 1, nullptr, 0,
                      src.m.bytes_per_row, clip.m.bytes_per_row};
  plane_apply_clip_mask(&pm);
  EXPECT_EQ(o1.data[0], 0x0A);  // clip 0x0F AND source 0xAA
  pm.output = o2.data.data();
  // With no source mask the clip bits are written alone. The output starts as 0xFF, so 0x0F shows
  // that clear bits are stored too.
  pm.source_mask = nullptr;
  plane_apply_clip_mask(&pm);
  EXPECT_EQ(o2.data[0], 0x0F);
}

TEST(MaskOps, PolygonFill) {
  // Scratch space of three entries per point, enough for the largest polygon here, which has four.
  std::vector<int32_t> crossings(12);
  struct Case {
    std::vector<vxPoint> points;
    std::vector<const char*> rows;
  } cases[] = {
      {{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {"11111...", "11111...", "11111...", "11111...", "11111...", "........"}},
      {{{1, 2}, {6, 2}, {3, 2}}, {"........", "........", "........", "........", "........", "........"}},
      {{{2, 0}, {4, 4}, {0, 4}}, {"..1.....", "..11....", ".111....", ".1111...", "11111...", "........"}},
      {{}, {"........", "........", "........", "........", "........", "........"}},
      {{{3, 3}}, {"........", "........", "........", "........", "........", "........"}},
  };
  for (const Case& c : cases) {
    TestMask m(8, 6);
    mask_fill_polygon(m.data.data(), m.m.bytes_per_row, crossings.data(), c.points.data(), int(c.points.size()));
    for (int y = 0; y < 6; ++y) {
      std::string row;
      for (int x = 0; x < 8; ++x) row += m.bit(x, y) ? '1' : '.';
      EXPECT_EQ(row, c.rows[y]) << "polygon of " << c.points.size() << " points, row " << y;
    }
  }
}

TEST(MaskOps, PolygonFillFollowsTheEvenOddRuleRowByRow) {
  // Polygons of many points, crossing themselves, with level edges, points
  // repeated and edges ending on the last row, against the rule itself: on
  // each row the crossings of every edge that spans it (the last row also
  // those that end on it), placed in single precision, filled pair by pair.
  const int W = 90, H = 70;
  std::mt19937 random(5);
  std::vector<std::vector<vxPoint>> polygons;
  for (int n : {3, 4, 7, 40, 361}) {
    std::vector<vxPoint> p;
    // The braces fix the evaluation order, x before y, so the seed gives the same polygons with
    // every compiler.
    for (int i = 0; i < n; ++i) p.push_back({int32_t(random() % W), int32_t(random() % H)});
    polygons.push_back(p);
  }
  std::vector<vxPoint> ellipse;
  for (int i = 0; i <= 360; ++i)
    ellipse.push_back(
        {int32_t(45 + 40 * std::cos(i * 3.14159265 / 180)), int32_t(35 + 30 * std::sin(i * 3.14159265 / 180))});
  polygons.push_back(ellipse);
  polygons.push_back({{5, 5}, {60, 5}, {60, 5}, {30, 40}, {80, 69}, {10, 69}, {10, 20}});
  for (const std::vector<vxPoint>& p : polygons) {
    const int count = int(p.size());
    TestMask got(W, H), want(W, H);
    std::vector<int32_t> scratch(3 * p.size());
    mask_fill_polygon(got.data.data(), got.m.bytes_per_row, scratch.data(), p.data(), count);
    int ymin = p[0].y, ymax = p[0].y;
    for (const vxPoint& q : p) ymin = std::min(ymin, q.y), ymax = std::max(ymax, q.y);
    // A 64-bit row keeps the product in the crossing formula from overflowing.
    for (int64_t y = ymin; y <= ymax; ++y) {
      std::vector<int32_t> xs;
      for (int k = 0; k < count; ++k) {
        const vxPoint& a = p[size_t(k == 0 ? count - 1 : k - 1)];
        const vxPoint& b = p[size_t(k)];
        // Level edges add no crossing, and skipping them also avoids a division by zero below.
        if (a.y == b.y) continue;
        const vxPoint& top = a.y < b.y ? a : b;
        const vxPoint& bottom = a.y < b.y ? b : a;
        // An edge owns its top row but not its bottom one, so a vertex between two descending
        // edges counts once. On the last row no edge is left to take over, so those ending there
        // count; otherwise that row would stay empty.
        if (!((top.y <= y && y < bottom.y) || (y == ymax && top.y < y && y <= bottom.y))) continue;
        float q = float((y - top.y) * (int64_t(bottom.x) - top.x)) / float(int64_t(bottom.y) - top.y);
        // Adding 0.5 and truncating rounds to the nearest column. For the edge (2, 0) to (4, 4),
        // row 1 gives q = 0.5 and column 3.
        xs.push_back(int32_t(double(q) + 0.5 + double(top.x)));
      }
      std::sort(xs.begin(), xs.end());
      // Both ends of a pair are filled. Writing the test as m + 1 < size keeps it from wrapping
      // when there are no crossings.
      for (size_t m = 0; m + 1 < xs.size(); m += 2)
        for (int32_t x = xs[m]; x <= xs[m + 1]; ++x) want.set(x, int(y), true);
    }
    EXPECT_EQ(got.data, want.data) << "polygon of " << count << " points";
  }
}

}  // namespace
