// Lines and reveals. The line effects draw one or two lines per frame
// whatever the speed; the reveals sweep a band of step + 1 lines. Positions
// start again whenever a frame is drawn with count 0 (a seek replays them).
#include "fx/lines.h"

#include <algorithm>
#include <cstdint>

#include "core/errors.h"
#include "fx/pieces.h"

namespace {

struct Position {
  int64_t p;       // the position (lines: the running line, reveals: the band)
  int64_t far_at;  // lines from both ends: the line from the far end
};

// A line or band of `len` lines at `at` across the whole other side.
void put_lines(vxEffectRequest* r, bool rows, int64_t at, int64_t len) {
  if (rows) fx_put_new64(r, 0, at, r->width, len, 0, at);
  else fx_put_new64(r, at, 0, len, r->height, at, 0);
}

template <typename Setup, typename Frame>
vxErrorCode run(vxEffectRequest* r, int* done, Setup setup, Frame frame) {
  if (r->phase == FXPHASE_SETUP) {
    if (!fx_new_state<Position>(r)) return ERR_OUT_OF_MEMORY;
    r->hold_pieces = 1;  // every piece goes through fx_put_new
    setup(r);
    return 0;
  }
  auto* s = fx_state<Position>(r);
  if (r->phase != FXPHASE_FRAME || !s) return 0;
  fx_frame_start(r);
  if (frame(r, s) && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

// Every other line forwards, then the lines between backwards.
vxErrorCode lines(vxEffectRequest* r, int* done, bool rows) {
  const int64_t S = rows ? r->height : r->width;
  return run(
      r, done, [&](vxEffectRequest* q) { q->total = fx_frame_count(int(2 * S), 2, 0); },
      [&](vxEffectRequest* q, Position* s) {
        if (q->count == 0) s->p = 0;
        const bool last = s->p >= 2 * S;
        const int64_t line = s->p < S ? s->p : std::min(S - 1, 2 * S - s->p + 1);
        put_lines(q, rows, line, 1);
        s->p += 2;
        return last;
      });
}

// The even lines from the near end, the odd ones from the far end.
vxErrorCode lines_both(vxEffectRequest* r, int* done, bool rows) {
  const int64_t S = rows ? r->height : r->width;
  return run(
      r, done, [&](vxEffectRequest* q) { q->total = fx_frame_count(int(S), 2, 0); },
      [&](vxEffectRequest* q, Position* s) {
        if (q->count == 0) {
          s->far_at = S % 2 ? S - 2 : S - 1;
          s->p = 0;
        }
        const bool last = s->p >= S;
        if (s->far_at < 0) s->far_at = 0;
        if (s->p > S - 1) s->p = S - 1;
        put_lines(q, rows, s->p, 1);
        put_lines(q, rows, s->far_at, 1);
        s->p += 2;
        s->far_at -= 2;
        return last;
      });
}

// The step of a reveal over `size` lines; above half the size it becomes 1
// (left, right) or half the size (top, bottom).
int reveal_step(vxEffectRequest* r, int size, bool rows) {
  int step = fx_speed_to_step(r->speed, size, 70, 30, 200);
  if (step > size / 2) step = rows ? size / 2 : 1;
  return step;
}

vxErrorCode reveal_forward(vxEffectRequest* r, int* done, bool rows) {
  const int64_t S = rows ? r->height : r->width;
  return run(
      r, done,
      [&](vxEffectRequest* q) {
        q->speed = reveal_step(q, int(S), rows);
        q->total = fx_frame_count(int(S - q->speed - 1), q->speed + 1, 0);
      },
      [&](vxEffectRequest* q, Position* s) {
        const int64_t step = q->speed;
        if (q->count == 0) s->p = 0;
        bool last = false;
        if (s->p >= S - step - 1) {
          // A band wider than a one-line picture starts at its first line.
          s->p = std::max<int64_t>(S - step - 1, 0);
          last = true;
        }
        put_lines(q, rows, s->p, step + 1);
        s->p += step + 1;
        return last;
      });
}

vxErrorCode reveal_backward(vxEffectRequest* r, int* done, bool rows) {
  const int64_t S = rows ? r->height : r->width;
  return run(
      r, done,
      [&](vxEffectRequest* q) {
        q->speed = reveal_step(q, int(S), rows);
        q->total = fx_frame_count(int(S - q->speed - 1), q->speed + 1, 0);
      },
      [&](vxEffectRequest* q, Position* s) {
        const int64_t step = q->speed;
        if (q->count == 0) s->p = S - 1;
        bool last = false;
        if (step >= s->p) {
          s->p = step;
          last = true;
        }
        put_lines(q, rows, s->p - step, step + 1);
        s->p -= step + 1;
        return last;
      });
}

}  // namespace

vxErrorCode fx_reveal_left(vxEffectRequest* r, int* done) { return reveal_forward(r, done, false); }
vxErrorCode fx_reveal_right(vxEffectRequest* r, int* done) { return reveal_backward(r, done, false); }
vxErrorCode fx_reveal_top(vxEffectRequest* r, int* done) { return reveal_forward(r, done, true); }
vxErrorCode fx_reveal_bottom(vxEffectRequest* r, int* done) { return reveal_backward(r, done, true); }
vxErrorCode fx_vlines(vxEffectRequest* r, int* done) { return lines(r, done, false); }
vxErrorCode fx_hlines(vxEffectRequest* r, int* done) { return lines(r, done, true); }
vxErrorCode fx_vlines2(vxEffectRequest* r, int* done) { return lines_both(r, done, false); }
vxErrorCode fx_hlines2(vxEffectRequest* r, int* done) { return lines_both(r, done, true); }
