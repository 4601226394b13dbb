// The display background: a BGPic's current image in the display's buffers,
// the displayed image with layers and sprites, and rectangles of a BGPic
// composed for the picture drawer and snapshots.
#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"

namespace {

bool layer_scaling_active(const vxDisplay* d) { return d->scaleLayer && d->scaleWidth && d->scaleHeight; }

}  // namespace

vxErrorCode load_display_background(vxDisplay* d, vxBGPic* b, int reallocate) {
  if (!d || !b) return 0;
  int w = b->curWidth, h = b->curHeight;
  if (reallocate || !d->pictureBuffer || !d->backBuffer) {
    vxBitmap* picture = bitmap_new(w, h);
    vxBitmap* back = bitmap_new(w, h);
    if (!picture || !back) {
      if (picture) bitmap_free(picture);
      if (back) bitmap_free(back);
      return ERR_OUT_OF_MEMORY;
    }
    if (d->pictureBuffer) bitmap_free(d->pictureBuffer);
    if (d->backBuffer) bitmap_free(d->backBuffer);
    d->pictureBuffer = picture;
    d->backBuffer = back;
  }
  if (b->curBitmap) {
    BLTBITMAP(b->curBitmap, 0, 0, d->pictureBuffer, 0, 0, w, h);
    // The composition starts as the bare picture, so that a display shows
    // its background before anything was drawn.
    BLTBITMAP(b->curBitmap, 0, 0, d->backBuffer, 0, 0, w, h);
  }
  return 0;
}

vxBitmap* get_displayed_bgpic_image(vxDisplay* d, vxBGPic* b) {
  if (list_is_empty(&b->layers) && !b->sprites) return d->pictureBuffer;
  REDRAW(d, b, d->backBuffer, 0, 0, b->curWidth, b->curHeight, 0, REDRAW_FROMPICTURE);
  return d->backBuffer;
}

vxErrorCode render_bgpic_rect(vxBGPic* b, int x, int y, int width, int height, vxBitmap** out, int* owned) {
  vxDisplay* d = current_display;
  bool own = !d || d->bgpic != b || layer_scaling_active(d);
  *out = nullptr;
  *owned = 0;
  if (own) {
    // Composed at the size the redraw works in.
    bool script = d && layer_scaling_active(d);
    vxBitmap* bm = bitmap_new(script ? b->scaledWidth : b->curWidth, script ? b->scaledHeight : b->curHeight);
    if (!bm) return ERR_OUT_OF_MEMORY;
    REDRAW(d, b, bm, x, y, width, height, 0, script ? REDRAW_SCRIPTSIZE : 0);
    *out = bm;
    *owned = 1;
    return 0;
  }
  REDRAW(d, b, d->backBuffer, x, y, width, height, 0, 0);
  *out = d->backBuffer;
  return 0;
}
