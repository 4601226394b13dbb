// Stand-ins for the picture objects until they are built: nothing is loaded,
// so nothing is found, counts are 0 and teardowns free nothing; making an
// anim layer, a sprite or an AVI file, and rendering text and shape layers,
// is not supported yet.
#include "core/errors.h"
#include "core/library.h"
#include "core/standin.h"
#include "gfx/bitmap.h"
#include "objects/anim_frames.h"
#include "objects/avi_writer.h"
#include "objects/bgpic.h"
#include "objects/draw.h"
#include "objects/picture_drawer.h"
#include "objects/shutdown.h"
#include "objects/sprite.h"
#include "objects/text_layers.h"

namespace {
// What is not built yet says so ("This feature is currently not supported
// on this platform!") rather than failing as if memory had run out.
vxErrorCode not_found(vxObjectId id, vxErrorCode numbered) { return id.handle ? ERR_OBJECT_NOT_FOUND : numbered; }
vxDrawStyle g_style{};
}  // namespace

VX_STANDIN vxErrorCode add_sprite(vxNewObjectId*, int, int, uint32_t**, vxBitmap**, vxMask**, vxAlphaChannel**, int,
                                  int, void*) {
  return ERR_NOT_SUPPORTED;
}
VX_STANDIN vxErrorCode find_sprite(vxObjectId id, vxSprite** out, int) {
  *out = nullptr;
  return not_found(id, ERR_SPRITE_NOT_FOUND);
}
VX_STANDIN vxErrorCode find_sprite_instance(vxObjectId id, vxSpriteInstance** out) {
  *out = nullptr;
  return id.handle ? ERR_SPRITE_NOT_ON_SCREEN : ERR_SPRITE_ID_NOT_ON_SCREEN;
}
VX_STANDIN void get_sprite_frame(vxSprite*, int, vxBitmap** b, vxMask** m, vxAlphaChannel** a) {
  if (b) *b = nullptr;
  if (m) *m = nullptr;
  if (a) *a = nullptr;
}
VX_STANDIN vxErrorCode free_sprite(vxObjectId id, int report) {
  return report ? not_found(id, ERR_SPRITE_NOT_FOUND) : 0;
}
VX_STANDIN void free_sprite_instances(vxBGPic*) {}
VX_STANDIN void free_all_sprites() {}
VX_STANDIN int count_sprites() { return 0; }
VX_STANDIN vxErrorCode realize_pending_sprites() { return 0; }
VX_STANDIN int LoadSprite(vxVMState*) { return 0; }

VX_STANDIN vxDrawStyle* get_draw_style() { return &g_style; }
VX_STANDIN void clamp_draw_style(vxDrawStyle*) {}
VX_STANDIN void transform_points(const double*, double, double, int, int, vxPoint*, int, int, int*, int*, int*, int*) {}
VX_STANDIN vxErrorCode read_polygon_points(vxVMState*, int, int, int* count, double** points, int*, int*, int*, int*) {
  *count = 0;
  *points = nullptr;
  return ERR_WRONG_USAGE;
}
VX_STANDIN vxErrorCode render_box(vxVMState*, vxLayer*, int, void*, const vxDrawStyle*, int, int, int, int, int, int,
                                  const vxTransform*, void*, int) {
  return ERR_NOT_SUPPORTED;
}
VX_STANDIN vxErrorCode redraw_ellipse_layer(vxVMState*, vxLayer*, int, void*, const vxDrawStyle*, int, int, int, int,
                                            int, int, const vxTransform*, void*, int) {
  return ERR_NOT_SUPPORTED;
}
VX_STANDIN vxErrorCode render_line(vxVMState*, vxLayer*, int, void*, const vxDrawStyle*, int, int, int, int, int, int,
                                   int, int, const vxTransform*, void*, int) {
  return ERR_NOT_SUPPORTED;
}
VX_STANDIN vxErrorCode redraw_polygon_layer(vxVMState*, vxLayer*, int, void*, const vxDrawStyle*, int, int, int, int,
                                            const double*, int, int, const vxTransform*, void*, int) {
  return ERR_NOT_SUPPORTED;
}
VX_STANDIN vxErrorCode redraw_arc_layer(vxVMState*, vxLayer*, int, void*, const vxDrawStyle*, int, int, int, int,
                                        double, double, int, int, const vxTransform*, void*, int) {
  return ERR_NOT_SUPPORTED;
}
VX_STANDIN void free_draw_library() {}

VX_STANDIN vxErrorCode avi_open(const char*, int, int, int, int, int, int, const char*, int, vxAviWriter** out) {
  *out = nullptr;
  return ERR_NOT_SUPPORTED;
}
VX_STANDIN vxErrorCode avi_write_frame(vxAviWriter*, vxBitmap*, int, int, int, int) { return 0; }
VX_STANDIN void avi_close(vxAviWriter*) {}

VX_STANDIN void free_all_anims() {}
VX_STANDIN void collect_detached_anims() {}

VX_STANDIN vxErrorCode text_object_layer_image(vxObjectId id, vxBitmap** b, vxMask** m, vxAlphaChannel** a, int*,
                                               int*) {
  if (b) *b = nullptr;
  if (m) *m = nullptr;
  if (a) *a = nullptr;
  return not_found(id, ERR_TEXT_OBJECT_NOT_FOUND);
}
VX_STANDIN void collect_detached_text_objects() {}

VX_STANDIN vxErrorCode open_draw_library(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_moveobject_library(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_anim_library(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_sprite_library(vxVMState*) { return 0; }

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
