// The graphics library's clip regions, pointers and asynchronous drawing
// objects: argument reading and results; the work is in clip_region.cpp,
// pointer.cpp and async_draw.cpp.
#include "core/args.h"
#include "core/errors.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/graphics_library.h"
#include "display/pointer.h"
#include "objects/brush.h"
#include "objects/sprite.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// Creators under Nil answer the new record as its handle.
int created(vxVMState* L, const vxNewObjectId& nid, void* record) {
  // An object made under a number needs no result, since the script already knows the number; 0
  // then means both no error and nothing pushed.
  if (!nid.isAuto) return 0;
  vm_push_light_userdata(L, record);
  return 1;
}

}  // namespace

// Builds a region from a box or from a brush's mask. The count check covers both forms, so it is
// loose; an argument that one form needs and the script left out is caught when it is read. As the
// old region goes first, a failed call leaves the number without a region.
int CreateClipRegion(vxVMState* L) {
  check_arg_count(L, 2, 6);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  // The region under that number goes first, whatever follows.
  if (!nid.isAuto) free_clip_region({nid.id, nullptr}, 0);
  int type = vmaux_check_int(L, 2);
  int x, y, w, h;
  vxMask* shape = nullptr;
  if (type == CLIP_TYPE_BOX) {
    x = vmaux_check_int(L, 3);
    y = vmaux_check_int(L, 4);
    w = vmaux_check_int(L, 5);
    h = vmaux_check_int(L, 6);
  } else if (type == CLIP_TYPE_SHAPE) {
    vxObjectId bid;
    get_object_id(&bid, L, 3);
    vxBrush* b = nullptr;
    if (vxErrorCode rc = find_brush(bid, &b, 0)) return rc;
    x = vmaux_check_int(L, 4);
    y = vmaux_check_int(L, 5);
    // A brush without a mask has no shape to clip to. The region takes its size from the brush, so
    // the script gives only a position in this form.
    if (!b->mask) return ERR_NO_MASK;
    w = b->width;
    h = b->height;
    shape = b->mask;
  } else {
    return ERR_WRONG_USAGE;
  }
  vxClipRegion* r = nullptr;
  if (vxErrorCode rc = create_clip_region(nid, x, y, w, h, shape, &r)) return rc;
  return created(L, nid, r);
}

int SetClipRegion(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  // Both -1, the script's NONE, and 0 switch clipping off. The handle is tested first, so that a
  // region passed by handle is never mistaken for "none" whatever its number field holds.
  bool none = !id.handle && (id.id == -1 || id.id == 0);
  return set_clip_region(none ? nullptr : &id);
}

int FreeClipRegion(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  return free_clip_region(id, 1);
}

// Makes a pointer image from a sprite frame, a standard pointer or a brush. Each branch leaves its
// code in rc or returns at once, and the shared end answers the handle only after success.
int CreatePointer(vxVMState* L) {
  check_arg_count(L, 3, 6);
  vxNewObjectId nid;
  get_new_object_id(&nid, L, 1);
  // The image under that number goes first, whatever follows.
  if (!nid.isAuto) free_pointer_image({nid.id, nullptr});
  int type = vmaux_check_int(L, 2);
  vxPointerImage* p = nullptr;
  vxErrorCode rc = 0;
  if (type == SPRITE) {
    vxObjectId sid;
    get_object_id(&sid, L, 3);
    vxSprite* s = nullptr;
    if ((rc = find_sprite(sid, &s, 0))) return rc;
    int frame = vmaux_opt_int(L, 4, 1);
    int w = 0, h = 0, frames = 0;
    sprite_dimensions(s, &w, &h, &frames);
    // Scripts count frames from 1 and get_sprite_frame from 0: of 3 frames, 1 to 3 are accepted
    // and 3 is fetched as index 2.
    if (frame < 1 || frame > frames) return ERR_ANIM_FRAME_OUT_OF_RANGE;
    vxBitmap* bitmap = nullptr;
    vxMask* mask = nullptr;
    vxAlphaChannel* alpha = nullptr;
    get_sprite_frame(s, frame - 1, &bitmap, &mask, &alpha);
    if (!bitmap) return ERR_WRONG_USAGE;
    rc = create_pointer_image(nid, bitmap, mask, alpha, w, h, vmaux_opt_int(L, 5, -1), vmaux_opt_int(L, 6, -1), 0, &p);
  } else if (type == POINTER) {
    // This form has no picture, only the number in argument 3, so the picture values are passed as
    // null and zero.
    rc = create_pointer_image(nid, nullptr, nullptr, nullptr, 0, 0, 0, 0, vmaux_check_int(L, 3), &p);
  } else if (type == BRUSH) {
    vxObjectId bid;
    get_object_id(&bid, L, 3);
    vxBrush* b = nullptr;
    if ((rc = find_brush(bid, &b, 0))) return rc;
    if (!b->bitmap) return ERR_WRONG_USAGE;
    // The two optional numbers sit at arguments 4 and 5 here, one place earlier than for a sprite,
    // because a brush has no frame argument.
    rc = create_pointer_image(nid, b->bitmap, b->mask, b->alpha, b->width, b->height, vmaux_opt_int(L, 4, -1),
                              vmaux_opt_int(L, 5, -1), 0, &p);
  } else {
    return ERR_WRONG_USAGE;
  }
  if (rc) return rc;
  return created(L, nid, p);
}

int FreePointer(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  return free_pointer_image(id);
}

int SetPointer(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  return set_pointer_image(id);
}

int ShowPointer(vxVMState* L) {
  // One argument is accepted but not read, so a script that passes one still runs.
  check_arg_count(L, 0, 1);
  show_pointer();
  return 0;
}

int HidePointer(vxVMState* L) {
  check_arg_count(L, 0, 0);
  hide_pointer();
  return 0;
}

int MovePointer(vxVMState* L) {
  check_arg_count(L, 2, 2);
  // Both numbers are read before the pointer moves, so a bad second argument leaves it where it
  // was.
  int x = vmaux_check_int(L, 1), y = vmaux_check_int(L, 2);
  move_pointer(x, y);
  return 0;
}

// Draws one step of an asynchronous drawing and answers whether it has finished. The output is
// checked before the arguments are read, so an unsuitable output is reported ahead of a bad object
// or frame.
int AsyncDrawFrame(vxVMState* L) {
  check_arg_count(L, 1, 2);
  if (vxErrorCode rc = check_async_draw_output()) return rc;
  vxObjectId id;
  get_object_id(&id, L, 1);
  // An explicit Nil counts as no frame. The separate flag is needed because 0 is also what frame
  // holds when none was given.
  int has_frame = vm_get_top(L) >= 2 && vm_type(L, 2) != VM_TNIL;
  int frame = has_frame ? vmaux_check_int(L, 2) : 0;
  vxAsyncDraw* a = nullptr;
  if (vxErrorCode rc = find_async_draw(id, &a)) return rc;
  int finished = 0;
  if (vxErrorCode rc = async_draw_frame(a, has_frame, frame, &finished)) return rc;
  vm_push_number(L, finished);
  return 1;
}

int CancelAsyncDraw(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  vxAsyncDraw* a = nullptr;
  if (vxErrorCode rc = find_async_draw(id, &a)) return rc;
  cancel_async_draw(a);
  return 0;
}

int FinishAsyncDraw(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id;
  get_object_id(&id, L, 1);
  vxAsyncDraw* a = nullptr;
  // The object is looked up first, so an unknown one ends with the finder's code and nothing is
  // finished.
  if (vxErrorCode rc = find_async_draw(id, &a)) return rc;
  finish_async_draw(a);
  return 0;
}
