// The event pump, the waits and the application-wide events: the video
// system's start-up with its offscreen fallback, the 10 ms fast path, one
// system event per full pump, and the deferred per-display work (abort rules,
// user mode switches and resizes) that never runs inside a handler.
#include <SDL.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/messages.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "osdep/sdl/window.h"

namespace {

int g_video = 0;
uint64_t g_last_pump_ms = 0;
uint64_t g_last_reap_ms = 0;
// Set whenever an event enters SDL's queue (the watcher runs in the pushing
// thread, so the audio thread's wake-ups count too); cleared by a full pump
// that leaves the queue empty. The fast path reads only this and the clock.
std::atomic<int> g_events_waiting{0};

// The pump's gate for the script machine: open whenever a call of the pump
// would do more than return 0 at once, that is when an event has come in or
// 10 ms have passed since the last full pump. A one-shot timer opens it when
// that time is up. While it is shut the machine runs lines without calling
// the pump at all. Where no timer can be had the gate stays open.
std::atomic<int> g_pump_gate{1};
std::atomic<int> g_gate_timer_armed{0};
int g_gate_ready = 0;

Uint32 SDLCALL open_gate_later(Uint32, void*) {
  g_gate_timer_armed.store(0);
  g_pump_gate.store(1);
  return 0;
}

// Shuts the gate until the timer (due in ms) or an event opens it.
void shut_gate_for(uint64_t ms) {
  if (!g_gate_ready) {
    g_pump_gate.store(1, std::memory_order_relaxed);
    return;
  }
  if (!g_gate_timer_armed.exchange(1)) {
    if (SDL_AddTimer(Uint32(ms < 1 ? 1 : ms), open_gate_later, nullptr) == 0) {
      g_gate_timer_armed.store(0);
      g_pump_gate.store(1);  // no timer: the gate stays open
      return;
    }
  }
  g_pump_gate.store(0);
  // The timer found armed above may have fired since, its opening undone by
  // the store just made: then nothing would ever open the gate again. An
  // event that came in meanwhile must not wait for the timer either. (The
  // order of these stores and loads matters: they stay sequentially
  // consistent, as do the timer's.)
  if (!g_gate_timer_armed.load() || g_events_waiting.load(std::memory_order_relaxed)) g_pump_gate.store(1);
}

// The offscreen and dummy drivers (and a run without video) have no event
// source of their own, and SDL's wait polls them in 1 ms sleeps. There the
// waits sleep on a condition instead, which the event watch signals from
// whichever thread pushes an event.
int g_quiet_driver = 1;
std::mutex g_wake_mutex;
std::condition_variable g_wake;

int SDLCALL watch_events(void*, SDL_Event*) {
  g_events_waiting.store(1, std::memory_order_relaxed);
  g_pump_gate.store(1, std::memory_order_release);
  if (g_quiet_driver) {
    std::lock_guard<std::mutex> hold(g_wake_mutex);
    g_wake.notify_one();
  }
  return 0;
}

// Sleeps until an event comes in or us microseconds have passed: the video
// driver's wait for the whole milliseconds, then a sleep for the rest to the
// deadline, so that a timer's firing is not a millisecond late.
void wait_for_event_us(int64_t us) {
  if (us <= 0 || g_events_waiting.load(std::memory_order_relaxed)) return;
  if (g_quiet_driver) {
    std::unique_lock<std::mutex> hold(g_wake_mutex);
    g_wake.wait_for(hold, std::chrono::microseconds(us),
                    [] { return g_events_waiting.load(std::memory_order_relaxed) != 0; });
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  if (us >= 1000 && SDL_WaitEventTimeout(nullptr, int(us / 1000))) {
    g_events_waiting.store(1, std::memory_order_relaxed);
    return;
  }
  std::this_thread::sleep_until(deadline);
}

bool try_video(const char* driver) {
  if (driver) SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// One display's deferred work, in the order of the display list: a mode
// switch asked on it (with its size), then its resize.
struct DeferredStep {
  vxOSDisplay* display;
  int mode;  // -1: the step is a resize
  int width, height;
};
constexpr int kMaxDeferredSteps = 128;

vxOSDisplayHooks g_display_hooks{};

}  // namespace

void os_set_display_hooks(const vxOSDisplayHooks* hooks) { g_display_hooks = hooks ? *hooks : vxOSDisplayHooks{}; }
vxOSDisplay* os_display_first() { return g_display_hooks.first ? g_display_hooks.first() : nullptr; }
vxOSDisplay* os_display_next(const vxOSDisplay* d) { return g_display_hooks.next ? g_display_hooks.next(d) : nullptr; }
int os_display_exists(const vxOSDisplay* d) { return d && g_display_hooks.exists ? g_display_hooks.exists(d) : 0; }
int os_display_is_single(const vxOSDisplay* d) { return g_display_hooks.is_single ? g_display_hooks.is_single(d) : 1; }
int os_fullscreen_active() { return g_display_hooks.fullscreen ? g_display_hooks.fullscreen() : 0; }
int os_display_handles(const vxOSDisplay* d, int type) {
  return g_display_hooks.handles ? g_display_hooks.handles(d, type) : 0;
}
void os_display_switch_mode(vxVMState* L, int fullscreen, int width, int height) {
  if (g_display_hooks.switch_mode) g_display_hooks.switch_mode(L, fullscreen, width, height);
}
void os_display_resize(vxVMState* L, vxOSDisplay* d) {
  if (g_display_hooks.resize) g_display_hooks.resize(L, d);
}
void os_display_repaint(vxOSDisplay* d) {
  if (g_display_hooks.repaint) g_display_hooks.repaint(d);
}

int os_video_available() { return g_video; }

void os_platform_init_hook() {
  // On desktops that offer both, X11 keeps window placement, pointer warping
  // and the global mouse position working (Wayland allows none of them).
  if (!std::getenv("SDL_VIDEODRIVER") && std::getenv("DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  // No screen: the offscreen driver still gives windows with surfaces, so
  // applets run and draw exactly as they would on a screen.
  // Windows are drawn through their own software surface: exact pixels, and
  // no graphics driver is loaded to do it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Only X errors reach it: harmless when another driver is chosen.
  os_filter_x_errors_under_video();
  g_video = try_video(nullptr) || try_video("offscreen") || try_video("dummy");
  const char* driver = g_video ? SDL_GetCurrentVideoDriver() : nullptr;
  g_quiet_driver = !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
  if (driver && std::strcmp(driver, "x11") == 0) os_filter_x_errors();
  if (g_video) {
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
    SDL_StartTextInput();
    os_create_standard_cursors();
  }
  SDL_AddEventWatch(watch_events, nullptr);
  g_gate_ready = SDL_InitSubSystem(SDL_INIT_TIMER) == 0;
  g_pump_gate.store(1);
  g_events_waiting.store(SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) ? 1 : 0);
  g_last_pump_ms = g_last_reap_ms = os_monotonic_ms();
  g_ctrlc_quit = 1;
  g_escape_quit = 0;
  g_leftmouse_quit = 0;
}

void os_platform_shutdown_hook() {
  SDL_DelEventWatch(watch_events, nullptr);
  // A timer still pending only opens the gate; the gate stays open from now.
  g_pump_gate.store(1);
  if (g_gate_ready) SDL_QuitSubSystem(SDL_INIT_TIMER);
  g_gate_ready = 0;
  g_gate_timer_armed.store(0);
  os_set_ui_mode(0);
  os_free_standard_cursors();
  if (g_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  g_video = 0;
}

const std::atomic<int>* os_pump_gate() { return g_gate_ready ? &g_pump_gate : nullptr; }
int os_pump_gate_timer_armed() { return g_gate_timer_armed.load(); }

int os_handle_events(vxVMState* L, int) {
  uint64_t now = os_monotonic_ms();
  if (!g_events_waiting.load(std::memory_order_relaxed) && now >= g_last_pump_ms && now - g_last_pump_ms < 10) {
    // Called early (the timer runs on a coarser clock, or the hook has no
    // gate): shut the gate for the rest of the 10 ms.
    if (g_pump_gate.load(std::memory_order_relaxed)) shut_gate_for(10 - (now - g_last_pump_ms));
    return 0;
  }
  // Shut before pumping, so that an event arriving meanwhile opens it again.
  g_pump_gate.store(0, std::memory_order_relaxed);

  os_check_timers();
  SDL_Event e;
  SDL_PumpEvents();
  if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) dispatch_platform_event(e);
  g_events_waiting.store(0, std::memory_order_relaxed);
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) g_events_waiting.store(1, std::memory_order_relaxed);
  settle_window_bounds(now);

  // The per-display work is collected first and run after the walk: a mode
  // switch closes and reopens windows and may replace the backdrop display,
  // so the list must not be walked while it changes.
  DeferredStep steps[kMaxDeferredSteps];
  int count = 0;
  int abort = 0;
  for (vxOSDisplay* d = os_display_first(); d; d = os_display_next(d)) {
    vxOSWindow* w = d->window;
    if (d->leftButton && g_leftmouse_quit) abort = 1;
    if (!w) continue;
    if (w->escape && g_escape_quit) abort = 1;
    if (w->ctrlC && g_ctrlc_quit) abort = 1;
    if (w->pendingMode != -1 && count < kMaxDeferredSteps) steps[count++] = {d, w->pendingMode, d->width, d->height};
    w->pendingMode = -1;
    if (w->resizePending && count < kMaxDeferredSteps) steps[count++] = {d, -1, 0, 0};
    if (w->closeRequested && !d->closeHandler) abort = 1;
    w->closeRequested = w->resizePending = w->ctrlC = w->escape = 0;
  }
  if (abort) set_end_flag(1);
  // Every display's mode switch is carried out, each with its own size.
  for (int i = 0; i < count; ++i) {
    const DeferredStep& step = steps[i];
    if (step.mode != -1) {
      os_display_switch_mode(L, step.mode, step.width, step.height);
    } else if (os_display_exists(step.display)) {
      os_display_resize(L, step.display);
    }
  }

  int reap = now - g_last_reap_ms >= 1000 || now < g_last_reap_ms;
  // The audio output's share: every full pump delivers the channels' sound
  // events, and once a second the finished channels are reaped.
  os_deliver_channel_events();
  if (reap) {
    os_reap_channels();
    reap_launched_children();
    g_last_reap_ms = now;
  }
  // Drawing that no VWait showed still reaches the screen.
  flush_all_windows();
  g_last_pump_ms = os_monotonic_ms();
  shut_gate_for(10);
  return get_end_flag() ? 1 : 0;
}

void os_wait_event(vxVMState*, int) {
  if (g_events_waiting.load(std::memory_order_relaxed)) return;
  // Waits are bounded: the callers loop until what they wait for has come,
  // and a bounded wait can never hang a run that has no event source.
  int64_t timer = os_us_to_next_timer();
  wait_for_event_us(timer < 0 || timer > 100000 ? 100000 : timer);
  os_check_timers();
}

int os_wait_with_events(vxVMState* L, int ms) {
  if (ms <= 100) {
    if (ms > 0) {
      struct timespec ts = {ms / 1000, long(ms % 1000) * 1000000L};
      while (nanosleep(&ts, &ts) != 0) {
      }
    }
    return 0;
  }
  uint64_t deadline = os_monotonic_us() + uint64_t(ms) * 1000u;
  for (;;) {
    uint64_t now = os_monotonic_us();
    if (now >= deadline) return 0;
    int64_t wait = int64_t(deadline - now);
    int64_t timer = os_us_to_next_timer();
    if (timer >= 0 && timer < wait) wait = timer;
    // Wake at least every 10 ms so that the pump's deferred work runs.
    if (wait > 10000) wait = 10000;
    wait_for_event_us(wait);
    os_check_timers();
    if (os_handle_events(L, 0)) return 1;
  }
}

void pump_during_tool() {
  os_check_timers();
  if (!g_video) return;
  SDL_PumpEvents();
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
    switch (e.type) {
      // What the user does to the player's windows while a requester or a
      // helper has the floor is not for the script.
      case SDL_KEYDOWN:
      case SDL_KEYUP:
      case SDL_TEXTINPUT:
      case SDL_TEXTEDITING:
      case SDL_MOUSEMOTION:
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
      case SDL_MOUSEWHEEL: break;
      case SDL_DROPFILE:
      case SDL_DROPTEXT: SDL_free(e.drop.file); break;
      case SDL_DROPBEGIN:
      case SDL_DROPCOMPLETE: break;
      default: dispatch_platform_event(e); break;
    }
  }
  flush_all_windows();
}
