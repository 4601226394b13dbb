// Pushes, gates, puzzle and diagonal. Push and gates put opaque pieces at
// the effect rectangle's own coordinates (they run for background pictures
// and "bgpicemu" layers, which fill the display from its origin). Steps are
// cut to the size the effect sweeps (a larger one gives the same single
// frame) and positions are 64-bit, so no script speed overflows.
#include "fx/push_gates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/errors.h"
#include "core/mem.h"
#include "fx/direct.h"
#include "fx/pieces.h"
#include "libs/random.h"

namespace {

// Phase 2 and replays hold every piece back; phase 1 brings layer pieces
// to the display at once unless `hold`.
int piece_flags(const vxEffectRequest* r, bool hold) { return hold || r->phase == FXPHASE_SEEK ? FXBLIT_HOLD : 0; }

// --- push ------------------------------------------------------------------

struct Push {
  int64_t p;
};

}  // namespace

vxErrorCode fx_push(vxEffectRequest* r, int* done) {
  const bool horizontal = r->effect == FX_PUSHLEFT || r->effect == FX_PUSHRIGHT;
  const int64_t W = r->width, H = r->height, S = horizontal ? W : H;
  if (r->phase == FXPHASE_SETUP) {
    Push* s = fx_new_state<Push>(r);
    if (!s) return ERR_OUT_OF_MEMORY;
    int step = fx_speed_to_step(r->speed, int(S), 40, 10, 100);
    step = int(std::clamp<int64_t>(step, 1, std::max<int64_t>(S, 1)));
    r->speed = step;
    s->p = step;
    r->total = fx_frame_count(int(S - step), step, 0);
    return 0;
  }
  Push* s = fx_state<Push>(r);
  if (!s || (r->phase != FXPHASE_FRAME && r->phase != FXPHASE_SEEK)) return 0;
  const bool seek = r->phase == FXPHASE_SEEK;
  const int64_t step = r->speed;
  if (seek) s->p = int64_t(r->count) * step;
  else fx_frame_start(r);
  if (!seek && r->count == 0) s->p = step;
  bool last = false;
  if (s->p >= S) {
    s->p = S;
    last = true;
  }
  if (r->bgpicemu) fx_refresh_emulated_bgpics(r, 3);
  const int64_t p = s->p;
  int64_t nx = 0, ny = 0, ox = 0, oy = 0;
  switch (r->effect) {
    case FX_PUSHLEFT: nx = p - W, ox = p; break;
    case FX_PUSHRIGHT: nx = W - p, ox = -p; break;
    case FX_PUSHTOP: ny = p - H, oy = p; break;
    default: ny = H - p, oy = -p; break;
  }
  vxFxDirectPiece direct[2];
  if (fx_direct_piece(r, W, H, 0, 0, W, H, nx, ny, &direct[0]) &&
      fx_direct_piece(r, W, H, 0, 0, W, H, ox, oy, &direct[1])) {
    // Both pictures side by side into the picture buffer, row band by row
    // band, each band shown whole while its rows are still in the cache
    // (instead of each picture's part copied and then shown down the whole
    // height).
    fx_observe_piece(r, r->new_image, 0, 0, W, H, nx, ny);
    vxBitmap* const images[2] = {r->new_image, r->old_image};
    fx_copy_direct(direct, images, 2);
  } else {
    fx_put_plain(r, r->new_image, 0, 0, W, H, nx, ny, FXBLIT_HOLD);
    fx_put_plain(r, r->old_image, 0, 0, W, H, ox, oy, FXBLIT_HOLD);
  }
  s->p += step;
  if (seek) return 0;
  fx_show_scratch(r);
  if (last && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

namespace {

// --- gates -----------------------------------------------------------------

struct Gate {
  int64_t a, b;  // the inner edges of the two halves
};

// A rectangle of the axis: `along` lines from `at` (rows for the
// horizontal gates), across the whole picture.
void put_lines(vxEffectRequest* r, bool rows, vxBitmap* image, int64_t src_at, int64_t len, int64_t dst_at, int flags) {
  if (rows) fx_put_plain(r, image, 0, src_at, r->width, len, 0, dst_at, flags);
  else fx_put_plain(r, image, src_at, 0, len, r->height, dst_at, 0, flags);
}

vxErrorCode gate_close(vxEffectRequest* r, int* done, bool rows) {
  const int64_t S = rows ? r->height : r->width, c = S / 2, rest = S - c;
  if (r->phase == FXPHASE_SETUP) {
    Gate* g = fx_new_state<Gate>(r);
    if (!g) return ERR_OUT_OF_MEMORY;
    int step = fx_speed_to_step(r->speed, int(S), 80, 30, 200);
    step = int(std::clamp<int64_t>(step, 1, std::max<int64_t>(c, 1)));
    r->speed = step;
    g->a = step;
    g->b = S - step;
    r->total = fx_frame_count(int(c - step), step, 0);
    if (r->layer_mode) fx_put_plain(r, r->old_image, 0, 0, r->width, r->height, 0, 0, FXBLIT_HOLD);
    return 0;
  }
  Gate* g = fx_state<Gate>(r);
  if (!g || (r->phase != FXPHASE_FRAME && r->phase != FXPHASE_SEEK)) return 0;
  const bool seek = r->phase == FXPHASE_SEEK;
  const int64_t step = r->speed;
  if (seek) {
    fx_put_plain(r, r->old_image, 0, 0, r->width, r->height, 0, 0, FXBLIT_HOLD);
    g->a = int64_t(r->count) * step;
    g->b = S - int64_t(r->count) * step;
  } else {
    fx_frame_start(r);
    if (r->count == 0) {
      g->a = step;
      g->b = S - step;
    }
  }
  if (g->b <= rest || g->a >= c) {
    g->a = c;
    g->b = rest;
  }
  bool hold = seek;
  if (r->bgpicemu && (fx_refresh_emulated_bgpics(r, 3) & 1)) {
    put_lines(r, rows, r->old_image, g->a, g->b - g->a + 1, g->a, FXBLIT_HOLD);
    hold = true;
  }
  const int flags = piece_flags(r, hold);
  const bool last = g->a == c && g->b == rest;
  if (last) {
    fx_put_plain(r, r->new_image, 0, 0, r->width, r->height, 0, 0, flags);
  } else {
    put_lines(r, rows, r->new_image, 0, c, g->a - c, flags);
    put_lines(r, rows, r->new_image, c, rest, g->b, flags);
  }
  g->a += step;
  g->b -= step;
  if (seek) return 0;
  if (hold) fx_show_scratch(r);
  if (last && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

vxErrorCode gate_open(vxEffectRequest* r, int* done, bool rows) {
  const int64_t S = rows ? r->height : r->width, c = S / 2, e = S - c;
  if (r->phase == FXPHASE_SETUP) {
    Gate* g = fx_new_state<Gate>(r);
    if (!g) return ERR_OUT_OF_MEMORY;
    int step = fx_speed_to_step(r->speed, int(S), 80, 30, 200);
    step = int(std::clamp<int64_t>(step, 1, std::max<int64_t>(e, 1)));
    r->speed = step;
    g->a = e - step;
    g->b = c + step;
    r->total = fx_frame_count(int(e - step), step, 0);
    return 0;
  }
  Gate* g = fx_state<Gate>(r);
  if (!g || (r->phase != FXPHASE_FRAME && r->phase != FXPHASE_SEEK)) return 0;
  const bool seek = r->phase == FXPHASE_SEEK;
  const int64_t step = r->speed;
  if (seek) {
    g->a = e - int64_t(r->count) * step;
    g->b = c + int64_t(r->count) * step;
  } else {
    fx_frame_start(r);
    if (r->count == 0) {
      g->a = e - step;
      g->b = c + step;
    }
  }
  bool last = false;
  if (g->b >= S || g->a <= 0) {
    g->b = S;
    g->a = 0;
    last = true;
  }
  const int64_t t = g->a, u = g->b;
  bool refreshed = r->bgpicemu && (fx_refresh_emulated_bgpics(r, 3) & 2);
  bool hold = false;
  if (refreshed || seek) {
    put_lines(r, rows, r->new_image, t, u - t + 1, t, FXBLIT_HOLD);
    hold = refreshed || rows;
  }
  const int flags = piece_flags(r, hold) & ~(seek && !rows ? FXBLIT_HOLD : 0);
  put_lines(r, rows, r->old_image, 0, c, t - c, flags);
  if (!seek && !refreshed) {
    put_lines(r, rows, r->new_image, t, step, t, flags);
    put_lines(r, rows, r->new_image, u - step, step, u - step, flags);
  }
  put_lines(r, rows, r->old_image, c, S - c, u, flags);
  g->a -= step;
  g->b += step;
  if (seek) return 0;
  if (hold) fx_show_scratch(r);
  if (last && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

}  // namespace

vxErrorCode fx_gate_open_h(vxEffectRequest* r, int* done) { return gate_open(r, done, true); }
vxErrorCode fx_gate_open_v(vxEffectRequest* r, int* done) { return gate_open(r, done, false); }
vxErrorCode fx_gate_close_h(vxEffectRequest* r, int* done) { return gate_close(r, done, true); }
vxErrorCode fx_gate_close_v(vxEffectRequest* r, int* done) { return gate_close(r, done, false); }

namespace {

// --- puzzle ------------------------------------------------------------------

struct Puzzle {
  int64_t next;  // index of the next tile
  int64_t tiles, columns, rows;
  int* order;
};

double unit_draw(void*) { return random_unit(); }

// The nearest free entry at or below (or at or above) an index, over the
// table of taken tiles: each taken entry points past itself, and the
// pointers are shortened as they are followed.
int64_t find_free(int* link, int64_t i, int64_t end) {
  int64_t root = i;
  while (root != end && link[size_t(root)] != root) root = link[size_t(root)];
  while (i != end && link[size_t(i)] != i) {
    int64_t next = link[size_t(i)];
    link[size_t(i)] = int(root);
    i = next;
  }
  return root;
}

}  // namespace

vxErrorCode fx_puzzle_order(int* order, int n, double (*draw)(void*), void* context) {
  if (n <= 0) return 0;
  // down[j]: the nearest free tile at or below j (-1: none); up[j]: at or
  // above j (n: none). Both point to themselves while j is free.
  int* down = static_cast<int*>(mem_alloc(size_t(n) * 2 * sizeof(int), 0));
  if (!down) return ERR_OUT_OF_MEMORY;
  int* up = down + n;
  for (int j = 0; j < n; ++j) down[j] = up[j] = j;
  for (int i = 0; i < n; ++i) {
    double v = draw(context);
    if (!(v >= 0.0)) v = 0.0;
    int64_t j0 = int64_t(std::floor(v * double(n)));
    j0 = std::clamp<int64_t>(j0, 0, n - 1);
    int64_t j = find_free(down, j0, -1);
    if (j < 0) j = find_free(up, j0, n);
    order[i] = int(j);
    down[j] = int(j - 1);
    up[j] = int(j + 1);
  }
  mem_free(down);
  return 0;
}

vxErrorCode fx_puzzle(vxEffectRequest* r, int* done) {
  if (r->phase == FXPHASE_SETUP) {
    Puzzle* s = fx_new_state<Puzzle>(r);
    if (!s) return ERR_OUT_OF_MEMORY;
    r->hold_pieces = 1;  // every piece goes through fx_put_new
    int step = fx_speed_to_step(r->speed, r->width, 20, 10, 30);
    if (step < 5) step = 5;
    r->speed = step;
    s->columns = int64_t(r->width) / step + 1;
    s->rows = int64_t(r->height) / step + 1;
    const int64_t tiles = s->columns * s->rows;
    if (tiles > INT32_MAX / int64_t(sizeof(int))) return ERR_OUT_OF_MEMORY;
    s->tiles = tiles;
    s->order = static_cast<int*>(mem_alloc(size_t(tiles) * sizeof(int), 0));
    if (!s->order) return ERR_OUT_OF_MEMORY;
    if (vxErrorCode rc = fx_puzzle_order(s->order, int(tiles), unit_draw, nullptr)) return rc;
    r->total = fx_frame_count(int(tiles - 1), 1, 0);
    return 0;
  }
  Puzzle* s = fx_state<Puzzle>(r);
  if (r->phase != FXPHASE_FRAME || !s || !s->order) return 0;
  fx_frame_start(r);
  if (r->count == 0) s->next = 0;
  const bool last = s->next >= s->tiles - 1;
  if (s->next < s->tiles) {
    const int64_t k = s->order[s->next], step = r->speed;
    const int64_t x = (k % s->columns) * step, y = (k / s->columns) * step;
    fx_put_new64(r, x, y, step, step, x, y);
  }
  ++s->next;
  if (last && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

void fx_puzzle_free(vxEffectRequest* r, int) {
  if (auto* s = fx_state<Puzzle>(r)) {
    mem_free(s->order);
    s->order = nullptr;
  }
}

// --- diagonal --------------------------------------------------------------

namespace {

struct Diagonal {
  int64_t p;     // the front
  int64_t rows;  // tile rows in play
};

}  // namespace

vxErrorCode fx_diagonal(vxEffectRequest* r, int* done) {
  const int64_t W = r->width, H = r->height;
  if (r->phase == FXPHASE_SETUP) {
    Diagonal* s = fx_new_state<Diagonal>(r);
    if (!s) return ERR_OUT_OF_MEMORY;
    r->hold_pieces = 1;
    int step = fx_speed_to_step(r->speed, r->width, 60, 20, 130);
    if (step > r->width / 4) step = 1;
    r->speed = step;
    s->p = step;
    r->total = fx_frame_count(int(W + H - step), step, 0);
    return 0;
  }
  Diagonal* s = fx_state<Diagonal>(r);
  if (r->phase != FXPHASE_FRAME || !s) return 0;
  const int64_t step = r->speed;
  fx_frame_start(r);
  // A replay starts from the first frame: the rows in play too.
  if (r->count == 0) {
    s->p = step;
    s->rows = 0;
  }
  bool last = false;
  if (s->p >= W + H) {
    s->p = W + H;
    last = true;
  }
  s->rows = std::min(s->rows + 1, H / step + 1);
  for (int64_t i = 0; i < s->rows; ++i) {
    const int64_t x = s->p - step * (i + 1), y = i * step;
    fx_put_new64(r, x, y, step, step, x, y);
  }
  s->p += step;
  if (last && done) *done = 1;
  fx_frame_end(r);
  return 0;
}
