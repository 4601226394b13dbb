// Text object records: creation through the formatter, look-up, drawing and
// the TEXTOBJECT layers, copies, re-rendering under a rotation or a scale,
// freeing or detaching, and the collection of detached records.
#include "objects/text_object.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/output.h"
#include "display/position.h"
#include "gfx/bitmap.h"
#include "gfx/bitmap_ops.h"
#include "objects/bgpic.h"
#include "objects/object_rules.h"
#include "objects/output_selection.h"
#include "objects/picture_drawer.h"
#include "objects/text_format.h"
#include "objects/text_layers.h"
#include "objects/text_style.h"

// Formatted text is kept here as ready planes together with the text record it came from, so
// drawing can blit the planes while a rotation or a scale formats the text again. Creation and
// duplication build a record through new_text_object and append it to this list; look-up, freeing
// and collection hand the list and local callbacks to the shared object rules. With layers on,
// display_text_object inserts a layer, and rendering comes back later through
// render_text_object_layer and text_object_layer_image. Layers cache record pointers checked
// against g_object_list_epoch, which is why free_all_text_objects raises that counter.
vxTextObject* text_object_list = nullptr;

namespace {

void free_planes(vxBitmap* b, vxMask* m, vxAlphaChannel* a) {
  if (b) bitmap_free(b);
  mask_free(m);
  alpha_free(a);
}

// Does not unlink the record, so it must be off the list, or its next pointer read, before this
// runs. The planes and the text record go with it.
void destroy_text_object(vxTextObject* o) {
  free_planes(o->bitmap, o->mask, o->alpha);
  free_text_layer_params(o->params);
  mem_free(o);
}

// A new record that takes over the planes and the text record; none (and
// nothing taken) when memory runs out.
vxTextObject* new_text_object(vxNewObjectId* id, const vxTextImage& image, vxTextLayerParams* params) {
  auto* o = static_cast<vxTextObject*>(mem_alloc(sizeof(vxTextObject), 1));
  if (!o) return nullptr;
  o->bitmap = image.bitmap;
  o->mask = image.mask;
  o->alpha = image.alpha;
  // The visible width, not the bitmap's own width, becomes both the current size and the reference
  // size that later scaling is measured against.
  o->width = o->unscaledWidth = image.visible_width;
  o->height = o->unscaledHeight = image.height;
  o->xOffset = image.x_offset;
  o->yOffset = image.y_offset;
  o->params = params;
  init_transform(&o->transform);
  object_assign_id(o, id);
  return o;
}

// Formats the object's text under the transform into new planes. The
// object's record is formatted through a copy placed at (x, y): only the
// line breaks and tab places that this formatting recorded are kept in it,
// so that every later rendering replays them.
vxErrorCode render_object_text(vxVMState* L, vxTextObject* o, vxLayer* layer, vxRefreshRect* geometry, int x, int y,
                               vxTransform* t, int flags, vxTextImage* out) {
  // A shallow copy: its table pointers start out equal to the object's, and the comparisons below
  // rely on that to tell a table made by this formatting from one the object already owns.
  vxTextLayerParams work = *o->params;
  work.requestedX = x;
  work.requestedY = y;
  vxErrorCode rc = format_rich_text(L, layer, geometry, &work, TEXTKIND_OBJECT, 0, t, nullptr, flags, out);
  if (rc) {
    // A pointer that differs from the object's was set during the failed formatting and belongs to
    // nobody else; freeing an equal one would leave the object with a dangling table.
    if (work.breakTable != o->params->breakTable) mem_free(work.breakTable);
    if (work.tabTable != o->params->tabTable) mem_free(work.tabTable);
    return rc;
  }
  // Ownership moves from the local copy to the object, and just when the object had no table yet.
  // The count travels with the table, since one is meaningless without the other.
  if (!o->params->breakTable && work.breakTable) {
    o->params->breakTable = work.breakTable;
    o->params->breakCount = work.breakCount;
  }
  if (!o->params->tabTable && work.tabTable) {
    o->params->tabTable = work.tabTable;
    o->params->tabTableCount = work.tabTableCount;
  }
  return 0;
}

// The object re-rendered from its text under its transform with the change
// applied; on failure it stays as it was.
template <typename Change>
vxErrorCode transform_text_object(vxVMState* L, vxObjectId id, Change change) {
  vxTextObject* o = nullptr;
  if (vxErrorCode rc = find_text_object(id, &o, FINDF_MODIFY)) return rc;
  // The change is made on a local transform and stored in the object as the last step, so an error
  // on the way out leaves the old transform and the old planes in place together.
  vxTransform t = o->transform;
  change(&t);
  // Old factors are dropped so that the new size follows from the target size and the unscaled
  // size, not from an earlier scale. An object 200 wide at creation, scaled to 400 and then to
  // 100, is rendered at half its original width, not a quarter of the last one.
  t.scaleX = t.scaleY = 1.0;
  set_transform(&t, t.targetWidth, t.targetHeight, o->unscaledWidth, o->unscaledHeight, 1.0, 1.0, t.rotation);
  transform_check_uniform(&t);
  t.smooth = (o->params->style.flags & ANTIALIAS) ? 1 : 0;
  vxTextImage image{};
  if (vxErrorCode rc =
          render_object_text(L, o, nullptr, nullptr, 0, 0, &t, FORMAT_RERENDER | FORMAT_NOGEOMETRY, &image))
    return rc;
  // The old planes can go now because the new ones exist; freeing them before the rendering would
  // leave nothing to show if it failed.
  free_planes(o->bitmap, o->mask, o->alpha);
  o->bitmap = image.bitmap;
  o->mask = image.mask;
  o->alpha = image.alpha;
  o->width = image.visible_width;
  o->height = image.height;
  // Whole turns count as unturned: a rotation of 0 keeps the image's offsets, while -90 % 360 is
  // -90, which is not 0, and clears them.
  const bool turned = t.rotation % 360 != 0;
  o->xOffset = turned ? 0 : image.x_offset;
  o->yOffset = turned ? 0 : image.y_offset;
  o->transform = t;
  return 0;
}

// The output blit of the object's own planes, as the picture drawer draws.
void draw_object_planes(vxDisplay* d, const vxTextObject* o, int x, int y) {
  vxBGPic* out = current_bgpic;
  if (!out || !o->bitmap) return;
  vxBitmap* target = d->outputMode == OUTPUT_DISPLAY ? d->pictureBuffer : d->offscreenDest;
  // The blit is bounded by the smaller of the picture's scaled size and the target's size, so it
  // stays inside both. A picture 640 wide with a target 320 wide gives a bound of 320.
  int bound_w = out->scaledWidth, bound_h = out->scaledHeight;
  if (target) {
    if (bound_w > target->width) bound_w = target->width;
    if (bound_h > target->height) bound_h = target->height;
  }
  SAFEBLT(o->bitmap, 0, 0, d->outputMode == OUTPUT_DISPLAY ? nullptr : d->offscreenDest, x, y, o->width, o->height,
          o->bitmap->width, o->bitmap->height, bound_w, bound_h, SAFEBLT_TOPICTURE | SAFEBLT_LAYERREDRAW, o->mask,
          o->alpha, out->clipRegion);
}

// Sums and differences of positions are formed in 64 bits and saturated here, as signed overflow
// is undefined. 2147483647 + 5 gives 2147483647 instead of a wrapped negative position.
int32_t clamp32(int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); }

}  // namespace

// One entry for the different look-ups, told apart by flags: 0 for plain use, FINDF_MODIFY before
// a change, FINDF_DETACHED when a layer asks for its source. The copier passed along lets the
// shared rules duplicate a record of this type.
vxErrorCode find_text_object(vxObjectId id, vxTextObject** out, int flags) {
  return find_object(text_object_list, id, flags, TEXTOBJECT, ERR_TEXT_OBJECT_NOT_FOUND, copy_text_object_for_layers,
                     out);
}

vxErrorCode create_text_object(vxVMState* L, vxNewObjectId id, const char* text, int align, int wrap_width,
                               vxTextObject** out) {
  if (out) *out = nullptr;
  if (wrap_width < 0) return ERR_WRONG_USAGE;
  if (!id.isAuto)
    if (vxErrorCode rc = free_text_object({id.id, nullptr}, 0)) return rc;
  // A working record on the stack that borrows the caller's text; null text is formatted as an
  // empty string. The object gets its own copy of the record further down.
  vxTextLayerParams r{};
  r.style = *get_text_style();
  r.text = const_cast<char*>(text ? text : "");
  r.alignment = align;
  r.rightMargin = wrap_width;
  vxTransform t;
  init_transform(&t);
  vxTextImage image{};
  // Formatted as a rendering that keeps its line breaks and tab places, so
  // that the object scaled or turned later breaks at the same words (a
  // scaled font's glyphs are not exactly as much wider as the wrap width).
  if (vxErrorCode rc = format_rich_text(L, nullptr, nullptr, &r, TEXTKIND_OBJECT, 0, &t, nullptr,
                                        FORMAT_RERENDER | FORMAT_NOGEOMETRY, &image))
    return rc;
  // Stored before the copy is made, so the object's record carries the size that
  // display_text_object later hands to its layers as the untransformed size.
  r.untransformedWidth = image.visible_width;
  r.untransformedHeight = image.height;
  vxTextLayerParams* params = copy_text_layer_params(&r);
  // The tables recorded by the formatter hang on the stack record, and the object keeps those of
  // its copy. They are freed here whether or not the copy succeeded.
  free_text_tables(&r);
  vxTextObject* o = params ? new_text_object(&id, image, params) : nullptr;
  // Reached when either the record copy or the object failed. The new object would have taken over
  // the planes and the record, so without it both are still owned here and are released.
  if (!o) {
    free_text_layer_params(params);
    free_text_image(&image);
    return ERR_OUT_OF_MEMORY;
  }
  object_list_append(&text_object_list, o);
  if (out) *out = o;
  return 0;
}

// The parameter position and size go into the layer's record, for later rebuilding and rendering,
// while x, y, width and height describe the rectangle shown now. The two positions may differ by
// the object's offsets.
vxErrorCode add_text_object_layer(vxVMState* L, vxObjectId id, int param_x, int param_y, int param_width,
                                  int param_height, int x, int y, int width, int height, const vxTransform* transform,
                                  const vxLayerOptions* layer_options, int position, int flags) {
  vxLayerParams* r = new_layer_params(TEXTOBJECT);
  if (!r) return ERR_OUT_OF_MEMORY;
  r->requestedX = param_x;
  r->requestedY = param_y;
  r->untransformedWidth = param_width;
  r->untransformedHeight = param_height;
  return insert_layer(L, TEXTOBJECT, &id, x, y, width, height, transform, layer_options, nullptr, nullptr, nullptr, r,
                      position, flags);
}

vxErrorCode display_text_object(vxVMState* L, int position, vxRefreshRect* layer_area, vxObjectId id, int x, int y,
                                vxTransform* transform, const vxDrawOptions* draw_options, int flags) {
  (void)layer_area;  // a rebuilt layer is refreshed by the insertion
  vxDisplay* d = current_display;
  if (!d) return ERR_WRONG_USAGE;
  vxTextObject* o = nullptr;
  // A rebuild may concern an object that was freed while a layer still showed it, so detached
  // records are accepted then; an ordinary display call does not find them this way.
  if (vxErrorCode rc = find_text_object(id, &o, (flags & DRAWF_REBUILD) ? FINDF_DETACHED : 0)) return rc;

  // 1. The transform and the layer options.
  vxTransform local;
  vxLayerOptions options;
  std::memset(&options, 0, sizeof options);
  if (!transform) {
    // A copy is taken because the display options and the uniform check write to the transform,
    // and showing an object must not alter the one it stores.
    local = o->transform;
    if (draw_options && draw_options->argument) {
      const int smooth = (o->params->style.flags & ANTIALIAS) ? 1 : 0;
      if (vxErrorCode rc = apply_draw_options(draw_options, o->unscaledWidth, o->unscaledHeight, 0, 0, smooth, &local,
                                              &options, DOPT_SMOOTH_ON_ROTATE))
        return rc;
    }
    if (!d->layersOn) transform_check_uniform(&local);
    transform = &local;
  } else if (flags & DRAWF_REBUILD) {
    update_transform(transform, o->unscaledWidth, o->unscaledHeight);
  }

  // 2. A selected target is made ready before the first drawing into it.
  if (output_is_offscreen(d->outputMode) && current_bgpic && !current_bgpic->selModified)
    if (vxErrorCode rc = prepare_selected_output()) return rc;

  // 3. The position.
  x = resolve_x_position(x, o->width, 0, transform->anchorX);
  y = resolve_y_position(y, o->height, 0, transform->anchorY);
  // The offsets shift the rectangle, while the layer's record keeps x and y without them, because
  // a rebuild passes the recorded position through here again. With x 100 and xOffset -3 the
  // rectangle starts at 97; recording 97 would put it at 94 after a rebuild.
  const int left = clamp32(int64_t(x) + o->xOffset), top = clamp32(int64_t(y) + o->yOffset);

  // 4. Layers on: a layer shows it.
  const bool layers_on = d->layersOn != 0;
  if (layers_on) {
    // Both number and handle are passed on, since an object with an automatic identifier has the
    // number 0 and can be told apart by its handle alone.
    vxObjectId source{o->id, o->handle};
    if (vxErrorCode rc = add_text_object_layer(
            L, source, x, y, o->params->untransformedWidth, o->params->untransformedHeight, left, top, o->width,
            o->height, transform, &options, (flags & DRAWF_REBUILD) ? position : -1, flags | LAYERF_DISPLAYSCALE))
      return rc;
    // The insertion showed a transformed, hidden, transparent, tinted or
    // lower layer itself.
    if (!transform_is_identity(transform) || (flags & DRAWF_NOREFRESH) || options.special) return 0;
  }

  // 5. The output.
  if (flags & (DRAWF_REBUILD | DRAWF_HIDDEN)) return 0;
  // With the background picture as output nothing is blitted here; the display rectangle of the
  // last layer in the picture's list is queued in dirtyRects instead. An empty list queues
  // nothing.
  if (d->outputMode == OUTPUT_BGPIC) {
    if (current_bgpic)
      if (vxLayer* newest = layer_of(list_last(&current_bgpic->layers)))
        push_layer_rect(&d->dirtyRects, newest->display);
    return 0;
  }
  // A blit of the object's planes at their own size would not match layers shown at another scale.
  // Factors of 1.0 both ways, or a zero scale size, still go on to the blit.
  if (layers_on && d->scaleLayer && d->scaleWidth && d->scaleHeight && (d->scaleX != 1.0 || d->scaleY != 1.0)) return 0;
  // Untransformed with layers off; the anchor places it as it places the
  // layer.
  const int dx = clamp32(int64_t(left) - int64_t(std::trunc(o->width * transform->anchorX)));
  const int dy = clamp32(int64_t(top) - int64_t(std::trunc(o->height * transform->anchorY)));
  draw_object_planes(d, o, dx, dy);
  return 0;
}

vxErrorCode free_text_object(vxObjectId id, int report) {
  return free_object(&text_object_list, id, report, TEXTOBJECT, ERR_TEXT_OBJECT_NOT_FOUND, destroy_text_object);
}

vxErrorCode duplicate_text_object(vxTextObject* s, vxNewObjectId new_id, vxTextObject** out) {
  if (out) *out = nullptr;
  vxTextImage image{};
  if (s->bitmap) {
    // The whole bitmap is copied, by its own width and height, since the object's visible width
    // can differ. Mask and alpha are requested just where the source has them, and a failure of
    // any kind is reported as ERR_OUT_OF_MEMORY.
    if (vxErrorCode rc =
            bitmap_copy_region(s->bitmap, s->mask, s->alpha, 0, 0, s->bitmap->width, s->bitmap->height, &image.bitmap,
                               s->mask ? &image.mask : nullptr, s->alpha ? &image.alpha : nullptr))
      return rc == ERR_OUT_OF_MEMORY ? rc : ERR_OUT_OF_MEMORY;
    if (!image.bitmap) return ERR_OUT_OF_MEMORY;
  }
  vxTextLayerParams* params = copy_text_layer_params(s->params);
  vxTextObject* o = params ? new_text_object(&new_id, image, params) : nullptr;
  if (!o) {
    free_text_layer_params(params);
    free_text_image(&image);
    return ERR_OUT_OF_MEMORY;
  }
  // The local image carries planes but no measurements, so new_text_object has set sizes and
  // offsets of 0 and an initial transform. These must be replaced by the source's values before
  // the copy is listed.
  o->width = s->width;
  o->height = s->height;
  o->unscaledWidth = s->unscaledWidth;
  o->unscaledHeight = s->unscaledHeight;
  o->xOffset = s->xOffset;
  o->yOffset = s->yOffset;
  o->transform = s->transform;
  object_list_append(&text_object_list, o);
  if (out) *out = o;
  return 0;
}

// Adapts duplicate_text_object to the untyped signature that the shared look-up expects; the
// output is written on success alone.
vxErrorCode copy_text_object_for_layers(void* record, vxNewObjectId new_id, void** out_copy_handle) {
  vxTextObject* copy = nullptr;
  if (vxErrorCode rc = duplicate_text_object(static_cast<vxTextObject*>(record), new_id, &copy)) return rc;
  *out_copy_handle = copy;
  return 0;
}

vxErrorCode copy_text_object(vxObjectId source, vxNewObjectId new_id, vxTextObject** out) {
  if (out) *out = nullptr;
  vxTextObject* s = nullptr;
  // The source is looked up before the old object of the new number is freed, so a missing source
  // costs the caller nothing.
  if (vxErrorCode rc = find_text_object(source, &s, 0)) return rc;
  if (!new_id.isAuto) {
    // Copying object 5 to number 5 is refused, because freeing the old 5 first would destroy the
    // record about to be copied.
    if (!source.handle && source.id == new_id.id) return ERR_WRONG_USAGE;
    if (vxErrorCode rc = free_text_object({new_id.id, nullptr}, 0)) return rc;
  }
  return duplicate_text_object(s, new_id, out);
}

// The angle replaces the stored rotation and is not added to it: 90 followed by 90 leaves 90. The
// remainder follows the sign of the angle, so -450 becomes -90 and 720 becomes 0.
vxErrorCode rotate_text_object(vxVMState* L, vxObjectId id, int angle) {
  return transform_text_object(L, id, [angle](vxTransform* t) { t->rotation = angle % 360; });
}

// Replaces the target size and leaves the rotation alone, so a turned object stays turned when it
// is scaled.
vxErrorCode scale_text_object(vxVMState* L, vxObjectId id, int width, int height) {
  return transform_text_object(L, id, [width, height](vxTransform* t) {
    t->targetWidth = width;
    t->targetHeight = height;
  });
}

vxErrorCode render_text_object_layer(vxVMState* L, vxLayer* layer, void* second, vxLayerParams* record,
                                     vxRefreshRect* geometry, const vxTransform* transform, int flags) {
  if (!layer || !record) return ERR_WRONG_USAGE;
  vxTransform t;
  if (transform) t = *transform;
  else init_transform(&t);
  // A rebuild makes the layer anew through display_text_object, with the list position carried as
  // an integer inside the second pointer. Otherwise the text is formatted for the existing layer,
  // with no image returned to this caller.
  if (flags & CONTENTF_REBUILD)
    return display_text_object(L, int(reinterpret_cast<intptr_t>(second)), geometry, layer->source, record->requestedX,
                               record->requestedY, &t, 0, DRAWF_REBUILD | (flags & CONTENTF_HIDDEN ? DRAWF_HIDDEN : 0));
  vxTextObject* o = nullptr;
  if (vxErrorCode rc = find_text_object(layer->source, &o, FINDF_DETACHED)) return rc;
  return render_object_text(L, o, layer, geometry, record->requestedX, record->requestedY, &t,
                            flags & (CONTENTF_RERENDER | CONTENTF_DISPLAYCOPY), nullptr);
}

// The planes handed out still belong to the object, so the caller must not free them, and they are
// replaced when the object is rotated or scaled.
vxErrorCode text_object_layer_image(vxLayer* layer, vxBitmap** out_bitmap, vxMask** out_mask,
                                    vxAlphaChannel** out_alpha, int* out_width, int* out_height) {
  if (out_bitmap) *out_bitmap = nullptr;
  if (out_mask) *out_mask = nullptr;
  if (out_alpha) *out_alpha = nullptr;
  vxTextObject* o = nullptr;
  // The cached record is used only while the epoch is the one it was stored under; after a change
  // of epoch it may point to freed memory, so the look-up is repeated and both fields are renewed
  // together.
  if (layer->sourceRecord && layer->sourceEpoch == g_object_list_epoch) {
    o = static_cast<vxTextObject*>(layer->sourceRecord);
  } else {
    if (vxErrorCode rc = find_text_object(layer->source, &o, FINDF_DETACHED)) return rc;
    layer->sourceRecord = o;
    layer->sourceEpoch = g_object_list_epoch;
  }
  if (out_bitmap) *out_bitmap = o->bitmap;
  if (out_mask) *out_mask = o->mask;
  if (out_alpha) *out_alpha = o->alpha;
  if (out_width) *out_width = o->width;
  if (out_height) *out_height = o->height;
  return 0;
}

void collect_detached_text_objects() { collect_detached_objects(&text_object_list, TEXTOBJECT, destroy_text_object); }

// Frees every record, without regard to locks or to layers that still show one. The list head is
// cleared and the epoch raised first, so neither the list nor a layer's cached pointer leads to a
// record being destroyed.
void free_all_text_objects() {
  vxTextObject* o = text_object_list;
  text_object_list = nullptr;
  ++g_object_list_epoch;
  while (o) {
    // Read before the record is destroyed, as the link lies in the memory that is freed.
    vxTextObject* next = o->next;
    destroy_text_object(o);
    o = next;
  }
}

int count_text_objects() { return count_objects(text_object_list); }
