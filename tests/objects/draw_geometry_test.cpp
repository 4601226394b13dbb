// Shape geometry: the step angles and point counts of arcs, which quarter an
// arc covers in either direction, sweeps beyond a turn and angles of any
// size, round boxes, the polygon reader's modes and limits, point transforms
// and segment clipping.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "objects/draw.h"
#include "support/library_harness.h"
#include "vm/vm.h"

namespace {

using Points = std::vector<std::pair<int, int>>;

struct Geometry : ::testing::Test {
  vxtest::Player p;  // the draw library open: its scratch buffers exist
  vxDPoint out[VX_DRAW_POINTS];
  Points outline(const vxShape& s) {
    int n = build_shape_outline(&s, s.width, s.height, out, VX_DRAW_POINTS);
    Points r;
    for (int k = 0; k < n; ++k) r.push_back({int(out[k].x), int(out[k].y)});
    return r;
  }
  vxShape shape(int type, int w, int h) {
    vxShape s{};
    s.type = type;
    s.width = w;
    s.height = h;
    s.style = get_draw_style();
    init_transform(&s.transform);
    return s;
  }
  vxShape arc(int r, int start, int end, int clockwise) {
    vxShape s = shape(ARC, 2 * r + 1, 2 * r + 1);
    s.radiusX = s.radiusY = r;
    s.startAngle = start;
    s.endAngle = end;
    s.clockwise = clockwise;
    return s;
  }
};

TEST_F(Geometry, StepAnglesAndPointCounts) {
  const struct {
    int radius, step;
  } steps[] = {{1, 90}, {2, 90}, {3, 30}, {9, 30}, {10, 18}, {14, 18}, {15, 5}, {1000, 5}};
  for (auto c : steps) EXPECT_EQ(draw_step_angle(c.radius), c.step) << c.radius;

  // A circle of radius 2 is the diamond of its four extreme points, closed.
  EXPECT_EQ(outline(shape(CIRCLE, 5, 5)), (Points{{4, 2}, {2, 0}, {0, 2}, {2, 4}, {4, 2}}));
  EXPECT_EQ(outline(shape(CIRCLE, 7, 7)).size(), 13u);
  // The largest outlines stay within their bounds: 74 for an ellipse, 77 for
  // a round box or an arc.
  EXPECT_LE(outline(shape(ELLIPSE, 401, 201)).size(), 74u);
  vxShape box = shape(BOX, 300, 300);
  box.roundLevel = 100;
  EXPECT_LE(outline(box).size(), 77u);
  EXPECT_LE(outline(arc(200, 10, 350, 1)).size(), 77u);
}

TEST_F(Geometry, ArcsRunClockwiseFromThreeOClock) {
  // 0 to 90 clockwise is the lower right quarter, closed through the centre,
  // after the two corner points of the whole ellipse.
  Points cw = outline(arc(10, 0, 90, 1));
  ASSERT_GE(cw.size(), 5u);
  EXPECT_EQ(cw[0], std::make_pair(0, 0));
  EXPECT_EQ(cw[1], std::make_pair(20, 20));
  EXPECT_EQ(cw[2], std::make_pair(10, 20));                                          // from 6 o'clock ...
  EXPECT_TRUE(std::find(cw.begin(), cw.end(), std::make_pair(20, 10)) != cw.end());  // ... to 3 o'clock
  EXPECT_TRUE(std::find(cw.begin(), cw.end(), std::make_pair(10, 10)) != cw.end());
  EXPECT_EQ(cw.back(), cw[2]);
  for (size_t k = 2; k < cw.size(); ++k) EXPECT_TRUE(cw[k].first >= 10 && cw[k].second >= 10) << k;
  // The same angles counter-clockwise cover the other three quarters.
  Points ccw = outline(arc(10, 0, 90, 0));
  bool upper_left = false, lower_right_inner = false;
  for (size_t k = 2; k < ccw.size(); ++k) {
    upper_left |= ccw[k].first < 10 && ccw[k].second < 10;
    lower_right_inner |= ccw[k].first > 12 && ccw[k].second > 12;
  }
  EXPECT_TRUE(upper_left);
  EXPECT_FALSE(lower_right_inner);
}

TEST_F(Geometry, SweepsOfATurnOrMoreAreTheWholeEllipseForAnyAngles) {
  vxShape whole = shape(ELLIPSE, 41, 21);
  Points ellipse = outline(whole);
  struct Case {
    int start, end, clockwise;
  } full[] = {{0, 360, 1}, {0, 400, 1}, {100, 1000, 1}, {2000000000, 2147483647, 1}};
  for (const Case& c : full) {
    vxShape s = shape(ARC, 41, 21);
    s.startAngle = c.start, s.endAngle = c.end, s.clockwise = c.clockwise;
    Points a = outline(s);
    std::set<std::pair<int, int>> got(a.begin() + 2, a.end()), want(ellipse.begin(), ellipse.end());
    EXPECT_EQ(got, want) << c.start << ".." << c.end;  // not closed through the centre
  }
  // Angles of any size are reduced keeping the sweep. That the reduction
  // costs nothing (no loop runs a turn at a time) is a speed goal:
  // bench_arc_angles measures these arcs against their reduced forms.
  vxShape huge = shape(ARC, 41, 21), small = shape(ARC, 41, 21);
  huge.startAngle = 2147483647 - 30, huge.endAngle = 90, huge.clockwise = 1;
  small.startAngle = (2147483647 - 30) % 360, small.endAngle = 90, small.clockwise = 1;
  EXPECT_EQ(outline(huge), outline(small));
  huge.startAngle = small.startAngle = 10;
  huge.endAngle = 2147483647 - 30, small.endAngle = 97;
  huge.clockwise = small.clockwise = 0;
  EXPECT_EQ(outline(huge), outline(small));
}

TEST_F(Geometry, RoundCornersAreQuarterArcsOfHalfTheShorterSide) {
  vxShape full = shape(BOX, 21, 21), over = shape(BOX, 21, 21);
  full.roundLevel = 100;
  over.roundLevel = 150;
  Points round = outline(full);
  EXPECT_EQ(round, outline(over));
  // Level 100 of a square is the circle of its four quarter arcs.
  std::set<std::pair<int, int>> corners(round.begin(), round.end());
  EXPECT_TRUE(corners.count({10, 0}) && corners.count({0, 10}) && corners.count({10, 20}) && corners.count({20, 10}));
  for (auto [x, y] : round) EXPECT_LE((x - 10) * (x - 10) + (y - 10) * (y - 10), 11 * 11) << x << "," << y;
  // The radius halves the shorter side as a real number: 15 x 15 at level 80
  // rounds with radius trunc(0.8 * 7.5) = 6, whose first arc starts at (6, 0).
  vxShape odd = shape(BOX, 15, 15);
  odd.roundLevel = 80;
  EXPECT_EQ(outline(odd).front(), std::make_pair(6, 0));
}

struct PolygonReader : Geometry {
  // A flat coordinate table at stack index 1 (slots from index 0).
  void table(const std::vector<double>& values, int nil_at = -1, const char* text_at_first = nullptr) {
    vm_set_top(p.L, 0);
    vm_new_table(p.L);
    for (size_t k = 0; k < values.size(); ++k) {
      if (int(k) == nil_at) continue;
      if (k == 0 && text_at_first) vm_push_string(p.L, text_at_first);
      else vm_push_number(p.L, values[k]);
      vm_raw_set_index(p.L, 1, int(k));
    }
  }
  struct Read {
    vxErrorCode code;
    std::vector<double> points;
    int w, h, x, y;
  };
  Read read(int count) {
    Read r{};
    int n = 0;
    double* pts = nullptr;
    r.code = read_polygon_points(p.L, 1, count, &n, &pts, &r.w, &r.h, &r.x, &r.y);
    if (pts) r.points.assign(pts, pts + 2 * n);
    mem_free(pts);
    return r;
  }
};

TEST_F(PolygonReader, ModesClosingAndBox) {
  table({10, 20, 30, 20, 20, 40});
  Read r = read(0);
  ASSERT_EQ(r.code, 0);
  // Relative to the box, closed.
  EXPECT_EQ(r.points, (std::vector<double>{0, 0, 20, 0, 10, 20, 0, 0}));
  EXPECT_EQ(std::vector<int>({r.w, r.h, r.x, r.y}), std::vector<int>({21, 21, 10, 20}));
  // A last vertex that repeats the first is not added again.
  table({0, 0, 5, 0, 5, 5, 0, 0});
  EXPECT_EQ(read(0).points.size(), 8u);
  // A given count reads exactly that many; missing coordinates are 0.
  table({4, 4, 8});
  EXPECT_EQ(read(3).points, (std::vector<double>{4, 4, 8, 0, 0, 0, 4, 4}));
  // Reading until nil stops at the first missing x.
  table({1, 1, 9, 1, 0, 0, 7, 7}, 4);
  EXPECT_EQ(read(0).points, (std::vector<double>{0, 0, 8, 0, 0, 0}));
}

TEST_F(PolygonReader, RefusalsAndLimits) {
  std::vector<double> many;
  for (int k = 0; k < 2 * 1000; ++k) many.push_back(k % 7);
  table(std::vector<double>(many.begin(), many.begin() + 2 * 999));
  EXPECT_EQ(read(0).code, 0);
  table(many);
  EXPECT_EQ(read(0).code, ERR_INTERNAL_LIMIT);  // a 1000th vertex, until nil
  // A count of 1000 or more is refused by the reader itself, whoever calls it.
  EXPECT_EQ(read(1000).code, ERR_INTERNAL_LIMIT);
  EXPECT_EQ(read(999).code, 0);
  table({0, 0, 1, 1}, -1, "north");
  EXPECT_EQ(read(0).code, ERR_NUMBER_EXPECTED_IN_FIELD);
  EXPECT_STREQ(get_error_string(), "polygon");
  table({0, 0, 1, 1}, -1, "12");  // a numeric string is a number
  EXPECT_EQ(read(0).code, 0);
  table({0, 0, 3e9, 1});
  EXPECT_EQ(read(0).code, ERR_WRONG_USAGE);
}

TEST_F(Geometry, TransformsAndClipping) {
  vxPoint pts[3] = {{5, 7}, {9, 3}, {6, 10}};
  const double identity[4] = {1, 0, 0, 1};
  int mx = 0, my = 0, w = 0, h = 0;
  transform_points(identity, 0, 0, 10, 10, pts, 3, 1, &mx, &my, &w, &h);
  EXPECT_EQ(std::vector<int>({pts[0].x, pts[0].y, pts[1].x, pts[1].y, mx, my, w, h}),
            std::vector<int>({0, 4, 4, 0, 5, 3, 5, 8}));
  // A quarter turn about the centre of a 10 x 10 box.
  const double quarter[4] = {0, 1, -1, 0};
  vxPoint corner[1] = {{9, 5}};
  transform_points(quarter, 0.5, 0.5, 10, 10, corner, 1, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::make_pair(corner[0].x, corner[0].y), std::make_pair(5, 9));

  const struct Case {
    int a1, b1, a2, b2, low, high;
    int inside, c1, d1, c2, d2;
  } cases[] = {
      {-10, 4, 10, 4, 0, 5, 1, 0, 4, 5, 4},  // horizontal, cut at both ends
      {-10, 0, -1, 9, 0, 5, 0, 0, 0, 0, 0},  // wholly left
      {7, 0, 9, 2, 0, 5, 0, 0, 0, 0, 0},     // wholly right
      {-4, 0, 4, 8, 0, 10, 1, 0, 4, 4, 8},   // diagonal cut at the start
      {8, 2, -2, 12, 0, 5, 1, 5, 5, 0, 10},  // from the right, both ends cut
      {2, 3, 4, 9, 0, 5, 1, 2, 3, 4, 9},     // inside
  };
  for (const Case& c : cases) {
    int a1 = c.a1, b1 = c.b1, a2 = c.a2, b2 = c.b2;
    int in = clip_segment_axis(&a1, &b1, &a2, &b2, c.low, c.high);
    EXPECT_EQ(in, c.inside) << c.a1 << "," << c.b1;
    if (in) {
      EXPECT_EQ(std::vector<int>({a1, b1, a2, b2}), std::vector<int>({c.c1, c.d1, c.c2, c.d2})) << c.a1;
    }
  }
}

}  // namespace
