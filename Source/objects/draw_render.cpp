// The shape rasteriser: a shape's outline (and, with an edge, the outline
// grown by the edge size, for polygons a miter offset) is laid out with its
// shadow in one picture, rasterised through 8-bit coverage canvases (OpenCV)
// and painted with a colour, a gradient or a texture; the picture then goes
// to the output, to a new shape layer or into the layer being rendered again.
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VX_DRAW_AVX512 1
#endif

#include "core/errors.h"
#include "core/mem.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "gfx/coverage_canvas.h"
#include "gfx/draw_context.h"
#include "gfx/font.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/draw_raster.h"
#include "objects/layer_refs.h"
#include "objects/output_selection.h"
#include "objects/text_style.h"

static_assert(int(SHAPEF_NOOUTPUT) == int(CONTENTF_HIDDEN) && int(SHAPEF_REBUILD) == int(CONTENTF_REBUILD) &&
                  int(SHAPEF_RERENDER) == int(CONTENTF_RERENDER) && int(SHAPEF_MARGINS) == int(CONTENTF_DISPLAYCOPY),
              "the layer engine's content flags reach the shape renderers unchanged");
static_assert(int(SHAPEF_NOOUTPUT) == int(LAYERF_HIDDEN) && int(SHAPEF_DISPLAYSCALE) == int(LAYERF_DISPLAYSCALE) &&
                  int(SHAPEF_REBUILD) == int(LAYERF_REPLACE),
              "the renderers' flags reach the layer insertion unchanged");

namespace {

int clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v); }

// A product sum truncated toward zero. A whole number that the matrix's
// rounding left a hair beside itself (cos 90 degrees is 6e-17, not 0)
// stays that number rather than dropping to the next one toward zero.
int64_t trunc64(double v) {
  if (!(v == v)) return 0;
  if (v >= 4.0e18) return int64_t(4e18);
  if (v <= -4.0e18) return -int64_t(4e18);
  double r = std::round(v);
  if (std::fabs(v - r) < 1e-9) return int64_t(r);
  return int64_t(std::trunc(v));
}

int round_int(double v) {
  if (!(v == v)) return 0;
  return clamp32(std::llround(std::fmax(-4e18, std::fmin(4e18, v))));
}

// A canvas of the coverage library with its pixels as an alpha plane.
struct Canvas {
  vxCoverageImage* image = nullptr;
  vxAlphaChannel plane{};
  Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas() { coverage_image_release(image); }
  bool make(int w, int h) {
    uint8_t* data = nullptr;
    int step = 0;
    coverage_image_create(w, h, &image, &data, &step);
    if (!image) return false;
    plane = vxAlphaChannel{data, w, h, step, 1};
    return true;
  }
};

// Moves the planes to the caller.
void hand_over(vxOwnedPlanes* from, vxOwnedPlanes* to) {
  to->free_all();
  to->bitmap = from->bitmap;
  to->mask = from->mask;
  to->alpha = from->alpha;
  from->bitmap = nullptr;
  from->mask = nullptr;
  from->alpha = nullptr;
}

// The box of a list of points, in 64 bits.
struct Box {
  int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty = true;
  void add(int64_t x, int64_t y) {
    if (empty) {
      x0 = x1 = x;
      y0 = y1 = y;
      empty = false;
      return;
    }
    x0 = std::min(x0, x), x1 = std::max(x1, x);
    y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  int64_t width() const { return empty ? 0 : x1 - x0 + 1; }
  int64_t height() const { return empty ? 0 : y1 - y0 + 1; }
};

Box box_of(const vxPoint* p, int n) {
  Box b;
  for (int k = 0; k < n; ++k) b.add(p[k].x, p[k].y);
  return b;
}

void shift_points(vxPoint* p, int n, int64_t dx, int64_t dy) {
  for (int k = 0; k < n; ++k) {
    p[k].x = clamp32(p[k].x + dx);
    p[k].y = clamp32(p[k].y + dy);
  }
}

void round_points(const vxDPoint* in, int n, vxPoint* out) {
  for (int k = 0; k < n; ++k) out[k] = {round_int(in[k].x), round_int(in[k].y)};
}

// The edge of a polygon: every vertex moved outwards along its corner's
// bisector by e / sin(half the corner angle) (an unlimited miter). A
// polygon with a corner that is no corner (collinear neighbours, one point,
// no extent) edges out to its bounding rectangle grown by e instead. The
// points are rounded and closed; the count comes back, with the minimum
// before the outline was moved to start at (0, 0).
int polygon_edge_outline(const double* points, int count, int e, const Box& bounds, vxPoint* out, int64_t* min_x,
                         int64_t* min_y) {
  vxDPoint* work = draw_double_points(1);
  vxDPoint* moved = draw_double_points(2);
  int n = 0;
  // The orientation of the outline as given.
  double area = 0;
  for (int k = 0; k + 1 < count; ++k) area += points[2 * k] * points[2 * k + 3] - points[2 * k + 2] * points[2 * k + 1];
  const int orientation = area > 0 ? 1 : -1;
  // Vertices without the closing copies and repeated points.
  for (int k = 0; k < count && n < VX_DRAW_POINTS; ++k) {
    vxDPoint p{points[2 * k], points[2 * k + 1]};
    if (n > 0 && work[n - 1].x == p.x && work[n - 1].y == p.y) continue;
    work[n++] = p;
  }
  while (n > 1 && work[n - 1].x == work[0].x && work[n - 1].y == work[0].y) --n;
  // Vertices inside a horizontal or vertical run go, the walk starting at a
  // vertex that is a corner.
  auto inside_run = [](const vxDPoint& a, const vxDPoint& p, const vxDPoint& b) {
    return (a.x == p.x && b.x == p.x) || (a.y == p.y && b.y == p.y);
  };
  int corner = -1;
  for (int k = 0; k < n && corner < 0; ++k)
    if (!inside_run(work[(k + n - 1) % n], work[k], work[(k + 1) % n])) corner = k;
  int m = 0;
  if (corner >= 0 && n >= 3) {
    moved[m++] = work[corner];
    for (int j = 1; j < n; ++j) {
      const vxDPoint& p = work[(corner + j) % n];
      const vxDPoint& next = work[(corner + j + 1) % n];
      if (inside_run(moved[m - 1], p, next)) continue;
      moved[m++] = p;
    }
  }
  std::memcpy(work, moved, sizeof(vxDPoint) * size_t(m));
  n = m;

  double reach = 0;
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) reach = std::fmax(reach, std::hypot(work[i].x - work[j].x, work[i].y - work[j].y));
  bool straight = n < 3 || !(reach > 0);
  for (int i = 0; i < n && !straight; ++i) {
    const vxDPoint& a = work[(i + n - 1) % n];
    const vxDPoint& p = work[i];
    const vxDPoint& b = work[(i + 1) % n];
    auto unit = [](double x, double y) {
      double l = std::hypot(x, y);
      return l > 0 ? vxDPoint{x / l, y / l} : vxDPoint{0, 0};
    };
    vxDPoint u = unit(p.x - a.x, p.y - a.y), v = unit(p.x - b.x, p.y - b.y);
    double cross = u.x * v.y - u.y * v.x, dot = u.x * v.x + u.y * v.y;
    if (std::fabs(cross) < 0.001) {
      straight = true;
      break;
    }
    double k = (e / reach) * std::sqrt(std::fmax(0.0, 1 - dot * dot));
    if (k == 0) k = 0.0001;
    double g = ((orientation == 1 && cross < 0) || (orientation == -1 && cross > 0)) ? 1 : -1;
    double f = (double(e) * e / reach) * (g / k);
    moved[i] = {p.x + f * (u.x + v.x), p.y + f * (u.y + v.y)};
  }
  int written = 0;
  if (straight) {
    int64_t w = bounds.x1 - bounds.x0, h = bounds.y1 - bounds.y0;
    const int64_t corners[5][2] = {{-e, -e}, {w + e, -e}, {w + e, h + e}, {-e, h + e}, {-e, -e}};
    for (const auto& c : corners) out[written++] = {clamp32(c[0]), clamp32(c[1])};
  } else {
    for (int i = 0; i < n && written < VX_DRAW_POINTS - 1; ++i)
      out[written++] = {round_int(moved[i].x), round_int(moved[i].y)};
    out[written++] = out[0];
  }
  Box b = box_of(out, written);
  *min_x = b.x0;
  *min_y = b.y0;
  shift_points(out, written, -b.x0, -b.y0);
  return written;
}

// What the style says for one shape.
struct Looks {
  int fill;
  int edge, edge_trans;
  uint32_t edge_colour;
  int shadow, shadow_trans, direction;
  uint32_t shadow_colour;
  int antialias;
  int trans;
  uint32_t colour;
  int thickness;
};

Looks looks_of(const vxDrawStyle& s, uint32_t colour) {
  Looks l{};
  l.fill = s.fillStyle;
  bool filled = l.fill != FILLNONE;
  l.edge = (s.formStyle & EDGE) && filled ? s.edgeSize : 0;
  l.edge_trans = l.edge ? int(uint32_t(s.edgeColour) >> 24) : 0;
  l.edge_colour = uint32_t(s.edgeColour) & 0xFFFFFF;
  l.shadow = (s.formStyle & SHADOW) && filled ? s.shadowSize : 0;
  l.shadow_trans = l.shadow ? int(uint32_t(s.shadowColour) >> 24) : 0;
  l.shadow_colour = uint32_t(s.shadowColour) & 0xFFFFFF;
  l.direction = s.shadowDirection;
  l.antialias = (s.formStyle & ANTIALIAS) ? 1 : 0;
  l.trans = int(colour >> 24);
  l.colour = colour & 0xFFFFFF;
  l.thickness = s.outlineThickness;
  return l;
}

// The laid-out picture of a shape.
struct Layout {
  int pw = 0, ph = 0;                  // picture
  int64_t px = 0, py = 0;              // placement
  int sx = 0, sy = 0, sw = 0, sh = 0;  // the shape outline's canvas
  int ex = 0, ey = 0, ew = 0, eh = 0;  // the edge outline's canvas
  int hx = 0, hy = 0;                  // the shadow copy
  int margins[4] = {0, 0, 0, 0};
  vxPoint* shape = nullptr;
  int shape_count = 0;
  vxPoint* edge = nullptr;
  int edge_count = 0;
};

// A gradient or a texture over the rectangle of the fill source.
vxErrorCode paint_fill_source(vxBitmap* fill, int x, int y, int w, int h, const vxDrawStyle& s, const vxTransform& t) {
  if (s.fillStyle == FILLGRADIENT) {
    DRAWGRADIENT(fill, x, y, w, h, s.gradientStartColour, s.gradientEndColour, s.gradientAngle);
    return 0;
  }
  vxBrush* brush = nullptr;
  if (vxErrorCode rc = find_brush(s.textureBrush, &brush, 0)) return rc;
  if (!brush->bitmap) return ERR_WRONG_USAGE;  // still kept raw by the preloads
  // The texture follows the matrix's scale: the lengths of its columns
  // (a rotation alone keeps it as it is; no side below one pixel).
  double cx = std::hypot(t.m11, t.m12), cy = std::hypot(t.m21, t.m22);
  if (std::fabs(cx - 1) < 1e-9 && std::fabs(cy - 1) < 1e-9) {
    tile_blit(fill, x, y, w, h, brush->bitmap, brush->width, brush->height);
    return 0;
  }
  double nw = std::fmax(1.0, std::trunc(brush->width * cx)), nh = std::fmax(1.0, std::trunc(brush->height * cy));
  if (!(nw <= double(VX_DRAW_COORD_LIMIT)) || !(nh <= double(VX_DRAW_COORD_LIMIT))) return ERR_WRONG_USAGE;
  if (vxErrorCode rc = check_picture_size(int64_t(nw), int64_t(nh))) return rc;
  vxOwnedPlanes scaled;
  vxDisplay* d = current_display;
  if (vxErrorCode rc = scale_image_set(brush->bitmap, nullptr, nullptr, 0, 0, nullptr, brush->width, brush->height,
                                       int(nw), int(nh), d ? d->smoothScale : 0, &scaled.bitmap, nullptr, nullptr))
    return rc;
  if (!scaled.bitmap) return ERR_OUT_OF_MEMORY;
  tile_blit(fill, x, y, w, h, scaled.bitmap, scaled.bitmap->width, scaled.bitmap->height);
  return 0;
}

// Points of a canvas: the outline moved by (dx, dy) into the scratch
// buffer for rasterising.
const vxPoint* moved_points(const vxPoint* p, int n, int dx, int dy) {
  if (dx == 0 && dy == 0) return p;
  vxPoint* out = draw_int_points(2);
  for (int k = 0; k < n; ++k) out[k] = {clamp32(int64_t(p[k].x) + dx), clamp32(int64_t(p[k].y) + dy)};
  return out;
}

vxErrorCode render_shape_picture(const vxShape& s, const vxDrawStyle& style, const Looks& l, const Layout& lay,
                                 vxOwnedPlanes* out) {
  vxOwnedPlanes pic;
  pic.bitmap = bitmap_new(lay.pw, lay.ph);
  if (!pic.bitmap) return ERR_OUT_OF_MEMORY;
  bitmap_fill_rect(pic.bitmap, 0, 0, lay.pw, lay.ph, 0);
  bool alpha = l.antialias || l.trans || l.edge_trans || l.shadow_trans;
  if (alpha) pic.alpha = alpha_new(lay.pw, lay.ph, 1);
  else pic.mask = mask_new(nullptr, lay.pw, lay.ph, 1);
  if (!pic.alpha && !pic.mask) return ERR_OUT_OF_MEMORY;

  vxOwnedPlanes fill;
  const bool has_fill = l.fill == FILLGRADIENT || l.fill == FILLTEXTURE;
  if (has_fill) {
    int fw = l.antialias ? lay.sw + 5 : lay.pw, fh = l.antialias ? lay.sh + 5 : lay.ph;
    fill.bitmap = bitmap_new(fw, fh);
    if (!fill.bitmap) return ERR_OUT_OF_MEMORY;
    bitmap_fill_rect(fill.bitmap, 0, 0, fw, fh, 0);
    int fx = l.antialias ? 0 : lay.sx, fy = l.antialias ? 0 : lay.sy;
    int ow = l.antialias ? fw : lay.sw, oh = l.antialias ? fh : lay.sh;
    if (vxErrorCode rc = paint_fill_source(fill.bitmap, fx, fy, ow, oh, style, s.transform)) return rc;
  }
  const bool filled = l.fill != FILLNONE;
  // The outline the shadow copies: the edge's, else the shape's.
  const vxPoint* shadow_points = lay.edge_count ? lay.edge : lay.shape;
  const int shadow_count = lay.edge_count ? lay.edge_count : lay.shape_count;
  const int shadow_w = lay.edge_count ? lay.ew : lay.sw, shadow_h = lay.edge_count ? lay.eh : lay.sh;
  const int grow = (!filled && l.thickness > 1) ? l.thickness : 0;

  if (!l.antialias) {
    // Each part replaces what lies under it; the mask collects them all.
    if (l.shadow) {
      if (vxErrorCode rc = draw_coverage_shape(lay.hx, lay.hy, shadow_w, shadow_h, pic.bitmap, shadow_points,
                                               shadow_count, l.shadow_colour, l.shadow_trans, MASKVISIBLE, filled,
                                               pic.mask, pic.alpha, nullptr, nullptr, nullptr, 0, 0, &style))
        return rc;
    }
    if (l.edge) {
      if (vxErrorCode rc = draw_coverage_shape(lay.ex, lay.ey, lay.ew, lay.eh, pic.bitmap, lay.edge, lay.edge_count,
                                               l.edge_colour, l.edge_trans, MASKVISIBLE, filled, pic.mask, pic.alpha,
                                               nullptr, nullptr, nullptr, 0, 0, &style))
        return rc;
    }
    const vxPoint* p = moved_points(lay.shape, lay.shape_count, grow / 2, grow / 2);
    if (vxErrorCode rc = draw_coverage_shape(lay.sx, lay.sy, lay.sw + grow, lay.sh + grow, pic.bitmap, p,
                                             lay.shape_count, l.colour, l.trans, MASKVISIBLE, filled, pic.mask,
                                             pic.alpha, nullptr, fill.bitmap, nullptr, 0, 0, &style))
      return rc;
    hand_over(&pic, out);
    return 0;
  }

  if (!filled) {
    // An anti-aliased outline: colour, and the coverage as alpha.
    const vxPoint* p = moved_points(lay.shape, lay.shape_count, grow / 2 + 2, grow / 2 + 2);
    if (vxErrorCode rc = draw_coverage_shape(lay.sx, lay.sy, lay.sw + grow + 5, lay.sh + grow + 5, pic.bitmap, p,
                                             lay.shape_count, l.colour, l.trans, MASKVISIBLE, 0, nullptr, pic.alpha,
                                             nullptr, nullptr, nullptr, 0, 1, &style))
      return rc;
    hand_over(&pic, out);
    return 0;
  }

  // Anti-aliased fills: the shape's and the edge's coverage, composited
  // with the alpha-plane kernels.
  Canvas shape_cov, edge_cov;
  if (!shape_cov.make(lay.sw + 5, lay.sh + 5)) return ERR_OUT_OF_MEMORY;
  const vxPoint* p = moved_points(lay.shape, lay.shape_count, 2, 2);
  coverage_draw_polygon(shape_cov.image, &p->x, lay.shape_count, 1, 0);
  if (l.edge) {
    if (!edge_cov.make(lay.ew + 5, lay.eh + 5)) return ERR_OUT_OF_MEMORY;
    const vxPoint* e = moved_points(lay.edge, lay.edge_count, 2, 2);
    coverage_draw_polygon(edge_cov.image, &e->x, lay.edge_count, 1, 0);
  }
  vxBitmap* b = pic.bitmap;
  vxAlphaChannel* a = pic.alpha;
  const int pw = lay.pw, ph = lay.ph;
  auto paint = [&](Canvas& c, int x, int y, uint32_t colour, int mode, int level, vxBitmap* texture) {
    clip_blt_alpha_channel(&c.plane, 0, 0, b, x, y, c.plane.width, c.plane.height, c.plane.width, c.plane.height, pw,
                           ph, int(colour), mode, a, level, nullptr, 0, texture);
  };
  auto alpha_from = [&](Canvas& c, int x, int y, int mode, int value) {
    clip_blit_alpha_plane(&c.plane, 0, 0, a, x, y, c.plane.width, c.plane.height, c.plane.width, c.plane.height, pw, ph,
                          mode, value);
  };
  // Alpha copied from a coverage when opaque, else scaled by the level.
  auto alpha_of = [&](Canvas& c, int x, int y, int trans) {
    if (trans == 0) alpha_from(c, x, y, 0, 0);
    else alpha_from(c, x, y, 4, 255 - trans);
  };
  if (l.shadow) {
    Canvas& c = l.edge ? edge_cov : shape_cov;
    paint(c, lay.hx, lay.hy, l.shadow_colour, 0, 0, nullptr);
    alpha_of(c, lay.hx, lay.hy, l.shadow_trans);
  }
  if (l.edge) {
    if (l.shadow) {
      paint(edge_cov, lay.ex, lay.ey, l.edge_colour, 2, 255 - l.edge_trans, nullptr);
    } else {
      paint(edge_cov, lay.ex, lay.ey, l.edge_colour, 0, 0, nullptr);
      alpha_of(edge_cov, lay.ex, lay.ey, l.edge_trans);
    }
  }
  vxBitmap* texture = fill.bitmap;
  if (l.edge || l.shadow) {
    // Over an edge or a shadow the shape blends in; a translucent or
    // invisible shape first takes the alpha under it away.
    if (l.trans == 255) {
      alpha_from(shape_cov, lay.sx, lay.sy, 2, 0);
    } else if (l.trans > 0) {
      alpha_from(shape_cov, lay.sx, lay.sy, 2, 0);
      paint(shape_cov, lay.sx, lay.sy, l.colour, 2, 255 - l.trans, texture);
    } else if (l.edge && l.edge_trans == 0) {
      paint(shape_cov, lay.sx, lay.sy, l.colour, 1, 0, texture);
    } else if (l.edge) {
      alpha_from(shape_cov, lay.sx, lay.sy, 2, 0);
      paint(shape_cov, lay.sx, lay.sy, l.colour, 2, 255, texture);
    } else {
      paint(shape_cov, lay.sx, lay.sy, l.colour, 2, 255, texture);
    }
  } else {
    alpha_of(shape_cov, lay.sx, lay.sy, l.trans);
    paint(shape_cov, lay.sx, lay.sy, l.colour, 0, 0, texture);
  }
  hand_over(&pic, out);
  return 0;
}

}  // namespace

vxShadowLayout shadow_layout(int s, int dir) {
  vxShadowLayout o{};
  if (s <= 0) return o;
  o.west = (dir == SHDWSOUTHWEST || dir == SHDWWEST || dir == SHDWNORTHWEST) ? s : 0;
  o.north = (dir == SHDWNORTH || dir == SHDWNORTHEAST || dir == SHDWNORTHWEST) ? s : 0;
  o.east = (dir == SHDWNORTHEAST || dir == SHDWEAST || dir == SHDWSOUTHEAST) ? s : 0;
  o.south = (dir == SHDWSOUTHEAST || dir == SHDWSOUTH || dir == SHDWSOUTHWEST) ? s : 0;
  o.grow_x = (dir == SHDWNORTH || dir == SHDWSOUTH) ? 0 : s;
  o.grow_y = (dir == SHDWEAST || dir == SHDWWEST) ? 0 : s;
  return o;
}

vxErrorCode check_picture_size(int64_t w, int64_t h) {
  if (w < 1 || h < 1 || w > VX_DRAW_COORD_LIMIT || h > VX_DRAW_COORD_LIMIT || w * h > VX_MAX_PLANE_PIXELS)
    return ERR_WRONG_USAGE;
  return 0;
}

vxErrorCode prepare_draw_output() {
  vxDisplay* d = current_display;
  if (d && output_is_offscreen(d->outputMode) && current_bgpic && !current_bgpic->selModified)
    return prepare_selected_output();
  return 0;
}

bool draw_layers_on() { return current_display && current_display->layersOn; }

vxErrorCode draw_coverage_shape(int x, int y, int cw, int ch, vxBitmap* target, const vxPoint* points, int count,
                                uint32_t colour, int trans, int mask_mode, int filled, vxMask* tmask,
                                vxAlphaChannel* talpha, const vxClipRegion* clip, vxBitmap* fill, const int* line,
                                int thickness, int antialias, const vxDrawStyle* style) {
  vxBitmapLock lock{}, fill_lock{};
  if (target && !bitmap_lock(target, &lock)) return ERR_OUT_OF_MEMORY;
  if (fill && !bitmap_lock(fill, &fill_lock)) return ERR_OUT_OF_MEMORY;
  // The planes' common bounds keep every plot inside all of them.
  int64_t bw = INT32_MAX, bh = INT32_MAX;
  bool any = false;
  auto bound = [&](int w, int h) {
    bw = std::min<int64_t>(bw, w);
    bh = std::min<int64_t>(bh, h);
    any = true;
  };
  if (target) bound(target->width, target->height);
  if (tmask) bound(tmask->width, tmask->height);
  if (talpha) bound(talpha->width, talpha->height);
  if (fill) bound(fill->width, fill->height);
  if (!any) return 0;

  vxDrawContext dc{};
  dc.target = target ? lock.base : nullptr;
  dc.target_pixels_per_row = target ? lock.pixels_per_row : 0;
  dc.bytes_per_pixel = target ? lock.bytes_per_pixel : 0;
  dc.texture = fill ? fill_lock.base : nullptr;
  dc.texture_pixels_per_row = fill ? fill_lock.pixels_per_row : 0;
  dc.mask_target = tmask ? tmask->data : nullptr;
  dc.mask_bytes_per_row = tmask ? tmask->bytes_per_row : 0;
  dc.alpha_target = talpha ? talpha->data : nullptr;
  dc.alpha_bytes_per_row = talpha ? talpha->bytes_per_row : 0;
  dc.line_width = 1;
  dc.format = target ? lock.format : ARGB32;
  dc.colour = colour & 0xFFFFFF;
  dc.colour_value = rgb_to_pixel(colour & 0xFFFFFF, dc.format);
  dc.level = dc.master_level = 255 - (trans < 0 ? 0 : trans > 255 ? 255 : trans);
  dc.red = int((colour >> 16) & 0xFF);
  dc.green = int((colour >> 8) & 0xFF);
  dc.blue = int(colour & 0xFF);
  if (dc.bytes_per_pixel == 2) {
    uint8_t rgb[3];
    uint32_t v = dc.colour_value;
    pixel_read_rgb(&v, dc.format, rgb);
    dc.red = rgb[0], dc.green = rgb[1], dc.blue = rgb[2];
  }
  dc.mask_mode = mask_mode;
  dc.clip_on = 1;
  int64_t cx0 = 0, cy0 = 0, cx1 = bw, cy1 = bh;
  if (clip) {
    cx0 = std::max<int64_t>(cx0, clip->x);
    cy0 = std::max<int64_t>(cy0, clip->y);
    cx1 = std::min<int64_t>(cx1, int64_t(clip->x) + clip->width);
    cy1 = std::min<int64_t>(cy1, int64_t(clip->y) + clip->height);
    // The region's shape is indexed from its own top-left corner.
    if (clip->shape && clip->x >= 0 && clip->y >= 0) {
      dc.clip_mask = clip->shape->data;
      dc.clip_mask_bytes_per_row = clip->shape->bytes_per_row;
      cx0 = clip->x;
      cy0 = clip->y;
    }
  }
  if (cx1 <= cx0 || cy1 <= cy0) return 0;
  dc.clip_x = int(cx0);
  dc.clip_y = int(cy0);
  dc.clip_width = int(cx1 - cx0);
  dc.clip_height = int(cy1 - cy0);

  if (line && thickness <= 1) {
    if (antialias) dc_line_aa(&dc, line[0], line[1], line[2], line[3]);
    else dc_line(&dc, line[0], line[1], line[2], line[3]);
    return 0;
  }
  // Only the part of the canvas that lands inside the clip rectangle is
  // ever needed; the canvas keeps its placement.
  if (cw <= 0 || ch <= 0) return 0;
  Canvas canvas;
  if (!canvas.make(cw, ch)) return ERR_OUT_OF_MEMORY;
  if (line)
    draw_canvas_line(canvas.image, canvas.plane.data, canvas.plane.bytes_per_row, cw, ch, line[0] - x, line[1] - y,
                     line[2] - x, line[3] - y, antialias, thickness);
  else if (filled) coverage_draw_polygon(canvas.image, &points->x, count, 0, 0);
  else coverage_draw_polygon(canvas.image, &points->x, count, antialias, style ? style->outlineThickness : 1);
  // Rows of the canvas composited one run of non-zero coverage at a time.
  const vxAlphaChannel& c = canvas.plane;
  const int64_t row0 = std::max<int64_t>(0, cy0 - y), row1 = std::min<int64_t>(ch, cy1 - y);
  const int64_t col0 = std::max<int64_t>(0, cx0 - x), col1 = std::min<int64_t>(cw, cx1 - x);
  for (int64_t j = row0; j < row1; ++j) {
    const uint8_t* row = c.data + j * c.bytes_per_row;
    int64_t i = col0;
    while (i < col1) {
      while (i < col1 && !row[i]) ++i;
      int64_t start = i;
      while (i < col1 && row[i]) ++i;
      if (i > start)
        dc_composite_coverage(row + start, int(x + start), int(y + j), &dc, int(i - start), 1, c.bytes_per_row,
                              antialias ? 0 : 1);
    }
  }
  return 0;
}

namespace {

// The short line last drawn in a line's picture (see draw_canvas_line).
// Of a horizontal one, each row's parts: its covered columns [first, last)
// and within them [from, to], which holds mid and the columns about it of
// mid's coverage (those the stretch repeats).
struct ShortLineRow {
  int first, from, to, last;
};
constexpr int kShortLineRows = 2 * 255 + 6;
struct ShortLine {
  int thickness = 0, antialias = 0;
  bool across = false, forward = false;
  bool rows_known = false;
  uint8_t pixels[1 << 16];
  ShortLineRow rows[kShortLineRows];
};
ShortLine g_short_line;

// A horizontal or vertical thick line on a canvas, as drawn short and
// stretched: the short line's two caps and a middle of 2 t + 16, far more
// than the caps' reach (about t / 2 + 2 beyond each end). Every canvas
// column (row) from mid on shows the one gap before it; those in between
// show the column (row) mid.
struct StraightLine {
  bool across = false, forward = false;
  bool picture = false;  // laid out exactly as a line's own picture
  int64_t lo = 0, keep = 0, mid = 0, gap = 0;
  int rows = 0, cols = 0;  // the short line's block: every pixel the stretch reads
};

// false when the line is not one that can be drawn short.
bool straight_line_layout(int w, int h, int x1, int y1, int x2, int y2, int antialias, int thickness,
                          StraightLine* out) {
  const bool across = y1 == y2, down = x1 == x2;
  if (across == down || thickness < 2 || thickness > 255) return false;
  const int64_t keep = 2 * int64_t(thickness) + 16;
  const int64_t a1 = across ? x1 : y1, a2 = across ? x2 : y2, lo = std::min(a1, a2), length = std::llabs(a2 - a1);
  const int64_t side = across ? y1 : x1, along = across ? w : h, wide = across ? h : w;
  // The room about the line: none of it cut by the canvas's sides, or
  // exactly the picture of a line (t / 2 before it, t - t / 2 after it, with
  // anti-aliasing 2 and 3 more), where the caps are cut alike.
  const int64_t room[4] = {lo, along - 1 - (lo + length), side, wide - 1 - side};
  const int64_t clear = thickness / 2 + 4, before = thickness / 2 + (antialias ? 2 : 0),
                after = thickness - thickness / 2 + (antialias ? 3 : 0);
  const bool uncut = std::all_of(room, room + 4, [&](int64_t r) { return r >= clear; });
  const bool picture = room[0] == before && room[1] == after && room[2] == before && room[3] == after;
  if (length <= keep || (!uncut && !picture)) return false;
  // In a line's picture the short line's block (the canvas's first
  // keep + t + 1 + 5 columns, or rows) depends on nothing but the thickness,
  // the anti-aliasing and the direction.
  const int64_t block_along = keep + before + after + 1;
  out->across = across;
  out->forward = a1 < a2;
  out->picture = picture;
  out->lo = lo;
  out->keep = keep;
  out->mid = lo + keep / 2;
  out->gap = length - keep;
  out->rows = int(across ? wide : block_along);
  out->cols = int(across ? block_along : wide);
  return true;
}

// The short line drawn over [lo, lo + keep] of its own direction, on the
// canvas or (none) on one of its own just large enough; the last one drawn
// in a line's picture is kept.
void draw_short_line(const StraightLine& s, vxCoverageImage* image, int x1, int y1, int x2, int y2, int antialias,
                     int thickness) {
  const int s1 = int(s.forward ? s.lo : s.lo + s.keep), s2 = int(s.forward ? s.lo + s.keep : s.lo);
  if (s.across) coverage_draw_line(image, s1, y1, s2, y2, antialias, thickness);
  else coverage_draw_line(image, x1, s1, x2, s2, antialias, thickness);
}

bool short_line_kept(const StraightLine& s, int antialias, int thickness) {
  const ShortLine& kept = g_short_line;
  return s.picture && kept.thickness == thickness && kept.antialias == antialias && kept.across == s.across &&
         kept.forward == s.forward;
}

bool short_line_keepable(const StraightLine& s) {
  return s.picture && int64_t(s.rows) * s.cols <= int64_t(sizeof g_short_line.pixels);
}

void keep_short_line(const StraightLine& s, const uint8_t* data, int step, int antialias, int thickness) {
  ShortLine& kept = g_short_line;
  for (int j = 0; j < s.rows; ++j) std::memcpy(kept.pixels + j * s.cols, data + int64_t(j) * step, size_t(s.cols));
  kept.thickness = thickness;
  kept.antialias = antialias;
  kept.across = s.across;
  kept.forward = s.forward;
  kept.rows_known = s.across && s.rows <= kShortLineRows && s.mid < s.cols;
  if (!kept.rows_known) return;
  for (int j = 0; j < s.rows; ++j) {
    const uint8_t* row = kept.pixels + j * s.cols;
    const int mid = int(s.mid);
    ShortLineRow& r = kept.rows[j];
    r.first = 0;
    while (r.first < s.cols && !row[r.first]) ++r.first;
    r.last = s.cols;
    while (r.last > r.first && !row[r.last - 1]) --r.last;
    r.from = mid;
    while (r.from > 0 && row[r.from - 1] == row[mid]) --r.from;
    r.to = mid;
    while (r.to + 1 < s.cols && row[r.to + 1] == row[mid]) ++r.to;
  }
}

// The kept short line of a line's picture, drawn first when the one kept is
// another; none when it cannot be kept or its canvas cannot be made.
const uint8_t* kept_short_line(const StraightLine& s, int x1, int y1, int x2, int y2, int antialias, int thickness) {
  if (!short_line_keepable(s)) return nullptr;
  if (short_line_kept(s, antialias, thickness)) return g_short_line.pixels;
  // Its canvas leaves the short line's far cap as much room as the
  // stretched canvas of any longer line would.
  const int cw = s.across ? s.cols + int(s.keep) : s.cols, ch = s.across ? s.rows : s.rows + int(s.keep);
  vxCoverageImage* image = nullptr;
  uint8_t* data = nullptr;
  int step = 0;
  coverage_image_create(cw, ch, &image, &data, &step);
  if (!image) return nullptr;
  draw_short_line(s, image, x1, y1, x2, y2, antialias, thickness);
  keep_short_line(s, data, step, antialias, thickness);
  coverage_image_release(image);
  return g_short_line.pixels;
}

}  // namespace

void draw_canvas_line(vxCoverageImage* image, uint8_t* data, int step, int w, int h, int x1, int y1, int x2, int y2,
                      int antialias, int thickness) {
  StraightLine s;
  if (!image || !data || !straight_line_layout(w, h, x1, y1, x2, y2, antialias, thickness, &s)) {
    coverage_draw_line(image, x1, y1, x2, y2, antialias, thickness);
    return;
  }
  if (short_line_kept(s, antialias, thickness)) {
    const ShortLine& kept = g_short_line;
    for (int j = 0; j < s.rows; ++j) std::memcpy(data + int64_t(j) * step, kept.pixels + j * s.cols, size_t(s.cols));
  } else {
    draw_short_line(s, image, x1, y1, x2, y2, antialias, thickness);
    if (short_line_keepable(s)) keep_short_line(s, data, step, antialias, thickness);
  }
  // Everything from the middle on moves by the missing length; the middle
  // column (row) fills the gap.
  const int64_t mid = s.mid, gap = s.gap;
  if (s.across) {
    for (int j = 0; j < h; ++j) {
      uint8_t* row = data + int64_t(j) * step;
      std::memmove(row + mid + gap, row + mid, size_t(w - mid - gap));
      std::memset(row + mid + 1, row[mid], size_t(gap));
    }
  } else {
    std::memmove(data + (mid + gap) * step, data + mid * step, size_t(h - mid - gap) * size_t(step));
    for (int64_t j = mid + 1; j < mid + gap; ++j) std::memcpy(data + j * step, data + mid * step, size_t(w));
  }
}

vxErrorCode shape_to_layer(vxVMState* L, int type, int x, int y, int w, int h, const vxTransform* t,
                           const vxLayerOptions* options, vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha,
                           const vxShapeLayerParams* record, int position, int flags) {
  auto fail = [&]() {
    free_plane(bitmap);
    free_plane(mask);
    free_plane(alpha);
    return ERR_OUT_OF_MEMORY;
  };
  auto* r = static_cast<vxShapeLayerParams*>(new_layer_params(type));
  if (!r) return fail();
  std::memcpy(static_cast<void*>(r), static_cast<const void*>(record), sizeof *r);
  r->bitmap = nullptr;
  r->mask = nullptr;
  r->alpha = nullptr;
  r->effectBitmap = nullptr;
  r->effectMask = nullptr;
  r->effectAlpha = nullptr;
  r->clip = nullptr;
  r->vertices = nullptr;
  if (type == POLYGON && record->vertices && record->vertexCount > 0) {
    size_t bytes = size_t(record->vertexCount) * 2 * sizeof(double);
    r->vertices = static_cast<double*>(mem_alloc(bytes, 0));
    if (!r->vertices) {
      mem_free(r);
      return fail();
    }
    std::memcpy(r->vertices, record->vertices, bytes);
  } else {
    r->vertexCount = 0;
  }
  return insert_layer(L, type, nullptr, x, y, w, h, t, options, bitmap, mask, alpha, r, position, flags);
}

vxErrorCode output_shape_picture(vxVMState* L, const vxShapeOutput& o, vxShapeLayerParams* record,
                                 vxOwnedPlanes* picture, int flags) {
  vxDisplay* d = current_display;
  vxBitmap* bitmap = picture->bitmap;
  vxMask* mask = picture->mask;
  vxAlphaChannel* alpha = picture->alpha;
  if (flags & SHAPEF_RERENDER) {
    if (!o.target) return ERR_WRONG_USAGE;
    picture->bitmap = nullptr;
    picture->mask = nullptr;
    picture->alpha = nullptr;
    set_layer_geometry(o.target, o.geometry, o.x, o.y, o.width, o.height, o.margins, bitmap, mask, alpha, flags);
    return 0;
  }
  const bool layers = draw_layers_on();
  if (layers) {
    record->marginX = o.margins[0];
    record->marginY = o.margins[1];
    record->marginWidth = o.margins[2];
    record->marginHeight = o.margins[3];
    picture->bitmap = nullptr;
    picture->mask = nullptr;
    picture->alpha = nullptr;
    int position = (flags & SHAPEF_REBUILD) ? o.position : -1;
    int insert_flags = (flags & (SHAPEF_NOOUTPUT | SHAPEF_REBUILD)) | SHAPEF_DISPLAYSCALE;
    if (vxErrorCode rc = shape_to_layer(L, o.type, o.x, o.y, o.width, o.height, o.transform, o.options, bitmap, mask,
                                        alpha, record, position, insert_flags))
      return rc;
  }
  if ((flags & (SHAPEF_REBUILD | SHAPEF_NOOUTPUT)) || (o.options && o.options->special) || !d || !bitmap) return 0;
  int64_t x = o.x, y = o.y;
  if (o.anchor_shift && o.transform) {
    x -= trunc64(o.box_width * o.transform->anchorX);
    y -= trunc64(o.box_height * o.transform->anchorY);
  }
  if (d->outputMode == OUTPUT_BGPIC) {
    if (current_bgpic)
      if (vxLayer* top = layer_of(list_last(&current_bgpic->layers))) push_layer_rect(&d->dirtyRects, top->display);
    return 0;
  }
  if (layers && d->outputMode == OUTPUT_DISPLAY && d->scaleLayer && d->scaleWidth && d->scaleHeight &&
      (d->scaleX != 1.0 || d->scaleY != 1.0))
    return 0;
  vxBGPic* out = current_bgpic;
  if (!out) return 0;
  vxBitmap* target = d->outputMode == OUTPUT_DISPLAY ? d->pictureBuffer : d->offscreenDest;
  int bound_w = out->scaledWidth, bound_h = out->scaledHeight;
  if (target) {
    bound_w = std::min(bound_w, target->width);
    bound_h = std::min(bound_h, target->height);
  }
  SAFEBLT(bitmap, 0, 0, d->outputMode == OUTPUT_DISPLAY ? nullptr : d->offscreenDest, clamp32(x), clamp32(y), o.width,
          o.height, o.width, o.height, bound_w, bound_h, SAFEBLT_TOPICTURE | SAFEBLT_LAYERREDRAW, mask, alpha,
          out->clipRegion);
  return 0;
}

bool direct_output_target(const vxShapeOutput& o, int flags, int64_t canvas_x, int64_t canvas_y, int cw, int ch,
                          vxDirectOutput* out) {
  vxDisplay* d = current_display;
  vxBGPic* b = current_bgpic;
  if (!d || !b || draw_layers_on() || (flags & (SHAPEF_NOOUTPUT | SHAPEF_REBUILD | SHAPEF_RERENDER))) return false;
  if (o.options && o.options->special) return false;
  if (b->clipRegion && b->clipRegion->shape) return false;
  vxBitmap* target = nullptr;
  if (d->outputMode == OUTPUT_OFFSCREEN && d->offscreenDest && !d->maskTarget && !d->alphaTarget)
    target = d->offscreenDest;
  else if (d->outputMode == OUTPUT_DISPLAY && d->pictureBuffer) target = d->pictureBuffer;
  if (!target) return false;
  int64_t x = o.x + canvas_x, y = o.y + canvas_y;
  if (o.anchor_shift && o.transform) {
    x -= trunc64(o.box_width * o.transform->anchorX);
    y -= trunc64(o.box_height * o.transform->anchorY);
  }
  if (!draw_value_ok(x) || !draw_value_ok(y)) return false;
  int sx = 0, sy = 0, dx = int(x), dy = int(y), w = cw, h = ch;
  int bound_w = std::min(b->scaledWidth, target->width), bound_h = std::min(b->scaledHeight, target->height);
  clip_blit_rect(b->clipRegion, &sx, &sy, &dx, &dy, &w, &h, cw, ch, bound_w, bound_h, b->clipRegion ? 1 : 0);
  if (d->outputMode == OUTPUT_DISPLAY && w > 0 && h > 0 && rect_overlaps_sprites(b, dx, dy, w, h)) return false;
  *out = vxDirectOutput{target, sx, sy, dx, dy, w, h};
  return true;
}

namespace {

// The first and one past the last column of a coverage row that are not 0,
// found 64 bytes at a time from both ends; first == last for a blank row.
void coverage_span(const uint8_t* row, int w, int* out_first, int* out_last) {
  int first = 0, last = w;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto blank64 = [&](const uint8_t* p) {
    __m128i v = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))),
                             _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) == 0xFFFF;
  };
  while (first + 64 <= last && blank64(row + first)) first += 64;
#endif
  while (first + 8 <= last) {
    uint64_t word;
    std::memcpy(&word, row + first, 8);
    if (word) break;
    first += 8;
  }
  while (first < last && !row[first]) ++first;
#if defined(__SSE2__)
  while (last - 64 >= first && blank64(row + last - 64)) last -= 64;
#endif
  while (last - 8 >= first) {
    uint64_t word;
    std::memcpy(&word, row + last - 8, 8);
    if (word) break;
    last -= 8;
  }
  while (last > first && !row[last - 1]) --last;
  *out_first = first;
  *out_last = last;
}

#if defined(__SSE2__)
// Bit k set when coverage byte k of the 16 at p is not 0.
inline unsigned covered16(const uint8_t* p) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_setzero_si128()))) & 0xFFFFu;
}
#endif

// The first pixel from i on that has coverage, or n.
int next_covered(const uint8_t* c, int i, int n) {
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16)
    if (unsigned m = covered16(c + i)) return i + __builtin_ctz(m);
#endif
  while (i < n && !c[i]) ++i;
  return i;
}

// n pixels of paint: the colour, or the texture's colour bits.
void store_run(uint32_t* dst, uint32_t value, const uint32_t* texture, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i colour_mask = _mm_set1_epi32(0x00FFFFFF), solid = _mm_set1_epi32(int(value));
  if (texture) {
    for (; i + 4 <= n; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                       _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texture + i)), colour_mask));
  } else {
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), solid);
  }
#endif
  for (; i < n; ++i) dst[i] = texture ? texture[i] & 0xFFFFFF : value;
}

// dst := coverage ? paint : dst over n pixels, for a coverage of only 0
// and 255 (as the picture's mask): 16 pixels at a time, blank blocks passed
// over, full ones stored, mixed ones selected without branches.
void select_row(uint32_t* dst, const uint8_t* coverage, uint32_t value, const uint32_t* texture, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), colour_mask = _mm_set1_epi32(0x00FFFFFF);
  const __m128i solid = _mm_set1_epi32(int(value));
  for (; i + 16 <= n; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage + i));
    const int set = _mm_movemask_epi8(_mm_cmpeq_epi8(c, zero));
    if (set == 0xFFFF) continue;  // all blank
    const __m128i on = _mm_xor_si128(_mm_cmpeq_epi8(c, zero), _mm_set1_epi8(char(0xFF)));
    const __m128i lo = _mm_unpacklo_epi8(on, on), hi = _mm_unpackhi_epi8(on, on);
    const __m128i m[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo), _mm_unpacklo_epi16(hi, hi),
                          _mm_unpackhi_epi16(hi, hi)};
    for (int k = 0; k < 4; ++k) {
      auto* d = reinterpret_cast<__m128i*>(dst + i + 4 * k);
      __m128i paint =
          texture ? _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texture + i + 4 * k)), colour_mask)
                  : solid;
      if (set == 0) {
        _mm_storeu_si128(d, paint);  // all covered
        continue;
      }
      __m128i old = _mm_loadu_si128(d);
      _mm_storeu_si128(d, _mm_or_si128(_mm_and_si128(m[k], paint), _mm_andnot_si128(m[k], old)));
    }
  }
#endif
  for (; i < n; ++i)
    if (coverage[i]) dst[i] = texture ? texture[i] & 0xFFFFFF : value;
}

// Four pixels painted through their coverage a4 (one byte each) as the
// blend kernels paint them: 0 keeps, 255 stores, else each channel
// (d (256 - v) + s v) >> 8 with the top byte 0.
#if defined(__SSE2__)
inline void paint4(uint32_t* dst, __m128i paint, uint32_t a4) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  __m128i a = _mm_cvtsi32_si128(int(a4));
  a = _mm_unpacklo_epi8(a, a);
  a = _mm_unpacklo_epi16(a, a);  // each pixel's coverage in its four bytes
  const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
  const __m128i c256 = _mm_set1_epi16(256);
  const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(c256, alo)),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(paint, zero), alo));
  const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(c256, ahi)),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(paint, zero), ahi));
  __m128i r = _mm_and_si128(_mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)), _mm_set1_epi32(0x00FFFFFF));
  const __m128i is0 = _mm_cmpeq_epi8(a, zero), is255 = _mm_cmpeq_epi8(a, _mm_set1_epi8(char(0xFF)));
  r = _mm_or_si128(_mm_andnot_si128(_mm_or_si128(is0, is255), r),
                   _mm_or_si128(_mm_and_si128(is0, d), _mm_and_si128(is255, paint)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), r);
}
#endif

// One ARGB32 row painted through its coverage as the blend kernels paint
// it (0 keeps, 255 stores, else each channel (d (256 - v) + s v) >> 8 with
// the top byte 0): blank stretches are passed over and covered ones stored
// whole, 16 pixels at a time; only pixels of partial coverage are read.
void paint_row(uint32_t* dst, const uint8_t* coverage, uint32_t value, const uint32_t* texture, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i colour_mask = _mm_set1_epi32(0x00FFFFFF), solid = _mm_set1_epi32(int(value));
  const __m128i zero = _mm_setzero_si128(), ff = _mm_set1_epi8(char(0xFF));
  auto paint_at = [&](int k) {
    return texture ? _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texture + k)), colour_mask) : solid;
  };
  while (i + 16 <= n) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(c, zero)) == 0xFFFF) {
      i = next_covered(coverage, i + 16, n);
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(c, ff)) == 0xFFFF) {
      int end = i + 16;
      while (end + 16 <= n && _mm_movemask_epi8(_mm_cmpeq_epi8(
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage + end)), ff)) == 0xFFFF)
        end += 16;
      store_run(dst + i, value, texture ? texture + i : nullptr, end - i);
      i = end;
      continue;
    }
    for (int k = i; k < i + 16; k += 4) {
      uint32_t a4;
      std::memcpy(&a4, coverage + k, 4);
      if (a4 == 0) continue;
      if (a4 == 0xFFFFFFFFu) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), paint_at(k));
      else paint4(dst + k, paint_at(k), a4);
    }
    i += 16;
  }
#endif
  for (; i < n; ++i) {
    const uint32_t v = coverage[i];
    if (!v) continue;
    const uint32_t s = texture ? texture[i] & 0xFFFFFF : value;
    if (v == 255) {
      dst[i] = s;
      continue;
    }
    const uint32_t d = dst[i];
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      uint32_t dc = (d >> shift) & 0xFF, sc = (s >> shift) & 0xFF;
      out |= (((dc * (256 - v) + sc * v) >> 8) & 0xFF) << shift;
    }
    dst[i] = out;
  }
}

#if defined(VX_DRAW_AVX512)
// The same two rows 64 coverage bytes to a test and 16 pixels to a store:
// blank stretches cost one test, the covered pixels of each block are
// stored through a mask (nothing is read from the target but the pixels of
// partial coverage that are blended), and no row needs its span found
// first.
#define VX_AVX512_ROW __attribute__((target("avx512f,avx512bw,avx512vl")))

VX_AVX512_ROW inline __m512i paint16(const uint32_t* texture, __mmask16 on, __m512i solid) {
  return texture ? _mm512_and_si512(_mm512_maskz_loadu_epi32(on, texture), _mm512_set1_epi32(0x00FFFFFF)) : solid;
}

VX_AVX512_ROW void select_row_avx512(uint32_t* dst, const uint8_t* coverage, uint32_t value, const uint32_t* texture,
                                     int n) {
  const __m512i solid = _mm512_set1_epi32(int(value));
  for (int i = 0; i < n; i += 64) {
    const int left = n - i;
    const __mmask64 lanes = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
    const __m512i c = _mm512_maskz_loadu_epi8(lanes, coverage + i);
    const __mmask64 on = _mm512_test_epi8_mask(c, c);
    if (!on) continue;
    for (int q = 0; q < 64; q += 16) {
      const __mmask16 k = __mmask16(on >> q);
      if (!k) continue;
      _mm512_mask_storeu_epi32(dst + i + q, k, paint16(texture ? texture + i + q : nullptr, k, solid));
    }
  }
}

// Sixteen pixels of coverage c (bytes) painted: 0 keeps, 255 stores, else
// each channel (d (256 - v) + s v) >> 8 with the top byte 0.
VX_AVX512_ROW inline void paint16_through(uint32_t* dst, __m128i c, __mmask16 on, __m512i paint) {
  const __mmask16 part = on & ~_mm_cmpeq_epi8_mask(c, _mm_set1_epi8(char(0xFF)));
  if (part) {
    const __m512i zero = _mm512_setzero_si512(), c256 = _mm512_set1_epi16(256);
    const __m512i d = _mm512_maskz_loadu_epi32(part, dst);
    // v in each byte of its pixel.
    const __m512i a = _mm512_mullo_epi32(_mm512_maskz_cvtepu8_epi32(0xFFFF, c), _mm512_set1_epi32(0x01010101));
    const __m512i alo = _mm512_unpacklo_epi8(a, zero), ahi = _mm512_unpackhi_epi8(a, zero);
    const __m512i lo = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(d, zero), _mm512_sub_epi16(c256, alo)),
                                        _mm512_mullo_epi16(_mm512_unpacklo_epi8(paint, zero), alo));
    const __m512i hi = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(d, zero), _mm512_sub_epi16(c256, ahi)),
                                        _mm512_mullo_epi16(_mm512_unpackhi_epi8(paint, zero), ahi));
    const __m512i blended = _mm512_and_si512(_mm512_packus_epi16(_mm512_srli_epi16(lo, 8), _mm512_srli_epi16(hi, 8)),
                                             _mm512_set1_epi32(0x00FFFFFF));
    paint = _mm512_mask_mov_epi32(paint, part, blended);
  }
  _mm512_mask_storeu_epi32(dst, on, paint);
}

VX_AVX512_ROW void paint_row_avx512(uint32_t* dst, const uint8_t* coverage, uint32_t value, const uint32_t* texture,
                                    int n) {
  const __m512i solid = _mm512_set1_epi32(int(value));
  for (int i = 0; i < n; i += 64) {
    const int left = n - i;
    const __mmask64 lanes = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
    const __m512i c = _mm512_maskz_loadu_epi8(lanes, coverage + i);
    const __mmask64 on = _mm512_test_epi8_mask(c, c);
    if (!on) continue;
    // (The zero-masked forms: the plain ones trip a false uninitialised
    // warning in the compiler's own headers.)
    const __m128i quarter[4] = {_mm512_maskz_extracti32x4_epi32(0xF, c, 0), _mm512_maskz_extracti32x4_epi32(0xF, c, 1),
                                _mm512_maskz_extracti32x4_epi32(0xF, c, 2), _mm512_maskz_extracti32x4_epi32(0xF, c, 3)};
    for (int q = 0; q < 4; ++q) {
      const __mmask16 k = __mmask16(on >> (16 * q));
      if (!k) continue;
      const int at = i + 16 * q;
      paint16_through(dst + at, quarter[q], k, paint16(texture ? texture + at : nullptr, k, solid));
    }
  }
}

bool rows_avx512() {
  static const bool yes =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return yes;
}
#endif

#if defined(VX_DRAW_AVX512)
VX_AVX512_ROW void store_run_avx512(uint32_t* dst, uint32_t value, int n) {
  const __m512i solid = _mm512_set1_epi32(int(value));
  int i = 0;
  for (; i + 16 <= n; i += 16) _mm512_storeu_si512(dst + i, solid);
  if (i < n) _mm512_mask_storeu_epi32(dst + i, __mmask16((1u << (n - i)) - 1), solid);
}

VX_AVX512_ROW void blend_run_avx512(uint32_t* dst, int v, uint32_t value, int n) {
  const __m512i zero = _mm512_setzero_si512(), inv = _mm512_set1_epi16(short(256 - v));
  const __m512i sv =
      _mm512_mullo_epi16(_mm512_unpacklo_epi8(_mm512_set1_epi32(int(value)), zero), _mm512_set1_epi16(short(v)));
  const __m512i colour_mask = _mm512_set1_epi32(0x00FFFFFF);
  for (int i = 0; i < n; i += 16) {
    const __mmask16 k = n - i >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (n - i)) - 1);
    const __m512i d = _mm512_maskz_loadu_epi32(k, dst + i);
    const __m512i lo = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(d, zero), inv), sv);
    const __m512i hi = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(d, zero), inv), sv);
    const __m512i r =
        _mm512_and_si512(_mm512_packus_epi16(_mm512_srli_epi16(lo, 8), _mm512_srli_epi16(hi, 8)), colour_mask);
    _mm512_mask_storeu_epi32(dst + i, k, r);
  }
}
#endif

// n pixels painted through one coverage value v as paint_row paints them:
// 0 keeps, 255 stores, else each channel (d (256 - v) + s v) >> 8 with the
// top byte 0.
void paint_constant(uint32_t* dst, int v, uint32_t value, int n) {
  if (v == 0 || n <= 0) return;
#if defined(VX_DRAW_AVX512)
  if (rows_avx512()) {
    if (v == 255) store_run_avx512(dst, value, n);
    else blend_run_avx512(dst, v, value, n);
    return;
  }
#endif
  if (v == 255) {
    store_run(dst, value, nullptr, n);
    return;
  }
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), inv = _mm_set1_epi16(short(256 - v));
  const __m128i sv = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_set1_epi32(int(value)), zero), _mm_set1_epi16(short(v)));
  const __m128i colour_mask = _mm_set1_epi32(0x00FFFFFF);
  for (; i + 4 <= n; i += 4) {
    auto* p = reinterpret_cast<__m128i*>(dst + i);
    const __m128i d = _mm_loadu_si128(p);
    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), inv), sv);
    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), inv), sv);
    _mm_storeu_si128(p, _mm_and_si128(_mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)), colour_mask));
  }
#endif
  for (; i < n; ++i) {
    const uint32_t d = dst[i];
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      uint32_t dc = (d >> shift) & 0xFF, sc = (value >> shift) & 0xFF;
      out |= (((dc * (256 - uint32_t(v)) + sc * uint32_t(v)) >> 8) & 0xFF) << shift;
    }
    dst[i] = out;
  }
}

// n pixels of an ARGB32 row painted through their coverage, as
// composite_direct paints them.
void paint_coverage(uint32_t* dst, const uint8_t* coverage, uint32_t value, int n, int binary) {
  if (n <= 0) return;
  if (n < 16) {
    // A line's cap: a few pixels, not worth the vector set-up.
    for (int i = 0; i < n; ++i) {
      const uint32_t v = coverage[i];
      if (!v) continue;
      if (v == 255 || binary) {
        dst[i] = value;
        continue;
      }
      const uint32_t d = dst[i];
      uint32_t out = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t dc = (d >> shift) & 0xFF, sc = (value >> shift) & 0xFF;
        out |= (((dc * (256 - v) + sc * v) >> 8) & 0xFF) << shift;
      }
      dst[i] = out;
    }
    return;
  }
#if defined(VX_DRAW_AVX512)
  if (rows_avx512()) {
    if (binary) select_row_avx512(dst, coverage, value, nullptr, n);
    else paint_row_avx512(dst, coverage, value, nullptr, n);
    return;
  }
#endif
  if (binary) select_row(dst, coverage, value, nullptr, n);
  else paint_row(dst, coverage, value, nullptr, n);
}

// The targets a direct drawing paints: the output, and on a display that
// is scaled automatically its back buffer too; 0 when either is not of
// 32-bit pixels.
bool direct_targets(const vxDirectOutput& t, vxBitmap* targets[2], bool* display) {
  vxDisplay* d = current_display;
  *display = d && t.target == d->pictureBuffer;
  targets[0] = t.target;
  targets[1] = *display && display_is_autoscaled(d) ? d->backBuffer : nullptr;
  for (int k = 0; k < 2; ++k)
    if (targets[k] && !(targets[k]->bytes_per_pixel == 4 && targets[k]->format == ARGB32)) return false;
  return true;
}

void refresh_direct(const vxDirectOutput& t, vxBitmap* const targets[2]) {
  refresh_display_area(targets[1] ? targets[1] : t.target, t.dx, t.dy, current_display, t.dx, t.dy, t.w, t.h, 1);
}

uint32_t* direct_row(vxBitmap* target, const vxDirectOutput& t, int j) {
  return static_cast<uint32_t*>(target->pixels) + int64_t(t.dy + j) * (target->bytes_per_row / 4) + t.dx;
}

}  // namespace

void composite_direct(const vxDirectOutput& t, const vxAlphaChannel& c, uint32_t colour, vxBitmap* texture,
                      int binary) {
  if (t.w < 1 || t.h < 1) return;
  vxDisplay* d = current_display;
  const bool display = d && t.target == d->pictureBuffer;
  vxBitmap* targets[2] = {t.target, display && display_is_autoscaled(d) ? d->backBuffer : nullptr};
  vxAlphaChannel plane = c;
  const uint32_t value = colour & 0xFFFFFF;
  const bool own_texture = !texture || (texture->bytes_per_pixel == 4 && texture->format == ARGB32);
#if defined(VX_DRAW_AVX512)
  const bool wide = rows_avx512();
#endif
  for (vxBitmap* target : targets) {
    if (!target) continue;
    const bool own_rows = own_texture && target->bytes_per_pixel == 4 && target->format == ARGB32;
    for (int j = 0; j < t.h; ++j) {
      const uint8_t* row = c.data + int64_t(t.sy + j) * c.bytes_per_row + t.sx;
      auto* dst = own_rows
                      ? static_cast<uint32_t*>(target->pixels) + int64_t(t.dy + j) * (target->bytes_per_row / 4) + t.dx
                      : nullptr;
      const uint32_t* tex = texture && own_rows ? static_cast<const uint32_t*>(texture->pixels) +
                                                      int64_t(t.sy + j) * (texture->bytes_per_row / 4) + t.sx
                                                : nullptr;
#if defined(VX_DRAW_AVX512)
      if (own_rows && wide) {
        if (binary) select_row_avx512(dst, row, value, tex, t.w);
        else paint_row_avx512(dst, row, value, tex, t.w);
        continue;
      }
#endif
      int first = 0, last = 0;
      coverage_span(row, t.w, &first, &last);
      if (first >= last) continue;
      const int n = last - first;
      if (own_rows) {
        if (binary) select_row(dst + first, row + first, value, tex ? tex + first : nullptr, n);
        else paint_row(dst + first, row + first, value, tex ? tex + first : nullptr, n);
      } else {
        BLTALPHACHANNEL(&plane, t.sx + first, t.sy + j, target, t.dx + first, t.dy + j, n, 1, int(colour), 1, nullptr,
                        0, nullptr, 0, texture);
      }
    }
  }
  if (display) refresh_display_area(targets[1] ? targets[1] : t.target, t.dx, t.dy, d, t.dx, t.dy, t.w, t.h, 1);
}

bool composite_direct_line(const vxDirectOutput& t, int w, int h, int x1, int y1, int x2, int y2, int antialias,
                           int thickness, uint32_t colour) {
  StraightLine s;
  if (!straight_line_layout(w, h, x1, y1, x2, y2, antialias, thickness, &s) || !s.picture) return false;
  vxBitmap* targets[2];
  bool display = false;
  if (!direct_targets(t, targets, &display)) return false;
  if (t.w < 1 || t.h < 1) return true;
  const uint8_t* block = kept_short_line(s, x1, y1, x2, y2, antialias, thickness);
  if (!block || (s.across && !g_short_line.rows_known)) return false;
  const uint32_t value = colour & 0xFFFFFF;
  const int binary = !antialias;
  const int64_t mid = s.mid, gap = s.gap, c0 = t.sx, c1 = int64_t(t.sx) + t.w;
  for (vxBitmap* target : targets) {
    if (!target) continue;
    for (int j = 0; j < t.h; ++j) {
      uint32_t* dst = direct_row(target, t, j);  // canvas column c0 on
      const int64_t r = int64_t(t.sy) + j;
      if (!s.across) {
        const int64_t k = r <= mid ? r : r <= mid + gap ? mid : r - gap;
        paint_coverage(dst, block + k * s.cols + c0, value, t.w, binary);
        continue;
      }
      // The row's first cap, its middle of one coverage value, its last cap
      // (in canvas columns: the block's, those after its middle moved by
      // the gap), each cut to the columns drawn.
      const uint8_t* src = block + r * s.cols;
      const ShortLineRow& k = g_short_line.rows[r];
      auto part = [&](int64_t from, int64_t to, int64_t shift) {
        const int64_t a = std::max(c0, from), b = std::min(c1, to);
        if (b > a) paint_coverage(dst + (a - c0), src + a - shift, value, int(b - a), binary);
      };
      part(k.first, k.from, 0);
      const int64_t a = std::max<int64_t>(c0, k.from), b = std::min(c1, k.to + gap + 1);
      if (b > a) paint_constant(dst + (a - c0), src[mid], value, int(b - a));
      part(k.to + gap + 1, k.last + gap, gap);
    }
  }
  if (display) refresh_direct(t, targets);
  return true;
}

vxErrorCode render_shape(vxVMState* L, vxShape* s, int flags) {
  if (!s || !s->style) return ERR_WRONG_USAGE;
  if (!draw_double_points(0) || !draw_int_points(0)) return ERR_OUT_OF_MEMORY;
  if (!draw_value_ok(s->width) || !draw_value_ok(s->height) || s->width < 1 || s->height < 1) return ERR_WRONG_USAGE;
  if (flags & SHAPEF_REBUILD) update_transform(&s->transform, s->width, s->height);
  if (vxErrorCode rc = prepare_draw_output()) return rc;
  vxTransform& t = s->transform;
  const int x = resolve_x_position(s->x, s->width, 0, t.anchorX);
  const int y = resolve_y_position(s->y, s->height, 0, t.anchorY);

  vxShapeLayerParams record;
  std::memset(static_cast<void*>(&record), 0, sizeof record);
  record.style = *s->style;
  record.requestedX = x;
  record.requestedY = y;
  record.untransformedWidth = s->width;
  record.untransformedHeight = s->height;
  record.colour = int(s->colour);
  record.roundLevel = s->roundLevel;
  record.radiusA = s->radiusX;
  record.radiusB = s->radiusY;
  record.startAngle = s->startAngle;
  record.endAngle = s->endAngle;
  record.clockwise = s->clockwise;
  record.vertices = const_cast<double*>(s->points);
  record.vertexCount = s->type == POLYGON ? s->pointCount : 0;

  vxShapeOutput out{};
  out.type = s->type;
  out.box_width = s->width;
  out.box_height = s->height;
  out.anchor_shift = 1;
  out.transform = &t;
  out.options = &s->options;
  out.target = s->targetLayer;
  out.geometry = s->targetGeometry;
  out.position = s->insertPosition;
  const bool identity = transform_is_identity(&t);

  if (draw_layers_on() && !identity && !(flags & SHAPEF_RERENDER)) {
    // The layer engine renders the shape under its transform itself.
    out.x = x;
    out.y = y;
    out.width = s->width;
    out.height = s->height;
    vxOwnedPlanes none;
    return output_shape_picture(L, out, &record, &none, flags);
  }

  // The private style: shadows and thick outlines follow the matrix's
  // horizontal scale (the edge keeps its size).
  vxDrawStyle style = record.style;
  double m0 = std::fabs(t.m11);
  style.shadowSize = round_int(style.shadowSize * m0);
  style.outlineThickness = round_int(style.outlineThickness * m0);
  clamp_draw_style(&style);
  const Looks l = looks_of(style, s->colour);
  const double m[4] = {t.m11, t.m12, t.m21, t.m22};
  const bool transformed_after = s->type == POLYGON || (s->type == BOX && s->roundLevel == 0);
  const int skip = s->type == ARC ? 2 : 0;  // an arc's two corner points of its whole ellipse

  // The shape's outline about its own anchor.
  vxDPoint* dbl = draw_double_points(0);
  vxPoint* shape = draw_int_points(1);
  int n = build_shape_outline(s, s->width, s->height, dbl, VX_DRAW_POINTS);
  if (n <= skip) return ERR_WRONG_USAGE;
  round_points(dbl, n, shape);
  if (!identity && transformed_after)
    transform_points(m, t.anchorX, t.anchorY, s->width, s->height, shape, n, 0, nullptr, nullptr, nullptr, nullptr);
  const Box sb = box_of(shape, n);

  // The edge outline, placed as if both had turned about one point.
  vxPoint* edge = draw_int_points(0);
  int ne = 0;
  int64_t ext_x = 0, ext_y = 0;
  Box eb;
  if (l.edge) {
    int64_t ew = 0, eh = 0;
    if (s->type == POLYGON) {
      vxPoint* plain = draw_int_points(2);
      round_points(dbl, n, plain);
      Box untransformed = box_of(plain, n);
      int64_t mx = 0, my = 0;
      ne = polygon_edge_outline(s->points, s->pointCount, l.edge, untransformed, edge, &mx, &my);
      ext_x = -mx;
      ext_y = -my;
      Box e0 = box_of(edge, ne);
      ew = e0.width();
      eh = e0.height();
    } else {
      int64_t gw = int64_t(s->width) + 2 * l.edge, gh = int64_t(s->height) + 2 * l.edge;
      if (!draw_value_ok(gw) || !draw_value_ok(gh)) return ERR_WRONG_USAGE;
      ne = build_shape_outline(s, int(gw), int(gh), dbl, VX_DRAW_POINTS);
      if (ne <= skip) return ERR_WRONG_USAGE;
      round_points(dbl, ne, edge);
      ext_x = ext_y = l.edge;
      ew = gw;
      eh = gh;
    }
    if (!identity) {
      if (transformed_after)
        transform_points(m, t.anchorX, t.anchorY, clamp32(ew), clamp32(eh), edge, ne, 0, nullptr, nullptr, nullptr,
                         nullptr);
      int64_t ax = trunc64(t.anchorX * s->width) + ext_x, ay = trunc64(t.anchorY * s->height) + ext_y;
      int64_t gx = trunc64(t.anchorX * double(ew)), gy = trunc64(t.anchorY * double(eh));
      double dx = double(ax - gx), dy = double(ay - gy);
      shift_points(edge, ne, (ax - gx) - trunc64(m[0] * dx + m[2] * dy), (ay - gy) - trunc64(m[1] * dx + m[3] * dy));
    }
    eb = box_of(edge, ne);
  }

  // The union of both outlines, the shape in the edge's frame.
  Box u;
  u.add(sb.x0 + ext_x, sb.y0 + ext_y);
  u.add(sb.x1 + ext_x, sb.y1 + ext_y);
  if (l.edge) {
    u.add(eb.x0, eb.y0);
    u.add(eb.x1, eb.y1);
  }
  const vxShadowLayout sh = shadow_layout(l.shadow, l.direction);
  Layout lay;
  int64_t so_x = sb.x0 + ext_x - u.x0, so_y = sb.y0 + ext_y - u.y0;
  int64_t eo_x = l.edge ? eb.x0 - u.x0 : so_x, eo_y = l.edge ? eb.y0 - u.y0 : so_y;
  int64_t pw = u.width() + sh.grow_x, ph = u.height() + sh.grow_y;
  int64_t px = int64_t(x) + sb.x0 - (sh.west + so_x), py = int64_t(y) + sb.y0 - (sh.north + so_y);
  lay.margins[0] = clamp32(sh.west + so_x);
  lay.margins[1] = clamp32(sh.north + so_y);
  lay.margins[2] = clamp32(pw - lay.margins[0] - sb.width());
  lay.margins[3] = clamp32(ph - lay.margins[1] - sb.height());
  const int grow = (l.fill == FILLNONE && l.thickness > 1) ? l.thickness : 0;
  if (l.antialias) {
    pw += 5, ph += 5;
    px -= 2, py -= 2;
  }
  if (grow) {
    pw += grow, ph += grow;
    px -= grow / 2, py -= grow / 2;
  }
  if (vxErrorCode rc = check_picture_size(pw, ph)) return rc;
  if (!draw_value_ok(px) || !draw_value_ok(py)) return ERR_WRONG_USAGE;
  lay.pw = int(pw);
  lay.ph = int(ph);
  lay.px = px;
  lay.py = py;
  lay.sx = int(sh.west + so_x);
  lay.sy = int(sh.north + so_y);
  lay.sw = int(sb.width());
  lay.sh = int(sb.height());
  lay.ex = int(sh.west + eo_x);
  lay.ey = int(sh.north + eo_y);
  lay.ew = l.edge ? int(eb.width()) : lay.sw;
  lay.eh = l.edge ? int(eb.height()) : lay.sh;
  lay.hx = int(sh.east + eo_x);
  lay.hy = int(sh.south + eo_y);
  // The outlines from their own corners, an arc's corner points dropped.
  shift_points(shape, n, -sb.x0, -sb.y0);
  lay.shape = shape + skip;
  lay.shape_count = n - skip;
  if (l.edge) {
    shift_points(edge, ne, -eb.x0, -eb.y0);
    lay.edge = edge + skip;
    lay.edge_count = ne - skip;
  }

  out.x = int(px);
  out.y = int(py);
  out.width = lay.pw;
  out.height = lay.ph;
  std::memcpy(out.margins, lay.margins, sizeof out.margins);
  // A plain opaque shape goes straight onto the output when its picture
  // could only be blitted there: the same pixels, one pass.
  if (!l.edge && !l.shadow && !l.trans) {
    const bool filled = l.fill != FILLNONE;
    const int in = (filled ? 0 : grow / 2) + (l.antialias ? 2 : 0);
    const int cw = lay.sw + (filled ? 0 : grow) + (l.antialias ? 5 : 0);
    const int ch = lay.sh + (filled ? 0 : grow) + (l.antialias ? 5 : 0);
    vxDirectOutput direct;
    if (direct_output_target(out, flags, lay.sx, lay.sy, cw, ch, &direct)) {
      vxOwnedPlanes fill;
      if (l.fill == FILLGRADIENT || l.fill == FILLTEXTURE) {
        fill.bitmap = bitmap_new(cw, ch);
        if (!fill.bitmap) return ERR_OUT_OF_MEMORY;
        bitmap_fill_rect(fill.bitmap, 0, 0, cw, ch, 0);
        int fw = l.antialias ? cw : lay.sw, fh = l.antialias ? ch : lay.sh;
        if (vxErrorCode rc = paint_fill_source(fill.bitmap, 0, 0, fw, fh, style, s->transform)) return rc;
      }
      const vxPoint* p = moved_points(lay.shape, lay.shape_count, in, in);
      Canvas canvas;
      if (!canvas.make(cw, ch)) return ERR_OUT_OF_MEMORY;
      coverage_draw_polygon(canvas.image, &p->x, lay.shape_count, l.antialias, filled ? 0 : l.thickness);
      composite_direct(direct, canvas.plane, l.colour, fill.bitmap, !l.antialias);
      return 0;
    }
  }
  vxOwnedPlanes picture;
  if (vxErrorCode rc = render_shape_picture(*s, style, l, lay, &picture)) return rc;
  return output_shape_picture(L, out, &record, &picture, flags);
}
