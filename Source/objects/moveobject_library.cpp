// The moveobject library: moves a brush, an anim, a text object, a layer or
// a sprite from one point to another along a path, synchronously or (through
// the option table) as an asynchronous drawing object.
#include <cstring>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "display/layer_commands.h"
#include "objects/move.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// The arguments of a Move* function into a new context that the engine
// runs (and frees).
int parse_move_arguments(vxVMState* L, int kind) {
  bool with_animspeed = kind == ANIM || kind == SPRITE;
  check_arg_count(L, 5, with_animspeed ? 8 : 7);
  vxMoveContext c;
  std::memset(&c, 0, sizeof c);
  c.vm = L;
  c.kind = kind;
  c.x = vmaux_double_to_int(vmaux_check_number(L, 2));
  c.y = vmaux_double_to_int(vmaux_check_number(L, 3));
  c.targetX = vmaux_double_to_int(vmaux_check_number(L, 4));
  c.targetY = vmaux_double_to_int(vmaux_check_number(L, 5));
  if (kind == LAYER) {
    // A layer by its number or its name; the move takes it by position.
    c.id = get_layer_arg(L, 1);
    c.handle = nullptr;
  } else {
    vxObjectId id;
    get_object_id(&id, L, 1);
    c.id = id.id;
    c.handle = id.handle;
  }
  int path = MOVEPATH_STRAIGHT, speed = NORMALSPEED, animspeed = NORMALSPEED, async = 0;
  int n = vm_get_top(L);
  if (n == 6 && vm_type(L, 6) == VM_TTABLE) {
    get_field_int(L, 6, "fx", &path);
    get_field_int(L, 6, "speed", &speed);
    get_field_int(L, 6, "animspeed", &animspeed);
    get_field_int(L, 6, "async", &async);
  } else if (n >= 6) {
    speed = vmaux_double_to_int(vmaux_check_number(L, 6));
    if (n == 7 && with_animspeed) animspeed = vmaux_double_to_int(vmaux_check_number(L, 7));
    if (n == 7 && !with_animspeed) path = vmaux_double_to_int(vmaux_check_number(L, 7));
    if (n == 8) {
      animspeed = vmaux_double_to_int(vmaux_check_number(L, 7));
      path = vmaux_double_to_int(vmaux_check_number(L, 8));
    }
  }
  c.path = path;
  c.step = speed;
  c.frameDelay = animspeed;
  c.async = async ? 1 : 0;
  auto* heap = static_cast<vxMoveContext*>(mem_alloc(sizeof c, 0));
  if (!heap) return ERR_OUT_OF_MEMORY;
  std::memcpy(heap, &c, sizeof c);
  return run_object_move(heap);
}

int MoveBrush(vxVMState* L) { return parse_move_arguments(L, BRUSH); }
int MoveAnim(vxVMState* L) { return parse_move_arguments(L, ANIM); }
int MoveTextObject(vxVMState* L) { return parse_move_arguments(L, TEXTOBJECT); }
int MoveLayer(vxVMState* L) { return parse_move_arguments(L, LAYER); }
int MoveSprite(vxVMState* L) { return parse_move_arguments(L, SPRITE); }

const vxFunctionEntry kMoveFunctions[] = {
    {"MoveBrush", MoveBrush}, {"MoveAnim", MoveAnim},     {"MoveTextObject", MoveTextObject},
    {"MoveLayer", MoveLayer}, {"MoveSprite", MoveSprite}, {nullptr, nullptr},
};

#define C(name, value) \
  { #name, nullptr, double(value) }
const vxConstantEntry kMoveConstants[] = {
    C(BOUNCE, MOVEPATH_BOUNCE),         C(SMOOTHOUT, MOVEPATH_SMOOTHOUT),
    C(DAMPED, MOVEPATH_DAMPED),         C(SINE, MOVEPATH_SINE),
    C(BIGSINE, MOVEPATH_BIGSINE),       C(LOWERCURVE, MOVEPATH_LOWERCURVE),
    C(UPPERCURVE, MOVEPATH_UPPERCURVE), {nullptr, nullptr, 0},
};
#undef C

}  // namespace

vxErrorCode open_moveobject_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kMoveFunctions, 0);
  vxErrorCode rc = register_library_names(kMoveFunctions, "moveobject");
  if (rc) return rc;
  vmaux_register_constants(L, kMoveConstants);
  return 0;
}
