// Direct drawing into the display's picture buffer: when a direct-mode
// routine may write there itself, its pieces cut as the output blit cuts
// them, and the window refreshed over what it wrote.
#include "fx/direct.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "display/display.h"
#include "display/output.h"
#include "display/position.h"
#include "fx/pieces.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "gfx/effect_kernels.h"
#include "gfx/scale.h"
#include "objects/bgpic.h"
#include "objects/layer_refs.h"

namespace {

// The output blit of a direct-mode piece goes into the display's picture
// buffer and refreshes the window from there.
bool picture_output(const vxEffectRequest* r, const vxDisplay* d) {
  if (!d || r->layer_mode || r->dest || r->back_buffer || d->layersOn || d->outputMode != OUTPUT_DISPLAY) return false;
  return d->pictureBuffer && (r->blit_flags & SAFEBLT_TOPICTURE) && !(r->blit_flags & SAFEBLT_NOREFRESH);
}

// ... and does nothing there but copy the piece. A scaled window (also an
// autoscaled one) is redrawn whole by any refresh: the routines' band by
// band refreshes would redraw it many times a frame.
bool plain_copy(const vxDisplay* d, const vxBGPic* b) {
  return !(b && b->clipRegion) && !d->maskTarget && !d->alphaTarget && !(d->scaleWidth && d->scaleHeight);
}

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

bool fx_output_to_picture(const vxEffectRequest* r) {
  vxBGPic* b = current_bgpic;
  return picture_output(r, current_display) && !(b && rect_overlaps_sprites(b, 0, 0, b->curWidth, b->curHeight));
}

vxBitmap* fx_direct_picture(vxEffectRequest* r) {
  if (!r || !fx_output_to_picture(r) || !plain_copy(current_display, current_bgpic)) return nullptr;
  return current_display->pictureBuffer;
}

void fx_show_drawn(vxEffectRequest* r, int x, int y, int w, int h) {
  vxDisplay* d = current_display;
  if (!r || !d || !d->pictureBuffer) return;
  int64_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  int64_t x1 = std::min<int64_t>({int64_t(x) + w, r->dest_width, d->pictureBuffer->width});
  int64_t y1 = std::min<int64_t>({int64_t(y) + h, r->dest_height, d->pictureBuffer->height});
  if (x1 <= x0 || y1 <= y0) return;
  fx_flush_refresh(r);
  refresh_display_area(d->pictureBuffer, int(x0), int(y0), d, int(x0), int(y0), int(x1 - x0), int(y1 - y0), 1);
}

bool fx_direct_frame(vxEffectRequest* r, const vxBitmapLock& n, vxBitmapLock* out) {
  vxBitmap* picture = r->layer_mode ? nullptr : fx_direct_picture(r);
  if (!picture || r->x < 0 || r->y < 0 || int64_t(r->x) + r->width > std::min(r->dest_width, picture->width) ||
      int64_t(r->y) + r->height > std::min(r->dest_height, picture->height) || !bitmap_lock(picture, out) ||
      out->format != n.format || out->bytes_per_pixel != n.bytes_per_pixel)
    return false;
  out->base = static_cast<uint8_t*>(out->base) +
              (size_t(r->y) * size_t(out->pixels_per_row) + size_t(r->x)) * size_t(out->bytes_per_pixel);
  return true;
}

bool fx_direct_piece(vxEffectRequest* r, int source_width, int source_height, int64_t sx, int64_t sy, int64_t w,
                     int64_t h, int64_t dx, int64_t dy, vxFxDirectPiece* out) {
  vxDisplay* d = current_display;
  vxBGPic* b = current_bgpic;
  if (!picture_output(r, d) || !plain_copy(d, b)) return false;
  vxBitmap* picture = d->pictureBuffer;
  int csx = fx_clamp_coord(sx), csy = fx_clamp_coord(sy), cw = fx_clamp_coord(w), ch = fx_clamp_coord(h);
  int cdx = fx_clamp_coord(dx), cdy = fx_clamp_coord(dy);
  *out = vxFxDirectPiece{picture, 0, 0, 0, 0, 0, 0};
  if (csx < 0 || csy < 0) return true;
  clip_blit_rect(nullptr, &csx, &csy, &cdx, &cdy, &cw, &ch, r->width, r->height, r->dest_width, r->dest_height, 0);
  if (cw < 1 || ch < 1) return true;
  if (!(r->blit_flags & SAFEBLT_NOSPRITES) && b && rect_overlaps_sprites(b, cdx, cdy, cw, ch)) return false;
  // The copy's own cut to both bitmaps; the window is refreshed over the
  // same rectangle.
  cw = int(std::min({int64_t(cw), int64_t(source_width) - csx, int64_t(picture->width) - cdx}));
  ch = int(std::min({int64_t(ch), int64_t(source_height) - csy, int64_t(picture->height) - cdy}));
  if (cw < 1 || ch < 1) return true;
  fx_flush_refresh(r);
  *out = vxFxDirectPiece{picture, csx, csy, cdx, cdy, cw, ch};
  return true;
}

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

bool fx_put_scaled_direct(vxEffectRequest* r, vxBitmap* source, int64_t tx, int64_t ty, int64_t w, int64_t h) {
  vxBitmap* picture = fx_direct_picture(r);
  if (!picture || !source || w < 1 || h < 1) return false;
  const int sw = std::min(r->width, source->width), sh = std::min(r->height, source->height);
  if (sw < 1 || sh < 1 || tx < 0 || ty < 0 || tx + w > std::min(r->dest_width, picture->width) ||
      ty + h > std::min(r->dest_height, picture->height))
    return false;
  vxBitmapLock in{}, out{};
  if (!bitmap_lock(source, &in) || !bitmap_lock(picture, &out) || in.format != out.format || in.bytes_per_pixel != 4 ||
      out.bytes_per_pixel != 4)
    return false;
  // The scaler's nearest samples: its 16.16 step tables, summed.
  std::vector<int32_t> columns, rows;
  try {
    columns.resize(size_t(w));
    rows.resize(size_t(h));
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto sample = [](std::vector<int32_t>& at, int from, int64_t to) {
    const int64_t step = scale_step(from, int(to), 0);
    int64_t entry = 0, sum = 0;
    for (int64_t i = 0; i < to; ++i) {
      if (i > 0) entry = step + (entry & 0xFFFF);
      sum += entry >> 16;
      at[size_t(i)] = int32_t(std::min<int64_t>(sum, from - 1));
    }
  };
  sample(columns, sw, w);
  sample(rows, sh, h);
  const auto* src = static_cast<const uint32_t*>(in.base);
  auto* dst = static_cast<uint32_t*>(out.base) + size_t(ty) * size_t(out.pixels_per_row) + size_t(tx);
  const size_t ss = size_t(in.pixels_per_row), ds = size_t(out.pixels_per_row);
  // Band by band, each shown while it is still in the cache.
  constexpr int64_t kBand = 32;
  for (int64_t j0 = 0; j0 < h; j0 += kBand) {
    const int64_t j1 = std::min(h, j0 + kBand);
    for (int64_t j = j0; j < j1; ++j) {
      uint32_t* d = dst + size_t(j) * ds;
      if (j > 0 && rows[size_t(j)] == rows[size_t(j) - 1]) {
        std::memcpy(d, d - ds, size_t(w) * 4);
        continue;
      }
      const uint32_t* s = src + size_t(rows[size_t(j)]) * ss;
      if (w == sw) {
        // A step of one column: the row as it is.
        std::memcpy(d, s, size_t(w) * 4);
      } else {
        fx_gather_32(d, s, columns.data(), w, sw);
      }
    }
    fx_show_drawn(r, int(tx), int(ty + j0), int(w), int(j1 - j0));
  }
  return true;
}
