// Background pictures made from a colour, a gradient, a tiled brush or a
// picture file, and a brush drawn into one: the engine of the bgpic
// creators, which the start-up's backdrop and the preloads use too.
#include <cstdint>

#include "core/errors.h"
#include "core/mem.h"
#include "core/settings.h"
#include "display/output.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "gfx/image_load.h"
#include "objects/bgpic.h"
#include "objects/brush.h"

namespace {

// A setting that cannot be read counts as off, so load_bgpic then converts the pixels at once.
bool preload_phase() {
  int v = 0;
  return get_setting(nullptr, SETTING_PRELOAD, &v) && v;
}

// Appends the record; on failure the planes are freed.
vxErrorCode finish(vxNewObjectId id, int w, int h, uint32_t* pending, vxBitmap* bitmap, vxMask* mask, int transparent,
                   vxAlphaChannel* alpha, vxBGPic** out) {
  // The planes belong to this function whatever it returns, so a caller must not touch them
  // afterwards. Callers pass either pending or bitmap, never both.
  if (add_bgpic(&id, w, h, pending, bitmap, mask, transparent, alpha, nullptr, out) != 0) {
    mem_free(pending);
    if (bitmap) bitmap_free(bitmap);
    mask_free(mask);
    alpha_free(alpha);
    return ERR_OUT_OF_MEMORY;
  }
  return 0;
}

}  // namespace

vxErrorCode clear_bgpic_number(const vxNewObjectId& id) {
  if (id.isAuto) return 0;
  // Only a locked picture stops the caller; any other result is dropped.
  vxErrorCode rc = free_bgpic({id.id, nullptr}, 0);
  return rc == ERR_OBJECT_LOCKED ? rc : 0;
}

vxErrorCode create_bgpic(vxNewObjectId id, int w, int h, int colour, vxBGPic** out) {
  vxBitmap* bm = bitmap_new(w, h);
  if (!bm) return ERR_OUT_OF_MEMORY;
  // The top byte is cut off, so 0xFF102030 fills with 0x102030. The size is not checked here; the
  // script functions refuse anything below 1 first.
  bitmap_fill_rect(bm, 0, 0, w, h, uint32_t(colour) & 0xFFFFFF);
  return finish(id, w, h, nullptr, bm, nullptr, -1, nullptr, out);
}

vxErrorCode create_gradient_bgpic(vxNewObjectId id, int w, int h, int colour1, int colour2, int angle, vxBGPic** out) {
  vxBitmap* bm = bitmap_new(w, h);
  if (!bm) return ERR_OUT_OF_MEMORY;
  DRAWGRADIENT(bm, 0, 0, w, h, colour1, colour2, angle);
  return finish(id, w, h, nullptr, bm, nullptr, -1, nullptr, out);
}

vxErrorCode create_textured_bgpic(vxNewObjectId id, const vxBrush* brush, int w, int h, vxBGPic** out) {
  if (!brush->bitmap) return ERR_WRONG_USAGE;
  vxBitmap* bm = bitmap_new(w, h);
  if (!bm) return ERR_OUT_OF_MEMORY;
  // Only the brush's bitmap is tiled; its mask, alpha channel and transparent colour are not taken
  // over.
  tile_blit(bm, 0, 0, w, h, brush->bitmap, brush->width, brush->height);
  return finish(id, w, h, nullptr, bm, nullptr, -1, nullptr, out);
}

vxErrorCode load_bgpic(vxNewObjectId id, const char* file, int transparency, int loadalpha, vxBGPic** out) {
  if (loadalpha && transparency != -1) return ERR_MASK_AND_ALPHA;
  uint32_t* pixels = nullptr;
  vxAlphaChannel* alpha = nullptr;
  int w = 0, h = 0;
  vxErrorCode rc = load_image_file(file, nullptr, 0, 0, loadalpha ? 1 : 0, &pixels, &alpha, nullptr, nullptr, &w, &h);
  if (rc) return rc;
  // The preloads keep pictures raw until a display opens.
  if (preload_phase()) return finish(id, w, h, pixels, nullptr, nullptr, transparency, alpha, out);
  vxBitmap* bm = nullptr;
  vxMask* mask = nullptr;
  rc = bitmap_from_argb(pixels, transparency, w, h, &bm, &mask);
  // The raw pixels are finished with whether the conversion worked or not; on failure only the
  // alpha channel is left to free.
  mem_free(pixels);
  if (rc) {
    alpha_free(alpha);
    return rc;
  }
  return finish(id, w, h, nullptr, bm, mask, transparency, alpha, out);
}

// Writes to the original bitmap alone, not to the picture's mask or alpha channel. A scaled or
// current set that shares this bitmap shows the brush at once.
vxErrorCode draw_brush_into_bgpic(vxBGPic* bgpic, const vxBrush* brush, int x, int y) {
  vxBitmap* target = bgpic->origBitmap;
  if (!brush->bitmap || !target) return ERR_WRONG_USAGE;
  x = resolve_x_position(x, brush->width, bgpic->origWidth, 0.0);
  y = resolve_y_position(y, brush->height, bgpic->origHeight, 0.0);
  int sx = 0, sy = 0, w = brush->width, h = brush->height;
  // Clipping moves the source start with the target: a brush 50 wide at x = -10 gives sx 10, x 0
  // and w 40. A brush wholly outside is no error.
  clip_blit_rect(nullptr, &sx, &sy, &x, &y, &w, &h, brush->width, brush->height, bgpic->origWidth, bgpic->origHeight,
                 0);
  if (w < 1 || h < 1) return 0;
  if (brush->mask) BLTMASK(brush->bitmap, sx, sy, target, x, y, w, h, brush->mask);
  else if (brush->alpha) BLTALPHABITMAP(brush->bitmap, sx, sy, target, x, y, w, h, brush->alpha);
  else BLTBITMAP(brush->bitmap, sx, sy, target, x, y, w, h);
  return 0;
}
