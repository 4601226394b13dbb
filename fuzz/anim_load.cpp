// Feeds arbitrary bytes as an anim file to LoadAnim through the script
// machine, as a memory anim and as a disk anim, then takes every frame (the
// first few) as a brush, scales the disk anim and takes frames again at the
// new size, copies it, and frees everything. Any refusal is an error code;
// nothing may crash, hang or read out of bounds.
#include <cstdint>
#include <cstring>

#include "codec_input.h"
#include "core/applet.h"
#include "core/byteorder.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/settings.h"
#include "core/startup.h"
#include "gfx/anim_decoder.h"
#include "objects/anim.h"
#include "objects/shutdown.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

vxVMState* g_L = nullptr;

vxVMState* machine() {
  if (g_L) return g_L;
  g_L = vm_open();
  core_init();
  static vxAppletInfo applet{};
  static vxStartupConfig config{};
  vmaux_registry_set_pointer(g_L, "applet", &applet);
  vmaux_registry_set_pointer(g_L, "clargs", &config);
  vm_push_value(g_L, VM_GLOBALSINDEX);
  open_anim_library(g_L);
  vm_set_top(g_L, 0);
  set_setting(g_L, SETTING_QUIET, 1);
  return g_L;
}

// Calls a global function (by its lower-case name) with numbers and texts;
// its code.
vxErrorCode call(vxVMState* L, const char* name, std::initializer_list<const char*> texts,
                 std::initializer_list<double> numbers, bool table_fromdisk = false) {
  vm_push_string(L, name);
  vm_get_table(L, VM_GLOBALSINDEX);
  int n = 0;
  for (double v : numbers) {
    vm_push_number(L, v);
    ++n;
  }
  for (const char* t : texts) {
    vm_push_string(L, t);
    ++n;
  }
  if (table_fromdisk) {
    vm_new_table(L);
    vm_push_string(L, "fromdisk");
    vm_push_number(L, 1);
    vm_set_table(L, -3);
    ++n;
  }
  vxErrorCode rc = vm_pcall(L, n, 0, 0);
  vm_set_top(L, 0);
  return rc;
}

// Takes the first frames of anim n as brushes 100, 101 ...
void take_frames(vxVMState* L, int n) {
  vxAnim* a = nullptr;
  if (find_anim({n, nullptr}, &a, 0)) return;
  int frames = a->frameCount < 6 ? a->frameCount : 6;
  for (int k = 1; k <= frames; ++k) call(L, "getanimframe", {}, {double(100 + k), double(k), double(n)});
  call(L, "getanimframe", {}, {100, double(a->frameCount), double(n)});
  call(L, "getanimframe", {}, {100, double(a->frameCount + 1), double(n)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Skip inputs that declare a huge picture (a refused allocation, not a
  // finding): a GIF's screen, an ILBM's BMHD.
  if (size >= 10 && std::memcmp(data, "GIF", 3) == 0 &&
      int64_t(peek_u16_le(data + 6)) * peek_u16_le(data + 8) > fuzzcodec::kMaxFuzzPixels)
    return 0;
  for (size_t i = 0; i + 12 <= size; ++i)
    if (std::memcmp(data + i, "BMHD", 4) == 0 &&
        int64_t(peek_u16_be(data + i + 8)) * peek_u16_be(data + i + 10) > fuzzcodec::kMaxFuzzPixels)
      return 0;
  const std::string& path = fuzzcodec::write_input(data, size, "anim");
  // A GIF that the anim decoder refuses goes on to the platform's still
  // picture decoder, which fuzz_system_image feeds; here only what the anim
  // decoders take is followed (SDL2_image's GIF reader is not ours).
  if (size >= 3 && std::memcmp(data, "GIF", 3) == 0 && !animfile_probe(path.c_str())) return 0;
  vxVMState* L = machine();
  if (call(L, "loadanim", {path.c_str()}, {1}) == 0) take_frames(L, 1);
  if (call(L, "loadanim", {path.c_str()}, {2}, true) == 0) {
    take_frames(L, 2);
    call(L, "scaleanim", {}, {2, 13, 7});
    take_frames(L, 2);
    call(L, "copyanim", {}, {2, 3});
    take_frames(L, 3);
  }
  free_all_anims();
  free_all_brushes();
  return 0;
}
