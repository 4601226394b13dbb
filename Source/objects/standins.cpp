// Stand-ins for the picture objects until they are built: nothing is loaded,
// so nothing is found, counts are 0 and teardowns free nothing; making an
// anim layer or an AVI file is not supported yet.
#include <cstdint>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/messages.h"
#include "core/standin.h"
#include "display/object_attributes.h"
#include "gfx/bitmap.h"
#include "objects/anim_frames.h"
#include "objects/avi_writer.h"
#include "objects/bgpic.h"
#include "objects/picture_drawer.h"
#include "objects/shutdown.h"
#include "vm/vm.h"

namespace {
// What is not built yet says so ("This feature is currently not supported
// on this platform!") rather than failing as if memory had run out.
vxErrorCode not_found(vxObjectId id, vxErrorCode numbered) { return id.handle ? ERR_OBJECT_NOT_FOUND : numbered; }
}  // namespace

VX_STANDIN vxErrorCode avi_open(const char*, int, int, int, int, int, int, const char*, int, vxAviWriter** out) {
  *out = nullptr;
  return ERR_NOT_SUPPORTED;
}
VX_STANDIN vxErrorCode avi_write_frame(vxAviWriter*, vxBitmap*, int, int, int, int) { return 0; }
VX_STANDIN void avi_close(vxAviWriter*) {}

VX_STANDIN void free_all_anims() {}
VX_STANDIN void collect_detached_anims() {}

VX_STANDIN vxErrorCode open_moveobject_library(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_anim_library(vxVMState*) { return 0; }

VX_STANDIN vxErrorCode get_anim_frame_ref(vxObjectId id, int, int, int, vxAnimFrameRef* out) {
  *out = vxAnimFrameRef{};
  return not_found(id, ERR_ANIM_NOT_FOUND);
}
VX_STANDIN vxErrorCode insert_anim_layer(vxVMState*, vxObjectId, int, int, int, int, const vxTransform*,
                                         const vxLayerOptions*, vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha,
                                         int, int, int, int, int) {
  if (bitmap) bitmap_free(bitmap);
  mask_free(mask);
  alpha_free(alpha);
  return ERR_NOT_SUPPORTED;
}

// GetAttribute of anims and sprites: counted 0, never found.
namespace {
int attribute_of_nothing(vxVMState* L, int index, int attribute, vxErrorCode numbered) {
  if (attribute == ATTRCOUNT) {
    vm_push_number(L, 0);
    return 1;
  }
  vxObjectId id;
  get_object_id(&id, L, index);
  if (!id.handle) set_error_number(id.id);
  return not_found(id, numbered);
}
}  // namespace
VX_STANDIN int get_anim_attribute(vxVMState* L, int index, int attribute, int) {
  return attribute_of_nothing(L, index, attribute, ERR_ANIM_NOT_FOUND);
}
VX_STANDIN int get_sprite_attribute(vxVMState* L, int index, int attribute, int) {
  return attribute_of_nothing(L, index, attribute, ERR_SPRITE_NOT_FOUND);
}
