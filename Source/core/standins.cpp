// Stand-ins for the parts of the runtime that are not built yet: the script
// machine (a state that holds nothing), messages, settings, the option
// parser, the applet reader, the preload executor and library registration.
#include <cstdio>
#include <cstring>

#include "core/applet.h"
#include "core/frame_deps.h"
#include "core/library.h"
#include "core/options.h"
#include "core/standin.h"
#include "core/startup.h"
#include "vm/vm.h"

namespace {
// Gives the runtime an empty script machine, silent messages and a small settings array, so that
// callers link and run through their quiet paths. Pushes are discarded and the stack reads as
// empty, which keeps the machine functions consistent with each other. Apart from the error text
// and report, the only state that changes is g_standin_settings, which set_setting writes and
// get_setting reads.
struct StandinState {
  int unused;
} g_standin_state;
// Indexed directly by tag: entry 1 starts at 1500, the others at 0, tag 12 included.
int g_standin_settings[32] = {0, 1500};
}  // namespace

// The script machine.
VX_STANDIN vxVMState* vm_open() { return reinterpret_cast<vxVMState*>(&g_standin_state); }
// vm_open hands out the address of a static object, the same one on each call, so there is nothing
// to release. The pointer is only a non-null token; its target has no vxVMState layout.
VX_STANDIN void vm_close(vxVMState*) {}
// Stays 0 whatever was pushed, so set_main_chunk_source returns at its first test.
VX_STANDIN int vm_get_top(vxVMState*) { return 0; }
VX_STANDIN void vm_set_top(vxVMState*, int) {}
// Answers 1, so callers go on to their pushes, which do nothing.
VX_STANDIN int vm_check_stack(vxVMState*, int) { return 1; }
VX_STANDIN void vm_push_value(vxVMState*, int) {}
VX_STANDIN void vm_remove(vxVMState*, int) {}
VX_STANDIN void vm_insert(vxVMState*, int) {}
VX_STANDIN void vm_push_nil(vxVMState*) {}
VX_STANDIN void vm_push_number(vxVMState*, double) {}
VX_STANDIN void vm_push_lstring(vxVMState*, const char*, size_t) {}
VX_STANDIN void vm_push_string(vxVMState*, const char*) {}
VX_STANDIN void vm_push_string_nogc(vxVMState*, const char*) {}
VX_STANDIN void vm_push_light_userdata(vxVMState*, void*) {}
VX_STANDIN void vm_push_cclosure(vxVMState*, vxNativeFunction, int) {}
VX_STANDIN void vm_new_table(vxVMState*) {}
VX_STANDIN void vm_new_table_nogc(vxVMState*) {}
VX_STANDIN void vm_get_table(vxVMState*, int) {}
VX_STANDIN void vm_raw_get(vxVMState*, int) {}
VX_STANDIN void vm_raw_get_index(vxVMState*, int, int) {}
VX_STANDIN void vm_set_table(vxVMState*, int) {}
VX_STANDIN void vm_raw_set(vxVMState*, int) {}
VX_STANDIN void vm_raw_set_index(vxVMState*, int, int) {}
// 0 ends a table traversal before its first pair.
VX_STANDIN int vm_next(vxVMState*, int) { return 0; }
VX_STANDIN int vm_get_metatable(vxVMState*, int) { return 0; }
VX_STANDIN int vm_set_metatable(vxVMState*, int) { return 0; }
VX_STANDIN int vm_type(vxVMState*, int) { return VM_TNONE; }
VX_STANDIN int vm_is_number(vxVMState*, int) { return 0; }
VX_STANDIN int vm_is_string(vxVMState*, int) { return 0; }
VX_STANDIN int vm_raw_equal(vxVMState*, int, int) { return 0; }
VX_STANDIN double vm_to_number(vxVMState*, int) { return 0; }
VX_STANDIN int vm_to_boolean(vxVMState*, int) { return 0; }
// Null even after vm_push_string, since nothing is stored.
VX_STANDIN const char* vm_to_string(vxVMState*, int) { return nullptr; }
VX_STANDIN size_t vm_string_length(vxVMState*, int) { return 0; }
VX_STANDIN void* vm_to_userdata(vxVMState*, int) { return nullptr; }
VX_STANDIN vxVMState* vm_to_thread(vxVMState*, int) { return nullptr; }
VX_STANDIN const void* vm_to_pointer(vxVMState*, int) { return nullptr; }
VX_STANDIN void vm_concat(vxVMState*, int) {}
// Reports success without running a function or leaving results, so a caller that expects a result
// finds the stack still empty.
VX_STANDIN vxErrorCode vm_call(vxVMState*, int, int) { return 0; }
VX_STANDIN vxErrorCode vm_pcall(vxVMState*, int, int, int) { return 0; }
// Unlike the calls above, loading fails: the nonzero code stops a caller that checks it from going
// on to run a chunk.
VX_STANDIN vxErrorCode vm_load(vxVMState*, vxChunkReader, void*, const char*) { return 1198; }
VX_STANDIN int vm_get_gc_threshold(vxVMState*) { return 0; }
VX_STANDIN int vm_get_gc_count(vxVMState*) { return 0; }
VX_STANDIN void vm_set_gc_threshold(vxVMState*, int) {}

// Messages and the catalog.
VX_STANDIN void set_error_string(const char*) {}
VX_STANDIN void set_error_number(int) {}
VX_STANDIN const char* get_message_text(int) { return nullptr; }
VX_STANDIN char* get_error_text(vxVMState*, vxErrorCode code, char* destination, size_t capacity, const char** file,
                                int* line) {
  // snprintf cuts the text to fit: code 1198 with a capacity of 8 gives "Error 1" and the
  // terminator.
  std::snprintf(destination, capacity, "Error %d", code);
  if (file) *file = nullptr;
  if (line) *line = 0;
  return destination;
}
VX_STANDIN int show_error_report(vxVMState*, const char* message, int, int) {
  std::fprintf(stderr, "VantrixPlayer: %s\n", message);
  return 0;
}
// Because set_current_line drops its argument, saving and restoring the line around the preloads
// leaves it at -1.
VX_STANDIN int get_current_line() { return -1; }
VX_STANDIN void set_current_line(int) {}
VX_STANDIN void set_current_command(const char*) {}
VX_STANDIN void progress_begin(const char*, const char*, int) {}
VX_STANDIN void progress_done() {}
VX_STANDIN void progress_failed() {}
VX_STANDIN void progress_skipped() {}
VX_STANDIN void load_message_catalog(const char*) {}
VX_STANDIN void free_message_catalog() {}

VX_STANDIN int vm_set_hook(vxVMState*, vxHookFunction, int, int) { return 1; }

// Settings.
VX_STANDIN int set_setting(vxVMState*, int tag, intptr_t value) {
  // Accepts tags 1 to 31, which keeps the index inside the array and refuses the end tag 0.
  if (tag <= 0 || tag >= 32) return 0;
  // Stores the value as it is, with no counting: setting tag 11 to 1 twice leaves 1, where
  // set_core would reach 2.
  g_standin_settings[tag] = int(value);
  return 1;
}
// Answers 1 for a tag in range even if it was never set, so tag 7 reads as 0 at first.
VX_STANDIN int get_setting(vxVMState*, int tag, int* out) {
  if (tag <= 0 || tag >= 32) return 0;
  *out = g_standin_settings[tag];
  return 1;
}
// Reports success but keeps no handler, so registered functions are never called from here.
VX_STANDIN vxErrorCode add_settings_setter(vxSettingsSetter) { return 0; }
VX_STANDIN vxErrorCode add_settings_getter(vxSettingsGetter) { return 0; }
// Values in the array outlast this call.
VX_STANDIN void settings_free() {}

