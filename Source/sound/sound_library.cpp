// The sound script library: reads the arguments of the 35 functions, calls
// the sound objects (sound.h) and pushes the results. Arguments are read
// and checked before anything else, also while sound is off.
#include "sound/sound_library.h"

#include <cstdio>

#include "core/args.h"
#include "core/errors.h"
#include "core/library.h"
#include "core/mem.h"
#include "core/messages.h"
#include "osdep/os.h"
#include "sound/sound.h"
#include "sound/sound_file.h"
#include "vm/vm.h"
#include "vm/vmaux.h"

namespace {

// Turns script calls into calls on the sound objects. A handler takes its arguments from the
// machine's stack, hands them on and answers with one int, which is either the number of results
// it pushed or an error code passed straight up. The handlers keep no state of their own; samples,
// musics and the current music are held behind the functions they call. open_sound_library makes
// the handlers reachable through kSoundFunctions and starts the audio last.
constexpr int kMaxPairs = 4;
constexpr int kWaitStepMs = 10;
constexpr double kVolumeReference = 64;

int integer(vxVMState* L, int index) { return vmaux_double_to_int(vmaux_check_number(L, index)); }

vxObjectId object_id(vxVMState* L, int index) {
  vxObjectId id;
  get_object_id(&id, L, index);
  return id;
}

int volume_arg(vxVMState* L, int index) {
  int percent = 0;
  return vmaux_double_to_int(get_number_or_percent(L, index, kVolumeReference, 1, &percent));
}

int push_flag(vxVMState* L, int value) {
  vm_push_number(L, value ? 1 : 0);
  return 1;
}

// The created object's handle is the one result when the script asked for
// one with nil.
int created(vxVMState* L, vxNewObjectId id, void* record) {
  // Both conditions matter: a script that chose its own identifier gets no result, and a null
  // record must not reach it as a handle. The handle pushed below is the record's address itself.
  if (!id.isAuto || !record) return 0;
  vm_push_light_userdata(L, record);
  return 1;
}

int LoadSample(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxNewObjectId id;
  get_new_object_id(&id, L, 1);
  const char* file = get_file_arg(L, 2, 0);
  vxSample* s = nullptr;
  if (vxErrorCode rc = load_sample(id, file, &s)) return rc;
  return created(L, id, s);
}

int CreateSample(vxVMState* L) {
  check_arg_count(L, 3, 3);
  vxNewObjectId id;
  get_new_object_id(&id, L, 1);
  vmaux_check_table(L, 2);
  int pitch = integer(L, 3);
  if (!sound_device_ready()) return 0;
  // Runs before the table is measured, so it has already taken place when the call fails below for
  // an empty table, a bad pitch or a wrong entry.
  replace_sample_number(id);
  // The entries from index 0 up to the first nil.
  int64_t count = 0;
  for (;; ++count) {
    vm_raw_get_index(L, 2, int(count));
    bool nil = vm_type(L, -1) == VM_TNIL;
    vm_pop(L, 1);
    // The count stops at the largest int because the index passed to the machine is an int; count
    // itself is 64 bits wide, so it cannot wrap on the way.
    if (nil || count == 0x7FFFFFFF) break;
  }
  if (count == 0 || pitch <= 0) return ERR_WRONG_USAGE;
  auto* bytes = static_cast<uint8_t*>(mem_alloc(size_t(count), 0));
  if (!bytes) return ERR_OUT_OF_MEMORY;
  for (int64_t i = 0; i < count; ++i) {
    vm_raw_get_index(L, 2, int(i));
    // The test is on the type itself, so a string such as "12" is refused although it could be
    // converted. The buffer is freed before leaving, and the error text is the index alone, for
    // example 3.
    if (vm_type(L, -1) != VM_TNUMBER) {
      vm_pop(L, 1);
      mem_free(bytes);
      char index[24];
      std::snprintf(index, sizeof index, "%d", int(i));
      set_error_string(index);
      return ERR_NUMBER_EXPECTED_IN_FIELD;
    }
    // Only the low eight bits are kept: -1 is stored as 255 and 256 as 0.
    bytes[i] = uint8_t(vmaux_double_to_int(vm_to_number(L, -1)));
    vm_pop(L, 1);
  }
  vxSample* s = nullptr;
  // The buffer is handed over here; this function does not touch it again, whether the call
  // succeeds or fails.
  if (vxErrorCode rc = create_sample(id, bytes, count, pitch, &s)) return rc;
  return created(L, id, s);
}

int FreeSample(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return free_sample(object_id(L, 1));
}

// One pair's options: a table of fields, or the number of times. 0 or 1055
// (a time below 1 ms).
vxErrorCode read_play_options(vxVMState* L, int index, vxSamplePlay* p) {
  if (vm_type(L, index) != VM_TTABLE) {
    p->times = vmaux_double_to_int(vm_to_number(L, index));  // nil counts as 0
    return 0;
  }
  int time = 0;
  if (get_field_int(L, index, "time", &time)) {
    // Checked even when times is given as well, so time 0 with times 3 is an error although times
    // would win.
    if (time < 1) return ERR_WRONG_USAGE;
    p->time = time;
  }
  int volume;
  if (get_field_int(L, index, "volume", &volume)) p->volume = sound_volume(volume);
  int panning;
  if (get_field_int(L, index, "panning", &panning)) p->panning = sound_panning(panning);
  int times;
  if (get_field_int(L, index, "times", &times)) {
    p->times = times;
    p->time = -1;  // times wins over time
  }
  int pitch;
  // A rate of 0 or below is refused when the sample is played.
  if (get_field_int(L, index, "pitch", &pitch)) p->pitch = pitch <= 0 ? 0 : pitch;
  return 0;
}

int PlaySample(vxVMState* L) {
  check_arg_count(L, 1, 0);
  // While sound is off the call ends here, with only the argument count checked: no identifier or
  // option is read.
  if (sound_is_off()) return 0;
  int n = vm_get_top(L);
  // Arguments alternate identifier and options, and the last options may be left out. Three
  // arguments make (3 + 1) / 2 = 2 pairs, the second without options; nine make 5 pairs and are
  // refused.
  int pairs = (n + 1) / 2;
  if (pairs > kMaxPairs) return ERR_WRONG_USAGE;
  vxSamplePlay plays[kMaxPairs];
  for (int i = 0; i < pairs; ++i) {
    plays[i].id = object_id(L, 2 * i + 1);
    if (2 * i + 2 <= n) {
      if (vxErrorCode rc = read_play_options(L, 2 * i + 2, &plays[i])) return rc;
    }
  }
  // Reached only after every pair was read, so a mistake in the last pair keeps the earlier ones
  // from starting too.
  return play_samples(plays, pairs);
}

int StopSample(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return stop_sample(object_id(L, 1));
}

int IsSamplePlaying(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxErrorCode rc = 0;
  int playing = is_sample_playing(object_id(L, 1), &rc);
  if (rc) return rc;
  return push_flag(L, playing);
}

// The waits run the event pump, test, then sleep 10 ms; they end when the
// script must stop. No script handler runs while they wait.
int WaitSampleEnd(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxObjectId id = object_id(L, 1);
  if (!sound_device_open()) return 0;
  vxSample* s = nullptr;
  if (vxErrorCode rc = find_sample(id, &s)) return rc;
  for (;;) {
    if (os_handle_events(L, 0)) return 0;
    vxErrorCode rc = 0;
    // The code in rc is dropped: find_sample has settled above that the sample exists, and from
    // here on an answer of 0 simply ends the wait.
    if (!is_sample_playing(id, &rc)) return 0;
    os_delay(L, kWaitStepMs);
  }
}

int SetVolume(vxVMState* L) {
  check_arg_count(L, 2, 2);
  // Kept in a local because C++ does not fix the order in which call arguments are evaluated; read
  // inline, argument 2 might be checked before argument 1.
  vxObjectId id = object_id(L, 1);
  return set_sample_volume(id, volume_arg(L, 2));
}

int SetPitch(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId id = object_id(L, 1);
  return set_sample_pitch(id, integer(L, 2));
}

int SetPanning(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId id = object_id(L, 1);
  return set_sample_panning(id, integer(L, 2));
}

int SetMasterVolume(vxVMState* L) {
  check_arg_count(L, 1, 1);
  os_set_master_volume(volume_arg(L, 1));
  return 0;
}

int IsSound(vxVMState* L) {
  check_arg_count(L, 0, 0);
  return push_flag(L, sound_probe_device());
}

int IsSample(vxVMState* L) {
  check_arg_count(L, 1, 1);
  const char* name = vmaux_check_string(L, 1, nullptr);
  return push_flag(L, is_sample_file(name));
}

int OpenMusic(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxNewObjectId id;
  get_new_object_id(&id, L, 1);
  const char* file = get_file_arg(L, 2, 0);
  vxMusic* m = nullptr;
  if (vxErrorCode rc = open_music_object(id, file, &m)) return rc;
  return created(L, id, m);
}

int CloseMusic(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return close_music(object_id(L, 1));
}

int PlayMusic(vxVMState* L) {
  check_arg_count(L, 1, 2);
  vxObjectId id = object_id(L, 1);
  // -1 stands for a value the script did not give. One argument leaves times at -1, an explicit
  // nil makes it 0, a number is used as it is, and a table may set either value.
  int times = -1, volume = -1;
  if (vm_get_top(L) >= 2) {
    if (vm_type(L, 2) == VM_TTABLE) {
      get_field_int(L, 2, "volume", &volume);
      get_field_int(L, 2, "times", &times);
    } else if (vm_type(L, 2) == VM_TNIL) {
      times = 0;
    } else {
      times = integer(L, 2);
    }
  }
  return play_music(id, times, volume);
}

// The optional identifier of StopMusic, PauseMusic and ResumeMusic.
bool optional_id(vxVMState* L, vxObjectId* id) {
  check_arg_count(L, 0, 1);
  // Without an argument *id is left unset, so the callers must test the answer and pass a null
  // pointer in its place.
  if (vm_get_top(L) < 1) return false;
  *id = object_id(L, 1);
  return true;
}

int StopMusic(vxVMState* L) {
  vxObjectId id;
  bool given = optional_id(L, &id);
  return stop_or_pause_music(given ? &id : nullptr, 0);
}

int PauseMusic(vxVMState* L) {
  vxObjectId id;
  bool given = optional_id(L, &id);
  // The last argument is the one difference from StopMusic, which passes 0.
  return stop_or_pause_music(given ? &id : nullptr, 1);
}

int ResumeMusic(vxVMState* L) {
  vxObjectId id;
  bool given = optional_id(L, &id);
  return resume_music(given ? &id : nullptr);
}

int SeekMusic(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId id = object_id(L, 1);
  return seek_music(id, integer(L, 2));
}

int SetMusicVolume(vxVMState* L) {
  check_arg_count(L, 2, 2);
  vxObjectId id = object_id(L, 1);
  return set_music_volume(id, volume_arg(L, 2));
}

int IsMusic(vxVMState* L) {
  check_arg_count(L, 1, 1);
  const char* name = vmaux_check_string(L, 1, nullptr);
  const char* format = "Unknown";
  int yes = is_music_file(name, &format);
  push_flag(L, yes);
  vm_push_string(L, format);
  return 2;
}

int IsMusicPlaying(vxVMState* L) {
  check_arg_count(L, 1, 1);
  vxErrorCode rc = 0;
  int playing = is_music_playing(object_id(L, 1), &rc);
  if (rc) return rc;
  return push_flag(L, playing);
}

int GetSongPosition(vxVMState* L) {
  check_arg_count(L, 0, 0);
  vm_push_number(L, current_module_position(MODQ_SONG_POSITION));
  return 1;
}

int GetPatternPosition(vxVMState* L) {
  check_arg_count(L, 0, 0);
  vm_push_number(L, current_module_position(MODQ_ROW));
  return 1;
}

int PlaySubsong(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return play_subsong(integer(L, 1));
}

// A streamed music has no position (-1): its wait ends only when the script
// must stop.
int wait_module_position(vxVMState* L, int query, int value) {
  if (!has_current_music()) return 0;
  for (;;) {
    if (os_handle_events(L, 0)) return 0;
    // Tested with >= because the position is sampled about every 10 ms and can skip values: a wait
    // for row 8 that sees 7 and then 9 still ends.
    if (current_module_position(query) >= value) return 0;
    os_delay(L, kWaitStepMs);
  }
}

int WaitSongPosition(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return wait_module_position(L, MODQ_SONG_POSITION, integer(L, 1));
}

int WaitPatternPosition(vxVMState* L) {
  check_arg_count(L, 1, 1);
  return wait_module_position(L, MODQ_ROW, integer(L, 1));
}

// The module names at the end are second names for the music functions, so a change to PlayMusic
// also changes PlayModule. The null entry must stay last: no length is passed on, and it marks the
// end.
const vxFunctionEntry kSoundFunctions[] = {
    {"FreeSample", FreeSample},
    {"LoadSample", LoadSample},
    {"IsSound", IsSound},
    {"GetPatternPosition", GetPatternPosition},
    {"GetSongPosition", GetSongPosition},
    {"PlaySubsong", PlaySubsong},
    {"WaitPatternPosition", WaitPatternPosition},
    {"WaitSongPosition", WaitSongPosition},
    {"WaitSampleEnd", WaitSampleEnd},
    {"IsSamplePlaying", IsSamplePlaying},
    {"SetVolume", SetVolume},
    {"SetPitch", SetPitch},
    {"SetPanning", SetPanning},
    {"StopSample", StopSample},
    {"PlaySample", PlaySample},
    {"SetMasterVolume", SetMasterVolume},
    {"IsSample", IsSample},
    {"CreateSample", CreateSample},
    {"OpenMusic", OpenMusic},
    {"CloseMusic", CloseMusic},
    {"PlayMusic", PlayMusic},
    {"StopMusic", StopMusic},
    {"PauseMusic", PauseMusic},
    {"ResumeMusic", ResumeMusic},
    {"SeekMusic", SeekMusic},
    {"SetMusicVolume", SetMusicVolume},
    {"IsMusic", IsMusic},
    {"IsMusicPlaying", IsMusicPlaying},
    {"PlayModule", PlayMusic},
    {"StopModule", StopMusic},
    {"PauseModule", PauseMusic},
    {"ResumeModule", ResumeMusic},
    {"LoadModule", OpenMusic},
    {"FreeModule", CloseMusic},
    {"IsModule", IsMusic},
    {nullptr, nullptr},
};

const vxConstantEntry kSoundConstants[] = {
    {"MONO8", nullptr, SAMPLETYPE_MONO8},
    {"MONO16", nullptr, SAMPLETYPE_MONO16},
    {"STEREO8", nullptr, SAMPLETYPE_STEREO8},
    {"STEREO16", nullptr, SAMPLETYPE_STEREO16},
    {"SAMPLE", nullptr, SAMPLE},
    {"MUSIC", nullptr, MUSIC},
    {nullptr, nullptr, 0},
};

}  // namespace

int sound_set_attribute(vxVMState*, int tag, intptr_t value) { return sound_setting(tag, value); }

int sound_get_attribute(vxVMState*, int tag, int* slot) { return sound_attribute(tag, slot); }

// The order decides what a failure leaves behind: when the names cannot be registered, the
// functions are already in the machine, but the constants are not and the audio has not been
// started.
vxErrorCode open_sound_library(vxVMState* L) {
  vmaux_register_library(L, nullptr, kSoundFunctions, 0);
  if (vxErrorCode rc = register_library_names(kSoundFunctions, "sound")) return rc;
  vmaux_register_constants(L, kSoundConstants);
  return os_init_audio();
}
