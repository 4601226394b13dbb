/*
 * Looks after the applet record: resets its display settings, frees the memory it owns and fetches
 * it from the script machine's registry. Two callbacks, registered during static initialisation,
 * serve other code through that record: one turns a file or font name into a linked-file name, the
 * other walks the include table. Both look the record up at the time of the call, so before it is
 * in the registry the first hands the name back and the second answers 0.
 */
#include "core/applet.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// The value is popped again once the pointer is taken, so the stack is as high after the call as
// before it.
void* registry_pointer(vxVMState* L, const char* name) {
  vm_push_string_nogc(L, name);
  vm_raw_get(L, VM_REGISTRYINDEX);
  void* p = vm_to_userdata(L, -1);
  vm_pop(L, 1);
  return p;
}

constexpr int kCenter = -100000;

}  // namespace

// The desktop and locked fields, the bytecode and the lists are left alone, so a reset in the
// middle of reading keeps what earlier chunks stored there.
void applet_set_display_defaults(vxAppletInfo* applet) {
  applet->flags = 0;
  applet->screenWidth = applet->screenHeight = applet->screenDepth = -1;
  applet->scaleWidth = applet->scaleHeight = 0;
  // The memset has to come first: it would wipe the -1 and kCenter values set below.
  std::memset(&applet->backfill, 0, sizeof applet->backfill);
  applet->backfill.startColour = -1;
  applet->backfill.endColour = -1;
  applet->backfill.pictureX = kCenter;
  applet->backfill.pictureY = kCenter;
  applet->backfill.pictureTransparency = -1;
  applet->displayMode = 0;
  applet->hideTitleBar = -1;
}

// Does not unlink the entry. Whoever walks the list must take next before calling this.
void preload_entry_free(vxPreloadEntry* entry) {
  mem_free(entry->name);
  mem_free(entry->extras);
  mem_free(entry);
}

// The size and the list heads are reset with the memory, so the record keeps no pointer to freed
// blocks and can be filled again.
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

// Writes back four of the seven settings that startup_screen_of hands out; desktop, displayMode
// and backfill keep the record's own values.
void store_startup_screen(vxAppletInfo* a, const vxStartupScreen& s) {
  a->hideTitleBar = s.hideTitleBar;
  a->screenWidth = s.screenWidth;
  a->screenHeight = s.screenHeight;
  a->screenDepth = s.screenDepth;
}

namespace {
// Each search overwrites it, as callers use the name at once.
char g_chunk_name[VX_PATH_MAX];
constexpr char kFontPrefix[] = "::font:";
}  // namespace

const char* resolve_applet_linked_file(vxVMState* L, const char* name, int font_flag) {
  vxAppletInfo* applet = L ? get_applet_info(L) : nullptr;
  if (!applet || !applet->linkedFiles) return name;
  vxStartupConfig* config = get_startup_config(L);
  return resolve_linked_name(applet, config ? config->scriptPath : "", name, font_flag);
}

// The first match in list order wins, ignoring case. The result may be the caller's own pointer,
// the shared buffer or a literal, so it must not be freed.
const char* resolve_linked_name(const vxAppletInfo* applet, const char* script_path, const char* name, int font_flag) {
  if (!applet || !name) return name;
  const size_t prefix = sizeof(kFontPrefix) - 1;
  std::string wanted = name;
  if (font_flag) {
    size_t n = wanted.size();
    // For a font, "Title.font" has 10 characters and is cut to "Title", which then matches an
    // entry named "::font:title".
    if (n >= 5 && strcasecmp(wanted.c_str() + n - 5, ".font") == 0) wanted.resize(n - 5);
  }
  for (const vxLinkedFile* f = applet->linkedFiles; f; f = f->next) {
    bool is_font = std::strncmp(f->name, kFontPrefix, prefix) == 0;
    // A font search passes over plain files and a file search passes over fonts, so one name can
    // be linked once as each.
    if (font_flag ? !is_font || strcasecmp(f->name + prefix, wanted.c_str()) != 0
                  : is_font || strcasecmp(f->name, wanted.c_str()) != 0)
      continue;
    const char* own = is_font ? f->name + prefix : f->name;
    const char* container = *f->containerPath ? f->containerPath : script_path;
    // A name that does not fit opens nothing rather than some other file.
    if (!make_chunk_name(own, g_chunk_name, sizeof g_chunk_name, f->offset, f->size, g_appended_applet_offset,
                         container))
      return "";
    return g_chunk_name;
  }
  return name;
}

namespace {
// The streams find the running applet's linked files through this search.
[[maybe_unused]] const bool g_resolver_registered = (set_linked_file_resolver(resolve_applet_linked_file), true);
}  // namespace

namespace {
// The error reports map lines through the running applet's include table.
int applet_include_ranges(vxVMState* L, vxIncludeRangeVisitor visit, void* data) {
  if (!L) return 0;
  auto* applet = static_cast<vxAppletInfo*>(vmaux_registry_get_pointer(L, "applet"));
  if (!applet) return 0;
  for (vxIncludeRange* r = applet->includeLines; r; r = r->next) {
    vxIncludeRangeInfo info{r->firstLine, r->lastLine, r->baseLine, r->name, r->sourceName};
    // The first non-zero answer ends the walk and becomes the result; 0 means that no range was
    // accepted.
    if (int answer = visit(&info, data)) return answer;
  }
  return 0;
}

[[maybe_unused]] const bool g_walker_registered = (set_default_include_range_walker(applet_include_ranges), true);
}  // namespace
