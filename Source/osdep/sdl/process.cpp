// Platform start-up and shutdown and the process services: console output,
// temporary files, recursive mutexes, memory size and
// the character-class test.
#include <SDL.h>
#include <pthread.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mem.h"
#include "core/messages.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "osdep/sdl/text.h"

namespace {
int g_initialised = 0;
}

vxErrorCode os_init() {
  // Closing the last window is a close request for the script to handle, not
  // a quit; full-screen displays stay up when they lose the focus.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_EVENTS) != 0) {
    // Without an event system the player still runs scripts that draw nothing.
  }
  load_message_catalog("PROGDIR:Vantrix.catalog");
  os_platform_init_hook();
  g_initialised = 1;
  return 0;
}

void os_shutdown() {
  os_platform_shutdown_hook();
  os_free_all_timers();
  os_remove_temp_dir();
  free_message_catalog();
  SDL_Quit();
  g_initialised = 0;
}

int os_is_initialised() { return g_initialised; }

intptr_t os_run_phase_hook(intptr_t value) { return value; }
int os_lock_pubscreen() { return 0; }
intptr_t os_set_debug_device(intptr_t value) { return value; }
const char* os_open_catalog(const char* name) { return name; }
void os_close_catalog(const char*) {}
const char* os_get_catalog_string(const char*, const char* default_text) { return default_text; }
int os_watch_clipboard() { return 0; }

vxErrorCode os_run_script(vxVMState* L, vxErrorCode (*run)(vxVMState* L)) { return run(L); }

void os_vprintf(const char* format, va_list args) { console_vprintf(format, args); }

void os_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  os_vprintf(format, args);
  va_end(args);
}

uint32_t os_get_physical_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  unsigned long long bytes = (unsigned long long)pages * (unsigned long long)size;
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes);
}

int os_is_graph(int code) {
  if (code < 0 || code > 255) return 0;
  if (code < 128) return std::isgraph(code) ? 1 : 0;
  // Latin-1: everything from the inverted exclamation mark up prints.
  return code >= 0xA1 ? 1 : 0;
}

struct vxMutex {
  pthread_mutex_t mutex;
};

vxMutex* os_new_mutex() {
  auto* m = static_cast<vxMutex*>(mem_alloc(sizeof(vxMutex), 1));
  if (!m) return nullptr;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&m->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    mem_free(m);
    return nullptr;
  }
  return m;
}

void os_free_mutex(vxMutex* m) {
  if (!m) return;
  pthread_mutex_destroy(&m->mutex);
  mem_free(m);
}

void os_lock_mutex(vxMutex* m) { pthread_mutex_lock(&m->mutex); }
int os_try_lock_mutex(vxMutex* m) { return pthread_mutex_trylock(&m->mutex) == 0 ? 1 : 0; }
void os_unlock_mutex(vxMutex* m) { pthread_mutex_unlock(&m->mutex); }

int os_requesters_allowed() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) return 0;
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ? 1 : 0;
}
