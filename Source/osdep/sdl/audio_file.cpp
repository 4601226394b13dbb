// The platform audio file service (sound format 4) on libsndfile: every
// sound file the player's own readers do not read. Each file, plain or
// linked into the applet (":::chunk" names), is read through libsndfile's
// virtual I/O over a stream of the player's own stream layer, so linked data
// is never copied anywhere.
//
// 8- and 16-bit PCM is read raw (16-bit samples turned big-endian, as the
// native readers deliver them) and can load as a sample; every other
// encoding streams as 32-bit floats. Compressed encodings have no fixed
// frame size: they report bits, bytes per frame and data size 0.
#include <sndfile.h>

#include <cstring>

#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "osdep/os.h"
#include "osdep/sdl/audio.h"
#include "osdep/sdl/bit_rate.h"
#include "sound/sound_file.h"

namespace {

struct OSAudioFile {
  SNDFILE* file;
  SF_INFO info;
  vxStream* stream;
  int64_t size;
  int64_t position;  // where the stream stands, as libsndfile sees it
  int raw;           // 8- or 16-bit PCM, read as bytes
  int swap16;        // raw 16-bit little-endian samples, swapped on reading
  const char* name;  // the format's name
};

OSAudioFile* data_of(vxSoundFile* f) { return static_cast<OSAudioFile*>(f->platform); }

sf_count_t vio_length(void* user) { return static_cast<OSAudioFile*>(user)->size; }

sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  auto* a = static_cast<OSAudioFile*>(user);
  int64_t target = offset;
  if (whence == SEEK_CUR) target += a->position;
  else if (whence == SEEK_END) target += a->size;
  // A position past the end is kept (reads there give nothing), as a file
  // would keep it: a reader that walks chunks by their sizes sees the end.
  if (target < 0) return -1;
  a->position = target;
  return target;
}

sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
  auto* a = static_cast<OSAudioFile*>(user);
  if (count <= 0 || a->position >= a->size) return 0;
  if (count > a->size - a->position) count = a->size - a->position;
  // Decoders read on where they stopped: a seek (which drops the stream's
  // read buffer) only when the position moved.
  if (a->stream->position != a->position) stream_seek(a->stream, a->position, SEEK_FROM_START);
  size_t got = stream_read(a->stream, ptr, size_t(count));
  a->position += int64_t(got);
  return sf_count_t(got);
}

sf_count_t vio_tell(void* user) { return static_cast<OSAudioFile*>(user)->position; }

size_t read_at(void* context, int64_t offset, uint8_t* buffer, size_t n) {
  auto* s = static_cast<vxStream*>(context);
  stream_seek(s, offset, SEEK_FROM_START);
  return stream_read(s, buffer, n);
}

// The name of the file's type; the system's own text for the types it has
// no name of.
const char* type_name(int format, vxStream* s) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64: return "RIFF WAVE";
    case SF_FORMAT_AIFF: {
      uint8_t head[12] = {};
      if (read_at(s, 0, head, sizeof head) == sizeof head && std::memcmp(head + 8, "AIFC", 4) == 0) return "AIFC";
      return "AIFF";
    }
    case SF_FORMAT_AU: return "NeXT";
    case SF_FORMAT_CAF: return "Core Audio";
    case SF_FORMAT_MPEG: return "MPEG Audio";
    case SF_FORMAT_SD2: return "Sound Designer 2";
    default: return "Mac Audio File";
  }
}

// The file byte order of raw samples: what the header says, else the
// container's own.
bool little_endian_samples(int format) {
  switch (format & SF_FORMAT_ENDMASK) {
    case SF_ENDIAN_LITTLE: return true;
    case SF_ENDIAN_BIG: return false;
    case SF_ENDIAN_CPU: {
      const uint16_t probe = 1;
      uint8_t first;
      std::memcpy(&first, &probe, 1);
      return first == 1;
    }
    default: break;
  }
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_IRCAM:
    case SF_FORMAT_VOC: return true;
    default: return false;
  }
}

// libsndfile reads IFF and RIFF chunk sizes as signed numbers: a size with
// its top bit set steps back, and its chunk walks then go round forever. Such
// a chunk (other than the sample data, whose size streaming writers leave
// open) makes the file one the service does not read.
bool hostile_chunks(vxStream* s, int64_t size) {
  uint8_t head[12];
  if (read_at(s, 0, head, sizeof head) != sizeof head) return false;
  bool iff = std::memcmp(head, "FORM", 4) == 0;
  bool riff = std::memcmp(head, "RIFF", 4) == 0;
  if (!iff && !riff) return false;
  int64_t at = 12;
  for (int chunks = 0; chunks < 100000 && at + 8 <= size; ++chunks) {
    uint8_t chunk[8];
    if (read_at(s, at, chunk, sizeof chunk) != sizeof chunk) return false;
    uint32_t n = iff ? uint32_t(chunk[4]) << 24 | uint32_t(chunk[5]) << 16 | uint32_t(chunk[6]) << 8 | chunk[7]
                     : uint32_t(chunk[7]) << 24 | uint32_t(chunk[6]) << 16 | uint32_t(chunk[5]) << 8 | chunk[4];
    bool data =
        std::memcmp(chunk, "data", 4) == 0 || std::memcmp(chunk, "BODY", 4) == 0 || std::memcmp(chunk, "SSND", 4) == 0;
    if ((n & 0x80000000u) && !data) return true;
    at += 8 + int64_t(n) + int64_t(n & 1);
  }
  return false;
}

void close_data(OSAudioFile* a) {
  if (!a) return;
  if (a->file) sf_close(a->file);
  if (a->stream) stream_close(a->stream);
  mem_free(a);
}

}  // namespace

vxErrorCode os_open_music_file(const char* name, vxSoundFile* f) {
  set_error_string(name);
  auto* a = static_cast<OSAudioFile*>(mem_alloc(sizeof(OSAudioFile), 1));
  if (!a) return ERR_OUT_OF_MEMORY;
  a->stream = stream_open(name, STREAM_READ);
  if (!a->stream) {
    close_data(a);
    return ERR_READ_FILE;
  }
  a->size = a->stream->size > 0 ? a->stream->size : 0;
  if (hostile_chunks(a->stream, a->size)) {
    close_data(a);
    return ERR_UNKNOWN_MUSIC_FORMAT;
  }
  SF_VIRTUAL_IO io{vio_length, vio_seek, vio_read, nullptr, vio_tell};
  a->file = sf_open_virtual(&io, SFM_READ, &a->info, a);
  if (!a->file) {
    close_data(a);
    return ERR_UNKNOWN_MUSIC_FORMAT;
  }
  const SF_INFO& info = a->info;
  // A file without frames or rate would be an empty music whose durations
  // divide by zero: it is refused.
  if (info.frames <= 0 || info.samplerate <= 0 || info.channels <= 0) {
    close_data(a);
    return ERR_AUDIO_FILE_PROPERTIES;
  }

  vxBitRateScan scan;
  // Reads go through their own seeks, so the scan leaves libsndfile's
  // position as it was.
  scan_bit_rate(read_at, a->stream, a->size, &scan);

  int bits = 0, is_signed = 1;
  // FLAC names the depth it decodes to, but its frames are compressed.
  int subformat = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? 0 : info.format & SF_FORMAT_SUBMASK;
  switch (subformat) {
    case SF_FORMAT_PCM_S8: bits = 8, a->raw = 1; break;
    case SF_FORMAT_PCM_U8: bits = 8, a->raw = 1, is_signed = 0; break;
    case SF_FORMAT_PCM_16: bits = 16, a->raw = 1; break;
    case SF_FORMAT_PCM_24: bits = 24; break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: bits = 32; break;
    case SF_FORMAT_DOUBLE: bits = 64; break;
    default: bits = 0; break;  // compressed: no fixed frame size
  }
  if (a->raw && bits == 16) a->swap16 = little_endian_samples(info.format);
  a->name = type_name(info.format, a->stream);

  f->platform = a;
  f->stream = nullptr;
  f->channels = info.channels;
  f->rate = info.samplerate;
  f->bits = bits;
  f->flags = (is_signed ? SOUNDF_SIGNED : 0) | (bits == 16 ? SOUNDF_BIGENDIAN : 0);
  f->bytes_per_frame = bits ? bits / 8 * info.channels : 0;
  f->frames = info.frames;
  f->packets = info.frames;
  f->frames_per_packet = 1;
  f->data_size = f->bytes_per_frame ? f->frames * f->bytes_per_frame : 0;
  // What one frame takes once read: raw bytes, or a float per channel.
  f->bytes_per_packet = a->raw ? bits / 8 * info.channels : int(sizeof(float)) * info.channels;
  f->current_frame = 0;
  f->bit_rate = reported_bit_rate(scan, info.frames, info.samplerate);
  return 0;
}

void os_close_music_file(vxSoundFile* f) {
  close_data(data_of(f));
  f->platform = nullptr;
}

int64_t os_read_music(vxSoundFile* f, void* buffer, int64_t frames, int* out_ended) {
  if (out_ended) *out_ended = 0;
  OSAudioFile* a = data_of(f);
  f->units_read = 0;
  f->bytes_read = 0;
  if (!a || frames <= 0) return 0;
  int64_t left = f->frames - f->current_frame;
  if (left < 0) left = 0;
  if (left < frames) {
    if (out_ended) *out_ended = 1;
    frames = left;
  }
  if (frames == 0) return 0;
  int64_t got;
  if (a->raw) {
    sf_count_t bytes = sf_read_raw(a->file, buffer, sf_count_t(frames * f->bytes_per_packet));
    got = bytes > 0 ? bytes / f->bytes_per_packet : 0;
    if (a->swap16) {
      auto* p = static_cast<uint8_t*>(buffer);
      for (int64_t i = 0; i < got * f->channels; ++i) {
        uint8_t t = p[2 * i];
        p[2 * i] = p[2 * i + 1];
        p[2 * i + 1] = t;
      }
    }
  } else {
    sf_count_t n = sf_readf_float(a->file, static_cast<float*>(buffer), sf_count_t(frames));
    got = n > 0 ? n : 0;
  }
  f->current_frame += got;
  f->units_read = got;
  f->bytes_read = got * f->bytes_per_packet;
  return got;
}

void os_set_music_position(vxSoundFile* f, int64_t frame) {
  OSAudioFile* a = data_of(f);
  if (!a || frame < 0 || frame >= f->frames) return;
  if (sf_seek(a->file, sf_count_t(frame), SEEK_SET) >= 0) f->current_frame = frame;
}

const char* os_get_music_format_name(vxSoundFile* f) {
  OSAudioFile* a = data_of(f);
  return a ? a->name : "Unknown";
}
