// The layer engine: composing a rectangle of a background picture from its
// background, layers and sprites (REDRAW), showing changed rectangles at once
// or through merged dirty rectangles, the images a layer draws, and the
// rendering of transformed layers and of their display-scale copies. The
// layer records are in display/layer.h.
#pragma once

#include "core/types.h"

struct vxVMState;
struct vxDisplay;
struct vxBGPic;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxDirtyRects;
struct vxLayer;
struct vxLayerParams;
struct vxTransform;
struct vxRefreshRect;

// vxRedrawFlags
enum : int {
  REDRAW_NOSPRITES = 1,
  REDRAW_SPRITESONLY = 2,
  REDRAW_FROMPICTURE = 4,
  REDRAW_FROMBGPIC = 8,
  // The picture without display scaling: the BGPic's script-scaled set and
  // size, and each layer's transformed record instead of its display record.
  REDRAW_SCRIPTSIZE = 0x10,
};

// A dirty rectangle whose x1 is this value has been merged into another.
constexpr int VX_DEAD_RECT = 100000;
// Entries a dirty vector starts with and grows by.
constexpr int VX_DIRTY_RECTS_STEP = 1024;

// Composes the rectangle of the BGPic (background, layers bottom to top,
// sprites) into the destination at the same coordinates.
void REDRAW(vxDisplay* display, vxBGPic* bgpic, vxBitmap* destination, int x, int y, int width, int height, int ignored,
            int flags);
// The images a layer draws with the record (effect images when asked for
// and present, else its own, else those of the object it shows); any output
// may be none. 0 or the look-up's code (1055 for a layer without images).
vxErrorCode get_layer_image(vxLayer* layer, vxLayerParams* record, int use_effect_images, vxBitmap** out_bitmap,
                            vxMask** out_mask, vxAlphaChannel** out_alpha, int* out_width, int* out_height);
// 1 when the inclusive rectangles share a pixel.
int rects_overlap(int ax1, int ay1, int ax2, int ay2, int bx1, int by1, int bx2, int by2);
// 1 when no layer above it that is drawn overlaps the layer's rectangle.
int is_layer_unobscured(vxBGPic* bgpic, vxLayer* layer);

// Dirty vectors: made with VX_DIRTY_RECTS_STEP entries (0 or 1000), freed,
// appended to. A vector that cannot grow merges the new rectangle into its
// last entry, so that nothing it should show is lost.
vxErrorCode init_dirty_rects(vxDirtyRects* rects);
void free_dirty_rects(vxDirtyRects* rects);
void push_dirty_rect(vxDirtyRects* rects, int x, int y, int width, int height);
void push_layer_rect(vxDirtyRects* rects, const vxLayerParams* record);
// Merges the rectangles, then redraws and shows every live one on the
// current display; the count stays (users reset it before pushing).
void flush_dirty_rects(vxDirtyRects* rects);
// The vector of multi-layer commands (made when the layers library opens).
extern vxDirtyRects layer_dirty_rects;

// Shows a changed rectangle of the current BGPic on the current display: at
// once in output mode 21, queued in output mode 1, not at all otherwise.
void refresh_rect(int x, int y, int width, int height);
// The same whatever the output mode.
void refresh_area(int x, int y, int width, int height);
// Refreshes the layer's display rectangle, or its span with the old one.
void refresh_layer_change(vxLayer* layer, const vxRefreshRect* old_rect);

// Renders the layer's transformed record or (RENDERF_DISPLAYSCALE) its
// display-scale copy from its content. 0 or an error code; on failure the
// layer's records are as before.
vxErrorCode render_layer(vxVMState* L, vxLayer* layer, int flags);
// Renders the content of a layer (or of a layer about to be made, with
// CONTENTF_REBUILD and the insert position as second) through the renderer
// of its type.
vxErrorCode render_layer_content(vxVMState* L, vxLayer* layer, void* second, vxLayerParams* record,
                                 vxRefreshRect* geometry, const vxTransform* transform, int flags);
// The display-scale copy again, without a refresh.
vxErrorCode rerender_layer(vxVMState* L, vxLayer* layer);
// Every layer of the BGPic at the display's scale (the display and the BGPic
// current meanwhile). 0 or the first error.
vxErrorCode render_all_layers(vxVMState* L, vxDisplay* display, vxBGPic* bgpic);
// The BGPic and its layers without display scaling; with reload the
// display's background buffers are made again from it.
vxErrorCode unscale_bgpic(vxVMState* L, vxBGPic* bgpic, int reload);
// The end of every renderer's work on a layer: the display record gets the
// new position (anchored), size, images and (with CONTENTF_DISPLAYCOPY)
// margins; the old and new rectangles are refreshed unless the geometry says
// the caller does it.
void set_layer_geometry(vxLayer* layer, vxRefreshRect* geometry, int x, int y, int width, int height,
                        const int* margins, vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha, int flags);
// Moves a layer to x, y (USELAYERPOSITION keeps a coordinate); the damage
// (old and new rectangle, at least the extra rectangle's size) is refreshed,
// pushed onto the vector, or (no_damage) left.
void move_layer(vxLayer* layer, const vxRefreshRect* extra, int x, int y, int no_damage, vxDirtyRects* rects);
// The picture drawer's re-render of a layer from its source images: the
// region under the transform into the layer's display record, then
// set_layer_geometry.
vxErrorCode rerender_layer_image(vxVMState* L, vxLayer* layer, vxRefreshRect* geometry, int part_x, int part_y, int x,
                                 int y, int width, int height, const vxTransform* transform, int flags);

// Frees every layer of a BGPic (no refresh); with collect the deferred
// objects afterwards, with remove_buttons their buttons too.
void free_all_layers(vxVMState* L, vxBGPic* bgpic, int collect, int remove_buttons);
int count_layers(vxBGPic* bgpic);
