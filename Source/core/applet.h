// The applet record and its lists: what the container reader fills and the
// preload executor, the start-up displays and the error reports read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/startup.h"
#include "core/types.h"
#include "display/startup_screen.h"

struct vxVMState;

// The chunks of an applet container, by id.
enum vxAppletChunk : int {
  CHUNK_SKIP = 0,          // u32 n, then n bytes that are skipped
  CHUNK_BYTECODE = 1,      // the compiled chunk; ends the reading
  CHUNK_PRELOADS = 2,      // the preload list
  CHUNK_DISPLAY_SIZE = 3,  // of the default display, as 4-6
  CHUNK_DISPLAY_TITLE = 4,
  CHUNK_DISPLAY_COLOUR = 5,
  CHUNK_DISPLAY_POSITION = 6,
  CHUNK_DESKTOP = 7,        // the applet runs on the desktop
  CHUNK_INCLUDE_LINES = 8,  // the include-line table
  CHUNK_LABELS = 9,
  CHUNK_COMPILER_VERSION = 10,
  CHUNK_INFO_FIRST = 11,  // 11-15: the five information strings
  CHUNK_INFO_LAST = 15,
  CHUNK_DISPLAY_MODE = 16,
  CHUNK_BACKFILL = 17,
  CHUNK_BORDERLESS = 18,  // 18-20, 24, 25, 30: display flag bytes
  CHUNK_FIXED = 19,
  CHUNK_SIZEABLE = 20,
  CHUNK_HIDE_TITLE_BAR = 21,
  CHUNK_SCREEN_SIZE = 22,
  CHUNK_SCREEN_DEPTH = 23,
  CHUNK_HIDE_POINTER = 24,
  CHUNK_NO_MODE_SWITCH = 25,
  CHUNK_LINKED_FILES = 26,
  CHUNK_INCLUDE_SOURCES = 27,  // the include-line table with source names
  CHUNK_SCALE = 28,
  CHUNK_RESET_DISPLAY = 29,  // the start-up display settings to their defaults, locked
  CHUNK_NO_HIDE = 30,
};

enum vxPreloadType : int {
  PRELOAD_BGPIC = 0,
  PRELOAD_BRUSH = 1,
  PRELOAD_ANIM = 2,
  PRELOAD_MUSIC = 3,
  PRELOAD_SAMPLE = 4,
  PRELOAD_BUTTON = 5,
  PRELOAD_KEY = 6,
  PRELOAD_SPRITE = 7,
  PRELOAD_FILE = 8,
  PRELOAD_FONT = 9,
  PRELOAD_DISPLAY = 10,
};

// A description's flag beside the display flags: bgpic names its picture.
constexpr int DISPDESC_BGPIC = 0x200;

struct vxDisplayDesc {
  char title[256];
  int flags;
  int givenMask;
  int bgpic;
  int x, y, width, height;
  int colour;
  int scaleWidth, scaleHeight;
  vxDisplayRegion dragRegions[VX_MAX_DISPLAY_REGIONS];
  vxDisplayRegion sizeRegions[VX_MAX_DISPLAY_REGIONS];
  int dragRegionCount;
  int sizeRegionCount;
};

// Extras of brush, anim and sprite entries.
struct vxPictureExtras {
  int width, height, x, y, frames, fpr, globalalpha, cache, cachealpha, cachedload, fromdisk;
};

struct vxPreloadEntry {
  vxPreloadEntry* next;
  int type;
  int id;
  char* name;  // owned, or none
  uint32_t nameOffset, nameLength;
  uint32_t linkedOffset, linkedSize;
  int transparency;
  int loadalpha;
  int line;
  void* extras;  // vxPictureExtras, int[4] for buttons, vxDisplayDesc for displays; owned
  char containerPath[VX_PATH_MAX];
  int quiet;
};

struct vxLinkedFile {
  vxLinkedFile* next;
  char name[VX_PATH_MAX];  // a linked font is "::font:" plus its name
  char containerPath[VX_PATH_MAX];
  uint32_t offset;  // from the applet's start
  uint32_t size;
};

struct vxIncludeRange {
  vxIncludeRange* next;
  int firstLine, lastLine;
  int baseLine;
  char name[VX_PATH_MAX];
  char sourceName[VX_PATH_MAX];
};

// The applet record (registry entry "applet").
struct vxAppletInfo {
  uint8_t* bytecode;
  uint32_t bytecodeSize;
  char info[5][256];
  vxPreloadEntry* preloads;
  vxIncludeRange* includeLines;
  vxLinkedFile* linkedFiles;
  int locked;
  int desktop;
  int flags;
  int screenWidth, screenHeight, screenDepth;
  int scaleWidth, scaleHeight;
  vxBackfill backfill;
  int displayMode;
  int hideTitleBar;
};

// The record's display settings at their defaults (also what chunk 29 restores).
void applet_set_display_defaults(vxAppletInfo* applet);
// Frees the bytecode and the three lists; the record itself stays.
void applet_free_contents(vxAppletInfo* applet);
void preload_entry_free(vxPreloadEntry* entry);

// A chunk reader over one memory block: the whole block on the first call.
struct vxMemoryChunk {
  const uint8_t* data;
  size_t size;
  int done;
};
const char* memory_chunk_reader(vxVMState* L, void* data, size_t* size);

// Appends a display entry with the default description under id 1; a
// non-empty title replaces "Vantrix". 0 or 1000.
vxErrorCode add_default_display(vxAppletInfo* applet, const char* title);
// Appends a preload entry (the name and the extras are copied). 0 or 1000.
vxErrorCode add_preload_entry(vxAppletInfo* applet, int type, int id, const char* name, int transparency, int loadalpha,
                              int line, const void* extras);
// The size of the extras record of an entry type (0 for none).
size_t preload_extras_size(int type);

// The container reader and the bytecode loader.
vxErrorCode read_applet(vxVMState* L, vxStartupConfig* config, vxAppletInfo* applet);
vxErrorCode load_applet_bytecode(vxVMState* L, vxStartupConfig* config, vxAppletInfo* applet);
// The preload executor.
vxErrorCode run_preloads(vxVMState* L, vxStartupConfig* config, vxAppletInfo* applet);

// The applet's screen settings for the display code, and back (the start-up
// displays resolve some of them).
vxStartupScreen startup_screen_of(const vxAppletInfo* applet);
void store_startup_screen(vxAppletInfo* applet, const vxStartupScreen& screen);

// The linked-file name of a file (font_flag 0) or font (font_flag 1) linked
// into the running applet (the streams' search, registered with them), and
// the same search over an applet record's linked files, script_path being the
// container of entries that name none.
const char* resolve_applet_linked_file(vxVMState* L, const char* name, int font_flag);
const char* resolve_linked_name(const vxAppletInfo* applet, const char* script_path, const char* name, int font_flag);

// The records stored in the registry under "applet" and "clargs".
vxAppletInfo* get_applet_info(vxVMState* L);
vxStartupConfig* get_startup_config(vxVMState* L);
