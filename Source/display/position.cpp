// Position constants and the blit utilities over the plane kernels.
#include "display/position.h"

#include <cstdint>

#include "core/errors.h"
#include "display/clip_region.h"
#include "display/output.h"
#include "gfx/bitmap.h"
#include "gfx/blend.h"
#include "gfx/mask_ops.h"
#include "objects/bgpic.h"
#include "osdep/os.h"

namespace {

// Turns position constants into pixels, cuts blit rectangles to their bounds and passes rectangles
// to the plane kernels. A value near a position constant counts as that constant plus an offset,
// so scripts can add a few pixels to it; resolve() works this out against a given bound or the
// current picture. clip_blit_rect adjusts position and size in place, and its callers must then
// test for an empty result. Most of the plane helpers do not clip, so their rectangles must
// already lie inside both planes.
bool in_window(int v, int c) { return int64_t(v) >= int64_t(c) - VX_POSITION_WINDOW && v <= c + VX_POSITION_WINDOW; }

// The bound of the current output BGPic: its clip region, else the picture.
void current_bound(bool horizontal, int* origin, int* size) {
  *origin = 0;
  *size = 0;
  vxBGPic* b = current_bgpic;
  // Without a picture both stay 0, so a right-aligned object 100 wide ends up at -100.
  if (!b) return;
  if (b->clipRegion) {
    *origin = horizontal ? b->clipRegion->x : b->clipRegion->y;
    *size = horizontal ? b->clipRegion->width : b->clipRegion->height;
  } else {
    *size = horizontal ? b->scaledWidth : b->scaledHeight;
  }
}

// With bound 640, size 100 and anchor 0, POS_CENTER + 10 leaves a rest of 540, half of it is 270,
// and the result is 280.
int resolve(int v, int s, int bound, double anchor, bool horizontal) {
  int origin = 0, B = bound;
  // A bound of 0 means the current clip region or picture. Only a region has an origin:
  // right-aligning 100 in a region at 50 that is 200 wide gives 50 + 100 = 150.
  if (bound == 0) current_bound(horizontal, &origin, &B);
  // The anchor shifts constants only: size 100 with anchor 0.5 adds 50, so at POS_LEFT the anchor
  // point is at 50 and the left edge at 0.
  int64_t base = int64_t(origin) + int64_t(double(s) * anchor);
  // Windows in their order of test; the terms of the table.
  struct Window {
    int c;
    int64_t term;
  };
  // Negative when the object is larger than the bound: 100 in 60 leaves -40, and centring gives
  // -20, so both sides stick out equally.
  int64_t rest = int64_t(B) - s;
  const Window xs[] = {
      {POS_CENTER, rest / 2}, {POS_RIGHT, rest}, {POS_LEFT, 0}, {POS_LEFTOUT, -int64_t(s)}, {POS_RIGHTOUT, B}};
  const Window ys[] = {
      {POS_CENTER, rest / 2}, {POS_BOTTOM, rest}, {POS_TOP, 0}, {POS_TOPOUT, -int64_t(s)}, {POS_BOTTOMOUT, B}};
  for (const Window& w : horizontal ? xs : ys)
    if (in_window(v, w.c)) {
      // v - w.c is the offset the script added to the constant.
      int64_t r = int64_t(v) - w.c + base + w.term;
      return r < INT32_MIN ? INT32_MIN : r > INT32_MAX ? INT32_MAX : int(r);
    }
  // An ordinary coordinate is returned as it came, with neither origin nor anchor added.
  return v;
}

int rounded_half_up(double value) {
  int whole = int(value);
  // Narrowing to float lets a fraction that division left a hair under one half still round up.
  float fraction = float(value - whole);
  return fraction >= 0.5f ? whole + 1 : whole;
}

}  // namespace

int resolve_x_position(int value, int w, int bound, double anchor) { return resolve(value, w, bound, anchor, true); }
int resolve_y_position(int value, int h, int bound, double anchor) { return resolve(value, h, bound, anchor, false); }

// For a 320 x 200 source the ratio is 1.6: height 100 gives width 160, and width 100 gives height
// 62.5, rounded to 63. If neither side is KEEPASPRAT, both stay as they are.
vxErrorCode apply_keep_aspect(int sw, int sh, int* w, int* h) {
  if (sw <= 0 || sh <= 0 || *w <= 0 || *h <= 0) return ERR_SIZE_NOT_POSITIVE;
  if (*w == KEEPASPRAT && *h == KEEPASPRAT) return ERR_WRONG_USAGE;
  double r = double(sw) / double(sh);
  if (*w == KEEPASPRAT) *w = rounded_half_up(r * *h);
  else if (*h == KEEPASPRAT) *h = rounded_half_up(*w / r);
  return 0;
}

// With dx -10, sx 5, w 50 and left bound 0, the result is dx 0, sx 15, w 40, before the right edge
// is cut. A rectangle wholly outside comes back with a size of zero or less, not as an error.
void clip_blit_rect(const vxClipRegion* clip, int* sx, int* sy, int* dx, int* dy, int* w, int* h, int sw, int sh,
                    int dw, int dh, int use_clip) {
  int64_t bound_x = dw, bound_y = dh;
  int64_t left = 0, top = 0;
  if (clip && use_clip) {
    left = clip->x;
    top = clip->y;
    // A picture that shrank after its region was set is never written past.
    int64_t rx = int64_t(clip->x) + clip->width, ry = int64_t(clip->y) + clip->height;
    bound_x = rx < dw ? rx : dw;
    bound_y = ry < dh ? ry : dh;
  }
  // The source moves by the same amount as the destination, so the pixels that remain visible keep
  // their place.
  if (*dx < left) {
    int64_t d = left - *dx;
    *sx = int(*sx + d);
    *w = int(*w - d);
    *dx = int(left);
  }
  if (*dy < top) {
    int64_t d = top - *dy;
    *sy = int(*sy + d);
    *h = int(*h - d);
    *dy = int(top);
  }
  // Comes after the left and top cuts because it needs the moved positions. The differences are
  // taken in 64 bits so that extreme coordinates cannot wrap.
  int64_t W = *w, H = *h;
  if (W > int64_t(sw) - *sx) W = int64_t(sw) - *sx;
  if (H > int64_t(sh) - *sy) H = int64_t(sh) - *sy;
  if (W > bound_x - *dx) W = bound_x - *dx;
  if (H > bound_y - *dy) H = bound_y - *dy;
  *w = W < INT32_MIN ? INT32_MIN : int(W);
  *h = H < INT32_MIN ? INT32_MIN : int(H);
}

void tile_blit(vxBitmap* dst, int x, int y, int w, int h, vxBitmap* tile, int tw, int th) {
  if (!dst || !tile || w < 0 || h < 0 || tw <= 0 || th <= 0) return;
  int64_t right = int64_t(x) + w, bottom = int64_t(y) + h;
  // Runs one row past the full tiles to catch a partial one: height 100 with tiles of 40 gives 40,
  // 40 and 20. At height 80 the third row comes out as 0 and is skipped; columns work the same
  // way.
  for (int64_t row = 0; row <= h / th; ++row) {
    int64_t cy = y + row * th;
    int64_t ch = cy + th > bottom ? bottom - cy : th;
    if (ch <= 0) continue;
    for (int64_t col = 0; col <= w / tw; ++col) {
      int64_t cx = x + col * tw;
      int64_t cw = cx + tw > right ? right - cx : tw;
      if (cw <= 0) continue;
      BLTBITMAP(tile, 0, 0, dst, int(cx), int(cy), int(cw), int(ch));
    }
  }
}

// The kernel gets data pointers and row sizes but no plane dimensions, so it cannot be told where
// a plane ends. Callers with unclipped rectangles use clip_blit_alpha_plane.
void blit_alpha_plane(vxAlphaChannel* src, int sx, int sy, vxAlphaChannel* dst, int dx, int dy, int w, int h, int mode,
                      int value) {
  if (!src || !dst || w <= 0 || h <= 0) return;
  vxAlphaCombineParams p{};
  p.source = src->data;
  p.source_x = sx;
  p.source_y = sy;
  p.destination = dst->data;
  p.destination_x = dx;
  p.destination_y = dy;
  p.width = w;
  p.height = h;
  p.source_bytes_per_row = src->bytes_per_row;
  p.destination_bytes_per_row = dst->bytes_per_row;
  p.mode = mode;
  p.level = value;
  alpha_combine(&p);
}

void clip_blit_alpha_plane(vxAlphaChannel* src, int sx, int sy, vxAlphaChannel* dst, int dx, int dy, int w, int h,
                           int sw, int sh, int dw, int dh, int mode, int value) {
  // Clipping moves the source only when the destination is cut, so a negative source origin could
  // survive it; such a call draws nothing.
  if (sx < 0 || sy < 0) return;
  clip_blit_rect(nullptr, &sx, &sy, &dx, &dy, &w, &h, sw, sh, dw, dh, 0);
  if (w < 1 || h < 1) return;
  blit_alpha_plane(src, sx, sy, dst, dx, dy, w, h, mode, value);
}

void blit_mask_to_alpha(vxMask* mask, int sx, int sy, vxAlphaChannel* dst, int dx, int dy, int w, int h, int value) {
  if (!mask || !dst || w <= 0 || h <= 0) return;
  vxAlphaFromMaskParams p{};
  p.mask = mask->data;
  p.mask_x = sx;
  p.mask_y = sy;
  // Each plane brings its own row size, since a mask packs pixels into bits while an alpha channel
  // has a byte for each.
  p.mask_bytes_per_row = mask->bytes_per_row;
  p.alpha = dst->data;
  p.alpha_x = dx;
  p.alpha_y = dy;
  p.alpha_bytes_per_row = dst->bytes_per_row;
  p.width = w;
  p.height = h;
  p.value = value;
  alpha_from_mask(&p);
}

void alpha_fill_rect(vxAlphaChannel* alpha, int x, int y, int w, int h, int value) {
  if (!alpha || w <= 0 || h <= 0) return;
  plane8_fill_rect(alpha->data, x, y, w, h, alpha->bytes_per_row, value);
}

void alpha_to_mask_rect(vxAlphaChannel* alpha, int sx, int sy, vxMask* mask, int dx, int dy, int w, int h, int mode) {
  if (!alpha || !mask || w <= 0 || h <= 0) return;
  vxAlphaToMaskRect r{sx, sy, dx, dy, w, h};
  alpha_to_mask(alpha->data, mask->data, alpha->bytes_per_row, mask->bytes_per_row, mode, &r);
}

// Mixes each of the three channels by w / 256: 0 gives a and 256 gives b, while 128 between 0 and
// 255 gives 127. Bits above the low 24 are dropped.
int mix_rgb(int a, int b, int w) {
  int out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int ca = (a >> shift) & 255, cb = (b >> shift) & 255;
    // The difference may be negative; the shift then rounds down, so 255 toward 0 at 128 is 255 -
    // 128 = 127.
    int c = ca + ((w * (cb - ca)) >> 8);
    out |= (c & 255) << shift;
  }
  return out;
}

// Both bitmaps stay locked while the kernel runs, and each way out releases exactly the locks that
// were obtained.
void BLTALPHABITMAP(vxBitmap* src, int sx, int sy, vxBitmap* dst, int dx, int dy, int w, int h, vxAlphaChannel* alpha) {
  if (!dst) {
    os_printf("ERROR! BLTALPHABITMAP() CALLED WITH DST=NULL!\n");
    return;
  }
  vxBitmapLock s, d;
  if (!src || !alpha || !bitmap_lock(src, &s)) return;
  if (!bitmap_lock(dst, &d)) {
    bitmap_unlock(&s);
    return;
  }
  vxAlphaBitmapParams p{};
  p.source = s.base;
  p.sx = sx;
  p.sy = sy;
  // The alpha channel is read at the source position, so it must be laid out like the source
  // bitmap.
  p.alpha_x = sx;
  p.alpha_y = sy;
  p.source_pixels_per_row = s.pixels_per_row;
  p.destination = d.base;
  p.dx = dx;
  p.dy = dy;
  p.destination_pixels_per_row = d.pixels_per_row;
  p.width = w;
  p.height = h;
  p.alpha = alpha->data;
  p.alpha_bytes_per_row = alpha->bytes_per_row;
  p.format = s.format;
  // The source alone decides the kernel and format, so the destination has to use the same pixel
  // layout. Other pixel sizes draw nothing but still reach the unlocks.
  switch (s.bytes_per_pixel) {
    case 4: blt_alpha_bitmap_32(&p); break;
    case 3: blt_alpha_bitmap_24(&p); break;
    case 2: blt_alpha_bitmap_16(&p); break;
    default: break;
  }
  bitmap_unlock(&d);
  bitmap_unlock(&s);
}
