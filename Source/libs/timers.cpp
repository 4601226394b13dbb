// The system library's timers: one list in creation order, each timer the
// time it ran before its current period plus the current period's length.
#include <new>

#include "core/messages.h"
#include "libs/libs.h"
#include "libs/system.h"
#include "osdep/os.h"

// Timers sit in a singly linked list that start_timer appends to and stop_timer unlinks from. A
// running timer's time is elapsed plus the clock since start, a paused one's is elapsed alone, so
// pausing folds the current period into elapsed and resuming opens a new one. Times are kept in
// microseconds and divided down to milliseconds when read.
vxTimer* timer_list = nullptr;

namespace {

void restart(vxTimer* t) {
  t->elapsed = 0;
  t->paused = 0;
  t->start = os_monotonic_us();
}

}  // namespace

vxErrorCode start_timer(const vxNewObjectId& id, vxTimer** out) {
  if (!id.isAuto) {
    // A number already in use restarts its record in place, so pointers to it stay good.
    for (vxTimer* t = timer_list; t; t = t->next)
      if (t->id == id.id && !t->handle) {
        restart(t);
        *out = t;
        return 0;
      }
  }
  auto* t = new (std::nothrow) vxTimer{};
  if (!t) return ERR_OUT_OF_MEMORY;
  t->id = id.isAuto ? 0 : id.id;
  t->handle = id.isAuto ? t : nullptr;
  restart(t);
  vxTimer** tail = &timer_list;
  while (*tail) tail = &(*tail)->next;
  *tail = t;
  *out = t;
  return 0;
}

vxErrorCode find_timer(const vxObjectId& id, vxTimer** out) {
  for (vxTimer* t = timer_list; t; t = t->next)
    if (t->id == id.id && t->handle == id.handle) {
      *out = t;
      return 0;
    }
  if (id.handle) return ERR_OBJECT_NOT_FOUND;
  set_error_number(id.id);
  return ERR_TIMER_NOT_FOUND;
}

void stop_timer(vxTimer* timer) {
  for (vxTimer** p = &timer_list; *p; p = &(*p)->next)
    if (*p == timer) {
      *p = timer->next;
      delete timer;
      return;
    }
}

int64_t timer_ms(const vxTimer* t) {
  int64_t us = t->elapsed;
  if (!t->paused) us += int64_t(os_monotonic_us() - t->start);
  return us / 1000;
}

void pause_timer(vxTimer* t) {
  // Once paused, start is 0, and a second pass would add the whole clock reading to elapsed.
  if (t->paused) return;
  t->elapsed += int64_t(os_monotonic_us() - t->start);
  t->start = 0;
  t->paused = 1;
}

void resume_timer(vxTimer* t) {
  if (!t->paused) return;
  t->paused = 0;
  t->start = os_monotonic_us();
}

void reset_timer(vxTimer* t, int64_t ms) {
  t->elapsed = ms * 1000;
  t->paused = 0;
  t->start = os_monotonic_us();
}

int count_timers() {
  int n = 0;
  for (vxTimer* t = timer_list; t; t = t->next) ++n;
  return n;
}

void free_system_objects() {
  while (vxTimer* t = timer_list) {
    // The head moves on before the delete, which takes the next link with it.
    timer_list = t->next;
    delete t;
  }
  os_close_catalog(nullptr);
}
