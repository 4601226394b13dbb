// The rectangle entry points of the three planes: they clip, choose the
// kernel by bytes per pixel once per rectangle and fill its parameters.
#include <cstdint>

#include "core/messages.h"
#include "gfx/bitmap.h"
#include "gfx/blit.h"
#include "gfx/mask_ops.h"

namespace {

// A rectangle with the corners it has in a source and a destination plane.
struct Rect2 {
  int sx, sy, dx, dy, w, h;
};
// The same in 64 bits while it is clipped, so that no step overflows.
struct Rect64 {
  int64_t sx, sy, dx, dy, w, h;
};

// Clips one side of r to a plane of width x height (skipped for planes of
// unknown size, such as wrapped font templates). Both corners move together.
void clip_side(Rect64& r, bool source, int width, int height) {
  if (width <= 0 || height <= 0) return;
  int64_t x = source ? r.sx : r.dx;
  int64_t y = source ? r.sy : r.dy;
  if (x < 0) {
    r.w += x;
    r.sx -= x, r.dx -= x;
    x = 0;
  }
  if (y < 0) {
    r.h += y;
    r.sy -= y, r.dy -= y;
    y = 0;
  }
  if (x + r.w > width) r.w = width - x;
  if (y + r.h > height) r.h = height - y;
}

// Clips the rectangle against both planes; false when nothing is left.
bool clip(Rect2& q, int sw, int sh, int dw, int dh) {
  if (q.w <= 0 || q.h <= 0) return false;
  Rect64 r{q.sx, q.sy, q.dx, q.dy, q.w, q.h};
  clip_side(r, true, sw, sh);
  if (r.w <= 0 || r.h <= 0) return false;
  clip_side(r, false, dw, dh);
  if (r.w <= 0 || r.h <= 0) return false;
  q = Rect2{int(r.sx), int(r.sy), int(r.dx), int(r.dy), int(r.w), int(r.h)};
  return true;
}

}  // namespace

void BLTBITMAP(vxBitmap* src, int sx, int sy, vxBitmap* dst, int dx, int dy, int w, int h) {
  if (!dst) {
    console_printf("ERROR! BLTBITMAP() CALLED WITH DST=NULL!\n");
    return;
  }
  if (!src || src->bytes_per_pixel != dst->bytes_per_pixel) return;
  Rect2 r{sx, sy, dx, dy, w, h};
  if (!clip(r, src->width, src->height, dst->width, dst->height)) return;
  vxBitmapLock sl, dl;
  if (!bitmap_lock(src, &sl) || !bitmap_lock(dst, &dl)) return;
  vxBltBitmapParams p{sl.base,           dl.base,           r.sx, r.sy,      r.dx,     r.dy, r.w, r.h,
                      sl.pixels_per_row, dl.pixels_per_row, 0,    sl.format, dl.format};
  switch (sl.bytes_per_pixel) {
    case 4: blit_copy_32(&p); break;
    case 3: blit_copy_24(&p); break;
    case 2: blit_copy_16(&p); break;
    default: break;
  }
}

void BLTMASK(vxBitmap* src, int sx, int sy, vxBitmap* dst, int dx, int dy, int w, int h, vxMask* mask) {
  if (!dst) {
    console_printf("ERROR! BLTMASK() CALLED WITH DST=NULL!\n");
    return;
  }
  if (!src) return;
  if (!mask) {
    // Drawing a masked picture without its mask would dereference nothing;
    // say so once and draw nothing.
    console_printf("ERROR! BLTMASK() CALLED WITH MASK=NULL!\n");
    return;
  }
  if (src->bytes_per_pixel != dst->bytes_per_pixel) return;
  Rect2 r{sx, sy, dx, dy, w, h};
  if (!clip(r, src->width, src->height, dst->width, dst->height)) return;
  // The mask lies over the source.
  if (!clip(r, mask->width, mask->height, 0, 0)) return;
  vxBitmapLock sl, dl;
  if (!bitmap_lock(src, &sl) || !bitmap_lock(dst, &dl)) return;
  vxBltMaskParams p{
      sl.base,          dl.base, mask->data, r.sx, r.sy, r.dx, r.dy, r.w, r.h, sl.pixels_per_row, mask->bytes_per_row,
      dl.pixels_per_row};
  switch (sl.bytes_per_pixel) {
    case 4: blit_masked_32(&p); break;
    case 3: blit_masked_24(&p); break;
    case 2: blit_masked_16(&p); break;
    default: break;
  }
}

void BLTTEMPLATE(vxMask* template_mask, int sx, int sy, vxBitmap* dst, int dx, int dy, int w, int h, uint32_t colour) {
  if (!dst) {
    console_printf("ERROR! BLTTEMPLATE() CALLED WITH DST=NULL!\n");
    return;
  }
  if (!template_mask) return;
  Rect2 r{sx, sy, dx, dy, w, h};
  if (!clip(r, template_mask->width, template_mask->height, dst->width, dst->height)) return;
  vxBitmapLock dl;
  if (!bitmap_lock(dst, &dl)) return;
  vxBltTemplateParams p{template_mask->data,
                        dl.base,
                        r.sx,
                        r.sy,
                        r.dx,
                        r.dy,
                        r.w,
                        r.h,
                        template_mask->bytes_per_row,
                        dl.pixels_per_row,
                        rgb_to_pixel(colour, dl.format)};
  switch (dl.bytes_per_pixel) {
    case 4: blit_template_32(&p); break;
    case 3: blit_template_24(&p); break;
    case 2: blit_template_16(&p); break;
    default: break;
  }
}

void bitmap_fill_rect(vxBitmap* bitmap, int x, int y, int w, int h, uint32_t colour) {
  if (!bitmap) return;
  Rect2 r{x, y, x, y, w, h};
  if (!clip(r, bitmap->width, bitmap->height, 0, 0)) return;
  vxBitmapLock l;
  if (!bitmap_lock(bitmap, &l)) return;
  uint32_t value = rgb_to_pixel(colour, l.format);
  switch (l.bytes_per_pixel) {
    case 4: fill_rect_32(l.base, l.pixels_per_row, r.sx, r.sy, r.w, r.h, value); break;
    case 3: fill_rect_24(l.base, l.pixels_per_row, r.sx, r.sy, r.w, r.h, value); break;
    case 2: fill_rect_16(l.base, l.pixels_per_row, r.sx, r.sy, r.w, r.h, value); break;
    default: break;
  }
}

void mask_blit(vxMask* source, int sx, int sy, vxMask* mask, int dx, int dy, int w, int h, int mode) {
  if (!source || !mask) return;
  Rect2 r{sx, sy, dx, dy, w, h};
  if (!clip(r, source->width, source->height, mask->width, mask->height)) return;
  mask_blit_bits(source->data, source->bytes_per_row, r.sx, r.sy, mask->data, mask->bytes_per_row, r.dx, r.dy, r.w, r.h,
                 mode);
}

void mask_fill_rect(vxMask* mask, int x, int y, int w, int h, int mode) {
  if (!mask) return;
  Rect2 r{x, y, x, y, w, h};
  if (!clip(r, mask->width, mask->height, 0, 0)) return;
  mask_fill_bits(mask->data, mask->bytes_per_row, r.sx, r.sy, r.w, r.h, mode);
}

intptr_t blit_sync_hook(intptr_t value) { return value; }

int gfx_accel_flags() { return 0; }
