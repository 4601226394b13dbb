// Scaling background pictures: by the script (ScaleBGPic), to a display's
// scale size (autoscale and layer scaling), and the core of DisplayBGPic,
// which makes a picture the display's own and, for transition effects, hands
// back the new and the old picture.
#include "core/errors.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "display/screen_mode.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/bgpic.h"
#include "objects/plane_set.h"
#include "vm/vm.h"

namespace {

// The original set scaled to w x h (new planes for the planes it has).
vxErrorCode scale_original(vxBGPic* b, int w, int h, int smooth, vxPlaneSet* out) {
  if (w < 1 || h < 1) return ERR_SIZE_NOT_POSITIVE;
  if (!b->origBitmap) return ERR_OUT_OF_MEMORY;  // a picture still kept raw cannot be scaled
  vxErrorCode rc =
      scale_image_set(b->origBitmap, b->origMask, b->origAlpha, 0, 0, nullptr, b->origWidth, b->origHeight, w, h,
                      smooth, &out->bitmap, b->origMask ? &out->mask : nullptr, b->origAlpha ? &out->alpha : nullptr);
  if (rc) return rc;
  if (!out->bitmap) return ERR_OUT_OF_MEMORY;
  return 0;
}

// A scaled object is freed when it is not the original one.
template <typename T>
void free_scaled_plane(T* orig, T* scaled) {
  if (scaled != orig) free_plane(scaled);
}

void set_factors(vxDisplay* d, const vxBGPic* b) {
  d->scaleX = b->scaledWidth ? double(d->scaleWidth) / b->scaledWidth : 1.0;
  d->scaleY = b->scaledHeight ? double(d->scaleHeight) / b->scaledHeight : 1.0;
}

bool layer_scaling_active(const vxDisplay* d) { return d->scaleLayer && d->scaleWidth && d->scaleHeight; }

}  // namespace

vxErrorCode scale_bgpic(vxBGPic* b, int w, int h, int smooth) {
  vxErrorCode rc = apply_keep_aspect(b->scaledWidth, b->scaledHeight, &w, &h);
  if (rc) return rc;
  if (w == b->scaledWidth && h == b->scaledHeight) return 0;
  vxPlaneSet n;
  if (w == b->origWidth && h == b->origHeight) {
    // Back at the original size: the sets share the original objects again.
    n = {b->origBitmap, b->origMask, b->origAlpha};
  } else {
    rc = scale_original(b, w, h, smooth, &n);
    if (rc) return rc;
  }
  free_bgpic_current_set(b);
  free_scaled_plane(b->origBitmap, b->scaledBitmap);
  free_scaled_plane(b->origMask, b->scaledMask);
  free_scaled_plane(b->origAlpha, b->scaledAlpha);
  b->scaledBitmap = b->curBitmap = n.bitmap;
  b->scaledMask = b->curMask = n.mask;
  b->scaledAlpha = b->curAlpha = n.alpha;
  b->scaledWidth = b->curWidth = w;
  b->scaledHeight = b->curHeight = h;
  return 0;
}

vxErrorCode scale_bgpic_to_display(vxVMState* L, vxDisplay* d, vxBGPic* b, int reload) {
  vxPlaneSet n;
  vxErrorCode rc = scale_original(b, d->scaleWidth, d->scaleHeight, d->smoothScale, &n);
  if (rc) return rc;
  free_bgpic_current_set(b);
  b->curBitmap = n.bitmap;
  b->curMask = n.mask;
  b->curAlpha = n.alpha;
  b->curWidth = d->scaleWidth;
  b->curHeight = d->scaleHeight;
  set_factors(d, b);
  if (reload) {
    rc = load_display_background(d, b, 1);
    if (rc) return rc;
  }
  return render_all_layers(L, d, b);
}

vxErrorCode update_display_scaling(vxVMState* L, vxDisplay* d, vxBGPic* b, vxMask** out_mask,
                                   vxAlphaChannel** out_alpha) {
  if (out_mask) *out_mask = nullptr;
  if (out_alpha) *out_alpha = nullptr;
  if (layer_scaling_active(d)) {
    if (d->scaleWidth != b->curWidth || d->scaleHeight != b->curHeight) return scale_bgpic_to_display(L, d, b, 0);
    set_factors(d, b);
    return 0;
  }
  if (display_is_autoscaled(d)) {
    set_factors(d, b);
    if (!b->origMask && !b->origAlpha) return 0;
    // Only the shape of the window is needed at the scale size.
    vxPlaneSet n;
    vxErrorCode rc = scale_original(b, d->scaleWidth, d->scaleHeight, d->smoothScale, &n);
    if (rc) return rc;
    bitmap_free(n.bitmap);
    if (out_mask) *out_mask = n.mask;
    else mask_free(n.mask);
    if (out_alpha) *out_alpha = n.alpha;
    else alpha_free(n.alpha);
    return 0;
  }
  d->scaleX = d->scaleY = 1.0;
  return 0;
}

vxErrorCode display_bgpic(vxVMState* L, vxObjectId id, int x, int y, int transition, vxBitmap** out_new,
                          vxBitmap** out_old) {
  if (out_new) *out_new = nullptr;
  if (out_old) *out_old = nullptr;
  vxDisplay* d = current_display;
  vxBGPic* b = nullptr;
  vxErrorCode rc = find_bgpic(id, &b, 0);
  if (rc) return rc;
  if (!d) return 0;
  vxBitmap* old_picture = nullptr;
  vxBGPic* shown = d->bgpic;
  if (transition && shown) {
    // The old picture at the size of the picture that is shown now.
    old_picture = bitmap_new(shown->curWidth, shown->curHeight);
    if (!old_picture) return ERR_OUT_OF_MEMORY;
    REDRAW(d, shown, d->backBuffer, 0, 0, shown->curWidth, shown->curHeight, 0, 0);
    BLTBITMAP(d->backBuffer, 0, 0, old_picture, 0, 0, shown->curWidth, shown->curHeight);
    if (!layer_scaling_active(d) && (b->curWidth != shown->curWidth || b->curHeight != shown->curHeight)) {
      vxBitmap* scaled = nullptr;
      rc = scale_image_set(old_picture, nullptr, nullptr, 0, 0, nullptr, shown->curWidth, shown->curHeight, b->curWidth,
                           b->curHeight, 0, &scaled, nullptr, nullptr);
      bitmap_free(old_picture);
      old_picture = scaled;
      if (rc || !old_picture) {
        if (old_picture) bitmap_free(old_picture);
        return rc ? rc : ERR_OUT_OF_MEMORY;
      }
    }
  }
  vxDisplayAttributes attributes = no_display_attributes();
  attributes.bgpic = b;
  attributes.hasX = x != KEEPPOSITION;
  attributes.x = x;
  attributes.hasY = y != KEEPPOSITION;
  attributes.y = y;
  rc = set_display_attributes_core(L, attributes, d, transition);
  if (rc || !transition) {
    if (old_picture) bitmap_free(old_picture);
    return rc;
  }
  vxBitmap* source = get_displayed_bgpic_image(d, b);
  if (old_picture) refresh_display_area(old_picture, 0, 0, d, 0, 0, b->curWidth, b->curHeight, 1);
  vxBitmap* picture = bitmap_new(b->curWidth, b->curHeight);
  if (!picture) {
    if (old_picture) bitmap_free(old_picture);
    return ERR_OUT_OF_MEMORY;
  }
  BLTBITMAP(source, 0, 0, picture, 0, 0, b->curWidth, b->curHeight);
  if (out_new) *out_new = picture;
  else bitmap_free(picture);
  if (out_old) *out_old = old_picture;
  else if (old_picture) bitmap_free(old_picture);
  return 0;
}
