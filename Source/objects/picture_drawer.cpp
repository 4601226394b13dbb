// The central picture drawer: brushes, brush parts, anim frames and parts of
// background pictures reach the output here, as a blit through SAFEBLT with
// layers off and as a new layer with layers on. Also the option-table reader
// of drawing commands and the pictures of a region under a transform.
#include "objects/picture_drawer.h"

#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/messages.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "display/transform.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/anim_frames.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/layer_refs.h"
#include "objects/object_rules.h"
#include "objects/output_selection.h"
#include "objects/plane_set.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// The largest side a transformed or scaled picture may have; beyond it (or
// beyond the plane limit in pixels) the picture cannot be made.
constexpr double kMaxSide = double(1 << 24);

int clamp_byte(double v) {
  if (!(v > 0)) return 0;
  return v >= 255 ? 255 : int(v);
}

// The order matters to callers: a point (x, y) maps to x * m[0] + y * m[2] and x * m[1] + y *
// m[3].
void matrix_of(const vxTransform* t, double m[4]) {
  m[0] = t->m11;
  m[1] = t->m12;
  m[2] = t->m21;
  m[3] = t->m22;
}

// Mirroring has a negative factor and so counts as a matrix case, as does a half turn (-1, 0, 0,
// -1). A factor of 0 still passes.
bool pure_scale(const vxTransform* t) { return t->m12 == 0 && t->m21 == 0 && t->m11 >= 0 && t->m22 >= 0; }

// A side of a scaled picture: the truncated product, at least 1, and 0 when
// it would not fit a plane.
int scaled_side(int size, double factor) {
  // 3 * 0.5 gives 1, and 3 * 0.1 truncates to 0 and is raised to 1. The limit is tested on the
  // double, negated so that NaN is refused too.
  double v = std::trunc(double(size) * factor);
  if (!(v < kMaxSide)) return 0;
  return v < 1 ? 1 : int(v);
}

}  // namespace

// Tries the cheapest rule first: unchanged size, the display's scale, truncated products, then the
// bounding box of the turned corners. Failure shows only as a 0 in the results, so callers must
// test both sides; scaled_side judges each side alone and one may be 0 without the other.
void transformed_size(const vxTransform* t, int w, int h, int* out_w, int* out_h) {
  int ow = w, oh = h;
  if (pure_scale(t)) {
    if (t->m11 == 1.0 && t->m22 == 1.0) {
      ow = w;
      oh = h;
    } else {
      vxDisplay* d = current_display;
      // Truncating size times factor can land one pixel short when the factor is a rounded
      // quotient. The stored scale size is therefore used, but only if both factors and both sides
      // match the display's picture exactly.
      if (d && d->scaleLayer && d->scaleWidth && d->scaleHeight && d->bgpic && t->m11 == d->scaleX &&
          t->m22 == d->scaleY && w == d->bgpic->scaledWidth && h == d->bgpic->scaledHeight) {
        // The whole picture at the display's scale takes the scale size exactly.
        ow = d->scaleWidth;
        oh = d->scaleHeight;
      } else {
        ow = scaled_side(w, t->m11);
        oh = scaled_side(h, t->m22);
      }
    }
  } else {
    double m[4];
    matrix_of(t, m);
    // The bounds are checked before the integer size is taken.
    double xs[4] = {0, w * m[0], w * m[0] + h * m[2], h * m[2]};
    // Corner images of the w x h rectangle, the origin staying at 0. For 100 x 50 and the matrix
    // (0, 1, -1, 0), x runs from -50 to 0 and y from 0 to 100, so the box is 50 x 100.
    double ys[4] = {0, w * m[1], w * m[1] + h * m[3], h * m[3]};
    double lo_x = xs[0], hi_x = xs[0], lo_y = ys[0], hi_y = ys[0];
    for (int i = 1; i < 4; ++i) {
      lo_x = std::fmin(lo_x, xs[i]);
      hi_x = std::fmax(hi_x, xs[i]);
      lo_y = std::fmin(lo_y, ys[i]);
      hi_y = std::fmax(hi_y, ys[i]);
    }
    // An infinite extent fails the comparison as well, so matrix_rect_size is reached only with a
    // box whose sides are below kMaxSide.
    if (!(hi_x - lo_x < kMaxSide) || !(hi_y - lo_y < kMaxSide)) {
      ow = oh = 0;
    } else {
      matrix_rect_size(m, w, h, &ow, &oh, nullptr, nullptr);
    }
  }
  // The product is taken in 64 bits because two sides that each pass the side limit can still
  // multiply far beyond an int.
  if (int64_t(ow) * int64_t(oh) > VX_MAX_PLANE_PIXELS) ow = oh = 0;
  *out_w = ow;
  *out_h = oh;
}

// Builds new planes by one of three routes (copy, scale, matrix) and leaves the source planes
// alone. The plane outputs are cleared first, so the early size refusal leaves them null; position
// and size are written only on success. A mask or alpha result is requested only where the source
// has one.
vxErrorCode transform_image_set(vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int px, int py, int x, int y,
                                int w, int h, double ax, double ay, const vxTransform* t, int smooth,
                                vxBitmap** out_bitmap, vxMask** out_mask, vxAlphaChannel** out_alpha, int* out_x,
                                int* out_y, int* out_w, int* out_h) {
  double m[4];
  matrix_of(t, m);
  if (out_bitmap) *out_bitmap = nullptr;
  if (out_mask) *out_mask = nullptr;
  if (out_alpha) *out_alpha = nullptr;
  int nw = 0, nh = 0;
  transformed_size(t, w, h, &nw, &nh);
  if (nw < 1 || nh < 1) return ERR_OUT_OF_MEMORY;
  int ox = 0, oy = 0;
  // Only the corner is taken from here; the size comes from transformed_size, so that the
  // display-scale rule applies to the planes that are made.
  transform_bounds(x, y, w, h, ax, ay, m, &ox, &oy, nullptr, nullptr);
  vxErrorCode rc;
  if (transform_is_identity(t)) {
    // Tested before pure_scale, which factors of 1 would also satisfy, so an unchanged picture is
    // copied without resampling.
    rc = bitmap_copy_region(bitmap, mask, alpha, px, py, w, h, out_bitmap, mask ? out_mask : nullptr,
                            alpha ? out_alpha : nullptr);
  } else if (pure_scale(t)) {
    rc = scale_image_set(bitmap, mask, alpha, px, py, nullptr, w, h, nw, nh, smooth, out_bitmap,
                         mask ? out_mask : nullptr, alpha ? out_alpha : nullptr);
  } else {
    // nw and nh go in by address, so the size reported to the caller is the one this call leaves
    // there.
    rc = bitmap_transform(bitmap, mask, alpha, px, py, w, h, m, smooth, out_bitmap, mask ? out_mask : nullptr,
                          alpha ? out_alpha : nullptr, &nw, &nh);
  }
  if (rc) return rc;
  // A success code without a bitmap still counts as a failure, since callers go on to draw from
  // the result.
  if (bitmap && out_bitmap && !*out_bitmap) return ERR_OUT_OF_MEMORY;
  if (out_x) *out_x = ox;
  if (out_y) *out_y = oy;
  if (out_w) *out_w = nw;
  if (out_h) *out_h = nh;
  return 0;
}

// Works in a fixed order: defaults, matrix or scale and rotation, smoothing, anchors, then layer
// keys. Errors return at once and undo nothing, so after a bad anchorY the transform already holds
// the new scale and anchorX; callers should drop it on error.
vxErrorCode apply_draw_options(const vxDrawOptions* o, int sw, int sh, int tw, int th, int smooth, vxTransform* t,
                               vxLayerOptions* lo, int flags) {
  if (flags & DOPT_INIT) {
    init_transform(t);
    t->targetWidth = tw;
    t->targetHeight = th;
    // With DOPT_SMOOTH_ON_ROTATE the caller's smoothing is held back here and set further down
    // only if the rotation is not 0.
    if (!(flags & DOPT_SMOOTH_ON_ROTATE)) t->smooth = smooth;
    if (lo) std::memset(lo, 0, sizeof *lo);
  }
  if (!o || !o->argument) return 0;
  if (o->notTable) {
    // Without DOPT_TABLE_REQUIRED an argument of another type is passed over and the defaults
    // stand. Otherwise its index is recorded for the error message.
    if (!(flags & DOPT_TABLE_REQUIRED)) return 0;
    set_error_number(o->argument);
    return ERR_TABLE_EXPECTED;
  }
  // A matrix excludes the scale, size and rotation keys: none of them is looked at in this branch.
  if (o->hasMatrix) {
    if (!user_matrix_usable(o->matrix)) return ERR_WRONG_USAGE;
    std::memcpy(t->user, o->matrix, sizeof o->matrix);
    t->userMatrix = 1;
    t->m11 = o->matrix[0];
    t->m12 = o->matrix[1];
    t->m21 = o->matrix[2];
    t->m22 = o->matrix[3];
  } else {
    const double sx = o->hasScaleX ? o->scaleX : 1, sy = o->hasScaleY ? o->scaleY : 1;
    if ((o->hasScaleX && sx == 0) || (o->hasScaleY && sy == 0)) return ERR_WRONG_USAGE;
    if (!std::isfinite(sx) || !std::isfinite(sy)) return ERR_WRONG_USAGE;
    // One scale key is enough to disable both size keys. With scaleX 2 and width 50, the width is
    // ignored and the y factor stays 1.
    if (!o->hasScaleX && !o->hasScaleY && !(flags & DOPT_NO_SIZE)) {
      if (o->hasWidth) t->targetWidth = o->width;
      if (o->hasHeight) t->targetHeight = o->height;
    }
    int rotation = 0;
    if (!(flags & DOPT_NO_ROTATE)) {
      // The remainder keeps its sign: 450 becomes 90, -90 stays -90. 360 becomes 0 and so does not
      // switch smoothing on.
      rotation = o->rotation % 360;
      if ((flags & DOPT_SMOOTH_ON_ROTATE) && rotation != 0) t->smooth = smooth;
    }
    t->scaleX = sx;
    t->scaleY = sy;
    t->rotation = rotation;
    set_transform(t, t->targetWidth, t->targetHeight, sw, sh, sx, sy, rotation);
  }
  // Comes after the rotation rule so that an explicit key overrides the caller's smoothing in
  // either direction.
  if (o->hasSmooth) t->smooth = o->smooth;
  if (o->hasAnchorX) {
    // Written as a negated range so that NaN is refused too.
    if (!(o->anchorX >= 0 && o->anchorX <= 1)) return ERR_WRONG_USAGE;
    t->anchorX = o->anchorX;
  }
  if (o->hasAnchorY) {
    if (!(o->anchorY >= 0 && o->anchorY <= 1)) return ERR_WRONG_USAGE;
    t->anchorY = o->anchorY;
  }
  if (!lo || !o->layer) return 0;
  if (o->hasHidden) lo->hidden = o->hidden;
  if (o->hasTransparency) lo->transparency = clamp_byte(o->transparency);
  if (o->hasTint) lo->tintLevel = clamp_byte(o->tint);
  if (o->hasTintColour) lo->tintColour = o->tintColour;
  if (o->hasInsertPos) {
    int pos = o->insertPos;
    if (pos < 0) return ERR_INVALID_INSERT_POSITION;
    int n = current_bgpic ? count_layers(current_bgpic) : 0;
    // With 3 layers, 10 is cut to 4, the place on top, which like 0 needs no special handling.
    // Position 2 goes between existing layers and sets special.
    if (n > 0 && pos > n + 1) pos = n + 1;
    if (pos != 0 && pos != n + 1) lo->special = 1;
    lo->insertPosition = pos;
  }
  if (o->hasName) std::memcpy(lo->name, o->name, sizeof lo->name);
  // special makes draw_image_object return after the insertion instead of blitting, as a plain
  // blit of the picture would not show hiding, transparency or tint.
  if (lo->hidden || lo->transparency || lo->tintLevel) lo->special = 1;
  return 0;
}

// bitmap, mask and alpha are the planes to draw from and may belong to the object; owned holds
// just those made for this call. Whenever planes are handed on, owned must be cleared first, or
// they would be freed twice. All refusals of steps 1 to 5 come before the output is touched, apart
// from ending a selection.
vxErrorCode draw_image_object(vxVMState* L, void* layer_or_position, vxRefreshRect* refresh, int type, vxObjectId id,
                              int frame, int part_x, int part_y, int x, int y, int w, int h, int with_layers,
                              const vxDrawOptions* options, vxTransform* transform, vxLayerOptions* layer_options,
                              vxBitmap** image_out, int* owned_out, int flags) {
  if (owned_out) *owned_out = 0;
  if (flags & DRAWF_RERENDER)
    return rerender_layer_image(L, static_cast<vxLayer*>(layer_or_position), refresh, part_x, part_y, x, y, w, h,
                                transform, flags);
  vxDisplay* d = current_display;
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  int pw = 0, ph = 0;  // the object's size
  int default_tw = 0, default_th = 0;
  int anim_frames = 0, anim_delay = 0;
  vxOwnedPlanes owned;
  vxBGPic* bgpic = nullptr;
  int find_flags = (flags & DRAWF_REBUILD) ? FINDF_DETACHED : 0;

  // 1. The object and its picture.
  if (type == BRUSH || type == BRUSHPART) {
    // A brush that is itself the selected output cannot be source and target at once. The
    // selection ends before the look-up, so the planes fetched below are those left after it.
    if (is_selected_output(BRUSH, id)) end_output_selection(d, 0);
    vxBrush* b = nullptr;
    if (vxErrorCode rc = find_brush(id, &b, find_flags)) return rc;
    if (!b->bitmap) return ERR_WRONG_USAGE;  // still kept raw by the preloads
    bitmap = b->bitmap;
    mask = b->mask;
    alpha = b->alpha;
    pw = b->width;
    ph = b->height;
    if (type == BRUSH) {
      part_x = part_y = 0;
      w = pw;
      h = ph;
    }
  } else if (type == ANIM) {
    if (is_selected_output(ANIM, id, frame)) end_output_selection(d, 0);
    vxAnimFrameRef ref{};
    if (vxErrorCode rc = get_anim_frame_ref(id, frame, find_flags, 1, &ref)) return rc;
    anim_frame_planes(ref, &bitmap, &mask, &alpha);
    // Planes of a disk frame belong to this call, others stay with the anim. They are recorded
    // before the bitmap test so that a lone mask or alpha channel is released on that return.
    if (ref.disk) {
      owned.bitmap = bitmap;
      owned.mask = mask;
      owned.alpha = alpha;
    }
    if (!bitmap) return ERR_OUT_OF_MEMORY;
    pw = ref.decodedWidth;
    ph = ref.decodedHeight;
    part_x = part_y = 0;
    w = pw;
    h = ph;
    anim_frames = ref.frameCount;
    anim_delay = ref.delay;
    // The decoded picture may differ from the frame's nominal size; the nominal size is then
    // handed to apply_draw_options as the default target size.
    if (ref.width != pw || ref.height != ph) {
      default_tw = ref.width;
      default_th = ref.height;
    }
  } else if (type == BGPICPART) {
    // An id of -1 without a handle means the display's own picture and is replaced by its real id
    // and handle, which the layer insertion below also receives.
    if (id.id == -1 && !id.handle) {
      if (!d || !d->bgpic) return ERR_WRONG_USAGE;
      id = {d->bgpic->id, d->bgpic->handle};
      find_flags |= FINDF_DETACHED;
    }
    if (vxErrorCode rc = find_bgpic(id, &bgpic, find_flags)) return rc;
    pw = bgpic->scaledWidth;
    ph = bgpic->scaledHeight;
  }

  // 2. An empty region.
  if (w <= 0 || h <= 0) return ERR_SIZE_NOT_POSITIVE;

  // 3. Options.
  vxTransform local_t;
  vxLayerOptions local_lo;
  init_transform(&local_t);
  std::memset(&local_lo, 0, sizeof local_lo);
  // A caller's transform takes precedence and the options are then not read. Without one, the
  // caller's layer_options are set aside too, in favour of the local record.
  if (!transform) {
    if (options && options->argument) {
      int of = DOPT_INIT | (type == BGPICPART ? 0 : DOPT_TABLE_REQUIRED);
      vxErrorCode rc = apply_draw_options(options, w, h, default_tw, default_th, 0, &local_t, &local_lo, of);
      if (rc) return rc;
    }
    transform = &local_t;
    layer_options = &local_lo;
  } else if (flags & DRAWF_REBUILD) {
    update_transform(transform, w, h);
  }
  if (!layer_options) layer_options = &local_lo;

  // 4. Positions.
  x = resolve_x_position(x, w, 0, transform->anchorX);
  // Positions are resolved with the requested size, before step 5 cuts the region, so a region
  // running over the edge does not shift its placement.
  y = resolve_y_position(y, h, 0, transform->anchorY);
  part_x = resolve_x_position(part_x, w, pw, 0);
  part_y = resolve_y_position(part_y, h, ph, 0);
  if (type == BGPICPART) {
    if (x == -1) x = part_x;
    if (y == -1) y = part_y;
  }

  // 5. The region inside the object.
  if (part_x < 0 || part_y < 0) return ERR_NEGATIVE_COORDINATES;
  if (part_x >= pw || part_y >= ph) return ERR_COORDINATES_OUT_OF_RANGE;
  // From part_x 90, a width of 20 in a picture 100 wide becomes 10. The sum is 64-bit because a
  // huge requested width would overflow an int.
  if (int64_t(part_x) + w > pw) w = pw - part_x;
  if (int64_t(part_y) + h > ph) h = ph - part_y;

  // 6. A selected target is prepared before the first drawing.
  if (d && output_is_offscreen(d->outputMode) && current_bgpic && !current_bgpic->selModified) {
    if (vxErrorCode rc = prepare_selected_output()) return rc;
  }

  // 7. The picture of a part of a background picture.
  bool layers_on = d && d->layersOn;
  if (type == BGPICPART) {
    if (with_layers) {
      vxBitmap* rendered = nullptr;
      int own = 0;
      if (vxErrorCode rc = render_bgpic_rect(bgpic, part_x, part_y, w, h, &rendered, &own)) return rc;
      // The rendered bitmap is still addressed with part_x and part_y, as the later copy from it
      // shows.
      if (own) owned.bitmap = rendered;
      bitmap = rendered;
    } else if (image_out) {
      if (layers_on) {
        *image_out = nullptr;
        return 0;
      }
      // The whole picture is lent out: owned_out stays 0 and the caller must not free it. A
      // smaller part is a fresh copy, flagged with 1, that the caller has to free.
      if (part_x == 0 && part_y == 0 && w == pw && h == ph) {
        *image_out = bgpic->scaledBitmap;
        return 0;
      }
      vxBitmap* copy = nullptr;
      if (vxErrorCode rc =
              bitmap_copy_region(bgpic->scaledBitmap, nullptr, nullptr, part_x, part_y, w, h, &copy, nullptr, nullptr))
        return rc;
      *image_out = copy;
      if (owned_out) *owned_out = 1;
      return 0;
    } else {
      bitmap = bgpic->scaledBitmap;
      mask = bgpic->scaledMask;
      alpha = bgpic->scaledAlpha;
    }
    if (!bitmap) return ERR_OUT_OF_MEMORY;
  }

  bool identity = transform_is_identity(transform);
  // Saved here because step 9 replaces w and h with the transformed size, while step 10 needs the
  // anchor offset in the original size.
  int untransformed_w = w, untransformed_h = h;

  // 8. Layers on: a new layer shows the picture.
  if (layers_on) {
    // For a rebuild the pointer parameter carries a plain integer position; it must not be
    // dereferenced on this path.
    int position = (flags & DRAWF_REBUILD) ? int(reinterpret_cast<intptr_t>(layer_or_position)) : -1;
    int insert_flags = flags | DRAWF_DISPLAYSCALE;
    vxErrorCode rc;
    if (type == ANIM) {
      // Ownership passes to insert_anim_layer, which frees the planes itself on failure. For a
      // frame not read from disk all three are null.
      vxBitmap* b = owned.bitmap;
      vxMask* m = owned.mask;
      vxAlphaChannel* a = owned.alpha;
      owned.bitmap = nullptr;
      owned.mask = nullptr;
      owned.alpha = nullptr;
      rc = insert_anim_layer(L, id, x, y, w, h, transform, layer_options, b, m, a, frame, anim_frames, anim_delay,
                             position, insert_flags);
    } else if (type == BGPICPART && with_layers) {
      vxBitmap* part = bitmap_new(w, h);
      if (!part) return ERR_OUT_OF_MEMORY;
      // The layer gets its own w x h copy starting at 0, 0. The copy must be made before free_all,
      // which may release the rendered source.
      BLTBITMAP(bitmap, part_x, part_y, part, 0, 0, w, h);
      owned.free_all();
      rc = insert_brush_layer(L, type, id, 0, 0, x, y, w, h, transform, layer_options, part, nullptr, nullptr, position,
                              insert_flags);
      bitmap = nullptr;
    } else {
      rc = insert_brush_layer(L, type, id, part_x, part_y, x, y, w, h, transform, layer_options, nullptr, nullptr,
                              nullptr, position, insert_flags);
    }
    if (rc) return rc;
    // Only a plain, untransformed, visible picture goes on to be blitted here.
    if (!identity || (flags & (DRAWF_NOREFRESH | DRAWF_REBUILD | DRAWF_HIDDEN)) || layer_options->special || image_out)
      return 0;
    if (!bitmap) {
      // The part now lives in the layer; the layer's redraw shows it.
      SAFEBLT(d->backBuffer, x, y, nullptr, x, y, w, h, current_bgpic->curWidth, current_bgpic->curHeight,
              current_bgpic->curWidth, current_bgpic->curHeight, SAFEBLT_LAYERREDRAW, nullptr, nullptr, nullptr);
      return 0;
    }
  } else {
    // 9. Layers off: the picture under its transform.
    if (flags & (DRAWF_REBUILD | DRAWF_HIDDEN)) return 0;
    if (!identity) {
      vxOwnedPlanes t;
      int tx = 0, ty = 0, tw = 0, th = 0;
      vxErrorCode rc = transform_image_set(bitmap, mask, alpha, part_x, part_y, x, y, w, h, transform->anchorX,
                                           transform->anchorY, transform, transform->smooth, &t.bitmap,
                                           mask ? &t.mask : nullptr, alpha ? &t.alpha : nullptr, &tx, &ty, &tw, &th);
      if (rc) return rc;
      // The old planes may be the source just transformed, so they are freed only now. Clearing t
      // afterwards leaves owned as the single holder.
      owned.free_all();
      owned.bitmap = bitmap = t.bitmap;
      owned.mask = mask = t.mask;
      owned.alpha = alpha = t.alpha;
      t.bitmap = nullptr;
      t.mask = nullptr;
      t.alpha = nullptr;
      x = tx;
      y = ty;
      w = tw;
      h = th;
      // The new planes contain nothing but the region, so drawing starts at their own corner.
      part_x = part_y = 0;
    }
    if (flags & DRAWF_NOREFRESH) return 0;
  }

  // 10. The output.
  if (!d) return 0;
  // With a width of 100 and anchorX 0.5, x moves left by 50.
  x -= int(std::trunc(untransformed_w * transform->anchorX));
  y -= int(std::trunc(untransformed_h * transform->anchorY));
  if (d->outputMode == OUTPUT_BGPIC) {
    // Nothing is blitted for a selected background picture; the top layer's rectangle is queued as
    // dirty, and an empty layer list queues nothing.
    if (vxLayer* top = layer_of(list_last(&current_bgpic->layers))) push_layer_rect(&d->dirtyRects, top->display);
    return 0;
  }
  if (d->outputMode == OUTPUT_DISPLAY && d->scaleLayer && d->scaleWidth && d->scaleHeight &&
      (d->scaleX != 1.0 || d->scaleY != 1.0) && layers_on)
    return 0;
  vxBGPic* out = current_bgpic;
  if (!out) return 0;
  vxBitmap* target = d->outputMode == OUTPUT_DISPLAY ? d->pictureBuffer : d->offscreenDest;
  int bound_w = out->scaledWidth, bound_h = out->scaledHeight;
  // Never past the target, whatever the records say.
  if (target) {
    if (bound_w > target->width) bound_w = target->width;
    if (bound_h > target->height) bound_h = target->height;
  }
  // bitmap is not null here: each source was checked above, and the one branch that clears it has
  // already returned.
  int source_w = bitmap->width, source_h = bitmap->height;
  SAFEBLT(bitmap, part_x, part_y, d->outputMode == OUTPUT_DISPLAY ? nullptr : d->offscreenDest, x, y, w, h, source_w,
          source_h, bound_w, bound_h, SAFEBLT_TOPICTURE | SAFEBLT_LAYERREDRAW, mask, alpha, out->clipRegion);
  return 0;
}
