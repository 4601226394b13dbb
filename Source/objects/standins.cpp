// Stand-ins for the picture objects until they are built: nothing is loaded,
// so nothing is found, counts are 0 and teardowns free nothing; making an
// anim layer, a sprite or an AVI file, and rendering shape layers, is not
// supported yet.
#include <algorithm>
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
#include "objects/draw.h"
#include "objects/picture_drawer.h"
#include "objects/shutdown.h"
#include "objects/sprite.h"
#include "vm/vm.h"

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
VX_STANDIN void sprite_dimensions(vxSprite*, int* w, int* h, int* frames) {
  if (w) *w = 0;
  if (h) *h = 0;
  if (frames) *frames = 0;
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
// The clip regions of rotated layers need the real transform of their
// corners before the draw library lands; this is that transform.
VX_STANDIN void transform_points(const double* m, double anchor_x, double anchor_y, int width, int height,
                                 vxPoint* points, int count, int shift, int* out_min_x, int* out_min_y, int* out_width,
                                 int* out_height) {
  int64_t ax = int64_t(width * anchor_x), ay = int64_t(height * anchor_y);
  int64_t min_x = 100000, min_y = 100000, max_x = -100000, max_y = -100000;
  for (int i = 0; i < count; ++i) {
    double dx = double(points[i].x - ax), dy = double(points[i].y - ay);
    int64_t x = ax + int64_t(m[0] * dx + m[2] * dy), y = ay + int64_t(m[1] * dx + m[3] * dy);
    points[i] = {int32_t(x), int32_t(y)};
    min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    min_y = std::min(min_y, y), max_y = std::max(max_y, y);
  }
  if (shift && count > 0)
    for (int i = 0; i < count; ++i) points[i] = {int32_t(points[i].x - min_x), int32_t(points[i].y - min_y)};
  if (out_min_x) *out_min_x = int(min_x);
  if (out_min_y) *out_min_y = int(min_y);
  if (out_width) *out_width = int(max_x - min_x + 1);
  if (out_height) *out_height = int(max_y - min_y + 1);
}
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
