// Flows. Described along rows (top, bottom); the left and right flows are
// the same along columns. In direct mode the frame is built in a work
// bitmap and shown from the band to the far edge; in layer mode the pieces
// go into the scratch images held back (the coverage planes untouched) and
// the changed area is brought to the display once per frame.
#include "fx/flows.h"

#include <algorithm>
#include <cstdint>

#include "core/errors.h"
#include "display/output.h"
#include "fx/pieces.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"

namespace {

struct Flow {
  vxBitmap* work;  // direct mode: the frame being built
  int64_t p;       // the flow line
};

struct Axis {
  bool rows;      // top and bottom flow along rows
  bool from_far;  // bottom and right flow from the far edge
};

// A rectangle along the flow: `along` lines from `at`, across the whole
// picture. Cut to the picture first, so that a band that starts before the
// first line still lays down what lies on the picture.
void put_band(vxEffectRequest* r, Flow* f, const Axis& a, int64_t src_at, int64_t dst_at, int64_t along) {
  const int64_t S = a.rows ? r->height : r->width;
  if (src_at < 0) {
    along += src_at;
    dst_at -= src_at;
    src_at = 0;
  }
  if (dst_at < 0) {
    along += dst_at;
    src_at -= dst_at;
    dst_at = 0;
  }
  along = std::min({along, S - src_at, S - dst_at});
  if (along <= 0) return;
  const int64_t across = a.rows ? r->width : r->height;
  const int64_t sx = a.rows ? 0 : src_at, sy = a.rows ? src_at : 0;
  const int64_t dx = a.rows ? 0 : dst_at, dy = a.rows ? dst_at : 0;
  const int64_t w = a.rows ? across : along, h = a.rows ? along : across;
  if (r->layer_mode) {
    fx_put_through(r, r->new_image, r->new_mask, r->new_alpha, sx, sy, w, h, dx, dy, FXBLIT_HOLD | FXBLIT_NOCOVERAGE,
                   nullptr);
    return;
  }
  fx_put_through(r, r->new_image, r->new_mask, r->new_alpha, sx, sy, w, h, dx, dy, 0, f->work);
}

// The line `line` of the new picture over the lines from..to - 1.
void smear(vxEffectRequest* r, Flow* f, const Axis& a, int64_t line, int64_t from, int64_t to) {
  if (line < 0) return;
  const int64_t S = a.rows ? r->height : r->width;
  from = std::max<int64_t>(from, 0);
  to = std::min(to, S);
  if (line >= S || from >= to) return;
  if (!a.rows && !r->layer_mode && f->work && !r->new_alpha && r->new_image) {
    // Columns into the work bitmap: row by row, the line's pixel (where its
    // mask shows it) over the row's stretch; a column at a time would walk
    // the whole height once per column.
    for (int y = 0; y < r->height; ++y) {
      if (r->new_mask && !bitmap_read_pixel(r->new_mask, int(line), y, 1)) continue;
      bitmap_fill_rect(f->work, int(from), y, int(to - from), 1, bitmap_read_pixel(r->new_image, int(line), y, 0));
    }
    return;
  }
  for (int64_t i = from; i < to; ++i) put_band(r, f, a, line, i, 1);
}

// Brings lines from..to - 1 of the frame to the display.
void show(vxEffectRequest* r, Flow* f, const Axis& a, int64_t from, int64_t to) {
  const int64_t S = a.rows ? r->height : r->width;
  from = std::max<int64_t>(from, 0);
  to = std::min(to, S);
  if (to <= from) return;
  const int W = r->width, H = r->height;
  const int at = int(from), len = int(to - from);
  const int sx = a.rows ? 0 : at, sy = a.rows ? at : 0, w = a.rows ? W : len, h = a.rows ? len : H;
  if (r->layer_mode) {
    vxBitmap* scratch = fx_scratch_bitmap(r);
    if (!scratch || r->replay) return;
    fx_draw_piece(r, scratch, sx, sy, fx_clamp_coord(int64_t(r->x) + sx), fx_clamp_coord(int64_t(r->y) + sy), w, h,
                  scratch->width, scratch->height, fx_scratch_mask(r), fx_scratch_alpha(r), 0);
    return;
  }
  if (!f->work) return;
  vxBGPic* b = current_bgpic;
  SAFEBLT(f->work, sx, sy, r->dest, fx_clamp_coord(int64_t(r->x) + sx), fx_clamp_coord(int64_t(r->y) + sy), w, h, W, H,
          r->dest_width, r->dest_height, r->blit_flags, nullptr, nullptr, b ? b->clipRegion : nullptr);
}

// Direct mode with a see-through new picture: the old picture under the
// lines from `from` on, so that it shows through.
void old_under(vxEffectRequest* r, Flow* f, const Axis& a, int64_t from) {
  if (r->layer_mode || !f->work || !r->old_image || (!r->new_mask && !r->new_alpha)) return;
  if (!a.rows || a.from_far) from = 0;  // the whole snapshot
  from = std::max<int64_t>(from, 0);
  const int at = fx_clamp_coord(from);
  fx_clipped_blit(r->old_image, a.rows ? 0 : at, a.rows ? at : 0, f->work, a.rows ? 0 : at, a.rows ? at : 0, r->width,
                  r->height, r->old_image->width, r->old_image->height, f->work->width, f->work->height);
}

void clear_layer(vxEffectRequest* r, int hold) {
  vxBitmap* scratch = fx_scratch_bitmap(r);
  if (!scratch) return;
  fx_blit(nullptr, 0, 0, scratch, fx_scratch_mask(r), fx_scratch_alpha(r), 0, 0, r->width, r->height, r->width,
          r->height, scratch->width, scratch->height, nullptr, nullptr, r,
          FXBLIT_ERASE | (r->replay || hold ? FXBLIT_HOLD : 0));
}

// The state after the flow line reached m: the new picture up to it (from
// it, flowing from the far edge), its edge line smeared over the rest.
void draw_state(vxEffectRequest* r, Flow* f, const Axis& a, int64_t m) {
  const int64_t S = a.rows ? r->height : r->width;
  m = std::clamp<int64_t>(m, 0, S);
  old_under(r, f, a, 0);
  if (!a.from_far) {
    put_band(r, f, a, 0, 0, m);
    smear(r, f, a, m - 1, m, S);
  } else {
    put_band(r, f, a, m, m, S - m);
    smear(r, f, a, m - 1, 0, m);
  }
}

vxErrorCode flow(vxEffectRequest* r, int* done, Axis a) {
  const int64_t S = a.rows ? r->height : r->width;
  if (r->phase == FXPHASE_SETUP) {
    Flow* f = fx_new_state<Flow>(r);
    if (!f) return ERR_OUT_OF_MEMORY;
    int step =
        a.rows ? fx_speed_to_step(r->speed, int(S), 50, 20, 120) : fx_speed_to_step(r->speed, int(S), 30, 10, 80);
    step = std::clamp(step, 1, 30);
    r->speed = step;
    r->total = r->reverse ? fx_frame_count(int(S - 2 * step), step, 0) : fx_frame_count(int(S - step), step, 0);
    if (!r->layer_mode && !(f->work = bitmap_new(std::max(r->width, 1), std::max(r->height, 1))))
      return ERR_OUT_OF_MEMORY;
    return 0;
  }
  Flow* f = fx_state<Flow>(r);
  if (!f) return 0;
  const int64_t s = r->speed;
  const bool forward = !r->reverse;
  // The start of a run; forward from the near edge and back to the far one
  // the line moves up, else down.
  const bool up = forward != a.from_far;
  auto start = [&] { return up ? s : S - s; };
  if (r->phase == FXPHASE_SEEK) {
    const int64_t n = r->count;
    if (!forward && n >= r->total) {
      clear_layer(r, 1);
      f->p = up ? S + s : -s;
      return 0;
    }
    const int64_t ns = n * s;
    const int64_t m = up ? ns : S - ns;
    draw_state(r, f, a, m);
    f->p = std::clamp<int64_t>(m, 0, S) + (up ? s : -s);
    return 0;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  fx_frame_start(r);
  if (r->count == 0) f->p = start();
  bool last = false, cleared = false;
  if (!a.from_far) {
    if (forward && f->p >= S) {
      f->p = S;
      last = true;
    } else if (!forward && f->p <= s) {
      f->p = s;
      last = cleared = true;
    }
  } else {
    if (forward && f->p <= 0) {
      f->p = 0;
      last = true;
    } else if (!forward && f->p >= S - s) {
      f->p = S - s;
      last = cleared = true;
    }
  }
  if (cleared) {
    clear_layer(r, 0);
  } else {
    const int64_t p = f->p;
    if (!a.from_far) {
      old_under(r, f, a, p - s);
      put_band(r, f, a, p - s, p - s, s);
      smear(r, f, a, p - 1, p, S);
      show(r, f, a, p - s, S);
    } else {
      old_under(r, f, a, 0);
      put_band(r, f, a, p, p, s);
      smear(r, f, a, p - 1, 0, p);
      show(r, f, a, 0, p + s);
    }
  }
  f->p += up ? s : -s;
  if (last && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

}  // namespace

vxErrorCode fx_flow_top(vxEffectRequest* r, int* done) { return flow(r, done, {true, false}); }
vxErrorCode fx_flow_bottom(vxEffectRequest* r, int* done) { return flow(r, done, {true, true}); }
vxErrorCode fx_flow_left(vxEffectRequest* r, int* done) { return flow(r, done, {false, false}); }
vxErrorCode fx_flow_right(vxEffectRequest* r, int* done) { return flow(r, done, {false, true}); }

void fx_flow_free(vxEffectRequest* r, int) {
  if (auto* f = fx_state<Flow>(r)) {
    if (f->work) bitmap_free(f->work);
    f->work = nullptr;
  }
}
