// soundgen DIR: writes DIR/tune.mod (a module of one looping square wave at
// about 990 Hz whose song moves on to its next position every 320 ms) and
// DIR/music.ogg (one second of a 300 Hz tone) for the sound example.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/module_writer.h"
#include "support/sound_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: soundgen DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  vxtest::ModSpec spec;
  vxtest::ModSample s;
  s.data = vxtest::square_wave(1024, 32);
  s.loop_length = 1024;
  s.volume = 40;
  spec.samples = {s};
  spec.song_length = 3;
  spec.order = {0, 0, 0};
  // The note at row 0 of channel 0, then speed 1 and a break to the next
  // position at row 15: each position lasts 16 ticks of 20 ms.
  spec.cells = {{0, 0, 0, 113, 1, 0xF, 1}, {0, 15, 1, 0, 0, 0xD, 0}};
  std::vector<uint8_t> mod = vxtest::build_module(spec);
  std::ofstream(dir + "/tune.mod", std::ios::binary).write(reinterpret_cast<const char*>(mod.data()), long(mod.size()));
  vxtest::ToneSpec tone;
  tone.kind = vxtest::SOUND_OGG;
  tone.seconds = 1.0;
  tone.frequency = 300;
  tone.level = 0.5;
  if (!vxtest::write_tone(dir + "/music.ogg", tone)) {
    std::fprintf(stderr, "soundgen: cannot write %s/music.ogg\n", dir.c_str());
    return 1;
  }
  return 0;
}
