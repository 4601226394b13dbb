// The gradient and coverage blits, transformed bounds, ellipse points, the
// polygon clipping step and the polygon fill of a mask.
#include <gtest/gtest.h>

#include <vector>

#include "display/position.h"
#include "display/transform.h"
#include "gfx/bitmap.h"

namespace {

uint32_t px(vxBitmap* b, int x, int y) { return bitmap_read_pixel(b, x, y, 0); }

TEST(Geometry, TransformBounds) {
  struct Case {
    double m[4];
    double ax, ay;
    int x, y, w, h;
  } cases[] = {
      {{1, 0, 0, 1}, 0, 0, 10, 20, 40, 30},     // identity keeps the rectangle
      {{2, 0, 0, 2}, 0, 0, 10, 20, 79, 59},     // corners w - 1 and h - 1 are mapped
      {{0, 1, -1, 0}, 0, 0, -19, 20, 30, 40},   // a quarter turn swaps the sides
      {{-1, 0, 0, 1}, 0.5, 0, 11, 20, 40, 30},  // mirrored about the centre line
  };
  for (const Case& c : cases) {
    int x, y, w, h;
    transform_bounds(10, 20, 40, 30, c.ax, c.ay, c.m, &x, &y, &w, &h);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  transform_bounds(0, 0, 5, 5, 0, 0, cases[0].m, nullptr, nullptr, nullptr, nullptr);  // outputs may be none
}

TEST(Geometry, EllipsePoints) {
  std::vector<vxPoint> pts(400);
  // A quarter arc: 91 points, then the centre and the first point close it.
  ASSERT_EQ(ellipse_points(pts.data(), 10, 5, 0, 90), 93);
  EXPECT_EQ(pts[0].x, 20);  // 10 + 21 * 1024 / 2048, truncated
  EXPECT_EQ(pts[0].y, 5);
  EXPECT_EQ(pts[90].x, 10);
  EXPECT_EQ(pts[90].y, 10);
  EXPECT_EQ(pts[91].x, 10);
  EXPECT_EQ(pts[91].y, 5);
  EXPECT_EQ(pts[92].x, pts[0].x);
  // sin 30 degrees is exactly 512: 5 + 11 * 512 / 2048 = 7.
  EXPECT_EQ(pts[30].y, 7);
  // The full circle is returned as it is; the left half truncates toward zero.
  ASSERT_EQ(ellipse_points(pts.data(), 10, 5, 0, 360), 361);
  EXPECT_EQ(pts[180].x, 0);
  EXPECT_EQ(ellipse_points(pts.data(), 10, 5, 10, 5), 0);
}

TEST(Geometry, ClipPolygonEdge) {
  const vxPoint square[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  vxPoint out[8];
  struct Case {
    int e, edge, count;
    vxPoint first, second;
  } cases[] = {
      {5, 0, 4, {5, 0}, {10, 0}},   // left edge at x 5
      {5, 2, 4, {0, 0}, {5, 0}},    // right edge at x 5
      {-1, 1, 4, {0, 0}, {10, 0}},  // everything inside
      {20, 1, 0, {0, 0}, {0, 0}},   // everything outside
      {4, 3, 4, {0, 0}, {10, 0}},   // bottom edge at y 4
  };
  for (const Case& c : cases) {
    int n = clip_polygon_edge(4, square, out, c.e, c.edge);
    ASSERT_EQ(n, c.count) << c.edge;
    if (!n) continue;
    EXPECT_EQ(out[0].x, c.first.x);
    EXPECT_EQ(out[0].y, c.first.y);
    EXPECT_EQ(out[1].x, c.second.x);
    EXPECT_EQ(out[1].y, c.second.y);
  }
}

TEST(Geometry, PolygonFillIsClippedToTheMask) {
  vxMask* m = mask_new(nullptr, 20, 10, 1);
  // A triangle far larger than the mask: only the mask's bits are touched.
  const vxPoint big[] = {{-1000, -1000}, {1000, -1000}, {0, 1000}};
  ASSERT_EQ(fill_polygon_mask(m, big, 3), 0);
  EXPECT_EQ(bitmap_read_pixel(m, 0, 0, 1), 1u);
  EXPECT_EQ(bitmap_read_pixel(m, 19, 9, 1), 1u);
  mask_free(m);
  m = mask_new(nullptr, 20, 10, 1);
  const vxPoint box[] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
  ASSERT_EQ(fill_polygon_mask(m, box, 4), 0);
  EXPECT_EQ(bitmap_read_pixel(m, 4, 4, 1), 1u);
  EXPECT_EQ(bitmap_read_pixel(m, 10, 4, 1), 0u);
  EXPECT_EQ(bitmap_read_pixel(m, 4, 8, 1), 0u);
  // Wholly outside: nothing.
  const vxPoint away[] = {{100, 100}, {110, 100}, {110, 110}};
  ASSERT_EQ(fill_polygon_mask(m, away, 3), 0);
  mask_free(m);
}

TEST(Blits, GradientAndNullDestinations) {
  vxBitmap* b = bitmap_new(4, 8);
  bitmap_fill_rect(b, 0, 0, 4, 8, 0x123456);
  DRAWGRADIENT(b, 0, 0, 4, 8, 0xFF0000, 0x0000FF, 0);
  // Angle 0: the start colour at the top edge, the end colour towards the bottom.
  EXPECT_EQ(px(b, 0, 0), 0xFF0000u);
  EXPECT_NE(px(b, 0, 7), 0xFF0000u);
  EXPECT_EQ(px(b, 0, 7) & 0xFF0000, px(b, 3, 7) & 0xFF0000);
  testing::internal::CaptureStdout();
  DRAWGRADIENT(nullptr, 0, 0, 4, 4, 0, 0, 0);
  BLTALPHACHANNEL(nullptr, 0, 0, nullptr, 0, 0, 1, 1, 0, 1, nullptr, 0, nullptr, 0, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR! DRAWGRADIENT() CALLED WITH DST=NULL!\n"), std::string::npos);
  EXPECT_NE(out.find("ERROR! BLTALPHACHANNEL() CALLED WITH DST=NULL!\n"), std::string::npos);
  bitmap_free(b);
}

TEST(Blits, CoverageBlitIsClippedToBothPlanes) {
  vxBitmap* b = bitmap_new(10, 10);
  bitmap_fill_rect(b, 0, 0, 10, 10, 0);
  vxAlphaChannel* cov = alpha_new(6, 6, 0);
  for (int i = 0; i < 36; ++i) cov->data[i] = 255;
  // Raised from -2 and cut at the right edge: columns 0..3 of row 0 and
  // then 8..9 from the second call.
  clip_blt_alpha_channel(cov, 0, 0, b, -2, 0, 6, 6, 6, 6, 10, 10, 0x00FF00, 1, nullptr, 0, nullptr, 0, nullptr);
  clip_blt_alpha_channel(cov, 0, 0, b, 8, 8, 6, 6, 6, 6, 10, 10, 0x0000FF, 1, nullptr, 0, nullptr, 0, nullptr);
  EXPECT_EQ(px(b, 0, 0), 0x00FF00u);
  EXPECT_EQ(px(b, 3, 0), 0x00FF00u);
  EXPECT_EQ(px(b, 4, 0), 0u);
  EXPECT_EQ(px(b, 9, 9), 0x0000FFu);
  EXPECT_EQ(px(b, 7, 9), 0u);
  // Sizes larger than the planes are cut to the planes.
  clip_blt_alpha_channel(cov, 0, 0, b, 0, 0, 100, 100, 100, 100, 100, 100, 0xFF0000, 1, nullptr, 0, nullptr, 0,
                         nullptr);
  EXPECT_EQ(px(b, 5, 5), 0xFF0000u);
  EXPECT_EQ(px(b, 6, 6), 0u);
  alpha_free(cov);
  bitmap_free(b);
}

TEST(Transforms, MatrixFromTargetScalesAndRotation) {
  vxTransform t;
  init_transform(&t);
  EXPECT_TRUE(transform_is_identity(&t));
  set_transform(&t, 0, 0, 40, 20, 2.0, 3.0, 0);  // the target is the source: the scales apply
  EXPECT_EQ(t.m11, 2.0);
  EXPECT_EQ(t.m22, 3.0);
  set_transform(&t, 80, 10, 40, 20, 2.0, 3.0, 0);  // another target: target over source
  EXPECT_EQ(t.m11, 2.0);
  EXPECT_EQ(t.m22, 0.5);
  set_transform(&t, 0, 0, 40, 20, 1, 1, 90);
  EXPECT_NEAR(t.m11, 0, 1e-12);
  EXPECT_NEAR(t.m12, -1, 1e-12);
  EXPECT_NEAR(t.m21, 1, 1e-12);
  vxTransform u;
  init_transform(&u);
  set_transform(&u, 0, 0, 40, 20, 1, 1, 450);  // the rotation is taken modulo 360
  EXPECT_NEAR(u.m12, t.m12, 1e-12);
  set_transform(&u, 0, 0, 0, 0, 1, 1, 0);  // no source size never divides
  t.userMatrix = 1;
  t.user[0] = 1;
  t.user[1] = 2;
  t.user[2] = 3;
  t.user[3] = 4;
  update_transform(&t, 10, 10);
  EXPECT_EQ(t.m21, 3.0);
}

}  // namespace
