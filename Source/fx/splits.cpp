// Splits, quadrect, swiss and spiral: every piece is a rectangle of the new
// picture put where it lies in it. Each routine starts afresh when a frame
// is drawn with count 0.
#include "fx/splits.h"

#include <algorithm>
#include <cstdint>

#include "core/errors.h"
#include "fx/pieces.h"

namespace {

void put(vxEffectRequest* r, int64_t x, int64_t y, int64_t w, int64_t h) { fx_put_new64(r, x, y, w, h, x, y); }

// Splits, quadrect and swiss: the larger side by 120, 240 and 60 (FASTSPEED
// the smaller step), kept between 1 and 30.
int step_of(vxEffectRequest* r) {
  return std::clamp(fx_speed_to_step(r->speed, std::max(r->width, r->height), 120, 240, 60), 1, 30);
}

template <typename State, typename Setup, typename Frame>
vxErrorCode run(vxEffectRequest* r, int* done, Setup setup, Frame frame) {
  if (r->phase == FXPHASE_SETUP) {
    State* s = fx_new_state<State>(r);
    if (!s) return ERR_OUT_OF_MEMORY;
    r->hold_pieces = 1;  // every piece goes through fx_put_new
    setup(r, s);
    return 0;
  }
  State* s = fx_state<State>(r);
  if (r->phase != FXPHASE_FRAME || !s) return 0;
  fx_frame_start(r);
  if (frame(r, s) && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

// The minor side of a rectangle whose major side is n: trunc(n * m / M + 1).
int64_t minor_of(const vxEffectRequest* r, int64_t n) {
  const int64_t M = std::max(r->width, r->height), m = std::min(r->width, r->height);
  return int64_t(double(n) * double(m) / double(std::max<int64_t>(M, 1)) + 1.0);
}

struct Split {
  int64_t outer, inner;
};

struct Quad {
  int64_t pw, ph, p, base;
  int64_t second;  // the second pair of quadrants has started
};

struct Swiss {
  int64_t p, pw, ph;
};

struct Spiral {
  int64_t pos, segment;
  int64_t fixed_x, fixed_y;
  int64_t col_w[7], row_h[6];
  int64_t counting;
};

}  // namespace

vxErrorCode fx_split(vxEffectRequest* r, int* done) {
  const bool rows = r->effect == FX_VSPLIT;
  return run<Split>(
      r, done,
      [&](vxEffectRequest* q, Split*) {
        const int L = rows ? q->height : q->width;
        q->speed = step_of(q);
        q->total = fx_frame_count(q->speed + L / 4, q->speed, 1);
      },
      [&](vxEffectRequest* q, Split* s) {
        const int64_t L = rows ? q->height : q->width, quarter = L / 4, h2 = L / 2, half_up = (L + 1) / 2;
        const int64_t step = q->speed;
        if (q->count == 0) {
          s->outer = quarter + step;
          s->inner = quarter - step;
        }
        s->outer -= step;
        s->inner += step;
        bool last = false;
        if (s->outer <= 0) {
          s->outer = 0;
          last = true;
        }
        const int64_t o = s->outer, i = s->inner;
        for (int64_t at : {o, i, o + half_up, i + half_up}) {
          if (rows) put(q, 0, at, q->width, step);
          else put(q, at, 0, step, q->height);
        }
        s->inner = std::min(s->inner, h2);
        if (last) put(q, 0, 0, q->width, q->height);
        return last;
      });
}

vxErrorCode fx_quadrect(vxEffectRequest* r, int* done) {
  return run<Quad>(
      r, done,
      [](vxEffectRequest* q, Quad*) {
        q->speed = step_of(q);
        q->total = fx_frame_count(std::max(q->width, q->height), q->speed, 1);
      },
      [](vxEffectRequest* q, Quad* s) {
        const int64_t W = q->width, H = q->height, M = std::max(W, H), A = W / 2, B = H / 2;
        const int64_t cx = (W + 1) / 2, cy = (H + 1) / 2;
        if (q->count == 0) *s = Quad{};
        s->p += q->speed;
        const int64_t t = s->p - s->base;
        int64_t w = W >= H ? t : minor_of(q, t), h = W >= H ? minor_of(q, t) : t;
        int64_t ox = 0, oy = 0;
        if (w < A) {
          ox = (A - w) / 2;
          oy = (B - h) / 2;
        } else {
          w = A;
          h = B;
        }
        const int64_t E = (w - s->pw) / 2 + 1, C = (h - s->ph) / 2 + 1;
        // The pair of quadrants: top left and bottom right first, then top
        // right and bottom left.
        const int64_t origins[2][2][2] = {{{0, 0}, {cx, cy}}, {{cx, 0}, {0, cy}}};
        for (const auto& o : origins[s->second ? 1 : 0]) {
          const int64_t x = o[0] + ox, y = o[1] + oy;
          put(q, x, y, E, h);
          put(q, x + w - E, y, E, h);
          put(q, x + E, y, s->pw, C);
          put(q, x + E, y + h - C, s->pw, C);
        }
        if (!s->second && s->p >= M / 2) {
          s->second = 1;
          s->base = s->p;
          s->pw = s->ph = 0;
        } else if (s->p < M) {
          s->pw = w;
          s->ph = h;
        }
        if (s->second && s->p >= M) {
          put(q, 0, 0, W, H);
          return true;
        }
        return false;
      });
}

vxErrorCode fx_swiss(vxEffectRequest* r, int* done) {
  return run<Swiss>(
      r, done,
      [](vxEffectRequest* q, Swiss*) {
        q->speed = step_of(q);
        q->total = fx_frame_count(std::max(q->width, q->height) / 2, q->speed, 1);
      },
      [](vxEffectRequest* q, Swiss* s) {
        const int64_t W = q->width, H = q->height, M = std::max(W, H);
        if (q->count == 0) *s = Swiss{};
        s->p += q->speed;
        const int64_t cw = W >= H ? s->p : minor_of(q, s->p), ch = W >= H ? minor_of(q, s->p) : s->p;
        const int64_t pw = s->pw, ph = s->ph;
        if (s->p >= M / 2) {
          put(q, 0, 0, W, H);
          return true;
        }
        put(q, pw, 0, cw - pw, ch);
        put(q, 0, ph, cw, ch - ph);
        put(q, 0, H - ch, cw, ch - ph);
        put(q, pw, H - ph, cw - pw, ph);
        put(q, W - cw, H - ch, cw, ch - ph);
        put(q, W - cw, H - ph, cw - pw, ph);
        put(q, W - cw, 0, cw - pw, ch);
        put(q, W - cw, ph, cw, ch - ph);
        s->pw = cw;
        s->ph = ch;
        return false;
      });
}

namespace {

// The spiral's grid: columns 0-3 and rows 0-3 follow each other from the
// near edge, the others are laid back from the far edge.
int64_t col_start(const Spiral* s, int64_t W, int i) {
  if (i <= 3) return i * s->col_w[0];
  int64_t x = W;
  for (int j = i; j < 7; ++j) x -= s->col_w[j];
  return x;
}
int64_t row_start(const Spiral* s, int64_t H, int i) {
  if (i <= 3) return i * s->row_h[0];
  int64_t y = H;
  for (int j = i; j < 6; ++j) y -= s->row_h[j];
  return y;
}

struct Segment {
  bool column;   // a strip along a column (else along a row)
  int index;     // the column or row
  bool forward;  // down or right
  int64_t from, to;
};

Segment segment_of(const Spiral* s, int64_t W, int64_t H, int64_t seg, int64_t step) {
  auto cs = [&](int i) { return col_start(s, W, i); };
  auto ce = [&](int i) { return col_start(s, W, i) + s->col_w[i]; };
  auto rs = [&](int i) { return row_start(s, H, i); };
  auto re = [&](int i) { return row_start(s, H, i) + s->row_h[i]; };
  switch (seg) {
    case 0: return {true, 6, true, 0, H - 1};
    case 1: return {false, 5, false, cs(6) - step, 0};
    case 2: return {true, 0, false, rs(5) - step, 0};
    case 3: return {false, 0, true, ce(0), cs(6)};
    case 4: return {true, 5, true, re(0), rs(5)};
    case 5: return {false, 4, false, cs(5) - step, ce(0)};
    case 6: return {true, 1, false, rs(4) - step, re(0)};
    case 7: return {false, 1, true, ce(1), cs(5)};
    case 8: return {true, 4, true, re(1), rs(4)};
    case 9: return {false, 3, false, cs(4) - step, ce(1)};
    case 10: return {true, 2, false, rs(3) - step, re(1)};
    default: return {false, 2, true, ce(2), cs(4)};
  }
}

// One frame of the spiral (nothing drawn while counting); true on the
// frame that ends it.
bool spiral_frame(vxEffectRequest* q, Spiral* s) {
  const int64_t W = q->width, H = q->height, step = q->speed;
  if (!s->counting && q->count == 0) {
    s->segment = 0;
    s->pos = 0;
  }
  const Segment g = segment_of(s, W, H, s->segment, step);
  const int64_t at = s->pos;
  if (!s->counting) {
    if (g.column) put(q, col_start(s, W, g.index), at, s->col_w[g.index], step);
    else put(q, at, row_start(s, H, g.index), step, s->row_h[g.index]);
  }
  if (at == g.to) {
    if (s->segment >= 11) return true;
    ++s->segment;
    s->pos = segment_of(s, W, H, s->segment, step).from;
    return false;
  }
  // Towards the end, stopping on it; a start already past the end goes
  // straight to it.
  if (g.forward) s->pos = at > g.to ? g.to : std::min(at + step, g.to);
  else s->pos = at < g.to ? g.to : std::max(at - step, g.to);
  return false;
}

}  // namespace

vxErrorCode fx_spiral(vxEffectRequest* r, int* done) {
  return run<Spiral>(
      r, done,
      [](vxEffectRequest* q, Spiral* s) {
        int step = q->speed;
        if (step == FASTSPEED) step = 15;
        else if (step == NORMALSPEED) step = 10;
        else if (step == SLOWSPEED) step = 5;
        else if (step <= 0) step = 1;
        else if (step > 30) step = 30;
        q->speed = step;
        for (int i = 0; i < 7; ++i) s->col_w[i] = q->width / 7 + 1;
        for (int i = 0; i < 6; ++i) s->row_h[i] = q->height / 6 + 1;
        // The frame count is what playing takes: the frames are counted
        // without drawing. Every segment ends within its length in steps,
        // which bounds the loop.
        s->counting = 1;
        s->segment = 0;
        s->pos = 0;
        int64_t frames = 1;
        const int64_t bound = 12 * (int64_t(std::max(q->width, q->height)) + 4);
        while (!spiral_frame(q, s) && frames < bound) ++frames;
        q->total = int(frames);
        s->counting = 0;
        s->segment = 0;
        s->pos = 0;
      },
      [](vxEffectRequest* q, Spiral* s) { return spiral_frame(q, s); });
}
