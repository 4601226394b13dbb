/*
 * Builds small module files in memory, loads them through protracker_init and compares the
 * replayer's state or its rendered samples with fixed values. Tests of effects and song flow step
 * the module with protracker_tick and read its fields directly; tests of timing, filter and level
 * call protracker_render, which runs the ticks itself as their frames come due. A row is processed
 * on its first tick, after which song_position and pattern_row already name the row to play next.
 * Songs start at speed 6 and tempo 125, so unless a cell changes this, row n is processed on tick
 * 6n + 1, and the tick counts below depend on it.
 */
#include "sound/protracker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "support/module_writer.h"

namespace {

using vxtest::ModCell;
using vxtest::ModSample;
using vxtest::ModSpec;

// The module's memory comes from calloc, so it has to go back through free; the default deleter
// would use delete on it.
struct ModuleDeleter {
  void operator()(vxProtrackerModule* m) const { std::free(m); }
};
using ModulePtr = std::unique_ptr<vxProtrackerModule, ModuleDeleter>;

// A loaded module with its file kept alive beside it.
struct Loaded {
  // Declared before module so that it is destroyed after it. The samples point into these bytes.
  // Moving a Loaded keeps the vector's heap buffer, and with it those pointers, but resizing the
  // vector can move the buffer, after which the module must be initialised again.
  std::vector<uint8_t> file;
  ModulePtr module;
  vxProtrackerModule* operator->() const { return module.get(); }
};

// Loads in two passes: protracker_init with a null module returns the size to allocate, or 0 when
// it refuses the file, and a second call fills the zeroed block and returns 1. After a refusal the
// result holds a null module, so callers check m.module before they use it.
Loaded load(const std::vector<uint8_t>& file, int rate = 48000) {
  Loaded l;
  // The copy is made before either init call, so the module refers to the bytes that travel with
  // it and not to the caller's vector.
  l.file = file;
  size_t size = protracker_init(nullptr, l.file.data(), l.file.size(), rate);
  if (size == 0) return l;
  l.module.reset(static_cast<vxProtrackerModule*>(std::calloc(1, size)));
  EXPECT_EQ(protracker_init(l.module.get(), l.file.data(), l.file.size(), rate), 1u);
  return l;
}

// Sample 1: 4096 bytes of a square wave looping over its second half, volume
// 40; the traces follow channel 0.
ModSample looping_sample(int volume = 40) {
  ModSample s;
  s.data = vxtest::square_wave(4096, 32);
  // The loop covers bytes 2048 to 4095, so the sample does not run out during a trace.
  s.loop_start = 2048;
  s.loop_length = 2048;
  s.volume = volume;
  return s;
}

// The defaults give a song of one position playing pattern 0 with a single sample. Sample numbers
// in cells count from 1, in the order of the samples vector; 0 means the cell names none.
Loaded load_cells(const std::vector<ModCell>& cells, std::vector<ModSample> samples = {looping_sample()},
                  int song_length = 1, std::vector<int> order = {0}) {
  ModSpec spec;
  spec.samples = std::move(samples);
  spec.cells = cells;
  spec.song_length = song_length;
  spec.order = std::move(order);
  return load(vxtest::build_module(spec));
}

// Entry i of both vectors is the state after tick i + 1, so entry 0 belongs to the tick that
// processes row 0.
struct Trace {
  std::vector<int> periods, volumes;
};

// Reads sound_period, the period after effects such as vibrato and arpeggio, and not base_period,
// which those leave alone. The module keeps its state, so a second call would go on where the
// first stopped.
Trace trace(vxProtrackerModule* m, int ticks, int channel = 0) {
  Trace t;
  for (int i = 0; i < ticks; ++i) {
    protracker_tick(m);
    t.periods.push_back(m->channels[channel].sound_period);
    t.volumes.push_back(m->channels[channel].out_volume);
  }
  return t;
}

std::vector<int> repeat(int value, int n) { return std::vector<int>(size_t(n), value); }
// Takes a by value because it is extended in place and returned.
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Per effect: the cells, and channel 0's sounding period and output volume on
// each tick at speed 6, as the replayer's rules give them.
TEST(Protracker, EffectTickTraces) {
  // One effect per case, with just as many ticks as show its rule. The entries at index 0 to 5
  // belong to row 0, 6 to 11 to row 1 and 12 to 17 to row 2.
  struct Case {
    const char* name;
    // A cell is pattern, row, channel, period, sample, effect, parameter. {0, 1, 0, 404, 0, 0x3,
    // 8} is thus pattern 0, row 1, channel 0, period 404, no sample number, effect 3 with
    // parameter 8.
    std::vector<ModCell> cells;
    // Both lists need the same length, since periods alone sets how many ticks are run. Two
    // examples: 1FF goes from 428 to 428 - 255 = 173, and the next step would pass 113, so it
    // stays there. In the 5xy case row 1 stores the slide speed 8 without a target; row 2 brings
    // the target 404 and slides with the stored 8, to 420, 412 and 404, while the volume already
    // falls by 2 on the row's first tick.
    std::vector<int> periods, volumes;
  } cases[] = {
      {"0xy arpeggio: y, x, none by the countdown",
       {{0, 0, 0, 428, 1, 0x0, 0x37}},
       {285, 360, 428, 285, 360, 428, 428},
       repeat(40, 7)},
      {"1xx slide up from the second tick, clamped at 113",
       {{0, 0, 0, 428, 1, 0x1, 0xFF}},
       {428, 173, 113, 113, 113, 113, 113},
       repeat(40, 7)},
      {"2xx slide down", {{0, 0, 0, 428, 1, 0x2, 0x10}}, {428, 444, 460, 476, 492, 508, 508}, repeat(40, 7)},
      {"3xx tone portamento never passes the target",
       {{0, 0, 0, 428, 1, 0x0, 0}, {0, 1, 0, 404, 0, 0x3, 8}},
       join(repeat(428, 7), {420, 412, 404, 404, 404}),
       repeat(40, 12)},
      {"4xy vibrato from the second tick; base period again after it",
       {{0, 0, 0, 428, 1, 0x4, 0x48}},
       {428, 428, 434, 439, 442, 443, 428},
       repeat(40, 7)},
      {"5xy tone portamento with a volume slide",
       {{0, 0, 0, 428, 1, 0x0, 0}, {0, 1, 0, 0, 0, 0x3, 8}, {0, 2, 0, 404, 0, 0x5, 0x02}},
       join(repeat(428, 13), {420, 412, 404, 404, 404}),
       join(repeat(40, 12), {38, 36, 34, 32, 30, 28})},
      {"6xy vibrato goes on with a volume slide",
       {{0, 0, 0, 428, 1, 0x4, 0x48}, {0, 1, 0, 0, 0, 0x6, 0x20}},
       {428, 428, 434, 439, 442, 443, 443, 442, 439, 434, 428, 421},
       join(repeat(40, 6), {42, 44, 46, 48, 50, 52})},
      {"7xy tremolo adds (wave x depth x 2) >> 8 from the row's tick",
       {{0, 0, 0, 428, 1, 0x7, 0x48}},
       repeat(428, 6),
       {40, 46, 51, 54, 55, 54}},
      {"Axy volume slide up on every tick", {{0, 0, 0, 428, 1, 0xA, 0x20}}, repeat(428, 6), {42, 44, 46, 48, 50, 52}},
      {"Axy volume slide down stops at 0", {{0, 0, 0, 428, 1, 0xA, 0x0F}}, repeat(428, 4), {25, 10, 0, 0}},
      {"Cxx set volume, at most 63",
       {{0, 0, 0, 428, 1, 0xC, 0x20}, {0, 1, 0, 0, 0, 0xC, 0x50}},
       repeat(428, 7),
       join(repeat(32, 6), {63})},
      {"E1y fine slide up", {{0, 0, 0, 428, 1, 0xE, 0x12}}, repeat(426, 3), repeat(40, 3)},
      {"E2y fine slide down", {{0, 0, 0, 428, 1, 0xE, 0x23}}, repeat(431, 3), repeat(40, 3)},
      {"E3y glissando sounds whole notes",
       {{0, 0, 0, 428, 1, 0xE, 0x31}, {0, 1, 0, 404, 0, 0x3, 5}},
       join(repeat(428, 7), {404, 404, 404, 404, 404}),
       repeat(40, 12)},
      {"E41 ramp vibrato",
       {{0, 0, 0, 428, 1, 0xE, 0x41}, {0, 1, 0, 428, 0, 0x4, 0x48}},
       join(repeat(428, 8), {430, 432, 434, 436}),
       repeat(40, 12)},
      {"E42 square vibrato",
       {{0, 0, 0, 428, 1, 0xE, 0x42}, {0, 1, 0, 428, 0, 0x4, 0x48}},
       join(repeat(428, 7), repeat(443, 5)),
       repeat(40, 12)},
      {"E5y finetune of the cell's note", {{0, 0, 0, 428, 1, 0xE, 0x51}}, repeat(425, 3), repeat(40, 3)},
      {"E72 square tremolo",
       {{0, 0, 0, 428, 1, 0xE, 0x72}, {0, 1, 0, 0, 0, 0x7, 0x48}},
       repeat(428, 9),
       join(repeat(40, 6), repeat(55, 3))},
      {"EAy fine volume up", {{0, 0, 0, 428, 1, 0xE, 0xA5}}, repeat(428, 3), repeat(45, 3)},
      {"EBy fine volume down", {{0, 0, 0, 428, 1, 0xE, 0xB5}}, repeat(428, 3), repeat(35, 3)},
      {"ECy cuts on the y-th tick after the row's",
       {{0, 0, 0, 428, 1, 0xE, 0xC2}},
       repeat(428, 6),
       {40, 40, 0, 0, 0, 0}},
      {"8xx does nothing", {{0, 0, 0, 428, 1, 0x8, 0x77}}, repeat(428, 3), repeat(40, 3)},
      {"a sample number alone is pending and gives its volume",
       {{0, 0, 0, 428, 1, 0x0, 0}, {0, 1, 0, 0, 2, 0x0, 0}},
       repeat(428, 7),
       join(repeat(40, 6), {20})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second sample differs from the first in its volume of 20 alone, which is what the last
    // case looks for when a cell names sample 2 without a period.
    Loaded m = load_cells(c.cells, {looping_sample(), looping_sample(20)});
    ASSERT_TRUE(m.module);
    Trace t = trace(m.module.get(), int(c.periods.size()));
    EXPECT_EQ(t.periods, c.periods);
    EXPECT_EQ(t.volumes, c.volumes);
  }
}

// The song's flow: (song position, row) of the row that plays next after
// each tick, at speed 1 unless the module sets another.
TEST(Protracker, FlowEffects) {
  using Pos = std::pair<int, int>;
  // wraps is the expected wrap_count after the last listed tick. In the EE2 case speed 2 makes row
  // 0 last 2 x (1 + 2) = 6 ticks, so the next row stays {0, 1} for six entries, and the seventh
  // tick processes row 1 and moves on to {0, 2}.
  struct Case {
    const char* name;
    std::vector<ModCell> cells;
    int song_length;
    std::vector<Pos> after_ticks;
    int wraps;
  } cases[] = {
      {"Bxx jumps to row 0 of xx", {{0, 0, 0, 0, 0, 0xB, 2}}, 3, {{2, 0}, {2, 1}}, 0},
      {"Bxx past the song length wraps to 0", {{0, 0, 0, 0, 0, 0xB, 0x90}}, 3, {{0, 0}}, 1},
      {"Dxy breaks to row x*10+y of the next position", {{0, 0, 0, 0, 0, 0xD, 0x12}}, 3, {{1, 12}}, 0},
      {"D00 in the last position wraps to position 0, row 0", {{0, 0, 0, 0, 0, 0xD, 0x00}}, 1, {{0, 0}}, 1},
      {"Dxy past row 63 goes to row 0 of the next position", {{0, 0, 0, 0, 0, 0xD, 0x70}}, 3, {{1, 0}}, 0},
      {"B and D together", {{0, 0, 0, 0, 0, 0xB, 2}, {0, 0, 1, 0, 0, 0xD, 0x05}}, 3, {{2, 5}}, 0},
      {"EEy delays the next row by y rows",
       {{0, 0, 0, 0, 0, 0xE, 0xE2}, {0, 0, 1, 0, 0, 0xF, 2}},
       3,
       {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 2}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ModCell> cells = c.cells;
    bool sets_speed = false;
    for (const ModCell& cell : cells) sets_speed |= cell.effect == 0xF;
    // Speed 1 makes each tick a row of its own, as the expected lists assume. The command goes on
    // channel 3, which the cases leave free; a case with its own F command keeps that speed.
    if (!sets_speed) cells.push_back({0, 0, 3, 0, 0, 0xF, 1});
    // Positions 0, 1, 2 play patterns 0, 1, 2.
    Loaded m = load_cells(cells, {looping_sample()}, c.song_length, {0, 1, 2});
    ASSERT_TRUE(m.module);
    std::vector<Pos> got;
    for (size_t i = 0; i < c.after_ticks.size(); ++i) {
      protracker_tick(m.module.get());
      // Read after the tick, so a jump or break in row 0 shows in the first entry.
      got.emplace_back(m->song_position, m->pattern_row);
    }
    EXPECT_EQ(got, c.after_ticks);
    EXPECT_EQ(m->wrap_count, c.wraps);
  }
}

// The rows processed, in order, for ticks at speed 1.
std::vector<int> rows_played(vxProtrackerModule* m, int ticks) {
  std::vector<int> rows;
  for (int i = 0; i < ticks; ++i) {
    // Has to be tested before the tick, which changes both fields: a new row is due when the
    // countdown has run out and no pattern delay is left. Position and row fold into one number,
    // so position 1, row 0 becomes 64.
    if (m->countdown == 0 && m->pattern_delay == 0) rows.push_back(m->song_position * 64 + m->pattern_row);
    protracker_tick(m);
  }
  return rows;
}

// E60 in row 16 marks the loop's start and E62 in row 31 goes back to it twice, so rows 16 to 31
// are heard once and then repeated two times. Speed 1 gives one row per tick: 32 + 2 x 16 + 32 + 1
// = 97 ticks.
TEST(Protracker, PatternLoopPlaysRows16To31ThreeTimes) {
  Loaded m = load_cells({{0, 0, 0, 0, 0, 0xF, 1}, {0, 16, 0, 0, 0, 0xE, 0x60}, {0, 31, 0, 0, 0, 0xE, 0x62}},
                        {looping_sample()}, 2, {0, 1});
  ASSERT_TRUE(m.module);
  std::vector<int> expected;
  for (int r = 0; r < 32; ++r) expected.push_back(r);
  for (int pass = 0; pass < 2; ++pass)
    for (int r = 16; r < 32; ++r) expected.push_back(r);
  for (int r = 32; r < 64; ++r) expected.push_back(r);
  expected.push_back(64);  // position 1, row 0
  EXPECT_EQ(rows_played(m.module.get(), int(expected.size())), expected);
}

TEST(Protracker, SpeedTempoAndWrapFlag) {
  // F takes values below 0x20 as a speed and values from 0x20 up as a tempo. 0x1F and 0x20 sit on
  // either side of that border, and on two channels of one row both take effect.
  Loaded m = load_cells({{0, 0, 0, 0, 0, 0xF, 0x1F}, {0, 0, 1, 0, 0, 0xF, 0x20}, {0, 1, 0, 0, 0, 0xF, 0x00}});
  ASSERT_TRUE(m.module);
  EXPECT_EQ(m->speed, 6);
  EXPECT_EQ(m->tempo, 125);
  EXPECT_EQ(m->tick_length, 1920);  // 20 ms at 96000 internal samples a second
  protracker_tick(m.module.get());
  EXPECT_EQ(m->speed, 31);
  EXPECT_EQ(m->tempo, 32);
  // A tick lasts 60 / (tempo x 24) seconds. Tempo 32 gives 32 x 24 = 768 and so 7500 internal
  // samples; tempo 125 gives 3000 and the 1920 above.
  EXPECT_EQ(m->tick_length, 96000 * 60 / 768);
  EXPECT_EQ(m->flags & PTF_WRAPPED, 0);
  // Row 0 now lasts 31 ticks and one has been run. Thirty more finish it, and the thirty-first
  // processes row 1 with its F00.
  for (int i = 0; i < 31; ++i) protracker_tick(m.module.get());
  EXPECT_NE(m->flags & PTF_WRAPPED, 0);  // F00 marks a wrap and plays on
  EXPECT_EQ(m->pattern_row, 2);
}

TEST(Protracker, RowLastsSixTicksOf20msAtAnyRate) {
  for (int rate : {48000, 44100, 22050}) {
    Loaded m = load_cells({{0, 0, 0, 428, 1, 0, 0}}, {looping_sample()}, 2, {0, 0});
    // load copies the bytes before the assignment replaces m, so passing m's own file is fine. The
    // same file is read again with the output rate as the one difference.
    m = load(m.file, rate);
    ASSERT_TRUE(m.module);
    std::vector<int16_t> buffer(size_t(rate) * 2);
    // The first row starts one tick in; the second 120 ms later.
    int tick = rate / 50;
    // Left and right are interleaved 16-bit samples, hence the second pointer one sample on and a
    // step of 4 bytes per frame. All three rates divide by 50 without a remainder, so the
    // boundaries fall on exact frames: at 48000 row 0 is processed with frame 961 and row 1 with
    // frame 961 + 5760.
    protracker_render(m.module.get(), buffer.data(), buffer.data() + 1, 4, tick, 16, 2);
    EXPECT_EQ(m->pattern_row, 0) << rate;
    protracker_render(m.module.get(), buffer.data(), buffer.data() + 1, 4, 1, 16, 2);
    EXPECT_EQ(m->pattern_row, 1) << rate;
    protracker_render(m.module.get(), buffer.data(), buffer.data() + 1, 4, 6 * tick - 1, 16, 2);
    EXPECT_EQ(m->pattern_row, 1) << rate;
    protracker_render(m.module.get(), buffer.data(), buffer.data() + 1, 4, 1, 16, 2);
    EXPECT_EQ(m->pattern_row, 2) << rate;
  }
}

TEST(Protracker, StepOfPeriod428Is1427) {
  Loaded m = load_cells({{0, 0, 0, 428, 1, 0, 0}});
  ASSERT_TRUE(m.module);
  protracker_tick(m.module.get());
  // The row's tick sets the step, so one tick is enough. The value is compared exactly, because a
  // rounding change here would shift the pitch.
  EXPECT_EQ(m->channels[0].step, 1427);
}

TEST(Protracker, PeriodWithoutSampleAndEffect4KeepsThePosition) {
  Loaded m = load_cells({{0, 0, 0, 428, 1, 0, 0}, {0, 1, 0, 381, 0, 0x4, 0x11}});
  ASSERT_TRUE(m.module);
  for (int i = 0; i < 6; ++i) protracker_tick(m.module.get());
  // Six ticks finish row 0. The tick itself does not advance the position, since mixing does that,
  // so a planted value of 777 survives row 1 unless the cell restarts the sample.
  m->channels[0].position = 777 << PT_FRACTION_BITS;
  protracker_tick(m.module.get());
  EXPECT_EQ(m->channels[0].position, 777 << PT_FRACTION_BITS);
  EXPECT_EQ(m->channels[0].base_period, 381);
}

TEST(Protracker, RetriggerAndNoteDelayRestartOnTheirTick) {
  // E93: restart now and every 3 ticks; ED2 on a new note keeps the old
  // position for 2 ticks, then starts the note.
  Loaded m = load_cells({{0, 0, 0, 428, 1, 0xE, 0x93}, {0, 1, 0, 381, 1, 0xE, 0xD2}});
  ASSERT_TRUE(m.module);
  // Stays valid through the loop because the channel lives inside the module's heap block.
  vxPtChannel& ch = m->channels[0];
  std::vector<int64_t> positions;
  for (int i = 0; i < 9; ++i) {
    protracker_tick(m.module.get());
    positions.push_back(ch.position);
    // Planted after each reading, so a restart shows as 0 and a tick that leaves the position
    // alone shows as 5.
    ch.position = 5 << PT_FRACTION_BITS;
  }
  const int64_t moved = 5 << PT_FRACTION_BITS;
  // Index 0 and 3 are the E93 restarts in row 0. Row 1 begins at index 6, and its ED2 holds the
  // restart back for two ticks, to index 8.
  std::vector<int64_t> expected = {0, moved, moved, 0, moved, moved, moved, moved, 0};
  EXPECT_EQ(positions, expected);
  EXPECT_EQ(ch.sound_period, 381);  // the period is taken at once
}

TEST(Protracker, SampleOffsetStaysInsideTheSample) {
  ModSample plain;
  plain.data = vxtest::square_wave(600, 32);
  ModSample looped = plain;
  looped.loop_start = 256;
  looped.loop_length = 256;
  struct Case {
    const char* name;
    int sample, param;
    // In whole sample bytes, with -1 for a channel that has gone silent. The parameter counts 256
    // bytes: 0x02 gives 512, inside the 600 bytes, and 0x03 gives 768, past the end of both
    // samples. The looping one then starts at its loop, byte 256.
    int64_t position;
  } cases[] = {
      {"inside", 1, 0x02, 512},
      {"past the end of a plain sample: silent", 1, 0x03, -1},
      {"past the loop of a looping sample: into the loop", 2, 0x03, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded m = load_cells({{0, 0, 0, 428, c.sample, 0x9, c.param}}, {plain, looped});
    ASSERT_TRUE(m.module);
    protracker_tick(m.module.get());
    // The silent mark is a plain -1 and is not scaled, while other positions carry
    // PT_FRACTION_BITS fraction bits.
    EXPECT_EQ(m->channels[0].position, c.position < 0 ? -1 : c.position << PT_FRACTION_BITS);
  }
}

TEST(Protracker, FilterOnlyWithE00AndOffAtStart) {
  Loaded m = load_cells({{0, 0, 0, 428, 1, 0xE, 0x00}, {0, 6, 0, 0, 0, 0xE, 0x01}});
  ASSERT_TRUE(m.module);
  EXPECT_EQ(m->filter_on, 0);
  protracker_tick(m.module.get());
  EXPECT_EQ(m->filter_on, 1);
  // Row 6 is processed on tick 6 x 6 + 1 = 37, of which one has been run.
  for (int i = 0; i < 36; ++i) protracker_tick(m.module.get());
  EXPECT_EQ(m->filter_on, 0);
  // Unit gain at DC: a constant input settles to itself.
  ModSample s;
  s.data = std::vector<int8_t>(4096, 64);
  s.loop_start = 0;
  s.loop_length = 4096;
  s.volume = 64;
  Loaded dc = load_cells({{0, 0, 1, 428, 1, 0xE, 0x00}}, {s});
  ASSERT_TRUE(dc.module);
  std::vector<int16_t> out(2 * 4800);
  // The first 960 frames come before the first tick and are silent, which leaves 3840 for the
  // filter to settle, all within row 0.
  protracker_render(dc.module.get(), out.data(), out.data() + 1, 4, 4800, 16, 2);
  // The volume of 64 counts as 63 in the mix, as the same limit does for Cxx. The result is 63 x
  // 64 x 255 >> 7 = 8032, and the margin of 2 covers the filter's rounding.
  EXPECT_NEAR(out[2 * 4799], 63 * 64 * 255 >> 7, 2);
}

TEST(Protracker, FullVolumeMinus128OnChannel1GivesMinus16065OnTheLeft) {
  ModSample s;
  s.data = std::vector<int8_t>(256, -128);
  s.loop_start = 0;
  s.loop_length = 256;
  s.volume = 64;
  Loaded m = load_cells({{0, 0, 1, 428, 1, 0, 0}}, {s});
  ASSERT_TRUE(m.module);
  std::vector<int16_t> out(2 * 962);
  protracker_render(m.module.get(), out.data(), out.data() + 1, 4, 962, 16, 2);
  EXPECT_EQ(out[2 * 959], 0);  // the first tick is due after 20 ms
  // The lowest sample value at full volume: 63 x -128 x 255 / 128 = -16065. It is exact from the
  // first frame because the filter is off at the start.
  EXPECT_EQ(out[2 * 960], -16065);
  EXPECT_EQ(out[2 * 960 + 1], 0);
}

TEST(Protracker, PatternCountAndTruncatedFiles) {
  ModSpec spec;
  spec.song_length = 1;
  spec.order = std::vector<int>(128, 0);
  spec.order[100] = 5;  // past the song length, still counted
  std::vector<uint8_t> file = vxtest::build_module(spec);
  Loaded m = load(file);
  ASSERT_TRUE(m.module);
  // The count is the highest entry of the whole 128-entry order table plus one, here 5 + 1,
  // although the song plays one position.
  EXPECT_EQ(m->patterns, 6);
  // The header takes 1084 bytes and a pattern 64 rows x 4 channels x 4 bytes = 1024. One byte
  // short of six patterns has to be refused, or the last pattern would be read past the end of the
  // file.
  std::vector<uint8_t> cut(file.begin(), file.begin() + 1084 + 6 * 1024 - 1);
  EXPECT_EQ(protracker_init(nullptr, cut.data(), cut.size(), 48000), 0u);
  // Shorter than the header, so even the order table cannot be relied on.
  std::vector<uint8_t> tiny(file.begin(), file.begin() + 1000);
  EXPECT_EQ(protracker_init(nullptr, tiny.data(), tiny.size(), 48000), 0u);
  EXPECT_EQ(protracker_init(nullptr, file.data(), file.size(), 0), 0u);
}

TEST(Protracker, JumpRequestsAndTheirTargets) {
  Loaded m = load_cells({}, {looping_sample()}, 3, {0, 1, 2});
  ASSERT_TRUE(m.module);
  protracker_request_jump(m.module.get(), 2, 0);
  EXPECT_EQ(m->song_position, 0);  // applied by the playing side only
  protracker_apply_jump(m.module.get());
  EXPECT_EQ(m->song_position, 2);
  EXPECT_EQ(m->shown_position.load(), 2);
  // Valid positions are 0 to song_length - 1; a request for 3 in a song of three lands on 0.
  protracker_request_jump(m.module.get(), 3, 0);  // past the song length
  protracker_apply_jump(m.module.get());
  EXPECT_EQ(m->song_position, 0);
  protracker_apply_jump(m.module.get());  // nothing pending
  EXPECT_EQ(m->song_position, 0);
}

TEST(Protracker, SongContinuesAtPosition0AfterTheLast) {
  Loaded m = load_cells({{0, 0, 0, 0, 0, 0xF, 1}}, {looping_sample()}, 2, {0, 1});
  ASSERT_TRUE(m.module);
  // Two positions of 64 rows at speed 1 take 128 ticks. After 127 the last row is still to come,
  // and the next tick plays it and wraps.
  for (int i = 0; i < 127; ++i) protracker_tick(m.module.get());
  EXPECT_EQ(m->song_position, 1);
  EXPECT_EQ(m->pattern_row, 63);
  protracker_tick(m.module.get());
  EXPECT_EQ(m->shown_position.load(), 0);
  EXPECT_EQ(m->shown_row.load(), 0);
  EXPECT_EQ(m->wrap_count, 1);
}

// Modules that try to make the mixer or the funk effect reach outside the
// file: the render runs for seconds (ASan watches), positions stay inside the
// samples and the file outside the samples is never written.
TEST(Protracker, HostileModulesStayInsideTheFile) {
  ModSample big;
  big.data = vxtest::square_wave(2000, 50);
  big.loop_start = 1000;
  big.loop_length = 1000;
  ModSample tiny;
  tiny.data = vxtest::square_wave(8, 4);
  tiny.loop_start = 2;
  tiny.loop_length = 4;
  ModSample at_end;  // the last sample, looping to the end of the file
  at_end.data = vxtest::square_wave(64, 8);
  at_end.loop_start = 2;
  at_end.loop_length = 62;
  // length_words replaces the length the writer would take from the data: 0xFFFF words claim
  // 131070 bytes where 16 exist, and loop start plus loop length reaches twice that.
  ModSample lying;  // header words far past the data
  lying.data = vxtest::square_wave(16, 4);
  lying.length_words = 0xFFFF;
  lying.loop_start = 0x1FFFE;
  lying.loop_length = 0x1FFFE;
  struct Case {
    const char* name;
    std::vector<ModCell> cells;
    std::vector<ModSample> samples;
  } cases[] = {
      {"pending swap to a shorter sample", {{0, 0, 0, 113, 1, 0, 0}, {0, 1, 0, 0, 2, 0, 0}}, {big, tiny}},
      {"note delay onto a shorter sample", {{0, 0, 0, 113, 1, 0, 0}, {0, 8, 0, 856, 2, 0xE, 0xD3}}, {big, tiny}},
      {"sample offset far past the loop", {{0, 0, 0, 113, 2, 0x9, 0xFF}}, {big, tiny}},
      {"funk on a loop that ends at the file's end",
       {{0, 0, 0, 113, 1, 0xE, 0xFF}, {0, 0, 1, 113, 1, 0xE, 0xF1}},
       {at_end}},
      {"lengths and loops that overflow", {{0, 0, 0, 113, 1, 0xE, 0x1F}, {0, 1, 0, 113, 1, 0x9, 0x80}}, {lying}},
      {"fine slides below period 0", {{0, 0, 0, 113, 2, 0xE, 0x1F}, {0, 1, 0, 0, 0, 0xE, 0x1F}}, {big, tiny}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModSpec spec;
    spec.samples = c.samples;
    spec.cells = c.cells;
    for (int row = 2; row < 64; ++row) spec.cells.push_back({0, row, 1, 0, 0, 0xE, 0x01});
    std::vector<uint8_t> file = vxtest::build_module(spec);
    Loaded m = load(file);
    ASSERT_TRUE(m.module);
    // Guard bytes after the file catch a write past its end.
    size_t size = m.file.size();
    // Growing the vector may move its buffer and leave the first module pointing at freed memory,
    // so a new module is built afterwards. Both init calls get the old size, which keeps the guard
    // bytes outside what the replayer takes for the file.
    m.file.resize(size + 16, 0x5A);
    m.module = ModulePtr(
        static_cast<vxProtrackerModule*>(std::calloc(1, protracker_init(nullptr, m.file.data(), size, 48000))));
    ASSERT_EQ(protracker_init(m.module.get(), m.file.data(), size, 48000), 1u);
    std::vector<int16_t> out(2 * 4800);
    // Thirty blocks of 4800 frames make three seconds. Checking after each block catches a stray
    // position near the time it arises.
    for (int i = 0; i < 30; ++i) {
      protracker_render(m.module.get(), out.data(), out.data() + 1, 4, 4800, 16, 2);
      for (const vxPtChannel& ch : m->channels) {
        // A negative position marks a silent channel, which has no place in a sample to check.
        if (ch.position < 0) continue;
        const vxPtSample& s = m->samples[ch.sample];
        // A loop of two bytes or less counts as no loop, so the sample then ends at its length.
        // Lengths, loop ends and positions share the same fixed-point scale.
        int64_t end = s.loop_length > (2 << PT_FRACTION_BITS) ? s.loop_end : s.length;
        // Mixing may leave the position up to one step past the end, so the limit is end + step
        // and not the end itself.
        ASSERT_LT(ch.position, end + ch.step + 1);
      }
    }
    for (size_t i = size; i < m.file.size(); ++i) ASSERT_EQ(m.file[i], 0x5A);
  }
}

TEST(Protracker, FunkInvertsLoopBytesOneByOne) {
  ModSample s;
  s.data = std::vector<int8_t>(32, 1);
  s.loop_start = 4;
  s.loop_length = 4;
  Loaded m = load_cells({{0, 0, 0, 428, 1, 0xE, 0xFF}, {0, 1, 0, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 0, 0}}, {s});
  ASSERT_TRUE(m.module);
  // Its data points into m.file, so the effect's writes to the loaded file can be read here
  // directly.
  const vxPtSample& sample = m->samples[1];
  for (int i = 0; i < 6 * 3; ++i) protracker_tick(m.module.get());
  // The row that sets the funk plays before it; then one step per row:
  // loop bytes 5 and 6 are inverted, then 7, then the offset would reach the
  // loop length and goes back to 0.
  std::vector<int8_t> got(sample.data, sample.data + 9);
  // The loop is bytes 4 to 7. Inverting flips all the bits, which turns 1 into -2. Bytes 0 to 3
  // and byte 8 lie outside the loop and must stay 1.
  std::vector<int8_t> expected = {1, 1, 1, 1, 1, -2, -2, 1, 1};
  EXPECT_EQ(got, expected);
  // Two more rows, two more steps: byte 7, then byte 4 once the offset has gone back to the loop's
  // start.
  for (int i = 0; i < 12; ++i) protracker_tick(m.module.get());
  EXPECT_EQ(sample.data[7], -2);
  EXPECT_EQ(sample.data[4], -2);
}

}  // namespace
