// Audio output: one SDL audio device stream (32-bit float stereo at the
// device's rate) whose callback is the mixer of the eight channels. Every
// channel has its own converter (sample layout to float, a linear resampler
// from its rate to the device's, gain and pan), so samples, modules and the
// streamed music mix at any rate.
//
// Threads: the main thread changes channels only under the audio mutex; the
// callback runs on SDL's audio thread and takes that mutex only by try-lock
// (a busy mutex gives one buffer of silence, never a wait). Channel events
// travel to the main thread through a per-channel ring with release/acquire
// indices, and the first event after a delivery wakes the event pump with an
// SDL event.
#include "osdep/sdl/audio.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "osdep/os.h"
#include "osdep/sdl/platform.h"
#include "sound/protracker.h"
#include "sound/sound_events.h"
#include "sound/sound_file.h"

namespace {

constexpr int kChannelCount = 8;
constexpr int kModuleRate = 48000;
constexpr int kModuleBufferBytes = 192000;  // one second of 48000 Hz 16-bit stereo
constexpr int kRingSize = 64;
constexpr int kDefaultRate = 48000;
constexpr int kDeviceFrames = 1024;

enum ChannelState : int { CH_FREE = 0, CH_PREPARED = 1, CH_SAMPLE = 2, CH_MODULE = 3, CH_STREAM = 4 };

struct RingEntry {
  int code, length, starts, remainder;
};

struct Channel {
  vxSampleData* sample;
  vxProtrackerModule* module;
  vxSoundFile* stream;
  int state;
  vxObjectId target;
  // The converter: source layout, and the resampler's two frames and phase.
  vxAudioSourceKind kind;
  int source_channels;
  int source_bytes_per_frame;
  uint64_t step;   // source frames per output frame, 32.32 fixed point
  uint64_t phase;  // fraction of the way from cur to next, 32 bits
  float cur[2], next[2];
  int primed;
  const uint8_t* chunk;  // source frames supplied and not yet converted
  int64_t chunk_frames, chunk_used;
  float gain_left, gain_right;
  // Sample passes.
  int looped, ended, done;
  int length;  // ms of one pass
  int64_t position;
  int starts, times;
  int64_t last_frames;
  int remainder;
  int16_t* buffer;  // a module's render buffer
  int buffer_bytes;
  int disconnected;  // taken off the mixer while a stream stops
  // Written by the render thread, read by the main thread.
  std::atomic<int64_t> pass_start_us;
  RingEntry ring[kRingSize];
  std::atomic<uint32_t> ring_head, ring_tail;
};

struct AudioState {
  vxMutex* mutex = nullptr;
  SDL_AudioDeviceID device = 0;
  int subsystem = 0;
  int rate = kDefaultRate;
  Uint32 wake_event = 0;
  std::atomic<int> wake_pending{0};
  Channel channels[kChannelCount];
};
AudioState g_audio;

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void lock() {
  if (g_audio.mutex) os_lock_mutex(g_audio.mutex);
}
void unlock() {
  if (g_audio.mutex) os_unlock_mutex(g_audio.mutex);
}

void clear_channel(Channel& ch) {
  ch.sample = nullptr;
  ch.module = nullptr;
  ch.stream = nullptr;
  ch.state = CH_FREE;
  ch.target = vxObjectId{0, nullptr};
  ch.kind = AUDIOSRC_S8;
  ch.source_channels = 1;
  ch.source_bytes_per_frame = 1;
  ch.step = ch.phase = 0;
  ch.cur[0] = ch.cur[1] = ch.next[0] = ch.next[1] = 0;
  ch.primed = 0;
  ch.chunk = nullptr;
  ch.chunk_frames = ch.chunk_used = 0;
  ch.gain_left = ch.gain_right = 0;
  ch.looped = ch.ended = ch.done = 0;
  ch.length = 0;
  ch.position = 0;
  ch.starts = ch.times = 0;
  ch.last_frames = 0;
  ch.remainder = 0;
  mem_free(ch.buffer);
  ch.buffer = nullptr;
  ch.buffer_bytes = 0;
  ch.disconnected = 0;
  ch.pass_start_us.store(0, std::memory_order_relaxed);
  uint32_t head = ch.ring_head.load(std::memory_order_acquire);
  ch.ring_tail.store(head, std::memory_order_release);
}

// --- Render thread -----------------------------------------------------------

// Queues a channel event; the end event always finds a slot, passes leave it
// one. Wakes the main thread on the first event since its last delivery.
void push_event(Channel& ch, int code) {
  uint32_t head = ch.ring_head.load(std::memory_order_relaxed);
  uint32_t tail = ch.ring_tail.load(std::memory_order_acquire);
  uint32_t reserve = code == SOUNDEV_SAMPLE_END || code == SOUNDEV_MUSIC_END ? 0 : 1;
  if (head - tail >= uint32_t(kRingSize) - reserve) return;
  RingEntry& e = ch.ring[head % kRingSize];
  e.code = code;
  e.length = ch.length;
  e.starts = ch.starts;
  e.remainder = ch.remainder;
  ch.ring_head.store(head + 1, std::memory_order_release);
  if (!g_audio.wake_pending.exchange(1, std::memory_order_acq_rel) && g_audio.wake_event) {
    SDL_Event wake;
    SDL_zero(wake);
    wake.type = g_audio.wake_event;
    SDL_PushEvent(&wake);
  }
}

// Supplies up to wanted source frames of the channel (the converter's input):
// a sample's frames in place, or a module rendered into its buffer.
int64_t supply(Channel& ch, int64_t wanted, int64_t at_us) {
  if (ch.ended) return 0;
  if (ch.state == CH_SAMPLE) {
    if (ch.looped) {
      // A pass begins: its start time, and its OnSampleLoop when wanted.
      ch.looped = 0;
      ch.pass_start_us.store(at_us, std::memory_order_relaxed);
      if (g_sound_handler_flags.onsampleloop.load(std::memory_order_relaxed)) push_event(ch, SOUNDEV_SAMPLE_LOOP);
    }
    int64_t all = ch.sample->frames;
    if (all <= 0) {
      ch.ended = 1;
      return 0;
    }
    bool last = ch.starts == ch.times;
    int64_t limit = last ? ch.last_frames : all;
    int64_t left = limit - ch.position;
    int64_t give = left < wanted ? left : wanted;
    if (give < 0) give = 0;
    ch.chunk = ch.sample->data + ch.position * ch.sample->bytes_per_frame;
    ch.position += give;
    if (ch.position >= all) {
      if (last) {
        ch.ended = 1;
      } else {
        ch.position = 0;
        ch.looped = 1;
        ch.starts++;
      }
    } else if (last && ch.position >= ch.last_frames) {
      ch.ended = 1;
    }
    return give;
  }
  if (ch.state == CH_MODULE) {
    int64_t most = ch.buffer_bytes / 4;
    int frames = int(wanted < most ? wanted : most);
    protracker_apply_jump(ch.module);
    protracker_render(ch.module, ch.buffer, ch.buffer + 1, 4, frames, 16, 2);
    ch.chunk = reinterpret_cast<const uint8_t*>(ch.buffer);
    return frames;
  }
  if (ch.state == CH_STREAM) {
    if (!stream_finished()) {
      int64_t frames = stream_supply(&ch.chunk);
      if (frames > 0) return frames;
    }
    // An empty last half ends the channel at once, not a cycle later.
    if (stream_finished()) ch.ended = 1;
    return 0;
  }
  return 0;
}

template <vxAudioSourceKind Kind>
inline float sample_at(const uint8_t* p) {
  switch (Kind) {
    case AUDIOSRC_U8: return (float(p[0]) - 128.0f) * (1.0f / 128.0f);
    case AUDIOSRC_S8: return float(int8_t(p[0])) * (1.0f / 128.0f);
    case AUDIOSRC_S16BE: return float(int16_t(uint16_t(p[0] << 8 | p[1]))) * (1.0f / 32768.0f);
    case AUDIOSRC_S16NE: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return float(v) * (1.0f / 32768.0f);
    }
    case AUDIOSRC_F32: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
  return 0;
}

// The next source frame into out; false when the source has none left.
template <vxAudioSourceKind Kind, int Channels>
inline bool fetch(Channel& ch, float* out, int64_t wanted, int64_t at_us) {
  if (ch.chunk_used >= ch.chunk_frames) {
    ch.chunk_frames = supply(ch, wanted, at_us);
    ch.chunk_used = 0;
    if (ch.chunk_frames <= 0) {
      ch.chunk_frames = 0;
      return false;
    }
  }
  constexpr int bytes = (Kind == AUDIOSRC_U8 || Kind == AUDIOSRC_S8) ? 1 : Kind == AUDIOSRC_F32 ? 4 : 2;
  const uint8_t* p = ch.chunk + ch.chunk_used * bytes * Channels;
  ch.chunk_used++;
  out[0] = sample_at<Kind>(p);
  out[1] = Channels == 2 ? sample_at<Kind>(p + bytes) : out[0];
  return true;
}

// Converts, resamples and mixes the channel into frames of the output.
template <vxAudioSourceKind Kind, int Channels>
void mix_into(Channel& ch, float* out, int frames, int64_t start_us) {
  const float gl = ch.gain_left, gr = ch.gain_right;
  const uint64_t step = ch.step;
  const int64_t us_per_frame_q = (int64_t(1000000) << 16) / g_audio.rate;
  auto wanted_for = [&](int i) {
    // Source frames still needed this call: a few more than the rest of the
    // output asks for, so the resampler never waits on the next call.
    return int64_t((uint64_t(frames - i) * step + ch.phase) >> 32) + 2;
  };
  if (!ch.primed) {
    if (!fetch<Kind, Channels>(ch, ch.cur, wanted_for(0), start_us)) return;
    if (!fetch<Kind, Channels>(ch, ch.next, wanted_for(0), start_us)) {
      ch.next[0] = ch.cur[0];
      ch.next[1] = ch.cur[1];
    }
    ch.primed = 1;
  }
  for (int i = 0; i < frames; ++i) {
    const float t = float(uint32_t(ch.phase)) * (1.0f / 4294967296.0f);
    out[2 * i] += (ch.cur[0] + (ch.next[0] - ch.cur[0]) * t) * gl;
    out[2 * i + 1] += (ch.cur[1] + (ch.next[1] - ch.cur[1]) * t) * gr;
    ch.phase += step;
    while (ch.phase >> 32) {
      ch.phase -= uint64_t(1) << 32;
      ch.cur[0] = ch.next[0];
      ch.cur[1] = ch.next[1];
      int64_t at = start_us + ((int64_t(i + 1) * us_per_frame_q) >> 16);
      if (!fetch<Kind, Channels>(ch, ch.next, wanted_for(i + 1), at)) {
        // The source is used up: what the converter held has sounded.
        if (ch.ended || ch.state != CH_SAMPLE) return;
      }
    }
  }
}

using MixFn = void (*)(Channel&, float*, int, int64_t);
MixFn mix_function(vxAudioSourceKind kind, int channels) {
  static const MixFn table[5][2] = {
      {mix_into<AUDIOSRC_U8, 1>, mix_into<AUDIOSRC_U8, 2>},
      {mix_into<AUDIOSRC_S8, 1>, mix_into<AUDIOSRC_S8, 2>},
      {mix_into<AUDIOSRC_S16BE, 1>, mix_into<AUDIOSRC_S16BE, 2>},
      {mix_into<AUDIOSRC_S16NE, 1>, mix_into<AUDIOSRC_S16NE, 2>},
      {mix_into<AUDIOSRC_F32, 1>, mix_into<AUDIOSRC_F32, 2>},
  };
  return table[kind][channels == 2 ? 1 : 0];
}

void mix_channels(float* out, int frames) {
  std::memset(out, 0, sizeof(float) * 2 * size_t(frames));
  if (!g_audio.mutex || !os_try_lock_mutex(g_audio.mutex)) return;
  int64_t start = now_us();
  for (Channel& ch : g_audio.channels) {
    if (ch.done || ch.disconnected || (ch.state != CH_SAMPLE && ch.state != CH_MODULE && ch.state != CH_STREAM))
      continue;
    if (ch.state == CH_STREAM) {
      stream_render_begin(ch.stream, ch.looped);
      ch.looped = 0;
    }
    mix_function(ch.kind, ch.source_channels)(ch, out, frames, start);
    if (ch.ended) {
      if (ch.state == CH_SAMPLE && g_sound_handler_flags.onsampleend.load(std::memory_order_relaxed))
        push_event(ch, SOUNDEV_SAMPLE_END);
      else if (ch.state == CH_STREAM && g_sound_handler_flags.onmusicend.load(std::memory_order_relaxed))
        push_event(ch, SOUNDEV_MUSIC_END);
      ch.done = 1;
    }
  }
  os_unlock_mutex(g_audio.mutex);
  for (int i = 0; i < 2 * frames; ++i) out[i] = out[i] > 1.0f ? 1.0f : out[i] < -1.0f ? -1.0f : out[i];
}

void SDLCALL audio_callback(void*, Uint8* stream, int len) {
  mix_channels(reinterpret_cast<float*>(stream), len / int(2 * sizeof(float)));
}

// --- Main thread ---------------------------------------------------------------

// Posts the channel's queued events into the sound event queue.
void deliver(Channel& ch) {
  uint32_t head = ch.ring_head.load(std::memory_order_acquire);
  uint32_t tail = ch.ring_tail.load(std::memory_order_relaxed);
  while (tail != head) {
    const RingEntry& e = ch.ring[tail % kRingSize];
    if (e.code == SOUNDEV_MUSIC_END) sound_event_post(e.code, ch.target, 0, 0, 0);
    else sound_event_post(e.code, ch.target, e.length, e.starts, e.remainder);
    ++tail;
  }
  ch.ring_tail.store(tail, std::memory_order_release);
}

// Frees a channel that the render thread may be playing; its last events
// still reach the queue.
void free_channel(Channel& ch) {
  lock();
  deliver(ch);
  clear_channel(ch);
  unlock();
}

int first_free_channel() {
  for (int i = 0; i < kChannelCount; ++i)
    if (g_audio.channels[i].state == CH_FREE) return i;
  return -1;
}

// Gain is the cube root of volume / 64; the pan is equal-power for a mono
// source and a balance for a stereo one (both sides whole at the centre).
void set_gains(Channel& ch, int volume, double pan) {
  if (volume < 0) volume = 0;
  if (volume > 64) volume = 64;
  double gain = std::cbrt(volume / 64.0);
  if (ch.source_channels == 2) {
    ch.gain_left = float(gain * std::fmin(1.0, 2.0 * (1.0 - pan)));
    ch.gain_right = float(gain * std::fmin(1.0, 2.0 * pan));
  } else {
    ch.gain_left = float(gain * std::cos(pan * M_PI / 2));
    ch.gain_right = float(gain * std::sin(pan * M_PI / 2));
  }
}

double pan_of(int panning) {
  if (panning == 128) return 0.5;
  if (panning <= 0) return 0.0;
  if (panning >= 255) return 1.0;
  return panning / 255.0;
}

void set_step(Channel& ch, int source_rate) {
  ch.step = (uint64_t(source_rate) << 32) / uint64_t(g_audio.rate > 0 ? g_audio.rate : kDefaultRate);
}

bool holds(const Channel& ch, const vxSampleData* data) {
  return (ch.state == CH_PREPARED || ch.state == CH_SAMPLE) && ch.sample == data;
}

}  // namespace

int os_audio_rate() { return g_audio.rate; }

int os_audio_free_channel() { return first_free_channel(); }

int os_audio_stream_channel(const vxSoundFile* file) {
  for (int i = 0; i < kChannelCount; ++i)
    if (g_audio.channels[i].state == CH_STREAM && g_audio.channels[i].stream == file && file) return i;
  return -1;
}

void os_audio_connect_stream(int n, const vxStreamChannel& setup) {
  if (n < 0 || n >= kChannelCount) return;
  Channel& ch = g_audio.channels[n];
  lock();
  clear_channel(ch);
  ch.target = setup.target;
  ch.stream = setup.file;
  ch.kind = setup.kind;
  ch.source_channels = setup.channels;
  ch.source_bytes_per_frame = setup.file ? setup.file->bytes_per_packet : 0;
  ch.length = setup.length;
  ch.starts = 1;
  ch.looped = 1;  // the first render cycle notes the play start
  set_step(ch, setup.rate);
  set_gains(ch, setup.volume, 0.5);  // music channels sit in the centre
  ch.state = CH_STREAM;
  unlock();
}

void os_audio_disconnect(int n) {
  if (n < 0 || n >= kChannelCount) return;
  lock();
  g_audio.channels[n].disconnected = 1;
  unlock();
}

void os_audio_release(int n) {
  if (n >= 0 && n < kChannelCount) free_channel(g_audio.channels[n]);
}
vxMutex* os_audio_mutex() { return g_audio.mutex; }
void os_audio_mix(float* out, int frames) { mix_channels(out, frames); }

vxErrorCode os_init_audio() {
  if (vxErrorCode rc = sound_events_init()) return rc;
  for (Channel& ch : g_audio.channels) clear_channel(ch);
  if (!g_audio.mutex) g_audio.mutex = os_new_mutex();
  return g_audio.mutex ? 0 : ERR_ALLOCATE_SEMAPHORE;
}

vxErrorCode os_open_audio(int) {
  if (g_audio.device) return 0;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return ERR_OPEN_AUDIO_DEVICE;
  g_audio.subsystem = 1;
  SDL_AudioSpec want, have;
  SDL_zero(want);
  SDL_AudioSpec native;
  want.freq = SDL_GetDefaultAudioInfo(nullptr, &native, 0) == 0 && native.freq > 0 ? native.freq : kDefaultRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kDeviceFrames;
  want.callback = audio_callback;
  g_audio.rate = want.freq;
  g_audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (!g_audio.device) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_audio.subsystem = 0;
    return ERR_OPEN_AUDIO_DEVICE;
  }
  g_audio.rate = have.freq > 0 ? have.freq : want.freq;
  if (!g_audio.wake_event) {
    Uint32 type = SDL_RegisterEvents(1);
    g_audio.wake_event = type == Uint32(-1) ? 0 : type;
  }
  SDL_PauseAudioDevice(g_audio.device, 0);
  return 0;
}

void os_stop_audio() {
  if (g_audio.device) SDL_PauseAudioDevice(g_audio.device, 1);
}

void os_close_audio() {
  if (g_audio.device) SDL_CloseAudioDevice(g_audio.device);
  g_audio.device = 0;
  if (g_audio.subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_audio.subsystem = 0;
  for (Channel& ch : g_audio.channels) {
    if (ch.state == CH_STREAM) os_stop_stream_channel(ch.stream, 0, nullptr, nullptr);
    clear_channel(ch);
  }
  if (g_audio.mutex) os_free_mutex(g_audio.mutex);
  g_audio.mutex = nullptr;
  g_audio.wake_pending.store(0);
  sound_events_free();
}

void os_set_master_volume(int) {}
void os_begin_sample_batch() {}

vxErrorCode os_play_sample(vxSampleData* data, const vxObjectId* target, int, int64_t, int pitch, int volume,
                           int panning, int time, int times) {
  os_reap_channels();
  int n = first_free_channel();
  if (n < 0) return ERR_ALLOCATE_AUDIO_CHANNEL;
  vxAudioSourceKind kind;
  if (!data || pitch <= 0 || (data->channels != 1 && data->channels != 2)) return ERR_AUDIO_CONVERTER;
  if (data->bits == 8) kind = data->flags & SOUNDF_SIGNED ? AUDIOSRC_S8 : AUDIOSRC_U8;
  else if (data->bits == 16) kind = data->flags & SOUNDF_BIGENDIAN ? AUDIOSRC_S16BE : AUDIOSRC_S16NE;
  else return ERR_AUDIO_CONVERTER;

  Channel& ch = g_audio.channels[n];
  lock();
  clear_channel(ch);
  ch.target = target ? *target : vxObjectId{0, nullptr};
  ch.sample = data;
  int64_t frames = data->frames > 0 ? data->frames : 0;
  int64_t length = frames * 1000 / pitch;
  ch.length = length > 0x7FFFFFFF ? 0x7FFFFFFF : int(length);
  ch.looped = 1;
  ch.starts = 1;
  if (time < 0) {
    ch.times = times;
    ch.remainder = ch.length;
    ch.last_frames = frames;
  } else if (ch.length > 0) {
    ch.times = time / ch.length + 1;
    ch.remainder = time % ch.length;
    ch.last_frames = int64_t(pitch) * ch.remainder / 1000;
  } else {
    // A pass shorter than a millisecond: the passes are counted in frames.
    int64_t total = int64_t(time) * pitch / 1000;
    ch.times = frames > 0 ? int(total / frames + 1) : 1;
    ch.remainder = 0;
    ch.last_frames = frames > 0 ? total % frames : 0;
  }
  ch.kind = kind;
  ch.source_channels = data->channels;
  ch.source_bytes_per_frame = data->bytes_per_frame;
  set_step(ch, pitch);
  set_gains(ch, volume, pan_of(panning));
  ch.state = CH_PREPARED;
  unlock();
  return 0;
}

vxErrorCode os_start_prepared_samples() {
  lock();
  for (Channel& ch : g_audio.channels)
    if (ch.state == CH_PREPARED) ch.state = CH_SAMPLE;
  unlock();
  return 0;
}

void os_stop_sample(vxSampleData* data) {
  os_deliver_channel_events();
  for (Channel& ch : g_audio.channels)
    if (data ? holds(ch, data) : ch.state == CH_SAMPLE) free_channel(ch);
}

int os_is_sample_playing(vxSampleData* data) {
  os_reap_channels();
  for (const Channel& ch : g_audio.channels)
    if (holds(ch, data)) return 1;
  return 0;
}

void os_set_sample_volume_pan(vxSampleData* data, int pitch, int volume, int panning) {
  os_reap_channels();
  if (pitch != -1) return;
  lock();
  for (Channel& ch : g_audio.channels)
    if (holds(ch, data)) set_gains(ch, volume, pan_of(panning));
  unlock();
}

void os_get_sample_position(vxSampleData* data, int* out_ms, int* out_passes) {
  os_reap_channels();
  lock();
  for (const Channel& ch : g_audio.channels) {
    if (!holds(ch, data)) continue;
    int64_t start = ch.pass_start_us.load(std::memory_order_relaxed);
    if (out_ms) *out_ms = start ? int((now_us() - start) / 1000) : 0;
    if (out_passes) *out_passes = ch.starts - 1;
    break;
  }
  unlock();
}

vxProtrackerModule* os_is_module_playing(vxProtrackerModule* module) {
  os_reap_channels();
  for (const Channel& ch : g_audio.channels)
    if (ch.state == CH_MODULE && ch.module == module && module) return module;
  return nullptr;
}

void os_set_music_volume(int kind, void* music, int volume) {
  os_reap_channels();
  lock();
  for (Channel& ch : g_audio.channels) {
    if ((kind == MUSIC_MODULE && ch.state == CH_MODULE && ch.module == music) ||
        (kind == MUSIC_STREAM && ch.state == CH_STREAM && ch.stream == music)) {
      set_gains(ch, volume, 0.5);
      break;
    }
  }
  unlock();
}

vxErrorCode os_stop_music_channel(int kind, void* music, int pause, int* out_starts, int64_t* out_frame) {
  os_deliver_channel_events();
  if (kind == MUSIC_STREAM) {
    os_stop_stream_channel(static_cast<vxSoundFile*>(music), pause, out_starts, out_frame);
    return 0;
  }
  if (kind != MUSIC_MODULE) return 0;
  for (Channel& ch : g_audio.channels) {
    if (ch.state != CH_MODULE || ch.module != music) continue;
    lock();
    vxProtrackerModule* m = ch.module;
    clear_channel(ch);
    // A stop rewinds: the module is built again from its own file.
    if (!pause) protracker_init(m, m->file, m->file_size, kModuleRate);
    unlock();
    if (out_starts) *out_starts = 1;
    if (out_frame) *out_frame = 0;
    break;
  }
  return 0;
}

vxErrorCode os_play_music(int kind, void* music, const vxObjectId* target, int times, int starts, int volume) {
  if (kind == MUSIC_STREAM) {
    os_reap_channels();
    return os_play_stream(static_cast<vxSoundFile*>(music), target, times, starts, volume);
  }
  if (kind != MUSIC_MODULE || !music) return 0;
  os_reap_channels();
  int n = first_free_channel();
  if (n < 0) return ERR_ALLOCATE_AUDIO_CHANNEL;
  auto* buffer = static_cast<int16_t*>(mem_alloc(kModuleBufferBytes, 1));
  if (!buffer) return ERR_OUT_OF_MEMORY;
  Channel& ch = g_audio.channels[n];
  lock();
  clear_channel(ch);
  ch.target = target ? *target : vxObjectId{0, nullptr};
  ch.module = static_cast<vxProtrackerModule*>(music);
  ch.buffer = buffer;
  ch.buffer_bytes = kModuleBufferBytes;
  ch.kind = AUDIOSRC_S16NE;
  ch.source_channels = 2;
  ch.source_bytes_per_frame = 4;
  set_step(ch, kModuleRate);
  set_gains(ch, volume, 0.5);  // music channels sit in the centre
  ch.state = CH_MODULE;
  unlock();
  return 0;
}

void os_deliver_channel_events() {
  // Cleared first: an event queued from here on wakes the pump again.
  g_audio.wake_pending.store(0, std::memory_order_release);
  for (Channel& ch : g_audio.channels) deliver(ch);
}

void os_reap_channels() {
  os_deliver_channel_events();
  for (Channel& ch : g_audio.channels) {
    lock();
    bool done = ch.done;
    int state = ch.state;
    unlock();
    if (!done) continue;
    if (state == CH_STREAM) {
      os_stop_stream_channel(ch.stream, 0, nullptr, nullptr);
      lock();
      clear_channel(ch);
      unlock();
    } else if (state == CH_SAMPLE) {
      free_channel(ch);
    }
  }
}
