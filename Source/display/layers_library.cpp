// The layers library: switching layers on and off, and the layers of the
// current background picture (reorder, insert, show, hide, remove, free,
// name, undo, list, styles, collision tests and move queues); also the
// attributes GetAttribute answers of layers. Arguments are read here; the
// work is in layer_commands.cpp, layer_style.cpp, collision.cpp and
// move_queue.cpp.
#include "display/layers_library.h"

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/messages.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_commands.h"
#include "display/layer_engine.h"
#include "display/object_attributes.h"
#include "display/position.h"
#include "display/shutdown.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/sprite.h"
#include "objects/text_style.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

vxObjectId id_arg(vxVMState* L, int index) {
  vxObjectId id;
  get_object_id(&id, L, index);
  return id;
}

// An identifier that may be left out: {0, none} then.
vxObjectId optional_id_arg(vxVMState* L, int index) {
  // A nil counts as left out too, so a script can skip the identifier and still give the arguments
  // after it.
  int type = vm_type(L, index);
  if (type == VM_TNONE || type == VM_TNIL) return {0, nullptr};
  return id_arg(L, index);
}

// The shorthands of SetLayerStyle: the table their arguments make (on top
// of the stack) becomes the second argument, after the layer.
int style_from_table_on_top(vxVMState* L) {
  // For SetLayerTint the stack goes from layer, colour, level, table to layer, table, colour,
  // level, and vm_set_top drops the last two. Their values must be in the table by then.
  vm_insert(L, 2);
  vm_set_top(L, 2);
  return set_layer_style_core(L, 2, 0);
}

// table[key] = argument at index (its value as given: a number, or a text
// such as "50%").
void field_from_arg(vxVMState* L, const char* key, int index) {
  // Expects the table on top and index counted from the bottom, because the key pushed first would
  // shift a relative index. With key and value pushed, the table is at -3.
  vm_push_string(L, key);
  vm_push_value(L, index);
  vm_set_table(L, -3);
}

int Undo(vxVMState* L) {
  check_arg_count(L, 1, 4);
  int type = vmaux_check_int(L, 1);
  vxObjectId id = optional_id_arg(L, 2);
  int level = vmaux_opt_int(L, 3, 1);
  int no_redraw = vmaux_opt_int(L, 4, 0);
  return undo_layer(L, type, id, level, no_redraw, nullptr, nullptr, nullptr, nullptr);
}

int EnableLayers(vxVMState* L) {
  check_arg_count(L, 0, 0);
  if (!current_display) return ERR_WRONG_USAGE;
  return enable_layers_on_display(current_display);
}

int DisableLayers(vxVMState* L) {
  check_arg_count(L, 0, 0);
  return disable_layers_on_current_display();
}

int SwapLayers(vxVMState* L) {
  check_arg_count(L, 2, 2);
  // Both arguments become positions before anything moves, so the second is not looked up in an
  // order the swap has already changed.
  int a = get_layer_arg(L, 1), b = get_layer_arg(L, 2);
  return swap_layers(a, b);
}

int InsertLayer(vxVMState* L) {
  check_arg_count(L, 5, 6);
  int position = get_layer_arg(L, 1);
  int type = vmaux_check_int(L, 2);
  vxObjectId id = id_arg(L, 3);
  int x = vmaux_check_int(L, 4), y = vmaux_check_int(L, 5);
  int hidden = vmaux_opt_int(L, 6, 0);
  return insert_object_layer(L, position, type, id, x, y, 0, hidden, nullptr);
}

int ShowLayer(vxVMState* L) {
  check_arg_count(L, 1, 3);
  // A coordinate left out is passed as USELAYERPOSITION and not as 0, which is a valid place. The
  // layer argument goes on by its stack index for show_hide_layers to resolve.
  int x = vmaux_opt_int(L, 2, USELAYERPOSITION), y = vmaux_opt_int(L, 3, USELAYERPOSITION);
  return show_hide_layers(L, 1, x, y, 0);
}

int HideLayer(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return show_hide_layers(L, 1, USELAYERPOSITION, USELAYERPOSITION, 1);
}

int RemoveLayer(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return remove_layers_of_arg(L, 1);
}

// The value is not checked here: it goes into the table as given, so both a level such as 128 and
// a text such as "50%" reach read_layer_style.
int SetLayerTransparency(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vm_new_table(L);
  field_from_arg(L, "transparency", 2);
  return style_from_table_on_top(L);
}

int SetLayerTint(vxVMState* L) {
  check_arg_count(L, 3, 3);
  // The colour has to be a number, but the level in argument 3 goes unchecked because it may be a
  // percentage text.
  vmaux_check_number(L, 2);
  vm_new_table(L);
  field_from_arg(L, "tintcolor", 2);
  field_from_arg(L, "tint", 3);
  return style_from_table_on_top(L);
}

// Appends one entry to a move queue. The arguments are read before the queue is looked up or made,
// so a raise over a wrong one leaves no new empty queue behind. Nil as the first argument asks for
// an automatic queue, whose handle is then the result.
int AddMove(vxVMState* L) {
  check_arg_count(L, 3, 6);
  vxNewObjectId queue_id;
  bool automatic = vm_type(L, 1) == VM_TNIL;
  vxObjectId given{};
  if (!automatic) {
    given = id_arg(L, 1);
    queue_id = {given.id, 0};
  } else {
    queue_id = {0, 1};
  }
  int type = vmaux_check_int(L, 2);
  vxObjectId object{};
  int x = 0, y = 0, extra = 0;
  // UNDO has its own order: argument 3 is required and goes into x, and the object comes fourth
  // and may be left out. Otherwise the object is third and x fourth.
  if (type == UNDO) {
    object = optional_id_arg(L, 4);
    x = vmaux_check_int(L, 3);
    y = vmaux_opt_int(L, 5, 0);
    extra = vmaux_opt_int(L, 6, 0);
  } else {
    // Layer arguments are positions from now on.
    if (type == LAYER || type == HIDELAYER || type == REMOVELAYER || type == NEXTFRAME2)
      object = {get_layer_arg(L, 3), nullptr};
    else object = id_arg(L, 3);
    x = vmaux_opt_int(L, 4, 0);
    y = vmaux_opt_int(L, 5, 0);
    // For INSERTBRUSH argument 6 is a layer and is turned into a position; nil or nothing there
    // gives 0 through the else branch.
    if (type == INSERTBRUSH && vm_get_top(L) >= 6 && vm_type(L, 6) != VM_TNIL) extra = get_layer_arg(L, 6);
    else extra = vmaux_opt_int(L, 6, 0);
  }
  vxMoveQueue* q = nullptr;
  // A handle has to belong to an existing queue, so it is just looked up. A number not in use yet,
  // or the automatic request, makes a new queue.
  if (!automatic && given.handle) {
    if (vxErrorCode rc = find_move_queue(given, &q)) return rc;
  } else if (vxErrorCode rc = get_or_add_move_queue(queue_id, &q)) {
    return rc;
  }
  if (vxErrorCode rc = add_move_entry(q, type, object, x, y, extra)) return rc;
  if (!automatic) return 0;
  vm_push_light_userdata(L, q->handle);
  return 1;
}

int ClearMove(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxMoveQueue* q = nullptr;
  if (vxErrorCode rc = find_move_queue(id_arg(L, 1), &q)) return rc;
  free_move_queue(q);
  return 0;
}

int DoMove(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id = id_arg(L, 1);
  vxDisplay* d = current_display;
  // AddMove makes no such test itself; layers have to be on when the queue is run.
  if (!d || !d->layersOn) return ERR_LAYERS_REQUIRED;
  if (vxErrorCode rc = layer_command_guard()) return rc;
  vxMoveQueue* q = nullptr;
  if (vxErrorCode rc = find_move_queue(id, &q)) return rc;
  return do_move_queue(L, q);
}

int FreeLayers(vxVMState* L) {
  check_arg_count(L, 0, 1);
  return free_layers(L, vmaux_opt_int(L, 1, 1));
}

int NextFrame(vxVMState* L) {
  check_arg_count(L, 1, 4);
  int x = vmaux_opt_int(L, 2, USELAYERPOSITION), y = vmaux_opt_int(L, 3, USELAYERPOSITION);
  int frame = vmaux_opt_int(L, 4, 0);
  int position = get_layer_arg(L, 1);
  if (vxErrorCode rc = layer_command_guard()) return rc;
  vxLayer* layer = get_layer_by_index(current_bgpic, position);
  if (!layer) return ERR_LAYER_OUT_OF_RANGE;
  if (layer->type != ANIM) return ERR_NOT_ANIM_LAYER;
  return set_layer_position(L, layer, x, y, frame, 0);
}

int SetLayerName(vxVMState* L) {
  check_arg_count(L, 2, 2);
  // Read as a plain integer and not through get_layer_arg, unlike the layer argument of NextFrame
  // or GetLayerStyle.
  int position = vmaux_check_int(L, 1);
  const char* name = vmaux_check_string(L, 2, nullptr);
  return set_layer_name(position, name);
}

// A rectangle argument of Collision in the units layers are kept in.
vxCollisionObject box_arg(vxVMState* L, int index, double fx = 1.0, double fy = 1.0) {
  vxCollisionObject o{};
  // x and width take fx, y and height take fy: with both factors 2, the box 10, 20, 30, 40 becomes
  // 20, 40, 60, 80.
  o.x = vmaux_double_to_int(vmaux_check_int(L, index) * fx);
  o.y = vmaux_double_to_int(vmaux_check_int(L, index + 1) * fy);
  o.width = vmaux_double_to_int(vmaux_check_int(L, index + 2) * fx);
  o.height = vmaux_double_to_int(vmaux_check_int(L, index + 3) * fy);
  return o;
}

// Uses three arguments from index on: the brush, x and y. mask and alpha are the brush's own
// pointers, so the result must not outlive the brush.
vxErrorCode brush_object(vxVMState* L, int index, vxCollisionObject* out) {
  vxBrush* b = nullptr;
  if (vxErrorCode rc = find_brush(id_arg(L, index), &b, 0)) return rc;
  *out = vxCollisionObject{};
  out->x = vmaux_check_int(L, index + 1);
  out->y = vmaux_check_int(L, index + 2);
  out->width = b->width;
  out->height = b->height;
  out->mask = b->mask;
  out->alpha = b->alpha;
  return 0;
}

vxErrorCode sprite_object(vxVMState* L, int index, vxCollisionObject* out) {
  vxSpriteInstance* s = nullptr;
  if (vxErrorCode rc = find_sprite_instance(id_arg(L, index), &s)) return rc;
  *out = vxCollisionObject{};
  out->x = s->x;
  out->y = s->y;
  out->width = s->width;
  out->height = s->height;
  vxBitmap* bitmap = nullptr;
  vxMask* mask = nullptr;
  vxAlphaChannel* alpha = nullptr;
  // The instance counts frames from 1 and get_sprite_frame from 0, so frame 1 asks for 0.
  get_sprite_frame(s->sprite, s->frame - 1, &bitmap, &mask, &alpha);
  out->mask = mask;
  out->alpha = alpha;
  return 0;
}

// empty is reported apart from the error code, so that Collision can answer 0 for such a layer
// instead of failing.
vxErrorCode layer_object(vxVMState* L, int index, vxCollisionObject* out, int* empty) {
  int position = get_layer_arg(L, index);
  return layer_collision_object(position, out, empty);
}

// Builds two objects as the type demands and tests them once at the end. The count has no upper
// limit here because it depends on the type: counting the type itself, BRUSH reads 7 arguments,
// BRUSH_VS_BOX 8, BOX 9 and LAYER 3.
int Collision(vxVMState* L) {
  check_arg_count(L, 3, -1);
  int type = vmaux_check_int(L, 1);
  vxCollisionObject a{}, b{};
  int empty_a = 0, empty_b = 0;
  vxErrorCode rc = 0;
  switch (type) {
    case BRUSH:
      if ((rc = brush_object(L, 2, &a)) || (rc = brush_object(L, 5, &b))) return rc;
      break;
    case BRUSH_VS_BOX:
      if ((rc = brush_object(L, 2, &a))) return rc;
      b = box_arg(L, 5);
      break;
    case BOX:
      a = box_arg(L, 2);
      b = box_arg(L, 6);
      break;
    case LAYER:
    case LAYER_VS_BOX: {
      vxDisplay* d = current_display;
      // This also guarantees a display for the scale factors that LAYER_VS_BOX reads below.
      if (!d || !d->layersOn) return ERR_LAYERS_REQUIRED;
      if ((rc = layer_object(L, 2, &a, &empty_a))) return rc;
      if (type == LAYER) {
        if ((rc = layer_object(L, 3, &b, &empty_b))) return rc;
      } else {
        // Layers are kept at the display's scale.
        b = box_arg(L, 3, d->scaleX, d->scaleY);
      }
      break;
    }
    case SPRITE:
      if ((rc = sprite_object(L, 2, &a)) || (rc = sprite_object(L, 3, &b))) return rc;
      break;
    case SPRITE_VS_BOX:
      if ((rc = sprite_object(L, 2, &a))) return rc;
      b = box_arg(L, 3);
      break;
    default: return ERR_WRONG_USAGE;
  }
  // An empty layer hits nothing, so 0 is answered without calling objects_collide.
  vm_push_number(L, empty_a || empty_b ? 0 : objects_collide(a, b));
  return 1;
}

int DumpLayers(vxVMState* L) {
  check_arg_count(L, 0, 1);
  return dump_layers(vmaux_opt_int(L, 1, 0));
}

int ScaleLayer(vxVMState* L) {
  check_arg_count(L, 3, 4);
  // Taken before vm_new_table: with 3 arguments the new table would bring the top to 4, and the
  // test below would take it for a smoothscale argument.
  int n = vm_get_top(L);
  vm_new_table(L);
  field_from_arg(L, "width", 2);
  field_from_arg(L, "height", 3);
  // Without the argument the key stays out of the table, so smoothscale is not part of the change.
  if (n == 4) field_from_arg(L, "smoothscale", 4);
  return style_from_table_on_top(L);
}

int RotateLayer(vxVMState* L) {
  check_arg_count(L, 2, 3);
  int n = vm_get_top(L);
  vmaux_check_number(L, 2);
  vm_new_table(L);
  field_from_arg(L, "rotate", 2);
  if (n == 3) field_from_arg(L, "smoothscale", 3);
  return style_from_table_on_top(L);
}

int SetLayerStyle(vxVMState* L) {
  check_arg_count(L, 2, -1);
  return set_layer_style_core(L, vm_get_top(L), 0);
}

int GetLayerStyle(vxVMState* L) {
  check_arg_count(L, 1, 1);
  int position = get_layer_arg(L, 1);
  if (vxErrorCode rc = layer_command_guard()) return rc;
  vxLayer* layer = get_layer_by_index(current_bgpic, position);
  if (!layer) return ERR_LAYER_OUT_OF_RANGE;
  push_layer_style(L, layer);
  return 1;
}

int TransformLayer(vxVMState* L) {
  check_arg_count(L, 5, 6);
  int n = vm_get_top(L);
  // Checked here so that a wrong value is reported by its argument number and not as part of a
  // table.
  for (int i = 2; i <= 5; ++i) vmaux_check_number(L, i);
  vm_new_table(L);
  vm_push_string(L, "transform");
  vm_new_table(L);
  for (int i = 0; i < 4; ++i) {
    vm_push_value(L, i + 2);
    vm_raw_set_index(L, -2, i);
  }
  // The inner table is stored first, because field_from_arg needs the style table on top.
  vm_set_table(L, -3);
  if (n == 6) field_from_arg(L, "smoothscale", 6);
  return style_from_table_on_top(L);
}

int SetLayerAnchor(vxVMState* L) {
  check_arg_count(L, 3, 3);
  vmaux_check_number(L, 2);
  vmaux_check_number(L, 3);
  vm_new_table(L);
  field_from_arg(L, "anchorx", 2);
  field_from_arg(L, "anchory", 3);
  return style_from_table_on_top(L);
}

// The row of nulls marks the end for the two registration calls, which are given no length.
// SetLayerLight and SetLayerTint are two names for one function.
const vxFunctionEntry kLayersFunctions[] = {
    {"Undo", Undo},
    {"EnableLayers", EnableLayers},
    {"DisableLayers", DisableLayers},
    {"SwapLayers", SwapLayers},
    {"InsertLayer", InsertLayer},
    {"ShowLayer", ShowLayer},
    {"HideLayer", HideLayer},
    {"RemoveLayer", RemoveLayer},
    {"SetLayerTransparency", SetLayerTransparency},
    {"SetLayerLight", SetLayerTint},
    {"SetLayerTint", SetLayerTint},
    {"AddMove", AddMove},
    {"ClearMove", ClearMove},
    {"DoMove", DoMove},
    {"FreeLayers", FreeLayers},
    {"NextFrame", NextFrame},
    {"SetLayerName", SetLayerName},
    {"Collision", Collision},
    {"DumpLayers", DumpLayers},
    {"ScaleLayer", ScaleLayer},
    {"RotateLayer", RotateLayer},
    {"SetLayerStyle", SetLayerStyle},
    {"GetLayerStyle", GetLayerStyle},
    {"TransformLayer", TransformLayer},
    {"SetLayerAnchor", SetLayerAnchor},
    {nullptr, nullptr},
};

// Returns the number of results, so a case can push its value and return in one statement.
int push_number(vxVMState* L, double v) {
  vm_push_number(L, v);
  return 1;
}

}  // namespace

// Queues left from before are dropped, so the library starts without any. free_layers_library
// releases the queues and the dirty rectangles again, but does not take back the names registered
// here.
vxErrorCode open_layers_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kLayersFunctions, 0);
  if (vxErrorCode rc = register_library_names(kLayersFunctions, "layers")) return rc;
  free_all_move_queues();
  return init_dirty_rects(&layer_dirty_rects);
}

void free_layers_library() {
  free_all_move_queues();
  free_dirty_rects(&layer_dirty_rects);
}

// Returns 1 with the value pushed, or an error code in the same int. The last parameter is
// ignored.
int get_layer_attribute(vxVMState* L, int index, int attribute, int) {
  if (!current_display || !current_display->layersOn) return ERR_LAYERS_REQUIRED;
  int position = get_layer_arg(L, index);
  vxLayer* layer = get_layer_by_index(current_bgpic, position);
  if (!layer) return ERR_LAYER_OUT_OF_RANGE;
  const vxLayerParams* c = layer->content;
  switch (attribute) {
    // The size before the transformation: with untransformedWidth 100 and targetWidth 200, this
    // answers 100 and GetLayerStyle's width 200.
    case ATTRWIDTH: return push_number(L, c->untransformedWidth);
    case ATTRHEIGHT: return push_number(L, c->untransformedHeight);
    // Counts over the background pictures, yet still needs a valid layer argument, because the
    // lookup above comes first.
    case ATTRLAYERS: return push_number(L, count_layers_all_bgpics());
    case ATTRXPOS: return push_number(L, c->requestedX);
    case ATTRYPOS: return push_number(L, c->requestedY);
    case ATTRTYPE: return push_number(L, layer->type);
    case ATTRVISIBLE: return push_number(L, layer->hidden ? 0 : 1);
    case ATTRLAYERID: return push_number(L, position);
    case ATTRGROUP: vm_push_string(L, layer->group); return 1;
    case ATTRNUMFRAMES:
    case ATTRCURFRAME:
    case ATTRFRAMEDELAY: {
      // The type has to be tested before the cast, as the animation fields exist for ANIM layers
      // alone.
      if (layer->type != ANIM) return ERR_NOT_ANIM_LAYER;
      const auto* a = static_cast<const vxAnimLayerParams*>(c);
      if (attribute == ATTRNUMFRAMES) return push_number(L, a->frameCount);
      if (attribute == ATTRCURFRAME) return push_number(L, a->frame + 1);
      return push_number(L, a->delay);
    }
    case ATTRTEXT:
    case ATTRFONTASCENDER:
    case ATTRFONTDESCENDER:
    case ATTRFONTNAME:
    case ATTRFONTSIZE:
    case ATTRFONTSCALABLE:
    case ATTRFONTAA: {
      if (layer->type != TEXTOUT && layer->type != PRINT) return ERR_NOT_TEXT_LAYER;
      const auto* t = static_cast<const vxTextLayerParams*>(c);
      if (attribute == ATTRTEXT) {
        vm_push_string(L, t->text ? t->text : "");
        return 1;
      }
      // The current font stands in for a layer without its own. With neither the call fails,
      // whereas push_layer_style answers size 0 and an empty name.
      const vxFont* f = t->style.font ? t->style.font : get_current_font();
      if (!f) return ERR_NOT_TEXT_LAYER;
      return push_font_attribute(L, f, attribute);
    }
    default: return ERR_UNKNOWN_ATTRIBUTE;
  }
}
