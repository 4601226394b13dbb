/*
 * Takes the player from process start to its exit status. player_main allocates the configuration
 * and applet records, opens the VM, then runs a chain of steps in which a nonzero code leaves at
 * once through the finish lambda. Options and the .ini file fill the configuration before the
 * libraries open, because these find both records through the VM registry. Once the VM exists,
 * success and failure alike end in shutdown_and_report, which runs the teardown table, reports the
 * error and only then releases the core state, the applet, the VM and the configuration.
 */
#include "core/startup.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/applet.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/options.h"
#include "core/settings.h"
#include "core/stream.h"
#include "display/screen_mode.h"
#include "display/shutdown.h"
#include "display/startup_screen.h"
#include "gfx/shutdown.h"
#include "libs/event_queue.h"
#include "libs/libs.h"
#include "objects/shutdown.h"
#include "osdep/os.h"
#include "sound/sound.h"
#include "sound/sound_library.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

// The marker an applet linker looks for. Read through volatile so that the
// compiler never folds the "nothing appended" value into the code.
__attribute__((used)) const volatile unsigned char g_applet_marker[VX_MARKER_SIZE] = {
    'Q', 'u', 'e',  'n',  'm',  'a',  'r',  'k',  ' ',  'V',  'u',  'r',  'i',  'd',  'i',
    'v', 'e', 'r',  'i',  'r',  'e',  'r',  0,    0,    0,    0,    0,    0,    0,    0,
    0,   0,   0xDE, 0xAD, 0xC0, 0xDE, 0xC0, 0xDE, 0xCA, 0xFE, 0xC0, 0xCA, 0xC0, 0x1A, 0};

uint32_t appended_applet_offset_from_marker() {
  uint32_t v = 0;
  // Each step shifts the earlier bytes up, so the first byte ends as the highest: 00 01 E2 40
  // gives 0x0001E240, which is 123456. The unpatched bytes DE AD C0 DE give the "none" value,
  // turned into 0 below.
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | g_applet_marker[VX_MARKER_OFFSET_POS + i];
  return v == 0xDEADC0DEu ? 0 : v;
}

// The queue array and the strings its slots hold belong to the core: core_init allocates the
// array, core_free releases both.
vxOSEvent* g_os_events = nullptr;
int g_os_event_count = 0;
vxMutex* g_os_event_mutex = nullptr;

char* g_function_dump_file = nullptr;
char* g_constant_dump_file = nullptr;

namespace {

// The final report in a requester titled "VantrixPlayer"; the requester's answer.
int show_error_report(vxVMState* L, const char* message, int plain, int kind) {
  // The formatted text is a temporary that lives until the call returns, so its c_str() pointer
  // must not be kept beyond the request.
  return os_system_request("VantrixPlayer", format_error_report(L, message, plain).c_str(), nullptr, kind);
}

// Settings tags that start-up and shutdown set.

constexpr int kMsgFailed = 108;
constexpr int kMsgError = 402;
constexpr int kConsoleAttribute = 21;

// The key is pushed before the value, the order in which vm_raw_set takes them. Only the pointer
// is stored, so the record stays owned by start-up.
void registry_set_pointer(vxVMState* L, const char* name, void* p) {
  vm_push_string_nogc(L, name);
  vm_push_light_userdata(L, p);
  vm_raw_set(L, VM_REGISTRYINDEX);
}

void free_user_args(vxStartupConfig* config) {
  for (vxUserArg* a = config->userArgs; a;) {
    // The link is read before its node is freed. The list head is cleared at the end, so a second
    // call finds nothing to free.
    vxUserArg* next = a->next;
    mem_free(a->name);
    mem_free(a->value);
    mem_free(a);
    a = next;
  }
  config->userArgs = nullptr;
}

int copy_path(char* field, const std::string& value) {
  // The terminator needs a byte too, so the longest accepted path has VX_PATH_MAX - 1 characters.
  // The field must be VX_PATH_MAX bytes long, and it stays untouched on refusal.
  if (value.size() >= VX_PATH_MAX) return 0;
  std::memcpy(field, value.c_str(), value.size() + 1);
  return 1;
}

}  // namespace

// Rows read left to right. The whole table runs even when start-up failed before any library was
// opened, so each function here has to cope with having nothing to free.
vxTeardownEntry g_library_teardowns[] = {
    {"scale_buffers_free", scale_buffers_free},   {"stop_all_sound", stop_all_sound},
    {"free_all_displays", free_all_displays},     {"free_graphics_objects", free_graphics_objects},
    {"free_draw_library", free_draw_library},     {"free_all_brushes", free_all_brushes},
    {"free_all_bgpics", free_all_bgpics},         {"free_all_sprites", free_all_sprites},
    {"free_system_objects", free_system_objects}, {"free_text_library", free_text_library},
    {"free_all_anims", free_all_anims},           {"free_layers_library", free_layers_library},
    {"free_dos_objects", free_dos_objects},       {"free_all_memblocks", free_all_memblocks},
    {"free_event_objects", free_event_objects},   {"free_sound_objects", free_sound_objects},
};
const size_t g_library_teardown_count = sizeof(g_library_teardowns) / sizeof(g_library_teardowns[0]);

// A failure frees nothing here: the caller must still run core_free, which copes with a queue that
// has no mutex.
vxErrorCode core_init() {
  g_os_events = static_cast<vxOSEvent*>(mem_alloc(sizeof(vxOSEvent) * VX_EVENT_QUEUE_SIZE, 1));
  if (!g_os_events) return ERR_OUT_OF_MEMORY;
  g_os_event_count = 0;
  g_os_event_mutex = os_new_mutex();
  if (!g_os_event_mutex) return ERR_ALLOCATE_SEMAPHORE;
  return 0;
}

void core_free() {
  settings_free();
  free_library_names();
  if (g_os_events) {
    // Every slot is visited, not just the first g_os_event_count, so strings left in slots outside
    // the count are freed too. This needs unused slots to hold null.
    for (int i = 0; i < VX_EVENT_QUEUE_SIZE; ++i) mem_free(g_os_events[i].string);
    mem_free(g_os_events);
    g_os_events = nullptr;
  }
  g_os_event_count = 0;
  os_free_mutex(g_os_event_mutex);
  g_os_event_mutex = nullptr;
}

// Needs a valid VM and configuration; applet may be null. All three are gone on return, so the
// caller may only use the status.
int shutdown_and_report(vxErrorCode code, vxVMState* L, vxStartupConfig* config, vxAppletInfo* applet) {
  set_setting(L, SETTING_PRELOAD, 0);
  set_setting(L, SETTING_QUIET, config->quiet);
  os_run_phase_hook(0);

  for (size_t i = 0; i < g_library_teardown_count; ++i) g_library_teardowns[i].fn();

  free_user_args(config);
  mem_free(g_function_dump_file);
  mem_free(g_constant_dump_file);
  g_function_dump_file = g_constant_dump_file = nullptr;

  int status = 0;
  // Zero, negative codes and ERR_USER_ABORT end silently with status 0.
  if (code > 0 && code != ERR_USER_ABORT) {
    status = 1;
    const char* file = nullptr;
    int line = 0;
    // The text is built from the VM and stored in config, so both must outlive the report.
    get_error_text(L, code, config->errorText, sizeof config->errorText, &file, &line);
    if (config->debugDevice) {
      if (!os_get_attribute(nullptr, kConsoleAttribute) && !config->quiet) {
        const char* failed = get_message_text(kMsgFailed);
        os_printf("%s\n", failed ? failed : "failed");
      }
      // player_main turns this setting on just before the main chunk runs, so script errors print
      // as "file:line: text". Errors before that use the shorter form unless the setting is
      // already on.
      int with_line = 0;
      get_setting(L, SETTING_FILE_AND_LINE, &with_line);
      if (with_line) {
        os_printf("%s:%d: %s\n", file ? file : "---", line, config->errorText);
      } else {
        const char* error = get_message_text(kMsgError);
        os_printf("%s: %s\n", error ? error : "Error", config->errorText);
      }
    } else {
      show_error_report(L, config->errorText, 0, 2);
    }
  }

  core_free();
  if (applet) {
    applet_free_contents(applet);
    mem_free(applet);
  }
  vm_close(L);
  temp_files_delete_all();
  // The registry entry "clargs" points to this record, so it is freed after the VM is closed.
  mem_free(config);
  os_shutdown();
  return status;
}

int player_main(int argc, char** argv) {
  auto* config = static_cast<vxStartupConfig*>(mem_alloc(sizeof(vxStartupConfig), 1));
  auto* applet = static_cast<vxAppletInfo*>(mem_alloc(sizeof(vxAppletInfo), 1));
  // Until the VM exists shutdown_and_report cannot be used, so these two early exits free the
  // records themselves.
  if (!config || !applet) {
    mem_free(config);
    mem_free(applet);
    std::fputs("Not enough memory.\n", stdout);
    return 1;
  }
  vxVMState* L = vm_open();
  if (!L) {
    std::fputs("Not enough memory.\n", stdout);
    mem_free(config);
    mem_free(applet);
    return 1;
  }

  // Frees everything it captures, so it is only ever called as part of a return.
  auto finish = [&](vxErrorCode code) { return shutdown_and_report(code, L, config, applet); };

  if (vxErrorCode rc = os_init()) return finish(rc);

  // Defaults go in before the command line and the .ini file are read, so that those can replace
  // them.
  applet_set_display_defaults(applet);
  config->masterVolume = 30;
  config->exeTypes = 0x100;
  g_appended_applet_offset = appended_applet_offset_from_marker();
  const bool appended = g_appended_applet_offset != 0;

  os_get_executable_path(argc, argv, config->executablePath);
  vxOptionSlots slots;
  std::string args;
  if (vxErrorCode rc = build_argument_string(argc, argv, &args)) return finish(rc);
  // The result is held back for one step so that debugDevice is set first; a parse error is then
  // reported in the form the user asked for.
  vxErrorCode parsed = parse_argument_string(args, &slots, config);
  config->debugDevice = slots[OPT_DEBUGDEVICE].has_value();
  if (parsed) return finish(parsed);

  // The applet: the first plain token, else a document opened with the
  // program; an applet appended to the executable wins over both.
  std::string path;
  if (slots[OPT_PATH]) path = *slots[OPT_PATH];
  else if (const char* doc = os_get_startup_document()) path = doc;
  if (appended) path = config->executablePath;
  // With nothing to run, the abort code makes the player exit without a report and with status 0.
  if (path.empty()) return finish(ERR_USER_ABORT);
  // Paths that do not fit their fields are refused, never cut to another path.
  if (!copy_path(config->scriptPath, path)) return finish(ERR_WRONG_ARGUMENTS);
  if (slots[OPT_COMPILE] && !copy_path(config->compileOutput, *slots[OPT_COMPILE])) return finish(ERR_WRONG_ARGUMENTS);

  // Reports of errors found while the options are read and applied already
  // take the console form when DEBUGDEVICE was given.
  config->debugDevice = slots[OPT_DEBUGDEVICE].has_value();
  vxErrorCode ini = read_ini_file(config, &slots, appended);
  // Reading the .ini file may have changed the slots, so the flag is worked out again before its
  // error is reported.
  config->debugDevice = slots[OPT_DEBUGDEVICE].has_value();
  if (ini) return finish(ini);
  if (vxErrorCode rc = apply_startup_options(L, &slots, config, applet)) return finish(rc);

  // Comes after the options are applied, so an appended applet is quiet whatever they said.
  if (appended) config->quiet = 1;
  set_setting(L, SETTING_QUIET, config->quiet);

  if (vxErrorCode rc = core_init()) return finish(rc);

  registry_set_pointer(L, "applet", applet);
  registry_set_pointer(L, "clargs", config);
  // Stores the globals table in itself under "_g".
  vm_push_string_nogc(L, "_g");
  vm_push_value(L, VM_GLOBALSINDEX);
  vm_raw_set(L, VM_GLOBALSINDEX);

  // The table ends at an entry without a name. The stack is cleared before the code is checked, so
  // each library starts with just the globals table on it.
  for (const vxLibraryEntry* lib = g_library_table; lib->name; ++lib) {
    vm_push_value(L, VM_GLOBALSINDEX);
    vxErrorCode rc = lib->open(L);
    vm_set_top(L, 0);
    if (rc) return finish(rc);
  }

  if (vxErrorCode rc = add_settings_setter(graphics_settings_setter)) return finish(rc);
  if (vxErrorCode rc = add_settings_setter(sound_set_attribute)) return finish(rc);
  if (vxErrorCode rc = add_settings_getter(graphics_settings_getter)) return finish(rc);
  if (vxErrorCode rc = add_settings_getter(sound_get_attribute)) return finish(rc);
  set_setting(L, SETTING_NO_SOUND, config->noSound);
  set_setting(L, SETTING_MASTER_VOLUME, config->masterVolume);

  // A dump run ends with success before the applet is read, but needs the libraries open and,
  // because of the check above, a path.
  if (g_function_dump_file || g_constant_dump_file) {
    if (g_function_dump_file) dump_function_names(g_function_dump_file);
    if (g_constant_dump_file) dump_constant_names(L, g_constant_dump_file);
    return finish(0);
  }

  if (vxErrorCode rc = read_applet(L, config, applet)) return finish(rc);
  if (vxErrorCode rc = load_applet_bytecode(L, config, applet)) return finish(rc);
  // Tested after reading and loading, so a faulty applet reports its own error first.
  if (config->compile) return finish(ERR_NO_COMPILATION);
  set_startup_screen(startup_screen_of(applet));
  if (vxErrorCode rc = run_preloads(L, config, applet)) return finish(rc);
  // The start-up displays may call library functions (backdrops); an error
  // raised there is reported like any other.
  auto open_displays = [](vxVMState*, void* ud) -> vxErrorCode {
    auto* a = static_cast<vxAppletInfo*>(ud);
    // The displays work on a local copy, which is stored back even when opening them fails.
    vxStartupScreen screen = startup_screen_of(a);
    vxErrorCode rc = open_startup_displays(&screen);
    store_startup_screen(a, screen);
    return rc;
  };
  if (vxErrorCode rc = vm_run_guarded(L, open_displays, applet)) return finish(rc);
  os_run_phase_hook(1);
  set_setting(L, SETTING_FILE_AND_LINE, 1);
  // The main chunk runs protected, with no arguments and no results.
  return finish(os_run_script(L, [](vxVMState* S) { return vm_pcall(S, 0, 0, 0); }));
}
