// The output blit and the display refresh.
#include "display/output.h"

#include <cstdint>

#include "core/mem.h"
#include "core/settings.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "gfx/mask_ops.h"
#include "objects/bgpic.h"
#include "objects/layer_refs.h"
#include "osdep/os.h"
#include "vm/vmaux.h"

// Draws pictures into an explicit bitmap, the picture buffer, the back buffer or the window, and
// writes the display's mask and alpha targets alongside. SAFEBLT clips the rectangle first. Where
// sprites overlap, it composes through the back buffer by calling itself with sprites switched
// off; otherwise it cuts by a shaped region, picks the destination, blits and refreshes the window
// last. The mask mode and alpha intensity set through the settings functions are globals read at
// each blit. The scratch plane is shared too, so its contents last only until the next shaped
// blit.
int g_mask_mode = MASKVISIBLE;
int g_alpha_intensity = 128;
vxDisplay* g_fallback_display = nullptr;

namespace {

uint8_t* g_scratch = nullptr;
size_t g_scratch_size = 0;

}  // namespace

// Grows but never shrinks: after a request for 100 bytes, one for 60 returns the same block. The
// pointer stays valid until a larger request or free_safeblt_scratch, and old contents are not
// carried over when the block grows.
uint8_t* safeblt_scratch(size_t size) {
  if (size > g_scratch_size) {
    // The new block is obtained before the old one is released, so a failed allocation leaves the
    // existing plane and its size intact.
    auto* grown = static_cast<uint8_t*>(mem_alloc(size, 0));
    if (!grown) return nullptr;
    mem_free(g_scratch);
    g_scratch = grown;
    g_scratch_size = size;
  }
  return g_scratch;
}

void free_safeblt_scratch() {
  mem_free(g_scratch);
  g_scratch = nullptr;
  // The size has to go back to 0 with the pointer, or the next request would seem to fit and get
  // null.
  g_scratch_size = 0;
}

int refresh_display_area(vxBitmap* bitmap, int sx, int sy, vxDisplay* d, int dx, int dy, int w, int h, int flags) {
  if (!bitmap || !d) return 0;
  bool scaled = d->scaleWidth != 0 && d->scaleHeight != 0;
  // A bitmap that already has the scale size takes the plain copy. Otherwise the rectangle is
  // ignored, since a part of the unscaled bitmap does not map to the same place in the stretched
  // window.
  if ((flags & 1) && scaled && (bitmap->width != d->scaleWidth || bitmap->height != d->scaleHeight)) {
    os_blit_to_window(bitmap, 0, 0, d, 0, 0, bitmap->width, bitmap->height, d->scaleWidth, d->scaleHeight, flags);
  } else {
    os_blit_to_window(bitmap, sx, sy, d, dx, dy, w, h, 0, 0, flags);
  }
  return 0;
}

void SAFEBLT(vxBitmap* src, int sx, int sy, vxBitmap* dst, int dx, int dy, int w, int h, int sw, int sh, int dw, int dh,
             int flags, vxMask* mask, vxAlphaChannel* alpha, vxClipRegion* clip) {
  vxDisplay* d = current_display;
  bool borrowed = false;
  if (!d) {
    if (dst && (flags & SAFEBLT_EXPLICIT) && g_fallback_display) {
      // The fallback becomes the current display only for this call, because the code below and
      // nested calls read current_display.
      d = current_display = g_fallback_display;
      borrowed = true;
      flags |= SAFEBLT_NOSPRITES;
    } else {
      os_printf("ERROR! SAFEBLT() CALLED WITH DISPLAY=NULL!\n");
      return;
    }
  }
  // Each return from here on goes through done(); a bare return would leave the borrowed fallback
  // installed as the current display.
  auto done = [&]() {
    if (borrowed) current_display = nullptr;
  };
  // clip_blit_rect does not correct a negative source origin, so such a blit draws nothing.
  if (sx < 0 || sy < 0 || !src) return done();

  bool use_clip = clip && !(flags & SAFEBLT_NOCLIP);
  clip_blit_rect(use_clip ? clip : nullptr, &sx, &sy, &dx, &dy, &w, &h, sw, sh, dw, dh, use_clip ? 1 : 0);
  if (w < 1 || h < 1) return done();

  vxBGPic* bg = current_bgpic;
  // The nested calls carry SAFEBLT_NOSPRITES, which keeps them out of this branch and ends the
  // recursion after one level.
  if (!(flags & SAFEBLT_NOSPRITES) && bg && rect_overlaps_sprites(bg, dx, dy, w, h)) {
    // Sprites lie over the rectangle: the picture goes below them and the
    // composition is shown.
    int bw = bg->curWidth, bh = bg->curHeight;
    // A picture meant to stay goes into the picture buffer and the whole composition is rebuilt
    // from it. Any other is laid between the background and the sprites in the back buffer only,
    // so the three steps must keep this order.
    if (flags & SAFEBLT_TOPICTURE) {
      SAFEBLT(src, sx, sy, d->pictureBuffer, dx, dy, w, h, sw, sh, bw, bh, SAFEBLT_NOSPRITES, mask, alpha, clip);
      REDRAW(d, bg, d->backBuffer, dx, dy, w, h, 0, 0);
    } else {
      REDRAW(d, bg, d->backBuffer, dx, dy, w, h, 0, REDRAW_NOSPRITES);
      SAFEBLT(src, sx, sy, d->backBuffer, dx, dy, w, h, sw, sh, bw, bh, SAFEBLT_NOSPRITES, mask, alpha, clip);
      REDRAW(d, bg, d->backBuffer, dx, dy, w, h, 0, REDRAW_SPRITESONLY);
    }
    // The flags are SAFEBLT_NOCLIP and SAFEBLT_NOSPRITES: the rectangle is already clipped and the
    // mask or alpha already applied, so this is a plain copy.
    SAFEBLT(d->backBuffer, dx, dy, dst, dx, dy, w, h, bw, bh, bw, bh, 3, nullptr, nullptr, nullptr);
    return done();
  }

  if (use_clip && clip->shape) {
    // The picture is cut by the region's shape through the scratch plane.
    int64_t rows = int64_t(sy) + h;
    // The plane is indexed like the source, so it holds the rows from 0 to the end of the
    // rectangle: with sy 10 and h 20 it has 30 rows. Alpha takes a byte per pixel, a mask its
    // packed row size.
    size_t size = alpha ? size_t(sw) * size_t(rows) : size_t(mask_bytes_per_row(sw)) * size_t(rows);
    uint8_t* plane = safeblt_scratch(size);
    if (!plane) return done();
    vxClipMaskParams p{};
    p.clip = clip->shape->data;
    p.output = plane;
    p.source_mask = mask ? mask->data : nullptr;
    p.clip_x = clip->x;
    p.clip_y = clip->y;
    p.x = sx;
    p.y = sy;
    p.display_x = dx;
    p.display_y = dy;
    p.width = w;
    p.height = h;
    p.source_alpha = alpha ? alpha->data : nullptr;
    p.alpha_bytes_per_row = alpha ? alpha->bytes_per_row : 0;
    p.mask_bytes_per_row = mask ? mask->bytes_per_row : mask_bytes_per_row(sw);
    p.clip_bytes_per_row = clip->shape->bytes_per_row;
    if (alpha) {
      p.alpha_bytes_per_row = alpha->bytes_per_row;
      plane_apply_clip_mask(&p);
      // Only the local parameter is redirected to the scratch plane; the caller's own channel is
      // not replaced.
      alpha = alpha_temp_header(plane, sw);
      alpha->width = sw;
      alpha->height = int(rows);
    } else {
      plane_apply_clip_mask(&p);
      // A picture that came without a mask gets one here, so below it takes the mask path instead
      // of the opaque one.
      mask = mask_temp_header(plane, 0, sw, int(rows));
    }
  }

  vxBitmap* refresh = nullptr;
  // Recorded before dst may be filled in below, because only a destination given by the caller
  // forces full opacity and the plain mask copy.
  bool explicit_dst = dst != nullptr;
  if (!dst) {
    if (d->outputMode != OUTPUT_DISPLAY) {
      // Only the mask and alpha targets are written.
    } else if (((flags & SAFEBLT_TOPICTURE) && !d->layersOn) || (flags & SAFEBLT_FORCEPICTURE)) {
      dst = d->pictureBuffer;
      if (!(flags & SAFEBLT_NOREFRESH)) refresh = dst;
    } else if (d->layersOn && (flags & SAFEBLT_LAYERREDRAW)) {
      // The source is not drawn here: the layers already describe the picture, so the area is
      // composed again from them and shown.
      REDRAW(d, bg, d->backBuffer, dx, dy, w, h, 0, 0);
      refresh_display_area(d->backBuffer, dx, dy, d, dx, dy, w, h, 1);
      return done();
    }
  }
  bool autoscaled = display_is_autoscaled(d);
  // On an autoscaled display the window is refreshed from the back buffer, so what goes into the
  // picture buffer is repeated there; otherwise the refresh would show old content.
  bool mirror = !(flags & SAFEBLT_EXPLICIT) && autoscaled && dst && dst == d->pictureBuffer;
  int full = explicit_dst || g_alpha_intensity == -1;
  int value = full ? 255 : g_alpha_intensity;
  int mode = explicit_dst ? MASKVANILLACOPY : g_mask_mode;

  if (mask) {
    if (dst) {
      BLTMASK(src, sx, sy, dst, dx, dy, w, h, mask);
      if (mirror) BLTMASK(src, sx, sy, d->backBuffer, dx, dy, w, h, mask);
    }
    if (d->maskTarget) mask_blit(mask, sx, sy, d->maskTarget, dx, dy, w, h, mode);
    if (d->alphaTarget) blit_mask_to_alpha(mask, sx, sy, d->alphaTarget, dx, dy, w, h, value);
  } else if (alpha) {
    if (dst) {
      // With an alpha target selected, the colours are copied unblended, and the transparency is
      // kept in that target instead.
      if (d->alphaTarget) {
        BLTBITMAP(src, sx, sy, dst, dx, dy, w, h);
      } else {
        BLTALPHABITMAP(src, sx, sy, dst, dx, dy, w, h, alpha);
        if (mirror) BLTALPHABITMAP(src, sx, sy, d->backBuffer, dx, dy, w, h, alpha);
      }
    }
    if (d->maskTarget) alpha_to_mask_rect(alpha, sx, sy, d->maskTarget, dx, dy, w, h, mode);
    if (d->alphaTarget) {
      int asx = sx, asy = sy, adx = dx, ady = dy, aw = w, ah = h;
      clip_blit_rect(nullptr, &asx, &asy, &adx, &ady, &aw, &ah, sw, sh, dw, dh, 0);
      if (aw >= 1 && ah >= 1) blit_alpha_plane(alpha, asx, asy, d->alphaTarget, adx, ady, aw, ah, full ? 0 : 6, value);
    }
  } else {
    // The colour goes to a destination or the window; the Select* targets
    // are written in every output mode.
    if (dst || d->outputMode == OUTPUT_DISPLAY) {
      // Only the display's own buffers may be stretched as a whole; any other source is copied as
      // the given rectangle.
      bool display_buffer = src == d->backBuffer || src == d->pictureBuffer;
      if (dst) BLTBITMAP(src, sx, sy, dst, dx, dy, w, h);
      else
        refresh_display_area(src, sx, sy, d, dx, dy, w, h,
                             (!(flags & SAFEBLT_EXPLICIT) && display_buffer && autoscaled) ? 1 : 0);
      if (mirror) BLTBITMAP(src, sx, sy, d->backBuffer, dx, dy, w, h);
    }
    // An opaque picture has no plane to copy, so its whole rectangle is filled in the targets.
    if (d->maskTarget) mask_fill_rect(d->maskTarget, dx, dy, w, h, mode);
    if (d->alphaTarget) alpha_fill_rect(d->alphaTarget, dx, dy, w, h, value);
  }

  if (refresh) {
    if (autoscaled) refresh = d->backBuffer;
    // The buffer is laid out like the display, so the destination position serves as the source
    // position too.
    refresh_display_area(refresh, dx, dy, d, dx, dy, w, h, 1);
  }
  done();
}

void wait_vblank(vxVMState*) {
  if (current_display) os_refresh_display(0, current_display);
}

// Returns 1 when the tag belongs here and 0 otherwise, with nothing changed. A new value takes
// effect from the next SAFEBLT without an explicit destination.
int graphics_settings_setter(vxVMState*, int tag, intptr_t value) {
  if (tag == SETTING_MASK_MODE) g_mask_mode = int(value);
  else if (tag == SETTING_ALPHA_INTENSITY) g_alpha_intensity = int(value);
  else return 0;
  return 1;
}

// An unknown tag returns 0 and leaves the slot untouched.
int graphics_settings_getter(vxVMState*, int tag, int* slot) {
  if (tag == SETTING_MASK_MODE) *slot = g_mask_mode;
  else if (tag == SETTING_ALPHA_INTENSITY) *slot = g_alpha_intensity;
  else return 0;
  return 1;
}
