// Screen modes, display scaling and the start-up displays.
#pragma once

#include "core/types.h"

struct vxVMState;
struct vxDisplay;
struct vxDisplayAttributes;
struct vxStartupScreen;
struct vxBackfill;

// Switches all displays between full screen (1, at width x height) and
// windowed (0); 0 or an error code. Also run by the pump for a user's request.
vxErrorCode change_display_mode_core(vxVMState* L, int fullscreen, int width, int height);
// Resizes or rescales a display to the new content size; x and y of 100000
// keep the position. Also run by the pump after the user resized a window.
vxErrorCode resize_display_core(vxVMState* L, vxDisplay* display, int x, int y, int width, int height, int size_change,
                                int smooth, int no_window);
// Applies attributes to the display (SetDisplayAttributes, DisplayBGPic).
vxErrorCode set_display_attributes_core(vxVMState* L, const vxDisplayAttributes& attributes, vxDisplay* display,
                                        int no_refresh);
vxErrorCode create_backfill(vxVMState* L, const vxBackfill* settings, int hide_menu_bar);
// The full-screen mode's size for the display: the configured screen size
// (0 the desktop's, -1 the window's with its borders, stored back); a window
// that fits only without its borders loses them; a depth of -1 becomes the
// screen's.
void get_fullscreen_geometry(vxStartupScreen* screen, vxDisplay* display, int* out_width, int* out_height);
// Opens the start-up displays (display 1 must exist): the screen mode, the
// backdrop, the pictures kept raw by the preloads, the windows. The settings
// are updated as the start-up resolves them.
vxErrorCode open_startup_displays(vxStartupScreen* screen);
// Forgets the backdrop (its display, picture and brush are freed with the
// others at shutdown) and frees the grabbed desktop picture.
void free_backfill_and_desktop();
