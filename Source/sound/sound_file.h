// Sound files, decoded samples and musics: the records that the sound
// library, the readers and the audio output share, and the operations of the
// readers (sound_file.cpp).
//
// IFF 8SVX, IFF 16SV and RIFF WAVE with uncompressed PCM have readers of
// their own; every other file (and any file these readers refuse) goes to
// the platform's audio file service (format 4). 16-bit samples are always
// signed and big-endian once read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"
#include "osdep/os.h"

struct vxStream;
struct vxProtrackerModule;

enum vxSoundFormat : int {
  SOUNDFMT_8SVX = 1,
  SOUNDFMT_16SV = 2,
  SOUNDFMT_WAVE = 3,
  SOUNDFMT_PLATFORM = 4,
};

// Sample layout codes.
enum vxSampleFormat : int {
  SAMPLEFMT_OTHER = -1,
  SAMPLEFMT_MONO8U = 0,
  SAMPLEFMT_STEREO8U = 1,
  SAMPLEFMT_MONO8S = 2,
  SAMPLEFMT_STEREO8S = 3,
  SAMPLEFMT_MONO16 = 4,
  SAMPLEFMT_STEREO16 = 5,
};

// Flags of sound files and sample data.
enum : int {
  SOUNDF_BIGENDIAN = 1,
  SOUNDF_SIGNED = 2,
};

enum vxMusicKind : int {
  MUSIC_STREAM = 1,
  MUSIC_MODULE = 2,
};

// An open sound file.
struct vxSoundFile {
  vxStream* stream;  // formats 1-3
  int bits;
  int bytes_per_frame;
  int channels;
  int flags;  // SOUNDF_*
  int rate;
  int compression;  // the IFF compression byte
  int64_t data_size;
  int64_t frames;
  int64_t packets;
  int64_t current_frame;
  int64_t data_offset;
  int bytes_per_packet;
  int frames_per_packet;
  int64_t bytes_read;
  int64_t units_read;
  int format;             // vxSoundFormat
  int sample_format;      // vxSampleFormat
  int bit_rate;           // kbit/s, format 4 (MPEG audio) only
  uint8_t* split_buffer;  // scratch for the two halves of a stereo IFF body
  size_t split_size;
  vxTimeval seek_base;      // where playback was last set (seek or pause)
  vxTimeval play_start;     // when the current playback began; 0, 0 while not playing
  int play_start_position;  // ms
  void* platform;           // the platform's data of format 4
};

// A decoded sample (owned by the sound library's sample record).
struct vxSampleData {
  uint8_t* data;
  int bits;
  int bytes_per_frame;
  int channels;
  int flags;  // SOUNDF_*
  int64_t frames;
};

// The layout code of channels, bits and flags, and the bytes of one frame.
int sample_format_code(int channels, int bits, int flags);
int bytes_per_frame(int code);

// Opens a sound file: 0, 1045 (not readable), 1000, or the platform
// service's error (1235 for a format nothing reads).
vxErrorCode sound_file_open(const char* name, vxSoundFile** out_file);
// Reads up to frames frames at the current frame into buffer (interleaved;
// 16-bit samples big-endian; what the platform service decodes as floats),
// which holds frames x bytes_per_packet bytes; the frames read. ended (may be none) is set
// to 1 when fewer than frames were left.
int64_t sound_file_read_frames(vxSoundFile* file, void* buffer, int64_t frames, int* ended);
// Sets the current frame when it lies inside the file; the seek base
// becomes that position and the play start is cleared.
void sound_file_seek(vxSoundFile* file, int64_t frame);
// The same without touching the seek base and the play start: the feeder
// loops a playing stream with it, so its position counts on.
void sound_file_set_frame(vxSoundFile* file, int64_t frame);
const char* sound_file_format_name(vxSoundFile* file);
void sound_file_close(vxSoundFile* file);
vxStream* sound_file_stream(vxSoundFile* file);

// Decodes a whole file: 0, the open's errors, 1279 (no fixed frame size),
// 1299 (neither 8 nor 16 bits), 1000. out_length: the bytes of the frames.
vxErrorCode load_sample_data(const char* name, vxSampleData** out_data, int64_t* out_length, int* out_rate,
                             int* out_format);
// Takes over buffer as signed 8-bit mono data of count frames (code 2).
vxErrorCode sample_data_new(uint8_t* buffer, int64_t count, int pitch, vxSampleData** out_data, int* out_format);
void sample_data_free(vxSampleData* data);

// 1 when the file opens with a fixed frame size, else 0.
int is_sample_file(const char* name);
// 1 with the format's name ("Protracker" for a module), or 0 with "Unknown".
int is_music_file(const char* name, const char** out_format_name);

// Opens a music: a module (kind 2, a vxProtrackerModule that owns the file's
// bytes) or a stream (kind 1, a vxSoundFile). 0, 1045, 1000, 1009 (short
// read), 1235 (a module too short for its patterns), or the open's errors.
vxErrorCode open_music(const char* name, int* out_kind, void** out_object);
void music_object_free(int kind, void* object);

enum vxMusicQuery : int {
  MUSICQ_DURATION = 0,
  MUSICQ_POSITION = 1,
  MUSICQ_FORMAT_NAME = 2,
  MUSICQ_SAMPLE_FORMAT = 3,
  MUSICQ_RATE = 4,
  MUSICQ_BIT_RATE = 5,
};
// The answer to a music query (the format name as a pointer).
intptr_t music_attribute(int query, int kind, void* object);

enum vxModuleQuery : int {
  MODQ_JUMP = 0,
  MODQ_ROW = 1,
  MODQ_SONG_POSITION = 2,
};
// For the module a channel plays: the row (1) or song position (2), or a
// jump to song position value, row 0 (0; applied before the next render).
// Without a playing module: -1 for 1 and 2, nothing for 0.
int module_position(int kind, void* object, int query, int value);
// The same on a module record, with the jump made at once.
int module_position_direct(vxProtrackerModule* module, int query, int value);
