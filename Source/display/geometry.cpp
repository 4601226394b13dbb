// Small geometry shared by the drawing, clip-region and transform code: the
// bounds of a transformed rectangle, ellipse points, one polygon clipping
// step and the even-odd polygon fill of a mask.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/errors.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "gfx/mask_ops.h"

namespace {

int32_t clamp32(double v) {
  if (!(v >= -2147483648.0)) return INT32_MIN;  // also NaN
  if (v > 2147483647.0) return INT32_MAX;
  return int32_t(v);
}

// 1024 x sin and cos of each whole degree, truncated, computed in single
// precision as the tables always were (sin 30 degrees is exactly 512).
struct TrigTables {
  int32_t sin[360];
  int32_t cos[360];
  TrigTables() {
    for (int i = 0; i < 360; ++i) {
      float a = float(i) * 3.14159265358979323846f / 180.0f;
      sin[i] = int32_t(1024.0f * std::sin(a));
      cos[i] = int32_t(1024.0f * std::cos(a));
    }
  }
};

const TrigTables& trig() {
  static const TrigTables tables;
  return tables;
}

bool inside(const vxPoint& p, int e, int edge) {
  switch (edge) {
    case 0: return p.x >= e;
    case 1: return p.y >= e;
    case 2: return p.x <= e;
    default: return p.y <= e;
  }
}

}  // namespace

void transform_bounds(int x, int y, int w, int h, double anchor_x, double anchor_y, const double m[4], int* out_x,
                      int* out_y, int* out_w, int* out_h) {
  double ax = w * anchor_x, ay = h * anchor_y;
  const double cx[4] = {0, double(w) - 1, double(w) - 1, 0};
  const double cy[4] = {0, 0, double(h) - 1, double(h) - 1};
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  for (int i = 0; i < 4; ++i) {
    double px = ax + (cx[i] - ax) * m[0] + (cy[i] - ay) * m[2];
    double py = ay + (cx[i] - ax) * m[1] + (cy[i] - ay) * m[3];
    if (i == 0 || px < min_x) min_x = px;
    if (i == 0 || px > max_x) max_x = px;
    if (i == 0 || py < min_y) min_y = py;
    if (i == 0 || py > max_y) max_y = py;
  }
  if (out_x) *out_x = clamp32(double(x) + std::trunc(min_x));
  if (out_y) *out_y = clamp32(double(y) + std::trunc(min_y));
  if (out_w) *out_w = clamp32(std::trunc(max_x - min_x + 1));
  if (out_h) *out_h = clamp32(std::trunc(max_y - min_y + 1));
}

int ellipse_points(vxPoint* out, int rx, int ry, int first, int last) {
  if (last < first) return 0;
  const TrigTables& t = trig();
  int64_t wx = 2 * int64_t(rx) + 1, wy = 2 * int64_t(ry) + 1;
  int n = 0;
  for (int64_t a = first; a <= last; ++a) {
    int i = int(((a % 360) + 360) % 360);
    out[n].x = int32_t(rx + wx * t.cos[i] / 2048);
    out[n].y = int32_t(ry + wy * t.sin[i] / 2048);
    ++n;
  }
  if (!(first == 0 && last == 360)) {
    out[n++] = vxPoint{rx, ry};
    out[n] = out[0];
    ++n;
  }
  return n;
}

int clip_polygon_edge(int count, const vxPoint* points, vxPoint* out, int e, int edge) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const vxPoint& p = points[i];
    const vxPoint& q = points[i + 1 < count ? i + 1 : 0];
    bool pin = inside(p, e, edge), qin = inside(q, e, edge);
    if (pin) out[n++] = p;
    if (pin == qin) continue;
    double k = (double(q.y) - p.y) / (double(q.x) - p.x);
    if (edge == 0 || edge == 2) {
      out[n++] = vxPoint{e, clamp32(p.y + std::trunc(k * (double(e) - p.x)))};
    } else {
      // A vertical segment has an infinite slope: it crosses at its own x.
      double dx = std::isinf(k) ? 0.0 : std::trunc((double(e) - p.y) / k);
      out[n++] = vxPoint{clamp32(p.x + dx), e};
    }
  }
  return n;
}

vxErrorCode fill_polygon_mask(vxMask* mask, const vxPoint* points, int count) {
  if (!mask || !points || count < 1 || mask->width < 1 || mask->height < 1) return 0;
  // The kernel does not clip: cut the polygon to the mask first. Each step
  // can at most double the points.
  std::vector<vxPoint> a(points, points + count), b;
  const int edges[4][2] = {{0, 0}, {1, 0}, {2, mask->width - 1}, {3, mask->height - 1}};
  try {
    for (const auto& edge : edges) {
      b.resize(a.size() * 2 + 2);
      int n = clip_polygon_edge(int(a.size()), a.data(), b.data(), edge[1], edge[0]);
      b.resize(size_t(n));
      a.swap(b);
      if (a.empty()) return 0;
    }
    std::vector<int32_t> scratch(3 * a.size() + 1);
    mask_fill_polygon(mask->data, mask->bytes_per_row, scratch.data(), a.data(), int(a.size()));
  } catch (const std::bad_alloc&) {
    return ERR_OUT_OF_MEMORY;
  }
  return 0;
}
