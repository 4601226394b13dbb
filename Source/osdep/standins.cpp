// Stand-ins for the platform operations that are not built yet: no windows
// open, no pictures decoded, no platform fonts. The event pump only marks due
// timers.
#include "core/standin.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"

VX_STANDIN void os_platform_init_hook() {}
VX_STANDIN void os_platform_shutdown_hook() {}

VX_STANDIN int os_handle_events(vxVMState*, int) {
  os_check_timers();
  return 0;
}
VX_STANDIN void os_wait_event(vxVMState* L, int) {
  int64_t wait = os_ms_to_next_timer();
  os_delay(L, wait < 0 || wait > 10 ? 10 : int(wait));
}

VX_STANDIN intptr_t os_get_attribute(void*, int) { return 0; }
VX_STANDIN void os_set_attribute(void*, int, intptr_t) {}

VX_STANDIN vxErrorCode os_alloc_window_record(vxDisplay*) { return 0; }
VX_STANDIN void os_free_window_record(vxDisplay*) {}
VX_STANDIN vxErrorCode os_open_window(vxDisplay*, int, vxMask*, vxAlphaChannel*) { return 1010; }
VX_STANDIN void os_close_window(vxDisplay*) {}
VX_STANDIN int os_check_window_size(vxDisplay*, int, int, int, int) { return 1; }
VX_STANDIN void os_resize_window(vxDisplay*) {}
VX_STANDIN void os_move_window(vxDisplay*) {}
VX_STANDIN void os_update_window_regions(vxDisplay*) {}
VX_STANDIN void os_set_window_title(vxDisplay*) {}
VX_STANDIN int os_minimize_window(vxDisplay*, int) { return 0; }
VX_STANDIN void os_activate_window(vxDisplay*) {}
VX_STANDIN void os_get_border_sizes(vxDisplay*) {}
VX_STANDIN int os_set_drop_target(vxDisplay*) { return 0; }
VX_STANDIN vxErrorCode os_prepare_startup_screen(vxVMState*, vxDisplay*, int* w, int* h, int* d) {
  *w = 0;
  *h = 0;
  *d = 32;
  return 0;
}
VX_STANDIN void os_fade_out(void** token, int) {
  if (token) *token = nullptr;
}
VX_STANDIN void os_fade_in(void*, int) {}
VX_STANDIN vxErrorCode os_switch_display_mode(int, int, int) { return 1004; }
VX_STANDIN void os_restore_display_mode() {}
VX_STANDIN void os_set_ui_mode(int) {}
VX_STANDIN void os_blit_to_window(vxBitmap*, int, int, vxDisplay*, int, int, int, int, int, int, int) {}
VX_STANDIN void os_refresh_display(int, vxDisplay*) {}
VX_STANDIN vxBitmap* os_grab_desktop(int, int, int, int, int) { return nullptr; }

VX_STANDIN void os_show_pointer(vxDisplay*) {}
VX_STANDIN void os_hide_pointer(vxDisplay*) {}
VX_STANDIN void os_set_pointer(vxDisplay*, vxCursor*, int) {}
VX_STANDIN vxCursor* os_create_pointer(const uint32_t*, int, int, int*, int*) { return nullptr; }
VX_STANDIN void os_free_pointer(vxCursor*) {}
VX_STANDIN void os_move_pointer(vxDisplay*, int, int) {}
VX_STANDIN void os_reset_pointer() {}

VX_STANDIN vxErrorCode os_load_image(const char*, const void*, int* w, int* h, uint32_t** pixels,
                                     vxAlphaChannel** alpha) {
  if (w) *w = 0;
  if (h) *h = 0;
  if (pixels) *pixels = nullptr;
  if (alpha) *alpha = nullptr;
  return 1358;
}
VX_STANDIN vxErrorCode os_save_png(const char*, const uint32_t*, int, int, int) { return 1277; }
VX_STANDIN vxErrorCode os_save_jpeg(const char*, const uint32_t*, int, int, int) { return 1315; }
VX_STANDIN void* os_open_anim(const char*) { return nullptr; }
VX_STANDIN void os_free_anim(void*) {}

VX_STANDIN int os_open_font(const char*, int, vxFont*) { return 0; }
VX_STANDIN void os_close_font(vxFont*) {}
VX_STANDIN vxErrorCode os_draw_text(vxFont*, vxBitmap*, vxMask*, int, int, const char*, int, int, int, int, int, int,
                                    int) {
  return 1304;
}
VX_STANDIN vxErrorCode os_measure_text(vxFont*, const char*, int, int, vxTextExtent*) { return 1304; }
