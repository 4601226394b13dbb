// The preload executor: before the main chunk runs, the objects that the
// applet declares are made by calling the same script functions a script
// would call, so that they are in every respect a script's own objects and
// their errors carry the declaration's line and the function's name.
#include <strings.h>

#include <cstring>
#include <string>

#include "core/applet.h"
#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/stream.h"
#include "display/display.h"
#include "display/gfx_cache.h"
#include "libs/libs.h"
#include "osdep/os.h"
#include "sound/sound.h"
#include "vm/debug.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

const char* function_of(int type) {
  switch (type) {
    case PRELOAD_BGPIC: return "LoadBGPic";
    case PRELOAD_BRUSH: return "LoadBrush";
    case PRELOAD_ANIM: return "LoadAnim";
    case PRELOAD_MUSIC: return "OpenMusic";
    case PRELOAD_SAMPLE: return "LoadSample";
    case PRELOAD_BUTTON: return "CreateButton";
    case PRELOAD_KEY: return "CreateKeyDown";
    case PRELOAD_SPRITE: return "LoadSprite";
    case PRELOAD_FILE: return "OpenFile";
    case PRELOAD_FONT: return "OpenFont";
    default: return nullptr;
  }
}

bool is_picture(int type) { return type == PRELOAD_BRUSH || type == PRELOAD_ANIM || type == PRELOAD_SPRITE; }

// Later preloads of the same picture file take the copy the first one keeps.
void mark_shared_files(vxAppletInfo* applet) {
  for (vxPreloadEntry* e = applet->preloads; e; e = e->next) {
    if (!is_picture(e->type) || !e->name) continue;
    auto* x = static_cast<vxPictureExtras*>(e->extras);
    if (x->cachedload) continue;
    if (e->type != PRELOAD_BRUSH && x->frames == 0) continue;
    for (vxPreloadEntry* later = e->next; later; later = later->next) {
      if (!is_picture(later->type) || !later->name || strcasecmp(later->name, e->name) != 0) continue;
      auto* y = static_cast<vxPictureExtras*>(later->extras);
      y->cachedload = 1;
      x->cache = 1;
      if (later->loadalpha == 1 && e->loadalpha != 1) x->cachealpha = 1;
    }
  }
}

void merge_command_line_flags(vxAppletInfo* applet) {
  for (vxPreloadEntry* e = applet->preloads; e; e = e->next) {
    if (e->type != PRELOAD_DISPLAY) continue;
    auto* d = static_cast<vxDisplayDesc*>(e->extras);
    d->flags |= applet->flags & ~d->givenMask;
    if (d->scaleWidth == 0) d->scaleWidth = applet->scaleWidth;
    if (d->scaleHeight == 0) d->scaleHeight = applet->scaleHeight;
  }
}

void push_picture_table(vxVMState* L, const vxPreloadEntry* e) {
  vm_new_table(L);
  if (e->transparency != -1) set_field_int(L, "transparency", e->transparency);
  set_field_int(L, "loadalpha", e->loadalpha);
  if (!is_picture(e->type)) return;
  const auto* x = static_cast<const vxPictureExtras*>(e->extras);
  set_field_int(L, "width", x->width);
  set_field_int(L, "height", x->height);
  set_field_int(L, "x", x->x);
  set_field_int(L, "y", x->y);
  if (x->globalalpha != -1) set_field_int(L, "globalalpha", x->globalalpha);
  if (e->type != PRELOAD_BRUSH) {
    set_field_int(L, "frames", x->frames);
    set_field_int(L, "fpr", x->fpr);
  }
  if (e->type == PRELOAD_ANIM) set_field_int(L, "fromdisk", x->fromdisk);
  if (x->cache) {
    set_field_string(L, "cache", e->name);
    if (x->cachealpha) set_field_int(L, "cachealpha", 1);
  }
  if (x->cachedload) set_field_string(L, "cachedload", e->name);
}

void push_regions(vxVMState* L, const char* name, const vxDisplayRegion* regions, int count) {
  vm_push_string(L, name);
  vm_new_table(L);
  for (int i = 0; i < count; ++i) {
    vm_push_number(L, i);
    vm_new_table(L);
    set_field_int(L, "type", regions[i].type);
    set_field_int(L, "x", regions[i].x);
    set_field_int(L, "y", regions[i].y);
    set_field_int(L, "width", regions[i].width);
    set_field_int(L, "height", regions[i].height);
    vm_set_table(L, -3);
  }
  vm_set_table(L, -3);
}

vxErrorCode create_display(vxVMState* L, const vxAppletInfo* applet, const vxPreloadEntry* e, bool bgpic1) {
  const auto* d = static_cast<const vxDisplayDesc*>(e->extras);
  int width = d->width, height = d->height;
  if (applet->desktop && e->id == 1) {
    width = int(os_get_attribute(nullptr, OSATTR_SCREEN_WIDTH));
    height = int(os_get_attribute(nullptr, OSATTR_SCREEN_HEIGHT));
  }
  vm_push_string(L, "createdisplay");
  vm_get_table(L, VM_GLOBALSINDEX);
  vm_push_number(L, e->id);
  vm_new_table(L);
  set_field_string(L, "title", d->title);
  set_field_int(L, "x", d->x);
  set_field_int(L, "y", d->y);
  if (d->scaleWidth) set_field_int(L, "scalewidth", d->scaleWidth);
  if (d->scaleHeight) set_field_int(L, "scaleheight", d->scaleHeight);
  if (d->flags & DISPF_ACTIVE) set_field_int(L, "active", 1);
  if (d->flags & DISPDESC_BGPIC) {
    set_field_int(L, "bgpic", d->bgpic);
  } else if (e->id == 1 && bgpic1) {
    set_field_int(L, "bgpic", 1);
  } else {
    set_field_int(L, "width", width);
    set_field_int(L, "height", height);
    set_field_int(L, "color", d->colour);
  }
  const struct {
    int flag;
    const char* name;
  } switches[] = {{DISPF_HIDDEN, "hidden"}, {DISPF_BORDERLESS, "borderless"}, {DISPF_SIZEABLE, "sizeable"},
                  {DISPF_FIXED, "fixed"},   {DISPF_NOHIDE, "nohide"},         {DISPF_NOMODESWITCH, "nomodeswitch"}};
  for (const auto& s : switches)
    if (d->flags & s.flag) set_field_int(L, s.name, 1);
  if (d->flags & DISPF_SCALEMODE_LAYER) set_field_int(L, "scalemode", 2);
  else if (d->flags & DISPF_SCALEMODE_AUTO) set_field_int(L, "scalemode", 1);
  const struct {
    int flag;
    const char* name;
  } more[] = {{DISPF_SMOOTHSCALE, "smoothscale"},
              {DISPF_HIDEPOINTER, "hidepointer"},
              {DISPF_LAYERS, "layers"},
              {DISPF_USEQUARTZ, "usequartz"},
              {DISPF_NOCLOSE, "noclose"}};
  for (const auto& s : more)
    if (d->flags & s.flag) set_field_int(L, s.name, 1);
  if (applet->desktop && e->id == 1) set_field_int(L, "private2", 1);
  if (d->dragRegionCount) push_regions(L, "dragregion", d->dragRegions, d->dragRegionCount);
  if (d->sizeRegionCount) push_regions(L, "sizeregion", d->sizeRegions, d->sizeRegionCount);
  return vm_call(L, 2, 0);
}

vxErrorCode call_entry(vxVMState* L, const vxStartupConfig* config, const vxPreloadEntry* e) {
  const char* fn = function_of(e->type);
  if (!fn) return 0;
  // The file name: the entry's own, or the window onto its data linked into
  // the applet.
  const char* name = e->name ? e->name : "";
  char linked[VX_PATH_MAX * 2];
  if (e->linkedSize && e->type != PRELOAD_BUTTON) {
    const char* container = *e->containerPath ? e->containerPath : config->scriptPath;
    if (!make_chunk_name(file_part(name), linked, sizeof linked, e->linkedOffset, e->linkedSize,
                         g_appended_applet_offset, container)) {
      set_error_string(name);
      return ERR_READ_FILE;
    }
    name = linked;
  }
  switch (e->type) {
    case PRELOAD_BGPIC:
    case PRELOAD_BRUSH:
    case PRELOAD_ANIM:
    case PRELOAD_SPRITE: {
      if (vxErrorCode rc = push_script_function(L, fn)) return rc;
      vm_push_number(L, e->id);
      vm_push_string(L, name);
      push_picture_table(L, e);
      return vm_call(L, 3, 0);
    }
    case PRELOAD_MUSIC: {
      vxMusic* m = nullptr;
      return open_music_object(vxNewObjectId{e->id, 0}, name, &m);
    }
    case PRELOAD_SAMPLE: {
      vxSample* s = nullptr;
      return load_sample(vxNewObjectId{e->id, 0}, name, &s);
    }
    case PRELOAD_KEY: return call_script_function(L, fn, 0, 2, CALLARG_INT, e->id, CALLARG_TEXT, name);
    case PRELOAD_BUTTON: {
      const auto* v = static_cast<const int*>(e->extras);
      return call_script_function(L, fn, 0, 5, CALLARG_INT, e->id, CALLARG_INT, v[0], CALLARG_INT, v[1], CALLARG_INT,
                                   v[2], CALLARG_INT, v[3]);
    }
    case PRELOAD_FILE:
      return call_script_function(L, fn, 0, 3, CALLARG_INT, e->id, CALLARG_TEXT, name, CALLARG_INT, MODE_READ);
    case PRELOAD_FONT:
      return call_script_function(L, fn, 0, 3, CALLARG_INT, e->id, CALLARG_TEXT, name, CALLARG_INT, e->transparency);
    default: return 0;
  }
}

}  // namespace

namespace {

struct EntryCall {
  vxStartupConfig* config;
  vxAppletInfo* applet;
  const vxPreloadEntry* entry;
  bool bgpic1;
};

// The source name of the main chunk, which the loader left on the stack.
void set_main_chunk_source(vxVMState* L) {
  if (vm_get_top(L) < 1 || vm_type(L, -1) != VM_TFUNCTION) return;
  vm_push_value(L, -1);
  vxDebugInfo ar{};
  if (vm_get_info(L, ">S", &ar) && ar.source && ar.source[0] != '=' && ar.source[0] != '?')
    set_current_source_name(ar.source);
}

vxErrorCode run_entry(vxVMState* L, void* ud) {
  auto* c = static_cast<EntryCall*>(ud);
  if (c->entry->type == PRELOAD_DISPLAY) return create_display(L, c->applet, c->entry, c->bgpic1);
  return call_entry(L, c->config, c->entry);
}

}  // namespace

vxErrorCode run_preloads(vxVMState* L, vxStartupConfig* config, vxAppletInfo* applet) {
  const int saved_line = get_current_line();
  if (config->isApplet) progress_begin(get_message_text(MSG_LOADING_APPLET), config->scriptPath, 1);

  bool display1 = false, bgpic1 = false;
  for (vxPreloadEntry* e = applet->preloads; e; e = e->next) {
    if (e->type == PRELOAD_DISPLAY && e->id == 1) display1 = true;
    if (e->type == PRELOAD_BGPIC && e->id == 1) bgpic1 = true;
  }
  if (!display1) {
    if (vxErrorCode rc = add_default_display(applet, nullptr)) return rc;
  }
  if (!applet->locked) merge_command_line_flags(applet);
  mark_shared_files(applet);

  set_setting(L, SETTING_PRELOAD, 1);
  set_setting(L, SETTING_FILE_AND_LINE, 1);
  // The entries' lines are lines of the main chunk: the report maps them
  // through the include table as it maps the script's own lines, which needs
  // the chunk's source name.
  set_main_chunk_source(L);
  auto quiet_for = [&](const vxPreloadEntry* e) { return config->isApplet || config->quiet ? 1 : e->quiet; };

  for (int pass = 0; pass < 2; ++pass) {
    for (vxPreloadEntry* e = applet->preloads; e; e = e->next) {
      bool display = e->type == PRELOAD_DISPLAY;
      if (display != (pass == 1)) continue;
      set_setting(L, SETTING_QUIET, quiet_for(e));
      set_current_line(e->line);
      if (display) set_current_command("CreateDisplay");
      else if (e->type != PRELOAD_BUTTON) set_current_command(function_of(e->type));
      // Each call is guarded: an error raised in a library function (or a
      // function that does not exist) comes back as its code, so that the
      // start-up can report it and shut down in order.
      EntryCall call{config, applet, e, bgpic1};
      vxErrorCode rc = vm_run_guarded(L, run_entry, &call);
      if (rc) {
        // The report names the entry's line, also when the error was raised
        // inside the library function; the list stays for shutdown.
        set_current_line(e->line);
        return rc;
      }
      set_current_command("----");
    }
  }

  set_current_line(saved_line);
  set_setting(L, SETTING_PRELOAD, 0);
  set_setting(L, SETTING_QUIET, config->quiet);
  set_setting(L, SETTING_FILE_AND_LINE, 0);
  for (vxPreloadEntry* e = applet->preloads; e;) {
    vxPreloadEntry* next = e->next;
    preload_entry_free(e);
    e = next;
  }
  applet->preloads = nullptr;
  free_gfx_cache();
  if (config->isApplet) progress_done();
  return 0;
}
