// Teardowns of the display and graphics code, called by shutdown in its fixed
// order, and the graphics library's settings handlers (tags 5 and 7).
#pragma once

#include <cstdint>

struct vxVMState;

void free_all_displays();
void free_graphics_objects();
void free_layers_library();
int graphics_settings_setter(vxVMState* L, int tag, intptr_t value);
int graphics_settings_getter(vxVMState* L, int tag, int* slot);
