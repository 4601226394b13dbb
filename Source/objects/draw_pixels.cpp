// Single pixels and clearing: Plot, ReadPixel and Cls on a display, a
// selected background picture, brush, anim frame, mask or alpha channel.
#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "libs/libs.h"
#include "objects/bgpic.h"
#include "objects/draw_raster.h"
#include "objects/sprite.h"
#include "osdep/os.h"

namespace {

// 1 when the pixel lies inside the output picture's clip region (its
// rectangle and its shape), or inside the picture when it has none.
bool inside_output(int x, int y) {
  vxBGPic* b = current_bgpic;
  if (!b) return false;
  if (const vxClipRegion* c = b->clipRegion) {
    // Half-open bounds: a region at x 10 with width 5 takes columns 10 to 14. The sums are 64-bit
    // because x + width could overflow an int.
    if (x < c->x || y < c->y || int64_t(x) >= int64_t(c->x) + c->width || int64_t(y) >= int64_t(c->y) + c->height)
      return false;
    // The shape is indexed from the region's own corner, so the rectangle test must come first to
    // keep these coordinates from going negative or past the region's size.
    if (c->shape && !bitmap_read_pixel(c->shape, x - c->x, y - c->y, 1)) return false;
    return true;
  }
  return x >= 0 && y >= 0 && x < b->scaledWidth && y < b->scaledHeight;
}

// 1 when an on-screen sprite whose frame has a mask covers the pixel with a
// set bit (the sprite stays on top).
bool under_masked_sprite(int x, int y) {
  for (vxSpriteInstance* s = current_bgpic ? current_bgpic->sprites : nullptr; s; s = s->next) {
    if (x < s->x || y < s->y || int64_t(x) >= int64_t(s->x) + s->width || int64_t(y) >= int64_t(s->y) + s->height)
      continue;
    vxBitmap* b = nullptr;
    vxMask* m = nullptr;
    vxAlphaChannel* a = nullptr;
    get_sprite_frame(s->sprite, s->frame - 1, &b, &m, &a);  // instances count frames from 1
    // Only a mask bit keeps the pixel back. A frame that comes with an alpha channel or no mask
    // lets the plot through.
    if (m && bitmap_read_pixel(m, x - s->x, y - s->y, 1)) return true;
  }
  return false;
}

bool inside(const vxBitmap* b, int x, int y) { return b && x >= 0 && y >= 0 && x < b->width && y < b->height; }

// -1 stands for no intensity set and gives full opacity.
int alpha_intensity_value() { return g_alpha_intensity == -1 ? 255 : g_alpha_intensity; }

}  // namespace

// With layers on this is an error even when no picture is selected; without a display or picture
// it quietly does nothing. Transparent pixels are blended against what the target holds, unless an
// alpha channel is there to keep the transparency.
vxErrorCode plot_output_pixel(vxVMState*, int x, int y, uint32_t colour) {
  vxDisplay* d = current_display;
  if (d && d->layersOn) return ERR_LAYERS_MUST_BE_DISABLED;
  if (!d || !current_bgpic) return 0;
  if (vxErrorCode rc = prepare_draw_output()) return rc;
  x = resolve_x_position(x, 1, 0, 0);
  y = resolve_y_position(y, 1, 0, 0);
  // A clipped or covered pixel counts as success here, whereas read_output_pixel reports an error
  // for one outside the output.
  if (!inside_output(x, y) || under_masked_sprite(x, y)) return 0;
  // The top byte of the colour is transparency, so it is inverted into opacity: 0x00 gives 255
  // (plain store), 0x40 gives 191, 0xFF gives 0.
  const int level = 255 - int(colour >> 24);
  uint32_t rgb = colour & 0xFFFFFF;
  if (d->outputMode == OUTPUT_DISPLAY) {
    vxBitmap* pb = d->pictureBuffer;
    if (!inside(pb, x, y)) return 0;
    // The old pixel comes from the picture buffer, and the mixed result is reused for the back
    // buffer or the window, so they all get the same colour.
    if (level < 255) rgb = uint32_t(mix_rgb(int(bitmap_read_pixel(pb, x, y, 0)), int(rgb), level));
    bitmap_plot_pixel(pb, x, y, rgb, 0);
    if (display_is_autoscaled(d)) {
      // The window shows the back buffer stretched: it is shown again.
      if (d->backBuffer) {
        bitmap_plot_pixel(d->backBuffer, x, y, rgb, 0);
        refresh_display_area(d->backBuffer, 0, 0, d, 0, 0, d->backBuffer->width, d->backBuffer->height, 1);
      }
    } else {
      os_plot_pixel(d, x, y, int(rgb));
    }
    return 0;
  }
  // Stays null when a mask or alpha channel is selected on its own. The tests of target below use
  // this to tell a brush's own planes from a plane selected alone.
  vxBitmap* target = d->outputMode == OUTPUT_OFFSCREEN ? d->offscreenDest : nullptr;
  vxMask* mask = d->maskTarget;
  vxAlphaChannel* alpha = d->alphaTarget;
  if (target && inside(target, x, y)) {
    uint32_t c = rgb;
    // With an alpha channel the colour is stored unmixed, as the level goes into that channel
    // below; mixing here too would apply the transparency twice.
    if (level < 255 && !alpha) c = uint32_t(mix_rgb(int(bitmap_read_pixel(target, x, y, 0)), int(rgb), level));
    bitmap_plot_pixel(target, x, y, c, 0);
  }
  if (mask) bitmap_plot_pixel(mask, x, y, uint32_t(target ? MASKVANILLACOPY : g_mask_mode), 1);
  if (alpha && x >= 0 && y >= 0 && x < alpha->width && y < alpha->height) {
    // Beside a colour target the colour's own level is stored. For an alpha channel alone a set
    // g_alpha_intensity takes precedence, and -1 falls back to the level.
    int value = target ? level : (g_alpha_intensity == -1 ? level : g_alpha_intensity);
    alpha->data[int64_t(y) * alpha->bytes_per_row + x] = uint8_t(value);
  }
  return 0;
}

// The result is zeroed first, so it is 0 on every error. Unlike plotting, reading is allowed with
// layers on and does not prepare the output.
vxErrorCode read_output_pixel(int x, int y, uint32_t* out) {
  *out = 0;
  vxDisplay* d = current_display;
  vxBGPic* b = current_bgpic;
  x = resolve_x_position(x, 1, 0, 0);
  y = resolve_y_position(y, 1, 0, 0);
  if (!d || !b || !inside_output(x, y)) return ERR_PIXEL_OUT_OF_RANGE;
  switch (d->outputMode) {
    case OUTPUT_DISPLAY: {
      vxBitmap* pb = d->pictureBuffer;
      if (!pb) return 0;
      // While the layer-scaling engine scales the picture the buffer is at
      // the display's scale: the script's pixel is found through the factors.
      if (pb->width != b->scaledWidth || pb->height != b->scaledHeight) {
        // The engine's own factor is preferred, else the ratio of the sizes: a buffer 1280 wide
        // for a picture of 640 gives 2.0, so x 100 reads column 200. The max keeps a zero width
        // from dividing.
        double fx = d->scaleLayer && d->scaleX > 0 ? d->scaleX : double(pb->width) / std::max(1, b->scaledWidth);
        double fy = d->scaleLayer && d->scaleY > 0 ? d->scaleY : double(pb->height) / std::max(1, b->scaledHeight);
        // Clamped because a factor larger than the size ratio could carry the last columns past
        // the buffer's edge.
        x = int(std::clamp(std::trunc(x * fx), 0.0, double(pb->width - 1)));
        y = int(std::clamp(std::trunc(y * fy), 0.0, double(pb->height - 1)));
      }
      if (inside(pb, x, y)) *out = bitmap_read_pixel(pb, x, y, 0);
      return 0;
    }
    case OUTPUT_OFFSCREEN:
      if (inside(d->offscreenDest, x, y)) *out = bitmap_read_pixel(d->offscreenDest, x, y, 0);
      return 0;
    case OUTPUT_BGPIC:
      if (inside(b->scaledBitmap, x, y)) *out = bitmap_read_pixel(b->scaledBitmap, x, y, 0);
      return 0;
    // Without a mask the pixel reads as visible (1), just as a missing alpha channel reads as
    // opaque (255).
    case OUTPUT_MASK: *out = d->maskTarget ? bitmap_read_pixel(d->maskTarget, x, y, 1) : 1; return 0;
    case OUTPUT_ALPHA: {
      vxAlphaChannel* a = d->alphaTarget;
      *out = 255;
      if (a && x >= 0 && y >= 0 && x < a->width && y < a->height) *out = a->data[int64_t(y) * a->bytes_per_row + x];
      return 0;
    }
    default: return 0;
  }
}

// On a display or background picture the colour is not used: layers or sprites are removed and,
// with layers off, the background is copied back. Other outputs are filled over the picture's
// whole size, regardless of the clip region.
vxErrorCode clear_output(vxVMState* L, uint32_t colour) {
  vxDisplay* d = current_display;
  if (!d) return 0;
  if (vxErrorCode rc = prepare_draw_output()) return rc;
  vxBGPic* b = current_bgpic;
  if (!b) return 0;
  const int mode = d->outputMode;
  if (mode == OUTPUT_DISPLAY || mode == OUTPUT_BGPIC) {
    if (d->layersOn) {
      // The whole list is checked before anything is freed, so a layer in use by an async draw
      // leaves all of them in place.
      for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l))
        if (is_async_draw_object(l)) return ERR_LAYER_USED_BY_ASYNC_DRAW;
      // The rectangles of visible layers must be recorded before the layers are freed, since they
      // are read from the layers themselves.
      if (mode == OUTPUT_BGPIC)
        for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l))
          if (!l->hidden && !l->pending && l->display) push_layer_rect(&d->dirtyRects, l->display);
      free_all_layers(L, b, 1, 1);
    } else {
      // The sprites go; the whole display is shown again below.
      while (b->sprites) remove_sprite_instance(b, b->sprites, 0);
      vxBitmap* background = b->curBitmap;
      // The back buffer is restored too when the display autoscales, because plotting writes to
      // both. Each copy is limited to the size the two bitmaps share.
      vxBitmap* targets[2] = {d->pictureBuffer, display_is_autoscaled(d) ? d->backBuffer : nullptr};
      for (vxBitmap* target : targets)
        if (target && background)
          BLTBITMAP(background, 0, 0, target, 0, 0, std::min(target->width, background->width),
                    std::min(target->height, background->height));
    }
    if (mode == OUTPUT_DISPLAY) refresh_whole_display(d, 0);
    return 0;
  }
  vxBitmap* target = mode == OUTPUT_OFFSCREEN ? d->offscreenDest : nullptr;
  const int w = b->scaledWidth, h = b->scaledHeight;
  if (target) bitmap_fill_rect(target, 0, 0, w, h, colour & 0xFFFFFF);
  if (vxAlphaChannel* a = d->alphaTarget) {
    int aw = std::min(w, a->width), ah = std::min(h, a->height);
    // Beside a colour target the alpha becomes fully opaque, whatever transparency the colour's
    // top byte holds; only an alpha channel alone takes the set intensity.
    if (aw > 0 && ah > 0) alpha_fill_rect(a, 0, 0, aw, ah, target ? 255 : alpha_intensity_value());
  }
  if (d->maskTarget) mask_fill_rect(d->maskTarget, 0, 0, w, h, target ? MASKVANILLACOPY : g_mask_mode);
  return 0;
}
