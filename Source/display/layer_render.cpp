// Rendering layers: a transformed layer's content is rendered once through
// the renderer of its type into its transformed record, and again at the
// display's scale factors into a display-scale copy while the layer-scaling
// engine scales its picture; the geometry updates renderers and moves end
// with; the re-rendering and un-scaling of a picture's layers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/picture_drawer.h"
#include "objects/plane_set.h"

namespace {

// Keeps up to three records of a layer in step: its content, the transformed record made from it,
// and a display-scale copy. render_layer makes a new record, hands it to the renderer of the
// layer's type through render_layer_content, and calls itself once more for the copy when the
// display scales the current picture. rerender_layer_image renders from source images and ends in
// set_layer_geometry, which writes position, size and images through layer->display. move_layer
// changes positions without rendering. render_all_layers swaps the current display and picture
// because render_layer reads them, and unscale_bgpic drops the copies again.
bool is_text(int type) { return type == TEXTOBJECT || type == TEXTOUT || type == PRINT; }

// 1 when the current display's layer-scaling engine scales the current BGPic.
bool display_scales_current_bgpic(const vxDisplay* d) {
  if (!d || !d->scaleLayer || !d->scaleWidth || !d->scaleHeight) return false;
  if (d->bgpic != current_bgpic && find_transition_bgpic() != current_bgpic) return false;
  return d->scaleX != 1.0 || d->scaleY != 1.0;
}

void move_effect_images(vxLayerParams* from, vxLayerParams* to) {
  if (!from || !to || from == to) return;
  to->effectBitmap = from->effectBitmap;
  to->effectMask = from->effectMask;
  to->effectAlpha = from->effectAlpha;
  // The source is cleared so that one record alone holds the images and freeing the other does not
  // take them along.
  from->effectBitmap = nullptr;
  from->effectMask = nullptr;
  from->effectAlpha = nullptr;
}

vxRefreshRect rect_of(const vxLayerParams* r) { return {r->x, r->y, r->width, r->height, 0}; }

int trunc_int(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return int(std::trunc(v));
}

int round_int(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return int(std::lrint(v));
}

// The position update of a move: the requested position, the anchored one
// from it, and the drawn corner by as much as the anchored one moved.
void set_position(vxLayerParams* r, int x, int y, double anchor_x, double anchor_y) {
  int64_t ax = int64_t(x) - trunc_int(r->untransformedWidth * anchor_x);
  int64_t ay = int64_t(y) - trunc_int(r->untransformedHeight * anchor_y);
  // The drawn corner keeps its distance from the anchored one. Width 100, anchor 0.5 and x 200
  // anchor at 150; if the old anchored x was 130 and the corner 125, the corner goes to 145.
  int64_t nx = int64_t(r->x) + (ax - r->anchoredX), ny = int64_t(r->y) + (ay - r->anchoredY);
  r->requestedX = x;
  r->requestedY = y;
  r->anchoredX = trunc_int(double(ax));
  r->anchoredY = trunc_int(double(ay));
  r->x = trunc_int(double(nx));
  r->y = trunc_int(double(ny));
}

}  // namespace

vxErrorCode render_layer(vxVMState* L, vxLayer* layer, int flags) {
  if (!layer) return ERR_WRONG_USAGE;
  const vxLayerContentHandler* handler = layer_content_handler(layer->type);
  if (!handler || !handler->copy) return 0;
  vxDisplay* d = current_display;
  bool display_copy = flags & RENDERF_DISPLAYSCALE;
  vxTransform t = layer->transform;
  double unscaled[4] = {t.m11, t.m12, t.m21, t.m22};
  if (is_text(layer->type) && (t.m12 != 0 || t.m21 != 0)) transform_check_uniform(&t);
  double fx = 1.0, fy = 1.0;
  if (display_copy && d) {
    fx = d->scaleX;
    fy = d->scaleY;
    // The factors go into the local copy t, so the layer's own transform stays unscaled and
    // repeated renders do not pile the scale up.
    t.m11 *= fx;
    t.m12 *= fy;
    t.m21 *= fx;
    t.m22 *= fy;
    t.smooth = d->smoothScale;
    t.decomposedX *= fx;
    t.decomposedY *= fy;
    if (!t.nonUniform && std::fabs(fx - fy) > 0.01) t.nonUniform = 1;
  }

  vxLayerParams* content = layer->content;
  vxLayerParams* old_transformed = layer->transformed;
  vxLayerParams* old_display = layer->display;
  // True when the display record is an object of its own and has to be freed apart. Otherwise it
  // is the same pointer as another record, and freeing both would free it twice.
  bool separate_copy = old_display != old_transformed && old_display != content;
  vxLayerParams* r = handler->copy(content);
  if (!r) return ERR_OUT_OF_MEMORY;
  move_effect_images(old_display, r);

  vxRefreshRect g{};
  if (!display_copy) {
    g = rect_of(old_transformed);
    layer->transformed = r;
  } else if (flags & RENDERF_NEW) {
    // A new copy has no old rectangle; set_layer_geometry takes -1 as the sign to use the new one.
    g.width = -1;
  } else {
    g = rect_of(old_display);
  }
  // Set even when the transformed record is rendered, because set_layer_geometry writes its
  // results through layer->display.
  layer->display = r;
  // Everything from here on undoes itself on failure.
  auto fail = [&](vxErrorCode code) {
    // The effect images go back before r is freed, and the old pointers are restored, so that the
    // layer does not refer to a freed record.
    move_effect_images(r, old_display);
    layer->transformed = old_transformed;
    layer->display = old_display;
    free_layer_params(layer->type, r);
    return code;
  };

  if (content->clip) {
    if (!display_copy && layer->noClipTransform) {
      r->clip = content->clip;
    } else {
      double m[4] = {t.m11, t.m12, t.m21, t.m22};
      r->clip = transform_clip_region(content->clip, layer->anchorX, layer->anchorY, m, unscaled, display_copy ? 1 : 0,
                                      layer->noClipTransform);
      if (!r->clip) return fail(ERR_OUT_OF_MEMORY);
    }
  }
  r->requestedX = content->requestedX;
  r->requestedY = content->requestedY;
  // Needed before the render: except for lines, set_layer_geometry works the drawn corner out of
  // these sizes.
  r->untransformedWidth = content->untransformedWidth;
  r->untransformedHeight = content->untransformedHeight;

  bool copy_due = false;
  if (!display_copy) {
    if (display_scales_current_bgpic(d)) {
      flags |= RENDERF_NOREFRESH;
      copy_due = true;
    }
  } else {
    r->requestedX = round_int(old_transformed->requestedX * fx);
    r->requestedY = round_int(old_transformed->requestedY * fy);
    // set_layer_geometry leaves a line's corner alone in a display copy, so it is scaled here: x
    // 30 at factor 1.5 becomes 45.
    if (layer->type == LINE) {
      r->x = round_int(old_transformed->x * fx);
      r->y = round_int(old_transformed->y * fy);
    }
  }
  g.noRefresh = (flags & RENDERF_NOREFRESH) ? 1 : 0;
  int content_flags = CONTENTF_RERENDER | (display_copy ? CONTENTF_DISPLAYCOPY : 0);
  if (vxErrorCode rc = render_layer_content(L, layer, layer, r, &g, &t, content_flags)) return fail(rc);

  if (copy_due) {
    // The display-scale copy replaces the old one (or follows the new
    // transformed record when there was none); the effect images go with
    // the display record.
    if (separate_copy) {
      // The nested call must find the old copy in layer->display, so that it takes it as the
      // record to replace and frees it on success.
      layer->display = old_display;
      move_effect_images(r, old_display);
    }
    if (vxErrorCode rc = render_layer(L, layer, RENDERF_DISPLAYSCALE | RENDERF_NOREFRESH)) {
      // The failed nested call has returned the images to old_display, but fail moves them out of
      // r, so they go there first.
      if (separate_copy) move_effect_images(old_display, r);
      return fail(rc);
    }
  }
  // The records this call replaced.
  if (!display_copy) {
    if (old_transformed != content) free_layer_params(layer->type, old_transformed);
    // With copy_due the nested call has already freed the old copy.
    if (separate_copy && !copy_due) free_layer_params(layer->type, old_display);
  } else if (separate_copy) {
    free_layer_params(layer->type, old_display);
  }
  return 0;
}

vxErrorCode render_layer_content(vxVMState* L, vxLayer* layer, void* second, vxLayerParams* record,
                                 vxRefreshRect* geometry, const vxTransform* transform, int flags) {
  if (!layer || !record || !transform) return ERR_WRONG_USAGE;
  const vxLayerContentHandler* handler = layer_content_handler(layer->type);
  if (!handler || !handler->render) return 0;
  return handler->render(L, layer, second, record, geometry, transform, flags);
}

vxErrorCode rerender_layer(vxVMState* L, vxLayer* layer) {
  return render_layer(L, layer, RENDERF_DISPLAYSCALE | RENDERF_NOREFRESH);
}

vxErrorCode render_all_layers(vxVMState* L, vxDisplay* display, vxBGPic* bgpic) {
  vxDisplay* saved_display = current_display;
  vxBGPic* saved_bgpic = current_bgpic;
  current_display = display;
  current_bgpic = bgpic;
  vxErrorCode rc = 0;
  // The loop ends at the first error and falls through, so the saved display and picture are put
  // back either way.
  if (bgpic)
    for (vxLayer* l = first_layer(&bgpic->layers); l && !rc; l = next_layer(l))
      rc = render_layer(L, l, RENDERF_DISPLAYSCALE | RENDERF_NOREFRESH);
  current_display = saved_display;
  current_bgpic = saved_bgpic;
  return rc;
}

vxErrorCode unscale_bgpic(vxVMState*, vxBGPic* b, int reload) {
  if (!b) return 0;
  // Without display scaling the picture is the one the script sees.
  free_bgpic_current_set(b);
  b->curBitmap = b->scaledBitmap;
  b->curMask = b->scaledMask;
  b->curAlpha = b->scaledAlpha;
  b->curWidth = b->scaledWidth;
  b->curHeight = b->scaledHeight;
  if (reload) {
    for (vxDisplay* d = display_list; d; d = d->next)
      if (d->bgpic == b) {
        if (vxErrorCode rc = load_display_background(d, b, 1)) return rc;
      }
  }
  for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l)) {
    vxLayerParams* copy = l->display;
    if (!copy || copy == l->transformed || copy == l->content) continue;
    bool notify = copy->effectBitmap || l->transitionB;
    l->display = l->transformed;
    free_layer_params(l->type, copy);
    if (notify) broadcast_async_control(ASYNC_LAYER_CHANGED, l);
  }
  return 0;
}

void set_layer_geometry(vxLayer* layer, vxRefreshRect* g, int x, int y, int width, int height, const int* margins,
                        vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int flags) {
  if (!layer || !layer->display) return;
  vxLayerParams* r = layer->display;
  if (margins && (flags & CONTENTF_DISPLAYCOPY)) {
    r->marginX = margins[0];
    r->marginY = margins[1];
    r->marginWidth = margins[2];
    r->marginHeight = margins[3];
  }
  r->width = width;
  r->height = height;
  if (layer->type != LINE) {
    // The corner is the given position less the anchor's share of the untransformed size: x 200,
    // width 100 and anchor 0.5 give 150.
    r->x = trunc_int(double(x) - std::trunc(r->untransformedWidth * layer->anchorX));
    r->y = trunc_int(double(y) - std::trunc(r->untransformedHeight * layer->anchorY));
  } else if (!(flags & CONTENTF_DISPLAYCOPY)) {
    r->x = x;
    r->y = y;
  }
  // Without a bitmap the record keeps its images and only its geometry changes. With one it takes
  // over the planes passed in, and a plane it already holds is not freed.
  if (bitmap) {
    // New images replace what the record showed before.
    if (r->bitmap != bitmap) free_plane(r->bitmap);
    if (r->mask != mask) free_plane(r->mask);
    if (r->alpha != alpha) free_plane(r->alpha);
    r->bitmap = bitmap;
    r->mask = mask;
    r->alpha = alpha;
  }
  vxRefreshRect none{0, 0, -1, 0, 0};
  if (!g) g = &none;
  // Width -1 means there is no old rectangle. Filling in the new one makes the span below just
  // that, and a caller that passed a geometry can read it back.
  if (g->width == -1) *g = {r->x, r->y, r->width, r->height, g->noRefresh};
  // Sent before the test below, so changes to hidden layers and changes without a refresh are
  // announced too.
  broadcast_async_control(ASYNC_LAYER_CHANGED, layer);
  if (layer->hidden || layer->pending || g->noRefresh) return;
  int64_t rx = std::min<int64_t>(g->x, r->x), ry = std::min<int64_t>(g->y, r->y);
  int64_t rw = std::max<int64_t>(g->x, r->x) + std::max(g->width, r->width) - rx;
  int64_t rh = std::max<int64_t>(g->y, r->y) + std::max(g->height, r->height) - ry;
  refresh_rect(trunc_int(double(rx)), trunc_int(double(ry)), trunc_int(double(rw)), trunc_int(double(rh)));
}

void move_layer(vxLayer* layer, const vxRefreshRect* extra, int x, int y, int no_damage, vxDirtyRects* rects) {
  if (!layer || !layer->display) return;
  vxLayerParams* r = layer->display;
  vxLayerParams* c = layer->content;
  vxLayerParams* t = layer->transformed;
  // Read before the position changes, since the damage below needs the old corner.
  int old_x = r->x, old_y = r->y;
  int w = r->width, h = r->height;
  if (extra) {
    w = std::max(w, extra->width);
    h = std::max(h, extra->height);
  }
  if (x != USELAYERPOSITION || y != USELAYERPOSITION) {
    if (x == USELAYERPOSITION) x = c->requestedX;
    // A kept coordinate is the last requested one, not the drawn corner, so that the anchor is not
    // subtracted twice.
    if (y == USELAYERPOSITION) y = c->requestedY;
    set_position(c, x, y, layer->anchorX, layer->anchorY);
    if (r != t) {
      // A display-scale copy follows the transformed record at the display's
      // factors, through the image margins.
      if (t != c) set_position(t, x, y, layer->anchorX, layer->anchorY);
      vxDisplay* d = current_display;
      double fx = d ? d->scaleX : 1.0, fy = d ? d->scaleY : 1.0;
      // The transformed record must have moved already. With t->x 100, content margin 4, factor 2
      // and copy margin 8, the copy goes to (100 + 4) * 2 - 8 = 200.
      r->x = trunc_int((double(t->x) + c->marginX) * fx - r->marginX);
      r->y = trunc_int((double(t->y) + c->marginY) * fy - r->marginY);
    } else if (r != c) {
      set_position(r, x, y, layer->anchorX, layer->anchorY);
    }
  }
  if (no_damage) return;
  int64_t dx = std::min(old_x, r->x), dy = std::min(old_y, r->y);
  int64_t dw = std::max(old_x, r->x) - dx + w, dh = std::max(old_y, r->y) - dy + h;
  if (rects)
    push_dirty_rect(rects, trunc_int(double(dx)), trunc_int(double(dy)), trunc_int(double(dw)), trunc_int(double(dh)));
  else refresh_rect(trunc_int(double(dx)), trunc_int(double(dy)), trunc_int(double(dw)), trunc_int(double(dh)));
}

vxErrorCode rerender_layer_image(vxVMState*, vxLayer* layer, vxRefreshRect* g, int part_x, int part_y, int x, int y,
                                 int width, int height, const vxTransform* transform, int flags) {
  if (!layer || !transform) return ERR_WRONG_USAGE;
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  // The images come from the content, not from an effect or an earlier transformed result, so the
  // losses of repeated renders do not add up.
  if (vxErrorCode rc = get_layer_image(layer, layer->content, 0, &bitmap, &mask, &alpha, nullptr, nullptr)) return rc;
  if (!bitmap) return ERR_WRONG_USAGE;
  vxOwnedPlanes made;
  int ox = 0, oy = 0, ow = 0, oh = 0;
  vxErrorCode rc = transform_image_set(bitmap, mask, alpha, part_x, part_y, x, y, width, height, layer->anchorX,
                                       layer->anchorY, transform, transform->smooth, &made.bitmap,
                                       mask ? &made.mask : nullptr, alpha ? &made.alpha : nullptr, &ox, &oy, &ow, &oh);
  if (rc) return rc;
  set_layer_geometry(layer, g, ox, oy, ow, oh, nullptr, made.bitmap, made.mask, made.alpha, flags);
  // The layer's record holds these planes now, so made gives them up.
  made.bitmap = nullptr;
  made.mask = nullptr;
  made.alpha = nullptr;
  return 0;
}
