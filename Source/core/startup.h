// Start-up and shutdown: the appended-applet marker, the temporary-file
// list, the core's own start-up and teardown, and the ordered shutdown with
// the final report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/startup_config.h"
#include "core/temp_files.h"
#include "core/types.h"

struct vxVMState;
struct vxAppletInfo;

// The 45-byte block that an applet linker patches when it appends an applet
// to a copy of the player: a text to find it by, the applet's offset
// (big-endian; 0xDEADC0DE for none) and three more magic words.
constexpr size_t VX_MARKER_SIZE = 45;
constexpr size_t VX_MARKER_OFFSET_POS = 32;
extern const volatile unsigned char g_applet_marker[VX_MARKER_SIZE];
// The offset that the marker block holds, 0 when no applet is appended.
uint32_t appended_applet_offset_from_marker();

// The two name-dump files of PRIVATE1 and PRIVATE2 (none = not given).
extern char* g_function_dump_file;
extern char* g_constant_dump_file;

// The core's own state: the OS event queue and its mutex, the chunk-name and
// source-name buffers. 0, 1000 or 1298.
vxErrorCode core_init();
void core_free();

// The entry's work: returns the process exit status.
int player_main(int argc, char** argv);

// Frees everything in the fixed order and reports the error, if any.
// Returns the exit status: 1 when the run ended with an error report, else 0.
int shutdown_and_report(vxErrorCode code, vxVMState* L, vxStartupConfig* config, vxAppletInfo* applet);

// The library teardowns in the order shutdown calls them; tests may replace
// the functions to observe the order.
struct vxTeardownEntry {
  const char* name;
  void (*fn)();
};
extern vxTeardownEntry g_library_teardowns[];
extern const size_t g_library_teardown_count;
