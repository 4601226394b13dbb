// Stand-ins for the platform operations that are not built yet: no pictures
// decoded, no platform fonts.
#include "core/standin.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "vm/run_state.h"

// The end requests of the pump go to the script machine's end flag, which
// stops a running script at its next instruction.
VX_STANDIN void vm_request_end() { g_run.end_flag = 1; }
VX_STANDIN int vm_end_requested() { return g_run.end_flag; }
VX_STANDIN void vm_clear_end_request() { g_run.end_flag = 0; }
// The audio output's share of the pump, until audio output exists.
VX_STANDIN void os_audio_pump_hook(int) {}

VX_STANDIN vxErrorCode os_load_image(const char*, const vxImageData*, int* w, int* h, uint32_t** pixels,
                                     vxAlphaChannel** alpha, int*) {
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
VX_STANDIN vxErrorCode os_draw_text(vxFont*, void*, void*, int, int, const char*, int, int, const vxTextClip&,
                                    int32_t) {
  return 1304;
}
VX_STANDIN vxErrorCode os_measure_text(vxFont*, const char*, int, int, vxTextExtent*) { return 1304; }
