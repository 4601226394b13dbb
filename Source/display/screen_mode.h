// Screen modes, display scaling and the start-up displays.
#pragma once

#include "core/types.h"

struct vxVMState;
struct vxDisplay;
struct vxAppletInfo;
struct vxBackfill;

// Switches all displays between full screen (1, at width x height) and
// windowed (0); 0 or an error code. Also run by the pump for a user's request.
vxErrorCode change_display_mode_core(vxVMState* L, int fullscreen, int width, int height);
// Resizes or rescales a display to the new content size; x and y of 100000
// keep the position. Also run by the pump after the user resized a window.
vxErrorCode resize_display_core(vxVMState* L, vxDisplay* display, int x, int y, int width, int height, int size_change,
                                int smooth, int no_window);
// Applies an attribute table (absolute stack index) to the display.
vxErrorCode set_display_attributes_core(vxVMState* L, int table, vxDisplay* display, int no_refresh);
vxErrorCode create_backfill(vxVMState* L, const vxBackfill* settings, int hide_menu_bar);
void get_fullscreen_geometry(vxAppletInfo* applet, vxDisplay* display, int* out_width, int* out_height);
