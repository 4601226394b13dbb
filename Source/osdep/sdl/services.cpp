// The platform's services to the pixel engine (system pictures, anims and
// fonts), registered when the program starts, so that every program that
// links the platform layer has them, tests included.
#include "gfx/system.h"
#include "osdep/os.h"

namespace {

vxErrorCode load_image(const char* path, const vxImageData* memory_source, int* out_width, int* out_height,
                       uint32_t** out_pixels, vxAlphaChannel** out_alpha, int* out_has_alpha) {
  return os_load_image(path, memory_source, out_width, out_height, out_pixels, out_alpha, out_has_alpha);
}

[[maybe_unused]] const bool g_gfx_services =
    (set_gfx_system({load_image, os_open_anim, os_free_anim, os_find_font_file, os_open_font, os_close_font,
                     os_draw_text, os_measure_text, os_measure_append, os_measure_extent, os_font_is_native}),
     true);

}  // namespace
