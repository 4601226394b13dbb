// The sound event queue: sample ends, sample passes and music ends on their
// way from the audio output to the event dispatcher, and the three
// handler-installed flags through which the audio render thread learns
// whether an event of each kind is wanted at all.
//
// Posting and popping run on the main thread (the audio output's delivery
// step posts, the dispatcher pops); the render thread only reads the flags.
#pragma once

#include <atomic>

#include "core/types.h"

enum vxSoundEventCode : int {
  SOUNDEV_SAMPLE_END = 5,   // OnSampleEnd
  SOUNDEV_SAMPLE_LOOP = 6,  // OnSampleLoop: the start of a pass, the first included
  SOUNDEV_MUSIC_END = 7,    // OnMusicEnd
};

// One queued event; singly linked, oldest first.
struct vxSoundEvent {
  vxSoundEvent* next;
  int code;           // vxSoundEventCode
  vxObjectId target;  // the sample or music exactly as the script named it
  int time;           // milliseconds (see sound_event_post)
  int starts;         // passes started
};

// Non-zero while the script has a handler of that kind installed. Written by
// the main thread, read by the render thread.
struct vxSoundHandlerFlags {
  std::atomic<int> onsampleloop{0};
  std::atomic<int> onsampleend{0};
  std::atomic<int> onmusicend{0};
};
extern vxSoundHandlerFlags g_sound_handler_flags;

// Creates the queue's mutex: 0, or 1298 when it cannot be created. A second
// call keeps the mutex it has.
vxErrorCode sound_events_init();
// Frees every queued event, then the mutex; the flags go back to 0.
void sound_events_free();
// Appends one event; time = length x (starts - 1), plus remainder for a
// sample end (the whole time the sample sounded). A failed allocation drops
// the event.
void sound_event_post(int code, vxObjectId target, int length, int starts, int remainder);
// Removes the oldest event and copies its fields out (any output may be
// none): 1, or 0 with the outputs untouched when the queue is empty.
int sound_event_pop(int* out_code, vxObjectId* out_target, int* out_time, int* out_starts);
// name "onsampleloop", "onsampleend" or "onmusicend" sets that flag; any
// other name changes nothing.
void set_sound_handler_flag(const char* name, int value);
