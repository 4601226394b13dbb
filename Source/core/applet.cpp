#include "core/applet.h"

#include <cstring>

#include "core/mem.h"
#include "vm/vm.h"

namespace {

void* registry_pointer(vxVMState* L, const char* name) {
  vm_push_string_nogc(L, name);
  vm_raw_get(L, VM_REGISTRYINDEX);
  void* p = vm_to_userdata(L, -1);
  vm_pop(L, 1);
  return p;
}

constexpr int kCenter = -100000;

}  // namespace

void applet_set_display_defaults(vxAppletInfo* applet) {
  applet->flags = 0;
  applet->screenWidth = applet->screenHeight = applet->screenDepth = -1;
  applet->scaleWidth = applet->scaleHeight = 0;
  std::memset(&applet->backfill, 0, sizeof applet->backfill);
  applet->backfill.startColour = -1;
  applet->backfill.endColour = -1;
  applet->backfill.pictureX = kCenter;
  applet->backfill.pictureY = kCenter;
  applet->backfill.pictureTransparency = -1;
  applet->displayMode = 0;
  applet->hideTitleBar = -1;
}

void preload_entry_free(vxPreloadEntry* entry) {
  mem_free(entry->name);
  mem_free(entry->extras);
  mem_free(entry);
}

void applet_free_contents(vxAppletInfo* applet) {
  mem_free(applet->bytecode);
  applet->bytecode = nullptr;
  applet->bytecodeSize = 0;
  for (vxPreloadEntry* e = applet->preloads; e;) {
    vxPreloadEntry* next = e->next;
    preload_entry_free(e);
    e = next;
  }
  applet->preloads = nullptr;
  for (vxLinkedFile* f = applet->linkedFiles; f;) {
    vxLinkedFile* next = f->next;
    mem_free(f);
    f = next;
  }
  applet->linkedFiles = nullptr;
  for (vxIncludeRange* r = applet->includeLines; r;) {
    vxIncludeRange* next = r->next;
    mem_free(r);
    r = next;
  }
  applet->includeLines = nullptr;
}

vxAppletInfo* get_applet_info(vxVMState* L) { return static_cast<vxAppletInfo*>(registry_pointer(L, "applet")); }

vxStartupConfig* get_startup_config(vxVMState* L) {
  return static_cast<vxStartupConfig*>(registry_pointer(L, "clargs"));
}

vxStartupScreen startup_screen_of(const vxAppletInfo* a) {
  vxStartupScreen s{};
  s.desktop = a->desktop;
  s.displayMode = a->displayMode;
  s.hideTitleBar = a->hideTitleBar;
  s.screenWidth = a->screenWidth;
  s.screenHeight = a->screenHeight;
  s.screenDepth = a->screenDepth;
  s.backfill = a->backfill;
  return s;
}

void store_startup_screen(vxAppletInfo* a, const vxStartupScreen& s) {
  a->hideTitleBar = s.hideTitleBar;
  a->screenWidth = s.screenWidth;
  a->screenHeight = s.screenHeight;
  a->screenDepth = s.screenDepth;
}
