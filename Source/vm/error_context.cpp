// The error context of a failing call, read from the call levels, and what
// happens when a library function returned an error code (ExitOnError).
#include <cstring>

#include "core/messages.h"
#include "core/settings.h"
#include "vm/debug.h"
#include "vm/internal.h"
#include "vm/run_state.h"
#include "vm/services.h"

namespace {

constexpr const char* kNoCommand = "----";

vxNativeNameLookup g_native_names = nullptr;

const char* native_spelling(const char* name) { return g_native_names ? g_native_names(name) : nullptr; }

// The pump and the libraries set the flag through the error context's
// accessors; the interpreter reads it in the run state.
[[maybe_unused]] const bool g_end_flag_shared = (set_end_flag_storage(&g_run.end_flag), true);

}  // namespace

void vm_set_native_name_lookup(vxNativeNameLookup lookup) { g_native_names = lookup; }

void record_error_context(vxVMState* L) {
  bool source_found = false;
  vxDebugInfo ar;
  for (int level = 0; vm_get_stack_level(L, level, &ar); level++) {
    ar.name = nullptr;
    ar.namewhat = "";
    ar.what = nullptr;
    ar.source = nullptr;
    ar.currentline = -1;
    vm_get_info(L, "Sln", &ar);
    if (!source_found && ar.source && ar.source[0] != '=' && ar.source[0] != '?') {
      set_current_source_name(ar.source);
      source_found = true;
    }
    if (std::strcmp(g_error_context.current_command, kNoCommand) == 0) {
      bool native = ar.what && std::strcmp(ar.what, "C") == 0;
      bool script = ar.what && std::strcmp(ar.what, "Vantrix") == 0;
      bool named = ar.namewhat && ar.namewhat[0] != 0;
      if (script && !named) {
        set_current_command("<<unnamed>>");
      } else if (named && (script || native || std::strcmp(ar.what, "main") == 0)) {
        if (native) {
          const char* spelling = ar.name ? native_spelling(ar.name) : nullptr;
          set_current_command(spelling ? spelling : "?");
        } else {
          set_current_command(ar.name ? ar.name : "anonymous");
        }
      }
    }
    if (level == 1 && g_error_context.current_line == -1) g_error_context.current_line = ar.currentline;
  }
}

int handle_returned_error(vxVMState* L, vxErrorCode code) {
  g_error_context.last_error = code;
  int nesting = 0, exit_on_error = 1;
  get_setting(L, SETTING_CALLBACK_NESTING, &nesting);
  get_setting(L, SETTING_EXIT_ON_ERROR, &exit_on_error);
  if (!exit_on_error) {
    if (nesting == 0) {
      set_current_command(kNoCommand);
      g_error_context.current_line = -1;
    }
    return 0;
  }
  // The line is that of the script's call of the failing function.
  g_error_context.current_line = -1;
  record_error_context(L);
  if (nesting == 0) g_run.end_flag = 1;
  vm_throw_code(L, code);
  return 0;
}
