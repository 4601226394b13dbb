// Growing rectangles and shrinking holes. A rectangle is given by its size
// along the longer side of the effect rectangle (the width when both are
// equal); the other side follows from the effect rectangle's proportions.
#include "fx/rects.h"

#include <algorithm>
#include <cstdint>

#include "core/errors.h"
#include "fx/pieces.h"

namespace {

// The values are offsets from the first effect number of each family, so the order must match the
// effect numbers. The growing rectangle takes the name as the place it sits; the shrinking hole
// takes it as the side the new picture comes from, so its NORTH hole rests on the bottom edge.
enum Anchor { CENTER, NORTH, NORTHEAST, EAST, SOUTHEAST, SOUTH, SOUTHWEST, WEST, NORTHWEST };

struct Shape {
  int64_t major;   // the size along the longer side
  int64_t px, py;  // the hole's position of the previous frame
};

struct Size {
  int64_t w, h;
};

// The rectangle of major size n: the other side is trunc(ratio * n + 1),
// at least 1.
Size shape_of(const vxEffectRequest* r, int64_t n) {
  // In a 640x480 area the ratio is 0.75, so n = 100 gives 100x76 and n = 0 gives 0x1. The + 1 also
  // makes n = 640 give a height of 481, one more than the area.
  const int64_t W = r->width, H = r->height;
  const double ratio = double(std::min(W, H)) / double(std::max<int64_t>(std::max(W, H), 1));
  const int64_t other = std::max<int64_t>(int64_t(ratio * double(n) + 1.0), 1);
  return W >= H ? Size{n, other} : Size{other, n};
}

void setup(vxEffectRequest* r) {
  const int M = std::max(r->width, r->height);
  int step = fx_speed_to_step(r->speed, M, 70, 30, 200);
  // A step above a quarter of the longer side falls back to 1 instead of being cut to the limit;
  // with M below 4 it is always 1.
  if (step < 1 || step > M / 4) step = 1;
  r->speed = step;
  r->total = fx_frame_count(M - step, step, 0);
}

// Shared phase handling: set-up stores the step in r->speed, and each frame calls `frame`, which
// draws the change and returns true on the last one. Both callbacks reset their state at count 0,
// so a replay starts afresh.
template <typename Frame>
vxErrorCode run(vxEffectRequest* r, int* done, Frame frame) {
  if (r->phase == FXPHASE_SETUP) {
    if (!fx_new_state<Shape>(r)) return ERR_OUT_OF_MEMORY;
    r->hold_pieces = 1;  // every piece goes through fx_put_new
    setup(r);
    return 0;
  }
  auto* s = fx_state<Shape>(r);
  if (r->phase != FXPHASE_FRAME || !s) return 0;
  fx_frame_start(r);
  if (frame(r, s) && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

void put(vxEffectRequest* r, int64_t x, int64_t y, int64_t w, int64_t h) { fx_put_new64(r, x, y, w, h, x, y); }

bool west(int a) { return a == SOUTHWEST || a == WEST || a == NORTHWEST; }
bool east(int a) { return a == NORTHEAST || a == EAST || a == SOUTHEAST; }
bool north(int a) { return a == NORTH || a == NORTHEAST || a == NORTHWEST; }
bool south(int a) { return a == SOUTHEAST || a == SOUTH || a == SOUTHWEST; }

}  // namespace

// Draws only the band between the previous rectangle and the current one, so earlier frames'
// pieces must still be in place.
vxErrorCode fx_rect(vxEffectRequest* r, int* done) {
  return run(r, done, [](vxEffectRequest* q, Shape* s) {
    const int64_t W = q->width, H = q->height, M = std::max(W, H), step = q->speed;
    const int a = q->effect - FX_RECTCENTER;
    if (q->count == 0) s->major = step;
    int64_t n = s->major;
    bool last = false;
    Size cur;
    if (n < M) {
      cur = shape_of(q, n);
    } else {
      // The last rectangle is the whole area, and major goes back one step, so the band is
      // measured from two steps back. With M = 640 and step 100, 700 becomes 600 and the strips
      // start from size 500, overlapping the frame before.
      last = true;
      n -= step;
      s->major = n;
      cur = {W, H};
    }
    // The current rectangle by its anchor; centred sides are evened out.
    int64_t rx, ry;
    if (west(a)) rx = 0;
    else if (east(a)) rx = W - cur.w;
    else {
      // An odd margin would put the rectangle off centre by half a pixel, so it grows by one.
      if ((W - cur.w) % 2) ++cur.w;
      rx = (W - cur.w) / 2;
    }
    if (north(a)) ry = 0;
    else if (south(a)) ry = H - cur.h;
    else {
      if ((H - cur.h) % 2) ++cur.h;
      ry = (H - cur.h) / 2;
    }
    const int64_t d = cur.w, t = cur.h;
    // On the first frame this is size 0, one side 0 and the other 1, and the strips then fill the
    // whole rectangle.
    const Size prev = shape_of(q, s->major - step);
    const int64_t b = prev.w, ah = prev.h;
    // X and K are the left and top shares of the growth; an odd pixel goes to the right or bottom.
    const int64_t N = d - b, J = t - ah, X = N / 2, K = J / 2;
    switch (a) {
      // At 640x480 with step 100, the second frame is 200x152 at (220, 164) around 100x76: the
      // strips are 50x152 left, 150x38 above and below, and 50x76 right.
      case CENTER:
        put(q, rx, ry, X, t);
        put(q, rx + X, ry, d - X, K);
        put(q, rx + X, ry + ah + K, d - X, J - K);
        put(q, rx + X + b, ry + K, N - X, ah);
        break;
      case NORTH:
        put(q, rx, ry, X, t);
        put(q, rx + X + b, ry, N - X, t);
        put(q, rx + X, ry + ah, b, J);
        break;
      case NORTHEAST:
        put(q, rx, ry, N, t);
        put(q, rx + N, ry + ah, b, J);
        break;
      case EAST:
        put(q, rx, ry, d, K);
        put(q, rx, ry + ah + K, d, J - K);
        put(q, rx, ry + K, N, ah);
        break;
      case SOUTHEAST:
        put(q, rx, ry, N, t);
        put(q, rx + N, ry, b, J);
        break;
      case SOUTH:
        put(q, rx, ry, X, t);
        put(q, rx + X + b, ry, N - X, t);
        put(q, rx + X, ry, b, J);
        break;
      case SOUTHWEST:
        put(q, rx, ry, d, J);
        put(q, rx + b, ry + J, N, ah);
        break;
      case WEST:
        put(q, rx, ry, d, K);
        put(q, rx, ry + ah + K, d, J - K);
        put(q, rx + b, ry + K, N, ah);
        break;
      default:  // NORTHWEST
        put(q, rx, ry + ah, d, J);
        put(q, rx + b, ry, N, ah);
        break;
    }
    if (!last) s->major = n + step;
    return last;
  });
}

// Fills what the hole gave up since the previous frame, using the position kept in px and py and
// the size recomputed from n + step.
vxErrorCode fx_rect_back(vxEffectRequest* r, int* done) {
  return run(r, done, [](vxEffectRequest* q, Shape* s) {
    const int64_t W = q->width, H = q->height, M = std::max(W, H), step = q->speed;
    const int a = q->effect - FX_RECTBACKCENTER;
    if (q->count == 0) {
      // The hole before the first frame is the whole area, hence position 0, 0.
      s->major = M - step;
      s->px = s->py = 0;
    }
    const int64_t n = s->major;
    const bool last = n <= 0;
    // shape_of never gives a shorter side below 1, so the empty hole is set by hand to let the
    // strips close it fully.
    const Size hole = last ? Size{0, 0} : shape_of(q, n);
    const int64_t b = hole.w, t = hole.h;
    // Where the hole sits: centre, bottom centre, bottom left, left centre,
    // top left, top centre, top right, right centre, bottom right.
    static const int kHorizontal[] = {1, 1, 0, 0, 0, 1, 2, 2, 2};  // 0 left, 1 centre, 2 right
    static const int kVertical[] = {1, 2, 2, 1, 0, 0, 0, 1, 2};    // 0 top, 1 centre, 2 bottom
    const int64_t hx = kHorizontal[a] == 0 ? 0 : kHorizontal[a] == 2 ? W - b : (W - b) / 2;
    const int64_t hy = kVertical[a] == 0 ? 0 : kVertical[a] == 2 ? H - t : (H - t) / 2;
    const Size prev = shape_of(q, n + step);
    const int64_t pb = prev.w, pa = prev.h, px = s->px, py = s->py;
    // The extra pixel covers uneven halving. In a width of 640, a centred hole going from 442 to
    // 343 moves its left edge by 49 (99 to 148) but its right edge by 50 (541 to 491); dx = 50
    // covers both.
    const int64_t dx = hx - px + 1, dy = hy - py + 1;
    switch (a) {
      case CENTER:
        put(q, px, py, pb, dy);
        put(q, px, hy, dx, t);
        put(q, px, hy + t, pb, dy);
        put(q, hx + b, hy, dx, t);
        break;
      case NORTH:
        put(q, px, py, pb, pa - t);
        put(q, px, hy, dx, t);
        put(q, hx + b, hy, dx, t);
        break;
      case NORTHEAST:
        put(q, px, py, pb, dy);
        put(q, px + b, hy, pb - b, t);
        break;
      case EAST:
        put(q, px, py, pb, dy);
        put(q, px + b, hy, pb - b, t);
        put(q, px, hy + t, pb, dy);
        break;
      case SOUTHEAST:
        put(q, 0, t, pb, pa - t);
        put(q, b, 0, pb - b, pa);
        break;
      case SOUTH:
        put(q, px, py, dx, pa);
        put(q, hx, py + t, b, pa - t);
        put(q, hx + b, py, dx, pa);
        break;
      case SOUTHWEST:
        put(q, px, py, dx, pa);
        put(q, hx, py + t, b, pa - t);
        break;
      case WEST:
        put(q, px, py, pb, dy);
        put(q, px, hy, dx, t);
        put(q, px, hy + t, pb, dy);
        break;
      default:  // NORTHWEST
        put(q, px, py, pb, pa - t);
        put(q, px, py, pb - b, pa);
        break;
    }
    // Stored only after the strips are drawn, since they need the old position.
    s->px = hx;
    s->py = a == SOUTHEAST ? hy + t : hy;
    s->major = n - step;
    return last;
  });
}
