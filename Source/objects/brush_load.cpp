// Brushes from picture files, copies of brushes and scaling: the engine of
// LoadBrush, CopyBrush and ScaleBrush, which the start-up's backdrop and the
// preloads use too.
#include <cmath>
#include <cstring>
#include <memory>

#include "core/errors.h"
#include "core/mem.h"
#include "core/settings.h"
#include "display/image_save.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "gfx/image_load.h"
#include "gfx/mask_ops.h"
#include "objects/brush.h"

namespace {

// Turns picture data into numbered brushes and gives existing brushes new planes. load_brush takes
// pixels from a file or the preload cache, cuts out the wanted region, applies a global alpha and
// passes the result to add_brush. While preload_phase holds, the brush receives the raw pixels;
// otherwise they become a bitmap and mask first. Planes belong to the brush only once add_brush
// has succeeded, so its error paths free them here.
struct FreeWith {
  void operator()(void* p) const { mem_free(p); }
};

bool preload_phase() {
  int v = 0;
  return get_setting(nullptr, SETTING_PRELOAD, &v) && v;
}

}  // namespace

// Zero is a real value for both fields, black as a colour and fully invisible as an alpha, so -1
// has to stand for "not given".
vxBrushLoadOptions default_brush_load_options() {
  vxBrushLoadOptions o{};
  o.transparency = -1;
  o.globalalpha = -1;
  return o;
}

// An automatic id names no existing brush, so there is nothing to free for it.
vxErrorCode clear_brush_number(const vxNewObjectId& id) { return id.isAuto ? 0 : free_brush({id.id, nullptr}, 0); }

vxErrorCode load_brush(vxNewObjectId id, const char* file, const vxBrushLoadOptions& o, vxBrush** out) {
  int transparency = o.transparency, loadalpha = o.loadalpha, globalalpha = o.globalalpha;
  int x = o.x, y = o.y, w = o.width, h = o.height, cachealpha = o.cachealpha;
  const char* cache = o.cache ? o.cache : "";
  const char* cachedload = o.cachedload ? o.cachedload : "";
  if ((loadalpha || globalalpha != -1) && transparency != -1) return ERR_MASK_AND_ALPHA;
  bool preloading = preload_phase();
  uint32_t* raw = nullptr;
  vxAlphaChannel* alpha = nullptr;
  int iw = 0, ih = 0;
  if (preloading && cachedload[0]) {
    if (vxErrorCode rc = get_gfx_cache_image(cachedload, loadalpha, &iw, &ih, &raw, loadalpha ? &alpha : nullptr))
      return rc;
  } else {
    // The alpha plane is also read when only the cache wants it, even if the brush itself did not
    // ask for alpha.
    int want = loadalpha || (preloading && cache[0] && cachealpha) ? 1 : 0;
    int key = -1;
    if (vxErrorCode rc = load_image_file(file, nullptr, 0, 0, want, &raw, &alpha, nullptr, &key, &iw, &ih)) return rc;
    // A key colour found in the file replaces the caller's transparency.
    if (key != -1) transparency = key;
  }
  std::unique_ptr<uint32_t, FreeWith> pixels(raw);
  auto fail = [&](vxErrorCode rc) {
    alpha_free(alpha);
    return rc;
  };
  if (preloading && cache[0]) {
    if (vxErrorCode rc = put_gfx_cache_image(cache, iw, ih, pixels.get(), alpha)) return fail(rc);
    // The cache has been given the plane by now; dropping it makes the later steps treat the
    // picture as one without alpha.
    if (cachealpha) {
      alpha_free(alpha);
      alpha = nullptr;
    }
  }
  if (w == 0) w = iw;
  if (h == 0) h = ih;
  if (x < 0 || y < 0) return fail(ERR_NEGATIVE_COORDINATES);
  if (x >= iw || y >= ih) return fail(ERR_COORDINATES_OUT_OF_RANGE);
  if (w <= 0 || h <= 0) return fail(ERR_SIZE_NOT_POSITIVE);
  // The sum is taken in 64 bits because x + w may overflow an int. For a picture 100 wide, x 90
  // and w 20 give 110, so w becomes 10.
  if (int64_t(x) + w > iw) w = iw - x;
  if (int64_t(y) + h > ih) h = ih - y;
  if (x != 0 || y != 0 || w != iw || h != ih) {
    // The region becomes the picture.
    auto* part = static_cast<uint32_t*>(mem_alloc(size_t(w) * size_t(h) * 4, 0));
    if (!part) return fail(ERR_OUT_OF_MEMORY);
    for (int row = 0; row < h; ++row)
      std::memcpy(part + size_t(row) * size_t(w), pixels.get() + (size_t(y) + row) * size_t(iw) + size_t(x),
                  size_t(w) * 4);
    pixels.reset(part);
    if (alpha) {
      vxAlphaChannel* a = alpha_new(w, h, 0);
      if (!a) return fail(ERR_OUT_OF_MEMORY);
      for (int row = 0; row < h; ++row)
        std::memcpy(a->data + size_t(row) * a->bytes_per_row,
                    alpha->data + (size_t(y) + row) * alpha->bytes_per_row + x, size_t(w));
      alpha_free(alpha);
      alpha = a;
    }
  }
  if (globalalpha != -1) {
    // Only -1 means no global alpha; -5 acts as 0 and 300 as 255. An existing plane is scaled by
    // the level, otherwise a uniform plane is made.
    int level = globalalpha < 0 ? 0 : globalalpha > 255 ? 255 : globalalpha;
    if (alpha) {
      for (int row = 0; row < h; ++row) {
        uint8_t* p = alpha->data + size_t(row) * alpha->bytes_per_row;
        alpha_scale(p, p, level, w, 1);
      }
    } else {
      alpha = alpha_new(w, h, 0);
      if (!alpha) return ERR_OUT_OF_MEMORY;
      plane8_fill_rect(alpha->data, 0, 0, w, h, alpha->bytes_per_row, level);
    }
  }
  vxBrush* b = nullptr;
  if (preloading) {
    // The smart pointer lets go before the call because the brush keeps these pixels on success;
    // on failure they are freed by hand.
    uint32_t* keep = pixels.release();
    if (vxErrorCode rc = add_brush(&id, w, h, keep, nullptr, transparency, nullptr, alpha, &b)) {
      mem_free(keep);
      return fail(rc);
    }
  } else {
    vxBitmap* bm = nullptr;
    vxMask* m = nullptr;
    if (vxErrorCode rc = bitmap_from_argb(pixels.get(), transparency, w, h, &bm, &m)) return fail(rc);
    if (vxErrorCode rc = add_brush(&id, w, h, nullptr, bm, transparency, m, alpha, &b)) {
      bitmap_free(bm);
      mask_free(m);
      return fail(rc);
    }
  }
  *out = b;
  return 0;
}

vxErrorCode copy_brush(vxObjectId source, vxNewObjectId id, vxBrush** out) {
  vxBrush* s = nullptr;
  if (vxErrorCode rc = find_brush(source, &s, 0)) return rc;
  // Checked before the number is cleared, since freeing the target would otherwise destroy the
  // source that s points to.
  if (!id.isAuto && !source.handle && source.id == id.id) return ERR_WRONG_USAGE;
  if (vxErrorCode rc = clear_brush_number(id)) return rc;
  return duplicate_brush(s, &id, out);
}

vxErrorCode scale_brush(vxBrush* b, int w, int h, int smooth) {
  if (vxErrorCode rc = apply_keep_aspect(b->width, b->height, &w, &h)) return rc;
  if (w == b->width && h == b->height) return 0;
  // A brush still holding raw preload pixels has no bitmap to scale.
  if (!b->bitmap) return ERR_WRONG_USAGE;
  if (int64_t(w) * int64_t(h) > VX_MAX_PLANE_PIXELS) return ERR_OUT_OF_MEMORY;
  vxBitmap* nb = nullptr;
  vxMask* nm = nullptr;
  vxAlphaChannel* na = nullptr;
  vxErrorCode rc = scale_image_set(b->bitmap, b->mask, b->alpha, 0, 0, nullptr, b->width, b->height, w, h, smooth, &nb,
                                   b->mask ? &nm : nullptr, b->alpha ? &na : nullptr);
  if (rc) return rc;
  if (!nb) return ERR_OUT_OF_MEMORY;
  // The old planes go only after the scaled set exists, so a failed scaling leaves the brush
  // unchanged.
  free_brush_planes(b);
  b->bitmap = nb;
  b->mask = nm;
  b->alpha = na;
  b->width = w;
  b->height = h;
  return 0;
}
