// The layer commands: how a command names its layers, the guard every one of
// them passes first, and reordering, inserting, showing, hiding, removing,
// freeing, naming, undoing and listing the layers of the current BGPic.
#include "display/layer_commands.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "display/async_draw.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/layer_lookup.h"
#include "display/output.h"
#include "display/position.h"
#include "display/transform.h"
#include "gfx/bitmap.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/layer_refs.h"
#include "objects/picture_drawer.h"
#include "objects/text_object.h"
#include "objects/text_style.h"
#include "osdep/os.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// RemoveLayer gathers the layers of its argument first; this many at most.
constexpr int kMaxRemovedLayers = 256;

// A null on either side is no match, not even null against null, so an unnamed layer is never
// found by name. Case is ignored.
bool names_equal(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// A rectangle that reaches into the current BGPic (as the display draws it).
bool rect_inside_bgpic(int64_t x, int64_t y, int64_t w, int64_t h) {
  // The edges are half-open: a rectangle at x -10 with width 10 ends at 0 and is outside, with
  // width 11 it shows one column and is inside. The 64-bit parameters keep x + w from overflowing
  // when record fields near the int limits come in.
  const vxBGPic* b = current_bgpic;
  return b && x + w > 0 && x < b->curWidth && y + h > 0 && y < b->curHeight;
}

// A layer without a display record counts as outside, which in swap_layers means no refresh.
bool layer_inside_bgpic(const vxLayer* l) {
  const vxLayerParams* r = l->display;
  return r && rect_inside_bgpic(r->x, r->y, r->width, r->height);
}

// Saturates instead of wrapping, so a sum computed in 64 bits keeps its sign when it goes back
// into an int coordinate.
int clamp32(int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Where commands that change several layers collect their rectangles: the
// layers' own vector, emptied first; none in output mode 1, whose refreshes
// queue themselves on the display.
vxDirtyRects* command_rects() {
  // There is one shared vector, and emptying it drops whatever an earlier command left there. A
  // command therefore has to flush its rectangles before another one calls this.
  vxDisplay* d = current_display;
  if (d && d->outputMode == OUTPUT_BGPIC) return nullptr;
  layer_dirty_rects.count = 0;
  return &layer_dirty_rects;
}

// Null is what command_rects returns in output mode 1, where there is nothing to flush here.
void flush_command_rects(vxDirtyRects* rects) {
  if (rects) flush_dirty_rects(rects);
}

// The layers one argument selects, bottom to top; a type that is no layer
// argument raises, other failures come back.
vxErrorCode collect_layers(vxVMState* L, int index, vxBGPic* b, std::vector<vxLayer*>* out, int limit, int* is_group) {
  // Starts at 0 and runs until next_layer_of_arg sets -1, so the body runs once for a number or a
  // layer name and once per member for a group.
  int iteration = 0;
  do {
    vxLayer* layer = nullptr;
    vxErrorCode rc = next_layer_of_arg(L, index, b, &layer, &iteration, is_group);
    if (rc == ERR_STRING_OR_NUMBER_EXPECTED) vm_raise_error(L, rc);
    if (rc) return rc;
    // Tested before the push: with a limit of 256 the 256th layer still goes in and the 257th
    // fails. Layers gathered before a failure stay in the vector.
    if (int(out->size()) == limit) return ERR_INTERNAL_LIMIT;
    out->push_back(layer);
  } while (iteration != -1);
  return 0;
}

// The names DumpLayers gives the object types.
const char* const kTypeNames[] = {
    "",           "BGPIC",      "SAMPLE",       "BRUSH",        "ANIM",      "SNDMODULE",    "KEYDOWN",
    "NOOBJECT",   "TEXTOBJECT", "TEXTOUT",      "UNDO",         "PRINT",     "BRUSHPART",    "BGPICPART",
    "BOX",        "CIRCLE",     "ELLIPSE",      "LINE",         "PLOT",      "MAINWINDOW",   "ANIMDISK",
    "DISPLAY",    "LAYER",      "HIDEBRUSH",    "INSERTBRUSH",  "HIDELAYER", "REMOVELAYER",  "POLYGON",
    "MASK",       "NEXTFRAME",  "ALPHACHANNEL", "ARC",          "SPRITE",    "MUSIC",        "NEXTFRAME2",
    "CLIPREGION", "POINTER",    "ASYNCDRAW",    "DOUBLEBUFFER", "MEMORY",    "EVENTHANDLER", "INTERVAL",
    "TIMEOUT",    "FONT",       "FILE",         "DIRECTORY",
};

// The type is a plain index into the table, so the table's order has to follow the object type
// values. It covers 0 to 45; anything else, such as the collision types from 46 on, gives an empty
// text.
const char* type_name(int type) {
  if (type < 0 || type >= int(sizeof kTypeNames / sizeof kTypeNames[0])) return "";
  return kTypeNames[type];
}

}  // namespace

// The output mode is tested before the layers switch, so drawing into a brush, anim, mask or alpha
// channel reports that state even when layers are off as well.
vxErrorCode layer_command_guard() {
  vxDisplay* d = current_display;
  if (!d) return ERR_LAYERS_REQUIRED;
  switch (d->outputMode) {
    case OUTPUT_OFFSCREEN:
      // Brushes and anims share the offscreen mode; the selection type of the current picture
      // tells which of the two errors applies.
      return current_bgpic && current_bgpic->selType == ANIM ? ERR_SELECTANIM_ACTIVE : ERR_SELECTBRUSH_ACTIVE;
    case OUTPUT_MASK: return ERR_SELECTMASK_ACTIVE;
    case OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL_ACTIVE;
    default: break;
  }
  if (!d->layersOn) return ERR_LAYERS_REQUIRED;
  return 0;
}

// Unlike next_layer_of_arg, this raises its errors itself and knows no groups. Numbers come back
// unchecked, so 0, negative values and positions beyond the top are for the caller to handle.
int get_layer_arg(vxVMState* L, int index) {
  int type = vm_type(L, index);
  if (type == VM_TNUMBER) return vmaux_double_to_int(vm_to_number(L, index));
  // The test is on the value's actual type, so the string "3" is looked up as a layer name and not
  // taken as position 3.
  if (type == VM_TSTRING) {
    // A copy: the error text must outlive the string on the stack.
    std::string name = vm_to_string(L, index);
    int position = find_layer_index_by_name(name.c_str());
    if (position == 0) {
      set_error_string(name.c_str());
      vm_raise_error(L, ERR_LAYER_NOT_FOUND);
    }
    return position;
  }
  set_error_number(index);
  vm_raise_error(L, ERR_STRING_OR_NUMBER_EXPECTED);
  return 0;
}

// Keeps no state besides *iteration: each call walks the list again from the bottom and counts
// group members up to that number. Adding or removing members between calls would shift the count,
// so callers that change the list gather the layers first.
vxErrorCode next_layer_of_arg(vxVMState* L, int index, vxBGPic* b, vxLayer** out, int* iteration, int* is_group) {
  *out = nullptr;
  if (is_group) *is_group = 0;
  int type = vm_type(L, index);
  if (type == VM_TNUMBER) {
    *iteration = -1;
    *out = get_layer_by_index(b, vmaux_double_to_int(vm_to_number(L, index)));
    return *out ? 0 : ERR_LAYER_OUT_OF_RANGE;
  }
  if (type != VM_TSTRING) {
    set_error_number(index);
    return ERR_STRING_OR_NUMBER_EXPECTED;
  }
  const char* name = vm_to_string(L, index);
  if (!b) {
    set_error_string(name);
    return ERR_LAYER_NOT_FOUND;
  }
  // Layer names are searched before groups, so a layer's name wins over a group of the same name.
  for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l))
    if (names_equal(l->name, name)) {
      *iteration = -1;
      *out = l;
      return 0;
    }
  // A group: the member of this match number, and where the next one is.
  int match = 0;
  vxLayer* found = nullptr;
  for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l)) {
    if (!l->group[0] || !names_equal(l->group, name)) continue;
    // Looks one member ahead to learn whether another call is needed. With members A, B, C and
    // *iteration 0, A is found and reaching B sets *iteration to 1; the next call skips A, finds B
    // and sets 2 on reaching C.
    if (found) {
      *iteration = match;
      *out = found;
      if (is_group) *is_group = 1;
      return 0;
    }
    // Comes after the look-ahead test above, otherwise the member just found would be taken for
    // its own successor.
    if (match == *iteration) found = l;
    ++match;
  }
  // The list ended without a further member, so this was the last one; in the example, C with
  // *iteration 2.
  if (found) {
    *iteration = -1;
    *out = found;
    if (is_group) *is_group = 1;
    return 0;
  }
  *iteration = -1;
  set_error_string(name);
  return ERR_LAYER_NOT_FOUND;
}

vxErrorCode swap_layers(int a, int b) {
  if (vxErrorCode rc = layer_command_guard()) return rc;
  vxBGPic* pic = current_bgpic;
  if (!pic) return ERR_WRONG_USAGE;
  if (a == b) return ERR_WRONG_USAGE;
  // Ordering the positions first makes la the lower layer, which the relinking below depends on.
  if (a > b) std::swap(a, b);
  vxLayer* la = get_layer_by_index(pic, a);
  vxLayer* lb = get_layer_by_index(pic, b);
  if (!la || !lb) return ERR_LAYER_OUT_OF_RANGE;
  // la lies below lb; each goes where the other was.
  vxList* list = &pic->layers;
  vxListNode* head = list_head_sentinel(list);
  // The sentinel is no layer, so a layer at the very bottom has no predecessor; null then stands
  // for the head of the list.
  vxListNode* before_a = la->pred == head ? nullptr : la->pred;
  list_remove(la);
  // Read after la is unlinked, so that it can never be la itself. When the two are neighbours it
  // equals before_a.
  vxListNode* before_b = lb->pred == head ? nullptr : lb->pred;
  list_remove(lb);
  list_insert(list, lb, before_a);
  // For neighbours P, a, b both predecessors are P, so a has to follow b: P, b, a. For P, a, M, b
  // the predecessors are P and M, giving P, b, M, a.
  list_insert(list, la, before_b == before_a ? lb : before_b);
  pic->layersChanged = 1;
  if (layer_inside_bgpic(la) && layer_inside_bgpic(lb)) {
    const vxLayerParams* ra = la->display;
    const vxLayerParams* rb = lb->display;
    // The union of both display rectangles: layers at x 10 width 20 and x 50 width 30 give x 10
    // and width 80 - 10 = 70. The sums are in 64 bits and are clamped when handed on.
    int64_t x = std::min<int64_t>(ra->x, rb->x), y = std::min<int64_t>(ra->y, rb->y);
    int64_t w = std::max<int64_t>(int64_t(ra->x) + ra->width, int64_t(rb->x) + rb->width) - x;
    int64_t h = std::max<int64_t>(int64_t(ra->y) + ra->height, int64_t(rb->y) + rb->height) - y;
    refresh_rect(clamp32(x), clamp32(y), clamp32(w), clamp32(h));
  }
  return 0;
}

vxErrorCode insert_object_layer(vxVMState* L, int position, int type, vxObjectId id, int x, int y, int no_refresh,
                                int hidden, vxLayer** out) {
  if (out) *out = nullptr;
  if (vxErrorCode rc = layer_command_guard()) return rc;
  vxBGPic* b = current_bgpic;
  if (!b) return ERR_WRONG_USAGE;
  if (position < 0) return ERR_INVALID_INSERT_POSITION;
  const int top = count_layers(b);
  // Turned into a real position here because the new layer is looked up by it at the end: with
  // three layers, 0 or 9 becomes 4.
  if (position == 0 || position > top + 1) position = top + 1;
  const int flags =
      LAYERF_DISPLAYSCALE | LAYERF_NOREFRESH | (hidden ? LAYERF_HIDDEN : 0) | (no_refresh ? LAYERF_CALLERSHOWS : 0);
  vxErrorCode rc = 0;
  if (type == BRUSH) {
    vxBrush* brush = nullptr;
    if ((rc = find_brush(id, &brush, 0))) return rc;
    if (!brush->bitmap) return ERR_WRONG_USAGE;  // still kept raw by the preloads
    x = resolve_x_position(x, brush->width, 0, 0);
    y = resolve_y_position(y, brush->height, 0, 0);
    rc = insert_brush_layer(L, BRUSH, id, 0, 0, x, y, brush->width, brush->height, nullptr, nullptr, nullptr, nullptr,
                            nullptr, position, flags);
  } else if (type == ANIM) {
    // The first frame, through the picture drawer, at the insert position.
    vxTransform t;
    // x and y go to the picture drawer as given, while the other two branches resolve position
    // constants themselves. The insert position and the hidden state travel in the options.
    init_transform(&t);
    vxLayerOptions options;
    std::memset(&options, 0, sizeof options);
    options.insertPosition = position;
    options.hidden = hidden ? 1 : 0;
    rc = draw_image_object(L, nullptr, nullptr, ANIM, id, 0, 0, 0, x, y, 0, 0, 0, 0, &t, &options, nullptr, nullptr,
                           flags & ~LAYERF_DISPLAYSCALE);
  } else if (type == TEXTOBJECT) {
    vxTextObject* o = nullptr;
    if ((rc = find_text_object(id, &o, 0))) return rc;
    // Works on a copy of the text object's transform, whose anchor also takes part in resolving
    // the position.
    vxTransform t = o->transform;
    x = resolve_x_position(x, o->width, 0, t.anchorX);
    y = resolve_y_position(y, o->height, 0, t.anchorY);
    // The resolved position is kept as the requested one; adding the object's offsets gives the
    // top-left corner of the text as drawn. Both are passed on, as are the untransformed and the
    // drawn size.
    int left = clamp32(int64_t(x) + o->xOffset), top_y = clamp32(int64_t(y) + o->yOffset);
    rc = add_text_object_layer(L, {o->id, o->handle}, x, y, o->params->untransformedWidth,
                               o->params->untransformedHeight, left, top_y, o->width, o->height, &t, nullptr, position,
                               flags);
  } else {
    return ERR_WRONG_USAGE;
  }
  if (rc) return rc;
  // The insertion calls report just an error code, so the layer is fetched by the position it was
  // put at.
  vxLayer* layer = get_layer_by_index(b, position);
  if (!layer) return ERR_LAYER_OUT_OF_RANGE;
  // Below the top the insertion showed it already.
  if (!no_refresh && !layer->hidden && layer == layer_of(list_last(&b->layers))) refresh_layer_change(layer, nullptr);
  if (out) *out = layer;
  return 0;
}

vxErrorCode show_hide_layers(vxVMState* L, int index, int x, int y, int hide) {
  if (vxErrorCode rc = layer_command_guard()) return rc;
  vxBGPic* b = current_bgpic;
  if (!b) return ERR_WRONG_USAGE;
  std::vector<vxLayer*> layers;
  int is_group = 0;
  if (vxErrorCode rc = collect_layers(L, index, b, &layers, INT32_MAX, &is_group)) return rc;

  // Where each one goes: a single layer to x, y; a group as one box whose
  // origin moves to x, y.
  int64_t dx = 0, dy = 0;
  bool move_x = !hide && x != USELAYERPOSITION, move_y = !hide && y != USELAYERPOSITION;
  // The box is measured over the whole group before any member moves. It uses the content records'
  // anchored corners and untransformed sizes, so the layers' own transforms do not change it.
  if (!hide && is_group) {
    int64_t x1 = INT64_MAX, y1 = INT64_MAX, x2 = INT64_MIN, y2 = INT64_MIN;
    for (vxLayer* l : layers) {
      const vxLayerParams* c = l->content;
      x1 = std::min<int64_t>(x1, c->anchoredX);
      y1 = std::min<int64_t>(y1, c->anchoredY);
      x2 = std::max<int64_t>(x2, int64_t(c->anchoredX) + c->untransformedWidth);
      y2 = std::max<int64_t>(y2, int64_t(c->anchoredY) + c->untransformedHeight);
    }
    // Position constants are placed against the size of the box. Members at x 10 width 20 and x 50
    // width 30 form a box from 10 to 80; showing the group at x 100 gives dx 90, and the spacing
    // between members stays.
    if (move_x) dx = int64_t(resolve_x_position(x, clamp32(x2 - x1), 0, 0)) - x1;
    if (move_y) dy = int64_t(resolve_y_position(y, clamp32(y2 - y1), 0, 0)) - y1;
  }
  b->layersChanged = 1;
  vxDirtyRects* rects = command_rects();
  for (vxLayer* l : layers) {
    // Set before move_layer, which is called even when no coordinate changes, so that the call
    // works with the new visibility.
    l->hidden = hide ? 1 : 0;
    const vxLayerParams* c = l->content;
    int nx = USELAYERPOSITION, ny = USELAYERPOSITION;
    if (is_group) {
      // The shift was measured on anchored corners but is added to the requested position. The two
      // differ by size times anchor, which a move leaves alone, so the corner moves by the same
      // dx.
      if (move_x) nx = clamp32(int64_t(c->requestedX) + dx);
      if (move_y) ny = clamp32(int64_t(c->requestedY) + dy);
    } else {
      if (move_x) nx = resolve_x_position(x, c->untransformedWidth, 0, l->anchorX);
      if (move_y) ny = resolve_y_position(y, c->untransformedHeight, 0, l->anchorY);
    }
    move_layer(l, nullptr, nx, ny, 0, rects);
  }
  flush_command_rects(rects);
  return 0;
}

vxErrorCode remove_layers_of_arg(vxVMState* L, int index) {
  if (vxErrorCode rc = layer_command_guard()) return rc;
  vxBGPic* b = current_bgpic;
  if (!b) return ERR_WRONG_USAGE;
  std::vector<vxLayer*> layers;
  int is_group = 0;
  // Gathered completely before the first removal: taking out group member 0 would turn member 1
  // into member 0, and the next call, asking for 1, would skip it. Errors other than the limit
  // leave the vector empty and are not passed on.
  vxErrorCode rc = collect_layers(L, index, b, &layers, kMaxRemovedLayers, &is_group);
  if (rc == ERR_INTERNAL_LIMIT) return rc;
  // An argument that selects nothing removes nothing.
  for (vxLayer* l : layers)
    if (is_async_draw_object(l)) return ERR_LAYER_USED_BY_ASYNC_DRAW;
  vxDirtyRects* rects = command_rects();
  for (vxLayer* l : layers) remove_layer(L, l, 0, nullptr, nullptr, nullptr, nullptr, rects);
  flush_command_rects(rects);
  b->layersChanged = 1;
  return 0;
}

vxErrorCode free_layers(vxVMState* L, int keep) {
  if (vxErrorCode rc = layer_command_guard()) return rc;
  vxDisplay* d = current_display;
  vxBGPic* b = current_bgpic;
  if (!b) return ERR_WRONG_USAGE;
  // The whole list is checked before anything is touched, so a refusal leaves the picture as it
  // was.
  for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l))
    if (is_async_draw_object(l)) return ERR_LAYER_USED_BY_ASYNC_DRAW;
  const bool shown = d->bgpic == b;
  if (d->outputMode == OUTPUT_BGPIC && keep && !shown) return ERR_WRONG_USAGE;
  b->layersChanged = 1;
  const int w = b->curWidth, h = b->curHeight;
  // Redrawing needs the picture to be on the display, both buffers to exist and an area that is
  // not empty. Without these the layers are still freed, with no drawing.
  const bool buffers = shown && d->backBuffer && d->pictureBuffer && w > 0 && h > 0;
  if (keep) {
    // The picture as it looks, without sprites, becomes the display's
    // picture; the layers go.
    if (buffers) {
      // Has to run before the layers are freed, since it draws them into the back buffer. The copy
      // then becomes the picture buffer's content; no screen refresh follows because the look is
      // meant to stay.
      REDRAW(d, b, d->backBuffer, 0, 0, w, h, 0, REDRAW_NOSPRITES);
      BLTBITMAP(d->backBuffer, 0, 0, d->pictureBuffer, 0, 0, w, h);
    }
    free_all_layers(L, b, 1, 1);
    return 0;
  }
  // Here the layers go first, the reverse of the keep case, so the redraw below finds the bare
  // background.
  free_all_layers(L, b, 1, 1);
  if (d->outputMode == OUTPUT_BGPIC) {
    // Output mode 1 does not draw at once: the full picture area is queued on the display instead.
    if (shown) push_dirty_rect(&d->dirtyRects, 0, 0, w, h);
    return 0;
  }
  if (buffers) {
    REDRAW(d, b, d->backBuffer, 0, 0, w, h, 0, REDRAW_FROMBGPIC | REDRAW_NOSPRITES);
    BLTBITMAP(d->backBuffer, 0, 0, d->pictureBuffer, 0, 0, w, h);
    refresh_area(0, 0, w, h);
  }
  return 0;
}

vxErrorCode set_layer_name(int position, const char* name) {
  if (vxErrorCode rc = layer_command_guard()) return rc;
  vxBGPic* b = current_bgpic;
  if (!b) return ERR_WRONG_USAGE;
  // 0 and negative positions mean the top layer; an empty list gives none and ends in the range
  // error.
  vxLayer* layer = position > 0 ? get_layer_by_index(b, position) : layer_of(list_last(&b->layers));
  if (!layer) return ERR_LAYER_OUT_OF_RANGE;
  if (!name || !*name) {
    mem_free(layer->name);
    layer->name = nullptr;
    return 0;
  }
  // The old name stays when the new one is refused.
  return assign_layer_name(layer, name);
}

vxErrorCode undo_layer(vxVMState* L, int type, vxObjectId id, int level, int no_refresh, int* out_x, int* out_y,
                       int* out_width, int* out_height) {
  // Cleared before the first check, so the caller reads an empty rectangle after an error as well
  // as when nothing matches.
  if (out_x) *out_x = 0;
  if (out_y) *out_y = 0;
  if (out_width) *out_width = 0;
  if (out_height) *out_height = 0;
  vxBGPic* b = current_bgpic;
  if (b) b->layersChanged = 1;
  if (vxErrorCode rc = layer_command_guard()) return rc;
  if (!b) return ERR_WRONG_USAGE;
  int seen = 0;
  // Walks from the top down, so the most recent matching layer comes first.
  for (vxLayer* l = layer_of(list_last(&b->layers)); l; l = layer_of(list_prev(l))) {
    // Compares the identifier the command named, not the source, because copy-on-write may have
    // pointed the source at another object since.
    if (l->type != type || l->undo.id != id.id || l->undo.handle != id.handle) continue;
    // With level 2 the first match counts 1 and is passed over, and the second is removed. Level 1
    // and anything below it take the topmost match.
    if (++seen < level) continue;
    if (is_async_draw_object(l)) return ERR_LAYER_USED_BY_ASYNC_DRAW;
    remove_layer(L, l, no_refresh, out_x, out_y, out_width, out_height, nullptr);
    return 0;
  }
  return 0;
}

vxErrorCode dump_layers(int mode) {
  if (vxErrorCode rc = layer_command_guard()) return rc;
  vxBGPic* b = current_bgpic;
  if (!b) return ERR_WRONG_USAGE;
  os_printf("LAYER SYSTEM INFO - BGPIC: %d (%p)\nsizeof(vxLayer): %d\nLayers: %d\n", b->id, b->handle,
            int(sizeof(vxLayer)), count_layers(b));
  // Also advances past layers skipped for lack of the chosen record, so the printed number stays
  // the layer's position.
  int n = 1;
  for (vxLayer* l = first_layer(&b->layers); l; l = next_layer(l), ++n) {
    const vxLayerParams* r = mode == 1 ? l->transformed : mode == 2 ? l->display : l->content;
    if (!r) continue;
    // The values come in pairs: the requested position or untransformed size first, then in
    // brackets the value as drawn from the same record.
    os_printf("(%d) %s #%d (%p / \"%s\") - X: %d (%d) - Y: %d (%d) - Width: %d (%d) - Height: %d (%d) - Visible: %d\n",
              n, type_name(l->type), l->source.id, l->source.handle, l->name ? l->name : "", r->requestedX, r->x,
              r->requestedY, r->y, r->untransformedWidth, r->width, r->untransformedHeight, r->height,
              l->hidden ? 0 : 1);
  }
  return 0;
}

// Has its own checks instead of layer_command_guard, so turning layers off when they are already
// off succeeds. Afterwards the guard refuses layer commands until layers are on again.
vxErrorCode disable_layers_on_current_display() {
  vxDisplay* d = current_display;
  if (!d) return ERR_WRONG_USAGE;
  if (display_has_async_draws(d)) return ERR_LAYER_MODE_WITH_ASYNC_DRAW;
  if (d->outputMode != OUTPUT_DISPLAY) return ERR_LAYERS_SWITCH_OFFSCREEN;
  // The layer scaling engine works on layers' display records, so layers cannot go while it is
  // active.
  if (d->scaleLayer) return ERR_LAYERS_NEEDED_FOR_SCALING;
  // The layer lists stay with their pictures.
  d->layersOn = 0;
  return 0;
}
