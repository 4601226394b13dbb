// Reading the attribute table of CreateDisplay and SetDisplayAttributes, and
// the display option tables of the drawing and text commands.
#pragma once

#include "core/types.h"

struct vxVMState;
struct vxDisplayAttributes;
struct vxDrawOptions;
struct vxTransform;
struct vxLayerOptions;

// Reads the table at the absolute stack index: the regions (1055, 1014, 1066
// for bad, incomplete or more than 64 rows), the switches, position, colour,
// scale sizes (1055 for 0) and mode (1055 beyond 0-2), the picture (its
// finder's code when it does not exist), the size (not when creating with a
// picture), the title and, when creating, the creation-only fields. A field of
// the wrong type raises. 0 or an error code.
vxErrorCode read_display_attributes(vxVMState* L, int table, int creating, vxDisplayAttributes* out);
// The saving options of SaveSnapshot and SaveBrush at the argument index when
// it is the last one: a table of "quality", "colors" and "dither", or the
// quality as a number.
void get_save_options(vxVMState* L, int index, int* quality, int* colors, int* dither);

// Reads the display option table at the argument index when it is the last
// argument (else none is given). flags: DOPT_NO_SIZE, DOPT_NO_ROTATE and
// DOPT_NO_LAYER leave those keys unread. A field of the wrong type raises.
void read_draw_options(vxVMState* L, int index, int flags, vxDrawOptions* out);
// Reads and applies the table at once (apply_draw_options), for commands
// whose source size is known before: 0 or apply_draw_options' code.
vxErrorCode read_display_options(vxVMState* L, int index, int source_width, int source_height, int target_width,
                                 int target_height, int smooth, vxTransform* transform, vxLayerOptions* layer_options,
                                 int flags);
