// Pieces of either picture for the routines that move, scale or interleave
// whole pictures.
#include "fx/pieces.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "display/display.h"
#include "display/layer.h"
#include "display/output.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/layer_refs.h"

int fx_clamp_coord(int64_t v) { return int(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30)); }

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
  if (image == r->new_image && g_fx_observer.piece)
    g_fx_observer.piece(g_fx_observer.context, r, fx_clamp_coord(sx), fx_clamp_coord(sy), fx_clamp_coord(w),
                        fx_clamp_coord(h), fx_clamp_coord(dx), fx_clamp_coord(dy));
}

void fx_put_through(vxEffectRequest* r, vxBitmap* image, vxMask* mask, vxAlphaChannel* alpha, int64_t sx, int64_t sy,
                    int64_t w, int64_t h, int64_t dx, int64_t dy, int flags, vxBitmap* target) {
  if (!image) return;
  fx_observe_piece(r, image, sx, sy, w, h, dx, dy);
  const int csx = fx_clamp_coord(sx), csy = fx_clamp_coord(sy), cw = fx_clamp_coord(w), ch = fx_clamp_coord(h);
  const int cdx = fx_clamp_coord(dx), cdy = fx_clamp_coord(dy);
  if (!r->layer_mode) {
    if (target) {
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
  if (dx < 0) w += dx, sx -= dx, dx = 0;
  if (dy < 0) h += dy, sy -= dy, dy = 0;
  w = std::min({w, int64_t(r->width) - sx, int64_t(scratch->width) - dx});
  h = std::min({h, int64_t(r->height) - sy, int64_t(scratch->height) - dy});
  if (w <= 0 || h <= 0) return;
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

bool fx_direct_piece(vxEffectRequest* r, int source_width, int source_height, int64_t sx, int64_t sy, int64_t w,
                     int64_t h, int64_t dx, int64_t dy, vxFxDirectPiece* out) {
  vxDisplay* d = current_display;
  vxBGPic* b = current_bgpic;
  const int flags = r->blit_flags;
  // What the output blit would do with the piece other than copy it into
  // the picture buffer and refresh the window from there (a scaled window
  // is refreshed whole by any refresh: not band by band).
  if (r->layer_mode || r->dest || !d || !d->pictureBuffer || d->layersOn || d->outputMode != OUTPUT_DISPLAY ||
      d->maskTarget || d->alphaTarget || r->back_buffer || display_is_autoscaled(d) ||
      (d->scaleWidth && d->scaleHeight) || !(flags & SAFEBLT_TOPICTURE) ||
      (flags & (SAFEBLT_NOREFRESH | SAFEBLT_EXPLICIT)) || (b && b->clipRegion))
    return false;
  vxBitmap* picture = d->pictureBuffer;
  int csx = fx_clamp_coord(sx), csy = fx_clamp_coord(sy), cw = fx_clamp_coord(w), ch = fx_clamp_coord(h);
  int cdx = fx_clamp_coord(dx), cdy = fx_clamp_coord(dy);
  *out = vxFxDirectPiece{picture, 0, 0, 0, 0, 0, 0};
  if (csx < 0 || csy < 0) return true;
  clip_blit_rect(nullptr, &csx, &csy, &cdx, &cdy, &cw, &ch, r->width, r->height, r->dest_width, r->dest_height, 0);
  if (cw < 1 || ch < 1) return true;
  if (!(flags & SAFEBLT_NOSPRITES) && b && rect_overlaps_sprites(b, cdx, cdy, cw, ch)) return false;
  // The copy's own cut to both bitmaps; the window is refreshed over the
  // same rectangle.
  cw = int(std::min({int64_t(cw), int64_t(source_width) - csx, int64_t(picture->width) - cdx}));
  ch = int(std::min({int64_t(ch), int64_t(source_height) - csy, int64_t(picture->height) - cdy}));
  if (cw < 1 || ch < 1) return true;
  fx_flush_refresh(r);
  *out = vxFxDirectPiece{picture, csx, csy, cdx, cdy, cw, ch};
  return true;
}

void fx_show_direct(const vxFxDirectPiece& piece) {
  vxDisplay* d = current_display;
  if (!d || piece.w < 1 || piece.h < 1) return;
  refresh_display_area(piece.picture, piece.x, piece.y, d, piece.x, piece.y, piece.w, piece.h, 1);
}

namespace {

// BLTBITMAP of a piece of whole rows' parts, with each row's source fetched
// two rows ahead: the processor guesses whole rows read one after another,
// not parts of rows a row's width apart.
void copy_rows(vxBitmap* source, int sx, int sy, vxBitmap* target, int dx, int dy, int w, int h) {
  vxBitmapLock sl, dl;
  if (source == target || !bitmap_lock(source, &sl) || !bitmap_lock(target, &dl) ||
      sl.bytes_per_pixel != dl.bytes_per_pixel || sl.format != dl.format || sx < 0 || sy < 0 || dx < 0 || dy < 0 ||
      int64_t(sx) + w > source->width || int64_t(sy) + h > source->height || int64_t(dx) + w > target->width ||
      int64_t(dy) + h > target->height) {
    BLTBITMAP(source, sx, sy, target, dx, dy, w, h);
    return;
  }
  const size_t bpp = size_t(sl.bytes_per_pixel), bytes = size_t(w) * bpp;
  const size_t ss = size_t(sl.pixels_per_row) * bpp, ds = size_t(dl.pixels_per_row) * bpp;
  const auto* from = static_cast<const uint8_t*>(sl.base) + size_t(sy) * ss + size_t(sx) * bpp;
  auto* to = static_cast<uint8_t*>(dl.base) + size_t(dy) * ds + size_t(dx) * bpp;
  // Past the piece's last row too, within the picture: the next band
  // of the same piece starts there.
  for (int j = 0; j < h; ++j, from += ss, to += ds) {
    if (int64_t(sy) + j + 2 < source->height)
      for (size_t o = 0; o < bytes; o += 64) __builtin_prefetch(from + 2 * ss + o, 0);
    std::memcpy(to, from, bytes);
  }
}

}  // namespace

void fx_copy_direct(const vxFxDirectPiece* pieces, vxBitmap* const* images, int count) {
  vxDisplay* d = current_display;
  if (!d || count <= 0) return;
  int64_t top = INT64_MAX, bottom = INT64_MIN;
  for (int i = 0; i < count; ++i) {
    if (pieces[i].w < 1 || pieces[i].h < 1 || !images[i]) continue;
    top = std::min<int64_t>(top, pieces[i].y);
    bottom = std::max<int64_t>(bottom, int64_t(pieces[i].y) + pieces[i].h);
  }
  // A band's rows of the picture buffer and of the window stay in the
  // processor's second-level cache between the copy and the refresh.
  constexpr int kBand = 32;
  for (int64_t y0 = top; y0 < bottom; y0 += kBand) {
    const int64_t y1 = std::min<int64_t>(y0 + kBand, bottom);
    int64_t left = INT64_MAX, right = INT64_MIN, area = 0, rows0 = INT64_MAX, rows1 = INT64_MIN;
    bool apart = true;
    for (int i = 0; i < count; ++i) {
      const vxFxDirectPiece& q = pieces[i];
      const int64_t a = std::max<int64_t>(y0, q.y), b = std::min<int64_t>(y1, int64_t(q.y) + q.h);
      if (q.w < 1 || b <= a || !images[i]) continue;
      copy_rows(images[i], q.sx, int(q.sy + (a - q.y)), q.picture, q.x, int(a), q.w, int(b - a));
      left = std::min<int64_t>(left, q.x);
      right = std::max<int64_t>(right, int64_t(q.x) + q.w);
      rows0 = std::min(rows0, a);
      rows1 = std::max(rows1, b);
      area += int64_t(q.w) * (b - a);
      for (int k = 0; k < i && apart; ++k) {
        const vxFxDirectPiece& o = pieces[k];
        const int64_t oa = std::max<int64_t>(y0, o.y), ob = std::min<int64_t>(y1, int64_t(o.y) + o.h);
        if (o.w < 1 || ob <= oa || !images[k]) continue;
        apart = q.x >= int64_t(o.x) + o.w || o.x >= int64_t(q.x) + q.w || b <= oa || ob <= a;
      }
    }
    if (right <= left) continue;
    if (apart && area == (right - left) * (rows1 - rows0)) {
      refresh_display_area(pieces[0].picture, int(left), int(rows0), d, int(left), int(rows0), int(right - left),
                           int(rows1 - rows0), 1);
      continue;
    }
    for (int i = 0; i < count; ++i) {
      const vxFxDirectPiece& q = pieces[i];
      const int64_t a = std::max<int64_t>(y0, q.y), b = std::min<int64_t>(y1, int64_t(q.y) + q.h);
      if (q.w >= 1 && b > a && images[i])
        refresh_display_area(q.picture, q.x, int(a), d, q.x, int(a), q.w, int(b - a), 1);
    }
  }
}

void fx_show_scratch(vxEffectRequest* r) {
  vxBitmap* scratch = fx_scratch_bitmap(r);
  if (!scratch || r->replay) return;
  fx_draw_piece(r, scratch, 0, 0, r->x, r->y, r->width, r->height, scratch->width, scratch->height, fx_scratch_mask(r),
                fx_scratch_alpha(r), 0);
}
