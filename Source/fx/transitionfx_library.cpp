// The transitionfx script library: background pictures, brushes, text
// objects, parts of background pictures and layers brought onto the display
// through numbered effects, layers hidden or removed the same way, drawn
// objects undone, and random effect numbers. Each display function reads
// its arguments into an effect request and hands it to the engine, again
// while the engine asks for a restart.
#include <cstring>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/messages.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/layer_lookup.h"
#include "display/position.h"
#include "fx/effect.h"
#include "objects/bgpic.h"
#include "vm/vmaux.h"

namespace {

// A layer argument: its 1-based number, or the position of the layer of
// that name in the current picture.
int layer_argument(vxVMState* L, int index) {
  // The argument's own type picks the route, so a string of digits such as "3" is looked up as a
  // layer name and is not taken as position 3.
  int t = vm_type(L, index);
  if (t == VM_TNUMBER) return vmaux_check_int(L, index);
  if (t == VM_TSTRING) {
    const char* name = vm_to_string(L, index);
    int n = find_layer_index_by_name(name);
    // Positions start at 1, which leaves 0 free to mean that no layer has the name. The name goes
    // into the error string before the error is raised so that the message can quote it.
    if (n == 0) {
      set_error_string(name);
      vm_raise_error(L, ERR_LAYER_NOT_FOUND);
    }
    return n;
  }
  set_error_number(index);
  vm_raise_error(L, ERR_STRING_OR_NUMBER_EXPECTED);
  return 0;
}

bool is_table(vxVMState* L, int index) { return vm_type(L, index) == VM_TTABLE; }

// The option table shared by every display function; the four defaults
// replace whatever the function set before.
void fx_read_options(vxVMState* L, int index, vxEffectRequest* r) {
  // Fields absent from the table keep these defaults. The fields read further down without a
  // default here keep what the caller put in the request: zero from new_request, or the
  // coordinates it had already read.
  r->effect = FX_RANDOMEFFECT;
  r->speed = NORMALSPEED;
  r->parameter = FX_RANDOMPARAMETER;
  r->undo_level = 1;
  get_field_int(L, index, "type", &r->effect);
  get_field_int(L, index, "speed", &r->speed);
  get_field_int(L, index, "parameter", &r->parameter);
  get_field_int(L, index, "undolevel", &r->undo_level);
  // These land in the same x and y that DisplayBrushFX, DisplayTextObjectFX and DisplayBGPicPartFX
  // fill from their arguments, so dx and dy replace those coordinates instead of being added to
  // them.
  get_field_int(L, index, "dx", &r->x);
  get_field_int(L, index, "dy", &r->y);
  get_field_int(L, index, "layers", &r->with_layers);
  get_field_int(L, index, "forcerealtimelayers", &r->force_realtime_layers);
  get_field_int(L, index, "async", &r->async);
}

// The positional form's type, speed and parameter from the argument index on.
void read_positional(vxVMState* L, int index, vxEffectRequest* r) {
  // Arguments past the end of the list fall back to the defaults, so a call that names just the
  // object plays a random effect at normal speed. UndoFX reads its own undo level after this call,
  // since the value set here would otherwise overwrite it.
  r->effect = vmaux_opt_int(L, index, FX_RANDOMEFFECT);
  r->speed = vmaux_opt_int(L, index + 1, NORMALSPEED);
  r->parameter = vmaux_opt_int(L, index + 2, FX_RANDOMPARAMETER);
  r->undo_level = 1;
}

// Starts every request from zero, so that reverse, async, restart and the other switches are off
// unless an entry function turns them on. Zero is a real coordinate, so the background picture
// position needs its own marker for "not given".
vxEffectRequest new_request(vxVMState* L, int kind) {
  vxEffectRequest r;
  std::memset(&r, 0, sizeof r);
  r.vm = L;
  r.kind = kind;
  r.bgpic_x = r.bgpic_y = VX_NO_POSITION;
  return r;
}

int run_request(vxEffectRequest* r) {
  vxErrorCode rc;
  do {
    // Cleared before each run because the loop reads it afterwards; a flag left over from the
    // previous round would start the effect again without end. The same request goes in each time,
    // so what fx_run changed in it carries over. An error ends the loop even when a restart was
    // asked for.
    r->restart = 0;
    rc = fx_run(r);
  } while (rc == 0 && r->restart);
  return rc;
}

// DisplayTransitionFX, ShowLayerFX, HideLayerFX and RemoveLayerFX.
int fx_entry_layer_bgpic(vxVMState* L, int kind) {
  // One object, then either an option table or up to three positional values: type, speed and
  // parameter.
  check_arg_count(L, 1, 4);
  if (!current_display) return ERR_WRONG_USAGE;
  vxEffectRequest r = new_request(L, kind);
  // Background pictures are named by a full object id, which can carry a handle. Layers are named
  // by their position in the current picture, so the handle stays null.
  if (kind == BGPIC) get_object_id(&r.object, L, 1);
  else r.object = {layer_argument(L, 1), nullptr};
  // The table form needs exactly two arguments. A table followed by anything else is read as the
  // positional form.
  if (vm_get_top(L) == 2 && is_table(L, 2)) {
    fx_read_options(L, 2, &r);
    if (kind == BGPIC) {
      // An asynchronous transition between background pictures is refused. The positional form has
      // no way to ask for one, so the test is needed just here.
      if (r.async) return ERR_WRONG_USAGE;
      get_field_int(L, 2, "x", &r.bgpic_x);
      get_field_int(L, 2, "y", &r.bgpic_y);
    } else if (kind == LAYER) {
      // Emulation is read for ShowLayerFX alone. It needs a "bgpic" field naming an existing
      // picture, and both lookups must succeed before the request or the picture is touched.
      int emulate = 0;
      get_field_int(L, 2, "bgpicemu", &emulate);
      if (emulate) {
        vxObjectId id{};
        if (!get_field_object_id(L, 2, "bgpic", &id)) return ERR_NOT_ENOUGH_ARGUMENTS;
        vxBGPic* b = nullptr;
        if (vxErrorCode rc = find_bgpic(id, &b, 0)) return rc;
        // Reset before the effect runs, so that a change mark left from earlier is not carried
        // into the emulated transition.
        b->layersChanged = 0;
        r.bgpicemu = 1;
        r.emulated_bgpic = b;
      }
    }
  } else {
    read_positional(L, 2, &r);
  }
  // Hiding and removing play an effect backwards: the layer goes away through the steps by which
  // it would have appeared.
  if (kind == HIDELAYER || kind == REMOVELAYER) r.reverse = 1;
  return run_request(&r);
}

// DisplayBrushFX and DisplayTextObjectFX.
int fx_entry_positioned(vxVMState* L, int kind) {
  check_arg_count(L, 3, 6);
  if (!current_display) return ERR_WRONG_USAGE;
  vxEffectRequest r = new_request(L, kind);
  get_object_id(&r.object, L, 1);
  // Both coordinates are required and must be read before the options, because a table may still
  // override them through dx and dy.
  r.x = vmaux_check_int(L, 2);
  r.y = vmaux_check_int(L, 3);
  if (vm_get_top(L) == 4 && is_table(L, 4)) fx_read_options(L, 4, &r);
  else read_positional(L, 4, &r);
  return run_request(&r);
}

int DisplayTransitionFX(vxVMState* L) { return fx_entry_layer_bgpic(L, BGPIC); }
int ShowLayerFX(vxVMState* L) { return fx_entry_layer_bgpic(L, LAYER); }
int HideLayerFX(vxVMState* L) { return fx_entry_layer_bgpic(L, HIDELAYER); }
int RemoveLayerFX(vxVMState* L) { return fx_entry_layer_bgpic(L, REMOVELAYER); }
int DisplayBrushFX(vxVMState* L) { return fx_entry_positioned(L, BRUSH); }
int DisplayTextObjectFX(vxVMState* L) { return fx_entry_positioned(L, TEXTOBJECT); }

int DisplayBGPicPartFX(vxVMState* L) {
  check_arg_count(L, 5, 11);
  if (!current_display) return ERR_WRONG_USAGE;
  vxEffectRequest r = new_request(L, BGPICPART);
  get_object_id(&r.object, L, 1);
  // Arguments 2 to 5 cut the part out of the picture. Where it is shown is kept apart in x and y,
  // so moving the part does not change which pixels are taken.
  r.part_x = vmaux_check_int(L, 2);
  r.part_y = vmaux_check_int(L, 3);
  r.width = vmaux_check_int(L, 4);
  r.height = vmaux_check_int(L, 5);
  // The part appears where it lies in its picture unless moved.
  r.x = r.part_x;
  r.y = r.part_y;
  if (vm_get_top(L) == 6 && is_table(L, 6)) {
    fx_read_options(L, 6, &r);
  } else {
    // Arguments 6 to 8 are type, speed and parameter, 9 and 10 the target position, and 11 the
    // layers switch. A short call such as one with five arguments leaves the part in place.
    read_positional(L, 6, &r);
    r.x = vmaux_opt_int(L, 9, r.part_x);
    r.y = vmaux_opt_int(L, 10, r.part_y);
    r.with_layers = vmaux_opt_int(L, 11, 0);
  }
  // Tested after both forms have been read, since either can set the switch.
  if (r.with_layers && !current_display->layersOn) return ERR_WRONG_USAGE;
  return run_request(&r);
}

int UndoFX(vxVMState* L) {
  check_arg_count(L, 2, 6);
  vxDisplay* d = current_display;
  if (!d) return ERR_WRONG_USAGE;
  if (!d->layersOn) return ERR_LAYERS_REQUIRED;
  // An undo is the removal of a layer played in reverse. The layer is not named by the script but
  // searched for below, by the type and id of the object it was drawn from.
  vxEffectRequest r = new_request(L, REMOVELAYER);
  r.reverse = 1;
  r.undo_type = vmaux_check_int(L, 1);
  vxObjectId id{};
  get_object_id(&id, L, 2);
  if (vm_get_top(L) == 3 && is_table(L, 3)) {
    fx_read_options(L, 3, &r);
  } else {
    read_positional(L, 3, &r);
    r.undo_level = vmaux_opt_int(L, 6, 1);
  }
  // The undo_level-th layer from the top that was drawn from the object.
  vxBGPic* b = current_bgpic;
  // The walk goes from the top layer down while index counts down with it, so index is the 1-based
  // position of l. With five layers, matches at positions 4 and 2 and an undo level of 2, seen
  // becomes 1 at index 4 and 2 at index 2, and found is 2.
  int found = 0, seen = 0;
  // Without a current picture, or with an undo level below 1, the search is skipped and found
  // stays 0, which is reported as an object that was not found.
  if (b && r.undo_level >= 1) {
    int index = count_layers(b);
    for (vxLayer* l = layer_of(list_last(&b->layers)); l; l = layer_of(list_prev(l)), --index)
      if (l->type == r.undo_type && l->undo.id == id.id && l->undo.handle == id.handle && ++seen == r.undo_level) {
        found = index;
        break;
      }
  }
  if (!found) return ERR_OBJECT_NOT_FOUND;
  // From here on the undo is an ordinary request on a layer position, so no layer may be added or
  // removed between the search and the run.
  r.object = {found, nullptr};
  return run_request(&r);
}

int GetRandomFX(vxVMState* L) {
  check_arg_count(L, 1, 1);
  int for_objects = vmaux_check_int(L, 1);
  // A nonzero argument asks for an effect suited to objects. The 1 returned counts the value
  // pushed, whereas the display functions return 0 or an error code.
  vm_push_number(L, fx_random_effect(for_objects != 0));
  return 1;
}

// Read twice when the library opens, once to register the functions and once to record their
// names, so a function added here is covered by both. The null pair ends the table.
const vxFunctionEntry kFunctions[] = {
    {"DisplayTransitionFX", DisplayTransitionFX},
    {"ShowLayerFX", ShowLayerFX},
    {"HideLayerFX", HideLayerFX},
    {"RemoveLayerFX", RemoveLayerFX},
    {"DisplayBrushFX", DisplayBrushFX},
    {"DisplayTextObjectFX", DisplayTextObjectFX},
    {"DisplayBGPicPartFX", DisplayBGPicPartFX},
    {"UndoFX", UndoFX},
    {"GetRandomFX", GetRandomFX},
    {nullptr, nullptr},
};

// Makes the script name and the FX_ constant from one word, so the two cannot drift apart. Entries
// whose script name differs from the constant, such as SCROLLWEST for FX_SCROLLLEFT, have to be
// written out.
#define C(name) \
  { #name, nullptr, double(FX_##name) }
const vxConstantEntry kConstants[] = {
    C(HSTRIPES),
    C(HSTRIPES2),
    C(HSTRIPES4),
    C(HSTRIPES8),
    C(HSTRIPES16),
    C(HSTRIPES32),
    C(HSTRIPES64),
    C(VSTRIPES),
    C(VSTRIPES2),
    C(VSTRIPES4),
    C(VSTRIPES8),
    C(VSTRIPES16),
    C(VSTRIPES32),
    C(VSTRIPES64),
    C(HBLINDS8),
    C(HBLINDS16),
    C(HBLINDS32),
    C(HBLINDS64),
    C(HBLINDS128),
    C(VBLINDS8),
    C(VBLINDS16),
    C(VBLINDS32),
    C(VBLINDS64),
    C(VBLINDS128),
    C(VOPENCURTAIN),
    C(VCLOSECURTAIN),
    C(HOPENCURTAIN),
    C(HCLOSECURTAIN),
    C(BARS),
    C(QUARTERS),
    C(REVEALLEFT),
    C(REVEALRIGHT),
    C(REVEALTOP),
    C(REVEALBOTTOM),
    C(VLINES2),
    C(HLINES2),
    C(HLINES),
    C(VLINES),
    C(RECTCENTER),
    C(RECTNORTH),
    C(RECTNORTHEAST),
    C(RECTEAST),
    C(RECTSOUTHEAST),
    C(RECTSOUTH),
    C(RECTSOUTHWEST),
    C(RECTWEST),
    C(RECTNORTHWEST),
    C(SCROLLLEFT),
    {"SCROLLWEST", nullptr, double(FX_SCROLLLEFT)},
    C(SCROLLRIGHT),
    {"SCROLLEAST", nullptr, double(FX_SCROLLRIGHT)},
    C(SCROLLTOP),
    {"SCROLLNORTH", nullptr, double(FX_SCROLLTOP)},
    C(SCROLLBOTTOM),
    {"SCROLLSOUTH", nullptr, double(FX_SCROLLBOTTOM)},
    C(SCROLLNORTHEAST),
    C(SCROLLSOUTHEAST),
    C(SCROLLSOUTHWEST),
    C(SCROLLNORTHWEST),
    C(STRETCHLEFT),
    C(STRETCHRIGHT),
    C(STRETCHTOP),
    C(STRETCHBOTTOM),
    C(HSTRETCHCENTER),
    C(VSTRETCHCENTER),
    C(ZOOMCENTER),
    C(ZOOMNORTH),
    C(ZOOMNORTHEAST),
    C(ZOOMEAST),
    C(ZOOMSOUTHEAST),
    C(ZOOMSOUTH),
    C(ZOOMSOUTHWEST),
    C(ZOOMWEST),
    C(ZOOMNORTHWEST),
    C(HFLOWTOP),
    C(HFLOWBOTTOM),
    C(VFLOWLEFT),
    C(VFLOWRIGHT),
    C(HOPENGATE),
    C(HCLOSEGATE),
    C(VOPENGATE),
    C(VCLOSEGATE),
    C(PUSHLEFT),
    C(PUSHRIGHT),
    C(PUSHTOP),
    C(PUSHBOTTOM),
    C(PUZZLE),
    C(DIAGONAL),
    C(ROLLTOP),
    C(ROLLLEFT),
    C(WALLPAPERTOP),
    C(WALLPAPERLEFT),
    C(RECTBACKCENTER),
    C(RECTBACKNORTH),
    C(RECTBACKNORTHEAST),
    C(RECTBACKEAST),
    C(RECTBACKSOUTHEAST),
    C(RECTBACKSOUTH),
    C(RECTBACKSOUTHWEST),
    C(RECTBACKWEST),
    C(RECTBACKNORTHWEST),
    C(CLOCKWIPE),
    C(STAR),
    C(HSTRANGEPUSH),
    C(VSTRANGEPUSH),
    C(SLIDELEFT),
    C(SLIDERIGHT),
    C(SLIDETOP),
    C(SLIDEBOTTOM),
    C(SPIRAL),
    C(SWISS),
    C(QUADRECT),
    C(HSPLIT),
    C(VSPLIT),
    C(UPNDOWN),
    C(CARDTOP),
    C(CARDBOTTOM),
    C(SUN),
    C(CROSSFADE),
    C(FADE),
    C(BLEND),
    C(ZOOMIN),
    C(ZOOMOUT),
    C(CRUSHLEFT),
    C(CRUSHRIGHT),
    C(CRUSHTOP),
    C(CRUSHBOTTOM),
    C(VFLIPCOIN),
    C(VLOWFLIPCOIN),
    C(HFLIPCOIN),
    C(HLOWFLIPCOIN),
    C(TURNDOWNTOP),
    C(TURNDOWNBOTTOM),
    C(TURNDOWNLEFT),
    C(TURNDOWNRIGHT),
    C(PIXELZOOM1),
    C(PIXELZOOM2),
    C(WATER1),
    C(WATER2),
    C(WATER3),
    C(WATER4),
    C(STRUDEL),
    C(DISSOLVE),
    C(RANDOMEFFECT),
    C(RANDOMPARAMETER),
    {nullptr, nullptr, 0},
};
#undef C

}  // namespace

vxErrorCode open_transitionfx_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kFunctions, 0);
  vmaux_register_constants(L, kConstants);
  return register_library_names(kFunctions, "transitionfx");
}
