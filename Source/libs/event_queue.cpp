// The OS event queue: a fixed array of 256 entries in posting order, guarded
// by one recursive mutex. The platform's handlers append; the dispatcher, the
// event waits and InKeyStr read and remove from the front.
#include "libs/event_queue.h"

#include <cstring>

#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"

namespace {

constexpr int kDefaultEventTimeout = 1500;

void lock() {
  if (g_os_event_mutex) os_lock_mutex(g_os_event_mutex);
}
void unlock() {
  if (g_os_event_mutex) os_unlock_mutex(g_os_event_mutex);
}

unsigned event_timeout(vxVMState* L) {
  int value = kDefaultEventTimeout;
  if (get_setting(L, SETTING_EVENT_TIMEOUT, &value) == 0) value = kDefaultEventTimeout;
  return unsigned(value);
}

}  // namespace

void os_event_post(vxOSDisplay* display, int type, int a, int b, int c, char* string) {
  if (!g_os_events) {
    mem_free(string);
    return;
  }
  lock();
  // A scaled display follows its window's size by itself, so the script
  // never hears of the resize.
  bool scaled = type == OSEV_RESIZED && display && (display->flags & (DISPF_SCALEMODE_AUTO | DISPF_SCALEMODE_LAYER));
  if (g_os_event_count >= VX_EVENT_QUEUE_SIZE || scaled) {
    mem_free(string);
  } else {
    vxOSEvent& e = g_os_events[g_os_event_count++];
    e.type = type;
    e.display = display;
    e.a = a;
    e.b = b;
    e.c = c;
    e.string = string;
    os_get_time(&e.posted);
  }
  unlock();
}

int os_event_get(vxVMState*, int index, vxEventInfo* out, int take) {
  if (index < 0 || index >= VX_EVENT_QUEUE_SIZE || index >= g_os_event_count || !g_os_events) return 0;
  vxOSEvent& e = g_os_events[index];
  out->display = e.display;
  out->type = e.type;
  out->string = e.string;
  if (take) e.string = nullptr;
  switch (e.type) {
    case OSEV_LEFTBUTTON:
    case OSEV_RIGHTBUTTON:
    case OSEV_MIDDLEBUTTON:
      out->x = e.a;
      out->y = e.b;
      out->pressed = e.c;
      break;
    case OSEV_DROP:
      out->x = e.a;
      out->y = e.b;
      break;
    case OSEV_KEY:
      out->pressed = e.a;
      out->keyValue = e.b;
      out->keyCode = e.c;
      break;
    default: break;
  }
  return index + 1;
}

int os_event_remove_through(vxVMState*, int n, int lock_queue) {
  if (!g_os_events) return 0;
  if (lock_queue) lock();
  if (n == -1) {
    for (int i = 0; i < g_os_event_count; ++i) {
      mem_free(g_os_events[i].string);
      g_os_events[i].string = nullptr;
    }
    g_os_event_count = 0;
  } else if (n >= 0 && n < VX_EVENT_QUEUE_SIZE) {
    int removed = n + 1 < g_os_event_count ? n + 1 : g_os_event_count;
    for (int i = 0; i < removed; ++i) {
      mem_free(g_os_events[i].string);
      g_os_events[i].string = nullptr;
    }
    int rest = g_os_event_count - removed;
    if (rest > 0) std::memmove(g_os_events, g_os_events + removed, sizeof(vxOSEvent) * size_t(rest));
    // The slots that the move vacated must not keep pointers to strings that
    // now belong to the moved entries.
    for (int i = rest; i < g_os_event_count; ++i) g_os_events[i].string = nullptr;
    g_os_event_count = rest;
  }
  if (lock_queue) unlock();
  return 0;
}

int os_event_expire(vxVMState* L) {
  if (!g_os_events) return 0;
  unsigned limit = event_timeout(L);
  lock();
  int newest_old = -1;
  for (int i = 0; i < g_os_event_count; ++i) {
    vxTimeval age;
    os_get_time(&age);
    os_sub_time(&age, &g_os_events[i].posted);
    unsigned ms = unsigned(int64_t(age.seconds) * 1000 + age.micros / 1000);
    if (ms > limit) newest_old = i;
  }
  if (newest_old >= 0) os_event_remove_through(L, newest_old, 0);
  unlock();
  return 0;
}

void os_event_forget_display(vxOSDisplay* display) {
  if (g_os_event_count <= 0 || !g_os_events) return;
  lock();
  for (int i = 0; i < VX_EVENT_QUEUE_SIZE; ++i)
    if (g_os_events[i].display == display) g_os_events[i].display = nullptr;
  unlock();
}
