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
// The audio mutex (tests hold it to check that the output goes on).
vxMutex* os_audio_mutex();
// One render cycle of the mixer into frames of float stereo, as the device
// callback runs it.
void os_audio_mix(float* out, int frames);

// Streamed music (kind 1) on a channel; the streaming code provides them.
vxErrorCode os_play_stream(vxSoundFile* file, const vxObjectId* target, int times, int starts, int volume);
void os_stop_stream_channel(vxSoundFile* file, int pause, int* out_starts, int64_t* out_frame);
