// Reading the attribute table of CreateDisplay and SetDisplayAttributes.
#pragma once

#include "core/types.h"

struct vxVMState;
struct vxDisplayAttributes;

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
