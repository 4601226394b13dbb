// Background pictures: what the display, layer, picture and start-up code use
// of them.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxVMState;
struct vxBGPic;
struct vxDisplay;
struct vxBitmap;
struct vxMask;
struct vxAlphaChannel;
struct vxList;

// The current output background picture: the shown one, a SelectBGPic
// target, or a selection wrapper. Every layer operation works on its layers.
extern vxBGPic* current_bgpic;

vxErrorCode add_bgpic(vxNewObjectId* new_id, int width, int height, uint32_t* raw_argb, vxBitmap* bitmap,
                      vxMask* mask, int transparent_colour, void* reserved1, void* reserved2);
vxErrorCode find_bgpic(vxObjectId id, vxBGPic** out, int flags);
vxErrorCode free_bgpic(vxObjectId id, int flags);
void collect_detached_bgpics();
void free_all_bgpics();
int count_bgpics();
int count_layers_all_bgpics();
vxErrorCode display_bgpic(vxVMState* L);
vxErrorCode load_display_background(vxDisplay* display, vxBGPic* bgpic, int reallocate);
vxBitmap* get_displayed_bgpic_image(vxDisplay* display, vxBGPic* bgpic);
vxErrorCode render_bgpic_rect(vxBGPic* bgpic, int x, int y, int width, int height, vxBitmap** out_bitmap,
                              int* out_owned);
vxErrorCode scale_bgpic(vxBGPic* bgpic, int width, int height, int smooth);
vxErrorCode scale_bgpic_to_display(vxVMState* L, vxDisplay* display, vxBGPic* bgpic, int no_reload);
vxErrorCode update_display_scaling(vxVMState* L, vxDisplay* display, vxBGPic* bgpic, vxMask** out_shape_mask,
                                   vxAlphaChannel** out_shape_alpha);
vxErrorCode realize_pending_bgpics();
vxList* init_selection_wrapper(vxBGPic* record, int selected_type, void* selected_object, int selected_frame,
                               const vxObjectId* id, vxBitmap* bitmap, vxMask* mask, vxAlphaChannel* alpha,
                               int width, int height, int initialise);
vxErrorCode end_output_selection(vxDisplay* display, int no_flush);
void read_xy_table_option(vxVMState* L, int arg_index, int* out_x, int* out_y);

// Script functions that other code calls by name (through the library tables).
int SelectBGPic(vxVMState* L);
int LoadBGPic(vxVMState* L);
int CreateBGPic(vxVMState* L);
int CreateGradientBGPic(vxVMState* L);
int CreateTexturedBGPic(vxVMState* L);
int FreeBGPic(vxVMState* L);
