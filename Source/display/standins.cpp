// Stand-ins for the display, graphics and layers libraries until they are built.
#include "core/library.h"
#include "core/standin.h"
#include "display/shutdown.h"

VX_STANDIN void free_all_displays() {}
VX_STANDIN void free_graphics_objects() {}
VX_STANDIN void free_layers_library() {}
VX_STANDIN int graphics_settings_setter(vxVMState*, int, intptr_t) { return 0; }
VX_STANDIN int graphics_settings_getter(vxVMState*, int, int*) { return 0; }
VX_STANDIN int open_startup_displays(vxAppletInfo*) { return 0; }
VX_STANDIN vxErrorCode open_graphics_library(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_layers_library(vxVMState*) { return 0; }
VX_STANDIN vxErrorCode open_display_library(vxVMState*) { return 0; }

#include "display/layer_lookup.h"
VX_STANDIN int find_layer_index_by_name(const char*) { return 0; }

#include "display/gfx_cache.h"
VX_STANDIN void free_gfx_cache() {}
