// What the audio output shares with the music streaming, the tests and the
// benchmarks.
#pragma once

#include <cstdint>

#include "osdep/os.h"

// Source layouts the channel converters read.
enum vxAudioSourceKind : int {
  AUDIOSRC_U8 = 0,
  AUDIOSRC_S8 = 1,
  AUDIOSRC_S16BE = 2,
  AUDIOSRC_S16NE = 3,  // native byte order (module output)
  AUDIOSRC_F32 = 4,    // native floats (decoded streams)
};

// The output's frames per second (48000 until a device is open).
int os_audio_rate();
// One render cycle of the mixer into frames of float stereo, as the device
// callback runs it.
void os_audio_mix(float* out, int frames);

// Streamed music (kind 1) on a channel (music.cpp).
vxErrorCode os_play_stream(vxSoundFile* file, const vxObjectId* target, int times, int starts, int volume);
// 1 while the music feeder thread runs (tests: a short stream needs none).
int os_music_feeder_running();

// The stream channel as the streaming code drives it (main thread).
struct vxStreamChannel {
  vxSoundFile* file;
  vxObjectId target;
  vxAudioSourceKind kind;
  int channels;
  int rate;
  int volume;
  int length;  // ms of one pass
};
// The first free channel's number, or -1.
int os_audio_free_channel();
// The channel that streams the file, or -1.
int os_audio_stream_channel(const vxSoundFile* file);
// Connects channel n (free) to the mixer as a stream channel.
void os_audio_connect_stream(int n, const vxStreamChannel& setup);
// Takes channel n off the mixer: no further render call reaches it.
void os_audio_disconnect(int n);
// Delivers channel n's pending events and frees it.
void os_audio_release(int n);

// The stream channel's side of the mixer (render thread, audio mutex held).
// The next half of the feeder's double buffer: its frames (0 when the
// feeder has not filled it yet, or the last half is empty), pointed to by
// out. 1 from stream_finished once the last half has been handed over.
int64_t stream_supply(const uint8_t** out);
int stream_finished();
// Before each render cycle: a start notes the file's play start; a wake of
// the feeder that found its mutex busy is tried again.
void stream_render_begin(vxSoundFile* file, int started);
