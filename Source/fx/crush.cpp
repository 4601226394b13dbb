// Crush and flip-coin: whole pictures scaled (nearest) into a rectangle
// every frame. The step is kept within the size it sweeps and positions
// are 64-bit, so that any script speed ends in one frame at the most.
#include "fx/crush.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/errors.h"
#include "display/layer.h"
#include "display/output.h"
#include "fx/direct.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/bgpic.h"

namespace {

// Draws transitions in which scaled pictures share or swap the effect rectangle. Setup stores the
// sweep position in the request's private data and turns the speed into pixels per frame; run then
// sets the position for a seek or keeps the stored one for a frame, and calls the effect's draw
// lambda. The lambda derives the rectangles from the position, paints them through put_scaled and
// moves the position on. Setup must come first, since without private data run draws nothing.
struct Position {
  int64_t p;
  int64_t px, py, pw, ph;  // the flip-coin's previous rectangle
};

// The whole picture scaled to w x h, placed at (x, y) of the destination
// (held back in phase 2). 0 or the scaler's error.
vxErrorCode put_scaled(vxEffectRequest* r, vxBitmap* picture, int64_t x, int64_t y, int64_t w, int64_t h, bool hold) {
  // A missing picture or an empty rectangle counts as success, so callers may pass sizes that have
  // shrunk to 0.
  if (!picture || w < 1 || h < 1) return 0;
  if (!r->layer_mode && fx_put_scaled_direct(r, picture, x, y, w, h)) return 0;
  vxBitmap* scaled = nullptr;
  if (vxErrorCode rc = scale_image_set(picture, nullptr, nullptr, 0, 0, nullptr, r->width, r->height, int(w), int(h), 0,
                                       &scaled, nullptr, nullptr))
    return rc;
  if (!scaled) return 0;
  // In layer mode the result goes into the layer's effect image; if the layer or that image is
  // gone, nothing is drawn, but the scaled copy is still freed below.
  if (r->layer_mode) {
    vxLayerParams* rec = r->layer ? r->layer->display : nullptr;
    if (rec && rec->effectBitmap)
      fx_blit(scaled, 0, 0, rec->effectBitmap, rec->effectMask, rec->effectAlpha, int(x), int(y), int(w), int(h),
              int(w), int(h), rec->effectBitmap->width, rec->effectBitmap->height, nullptr, nullptr, r,
              hold || r->replay ? FXBLIT_HOLD : 0);
  } else {
    vxBGPic* b = current_bgpic;
    SAFEBLT(scaled, 0, 0, r->dest, int(x), int(y), int(w), int(h), int(w), int(h), r->dest_width, r->dest_height,
            r->blit_flags, nullptr, nullptr, b ? b->clipRegion : nullptr);
  }
  bitmap_free(scaled);
  return 0;
}

// The lower bound of 1 keeps the sweep moving, and raising a most of 0 to 1 keeps the clamp's
// bounds in order for an empty rectangle.
int sweep_step(vxEffectRequest* r, int64_t size, int64_t most) {
  int s = fx_speed_to_step(r->speed, int(std::min<int64_t>(size, INT32_MAX)), 60, 120, 30);
  return int(std::clamp<int64_t>(s, 1, std::max<int64_t>(most, 1)));
}

bool across_x(int effect) {
  return effect == FX_CRUSHLEFT || effect == FX_CRUSHRIGHT || effect == FX_HFLIPCOIN || effect == FX_HLOWFLIPCOIN;
}

// Frames continue from the stored position, while a seek computes it from count: with speed 30,
// frame 3 is drawn at 90 and the lambda leaves 120 for the next step. A seek to 0 draws nothing
// and restores the position that setup gave. Seeks pass no finished pointer, so the lambdas must
// test it.
template <typename Draw>
vxErrorCode run(vxEffectRequest* r, int* done, Draw draw) {
  auto* s = static_cast<Position*>(r->private_data);
  if (!s) return 0;
  if (r->phase == FXPHASE_SEEK) {
    s->p = int64_t(r->count) * r->speed;
    if (r->count > 0) return draw(s, true, nullptr);
    s->p = r->speed;
    return 0;
  }
  if (r->phase != FXPHASE_FRAME) return 0;
  fx_frame_start(r);
  int finished = 0;
  vxErrorCode rc = draw(s, false, &finished);
  if (rc) return rc;
  if (finished && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

}  // namespace

// The new picture grows by one step per frame while the old one is squeezed into the rest. With S
// 100 and step 30 the positions are 30, 60, 90 and 100, the last cut back from 120 and reported as
// finished.
vxErrorCode fx_crush(vxEffectRequest* r, int* done) {
  const int64_t W = r->width, H = r->height, S = across_x(r->effect) ? W : H;
  if (r->phase == FXPHASE_SETUP) {
    auto* s = static_cast<Position*>(fx_private(r, sizeof(Position)));
    if (!s) return ERR_OUT_OF_MEMORY;
    const int step = sweep_step(r, S, S);
    r->speed = step;
    s->p = step;
    r->total = fx_frame_count(int(S - step), step, 0);
    return 0;
  }
  return run(r, done, [&](Position* s, bool hold, int* finished) -> vxErrorCode {
    int64_t p = s->p;
    if (p >= S) {
      p = S;
      if (finished) *finished = 1;
    }
    if (r->bgpicemu) fx_refresh_emulated_bgpics(r, 3);
    int64_t nx = 0, ny = 0, nw = W, nh = H, ox = 0, oy = 0, ow = W, oh = H;
    switch (r->effect) {
      // At p 30 of width 100 the new picture fills columns 0 to 29 and the old one is scaled into
      // the 70 columns from 30 on.
      case FX_CRUSHLEFT: nw = p, ox = p, ow = W - p; break;
      case FX_CRUSHRIGHT: nx = W - p, nw = p, ow = W - p; break;
      case FX_CRUSHTOP: nh = p, oy = p, oh = H - p; break;
      default: ny = H - p, nh = p, oh = H - p; break;
    }
    if (vxErrorCode rc = put_scaled(r, r->new_image, nx, ny, nw, nh, hold)) return rc;
    // At the end of the sweep the old picture has no room left and is skipped.
    if (ow > 0 && oh > 0)
      if (vxErrorCode rc = put_scaled(r, r->old_image, ox, oy, ow, oh, hold)) return rc;
    s->p = p + r->speed;
    return 0;
  });
}

// The sweep covers 2 * S: the old picture shrinks up to S, then the new one grows. With S 100 and
// step 30 the sizes are 70, 40, 10 for the old picture and 20, 50, 80, 100 for the new.
vxErrorCode fx_flipcoin(vxEffectRequest* r, int* done) {
  const int64_t W = r->width, H = r->height, S = across_x(r->effect) ? W : H;
  const int colour = r->parameter == FX_RANDOMPARAMETER ? 0 : r->parameter;
  if (r->phase == FXPHASE_SETUP) {
    auto* s = static_cast<Position*>(fx_private(r, sizeof(Position)));
    if (!s) return ERR_OUT_OF_MEMORY;
    const int step = sweep_step(r, S, 2 * S);
    r->speed = step;
    s->p = step;
    s->pw = W;
    s->ph = H;
    r->total = fx_frame_count(int(std::min<int64_t>(2 * S - step, INT32_MAX)), step, 0);
    return 0;
  }
  // A seek has no earlier frames whose fills coloured the uncovered area, so the whole rectangle
  // is filled before the picture is drawn over it.
  if (r->phase == FXPHASE_SEEK && r->count > 0) {
    fx_fill_rect(r, 0, 0, int(W), int(H), colour, FXBLIT_HOLD);
    auto* s = static_cast<Position*>(r->private_data);
    if (s) s->px = s->py = 0, s->pw = W, s->ph = H;
  }
  return run(r, done, [&](Position* s, bool hold, int* finished) -> vxErrorCode {
    int64_t p = s->p;
    if (p >= 2 * S) {
      p = 2 * S;
      if (finished) *finished = 1;
    }
    // At p equal to S the size would be 0; one pixel is kept so that there is still something to
    // scale.
    const int64_t d = std::max<int64_t>(std::llabs(S - p), 1);
    int64_t x = 0, y = 0, w = W, h = H;
    switch (r->effect) {
      case FX_VFLIPCOIN: y = (H - d) / 2, h = d; break;
      case FX_VLOWFLIPCOIN: y = H - d, h = d; break;
      case FX_HFLIPCOIN: x = (W - d) / 2, w = d; break;
      default: x = W - d, w = d; break;
    }
    const bool old_side = p <= S;
    if (r->bgpicemu) fx_refresh_emulated_bgpics(r, (old_side ? 1 : 0) | 2);
    if (old_side) {
      // Only the strips between the previous and the present rectangle are filled. Going from
      // height 100 to 70 at y 15 fills rows 0 to 15 and 84 to 99; each strip overlaps the picture
      // by one row, so the fills must come before put_scaled.
      if (!hold) {
        const int64_t px = s->px, py = s->py, pw = s->pw, ph = s->ph;
        auto fill = [&](int64_t fx, int64_t fy, int64_t fw, int64_t fh) {
          if (fw > 0 && fh > 0) fx_fill_rect(r, int(fx), int(fy), int(fw), int(fh), colour, 0);
        };
        switch (r->effect) {
          case FX_VFLIPCOIN:
            fill(px, py, pw, y - py + 1);
            fill(px, y + h - 1, pw, py + ph - y - h + 1);
            break;
          case FX_VLOWFLIPCOIN: fill(0, py, pw, ph - h); break;
          case FX_HFLIPCOIN:
            fill(px, py, x - px + 1, ph);
            fill(x + w - 1, py, px + pw - x - w + 1, ph);
            break;
          default: fill(px, 0, pw - w, ph); break;
        }
      }
      // Stored for held drawing too, so the frame after a seek clears from the rectangle that the
      // seek drew.
      s->px = x, s->py = y, s->pw = w, s->ph = h;
    }
    if (vxErrorCode rc = put_scaled(r, old_side ? r->old_image : r->new_image, x, y, w, h, hold)) return rc;
    s->p = p + r->speed;
    return 0;
  });
}
