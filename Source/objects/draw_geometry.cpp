// Shape geometry: every filled or outlined shape becomes a closed outline
// polygon in its own box before it is rasterised. Arcs are sampled at whole
// degrees from the angle tables in 16.16 fixed point (64 bits), so no
// trigonometry runs per point; point lists are written with their capacity
// checked at every point.
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "gfx/angle_tables.h"
#include "objects/draw.h"
#include "vm/vm.h"

namespace {

// One pixel in 16.16. Whole coordinates times this go into arc_points, and a right shift by 16
// brings them back: 100 becomes 6553600, then 100 again.
constexpr int64_t kFixedOne = 65536;

bool is_identity(const vxTransform* t) { return !t || transform_is_identity(t); }

// A product sum truncated toward zero. A whole number that the matrix's
// rounding left a hair beside itself (cos 90 degrees is 6e-17, not 0)
// stays that number rather than dropping to the next one toward zero.
int64_t trunc64(double v) {
  if (!(v == v)) return 0;
  // The bounds stay well inside the 64-bit range of about 9.2e18, so the cast is defined and a
  // coordinate can still be added to the result.
  if (v >= 4.0e18) return int64_t(4e18);
  if (v <= -4.0e18) return -int64_t(4e18);
  double r = std::round(v);
  if (std::fabs(v - r) < 1e-9) return int64_t(r);
  return int64_t(std::trunc(v));
}

int clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int(v);
}

// Appends points and never past the capacity.
struct PointWriter {
  vxDPoint* out;
  int capacity;
  int count = 0;
  void put(double x, double y) {
    // A point that no longer fits is dropped without a sign, and count stays where it is.
    if (count < capacity) out[count++] = {x, y};
  }
  bool same_as_last(double x, double y) const { return count > 0 && out[count - 1].x == x && out[count - 1].y == y; }
};

// The matrix of a transform, the identity for none.
void matrix_of(const vxTransform* t, double m[4]) {
  if (!t) {
    m[0] = 1, m[1] = 0, m[2] = 0, m[3] = 1;
    return;
  }
  // Users of m rely on this order: x' = m[0] * x + m[2] * y and y' = m[1] * x + m[3] * y, so m12
  // feeds y and m21 feeds x.
  m[0] = t->m11;
  m[1] = t->m12;
  m[2] = t->m21;
  m[3] = t->m22;
}

// The point p rotated about c through the matrix: c + trunc(M (p - c)).
void rotate_about(const double m[4], int64_t cx, int64_t cy, int64_t px, int64_t py, int64_t* ox, int64_t* oy) {
  // Only the offset from c is turned and truncated, so c itself stays in place. With m = {0, 1,
  // -1, 0}, c = (10, 10) and p = (15, 10), the offset (5, 0) becomes (0, 5) and the result is (10,
  // 15).
  double dx = double(px - cx), dy = double(py - cy);
  *ox = cx + trunc64(m[0] * dx + m[2] * dy);
  *oy = cy + trunc64(m[1] * dx + m[3] * dy);
}

// (n + d - 1) / d for n >= 0.
int64_t ceil_div(int64_t n, int64_t d) { return (n + d - 1) / d; }

}  // namespace

// Degrees between two samples, coarser for small radii. Each value divides 90, so a quarter arc
// ends exactly on a sample: a radius of 10 takes 18 degrees, five steps to the quarter.
int draw_step_angle(int64_t radius) {
  if (radius <= 2) return 90;
  if (radius <= 9) return 30;
  if (radius <= 14) return 18;
  return 5;
}

// Writes the arc in whole pixels and returns the number of points. The centre and radii come in
// 16.16, the angles in degrees and in either order. With bbox, two corners of the whole ellipse's
// box go in front; with close, a partial arc also gets the centre. ax and ay place the anchor as
// fractions of the box.
int arc_points(int64_t cx, int64_t cy, int64_t rx, int64_t ry, const vxTransform* t, double ax, double ay,
               int64_t start, int64_t end, vxDPoint* out, int capacity, int step, int close, int bbox) {
  if (!out || capacity <= 0) return 0;
  // With a step of zero or less the sampling loops would not advance.
  if (step <= 0) step = 90;
  const double* sine = draw_sin_table();
  const double* cosine = draw_cos_table();
  double m[4];
  matrix_of(t, m);
  const bool identity = is_identity(t);
  const int64_t ix = cx >> 16, iy = cy >> 16;
  const int64_t box_w = 2 * (rx >> 16) + 1, box_h = 2 * (ry >> 16) + 1;

  // The rotation acts about the centre; the shift moves it to act about the
  // anchor of the ellipse's box.
  int64_t shift_x = 0, shift_y = 0;
  // Turning about another point differs by one constant offset, so it is enough to see where the
  // centre lands both ways. Radius 10 has a box of 21 and its middle at 10; with anchor 0 and the
  // matrix {0, 1, -1, 0} the centre (10, 10) lands on (-10, 10) instead of (10, 10), a shift of
  // (-20, 0).
  if (!identity) {
    int64_t mid_x = trunc64(box_w * 0.5), mid_y = trunc64(box_h * 0.5);
    int64_t anchor_x = trunc64(ax * double(box_w)), anchor_y = trunc64(ay * double(box_h));
    int64_t cmx, cmy, cax, cay;
    rotate_about(m, mid_x, mid_y, ix, iy, &cmx, &cmy);
    rotate_about(m, anchor_x, anchor_y, ix, iy, &cax, &cay);
    shift_x = cax - cmx;
    shift_y = cay - cmy;
  }

  // Angles: a sweep beyond a full turn is the whole ellipse; otherwise both
  // move by whole turns until the start is not negative and the end not
  // beyond 360 (in 64 bits, however large the script's angles).
  if (end < start) std::swap(start, end);
  if (end - start > 360) {
    start = 0;
    end = 360;
  } else {
    if (start < 0) {
      int64_t k = ceil_div(-start, 360);
      start += 360 * k;
      end += 360 * k;
    }
    if (end > 360) {
      int64_t k = ceil_div(end - 360, 360);
      // The start may turn negative again here: 300 to 400 becomes -60 to 40. It stays above -360
      // because the sweep is at most 360, so one added turn in the loop below is enough.
      start -= 360 * k;
      end -= 360 * k;
    }
  }

  // The matrix is applied while the values are still in 16.16, and the final shift rounds down,
  // for negative values too. The angle indexes the tables directly and must lie in 0 to 360.
  auto point_at = [&](int64_t angle, double* px, double* py) {
    double u = double(rx) * cosine[angle], v = double(ry) * sine[angle];
    double fx = double(cx) + m[0] * u + m[2] * v, fy = double(cy) + m[1] * u + m[3] * v;
    *px = double(std::llround(fx) >> 16);
    *py = double(std::llround(fy) >> 16);
  };

  PointWriter w{out, capacity};
  // The box is taken from the whole ellipse and not from the arc drawn, so it does not depend on
  // the angles.
  if (bbox) {
    double lo_x = 100000, lo_y = 100000, hi_x = -100000, hi_y = -100000;
    for (int64_t a = 0; a <= 360; a += step) {
      double px, py;
      point_at(a, &px, &py);
      lo_x = std::fmin(lo_x, px);
      lo_y = std::fmin(lo_y, py);
      hi_x = std::fmax(hi_x, px);
      hi_y = std::fmax(hi_y, py);
    }
    w.put(lo_x, lo_y);
    w.put(hi_x, hi_y);
  }
  // Marks where the arc itself begins, so that its first point is written even if it equals the
  // second box corner.
  const int first_arc = w.count;
  // Running up to end + step, with the angle held at the end, samples the end exactly once: 0 to
  // 50 by 18 gives 0, 18, 36 and 50.
  for (int64_t a = start; a < end + step; a += step) {
    int64_t angle = a < end ? a : end;
    if (angle < 0) angle += 360;
    double px, py;
    point_at(angle, &px, &py);
    if (w.count == first_arc || !w.same_as_last(px, py)) w.put(px, py);
  }
  // The centre turns a partial arc into a slice; a full turn needs none. It is added before the
  // shift so that it moves with the rest.
  if (close && end - start < 360) w.put(double(ix), double(iy));
  while (w.count < 2) w.put(out[w.count - 1].x, out[w.count - 1].y);
  for (int k = 0; k < w.count; ++k) {
    out[k].x += double(shift_x);
    out[k].y += double(shift_y);
  }
  return w.count;
}

// Returns the number of points, 0 for a type without an outline. For an arc the first two points
// are the box of the whole ellipse, and the outline proper begins at index 2.
int build_shape_outline(const vxShape* s, int width, int height, vxDPoint* out, int capacity) {
  if (!s || !out || capacity <= 0) return 0;
  const vxTransform* t = &s->transform;
  const bool identity = is_identity(t);
  double m[4];
  matrix_of(t, m);
  PointWriter w{out, capacity};
  auto close_outline = [&](int first) {
    if (w.count > first && !w.same_as_last(out[first].x, out[first].y)) w.put(out[first].x, out[first].y);
  };
  switch (s->type) {
    case BOX: {
      // Corners are inclusive pixels, hence width - 1. The transform is not applied on this path,
      // nor to a polygon, whereas round boxes and ellipses come out already turned.
      if (s->roundLevel == 0) {
        w.put(0, 0);
        w.put(width - 1, 0);
        w.put(width - 1, height - 1);
        w.put(0, height - 1);
        w.put(0, 0);
        return w.count;
      }
      int level = s->roundLevel < 0 ? 1 : s->roundLevel > 100 ? 100 : s->roundLevel;
      // The level is a percentage of half the shorter side: 50 on an 80 by 40 box gives 0.5 * 20 =
      // 10.
      int64_t r = trunc64(level / 100.0 * (double(width < height ? width : height) / 2.0));
      int step = draw_step_angle(r);
      int64_t mid_x = trunc64(width * 0.5), mid_y = trunc64(height * 0.5);
      // The angles carry on from corner to corner, so the straight edges arise between the last
      // point of one arc and the first of the next. An 80 by 40 box with r = 10 has the centres
      // (10, 10), (10, 29), (69, 29) and (69, 10).
      const struct {
        int64_t x, y;
        int from, to;
      } corners[4] = {{r, r, 90, 180},
                      {r, int64_t(height) - r - 1, 180, 270},
                      {int64_t(width) - r - 1, int64_t(height) - r - 1, 270, 360},
                      {int64_t(width) - r - 1, r, 0, 90}};
      for (const auto& c : corners) {
        int64_t x = c.x, y = c.y;
        // The centre turns about the box's middle and arc_points turns the corner about that
        // centre, which together turn the whole box. Its anchor of 0.5 adds no shift.
        if (!identity) rotate_about(m, mid_x, mid_y, c.x, c.y, &x, &y);
        w.count += arc_points(x * kFixedOne, y * kFixedOne, r * kFixedOne, r * kFixedOne, t, 0.5, 0.5, c.from, c.to,
                              out + w.count, capacity - w.count, step, 0, 0);
      }
      close_outline(0);
      if (!identity) {
        // The rotation about the box's middle becomes one about its anchor.
        int64_t anchor_x = trunc64(t->anchorX * width), anchor_y = trunc64(t->anchorY * height);
        int64_t rx, ry;
        // Where the middle goes, every point goes: for 80 by 40, anchor 0 and {0, 1, -1, 0}, (40,
        // 20) lands on (-20, 40), so all points move by (-60, 20).
        rotate_about(m, anchor_x, anchor_y, mid_x, mid_y, &rx, &ry);
        for (int k = 0; k < w.count; ++k) {
          out[k].x += double(rx - mid_x);
          out[k].y += double(ry - mid_y);
        }
      }
      return w.count;
    }
    case CIRCLE:
    case ELLIPSE: {
      int64_t cw = width / 2, ch = height / 2;
      w.count = arc_points(cw * kFixedOne, ch * kFixedOne, cw * kFixedOne, ch * kFixedOne, t, t->anchorX, t->anchorY, 0,
                           360, out, capacity, draw_step_angle(cw > ch ? cw : ch), 1, 0);
      close_outline(0);
      return w.count;
    }
    case ARC: {
      int64_t cw = width / 2, ch = height / 2;
      int64_t start = s->startAngle, end = s->endAngle;
      // The script's angles run clockwise on the screen; a clockwise arc
      // goes from the start clockwise to the end.
      if (s->clockwise) {
        // From 270 to 90 the end becomes 450, a sweep of 180. The negated pair -270 and -450 is
        // put in order by arc_points.
        if (end < start) end += 360 * ceil_div(start - end, 360);
      } else if (start < end) {
        start += 360 * ceil_div(end - start, 360);
      }
      w.count = arc_points(cw * kFixedOne, ch * kFixedOne, cw * kFixedOne, ch * kFixedOne, t, t->anchorX, t->anchorY,
                           -start, -end, out, capacity, draw_step_angle(cw > ch ? cw : ch), 1, 1);
      close_outline(2);
      return w.count;
    }
    case POLYGON:
      for (int k = 0; k < s->pointCount && s->points; ++k) w.put(s->points[2 * k], s->points[2 * k + 1]);
      return w.count;
    default: return 0;
  }
}

// Rewrites the points in place and reports the box they fill. The minimum is the one before
// normalising, so a caller can still place the shifted points. A 10 by 5 box turned by {0, 1, -1,
// 0} about anchor 0 spans x from -4 to 0: minimum -4, width 5, height 10.
void transform_points(const double m[4], double ax, double ay, int width, int height, vxPoint* points, int count,
                      int normalise, int* out_min_x, int* out_min_y, int* out_width, int* out_height) {
  int64_t anchor_x = trunc64(double(width) * ax), anchor_y = trunc64(double(height) * ay);
  int64_t lo_x = 100000, lo_y = 100000, hi_x = -100000, hi_y = -100000;
  for (int k = 0; k < count; ++k) {
    double dx = double(points[k].x - anchor_x), dy = double(points[k].y - anchor_y);
    int x = clamp32(anchor_x + trunc64(m[0] * dx + m[2] * dy));
    int y = clamp32(anchor_y + trunc64(m[1] * dx + m[3] * dy));
    points[k] = {x, y};
    if (k == 0 || x < lo_x) lo_x = x;
    if (k == 0 || y < lo_y) lo_y = y;
    if (k == 0 || x > hi_x) hi_x = x;
    if (k == 0 || y > hi_y) hi_y = y;
  }
  if (normalise && count > 0) {
    for (int k = 0; k < count; ++k) {
      points[k].x = clamp32(points[k].x - lo_x);
      points[k].y = clamp32(points[k].y - lo_y);
    }
  }
  if (out_min_x) *out_min_x = clamp32(lo_x);
  if (out_min_y) *out_min_y = clamp32(lo_y);
  if (out_width) *out_width = clamp32(hi_x - lo_x + 1);
  if (out_height) *out_height = clamp32(hi_y - lo_y + 1);
}

// Reads x from key 2n and y from 2n + 1, starting at key 0. A positive vertex_count takes exactly
// that many, nil counting as 0; zero reads up to the first nil x. On success the caller owns
// *out_points and releases it with mem_free, even when the count is 0; on failure it is null.
vxErrorCode read_polygon_points(vxVMState* L, int index, int vertex_count, int* out_count, double** out_points,
                                int* out_width, int* out_height, int* out_min_x, int* out_min_y) {
  *out_count = 0;
  *out_points = nullptr;
  if (vertex_count < 0) return ERR_WRONG_USAGE;
  // The closing point must fit too, whoever asks for the vertices.
  if (vertex_count > VX_POLYGON_MAX_VERTICES) return ERR_INTERNAL_LIMIT;
  const int capacity = VX_POLYGON_MAX_VERTICES + 1;
  auto* p = static_cast<double*>(mem_alloc(sizeof(double) * 2 * size_t(capacity), 0));
  if (!p) return ERR_OUT_OF_MEMORY;
  set_error_string("polygon");
  auto fail = [&](vxErrorCode code) {
    mem_free(p);
    return code;
  };
  // One coordinate: 0 with present 0 for nil; 1189 for a value that is no
  // number; 1055 for one beyond the limit.
  auto coordinate = [&](int key, double* v, bool* present) -> vxErrorCode {
    vm_raw_get_index(L, index, key);
    *present = vm_type(L, -1) != VM_TNIL && vm_type(L, -1) != VM_TNONE;
    vxErrorCode rc = 0;
    *v = 0;
    if (*present) {
      if (!vm_is_number(L, -1)) rc = ERR_NUMBER_EXPECTED_IN_FIELD;
      else *v = vm_to_number(L, -1);
      // The negated comparison refuses NaN as well.
      if (!rc && !(std::fabs(*v) <= double(VX_DRAW_COORD_LIMIT))) rc = ERR_WRONG_USAGE;
    }
    vm_pop(L, 1);
    return rc;
  };
  int n = 0;
  for (;;) {
    if (vertex_count > 0 && n == vertex_count) break;
    double x = 0, y = 0;
    bool has_x = false, has_y = false;
    if (vxErrorCode rc = coordinate(2 * n, &x, &has_x)) return fail(rc);
    if (vertex_count == 0 && !has_x) break;
    // Tested only once a further x was found, so an open-ended table with exactly the maximum
    // still passes.
    if (n == VX_POLYGON_MAX_VERTICES) return fail(ERR_INTERNAL_LIMIT);
    if (vxErrorCode rc = coordinate(2 * n + 1, &y, &has_y)) return fail(rc);
    p[2 * n] = x;
    p[2 * n + 1] = y;
    ++n;
  }
  // The exact minimum moves the points and keeps their fractions, while the rounded bounds give
  // the pixel box. For x values 2.4 and 7.6 the box starts at 2 and is 7 wide, and the points end
  // up at 0 and 5.2.
  double lo_x = 0, lo_y = 0;
  int64_t ilo_x = 0, ilo_y = 0, ihi_x = 0, ihi_y = 0;
  for (int k = 0; k < n; ++k) {
    int64_t rx = std::llround(p[2 * k]), ry = std::llround(p[2 * k + 1]);
    if (k == 0 || p[2 * k] < lo_x) lo_x = p[2 * k];
    if (k == 0 || p[2 * k + 1] < lo_y) lo_y = p[2 * k + 1];
    if (k == 0 || rx < ilo_x) ilo_x = rx;
    if (k == 0 || ry < ilo_y) ilo_y = ry;
    if (k == 0 || rx > ihi_x) ihi_x = rx;
    if (k == 0 || ry > ihi_y) ihi_y = ry;
  }
  if (n > 0 && (p[0] != p[2 * (n - 1)] || p[1] != p[2 * (n - 1) + 1])) {
    p[2 * n] = p[0];
    p[2 * n + 1] = p[1];
    ++n;
  }
  // Done after closing, so that the repeated first point moves too.
  for (int k = 0; k < n; ++k) {
    p[2 * k] -= lo_x;
    p[2 * k + 1] -= lo_y;
  }
  *out_count = n;
  *out_points = p;
  if (out_width) *out_width = int(ihi_x - ilo_x + 1);
  if (out_height) *out_height = int(ihi_y - ilo_y + 1);
  if (out_min_x) *out_min_x = int(ilo_x);
  if (out_min_y) *out_min_y = int(ilo_y);
  return 0;
}

// Cuts the segment to low..high along a and moves b with it; b itself is not limited, which takes
// a second call with the axes exchanged. Returns 0, changing nothing, when both ends lie beyond
// the same bound. (-10, 0) to (30, 40) within 0..20 becomes (0, 10) to (20, 30).
int clip_segment_axis(int* a1, int* b1, int* a2, int* b2, int low, int high) {
  auto slope = [&] { return (double(*b2) - *b1) / (double(*a2) - *a1); };
  auto moved = [](int b, double k, int64_t delta) { return clamp32(int64_t(b) + trunc64(k * double(delta))); };
  if (*a1 < low) {
    if (*a2 < low) return 0;
    // The slope reads through the pointers, so it must be taken before either end moves. It cannot
    // divide by zero, since one end is below low and the other is not.
    double k = slope();
    *b1 = moved(*b1, k, int64_t(low) - *a1);
    *a1 = low;
    if (*a2 > high) {
      *b2 = moved(*b2, k, int64_t(high) - *a2);
      *a2 = high;
    }
    return 1;
  }
  if (*a1 > high) {
    if (*a2 > high) return 0;
    double k = slope();
    *b1 = moved(*b1, k, int64_t(high) - *a1);
    *a1 = high;
    if (*a2 < low) {
      *b2 = moved(*b2, k, int64_t(low) - *a2);
      *a2 = low;
    }
    return 1;
  }
  if (*a2 > high) {
    double k = slope();
    *b2 = moved(*b2, k, int64_t(high) - *a2);
    *a2 = high;
  } else if (*a2 < low) {
    double k = slope();
    *b2 = moved(*b2, k, int64_t(low) - *a2);
    *a2 = low;
  }
  return 1;
}
