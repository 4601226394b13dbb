// The player's own replayer of four-channel "M.K." Protracker modules. It
// mixes at twice the output rate with nearest sampling, averages pairs of
// internal samples into each output frame, and never ends by itself: after
// the last song position it goes on at position 0.
//
// Rendering runs on the audio render thread and touches only the module
// block: no allocation, integer positions, steps and volumes, floats only in
// the optional low-pass filter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int PT_CHANNELS = 4;
constexpr int PT_ROWS = 64;
constexpr int PT_ORDER_SIZE = 128;
constexpr int PT_HEADER_SIZE = 1084;  // up to and including the signature
constexpr int PT_PATTERN_SIZE = 1024;
constexpr int PT_SIGNATURE_OFFSET = 1080;
constexpr int PT_FRACTION_BITS = 14;  // positions and steps are 18.14 fixed point

// Module flags.
enum : int {
  PTF_SILENT_AFTER_WRAP = 1,  // never set
  PTF_FILTER_ALLOWED = 4,
  PTF_WRAPPED = 8,
};

// Channel flags.
enum : int {
  PTCF_SKIP_PERIOD = 1,  // the period effect skips this tick
  PTCF_TONE_PORTA = 2,   // tone portamento active
};

struct vxPtSample {
  char name[23];
  int8_t* data;  // into the module file; the funk effect writes into it
  // In 18.14 fixed point (samples x 16384); loops lie inside the sample.
  int64_t length, loop_start, loop_length, loop_end;
  int finetune;  // 0-15 (8-15 are -8 to -1)
  int volume;    // 0-64 as stored
};

struct vxPtChannel {
  int sample;        // the sample played, 0 = none
  int last_sample;   // the last sample number given in a cell
  int64_t position;  // 18.14; -1 = silent
  int base_period;
  int64_t step;           // 18.14 per internal sample
  int64_t sample_offset;  // 18.14 (effect 9)
  int slide;              // effects 1 and 2
  int volume, row_volume, out_volume;
  int volume_slide;
  int pan;  // 0 or 255; 255 sounds on the left
  int finetune;
  int flags;  // PTCF_*
  int porta_speed, porta_target;
  int out_period;    // the period effects work on
  int sound_period;  // the period the step was made from (arpeggio, glissando)
  int retrigger_interval, cut_countdown, retrigger_countdown;
  int arpeggio;
  int cell_period;
  int vibrato_speed, vibrato_depth, row_vibrato_speed, vibrato_position;
  int tremolo_speed, tremolo_depth2, row_tremolo_speed, tremolo_position;
  int vibrato_waveform, tremolo_waveform;
  int glissando_funk;
  int funk_accumulator, funk_offset;
  int pending_sample;                    // swapped in at the loop point
  int loop_row, loop_count, loop_state;  // pattern loop; state 0 none, 1 start set, 2 looping
};

struct vxPtCell {
  int32_t period;
  int32_t sample;
  uint8_t effect, param_hi, param_lo, param;
};

struct vxProtrackerModule {
  char title[21];
  int patterns;
  int song_length;  // 1..128
  vxPtSample samples[32];
  vxPtChannel channels[PT_CHANNELS];
  vxPtCell* cells;  // patterns x 64 rows x 4 channels, in the same block
  uint8_t order[PT_ORDER_SIZE];
  int flags;
  int internal_rate;  // twice the mix rate
  int gain;           // 256
  // The position and row of the row that plays next.
  int song_position, pattern_row;
  int speed, tempo;
  int tick_length, tick_clock;  // internal samples
  int countdown, pattern_delay, break_row, filter_on;
  int wrap_count;
  float filter_a, filter_b;
  float filter_state[2][3];  // per side: input, first and second section outputs
  uint8_t* file;             // the module file, owned by whoever opened the module
  size_t file_size;
  // The song position and row as the main thread reads them while the render
  // thread plays the module.
  std::atomic<int> shown_position, shown_row;
  // A jump request in one word, so that its targets are never seen apart
  // from its flag: 0 none, else PT_JUMP_FLAG | position << 8 | row.
  std::atomic<uint32_t> jump_request;
};

constexpr uint32_t PT_JUMP_FLAG = 0x10000;

// With module none: the bytes the module block needs for this file (0 when
// the file is refused). With a module: builds it into that block (at least
// that size) from the file and returns 1, or 0 with nothing built when the
// file is too short for its patterns or the mix rate is out of range. The
// module keeps the file pointer; the file must stay alive and writable.
size_t protracker_init(vxProtrackerModule* module, uint8_t* file, size_t size, int mix_rate);
// Rewinds the song to its start (what stopping a module does): position 0,
// row 0, speed 6, tempo 125, filter off; the channels keep their state.
void protracker_reset(vxProtrackerModule* module);
// Writes frames of signed 16-bit native-endian stereo: each frame's left
// sample to left and right sample to right, both advanced by stride bytes
// per frame. Only the 16-bit stereo form is built (bits 16, channels 2);
// other forms write nothing.
void protracker_render(vxProtrackerModule* module, int16_t* left, int16_t* right, int stride, int frames, int bits,
                       int channels);
// One tick: a new row when the countdown is 0 (or a pattern delay counted
// down), then every channel's tick effects. Render calls it; traces and
// duration counts step the song with it alone.
void protracker_tick(vxProtrackerModule* module);
// Applies and clears a pending jump request (the render thread does this
// before each render); a target position past the song length starts at 0.
void protracker_apply_jump(vxProtrackerModule* module);
// Asks for a jump to row 0 of song position; the playing thread applies it.
void protracker_request_jump(vxProtrackerModule* module, int position, int row);
// Sets position and row at once (a module no channel plays).
void protracker_set_position(vxProtrackerModule* module, int position, int row);
