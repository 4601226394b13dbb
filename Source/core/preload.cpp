// The preload executor: before the main chunk runs, the objects that the
// applet declares are made by the engine functions that the script functions
// call, so that they are in every respect a script's own objects and their
// errors carry the declaration's line and the function's name. No script
// function is looked up by its global name: a script's globals are its own.
#include "core/preload.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "core/applet.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/stream.h"
#include "display/display.h"
#include "display/gfx_cache.h"
#include "libs/events.h"
#include "libs/file_handle.h"
#include "libs/libs.h"
#include "objects/bgpic.h"
#include "objects/brush.h"
#include "objects/frame_set.h"
#include "objects/text_style.h"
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

// The player's own preload functions: each does what the script function of
// its kind does once the arguments are read, on the engine's functions.

vxErrorCode engine_load_bgpic(vxVMState* L, int id, const char* file, int transparency, int loadalpha) {
  const vxNewObjectId nid{id, 0};
  file = resolve_linked_file(L, file, 0);
  if (vxErrorCode rc = clear_bgpic_number(nid)) return rc;
  progress_begin("Loading background picture %s", file, 0);
  vxBGPic* b = nullptr;
  if (vxErrorCode rc = load_bgpic(nid, file, transparency, loadalpha, &b)) return rc;
  progress_done();
  return 0;
}

vxErrorCode engine_load_brush(vxVMState* L, int id, const char* file, const vxBrushLoadOptions& options) {
  const vxNewObjectId nid{id, 0};
  file = resolve_linked_file(L, file, 0);
  if (vxErrorCode rc = clear_brush_number(nid)) return rc;
  progress_begin("Loading brush %s", file, 0);
  vxBrush* b = nullptr;
  if (vxErrorCode rc = load_brush(nid, file, options, &b)) return rc;
  progress_done();
  return 0;
}

vxErrorCode engine_load_anim(vxVMState* L, int kind, int id, const char* file, const vxAnimLoadOptions& options) {
  int rc = load_anim_file(L, kind, vxNewObjectId{id, 0}, resolve_linked_file(L, file, 0), options);
  return rc == 1 ? 0 : rc;
}

vxErrorCode engine_create_button(vxVMState*, int id, int x1, int y1, int x2, int y2) {
  return legacy_create_button(id, x1, y1, x2, y2);
}

vxErrorCode engine_create_key(vxVMState*, int id, const char* key) { return legacy_create_keydown(id, key); }

vxErrorCode engine_open_file(vxVMState* L, int id, const char* file) {
  vxFileHandle* f = nullptr;
  return file_open(vxNewObjectId{id, 0}, resolve_linked_file(L, file, 0), MODE_READ, &f);
}

vxErrorCode engine_open_font(vxVMState* L, int id, const char* name, int size) {
  vxFontHandle* old = nullptr;
  if (find_font({id, nullptr}, &old) == 0) remove_font_handle(old);
  vxFontHandle* h = nullptr;
  return open_font_handle(vxNewObjectId{id, 0}, resolve_linked_file(L, name, 1), size, &h);
}

vxErrorCode engine_create_display(vxVMState* L, int id, const vxDisplayAttributes& attributes, int bgpic) {
  vxDisplayAttributes a = attributes;
  if (bgpic) {
    if (vxErrorCode rc = find_bgpic({bgpic, nullptr}, &a.bgpic, 0)) return rc;
  }
  vxDisplay* d = nullptr;
  return create_display(L, vxNewObjectId{id, 0}, a, &d);
}

const vxPreloadEngine kPlayerEngine = {engine_load_bgpic, engine_load_brush, engine_load_anim, engine_create_button,
                                       engine_create_key, engine_open_file,  engine_open_font, engine_create_display};
vxPreloadEngine g_engine = kPlayerEngine;

// The regions of a display entry, checked as CreateDisplay checks a table's.
vxErrorCode copy_regions(const vxDisplayRegion* from, int count, vxDisplayRegion* to, int* out_count) {
  if (count > VX_MAX_DISPLAY_REGIONS) {
    set_error_string("64 regions");
    return ERR_INTERNAL_LIMIT;
  }
  for (int i = 0; i < count; ++i) {
    const vxDisplayRegion& r = from[i];
    if (r.type != BOX || r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0) return ERR_WRONG_USAGE;
    to[i] = r;
  }
  *out_count = count;
  return 0;
}

vxErrorCode create_entry_display(vxVMState* L, const vxAppletInfo* applet, const vxPreloadEntry* e, bool bgpic1) {
  const auto* d = static_cast<const vxDisplayDesc*>(e->extras);
  int width = d->width, height = d->height;
  if (applet->desktop && e->id == 1) {
    width = int(os_get_attribute(nullptr, OSATTR_SCREEN_WIDTH));
    height = int(os_get_attribute(nullptr, OSATTR_SCREEN_HEIGHT));
  }
  vxDisplayAttributes a = no_display_attributes();
  if (vxErrorCode rc = copy_regions(d->dragRegions, d->dragRegionCount, a.dragRegions, &a.dragRegionCount)) return rc;
  if (vxErrorCode rc = copy_regions(d->sizeRegions, d->sizeRegionCount, a.sizeRegions, &a.sizeRegionCount)) return rc;
  static const int kSwitches[] = {DISPF_BORDERLESS,   DISPF_SIZEABLE,    DISPF_FIXED,  DISPF_NOHIDE,
                                  DISPF_NOMODESWITCH, DISPF_SMOOTHSCALE, DISPF_ACTIVE, DISPF_HIDEPOINTER,
                                  DISPF_USEQUARTZ,    DISPF_NOCLOSE};
  // Only the switches that are on are given, as on, as the entry's table
  // always did.
  for (int bit : kSwitches)
    if (d->flags & bit) {
      a.flagsGiven |= bit;
      a.flagsOn |= bit;
    }
  a.hasX = a.hasY = 1;
  a.x = d->x;
  a.y = d->y;
  if (d->scaleWidth) {
    a.hasScaleWidth = 1;
    a.scaleWidth = d->scaleWidth;
  }
  if (d->scaleHeight) {
    a.hasScaleHeight = 1;
    a.scaleHeight = d->scaleHeight;
  }
  if (d->flags & DISPF_SCALEMODE_LAYER) a.scaleMode = 2;
  else if (d->flags & DISPF_SCALEMODE_AUTO) a.scaleMode = 1;
  int bgpic = 0;
  if (d->flags & DISPDESC_BGPIC) {
    bgpic = d->bgpic;
  } else if (e->id == 1 && bgpic1) {
    bgpic = 1;
  } else {
    a.hasWidth = a.hasHeight = a.hasColour = 1;
    a.width = width;
    a.height = height;
    a.colour = d->colour;
  }
  a.title = d->title;
  a.titleLength = std::strlen(d->title);
  if (d->flags & DISPF_HIDDEN) a.hidden = 1;
  if (d->flags & DISPF_LAYERS) a.layers = 1;
  if (applet->desktop && e->id == 1) {
    a.hasPrivate2 = 1;
    a.private2 = 1;
  }
  return g_engine.create_display(L, e->id, a, bgpic);
}

// What brushes, anims and sprites read alike from their entry: the key
// colour, the alpha channel, the part of the picture, and the cache, named
// by the entry (an alpha channel loaded with the picture is never cached).
template <typename Options>
void take_picture_extras(Options& o, const vxPreloadEntry* e, const vxPictureExtras* x) {
  o.transparency = e->transparency;
  o.loadalpha = e->loadalpha;
  o.x = x->x;
  o.y = x->y;
  o.width = x->width;
  o.height = x->height;
  o.cache = x->cache ? e->name : nullptr;
  o.cachealpha = x->cache && x->cachealpha && !e->loadalpha ? 1 : 0;
  o.cachedload = x->cachedload ? e->name : nullptr;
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
    case PRELOAD_BGPIC: return g_engine.load_bgpic(L, e->id, name, e->transparency, e->loadalpha);
    case PRELOAD_BRUSH: {
      const auto* x = static_cast<const vxPictureExtras*>(e->extras);
      vxBrushLoadOptions o = default_brush_load_options();
      take_picture_extras(o, e, x);
      o.globalalpha = x->globalalpha;
      return g_engine.load_brush(L, e->id, name, o);
    }
    case PRELOAD_ANIM:
    case PRELOAD_SPRITE: {
      const auto* x = static_cast<const vxPictureExtras*>(e->extras);
      vxAnimLoadOptions o;
      take_picture_extras(o, e, x);
      o.frames = x->frames;
      o.fpr = x->fpr;
      if (e->type == PRELOAD_ANIM) o.fromdisk = x->fromdisk;
      return g_engine.load_anim(L, e->type == PRELOAD_ANIM ? ANIM : SPRITE, e->id, name, o);
    }
    case PRELOAD_MUSIC: {
      vxMusic* m = nullptr;
      return open_music_object(vxNewObjectId{e->id, 0}, name, &m);
    }
    case PRELOAD_SAMPLE: {
      vxSample* s = nullptr;
      return load_sample(vxNewObjectId{e->id, 0}, name, &s);
    }
    case PRELOAD_KEY: return g_engine.create_key(L, e->id, name);
    case PRELOAD_BUTTON: {
      const auto* v = static_cast<const int*>(e->extras);
      return g_engine.create_button(L, e->id, v[0], v[1], v[2], v[3]);
    }
    case PRELOAD_FILE: return g_engine.open_file(L, e->id, name);
    case PRELOAD_FONT: return g_engine.open_font(L, e->id, name, e->transparency);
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
  if (c->entry->type == PRELOAD_DISPLAY) return create_entry_display(L, c->applet, c->entry, c->bgpic1);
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

const vxPreloadEngine& player_preload_engine() { return kPlayerEngine; }

vxPreloadEngine set_preload_engine(const vxPreloadEngine& engine) {
  vxPreloadEngine old = g_engine;
  g_engine = engine;
  return old;
}
