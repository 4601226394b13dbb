// Streamed music: one sound file at a time plays on a mixer channel from a
// double buffer of two halves of one second each, which the music feeder
// (the program's one extra thread) refills while the other half sounds. The
// feeder loops the file for further passes and marks the end; a stream that
// fits into one half with no further pass wanted plays without a feeder.
//
// Threads: the main thread starts, stops, pauses and seeks. The render
// thread takes the next half only when the feeder has filled it (the two
// turns differ), hands it over whole, and only then flips its turn and asks
// for a refill through a try-lock of the feeder mutex (a busy mutex is
// tried again at the next render cycle), so an underrun plays silence and
// never skips a half. The feeder decodes without any lock and takes the
// audio mutex only to rewind the file for a further pass. Stopping takes the
// channel off the mixer, ends the feeder and waits for it without the audio
// mutex held, and only then frees the buffers.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "osdep/os.h"
#include "osdep/sdl/audio.h"
#include "sound/sound_file.h"

namespace {

struct Feeder {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
  pthread_t thread{};
  int running = 0;  // main thread only
  // Guarded by the mutex.
  int request = 0;
  int quit = 0;
  // 0 running, 1 the last half is queued, 2 it has been handed over.
  std::atomic<int> end_state{0};
  std::atomic<int> wake_retry{0};
  // The half the feeder fills next (0 the second, 1 the first) and the half
  // the converter takes next (1 the first, 0 the second).
  std::atomic<int> fill_turn{0};
  std::atomic<int> read_turn{1};
  uint8_t* pcm = nullptr;
  int64_t half_frames = 0;  // frames of one second
  int bytes_per_frame = 0;
  int64_t frames_in_half[2] = {0, 0};
  // The stream: set while a channel streams it.
  vxSoundFile* file = nullptr;
  int single = 0;
  int starts = 0;        // passes started (the feeder counts its loops)
  int first_starts = 0;  // the pass the play began in
  int times = 0;
};
Feeder g_feeder;

// The half that a turn names: turn 1 the first, 0 the second.
int half_of(int turn) { return turn ? 0 : 1; }
uint8_t* half_data(int half) { return g_feeder.pcm + half * g_feeder.half_frames * g_feeder.bytes_per_frame; }

int64_t ms_of(const vxTimeval& t) { return int64_t(t.seconds) * 1000 + t.micros / 1000; }

// Fills the half of the fill turn: the rest of the current pass, a further
// pass from the start of the file, or the end (the rest of the half silent
// and not handed over).
void fill_half() {
  Feeder& g = g_feeder;
  vxSoundFile* f = g.file;
  int half = half_of(g.fill_turn.load(std::memory_order_relaxed));
  uint8_t* out = half_data(half);
  int64_t left = f->frames - f->current_frame;
  if (left < 0) left = 0;
  bool loop = false;
  if (left < g.half_frames) {
    // Times 0 never equals the passes started: it repeats without end.
    if (g.starts != g.times) {
      g.starts++;
      loop = true;
    }
  } else {
    left = g.half_frames;
  }
  int64_t got = left > 0 ? sound_file_read_frames(f, out, left, nullptr) : 0;
  if (got < 0) got = 0;
  int64_t in_half = got;
  if (got < g.half_frames) {
    if (loop) {
      vxMutex* audio = os_audio_mutex();
      if (audio) os_lock_mutex(audio);
      // The clock of the play (seek base, play start) stays: the position
      // counts on into the next pass.
      sound_file_set_frame(f, 0);
      if (audio) os_unlock_mutex(audio);
      int64_t more = sound_file_read_frames(f, out + got * g.bytes_per_frame, g.half_frames - got, nullptr);
      if (more > 0) in_half += more;
    } else {
      std::memset(out + got * g.bytes_per_frame, 0, size_t((g.half_frames - got) * g.bytes_per_frame));
      g.end_state.store(1, std::memory_order_release);
    }
  }
  g.frames_in_half[half] = in_half;
  g.fill_turn.store(g.fill_turn.load(std::memory_order_relaxed) ^ 1, std::memory_order_release);
}

void* feeder_thread(void*) {
  Feeder& g = g_feeder;
  for (;;) {
    pthread_mutex_lock(&g.mutex);
    while (!g.quit && !g.request) pthread_cond_wait(&g.condition, &g.mutex);
    if (g.quit) {
      pthread_mutex_unlock(&g.mutex);
      return nullptr;
    }
    g.request = 0;
    pthread_mutex_unlock(&g.mutex);
    fill_half();
  }
}

// Asks the feeder for a refill without waiting (render thread).
void wake_feeder() {
  Feeder& g = g_feeder;
  if (pthread_mutex_trylock(&g.mutex) == 0) {
    g.request = 1;
    pthread_cond_signal(&g.condition);
    pthread_mutex_unlock(&g.mutex);
    g.wake_retry.store(0, std::memory_order_relaxed);
  } else {
    g.wake_retry.store(1, std::memory_order_relaxed);
  }
}

void stop_feeder() {
  Feeder& g = g_feeder;
  if (!g.running) return;
  pthread_mutex_lock(&g.mutex);
  g.request = 1;
  g.quit = 1;
  pthread_cond_signal(&g.condition);
  pthread_mutex_unlock(&g.mutex);
  pthread_join(g.thread, nullptr);
  g.running = 0;
}

void free_buffers() {
  mem_free(g_feeder.pcm);
  g_feeder.pcm = nullptr;
  g_feeder.file = nullptr;
}

// The layout the channel's converter reads from the halves.
bool source_kind(const vxSoundFile* f, vxAudioSourceKind* out) {
  if (f->format == SOUNDFMT_PLATFORM && f->bytes_per_packet == int(sizeof(float)) * f->channels && f->bits != 8 &&
      f->bits != 16) {
    *out = AUDIOSRC_F32;
    return true;
  }
  if (f->bits == 8) *out = f->flags & SOUNDF_SIGNED ? AUDIOSRC_S8 : AUDIOSRC_U8;
  else if (f->bits == 16) *out = f->flags & SOUNDF_BIGENDIAN ? AUDIOSRC_S16BE : AUDIOSRC_S16NE;
  else return false;
  return true;
}

}  // namespace

int os_music_feeder_running() { return g_feeder.running; }

vxErrorCode os_play_stream(vxSoundFile* f, const vxObjectId* target, int times, int starts, int volume) {
  Feeder& g = g_feeder;
  int n = os_audio_free_channel();
  // One stream at a time: the feeder serves one.
  if (n < 0 || g.file) return ERR_ALLOCATE_AUDIO_CHANNEL;
  vxAudioSourceKind kind;
  if (!f || f->rate <= 0 || (f->channels != 1 && f->channels != 2) || f->bytes_per_packet <= 0 ||
      !source_kind(f, &kind))
    return ERR_AUDIO_CONVERTER;

  int64_t start_frame = f->current_frame;
  f->play_start_position = int(start_frame * 1000 / f->rate);
  g.half_frames = f->rate;  // one second
  g.bytes_per_frame = f->bytes_per_packet;
  int64_t left = f->frames - start_frame;
  g.single = left <= g.half_frames && starts == times;
  g.pcm = static_cast<uint8_t*>(mem_alloc(size_t(2 * g.half_frames * g.bytes_per_frame), 1));
  if (!g.pcm) return ERR_OUT_OF_MEMORY;
  g.file = f;
  g.starts = g.first_starts = starts;
  g.times = times;

  int64_t got = sound_file_read_frames(f, g.pcm, g.half_frames, nullptr);
  g.frames_in_half[0] = got > 0 ? got : 0;
  g.frames_in_half[1] = 0;
  g.fill_turn.store(0, std::memory_order_relaxed);
  g.read_turn.store(1, std::memory_order_relaxed);
  g.wake_retry.store(0, std::memory_order_relaxed);
  g.request = 0;
  g.quit = 0;
  if (g.single) {
    g.end_state.store(1, std::memory_order_relaxed);
  } else {
    g.end_state.store(0, std::memory_order_relaxed);
    if (pthread_create(&g.thread, nullptr, feeder_thread, nullptr) != 0) {
      free_buffers();
      return ERR_SET_UP_THREAD;
    }
    g.running = 1;
    // A real-time priority keeps the refills ahead of the output; without
    // the privilege for it the feeder runs at normal priority, which is no
    // error.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(g.thread, SCHED_RR, &param);
  }

  vxStreamChannel setup{};
  setup.file = f;
  setup.target = target ? *target : vxObjectId{0, nullptr};
  setup.kind = kind;
  setup.channels = f->channels;
  setup.rate = f->rate;
  setup.volume = volume;
  int64_t length = f->frames * 1000 / f->rate;
  setup.length = length > 0x7FFFFFFF ? 0x7FFFFFFF : int(length);
  os_audio_connect_stream(n, setup);
  return 0;
}

void os_stop_stream_channel(vxSoundFile* f, int pause, int* out_starts, int64_t* out_frame) {
  Feeder& g = g_feeder;
  int n = os_audio_stream_channel(f);
  if (n < 0 || g.file != f) return;
  os_audio_disconnect(n);
  stop_feeder();

  vxMutex* audio = os_audio_mutex();
  if (audio) os_lock_mutex(audio);
  int starts = g.first_starts;
  int64_t frame = 0;
  int64_t duration = f->rate > 0 ? f->frames * 1000 / f->rate : 0;
  bool sounded = f->play_start.seconds != 0 || f->play_start.micros != 0;
  if (pause && sounded) {
    vxTimeval now;
    os_get_time(&now);
    int64_t elapsed = ms_of(now) - ms_of(f->play_start);
    if (elapsed < 0) elapsed = 0;
    // The passes are counted on from the one the play began in, so that a
    // music paused twice still knows its pass.
    int64_t position = int64_t(f->play_start_position) + elapsed;
    int64_t base = duration > 0 ? (elapsed + ms_of(f->seek_base)) % duration : 0;
    if (duration > 0) starts = int(g.first_starts + position / duration);
    f->play_start_position = int(position);
    f->seek_base.seconds = int32_t(base / 1000);
    f->seek_base.micros = uint32_t(base % 1000 * 1000);
  }
  if (pause) {
    frame = int64_t(f->seek_base.seconds) * f->rate + int64_t(f->seek_base.micros) * f->rate / 1000000;
  } else {
    f->seek_base = vxTimeval{0, 0};
  }
  sound_file_set_frame(f, frame);
  f->play_start = vxTimeval{0, 0};
  free_buffers();
  if (audio) os_unlock_mutex(audio);
  os_audio_release(n);
  if (out_starts) *out_starts = starts;
  if (out_frame) *out_frame = frame;
}

vxErrorCode os_seek_music(int kind, vxSoundFile* f, int ms) {
  if (kind != MUSIC_STREAM || !f || ms < 0) return 0;
  sound_file_seek(f, int64_t(ms) * f->rate / 1000);
  return 0;
}

// --- Render thread -----------------------------------------------------------

int64_t stream_supply(const uint8_t** out) {
  Feeder& g = g_feeder;
  int read = g.read_turn.load(std::memory_order_relaxed);
  if (read == g.fill_turn.load(std::memory_order_acquire)) return 0;  // not filled yet
  int half = half_of(read);
  *out = half_data(half);
  int64_t frames = g.frames_in_half[half];
  if (g.end_state.load(std::memory_order_acquire) == 1) {
    g.end_state.store(2, std::memory_order_release);
  } else {
    g.read_turn.store(read ^ 1, std::memory_order_relaxed);
    wake_feeder();
  }
  return frames;
}

int stream_finished() { return g_feeder.end_state.load(std::memory_order_acquire) == 2; }

void stream_render_begin(vxSoundFile* f, int started) {
  if (started && f) os_get_time(&f->play_start);
  if (g_feeder.wake_retry.load(std::memory_order_relaxed) && g_feeder.end_state.load(std::memory_order_relaxed) == 0)
    wake_feeder();
}
