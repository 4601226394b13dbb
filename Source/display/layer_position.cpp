// A layer's frame and position: what NextFrame, the anim player and moves
// change on an existing layer.
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_engine.h"
#include "display/position.h"
#include "objects/bgpic.h"

// Changes the frame or position of an existing layer. A layer of a type other than ANIM is only
// moved, through move_layer, and its frame argument goes unread. An ANIM layer is rendered again
// from a changed copy of its content at the same position of the current background picture. It is
// then looked up by that position, given back its name, transparency, tint and undo id, and
// refreshed over its old and new rectangles.
vxErrorCode set_layer_position(vxVMState* L, vxLayer* layer, int x, int y, int frame, int no_flush,
                               vxLayer** out_layer) {
  if (out_layer) *out_layer = layer;
  vxBGPic* b = current_bgpic;
  int position = layer_position(layer);
  if (!b || position < 1) return ERR_LAYER_OUT_OF_RANGE;
  if (layer->type != ANIM) {
    if (x != USELAYERPOSITION || y != USELAYERPOSITION) move_layer(layer, nullptr, x, y, no_flush, nullptr);
    return 0;
  }
  const auto* c = static_cast<const vxAnimLayerParams*>(layer->content);
  int count = c->frameCount;
  int index;
  // Frame 0 steps on and wraps: with 5 frames, a stored index of 4 gives (4 + 1) % 5 = 0. A frame
  // argument of 3 gives index 2.
  if (frame == 0) index = count > 0 ? (c->frame + 1) % count : 0;
  else if (frame == -1) index = count - 1;
  else if (frame >= 1 && frame <= count) index = frame - 1;
  else return ERR_ANIM_FRAME_OUT_OF_RANGE;

  // The content as it will be: the new frame at the requested position.
  vxAnimLayerParams content = *c;
  content.frame = index;
  if (x != USELAYERPOSITION) content.requestedX = resolve_x_position(x, c->untransformedWidth, 0, layer->anchorX);
  if (y != USELAYERPOSITION) content.requestedY = resolve_y_position(y, c->untransformedHeight, 0, layer->anchorY);
  vxLayer model = *layer;
  // The model is a shallow copy, so only its content pointer is exchanged and the new frame is not
  // written into the layer's own content here.
  model.content = &content;
  vxTransform transform = layer->transform;
  vxRefreshRect old{layer->display->x, layer->display->y, layer->display->width, layer->display->height, 0};
  // What the replacement keeps of the layer it replaces.
  int hidden = layer->hidden, transparency = layer->transparency, tint = layer->tintLevel,
      tint_colour = layer->tintColour;
  vxObjectId undo = layer->undo;
  char* name = nullptr;
  if (layer->name) {
    size_t n = std::strlen(layer->name) + 1;
    name = static_cast<char*>(mem_alloc(n, 0));
    if (!name) return ERR_OUT_OF_MEMORY;
    std::memcpy(name, layer->name, n);
  }
  vxErrorCode rc = render_layer_content(L, &model, reinterpret_cast<void*>(intptr_t(position)), &content, nullptr,
                                        &transform, CONTENTF_REBUILD | (hidden ? CONTENTF_HIDDEN : 0));
  if (rc) {
    mem_free(name);
    return rc;
  }
  // From here on the old pointer is not used, since the rebuild may have put another layer at this
  // position.
  vxLayer* now = get_layer_by_index(b, position);
  if (!now) {
    mem_free(name);
    return ERR_LAYER_OUT_OF_RANGE;
  }
  now->transparency = transparency;
  now->tintLevel = tint;
  now->tintColour = tint_colour;
  now->undo = undo;
  mem_free(now->name);
  now->name = name;
  if (out_layer) *out_layer = now;
  if (!no_flush && !hidden) refresh_layer_change(now, &old);
  return 0;
}
