// Time, dates and the interval and timeout timers. Timers never call script
// code: a due timer is only marked, on the main thread, by the pump and the
// waits; the event dispatcher collects the marked ones in list order.
#include <locale.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/mem.h"
#include "osdep/os.h"
#include "osdep/sdl/text.h"

namespace {
vxWallClockFn g_wall_clock = nullptr;
}

void os_set_wall_clock_for_tests(vxWallClockFn clock) { g_wall_clock = clock; }

void os_get_time(vxTimeval* out) {
  if (g_wall_clock) {
    out->seconds = int32_t(g_wall_clock());
    out->micros = 0;
    return;
  }
  timeval tv;
  gettimeofday(&tv, nullptr);
  out->seconds = int32_t(tv.tv_sec);
  out->micros = uint32_t(tv.tv_usec);
}

// Leaves the difference in a. Both micros must be below 1000000, so one borrow is enough: 5 s
// 200000 less 3 s 700000 becomes 4 s 1200000 less 3 s 700000, which is 1 s 500000.
vxTimeval* os_sub_time(vxTimeval* a, const vxTimeval* b) {
  if (a->micros < b->micros) {
    a->micros += 1000000u;
    a->seconds -= 1;
  }
  a->micros -= b->micros;
  a->seconds -= b->seconds;
  return a;
}

vxTimeval* os_add_time(vxTimeval* a, const vxTimeval* b) {
  a->micros += b->micros;
  a->seconds += b->seconds;
  // Two normalised values sum to at most 1999998, so a single carry restores the range.
  if (a->micros > 999999u) {
    a->micros -= 1000000u;
    a->seconds += 1;
  }
  return a;
}

int os_cmp_time(const vxTimeval* a, const vxTimeval* b) {
  // Seconds compare as unsigned, so a value that wrapped negative in the 32-bit field sorts after
  // the positive ones.
  uint32_t as = uint32_t(a->seconds), bs = uint32_t(b->seconds);
  if (as != bs) return as < bs ? -1 : 1;
  if (a->micros != b->micros) return a->micros < b->micros ? -1 : 1;
  return 0;
}

void os_delay(vxVMState*, int ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
  // An interrupted nanosleep writes the unslept rest into ts, so the loop continues with that rest
  // and not with the full delay.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

namespace {

uint64_t real_clock_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

// A test's clock counts milliseconds; none means the real one.
vxClockFn g_clock = nullptr;

// Dates follow the user's locale for their texts only; everything else stays
// in the "C" locale.
locale_t time_locale() {
  // Built on the first call and kept for the run. When the environment names a locale that cannot
  // be loaded, the "C" one takes its place.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

// The buffer must hold 64 bytes: up to 63 characters and the terminator. Cutting after the
// conversion cannot split a character, as each is one byte by then.
void copy_latin1(char* buffer, const char* utf8) {
  std::string text = utf8_to_latin1(utf8);
  if (text.size() > 63) text.resize(63);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

}  // namespace

uint64_t os_monotonic_us() { return g_clock ? g_clock() * 1000u : real_clock_us(); }
uint64_t os_monotonic_ms() { return g_clock ? g_clock() : real_clock_us() / 1000u; }
void os_set_clock_for_tests(vxClockFn clock) { g_clock = clock; }

// Only kind 1 writes buffer2; an unknown kind leaves both buffers as they were.
void os_get_date_string(int kind, char* buffer1, char* buffer2) {
  time_t now = g_wall_clock ? time_t(g_wall_clock()) : time(nullptr);
  tm t;
  localtime_r(&now, &t);
  char text[128];
  switch (kind) {
    case 0:
      strftime_l(text, sizeof text, "%x", &t, time_locale());
      copy_latin1(buffer1, text);
      break;
    case 1:
      // tm_year counts from 1900, so 2024 is 124 and prints as 24.
      std::snprintf(buffer1, 64, "%.2d-%.2d-%.2d", t.tm_mon + 1, t.tm_mday, t.tm_year - 100);
      std::snprintf(buffer2, 64, "%.2d:%.2d:%.2d", t.tm_hour, t.tm_min, t.tm_sec);
      break;
    case 2: std::snprintf(buffer1, 64, "%.2d:%.2d:%.2d", t.tm_hour, t.tm_min, t.tm_sec); break;
    case 3:
      strftime_l(text, sizeof text, "%A", &t, time_locale());
      copy_latin1(buffer1, text);
      break;
    default: break;
  }
}

void os_time_to_date(const uint32_t* stamps, vxDateTime* out, int index) {
  time_t when = time_t(stamps[index]);
  tm t;
  localtime_r(&when, &t);
  out->seconds = t.tm_sec;
  out->minutes = t.tm_min;
  out->hours = t.tm_hour;
  out->day = t.tm_mday;
  // Months stay zero-based, January being 0, and os_date_to_time expects them so.
  out->month = t.tm_mon;
  out->year = t.tm_year + 1900;
}

int os_date_to_time(const vxDateTime* date, uint32_t* stamps, int index) {
  tm t{};
  t.tm_sec = date->seconds;
  t.tm_min = date->minutes;
  t.tm_hour = date->hours;
  t.tm_mday = date->day;
  t.tm_mon = date->month;
  t.tm_year = date->year - 1900;
  // A negative value lets mktime work out whether daylight saving applies to this local time.
  t.tm_isdst = -1;
  time_t when = mktime(&t);
  if (when == time_t(-1)) return 0;
  stamps[index] = uint32_t(when);
  return 1;
}

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

struct vxOSTimer {
  vxOSTimer* next;
  int kind;  // 0 interval, 1 timeout
  vxObjectId owner;
  // Set by os_check_timers; os_next_fired_timer clears it for an interval and frees the node for a
  // timeout.
  int fired;
  uint64_t due;       // monotonic microseconds of the next firing; UINT64_MAX once a timeout fired
  uint64_t interval;  // microseconds between firings of an interval
};

namespace {

vxOSTimer* g_timers = nullptr;

bool same_owner(const vxObjectId& a, const vxObjectId& b) { return a.id == b.id && a.handle == b.handle; }

// out_prev is written only on a match, and is then null when the match heads the list.
vxOSTimer* find_first(int kind, vxObjectId id, vxOSTimer** out_prev) {
  vxOSTimer* prev = nullptr;
  for (vxOSTimer* t = g_timers; t; prev = t, t = t->next) {
    if (t->kind == kind && same_owner(t->owner, id)) {
      if (out_prev) *out_prev = prev;
      return t;
    }
  }
  return nullptr;
}

// Takes the node off the list without freeing it; prev must be its direct predecessor, or null for
// the head.
void unlink(vxOSTimer* node, vxOSTimer* prev) {
  if (prev) prev->next = node->next;
  else g_timers = node->next;
}

}  // namespace

vxErrorCode os_set_timer(int op, vxObjectId id, int ms) {
  // Deadlines in microseconds: a millisecond clock would make every firing
  // up to a millisecond late.
  uint64_t now = os_monotonic_us();
  uint64_t span = ms > 0 ? uint64_t(ms) * 1000u : 0;
  switch (op) {
    case TIMER_ADD_INTERVAL:
    case TIMER_ADD_TIMEOUT: {
      // Neither next nor fired is set below, so the block has to come zeroed: the walk to the tail
      // stops at a null next.
      auto* node = static_cast<vxOSTimer*>(mem_alloc(sizeof(vxOSTimer), 1));
      if (!node) return ERR_OUT_OF_MEMORY;
      node->kind = op == TIMER_ADD_INTERVAL ? 0 : 1;
      node->owner = id;
      // An interval fires at once and then every span; a timeout once after span.
      node->due = op == TIMER_ADD_INTERVAL ? now : now + span;
      node->interval = span;
      // Appending keeps the list in the order of adding, which is the order of collection. An
      // owner may be added twice; a removal then takes the earliest match only.
      vxOSTimer** tail = &g_timers;
      while (*tail) tail = &(*tail)->next;
      *tail = node;
      return 0;
    }
    case TIMER_REMOVE_INTERVAL:
    case TIMER_REMOVE_TIMEOUT: {
      vxOSTimer* prev = nullptr;
      if (vxOSTimer* node = find_first(op == TIMER_REMOVE_INTERVAL ? 0 : 1, id, &prev)) {
        unlink(node, prev);
        mem_free(node);
      }
      return 0;
    }
    case TIMER_CHANGE_INTERVAL:
      if (vxOSTimer* node = find_first(0, id, nullptr)) {
        // The changed interval is due at once and takes up the new span from there.
        node->due = now;
        node->interval = span;
      }
      return 0;
    default: return 0;
  }
}

vxOSTimer* os_find_timer(int kind, vxObjectId id, vxOSTimer** out_next) {
  vxOSTimer* node = find_first(kind, id, nullptr);
  if (out_next) *out_next = node ? node->next : nullptr;
  return node;
}

// Examines one node per call: null starts at the head, and the returned node goes into the next
// call until null comes back. out_kind stays 8 and out_id unwritten when the node had not fired. A
// node passed in must still be on the list.
vxOSTimer* os_next_fired_timer(vxOSTimer* node, int* out_kind, vxObjectId* out_id) {
  *out_kind = 8;
  if (!node) node = g_timers;
  if (!node) return nullptr;
  vxOSTimer* next = node->next;  // taken first: a collected timeout is freed below
  if (!node->fired) return next;
  *out_id = node->owner;
  if (node->kind == 0) {
    *out_kind = 0;
    node->fired = 0;
  } else {
    *out_kind = 1;
    vxOSTimer* prev = nullptr;
    // The list is singly linked, so the predecessor has to be searched for before unlinking.
    for (vxOSTimer* t = g_timers; t && t != node; t = t->next) prev = t;
    unlink(node, prev);
    mem_free(node);
  }
  return next;
}

// Marks the due timers and moves their deadlines on, but removes none. Returns 1 when at least one
// was due in this call.
int os_check_timers() {
  if (!g_timers) return 0;
  uint64_t now = os_monotonic_us();
  int any = 0;
  for (vxOSTimer* t = g_timers; t; t = t->next) {
    if (t->due > now) continue;
    t->fired = 1;
    any = 1;
    if (t->kind == 1) {
      // Keeps the timeout from coming due again, or counting as a deadline, while it waits to be
      // collected.
      t->due = UINT64_MAX;
    } else if (t->interval == 0) {
      // With no span to add, the deadline would stay at now; one microsecond puts it just ahead.
      t->due = now + 1;
    } else {
      // Firings missed while the script was busy are reported once.
      t->due += t->interval;
      // With due 1000 and interval 500, a check at 1200 sets 1500 and keeps the rhythm; a check at
      // 1700 finds 1500 already past and restarts from now, at 2200.
      if (t->due <= now) t->due = now + t->interval;
    }
  }
  return any;
}

int64_t os_us_to_next_timer() {
  if (!g_timers) return -1;
  uint64_t now = os_monotonic_us();
  uint64_t best = UINT64_MAX;
  for (vxOSTimer* t = g_timers; t; t = t->next)
    if (t->due < best) best = t->due;
  // Only timeouts that have already fired are left, so there is no deadline to wait for.
  if (best == UINT64_MAX) return -1;
  return best <= now ? 0 : int64_t(best - now);
}

int64_t os_ms_to_next_timer() {
  int64_t us = os_us_to_next_timer();
  // Rounds up so that a wait of this length does not end before the deadline: 1500 microseconds
  // give 2 ms, while 0 stays 0.
  return us < 0 ? -1 : (us + 999) / 1000;
}

void os_free_all_timers() {
  while (g_timers) {
    vxOSTimer* next = g_timers->next;
    mem_free(g_timers);
    g_timers = next;
  }
}
