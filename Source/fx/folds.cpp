// Turndowns, zooms and strange pushes. Their speeds divide the size by 60,
// 120 and 30 for NORMALSPEED, FASTSPEED and SLOWSPEED (FASTSPEED gives the
// smaller step); steps are cut to the size swept (a larger one gives the
// same single frame) and positions are 64-bit, so no script speed
// overflows. Scaled pieces are scaled without smoothing into one scratch
// bitmap the routine keeps for the run.
#include "fx/folds.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "display/display.h"
#include "display/output.h"
#include "display/position.h"
#include "fx/direct.h"
#include "fx/pieces.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/bgpic.h"
#include "objects/plane_set.h"

namespace {

int step_of(vxEffectRequest* r, int size, int64_t most) {
  int64_t step = fx_speed_to_step(r->speed, size, 60, 120, 30);
  return int(std::clamp<int64_t>(step, 1, std::max<int64_t>(most, 1)));
}

// Pieces of phase 2 and of replays are held back.
int flags_of(const vxEffectRequest* r) { return r->phase == FXPHASE_SEEK ? FXBLIT_HOLD : 0; }

struct Fold {
  vxBitmap* scaled;  // the scratch of scaled pieces, (W + 1) x (H + 1)
  int64_t p;
  int64_t px, py, pw, ph;  // zoom in: the previous rectangle
};

Fold* new_fold(vxEffectRequest* r) {
  Fold* f = fx_new_state<Fold>(r);
  if (!f) return nullptr;
  f->scaled = bitmap_new(r->width + 1, r->height + 1);
  return f->scaled ? f : nullptr;
}

// The sw x sh rectangle at (sx, sy) of the image scaled to w x h and put at
// (dx, dy); the piece ends at the rectangle's right and bottom edges.
vxErrorCode put_scaled(vxEffectRequest* r, Fold* f, vxBitmap* image, int64_t sx, int64_t sy, int64_t sw, int64_t sh,
                       int64_t w, int64_t h, int64_t dx, int64_t dy) {
  if (!image || sw <= 0 || sh <= 0 || w <= 0 || h <= 0) return 0;
  w = std::min<int64_t>(w, f->scaled->width);
  h = std::min<int64_t>(h, f->scaled->height);
  const int64_t cw = std::min(w, int64_t(r->width) - dx), ch = std::min(h, int64_t(r->height) - dy);
  vxFxDirectPiece piece;
  if (cw > 0 && ch > 0 && fx_direct_piece(r, int(w), int(h), 0, 0, cw, ch, dx, dy, &piece)) {
    // Scaled straight into the picture buffer, only what shows of it: the
    // same pixels as the scratch copied there, one pass instead of two.
    // Each band of rows is shown as soon as it is written, while it is
    // still in the processor's cache.
    if (piece.w < 1 || piece.h < 1) return 0;
    struct Shown {
      vxEffectRequest* r;
      const vxFxDirectPiece* piece;
    } shown{r, &piece};
    auto show = [](void* context, int first, int rows) {
      const Shown& s = *static_cast<const Shown*>(context);
      fx_show_drawn(s.r, s.piece->x, s.piece->y + first, s.piece->w, rows);
    };
    const vxScaleBands bands{32, show, &shown};
    return scale_image_part(image, int(sx), int(sy), int(sw), int(sh), int(w), int(h), piece.sx, piece.sy, piece.w,
                            piece.h, piece.picture, piece.x, piece.y, &bands);
  }
  if (vxErrorCode rc = scale_image_set(image, nullptr, nullptr, int(sx), int(sy), f->scaled, int(sw), int(sh), int(w),
                                       int(h), 0, nullptr, nullptr, nullptr))
    return rc;
  if (cw <= 0 || ch <= 0) return 0;
  fx_put_through(r, f->scaled, nullptr, nullptr, 0, 0, cw, ch, dx, dy, flags_of(r), nullptr);
  return 0;
}

// A rectangle along the fold's axis: lines from..from + len across the
// whole other side.
struct Axis {
  bool rows;
  int64_t across;
};

vxErrorCode put_axis_scaled(vxEffectRequest* r, Fold* f, const Axis& a, vxBitmap* image, int64_t from, int64_t len,
                            int64_t to_len, int64_t at) {
  if (a.rows) return put_scaled(r, f, image, 0, from, a.across, len, a.across, to_len, 0, at);
  return put_scaled(r, f, image, from, 0, len, a.across, to_len, a.across, at, 0);
}

void put_axis(vxEffectRequest* r, const Axis& a, vxBitmap* image, int64_t from, int64_t len, int flags) {
  if (len <= 0) return;
  if (a.rows) fx_put_plain(r, image, 0, from, a.across, len, 0, from, flags);
  else fx_put_plain(r, image, from, 0, len, a.across, from, 0, flags);
}

}  // namespace

vxErrorCode fx_turndown(vxEffectRequest* r, int* done) {
  const bool rows = r->effect == FX_TURNDOWNTOP || r->effect == FX_TURNDOWNBOTTOM;
  const bool far = r->effect == FX_TURNDOWNBOTTOM || r->effect == FX_TURNDOWNRIGHT;
  const int64_t C = rows ? r->height : r->width, half = C / 2, rest = C - half;
  const Axis a{rows, rows ? r->width : r->height};
  if (r->phase == FXPHASE_SETUP) {
    Fold* f = new_fold(r);
    if (!f) return ERR_OUT_OF_MEMORY;
    r->speed = step_of(r, int(C), C);
    f->p = r->speed;
    r->total = fx_frame_count(int(C - r->speed), r->speed, 0);
    if (r->layer_mode) fx_put_plain(r, r->old_image, 0, 0, r->width, r->height, 0, 0, FXBLIT_HOLD);
    return 0;
  }
  Fold* f = fx_state<Fold>(r);
  if (!f || !f->scaled || (r->phase != FXPHASE_FRAME && r->phase != FXPHASE_SEEK)) return 0;
  const bool seek = r->phase == FXPHASE_SEEK;
  const int64_t s = r->speed;
  if (seek) {
    f->p = int64_t(r->count) * s;
  } else {
    fx_frame_start(r);
    if (r->count == 0) f->p = s;
  }
  bool last = false;
  if (f->p >= C) {
    f->p = C;
    last = true;
  }
  const int64_t p = f->p;
  // The turning half's lines [turn, turn + half), the other half's [other,
  // other + rest).
  const int64_t turn = far ? half : 0, other = far ? 0 : half;
  if (seek) {
    // The state after frame n from nothing earlier: the old picture, and
    // past the fold the turned half of the new one (when a frame turned it).
    fx_put_plain(r, r->old_image, 0, 0, r->width, r->height, 0, 0, FXBLIT_HOLD);
    if (p > half && s <= half) put_axis(r, a, r->new_image, turn, half, FXBLIT_HOLD);
  }
  if (r->bgpicemu) {
    const int redrawn = fx_refresh_emulated_bgpics(r, 3);
    if (p <= half) {
      if (redrawn & 1) put_axis(r, a, r->old_image, other, half, flags_of(r));
    } else {
      const int64_t k = p - half;
      if (redrawn & 1) {
        if (far) put_axis(r, a, r->old_image, 0, C - p + C % 2, flags_of(r));
        else put_axis(r, a, r->old_image, half + k, rest - k, flags_of(r));
      }
      if (redrawn & 2) put_axis(r, a, r->new_image, turn, half, flags_of(r));
    }
  }
  if (last) {
    fx_put_plain(r, r->new_image, 0, 0, r->width, r->height, 0, 0, flags_of(r));
  } else if (p <= half) {
    const int64_t d = p + s > half ? half : p, u = half - p;
    if (vxErrorCode rc = put_axis_scaled(r, f, a, r->new_image, turn, half, d, far ? C - d : 0)) return rc;
    if (p + s <= half)
      if (vxErrorCode rc = put_axis_scaled(r, f, a, r->old_image, turn, half, u, far ? half : d)) return rc;
  } else {
    const int64_t k = p - half;
    const int64_t at = far ? C - p + C % 2 : half;
    if (vxErrorCode rc = put_axis_scaled(r, f, a, r->new_image, other, rest, k, at)) return rc;
  }
  f->p += s;
  if (seek) return 0;
  if (last && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

vxErrorCode fx_zoom_inout(vxEffectRequest* r, int* done) {
  const int64_t W = r->width, H = r->height, M = std::max(W, H);
  const bool in = r->effect == FX_ZOOMIN;
  if (r->phase == FXPHASE_SETUP) {
    Fold* f = new_fold(r);
    if (!f) return ERR_OUT_OF_MEMORY;
    r->speed = step_of(r, int(M), 2 * M);
    f->p = r->speed;
    f->pw = W;
    f->ph = H;
    r->total = fx_frame_count(int(2 * M - r->speed), r->speed, 0);
    return 0;
  }
  Fold* f = fx_state<Fold>(r);
  if (!f || !f->scaled || (r->phase != FXPHASE_FRAME && r->phase != FXPHASE_SEEK)) return 0;
  const bool seek = r->phase == FXPHASE_SEEK;
  const int64_t s = r->speed;
  const int colour = r->parameter == FX_RANDOMPARAMETER ? 0 : r->parameter & 0xFFFFFF;
  if (seek) {
    f->p = int64_t(r->count) * s;
    if (in) fx_fill_rect(r, 0, 0, int(W), int(H), colour, FXBLIT_HOLD);
  } else {
    fx_frame_start(r);
    if (r->count == 0) {
      f->p = s;
      f->px = f->py = 0;
      f->pw = W;
      f->ph = H;
    }
  }
  int64_t x = 0, y = 0, w = W, h = H;
  bool last = false;
  if (f->p >= 2 * M) {
    f->p = 2 * M;
    last = true;
  } else {
    const int64_t z = std::max<int64_t>(f->p <= M ? M - f->p : f->p - M, 1);
    if (W < H) {
      h = z;
      w = int64_t(double(z) * double(W) / double(H) + 1.0);
    } else {
      w = z;
      h = int64_t(double(z) * double(H) / double(W) + 1.0);
    }
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    x = (W - w) / 2;
    y = (H - h) / 2;
  }
  const int64_t p = f->p;
  if (r->bgpicemu) fx_refresh_emulated_bgpics(r, (p <= M ? 1 : 0) | 2);
  vxBitmap* picture = p <= M ? r->old_image : r->new_image;
  vxErrorCode rc = 0;
  if (in) {
    // The colour between the previous rectangle and this one, before the
    // picture, so that the picture keeps its edge.
    if (!seek && p <= M) {
      const int64_t px = f->px, py = f->py, pw = f->pw, ph = f->ph;
      const int64_t bands[4][4] = {{px, py, x - px + 1, ph},
                                   {px, py, pw, y - py + 1},
                                   {x + w - 1, py, pw + px - x - w + 1, ph},
                                   {px, y + h - 1, pw, py + ph - y - h + 1}};
      for (const auto& b : bands) {
        const int64_t bx = std::max<int64_t>(b[0], 0), by = std::max<int64_t>(b[1], 0);
        const int64_t bx1 = std::min(b[0] + b[2], W), by1 = std::min(b[1] + b[3], H);
        if (bx1 > bx && by1 > by) fx_fill_rect(r, int(bx), int(by), int(bx1 - bx), int(by1 - by), colour, 0);
      }
      f->px = x;
      f->py = y;
      f->pw = w;
      f->ph = h;
    }
    // The first frame of the new picture: what the old one's last
    // rectangle still showed becomes the colour (when the step does not
    // divide the size it did not shrink to nothing).
    if (!seek && p > M && p - s <= M) {
      const int64_t bx = std::max<int64_t>(f->px, 0), by = std::max<int64_t>(f->py, 0);
      const int64_t bx1 = std::min(f->px + f->pw, W), by1 = std::min(f->py + f->ph, H);
      if (bx1 > bx && by1 > by) fx_fill_rect(r, int(bx), int(by), int(bx1 - bx), int(by1 - by), colour, 0);
    }
    rc = put_scaled(r, f, picture, 0, 0, W, H, w, h, x, y);
  } else {
    rc = put_scaled(r, f, picture, x, y, w, h, W, H, 0, 0);
  }
  if (rc) return rc;
  f->p += s;
  if (seek) return 0;
  if (last && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

void fx_fold_free(vxEffectRequest* r, int) {
  if (auto* f = fx_state<Fold>(r)) {
    if (f->scaled) bitmap_free(f->scaled);
    f->scaled = nullptr;
  }
}

// --- strange push ----------------------------------------------------------

namespace {

struct Strange {
  int64_t p;
  vxBitmap* work;   // direct mode: the frame being built
  vxMask* mask[2];  // plane 0 shows the odd rows, plane 1 the even ones
  vxAlphaChannel* alpha[2];
  // Direct mode: the frame so far is in the display's picture buffer, not
  // yet in the work bitmap (the rows of an opaque picture went there).
  bool in_picture;
};

// The rows of an opaque picture's frame straight into the picture buffer,
// which holds the frame so far: band by band, each band shown as soon as
// it is drawn, every row's part fetched two rows ahead. Horizontal: every
// row's p pixels (odd rows from the right end of the picture at the left
// edge, even rows the other way round); vertical: the odd lines of the
// bottom p rows at the top and the even lines of the top p rows at the
// bottom. `whole`: the whole rectangle is shown (the first such frame).
void strange_rows_direct(const vxEffectRequest* r, const vxFxDirectPiece& at, bool horizontal, int64_t p, bool whole) {
  vxDisplay* d = current_display;
  vxBitmapLock sl, dl;
  if (!d || !bitmap_lock(r->new_image, &sl) || !bitmap_lock(at.picture, &dl)) return;
  const int64_t W = r->width, H = r->height;
  const size_t bpp = size_t(sl.bytes_per_pixel);
  const size_t ss = size_t(sl.pixels_per_row) * bpp, ds = size_t(dl.pixels_per_row) * bpp;
  const auto* src = static_cast<const uint8_t*>(sl.base);
  auto* dst = static_cast<uint8_t*>(dl.base) + size_t(at.y) * ds + size_t(at.x) * bpp;
  // Where row y of the frame comes from: the source row and column, the
  // column it lands at and its length (0: the row stays).
  struct Part {
    int64_t row, from, to, len;
  };
  auto part = [&](int64_t y) -> Part {
    if (p <= 0) return {0, 0, 0, 0};
    if (horizontal) return y % 2 ? Part{y, W - p, 0, p} : Part{y, 0, W - p, p};
    if (y < p && (H - p + y) % 2) return {H - p + y, 0, 0, W};
    if (y >= H - p && (y - H + p) % 2 == 0) return {y - H + p, 0, 0, W};
    return {0, 0, 0, 0};
  };
  auto fetch = [&](int64_t y) {
    if (y >= H) return;
    const Part q = part(y);
    const uint8_t* from = src + size_t(q.row) * ss + size_t(q.from) * bpp;
    for (size_t o = 0; o < size_t(q.len) * bpp; o += 64) __builtin_prefetch(from + o, 0);
  };
  // The rows that change: all of them across, the top and bottom p down.
  int64_t ranges[2][2] = {{0, H}, {H, H}};
  if (!horizontal && !whole && 2 * p < H) {
    ranges[0][1] = p;
    ranges[1][0] = H - p;
  }
  constexpr int64_t kBand = 32;
  for (const auto& range : ranges)
    for (int64_t y0 = range[0]; y0 < range[1]; y0 += kBand) {
      const int64_t y1 = std::min(y0 + kBand, range[1]);
      for (int64_t y = y0; y < y1; ++y) {
        fetch(y + 2);
        const Part q = part(y);
        if (q.len > 0)
          std::memcpy(dst + size_t(y) * ds + size_t(q.to) * bpp, src + size_t(q.row) * ss + size_t(q.from) * bpp,
                      size_t(q.len) * bpp);
      }
      const int band_y = int(at.y + y0), band_h = int(y1 - y0);
      if (whole || !horizontal || 2 * p >= W) {
        refresh_display_area(at.picture, at.x, band_y, d, at.x, band_y, int(W), band_h, 1);
      } else if (p > 0) {
        refresh_display_area(at.picture, at.x, band_y, d, at.x, band_y, int(p), band_h, 1);
        refresh_display_area(at.picture, int(at.x + W - p), band_y, d, int(at.x + W - p), band_y, int(p), band_h, 1);
      }
    }
}

// The two planes from the new picture's own transparency; 0 or 1000 (what
// was made is freed).
vxErrorCode make_planes(vxEffectRequest* r, vxMask* out_mask[2], vxAlphaChannel* out_alpha[2]) {
  const int W = r->width, H = r->height;
  out_mask[0] = out_mask[1] = nullptr;
  out_alpha[0] = out_alpha[1] = nullptr;
  for (int i = 0; i < 2; ++i) {
    if (r->new_alpha) {
      if (!(out_alpha[i] = alpha_new(W, H, 1))) break;
      clip_blit_alpha_plane(r->new_alpha, 0, 0, out_alpha[i], 0, 0, W, H, r->new_alpha->width, r->new_alpha->height, W,
                            H, 0, 0);
      for (int y = i == 0 ? 0 : 1; y < H; y += 2) alpha_fill_rect(out_alpha[i], 0, y, W, 1, 0);
    } else {
      if (!(out_mask[i] = mask_new(nullptr, W, H, 1))) break;
      if (r->new_mask) mask_blit(r->new_mask, 0, 0, out_mask[i], 0, 0, W, H, MASKVANILLACOPY);
      else mask_fill_rect(out_mask[i], 0, 0, W, H, MASKVISIBLE);
      for (int y = i == 0 ? 0 : 1; y < H; y += 2) mask_fill_rect(out_mask[i], 0, y, W, 1, MASKINVISIBLE);
    }
  }
  const bool made = r->new_alpha ? out_alpha[0] && out_alpha[1] : out_mask[0] && out_mask[1];
  if (made) return 0;
  for (int i = 0; i < 2; ++i) {
    free_plane(out_mask[i]);
    free_plane(out_alpha[i]);
    out_mask[i] = nullptr;
    out_alpha[i] = nullptr;
  }
  return ERR_OUT_OF_MEMORY;
}

void free_planes(Strange* s) {
  for (int i = 0; i < 2; ++i) {
    free_plane(s->mask[i]);
    free_plane(s->alpha[i]);
    s->mask[i] = nullptr;
    s->alpha[i] = nullptr;
  }
}

}  // namespace

vxErrorCode fx_strangepush(vxEffectRequest* r, int* done) {
  const bool horizontal = r->effect == FX_HSTRANGEPUSH;
  const int64_t W = r->width, H = r->height, S = horizontal ? W : H;
  if (r->phase == FXPHASE_SETUP) {
    Strange* s = fx_new_state<Strange>(r);
    if (!s) return ERR_OUT_OF_MEMORY;
    int64_t step = step_of(r, int(S), S);
    if (step % 2) ++step;
    r->speed = int(step);
    if (!r->layer_mode) {
      if (!(s->work = bitmap_new(r->width, r->height))) return ERR_OUT_OF_MEMORY;
      if (r->old_image)
        fx_clipped_blit(r->old_image, 0, 0, s->work, 0, 0, r->width, r->height, r->old_image->width,
                        r->old_image->height, r->width, r->height);
    }
    if (vxErrorCode rc = make_planes(r, s->mask, s->alpha)) return rc;
    s->p = r->reverse ? S - step : step;
    r->total = fx_frame_count(int(S - step), int(step), 0);
    return 0;
  }
  Strange* s = fx_state<Strange>(r);
  if (!s || (r->phase != FXPHASE_FRAME && r->phase != FXPHASE_SEEK)) return 0;
  const bool seek = r->phase == FXPHASE_SEEK;
  const int64_t step = r->speed;
  if (seek) {
    // The new picture may have changed: new planes from it, put in place of
    // the old ones only when both exist.
    vxMask* masks[2];
    vxAlphaChannel* alphas[2];
    if (make_planes(r, masks, alphas) == 0) {
      free_planes(s);
      for (int i = 0; i < 2; ++i) {
        s->mask[i] = masks[i];
        s->alpha[i] = alphas[i];
      }
    }
    s->p = r->reverse ? S - int64_t(r->count) * step : int64_t(r->count) * step;
  } else {
    fx_frame_start(r);
    if (r->count == 0) s->p = r->reverse ? S - step : step;
  }
  bool last = false;
  if (!r->reverse && s->p >= S) {
    s->p = S;
    last = true;
  } else if (r->reverse && s->p <= 0) {
    s->p = 0;
    last = true;
  }
  const int64_t p = s->p;
  if (r->layer_mode) {
    if (vxMask* m = fx_scratch_mask(r)) mask_fill_rect(m, 0, 0, m->width, m->height, MASKINVISIBLE);
    if (vxAlphaChannel* al = fx_scratch_alpha(r)) alpha_fill_rect(al, 0, 0, al->width, al->height, 0);
  } else if (s->work && r->old_image && (r->new_mask || r->new_alpha)) {
    fx_clipped_blit(r->old_image, 0, 0, s->work, 0, 0, r->width, r->height, r->old_image->width, r->old_image->height,
                    r->width, r->height);
  }
  const int flags = FXBLIT_MERGE | FXBLIT_THROUGH | FXBLIT_HOLD;
  const bool opaque = !r->layer_mode && s->work && !r->new_mask && !r->new_alpha && r->new_image;
  // An opaque picture's frame goes straight into the picture buffer when
  // the output blit would only copy the work bitmap there: only its
  // changed rows, instead of the rows into the work bitmap and the whole
  // of that copied and shown.
  vxFxDirectPiece at{};
  vxDisplay* display = current_display;
  const bool direct =
      opaque && !seek && fx_direct_piece(r, int(W), int(H), 0, 0, W, H, r->x, r->y, &at) && at.sx == 0 && at.sy == 0 &&
      at.w == W && at.h == H && at.picture->bytes_per_pixel == r->new_image->bytes_per_pixel &&
      at.picture->format == r->new_image->format && at.picture->bytes_per_pixel == s->work->bytes_per_pixel;
  if (opaque && !direct && s->in_picture && display && display->pictureBuffer) {
    // Back to the work bitmap: it takes the frame so far from the picture.
    BLTBITMAP(display->pictureBuffer, r->x, r->y, s->work, 0, 0, int(W), int(H));
    s->in_picture = false;
  }
  if (opaque) {
    // An opaque picture's planes only pick rows: the pieces go in row by
    // row, the odd rows from the first piece and the even ones from the
    // second (which is drawn over the first).
    if (g_fx_observer.piece) {
      if (horizontal) {
        g_fx_observer.piece(g_fx_observer.context, r, int(W - p), 0, int(p), int(H), 0, 0);
        g_fx_observer.piece(g_fx_observer.context, r, 0, 0, int(p), int(H), int(W - p), 0);
      } else {
        g_fx_observer.piece(g_fx_observer.context, r, 0, int(H - p), int(W), int(p), 0, 0);
        g_fx_observer.piece(g_fx_observer.context, r, 0, 0, int(W), int(p), 0, int(H - p));
      }
    }
    if (direct) {
      const bool whole = !s->in_picture;
      if (whole) BLTBITMAP(s->work, 0, 0, at.picture, at.x, at.y, int(W), int(H));
      s->in_picture = true;
      strange_rows_direct(r, at, horizontal, p, whole);
    } else if (p > 0) {
      if (horizontal) {
        for (int y = 0; y < H; ++y) {
          if (y % 2) BLTBITMAP(r->new_image, int(W - p), y, s->work, 0, y, int(p), 1);
          else BLTBITMAP(r->new_image, 0, y, s->work, int(W - p), y, int(p), 1);
        }
      } else {
        for (int64_t j = 0; j < p; ++j)
          if ((H - p + j) % 2) BLTBITMAP(r->new_image, 0, int(H - p + j), s->work, 0, int(j), int(W), 1);
        for (int64_t j = 0; j < p; j += 2) BLTBITMAP(r->new_image, 0, int(j), s->work, 0, int(H - p + j), int(W), 1);
      }
    }
  } else if (r->layer_mode || s->work) {
    vxBitmap* target = r->layer_mode ? nullptr : s->work;
    if (horizontal) {
      fx_put_through(r, r->new_image, s->mask[0], s->alpha[0], W - p, 0, p, H, 0, 0, flags, target);
      fx_put_through(r, r->new_image, s->mask[1], s->alpha[1], 0, 0, p, H, W - p, 0, flags, target);
    } else {
      fx_put_through(r, r->new_image, s->mask[0], s->alpha[0], 0, H - p, W, p, 0, 0, flags, target);
      fx_put_through(r, r->new_image, s->mask[1], s->alpha[1], 0, 0, W, p, 0, H - p, flags, target);
    }
  }
  if (!r->layer_mode && s->work && !direct) {
    vxBGPic* b = current_bgpic;
    SAFEBLT(s->work, 0, 0, r->dest, r->x, r->y, r->width, r->height, r->width, r->height, r->dest_width, r->dest_height,
            r->blit_flags, nullptr, nullptr, b ? b->clipRegion : nullptr);
  }
  s->p += r->reverse ? -step : step;
  if (seek) return 0;
  fx_show_scratch(r);
  if (last && done) *done = 1;
  fx_frame_end(r);
  return 0;
}

void fx_strangepush_free(vxEffectRequest* r, int) {
  if (auto* s = fx_state<Strange>(r)) {
    free_planes(s);
    if (s->work) bitmap_free(s->work);
    s->work = nullptr;
  }
}
