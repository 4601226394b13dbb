// What the display and background-picture code use of the layer engine.
#pragma once

#include "core/types.h"

struct vxVMState;
struct vxDisplay;
struct vxBGPic;
struct vxBitmap;

// vxRedrawFlags
enum : int {
  REDRAW_NOSPRITES = 1,
  REDRAW_SPRITESONLY = 2,
  REDRAW_FROMPICTURE = 4,
  REDRAW_FROMBGPIC = 8,
  REDRAW_SCRIPTSIZE = 0x10,
};

// Composes the rectangle of the BGPic (background, layers, sprites) into the
// destination at the same coordinates.
void REDRAW(vxDisplay* display, vxBGPic* bgpic, vxBitmap* destination, int x, int y, int width, int height, int ignored,
            int flags);
// Frees all layers of a BGPic; with collect the deferred objects afterwards.
void free_all_layers(vxVMState* L, vxBGPic* bgpic, int collect, int remove_buttons);
int count_layers(vxBGPic* bgpic);
// Re-renders every layer of the BGPic at the display's scale.
vxErrorCode render_all_layers(vxVMState* L, vxDisplay* display, vxBGPic* bgpic);
// Re-renders the BGPic's layers without display scaling.
vxErrorCode unscale_bgpic(vxVMState* L, vxBGPic* bgpic);

struct vxDirtyRects;
// Merges the dirty rectangles, then redraws and shows every live one.
void flush_dirty_rects(vxDirtyRects* rects);
// Clears the deferred-refresh mark of every layer of the BGPic.
void clear_pending_layers(vxBGPic* bgpic);
// Appends the rectangle of the BGPic's top layer to the vector.
void push_top_layer_rect(vxDirtyRects* rects, vxBGPic* bgpic);

struct vxLayer;
struct vxTransform;
struct vxRefreshRect;
// Re-renders a layer from its source image under the transform into its
// display record and extends the refresh rectangle (the drawer's re-render).
vxErrorCode rerender_layer_image(vxVMState* L, vxLayer* layer, vxRefreshRect* refresh, int part_x, int part_y, int x,
                                 int y, int width, int height, const vxTransform* transform, int flags);
