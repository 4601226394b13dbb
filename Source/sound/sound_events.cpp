// The sound event queue (see sound_events.h).
#include "sound/sound_events.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "osdep/os.h"

// Keeps a singly linked first-in, first-out list of sound events: posting computes the event's
// time and links it at the tail, popping unlinks the head, copies it out and frees it. Both take a
// mutex that sound_events_init creates and sound_events_free destroys; while there is none, lock
// and unlock do nothing. The handler flags are separate atomics outside that mutex, and posting
// does not consult them.
vxSoundHandlerFlags g_sound_handler_flags;

namespace {

vxMutex* g_queue_mutex = nullptr;
vxSoundEvent* g_queue_head = nullptr;

// The queue is used on the main thread only, so before the audio output
// created the mutex it is still consistent without one.
void lock() {
  if (g_queue_mutex) os_lock_mutex(g_queue_mutex);
}
void unlock() {
  if (g_queue_mutex) os_unlock_mutex(g_queue_mutex);
}

// A sample played for a very long time must not overflow the millisecond
// count into a negative time.
int event_time(int code, int length, int starts, int remainder) {
  // With length 500, 3 starts and remainder 120, a sample end gives 500 * 2 + 120 = 1120, while
  // any other code gives 1000.
  int64_t t = int64_t(length) * (int64_t(starts) - 1);
  if (code == SOUNDEV_SAMPLE_END) t += remainder;
  if (t > INT_MAX) return INT_MAX;
  if (t < INT_MIN) return INT_MIN;
  return int(t);
}

}  // namespace

vxErrorCode sound_events_init() {
  if (g_queue_mutex) return 0;
  g_queue_mutex = os_new_mutex();
  return g_queue_mutex ? 0 : ERR_ALLOCATE_SEMAPHORE;
}

void sound_events_free() {
  lock();
  while (g_queue_head) {
    vxSoundEvent* e = g_queue_head;
    g_queue_head = e->next;
    mem_free(e);
  }
  unlock();
  if (g_queue_mutex) os_free_mutex(g_queue_mutex);
  g_queue_mutex = nullptr;
  g_sound_handler_flags.onsampleloop.store(0, std::memory_order_relaxed);
  g_sound_handler_flags.onsampleend.store(0, std::memory_order_relaxed);
  g_sound_handler_flags.onmusicend.store(0, std::memory_order_relaxed);
}

void sound_event_post(int code, vxObjectId target, int length, int starts, int remainder) {
  lock();
  vxSoundEvent** tail = &g_queue_head;
  while (*tail) tail = &(*tail)->next;
  // The block comes back zeroed, so next is already null and the new event ends the list.
  auto* e = static_cast<vxSoundEvent*>(mem_alloc(sizeof(vxSoundEvent), 1));
  if (e) {
    e->code = code;
    e->target = target;
    e->starts = starts;
    e->time = event_time(code, length, starts, remainder);
    *tail = e;
  }
  unlock();
}

int sound_event_pop(int* out_code, vxObjectId* out_target, int* out_time, int* out_starts) {
  lock();
  vxSoundEvent* e = g_queue_head;
  if (e) g_queue_head = e->next;
  // Once unlinked, the event can be reached only through e, so it is copied and freed outside the
  // lock.
  unlock();
  if (!e) return 0;
  if (out_code) *out_code = e->code;
  if (out_target) *out_target = e->target;
  if (out_time) *out_time = e->time;
  if (out_starts) *out_starts = e->starts;
  mem_free(e);
  return 1;
}

void set_sound_handler_flag(const char* name, int value) {
  if (!name) return;
  std::atomic<int>* flag = nullptr;
  if (std::strcmp(name, "onsampleloop") == 0) flag = &g_sound_handler_flags.onsampleloop;
  else if (std::strcmp(name, "onsampleend") == 0) flag = &g_sound_handler_flags.onsampleend;
  else if (std::strcmp(name, "onmusicend") == 0) flag = &g_sound_handler_flags.onmusicend;
  // Relaxed order is enough because each flag stands alone and publishes no other data.
  if (flag) flag->store(value, std::memory_order_relaxed);
}
