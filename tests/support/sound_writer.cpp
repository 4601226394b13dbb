/*
 * Produces sound input for tests: write_tone synthesizes a sine block by block and hands it to
 * libsndfile for encoding, while id3v2_tag lays out a tag by hand in memory. The two share no
 * state.
 */
#include "support/sound_writer.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>

namespace vxtest {

bool write_tone(const std::string& path, const ToneSpec& spec) {
  SF_INFO info{};
  info.samplerate = spec.rate;
  info.channels = spec.kind == SOUND_WAV_6CH ? 6 : spec.channels;
  switch (spec.kind) {
    case SOUND_OGG: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    case SOUND_FLAC: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
    case SOUND_MP3_CBR:
    case SOUND_MP3_VBR: info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III; break;
    case SOUND_WAV_FLOAT: info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT; break;
    case SOUND_WAV_24: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24; break;
    case SOUND_WAV_6CH: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
  }
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  if (spec.kind == SOUND_MP3_CBR || spec.kind == SOUND_MP3_VBR) {
    int mode = spec.kind == SOUND_MP3_CBR ? SF_BITRATE_MODE_CONSTANT : SF_BITRATE_MODE_VARIABLE;
    sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
  }
  const int64_t total = int64_t(spec.seconds * spec.rate);
  const int block = 4096;
  std::vector<float> buffer(size_t(block) * size_t(info.channels));
  bool ok = true;
  for (int64_t done = 0; done < total && ok; done += block) {
    int n = int(total - done < block ? total - done : block);
    for (int i = 0; i < n; ++i) {
      // Time counts from the start of the file, not of the block, so the sine runs on without a
      // jump at block borders.
      int64_t t = done + i;
      double level = spec.level;
      // Odd seconds are quiet: at 44100 frames a second, frames 44100 to 88199 get level 0.02.
      if (spec.varying && (t / spec.rate) % 2) level = 0.02;
      float v = float(level * std::sin(2 * M_PI * spec.frequency * double(t) / spec.rate));
      for (int c = 0; c < info.channels; ++c) buffer[size_t(i) * size_t(info.channels) + size_t(c)] = v;
    }
    ok = sf_writef_float(f, buffer.data(), n) == n;
  }
  // The close comes first so that it runs even after a short write.
  return sf_close(f) == 0 && ok;
}

std::vector<uint8_t> id3v2_tag(size_t size) {
  // size must be at least 25, where the title text written below ends.
  std::vector<uint8_t> tag(size, 0);
  std::memcpy(tag.data(), "ID3\x03\x00\x00", 6);
  size_t body = size - 10;
  // The stored size leaves out the 10-byte header and is spread over four bytes of 7 bits: 1000 in
  // all gives 990, stored as 0, 0, 7, 94.
  tag[6] = uint8_t(body >> 21 & 0x7F);
  tag[7] = uint8_t(body >> 14 & 0x7F);
  tag[8] = uint8_t(body >> 7 & 0x7F);
  tag[9] = uint8_t(body & 0x7F);
  // A title frame; the rest is padding.
  const char title[] = "Tone";
  std::memcpy(tag.data() + 10, "TIT2", 4);
  tag[17] = uint8_t(sizeof title);  // size: an encoding byte and the text
  tag[20] = 0;                      // ISO-8859-1
  std::memcpy(tag.data() + 21, title, sizeof title - 1);
  return tag;
}

}  // namespace vxtest
