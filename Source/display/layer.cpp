// Layer records: insertion into the current background picture, names,
// look-up by position, removal of one layer and of all layers, the
// parameter records by layer type and the handlers that tell the types
// apart.
#include "display/layer.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer_engine.h"
#include "display/layer_lookup.h"
#include "gfx/bitmap.h"
#include "libs/libs.h"
#include "objects/anim_frames.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/object_rules.h"
#include "objects/picture_drawer.h"
#include "objects/plane_set.h"
#include "objects/text_layers.h"

namespace {

// --- parameter records by type --------------------------------------------

void free_text_tail(vxLayerParams* r) {
  // Releases what a text record owns beyond the common head. The record block itself stays,
  // because both callers, free_layer_params and free_text_layer_params, free it right after.
  auto* t = static_cast<vxTextLayerParams*>(r);
  mem_free(t->text);
  mem_free(t->breakTable);
  mem_free(t->tabTable);
  t->text = nullptr;
  t->breakTable = t->tabTable = nullptr;
}

void free_shape_tail(vxLayerParams* r) {
  auto* s = static_cast<vxShapeLayerParams*>(r);
  mem_free(s->vertices);
  s->vertices = nullptr;
}

// Forgets the images and the clip without releasing them. That suits a fresh byte copy, whose
// pointers still belong to the source record, and a record whose planes have just been freed.
// Calling it on a record that still owns its planes would leak them.
void clear_images(vxLayerParams* r) {
  r->bitmap = nullptr;
  r->mask = nullptr;
  r->alpha = nullptr;
  r->effectBitmap = nullptr;
  r->effectMask = nullptr;
  r->effectAlpha = nullptr;
  r->clip = nullptr;
}

// Copies a record byte for byte as its full type T, so r must really be a T and not just a head.
// Images and clip come out null, but any pointers in T's own tail still alias the source. The
// caller has to replace or null those before the copy can be freed, or both records would release
// the same buffer.
template <typename T>
T* copy_record(const vxLayerParams* r) {
  auto* c = static_cast<T*>(mem_alloc(sizeof(T), 0));
  if (!c) return nullptr;
  std::memcpy(static_cast<void*>(c), static_cast<const void*>(static_cast<const T*>(r)), sizeof(T));
  clear_images(c);
  return c;
}

vxLayerParams* copy_brush_record(const vxLayerParams* r) {
  auto* c = copy_record<vxBrushLayerParams>(r);
  // The rendered image starts at the part's origin.
  if (c) c->partX = c->partY = 0;
  return c;
}

vxLayerParams* copy_anim_record(const vxLayerParams* r) { return copy_record<vxAnimLayerParams>(r); }
vxLayerParams* copy_head_record(const vxLayerParams* r) { return copy_record<vxLayerParams>(r); }

vxLayerParams* copy_text_record(const vxLayerParams* r) {
  return copy_text_layer_params(static_cast<const vxTextLayerParams*>(r));
}

// Copies the record and gives it its own vertex array, so that either record can be freed without
// the other.
vxLayerParams* copy_shape_record(const vxLayerParams* r) {
  auto* c = copy_record<vxShapeLayerParams>(r);
  if (!c) return nullptr;
  const auto* s = static_cast<const vxShapeLayerParams*>(r);
  // Each vertex is an x and a y, so a triangle with vertexCount 3 takes 3 * 2 * 8 = 48 bytes. The
  // count is widened to size_t before it is multiplied.
  if (s->vertices && s->vertexCount > 0) {
    size_t bytes = size_t(s->vertexCount) * 2 * sizeof(double);
    c->vertices = static_cast<double*>(mem_alloc(bytes, 0));
    if (!c->vertices) {
      // A plain mem_free is enough here: copy_record cleared the images and the vertex pointer is
      // null, so the copy owns nothing else.
      mem_free(c);
      return nullptr;
    }
    std::memcpy(c->vertices, s->vertices, bytes);
  } else {
    // Without this the copy would keep the source's pointer from the byte copy, and
    // free_shape_tail would later release it twice.
    c->vertices = nullptr;
  }
  return c;
}

// --- images of the object a layer shows --------------------------------------

vxErrorCode brush_image(vxLayer* layer, vxBitmap** b, vxMask** m, vxAlphaChannel** a, int* w, int* h) {
  vxBrush* brush = nullptr;
  // The brush found last time is reused only while the object list epoch is unchanged. Once the
  // epoch moves, the stored pointer may refer to a brush that is gone, so the lookup runs again
  // and stores record and epoch together.
  if (layer->sourceRecord && layer->sourceEpoch == g_object_list_epoch) {
    brush = static_cast<vxBrush*>(layer->sourceRecord);
  } else {
    if (vxErrorCode rc = find_brush(layer->source, &brush, FINDF_DETACHED)) return rc;
    layer->sourceRecord = brush;
    layer->sourceEpoch = g_object_list_epoch;
  }
  if (!brush->bitmap) return ERR_WRONG_USAGE;  // still kept raw by the preloads
  *b = brush->bitmap;
  *m = brush->mask;
  *a = brush->alpha;
  *w = brush->width;
  *h = brush->height;
  return 0;
}

// Hands out the background picture's own planes, which stay the property of that picture. The
// caller borrows them, as with brush_image and anim_image, and must not free them.
vxErrorCode bgpic_image(vxLayer* layer, vxBitmap** b, vxMask** m, vxAlphaChannel** a, int* w, int* h) {
  vxBGPic* bg = nullptr;
  if (vxErrorCode rc = find_bgpic(layer->source, &bg, FINDF_DETACHED)) return rc;
  if (!bg->scaledBitmap) return ERR_WRONG_USAGE;
  // The picture as the script sees it, without display scaling.
  *b = bg->scaledBitmap;
  *m = bg->scaledMask;
  *a = bg->scaledAlpha;
  *w = bg->scaledWidth;
  *h = bg->scaledHeight;
  return 0;
}

// The frame number comes from the content record, not from the transformed or display record.
// Planes are borrowed from the anim's frame, and a frame without a bitmap counts as an error, so
// *b is non-null whenever 0 is returned.
vxErrorCode anim_image(vxLayer* layer, vxBitmap** b, vxMask** m, vxAlphaChannel** a, int* w, int* h) {
  auto* r = static_cast<vxAnimLayerParams*>(layer->content);
  vxAnimFrameRef ref{};
  if (vxErrorCode rc = get_anim_frame_ref(layer->source, r->frame, FINDF_DETACHED, 0, &ref)) return rc;
  if (ref.disk) {
    // A disk anim's frame is decoded for the caller; its layers keep their
    // own images, so a redraw never needs a decoded copy.
    vxOwnedPlanes decoded;
    // The planes are taken over before returning, since the lookup produced them for this call and
    // nothing else here holds them.
    decoded.bitmap = ref.decodedBitmap;
    decoded.mask = ref.decodedMask;
    decoded.alpha = ref.decodedAlpha;
    return ERR_WRONG_USAGE;
  }
  // A frame index outside the anim (the anim changed under the layer) shows
  // nothing rather than reading beyond the frame table.
  if (r->frame < 0 || r->frame >= ref.frameCount) return ERR_ANIM_FRAME_OUT_OF_RANGE;
  anim_frame_planes(ref, b, m, a);
  if (!*b) return ERR_WRONG_USAGE;
  *w = ref.width;
  *h = ref.height;
  return 0;
}

vxErrorCode text_object_image(vxLayer* layer, vxBitmap** b, vxMask** m, vxAlphaChannel** a, int* w, int* h) {
  return text_object_layer_image(layer, b, m, a, w, h);
}

// --- rendering by type --------------------------------------------------------

vxErrorCode render_picture(vxVMState* L, vxLayer* layer, void* second, vxLayerParams* record, vxRefreshRect* g,
                           const vxTransform* t, int flags) {
  // The drawing call takes a pointer it may write through, so it gets a copy and the caller's
  // const transform stays as it was.
  vxTransform local = *t;
  int part_x = 0, part_y = 0, frame = 0;
  // The cast depends on the type: anims carry vxAnimLayerParams, while the brush, brush part and
  // BGPic part handlers all use vxBrushLayerParams. Another type routed to this renderer would
  // need its own branch, or its record would be read with the wrong layout.
  if (layer->type == ANIM) {
    frame = static_cast<vxAnimLayerParams*>(layer->content)->frame;
  } else {
    part_x = static_cast<vxBrushLayerParams*>(layer->content)->partX;
    part_y = static_cast<vxBrushLayerParams*>(layer->content)->partY;
  }
  // Only these four flags are passed on; any other bit the caller set is dropped here.
  int drawer_flags = flags & (CONTENTF_HIDDEN | CONTENTF_REBUILD | CONTENTF_RERENDER | CONTENTF_DISPLAYCOPY);
  // In a rebuild the target is the second argument; otherwise the layer itself is drawn again.
  // Position comes from the given record, but the size is the untransformed one of the content
  // record, so repeated transforms start from the original size and not from an already scaled
  // one.
  void* target = (flags & CONTENTF_REBUILD) ? second : static_cast<void*>(layer);
  return draw_image_object(L, target, g, layer->type, layer->source, frame, part_x, part_y, record->requestedX,
                           record->requestedY, layer->content->untransformedWidth, layer->content->untransformedHeight,
                           0, 0, &local, nullptr, nullptr, nullptr, drawer_flags);
}

vxErrorCode render_shape(vxVMState* L, vxLayer* layer, void* second, vxLayerParams* record, vxRefreshRect* g,
                         const vxTransform* t, int flags) {
  auto* s = static_cast<vxShapeLayerParams*>(layer->content);
  // In a rebuild, second carries a plain integer position cast to a pointer, not an address, and
  // the layer target is null. This differs from render_picture, which passes second on as a
  // pointer.
  int position = (flags & CONTENTF_REBUILD) ? int(reinterpret_cast<intptr_t>(second)) : 0;
  vxLayer* target = (flags & CONTENTF_REBUILD) ? nullptr : layer;
  int x = record->requestedX, y = record->requestedY;
  switch (layer->type) {
    case BOX:
      return render_box(L, target, position, g, &s->style, x, y, s->untransformedWidth, s->untransformedHeight,
                        s->colour, s->roundLevel, t, nullptr, flags);
    case CIRCLE:
    case ELLIPSE:
      return redraw_ellipse_layer(L, target, position, g, &s->style, x, y, layer->type, s->radiusA, s->radiusB,
                                  s->colour, t, nullptr, flags);
    // A line stores absolute end points while the record moves by its box corner, so both ends
    // shift by the same amount. For (10,40)-(30,20) the corner is (10,20); with a requested
    // position of (15,20), dx is 5 and dy is 0, which gives (15,40)-(35,20). The sums are done in
    // 64 bits and clamped, so extreme coordinates stop at the int limits and do not wrap.
    case LINE: {
      // The end points go where the line's box went since it was drawn.
      int64_t dx = int64_t(x) - std::min(s->x1, s->x2), dy = int64_t(y) - std::min(s->y1, s->y2);
      auto at = [](int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
      return render_line(L, target, position, g, &s->style, x, y, at(s->x1 + dx), at(s->y1 + dy), at(s->x2 + dx),
                         at(s->y2 + dy), s->colour, s->thickness, t, nullptr, flags);
    }
    case POLYGON:
      return redraw_polygon_layer(L, target, position, g, &s->style, x, y, s->untransformedWidth,
                                  s->untransformedHeight, s->vertices, s->vertexCount, s->colour, t, nullptr, flags);
    case ARC:
      return redraw_arc_layer(L, target, position, g, &s->style, x, y, s->radiusA, s->radiusB, s->startAngle,
                              s->endAngle, s->colour, s->clockwise, t, nullptr, flags);
    default: return 0;
  }
}

// The entries are positional: record size, tail release, record copy, source image, renderer. A
// null tail release means that the record owns nothing beyond the head's images and clip.
constexpr vxLayerContentHandler kBrushHandler{sizeof(vxBrushLayerParams), nullptr, copy_brush_record, brush_image,
                                              render_picture};
constexpr vxLayerContentHandler kBGPicPartHandler{sizeof(vxBrushLayerParams), nullptr, copy_brush_record, bgpic_image,
                                                  render_picture};
constexpr vxLayerContentHandler kAnimHandler{sizeof(vxAnimLayerParams), nullptr, copy_anim_record, anim_image,
                                             render_picture};
constexpr vxLayerContentHandler kTextObjectHandler{sizeof(vxLayerParams), nullptr, copy_head_record, text_object_image,
                                                   render_text_layer_content};
// Text and shape layers have no source image entry, because what they show is described by the
// record itself and not by a separate object.
constexpr vxLayerContentHandler kTextHandler{sizeof(vxTextLayerParams), free_text_tail, copy_text_record, nullptr,
                                             render_text_layer_content};
constexpr vxLayerContentHandler kShapeHandler{sizeof(vxShapeLayerParams), free_shape_tail, copy_shape_record, nullptr,
                                              render_shape};

// --- the list ---------------------------------------------------------------

bool names_equal(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// The three record pointers may share one record, as they do right after insert_layer, so each
// distinct one is freed once. layer->type must still be the real type, since it selects the
// handler that knows the tail.
void free_layer_records(vxLayer* layer) {
  vxLayerParams* c = layer->content;
  vxLayerParams* t = layer->transformed;
  vxLayerParams* d = layer->display;
  free_layer_params(layer->type, c);
  if (t != c) free_layer_params(layer->type, t);
  if (d != c && d != t) free_layer_params(layer->type, d);
  layer->content = layer->transformed = layer->display = nullptr;
  mem_free(layer->name);
  layer->name = nullptr;
}

// Tells which class of detached objects may become collectable when a layer of this type goes.
// Text and shape layers refer to no such object and give 0.
int deferred_class(int type) {
  switch (type) {
    case BRUSH:
    case BRUSHPART: return DEFERRED_BRUSHES;
    case ANIM: return DEFERRED_ANIMS;
    case TEXTOBJECT: return DEFERRED_TEXTOBJECTS;
    case BGPICPART: return DEFERRED_BGPICS;
    default: return 0;
  }
}

// 1 when the current display's layer-scaling engine scales the current BGPic.
bool scales_current_bgpic(const vxDisplay* d) {
  // Unset scaling sizes count as no scaling. The current picture must be the display's own or the
  // one the transition lookup returns, and a factor of exactly 1.0 on both axes needs no scaled
  // copy, so insert_layer can skip the render.
  if (!d || !d->scaleLayer || !d->scaleWidth || !d->scaleHeight) return false;
  if (d->bgpic != current_bgpic && find_transition_bgpic() != current_bgpic) return false;
  return d->scaleX != 1.0 || d->scaleY != 1.0;
}

}  // namespace

// The single place that ties a layer type to its record layout and behaviour. A type without a
// case here gets no record from new_layer_params, is refused by insert_layer, and is left unfreed
// by free_layer_params. Types that share a handler must share the record struct too.
const vxLayerContentHandler* layer_content_handler(int type) {
  switch (type) {
    case BRUSH:
    case BRUSHPART: return &kBrushHandler;
    case BGPICPART: return &kBGPicPartHandler;
    case ANIM: return &kAnimHandler;
    case TEXTOBJECT: return &kTextObjectHandler;
    case TEXTOUT:
    case PRINT: return &kTextHandler;
    case BOX:
    case CIRCLE:
    case ELLIPSE:
    case LINE:
    case POLYGON:
    case ARC: return &kShapeHandler;
    default: return nullptr;
  }
}

vxLayerParams* new_layer_params(int type) {
  const vxLayerContentHandler* h = layer_content_handler(type);
  if (!h) return nullptr;
  return static_cast<vxLayerParams*>(mem_alloc(h->paramsSize, 1));
}

// Releases the planes but keeps the record usable. The clip is freed only if it is a private copy;
// otherwise it is a region shared with others, such as the one insert_layer takes from the
// background picture, and just the pointer is dropped.
void free_layer_params_images(vxLayerParams* r) {
  if (!r) return;
  free_plane(r->bitmap);
  free_plane(r->mask);
  free_plane(r->alpha);
  free_plane(r->effectBitmap);
  free_plane(r->effectMask);
  free_plane(r->effectAlpha);
  if (r->clip && r->clip->privateCopy) {
    free_clip_region_mask(r->clip);
    mem_free(r->clip);
  }
  clear_images(r);
}

// Images first, then the tail, then the block, as the first two steps still read the record. With
// a type that has no handler nothing at all is freed.
void free_layer_params(int type, vxLayerParams* r) {
  const vxLayerContentHandler* h = layer_content_handler(type);
  if (!r || !h) return;
  free_layer_params_images(r);
  if (h->freeTail) h->freeTail(r);
  mem_free(r);
}

void free_text_layer_params(vxTextLayerParams* r) {
  if (!r) return;
  free_layer_params_images(r);
  free_text_tail(r);
  mem_free(r);
}

// Makes a copy that owns its text and both tables, or returns null with nothing left allocated.
// Images and clip are not copied.
vxTextLayerParams* copy_text_layer_params(const vxTextLayerParams* r) {
  auto* c = copy_record<vxTextLayerParams>(r);
  if (!c) return nullptr;
  // The byte copy left the source's pointers in place. They are nulled before the first allocation
  // so that the failure path below frees only what the copy obtained itself.
  c->text = nullptr;
  c->breakTable = c->tabTable = nullptr;
  bool ok = true;
  if (r->text) ok = (c->text = mem_strdup(r->text)) != nullptr;
  if (ok && r->breakTable && r->breakCount >= 0) {
    // One spare element: a replayed formatting may end one word later.
    size_t n = size_t(r->breakCount) + 1;
    // With breakCount 3, four ints are allocated and three copied. A breakCount of 0 still gets a
    // one-element table.
    c->breakTable = static_cast<int*>(mem_alloc(n * sizeof(int), 1));
    if (c->breakTable) std::memcpy(c->breakTable, r->breakTable, size_t(r->breakCount) * sizeof(int));
    ok = c->breakTable != nullptr;
  }
  if (ok && r->tabTable && r->tabTableCount > 0) {
    size_t n = size_t(r->tabTableCount);
    c->tabTable = static_cast<int*>(mem_alloc(n * sizeof(int), 0));
    if (c->tabTable) std::memcpy(c->tabTable, r->tabTable, n * sizeof(int));
    ok = c->tabTable != nullptr;
  }
  if (!ok) {
    free_text_layer_params(c);
    return nullptr;
  }
  return c;
}

// Layer names and group names share one namespace within the current background picture, compared
// without regard to case. The old name is given up only after the copy succeeded, so on any error
// the layer keeps the name it had.
vxErrorCode assign_layer_name(vxLayer* layer, const char* name) {
  if (!name) return ERR_WRONG_USAGE;
  if (std::strlen(name) > size_t(VX_LAYER_NAME_MAX)) return ERR_NAME_TOO_LONG;
  if (vxBGPic* b = current_bgpic) {
    for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l)) {
      // The layer itself is skipped, so it may be given its own name again, for instance in
      // different case.
      if (l != layer && names_equal(l->name, name)) return ERR_LAYER_NAME_USED;
      if (l->group[0] && names_equal(l->group, name)) return ERR_LAYER_NAME_USED;
    }
  }
  // Repeated for the layer itself because it may not be in the list yet: insert_layer names a
  // layer before linking it.
  if (layer->group[0] && names_equal(layer->group, name)) return ERR_LAYER_NAME_USED;
  char* copy = mem_strdup(name);
  if (!copy) return ERR_OUT_OF_MEMORY;
  mem_free(layer->name);
  layer->name = copy;
  return 0;
}

// Positions count from 1 at the bottom of the list. With three layers, n = 3 takes two steps to
// the top one and n = 4 runs off the end and gives null, as do zero and negative values.
vxLayer* get_layer_by_index(vxBGPic* b, int n) {
  if (!b || n <= 0) return nullptr;
  vxLayer* l = first_layer(&b->layers);
  for (int i = 1; l && i < n; ++i) l = next_layer(l);
  return l;
}

int count_layers(vxBGPic* b) { return b ? list_count(&b->layers) : 0; }

// The inverse of get_layer_by_index, for the current background picture only. A layer that is not
// in it gives -1, whereas find_layer_index_by_name reports a miss as 0.
int layer_position(vxLayer* layer) {
  if (!current_bgpic || !layer) return -1;
  int n = 1;
  for (vxLayer* l = first_layer(&current_bgpic->layers); l; l = next_layer(l), ++n)
    if (l == layer) return n;
  return -1;
}

int find_layer_index_by_name(const char* name) {
  if (!current_bgpic || !name) return 0;
  int n = 1;
  for (vxLayer* l = first_layer(&current_bgpic->layers); l; l = next_layer(l), ++n)
    if (names_equal(l->name, name)) return n;
  return 0;
}

void clear_pending_layers(vxBGPic* b) {
  if (!b) return;
  for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l)) l->pending = 0;
}

// Takes over the planes and the record in every case: on success they belong to the new layer, on
// failure they are released. Callers set requestedX/Y and the untransformed size in the record
// beforehand, since the anchor arithmetic reads them, and must not touch the record after an
// error.
vxErrorCode insert_layer(vxVMState* L, int type, const vxObjectId* source, int x, int y, int width, int height,
                         const vxTransform* transform, const vxLayerOptions* options, vxBitmap* bitmap, vxMask* mask,
                         vxAlphaChannel* alpha, vxLayerParams* r, int position, int flags) {
  vxBGPic* b = current_bgpic;
  // The given images and record go, whatever happens.
  auto drop_given = [&](vxErrorCode code) {
    // Valid only until the planes are stored in the record. From then on errors go through fail,
    // which releases them with the record; freeing them here as well would do it twice.
    free_plane(bitmap);
    free_plane(mask);
    free_plane(alpha);
    if (layer_content_handler(type)) free_layer_params(type, r);
    else mem_free(r);
    return code;
  };
  if (!b || !r || !layer_content_handler(type)) return drop_given(ERR_WRONG_USAGE);
  auto* layer = static_cast<vxLayer*>(mem_alloc(sizeof(vxLayer), 1));
  if (!layer) return drop_given(ERR_OUT_OF_MEMORY);

  // The record head.
  r->anchoredX = r->requestedX;
  r->anchoredY = r->requestedY;
  r->width = width;
  r->height = height;
  r->bitmap = bitmap;
  r->mask = mask;
  r->alpha = alpha;
  r->x = x;
  r->y = y;
  // Tells fail whether the layer is already in the list, because errors can occur both before and
  // after linking.
  bool linked = false;
  // Nothing of the new layer remains; the list is as before.
  auto fail = [&](vxErrorCode code) {
    if (linked) list_remove(layer);
    // Rendering may have replaced the transformed and display records, so each one is compared
    // before it is freed. When naming fails they have not been set yet, which is why the layer
    // block has to start out zeroed.
    if (layer->transformed != r) free_layer_params(type, layer->transformed);
    if (layer->display != r && layer->display != layer->transformed) free_layer_params(type, layer->display);
    free_layer_params(type, r);
    mem_free(layer->name);
    mem_free(layer);
    return code;
  };

  if (options) {
    layer->transparency = options->transparency;
    layer->tintLevel = options->tintLevel;
    layer->tintColour = options->tintColour;
    if (options->hidden) flags |= LAYERF_HIDDEN;
    if (options->name[0]) {
      if (vxErrorCode rc = assign_layer_name(layer, options->name)) return fail(rc);
    }
    // A position from the options overrides the position argument, but zero or a negative one
    // leaves the argument in force.
    if (options->insertPosition > 0) position = options->insertPosition;
  }
  vxDisplay* d = current_display;
  layer->type = type;
  layer->hidden = (flags & LAYERF_HIDDEN) ? 1 : 0;
  layer->pending = !layer->hidden && d && d->outputMode == OUTPUT_BGPIC && d->bgpic == b ? 1 : 0;
  layer->content = layer->transformed = layer->display = r;
  // A replacing layer gets its clip further down, once it is known whether there is a layer to
  // replace.
  if (!(flags & LAYERF_REPLACE)) r->clip = b->clipRegion;
  b->layersChanged = 1;
  if (transform) {
    layer->transform = *transform;
    layer->anchorX = transform->anchorX;
    layer->anchorY = transform->anchorY;
    // The anchor offset is truncated, not rounded. With a requested x of 100, a width of 51 and an
    // anchor of 0.5, the offset is 25 and anchoredX becomes 75; an image drawn at x = 103 keeps
    // its 3 pixels and lands at 78. Lines are left out and keep the position they came with.
    if (type != LINE) {
      // The image keeps its offset from the position.
      int64_t ax = int64_t(r->requestedX) - int64_t(std::trunc(r->untransformedWidth * layer->anchorX));
      int64_t ay = int64_t(r->requestedY) - int64_t(std::trunc(r->untransformedHeight * layer->anchorY));
      r->anchoredX = int(ax);
      r->anchoredY = int(ay);
      r->x = int(ax + (int64_t(x) - r->requestedX));
      r->y = int(ay + (int64_t(y) - r->requestedY));
    }
  } else {
    init_transform(&layer->transform);
  }
  if (source) {
    set_layer_source(layer, *source);
    layer->undo = *source;
  }

  // Linked by position: -1 top, 1 bottom, n after the (n-1)-th layer (the
  // top when there are fewer); any other value the top.
  vxList* list = &b->layers;
  if (position == 1) {
    list_add_head(list, layer);
  } else if (position >= 2 && !list_is_empty(list)) {
    // Position 3 in a list of five puts the new layer after the second, so it becomes the third
    // itself.
    vxLayer* after = get_layer_by_index(b, position - 1);
    if (after) list_insert(list, layer, after);
    else list_add_tail(list, layer);
  } else {
    list_add_tail(list, layer);
  }
  linked = true;
  // A layer that did not end up on top has others above it, so its area must be redrawn through
  // the whole stack.
  bool needs_refresh = list_last(list) != layer;

  vxLayer* replaced = nullptr;
  // The new layer was linked directly below the one it replaces, so the old layer is the next in
  // the list. The position given by the caller must therefore be that of the old layer.
  if (flags & LAYERF_REPLACE) {
    // With no layer above, the call is a plain insertion.
    replaced = next_layer(layer);
    if (replaced) {
      flags |= LAYERF_NOREFRESH;
      // The buttons move to the new layer first, because remove_layer below drops those still
      // bound to the old one.
      rebind_layer_buttons(b, replaced, layer);
      r->clip = replaced->content ? replaced->content->clip : nullptr;
      layer->noClipTransform = replaced->noClipTransform;
      needs_refresh = false;
    } else {
      r->clip = b->clipRegion;
    }
  }

  // Rendering comes after linking and before the old layer is removed, so a failure can still take
  // the new layer out while the replaced one is in the list.
  if (!transform_is_identity(&layer->transform)) {
    if (vxErrorCode rc = render_layer(L, layer, RENDERF_NOREFRESH)) return fail(rc);
    flags &= ~LAYERF_DISPLAYSCALE;
    if (!(flags & LAYERF_NOREFRESH)) needs_refresh = true;
  } else if ((flags & LAYERF_DISPLAYSCALE) && scales_current_bgpic(d)) {
    int rf = RENDERF_DISPLAYSCALE | RENDERF_NEW | ((flags & LAYERF_NOREFRESH) ? RENDERF_NOREFRESH : 0);
    if (vxErrorCode rc = render_layer(L, layer, rf)) return fail(rc);
  }

  if (replaced) {
    // Announced while the old layer still exists, as the pointer passed along is freed by the next
    // call.
    broadcast_async_control(ASYNC_LAYER_REPLACED, replaced);
    remove_layer(L, replaced, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // A tint or transparency forces a refresh even where needs_refresh was cleared for a
  // replacement. The rectangle is read from the display record, since rendering may have made it
  // differ from r.
  if ((needs_refresh || layer->tintLevel || layer->transparency) && !layer->hidden && !(flags & LAYERF_CALLERSHOWS)) {
    vxLayerParams* shown = layer->display;
    refresh_rect(shown->x, shown->y, shown->width, shown->height);
  }
  return 0;
}

// Unlinks and frees one layer. Its last shown rectangle goes to the out parameters, each of which
// may be null, before the records are released; without a display record they receive 0. With
// no_refresh set, the screen is left to the caller.
void remove_layer(vxVMState* L, vxLayer* layer, int no_refresh, int* out_x, int* out_y, int* out_w, int* out_h,
                  vxDirtyRects* dirty) {
  if (!layer) return;
  // A transition that still draws the layer ends first.
  cancel_layer_transitions(layer);
  vxLayerParams* shown = layer->display;
  if (out_x) *out_x = shown ? shown->x : 0;
  if (out_y) *out_y = shown ? shown->y : 0;
  if (out_w) *out_w = shown ? shown->width : 0;
  if (out_h) *out_h = shown ? shown->height : 0;
  if (!no_refresh && shown) {
    // The redraw skips the layer while its rectangle is shown again.
    int type = layer->type;
    layer->type = NOOBJECT;
    // With a dirty list the rectangle is only collected, so several removals can be shown together
    // later.
    if (dirty) push_layer_rect(dirty, shown);
    else refresh_rect(shown->x, shown->y, shown->width, shown->height);
    // The real type must be back before deferred_class and free_layer_records run. Both choose by
    // type, and under NOOBJECT the records would be left unfreed.
    layer->type = type;
  }
  remove_layer_button(L, current_bgpic, layer);
  // Read now because the layer is gone by the time the class is used. Collection waits until the
  // layer is unlinked and freed, so that this layer no longer counts as a user of its object.
  int classes = deferred_class(layer->type);
  free_layer_records(layer);
  list_remove(layer);
  mem_free(layer);
  if (classes) free_deferred_objects(classes);
}

// Empties the picture's list without any redraw. Detached objects are collected once at the end
// and not per layer; with collect 0 that is left to the caller.
void free_all_layers(vxVMState* L, vxBGPic* b, int collect, int remove_buttons) {
  if (!b) return;
  // The transitions that draw these layers end while every layer is there.
  for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l)) cancel_layer_transitions(l);
  // Takes the head again on each pass, because the node just handled is freed and its link can no
  // longer be followed.
  while (vxLayer* l = first_layer(&b->layers)) {
    free_layer_records(l);
    if (remove_buttons) remove_layer_button(L, b, l);
    list_remove(l);
    mem_free(l);
  }
  if (collect) free_deferred_objects(DEFERRED_BRUSHES | DEFERRED_ANIMS | DEFERRED_TEXTOBJECTS | DEFERRED_BGPICS);
}

// The classes are bits and can be combined, as free_all_layers does with all four. Detached clip
// regions are released whatever bits are set.
void free_deferred_objects(int classes) {
  if (classes & DEFERRED_BRUSHES) collect_detached_brushes();
  if (classes & DEFERRED_ANIMS) collect_detached_anims();
  if (classes & DEFERRED_TEXTOBJECTS) collect_detached_text_objects();
  if (classes & DEFERRED_BGPICS) collect_detached_bgpics();
  free_detached_clip_regions();
}
