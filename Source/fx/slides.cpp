// Slides, cards and up-and-down. Their speeds divide the size by 60, 120
// and 30 for NORMALSPEED, FASTSPEED and SLOWSPEED (so FASTSPEED gives the
// smaller step), and the step stays between 1 and 30.
#include "fx/slides.h"

#include <algorithm>
#include <cstdint>

#include "core/errors.h"
#include "fx/pieces.h"

namespace {

int step_of(vxEffectRequest* r, int size) { return std::clamp(fx_speed_to_step(r->speed, size, 60, 120, 30), 1, 30); }

struct Slide {
  int64_t p;
  int64_t lx, ly;  // where the moving picture stood the frame before
};

struct Card {
  int64_t p;
};

struct UpDown {
  int64_t p;
  int64_t stage;  // the stage whose columns were started last
};

// Pieces of phase 2 and of replays are held back; a frame's go out at once.
int flags_of(const vxEffectRequest* r) { return r->phase == FXPHASE_SEEK ? FXBLIT_HOLD : 0; }

// A whole picture at (x, y) unless it lies wholly outside the rectangle.
void put_whole(vxEffectRequest* r, vxBitmap* image, int64_t x, int64_t y) {
  if (x <= -int64_t(r->width) || x >= r->width || y <= -int64_t(r->height) || y >= r->height) return;
  fx_put_plain(r, image, 0, 0, r->width, r->height, x, y, flags_of(r));
}

void fill(vxEffectRequest* r, int64_t x, int64_t y, int64_t w, int64_t h, int colour) {
  // Cut to the rectangle: the fill does not clip to the effect's own size.
  int64_t x1 = std::min<int64_t>(x + w, r->width), y1 = std::min<int64_t>(y + h, r->height);
  x = std::max<int64_t>(x, 0);
  y = std::max<int64_t>(y, 0);
  if (x1 <= x || y1 <= y) return;
  fx_fill_rect(r, int(x), int(y), int(x1 - x), int(y1 - y), colour, flags_of(r));
}

}  // namespace

vxErrorCode fx_slide(vxEffectRequest* r, int* done) {
  const bool horizontal = r->effect == FX_SLIDELEFT || r->effect == FX_SLIDERIGHT;
  const int64_t W = r->width, H = r->height, S = horizontal ? W : H;
  if (r->phase == FXPHASE_SETUP) {
    Slide* s = fx_new_state<Slide>(r);
    if (!s) return ERR_OUT_OF_MEMORY;
    r->speed = step_of(r, int(S));
    s->p = r->speed;
    r->total = fx_frame_count(int(2 * S - r->speed), r->speed, 0);
    return 0;
  }
  Slide* s = fx_state<Slide>(r);
  if (!s || (r->phase != FXPHASE_FRAME && r->phase != FXPHASE_SEEK)) return 0;
  const bool seek = r->phase == FXPHASE_SEEK;
  const int64_t step = r->speed;
  const int colour = r->parameter == FX_RANDOMPARAMETER ? 0 : r->parameter & 0xFFFFFF;
  if (seek) {
    fill(r, 0, 0, W, H, colour);
    s->p = int64_t(r->count) * step;
  } else {
    fx_frame_start(r);
    if (r->count == 0) {
      s->p = step;
      s->lx = s->ly = 0;
    }
  }
  bool last = false;
  if (s->p >= 2 * S) {
    s->p = 2 * S;
    last = true;
  }
  const int64_t p = s->p;
  if (r->bgpicemu) fx_refresh_emulated_bgpics(r, (p <= S ? 1 : 0) | 2);
  int64_t x = 0, y = 0;
  switch (r->effect) {
    case FX_SLIDELEFT: x = p <= W ? p : 2 * W - p; break;
    case FX_SLIDERIGHT: x = p <= W ? -p : p - 2 * W; break;
    case FX_SLIDETOP: y = p <= H ? p : 2 * H - p; break;
    default: y = p <= H ? -p : p - 2 * H; break;
  }
  if (last) {
    fx_put_plain(r, r->new_image, 0, 0, W, H, 0, 0, flags_of(r));
  } else if (p <= S) {
    if (!seek) {
      switch (r->effect) {
        case FX_SLIDELEFT: fill(r, s->lx, s->ly, step, H, colour); break;
        case FX_SLIDERIGHT: fill(r, W - p, 0, step, H, colour); break;
        case FX_SLIDETOP: fill(r, s->lx, s->ly, W, step, colour); break;
        default: fill(r, 0, H - p, W, step, colour); break;
      }
    }
    put_whole(r, r->old_image, x, y);
  } else {
    // The frame after the old picture left: what it still covered when the
    // step does not divide the size becomes the colour too.
    if (!seek && p - step <= S) fill(r, s->lx, s->ly, W, H, colour);
    put_whole(r, r->new_image, x, y);
  }
  s->lx = x;
  s->ly = y;
  s->p += step;
  if (seek) return 0;
  if (last && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

vxErrorCode fx_card(vxEffectRequest* r, int* done) {
  const int64_t W = r->width, H = r->height;
  if (r->phase == FXPHASE_SETUP) {
    Card* s = fx_new_state<Card>(r);
    if (!s) return ERR_OUT_OF_MEMORY;
    r->speed = step_of(r, std::max(r->width, r->height));
    s->p = r->speed;
    r->total = fx_frame_count(int(H - r->speed), r->speed, 0);
    return 0;
  }
  Card* s = fx_state<Card>(r);
  if (!s || (r->phase != FXPHASE_FRAME && r->phase != FXPHASE_SEEK)) return 0;
  const bool seek = r->phase == FXPHASE_SEEK;
  const int64_t step = r->speed;
  if (seek) {
    s->p = int64_t(r->count) * step;
  } else {
    fx_frame_start(r);
    if (r->count == 0) s->p = step;
  }
  bool last = false;
  if (s->p >= H) {
    s->p = H;
    last = true;
  }
  if (r->bgpicemu) fx_refresh_emulated_bgpics(r, 3);
  // The pictures part while the seam lies above the middle (for an odd
  // height that includes p = H / 2, where coming back would start one line
  // outside the old picture and leave a line undrawn).
  const int64_t p = s->p;
  const bool parting = 2 * p < H;
  const int f = flags_of(r);
  if (r->effect == FX_CARDTOP) {
    if (parting) {
      fx_put_plain(r, r->new_image, 0, p, W, p, 0, 0, f);
      fx_put_plain(r, r->old_image, 0, 0, W, H - p, 0, p, f);
    } else {
      fx_put_plain(r, r->new_image, 0, H - p, W, p, 0, 0, f);
      fx_put_plain(r, r->old_image, 0, 2 * p - H, W, H - p, 0, p, f);
    }
  } else if (parting) {
    fx_put_plain(r, r->old_image, 0, p, W, H - p, 0, 0, f);
    fx_put_plain(r, r->new_image, 0, H - 2 * p, W, p, 0, H - p, f);
  } else {
    fx_put_plain(r, r->old_image, 0, H - p, W, H - p, 0, 0, f);
    fx_put_plain(r, r->new_image, 0, 0, W, p, 0, H - p, f);
  }
  s->p += step;
  if (seek) return 0;
  if (last && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

vxErrorCode fx_upndown(vxEffectRequest* r, int* done) {
  const int64_t W = r->width, H = r->height;
  if (r->phase == FXPHASE_SETUP) {
    if (!fx_new_state<UpDown>(r)) return ERR_OUT_OF_MEMORY;
    r->hold_pieces = 1;  // every piece goes through fx_put_new
    r->speed = step_of(r, std::max(r->width, r->height));
    r->total = fx_frame_count(int(std::min<int64_t>(4 * H, INT32_MAX)), r->speed, 0);
    return 0;
  }
  UpDown* s = fx_state<UpDown>(r);
  if (r->phase != FXPHASE_FRAME || !s) return 0;
  fx_frame_start(r);
  const int64_t step = r->speed, c = W / 8 + 1;
  if (r->count == 0) s->p = s->stage = 0;
  const int64_t stage = H > 0 ? s->p / H : 4, l = H > 0 ? s->p % H : 0;
  // The columns that grow down and up in each stage.
  static const int kDown[] = {0, 3, 4, 7}, kUp[] = {1, 2, 5, 6};
  bool last = false;
  if (stage >= 4) {
    fx_put_new64(r, 0, 0, W, H, 0, 0);
    last = true;
  } else {
    const int64_t dc = kDown[stage] * c, uc = kUp[stage] * c;
    if (stage >= 1 && stage != s->stage) {
      s->stage = stage;
      fx_put_new64(r, dc, 0, c, step + 2, dc, 0);
      fx_put_new64(r, uc, H - step - 1, c, step + 2, uc, H - step - 1);
    }
    const int64_t m = std::max<int64_t>(H - l - step, 1);
    fx_put_new64(r, dc, l, c, step + 2, dc, l);
    fx_put_new64(r, uc, m - 1, c, step + 2, uc, m - 1);
  }
  s->p += step;
  if (last && done) *done = 1;
  fx_frame_end(r);
  return 0;
}
