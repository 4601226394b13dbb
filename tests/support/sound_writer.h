// Writes sound files for the sound tests, the benchmarks and the sound
// example through libsndfile: sine tones in Ogg Vorbis, FLAC, MP3 (constant
// or variable bit rate), or any other container libsndfile writes, in
// blocks (one very long write of Vorbis crashes libsndfile 1.2.0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

enum SoundKind { SOUND_OGG, SOUND_FLAC, SOUND_MP3_CBR, SOUND_MP3_VBR, SOUND_WAV_FLOAT, SOUND_WAV_24, SOUND_WAV_6CH };

struct ToneSpec {
  SoundKind kind = SOUND_OGG;
  int rate = 44100;
  int channels = 1;
  double seconds = 1.0;
  double frequency = 440;
  double level = 0.5;
  // Variable rate: the level steps between loud and silent every second,
  // so the encoder's frames differ in size.
  bool varying = false;
};

// 1 when the file was written.
bool write_tone(const std::string& path, const ToneSpec& spec);

// An ID3v2.3 tag of size bytes in all (header included), with a title frame
// and padding, to put before an MP3's first frame.
std::vector<uint8_t> id3v2_tag(size_t size);

}  // namespace vxtest
