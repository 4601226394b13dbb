// Stripes, blinds, curtains, bars and quarters. Each routine keeps its
// positions in its private data, starts them again whenever a frame is
// drawn with count 0 (which is how a seek replays them), and has no frame it
// could draw without the frames before, so phase 2 draws nothing. Positions
// are 64-bit: a script's stripe size or speed may be any integer.
#include "fx/bands.h"

#include <algorithm>
#include <cstdint>

#include "core/errors.h"
#include "libs/random.h"

namespace {

// A band along one axis: `along` runs in the direction the effect moves, the
// band covers `len_along` x `len_across` pixels from (along, across); with
// along_y the axes are exchanged.
void put_band(vxEffectRequest* r, bool along_y, int64_t along, int64_t across, int64_t len_along, int64_t len_across) {
  // Pieces far outside the rectangle are clipped away by the blit; clamping
  // keeps them in int without changing what is drawn.
  auto c = [](int64_t v) { return int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); };
  if (!along_y) fx_put_new(r, c(along), c(across), c(len_along), c(len_across), c(along), c(across));
  else fx_put_new(r, c(across), c(along), c(len_across), c(len_along), c(across), c(along));
}

// The one phase structure of every routine here: phase 0 sets up and
// reports allocation failures, phase 2 draws nothing, phase 1 draws a frame
// between the frame start and end.
template <typename State, typename Setup, typename Frame>
vxErrorCode run_routine(vxEffectRequest* r, int* done, Setup setup, Frame frame) {
  if (r->phase == FXPHASE_SETUP) {
    auto* s = static_cast<State*>(fx_private(r, sizeof(State)));
    if (!s) return ERR_OUT_OF_MEMORY;
    // Every piece goes through fx_put_new.
    r->hold_pieces = 1;
    setup(r, s);
    return 0;
  }
  if (r->phase != FXPHASE_FRAME || !r->private_data) return 0;
  fx_frame_start(r);
  int finished = frame(r, static_cast<State*>(r->private_data));
  if (finished && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

// --- stripes ------------------------------------------------------------------

struct Stripes {
  int64_t size;      // stripe size S
  int64_t position;  // p
};

vxErrorCode stripes(vxEffectRequest* r, int* done, bool along_y) {
  const int64_t A = along_y ? r->height : r->width;  // the way the stripes fly
  const int64_t C = along_y ? r->width : r->height;  // across them
  return run_routine<Stripes>(
      r, done,
      [&](vxEffectRequest* q, Stripes* s) {
        int n = q->effect - (along_y ? FX_VSTRIPES : FX_HSTRIPES);
        int64_t size;
        if (n > 0) {
          size = int64_t(1) << n;  // 2, 4 ... 64
        } else if (q->parameter == FX_RANDOMPARAMETER) {
          int a = random_int(), b = random_int();
          int64_t divisor = A / ((b % 8) + 2);
          // A rectangle narrower than the divisor has no stripe size to draw
          // from: one-pixel stripes fit the rest of the routine.
          size = divisor > 0 ? a % divisor : 1;
        } else {
          size = q->parameter;
        }
        s->size = size <= 0 ? 1 : size;
        int step = fx_speed_to_step(q->speed, int(A), 70, 30, 200);
        step = int(std::min<int64_t>(step, A - 1));
        if (step < 1) step = 1;
        q->speed = step;
        q->total = fx_frame_count(int(A - step), step, 0);
      },
      [&](vxEffectRequest* q, Stripes* s) {
        const int64_t step = q->speed, S = s->size;
        if (q->count == 0) s->position = 0;
        bool last = false;
        if (s->position >= A - step) {
          s->position = A - step;
          last = true;
        }
        const int64_t p = s->position;
        for (int64_t row = 0; row < C; row += 2 * S) {
          put_band(q, along_y, p, row, step, S);
          put_band(q, along_y, A - p - step, row + S, step, S);
        }
        s->position += step;
        return last;
      });
}

// --- blinds --------------------------------------------------------------------

struct Blinds {
  int64_t size;   // B
  int64_t count;  // blinds n
  int64_t position;
};

vxErrorCode blinds(vxEffectRequest* r, int* done, bool along_y) {
  // Horizontal blinds open downwards in every band of B rows.
  const int64_t A = along_y ? r->height : r->width;
  const int64_t C = along_y ? r->width : r->height;
  return run_routine<Blinds>(
      r, done,
      [&](vxEffectRequest* q, Blinds* s) {
        int n = q->effect - (along_y ? FX_HBLINDS8 : FX_VBLINDS8);
        s->size = int64_t(8) << n;
        s->count = A / s->size;
        int step = fx_speed_to_step(q->speed, int(s->size), 8, 3, 20);
        step = int(std::min<int64_t>(step, s->size / 2));
        if (step < 1) step = 1;
        q->speed = step;
        q->total = fx_frame_count(int(s->size - step), step, 0);
      },
      [&](vxEffectRequest* q, Blinds* s) {
        const int64_t step = q->speed, B = s->size;
        if (q->count == 0) s->position = step;
        bool last = false;
        if (s->position >= B) {
          s->position = B;
          last = true;
        }
        for (int64_t i = 0; i <= s->count; ++i) put_band(q, along_y, s->position + i * B - step, 0, step, C);
        s->position += step;
        return last;
      });
}

// --- curtains -----------------------------------------------------------------

struct Curtain {
  int64_t first, second;  // opening: upper and lower edge; closing: top and bottom
};

vxErrorCode curtain_open(vxEffectRequest* r, int* done, bool along_y) {
  const int64_t A = along_y ? r->height : r->width;
  const int64_t C = along_y ? r->width : r->height;
  return run_routine<Curtain>(
      r, done,
      [&](vxEffectRequest* q, Curtain*) {
        int step = fx_speed_to_step(q->speed, int(A), 140, 60, 320);
        // Below 4 pixels the step is 0: the bands are one pixel thick.
        step = int(std::min<int64_t>(step, A / 4));
        q->speed = step;
        q->total = fx_frame_count(int(A - A / 2 - step), step + 1, 0);
      },
      [&](vxEffectRequest* q, Curtain* s) {
        const int64_t step = q->speed;
        if (q->count == 0) {
          s->first = A / 2;
          s->second = A / 2 - 1;
        }
        bool last = false;
        if (s->second >= A - step - 1) {
          s->second = A - step - 1;
          last = true;
        }
        if (s->first - step < 0) s->first = step;
        put_band(q, along_y, s->second, 0, step + 1, C);
        put_band(q, along_y, s->first - step, 0, step + 1, C);
        s->first -= step + 1;
        s->second += step + 1;
        return last;
      });
}

vxErrorCode curtain_close(vxEffectRequest* r, int* done, bool along_y) {
  const int64_t A = along_y ? r->height : r->width;
  const int64_t C = along_y ? r->width : r->height;
  return run_routine<Curtain>(
      r, done,
      [&](vxEffectRequest* q, Curtain*) {
        int step = fx_speed_to_step(q->speed, int(A), 140, 60, 320);
        if (step > A / 2) step = 1;
        q->speed = step;
        q->total = fx_frame_count(int(A / 2), step + 1, 0);
      },
      [&](vxEffectRequest* q, Curtain* s) {
        const int64_t step = q->speed;
        if (q->count == 0) {
          s->first = 0;
          s->second = A - 1;
        }
        bool last = false;
        if (s->first >= A / 2) {
          s->first = A / 2;
          last = true;
        }
        put_band(q, along_y, s->first, 0, step + 1, C);
        put_band(q, along_y, s->second - step, 0, step + 1, C);
        s->first += step + 1;
        s->second -= step + 1;
        return last;
      });
}

// --- bars and quarters -------------------------------------------------------

struct Bars {
  int64_t position;
};

struct Quarters {
  int64_t half_width, half_height;
  int64_t position;
  int64_t odd;  // width modulo 2
};

}  // namespace

vxErrorCode fx_hstripes(vxEffectRequest* r, int* done) { return stripes(r, done, false); }
vxErrorCode fx_vstripes(vxEffectRequest* r, int* done) { return stripes(r, done, true); }
vxErrorCode fx_hblinds(vxEffectRequest* r, int* done) { return blinds(r, done, true); }
vxErrorCode fx_vblinds(vxEffectRequest* r, int* done) { return blinds(r, done, false); }
vxErrorCode fx_curtain_open_h(vxEffectRequest* r, int* done) { return curtain_open(r, done, true); }
vxErrorCode fx_curtain_open_v(vxEffectRequest* r, int* done) { return curtain_open(r, done, false); }
vxErrorCode fx_curtain_close_h(vxEffectRequest* r, int* done) { return curtain_close(r, done, true); }
vxErrorCode fx_curtain_close_v(vxEffectRequest* r, int* done) { return curtain_close(r, done, false); }

vxErrorCode fx_bars(vxEffectRequest* r, int* done) {
  return run_routine<Bars>(
      r, done,
      [](vxEffectRequest* q, Bars*) {
        int step = fx_speed_to_step(q->speed, 16, 16, 8, 40);
        if (step > 8) step = 8;
        q->speed = step;
        q->total = fx_frame_count(23, step + 1, 0);
      },
      [](vxEffectRequest* q, Bars* s) {
        const int64_t W = q->width, H = q->height;
        if (q->count == 0) s->position = 0;
        bool last = false;
        if (s->position > 22) {
          s->position = 23;
          last = true;
        }
        const int64_t p = s->position;
        if (p <= 8) {
          // Columns 1 to 9 pixels wide at the left of each 16-pixel column;
          // what lies right of the last whole column comes in at once.
          const int64_t grid = 16 * (W / 16);
          for (int64_t c = 0; c < grid; c += 16) put_band(q, false, c, 0, p + 1, H);
          if (W > grid) put_band(q, false, grid, 0, W - grid, H);
        } else {
          const int64_t grid = 16 * (H / 16);
          for (int64_t row = 0; row < grid; row += 16) put_band(q, true, row, 0, p - 7, W);
          if (H > grid) put_band(q, true, grid, 0, H - grid, W);
        }
        s->position += q->speed + 1;
        return last;
      });
}

vxErrorCode fx_quarters(vxEffectRequest* r, int* done) {
  return run_routine<Quarters>(
      r, done,
      [](vxEffectRequest* q, Quarters* s) {
        s->half_width = q->width / 2;
        s->half_height = q->height / 2;
        s->odd = q->width % 2;
        int step = fx_speed_to_step(q->speed, q->width, 70, 30, 200);
        // Below 4 pixels of height the step is 0: one row per band.
        step = std::min(step, q->height / 4);
        q->speed = step;
        q->total = fx_frame_count(int(q->height - s->half_height - step - 1), step + 1, 0);
      },
      [](vxEffectRequest* q, Quarters* s) {
        const int64_t H = q->height, w2 = s->half_width, h2 = s->half_height, step = q->speed;
        if (q->count == 0) s->position = 0;
        bool last = false;
        if (s->position >= H - h2 - step - 1) {
          s->position = H - h2 - step - 1;
          last = true;
        }
        const int64_t p = s->position, band = step + 1;
        // The left half moves down in both quarters, the right half up; an
        // odd width's last column gets the right half's bands too.
        put_band(q, true, p, 0, band, w2);
        put_band(q, true, h2 + p, 0, band, w2);
        put_band(q, true, H - p - h2 - step - 1, w2, band, w2);
        put_band(q, true, H - p - step - 1, w2, band, w2);
        if (s->odd) {
          put_band(q, true, H - p - h2 - step - 1, 2 * w2, band, 1);
          put_band(q, true, H - p - step - 1, 2 * w2, band, 1);
        }
        s->position += band;
        return last;
      });
}
