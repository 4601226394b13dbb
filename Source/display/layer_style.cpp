// Layer styles: one vocabulary of keys reads and changes every property of
// every layer type. A change of the look alone (transparency, tint, hidden)
// redraws the layer where it is; a change of position, anchor, transform or
// clip region moves or renders the existing layer again; a change of what it
// shows (its object, part, frame, text, colours, geometry or type) makes the
// layer again in its place through the renderer of its type, keeping its
// name and its look. The style tables are read in layer_style_library.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/mem.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_commands.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "display/transform.h"
#include "objects/anim_frames.h"
#include "objects/bgpic.h"
#include "objects/draw.h"
#include "objects/plane_set.h"
#include "objects/text_format.h"
#include "objects/text_style.h"
#include "vm/vmaux.h"

namespace {

bool is_text(int type) { return type == TEXTOUT || type == PRINT; }
bool is_shape(int type) {
  return type == BOX || type == CIRCLE || type == ELLIPSE || type == LINE || type == POLYGON || type == ARC;
}
// These types keep their content in a vxBrushLayerParams. copy_content and apply_layer_style cast
// the record on the strength of this test, so a type added here must use that record as well.
bool is_picture(int type) { return type == BRUSH || type == BRUSHPART || type == BGPICPART; }

// A transparency or tint: 0..255 (a percentage of 255 is already scaled).
int clamp_level(double v) {
  // The negated comparison also sends NaN to 0, which a plain v <= 0 would let through to the int
  // conversion. In between, the fraction is cut off: 254.9 gives 254.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return int(v);
}

// The sums are done in 64 bits because a constant plus or minus the window could overflow an int,
// and v may be saturated at either end of the int range.
bool in_window(int v, int constant) {
  return int64_t(v) >= int64_t(constant) - VX_POSITION_WINDOW && int64_t(v) <= int64_t(constant) + VX_POSITION_WINDOW;
}

// The value of a key: integers truncated and saturated, colours and style
// bits as their 32-bit pattern.
bool int_key(const vxLayerStyle& s, int key, int* out) {
  // An absent key leaves *out alone. Callers rely on this by loading a default first, such as the
  // old type or USELAYERPOSITION.
  if (!s.has[key]) return false;
  *out = vmaux_double_to_int(s.value[key]);
  return true;
}

// Needed for values above the largest int: a colour such as 0xFF000000 would be saturated by
// int_key and lose its bits. An absent key leaves *out alone here too.
bool bits_key(const vxLayerStyle& s, int key, int* out) {
  if (!s.has[key]) return false;
  *out = vmaux_double_to_int_pattern(s.value[key]);
  return true;
}

// The flag is set and never cleared, so one flag can gather the result of many calls. A key that
// is present sets it even when its value equals the one in the field.
template <typename T>
void take_int(const vxLayerStyle& s, int key, T* field, bool* changed) {
  int v = 0;
  if (!int_key(s, key, &v)) return;
  *field = T(v);
  *changed = true;
}

template <typename T>
void take_colour(const vxLayerStyle& s, int key, T* field, bool* changed) {
  int v = 0;
  if (!bits_key(s, key, &v)) return;
  *field = T(uint32_t(v));
  *changed = true;
}

// fontstyle and formstyle: NORMAL resets the style, other bits are added;
// the ...clear keys take bits away.
void take_style_bits(const vxLayerStyle& s, int set_key, int clear_key, int32_t* bits, bool* changed) {
  // Setting comes before clearing, so a bit named by both keys ends up cleared. NORMAL in the set
  // key discards the old bits and also the other bits given along with it.
  int v = 0;
  if (bits_key(s, set_key, &v)) {
    *bits = (v & NORMAL) ? NORMAL : (*bits | v);
    *changed = true;
  }
  if (bits_key(s, clear_key, &v)) {
    *bits &= ~v;
    *changed = true;
  }
}

bool transition_running(vxBGPic* b) {
  for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l))
    if (l->transitionA) return true;
  return false;
}

// Called before a change for the area the layer leaves and after it for the area it takes, so that
// both are redrawn. A layer without a display record adds nothing.
void push_rect(vxLayerStyleRun* run, const vxLayer* layer) {
  if (layer && layer->display) push_layer_rect(run->rects, layer->display);
}

// The result is a bit to be ORed into run->classes, which end_layer_style_run hands to
// free_deferred_objects. Types whose id key is not read give 0 and add nothing.
int deferred_class_of(int type) {
  switch (type) {
    case BRUSH:
    case BRUSHPART: return DEFERRED_BRUSHES;
    case ANIM: return DEFERRED_ANIMS;
    case TEXTOBJECT: return DEFERRED_TEXTOBJECTS;
    case BGPICPART: return DEFERRED_BGPICS;
    default: return 0;
  }
}

// A working copy of a layer's content record: images, effect images and
// clip region cleared, owned tails duplicated, the part origin kept. None
// when memory runs out.
vxLayerParams* copy_content(int type, const vxLayerParams* c) {
  const vxLayerContentHandler* h = layer_content_handler(type);
  // A type without a copy handler gives null just as a failed allocation does, and
  // apply_layer_style reports both as out of memory.
  if (!h || !h->copy) return nullptr;
  vxLayerParams* r = h->copy(c);
  if (r && is_picture(type)) {
    static_cast<vxBrushLayerParams*>(r)->partX = static_cast<const vxBrushLayerParams*>(c)->partX;
    static_cast<vxBrushLayerParams*>(r)->partY = static_cast<const vxBrushLayerParams*>(c)->partY;
  }
  return r;
}

// Frees the working record on every way out of apply_layer_style, the successful one included, so
// the record serves the renderer only as a model. The type must follow the record: when a brush
// becomes a brush part, owner.type has to change with it.
struct RecordOwner {
  int type;
  vxLayerParams* record;
  ~RecordOwner() { free_layer_params(type, record); }
};

// The keys of TEXTOUT and PRINT layers. cursor_constant: a given cursor
// coordinate lies in the window of a position constant (refused once the
// layer is made again).
vxErrorCode take_text_keys(const vxLayerStyle& s, int type, bool type_changed, vxTextLayerParams* r, bool* content,
                           bool* cursor_given, bool* cursor_constant) {
  // The recorded line breaks and tabs stay only while they still fit.
  bool stale = false;
  // The text is duplicated because the style keeps its own string, which free_layer_style frees.
  // The copy is made before the old text is released, so a failed allocation leaves the record
  // whole.
  if (s.text) {
    char* text = mem_strdup(s.text);
    if (!text) return ERR_OUT_OF_MEMORY;
    mem_free(r->text);
    r->text = text;
    stale = *content = true;
  } else if (type_changed) {
    // A change between TEXTOUT and PRINT needs new text too, although the copied record still
    // holds the old one.
    return ERR_NOT_ENOUGH_ARGUMENTS;
  }
  int size = 0;
  const bool has_size = int_key(s, LSK_FONTSIZE, &size);
  // Either half of the font may be missing. A size alone keeps the name of the record's font, or
  // of the current font when the record has none; a name alone keeps that font's requested size.
  if (s.font || has_size) {
    vxFont* current = r->style.font ? r->style.font : get_current_font();
    std::string name = s.font ? std::string(s.font) : current ? current->name : std::string();
    if (!has_size) size = current ? current->requested_size : 0;
    vxFont* font = nullptr;
    if (vxErrorCode rc = open_font_cached(name.c_str(), size, &font)) return rc;
    // Fonts are compared by pointer: when the cache returns the font already in use, the recorded
    // line breaks still fit and are kept.
    if (font != r->style.font) stale = true;
    r->style.font = font;
    *content = true;
  }
  vxTextStyle& st = r->style;
  take_colour(s, LSK_COLOR, &st.colour, content);
  take_style_bits(s, LSK_FONTSTYLE, LSK_FONTSTYLECLEAR, &st.flags, content);
  take_int(s, LSK_SHADOWDIR, &st.shadow_direction, content);
  take_colour(s, LSK_SHADOWCOLOR, &st.shadow_colour, content);
  take_int(s, LSK_SHADOWSIZE, &st.shadow_size, content);
  take_colour(s, LSK_EDGECOLOR, &st.edge_colour, content);
  take_int(s, LSK_EDGESIZE, &st.edge_size, content);
  // Runs after all style keys are taken, so the limits see the final values whatever mix of keys
  // was given.
  clamp_text_style(&st);
  if (type == TEXTOUT) take_int(s, LSK_ALIGN, &r->alignment, content);
  if (type != PRINT) {
    if (stale) free_text_tables(r);
    return 0;
  }
  int v = 0;
  // The margins must be read before the cursor, because the cursor's x is checked against the new
  // margins below.
  if (int_key(s, LSK_LEFTMARGIN, &v)) {
    if (v < 0) return ERR_WRONG_USAGE;
    stale = stale || v != r->leftMargin;
    r->leftMargin = v;
    *content = true;
  }
  if (int_key(s, LSK_RIGHTMARGIN, &v)) {
    if (v < 0) return ERR_WRONG_USAGE;
    stale = stale || v != r->rightMargin;
    r->rightMargin = v;
    *content = true;
  }
  if (int_key(s, LSK_CURSORX, &v)) {
    *cursor_constant |= in_window(v, POS_CENTER) || in_window(v, POS_LEFT) || in_window(v, POS_RIGHT);
    // An x outside the margins falls back to the left one: with margins 10 and 300, a cursor at 5
    // becomes 10. The test for position constants has to look at v before this, since the stored
    // value no longer shows that a constant was given.
    r->cursorX = (v >= r->leftMargin && v <= r->rightMargin) ? v : r->leftMargin;
    *cursor_given = true;
  }
  if (int_key(s, LSK_CURSORY, &v)) {
    *cursor_constant |= in_window(v, POS_CENTER) || in_window(v, POS_TOP) || in_window(v, POS_BOTTOM);
    r->cursorY = v;
    *cursor_given = true;
  }
  if (*cursor_given) stale = *content = true;
  if (s.hasTabs) {
    if (s.tabsOverflow) return ERR_INTERNAL_LIMIT;
    // The array starts zeroed and is copied whole, so the slots after the last tab hold 0 rather
    // than old stops. Tabs given as 200, 50 are stored as 50, 200, 0 and so on.
    int tabs[VX_LAYER_TAB_STOPS] = {};
    std::copy(s.tabs, s.tabs + s.tabCount, tabs);
    std::sort(tabs, tabs + s.tabCount);
    std::memcpy(r->tabs, tabs, sizeof r->tabs);
    r->tabCount = s.tabCount;
    stale = *content = true;
  }
  if (stale) free_text_tables(r);
  return 0;
}

// The keys of shape layers; a polygon's vertices give its requested
// position and size.
vxErrorCode take_shape_keys(const vxLayerStyle& s, int type, int old_type, bool type_changed, vxShapeLayerParams* r,
                            bool* content) {
  vxDrawStyle& st = r->style;
  take_colour(s, LSK_COLOR, &r->colour, content);
  take_style_bits(s, LSK_FORMSTYLE, LSK_FORMSTYLECLEAR, &st.formStyle, content);
  take_int(s, LSK_SHADOWDIR, &st.shadowDirection, content);
  take_colour(s, LSK_SHADOWCOLOR, &st.shadowColour, content);
  take_int(s, LSK_SHADOWSIZE, &st.shadowSize, content);
  take_colour(s, LSK_EDGECOLOR, &st.edgeColour, content);
  take_int(s, LSK_EDGESIZE, &st.edgeSize, content);
  take_int(s, LSK_FILLSTYLE, &st.fillStyle, content);
  take_int(s, LSK_GRADIENTSTYLE, &st.gradientStyle, content);
  take_int(s, LSK_GRADIENTANGLE, &st.gradientAngle, content);
  take_colour(s, LSK_GRADIENTSTARTCOLOR, &st.gradientStartColour, content);
  take_colour(s, LSK_GRADIENTENDCOLOR, &st.gradientEndColour, content);
  take_int(s, LSK_OUTLINETHICKNESS, &st.outlineThickness, content);
  if (s.hasTexture) {
    st.textureBrush = s.texture;
    *content = true;
  }
  clamp_draw_style(&st);
  switch (type) {
    case BOX:
      take_int(s, LSK_SIZEX, &r->untransformedWidth, content);
      take_int(s, LSK_SIZEY, &r->untransformedHeight, content);
      take_int(s, LSK_ROUNDLEVEL, &r->roundLevel, content);
      break;
    case CIRCLE:
      // A circle's radius fills both radii. An ellipse or arc already has radii in the shared
      // shape record, so only a change from another shape must bring one.
      if (s.has[LSK_RADIUS]) {
        take_int(s, LSK_RADIUS, &r->radiusA, content);
        r->radiusB = r->radiusA;
      } else if (type_changed && old_type != ELLIPSE && old_type != ARC) {
        return ERR_NOT_ENOUGH_ARGUMENTS;
      }
      break;
    case ARC:
      // Both angles are required when another shape becomes an arc, since no other shape supplies
      // them. The arc then falls through to the ellipse case for its radii, which a circle can
      // also supply.
      if (type_changed && (!s.has[LSK_STARTANGLE] || !s.has[LSK_ENDANGLE])) return ERR_NOT_ENOUGH_ARGUMENTS;
      take_int(s, LSK_STARTANGLE, &r->startAngle, content);
      take_int(s, LSK_ENDANGLE, &r->endAngle, content);
      take_int(s, LSK_CLOCKWISE, &r->clockwise, content);
      [[fallthrough]];
    case ELLIPSE:
      if (type_changed && old_type != CIRCLE && old_type != ARC && (!s.has[LSK_RADIUSA] || !s.has[LSK_RADIUSB]))
        return ERR_NOT_ENOUGH_ARGUMENTS;
      take_int(s, LSK_RADIUSA, &r->radiusA, content);
      take_int(s, LSK_RADIUSB, &r->radiusB, content);
      break;
    case LINE: take_int(s, LSK_THICKNESS, &r->thickness, content); break;
    case POLYGON: {
      if (!s.hasVertices) {
        if (type_changed) return ERR_NOT_ENOUGH_ARGUMENTS;
        break;
      }
      // An error met while the vertices were being read is reported only here, so for any other
      // shape type the vertices key is ignored, errors included.
      if (s.verticesError) return s.verticesError;
      if (!s.vertices || s.vertexCount < 1) return ERR_WRONG_USAGE;
      // Each vertex is two doubles, x and y, so three vertices take 3 * 2 * 8 = 48 bytes. The new
      // block is allocated before the old one is freed, so the record has valid vertices if memory
      // runs out.
      size_t bytes = size_t(s.vertexCount) * 2 * sizeof(double);
      auto* points = static_cast<double*>(mem_alloc(bytes, 0));
      if (!points) return ERR_OUT_OF_MEMORY;
      std::memcpy(points, s.vertices, bytes);
      mem_free(r->vertices);
      r->vertices = points;
      r->vertexCount = s.vertexCount;
      r->requestedX = s.verticesX;
      r->requestedY = s.verticesY;
      r->untransformedWidth = s.verticesWidth;
      r->untransformedHeight = s.verticesHeight;
      *content = true;
      break;
    }
    default: break;
  }
  return 0;
}

// Frees the clip region of a record when it is the record's private copy.
void drop_clip(vxLayerParams* r) {
  // A region that is not a private copy belongs to someone else and is only unlinked here.
  if (!r || !r->clip) return;
  if (r->clip->privateCopy) {
    free_clip_region_mask(r->clip);
    mem_free(r->clip);
  }
  r->clip = nullptr;
}

// A layer whose transform became the identity draws its content record
// again (the display-scale copy is made again while layer scaling is on);
// any other transform is rendered into a new transformed record.
vxErrorCode render_after_transform(vxVMState* L, vxLayer* layer) {
  // Expects layer->transform to hold the new transform already. The three record pointers may be
  // equal to each other, and the comparisons below depend on that.
  vxLayerParams* c = layer->content;
  vxLayerParams* t = layer->transformed;
  vxLayerParams* d = layer->display;
  // A display record with an effect bitmap needs a full rendering even under the identity
  // transform, because showing the plain content record would lose the effect.
  bool effect = d && d->effectBitmap;
  if (!transform_is_identity(&layer->transform) || effect) return render_layer(L, layer, RENDERF_NOREFRESH);
  if (t == c && d == c) return 0;
  // The layer points at its content before the old records are freed, so it never holds a freed
  // pointer. Transformed and display may be one record, hence the extra d != t test against
  // freeing it twice.
  layer->transformed = layer->display = c;
  if (t != c) free_layer_params(layer->type, t);
  if (d != c && d != t) free_layer_params(layer->type, d);
  vxDisplay* disp = current_display;
  if (disp && disp->scaleLayer && disp->scaleWidth && disp->scaleHeight && disp->bgpic == current_bgpic &&
      (disp->scaleX != 1.0 || disp->scaleY != 1.0))
    return render_layer(L, layer, RENDERF_DISPLAYSCALE | RENDERF_NOREFRESH);
  return 0;
}

}  // namespace

void free_layer_style(vxLayerStyle* s) {
  // The pointers are cleared after freeing, so a second call on the same style does no harm.
  if (!s) return;
  mem_free(s->text);
  mem_free(s->font);
  mem_free(s->vertices);
  s->text = s->font = nullptr;
  s->vertices = nullptr;
}

vxLayerStyleRun begin_layer_style_run() {
  vxLayerStyleRun run{nullptr, 0};
  vxDisplay* d = current_display;
  // With a BGPic as output the rectangles join the list the display already holds for it.
  // Otherwise the shared layer list is used and emptied first, so the run flushes only its own
  // areas.
  if (d && d->outputMode == OUTPUT_BGPIC) {
    run.rects = &d->dirtyRects;
  } else {
    run.rects = &layer_dirty_rects;
    layer_dirty_rects.count = 0;
  }
  return run;
}

void end_layer_style_run(vxLayerStyleRun* run, int no_flush) {
  vxDisplay* d = current_display;
  vxBGPic* b = current_bgpic;
  // Nothing is flushed while a layer of the BGPic is in a transition, while output goes to a
  // BGPic, or when the caller asks to hold the flush back. The deferred objects are freed and the
  // layers marked as changed in all these cases.
  if (!no_flush && d && b && d->outputMode != OUTPUT_BGPIC && !transition_running(b))
    flush_dirty_rects(&layer_dirty_rects);
  free_deferred_objects(run->classes);
  if (b) b->layersChanged = 1;
}

// All keys are first read and checked into local values and a working record, so an error in that
// stage leaves the layer as it was. Then the look is written and one of three ways is taken: move
// or transform, redraw in place, or make again. Callers must go on with *out, because the last way
// replaces the layer.
vxErrorCode apply_layer_style(vxVMState* L, vxLayer* layer, const vxLayerStyle& s, int group_member,
                              vxLayerStyleRun* run, vxLayer** out) {
  *out = layer;
  vxBGPic* b = current_bgpic;
  vxLayerParams* content = layer ? layer->content : nullptr;
  if (!b || !content) return ERR_WRONG_USAGE;
  const int old_type = layer->type;

  // The type, and a working copy of the content as it will be.
  int type = old_type;
  bool content_key = false;
  // Members of a group ignore the type key. For others the key counts as a content change even
  // when it names the present type, so the layer is made again.
  if (!group_member && int_key(s, LSK_TYPE, &type)) content_key = true;
  const bool type_changed = type != old_type;
  if (type_changed && (!layer_content_handler(type) || type == NOOBJECT)) return ERR_WRONG_USAGE;
  // Text types share one record layout and so do shapes, so a change within a family can start
  // from a copy of the old content. Any other change, even from BRUSH to BRUSHPART, starts from a
  // fresh record.
  const bool same_family =
      !type_changed || (is_text(type) && is_text(old_type)) || (is_shape(type) && is_shape(old_type));
  vxLayerParams* rec = same_family ? copy_content(old_type, content) : new_layer_params(type);
  if (!rec) return ERR_OUT_OF_MEMORY;
  RecordOwner owner{type, rec};
  if (!same_family) {
    // Another kind of content keeps the position and size; text takes the
    // current text style (and Print's cursor and margins), shapes the draw
    // style.
    rec->requestedX = content->requestedX;
    rec->requestedY = content->requestedY;
    rec->untransformedWidth = content->untransformedWidth;
    rec->untransformedHeight = content->untransformedHeight;
    if (is_text(type)) {
      auto* tx = static_cast<vxTextLayerParams*>(rec);
      tx->style = *get_text_style();
      tx->alignment = POS_LEFT;
      if (type == PRINT && current_display) {
        const vxDisplay* d = current_display;
        tx->cursorX = d->cursorX;
        tx->cursorY = d->cursorY;
        tx->leftMargin = d->marginLeft;
        tx->rightMargin = d->marginRight;
        std::memcpy(tx->tabs, d->tabs, sizeof tx->tabs);
        tx->tabCount = std::clamp(d->tabCount, 0, VX_STYLE_MAX_TABS);
      }
    }
    if (is_shape(type)) static_cast<vxShapeLayerParams*>(rec)->style = *get_draw_style();
  }

  // The keys of the type.
  vxObjectId source = layer->source;
  bool id_given = false, cursor_given = false, cursor_constant = false;
  if (is_picture(type) || type == TEXTOBJECT) {
    if (s.hasId) {
      source = s.id;
      id_given = content_key = true;
    } else if (type_changed) {
      // The old source names an object of the old type, so a change of type cannot go on without
      // an id.
      return ERR_NOT_ENOUGH_ARGUMENTS;
    }
    if (is_picture(type)) {
      auto* br = static_cast<vxBrushLayerParams*>(rec);
      bool part = false;
      take_int(s, LSK_PARTX, &br->partX, &part);
      take_int(s, LSK_PARTY, &br->partY, &part);
      take_int(s, LSK_PARTWIDTH, &br->untransformedWidth, &part);
      take_int(s, LSK_PARTHEIGHT, &br->untransformedHeight, &part);
      if (part) {
        content_key = true;
        // Giving a part key to a whole brush turns the layer into a brush part. type_changed keeps
        // its earlier value, so this switch asks for no new id.
        if (type == BRUSH) type = owner.type = BRUSHPART;
      }
    }
  } else if (type == ANIM) {
    auto* an = static_cast<vxAnimLayerParams*>(rec);
    if (s.hasId) {
      // Only the frame count is wanted. The decoded planes go to an owning object before the
      // result is checked, so they are released on the error return as well.
      vxAnimFrameRef ref{};
      vxErrorCode rc = get_anim_frame_ref(s.id, 0, 0, 0, &ref);
      vxOwnedPlanes decoded;
      decoded.bitmap = ref.decodedBitmap;
      decoded.mask = ref.decodedMask;
      decoded.alpha = ref.decodedAlpha;
      if (rc) return rc;
      source = s.id;
      id_given = content_key = true;
      an->frame = 0;
      an->frameCount = ref.frameCount;
    } else if (type_changed) {
      return ERR_NOT_ENOUGH_ARGUMENTS;
    }
    int f = 0;
    // Frames are numbered from 1 in the key and from 0 in the record; 0 means the next frame and
    // -1 the last. With 5 frames and the record at 4, key 0 gives (4 + 1) % 5 = 0, key 3 gives 2,
    // -1 gives 4 and 6 is an error. After a new id, key 0 shows the second frame, as the count
    // starts from 0.
    if (int_key(s, LSK_FRAME, &f)) {
      const int count = an->frameCount;
      if (f == 0) an->frame = count > 0 ? (an->frame + 1) % count : 0;
      else if (f == -1 && count > 0) an->frame = count - 1;
      else if (f >= 1 && f <= count) an->frame = f - 1;
      else return ERR_ANIM_FRAME_OUT_OF_RANGE;
      content_key = true;
    }
  } else if (is_text(type)) {
    if (vxErrorCode rc = take_text_keys(s, type, type_changed, static_cast<vxTextLayerParams*>(rec), &content_key,
                                        &cursor_given, &cursor_constant))
      return rc;
  } else if (is_shape(type)) {
    if (vxErrorCode rc =
            take_shape_keys(s, type, old_type, type_changed, static_cast<vxShapeLayerParams*>(rec), &content_key))
      return rc;
  }
  // Noted before the remaining keys are checked, so the run still frees deferred objects of this
  // class if a later key is refused.
  if (id_given) run->classes |= deferred_class_of(type);

  // The transform.
  vxTransform tr = layer->transform;
  bool transform_changed = false;
  // When a matrix is given, the scale, size and rotation keys are not read at all.
  if (s.hasTransform) {
    const double* m = s.transform;
    // GetLayerStyle reports the identity for a layer without a matrix of
    // its own; written back it leaves the layer's scales and rotation.
    bool identity = m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1;
    if (!(identity && !tr.userMatrix)) {
      if (!user_matrix_usable(m)) return ERR_WRONG_USAGE;
      std::memcpy(tr.user, m, sizeof tr.user);
      tr.userMatrix = 1;
      tr.rotation = 0;
      tr.scaleX = tr.scaleY = 1.0;
      tr.targetWidth = tr.targetHeight = 0;
      transform_changed = true;
    }
  } else {
    const int scale_keys[2] = {LSK_SCALEX, LSK_SCALEY};
    for (int axis = 0; axis < 2; ++axis) {
      double& scale = axis ? tr.scaleY : tr.scaleX;
      const double v = s.value[scale_keys[axis]];
      // A scale equal to the present one is skipped, which spares a needless rendering. Zero, NaN
      // and infinity are refused, while negative scales pass. A real change drops both target
      // sizes, which would otherwise compete with the scale.
      if (!s.has[scale_keys[axis]] || v == scale) continue;
      if (!(v != 0) || !std::isfinite(v)) return ERR_SIZE_NOT_POSITIVE;
      scale = v;
      tr.targetWidth = tr.targetHeight = 0;
      transform_changed = true;
    }
    // Sizes are read after scales, so on the same axis a size wins. A percentage is stored
    // directly as the scale and clears the target; a size of 200 sets the target to 200 and the
    // scale to 1.0.
    const int size_keys[2] = {LSK_WIDTH, LSK_HEIGHT};
    for (int axis = 0; axis < 2; ++axis) {
      if (!s.has[size_keys[axis]]) continue;
      const double v = s.value[size_keys[axis]];
      double& scale = axis ? tr.scaleY : tr.scaleX;
      int& target = axis ? tr.targetHeight : tr.targetWidth;
      if (axis ? s.heightPercent : s.widthPercent) {
        if (!(v > 0) || !std::isfinite(v)) return ERR_SIZE_NOT_POSITIVE;
        scale = v;
        target = 0;
      } else {
        const int n = vmaux_double_to_int(v);
        if (n < 0) return ERR_SIZE_NOT_POSITIVE;
        // 0 is no target size (as GetLayerStyle reports it): the scale stays.
        if (n > 0) {
          target = n;
          scale = 1.0;
        }
      }
      transform_changed = true;
    }
    int rotation = 0;
    if (int_key(s, LSK_ROTATE, &rotation) && rotation != tr.rotation) {
      // Full turns are removed and the sign is kept: 450 becomes 90 and -90 stays -90.
      tr.rotation = rotation % 360;
      transform_changed = true;
    }
    // A matrix and the separate scale and rotation values exclude each other, so any change made
    // by these keys switches the matrix off.
    if (transform_changed) tr.userMatrix = 0;
  }

  // Anchor and position.
  double ax = layer->anchorX, ay = layer->anchorY;
  bool anchor_key = false, anchor_changed = false;
  const int anchor_keys[2] = {LSK_ANCHORX, LSK_ANCHORY};
  for (int axis = 0; axis < 2; ++axis) {
    if (!s.has[anchor_keys[axis]]) continue;
    const double v = s.value[anchor_keys[axis]];
    // Written as a negation so that NaN is refused along with values outside 0 to 1.
    if (!(v >= 0 && v <= 1)) return ERR_WRONG_USAGE;
    double& anchor = axis ? ay : ax;
    anchor_changed |= v != anchor;
    anchor = v;
    anchor_key = true;
  }
  int x = USELAYERPOSITION, y = USELAYERPOSITION;
  const bool has_x = int_key(s, LSK_X, &x), has_y = int_key(s, LSK_Y, &y);
  // A Print layer is placed either by its cursor or by position and anchor; both together would
  // give two answers for one place.
  if (type == PRINT && cursor_given && (has_x || has_y || anchor_key)) return ERR_WRONG_USAGE;
  const bool pos_key = anchor_key || has_x || has_y;

  // The look.
  bool visual = false;
  int smooth = 0;
  if (int_key(s, LSK_SMOOTHSCALE, &smooth)) tr.smooth = smooth;
  int transparency = layer->transparency, tint = layer->tintLevel, tint_colour = layer->tintColour;
  int hidden = layer->hidden;
  // The clamped value is compared, so 300 on a layer already at 255 counts as no change.
  if (s.has[LSK_TRANSPARENCY] && clamp_level(s.value[LSK_TRANSPARENCY]) != transparency) {
    transparency = clamp_level(s.value[LSK_TRANSPARENCY]);
    visual = true;
  }
  if (s.has[LSK_TINT] && clamp_level(s.value[LSK_TINT]) != tint) {
    tint = clamp_level(s.value[LSK_TINT]);
    visual = true;
  }
  int colour = 0;
  if (bits_key(s, LSK_TINTCOLOR, &colour) && colour != tint_colour) {
    tint_colour = colour;
    visual = true;
  }
  int hide = 0;
  if (int_key(s, LSK_HIDDEN, &hide)) {
    hidden = hide ? 1 : 0;
    visual = true;
  }

  // The clip region.
  bool clip_key = false, clear_clip = false;
  vxClipRegion* new_clip = nullptr;
  // A null handle with id -1 asks for the region to be removed. Any other region is looked up now,
  // before the layer is touched, so an unknown one fails without side effects.
  if (s.hasClip) {
    clip_key = true;
    if (!s.clip.handle && s.clip.id == -1) clear_clip = true;
    else if (vxErrorCode rc = find_clip_region(s.clip, &new_clip, 0)) return rc;
  }
  int no_clip_transform = layer->noClipTransform;
  if (int_key(s, LSK_NOCLIPTRANSFORM, &no_clip_transform)) clip_key = true;

  // Everything is read: the layer takes its new look, anchors and clip.
  layer->hidden = hidden;
  layer->transparency = transparency;
  layer->tintLevel = tint;
  layer->tintColour = tint_colour;
  layer->anchorX = tr.anchorX = ax;
  layer->anchorY = tr.anchorY = ay;
  layer->noClipTransform = no_clip_transform ? 1 : 0;
  if (clear_clip) {
    // The region leaves all three records, so that no record keeps a
    // pointer to a region freed later; private copies go with it.
    vxLayerParams* records[3] = {layer->display, layer->transformed, layer->content};
    for (int i = 0; i < 3; ++i) {
      // The three pointers may name the same record, so each distinct record is visited once.
      bool seen = false;
      for (int j = 0; j < i; ++j) seen |= records[j] == records[i];
      if (!seen) drop_clip(records[i]);
    }
  } else if (new_clip) {
    // Only the content record takes the region. Separate transformed or display records get it
    // through the new rendering that the test on clip_key and separate forces below.
    layer->content->clip = new_clip;
  }

  const bool moves = pos_key || transform_changed || clip_key;
  if (moves && !content_key) {
    const bool separate = layer->transformed != layer->content || layer->display != layer->content;
    if (clip_key && separate && layer->content->clip) transform_changed = true;
    // A turned layer turns about its anchor: a new anchor renders it again.
    if (anchor_changed && !transform_is_identity(&layer->transform)) transform_changed = true;
    // The old area has to be noted before move_layer changes the display record.
    push_rect(run, layer);
    if (pos_key) {
      const vxLayerParams* c = layer->content;
      // Position constants are turned into pixels here, using the untransformed size and the new
      // anchor. An axis without a key, or with USELAYERPOSITION, keeps its requested position.
      int px = (has_x && x != USELAYERPOSITION) ? resolve_x_position(x, c->untransformedWidth, 0, ax) : c->requestedX;
      int py = (has_y && y != USELAYERPOSITION) ? resolve_y_position(y, c->untransformedHeight, 0, ay) : c->requestedY;
      move_layer(layer, nullptr, px, py, 1, nullptr);
      if (!transform_changed) push_rect(run, layer);
    }
    if (transform_changed) {
      // The transform is completed from the content's size and stored in the layer first, because
      // render_after_transform reads it from there.
      update_transform(&tr, layer->content->untransformedWidth, layer->content->untransformedHeight);
      layer->transform = tr;
      if (vxErrorCode rc = render_after_transform(L, layer)) return rc;
      push_rect(run, layer);
    } else {
      layer->transform.smooth = tr.smooth;
    }
    return 0;
  }
  // Reached without a content or position key. A style that changes nothing counted as visual,
  // such as smooth scaling alone, does not stop here and has the layer made again below.
  if (!content_key && visual) {
    // One rectangle is enough, since a change of look leaves the layer's area as it was.
    layer->transform.smooth = tr.smooth;
    push_rect(run, layer);
    return 0;
  }

  // Made again in its place.
  if (type == PRINT && cursor_given) {
    // A given cursor always counts as a content change, so a Print layer with a cursor constant
    // reaches this check and is refused before its old content is replaced.
    if (cursor_constant) return ERR_COORDINATE_CONSTANT_NOT_ALLOWED;
    // The marker by which the text is placed at its cursor.
    rec->requestedX = POS_CENTER;
  } else {
    // Unlike in the move above, constants are stored unresolved, since the size of the new content
    // is settled only when it is rendered.
    if (has_x && x != USELAYERPOSITION) rec->requestedX = x;
    if (has_y && y != USELAYERPOSITION) rec->requestedY = y;
  }
  // The place in the layer list, counted from 1, is what identifies the layer across the rebuild.
  // The old pointer is not used once the renderer has run.
  const int position = layer_position(layer);
  if (position < 1) return ERR_LAYER_OUT_OF_RANGE;
  // What the new layer keeps of this one.
  char* name = nullptr;
  if (layer->name) {
    name = mem_strdup(layer->name);
    if (!name) return ERR_OUT_OF_MEMORY;
  }
  char group[VX_LAYER_GROUP_SIZE];
  std::memcpy(group, layer->group, sizeof group);
  const vxObjectId undo = layer->undo;

  // Uses the size in the new record, which may differ from that of the old content when a part
  // size, box size or polygon was given.
  if (transform_changed) update_transform(&tr, rec->untransformedWidth, rec->untransformedHeight);
  // A shallow copy that describes the new layer to the renderer. Its three record pointers all
  // name the working record, and the source is set on this copy, so the real layer keeps its own
  // source if rendering fails.
  vxLayer model = *layer;
  model.type = type;
  model.content = model.transformed = model.display = rec;
  model.transform = tr;
  set_layer_source(&model, source);
  push_rect(run, layer);
  vxErrorCode rc = render_layer_content(L, &model, reinterpret_cast<void*>(intptr_t(position)), rec, nullptr, &tr,
                                        CONTENTF_REBUILD | (hidden ? CONTENTF_HIDDEN : 0));
  // The duplicated name belongs to this function until it is handed to the new layer, so both
  // early returns from here on must free it.
  if (rc) {
    mem_free(name);
    return rc;
  }
  vxLayer* now = get_layer_by_index(b, position);
  if (!now) {
    mem_free(name);
    return ERR_LAYER_OUT_OF_RANGE;
  }
  now->hidden = hidden;
  now->transparency = transparency;
  now->tintLevel = tint;
  now->tintColour = tint_colour;
  // Ownership of the duplicate passes to the new layer here. A layer without a name passes null,
  // which also removes a name the renderer may have set.
  mem_free(now->name);
  now->name = name;
  std::memcpy(now->group, group, sizeof group);
  // Undo and the move queues find the layer by what the script drew, not
  // by the copy its source may have become.
  if (!id_given) now->undo = undo;
  push_rect(run, now);
  *out = now;
  return 0;
}

// Runs a position change through the same path as a style with three keys. USELAYERPOSITION keeps
// an axis, and the frame matters only to ANIM layers, where it makes the layer again and where 0
// steps to the next frame.
vxErrorCode set_layer_position(vxVMState* L, vxLayer* layer, int x, int y, int frame, int no_flush,
                               vxLayer** out_layer) {
  if (out_layer) *out_layer = layer;
  if (vxErrorCode rc = layer_command_guard()) return rc;
  if (!layer || layer_position(layer) < 1) return ERR_LAYER_OUT_OF_RANGE;
  // The zeroed style owns no text, font or vertices, so it needs no free_layer_style.
  vxLayerStyle s{};
  s.has[LSK_X] = s.has[LSK_Y] = s.has[LSK_FRAME] = 1;
  s.value[LSK_X] = x;
  s.value[LSK_Y] = y;
  s.value[LSK_FRAME] = frame;
  vxLayerStyleRun run = begin_layer_style_run();
  vxLayer* now = layer;
  vxErrorCode rc = apply_layer_style(L, layer, s, 0, &run, &now);
  // The run is closed on failure too, so areas already noted are flushed and deferred objects
  // freed.
  end_layer_style_run(&run, no_flush);
  // For an ANIM layer this is the layer made in place of the old one, so the caller must not go on
  // using the pointer it passed in.
  if (out_layer) *out_layer = now;
  return rc;
}
