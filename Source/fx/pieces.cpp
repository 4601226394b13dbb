// Pieces of either picture for the routines that move, scale or interleave
// whole pictures.
#include "fx/pieces.h"

#include <algorithm>
#include <cstdint>

#include "display/display.h"
#include "display/layer.h"
#include "display/output.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"

// Narrows by clamping to 2^30 either way, since a plain cast to int could wrap: 5,000,000,000
// becomes 1,073,741,824 and stays far off the right edge.
int fx_clamp_coord(int64_t v) { return int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); }

// Null in direct mode, and when the layer or its display is absent, so callers test the result
// before they draw. The bitmap stays the display's own.
vxBitmap* fx_scratch_bitmap(vxEffectRequest* r) {
  return r->layer_mode && r->layer && r->layer->display ? r->layer->display->effectBitmap : nullptr;
}
vxMask* fx_scratch_mask(vxEffectRequest* r) {
  return r->layer_mode && r->layer && r->layer->display ? r->layer->display->effectMask : nullptr;
}
vxAlphaChannel* fx_scratch_alpha(vxEffectRequest* r) {
  return r->layer_mode && r->layer && r->layer->display ? r->layer->display->effectAlpha : nullptr;
}

void fx_observe_piece(vxEffectRequest* r, vxBitmap* image, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx,
                      int64_t dy) {
  // Pieces of the old snapshot fail the pointer comparison and go unreported.
  if (image == r->new_image && g_fx_observer.piece)
    g_fx_observer.piece(g_fx_observer.context, r, fx_clamp_coord(sx), fx_clamp_coord(sy), fx_clamp_coord(w),
                        fx_clamp_coord(h), fx_clamp_coord(dx), fx_clamp_coord(dy));
}

void fx_put_through(vxEffectRequest* r, vxBitmap* image, vxMask* mask, vxAlphaChannel* alpha, int64_t sx, int64_t sy,
                    int64_t w, int64_t h, int64_t dx, int64_t dy, int flags, vxBitmap* target) {
  if (!image) return;
  // Reported before the cutting below, so the observer hears of a piece even when nothing of it is
  // left to draw.
  fx_observe_piece(r, image, sx, sy, w, h, dx, dy);
  const int csx = fx_clamp_coord(sx), csy = fx_clamp_coord(sy), cw = fx_clamp_coord(w), ch = fx_clamp_coord(h);
  const int cdx = fx_clamp_coord(dx), cdy = fx_clamp_coord(dy);
  if (!r->layer_mode) {
    if (target) {
      // A given target takes the piece without the background picture's clip region and without
      // the request's own blit flags.
      SAFEBLT(image, csx, csy, target, cdx, cdy, cw, ch, r->width, r->height, target->width, target->height,
              SAFEBLT_NOCLIP | SAFEBLT_NOSPRITES, mask, alpha, nullptr);
      return;
    }
    vxBGPic* b = current_bgpic;
    SAFEBLT(image, csx, csy, r->dest, cdx, cdy, cw, ch, r->width, r->height, r->dest_width, r->dest_height,
            r->blit_flags, mask, alpha, b ? b->clipRegion : nullptr);
    return;
  }
  vxBitmap* scratch = fx_scratch_bitmap(r);
  if (!scratch) return;
  // Cut to the picture and the layer first: a piece brought to the display
  // as it was asked for would show what lies beyond the layer's edges.
  if (sx < 0) w += sx, dx -= sx, sx = 0;
  if (sy < 0) h += sy, dy -= sy, sy = 0;
  // A cut on one side moves the other side by the same amount, so the pixels keep their places: dx
  // = -10, sx = 0, w = 100 become dx = 0, sx = 10, w = 90.
  if (dx < 0) w += dx, sx -= dx, dx = 0;
  if (dy < 0) h += dy, sy -= dy, dy = 0;
  // What is left of the picture and of the scratch limits the size. A piece that starts beyond
  // either edge gets a negative size here, which the next test drops.
  w = std::min({w, int64_t(r->width) - sx, int64_t(scratch->width) - dx});
  h = std::min({h, int64_t(r->height) - sy, int64_t(scratch->height) - dy});
  if (w <= 0 || h <= 0) return;
  // The casts cannot lose anything now: the cuts above have brought the 64-bit values within the
  // bitmaps' int sizes.
  fx_blit(image, int(sx), int(sy), scratch, fx_scratch_mask(r), fx_scratch_alpha(r), int(dx), int(dy), int(w), int(h),
          r->width, r->height, scratch->width, scratch->height, mask, alpha, r, flags | (r->replay ? FXBLIT_HOLD : 0));
}

void fx_put_plain(vxEffectRequest* r, vxBitmap* image, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx,
                  int64_t dy, int flags) {
  fx_put_through(r, image, nullptr, nullptr, sx, sy, w, h, dx, dy, flags, nullptr);
}

void fx_put_new64(vxEffectRequest* r, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx, int64_t dy) {
  fx_put_new(r, fx_clamp_coord(sx), fx_clamp_coord(sy), fx_clamp_coord(w), fx_clamp_coord(h), fx_clamp_coord(dx),
             fx_clamp_coord(dy));
}

void fx_put_opaque(vxEffectRequest* r, vxBitmap* b) {
  vxBGPic* bg = current_bgpic;
  // The copied size is the request's, while b's own size is given as the extent of the source.
  SAFEBLT(b, 0, 0, r->dest, r->x, r->y, r->width, r->height, b->width, b->height, r->dest_width, r->dest_height,
          r->blit_flags, nullptr, nullptr, bg ? bg->clipRegion : nullptr);
}

void fx_show_scratch(vxEffectRequest* r) {
  vxBitmap* scratch = fx_scratch_bitmap(r);
  // A replayed frame may change the scratch images, but none of that reaches the display from
  // here.
  if (!scratch || r->replay) return;
  fx_draw_piece(r, scratch, 0, 0, r->x, r->y, r->width, r->height, scratch->width, scratch->height, fx_scratch_mask(r),
                fx_scratch_alpha(r), 0);
}
