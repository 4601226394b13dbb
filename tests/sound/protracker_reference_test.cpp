// The song's flow against an independent module player: for each module, the
// sequence of (song position, row) and the song's duration equal the
// reference's, ours one tick later (our first row starts after one tick).
// Effects whose rules here differ from common players stay out of these
// modules.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "sound/protracker.h"
#include "support/module_writer.h"

namespace {

using vxtest::ModCell;
using Row = std::pair<int, int>;

struct Flow {
  std::vector<Row> rows;
  double seconds = 0;
};

// Ours: the rows processed until the song would repeat, and the time from the
// first row's tick to the tick of the row that repeats.
Flow our_flow(std::vector<uint8_t> file) {
  Flow flow;
  size_t size = protracker_init(nullptr, file.data(), file.size(), 48000);
  EXPECT_NE(size, 0u);
  if (!size) return flow;
  std::unique_ptr<vxProtrackerModule, decltype(&std::free)> m(static_cast<vxProtrackerModule*>(std::calloc(1, size)),
                                                              &std::free);
  protracker_init(m.get(), file.data(), file.size(), 48000);
  int64_t internal = 0;
  for (int tick = 0; tick < 100000; ++tick) {
    bool new_row = m->countdown == 0 && m->pattern_delay == 0;
    if (new_row && (m->flags & PTF_WRAPPED)) break;
    if (new_row) flow.rows.emplace_back(m->song_position, m->pattern_row);
    protracker_tick(m.get());
    internal += m->tick_length;
  }
  flow.seconds = double(internal) / m->internal_rate;
  return flow;
}

Flow reference_flow(const std::vector<uint8_t>& file) {
  Flow flow;
  openmpt_module* mod = openmpt_module_create_from_memory2(file.data(), file.size(), nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr);
  EXPECT_NE(mod, nullptr);
  if (!mod) return flow;
  openmpt_module_select_subsong(mod, 0);
  flow.seconds = openmpt_module_get_duration_seconds(mod);
  std::vector<int16_t> buffer(2 * 48);
  for (int64_t frames = 0; frames < int64_t(flow.seconds * 48000); frames += 48) {
    Row row{openmpt_module_get_current_order(mod), openmpt_module_get_current_row(mod)};
    if (flow.rows.empty() || flow.rows.back() != row) flow.rows.push_back(row);
    openmpt_module_read_interleaved_stereo(mod, 48000, 48, buffer.data());
  }
  openmpt_module_destroy(mod);
  return flow;
}

std::vector<uint8_t> flow_module(std::vector<ModCell> cells, int song_length, std::vector<int> order) {
  vxtest::ModSpec spec;
  vxtest::ModSample s;
  s.data = vxtest::square_wave(1024, 32);
  s.loop_start = 0;
  s.loop_length = 1024;
  spec.samples = {s};
  // A note on every 8th row keeps the reference from treating the song as
  // silent, and an extended effect (EA0 does nothing) from reading the file
  // as one of an older tracker, whose pattern breaks ignore their row.
  cells.push_back({0, 1, 2, 0, 0, 0xE, 0xA0});
  for (int p = 0; p < 8; ++p)
    for (int r = 0; r < 64; r += 8) cells.push_back({p, r, 3, 428, 1, 0, 0});
  spec.cells = std::move(cells);
  spec.song_length = song_length;
  spec.order = std::move(order);
  return vxtest::build_module(spec);
}

TEST(ProtrackerReference, FlowAndDurationMatch) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"plain song of three positions", flow_module({}, 3, {0, 1, 0})},
      {"B forward and B back to the start",
       flow_module({{0, 10, 0, 0, 0, 0xB, 2}, {2, 20, 1, 0, 0, 0xB, 0}}, 4, {0, 1, 2, 3})},
      {"D breaks into the next position",
       flow_module({{0, 5, 0, 0, 0, 0xD, 0x10}, {1, 40, 2, 0, 0, 0xD, 0x63}}, 3, {0, 1, 2})},
      {"E6 loops", flow_module({{0, 16, 0, 0, 0, 0xE, 0x60},
                                {0, 31, 0, 0, 0, 0xE, 0x62},
                                {1, 0, 1, 0, 0, 0xE, 0x60},
                                {1, 3, 1, 0, 0, 0xE, 0x63}},
                               2, {0, 1})},
      {"EE delays rows",
       flow_module({{0, 2, 0, 0, 0, 0xE, 0xE3}, {0, 9, 1, 0, 0, 0xE, 0xE1}, {1, 63, 0, 0, 0, 0xE, 0xEF}}, 2, {0, 1})},
      {"F sets speed and tempo", flow_module({{0, 0, 0, 0, 0, 0xF, 3},
                                              {0, 16, 1, 0, 0, 0xF, 0x40},
                                              {1, 8, 0, 0, 0, 0xF, 0x0A},
                                              {1, 30, 1, 0, 0, 0xF, 0xC8}},
                                             2, {0, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flow ours = our_flow(c.file);
    Flow theirs = reference_flow(c.file);
    EXPECT_EQ(ours.rows, theirs.rows);
    // Tick lengths are whole samples on both sides; allow a sample per tick.
    EXPECT_NEAR(ours.seconds, theirs.seconds, 0.005);
  }
}

}  // namespace
