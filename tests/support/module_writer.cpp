/*
 * Builds tracker modules in memory from a plain description of samples, order and cells.
 * build_module sizes a zeroed buffer for header and patterns, fills both at fixed offsets, then
 * appends the sample data and may cut the result short. busy_module fills such a description with
 * square_wave samples and a score computed by formula, so its bytes are the same on every run.
 */
#include "support/module_writer.h"

#include <algorithm>
#include <cstring>

namespace vxtest {

namespace {

void put_u16_be(std::vector<uint8_t>& f, size_t at, int v) {
  f[at] = uint8_t((v >> 8) & 0xFF);
  f[at + 1] = uint8_t(v & 0xFF);
}

}  // namespace

std::vector<uint8_t> build_module(const ModSpec& spec) {
  int highest = 0;
  for (int o : spec.order) highest = std::max(highest, o);
  int patterns = spec.patterns >= 0 ? spec.patterns : highest + 1;
  // The first 1084 bytes hold the title, 31 sample headers of 30 bytes, the order table and the
  // tag; each pattern then takes 64 rows of 4 channels at 4 bytes.
  std::vector<uint8_t> f(1084 + size_t(patterns) * 1024, 0);
  std::memcpy(f.data(), spec.title.data(), std::min<size_t>(spec.title.size(), 20));
  for (size_t i = 0; i < spec.samples.size() && i < 31; ++i) {
    const ModSample& s = spec.samples[i];
    size_t h = 20 + i * 30;
    std::string name = "sample" + std::to_string(i + 1);
    std::memcpy(&f[h], name.data(), name.size());
    // Lengths count 16-bit words, rounded up to match the padding byte added below: 5 bytes of
    // data give 3 words.
    int words = s.length_words >= 0 ? s.length_words : int((s.data.size() + 1) / 2);
    put_u16_be(f, h + 22, words);
    f[h + 24] = uint8_t(s.finetune & 15);
    f[h + 25] = uint8_t(s.volume);
    put_u16_be(f, h + 26, s.loop_start / 2);
    put_u16_be(f, h + 28, s.loop_length ? s.loop_length / 2 : 1);
  }
  f[950] = uint8_t(spec.song_length);
  f[951] = 127;
  for (size_t i = 0; i < spec.order.size() && i < 128; ++i) f[952 + i] = uint8_t(spec.order[i]);
  std::memcpy(&f[1080], "M.K.", 4);
  for (const ModCell& c : spec.cells) {
    if (c.pattern < 0 || c.pattern >= patterns) continue;
    size_t at = 1084 + size_t(c.pattern) * 1024 + size_t(c.row) * 16 + size_t(c.channel) * 4;
    // The sample number is split around the period: sample 0x12, period 0x1AC and effect 0xC give
    // the bytes 0x11, 0xAC, 0x2C.
    f[at] = uint8_t((c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
    f[at + 1] = uint8_t(c.period & 0xFF);
    f[at + 2] = uint8_t(((c.sample & 0x0F) << 4) | (c.effect & 0x0F));
    f[at + 3] = uint8_t(c.param);
  }
  for (const ModSample& s : spec.samples) {
    for (int8_t b : s.data) f.push_back(uint8_t(b));
    if (s.data.size() % 2) f.push_back(0);
  }
  if (spec.cut_to && spec.cut_to < f.size()) f.resize(spec.cut_to);
  return f;
}

std::vector<int8_t> square_wave(int bytes, int period, int amplitude) {
  std::vector<int8_t> d(static_cast<size_t>(bytes));
  for (int i = 0; i < bytes; ++i) d[size_t(i)] = int8_t((i % period) < period / 2 ? amplitude : -amplitude);
  return d;
}

std::vector<uint8_t> busy_module() {
  ModSpec spec;
  spec.song_length = 4;
  spec.order = {0, 1, 2, 3};
  for (int i = 0; i < 4; ++i) {
    ModSample s;
    s.data = square_wave(2048 + 512 * i, 16 + 8 * i, 60 + 10 * i);
    s.loop_start = 256;
    s.loop_length = 1024;
    s.volume = 48 + 4 * i;
    s.finetune = i;
    spec.samples.push_back(s);
  }
  static const int periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
  static const int effects[][2] = {{0x0, 0x37}, {0x4, 0x46}, {0xA, 0x02}, {0x1, 0x02}, {0x3, 0x08},
                                   {0x7, 0x34}, {0x6, 0x01}, {0xC, 0x30}, {0x2, 0x01}, {0x5, 0x10}};
  for (int p = 0; p < 4; ++p)
    for (int row = 0; row < 64; ++row)
      for (int ch = 0; ch < 4; ++ch) {
        int k = p * 64 + row * 4 + ch;
        ModCell c{p, row, ch, 0, 0, 0, 0};
        // Each row starts a note on one channel only; row 1 of pattern 0 does so on channel 3,
        // where k is 7, giving period 339 and sample 4.
        if ((row + ch) % 4 == 0) {
          c.period = periods[(k / 3) % 8];
          c.sample = 1 + (k % 4);
        }
        const int* e = effects[(k / 2) % 10];
        c.effect = e[0];
        c.param = e[1];
        spec.cells.push_back(c);
      }
  return build_module(spec);
}

}  // namespace vxtest
