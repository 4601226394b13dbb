// The gradient and coverage blits over the blend kernels.
#include <cstdint>

#include "display/position.h"
#include "gfx/bitmap.h"
#include "gfx/blend.h"
#include "gfx/pixel_format.h"
#include "osdep/os.h"

// Packs a drawing request into a parameter block for a pixel kernel chosen by the destination's
// bytes per pixel. Both direct blits lock the bitmap first, since base address, row length and
// format come from the lock, and unlock it after the kernel returns. They pass coordinates on as
// given, so callers must keep the rectangle inside the planes. The clipped variant does that for
// coverage blits, shrinking the stated sizes and the rectangle before it hands over.
void DRAWGRADIENT(vxBitmap* dst, int x, int y, int w, int h, int colour1, int colour2, int angle) {
  if (!dst) {
    os_printf("ERROR! DRAWGRADIENT() CALLED WITH DST=NULL!\n");
    return;
  }
  if (w <= 0 || h <= 0) return;
  vxBitmapLock lock;
  if (!bitmap_lock(dst, &lock)) return;
  vxGradientParams p{};
  p.base = lock.base;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  // Drops whatever sits above the 24 colour bits, so 0xFF102030 reaches the kernel as 0x102030.
  p.start_colour = uint32_t(colour1) & 0xFFFFFF;
  p.end_colour = uint32_t(colour2) & 0xFFFFFF;
  p.angle = angle;
  p.pixels_per_row = lock.pixels_per_row;
  p.format = lock.format;
  switch (lock.bytes_per_pixel) {
    case 4: gradient_fill_32(&p); break;
    case 3: gradient_fill_24(&p); break;
    case 2: gradient_fill_16(&p); break;
    // An unsupported depth draws nothing but still falls through to the unlock.
    default: break;
  }
  bitmap_unlock(&lock);
}

void BLTALPHACHANNEL(vxAlphaChannel* coverage, int cx, int cy, vxBitmap* dst, int dx, int dy, int w, int h, int colour,
                     int mode, vxAlphaChannel* dst_alpha, int level, const uint16_t* coverage16, int coverage16_per_row,
                     vxBitmap* texture) {
  if (!dst) {
    os_printf("ERROR! BLTALPHACHANNEL() CALLED WITH DST=NULL!\n");
    return;
  }
  // One coverage source is enough, bytes or 16-bit values. This runs before any lock is taken, so
  // returning here leaves nothing to release.
  if (w <= 0 || h <= 0 || (!coverage && !coverage16)) return;
  vxBitmapLock d, t{};
  if (!bitmap_lock(dst, &d)) return;
  // The destination is already locked at this point, so a failed texture lock has to release it
  // before leaving.
  if (texture && !bitmap_lock(texture, &t)) {
    bitmap_unlock(&d);
    return;
  }
  vxAlphaChannelParams p{};
  p.coverage_x = cx;
  p.coverage_y = cy;
  p.destination = d.base;
  p.dx = dx;
  p.dy = dy;
  p.destination_pixels_per_row = d.pixels_per_row;
  p.width = w;
  p.height = h;
  p.coverage = coverage ? coverage->data : nullptr;
  p.coverage_bytes_per_row = coverage ? coverage->bytes_per_row : 0;
  p.destination_alpha = dst_alpha ? dst_alpha->data : nullptr;
  p.destination_alpha_bytes_per_row = dst_alpha ? dst_alpha->bytes_per_row : 0;
  p.format = d.format;
  // The 24-bit kernel takes the colour as it is; the others in their format.
  p.colour = d.bytes_per_pixel == 3 ? uint32_t(colour) & 0xFFFFFF : rgb_to_pixel(uint32_t(colour) & 0xFFFFFF, d.format);
  p.mode = mode;
  p.level = level;
  p.coverage16 = coverage16;
  p.coverage16_per_row = coverage16_per_row;
  p.texture = texture ? t.base : nullptr;
  p.texture_pixels_per_row = texture ? t.pixels_per_row : 0;
  switch (d.bytes_per_pixel) {
    case 4: blt_alpha_channel_32(&p); break;
    case 3: blt_alpha_channel_24(&p); break;
    case 2: blt_alpha_channel_16(&p); break;
    default: break;
  }
  if (texture) bitmap_unlock(&t);
  bitmap_unlock(&d);
}

// A null dst passes through the clamps, and BLTALPHACHANNEL reports it if the rectangle survives
// clipping. Negative source coordinates are refused outright.
void clip_blt_alpha_channel(vxAlphaChannel* coverage, int cx, int cy, vxBitmap* dst, int dx, int dy, int w, int h,
                            int cw, int ch, int dw, int dh, int colour, int mode, vxAlphaChannel* dst_alpha, int level,
                            const uint16_t* coverage16, int coverage16_per_row, vxBitmap* texture) {
  if (cx < 0 || cy < 0) return;
  // The plane sizes given must not exceed the planes themselves (borrowed
  // planes without a size are taken at the caller's word).
  if (dst) {
    if (dw > dst->width) dw = dst->width;
    if (dh > dst->height) dh = dst->height;
  }
  if (coverage && coverage->width > 0) {
    if (cw > coverage->width) cw = coverage->width;
    if (ch > coverage->height) ch = coverage->height;
  }
  // The limits accumulate: with dw 800, a bitmap 640 wide and an alpha plane 320 wide, dw falls to
  // 640 and then to 320.
  if (dst_alpha && dst_alpha->width > 0) {
    if (dw > dst_alpha->width) dw = dst_alpha->width;
    if (dh > dst_alpha->height) dh = dst_alpha->height;
  }
  // The texture has no offset of its own in the kernel parameters, so its size bounds the source
  // area just as the coverage plane's does.
  if (texture) {
    if (cw > texture->width) cw = texture->width;
    if (ch > texture->height) ch = texture->height;
  }
  clip_blit_rect(nullptr, &cx, &cy, &dx, &dy, &w, &h, cw, ch, dw, dh, 0);
  if (w < 1 || h < 1) return;
  BLTALPHACHANNEL(coverage, cx, cy, dst, dx, dy, w, h, colour, mode, dst_alpha, level, coverage16, coverage16_per_row,
                  texture);
}
