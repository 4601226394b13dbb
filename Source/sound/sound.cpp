// The sound library's objects and state (see sound.h). Everything here runs
// on the main thread.
#include "sound/sound.h"

#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/settings.h"
#include "core/stream.h"
#include "display/position.h"
#include "osdep/os.h"
#include "sound/sound_events.h"
#include "sound/sound_file.h"

namespace {

constexpr int kMsgLoadingSample = 109;
constexpr int kMsgLoadingMusic = 278;
// Upper end of the 0-64 volume range: sound_volume clamps to it, and new samples, new musics and
// the master volume start with it.
constexpr int kFullVolume = 64;
constexpr int kCentre = 128;

// The two lists own their records; current and paused only point into musics. At most one of those
// two is set: playing or resuming clears paused, and pausing clears current. The identifiers
// beside them are the ones the script played the music with, so that a resume can hand the same
// one back to the platform.
struct SoundState {
  vxSample* samples = nullptr;
  vxMusic* musics = nullptr;
  vxMusic* current = nullptr;
  vxObjectId current_id{0, nullptr};
  vxMusic* paused = nullptr;
  vxObjectId paused_id{0, nullptr};
  int sound_off = 0;
  // Set by the first successful open and reset only by free_sound_objects. It is independent of
  // sound_off, which a setting can change while the device is open.
  int device_open = 0;
  int master_volume = kFullVolume;
};
SoundState g_sound;

// Both parts must match. A numbered object has a null handle, while an automatic one has id 0 and
// its own address as handle, so number 0 with no handle never finds an automatic object.
bool same(const vxObjectId& id, int rid, void* handle) { return rid == id.id && handle == id.handle; }

// Adds at the end, so lists keep creation order. The record's next is not written here and must
// already be null, or the walks would run past the end.
template <typename T>
void append(T** head, T* record) {
  T** tail = head;
  while (*tail) tail = &(*tail)->next;
  *tail = record;
}

// Takes the record out without freeing it. The walk holds the address of the link rather than the
// record before, so the head needs no special case; a record that is not in the list changes
// nothing.
template <typename T>
void unlink(T** head, T* record) {
  for (T** link = head; *link; link = &(*link)->next) {
    if (*link == record) {
      *link = record->next;
      return;
    }
  }
}

// Turns a failed lookup into the error to report. Automatic identifiers have no number to show, so
// they get the general error; for a numbered one the number is stored first for the message.
vxErrorCode not_found(const vxObjectId& id, vxErrorCode by_number) {
  if (id.handle) return ERR_OBJECT_NOT_FOUND;
  set_error_number(id.id);
  return by_number;
}

// The record must already be out of the list. The platform is told to stop before the data is
// freed, because a channel could still be reading it.
void free_sample_record(vxSample* s) {
  os_stop_sample(s->data);
  sample_data_free(s->data);
  mem_free(s);
}

// A stop (not a pause) of the current music; the platform's error leaves
// the state as it was.
vxErrorCode stop_current() {
  vxMusic* m = g_sound.current;
  if (!m) return 0;
  // These two only satisfy the call. A full stop discards the pass count and position, and the
  // record goes back to pass 1 below.
  int starts = 1;
  int64_t scratch = 0;
  if (vxErrorCode rc = os_stop_music_channel(m->kind, m->object, 0, &starts, &scratch)) return rc;
  m->starts = 1;
  m->paused = 0;
  g_sound.current = nullptr;
  g_sound.current_id = vxObjectId{0, nullptr};
  g_sound.paused = nullptr;
  g_sound.paused_id = vxObjectId{0, nullptr};
  return 0;
}

// Frees a music; the current music is stopped first, and a paused one is
// no longer the one a ResumeMusic without argument finds.
vxErrorCode drop_music(vxMusic* m) {
  if (m == g_sound.current) {
    // When the platform refuses to stop, the music stays in the list with its object intact, since
    // a channel may still be using it.
    if (vxErrorCode rc = stop_current()) return rc;
  }
  if (m == g_sound.paused) {
    g_sound.paused = nullptr;
    g_sound.paused_id = vxObjectId{0, nullptr};
  }
  unlink(&g_sound.musics, m);
  music_object_free(m->kind, m->object);
  mem_free(m);
  return 0;
}

// A creator with a number frees an earlier object of that number first, so
// the old object is gone even when the new one fails.
void replace_sample(vxNewObjectId id) {
  if (id.isAuto) return;
  for (vxSample* s = g_sound.samples; s; s = s->next) {
    // The handle test matters for number 0: automatic samples also store id 0 and would otherwise
    // be taken for it.
    if (s->id == id.id && !s->handle) {
      unlink(&g_sound.samples, s);
      free_sample_record(s);
      return;
    }
  }
}

// Unlike replace_sample this can fail, because the old music may be the current one and has to
// stop first. On an error the old music stays and open_music_object gives up.
vxErrorCode replace_music(vxNewObjectId id) {
  if (id.isAuto) return 0;
  for (vxMusic* m = g_sound.musics; m; m = m->next)
    if (m->id == id.id && !m->handle) return drop_music(m);
  return 0;
}

// Owns data from the call on: it is freed here when the record cannot be allocated, so callers
// must not free it again. On failure *out is not written, which is why both callers clear it
// first.
vxErrorCode add_sample(vxNewObjectId id, vxSampleData* data, int64_t length, int pitch, int format, vxSample** out) {
  auto* s = static_cast<vxSample*>(mem_alloc(sizeof(vxSample), 1));
  if (!s) {
    sample_data_free(data);
    return ERR_OUT_OF_MEMORY;
  }
  s->id = id.isAuto ? 0 : id.id;
  // The record's own address serves as handle, so it is unique for as long as the record lives.
  s->handle = id.isAuto ? s : nullptr;
  s->data = data;
  s->length = length;
  s->format = format;
  s->pitch = pitch;
  s->volume = kFullVolume;
  s->panning = kCentre;
  append(&g_sound.samples, s);
  *out = s;
  return 0;
}

// The script's type of a layout code.
int sample_type(int code) {
  // Signed and unsigned 8-bit layouts give the same script type. An unknown code gives -1, which
  // no script type uses.
  switch (code) {
    case SAMPLEFMT_MONO8U:
    case SAMPLEFMT_MONO8S: return SAMPLETYPE_MONO8;
    case SAMPLEFMT_STEREO8U:
    case SAMPLEFMT_STEREO8S: return SAMPLETYPE_STEREO8;
    case SAMPLEFMT_MONO16: return SAMPLETYPE_MONO16;
    case SAMPLEFMT_STEREO16: return SAMPLETYPE_STEREO16;
    default: return -1;
  }
}

vxSample* lookup_sample(const vxObjectId& id) {
  for (vxSample* s = g_sound.samples; s; s = s->next)
    if (same(id, s->id, s->handle)) return s;
  return nullptr;
}

vxMusic* lookup_music(const vxObjectId& id) {
  for (vxMusic* m = g_sound.musics; m; m = m->next)
    if (same(id, m->id, m->handle)) return m;
  return nullptr;
}

// Returns 1 when the slot was filled and 0 when the tag stays unanswered. Type, duration and pitch
// need an existing sample; the position needs only an open device and answers -1 and -1 for an
// unknown sample.
int sample_answer(int tag, vxObjectAttributeSlot* slot) {
  vxSample* s = lookup_sample(slot->id);
  switch (tag) {
    case SOUNDATTR_SAMPLE_TYPE:
      if (!s) return 0;
      slot->value[0] = sample_type(s->format);
      return 1;
    case SOUNDATTR_SAMPLE_DURATION: {
      if (!s) return 0;
      int bpf = bytes_per_frame(s->format);
      // Length is in bytes, so it is first turned into frames. With 4 bytes per frame, 176400
      // bytes are 44100 frames, which last 1000 ms at pitch 44100 and 2000 ms at 22050.
      int64_t frames = bpf ? s->length / bpf : 0;
      double ms = s->pitch > 0 ? double(frames) / s->pitch * 1000.0 : 0;
      // Limited while still a double, because converting a value beyond the int range would be
      // undefined.
      slot->value[0] = ms > 2147483647.0 ? 2147483647 : int(ms);
      return 1;
    }
    case SOUNDATTR_SAMPLE_PITCH:
      if (!s) return 0;
      slot->value[0] = s->pitch;
      return 1;
    case SOUNDATTR_SAMPLE_POSITION: {
      if (!g_sound.device_open) return 0;
      int ms = -1, passes = -1;
      if (s) os_get_sample_position(s->data, &ms, &passes);
      slot->value[0] = ms;
      slot->value[1] = passes;
      return 1;
    }
    default: return 0;
  }
}

int music_answer(int tag, vxObjectAttributeSlot* slot) {
  vxMusic* m = lookup_music(slot->id);
  if (!m) return 0;
  switch (tag) {
    case SOUNDATTR_MUSIC_DURATION: slot->value[0] = int(music_attribute(MUSICQ_DURATION, m->kind, m->object)); break;
    case SOUNDATTR_MUSIC_POSITION: slot->value[0] = int(music_attribute(MUSICQ_POSITION, m->kind, m->object)); break;
    case SOUNDATTR_MUSIC_FORMAT:
      // The query returns its result as a pointer-sized integer; for this tag it is the address of
      // the name and is cast back.
      slot->text = reinterpret_cast<const char*>(music_attribute(MUSICQ_FORMAT_NAME, m->kind, m->object));
      break;
    case SOUNDATTR_MUSIC_BIT_RATE: slot->value[0] = int(music_attribute(MUSICQ_BIT_RATE, m->kind, m->object)); break;
    case SOUNDATTR_MUSIC_RATE: slot->value[0] = int(music_attribute(MUSICQ_RATE, m->kind, m->object)); break;
    case SOUNDATTR_MUSIC_TYPE:
      slot->value[0] = sample_type(int(music_attribute(MUSICQ_SAMPLE_FORMAT, m->kind, m->object)));
      break;
    default: return 0;
  }
  return 1;
}

}  // namespace

int sound_is_off() { return g_sound.sound_off; }

int sound_device_open() { return g_sound.device_open; }

// Tests sound_off before the device, so an open device still answers 0 once sound is switched off.
// After a failed open, later calls return at the first test and do not try again.
int sound_device_ready() {
  if (g_sound.sound_off) return 0;
  if (g_sound.device_open) return 1;
  // A device that cannot open switches sound off: the script runs on
  // silently.
  if (os_open_audio(g_sound.master_volume)) {
    g_sound.sound_off = 1;
    return 0;
  }
  g_sound.device_open = 1;
  return 1;
}

// Tests the device first, the reverse of sound_device_ready: an open device answers 1 even with
// sound off. A failed open changes no state, so the next call tries again.
int sound_probe_device() {
  if (g_sound.device_open) return 1;
  if (g_sound.sound_off) return 0;
  if (os_open_audio(g_sound.master_volume)) return 0;
  g_sound.device_open = 1;
  return 1;
}

vxErrorCode find_sample(vxObjectId id, vxSample** out) {
  *out = lookup_sample(id);
  return *out ? 0 : not_found(id, ERR_SAMPLE_NOT_FOUND);
}

vxErrorCode find_music(vxObjectId id, vxMusic** out) {
  *out = lookup_music(id);
  return *out ? 0 : not_found(id, ERR_MUSIC_NOT_FOUND);
}

// The position constants are compared before the clamp, which would otherwise treat them as
// ordinary numbers.
int sound_panning(int panning) {
  if (panning == POS_LEFT) return 0;
  if (panning == POS_RIGHT) return 255;
  if (panning == POS_CENTER) return kCentre;
  return panning < 0 ? 0 : panning > 255 ? 255 : panning;
}

int sound_volume(int volume) { return volume < 0 ? 0 : volume > kFullVolume ? kFullVolume : volume; }

vxErrorCode load_sample(vxNewObjectId id, const char* file, vxSample** out) {
  *out = nullptr;
  if (!sound_device_ready()) return 0;
  // Comes after the device check, so with sound off the old sample stays, and before the file is
  // opened, so a missing file still costs the old sample.
  replace_sample(id);
  set_error_string(file);
  progress_begin(get_message_text(kMsgLoadingSample), file, 0);
  // Opened and closed again only to report an unreadable file as ERR_READ_FILE; errors from
  // load_sample_data are then about the contents. Once progress has begun, each return must report
  // it as failed or done.
  vxStream* test = stream_open(file, STREAM_READ);
  if (!test) {
    progress_failed();
    return ERR_READ_FILE;
  }
  stream_close(test);
  vxSampleData* data = nullptr;
  int64_t length = 0;
  int rate = 0, format = 0;
  if (vxErrorCode rc = load_sample_data(file, &data, &length, &rate, &format)) {
    progress_failed();
    return rc;
  }
  if (vxErrorCode rc = add_sample(id, data, length, rate, format, out)) {
    progress_failed();
    return rc;
  }
  progress_done();
  return 0;
}

void replace_sample_number(vxNewObjectId id) { replace_sample(id); }

// Does not look for an earlier sample of the number; replace_sample_number has to run first.
// Otherwise the new record would sit behind the old one, and lookup_sample returns the first
// match.
vxErrorCode create_sample(vxNewObjectId id, uint8_t* bytes, int64_t count, int pitch, vxSample** out) {
  *out = nullptr;
  vxSampleData* data = nullptr;
  int format = 0;
  if (vxErrorCode rc = sample_data_new(bytes, count, pitch, &data, &format)) {
    // The bytes were handed over by the caller, so they are freed here when no sample data could
    // be made from them.
    mem_free(bytes);
    return rc;
  }
  return add_sample(id, data, count, pitch, format, out);
}

vxErrorCode free_sample(vxObjectId id) {
  if (g_sound.sound_off) return 0;
  vxSample* s = nullptr;
  if (vxErrorCode rc = find_sample(id, &s)) return rc;
  unlink(&g_sound.samples, s);
  free_sample_record(s);
  return 0;
}

// Prepares each play inside one batch and starts them together at the end, so that no sample
// begins ahead of the others.
vxErrorCode play_samples(const vxSamplePlay* plays, int count) {
  if (g_sound.sound_off) return 0;
  if (count < 1 || count > 4) return ERR_WRONG_USAGE;
  os_begin_sample_batch();
  for (int i = 0; i < count; ++i) {
    const vxSamplePlay& p = plays[i];
    vxSample* s = nullptr;
    if (vxErrorCode rc = find_sample(p.id, &s)) return rc;
    // Only -1 falls back to the record. A pitch of 0 is taken as given and refused below, and
    // volume and panning are not clamped here.
    int pitch = p.pitch == -1 ? s->pitch : p.pitch;
    int volume = p.volume == -1 ? s->volume : p.volume;
    int panning = p.panning == -1 ? s->panning : p.panning;
    // A rate of 0 or below has no pass length.
    if (pitch <= 0 || (p.time != -1 && p.time < 1)) return ERR_WRONG_USAGE;
    if (vxErrorCode rc = os_play_sample(s->data, &p.id, s->format, s->length, pitch, volume, panning, p.time, p.times))
      return rc;
  }
  return os_start_prepared_samples();
}

vxErrorCode stop_sample(vxObjectId id) {
  // Without an open device nothing can be sounding, so the answer is 0 before the identifier is
  // even looked up.
  if (!g_sound.device_open) return 0;
  vxSample* s = nullptr;
  if (vxErrorCode rc = find_sample(id, &s)) return rc;
  os_stop_sample(s->data);
  return 0;
}

int is_sample_playing(vxObjectId id, vxErrorCode* rc) {
  *rc = 0;
  if (!g_sound.device_open) return 0;
  vxSample* s = nullptr;
  if ((*rc = find_sample(id, &s))) return 0;
  return os_is_sample_playing(s->data);
}

vxErrorCode set_sample_volume(vxObjectId id, int volume) {
  if (!g_sound.device_open) return 0;
  vxSample* s = nullptr;
  if (vxErrorCode rc = find_sample(id, &s)) return rc;
  // Stored for later plays that pass -1, and sent to the platform for a play already sounding.
  s->volume = sound_volume(volume);
  os_set_sample_volume_pan(s->data, -1, s->volume, s->panning);
  return 0;
}

vxErrorCode set_sample_pitch(vxObjectId id, int pitch) {
  if (!g_sound.device_open) return 0;
  vxSample* s = nullptr;
  if (vxErrorCode rc = find_sample(id, &s)) return rc;
  if (pitch <= 0) return ERR_WRONG_USAGE;
  s->pitch = pitch;  // from the next play on
  return 0;
}

vxErrorCode set_sample_panning(vxObjectId id, int panning) {
  if (!g_sound.device_open) return 0;
  vxSample* s = nullptr;
  if (vxErrorCode rc = find_sample(id, &s)) return rc;
  s->panning = sound_panning(panning);
  os_set_sample_volume_pan(s->data, -1, s->volume, s->panning);
  return 0;
}

vxErrorCode open_music_object(vxNewObjectId id, const char* file, vxMusic** out) {
  *out = nullptr;
  if (g_sound.sound_off) return 0;
  // Runs before the device is opened, so the old music is gone even when the device then fails to
  // open. Only sound that is already off leaves it in place.
  if (vxErrorCode rc = replace_music(id)) return rc;
  if (!sound_device_ready()) return 0;
  set_error_string(file);
  progress_begin(get_message_text(kMsgLoadingMusic), file, 0);
  int kind = 0;
  void* object = nullptr;
  if (vxErrorCode rc = open_music(file, &kind, &object)) {
    progress_failed();
    return rc;
  }
  auto* m = static_cast<vxMusic*>(mem_alloc(sizeof(vxMusic), 1));
  if (!m) {
    // Until the record exists nothing else refers to the object, so it has to be freed here.
    music_object_free(kind, object);
    progress_failed();
    return ERR_OUT_OF_MEMORY;
  }
  m->id = id.isAuto ? 0 : id.id;
  m->handle = id.isAuto ? m : nullptr;
  m->kind = kind;
  m->object = object;
  m->volume = kFullVolume;
  m->starts = 1;
  m->times = 0;
  append(&g_sound.musics, m);
  *out = m;
  progress_done();
  return 0;
}

vxErrorCode close_music(vxObjectId id) {
  if (g_sound.sound_off) return 0;
  vxMusic* m = nullptr;
  if (vxErrorCode rc = find_music(id, &m)) return rc;
  return drop_music(m);
}

vxErrorCode play_music(vxObjectId id, int times, int volume) {
  if (g_sound.sound_off) return 0;
  vxMusic* m = nullptr;
  if (vxErrorCode rc = find_music(id, &m)) return rc;
  // Kept in the record, where resume_music reads them again. They are stored before the steps that
  // can fail, so they stay changed even when the play fails.
  if (times != -1) m->times = times;
  if (volume != -1) m->volume = volume;
  // One music plays at a time. If m itself is current, the stop sets its starts back to 1 and it
  // begins anew.
  if (vxErrorCode rc = stop_current()) return rc;
  if (vxErrorCode rc = os_play_music(m->kind, m->object, &id, m->times, m->starts, m->volume)) return rc;
  g_sound.current = m;
  g_sound.current_id = id;
  // Another music that was paused is forgotten here but keeps its own paused flag, so resume_music
  // still accepts it by identifier, though no longer without one.
  g_sound.paused = nullptr;
  g_sound.paused_id = vxObjectId{0, nullptr};
  m->paused = 0;
  return 0;
}

vxErrorCode stop_or_pause_music(const vxObjectId* id, int pause) {
  if (g_sound.sound_off) return 0;
  vxMusic* m = g_sound.current;
  if (id) {
    if (vxErrorCode rc = find_music(*id, &m)) return rc;
    // A music that exists but is not current cannot be stopped or paused; this includes one that
    // is already paused.
    if (m != g_sound.current) {
      if (id->handle) return ERR_MUSIC_NOT_PLAYING;
      set_error_number(id->id);
      return ERR_MUSIC_ID_NOT_PLAYING;
    }
  }
  if (!m) return ERR_WRONG_USAGE;
  // Goes in as the count so far and comes back as the platform leaves it. Only a pause keeps the
  // result.
  int starts = m->starts;
  int64_t frame = 0;
  if (vxErrorCode rc = os_stop_music_channel(m->kind, m->object, pause, &starts, &frame)) return rc;
  if (pause) {
    g_sound.paused = m;
    // Must be copied before current_id is cleared below.
    g_sound.paused_id = g_sound.current_id;
    // Keeps the pass count for the resume. With times 3 and a pause that reports starts 2,
    // resume_music passes 3 and 2, so the count goes on instead of beginning again.
    m->starts = starts;
  } else {
    m->starts = 1;
    g_sound.paused = nullptr;
    g_sound.paused_id = vxObjectId{0, nullptr};
  }
  g_sound.current = nullptr;
  g_sound.current_id = vxObjectId{0, nullptr};
  m->paused = pause;
  return 0;
}

// Without an identifier this takes the music paused last; with one, any music whose paused flag is
// set will do.
vxErrorCode resume_music(const vxObjectId* id) {
  if (g_sound.sound_off) return 0;
  vxMusic* m = g_sound.paused;
  vxObjectId ident = g_sound.paused_id;
  if (id) {
    if (vxErrorCode rc = find_music(*id, &m)) return rc;
    ident = *id;
  }
  if (!m) return ERR_WRONG_USAGE;
  if (!m->paused) return ERR_MUSIC_NOT_PAUSED;
  // Stops whatever is playing now. The music and its identifier are already in locals, since
  // stop_current can clear the paused fields.
  if (vxErrorCode rc = stop_current()) return rc;
  if (vxErrorCode rc = os_play_music(m->kind, m->object, &ident, m->times, m->starts, m->volume)) return rc;
  g_sound.current = m;
  g_sound.current_id = ident;
  g_sound.paused = nullptr;
  g_sound.paused_id = vxObjectId{0, nullptr};
  m->paused = 0;
  return 0;
}

vxErrorCode seek_music(vxObjectId id, int ms) {
  if (g_sound.sound_off) return 0;
  vxMusic* m = nullptr;
  if (vxErrorCode rc = find_music(id, &m)) return rc;
  if (m->kind != MUSIC_STREAM) return ERR_MUSIC_FORMAT_UNSUPPORTED;
  intptr_t duration = music_attribute(MUSICQ_DURATION, m->kind, m->object);
  // The end itself is out of range: with a duration of 5000 ms, 4999 is the last position
  // accepted.
  if (ms < 0 || ms >= duration) return ERR_SEEK_OUT_OF_RANGE;
  bool playing = m == g_sound.current;
  // A playing music is paused around the seek and resumed after it, which keeps its pass count,
  // times and volume. A music that is not current only has its position moved.
  if (playing) {
    if (vxErrorCode rc = stop_or_pause_music(&id, 1)) return rc;
  }
  os_seek_music(m->kind, static_cast<vxSoundFile*>(m->object), ms);
  if (playing) return resume_music(&id);
  return 0;
}

vxErrorCode set_music_volume(vxObjectId id, int volume) {
  if (g_sound.sound_off) return 0;
  vxMusic* m = nullptr;
  if (vxErrorCode rc = find_music(id, &m)) return rc;
  m->volume = sound_volume(volume);
  os_set_music_volume(m->kind, m->object, m->volume);
  return 0;
}

int is_music_playing(vxObjectId id, vxErrorCode* rc) {
  vxMusic* m = nullptr;
  if ((*rc = find_music(id, &m))) return 0;
  // Compares with the recorded state and does not ask the platform.
  return m == g_sound.current;
}

int current_module_position(int query) {
  vxMusic* m = g_sound.current;
  // Streams have no song position or row, so they answer -1 just as no music does.
  if (!m || m->kind != MUSIC_MODULE) return -1;
  return module_position(m->kind, m->object, query, 0);
}

vxErrorCode play_subsong(int position) {
  vxMusic* m = g_sound.current;
  if (!m) return ERR_WRONG_USAGE;
  module_position(m->kind, m->object, MODQ_JUMP, position);
  return 0;
}

int has_current_music() { return g_sound.current != nullptr; }

// These only store values or flags. Switching sound off stops nothing by itself, and the master
// volume is handed over when the device opens, so it has to be set before that.
int sound_setting(int tag, intptr_t value) {
  switch (tag) {
    case SETTING_NO_SOUND: g_sound.sound_off = int(value); return 1;
    case SETTING_MASTER_VOLUME: g_sound.master_volume = int(value); return 1;
    case SETTING_SAMPLE_LOOP_HANDLER: set_sound_handler_flag("onsampleloop", int(value)); return 1;
    case SETTING_SAMPLE_END_HANDLER: set_sound_handler_flag("onsampleend", int(value)); return 1;
    case SETTING_MUSIC_END_HANDLER: set_sound_handler_flag("onmusicend", int(value)); return 1;
    default: return 0;
  }
}

// The tag decides which list the identifier in the slot is looked up in, because samples and
// musics may share numbers.
int sound_attribute(int tag, int* slot) {
  if (!slot) return 0;
  switch (tag) {
    case SOUNDATTR_SAMPLE_TYPE:
    case SOUNDATTR_SAMPLE_DURATION:
    case SOUNDATTR_SAMPLE_PITCH:
    case SOUNDATTR_SAMPLE_POSITION: return sample_answer(tag, object_attribute_slot(slot));
    case SOUNDATTR_MUSIC_DURATION:
    case SOUNDATTR_MUSIC_POSITION:
    case SOUNDATTR_MUSIC_FORMAT:
    case SOUNDATTR_MUSIC_BIT_RATE:
    case SOUNDATTR_MUSIC_RATE:
    case SOUNDATTR_MUSIC_TYPE: return music_answer(tag, object_attribute_slot(slot));
    default: return 0;
  }
}

int count_samples() {
  int n = 0;
  for (vxSample* s = g_sound.samples; s; s = s->next) ++n;
  return n;
}

int count_musics() {
  int n = 0;
  for (vxMusic* m = g_sound.musics; m; m = m->next) ++n;
  return n;
}

void stop_all_sound() {
  if (!g_sound.device_open) return;
  // The result is ignored so that the shutdown goes on; the pointers are cleared afterwards even
  // if the stop failed. The records stay in their lists.
  stop_current();
  g_sound.current = nullptr;
  g_sound.paused = nullptr;
  os_stop_sample(nullptr);
  os_stop_audio();
}

void free_sound_objects() {
  while (vxSample* s = g_sound.samples) {
    // The head moves on before the record is freed, as its next pointer is gone afterwards.
    g_sound.samples = s->next;
    free_sample_record(s);
  }
  // Cleared before the records they point to are freed.
  g_sound.current = nullptr;
  g_sound.paused = nullptr;
  while (vxMusic* m = g_sound.musics) {
    g_sound.musics = m->next;
    int starts = 1;
    int64_t frame = 0;
    // A music still on a channel leaves it before its object goes.
    os_stop_music_channel(m->kind, m->object, 0, &starts, &frame);
    music_object_free(m->kind, m->object);
    mem_free(m);
  }
  // Closed only after the loops above, which still make platform calls to stop samples and musics.
  os_close_audio();
  // Back to the initial values, including sound on and full master volume, so a later call can
  // open the device again.
  g_sound = SoundState{};
}
