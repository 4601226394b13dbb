// The native sound-file readers, whole-sample decoding, music opening and
// the music queries (see sound_file.h).
#include "sound/sound_file.h"

#include <climits>
#include <cstring>

#include "core/byteorder.h"
#include "core/errors.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/stream.h"
#include "sound/protracker.h"

namespace {

// Recognises sound files by their leading bytes, parses IFF and WAVE chunks into a vxSoundFile
// record and hands other files to the platform's music calls. sound_file_open picks the reader and
// stores the format, on which later reads, seeks and closes branch. Reads and seeks share the
// record's current frame. load_sample_data reads such a record into one buffer and closes it,
// while open_music looks for a module signature first and otherwise returns the open record as a
// stream. The query functions at the end work on what open_music returned.
constexpr int kModuleRate = 48000;

bool read_exact(vxStream* s, void* buffer, size_t n) { return stream_read(s, buffer, n) == n; }

// The file's length, for the chunk walks' bounds.
int64_t stream_length(vxStream* s) {
  // A negative size means the length is not known in advance, so it is measured by seeking to the
  // end; the position is put back afterwards.
  if (s->size >= 0) return s->size;
  int64_t here = stream_seek(s, 0, SEEK_FROM_END);
  int64_t end = s->position;
  stream_seek(s, here, SEEK_FROM_START);
  return end;
}

// The next chunk's offset, or -1 when the chunk runs out of the file. Chunk
// sizes are unsigned and every step goes forward; odd chunks carry a pad
// byte.
int64_t next_chunk(int64_t data_start, uint32_t size, int64_t file_length) {
  // Data at 20 with size 7 leads to 20 + 7 + 1 = 28. The sum is made in 64 bits, so a size near 4
  // GiB cannot wrap and send the walk backwards. A result equal to the file length is accepted;
  // the caller's next header read then fails and ends the walk.
  int64_t next = data_start + int64_t(size) + int64_t(size & 1);
  return next > file_length ? -1 : next;
}

// The body's bytes as far as the file holds them.
int64_t cut_to_file(int64_t data_offset, uint32_t size, int64_t file_length) {
  // A size of 1000 at offset 44 in a file of 544 bytes gives 500, so a truncated file still plays
  // what it holds.
  int64_t left = file_length - data_offset;
  if (left < 0) left = 0;
  return int64_t(size) < left ? int64_t(size) : left;
}

void finish_pcm(vxSoundFile* f) {
  // The division drops a trailing partial frame: 1001 bytes at 4 per frame are 250 frames.
  // data_size keeps the full byte count.
  f->frames = f->bytes_per_frame ? f->data_size / f->bytes_per_frame : 0;
  f->packets = f->frames;
  f->frames_per_packet = 1;
  f->bytes_per_packet = f->bytes_per_frame;
}

// IFF 8SVX (format 1) and 16SV (format 2). Returns 1 when the file is read.
int iff_open(vxSoundFile* f, const char* name, int format) {
  vxStream* s = stream_open(name, STREAM_READ);
  if (!s) return 0;
  f->stream = s;
  int64_t length = stream_length(s);
  uint8_t head[40];
  int ok = 0;
  // The 40 bytes are the 12-byte FORM header, one 8-byte chunk header and its 20-byte body. The
  // fields below are read at fixed offsets, which holds only when the first chunk has exactly that
  // size.
  if (stream_seek(s, 0, SEEK_FROM_START) >= 0 && read_exact(s, head, sizeof head) && peek_u32_be(head + 16) == 20) {
    f->rate = peek_u16_be(head + 32);
    f->compression = head[35];
    // A rate of 0 would divide every duration and the converter by zero.
    if (f->compression == 0 && f->rate != 0) {
      // Mono unless a CHAN chunk says otherwise. The walk stops at BODY, so only a CHAN ahead of
      // it counts.
      int stereo = 0;
      int64_t at = 40;
      for (;;) {
        uint8_t chunk[8];
        stream_seek(s, at, SEEK_FROM_START);
        // Running out of file before a BODY chunk leaves ok at 0, and the file counts as refused.
        if (!read_exact(s, chunk, 8)) break;
        uint32_t size = peek_u32_be(chunk + 4);
        if (std::memcmp(chunk, "BODY", 4) == 0) {
          f->channels = stereo ? 2 : 1;
          f->data_offset = at + 8;
          f->data_size = cut_to_file(f->data_offset, size, length);
          if (format == SOUNDFMT_8SVX) {
            f->bits = 8;
            f->flags = SOUNDF_SIGNED;
            f->bytes_per_frame = f->channels;
          } else {
            f->bits = 16;
            f->flags = SOUNDF_SIGNED | SOUNDF_BIGENDIAN;
            f->bytes_per_frame = 2 * f->channels;
          }
          finish_pcm(f);
          ok = 1;
          break;
        }
        if (std::memcmp(chunk, "CHAN", 4) == 0 && size >= 4) {
          uint8_t value[4];
          if (!read_exact(s, value, 4)) break;
          stereo = peek_u32_be(value) == 6;
        }
        // The step is taken from the chunk's own offset and the loop seeks there, so it does not
        // matter how much of the chunk was read.
        at = next_chunk(at + 8, size, length);
        if (at < 0) break;
      }
    }
  }
  if (!ok) {
    stream_close(s);
    f->stream = nullptr;
  }
  return ok;
}

// RIFF WAVE with PCM samples (format 3). Returns 1 when the file is read.
int wave_open(vxSoundFile* f, const char* name) {
  vxStream* s = stream_open(name, STREAM_READ);
  if (!s) return 0;
  f->stream = s;
  int64_t length = stream_length(s);
  int ok = 0;
  int64_t at = 12;
  for (;;) {
    uint8_t chunk[8];
    stream_seek(s, at, SEEK_FROM_START);
    if (!read_exact(s, chunk, 8)) break;
    uint32_t size = peek_u32_le(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t fmt[16];
      // Only the plain 16-byte form is read here; a longer fmt chunk refuses the file, and
      // sound_file_open then tries the platform.
      if (size != 16 || !read_exact(s, fmt, 16)) break;
      int tag = peek_u16_le(fmt);
      int channels = peek_u16_le(fmt + 2);
      uint32_t rate = peek_u32_le(fmt + 4);
      int bits = peek_u16_le(fmt + 14);
      // More than two channels are not interleaved stereo: the platform
      // service reads them.
      if (tag != 1 || (bits != 8 && bits != 16) || channels > 2 || rate > uint32_t(INT_MAX)) break;
      f->channels = channels == 2 ? 2 : 1;
      // The INT_MAX bound above keeps this cast from producing a negative rate.
      f->rate = int(rate);
      f->bits = bits;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // The record starts zeroed, so a rate of 0 means either a data chunk ahead of fmt or a fmt
      // chunk that names rate 0. Stopping here also keeps a zero frame size away from the lines
      // below.
      if (f->rate == 0) break;
      // The flags describe the samples as pcm_read delivers them, not as they lie in the file:
      // 16-bit WAVE data is little-endian and gets swapped on reading. 8-bit WAVE data is
      // unsigned, hence 0.
      f->flags = f->bits == 16 ? SOUNDF_SIGNED | SOUNDF_BIGENDIAN : 0;
      f->bytes_per_frame = f->bits * f->channels / 8;
      f->data_offset = at + 8;
      f->data_size = cut_to_file(f->data_offset, size, length);
      finish_pcm(f);
      ok = 1;
      break;
    }
    at = next_chunk(at + 8, size, length);
    if (at < 0) break;
  }
  if (!ok) {
    stream_close(s);
    f->stream = nullptr;
    f->rate = f->channels = f->bits = 0;
  }
  return ok;
}

// The frames of formats 1-3.
int64_t pcm_read(vxSoundFile* f, void* buffer, int64_t frames) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t got = 0;
  bool split = (f->format == SOUNDFMT_8SVX || f->format == SOUNDFMT_16SV) && f->channels == 2;
  if (!split) {
    stream_seek(f->stream, f->data_offset + f->current_frame * f->bytes_per_frame, SEEK_FROM_START);
    // The division counts whole frames only, so a partial frame at the end of a short read is not
    // reported.
    got = int64_t(stream_read(f->stream, out, size_t(frames * f->bytes_per_frame))) / f->bytes_per_frame;
    // Swaps each 16-bit sample to big-endian in place: the bytes 34 12 become 12 34.
    if (f->format == SOUNDFMT_WAVE && f->bits == 16) {
      for (int64_t i = 0; i < got * f->channels; ++i) {
        uint8_t t = out[2 * i];
        out[2 * i] = out[2 * i + 1];
        out[2 * i + 1] = t;
      }
    }
    return got;
  }
  // A stereo IFF body holds all left samples, then all right samples.
  int sample = f->bytes_per_frame / 2;
  size_t half = size_t(frames) * size_t(sample);
  // The scratch buffer only grows and is kept between reads until sound_file_close. Its old
  // contents are not needed, so it is freed before the larger one is allocated. If that fails, the
  // size goes to 0, so the next read tries again, and this one returns no frames.
  if (f->split_size < 2 * half) {
    mem_free(f->split_buffer);
    f->split_buffer = static_cast<uint8_t*>(mem_alloc(2 * half, 0));
    f->split_size = f->split_buffer ? 2 * half : 0;
    if (!f->split_buffer) return 0;
  }
  // With 1000 frames of 16-bit stereo, the left half fills body bytes 0 to 1999 and the right half
  // 2000 to 3999. A read at frame 100 therefore starts at 200 and at 2200.
  int64_t half_length = f->frames * sample;
  stream_seek(f->stream, f->data_offset + f->current_frame * sample, SEEK_FROM_START);
  size_t left = stream_read(f->stream, f->split_buffer, half);
  stream_seek(f->stream, f->data_offset + half_length + f->current_frame * sample, SEEK_FROM_START);
  size_t right = stream_read(f->stream, f->split_buffer + half, half);
  // A frame needs both sides, so the shorter read decides; in a truncated file that is usually the
  // right half.
  got = int64_t(left < right ? left : right) / sample;
  for (int64_t i = 0; i < got; ++i) {
    // Interleaves the halves: for 16-bit samples, frame i gets its left sample at byte 4 * i and
    // its right one at 4 * i + 2.
    std::memcpy(out + i * f->bytes_per_frame, f->split_buffer + i * sample, size_t(sample));
    std::memcpy(out + i * f->bytes_per_frame + sample, f->split_buffer + half + i * sample, size_t(sample));
  }
  return got;
}

int64_t ms_of(const vxTimeval& t) { return int64_t(t.seconds) * 1000 + t.micros / 1000; }

}  // namespace

// Every channel count other than 2 takes the mono branch, so a caller must sort out larger counts
// first, as sound_file_open does. Byte order has no part in the code, and 16-bit layouts ignore
// the signed flag.
int sample_format_code(int channels, int bits, int flags) {
  bool is_signed = flags & SOUNDF_SIGNED;
  if (channels == 2) {
    if (bits == 8) return is_signed ? SAMPLEFMT_STEREO8S : SAMPLEFMT_STEREO8U;
    if (bits == 16) return SAMPLEFMT_STEREO16;
  } else {
    if (bits == 8) return is_signed ? SAMPLEFMT_MONO8S : SAMPLEFMT_MONO8U;
    if (bits == 16) return SAMPLEFMT_MONO16;
  }
  return SAMPLEFMT_OTHER;
}

int bytes_per_frame(int code) {
  // An unknown code, SAMPLEFMT_OTHER included, gives 0, so check the result before dividing by it.
  switch (code) {
    case SAMPLEFMT_MONO8U:
    case SAMPLEFMT_MONO8S: return 1;
    case SAMPLEFMT_STEREO8U:
    case SAMPLEFMT_STEREO8S:
    case SAMPLEFMT_MONO16: return 2;
    case SAMPLEFMT_STEREO16: return 4;
    default: return 0;
  }
}

vxErrorCode sound_file_open(const char* name, vxSoundFile** out_file) {
  *out_file = nullptr;
  set_error_string(name);
  // This trial open tells an unreadable file from an unknown format: past this point, a file that
  // no reader here accepts ends with the platform's error instead.
  vxStream* test = stream_open(name, STREAM_READ);
  if (!test) return ERR_READ_FILE;
  stream_close(test);

  int format = 0;
  if (vxStream* s = stream_open(name, STREAM_READ)) {
    // The type ids lie at bytes 0 to 3 and 8 to 11, so at least 12 bytes must have been read
    // before they are compared.
    uint8_t head[64] = {};
    size_t got = stream_read(s, head, sizeof head);
    stream_close(s);
    if (got >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "8SVX", 4) == 0) format = SOUNDFMT_8SVX;
    else if (got >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "16SV", 4) == 0)
      format = SOUNDFMT_16SV;
    else if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
      format = SOUNDFMT_WAVE;
  }

  auto* f = static_cast<vxSoundFile*>(mem_alloc(sizeof(vxSoundFile), 1));
  if (!f) return ERR_OUT_OF_MEMORY;
  int ok = 0;
  if (format == SOUNDFMT_8SVX || format == SOUNDFMT_16SV) ok = iff_open(f, name, format);
  else if (format == SOUNDFMT_WAVE) ok = wave_open(f, name);
  if (ok) {
    f->format = format;
  } else {
    // A reader that refused the file has closed its stream but may have left a rate or compression
    // behind; the platform service gets a blank record.
    std::memset(f, 0, sizeof *f);
    vxErrorCode rc = os_open_music_file(name, f);
    if (rc) {
      mem_free(f);
      return rc;
    }
    f->format = SOUNDFMT_PLATFORM;
  }
  // More than two channels are no layout a sample or a channel plays.
  f->sample_format = f->channels > 2 ? SAMPLEFMT_OTHER : sample_format_code(f->channels, f->bits, f->flags);
  *out_file = f;
  return 0;
}

int64_t sound_file_read_frames(vxSoundFile* f, void* buffer, int64_t frames, int* ended) {
  if (ended) *ended = 0;
  if (f->format == SOUNDFMT_PLATFORM) return os_read_music(f, buffer, frames, ended);
  if (frames < 0) frames = 0;
  int64_t left = f->frames - f->current_frame;
  if (left < 0) left = 0;
  // With 1000 frames and the current frame at 900, a request for 256 reads 100 and sets ended. A
  // request for exactly 100 leaves ended at 0, and the next request reports the end.
  if (left < frames) {
    if (ended) *ended = 1;
    frames = left;
  }
  int64_t got = frames > 0 ? pcm_read(f, buffer, frames) : 0;
  // Advances by the frames delivered, not those asked for, so a short read does not skip data.
  f->current_frame += got;
  f->units_read = got;
  f->bytes_read = got * f->bytes_per_frame;
  return got;
}

void sound_file_set_frame(vxSoundFile* f, int64_t frame) {
  // For formats 1 to 3 a frame outside the file is ignored and the position stays. The frame count
  // itself is already outside.
  if (f->format == SOUNDFMT_PLATFORM) os_set_music_position(f, frame);
  else if (frame >= 0 && frame < f->frames) f->current_frame = frame;
}

void sound_file_seek(vxSoundFile* f, int64_t frame) {
  sound_file_set_frame(f, frame);
  // Frame 66150 at rate 44100 becomes 1 second and 22050 * 1000000 / 44100 = 500000 micros. The
  // test on the rate prevents a division by zero.
  if (f->rate > 0 && frame >= 0) {
    f->seek_base.seconds = int32_t(frame / f->rate);
    f->seek_base.micros = uint32_t((frame % f->rate) * 1000000 / f->rate);
  }
  // A zero play start marks the stream as not playing, and music_attribute then reports the seek
  // base alone.
  f->play_start = vxTimeval{0, 0};
}

const char* sound_file_format_name(vxSoundFile* f) {
  switch (f->format) {
    case SOUNDFMT_8SVX: return "IFF 8SVX";
    case SOUNDFMT_16SV: return "IFF 16SV";
    case SOUNDFMT_WAVE: return "RIFF WAVE";
    default: return os_get_music_format_name(f);
  }
}

void sound_file_close(vxSoundFile* f) {
  if (!f) return;
  // The platform call releases what belongs to format 4; the other formats own a stream and the
  // scratch buffer. The record itself is freed here in both cases.
  if (f->format == SOUNDFMT_PLATFORM) {
    os_close_music_file(f);
  } else {
    mem_free(f->split_buffer);
    if (f->stream) stream_close(f->stream);
  }
  mem_free(f);
}

vxStream* sound_file_stream(vxSoundFile* f) { return f->stream; }

vxErrorCode load_sample_data(const char* name, vxSampleData** out_data, int64_t* out_length, int* out_rate,
                             int* out_format) {
  *out_data = nullptr;
  vxSoundFile* f = nullptr;
  if (vxErrorCode rc = sound_file_open(name, &f)) return rc;
  // Without a data size, a frame size and a bit depth the sample buffer cannot be sized or
  // described, so such a file can only be played as a stream.
  if (f->data_size == 0 || f->bytes_per_frame == 0 || f->bits == 0) {
    sound_file_close(f);
    return ERR_STREAM_AS_SAMPLE;
  }
  if (f->sample_format == SAMPLEFMT_OTHER) {
    sound_file_close(f);
    return ERR_SOUND_BITS;
  }
  auto* d = static_cast<vxSampleData*>(mem_alloc(sizeof(vxSampleData), 1));
  // Zeroed, so that frames a short read leaves out are silence, not old heap.
  auto* bytes = static_cast<uint8_t*>(mem_alloc(size_t(f->data_size), 1));
  if (!d || !bytes) {
    mem_free(d);
    mem_free(bytes);
    sound_file_close(f);
    return ERR_OUT_OF_MEMORY;
  }
  int64_t frames = sound_file_read_frames(f, bytes, f->frames, nullptr);
  d->data = bytes;
  d->bits = f->bits;
  d->bytes_per_frame = f->bytes_per_frame;
  d->channels = f->channels;
  d->flags = f->flags;
  // This is the count actually read, which can be below the header's; out_length is derived from
  // it too.
  d->frames = frames;
  *out_data = d;
  *out_length = frames * f->bytes_per_frame;
  *out_rate = f->rate;
  *out_format = f->sample_format;
  sound_file_close(f);
  return 0;
}

vxErrorCode sample_data_new(uint8_t* buffer, int64_t count, int, vxSampleData** out_data, int* out_format) {
  auto* d = static_cast<vxSampleData*>(mem_alloc(sizeof(vxSampleData), 1));
  // On failure the buffer is not freed and stays with the caller. On success the record owns it,
  // and sample_data_free releases it with mem_free, so it must come from the matching allocator.
  if (!d) return ERR_OUT_OF_MEMORY;
  d->data = buffer;
  d->bits = 8;
  d->bytes_per_frame = 1;
  d->channels = 1;
  d->flags = SOUNDF_SIGNED;
  d->frames = count;
  *out_data = d;
  *out_format = SAMPLEFMT_MONO8S;
  return 0;
}

void sample_data_free(vxSampleData* d) {
  if (!d) return;
  mem_free(d->data);
  mem_free(d);
}

int is_sample_file(const char* name) {
  vxSoundFile* f = nullptr;
  if (sound_file_open(name, &f)) return 0;
  // These are the first conditions of load_sample_data, but the layout is not tested: a file can
  // pass here and still be refused there with ERR_SOUND_BITS.
  int ok = f->data_size != 0 && f->bytes_per_frame != 0 && f->bits != 0;
  sound_file_close(f);
  return ok;
}

namespace {

// 1 when the file is a module by its signature.
int has_module_signature(vxStream* s) {
  uint8_t sig[4];
  // A file too short to reach the signature fails the read and so counts as no module. The stream
  // position is left changed.
  stream_seek(s, PT_SIGNATURE_OFFSET, SEEK_FROM_START);
  return read_exact(s, sig, 4) && std::memcmp(sig, "M.K.", 4) == 0;
}

}  // namespace

int is_music_file(const char* name, const char** out_format_name) {
  *out_format_name = "Unknown";
  vxStream* s = stream_open(name, STREAM_READ);
  if (!s) return 0;
  int module = has_module_signature(s);
  stream_close(s);
  if (module) {
    *out_format_name = "Protracker";
    return 1;
  }
  vxSoundFile* f = nullptr;
  if (sound_file_open(name, &f)) return 0;
  *out_format_name = sound_file_format_name(f);
  sound_file_close(f);
  return 1;
}

vxErrorCode open_music(const char* name, int* out_kind, void** out_object) {
  *out_object = nullptr;
  *out_kind = 0;
  set_error_string(name);
  vxStream* s = stream_open(name, STREAM_READ);
  if (!s) return ERR_READ_FILE;
  int64_t size = stream_length(s);
  if (!has_module_signature(s)) {
    stream_close(s);
    vxSoundFile* f = nullptr;
    if (vxErrorCode rc = sound_file_open(name, &f)) return rc;
    *out_kind = MUSIC_STREAM;
    *out_object = f;
    return 0;
  }
  // An empty file or one of unknown length allocates nothing and takes the same error path as a
  // failed allocation.
  auto* file = static_cast<uint8_t*>(size > 0 ? mem_alloc(size_t(size), 0) : nullptr);
  if (!file) {
    stream_close(s);
    return ERR_OUT_OF_MEMORY;
  }
  // The signature test moved the position, so the read has to go back to the start.
  stream_seek(s, 0, SEEK_FROM_START);
  bool complete = read_exact(s, file, size_t(size));
  stream_close(s);
  if (!complete) {
    mem_free(file);
    return ERR_READ_SHORT;
  }
  // A module too short for the patterns its order table names is refused;
  // it is never rendered.
  size_t block = protracker_init(nullptr, file, size_t(size), kModuleRate);
  // The first protracker_init call, without a module, only yields the block size needed, or 0 for
  // a refused file. The second call fills the block in.
  auto* m = static_cast<vxProtrackerModule*>(block ? mem_alloc(block, 1) : nullptr);
  if (!m) {
    mem_free(file);
    // A non-zero block means the size was known and the allocation failed; zero means the file
    // itself was refused.
    return block ? ERR_OUT_OF_MEMORY : ERR_UNKNOWN_MUSIC_FORMAT;
  }
  protracker_init(m, file, size_t(size), kModuleRate);
  *out_kind = MUSIC_MODULE;
  *out_object = m;
  return 0;
}

void music_object_free(int kind, void* object) {
  if (!object) return;
  if (kind == MUSIC_STREAM) {
    sound_file_close(static_cast<vxSoundFile*>(object));
  } else if (kind == MUSIC_MODULE) {
    auto* m = static_cast<vxProtrackerModule*>(object);
    // The module refers to the file's bytes that open_music loaded, so they are freed along with
    // it, and before the record that holds the pointer.
    mem_free(m->file);
    mem_free(m);
  }
}

intptr_t music_attribute(int query, int kind, void* object) {
  if (kind == MUSIC_STREAM && object) {
    auto* f = static_cast<vxSoundFile*>(object);
    // 88200 frames at rate 44100 give 2000 ms; a rate of 0 gives 0 instead of a division by zero.
    int64_t duration = f->rate > 0 ? f->frames * 1000 / f->rate : 0;
    switch (query) {
      case MUSICQ_DURATION: return intptr_t(duration);
      case MUSICQ_POSITION: {
        // The render thread notes the play start of a playing stream under
        // the audio mutex.
        vxMutex* audio = os_audio_mutex();
        if (audio) os_lock_mutex(audio);
        // Start and base are copied under one lock so that they belong together; the arithmetic
        // after it works on the copies.
        vxTimeval start = f->play_start;
        int64_t base = ms_of(f->seek_base);
        if (audio) os_unlock_mutex(audio);
        if (start.seconds == 0 && start.micros == 0) return intptr_t(base);
        vxTimeval now;
        os_get_time(&now);
        // The position comes from the clock, not from the frames read. With a base of 1500 ms and
        // a start 4000 ms ago it is 5500, which in a file of 5000 ms wraps to 500, as for a stream
        // that has looped.
        int64_t position = ms_of(now) - ms_of(start) + base;
        // A file shorter than a millisecond has no position to wrap to.
        return intptr_t(duration > 0 ? position % duration : 0);
      }
      case MUSICQ_FORMAT_NAME: return reinterpret_cast<intptr_t>(sound_file_format_name(f));
      case MUSICQ_SAMPLE_FORMAT: return f->sample_format;
      case MUSICQ_RATE: return f->rate;
      case MUSICQ_BIT_RATE:
        if (f->bit_rate) return f->bit_rate;
        // Derived for uncompressed data: 4 bytes per frame at 44100 give 176400 / 1024 = 172,
        // times 8 = 1376. Dividing first makes the result a multiple of 8.
        if (f->data_size && f->bytes_per_frame && f->bits)
          return intptr_t(int64_t(f->bytes_per_frame) * f->rate / 1024 * 8);
        return 0;
      default: return 0;
    }
  }
  // The module answers are constants, so the object is not looked at. Duration, position and bit
  // rate give -1.
  if (kind == MUSIC_MODULE) {
    switch (query) {
      case MUSICQ_FORMAT_NAME: return reinterpret_cast<intptr_t>("Protracker");
      case MUSICQ_SAMPLE_FORMAT: return SAMPLEFMT_STEREO16;
      case MUSICQ_RATE: return kModuleRate;
      default: return -1;
    }
  }
  return -1;
}

int module_position(int kind, void* object, int query, int value) {
  vxProtrackerModule* m =
      kind == MUSIC_MODULE && object ? os_is_module_playing(static_cast<vxProtrackerModule*>(object)) : nullptr;
  // A jump without a playing module returns 0, just as a requested one does, so the result does
  // not tell the caller whether it took effect.
  if (!m) return query == MODQ_JUMP ? 0 : -1;
  switch (query) {
    case MODQ_ROW: return m->shown_row.load(std::memory_order_relaxed);
    case MODQ_SONG_POSITION: return m->shown_position.load(std::memory_order_relaxed);
    case MODQ_JUMP: protracker_request_jump(m, value, 0); return 0;
    default: return -1;
  }
}

int module_position_direct(vxProtrackerModule* m, int query, int value) {
  // Unlike module_position, this does not check that the module is playing or non-null; the caller
  // must pass a valid record.
  switch (query) {
    case MODQ_ROW: return m->shown_row.load(std::memory_order_relaxed);
    case MODQ_SONG_POSITION: return m->shown_position.load(std::memory_order_relaxed);
    case MODQ_JUMP: protracker_set_position(m, value, 0); return 0;
    default: return -1;
  }
}
