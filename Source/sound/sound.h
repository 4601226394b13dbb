// The sound library's objects: samples and musics by identifier, the current
// and the paused music, the lazily opened audio device, the waits, the
// settings handlers, the attribute answers and the teardown (sound.cpp).
// The script bindings (sound_library.cpp, sound_library.h) read the
// arguments and call these; the preloads call load_sample and
// open_music_object directly. Nothing here takes the script machine.
//
// Sound never fails for want of sound: with sound switched off, or after
// the audio device failed to open, the play and create operations answer 0
// and make nothing.
#pragma once

#include <cstdint>

#include "core/types.h"

struct vxSampleData;

// Sample types as scripts see them (the type attribute).
enum vxSampleType : int {
  SAMPLETYPE_MONO8 = 0,
  SAMPLETYPE_MONO16 = 1,
  SAMPLETYPE_STEREO8 = 2,
  SAMPLETYPE_STEREO16 = 3,
};

// Settings tags the sound getter answers, with the object in the slot.
enum vxSoundAttributeTag : int {
  SOUNDATTR_SAMPLE_TYPE = 8,
  SOUNDATTR_SAMPLE_DURATION = 9,
  SOUNDATTR_SAMPLE_PITCH = 10,
  SOUNDATTR_MUSIC_DURATION = 15,
  SOUNDATTR_MUSIC_POSITION = 16,
  SOUNDATTR_SAMPLE_POSITION = 17,  // two words: ms in the pass, passes done
  SOUNDATTR_MUSIC_FORMAT = 18,     // the name as text
  SOUNDATTR_MUSIC_BIT_RATE = 20,
  SOUNDATTR_MUSIC_RATE = 21,
  SOUNDATTR_MUSIC_TYPE = 22,
};

struct vxSample {
  vxSample* next;
  int id;
  void* handle;
  vxSampleData* data;
  int volume;      // 0-64
  int pitch;       // Hz, above 0
  int format;      // vxSampleFormat
  int64_t length;  // bytes
  int panning;     // 0 left, 128 centre, 255 right
};

struct vxMusic {
  vxMusic* next;
  int id;
  void* handle;
  void* object;  // vxSoundFile (kind 1) or vxProtrackerModule (kind 2)
  int kind;      // vxMusicKind
  int volume;
  int paused;
  int times;   // passes to play; 0 without end
  int starts;  // passes started
};

// The options of one play of a sample; -1 takes the sample's own value.
struct vxSamplePlay {
  vxObjectId id;
  int times = 1;
  int time = -1;  // ms; -1 none
  int volume = -1;
  int panning = -1;
  int pitch = -1;
};

// The library's state: sound off (settings tag 3), the device, the lists.
int sound_is_off();
// Opens the audio device when it is closed: 1 when sound can play, 0 when
// sound is off or the device failed to open (sound is then switched off).
int sound_device_ready();
// 1 once the device is open.
int sound_device_open();
// IsSound: opens the device when needed; a failure answers 0 and leaves
// sound on.
int sound_probe_device();

vxErrorCode find_sample(vxObjectId id, vxSample** out);
vxErrorCode find_music(vxObjectId id, vxMusic** out);
// Panning as given (LEFT, RIGHT and CENTER are the ends and the middle),
// clamped to 0-255; volumes clamped to 0-64.
int sound_panning(int panning);
int sound_volume(int volume);

// The creators: 0 with *out none when sound is off. A number replaces an
// earlier object of that number (gone even when the new one then fails).
vxErrorCode load_sample(vxNewObjectId id, const char* file, vxSample** out);
// CreateSample frees an earlier sample of the number before it reads its
// table, then hands the bytes over.
void replace_sample_number(vxNewObjectId id);
// Takes over bytes (count of them, signed 8-bit mono); pitch above 0.
vxErrorCode create_sample(vxNewObjectId id, uint8_t* bytes, int64_t count, int pitch, vxSample** out);
vxErrorCode free_sample(vxObjectId id);
// Plays up to four samples together: 1055 for more, or a pitch or a time
// below 1.
vxErrorCode play_samples(const vxSamplePlay* plays, int count);
vxErrorCode stop_sample(vxObjectId id);
int is_sample_playing(vxObjectId id, vxErrorCode* rc);
vxErrorCode set_sample_volume(vxObjectId id, int volume);
vxErrorCode set_sample_pitch(vxObjectId id, int pitch);
vxErrorCode set_sample_panning(vxObjectId id, int panning);

vxErrorCode open_music_object(vxNewObjectId id, const char* file, vxMusic** out);
vxErrorCode close_music(vxObjectId id);
// times / volume: -1 keeps the record's.
vxErrorCode play_music(vxObjectId id, int times, int volume);
// none: the current music (stop, pause) or the paused one (resume).
vxErrorCode stop_or_pause_music(const vxObjectId* id, int pause);
vxErrorCode resume_music(const vxObjectId* id);
vxErrorCode seek_music(vxObjectId id, int ms);
vxErrorCode set_music_volume(vxObjectId id, int volume);
int is_music_playing(vxObjectId id, vxErrorCode* rc);
// The song position (query 2) or pattern row (1) of the current music
// when a channel plays it as a module, else -1.
int current_module_position(int query);
vxErrorCode play_subsong(int position);

// 1 while a music is the current one (playing, or ended and not stopped).
int has_current_music();

// The settings: tags 3, 4, 13, 14 and 19 are taken (1), others left (0).
int sound_setting(int tag, intptr_t value);
// The sample and music attribute answers, the object's identifier in the
// slot: 1 when answered.
int sound_attribute(int tag, int* slot);
int count_samples();
int count_musics();
// Stops the music and every sample when the audio device was opened.
void stop_all_sound();
// Frees every sample and music and closes the audio device.
void free_sound_objects();
