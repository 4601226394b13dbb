// Sending drawing into a brush, an anim frame, a mask, an alpha channel or a
// background picture instead of the display, and double buffering. A private
// BGPic-shaped record of the display stands in as current_bgpic meanwhile.
#pragma once

#include "core/types.h"

struct vxDisplay;

enum vxSelectionMode : int {
  SELMODE_NORMAL = 0,  // the colour bitmap only
  SELMODE_COMBO = 1,   // also the target's mask and alpha channel
  SELMODE_LAYERS = 2,  // SelectBGPic's layer mode
};

// type: BRUSH, ANIM (frame counted from 1) or BGPIC; output mode 3, 28 or 30.
vxErrorCode select_output_target(int type, vxObjectId id, int output_mode, int frame, int mode);
// Before the first drawing into a selected target: the look-up for
// modification, and the mask or alpha channel a Select* mode needs.
vxErrorCode prepare_selected_output();
// 0 or 1244.
vxErrorCode end_double_buffer(vxDisplay* display);
// Shows the front buffer; with uncovered also the strips of the shown
// picture that the double buffer does not cover.
void show_front_buffer(vxDisplay* display, int uncovered, int flags);
// A black front buffer of the new size, shown; 0 or 1000.
vxErrorCode resize_front_buffer(vxDisplay* display, int width, int height);
// The refusals of commands that work on the display itself, by its output
// mode: 0, 1056 (SelectBGPic), 1229 (double buffering), 1339 (SelectAnim),
// 1082 (SelectBrush), 1147 (SelectMask) or 1167 (SelectAlphaChannel).
vxErrorCode check_display_output(const vxDisplay* display);
// 1 while output goes to a selection record or the double buffer.
inline bool output_is_offscreen(int mode) { return mode == 3 || mode == 28 || mode == 30; }

// Double buffering of the current display (BeginDoubleBuffer): refused
// while a Select* target, layers, sprites or transparency are in the way.
vxErrorCode begin_double_buffer();
// Flip: the back buffer to the front buffer, shown (Flip then waits for the
// frame).
vxErrorCode flip_double_buffer();
