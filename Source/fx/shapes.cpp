// Clock wipe, star and sun. Each frame fills the newest polygon into a 1-bit
// work mask that keeps every bit once set, combines it with the new
// picture's own coverage and draws the new picture through it. Every polygon
// is cut to the rectangle before it is filled: the hand's tip and the shapes
// run far outside small pictures.
#include "fx/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "display/layer.h"
#include "display/output.h"
#include "display/position.h"
#include "fx/direct.h"
#include "gfx/bitmap.h"
#include "gfx/mask_ops.h"
#include "objects/bgpic.h"
#include "objects/plane_set.h"

namespace {

int clamp32(int64_t v) { return int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); }

struct Shape {
  vxBitmap* work;
  vxMask* mask;
  // Direct mode: the pixels of the rectangle that show the new picture, so
  // that a frame draws only what its polygon added.
  vxMask* shown;
  vxAlphaChannel* alpha;
  vxPoint* points;  // two buffers of kPoints each (sun), or of 64 (others)
  int capacity;
  int step;
  // clock wipe
  int64_t tip_x, tip_y, prev_x, prev_y;
  int side, turned;
  // star and sun
  int64_t z;
};

// The sun's full ellipse has 361 points; each clipping step may double them.
constexpr int kSunPoints = 361 * 16 + 16;
constexpr int kPolygonPoints = 64;

vxLayerParams* scratch(vxEffectRequest* r) { return r->layer ? r->layer->display : nullptr; }

vxErrorCode setup(vxEffectRequest* r, int step, int points) {
  auto* s = static_cast<Shape*>(fx_private(r, sizeof(Shape)));
  if (!s) return ERR_OUT_OF_MEMORY;
  const int W = r->width, H = r->height;
  s->step = step;
  r->speed = step;
  s->capacity = points;
  s->points = static_cast<vxPoint*>(mem_alloc(sizeof(vxPoint) * size_t(points) * 2, 1));
  if (!s->points) return ERR_OUT_OF_MEMORY;
  if (!(s->work = bitmap_new(W, H))) return ERR_OUT_OF_MEMORY;
  if (!(s->mask = mask_new(nullptr, W, H, 1))) return ERR_OUT_OF_MEMORY;
  if (!r->layer_mode && !r->new_alpha && !(s->shown = mask_new(nullptr, W, H, 1))) return ERR_OUT_OF_MEMORY;
  if (r->new_alpha && !(r->reverse && r->layer_mode) && !(s->alpha = alpha_new(W, H, 1))) return ERR_OUT_OF_MEMORY;
  return 0;
}

void free_shape(vxEffectRequest* r, int) {
  auto* s = static_cast<Shape*>(r->private_data);
  if (!s) return;
  free_plane(s->work);
  free_plane(s->mask);
  free_plane(s->shown);
  free_plane(s->alpha);
  mem_free(s->points);
  s->work = nullptr;
  s->mask = nullptr;
  s->shown = nullptr;
  s->alpha = nullptr;
  s->points = nullptr;
}

// The polygon cut to the rectangle, edge by edge (left, top, right,
// bottom); the result lies in the first buffer. Its point count.
int clip_to_rect(Shape* s, int count, int W, int H) {
  vxPoint* a = s->points;
  vxPoint* b = s->points + s->capacity;
  const int edges[4][2] = {{0, 0}, {1, 0}, {2, W - 1}, {3, H - 1}};
  for (const auto& e : edges) {
    if (count < 1 || count * 2 > s->capacity) return 0;
    count = clip_polygon_edge(count, a, b, e[1], e[0]);
    std::memcpy(a, b, sizeof(vxPoint) * size_t(count));
  }
  return count;
}

// The whole new picture at the rectangle (layer mode: into the scratch
// images, erasing for a reversed run).
void put_whole(vxEffectRequest* r, bool hold) {
  if (!r->layer_mode) {
    fx_put_new(r, 0, 0, r->width, r->height, 0, 0);
    return;
  }
  vxLayerParams* rec = scratch(r);
  if (!rec || !rec->effectBitmap) return;
  int flags = (r->reverse ? FXBLIT_ERASE : 0) | (hold || r->replay ? FXBLIT_HOLD : 0);
  fx_blit(r->new_image, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, 0, 0, r->width, r->height, r->width,
          r->height, rec->effectBitmap->width, rec->effectBitmap->height, r->new_mask, r->new_alpha, r, flags);
}

// The layer as a seek starts it: nothing shown for a show, the whole picture
// for a hide or a removal.
void restart_layer(vxEffectRequest* r) {
  vxLayerParams* rec = scratch(r);
  if (!r->layer_mode || !rec || !rec->effectBitmap || r->resync) return;
  const int W = r->width, H = r->height;
  if (r->reverse)
    fx_blit(r->new_image, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, 0, 0, W, H, W, H,
            rec->effectBitmap->width, rec->effectBitmap->height, r->new_mask, r->new_alpha, r, FXBLIT_HOLD);
  else
    fx_blit(nullptr, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, 0, 0, W, H, W, H,
            rec->effectBitmap->width, rec->effectBitmap->height, nullptr, nullptr, r, FXBLIT_ERASE | FXBLIT_HOLD);
}

void clear_work(Shape* s) {
  if (s->mask) mask_fill_rect(s->mask, 0, 0, s->mask->width, s->mask->height, MASKINVISIBLE);
  if (s->alpha) alpha_fill_rect(s->alpha, 0, 0, s->alpha->width, s->alpha->height, 0);
}

// Bits x0 .. x1 - 1 of one mask row.
uint8_t edge_bits(int byte, int x0, int x1) {
  uint8_t m = 0xFF;
  if (byte == x0 >> 3) m &= uint8_t(0xFF >> (x0 & 7));
  if (byte == (x1 - 1) >> 3) m &= uint8_t(0xFF << (7 - ((x1 - 1) & 7)));
  return m;
}

// The piece went out whole through the work mask: what it shows of the new
// picture is the work mask there.
void note_shown(Shape* s, int px, int py, int pw, int ph) {
  if (!s->shown) return;
  const int x0 = std::max(px, 0), y0 = std::max(py, 0);
  const int x1 = int(std::min<int64_t>(int64_t(px) + pw, s->mask->width));
  const int y1 = int(std::min<int64_t>(int64_t(py) + ph, s->mask->height));
  if (x1 <= x0 || y1 <= y0) return;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* m = s->mask->data + size_t(y) * s->mask->bytes_per_row;
    uint8_t* o = s->shown->data + size_t(y) * s->shown->bytes_per_row;
    for (int b = x0 >> 3; b <= (x1 - 1) >> 3; ++b) {
      const uint8_t e = edge_bits(b, x0, x1);
      o[b] = uint8_t((o[b] & ~e) | (m[b] & e));
    }
  }
}

// The rectangles of the picture buffer a frame wrote, gathered in bands of
// rows: in each band the runs that lie near each other share a rectangle,
// so that a ring or a thin sector is refreshed without the inside or the
// rest of the band (a refresh call costs about as much as a few dozen
// pixels).
class BandRefresh {
 public:
  explicit BandRefresh(vxEffectRequest* r) : r_(r) {}
  void add(int64_t x0, int64_t x1, int64_t y) {
    if (y >= band_ + kRows || y < band_) {
      flush();
      band_ = y - y % kRows;
    }
    for (int i = 0; i < count_; ++i) {
      Span& s = spans_[i];
      if (x0 <= s.x1 + kGap && x1 >= s.x0 - kGap) {
        s.x0 = std::min(s.x0, x0), s.x1 = std::max(s.x1, x1);
        s.y0 = std::min(s.y0, y), s.y1 = std::max(s.y1, y + 1);
        return;
      }
    }
    if (count_ == kSpans) {
      // Too many apart: the band's first rectangle takes the run.
      Span& s = spans_[0];
      s.x0 = std::min(s.x0, x0), s.x1 = std::max(s.x1, x1);
      s.y0 = std::min(s.y0, y), s.y1 = std::max(s.y1, y + 1);
      return;
    }
    spans_[count_++] = Span{x0, x1, y, y + 1};
  }
  void flush() {
    for (int i = 0; i < count_; ++i) {
      const Span& s = spans_[i];
      fx_show_drawn(r_, int(s.x0), int(s.y0), int(s.x1 - s.x0), int(s.y1 - s.y0));
    }
    count_ = 0;
  }

 private:
  static constexpr int kRows = 16, kSpans = 8;
  static constexpr int64_t kGap = 64;
  struct Span {
    int64_t x0, x1, y0, y1;
  };
  vxEffectRequest* r_;
  int64_t band_ = INT64_MIN / 2;
  Span spans_[kSpans];
  int count_ = 0;
};

// A frame of the new picture through the work mask, drawn into the
// display's picture buffer as runs of the pixels that the work mask gained
// inside the piece since they were last shown: every other pixel of the
// piece already shows what the frame would draw (the old picture where the
// mask is clear, the new one where it was set). False when the frame must
// go out whole.
bool draw_gained(vxEffectRequest* r, Shape* s, int px, int py, int pw, int ph) {
  // The bands' refreshes take in pixels around the runs: only while the
  // window shows the picture buffer there.
  if (!s->shown || r->new_alpha || !r->new_image || r->window_drawn) return false;
  vxBitmap* picture = fx_direct_picture(r);
  if (!picture) return false;
  vxBitmapLock in{}, out{};
  if (!bitmap_lock(r->new_image, &in) || !bitmap_lock(picture, &out) || in.format != out.format ||
      in.bytes_per_pixel != out.bytes_per_pixel)
    return false;
  const int W = std::min({r->width, r->new_image->width, s->mask->width});
  const int H = std::min({r->height, r->new_image->height, s->mask->height});
  const int x0 = std::max(px, 0), y0 = std::max(py, 0);
  const int x1 = int(std::min<int64_t>(int64_t(px) + pw, W)), y1 = int(std::min<int64_t>(int64_t(py) + ph, H));
  if (x1 <= x0 || y1 <= y0) return true;
  // Where the rectangle lies on the picture buffer.
  const int64_t ox = r->x, oy = r->y;
  const int64_t dw = std::min<int64_t>(r->dest_width, out.width), dh = std::min<int64_t>(r->dest_height, out.height);
  const size_t bpp = size_t(in.bytes_per_pixel);
  const size_t ss = size_t(in.pixels_per_row) * bpp, ds = size_t(out.pixels_per_row) * bpp;
  auto* src = static_cast<const uint8_t*>(in.base);
  auto* dst = static_cast<uint8_t*>(out.base);
  BandRefresh refresh(r);
  for (int y = y0; y < y1; ++y) {
    const uint8_t* m = s->mask->data + size_t(y) * s->mask->bytes_per_row;
    uint8_t* o = s->shown->data + size_t(y) * s->shown->bytes_per_row;
    const int64_t ty = oy + y;
    const bool visible = ty >= 0 && ty < dh;
    auto emit = [&](int a, int b) {
      // The run a .. b - 1 of the rectangle, cut to the picture buffer.
      const int64_t ta = std::max<int64_t>(ox + a, 0), tb = std::min<int64_t>(ox + b, dw);
      if (!visible || tb <= ta) return;
      std::memcpy(dst + size_t(ty) * ds + size_t(ta) * bpp, src + size_t(y) * ss + size_t(ta - ox) * bpp,
                  size_t(tb - ta) * bpp);
      refresh.add(ta, tb, ty);
    };
    const int b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
    int start = -1;
    for (int b = b0; b <= b1;) {
      // Eight bytes at a time while no run is open and nothing was gained.
      if (start < 0 && b > b0 && b + 8 <= b1) {
        uint64_t mw, ow;
        std::memcpy(&mw, m + b, 8);
        std::memcpy(&ow, o + b, 8);
        if (!(mw & ~ow)) {
          b += 8;
          continue;
        }
      }
      const uint8_t gained = uint8_t(m[b] & ~o[b] & edge_bits(b, x0, x1));
      o[b] |= gained;
      if (gained == 0xFF) {
        if (start < 0) start = b * 8;
      } else if (gained == 0) {
        if (start >= 0) emit(start, b * 8), start = -1;
      } else {
        for (int k = 0; k < 8; ++k) {
          const bool on = gained & (0x80 >> k);
          if (on && start < 0) start = b * 8 + k;
          else if (!on && start >= 0) emit(start, b * 8 + k), start = -1;
        }
      }
      ++b;
    }
    if (start >= 0) emit(start, std::min((b1 + 1) * 8, x1));
  }
  refresh.flush();
  return true;
}

// The frame once the polygon is in the work mask: a reversed layer run
// takes the shape away from the layer, any other run draws the new picture
// through the shape (the piece px, py, pw x ph of the rectangle).
void draw_shape(vxEffectRequest* r, Shape* s, int px, int py, int pw, int ph, bool hold) {
  const int W = r->width, H = r->height;
  if (r->reverse && r->layer_mode) {
    vxLayerParams* rec = scratch(r);
    if (!rec || !rec->effectBitmap) return;
    if (r->new_alpha && rec->effectAlpha) fx_mask_alpha(s->mask, rec->effectAlpha, r->new_alpha, W, H, 1);
    else if (rec->effectMask) mask_blit(s->mask, 0, 0, rec->effectMask, 0, 0, W, H, MASKINVISIBLE);
    else if (rec->effectAlpha) fx_mask_alpha(s->mask, rec->effectAlpha, rec->effectAlpha, W, H, 1);
    if (!hold && !r->replay)
      fx_draw_piece(r, rec->effectBitmap, 0, 0, r->x, r->y, W, H, rec->effectBitmap->width, rec->effectBitmap->height,
                    rec->effectMask, rec->effectAlpha, 0);
    return;
  }
  vxAlphaChannel* a = nullptr;
  if (r->new_mask) {
    mask_blit(r->new_mask, 0, 0, s->mask, 0, 0, W, H, MASKAND);
  } else if (r->new_alpha && s->alpha) {
    fx_mask_alpha(s->mask, s->alpha, r->new_alpha, W, H, 0);
    a = s->alpha;
  }
  // A seek draws its piece whole: the display may show a later frame.
  if (!r->layer_mode && !hold && draw_gained(r, s, px, py, pw, ph)) return;
  fx_masked_piece(r->new_image, px, py, r->dest, clamp32(int64_t(r->x) + px), clamp32(int64_t(r->y) + py), pw, ph, W, H,
                  r->dest_width, r->dest_height, r->blit_flags, FXBLIT_NOCOVERAGE | (hold ? FXBLIT_HOLD : 0),
                  r->old_image, a ? nullptr : s->mask, s->work, a, r);
  if (!r->layer_mode) note_shown(s, px, py, pw, ph);
}

// --- clock wipe ----------------------------------------------------------------

int clock_step_size(int speed) {
  if (speed == FASTSPEED) return 15;
  if (speed == NORMALSPEED) return 10;
  if (speed == SLOWSPEED) return 5;
  if (speed > 30) return 30;
  return speed <= 0 ? 1 : speed;
}

void clock_reset(vxEffectRequest* r, Shape* s) {
  s->tip_x = r->width / 2 + s->step;
  s->tip_y = 0;
  s->prev_x = r->width / 2;
  s->prev_y = 0;
  s->side = 0;
  s->turned = 0;
}

// One frame of the hand: its sector drawn (unless counting), then the tip
// moved along the border. 1 when the hand is back at the top.
int clock_frame(vxEffectRequest* r, Shape* s, bool draw, bool whole, bool hold) {
  const int64_t W = r->width, H = r->height, cx = W / 2, cy = H / 2;
  if (draw) {
    vxPoint* p = s->points;
    int n = 0;
    auto add = [&](int64_t x, int64_t y) { p[n++] = vxPoint{clamp32(x), clamp32(y)}; };
    const int64_t corners[4][2] = {{W - 1, 0}, {W - 1, H - 1}, {0, H - 1}, {0, 0}};
    add(cx, cy);
    if (whole) {
      add(cx, 0);
      for (int k = 1; k <= 4 && k <= s->side; ++k) add(corners[k - 1][0], corners[k - 1][1]);
    } else {
      add(s->prev_x, s->prev_y);
      if (s->turned && s->side >= 1 && s->side <= 4) add(corners[s->side - 1][0], corners[s->side - 1][1]);
    }
    add(s->tip_x, s->tip_y);
    add(cx, cy);
    n = clip_to_rect(s, n, int(W), int(H));
    if (n > 0) fill_polygon_mask(s->mask, s->points, n);
    int64_t x0 = 0, y0 = 0;
    if (!whole) {
      x0 = std::clamp<int64_t>(std::min({s->prev_x, cx, s->tip_x}), 0, W - 1);
      y0 = std::clamp<int64_t>(std::min({s->prev_y, cy, s->tip_y}), 0, H - 1);
    }
    draw_shape(r, s, int(x0), int(y0), int(W - x0), int(H - y0), hold || whole);
  }
  s->turned = 0;
  if (s->side == 5) return 1;
  s->prev_x = s->tip_x;
  s->prev_y = s->tip_y;
  const int64_t step = s->step;
  switch (s->side) {
    case 0:
      s->tip_x += step;
      if (s->tip_x > W - 1) {
        s->tip_y = s->tip_x - W + 1;
        s->tip_x = W - 1;
        s->side = 1;
        s->turned = 1;
      }
      break;
    case 1:
      s->tip_y += step;
      if (s->tip_y > H - 1) {
        s->tip_x = W + H - s->tip_y - 2;
        s->tip_y = H - 1;
        s->side = 2;
        s->turned = 1;
      }
      break;
    case 2:
      s->tip_x -= step;
      if (s->tip_x < 0) {
        s->tip_y = H + s->tip_x - 1;
        s->tip_x = 0;
        s->side = 3;
        s->turned = 1;
      }
      break;
    case 3:
      s->tip_y -= step;
      if (s->tip_y < 0) {
        s->tip_x = -s->tip_y;
        s->tip_y = 0;
        s->side = 4;
        s->turned = 1;
      }
      break;
    default:
      s->tip_x += step;
      if (s->tip_x > W / 2 + 1) {
        s->tip_x = W / 2 + 1;
        s->side = 5;
      }
      break;
  }
  return 0;
}

// --- star ------------------------------------------------------------------------

int shape_step(int speed, int W, int H) {
  int s = fx_speed_to_step(speed, std::max(W, H), 12, 6, 24);
  return std::clamp(s, 1, 100);
}

// The box of a shape of size z: (across, down).
void shape_box(int64_t z, int W, int H, int64_t* across, int64_t* down) {
  if (W < H) {
    *down = z;
    *across = int64_t(double(z) * W / H + 1);
  } else {
    *across = z;
    *down = int64_t(double(z) * H / W + 1);
  }
  *across = std::max<int64_t>(*across, 1);
  *down = std::max<int64_t>(*down, 1);
}

void star_polygon(vxEffectRequest* r, Shape* s);

int star_frame(vxEffectRequest* r, Shape* s, bool hold) {
  const int W = r->width, H = r->height;
  int64_t y, e;
  shape_box(s->z, W, H, &y, &e);
  if (y >= 4 * int64_t(W)) {
    s->z += s->step;
    put_whole(r, hold);
    return 1;
  }
  star_polygon(r, s);
  s->z += s->step;
  const int64_t o = (W - y) / 2, m = (H - e) / 2;
  draw_shape(r, s, int(std::max<int64_t>(o, 0)), int(std::max<int64_t>(m, 0)), int(std::min<int64_t>(W, y)),
             int(std::min<int64_t>(H, e)), hold);
  return 0;
}

// Fills the star of the current size into the work mask.
void star_polygon(vxEffectRequest* r, Shape* s) {
  const int W = r->width, H = r->height;
  int64_t y, e;
  shape_box(s->z, W, H, &y, &e);
  const int64_t o = (W - y) / 2, m = (H - e) / 2;
  const int64_t f = int64_t(e * 0.375), g = int64_t(y * 0.3), h = int64_t(y * 0.4), l = int64_t(e * 0.6);
  const int64_t star[11][2] = {{o, m + f},
                               {o + h, m + f},
                               {o + y / 2, m},
                               {o + y - h, m + f},
                               {o + y - 1, m + f},
                               {o + y - g, m + l},
                               {o + y - y / 5, m + e - 1},
                               {o + y / 2, m + e - e / 4},
                               {o + y / 5, m + e - 1},
                               {o + g, m + l},
                               {o, m + f}};
  for (int i = 0; i < 11; ++i) s->points[i] = vxPoint{clamp32(star[i][0]), clamp32(star[i][1])};
  int n = clip_to_rect(s, 11, W, H);
  if (n > 0) fill_polygon_mask(s->mask, s->points, n);
}

// --- sun -----------------------------------------------------------------------------

int sun_frame(vxEffectRequest* r, Shape* s, bool draw, bool hold) {
  const int W = r->width, H = r->height;
  int64_t across, down;
  if (W < H) {
    down = s->z;
    across = int64_t(double(s->z) * W / H + 1);
  } else {
    across = s->z;
    down = int64_t(double(s->z) * H / W + 1);
  }
  auto odd = [](int64_t d) {
    if (d <= 2) d = 3;
    return d % 2 ? d : d + 1;
  };
  across = std::min<int64_t>(odd(across), int64_t(1) << 29);
  down = std::min<int64_t>(odd(down), int64_t(1) << 29);
  s->z += s->step;
  int n = ellipse_points(s->points, int(across / 2), int(down / 2), 0, 360);
  const int64_t ox = (W - across) / 2, oy = (H - down) / 2;
  for (int i = 0; i < n; ++i) {
    s->points[i].x = clamp32(s->points[i].x + ox);
    s->points[i].y = clamp32(s->points[i].y + oy);
  }
  n = clip_to_rect(s, n, W, H);
  int done = 1;
  for (int i = 0; i < n; ++i) {
    const vxPoint& p = s->points[i];
    if (!((p.x == 0 || p.x == W - 1) && (p.y == 0 || p.y == H - 1))) done = 0;
  }
  if (draw) {
    if (n > 0) fill_polygon_mask(s->mask, s->points, n);
    draw_shape(r, s, 0, 0, W, H, hold);
  }
  return done;
}

// A frame of phase 1 around the routine's own drawing.
template <typename Frame>
vxErrorCode frame(vxEffectRequest* r, int* done, Frame draw) {
  fx_frame_start(r);
  if (draw() && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

}  // namespace

void fx_masked_piece(vxBitmap* src, int sx, int sy, vxBitmap* dst, int dx, int dy, int w, int h, int sw, int sh, int dw,
                     int dh, int blit_flags, int layer_flags, vxBitmap* background, vxMask* mask, vxBitmap* work,
                     vxAlphaChannel* alpha, vxEffectRequest* r) {
  if (!src || !r) return;
  if (r->layer_mode) {
    vxLayerParams* rec = scratch(r);
    if (!rec || !rec->effectBitmap) return;
    fx_blit(src, sx, sy, rec->effectBitmap, rec->effectMask, rec->effectAlpha, clamp32(int64_t(dx) - r->x),
            clamp32(int64_t(dy) - r->y), w, h, sw, sh, rec->effectBitmap->width, rec->effectBitmap->height, mask, alpha,
            r, layer_flags | (r->replay ? FXBLIT_HOLD : 0));
    return;
  }
  // The piece cut to the source and to the work bitmap, which holds it at
  // its origin.
  if (sx < 0) w += sx, dx -= sx, sx = 0;
  if (sy < 0) h += sy, dy -= sy, sy = 0;
  w = std::min({w, sw - sx, src->width - sx});
  h = std::min({h, sh - sy, src->height - sy});
  vxBGPic* b = current_bgpic;
  vxClipRegion* clip = b ? b->clipRegion : nullptr;
  if (w < 1 || h < 1) return;
  if (!work || !background || w > work->width || h > work->height) {
    SAFEBLT(src, sx, sy, dst, dx, dy, w, h, sw, sh, dw, dh, blit_flags, mask, alpha, clip);
    return;
  }
  BLTBITMAP(background, sx, sy, work, 0, 0, w, h);
  if (mask) BLTMASK(src, sx, sy, work, 0, 0, w, h, mask);
  else if (alpha) BLTALPHABITMAP(src, sx, sy, work, 0, 0, w, h, alpha);
  else BLTBITMAP(src, sx, sy, work, 0, 0, w, h);
  SAFEBLT(work, 0, 0, dst, dx, dy, w, h, work->width, work->height, dw, dh, blit_flags, nullptr, nullptr, clip);
}

void fx_mask_alpha(vxMask* mask, vxAlphaChannel* out, vxAlphaChannel* source, int width, int height, int invert) {
  if (!mask || !out || !source) return;
  for (const int pw : {mask->width, out->width, source->width})
    if (pw > 0) width = std::min(width, pw);
  for (const int ph : {mask->height, out->height, source->height})
    if (ph > 0) height = std::min(height, ph);
  const uint8_t set = invert ? 0 : 1;
  for (int y = 0; y < height; ++y) {
    const uint8_t* bits = mask->data + size_t(y) * mask->bytes_per_row;
    const uint8_t* in = source->data + size_t(y) * source->bytes_per_row;
    uint8_t* o = out->data + size_t(y) * out->bytes_per_row;
    for (int x = 0; x < width; ++x) {
      const uint8_t bit = (bits[x >> 3] >> (7 - (x & 7))) & 1;
      o[x] = bit == set ? in[x] : 0;
    }
  }
}

vxErrorCode fx_clockwipe(vxEffectRequest* r, int* done) {
  if (r->phase == FXPHASE_SETUP) {
    if (vxErrorCode rc = setup(r, clock_step_size(r->speed), kPolygonPoints)) return rc;
    auto* s = static_cast<Shape*>(r->private_data);
    // The frames are counted by sweeping the hand once without drawing. The
    // tip moves at least one pixel a call, so the sweep ends; the guard only
    // bounds it.
    clock_reset(r, s);
    const int64_t guard = 2 * (int64_t(r->width) + r->height) + 16;
    int64_t calls = 1;
    while (!clock_frame(r, s, false, false, false) && calls < guard) ++calls;
    r->total = int(std::min<int64_t>(calls, INT32_MAX));
    clock_reset(r, s);
    return 0;
  }
  auto* s = static_cast<Shape*>(r->private_data);
  if (!s || !s->mask) return 0;
  if (r->phase == FXPHASE_SEEK) {
    const int n = r->count;
    clear_work(s);
    restart_layer(r);
    clock_reset(r, s);
    if (n > 0) {
      for (int i = 1; i < n; ++i) clock_frame(r, s, false, false, false);
      clock_frame(r, s, true, true, true);
    }
    r->count = n;
    return 0;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  return frame(r, done, [&] { return clock_frame(r, s, true, false, false); });
}

vxErrorCode fx_star(vxEffectRequest* r, int* done) {
  if (r->phase == FXPHASE_SETUP) {
    const int W = r->width, H = r->height;
    const int step = shape_step(r->speed, W, H);
    if (vxErrorCode rc = setup(r, step, kPolygonPoints)) return rc;
    auto* s = static_cast<Shape*>(r->private_data);
    s->z = step + 10;
    if (W >= H) {
      r->total = fx_frame_count(int(std::clamp<int64_t>(4 * int64_t(W) - step - 10, INT32_MIN, INT32_MAX)), step, 0);
    } else {
      int64_t frames = 1;
      for (int64_t z = step + 10;; z += step, ++frames) {
        int64_t across, down;
        shape_box(z, W, H, &across, &down);
        if (across >= 4 * int64_t(W)) break;
      }
      r->total = int(std::min<int64_t>(frames, INT32_MAX));
    }
    return 0;
  }
  auto* s = static_cast<Shape*>(r->private_data);
  if (!s || !s->mask) return 0;
  if (r->phase == FXPHASE_SEEK) {
    const int n = r->count;
    clear_work(s);
    restart_layer(r);
    // Stars of different sizes do not nest once they pass the rectangle's
    // edges (their notches cross it), so the frame is the union of the
    // stars before it, as playing leaves it.
    s->z = s->step + 10;
    for (int i = 1; i < n; ++i) {
      int64_t across, down;
      shape_box(s->z, r->width, r->height, &across, &down);
      if (across >= 4 * int64_t(r->width)) break;
      star_polygon(r, s);
      s->z += s->step;
    }
    s->z = int64_t(n) * s->step + 10;
    if (n > 0) star_frame(r, s, true);
    r->count = n;
    return 0;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  return frame(r, done, [&] { return star_frame(r, s, false); });
}

vxErrorCode fx_sun(vxEffectRequest* r, int* done) {
  if (r->phase == FXPHASE_SETUP) {
    const int step = shape_step(r->speed, r->width, r->height);
    if (vxErrorCode rc = setup(r, step, kSunPoints)) return rc;
    auto* s = static_cast<Shape*>(r->private_data);
    // Counted without drawing until the ellipse covers the rectangle; the
    // ellipse grows by the step each call, and past a few times the
    // rectangle's size it covers it whatever the rounding.
    s->z = step + 10;
    const int64_t guard = (16 * int64_t(std::max(r->width, r->height)) + 64) / step + 16;
    int64_t calls = 1;
    while (!sun_frame(r, s, false, false) && calls < guard) ++calls;
    r->total = int(std::min<int64_t>(calls, INT32_MAX));
    s->z = step + 10;
    return 0;
  }
  auto* s = static_cast<Shape*>(r->private_data);
  if (!s || !s->mask) return 0;
  if (r->phase == FXPHASE_SEEK) {
    const int n = r->count;
    clear_work(s);
    restart_layer(r);
    s->z = int64_t(n) * s->step + 10;
    if (n > 0) sun_frame(r, s, true, true);
    else s->z = s->step + 10;
    r->count = n;
    return 0;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  return frame(r, done, [&] { return sun_frame(r, s, true, false); });
}

void fx_clockwipe_free(vxEffectRequest* r, int completed) { free_shape(r, completed); }
void fx_star_free(vxEffectRequest* r, int completed) { free_shape(r, completed); }
void fx_sun_free(vxEffectRequest* r, int completed) { free_shape(r, completed); }
