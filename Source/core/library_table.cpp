/*
 * Pairs each library's script name with the function that opens it. The row order is the order of
 * opening, and the row without a name is the only end mark, so new rows must go above it.
 */
#include "core/library.h"

const vxLibraryEntry g_library_table[] = {
    {"string", open_string_library},
    {"math", open_math_library},
    {"graphics", open_graphics_library},
    {"draw", open_draw_library},
    {"moveobject", open_moveobject_library},
    {"dos", open_dos_library},
    {"event", open_event_library},
    {"system", open_system_library},
    {"layers", open_layers_library},
    {"text", open_text_library},
    {"anim", open_anim_library},
    {"display", open_display_library},
    {"sound", open_sound_library},
    {"brush", open_brush_library},
    {"bgpic", open_bgpic_library},
    {"transitionfx", open_transitionfx_library},
    {"sprite", open_sprite_library},
    {"memblock", open_memblock_library},
    {nullptr, nullptr},
};
