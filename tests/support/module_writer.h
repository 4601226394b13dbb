// Builds "M.K." Protracker modules from tables for the replayer's tests,
// benchmarks and fuzz seeds: sample headers, an order table, cells by
// (pattern, row, channel), sample data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

struct ModSample {
  std::vector<int8_t> data;  // an odd length is padded with a zero
  int finetune = 0;          // 0-15
  int volume = 64;
  int loop_start = 0;   // bytes (even)
  int loop_length = 0;  // bytes (even); 0 or 2 = no loop
  // Header values written as given instead of derived from data (hostile
  // modules): words, -1 = derived.
  int length_words = -1;
};

struct ModCell {
  int pattern, row, channel;
  int period;  // 0 = none
  int sample;  // 0 = none
  int effect;  // 0-15
  int param;   // 0-255
};

struct ModSpec {
  std::string title = "test";
  int song_length = 1;
  std::vector<int> order = {0};    // the rest of the 128 entries are 0
  std::vector<ModSample> samples;  // sample 1 first, at most 31
  std::vector<ModCell> cells;
  int patterns = -1;  // patterns written; -1 = highest order entry + 1
  size_t cut_to = 0;  // > 0: the file is cut to this many bytes
};

std::vector<uint8_t> build_module(const ModSpec& spec);

// A square wave of period bytes per cycle (+amplitude / -amplitude).
std::vector<int8_t> square_wave(int bytes, int period, int amplitude = 100);

// A busy module: four channels of notes, slides, vibrato, arpeggio and volume
// effects on looping samples, over several patterns (benchmarks, fuzz seeds).
std::vector<uint8_t> busy_module();

}  // namespace vxtest
