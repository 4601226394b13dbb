// Feeds arbitrary bytes to the native 8SVX, 16SV and WAVE readers and to the
// platform's audio file service behind them: the file is opened, read in
// small steps and as a whole sample; everything the native readers read
// must lie inside the file.
#include "sound/sound_file.h"

#include <cstdint>
#include <vector>

#include "codec_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzzcodec::write_input(data, size, "sound");
  vxSoundFile* f = nullptr;
  if (sound_file_open(path.c_str(), &f) == 0) {
    if (f->format != SOUNDFMT_PLATFORM && f->data_offset + f->data_size > int64_t(size)) __builtin_trap();
    // A read delivers bytes_per_packet a frame (floats for what the
    // platform service decodes).
    int unit = f->bytes_per_frame > f->bytes_per_packet ? f->bytes_per_frame : f->bytes_per_packet;
    std::vector<uint8_t> buffer(size_t(64 * (unit > 0 ? unit : 1)));
    int64_t total = 0;
    int ended = 0;
    while (!ended && total <= f->frames) {
      int64_t got = sound_file_read_frames(f, buffer.data(), 64, &ended);
      if (got < 0 || got > 64) __builtin_trap();
      total += got;
      if (got == 0) break;
    }
    sound_file_seek(f, f->frames / 2);
    sound_file_close(f);
  }
  vxSampleData* d = nullptr;
  int64_t length = 0;
  int rate = 0, code = 0;
  if (load_sample_data(path.c_str(), &d, &length, &rate, &code) == 0) {
    if (length > int64_t(size) || rate <= 0) __builtin_trap();
    sample_data_free(d);
  }
  return 0;
}
